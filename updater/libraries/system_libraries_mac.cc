// libcurl is the system's own, opened on the first download; libcrypto and
// libzip are linked in (linked_libraries.cc).
#include "curl_library.h"
#include "shared_library.h"

namespace tarn {

#define TARN_BIND(name) bindSymbol(lib, #name, table.name)&&

// By full path: a bare name would also search /usr/local/lib, where another
// libcurl may lie.
Result<const CurlApi*> curlLibrary() {
  static const Result<CurlApi> api = loadLibrary<CurlApi>(
      "/usr/lib/libcurl.4.dylib", [](void* lib, CurlApi& table) { return TARN_CURL_FUNCTIONS(TARN_BIND) true; });
  if (!api) return std::unexpected(api.error());
  return &*api;
}

#undef TARN_BIND

}  // namespace tarn
