#pragma once

#include <curl/curl.h>

#include "error.h"

namespace tarn {

// The libcurl functions that a download uses, reached through a table: the
// host is started once per message, and linking libcurl adds its whole
// dependency tree (some thirty libraries, about 5 ms) to every start, even for
// "status". X(member, name) is applied to each.
// clang-format off
#define TARN_CURL_FUNCTIONS(X) \
  X(globalInit, curl_global_init) \
  X(init, curl_easy_init) \
  X(setopt, curl_easy_setopt) \
  X(perform, curl_easy_perform) \
  X(getinfo, curl_easy_getinfo) \
  X(cleanup, curl_easy_cleanup) \
  X(strerror, curl_easy_strerror)
// clang-format on

struct CurlApi {
#define TARN_CURL_MEMBER(member, name) decltype(&::name) member;
  TARN_CURL_FUNCTIONS(TARN_CURL_MEMBER)
#undef TARN_CURL_MEMBER
};

// The table, made on the first call and kept for the process; the dynamic
// loader's error when the library cannot be loaded.
[[nodiscard]] Result<const CurlApi*> curlLibrary();

}  // namespace tarn
