// `tarn-updater --uninstall` through the real program, each test in a fresh
// HOME.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "build_config.h"
#include "files.h"
#include "process.h"
#include "root_layout.h"
#include "temp_dir.h"
#include "user_home.h"

namespace tarn {
namespace {

using test::exists;
using test::ProcessResult;
using test::readFile;
using test::runProcess;
using test::TempDir;
using test::writeFile;

std::string lastLine() {
  return "now remove the extension on the browser's extensions page (" + std::string(config::extensionsPage) +
         "): the browser still lists its folder";
}

class Uninstall : public ::testing::Test {
 protected:
  // The lines for the manifests an installation wrote, in registration
  // order: the browsers registered always, and those in `present`.
  std::vector<std::string> removedManifests(const std::vector<std::string_view>& present = {}) const {
    std::vector<std::string> lines;
    for (const BrowserName& b : home_.browsers()) {
      if (b.always || std::ranges::find(present, b.folder) != present.end()) {
        lines.push_back("removed " + home_.hostFile(b.folder));
      }
    }
    return lines;
  }
  // Those lines, then the root's and the last.
  // The output when every browser was registered and the manifests at the
  // positions `kept` in the table belong to another program.
  std::vector<std::string> keepingOthers(const std::set<std::size_t>& kept) const {
    std::vector<std::string> lines;
    for (std::size_t i = 0; i < home_.browsers().size(); ++i) {
      const std::string file = home_.hostFile(home_.browsers()[i].folder);
      lines.push_back(kept.contains(i) ? "kept " + file + ": it belongs to another program" : "removed " + file);
    }
    lines.push_back("removed " + home_.root());
    lines.push_back(lastLine());
    return lines;
  }

  std::vector<std::string> uninstalled(const std::vector<std::string_view>& present = {}) const {
    auto lines = removedManifests(present);
    lines.push_back("removed " + home_.root());
    lines.push_back(lastLine());
    return lines;
  }

  ProcessResult run(const std::string& mode) const {
    return runProcess({TARN_UPDATER_PATH, mode}, {.env = home_.processEnv()});
  }
  void install() const {
    auto r = run("--install");
    ASSERT_EQ(r.status, 0) << r.err;
  }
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
    EXPECT_FALSE(exists(home_.root()));
    EXPECT_FALSE(exists(root_layout::aside(home_.root())));
    for (const BrowserName& b : home_.browsers()) EXPECT_FALSE(exists(home_.hostFile(b.folder))) << b.folder;
  }

  test::UserHome home_;
};

TEST_F(Uninstall, RemovesTheManifestsAndTheRoot) {
  const std::string_view present = home_.browsers().back().folder;  // registered only when present
  home_.makeBrowser(present);
  install();
  // Another program's host beside ours stays.
  const std::string other = home_.browserFolder(home_.firstBrowser()) + "/NativeMessagingHosts/org.example.other.json";
  writeFile(other, "{}");

  expectUninstalled(uninstalled({present}));
  expectNothingLeft();
  EXPECT_EQ(readFile(other), "{}");
}

TEST_F(Uninstall, FindsTheManifestsInTheConfigHomeTheyWereWrittenTo) {
  TempDir xdg;
  home_.configHome = xdg.path();
  install();
  ASSERT_TRUE(exists(home_.hostFile(home_.firstBrowser())));
  expectUninstalled(uninstalled());
  expectNothingLeft();
}

TEST_F(Uninstall, BusyLockRemovesNothing) {
  install();
  int fd = open(home_.lockFile().c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);

  auto r = run("--uninstall");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "another Tarn update is running; try again shortly\n");
  EXPECT_TRUE(exists(home_.extension() + "/manifest.json"));
  EXPECT_TRUE(exists(home_.updaterPath()));
  EXPECT_TRUE(exists(home_.hostFile(home_.firstBrowser())));

  close(fd);
  expectUninstalled(uninstalled());
}

// An update.lock that no updater can take keeps none of them from the root:
// the removal goes ahead without the lock, and follows no link.
TEST_F(Uninstall, LockFileInAnOddStateIsRemovedWithTheRoot) {
  TempDir outside;
  const std::vector<std::pair<const char*, std::function<void()>>> states = {
      {"folder", [&] { std::filesystem::create_directory(home_.lockFile()); }},
      {"link to nothing in an existing folder",
       [&] { std::filesystem::create_symlink(outside / "lock", home_.lockFile()); }},
  };
  for (const auto& [state, arrange] : states) {
    install();
    std::filesystem::remove(home_.lockFile());
    arrange();
    expectUninstalled(uninstalled());
    expectNothingLeft();
    EXPECT_TRUE(std::filesystem::is_empty(outside.path())) << state;
  }
}

// Only a manifest whose exact "path" member names this root's updater is
// ours, as a browser reads it; the others stay and are named.
TEST_F(Uninstall, ManifestsOfOtherProgramsStay) {
  for (const BrowserName& b : home_.browsers()) home_.makeBrowser(b.folder);
  install();
  // By position in the table: another program's, not JSON, ours written by
  // other software (spaced out, an extra member, and a member that only
  // differs in case, which a browser does not read), a folder.
  const std::string ours = home_.updaterPath();
  const std::string elsewhere =
      R"({"name":"com.tarnworks.beta_updater","path":"/opt/other/tarn-updater","type":"stdio"})";
  const std::string reformatted =
      "{\n  \"path\": \"" + ours + "\",\n  \"extra\": [1, 2],\n  \"Path\": \"/opt/other\"\n}\n";
  ASSERT_GE(home_.browsers().size(), 5u);
  writeFile(home_.hostFile(home_.browsers()[1].folder), elsewhere);
  writeFile(home_.hostFile(home_.browsers()[2].folder), "not JSON");
  writeFile(home_.hostFile(home_.browsers()[3].folder), reformatted);
  std::filesystem::remove(home_.hostFile(home_.browsers()[4].folder));
  std::filesystem::create_directory(home_.hostFile(home_.browsers()[4].folder));  // unreadable as a file

  expectUninstalled(keepingOthers({1, 2, 4}));
  EXPECT_EQ(readFile(home_.hostFile(home_.browsers()[1].folder)), elsewhere);
  EXPECT_EQ(readFile(home_.hostFile(home_.browsers()[2].folder)), "not JSON");
  EXPECT_TRUE(std::filesystem::is_directory(home_.hostFile(home_.browsers()[4].folder)));
}

