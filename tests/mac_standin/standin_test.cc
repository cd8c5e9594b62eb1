// The stand-in's calls do what Apple's manual pages say of macOS's, and the
// file layer's full flush reaches F_FULLFSYNC through them.
#include <copyfile.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <mach-o/dyld.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "file_io.h"
#include "files.h"
#include "standin_control.h"
#include "temp_dir.h"

namespace tarn {
namespace {

using test::exists;
using test::readFile;
using test::TempDir;
using test::writeFile;

struct RenameCase {
  std::string name;
  unsigned int flags;
  bool targetExists;
  int error;         // errno expected; 0: success
  std::string from;  // what each name holds afterwards ("" : nothing)
  std::string to;
};

class RenameAtX : public ::testing::TestWithParam<RenameCase> {};

TEST_P(RenameAtX, MapsTheFlags) {
  const RenameCase& c = GetParam();
  TempDir dir;
  writeFile(dir / "a", "a");
  if (c.targetExists) writeFile(dir / "b", "b");
  int rc = renameatx_np(AT_FDCWD, (dir / "a").c_str(), AT_FDCWD, (dir / "b").c_str(), c.flags);
  EXPECT_EQ(rc == 0 ? 0 : errno, c.error);
  EXPECT_EQ(exists(dir / "a") ? readFile(dir / "a") : "", c.from);
  EXPECT_EQ(exists(dir / "b") ? readFile(dir / "b") : "", c.to);
}

INSTANTIATE_TEST_SUITE_P(
    Flags, RenameAtX,
    ::testing::Values(RenameCase{"SwapExchangesBoth", RENAME_SWAP, true, 0, "b", "a"},
                      RenameCase{"SwapNeedsBoth", RENAME_SWAP, false, ENOENT, "a", ""},
                      RenameCase{"ExclRenames", RENAME_EXCL, false, 0, "", "a"},
                      RenameCase{"ExclRefusesAnExistingTarget", RENAME_EXCL, true, EEXIST, "a", "b"},
                      RenameCase{"BothAreInvalid", RENAME_SWAP | RENAME_EXCL, true, EINVAL, "a", "b"},
                      RenameCase{"NoFlagReplaces", 0, true, 0, "", "a"}),
    [](const auto& info) { return info.param.name; });

// replaceFile flushes the file before its rename and the folder after it;
// where the volume refuses F_FULLFSYNC, fsync serves and the file is written.
TEST(FullFsync, ReplaceFileAsksForItTwiceAndFallsBackWhenRefused) {
  TempDir dir;
  for (bool refused : {false, true}) {
    standin::refuseFullFsync(refused);
    const unsigned long before = standin::fullFsyncCalls();
    auto replaced = replaceFile(dir / "file", refused ? "refused" : "flushed", 0600);
    standin::refuseFullFsync(false);
    ASSERT_TRUE(replaced) << replaced.error().text;
    EXPECT_EQ(standin::fullFsyncCalls() - before, 2u) << refused;
    EXPECT_EQ(readFile(dir / "file"), refused ? "refused" : "flushed");
  }
}

TEST(FullFsync, OtherCommandsPassThrough) {
  TempDir dir;
  writeFile(dir / "f", "x");
  int fd = open((dir / "f").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(fcntl(fd, F_SETFD, FD_CLOEXEC), 0);
  EXPECT_EQ(fcntl(fd, F_GETFD), FD_CLOEXEC);
  close(fd);
}

// Apple's names carry no namespace; XATTR_CREATE and XATTR_REPLACE keep
// their meaning whatever their values.
TEST(ExtendedAttributes, RoundTripWithMacOptions) {
  TempDir dir;
  writeFile(dir / "f", "x");
  const std::string path = dir / "f";
  ASSERT_EQ(setxattr(path.c_str(), "com.apple.quarantine", "q", 1, 0, XATTR_CREATE), 0) << errno;
  EXPECT_EQ(setxattr(path.c_str(), "com.apple.quarantine", "r", 1, 0, XATTR_CREATE), -1);
  EXPECT_EQ(errno, EEXIST);
  EXPECT_EQ(setxattr(path.c_str(), "other", "r", 1, 0, XATTR_REPLACE), -1);
  char value[8];
  ASSERT_EQ(getxattr(path.c_str(), "com.apple.quarantine", value, sizeof value, 0, XATTR_NOFOLLOW), 1);
  EXPECT_EQ(value[0], 'q');
  EXPECT_EQ(getxattr(path.c_str(), "com.apple.quarantine", value, sizeof value, 1, 0), -1);
}

// A folder copied whole: data, modes, links as links, and attributes.
TEST(CopyFile, RecursiveCopyKeepsModesLinksAndAttributes) {
  TempDir dir;
  std::filesystem::create_directories(dir / "a/sub");
  writeFile(dir / "a/sub/run", "#!/bin/sh\n", 0751);
  ASSERT_EQ(symlink("sub/run", (dir / "a/link").c_str()), 0);
  ASSERT_EQ(setxattr((dir / "a/sub/run").c_str(), "k", "v", 1, 0, 0), 0);
  ASSERT_EQ(copyfile((dir / "a").c_str(), (dir / "b").c_str(), nullptr,
                     COPYFILE_ALL | COPYFILE_RECURSIVE | COPYFILE_NOFOLLOW),
            0)
      << errno;
  EXPECT_EQ(readFile(dir / "b/sub/run"), "#!/bin/sh\n");
  struct stat st;
  ASSERT_EQ(stat((dir / "b/sub/run").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0751u);
  EXPECT_EQ(std::filesystem::read_symlink(dir / "b/link"), "sub/run");
  char value[4];
  EXPECT_EQ(getxattr((dir / "b/sub/run").c_str(), "k", value, sizeof value, 0, 0), 1);
  EXPECT_EQ(copyfile((dir / "a").c_str(), (dir / "c").c_str(), nullptr, COPYFILE_DATA), -1);
  EXPECT_EQ(errno, ENOTSUP);
}

// Too small a buffer: -1 and the size needed, as dyld(3) says.
TEST(ExecutablePath, AsksForTheSizeItNeeds) {
  uint32_t size = 1;
  char small[1];
  ASSERT_EQ(_NSGetExecutablePath(small, &size), -1);
  std::vector<char> buffer(size);
  ASSERT_EQ(_NSGetExecutablePath(buffer.data(), &size), 0);
  EXPECT_EQ(std::string(buffer.data()), std::filesystem::canonical("/proc/self/exe").string());
}

}  // namespace
}  // namespace tarn
