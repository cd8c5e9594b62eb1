#include "host_registration.h"

namespace tarn {

Result<std::string> hostManifest(const std::string&) { return fail("registration not built yet"); }
Result<void> registerHost(const std::string&) { return fail("registration not built yet"); }

}  // namespace tarn
