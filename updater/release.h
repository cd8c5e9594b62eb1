#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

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

inline constexpr std::size_t kMetadataLimit = 16384;
inline constexpr std::int64_t kMaxArchiveBytes = 41943040;

// Checks `data` against the base64 Ed25519 public key `key`, in a fixed order;
// the first failing check decides the text. No side effects.
[[nodiscard]] Result<release> verifyRelease(std::string_view data, std::string_view key);

[[nodiscard]] Result<void> decodeStrict(std::string_view bytes, envelope& target);
[[nodiscard]] Result<void> decodeStrict(std::string_view bytes, release& target);

}  // namespace tarn
