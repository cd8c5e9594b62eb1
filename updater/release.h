#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "error.h"

// Signed release metadata: an envelope of base64 payload and Ed25519 signature.
namespace tarn {

struct envelope {
  std::string payload;
  std::string signature;
};

struct release {
  std::string version;
  std::string sha256;
  std::int64_t bytes = 0;
  std::string extensionId;
  std::int64_t minUpdater = 0;
};

// A release whose signed metadata passed verifyRelease. Only verifyRelease
// makes one, so that no path can hand commit a hand-built description.
class verifiedRelease : public release {
 private:
  explicit verifiedRelease(release rel) : release(std::move(rel)) {}
  friend Result<verifiedRelease> verifyRelease(std::string_view data, std::string_view key);
};

// Checks `data` against the base64 Ed25519 public key `key`, in a fixed order;
// the first failing check decides the text. No side effects.
[[nodiscard]] Result<verifiedRelease> verifyRelease(std::string_view data, std::string_view key);

[[nodiscard]] Result<void> decodeStrict(std::string_view bytes, envelope& target);
[[nodiscard]] Result<void> decodeStrict(std::string_view bytes, release& target);

}  // namespace tarn
