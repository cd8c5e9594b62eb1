#include "pack.h"

#include <array>

#include "base64.h"
#include "build_config.h"
#include "crypto.h"
#include "extension_folder.h"
#include "json.h"
#include "mac_names.h"
#include "manifest.h"
#include "release_check.h"
#include "signing_key.h"
#include "tool_files.h"
#include "zip_writer.h"

namespace tarn::release_tool {
namespace {

// The compact release JSON, members in the order clients have always seen.
Result<std::string> releasePayload(const std::string& version, std::string_view archive) {
  const auto digest = sha256(archive);
  if (!digest) return std::unexpected(digest.error());
  return json::ObjectWriter()
      .add("version", version)
      .add("sha256", hexEncode(*digest))
      .add("bytes", static_cast<std::int64_t>(archive.size()))
      .add("extensionId", config::extensionId)
      .add("minUpdater", std::int64_t{1})
      .finish();
}

Result<std::string> signedMetadata(const SigningKey& key, const std::string& payload) {
  const auto signature = key.sign(payload);
  if (!signature) return std::unexpected(signature.error());
  return json::ObjectWriter()
             .add("payload", base64Encode(payload))
             .add("signature", base64Encode(*signature))
             .finish() +
         "\n";
}

}  // namespace

Result<std::string> pack(const std::string& folder, const std::string& outFolder, const std::string& signingKeyPath) {
  const auto key = SigningKey::load(signingKeyPath);
  if (!key) return std::unexpected(key.error());
  // Named with its path, like every file the tool reads.
  const auto version = manifestVersion(folder);
  if (!version) return fail(folder + "/manifest.json: " + version.error().text);
  if (auto policy = validateManifest(folder, *version); !policy) return std::unexpected(policy.error());

  const auto entries = listExtensionFolder(folder);
  if (!entries) return std::unexpected(entries.error());
  if (auto names = refuseMacCollisions(*entries); !names) return std::unexpected(names.error());
  const auto archive = writeZip(*entries);
  if (!archive) return std::unexpected(archive.error());
  const auto payload = releasePayload(*version, *archive);
  if (!payload) return std::unexpected(payload.error());
  const auto metadata = signedMetadata(*key, *payload);
  if (!metadata) return std::unexpected(metadata.error());

  // A release that clients would refuse never leaves the packager.
  const auto rel = checkAsClient(*metadata, *archive, key->publicKey());
  if (!rel) return std::unexpected(rel.error());

  if (auto written = publishRelease(outFolder, *metadata, *archive); !written) return std::unexpected(written.error());
  return rel->version();
}

}  // namespace tarn::release_tool
