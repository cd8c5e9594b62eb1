#include "verify.h"

#include <cstdint>

#include "fetch_release.h"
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

// A server's bytes, shown on the publisher's terminal: no control sequences.
std::string printable(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c < 0x20 || c > 0x7e) c = '?';
  }
  return out;
}

// The cause, where the updater's own text leaves it out on purpose.
std::string explain(const DownloadFailure& failure, const std::string& url) {
  switch (failure.fault) {
    case DownloadFault::noAnswer:
      if (failure.detail.empty()) return failure.error.text;
      return "could not reach " + url + ": " + failure.detail;
    case DownloadFault::certificate: return url + ": the server's certificate was refused: " + failure.detail;
    case DownloadFault::redirect:
      return url + " redirects (" + std::to_string(failure.status) + ") to " + printable(failure.location) +
             "; the updater follows no redirect";
    case DownloadFault::status:
      if (failure.status == 404) return url.substr(url.rfind('/') + 1) + " is not published: " + url + " answered 404";
      return url + " answered " + std::to_string(failure.status) + "; the updater accepts only 200";
    case DownloadFault::tooLarge:
    case DownloadFault::broken: break;
  }
  return failure.error.text;
}

// The updater's download, its failures told as their cause.
FetchFile explainedDownload(HttpClient client) {
  return [client = std::move(client)](const std::string& url, std::int64_t limit) -> Result<std::string> {
    auto body = downloadExplained(client, url, limit);
    if (!body) return fail(explain(body.error(), url));
    return std::move(*body);
  };
}

}  // namespace

Result<std::string> verifyPublished(const std::string& folder, std::string_view releaseKey) {
  const auto pair = readPublishedPair(folder);
  if (!pair) return std::unexpected(pair.error());
  return versionOfPair(pair->metadata, pair->archive, releaseKey);
}

Result<std::string> verifyServed(const std::string& address, std::string_view releaseKey) {
  // The updater's client refuses anything but HTTPS; say so before asking.
  if (!address.starts_with("https://")) {
    return fail(printable(address) + " is not an https:// address; the updater fetches over HTTPS only");
  }
  std::string downloads = address;
  while (downloads.ends_with('/')) downloads.pop_back();
  downloads += "/downloads/";
  const FetchFile fetch = explainedDownload(releaseClient());
  const auto rel = fetchRelease(fetch, downloads + std::string(release_files::kMetadata), releaseKey);
  if (!rel) return std::unexpected(rel.error());
  const auto archive = fetchArchive(fetch, downloads + std::string(release_files::kArchive), *rel);
  if (!archive) return std::unexpected(archive.error());
  if (auto unpacked = checkArchive(*rel, *archive); !unpacked) return std::unexpected(unpacked.error());
  return rel->version();
}

}  // namespace tarn::release_tool
