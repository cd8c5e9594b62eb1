#include "curl_library.h"

namespace tarn {

// The system's own, by full path: a bare name would also search
// /usr/local/lib, where another libcurl may lie.
const char* const curlLibrary = "/usr/lib/libcurl.4.dylib";

}  // namespace tarn
