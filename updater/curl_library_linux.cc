#include "curl_library.h"

namespace tarn {

// The soname, found through the loader's usual search.
const char* const curlLibrary = "libcurl.so.4";

}  // namespace tarn
