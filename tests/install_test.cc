// The built-in installation through the real program, each test in a fresh
// HOME.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "browser_folders.h"
#include "build_config.h"
#include "files.h"
#include "manifest.h"
#include "process.h"
#include "root_layout.h"
#include "temp_dir.h"

namespace tarn {
namespace {

using test::exists;
using test::modeOf;
using test::ProcessResult;
using test::readFile;
using test::runProcess;
using test::TempDir;
using test::writeFile;

const std::string kRepairText = "a newer beta is installed; download the latest Tarn Beta Setup to repair its updater";
const std::string kHostFile = "NativeMessagingHosts/com.tarnworks.beta_updater.json";

std::string expectedHostManifest(const std::string& target) {
  return R"({"allowed_origins":["chrome-extension://)" + std::string(config::extensionId) +
         R"(/"],"description":"Tarn Beta updater","name":"com.tarnworks.beta_updater","path":")" + target +
         R"(","type":"stdio"})";
}

// A manifest that passes the policy, for a version the built-in release is not.
std::string extensionManifest(const std::string& version) {
  return R"({"manifest_version":3,"name":"Tarn Beta","key":")" + std::string(config::extensionKey) +
         R"(","version":")" + version + R"(","permissions":["nativeMessaging"]})";
}

ino_t inodeOf(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

class Install : public ::testing::Test {
 protected:
  std::string support() const { return home_ / "Library/Application Support"; }
  std::string root() const { return support() + "/Tarn Beta"; }
  std::string extension() const { return root_layout::path(root(), root_layout::kExtension); }
  std::string target() const { return root_layout::path(root(), root_layout::kUpdater); }
  std::string previous() const { return root_layout::path(root(), root_layout::kPrevious); }
  std::string lockFile() const { return root_layout::path(root(), root_layout::kLock); }
  // Where this platform's browsers keep their folders, for the HOME the
  // updater is given: browsersHome() reads the environment, so the test's
  // own is made the child's.
  std::string config() const {
    setenv("HOME", home_.path().c_str(), 1);
    unsetenv("XDG_CONFIG_HOME");
    return browsersHome().value();
  }
  std::string hostFile(std::string_view browser) const {
    return config() + "/" + std::string(browser) + "/" + kHostFile;
  }
  // The platform's browsers in registration order; the first is registered
  // always, and so is every one marked so.
  static std::span<const BrowserName> browsers() { return platformBrowsers(); }
  static std::string_view first() { return browsers().front().folder; }

  ProcessResult run(const std::string& program = TARN_UPDATER_PATH, const std::string& cwd = "") const {
    return runProcess({program, "--install"},
                      {.env = {{"HOME", home_.path()}, {"XDG_CONFIG_HOME", std::nullopt}}, .cwd = cwd});
  }
  // Installs and returns the built-in version.
  std::string installOnce() const {
    auto result = run();
    EXPECT_EQ(result.status, 0) << result.err;
    std::string version = installedVersion(root());
    EXPECT_FALSE(version.empty());
    return version;
  }
  void expectSucceeded(const ProcessResult& result) const {
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, extension() + "\n");
    EXPECT_EQ(result.err, "");
  }
  void expectFailed(const ProcessResult& result, const std::string& text) const {
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, text + "\n");
  }
  std::vector<std::string> stageFolders() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(root())) {
      std::string name = entry.path().filename().string();
      if (name.starts_with(root_layout::kStagePrefix)) names.push_back(name);
    }
    return names;
  }

  TempDir home_;
};

TEST_F(Install, FreshAccount) {
  auto result = run();
  expectSucceeded(result);

  EXPECT_EQ(modeOf(root()), 0700);
  const std::string version = installedVersion(root());
  ASSERT_FALSE(version.empty());
  EXPECT_TRUE(validateManifest(extension(), version));
  EXPECT_FALSE(exists(previous()));
  EXPECT_TRUE(stageFolders().empty());

  EXPECT_EQ(modeOf(target()), 0700);
  EXPECT_EQ(readFile(target()), readFile(TARN_UPDATER_PATH));
  EXPECT_FALSE(exists(target() + ".new"));

  EXPECT_EQ(modeOf(hostFile(first())), 0600);
  EXPECT_EQ(modeOf(config() + "/" + std::string(first()) + "/NativeMessagingHosts"), 0700);
  // The platform's usual browsers are registered before their first start,
  // the others not at all.
  std::set<std::string> made;
  for (const BrowserName& b : browsers()) {
    if (b.always) {
      EXPECT_EQ(readFile(hostFile(b.folder)), expectedHostManifest(target())) << b.folder;
      made.insert(std::string(b.folder.substr(0, b.folder.find('/'))));
    } else {
      EXPECT_FALSE(exists(config() + "/" + std::string(b.folder))) << b.folder;
    }
  }
  // Nothing else is written beside the root or the browsers' folders.
  if (config() == support()) made.insert(std::string(root_layout::kName));
  std::set<std::string> found;
  for (const auto& entry : std::filesystem::directory_iterator(config())) found.insert(entry.path().filename());
  EXPECT_EQ(found, made);
  if (config() != support()) {
    found.clear();
    for (const auto& entry : std::filesystem::directory_iterator(support())) found.insert(entry.path().filename());
    EXPECT_EQ(found, std::set<std::string>{std::string(root_layout::kName)});
  }
}

