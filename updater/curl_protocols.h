#pragma once

#include <curl/curl.h>

namespace tarn {

// Limits `handle` to HTTPS through `setopt` (curl_easy_setopt, or a stand-in
// in tests). The text form needs libcurl 7.85; an older one, the system's on
// the first releases of macOS 13, refuses it as unknown and takes the bit
// mask instead. False when the library takes neither, or refuses the text
// form for any other reason.
[[nodiscard]] bool allowOnlyHttps(decltype(&curl_easy_setopt) setopt, CURL* handle);

}  // namespace tarn
