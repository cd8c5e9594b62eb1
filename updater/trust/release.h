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
// makes one and nothing changes one afterwards, copies included, so that no
// path can hand extract, and so commit, a hand-built or edited description.
class VerifiedRelease {
 public:
  const std::string& version() const { return rel_.version; }
  const std::string& sha256() const { return rel_.sha256; }
  std::int64_t bytes() const { return rel_.bytes; }
  const std::string& extensionId() const { return rel_.extensionId; }
  std::int64_t minUpdater() const { return rel_.minUpdater; }

 private:
  explicit VerifiedRelease(release rel) : rel_(std::move(rel)) {}
  friend Result<VerifiedRelease> verifyRelease(std::string_view data, std::string_view key);

  release rel_;
};

// Checks `data` against the base64 Ed25519 public key `key`, in a fixed order;
// the first failing check decides the text. No side effects.
[[nodiscard]] Result<VerifiedRelease> verifyRelease(std::string_view data, std::string_view key);

[[nodiscard]] Result<void> decodeStrict(std::string_view bytes, envelope& target);
[[nodiscard]] Result<void> decodeStrict(std::string_view bytes, release& target);

}  // namespace tarn
