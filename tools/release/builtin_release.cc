#include "builtin_release.h"

#include <optional>
#include <vector>

#include "base64.h"
#include "build_config.h"
#include "crypto.h"
#include "release.h"
#include "release_check.h"
#include "tool_files.h"

namespace tarn::release_tool {
namespace {

// What the metadata claims, read without trusting it, so that a mismatch can
// be named; nullopt when it cannot be read, which the client's check reports.
struct Claims {
  std::string payload;
  std::string signature;
  release rel;
};

std::optional<Claims> claimsOf(std::string_view metadata) {
  envelope env;
  if (!decodeStrict(metadata, env)) return std::nullopt;
  auto payload = base64Decode(env.payload);
  auto signature = base64Decode(env.signature);
  if (!payload || !signature) return std::nullopt;
  Claims claims{std::move(*payload), std::move(*signature), {}};
  if (!decodeStrict(claims.payload, claims.rel)) return std::nullopt;
  return claims;
}

bool signedBy(const Claims& claims, std::string_view releaseKey) {
  const auto key = base64Decode(releaseKey);
  if (!key) return false;
  const auto verified = ed25519Verify(*key, claims.payload, claims.signature);
  return verified && *verified;
}

// Each build setting the pair misses, in the order the settings are named.
std::vector<std::string> mismatches(const Claims& claims, std::string_view releaseKey, std::string_view version) {
  std::vector<std::string> found;
  if (!signedBy(claims, releaseKey)) found.push_back("it is not signed by the release key " + std::string(releaseKey));
  if (claims.rel.extensionId != config::extensionId) {
    found.push_back("it is for the extension " + claims.rel.extensionId + ", the extension key gives " +
                    std::string(config::extensionId));
  }
  if (claims.rel.version != version) {
    found.push_back("it is version " + claims.rel.version + ", the build " + std::string(version));
  }
  return found;
}

std::string joined(const std::vector<std::string>& parts) {
  std::string text;
  for (const auto& part : parts) text += (text.empty() ? "" : "; ") + part;
  return text;
}

}  // namespace

Result<std::string> takeBuiltIn(const std::string& folder, const std::string& outFolder, std::string_view releaseKey,
                                std::string_view version) {
  const auto pair = readPublishedPair(folder);
  if (!pair) return std::unexpected(pair.error());
  const std::string& metadata = pair->metadata;
  const std::string& archive = pair->archive;

  if (const auto claims = claimsOf(metadata)) {
    if (const auto found = mismatches(*claims, releaseKey, version); !found.empty()) {
      return fail("the published release does not fit this build: " + joined(found));
    }
  }
  // The gate itself is the client's: signature, digest, archive rules and
  // the manifest policy, with the updater's code.
  const auto rel = checkAsClient(metadata, archive, releaseKey);
  if (!rel) return std::unexpected(rel.error());
  if (auto written = publishRelease(outFolder, metadata, archive); !written) return std::unexpected(written.error());
  return rel->version();
}

}  // namespace tarn::release_tool
