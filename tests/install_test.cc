// The built-in installation through the real program, each test in a fresh
// HOME.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "build_config.h"
#include "files.h"
#include "manifest.h"
#include "process.h"
#include "root_layout.h"
#include "store.h"
#include "temp_dir.h"
#include "user_home.h"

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
  // The folder that holds the root.
  std::string support() const { return std::filesystem::path(home_.root()).parent_path(); }
  ProcessResult run(const std::string& program = TARN_UPDATER_PATH, const std::string& cwd = "") const {
    return runProcess({program, "--install"}, {.env = home_.processEnv(), .cwd = cwd});
  }
  // Installs and returns the built-in version.
  std::string installOnce() const {
    auto result = run();
    EXPECT_EQ(result.status, 0) << result.err;
    std::string version = validManifestVersion(home_.extension());
    EXPECT_FALSE(version.empty());
    return version;
  }
  void expectSucceeded(const ProcessResult& result) const {
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, home_.extension() + "\n");
    EXPECT_EQ(result.err, "");
  }
  void expectFailed(const ProcessResult& result, const std::string& text) const {
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, text + "\n");
  }
  std::vector<std::string> stageFolders() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(home_.root())) {
      std::string name = entry.path().filename().string();
      if (name.starts_with(root_layout::kStagePrefix)) names.push_back(name);
    }
    return names;
  }

  test::UserHome home_;
};

TEST_F(Install, FreshAccount) {
  auto result = run();
  expectSucceeded(result);

  EXPECT_EQ(modeOf(home_.root()), 0700);
  const std::string version = validManifestVersion(home_.extension());
  ASSERT_FALSE(version.empty());
  EXPECT_TRUE(validateManifest(home_.extension(), version));
  EXPECT_FALSE(exists(home_.previous()));
  EXPECT_TRUE(stageFolders().empty());

  EXPECT_EQ(modeOf(home_.updaterPath()), 0700);
  EXPECT_EQ(readFile(home_.updaterPath()), readFile(TARN_UPDATER_PATH));
  EXPECT_FALSE(exists(home_.updaterPath() + ".new"));

  EXPECT_EQ(modeOf(home_.hostFile(home_.firstBrowser())), 0600);
  EXPECT_EQ(modeOf(home_.browserFolder(home_.firstBrowser()) + "/NativeMessagingHosts"), 0700);
  // The platform's usual browsers are registered before their first start,
  // the others not at all.
  std::set<std::string> made;
  for (const BrowserName& b : home_.browsers()) {
    if (b.always) {
      EXPECT_EQ(readFile(home_.hostFile(b.folder)), expectedHostManifest(home_.updaterPath())) << b.folder;
      made.insert(std::string(b.folder.substr(0, b.folder.find('/'))));
    } else {
      EXPECT_FALSE(exists(home_.browserFolder(b.folder))) << b.folder;
    }
  }
  // Nothing else is written beside the root or the browsers' folders.
  if (home_.browsersHome() == support()) made.insert(std::string(root_layout::kName));
  std::set<std::string> found;
  for (const auto& entry : std::filesystem::directory_iterator(home_.browsersHome())) {
    found.insert(entry.path().filename());
  }
  EXPECT_EQ(found, made);
  if (home_.browsersHome() != support()) {
    found.clear();
    for (const auto& entry : std::filesystem::directory_iterator(support())) found.insert(entry.path().filename());
    EXPECT_EQ(found, std::set<std::string>{std::string(root_layout::kName)});
  }
}

TEST_F(Install, SecondRunInstallsAfreshAndKeepsPrevious) {
  installOnce();
  writeFile(home_.extension() + "/left-behind", "x");
  const ino_t first = inodeOf(home_.extension());

  expectSucceeded(run());
  EXPECT_NE(inodeOf(home_.extension()), first);
  EXPECT_FALSE(exists(home_.extension() + "/left-behind"));
  EXPECT_EQ(inodeOf(home_.previous()), first);
  EXPECT_TRUE(exists(home_.previous() + "/left-behind"));
  EXPECT_TRUE(stageFolders().empty());
  EXPECT_EQ(readFile(home_.updaterPath()), readFile(TARN_UPDATER_PATH));
}

// Every other browser that has made its folder is registered: here every
// second one of them.
TEST_F(Install, RegistersOnlyBrowsersThatArePresent) {
  std::vector<std::string_view> present, absent;
  for (const BrowserName& b : home_.browsers()) {
    if (b.always) continue;
    ((present.size() + absent.size()) % 2 == 0 ? present : absent).push_back(b.folder);
  }
  for (auto folder : present) std::filesystem::create_directories(home_.browserFolder(folder));
  expectSucceeded(run());
  for (const BrowserName& b : home_.browsers()) {
    if (!b.always) continue;
    EXPECT_EQ(readFile(home_.hostFile(b.folder)), expectedHostManifest(home_.updaterPath())) << b.folder;
  }
  for (auto folder : present) {
    EXPECT_EQ(readFile(home_.hostFile(folder)), expectedHostManifest(home_.updaterPath())) << folder;
  }
  for (auto folder : absent) EXPECT_FALSE(exists(home_.browserFolder(folder))) << folder;
}

