// `tarn-updater --uninstall` through the real program, each test in a fresh
// HOME.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "build_config.h"
#include "files.h"
#include "process.h"
#include "temp_dir.h"

namespace tarn {
namespace {

using test::exists;
using test::ProcessResult;
using test::readFile;
using test::runProcess;
using test::TempDir;
using test::writeFile;

const std::string kHostFile = "NativeMessagingHosts/com.tarnworks.beta_updater.json";

std::string lastLine() {
  return "now remove the extension on the browser's extensions page (" + std::string(config::extensionsPage) +
         "): the browser still lists its folder";
}

class Uninstall : public ::testing::Test {
 protected:
  std::string root() const { return home_ / "Library/Application Support/Tarn Beta"; }
  std::string config() const { return xdg_.value_or(home_ / ".config"); }
  std::string hostFile(const std::string& browser) const { return config() + "/" + browser + "/" + kHostFile; }

  ProcessResult run(const std::string& mode) const {
    return runProcess({TARN_UPDATER_PATH, mode}, {.env = {{"HOME", home_.path()}, {"XDG_CONFIG_HOME", xdg_}}});
  }
  void install() const {
    auto r = run("--install");
    ASSERT_EQ(r.status, 0) << r.err;
  }
  void makeBrowser(const std::string& browser) const { std::filesystem::create_directories(config() + "/" + browser); }
  // Runs --uninstall and checks that it succeeded with exactly `lines`.
  void expectUninstalled(const std::vector<std::string>& lines) const {
    std::string expected;
    for (const auto& line : lines) expected += line + "\n";
    auto r = run("--uninstall");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, expected);
    EXPECT_EQ(r.err, "");
  }
  void expectNothingLeft() const {
    EXPECT_FALSE(exists(root()));
    EXPECT_FALSE(exists(root() + ".removing"));
    for (auto browser :
         {"google-chrome", "chromium", "net.imput.helium", "BraveSoftware/Brave-Browser", "microsoft-edge"}) {
      EXPECT_FALSE(exists(hostFile(browser))) << browser;
    }
  }

  TempDir home_;
  std::optional<std::string> xdg_;
};

TEST_F(Uninstall, RemovesTheManifestsAndTheRoot) {
  makeBrowser("BraveSoftware/Brave-Browser");
  install();
  // Another program's host beside ours stays.
  writeFile(config() + "/chromium/NativeMessagingHosts/org.example.other.json", "{}");

  expectUninstalled({"removed " + hostFile("google-chrome"), "removed " + hostFile("chromium"),
                     "removed " + hostFile("BraveSoftware/Brave-Browser"), "removed " + root(), lastLine()});
  expectNothingLeft();
  EXPECT_EQ(readFile(config() + "/chromium/NativeMessagingHosts/org.example.other.json"), "{}");
}

TEST_F(Uninstall, FindsTheManifestsInTheConfigHomeTheyWereWrittenTo) {
  TempDir xdg;
  xdg_ = xdg.path();
  install();
  ASSERT_TRUE(exists(hostFile("google-chrome")));
  expectUninstalled(
      {"removed " + hostFile("google-chrome"), "removed " + hostFile("chromium"), "removed " + root(), lastLine()});
  expectNothingLeft();
}

TEST_F(Uninstall, BusyLockRemovesNothing) {
  install();
  int fd = open((root() + "/update.lock").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);

  auto r = run("--uninstall");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "another Tarn update is running; try again shortly\n");
  EXPECT_TRUE(exists(root() + "/extension/manifest.json"));
  EXPECT_TRUE(exists(root() + "/tarn-updater"));
  EXPECT_TRUE(exists(hostFile("google-chrome")));

  close(fd);
  expectUninstalled(
      {"removed " + hostFile("google-chrome"), "removed " + hostFile("chromium"), "removed " + root(), lastLine()});
}

// Only a manifest whose exact "path" member names this root's updater is
// ours, as a browser reads it; the others stay and are named.
TEST_F(Uninstall, ManifestsOfOtherProgramsStay) {
  for (auto browser : {"net.imput.helium", "BraveSoftware/Brave-Browser", "microsoft-edge"}) makeBrowser(browser);
  install();
  const std::string ours = root() + "/tarn-updater";
  const std::string elsewhere =
      R"({"name":"com.tarnworks.beta_updater","path":"/opt/other/tarn-updater","type":"stdio"})";
  writeFile(hostFile("chromium"), elsewhere);
  writeFile(hostFile("net.imput.helium"), "not JSON");
  // Ours, written by other software: spaced out, an extra member, and a
  // member that only differs in case, which a browser does not read.
  writeFile(hostFile("BraveSoftware/Brave-Browser"),
            "{\n  \"path\": \"" + ours + "\",\n  \"extra\": [1, 2],\n  \"Path\": \"/opt/other\"\n}\n");
  std::filesystem::remove(hostFile("microsoft-edge"));
  std::filesystem::create_directory(hostFile("microsoft-edge"));  // unreadable as a file

  expectUninstalled(
      {"removed " + hostFile("google-chrome"), "kept " + hostFile("chromium") + ": it belongs to another program",
       "kept " + hostFile("net.imput.helium") + ": it belongs to another program",
       "removed " + hostFile("BraveSoftware/Brave-Browser"),
       "kept " + hostFile("microsoft-edge") + ": it belongs to another program", "removed " + root(), lastLine()});
  EXPECT_EQ(readFile(hostFile("chromium")), elsewhere);
  EXPECT_EQ(readFile(hostFile("net.imput.helium")), "not JSON");
  EXPECT_TRUE(std::filesystem::is_directory(hostFile("microsoft-edge")));
}

