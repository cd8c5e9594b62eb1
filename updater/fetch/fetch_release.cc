#include "fetch_release.h"

#include <utility>

#include "release_files.h"

namespace tarn {

FetchFile downloadWith(HttpClient client) {
  return
      [client = std::move(client)](const std::string& url, std::int64_t limit) { return download(client, url, limit); };
}

Result<VerifiedRelease> fetchRelease(const FetchFile& fetch, const std::string& metadataURL,
                                     std::string_view releaseKey) {
  auto metadata = fetch(metadataURL, static_cast<std::int64_t>(release_files::kMaxMetadataBytes));
  if (!metadata) return std::unexpected(metadata.error());
  return verifyRelease(*metadata, releaseKey);
}

Result<std::string> fetchArchive(const FetchFile& fetch, const std::string& archiveURL, const VerifiedRelease& rel) {
  return fetch(archiveURL, rel.bytes());
}

}  // namespace tarn
