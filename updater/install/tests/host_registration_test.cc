#include "host_registration.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "build_config.h"
#include "case_name.h"
#include "files.h"
#include "temp_dir.h"
#include "uninstall.h"
#include "user_home.h"

namespace tarn {
namespace {

using test::exists;
using test::modeOf;
using test::readFile;
using test::TempDir;
using test::writeFile;

const std::string kManifestName = "com.tarnworks.beta_updater.json";

// Where each platform's browsers make their folders, in registration order,
// and which are registered before their browser has made its folder. Each
// release channel, and each browser the cases below leave alone, has a
// folder of its own, registered when it exists.
enum Browser { kChrome, kChromium, kHelium, kBrave, kEdge };
struct Layout {
  std::string base;  // below HOME
  std::array<std::string, 5> folders;
  std::vector<std::string> channels;
};
const Layout kMac{"Library/Application Support",
                  {"Google/Chrome", "Chromium", "net.imput.helium", "BraveSoftware/Brave-Browser", "Microsoft Edge"},
                  {"Google/Chrome Beta", "Google/Chrome Dev", "Google/Chrome Canary",
                   "BraveSoftware/Brave-Browser-Beta", "BraveSoftware/Brave-Browser-Nightly", "Microsoft Edge Beta",
                   "Microsoft Edge Dev", "Microsoft Edge Canary", "Vivaldi", "Google/Chrome for Testing"}};
const Layout kLinux{".config",
                    {"google-chrome", "chromium", "net.imput.helium", "BraveSoftware/Brave-Browser", "microsoft-edge"},
                    {"google-chrome-beta", "google-chrome-unstable", "google-chrome-canary",
                     "BraveSoftware/Brave-Browser-Beta", "BraveSoftware/Brave-Browser-Nightly", "microsoft-edge-beta",
                     "microsoft-edge-dev", "vivaldi", "vivaldi-snapshot", "google-chrome-for-testing"}};

// The table this program was linked with (set by the build).
constexpr bool kMacTable = TARN_MAC_BROWSER_FOLDERS;
const Layout& kLayout = kMacTable ? kMac : kLinux;

std::string expectedManifest(const std::string& escapedPath) {
  return R"({"allowed_origins":["chrome-extension://)" + std::string(config::extensionId) +
         R"(/"],"description":"Tarn Beta updater","name":"com.tarnworks.beta_updater","path":")" + escapedPath +
         R"(","type":"stdio"})";
}

TEST(HostManifest, ExactBytesWithEscapedPath) {
  EXPECT_EQ(hostManifest("/Users/R&D <x>/Tarn Beta/tarn-updater"),
            expectedManifest(R"(/Users/R\u0026D \u003cx\u003e/Tarn Beta/tarn-updater)"));
}

// A temporary HOME, without XDG_CONFIG_HOME.
class RegisterHost : public ::testing::Test {
 protected:
  std::string base() const { return home_ / kLayout.base; }
  std::string folder(Browser b) const { return base() + "/" + kLayout.folders[b]; }
  std::string manifestOf(Browser b) const { return folder(b) + "/NativeMessagingHosts/" + kManifestName; }
  void makeBrowser(Browser b) const { std::filesystem::create_directories(folder(b)); }
  std::string channelFolder(const std::string& name) const { return base() + "/" + name; }
  std::string channelManifest(const std::string& name) const {
    return channelFolder(name) + "/NativeMessagingHosts/" + kManifestName;
  }

  test::UserHome home_;
  test::ScopedUserEnvironment environment_{home_.environment()};
  std::string target_ = "/opt/Tarn Beta/tarn-updater";
};

struct FolderCase {
  std::string name;
  std::vector<Browser> present;  // folders the browsers have made
  std::optional<Browser> file;   // a browser folder that is a file instead
  std::vector<Browser> onLinux;  // where a manifest is expected afterwards
  std::vector<Browser> onMac;
  std::string error;  // the expected error; empty for success
};

void PrintTo(const FolderCase& c, std::ostream* os) { *os << c.name; }

class BrowserFolders : public RegisterHost, public ::testing::WithParamInterface<FolderCase> {};

// Chrome always (and Chromium on Linux), the others only when present; a
// folder that is a file fails and stops the browsers after it.
TEST_P(BrowserFolders, RegisterWhereTheBrowsersAre) {
  const FolderCase& c = GetParam();
  for (Browser b : c.present) makeBrowser(b);
  if (c.file) {
    std::filesystem::create_directories(std::filesystem::path(folder(*c.file)).parent_path());
    writeFile(folder(*c.file), "not a folder");
  }
  auto result = registerHost(target_);
  EXPECT_EQ(result ? "" : result.error().text, c.error);
  const std::vector<Browser>& registered = kMacTable ? c.onMac : c.onLinux;
  auto listed = [](const std::vector<Browser>& list, Browser b) {
    return std::find(list.begin(), list.end(), b) != list.end();
  };
  for (Browser b : {kChrome, kChromium, kHelium, kBrave, kEdge}) {
    if (listed(registered, b)) {
      EXPECT_EQ(readFile(manifestOf(b)), expectedManifest(target_)) << kLayout.folders[b];
    } else {
      EXPECT_FALSE(exists(manifestOf(b))) << kLayout.folders[b];
    }
    if (!listed(registered, b) && !listed(c.present, b) && b != c.file) {
      EXPECT_FALSE(exists(folder(b))) << kLayout.folders[b];
    }
  }
}

