#include "release.h"

#include <array>

#include "base64.h"
#include "build_config.h"
#include "crypto.h"
#include "json.h"
#include "release_files.h"
#include "version.h"

namespace tarn {

Result<void> decodeStrict(std::string_view bytes, envelope& target) {
  const std::array<json::Field, 2> fields{{
      {"payload", &target.payload},
      {"signature", &target.signature},
  }};
  return json::decodeStrict(bytes, json::Record{"envelope", fields});
}

Result<void> decodeStrict(std::string_view bytes, release& target) {
  const std::array<json::Field, 5> fields{{
      {"version", &target.version},
      {"sha256", &target.sha256},
      {"bytes", &target.bytes},
      {"extensionId", &target.extensionId},
      {"minUpdater", &target.minUpdater},
  }};
  return json::decodeStrict(bytes, json::Record{"release", fields});
}

// The order of the checks is part of the contract: the first failure decides
// the text that the extension or the installer shows.
Result<VerifiedRelease> verifyRelease(std::string_view data, std::string_view key) {
  if (data.size() > release_files::kMaxMetadataBytes) return fail("release metadata too large");

  envelope env;
  if (auto decoded = decodeStrict(data, env); !decoded) return std::unexpected(decoded.error());

  const auto publicKey = base64Decode(key);
  if (!publicKey || publicKey->size() != 32) return fail("invalid release verification key");

  const auto payload = base64Decode(env.payload);
  if (!payload) return std::unexpected(payload.error());

  const auto signature = base64Decode(env.signature);
  if (!signature) return fail("release signature could not be verified");
  const auto verified = ed25519Verify(*publicKey, *payload, *signature);
  if (!verified) return std::unexpected(verified.error());
  if (!*verified) return fail("release signature could not be verified");

  // Decode the very bytes that were verified, never a re-encoding of them.
  release rel;
  if (auto decoded = decodeStrict(*payload, rel); !decoded) return std::unexpected(decoded.error());

  if (!versionParts(rel.version)) return fail("invalid version");
  const auto digest = hexDecode(rel.sha256);
  if (!digest || digest->size() != 32) return fail("invalid release metadata");
  if (rel.bytes < 1 || rel.bytes > release_files::kMaxArchiveBytes) return fail("invalid release metadata");
  if (rel.extensionId != config::extensionId) return fail("invalid release metadata");
  if (rel.minUpdater != 1) return fail("download the latest Tarn Beta Setup to update");
  return VerifiedRelease(std::move(rel));
}

}  // namespace tarn
