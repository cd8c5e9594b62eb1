// What the setup app's file layer does only on macOS: run on a Mac and, over
// the stand-in's calls, in the build of the macOS sources on Linux.
#include <gtest/gtest.h>
#include <sys/xattr.h>

#include <filesystem>
#include <string>

#include "files.h"
#include "local_files.h"
#include "temp_dir.h"

namespace tarn::setup::files {
namespace {

using tarn::test::TempDir;
using tarn::test::writeFile;

std::string attribute(const std::string& path, const char* name) {
  char value[256];
  ssize_t n = getxattr(path.c_str(), name, value, sizeof value, 0, XATTR_NOFOLLOW);
  return n < 0 ? "" : std::string(value, static_cast<std::size_t>(n));
}

// Finder keeps the quarantine on a bundle it moves, and so Gatekeeper
// assesses it, but marks it to run where it was put; the app's copy into
// ~/Applications must do both, or the copy is translocated at every launch.
TEST(LocalFilesMac, CopyKeepsTheQuarantineAndRunsInPlace) {
  TempDir dir;
  std::filesystem::create_directories(dir / "a.app/Contents/MacOS");
  writeFile(dir / "a.app/Contents/MacOS/tarn-updater", "#!/bin/sh\n", 0755);
  const char* kQuarantine = "com.apple.quarantine";
  const std::string downloaded = "0081;00000000;Tarn;";
  for (const std::string& path : {dir / "a.app", dir / "a.app/Contents/MacOS/tarn-updater"}) {
    ASSERT_EQ(setxattr(path.c_str(), kQuarantine, downloaded.data(), downloaded.size(), 0, XATTR_NOFOLLOW), 0) << path;
  }
  ASSERT_TRUE(copyItem(dir / "a.app", dir / "b.app"));
  const std::string inPlace = "0181;00000000;Tarn;";  // QTN_FLAG_DO_NOT_TRANSLOCATE added
  EXPECT_EQ(attribute(dir / "b.app", kQuarantine), inPlace);
  EXPECT_TRUE(attribute(dir / "b.app/Contents/MacOS/tarn-updater", kQuarantine).ends_with(";00000000;Tarn;"));
  EXPECT_EQ(attribute(dir / "a.app", kQuarantine), downloaded);
}

}  // namespace
}  // namespace tarn::setup::files
