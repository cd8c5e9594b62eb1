#include "remove_tree.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "case_name.h"
#include "files.h"
#include "temp_dir.h"

namespace tarn {
namespace {

using test::exists;
using test::readFile;
using test::TempDir;
using test::writeFile;

// Lowers the soft limit on open descriptors for the life of the object.
class FileLimit {
 public:
  explicit FileLimit(rlim_t soft) {
    EXPECT_EQ(getrlimit(RLIMIT_NOFILE, &saved_), 0);
    rlimit lowered = saved_;
    lowered.rlim_cur = soft;
    EXPECT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
  }
  ~FileLimit() { setrlimit(RLIMIT_NOFILE, &saved_); }
  FileLimit(const FileLimit&) = delete;
  FileLimit& operator=(const FileLimit&) = delete;

 private:
  rlimit saved_{};
};

// `levels` nested folders named `name` below `base`, with a file at the
// bottom, made one level at a time so that no path grows with the depth.
void makeDeepTree(const std::string& base, int levels, const std::string& name) {
  int fd = open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  for (int i = 0; i < levels; ++i) {
    ASSERT_EQ(mkdirat(fd, name.c_str(), 0700), 0);
    int next = openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    close(fd);
    ASSERT_GE(next, 0);
    fd = next;
  }
  int file = openat(fd, "bottom", O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  EXPECT_GE(file, 0);
  close(file);
  close(fd);
}

struct TreeCase {
  std::string name;
  // Builds what is to be removed at `path`; `outside` holds a folder and a
  // file that must survive.
  std::function<void(const std::string& path, const std::string& outside)> build;
  bool lowFileLimit = false;
};

void PrintTo(const TreeCase& c, std::ostream* os) { *os << c.name; }

class RemoveTree : public ::testing::TestWithParam<TreeCase> {};

TEST_P(RemoveTree, RemovesThePathAndNothingElse) {
  TempDir dir;
  TempDir outside;
  std::filesystem::create_directories(outside / "folder");
  writeFile(outside / "folder/keep", "folder content");
  writeFile(outside / "file", "file content");
  const std::string path = dir / "tree";
  GetParam().build(path, outside.path());

  {
    std::optional<FileLimit> limit;
    if (GetParam().lowFileLimit) limit.emplace(256);
    auto removed = removeTree(path);
    ASSERT_TRUE(removed) << removed.error().text;
  }
  EXPECT_FALSE(exists(path));
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
  EXPECT_EQ(readFile(outside / "folder/keep"), "folder content");
  EXPECT_EQ(readFile(outside / "file"), "file content");
}

INSTANTIATE_TEST_SUITE_P(
    Table, RemoveTree,
    ::testing::Values(TreeCase{"plain tree",
                               [](const std::string& path, const std::string&) {
                                 std::filesystem::create_directories(path + "/a/b/c");
                                 std::filesystem::create_directories(path + "/empty");
                                 writeFile(path + "/top", "1");
                                 writeFile(path + "/a/one", "2");
                                 writeFile(path + "/a/b/c/deep", "3", 0400);
                                 ASSERT_EQ(mkfifo((path + "/a/fifo").c_str(), 0600), 0);
                               }},
                      TreeCase{"links inside",
                               [](const std::string& path, const std::string& outside) {
                                 std::filesystem::create_directories(path + "/sub");
                                 ASSERT_EQ(symlink((outside + "/folder").c_str(), (path + "/to-folder").c_str()), 0);
                                 ASSERT_EQ(symlink((outside + "/file").c_str(), (path + "/sub/to-file").c_str()), 0);
                                 ASSERT_EQ(symlink(outside.c_str(), (path + "/sub/to-outside").c_str()), 0);
                                 ASSERT_EQ(symlink("nowhere", (path + "/dangling").c_str()), 0);
                               }},
                      TreeCase{"path is a link",
                               [](const std::string& path, const std::string& outside) {
                                 ASSERT_EQ(symlink((outside + "/folder").c_str(), path.c_str()), 0);
                               }},
                      TreeCase{"path is a file",
                               [](const std::string& path, const std::string&) { writeFile(path, "x"); }},
                      TreeCase{"missing path", [](const std::string&, const std::string&) {}},
                      // Deeper than the descriptor limit, and longer than any path the
                      // system accepts.
                      TreeCase{"300 levels under a limit of 256 descriptors",
                               [](const std::string& path, const std::string&) {
                                 std::filesystem::create_directories(path);
                                 makeDeepTree(path, 300, "a-rather-long-folder-name");
                               },
                               true}),
    test::ByCaseName());

}  // namespace
}  // namespace tarn
