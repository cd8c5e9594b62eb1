#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <string>

#include "error.h"

namespace tarn {

// Settings of the update server's HTTPS client. A plain value: the network
// library is only loaded when a download actually runs.
struct HttpClient {
  std::chrono::milliseconds timeout{std::chrono::seconds(90)};  // whole exchange
  std::string extraCaFile;                                      // trusted besides the system store; test builds only
};

// The client of one native-messaging run: 90 s, no redirects, no cookies,
// the build's extra trust anchor if it has one.
HttpClient releaseClient();

// GET `url` into memory, reading at most `limit` + 1 bytes of body.
// "could not reach the Tarn update server" when no answer head arrives or the
// answer is a redirect with a target; "Tarn update is temporarily unavailable"
// for any other status than 200; "download exceeded its size limit" for a
// longer body; the network library's own one-line text when the body breaks
// off or the time limit runs out while it arrives.
[[nodiscard]] Result<std::string> download(const HttpClient& client, const std::string& url, std::int64_t limit);

// What went wrong in one download, for a caller that words the failure
// itself: someone publishing a release needs the cause that the updater's
// fixed texts leave out on purpose.
enum class DownloadFault {
  noAnswer,     // no answer head: no connection, name, refused scheme, time limit
  certificate,  // the server's certificate was refused
  redirect,     // a redirect answer with a target
  status,       // any other status than 200
  tooLarge,     // a body longer than the limit
  broken,       // the body broke off or ran out of time
};

struct DownloadFailure {
  DownloadFault fault;
  Error error;           // the text that `download` gives for it
  long status = 0;       // the answer's status; 0 when no head arrived
  std::string location;  // a redirect's target, as the server sent it
  std::string detail;    // the network library's own text, when it has one
};

// `download`, with the cause of a failure kept.
[[nodiscard]] std::expected<std::string, DownloadFailure> downloadExplained(const HttpClient& client,
                                                                            const std::string& url, std::int64_t limit);

}  // namespace tarn