// A browser reads the exact member "path", so a manifest whose "path" is
// another program's is not ours whatever other members say, and one that
// names "path" twice is not ours either.
TEST_F(Uninstall, OnlyTheExactPathMemberCounts) {
  makeBrowser("net.imput.helium");
  install();
  const std::string ours = root() + "/tarn-updater";
  const std::string otherWithOurs = R"({"path":"/opt/other/tarn-updater","Path":")" + ours + R"("})";
  const std::string twice = R"({"path":")" + ours + R"(","path":")" + ours + R"("})";
  writeFile(hostFile("chromium"), otherWithOurs);
  writeFile(hostFile("net.imput.helium"), twice);

  expectUninstalled(
      {"removed " + hostFile("google-chrome"), "kept " + hostFile("chromium") + ": it belongs to another program",
       "kept " + hostFile("net.imput.helium") + ": it belongs to another program", "removed " + root(), lastLine()});
  EXPECT_EQ(readFile(hostFile("chromium")), otherWithOurs);
  EXPECT_EQ(readFile(hostFile("net.imput.helium")), twice);
}

// Ownership is the file the manifest names, not its spelling: a HOME given
// with a trailing or doubled slash, or through a link, still finds the
// manifests that an installation under the plain HOME wrote.
TEST_F(Uninstall, FindsItsManifestsWhateverTheSpellingOfHome) {
  TempDir links;
  const std::string linked = links / "home";
  ASSERT_EQ(symlink(home_.path().c_str(), linked.c_str()), 0);
  for (const std::string& home : {home_.path() + "/", home_.path() + "//", linked}) {
    install();
    auto r =
        runProcess({TARN_UPDATER_PATH, "--uninstall"}, {.env = {{"HOME", home}, {"XDG_CONFIG_HOME", std::nullopt}}});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.find("another program"), std::string::npos) << home << "\n" << r.out;
    expectNothingLeft();
  }
}

// Links are removed as links: what they point to stays, whether they lie in
// the root or stand in its place.
TEST_F(Uninstall, LinksAreNeverFollowedOutOfTheRoot) {
  TempDir outside;
  writeFile(outside / "keep", "outside");
  install();
  ASSERT_EQ(symlink(outside.path().c_str(), (root() + "/to-outside").c_str()), 0);
  ASSERT_EQ(symlink((outside / "keep").c_str(), (root() + "/extension/to-file").c_str()), 0);
  expectUninstalled(
      {"removed " + hostFile("google-chrome"), "removed " + hostFile("chromium"), "removed " + root(), lastLine()});
  EXPECT_EQ(readFile(outside / "keep"), "outside");

  // A root that is itself a link to a folder elsewhere.
  ASSERT_EQ(symlink(outside.path().c_str(), root().c_str()), 0);
  expectUninstalled({"removed " + root(), lastLine()});
  EXPECT_FALSE(exists(root()));
  EXPECT_EQ(readFile(outside / "keep"), "outside");
}

TEST_F(Uninstall, NothingInstalledSaysSoAndChangesNothing) {
  expectUninstalled({"Tarn Beta is not installed"});
  EXPECT_TRUE(std::filesystem::is_empty(home_.path()));
}

TEST_F(Uninstall, SecondRunIsHarmlessAndInstallingWorksAgain) {
  install();
  expectUninstalled(
      {"removed " + hostFile("google-chrome"), "removed " + hostFile("chromium"), "removed " + root(), lastLine()});
  expectUninstalled({"Tarn Beta is not installed"});
  expectNothingLeft();

  install();
  EXPECT_TRUE(exists(root() + "/extension/manifest.json"));
  EXPECT_TRUE(exists(hostFile("google-chrome")));
}

// A run cut short after moving the root aside leaves it there; the next run
// finishes the removal.
TEST_F(Uninstall, NextRunFinishesARemovalCutShort) {
  install();
  std::filesystem::remove(hostFile("google-chrome"));
  std::filesystem::remove(hostFile("chromium"));
  std::filesystem::rename(root(), root() + ".removing");
  expectUninstalled({"removed " + root() + ".removing", lastLine()});
  expectNothingLeft();
}

TEST_F(Uninstall, WithoutHomeFails) {
  auto r = runProcess({TARN_UPDATER_PATH, "--uninstall"},
                      {.env = {{"HOME", std::nullopt}, {"XDG_CONFIG_HOME", std::nullopt}}});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "$HOME is not defined\n");
}

}  // namespace
}  // namespace tarn
