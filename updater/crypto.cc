#include "crypto.h"

namespace tarn {

std::string sha256(std::string_view) { return {}; }
bool ed25519Verify(std::string_view, std::string_view, std::string_view) { return false; }
Result<std::string> randomBytes(std::size_t) { return fail("random source not built yet"); }

}  // namespace tarn
