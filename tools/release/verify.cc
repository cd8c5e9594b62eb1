#include "verify.h"

#include <cstdint>

#include "download.h"
#include "release_check.h"
#include "release_files.h"
#include "tool_files.h"

namespace tarn::release_tool {

namespace {

Result<std::string> versionOfPair(std::string_view metadata, std::string_view archive, std::string_view releaseKey) {
  const auto rel = checkAsClient(metadata, archive, releaseKey);
  if (!rel) return std::unexpected(rel.error());
  return rel->version();
}

}  // namespace

Result<std::string> verifyPublished(const std::string& folder, std::string_view releaseKey) {
  const auto metadata = readWholeFile(folder + "/" + std::string(release_files::kMetadata));
  if (!metadata) return std::unexpected(metadata.error());
  const auto archive = readWholeFile(folder + "/" + std::string(release_files::kArchive));
  if (!archive) return std::unexpected(archive.error());
  return versionOfPair(*metadata, *archive, releaseKey);
}

Result<std::string> verifyServed(const std::string& address, std::string_view releaseKey) {
  std::string downloads = address;
  while (downloads.ends_with('/')) downloads.pop_back();
  downloads += "/downloads/";
  // The updater's order: the archive is asked for only once the metadata has
  // been verified, and never beyond the size it signs.
  const HttpClient client = releaseClient();
  const auto metadata = download(client, downloads + std::string(release_files::kMetadata),
                                 static_cast<std::int64_t>(release_files::kMaxMetadataBytes));
  if (!metadata) return std::unexpected(metadata.error());
  const auto rel = verifyRelease(*metadata, releaseKey);
  if (!rel) return std::unexpected(rel.error());
  const auto archive = download(client, downloads + std::string(release_files::kArchive), rel->bytes());
  if (!archive) return std::unexpected(archive.error());
  return versionOfPair(*metadata, *archive, releaseKey);
}

}  // namespace tarn::release_tool
