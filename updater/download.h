#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "error.h"

namespace tarn {

// Settings of the update server's HTTPS client. A plain value: the network
// library is only touched when a download actually runs.
struct httpClient {
  std::chrono::milliseconds timeout{std::chrono::seconds(90)};  // whole exchange
  std::string extraCaFile;  // test builds only
};

// The client of one native-messaging run: 90 s, no redirects, no cookies.
httpClient releaseClient();

// GET `url` into memory; refuses redirects, statuses other than 200 and
// bodies longer than `limit`.
[[nodiscard]] Result<std::string> download(const httpClient& client, const std::string& url, std::int64_t limit);

}  // namespace tarn
