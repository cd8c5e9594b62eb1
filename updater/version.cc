#include "version.h"

namespace tarn {

Result<VersionParts> versionParts(std::string_view) { return fail("invalid version"); }
bool newer(std::string_view, std::string_view) { return false; }

}  // namespace tarn