TEST_F(Install, SecondRunInstallsAfreshAndKeepsPrevious) {
  installOnce();
  writeFile(extension() + "/left-behind", "x");
  const ino_t first = inodeOf(extension());

  expectSucceeded(run());
  EXPECT_NE(inodeOf(extension()), first);
  EXPECT_FALSE(exists(extension() + "/left-behind"));
  EXPECT_EQ(inodeOf(previous()), first);
  EXPECT_TRUE(exists(previous() + "/left-behind"));
  EXPECT_TRUE(stageFolders().empty());
  EXPECT_EQ(readFile(target()), readFile(TARN_UPDATER_PATH));
}

// Every other browser that has made its folder is registered: here every
// second one of them.
TEST_F(Install, RegistersOnlyBrowsersThatArePresent) {
  std::vector<std::string_view> present, absent;
  for (const BrowserName& b : browsers()) {
    if (b.always) continue;
    ((present.size() + absent.size()) % 2 == 0 ? present : absent).push_back(b.folder);
  }
  for (auto folder : present) std::filesystem::create_directories(config() + "/" + std::string(folder));
  expectSucceeded(run());
  for (const BrowserName& b : browsers()) {
    if (!b.always) continue;
    EXPECT_EQ(readFile(hostFile(b.folder)), expectedHostManifest(target())) << b.folder;
  }
  for (auto folder : present) EXPECT_EQ(readFile(hostFile(folder)), expectedHostManifest(target())) << folder;
  for (auto folder : absent) EXPECT_FALSE(exists(config() + "/" + std::string(folder))) << folder;
}

// The second browser's folder is a file; the last browser has its folder.
TEST_F(Install, BrowserFolderThatIsAFileFailsAfterTheInstallation) {
  const std::string file = config() + "/" + std::string(browsers()[1].folder);
  const std::string last = config() + "/" + std::string(browsers().back().folder);
  std::filesystem::create_directories(std::filesystem::path(file).parent_path());
  writeFile(file, "");
  std::filesystem::create_directories(last);
  expectFailed(run(), "Not a directory");
  // Earlier steps stay done; a later run repairs the rest.
  EXPECT_FALSE(installedVersion(root()).empty());
  EXPECT_EQ(readFile(target()), readFile(TARN_UPDATER_PATH));
  EXPECT_TRUE(exists(hostFile(first())));
  EXPECT_FALSE(exists(last + "/NativeMessagingHosts"));
}

TEST_F(Install, NewerVersionInstalledIsLeftAlone) {
  installOnce();
  const std::string manifest = extensionManifest("65535.0");
  writeFile(extension() + "/manifest.json", manifest);
  writeFile(target(), "the newer release's updater", 0700);
  std::filesystem::remove(hostFile(first()));

  expectSucceeded(run());
  EXPECT_EQ(readFile(extension() + "/manifest.json"), manifest);
  EXPECT_FALSE(exists(previous()));
  EXPECT_EQ(readFile(target()), "the newer release's updater");
  EXPECT_EQ(readFile(hostFile(first())), expectedHostManifest(target()));

  // Without its updater the newer release cannot be repaired from here.
  std::filesystem::remove(target());
  std::filesystem::remove(hostFile(first()));
  expectFailed(run(), kRepairText);
  EXPECT_FALSE(exists(target()));
  EXPECT_FALSE(exists(hostFile(first())));
  EXPECT_EQ(readFile(extension() + "/manifest.json"), manifest);
}