const std::vector<Browser> kEvery{kChrome, kChromium, kHelium, kBrave, kEdge};

INSTANTIATE_TEST_SUITE_P(
    Table, BrowserFolders,
    ::testing::Values(
        FolderCase{"fresh account", {}, {}, {kChrome, kChromium}, {kChrome}, ""},
        FolderCase{
            "Brave and Edge", {kBrave, kEdge}, {}, {kChrome, kChromium, kBrave, kEdge}, {kChrome, kBrave, kEdge}, ""},
        FolderCase{"every browser", kEvery, {}, kEvery, kEvery, ""},
        FolderCase{"Helium a file", {kEdge}, kHelium, {kChrome, kChromium}, {kChrome}, "Not a directory"},
        FolderCase{"Chromium a file", {kEdge}, kChromium, {kChrome}, {kChrome}, "Not a directory"},
        FolderCase{"Chrome a file", {kEdge}, kChrome, {}, {}, "Not a directory"}),
    test::ByCaseName());

// Each channel is registered alone when its browser has made its folder, and
// no channel folder is made for a browser that has not.
TEST_F(RegisterHost, EveryChannelWhoseFolderExists) {
  for (const std::string& channel : kLayout.channels) {
    std::filesystem::create_directories(channelFolder(channel));
    ASSERT_TRUE(registerHost(target_)) << channel;
    EXPECT_EQ(readFile(channelManifest(channel)), expectedManifest(target_)) << channel;
    for (const std::string& other : kLayout.channels) {
      EXPECT_EQ(exists(channelFolder(other)), other == channel) << channel << " made " << other;
    }
    test::removeAll(channelFolder(channel));
  }
}

// Uninstalling removes the manifest of every channel and browser, as the
// table lists them, and nothing of another program's.
TEST_F(RegisterHost, UninstallRemovesEveryChannelsManifest) {
  const std::string root = home_.root();
  const std::string updaterPath = home_.updaterPath();
  std::filesystem::create_directories(root);
  writeFile(updaterPath, "#!/bin/sh\n", 0700);
  std::vector<std::string> everyFolder;
  for (Browser b : {kChrome, kChromium, kHelium, kBrave, kEdge}) everyFolder.push_back(folder(b));
  for (const std::string& channel : kLayout.channels) everyFolder.push_back(channelFolder(channel));
  for (const std::string& f : everyFolder) std::filesystem::create_directories(f);
  ASSERT_TRUE(registerHost(updaterPath));
  const std::string otherHost = channelFolder(kLayout.channels.front()) + "/NativeMessagingHosts/org.example.json";
  writeFile(otherHost, "{}");

  std::vector<std::string> lines;
  ASSERT_TRUE(uninstall([&](const std::string& line) { lines.push_back(line); }));
  for (const std::string& f : everyFolder) {
    const std::string manifest = f + "/NativeMessagingHosts/" + kManifestName;
    EXPECT_FALSE(exists(manifest)) << manifest;
    EXPECT_NE(std::find(lines.begin(), lines.end(), "removed " + manifest), lines.end()) << manifest;
  }
  EXPECT_FALSE(exists(root));
  EXPECT_EQ(readFile(otherHost), "{}");
}

// Given its folders, it writes there and reads nothing of the user's: a
// folder marked `always` is made, one that is not and is absent is skipped.
TEST_F(RegisterHost, WritesIntoTheFoldersItIsGivenOnly) {
  TempDir elsewhere;
  const std::vector<BrowserFolder> given = {{elsewhere / "made", true}, {elsewhere / "absent", false}};
  ASSERT_TRUE(registerHost(target_, given));
  EXPECT_EQ(readFile(hostManifestFile(elsewhere / "made")), expectedManifest(target_));
  EXPECT_FALSE(exists(elsewhere / "absent"));
  EXPECT_FALSE(exists(base()));
}

TEST_F(RegisterHost, CreatedFoldersArePrivate) {
  ASSERT_TRUE(registerHost(target_));
  EXPECT_EQ(modeOf(manifestOf(kChrome)), 0600);
  std::filesystem::path made = home_.path();
  const std::filesystem::path chain = kLayout.base + "/" + kLayout.folders[kChrome] + "/NativeMessagingHosts";
  for (const auto& part : chain) {
    made /= part;
    EXPECT_EQ(modeOf(made), 0700) << made;
  }
}

TEST_F(RegisterHost, OtherFoldersOfAVendorAreNotBrowsers) {
  std::filesystem::create_directories(base() + "/BraveSoftware/Other");
  ASSERT_TRUE(registerHost(target_));
  EXPECT_FALSE(exists(base() + "/BraveSoftware/Other/NativeMessagingHosts"));
  EXPECT_FALSE(exists(manifestOf(kBrave)));
}

