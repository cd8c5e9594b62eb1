#pragma once

#include <curl/curl.h>

#include "error.h"

namespace tarn {

// The libcurl functions that a download uses, reached through a table: the
// host is started once per message, and linking libcurl adds its whole
// dependency tree (some thirty libraries, about 5 ms) to every start, even for
// "status". X(name) is applied to each; the table's members carry libcurl's
// own names.
// clang-format off
#define TARN_CURL_FUNCTIONS(X) \
  X(curl_global_init) \
  X(curl_easy_init) \
  X(curl_easy_setopt) \
  X(curl_easy_perform) \
  X(curl_easy_getinfo) \
  X(curl_easy_cleanup) \
  X(curl_easy_strerror)
// clang-format on

struct CurlApi {
#define TARN_CURL_MEMBER(name) decltype(&::name) name;
  TARN_CURL_FUNCTIONS(TARN_CURL_MEMBER)
#undef TARN_CURL_MEMBER
};

// The table, made on the first call and kept for the process; the dynamic
// loader's error when the library cannot be loaded.
[[nodiscard]] Result<const CurlApi*> curlLibrary();

}  // namespace tarn
