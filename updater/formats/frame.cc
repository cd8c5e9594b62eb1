#include "frame.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <vector>

#include "file_io.h"
#include "json.h"

namespace tarn {
namespace {

// Reads up to `size` bytes, stopping early only at the end of the input.
Result<size_t> readFull(int fd, char* data, size_t size) {
  size_t done = 0;
  while (done < size) {
    ssize_t n = ::read(fd, data + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    // A parent may hand us a non-blocking descriptor: wait for the bytes.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      struct pollfd ready = {.fd = fd, .events = POLLIN};
      if (::poll(&ready, 1, -1) < 0 && errno != EINTR) return failErrno(errno);
      continue;
    }
    if (n < 0) return failErrno(errno);
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return done;
}

// Reads exactly `size` bytes: "EOF" when none came, "unexpected EOF" when
// the input ended part-way.
Result<void> readExactly(int fd, char* data, size_t size) {
  auto got = readFull(fd, data, size);
  if (!got) return std::unexpected(got.error());
  if (*got == 0) return fail("EOF");
  if (*got < size) return fail("unexpected EOF");
  return {};
}

// Exact names only: "Status" or "status " are no actions.
std::optional<UpdaterAction> parseAction(std::string_view text) {
  if (text == "status") return UpdaterAction::status;
  if (text == "check") return UpdaterAction::check;
  if (text == "install") return UpdaterAction::install;
  if (text == "ready") return UpdaterAction::ready;
  return std::nullopt;
}

}  // namespace

Result<void> decodeStrict(std::string_view bytes, request& target) {
  std::string action;
  const json::Field fields[] = {
      {"action", &action},
      {"setupToken", &target.setupToken},
      {"runningVersion", &target.runningVersion},
  };
  if (auto decoded = json::decodeStrict(bytes, json::Record{"request", fields}); !decoded) return decoded;
  auto known = parseAction(action);
  if (!known) return fail("unsupported updater action");
  target.action = *known;
  return {};
}

// read(2) straight from the descriptor, never through a buffer, so bytes past
// the frame stay unread for whoever owns the input next.
Result<request> readRequest(int fd) {
  unsigned char header[4];
  if (auto r = readExactly(fd, reinterpret_cast<char*>(header), sizeof header); !r) return std::unexpected(r.error());
  std::uint32_t size = header[0] | header[1] << 8 | header[2] << 16 | static_cast<std::uint32_t>(header[3]) << 24;
  if (size == 0 || size > kMaxRequestSize) return fail("invalid message size");
  std::vector<char> body(size);
  if (auto r = readExactly(fd, body.data(), size); !r) return std::unexpected(r.error());
  request req;
  if (auto r = decodeStrict(std::string_view(body.data(), size), req); !r) return std::unexpected(r.error());
  return req;
}

std::string encodeReply(const reply& r) {
  json::ObjectWriter out;
  out.add("ok", r.ok);
  if (!r.version.empty()) out.add("version", r.version);
  if (!r.installedVersion.empty()) out.add("installedVersion", r.installedVersion);
  if (r.reload) out.add("reload", true);
  if (!r.error.empty()) out.add("error", r.error);
  return out.finish();
}

// One write for the whole frame: the reader sees it at once, and a start
// that the browser pays for every message makes one system call fewer.
Result<void> writeReply(int fd, const reply& r) {
  const std::string body = encodeReply(r);
  const auto size = static_cast<std::uint32_t>(body.size());
  std::string frame = {static_cast<char>(size), static_cast<char>(size >> 8), static_cast<char>(size >> 16),
                       static_cast<char>(size >> 24)};
  frame += body;
  return writeAll(fd, frame);
}

}  // namespace tarn
