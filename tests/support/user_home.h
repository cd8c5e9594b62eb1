#pragma once

#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "browser_folders.h"
#include "temp_dir.h"
#include "user_folders.h"

// A test's own user: a fresh HOME, and the folders the updater finds from it.
// Every folder is asked of the updater's own functions and of the platform's
// browser table, never spelled here, so the same test holds on every
// platform.
namespace tarn::test {

class UserHome {
 public:
  const std::string& path() const { return home_.path(); }
  std::string operator/(const std::string& name) const { return home_ / name; }

  // XDG_CONFIG_HOME as the test gives it; unset until a test sets it.
  std::optional<std::string> configHome;

  // The environment the updater is given, as a record for its functions and
  // as runProcess's overrides (an unset variable is unset in the child).
  UserEnvironment environment() const { return {.home = path(), .configHome = configHome}; }
  std::map<std::string, std::optional<std::string>> processEnv() const;

  // The installation root, and an entry in it.
  std::string root() const;
  std::string inRoot(std::string_view name) const;
  std::string extension() const;
  std::string previous() const;
  std::string updaterPath() const;
  std::string lockFile() const;

  // The platform's browsers in registration order, where they keep their
  // folders, and our host manifest's path for one of them.
  static std::span<const BrowserName> browsers() { return platformBrowsers(); }
  static std::string_view firstBrowser() { return browsers().front().folder; }
  std::string browsersHome() const;
  std::string browserFolder(std::string_view browser) const;
  std::string hostFile(std::string_view browser) const;
  void makeBrowser(std::string_view browser) const;

 private:
  TempDir home_;
};

// Gives this process the environment `env` until the object goes away, for
// tests that call the updater's functions in process; the old values come
// back afterwards.
class ScopedUserEnvironment {
 public:
  explicit ScopedUserEnvironment(const UserEnvironment& env);
  ~ScopedUserEnvironment();
  ScopedUserEnvironment(const ScopedUserEnvironment&) = delete;
  ScopedUserEnvironment& operator=(const ScopedUserEnvironment&) = delete;

 private:
  std::optional<std::string> savedHome_;
  std::optional<std::string> savedConfigHome_;
};

}  // namespace tarn::test
