// The bit mask form is deprecated in the headers of libcurl 7.85 and later,
// and is still the only form that older libraries know.
#define CURL_DISABLE_DEPRECATION
#include "curl_protocols.h"

namespace tarn {

bool allowOnlyHttps(decltype(&curl_easy_setopt) setopt, CURL* handle) {
  CURLcode text = setopt(handle, CURLOPT_PROTOCOLS_STR, "https");
  if (text != CURLE_UNKNOWN_OPTION) return text == CURLE_OK;
  return setopt(handle, CURLOPT_PROTOCOLS, static_cast<long>(CURLPROTO_HTTPS)) == CURLE_OK;
}

}  // namespace tarn
