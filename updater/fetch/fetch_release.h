#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "download.h"
#include "error.h"
#include "release.h"

namespace tarn {

// Gets one file from the update server: the body at `url`, at most `limit`
// bytes. The update flow's is `download` with its client; the release tool
// words the failures for the person who publishes.
using FetchFile = std::function<Result<std::string>(const std::string& url, std::int64_t limit)>;

// `download` with `client`.
[[nodiscard]] FetchFile downloadWith(HttpClient client);

// The release metadata at `metadataURL`, at most 16384 bytes, verified with
// `releaseKey` (base64). Fails with the fetch's error or verifyRelease's.
[[nodiscard]] Result<VerifiedRelease> fetchRelease(const FetchFile& fetch, const std::string& metadataURL,
                                                   std::string_view releaseKey);

// The archive of `rel` at `archiveURL`, asked for only once its metadata has
// been verified and never read beyond the size the metadata signs.
[[nodiscard]] Result<std::string> fetchArchive(const FetchFile& fetch, const std::string& archiveURL,
                                               const VerifiedRelease& rel);

}  // namespace tarn
