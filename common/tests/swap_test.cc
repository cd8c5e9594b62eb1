#include "swap.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <string>

#include "files.h"
#include "temp_dir.h"

namespace tarn {
namespace {

using test::readFile;
using test::TempDir;
using test::writeFile;

TEST(SwapDirectories, ExchangesTwoEntriesOrNeither) {
  TempDir dir;
  ASSERT_EQ(mkdir((dir / "a").c_str(), 0700), 0);
  writeFile(dir / "a/inside", "from a");
  writeFile(dir / "b", "a file");
  ASSERT_TRUE(swapDirectories(dir / "a", dir / "b"));
  EXPECT_EQ(readFile(dir / "a"), "a file");
  EXPECT_EQ(readFile(dir / "b/inside"), "from a");

  auto missing = swapDirectories(dir / "b", dir / "missing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text, strerror(ENOENT));
  EXPECT_EQ(readFile(dir / "b/inside"), "from a");
}

}  // namespace
}  // namespace tarn
