#include "manifest.h"

namespace tarn {

Result<void> validateManifest(const std::string&, std::string_view) { return fail("manifest policy not built yet"); }
std::string installedVersion(const std::string&) { return {}; }

}  // namespace tarn