// The second browser's folder is a file; the last browser has its folder.
TEST_F(Install, BrowserFolderThatIsAFileFailsAfterTheInstallation) {
  const std::string file = home_.browserFolder(home_.browsers()[1].folder);
  const std::string last = home_.browserFolder(home_.browsers().back().folder);
  std::filesystem::create_directories(std::filesystem::path(file).parent_path());
  writeFile(file, "");
  std::filesystem::create_directories(last);
  expectFailed(run(), "Not a directory");
  // Earlier steps stay done; a later run repairs the rest.
  EXPECT_FALSE(validManifestVersion(home_.extension()).empty());
  EXPECT_EQ(readFile(home_.updaterPath()), readFile(TARN_UPDATER_PATH));
  EXPECT_TRUE(exists(home_.hostFile(home_.firstBrowser())));
  EXPECT_FALSE(exists(last + "/NativeMessagingHosts"));
}

TEST_F(Install, NewerVersionInstalledIsLeftAlone) {
  installOnce();
  const std::string manifest = extensionManifest("65535.0");
  writeFile(home_.extension() + "/manifest.json", manifest);
  writeFile(home_.updaterPath(), "the newer release's updater", 0700);
  std::filesystem::remove(home_.hostFile(home_.firstBrowser()));

  expectSucceeded(run());
  EXPECT_EQ(readFile(home_.extension() + "/manifest.json"), manifest);
  EXPECT_FALSE(exists(home_.previous()));
  EXPECT_EQ(readFile(home_.updaterPath()), "the newer release's updater");
  EXPECT_EQ(readFile(home_.hostFile(home_.firstBrowser())), expectedHostManifest(home_.updaterPath()));

  // Without its updater the newer release cannot be repaired from here.
  std::filesystem::remove(home_.updaterPath());
  std::filesystem::remove(home_.hostFile(home_.firstBrowser()));
  expectFailed(run(), kRepairText);
  EXPECT_FALSE(exists(home_.updaterPath()));
  EXPECT_FALSE(exists(home_.hostFile(home_.firstBrowser())));
  EXPECT_EQ(readFile(home_.extension() + "/manifest.json"), manifest);
}

TEST_F(Install, EqualVersionSpelledOtherwiseKeepsTheFolderButRefreshesTheCopy) {
  const std::string builtIn = installOnce();
  ASSERT_LT(std::count(builtIn.begin(), builtIn.end(), '.'), 3) << "needs room for one more component";
  const std::string manifest = extensionManifest(builtIn + ".0");
  writeFile(home_.extension() + "/manifest.json", manifest);
  const ino_t folder = inodeOf(home_.extension());
  writeFile(home_.updaterPath(), "an older updater", 0700);

  expectSucceeded(run());
  EXPECT_EQ(inodeOf(home_.extension()), folder);
  EXPECT_EQ(readFile(home_.extension() + "/manifest.json"), manifest);
  EXPECT_FALSE(exists(home_.previous()));
  EXPECT_EQ(readFile(home_.updaterPath()), readFile(TARN_UPDATER_PATH));
}

TEST_F(Install, InstalledManifestWithoutValidVersionIsReplaced) {
  installOnce();
  writeFile(home_.extension() + "/manifest.json", extensionManifest("01.0"));
  const ino_t broken = inodeOf(home_.extension());
  expectSucceeded(run());
  EXPECT_FALSE(validManifestVersion(home_.extension()).empty());
  EXPECT_EQ(inodeOf(home_.previous()), broken);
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
  const std::string linkedTarget = root_layout::path(defaultRoot({.home = linkedHome}).value(), root_layout::kUpdater);
  // Absolute, relative to the working directory at start, and through a link.
  const std::string name(root_layout::kUpdater);
  const std::string fromExtension = "../../" + std::string(root_layout::kName) + "/" + name;
  for (const Start& start : {Start{home_.updaterPath(), ""}, Start{"./" + name, home_.root()},
                             Start{fromExtension, home_.extension()}, Start{linkedTarget, ""}}) {
    SCOPED_TRACE(start.program);
    const ino_t before = inodeOf(home_.updaterPath());
    expectSucceeded(run(start.program, start.cwd));
    EXPECT_EQ(inodeOf(home_.updaterPath()), before);
    EXPECT_FALSE(exists(home_.updaterPath() + ".new"));
  }
}

TEST_F(Install, StartedFromElsewhereCopiesItselfThroughATemporaryName) {
  installOnce();
  TempDir other;
  const std::string copy = other / "tarn-updater";
  writeFile(copy, readFile(TARN_UPDATER_PATH), 0700);
  const ino_t before = inodeOf(home_.updaterPath());
  expectSucceeded(run(copy));
  EXPECT_NE(inodeOf(home_.updaterPath()), before);
  EXPECT_EQ(readFile(home_.updaterPath()), readFile(copy));
  EXPECT_EQ(modeOf(home_.updaterPath()), 0700);
}

TEST_F(Install, BuiltInReleaseThatFailsVerificationInstallsNothing) {
  expectFailed(run(TARN_OTHER_KEY_UPDATER_PATH), "release signature could not be verified");
  EXPECT_TRUE(exists(home_.lockFile()));
  EXPECT_FALSE(exists(home_.extension()));
  EXPECT_FALSE(exists(home_.updaterPath()));
  EXPECT_FALSE(exists(home_.hostFile(home_.firstBrowser())));
}

TEST_F(Install, BusyLockFailsAtOnceAndChangesNothing) {
  installOnce();
  int fd = open(home_.lockFile().c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
  const ino_t folder = inodeOf(home_.extension());
  std::filesystem::remove(home_.hostFile(home_.firstBrowser()));

  expectFailed(run(), "another Tarn update is running; try again shortly");
  EXPECT_EQ(inodeOf(home_.extension()), folder);
  EXPECT_FALSE(exists(home_.hostFile(home_.firstBrowser())));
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
