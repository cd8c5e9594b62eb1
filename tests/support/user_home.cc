#include "user_home.h"

#include <stdlib.h>

#include <filesystem>

#include "host_registration.h"
#include "root_layout.h"
#include "store.h"

namespace tarn::test {
namespace {

std::optional<std::string> variable(const char* name) {
  const char* value = getenv(name);
  return value ? std::optional<std::string>(value) : std::nullopt;
}

void setVariable(const char* name, const std::optional<std::string>& value) {
  if (value) {
    setenv(name, value->c_str(), 1);
  } else {
    unsetenv(name);
  }
}

}  // namespace

std::map<std::string, std::optional<std::string>> UserHome::processEnv() const {
  return {{"HOME", path()}, {"XDG_CONFIG_HOME", configHome}};
}

std::string UserHome::root() const { return defaultRoot(environment()).value(); }
std::string UserHome::inRoot(std::string_view name) const { return root_layout::path(root(), name); }
std::string UserHome::extension() const { return inRoot(root_layout::kExtension); }
std::string UserHome::previous() const { return inRoot(root_layout::kPrevious); }
std::string UserHome::updaterPath() const { return inRoot(root_layout::kUpdater); }
std::string UserHome::lockFile() const { return inRoot(root_layout::kLock); }

std::string UserHome::browsersHome() const { return tarn::browsersHome(environment()).value(); }
std::string UserHome::browserFolder(std::string_view browser) const {
  return browsersHome() + "/" + std::string(browser);
}
std::string UserHome::hostFile(std::string_view browser) const { return hostManifestFile(browserFolder(browser)); }
void UserHome::makeBrowser(std::string_view browser) const {
  std::filesystem::create_directories(browserFolder(browser));
}

ScopedUserEnvironment::ScopedUserEnvironment(const UserEnvironment& env)
    : savedHome_(variable("HOME")), savedConfigHome_(variable("XDG_CONFIG_HOME")) {
  setVariable("HOME", env.home);
  setVariable("XDG_CONFIG_HOME", env.configHome);
}

ScopedUserEnvironment::~ScopedUserEnvironment() {
  setVariable("HOME", savedHome_);
  setVariable("XDG_CONFIG_HOME", savedConfigHome_);
}

}  // namespace tarn::test
