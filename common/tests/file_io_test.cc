#include "file_io.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "files.h"
#include "temp_dir.h"

namespace tarn {
namespace {

using test::exists;
using test::readFile;
using test::TempDir;
using test::writeFile;

// The new file is synced whole while the name still holds the old one, and
// the folder once the rename is made: a power cut can then not leave the name
// on an empty file.
TEST(ReplaceFile, SyncsTheFileBeforeTheRenameAndTheFolderAfterIt) {
  TempDir dir;
  const std::string path = dir / "file";
  writeFile(path, "old");
  std::vector<std::string> seen;
  auto replaced = replaceFile(path, "new bytes", 0600, [&](int fd) -> Result<void> {
    struct stat st;
    if (fstat(fd, &st) != 0) return failErrno(errno);
    const std::string what = S_ISDIR(st.st_mode) ? "folder" : "file of " + std::to_string(st.st_size) + " bytes";
    seen.push_back(what + ", the name holds " + readFile(path));
    return syncFile(fd);
  });
  ASSERT_TRUE(replaced) << replaced.error().text;
  EXPECT_EQ(seen,
            (std::vector<std::string>{"file of 9 bytes, the name holds old", "folder, the name holds new bytes"}));
  EXPECT_FALSE(exists(path + ".new"));
}

TEST(ReplaceFile, AFailingSyncKeepsTheOldFile) {
  TempDir dir;
  const std::string path = dir / "file";
  writeFile(path, "old");
  auto replaced = replaceFile(path, "new", 0600, [](int) -> Result<void> { return failErrno(EIO); });
  ASSERT_FALSE(replaced);
  EXPECT_EQ(replaced.error().text, "Input/output error");
  EXPECT_EQ(readFile(path), "old");
  EXPECT_FALSE(exists(path + ".new"));
}

// A leftover at the temporary name, from a run that died or from someone
// else, is replaced: a link is not written through and a FIFO not waited on.
TEST(ReplaceFile, ALeftoverAtTheTemporaryNameIsReplaced) {
  TempDir dir;
  const std::string path = dir / "file";
  const std::string victim = dir / "victim";
  writeFile(victim, "keep");
  ASSERT_EQ(symlink(victim.c_str(), (path + ".new").c_str()), 0);
  ASSERT_TRUE(replaceFile(path, "one", 0600));
  EXPECT_EQ(readFile(victim), "keep");
  ASSERT_EQ(mkfifo((path + ".new").c_str(), 0600), 0);
  ASSERT_TRUE(replaceFile(path, "two", 0600));
  EXPECT_EQ(readFile(path), "two");
  EXPECT_FALSE(exists(path + ".new"));
}

// mkdir's mode passes through the umask; the folders made still get 0700,
// and a folder there already keeps its own.
TEST(MakeFolders, NewFoldersGet0700WhateverTheUmask) {
  TempDir dir;
  ASSERT_EQ(mkdir((dir / "old").c_str(), 0750), 0);
  ASSERT_EQ(chmod((dir / "old").c_str(), 0750), 0);
  const mode_t saved = umask(0777);
  auto made = makeFolders(dir / "old/a/b");
  umask(saved);
  ASSERT_TRUE(made) << made.error().text;
  EXPECT_EQ(test::modeOf(dir / "old"), 0750);
  EXPECT_EQ(test::modeOf(dir / "old/a"), 0700);
  EXPECT_EQ(test::modeOf(dir / "old/a/b"), 0700);
}

TEST(RenameOver, RenamesOverTheTarget) {
  TempDir dir;
  const std::string path = dir / "program";
  writeFile(path + ".new", "new", 0700);
  writeFile(path, "old", 0700);
  ASSERT_TRUE(renameOver(path + ".new", path));
  EXPECT_EQ(readFile(path), "new");
  EXPECT_FALSE(exists(path + ".new"));

  auto missing = renameOver(path + ".new", path);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text, strerror(ENOENT));
}

// Only a regular file within the limit is read; a link at the name, a
// folder or a FIFO is refused at once (a FIFO never waited on), and other
// failures carry the platform's error.
TEST(ReadRegularFile, ReadsOnlyARegularFileWithinItsLimit) {
  TempDir dir;
  constexpr std::size_t kLimit = 1024;
  const std::string refused = "refused";
  writeFile(dir / "file", "short");
  writeFile(dir / "exact", std::string(kLimit, 'x'));
  writeFile(dir / "long", std::string(kLimit + 1, 'x'));
  writeFile(dir / "empty", "");
  std::filesystem::create_symlink(dir / "file", dir / "link");
  std::filesystem::create_directory(dir / "folder");
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
  struct Case {
    std::string name;
    std::string result;
  };
  for (const Case& c :
       {Case{"file", "short"}, Case{"exact", std::string(kLimit, 'x')}, Case{"long", refused}, Case{"empty", ""},
        Case{"link", refused}, Case{"folder", refused}, Case{"fifo", refused}, Case{"missing", strerror(ENOENT)}}) {
    SCOPED_TRACE(c.name);
    auto read = readRegularFile(dir / c.name, kLimit, refused);
    EXPECT_EQ(read ? *read : read.error().text, c.result);
  }
}

// Another program's file is read as that program reads it: through a link at
// its name when links are followed, and nothing there is no file, not an error.
TEST(ReadRegularFileIfPresent, TellsWhatIsReadRefusedOrAbsent) {
  TempDir dir;
  writeFile(dir / "file", "four");
  writeFile(dir / "long", "fives");
  ASSERT_EQ(symlink((dir / "file").c_str(), (dir / "link").c_str()), 0);
  ASSERT_EQ(symlink((dir / "missing").c_str(), (dir / "dangling").c_str()), 0);
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
  ASSERT_EQ(mkdir((dir / "folder").c_str(), 0700), 0);
  struct Case {
    std::string name;
    Links links;
    std::string outcome;  // the content, "(absent)", or the error
  };
  const std::vector<Case> cases = {
      {"file", Links::follow, "four"},        {"link", Links::follow, "four"},
      {"link", Links::refuse, "special"},     {"long", Links::follow, "long"},
      {"fifo", Links::follow, "special"},     {"folder", Links::follow, "special"},
      {"missing", Links::follow, "(absent)"}, {"dangling", Links::follow, "(absent)"},
      {"dangling", Links::refuse, "special"}, {"file/below", Links::follow, "(absent)"},
  };
  for (const auto& c : cases) {
    const RegularFileRules rules{.limit = 4, .notRegular = "special", .tooLong = "long", .links = c.links};
    auto read = readRegularFileIfPresent(dir / c.name, rules);
    const std::string outcome = !read ? read.error().text : read->value_or("(absent)");
    EXPECT_EQ(outcome, c.outcome) << c.name << (c.links == Links::follow ? " followed" : " refused");
  }
}

}  // namespace
}  // namespace tarn
