#include "browser_folders.h"

namespace tarn {

Result<std::string> browsersHome(const UserEnvironment& env) { return applicationSupport(env); }

}  // namespace tarn
