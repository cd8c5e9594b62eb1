// What the setup app's child process does only on macOS: built and run on a
// Mac, compiled elsewhere by scripts/check-macos.sh.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "child_process.h"
#include "files.h"
#include "temp_dir.h"

namespace tarn::setup::child {
namespace {

using tarn::test::TempDir;
using tarn::test::writeFile;

// A descriptor that the app's frameworks opened without close-on-exec never
// reaches the updater; its standard streams do.
TEST(ChildProcessMac, ChildInheritsOnlyItsStandardStreams) {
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
}  // namespace tarn::setup::child