TEST_F(RegisterHost, BrowserFolderReachedThroughSymlinkCounts) {
  TempDir elsewhere;
  std::filesystem::create_directories(base());
  ASSERT_EQ(symlink(elsewhere.path().c_str(), folder(kHelium).c_str()), 0);
  ASSERT_TRUE(registerHost(target_));
  EXPECT_EQ(readFile(elsewhere / ("NativeMessagingHosts/" + kManifestName)), expectedManifest(target_));
}

// The manifest is written whole to a temporary name and renamed over the old
// one: a reader sees the old manifest or the new one, and the new file has the
// private mode whatever the old one had.
TEST_F(RegisterHost, RewriteIsIdenticalAndReplacesTheFile) {
  ASSERT_TRUE(registerHost(target_));
  const std::string path = manifestOf(kChrome);
  writeFile(path, std::string(4096, 'x'), 0644);
  ASSERT_TRUE(registerHost(target_));
  EXPECT_EQ(readFile(path), expectedManifest(target_));
  EXPECT_EQ(modeOf(path), 0600);
  EXPECT_FALSE(exists(path + ".new"));
}

// Whatever lies at the manifest's name is replaced, never opened: a FIFO
// there would block the registration (with the root's lock held), and a
// link would have another file written through it.
TEST_F(RegisterHost, ReplacesAFifoAtTheManifestsName) {
  const std::string path = manifestOf(kChrome);
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
  // A reader keeps the FIFO open, so that a registration writing into it
  // fails the test instead of hanging it.
  int reader = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  auto registered = registerHost(target_);
  char byte;
  const ssize_t got = read(reader, &byte, 1);
  close(reader);
  ASSERT_TRUE(registered) << registered.error().text;
  EXPECT_LE(got, 0) << "the manifest went into the FIFO";
  struct stat st;
  ASSERT_EQ(lstat(path.c_str(), &st), 0);
  ASSERT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(readFile(path), expectedManifest(target_));
}

TEST_F(RegisterHost, ReplacesALinkAtTheManifestsNameInsteadOfWritingThroughIt) {
  TempDir elsewhere;
  const std::string other = elsewhere / "org.example.other.json";
  writeFile(other, "another program's manifest");
  const std::string path = manifestOf(kChrome);
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  ASSERT_EQ(symlink(other.c_str(), path.c_str()), 0);
  ASSERT_TRUE(registerHost(target_));
  EXPECT_EQ(readFile(other), "another program's manifest");
  struct stat st;
  ASSERT_EQ(lstat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(readFile(path), expectedManifest(target_));
}

// Where the browsers' folders are looked for, by HOME and XDG_CONFIG_HOME.
// "@" stands for a fresh absolute folder; a base of "HOME/..." lies in HOME.
struct ConfigCase {
  std::string name;
  std::optional<std::string> xdg;  // XDG_CONFIG_HOME; nullopt: unset
  bool home;                       // whether HOME is set
  std::string linuxBase;           // where Chrome's folder is expected; empty: the error
  std::string macBase;
};

void PrintTo(const ConfigCase& c, std::ostream* os) { *os << c.name; }

class ConfigHome : public RegisterHost, public ::testing::WithParamInterface<ConfigCase> {};

TEST_P(ConfigHome, ChoosesTheBrowsersBase) {
  const ConfigCase& c = GetParam();
  TempDir xdgFolder;
  const std::string relative = "tarn-relative-config";
  auto resolve = [&](const std::string& text) {
    if (text == "@") return xdgFolder.path();
    if (text.starts_with("HOME/")) return home_ / text.substr(5);
    return text;
  };
  std::optional<std::string> xdg = c.xdg ? std::optional(resolve(*c.xdg)) : std::nullopt;
  test::ScopedUserEnvironment given({.home = c.home ? std::optional(home_.path()) : std::nullopt, .configHome = xdg});

  auto result = registerHost(target_);
  const std::string expected = kMacTable ? c.macBase : c.linuxBase;
  if (expected.empty()) {
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text, "$HOME is not defined");
    return;
  }
  ASSERT_TRUE(result) << result.error().text;
  const std::string chrome = resolve(expected) + "/" + kLayout.folders[kChrome];
  EXPECT_EQ(readFile(chrome + "/NativeMessagingHosts/" + kManifestName), expectedManifest(target_));
  EXPECT_FALSE(exists(relative));
  if (resolve(expected) != xdgFolder.path()) {
    EXPECT_TRUE(std::filesystem::is_empty(xdgFolder.path()));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, ConfigHome,
    ::testing::Values(ConfigCase{"unset", std::nullopt, true, "HOME/.config", "HOME/Library/Application Support"},
                      ConfigCase{"absolute", "@", true, "@", "HOME/Library/Application Support"},
                      ConfigCase{"relative", "tarn-relative-config", true, "HOME/.config",
                                 "HOME/Library/Application Support"},
                      ConfigCase{"empty", "", true, "HOME/.config", "HOME/Library/Application Support"},
                      ConfigCase{"no home", std::nullopt, false, "", ""},
                      ConfigCase{"no home but absolute", "@", false, "@", ""}),
    test::ByCaseName());

}  // namespace
}  // namespace tarn
