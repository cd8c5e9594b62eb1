#include "base64.h"

namespace tarn {

Result<std::string> base64Decode(std::string_view) { return fail("base64 not built yet"); }
std::string base64Encode(std::string_view) { return {}; }
Result<std::string> hexDecode(std::string_view) { return fail("hex not built yet"); }
std::string hexEncode(std::string_view) { return {}; }

}  // namespace tarn
