// `tarn-updater --uninstall` and `--install` against folders they cannot
// simply remove. Run as root, the programs are started without the
// capabilities that pass over file permissions, so that they meet the
// permissions a user meets; "another user's" folder is one owned by nobody.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "build_config.h"
#include "files.h"
#include "private_mounts.h"
#include "process.h"
#include "root_layout.h"
#include "temp_dir.h"
#include "user_home.h"

namespace tarn {
namespace {

using test::exists;
using test::PrivateMounts;
using test::ProcessResult;
using test::readFile;
using test::TempDir;
using test::writeFile;

constexpr uid_t kNobody = 65534;

class Leftovers : public ::testing::Test {
 protected:
  // The folder that holds the root.
  std::string support() const { return std::filesystem::path(root()).parent_path(); }
  std::string root() const { return home_.root(); }

  ProcessResult run(const std::string& mode) const {
    std::vector<std::string> argv{TARN_UPDATER_PATH, mode};
    if (geteuid() == 0) {
      argv.insert(argv.begin(), {"/usr/bin/setpriv", "--bounding-set", "-dac_override,-dac_read_search,-fowner"});
    }
    return test::runProcess(argv, {.env = home_.processEnv()});
  }

  void install() const {
    auto r = run("--install");
    ASSERT_EQ(r.status, 0) << r.err;
  }

  // Installs, then binds the folder "data" of `other` into the extension as
  // "mounted", holding "keep"; `other` is a tmpfs unless `sameFileSystem`.
  void installWithAMountInside(PrivateMounts& mounts, const TempDir& other, bool sameFileSystem) const {
    if (!sameFileSystem) {
      ASSERT_TRUE(mounts.mountTmpfs(other.path()));
    }
    std::filesystem::create_directories(other / "data");
    writeFile(other / "data/keep", "mounted content");
    install();
    const std::string mountPoint = home_.extension() + "/mounted";
    std::filesystem::create_directories(mountPoint);
    ASSERT_TRUE(mounts.bind(other / "data", mountPoint));
  }

  // Names in the root's parent that begin with the root's name.
  std::vector<std::string> besideTheRoot() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(support())) {
      std::string name = entry.path().filename().string();
      if (name.starts_with(root_layout::kName)) names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  test::UserHome home_;
};

bool hasLine(const std::string& out, const std::string& line) { return out.find(line + "\n") != std::string::npos; }

// A folder of the user's own that nobody may read, list or write is made
// removable, wherever it lies in the root.
TEST_F(Leftovers, OwnFoldersWithoutPermissionsAreRemoved) {
  install();
  const std::string locked = home_.extension() + "/locked";
  std::filesystem::create_directories(locked + "/inner");
  writeFile(locked + "/inner/file", "x");
  ASSERT_EQ(chmod((locked + "/inner").c_str(), 0), 0);
  ASSERT_EQ(chmod(locked.c_str(), 0), 0);
  ASSERT_EQ(chmod(home_.extension().c_str(), 0500), 0);

  auto r = run("--uninstall");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(hasLine(r.out, "removed " + root())) << r.out;
  EXPECT_EQ(besideTheRoot(), std::vector<std::string>{});
}

// The release that an update rotates out goes with its stage, also when it
// holds such a folder.
TEST_F(Leftovers, RotatedOutReleaseWithAnUnreadableFolderLeavesNoStage) {
  install();
  const std::string locked = home_.extension() + "/locked";
  std::filesystem::create_directories(locked);
  writeFile(locked + "/file", "x");
  ASSERT_EQ(chmod(locked.c_str(), 0), 0);
  install();  // the folder moves to `previous`
  install();  // and out
  for (const auto& entry : std::filesystem::directory_iterator(root())) {
    EXPECT_FALSE(entry.path().filename().string().starts_with(root_layout::kStagePrefix)) << entry.path();
  }
  EXPECT_FALSE(exists(home_.previous() + "/locked"));
}

// A leftover of an earlier removal that belongs to another user is named,
// and the root is still removed, through a fresh name beside it.
TEST_F(Leftovers, AnotherUsersLeftoverIsNamedAndTheRootStillGoes) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give a folder to another user";
  install();
  const std::string stuck = root_layout::aside(root());
  std::filesystem::create_directories(stuck);
  writeFile(stuck + "/file", "x");
  ASSERT_EQ(chown(stuck.c_str(), kNobody, kNobody), 0);
  ASSERT_EQ(chmod(stuck.c_str(), 0755), 0);

  for (int run_ = 0; run_ < 2; ++run_) {
    SCOPED_TRACE(run_ == 0 ? "first run" : "second run");
    auto r = run("--uninstall");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(hasLine(r.out, "could not remove " + stuck + ": Permission denied")) << r.out;
    EXPECT_EQ(hasLine(r.out, "removed " + root()), run_ == 0) << r.out;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(besideTheRoot(), std::vector<std::string>{root_layout::aside(root_layout::kName)});
  }
  EXPECT_TRUE(exists(stuck + "/file"));
}

// What is bound into the extension: a folder of another file system (a
// tmpfs), or one of the root's own file system, which keeps its device
// number.
struct MountedCase {
  std::string name;
  bool sameFileSystem;
};

void PrintTo(const MountedCase& c, std::ostream* os) { *os << c.name; }

class LeftoversWithAMount : public Leftovers, public ::testing::WithParamInterface<MountedCase> {};

// A mount inside the root is never entered: its content stays, and the root's
// folder is named as one that could not be removed, until a run after the
// unmount.
TEST_P(LeftoversWithAMount, UninstallLeavesItAsItIs) {
  TempDir other;
  PrivateMounts mounts;
  if (!mounts.unavailable().empty()) GTEST_SKIP() << mounts.unavailable();
  ASSERT_NO_FATAL_FAILURE(installWithAMountInside(mounts, other, GetParam().sameFileSystem));

  auto r = run("--uninstall");
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string aside = root_layout::aside(root());
  EXPECT_TRUE(hasLine(r.out, "could not remove " + aside + ": Device or resource busy")) << r.out;
  EXPECT_EQ(readFile(other / "data/keep"), "mounted content");
  EXPECT_EQ(besideTheRoot(), std::vector<std::string>{root_layout::aside(root_layout::kName)});
  EXPECT_TRUE(exists(root_layout::path(aside, root_layout::kExtension) + "/mounted/keep"));
  EXPECT_FALSE(exists(root_layout::path(aside, root_layout::kUpdater)));

  ASSERT_TRUE(mounts.unmount(root_layout::path(aside, root_layout::kExtension) + "/mounted"));
  r = run("--uninstall");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(hasLine(r.out, "removed " + aside)) << r.out;
  EXPECT_EQ(besideTheRoot(), std::vector<std::string>{});
}

// The same holds for the release that updates rotate out through `previous`
// and a stage.
TEST_P(LeftoversWithAMount, ARotatedOutReleaseKeepsIt) {
  TempDir other;
  PrivateMounts mounts;
  if (!mounts.unavailable().empty()) GTEST_SKIP() << mounts.unavailable();
  ASSERT_NO_FATAL_FAILURE(installWithAMountInside(mounts, other, GetParam().sameFileSystem));
  install();  // the folder moves to `previous`
  install();  // and out, through a stage
  install();  // which a later run tries to remove again
  EXPECT_EQ(readFile(other / "data/keep"), "mounted content");
}

INSTANTIATE_TEST_SUITE_P(Mounts, LeftoversWithAMount,
                         ::testing::Values(MountedCase{"another_file_system", false},
                                           MountedCase{"a_bind_mount_of_the_same_file_system", true}),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace tarn
