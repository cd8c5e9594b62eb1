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
#include "process.h"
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
// their meaning whatever their values; a missing attribute is ENOATTR, 93 as
// in macOS's <sys/errno.h>.
TEST(ExtendedAttributes, RoundTripWithMacOptions) {
  TempDir dir;
  writeFile(dir / "f", "x");
  const std::string path = dir / "f";
  ASSERT_EQ(setxattr(path.c_str(), "com.apple.quarantine", "q", 1, 0, XATTR_CREATE), 0) << errno;
  EXPECT_EQ(setxattr(path.c_str(), "com.apple.quarantine", "r", 1, 0, XATTR_CREATE), -1);
  EXPECT_EQ(errno, EEXIST);
  static_assert(ENOATTR == 93);
  EXPECT_EQ(setxattr(path.c_str(), "other", "r", 1, 0, XATTR_REPLACE), -1);
  EXPECT_EQ(errno, ENOATTR);
  char value[8];
  EXPECT_EQ(getxattr(path.c_str(), "other", value, sizeof value, 0, 0), -1);
  EXPECT_EQ(errno, ENOATTR);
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

// As copyfile(3) says: a folder that exists receives the copy inside it, or
// the source's contents when the source ends in "/", merged with its own;
// COPYFILE_EXCL refuses it.
TEST(CopyFile, IntoAnExistingFolder) {
  TempDir dir;
  std::filesystem::create_directories(dir / "a/sub");
  std::filesystem::create_directories(dir / "to");
  writeFile(dir / "a/sub/f", "a");
  writeFile(dir / "to/kept", "kept");
  constexpr copyfile_flags_t kFlags = COPYFILE_ALL | COPYFILE_RECURSIVE | COPYFILE_NOFOLLOW;
  ASSERT_EQ(copyfile((dir / "a").c_str(), (dir / "to").c_str(), nullptr, kFlags), 0) << errno;
  EXPECT_EQ(readFile(dir / "to/a/sub/f"), "a");
  ASSERT_EQ(copyfile((dir / "a/").c_str(), (dir / "to").c_str(), nullptr, kFlags), 0) << errno;
  EXPECT_EQ(readFile(dir / "to/sub/f"), "a");
  EXPECT_EQ(readFile(dir / "to/kept"), "kept");
  EXPECT_EQ(copyfile((dir / "a").c_str(), (dir / "to").c_str(), nullptr, kFlags | COPYFILE_EXCL), -1);
  EXPECT_EQ(errno, EEXIST);
}

// COPYFILE_RUN_IN_PLACE adds QTN_FLAG_DO_NOT_TRANSLOCATE (0x0100) to a copied
// quarantine and keeps its other flags and fields; without a quarantine, or
// without the flag, the copy's attributes are the source's.
TEST(CopyFile, RunInPlaceMarksTheQuarantine) {
  const struct {
    std::string quarantine;  // "": none
    copyfile_flags_t extra;
    std::string copied;
  } cases[] = {
      {"0083;5f3c1a2b;Safari;", COPYFILE_RUN_IN_PLACE, "0183;5f3c1a2b;Safari;"},
      {"0083;5f3c1a2b;Safari;", 0, "0083;5f3c1a2b;Safari;"},
      {"", COPYFILE_RUN_IN_PLACE, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.quarantine);
    TempDir dir;
    std::filesystem::create_directories(dir / "a.app");
    writeFile(dir / "a.app/run", "x");
    const std::string app = dir / "a.app";
    if (!c.quarantine.empty()) {
      ASSERT_EQ(setxattr(app.c_str(), "com.apple.quarantine", c.quarantine.data(), c.quarantine.size(), 0, 0), 0);
    }
    ASSERT_EQ(copyfile(app.c_str(), (dir / "b.app").c_str(), nullptr,
                       COPYFILE_ALL | COPYFILE_RECURSIVE | COPYFILE_NOFOLLOW | c.extra),
              0)
        << errno;
    char value[64];
    const ssize_t n = getxattr((dir / "b.app").c_str(), "com.apple.quarantine", value, sizeof value, 0, 0);
    EXPECT_EQ(n < 0 ? "" : std::string(value, static_cast<size_t>(n)), c.copied);
  }
}

// Too small a buffer: -1 and the size needed, as dyld(3) says.
TEST(ExecutablePath, AsksForTheSizeItNeeds) {
  uint32_t size = 1;
  char small[1];
  ASSERT_EQ(_NSGetExecutablePath(small, &size), -1);
  std::vector<char> buffer(size);
  ASSERT_EQ(_NSGetExecutablePath(buffer.data(), &size), 0);
  EXPECT_TRUE(std::filesystem::equivalent(buffer.data(), "/proc/self/exe"));
}

// macOS gives "a path" to the executable, the one it was started by, not the
// resolved one; the updater's start path keeps a link's own name, relative
// paths joined to the working directory.
TEST(ExecutablePath, IsThePathTheProgramWasStartedBy) {
  TempDir dir;
  ASSERT_EQ(symlink(TARN_EXECUTABLE_PATH_PROBE, (dir / "link").c_str()), 0);
  EXPECT_EQ(test::runProcess({dir / "link"}).out, dir / "link");
  EXPECT_EQ(test::runProcess({"./link"}, {.cwd = dir.path()}).out,
            (std::filesystem::canonical(dir.path()) / "link").string());
}

}  // namespace
}  // namespace tarn
