#include "page_folder.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "files.h"
#include "temp_dir.h"

namespace tarn::setup {
namespace {

// A bundle's page folder with a secret beside it and links in and out.
struct PageFolder : ::testing::Test {
  tarn::test::TempDir dir;
  std::string ui = dir / "ui";

  void SetUp() override {
    std::filesystem::create_directories(ui + "/img");
    tarn::test::writeFile(ui + "/index.html", "<!doctype html>");
    tarn::test::writeFile(ui + "/img/mark.png", "png");
    tarn::test::writeFile(ui + "/a b.css", "css");
    tarn::test::writeFile(dir / "secret", "secret");
    std::filesystem::create_symlink("../secret", ui + "/out");
    std::filesystem::create_symlink("index.html", ui + "/in");
    std::filesystem::create_directories(dir / "ui-other");
    tarn::test::writeFile(dir / "ui-other/x.html", "x");
  }
};

TEST_F(PageFolder, ServesOnlyRegularFilesBelowTheFolder) {
  const std::pair<const char*, const char*> cases[] = {
      {"tarn-setup://ui/index.html", "index.html"},
      {"tarn-setup://ui/./img/../index.html", "index.html"},
      {"tarn-setup://ui/img/mark.png", "img/mark.png"},
      {"tarn-setup://ui/a%20b.css", "a b.css"},
      {"tarn-setup://ui/in", "index.html"},
      {"tarn-setup://ui/index.html?v=1#top", "index.html"},
      {"tarn-setup://ui/../secret", nullptr},
      {"tarn-setup://ui/%2e%2e/secret", nullptr},
      {"tarn-setup://ui/..%2fsecret", nullptr},
      {"tarn-setup://ui/img/..%2F..%2Fsecret", nullptr},
      {"tarn-setup://ui/../ui-other/x.html", nullptr},
      {"tarn-setup://ui/out", nullptr},
      {"tarn-setup://ui/", nullptr},
      {"tarn-setup://ui/img", nullptr},
      {"tarn-setup://ui/missing.js", nullptr},
      {"tarn-setup://other/index.html", nullptr},
      {"tarn-setup:///index.html", nullptr},
      {"not a uri", nullptr},
  };
  std::string root = std::filesystem::canonical(ui).string();
  for (auto [uri, expected] : cases) {
    auto file = pageFile(ui + "/", uri);
    if (expected) {
      ASSERT_TRUE(file) << uri;
      EXPECT_EQ(*file, root + "/" + expected) << uri;
    } else {
      EXPECT_FALSE(file) << uri << " gave " << file.value_or("");
    }
  }
}

// Both shells serve what readPage gives: whole files, typed, within one limit.
TEST_F(PageFolder, ReadsWholeFilesWithinTheLimit) {
  auto css = readPage(ui + "/", "tarn-setup://ui/a%20b.css");
  ASSERT_TRUE(css);
  EXPECT_EQ(css->bytes, "css");
  EXPECT_STREQ(css->contentType, "text/css");
  EXPECT_FALSE(readPage(ui + "/", "tarn-setup://ui/out"));

  tarn::test::writeFile(ui + "/large.js", std::string(kMaxPageFileBytes + 1, ' '));
  EXPECT_FALSE(readPage(ui + "/", "tarn-setup://ui/large.js"));
}

}  // namespace
}  // namespace tarn::setup
