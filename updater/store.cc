#include "store.h"

#include "updater.h"

namespace tarn {

Result<std::string> defaultRoot() { return fail("store not built yet"); }
Result<void> realDirectory(const std::string&) { return fail("store not built yet"); }
void RootLock::unlock() {}
Result<RootLock> lockRoot(const std::string&) { return fail("store not built yet"); }
Result<void> replaceExecutable(const std::string&, const std::string&) { return fail("store not built yet"); }
Result<void> updater::prepare() const { return fail("store not built yet"); }
Result<void> updater::recover() const { return fail("store not built yet"); }
Result<void> updater::commit(std::string_view, const release&) const { return fail("store not built yet"); }

}  // namespace tarn
