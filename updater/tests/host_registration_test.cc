#include "host_registration.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "build_config.h"
#include "files.h"
#include "temp_dir.h"

namespace tarn {
namespace {

using test::exists;
using test::modeOf;
using test::readFile;
using test::TempDir;
using test::writeFile;

const std::string kManifestName = "com.tarnworks.beta_updater.json";

std::string expectedManifest(const std::string& escapedPath) {
  return R"({"allowed_origins":["chrome-extension://)" + std::string(config::extensionId) +
         R"(/"],"description":"Tarn Beta updater","name":"com.tarnworks.beta_updater","path":")" + escapedPath +
         R"(","type":"stdio"})";
}

TEST(HostManifest, ExactBytesWithEscapedPath) {
  EXPECT_EQ(hostManifest("/Users/R&D <x>/Tarn Beta/tarn-updater"), expectedManifest(R"(/Users/R\u0026D \u003cx\u003e/Tarn Beta/tarn-updater)"));
}

// A temporary HOME with its Application Support folder.
class RegisterHost : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* old = getenv("HOME");
    if (old) oldHome_ = old;
    setenv("HOME", home_.path().c_str(), 1);
  }
  void TearDown() override {
    if (oldHome_.empty()) unsetenv("HOME");
    else setenv("HOME", oldHome_.c_str(), 1);
  }
  std::string support() const { return home_ / "Library/Application Support"; }
  std::string manifestOf(const std::string& browser) const {
    return support() + "/" + browser + "/NativeMessagingHosts/" + kManifestName;
  }
  void makeBrowser(const std::string& browser) const {
    std::filesystem::create_directories(support() + "/" + browser);
  }

  TempDir home_;
  std::string target_ = "/opt/Tarn Beta/tarn-updater";

 private:
  std::string oldHome_;
};

TEST_F(RegisterHost, FreshAccountGetsChromeOnly) {
  ASSERT_TRUE(registerHost(target_));
  EXPECT_EQ(readFile(manifestOf("Google/Chrome")), expectedManifest(target_));
  EXPECT_EQ(modeOf(manifestOf("Google/Chrome")), 0600);
  for (auto folder : {"Library", "Library/Application Support", "Library/Application Support/Google",
                      "Library/Application Support/Google/Chrome",
                      "Library/Application Support/Google/Chrome/NativeMessagingHosts"}) {
    EXPECT_EQ(modeOf(home_ / folder), 0700) << folder;
  }
  for (auto browser : {"Chromium", "net.imput.helium", "BraveSoftware", "Microsoft Edge"}) {
    EXPECT_FALSE(exists(support() + "/" + browser)) << browser;
  }
}

TEST_F(RegisterHost, OnlyBrowsersWhoseFolderExists) {
  makeBrowser("BraveSoftware/Brave-Browser");
  makeBrowser("Microsoft Edge");
  makeBrowser("BraveSoftware/Other");  // not a browser we serve
  ASSERT_TRUE(registerHost(target_));
  for (auto browser : {"Google/Chrome", "BraveSoftware/Brave-Browser", "Microsoft Edge"}) {
    EXPECT_EQ(readFile(manifestOf(browser)), expectedManifest(target_)) << browser;
  }
  EXPECT_FALSE(exists(support() + "/Chromium"));
  EXPECT_FALSE(exists(support() + "/net.imput.helium"));
  EXPECT_FALSE(exists(support() + "/BraveSoftware/Other/NativeMessagingHosts"));
}

TEST_F(RegisterHost, BrowserFolderReachedThroughSymlinkCounts) {
  TempDir elsewhere;
  std::filesystem::create_directories(support());
  ASSERT_EQ(symlink(elsewhere.path().c_str(), (support() + "/Chromium").c_str()), 0);
  ASSERT_TRUE(registerHost(target_));
  EXPECT_EQ(readFile(elsewhere / ("NativeMessagingHosts/" + kManifestName)), expectedManifest(target_));
}

TEST_F(RegisterHost, BrowserFolderThatIsAFileStopsTheRegistration) {
  makeBrowser("Microsoft Edge");
  std::filesystem::create_directories(support());
  writeFile(support() + "/net.imput.helium", "not a folder");
  auto result = registerHost(target_);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text, "Not a directory");
  EXPECT_TRUE(exists(manifestOf("Google/Chrome")));
  EXPECT_FALSE(exists(support() + "/Microsoft Edge/NativeMessagingHosts"));
}

TEST_F(RegisterHost, ChromeFolderThatIsAFileFails) {
  std::filesystem::create_directories(support() + "/Google");
  writeFile(support() + "/Google/Chrome", "");
  auto result = registerHost(target_);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text, "Not a directory");
}

TEST_F(RegisterHost, RewriteIsIdenticalAndKeepsTheFileInPlace) {
  ASSERT_TRUE(registerHost(target_));
  const std::string path = manifestOf("Google/Chrome");
  // An older, longer manifest with another mode: truncated in place.
  writeFile(path, std::string(4096, 'x'), 0644);
  struct stat before;
  ASSERT_EQ(stat(path.c_str(), &before), 0);
  ASSERT_TRUE(registerHost(target_));
  struct stat after;
  ASSERT_EQ(stat(path.c_str(), &after), 0);
  EXPECT_EQ(readFile(path), expectedManifest(target_));
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(modeOf(path), 0644);
}

TEST_F(RegisterHost, WithoutHomeNothingIsWritten) {
  unsetenv("HOME");
  auto result = registerHost(target_);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text, "$HOME is not defined");
}

}  // namespace
}  // namespace tarn
