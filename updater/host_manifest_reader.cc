#include "host_manifest_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstddef>

#include "file_io.h"
#include "json.h"

namespace tarn {
namespace {

// Far above any host manifest.
constexpr std::size_t kManifestLimit = 65536;

bool missing(int err) { return err == ENOENT || err == ENOTDIR; }

// Opens the manifest without blocking: the look before the open keeps a FIFO
// or device from being opened at all, the look after it refuses one swapped
// in meanwhile before anything is read.
Result<std::optional<std::string>> readManifestBytes(const std::string& file) {
  struct stat st;
  if (::stat(file.c_str(), &st) != 0) {
    if (missing(errno)) return std::nullopt;
    return failErrno(errno);
  }
  if (!S_ISREG(st.st_mode)) return fail("not a regular file");
  int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (missing(errno)) return std::nullopt;
    return failErrno(errno);
  }
  Result<std::string> bytes = ::fstat(fd, &st) != 0  ? failErrno(errno)
                              : !S_ISREG(st.st_mode) ? fail("not a regular file")
                                                     : readUpTo(fd, kManifestLimit);
  ::close(fd);
  if (!bytes) return std::unexpected(bytes.error());
  if (bytes->size() > kManifestLimit) return fail("longer than 65536 bytes");
  return std::move(*bytes);
}

}  // namespace

Result<std::optional<RegisteredHost>> readHostManifest(const std::string& file) {
  auto bytes = readManifestBytes(file);
  if (!bytes) return std::unexpected(bytes.error());
  if (!*bytes) return std::nullopt;
  RegisteredHost host;
  const std::array<json::Field, 4> fields{{
      {"name", &host.name},
      {"path", &host.path},
      {"type", &host.type},
      {"allowed_origins", &host.allowedOrigins},
  }};
  if (auto decoded = json::decodeExact(**bytes, json::Record{"manifest", fields}); !decoded) {
    return std::unexpected(decoded.error());
  }
  return host;
}

}  // namespace tarn
