#include "release.h"

namespace tarn {

Result<release> verifyRelease(std::string_view, std::string_view) { return fail("release verification not built yet"); }
Result<void> decodeStrict(std::string_view, envelope&) { return fail("not built yet"); }
Result<void> decodeStrict(std::string_view, release&) { return fail("not built yet"); }

}  // namespace tarn
