#include "setup.h"

#include "updater.h"

namespace tarn {

Result<void> decodeStrict(std::string_view, setupState&) { return fail("not built yet"); }
Result<void> writeSetupFile(const std::string&, const setupState&) { return fail("setup not built yet"); }
Result<setupState> readSetupFile(const std::string&) { return fail("setup not built yet"); }
Result<setupState> beginSetup(const std::string&) { return fail("setup not built yet"); }
std::string setupOutput(const std::string&, const setupState&) { return {}; }
Result<reply> updater::confirmSetup(const request&) const { return fail("setup handshake not built yet"); }

}  // namespace tarn