TEST_F(Install, EqualVersionSpelledOtherwiseKeepsTheFolderButRefreshesTheCopy) {
  const std::string builtIn = installOnce();
  ASSERT_LT(std::count(builtIn.begin(), builtIn.end(), '.'), 3) << "needs room for one more component";
  const std::string manifest = extensionManifest(builtIn + ".0");
  writeFile(extension() + "/manifest.json", manifest);
  const ino_t folder = inodeOf(extension());
  writeFile(target(), "an older updater", 0700);

  expectSucceeded(run());
  EXPECT_EQ(inodeOf(extension()), folder);
  EXPECT_EQ(readFile(extension() + "/manifest.json"), manifest);
  EXPECT_FALSE(exists(previous()));
  EXPECT_EQ(readFile(target()), readFile(TARN_UPDATER_PATH));
}

TEST_F(Install, InstalledManifestWithoutValidVersionIsReplaced) {
  installOnce();
  writeFile(extension() + "/manifest.json", extensionManifest("01.0"));
  const ino_t broken = inodeOf(extension());
  expectSucceeded(run());
  EXPECT_FALSE(installedVersion(root()).empty());
  EXPECT_EQ(inodeOf(previous()), broken);
}

TEST_F(Install, StartedFromTheTargetCopiesNothing) {
  installOnce();
  struct Start {
    std::string program;
    std::string cwd;
  };
  // A HOME reached through a link names the same file by another path.
  TempDir elsewhere;
  const std::string linkedHome = elsewhere / "home";
  ASSERT_EQ(symlink(home_.path().c_str(), linkedHome.c_str()), 0);
  const std::string linkedTarget = linkedHome + "/Library/Application Support/Tarn Beta/tarn-updater";
  // Absolute, relative to the working directory at start, and through a link.
  const std::string name(root_layout::kUpdater);
  const std::string fromExtension = "../../" + std::string(root_layout::kName) + "/" + name;
  for (const Start& start :
       {Start{target(), ""}, Start{"./" + name, root()}, Start{fromExtension, extension()}, Start{linkedTarget, ""}}) {
    SCOPED_TRACE(start.program);
    const ino_t before = inodeOf(target());
    expectSucceeded(run(start.program, start.cwd));
    EXPECT_EQ(inodeOf(target()), before);
    EXPECT_FALSE(exists(target() + ".new"));
  }
}

TEST_F(Install, StartedFromElsewhereCopiesItselfThroughATemporaryName) {
  installOnce();
  TempDir other;
  const std::string copy = other / "tarn-updater";
  writeFile(copy, readFile(TARN_UPDATER_PATH), 0700);
  const ino_t before = inodeOf(target());
  expectSucceeded(run(copy));
  EXPECT_NE(inodeOf(target()), before);
  EXPECT_EQ(readFile(target()), readFile(copy));
  EXPECT_EQ(modeOf(target()), 0700);
}

TEST_F(Install, BuiltInReleaseThatFailsVerificationInstallsNothing) {
  expectFailed(run(TARN_OTHER_KEY_UPDATER_PATH), "release signature could not be verified");
  EXPECT_TRUE(exists(lockFile()));
  EXPECT_FALSE(exists(extension()));
  EXPECT_FALSE(exists(target()));
  EXPECT_FALSE(exists(hostFile(first())));
}

TEST_F(Install, BusyLockFailsAtOnceAndChangesNothing) {
  installOnce();
  int fd = open(lockFile().c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
  const ino_t folder = inodeOf(extension());
  std::filesystem::remove(hostFile(first()));

  expectFailed(run(), "another Tarn update is running; try again shortly");
  EXPECT_EQ(inodeOf(extension()), folder);
  EXPECT_FALSE(exists(hostFile(first())));
  close(fd);
  expectSucceeded(run());
}

// A path that is not UTF-8 cannot be written into a host manifest: JSON would
// carry U+FFFD, a path no browser can start. Both modes refuse it before
// anything is written.
TEST_F(Install, HomeThatIsNotUtf8IsRefused) {
  const std::string home = home_ / "caf\xe9";
  std::filesystem::create_directories(home);
  for (const char* mode : {"--install", "--setup"}) {
    auto result = runProcess({TARN_UPDATER_PATH, mode}, {.env = {{"HOME", home}, {"XDG_CONFIG_HOME", std::nullopt}}});
    expectFailed(result, "the home folder's path is not valid UTF-8");
    EXPECT_TRUE(std::filesystem::is_empty(home)) << mode;
  }
}

}  // namespace
}  // namespace tarn
