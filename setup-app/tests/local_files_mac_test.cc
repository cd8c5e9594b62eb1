// What the setup app's file layer does only on macOS: built and run on a Mac,
// compiled elsewhere by scripts/check-macos.sh.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/xattr.h>
#include <unistd.h>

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

// A descriptor that the app's frameworks opened without close-on-exec never
// reaches the updater; its standard streams do.
TEST(LocalFilesMac, ChildInheritsOnlyItsStandardStreams) {
  TempDir dir;
  writeFile(dir / "open", "x");
  int leaked = open((dir / "open").c_str(), O_RDONLY);  // no O_CLOEXEC, on purpose
  ASSERT_GE(leaked, 0);
  const std::string probe =
      "for fd in 0 1 2 " + std::to_string(leaked) +
      "; do if { true <&$fd; } 2>/dev/null; then echo \"$fd open\"; else echo \"$fd closed\"; fi; "
      "done";
  auto run = runChild("/bin/sh", {"-c", probe});
  close(leaked);
  ASSERT_TRUE(run) << run.error().text;
  EXPECT_EQ(run->out, "0 open\n1 open\n2 open\n" + std::to_string(leaked) + " closed\n");
}

}  // namespace
}  // namespace tarn::setup::files
