#include "download.h"

namespace tarn {

httpClient releaseClient() { return {}; }
Result<std::string> download(const httpClient&, const std::string&, std::int64_t) { return fail("download not built yet"); }

}  // namespace tarn
