#include "executable_path.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace tarn {
namespace {

std::string startedAs(const char* name) {
  char* argv[] = {const_cast<char*>(name), nullptr};
  recordStartup(name ? 1 : 0, argv);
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
  const std::string cwd = std::filesystem::current_path().string();
  EXPECT_EQ(startedAs("./bin/tarn-updater"), cwd + "/bin/tarn-updater");
  EXPECT_EQ(startedAs("bin/../tarn-updater"), cwd + "/tarn-updater");
}

TEST(ExecutablePath, RecordedDirectoryOutlivesAChangeOfDirectory) {
  const auto cwd = std::filesystem::current_path();
  char name[] = "./tarn-updater";
  char* argv[] = {name, nullptr};
  recordStartup(1, argv);
  ASSERT_EQ(chdir("/"), 0);
  auto path = executablePath();
  ASSERT_EQ(chdir(cwd.c_str()), 0);
  ASSERT_TRUE(path);
  EXPECT_EQ(*path, cwd.string() + "/tarn-updater");
}

// Found through PATH, or no name at all: the name the kernel ran.
TEST(ExecutablePath, BareNameFallsBackToWhatWasExecuted) {
  struct stat self, found;
  ASSERT_EQ(stat("/proc/self/exe", &self), 0);
  for (const char* name : {"tarn-updater", static_cast<const char*>(nullptr)}) {
    const std::string path = startedAs(name);
    ASSERT_TRUE(path.starts_with("/")) << path;
    ASSERT_EQ(stat(path.c_str(), &found), 0) << path;
    EXPECT_EQ(found.st_ino, self.st_ino);
    EXPECT_EQ(found.st_dev, self.st_dev);
  }
}

}  // namespace
}  // namespace tarn
