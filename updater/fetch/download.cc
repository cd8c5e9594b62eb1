#include "download.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <optional>
#include <string_view>

#include "build_config.h"
#include "curl_library.h"
#include "curl_protocols.h"
#include "file_io.h"

namespace tarn {
namespace {

constexpr std::string_view kUnreachable = "could not reach the Tarn update server";
constexpr std::string_view kUnavailable = "Tarn update is temporarily unavailable";
constexpr std::string_view kTooLarge = "download exceeded its size limit";

// The library, opened and set up on the first download and kept until the
// process ends.
Result<const CurlApi*> curl() {
  static const Result<const CurlApi*> api = []() -> Result<const CurlApi*> {
    auto library = curlLibrary();
    if (library && (*library)->curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK)
      return fail(std::string(kUnreachable));
    return library;
  }();
  return api;
}

// What one exchange has seen so far; the callbacks stop the transfer as soon
// as the answer is one that must not be read.
struct Transfer {
  const CurlApi* api;
  CURL* handle;
  std::size_t cap;  // limit + 1
  bool headDone = false;
  std::string location;  // of the current head
  long status = 0;
  bool overLimit = false;
  std::string body;
};

// The statuses that an HTTP client follows to their Location.
bool isRedirect(const Transfer& t) {
  bool follows = t.status == 301 || t.status == 302 || t.status == 303 || t.status == 307 || t.status == 308;
  return follows && !t.location.empty();
}

bool startsWithIgnoringCase(std::string_view text, std::string_view lowerPrefix) {
  return text.size() >= lowerPrefix.size() &&
         std::equal(lowerPrefix.begin(), lowerPrefix.end(), text.begin(),
                    [](char p, char c) { return p == std::tolower(static_cast<unsigned char>(c)); });
}

std::string_view trim(std::string_view s) {
  auto first = s.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(" \t\r\n") - first + 1);
}

// libcurl only works out a redirect target once the transfer is over, and the
// transfer must end at the head; so the Location header is looked at here.
size_t onHeader(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) t.location.clear();  // a new head (after a 1xx)
  constexpr std::string_view kLocation = "location:";
  if (startsWithIgnoringCase(line, kLocation)) t.location = trim(line.substr(kLocation.size()));
  if (!trim(line).empty()) return line.size();
  long code = 0;
  t.api->curl_easy_getinfo(t.handle, CURLINFO_RESPONSE_CODE, &code);
  if (code < 200) return line.size();  // interim answer, the real head follows
  t.headDone = true;
  t.status = code;
  return code == 200 ? line.size() : 0;  // 0 ends the transfer unread
}

size_t onBody(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  std::size_t n = size * count;
  if (!t.headDone || t.status != 200) return 0;
  std::size_t room = t.cap - t.body.size();
  if (n < room) {
    t.body.append(data, n);
    return n;
  }
  t.body.append(data, room);  // limit + 1 bytes: enough to know it is too long
  t.overLimit = true;
  return 0;
}

// The system store plus the extra anchor. CURLOPT_CAINFO alone would replace
// the system store, so both go into one in-memory bundle.
std::optional<std::string> trustBundle(const CurlApi& api, CURL* h, const std::string& extraCaFile) {
  auto extra = readWholeFile(extraCaFile);
  if (!extra) return std::nullopt;
  char* systemFile = nullptr;
  std::string bundle;
  if (api.curl_easy_getinfo(h, CURLINFO_CAINFO, &systemFile) == CURLE_OK && systemFile) {
    bundle = readWholeFile(systemFile).value_or("");
  }
  bundle += "\n" + *extra;
  return bundle;
}

