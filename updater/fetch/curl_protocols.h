#pragma once

#include <curl/curl.h>

namespace tarn {

// The protocol list as a bit mask: deprecated in the headers of libcurl 7.85
// and later, and the only form that older libraries know.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
inline constexpr CURLoption kProtocolsMask = CURLOPT_PROTOCOLS;
#pragma GCC diagnostic pop

// Limits `handle` to HTTPS through `setopt(handle, option, value)`:
// curl_easy_setopt, or a stand-in in tests. The text form needs libcurl 7.85;
// an older one, the system's on the first releases of macOS 13, refuses it as
// unknown and takes the mask instead. False when the library takes neither,
// or refuses the text form for any other reason.
template <class Setopt>
[[nodiscard]] bool allowOnlyHttps(Setopt setopt, CURL* handle) {
  CURLcode text = setopt(handle, CURLOPT_PROTOCOLS_STR, "https");
  if (text != CURLE_UNKNOWN_OPTION) return text == CURLE_OK;
  return setopt(handle, kProtocolsMask, static_cast<long>(CURLPROTO_HTTPS)) == CURLE_OK;
}

}  // namespace tarn
