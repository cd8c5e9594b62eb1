#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "error.h"

// The native-messaging frame: a 4-byte little-endian length and a JSON body.
namespace tarn {

// What a request asks for; any other action text is refused while decoding.
enum class UpdaterAction { status, check, install, ready };

struct request {
  UpdaterAction action = UpdaterAction::status;
  std::string setupToken;
  std::string runningVersion;
};

struct reply {
  bool ok = false;
  std::string version;           // written only when not empty
  std::string installedVersion;  // written only when not empty
  bool reload = false;           // written only when true
  std::string error;             // written only when not empty
};

inline constexpr std::uint32_t kMaxRequestSize = 4096;

// Reads exactly one frame from `fd` and nothing after it. Fails with "EOF",
// "unexpected EOF", "invalid message size", or decodeStrict's text.
[[nodiscard]] Result<request> readRequest(int fd);

// Writes the frame, length and body, in one unbuffered write (continued only
// when the output takes part of it); the first write error is returned.
[[nodiscard]] Result<void> writeReply(int fd, const reply& r);

// The compact body of a reply, members in field order, absent ones left out.
std::string encodeReply(const reply& r);

// The strict decoder's text for a malformed body; "unsupported updater
// action" when the body is sound but names no action the updater knows.
[[nodiscard]] Result<void> decodeStrict(std::string_view bytes, request& target);

}  // namespace tarn
