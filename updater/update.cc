#include "updater.h"

namespace tarn {

Result<reply> updater::handle(const request&) const { return fail("update flow not built yet"); }
Result<reply> updater::execute(std::string_view, std::string_view) const { return fail("update flow not built yet"); }

}  // namespace tarn
