// What the setup app's file layer does only on macOS: built and run on a Mac,
// compiled elsewhere by scripts/check-macos.sh.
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

// Finder and ditto keep the quarantine flag on a copied bundle, and so
// Gatekeeper assesses the copy; the app's copy into ~/Applications must too.
TEST(LocalFilesMac, CopyKeepsExtendedAttributes) {
  TempDir dir;
  std::filesystem::create_directories(dir / "a.app/Contents/MacOS");
  writeFile(dir / "a.app/Contents/MacOS/tarn-updater", "#!/bin/sh\n", 0755);
  const char* kQuarantine = "com.apple.quarantine";
  const std::string flag = "0081;00000000;Tarn;";
  for (const std::string& path : {dir / "a.app", dir / "a.app/Contents/MacOS/tarn-updater"}) {
    ASSERT_EQ(setxattr(path.c_str(), kQuarantine, flag.data(), flag.size(), 0, XATTR_NOFOLLOW), 0) << path;
  }
  ASSERT_TRUE(copyItem(dir / "a.app", dir / "b.app"));
  EXPECT_EQ(attribute(dir / "b.app", kQuarantine), flag);
  EXPECT_EQ(attribute(dir / "b.app/Contents/MacOS/tarn-updater", kQuarantine), flag);
}

}  // namespace
}  // namespace tarn::setup::files