// A browser reads the exact member "path", so a manifest whose "path" is
// another program's is not ours whatever other members say, and one that
// names "path" twice is not ours either.
TEST_F(Uninstall, OnlyTheExactPathMemberCounts) {
  for (const BrowserName& b : home_.browsers()) home_.makeBrowser(b.folder);
  install();
  const std::string ours = home_.updaterPath();
  const std::string otherWithOurs = R"({"path":"/opt/other/tarn-updater","Path":")" + ours + R"("})";
  const std::string twice = R"({"path":")" + ours + R"(","path":")" + ours + R"("})";
  writeFile(home_.hostFile(home_.browsers()[1].folder), otherWithOurs);
  writeFile(home_.hostFile(home_.browsers()[2].folder), twice);

  expectUninstalled(keepingOthers({1, 2}));
  EXPECT_EQ(readFile(home_.hostFile(home_.browsers()[1].folder)), otherWithOurs);
  EXPECT_EQ(readFile(home_.hostFile(home_.browsers()[2].folder)), twice);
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
  ASSERT_EQ(symlink(outside.path().c_str(), (home_.root() + "/to-outside").c_str()), 0);
  ASSERT_EQ(symlink((outside / "keep").c_str(), (home_.extension() + "/to-file").c_str()), 0);
  expectUninstalled(uninstalled());
  EXPECT_EQ(readFile(outside / "keep"), "outside");

  // A root that is itself a link to a folder elsewhere.
  ASSERT_EQ(symlink(outside.path().c_str(), home_.root().c_str()), 0);
  expectUninstalled({"removed " + home_.root(), lastLine()});
  EXPECT_FALSE(exists(home_.root()));
  EXPECT_EQ(readFile(outside / "keep"), "outside");
}

// An installation killed between writing a manifest's temporary file and its
// rename leaves that file, naming our updater. Uninstall removes it beside
// each manifest, whether the manifest is there or not, and a link there as
// a link.
TEST_F(Uninstall, RemovesTheManifestsTemporaryFiles) {
  for (const BrowserName& b : home_.browsers()) home_.makeBrowser(b.folder);
  install();
  TempDir outside;
  writeFile(outside / "keep", "outside");
  ASSERT_GE(home_.browsers().size(), 3u);
  const std::string manifest = readFile(home_.hostFile(home_.browsers()[0].folder));
  writeFile(home_.hostFile(home_.browsers()[0].folder) + ".new", manifest);
  std::filesystem::remove(home_.hostFile(home_.browsers()[1].folder));  // killed before its first rename
  writeFile(home_.hostFile(home_.browsers()[1].folder) + ".new", manifest);
  ASSERT_EQ(symlink((outside / "keep").c_str(), (home_.hostFile(home_.browsers()[2].folder) + ".new").c_str()), 0);

  std::vector<std::string> lines;
  for (std::size_t i = 0; i < home_.browsers().size(); ++i) {
    const std::string file = home_.hostFile(home_.browsers()[i].folder);
    if (i != 1) lines.push_back("removed " + file);
    if (i <= 2) lines.push_back("removed " + file + ".new");
  }
  lines.push_back("removed " + home_.root());
  lines.push_back(lastLine());
  expectUninstalled(lines);
  expectNothingLeft();
  for (const BrowserName& b : home_.browsers()) EXPECT_FALSE(exists(home_.hostFile(b.folder) + ".new")) << b.folder;
  EXPECT_EQ(readFile(outside / "keep"), "outside");
}

TEST_F(Uninstall, NothingInstalledSaysSoAndChangesNothing) {
  expectUninstalled({"Tarn Beta is not installed"});
  EXPECT_TRUE(std::filesystem::is_empty(home_.path()));
}

TEST_F(Uninstall, SecondRunIsHarmlessAndInstallingWorksAgain) {
  install();
  expectUninstalled(uninstalled());
  expectUninstalled({"Tarn Beta is not installed"});
  expectNothingLeft();

  install();
  EXPECT_TRUE(exists(home_.extension() + "/manifest.json"));
  EXPECT_TRUE(exists(home_.hostFile(home_.firstBrowser())));
}

// A run cut short after moving the root aside leaves it there; the next run
// finishes the removal.
TEST_F(Uninstall, NextRunFinishesARemovalCutShort) {
  install();
  for (const BrowserName& b : home_.browsers()) std::filesystem::remove(home_.hostFile(b.folder));
  std::filesystem::rename(home_.root(), root_layout::aside(home_.root()));
  expectUninstalled({"removed " + root_layout::aside(home_.root()), lastLine()});
  expectNothingLeft();
}

// A reader that goes away early (`--uninstall | head -1`) must not cut the
// removal short.
TEST_F(Uninstall, ClosedOutputStillRemovesEverything) {
  install();
  auto r = runProcess({TARN_UPDATER_PATH, "--uninstall"},
                      {.env = {{"HOME", home_.path()}, {"XDG_CONFIG_HOME", std::nullopt}}, .closeStdout = true});
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.status, 0) << r.err;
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
