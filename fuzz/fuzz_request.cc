// Feeds arbitrary bytes to readRequest through a real pipe, and checks that
// whatever it accepts survives a reply's encoding unchanged.

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "frame.h"
#include "json.h"

namespace {

// Decoded text is always valid UTF-8, so quoting it and decoding it again
// must give it back byte for byte.
void checkRoundTrip(const std::string& text) {
  std::string back;
  bool ok = true;
  const tarn::json::Field fields[] = {{"ok", &ok}, {"error", &back}};
  tarn::reply r{.ok = false, .error = text};
  if (!tarn::json::decodeStrict(tarn::encodeReply(r), tarn::json::Record{"reply", fields}) || ok || back != text) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 60000) return 0;  // stay within one pipe buffer
  int fds[2];
  if (pipe(fds) != 0) std::abort();
  fcntl(fds[1], F_SETPIPE_SZ, 65536);
  if (write(fds[1], data, size) != static_cast<ssize_t>(size)) std::abort();
  close(fds[1]);
  auto req = tarn::readRequest(fds[0]);
  close(fds[0]);
  if (!req) {
    if (req.error().text.empty() || req.error().text.find('\n') != std::string::npos) std::abort();
    checkRoundTrip(req.error().text);
    return 0;
  }
  // Accepted only with a whole frame of 1..4096 body bytes; more may follow.
  std::uint32_t n = data[0] | data[1] << 8 | data[2] << 16 | static_cast<std::uint32_t>(data[3]) << 24;
  if (n == 0 || n > tarn::kMaxRequestSize || size < 4 + n) std::abort();
  switch (req->action) {  // an accepted request names one of the four
    case tarn::UpdaterAction::status:
    case tarn::UpdaterAction::check:
    case tarn::UpdaterAction::install:
    case tarn::UpdaterAction::ready: break;
    default: std::abort();
  }
  checkRoundTrip(req->setupToken);
  checkRoundTrip(req->runningVersion);
  return 0;
}
