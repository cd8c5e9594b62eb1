#include "child_process.h"

#include <gtest/gtest.h>

#include <string>

#include "files.h"
#include "temp_dir.h"

namespace tarn::setup::child {
namespace {

using tarn::test::TempDir;
using tarn::test::writeFile;

// The child's two streams and its status, as the updater would produce them.
struct ChildCase {
  std::string name;
  std::string script;
  int status;
  std::string out;
  std::string err;
};

void PrintTo(const ChildCase& c, std::ostream* os) { *os << c.name; }

class RunChild : public ::testing::TestWithParam<ChildCase> {};

TEST_P(RunChild, CollectsBothStreamsAndTheStatus) {
  auto exit = runChild("/bin/sh", {"-c", GetParam().script});
  ASSERT_TRUE(exit) << exit.error().text;
  EXPECT_EQ(exit->status, GetParam().status);
  EXPECT_EQ(exit->out, GetParam().out);
  EXPECT_EQ(exit->err, GetParam().err);
}

INSTANTIATE_TEST_SUITE_P(
    Programs, RunChild,
    ::testing::Values(ChildCase{"Success", R"(printf '{"folder":"/f"}\n')", 0, "{\"folder\":\"/f\"}\n", ""},
                      ChildCase{"Failure", "echo 'another Tarn update is running; try again shortly' >&2; exit 1", 1,
                                "", "another Tarn update is running; try again shortly\n"},
                      ChildCase{"Signal", "echo partial; kill -9 $$", -1, "partial\n", ""},
                      // Both pipes far beyond their buffers at once: neither may stall.
                      ChildCase{"LargeStreams",
                                "head -c 300000 /dev/zero | tr '\\0' a; head -c 300000 /dev/zero | tr '\\0' b >&2", 0,
                                std::string(300000, 'a'), std::string(300000, 'b')}),
    [](const auto& info) { return info.param.name; });

TEST(ChildProcess, AProgramThatCannotStartIsAnError) {
  TempDir dir;
  auto missing = runChild(dir / "tarn-updater", {"--setup"});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text, "No such file or directory");
  writeFile(dir / "plain", "not a program", 0644);
  // No execute bit: refused for every user, root included.
  EXPECT_EQ(runChild(dir / "plain", {}).error().text, "Permission denied");
}

TEST(ChildProcess, ChildGetsExactlyItsArguments) {
  auto exit = runChild("/bin/sh", {"-c", "printf '%s|' \"$@\"", "sh", "--setup", "two words"});
  ASSERT_TRUE(exit);
  EXPECT_EQ(exit->out, "--setup|two words|");
}

}  // namespace
}  // namespace tarn::setup::child
