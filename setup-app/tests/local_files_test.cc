#include "local_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "files.h"
#include "temp_dir.h"

namespace tarn::setup::files {
namespace {

using tarn::test::modeOf;
using tarn::test::readFile;
using tarn::test::TempDir;
using tarn::test::writeFile;

// A small bundle: an executable, a page file and a link inside it.
void makeBundle(const std::string& app, const std::string& marker) {
  std::filesystem::create_directories(app + "/Contents/MacOS");
  std::filesystem::create_directories(app + "/Contents/Resources/ui");
  writeFile(app + "/Contents/MacOS/tarn-updater", "#!/bin/sh\necho " + marker + "\n", 0755);
  writeFile(app + "/Contents/Resources/ui/index.html", marker, 0644);
  std::filesystem::create_symlink("ui/index.html", app + "/Contents/Resources/page");
}

TEST(LocalFiles, CopyKeepsModesAndLinksAndRefusesAnExistingTarget) {
  TempDir dir;
  makeBundle(dir / "a.app", "new");
  ASSERT_TRUE(copyItem(dir / "a.app", dir / "b.app"));
  EXPECT_EQ(modeOf(dir / "b.app/Contents/MacOS/tarn-updater"), 0755);
  EXPECT_EQ(readFile(dir / "b.app/Contents/Resources/ui/index.html"), "new");
  EXPECT_EQ(std::filesystem::read_symlink(dir / "b.app/Contents/Resources/page"), "ui/index.html");
  auto again = copyItem(dir / "a.app", dir / "b.app");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().text, "File exists");
  EXPECT_FALSE(copyItem(dir / "missing.app", dir / "c.app"));
}

TEST(LocalFiles, ReplaceSwapsInTheNewTreeAndKeepsNoBackup) {
  TempDir dir;
  makeBundle(dir / "target.app", "old");
  writeFile(dir / "target.app/Contents/stale", "x");
  makeBundle(dir / ".tmp.app", "new");
  ASSERT_TRUE(replaceItem(dir / "target.app", dir / ".tmp.app"));
  EXPECT_EQ(readFile(dir / "target.app/Contents/Resources/ui/index.html"), "new");
  EXPECT_FALSE(tarn::test::exists(dir / "target.app/Contents/stale"));
  EXPECT_FALSE(tarn::test::exists(dir / ".tmp.app"));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

TEST(LocalFiles, MoveNeverOverwrites) {
  TempDir dir;
  makeBundle(dir / "from.app", "new");
  std::filesystem::create_directory(dir / "to.app");
  auto moved = moveItem(dir / "from.app", dir / "to.app");
  ASSERT_FALSE(moved);
  EXPECT_EQ(moved.error().text, "File exists");
  ASSERT_TRUE(moveItem(dir / "from.app", dir / "other.app"));
  EXPECT_EQ(readFile(dir / "other.app/Contents/Resources/ui/index.html"), "new");
}

TEST(LocalFiles, CreateFolderMakesParentsAndAcceptsAnExistingFolder) {
  TempDir dir;
  ASSERT_TRUE(createFolder(dir / "a/b/Applications"));
  ASSERT_TRUE(createFolder(dir / "a/b/Applications"));
  writeFile(dir / "plain", "x");
  EXPECT_FALSE(createFolder(dir / "plain"));
  EXPECT_TRUE(removeItem(dir / "a"));
  EXPECT_FALSE(tarn::test::exists(dir / "a"));
}

}  // namespace
}  // namespace tarn::setup::files
