#include "executable_path.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "files.h"
#include "temp_dir.h"

namespace tarn {
namespace {

std::string startedAs(const char* name) {
  recordStartPath(name);
  auto path = executablePath();
  EXPECT_TRUE(path) << path.error().text;
  return path.value_or("");
}

TEST(ExecutablePath, UnknownBeforeStartupIsRecorded) {
  auto path = executablePath();
  ASSERT_FALSE(path);
  EXPECT_EQ(path.error().text, "cannot find executable path");
}

TEST(ExecutablePath, AbsoluteStartPathIsKeptAsTyped) {
  EXPECT_EQ(startedAs("/opt/link/../Tarn Beta/tarn-updater"), "/opt/link/../Tarn Beta/tarn-updater");
}

TEST(ExecutablePath, RelativeStartPathIsJoinedToTheStartDirectory) {
  const auto cwd = std::filesystem::current_path();
  const struct {
    const char* name;
    std::string path;
  } cases[] = {
      {"./bin/tarn-updater", cwd.string() + "/bin/tarn-updater"},
      {"bin/./tarn-updater", cwd.string() + "/bin/tarn-updater"},
      {"../tarn-updater", cwd.parent_path().string() + "/tarn-updater"},
      // "bin" may be a link to a folder elsewhere: its ".." is not ours to drop.
      {"bin/../tarn-updater", cwd.string() + "/bin/../tarn-updater"},
  };
  for (const auto& c : cases) EXPECT_EQ(startedAs(c.name), c.path) << c.name;
}

TEST(ExecutablePath, DotDotAfterALinkedFolderNamesTheFileThatRan) {
  test::TempDir dir;
  std::filesystem::create_directories(dir / "real/sub");
  test::writeFile(dir / "real/tarn-updater", "x");
  std::filesystem::create_directory_symlink(dir / "real/sub", dir / "link");
  const auto cwd = std::filesystem::current_path();
  ASSERT_EQ(chdir(dir.path().c_str()), 0);
  const std::string path = startedAs("link/../tarn-updater");
  ASSERT_EQ(chdir(cwd.c_str()), 0);
  struct stat found, real;
  ASSERT_EQ(stat(path.c_str(), &found), 0) << path;
  ASSERT_EQ(stat((dir / "real/tarn-updater").c_str(), &real), 0);
  EXPECT_EQ(found.st_ino, real.st_ino);
}

TEST(ExecutablePath, RecordedDirectoryOutlivesAChangeOfDirectory) {
  const auto cwd = std::filesystem::current_path();
  recordStartPath("./tarn-updater");
  ASSERT_EQ(chdir("/"), 0);
  auto path = executablePath();
  ASSERT_EQ(chdir(cwd.c_str()), 0);
  ASSERT_TRUE(path);
  EXPECT_EQ(*path, cwd.string() + "/tarn-updater");
}

// Whatever argv[0] says, the path is the one the kernel ran: this test's
// own program, as the build names it.
TEST(ExecutablePath, StartupTakesThePathTheKernelRan) {
  struct stat self, found;
  ASSERT_EQ(stat(TARN_TEST_BINARY, &self), 0);
  char other[] = "/elsewhere/tarn-updater";
  char bare[] = "tarn-updater";
  for (char* name : {other, bare, static_cast<char*>(nullptr)}) {
    char* argv[] = {name, nullptr};
    recordStartup(name ? 1 : 0, argv);
    auto path = executablePath();
    ASSERT_TRUE(path) << path.error().text;
    ASSERT_TRUE(path->starts_with("/")) << *path;
    ASSERT_EQ(stat(path->c_str(), &found), 0) << *path;
    EXPECT_EQ(found.st_ino, self.st_ino);
    EXPECT_EQ(found.st_dev, self.st_dev);
  }
}

}  // namespace
}  // namespace tarn