bool configure(const CurlApi& api, CURL* h, const HttpClient& client, const std::string& url, Transfer& t,
               char* errors) {
  bool ok =
      api.curl_easy_setopt(h, CURLOPT_URL, url.c_str()) == CURLE_OK && allowOnlyHttps(api.curl_easy_setopt, h) &&
      api.curl_easy_setopt(h, CURLOPT_HTTPGET, 1L) == CURLE_OK &&
      api.curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK &&
      api.curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(client.timeout.count())) == CURLE_OK &&
      api.curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
      api.curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L) == CURLE_OK &&  // a proxy's head is not the answer
      api.curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errors) == CURLE_OK &&
      api.curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &onHeader) == CURLE_OK &&
      api.curl_easy_setopt(h, CURLOPT_HEADERDATA, &t) == CURLE_OK &&
      api.curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &onBody) == CURLE_OK &&
      api.curl_easy_setopt(h, CURLOPT_WRITEDATA, &t) == CURLE_OK;
  if (!ok || client.extraCaFile.empty()) return ok;
  auto trust = trustBundle(api, h, client.extraCaFile);
  if (!trust) return false;
  curl_blob blob{.data = trust->data(), .len = trust->size(), .flags = CURL_BLOB_COPY};
  return api.curl_easy_setopt(h, CURLOPT_CAINFO_BLOB, &blob) == CURLE_OK;
}

std::string oneLine(std::string_view text) { return std::string(text.substr(0, text.find_first_of("\r\n"))); }

std::unexpected<DownloadFailure> failure(DownloadFault fault, std::string_view text, const Transfer& t,
                                         std::string detail = {}) {
  return std::unexpected(DownloadFailure{.fault = fault,
                                         .error = Error{std::string(text)},
                                         .status = t.headDone ? t.status : 0,
                                         .location = t.location,
                                         .detail = std::move(detail)});
}

std::expected<std::string, DownloadFailure> outcome(const CurlApi& api, CURLcode rc, Transfer& t, const char* errors) {
  std::string detail = oneLine(errors[0] ? std::string_view(errors) : api.curl_easy_strerror(rc));
  if (!t.headDone) {
    bool refusedCertificate = rc == CURLE_PEER_FAILED_VERIFICATION;
    return failure(refusedCertificate ? DownloadFault::certificate : DownloadFault::noAnswer, kUnreachable, t,
                   std::move(detail));
  }
  if (isRedirect(t)) return failure(DownloadFault::redirect, kUnreachable, t);
  if (t.status != 200) return failure(DownloadFault::status, kUnavailable, t);
  if (t.overLimit) return failure(DownloadFault::tooLarge, kTooLarge, t);
  if (rc != CURLE_OK) return failure(DownloadFault::broken, detail, t, detail);
  return std::move(t.body);
}

}  // namespace

HttpClient releaseClient() { return {.extraCaFile = std::string(config::testCaFile)}; }

Result<std::string> download(const HttpClient& client, const std::string& url, std::int64_t limit) {
  auto body = downloadExplained(client, url, limit);
  if (!body) return std::unexpected(std::move(body.error().error));
  return std::move(*body);
}

std::expected<std::string, DownloadFailure> downloadExplained(const HttpClient& client, const std::string& url,
                                                              std::int64_t limit) {
  auto library = curl();
  if (!library) {
    return std::unexpected(DownloadFailure{.fault = DownloadFault::noAnswer, .error = library.error()});
  }
  const CurlApi* api = *library;
  CURL* h = api->curl_easy_init();
  if (!h)
    return std::unexpected(
        DownloadFailure{.fault = DownloadFault::noAnswer, .error = Error{std::string(kUnreachable)}});
  Transfer t{.api = api, .handle = h, .cap = static_cast<std::size_t>(std::max<std::int64_t>(limit, 0)) + 1};
  // The caller's limit is the signed size: room for it (and the one byte that
  // proves a body too long) is taken at once, so the body never grows by
  // doubling into twice the archive.
  t.body.reserve(t.cap);
  char errors[CURL_ERROR_SIZE] = {};
  if (!configure(*api, h, client, url, t, errors)) {
    api->curl_easy_cleanup(h);
    return failure(DownloadFault::noAnswer, kUnreachable, t, "the network library could not be set up");
  }
  CURLcode rc = api->curl_easy_perform(h);
  auto result = outcome(*api, rc, t, errors);
  api->curl_easy_cleanup(h);
  return result;
}

}  // namespace tarn
