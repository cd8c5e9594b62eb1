#include "doctor.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "browser_folders.h"
#include "files.h"
#include "host_registration.h"
#include "temp_dir.h"
#include "user_home.h"

namespace tarn {
namespace {

using test::writeFile;

// Through the platform's table (this program links the one the build chose,
// or macOS's for the mac_table variant): every browser and channel folder gets
// its one line, and the finding follows the manifest in it.
class DoctorTable : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(std::filesystem::path(updater_).parent_path());
    // A build of this program: the test binary carries the same identity.
    writeFile(updater_, test::readFile(TARN_TEST_BINARY), 0700);
  }
  std::vector<BrowserFolder> folders() const {
    auto list = browserFolders(home_.environment());
    EXPECT_TRUE(list);
    return list ? *list : std::vector<BrowserFolder>{};
  }
  static size_t count(const std::vector<std::string>& lines, const std::string& line) {
    return static_cast<size_t>(std::ranges::count(lines, line));
  }

  test::UserHome home_;
  test::ScopedUserEnvironment environment_{home_.environment()};
  std::string updater_ = home_.updaterPath();
};

TEST_F(DoctorTable, OneLinePerFolder) {
  const auto all = folders();
  ASSERT_FALSE(all.empty());
  auto absent = diagnose();
  ASSERT_TRUE(absent);
  for (const BrowserFolder& f : all) {
    EXPECT_EQ(
        count(absent->lines, "absent: " + hostManifestFile(f.path) + ": the browser's folder is absent; nothing to do"),
        1u)
        << f.path;
  }

  for (const BrowserFolder& f : all) std::filesystem::create_directories(f.path);
  ASSERT_TRUE(registerHost(updater_));
  // The last folder of the table, a release channel, points elsewhere.
  const std::string moved = hostManifestFile(all.back().path);
  writeFile(moved, hostManifest("/bin/sh"));
  auto found = diagnose();
  ASSERT_TRUE(found);
  // The fake root has no extension: that problem, then the manifest's.
  ASSERT_GE(found->lines.size(), 2u);
  EXPECT_EQ(found->lines[1], "problem: " + moved + ": our host name, but it starts another program, /bin/sh");
  for (size_t i = 0; i + 1 < all.size(); ++i) {
    const std::string line =
        "ok: " + hostManifestFile(all[i].path) + ": ours, starting " + updater_ + " for our extension";
    EXPECT_EQ(count(found->lines, line), 1u) << all[i].path;
  }
  EXPECT_FALSE(found->whole);
}

TEST_F(DoctorTable, CheckHostNamesEachFinding) {
  const std::string folder = folders().front().path;
  EXPECT_EQ(checkHost(folder, updater_).finding, HostFinding::absent);
  std::filesystem::create_directories(folder);
  EXPECT_EQ(checkHost(folder, updater_).finding, HostFinding::notRegistered);
  ASSERT_TRUE(registerHost(updater_));
  EXPECT_EQ(checkHost(folder, updater_).finding, HostFinding::good);
  std::filesystem::remove(updater_);
  auto missing = checkHost(folder, updater_);
  EXPECT_EQ(missing.finding, HostFinding::programMissing);
  EXPECT_EQ(missing.detail, updater_);
}

}  // namespace
}  // namespace tarn
