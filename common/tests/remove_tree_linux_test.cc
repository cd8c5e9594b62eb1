// The tree remover against a mount inside the tree, in a mount namespace of
// the test's own.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "files.h"
#include "private_mounts.h"
#include "remove_tree.h"
#include "temp_dir.h"

namespace tarn {
namespace {

using test::PrivateMounts;
using test::readFile;
using test::TempDir;
using test::writeFile;

std::vector<std::string> entries(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// What is bound into the tree: a folder of another file system, or one of
// the tree's own, which keeps the tree's device number.
struct MountedCase {
  std::string name;
  bool sameFileSystem;
};

void PrintTo(const MountedCase& c, std::ostream* os) { *os << c.name; }

class RemoveTreeAcrossMounts : public ::testing::TestWithParam<MountedCase> {};

// A mount inside the tree is never entered: it keeps its content, it and the
// folders above it stay, and the removal says so; everything else goes.
TEST_P(RemoveTreeAcrossMounts, AMountInsideIsLeftAsItIs) {
  TempDir dir;
  TempDir other;
  PrivateMounts mounts;
  if (!mounts.unavailable().empty()) GTEST_SKIP() << mounts.unavailable();
  if (!GetParam().sameFileSystem) {
    ASSERT_TRUE(mounts.mountTmpfs(other.path()));
  }
  std::filesystem::create_directories(other / "data/inner");
  writeFile(other / "data/inner/keep", "mounted content");
  const std::string tree = dir / "tree";
  std::filesystem::create_directories(tree + "/a/mounted");
  std::filesystem::create_directories(tree + "/b/c");
  writeFile(tree + "/top", "1");
  writeFile(tree + "/a/file", "2");
  writeFile(tree + "/b/c/file", "3");
  ASSERT_TRUE(mounts.bind(other / "data", tree + "/a/mounted"));
  struct stat inside, top;
  ASSERT_EQ(stat((tree + "/a/mounted").c_str(), &inside), 0);
  ASSERT_EQ(stat(tree.c_str(), &top), 0);
  ASSERT_EQ(inside.st_dev == top.st_dev, GetParam().sameFileSystem);

  auto removed = removeTree(tree);
  ASSERT_FALSE(removed);
  EXPECT_EQ(removed.error().text, "Device or resource busy");
  EXPECT_EQ(readFile(other / "data/inner/keep"), "mounted content");
  EXPECT_EQ(entries(tree), std::vector<std::string>{"a"});
  EXPECT_EQ(entries(tree + "/a"), std::vector<std::string>{"mounted"});

  // Once it is unmounted, the rest goes too.
  ASSERT_TRUE(mounts.unmount(tree + "/a/mounted"));
  ASSERT_TRUE(removeTree(tree));
  EXPECT_FALSE(test::exists(tree));
}

INSTANTIATE_TEST_SUITE_P(Mounts, RemoveTreeAcrossMounts,
                         ::testing::Values(MountedCase{"another_file_system", false},
                                           MountedCase{"a_bind_mount_of_the_same_file_system", true}),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace tarn
