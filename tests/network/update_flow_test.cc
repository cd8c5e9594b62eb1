// The update flow end to end: the test variant of the updater, started the way
// the browser starts it (extension origin, one frame in, one frame out), with a
// temporary HOME, against nginx on loopback serving releases made by
// tarn-release.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <thread>

#include "base64.h"
#include "build_config.h"
#include "case_name.h"
#include "files.h"
#include "process.h"
#include "root_layout.h"
#include "servers.h"
#include "store.h"
#include "temp_dir.h"

namespace tarn {
namespace {

namespace fs = std::filesystem;
using test::readFile;
using test::writeFile;

constexpr int kPort = TARN_E2E_PORT;
constexpr const char* kNotInstalled = "run Tarn Beta Setup to install the updater";
constexpr const char* kTooLarge = "download exceeded its size limit";
constexpr const char* kBusy = "another Tarn update is running; try again shortly";

std::string statusReply(const std::string& v) {
  return R"({"ok":true,"version":")" + v + R"(","installedVersion":")" + v + R"("})";
}
std::string reloadReply(const std::string& v) {
  return R"({"ok":true,"version":")" + v + R"(","installedVersion":")" + v + R"(","reload":true})";
}
std::string availableReply(const std::string& release, const std::string& installed) {
  return R"({"ok":true,"version":")" + release + R"(","installedVersion":")" + installed + R"("})";
}
std::string errorReply(const std::string& text) { return R"({"ok":false,"error":")" + text + R"("})"; }

std::string requestBody(const std::string& action, const std::string& running) {
  return R"({"action":")" + action + R"(","runningVersion":")" + running + R"("})";
}

// What the tests compare to see that a refused update changed nothing.
std::map<std::string, std::string> snapshot(const std::string& dir) {
  std::map<std::string, std::string> entries;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    std::string rel = fs::relative(e.path(), dir).string();
    if (e.is_symlink())
      entries[rel] = "link " + fs::read_symlink(e.path()).string();
    else if (e.is_directory())
      entries[rel] = "folder";
    else
      entries[rel] = readFile(e.path().string());
  }
  return entries;
}

class UpdateFlowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(home());
    fs::create_directories(www() + "/downloads");
    startServer();
  }

  void startServer() {
    server.reset();
    std::string prefix = tmp / ("nginx-" + std::to_string(++serverRuns));
    fs::create_directories(prefix);
    server = std::make_unique<test::Nginx>(kPort, prefix, www());
  }

  std::string home() const { return tmp / "home"; }
  std::string www() const { return tmp / "www"; }
  std::string root() const { return defaultRoot({.home = home()}).value(); }
  std::string extension() const { return root_layout::path(root(), root_layout::kExtension); }
  std::string previous() const { return root_layout::path(root(), root_layout::kPrevious); }

  std::map<std::string, std::optional<std::string>> environment() const {
    return {{"HOME", home()},
            {"https_proxy", std::nullopt},
            {"HTTPS_PROXY", std::nullopt},
            {"all_proxy", std::nullopt},
            {"ALL_PROXY", std::nullopt}};
  }

  // One message, as the browser sends it; returns the reply's JSON.
  std::string ask(const std::string& action, const std::string& running) {
    auto r = test::runProcess({TARN_E2E_UPDATER, config::extensionOrigin()},
                              {.input = test::frame(requestBody(action, running)), .env = environment()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    return test::frameBody(r.out);
  }

  // An extension folder that the manifest policy accepts; `padding` makes
  // its archive bigger.
  static void writeExtension(const std::string& folder, const std::string& version, const std::string& padding = "") {
    fs::create_directories(folder);
    writeFile(folder + "/manifest.json",
              R"({"manifest_version":3,"name":"Tarn Beta","version":")" + version + R"(","key":")" +
                  std::string(config::extensionKey) +
                  R"(","permissions":["nativeMessaging","storage"],"host_permissions":["https://www.youtube.com/*"],)"
                  R"("background":{"service_worker":"background.js"}})",
              0644);
    writeFile(folder + "/background.js", "// release " + version + "\n" + padding, 0644);
  }

  void installExtension(const std::string& version) { writeExtension(extension(), version); }

  // tarn-release's output for a release of `version`: the folder holding
  // beta-update.json and tarn-beta-update.zip.
  std::string pack(const std::string& version, const std::string& signingKey = TARN_SIGNING_KEY_FILE,
                   const std::string& padding = "") {
    std::string name = version + "-" + std::to_string(++packs);
    std::string source = tmp / ("src-" + name);
    std::string out = tmp / ("release-" + name);
    writeExtension(source, version, padding);
    auto r = test::runProcess({TARN_RELEASE_TOOL, "pack", source, out, "--signing-key", signingKey});
    EXPECT_EQ(r.status, 0) << r.err;
    return out;
  }

  void publish(const std::string& metadata, const std::string& archive) {
    writeFile(www() + "/downloads/beta-update.json", metadata, 0644);
    writeFile(www() + "/downloads/tarn-beta-update.zip", archive, 0644);
  }
  void publish(const std::string& release) {
    publish(readFile(release + "/beta-update.json"), readFile(release + "/tarn-beta-update.zip"));
  }

  // nginx logs a request once it has answered, which can be just after the
  // client has its reply: wait for `expected` lines, within a generous limit.
  std::vector<std::string> requests(size_t expected = 0) const {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (server->requests().size() < expected && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return server->requests();
  }

  std::string anotherSigningKey() {
    std::string key = tmp / "other-key.pem";
    auto r = test::runProcess({TARN_OPENSSL_PATH, "genpkey", "-algorithm", "ed25519", "-out", key});
    EXPECT_EQ(r.status, 0) << r.err;
    return key;
  }

  test::TempDir tmp;
  std::unique_ptr<test::Nginx> server;
  int serverRuns = 0;
  int packs = 0;
};

const std::vector<std::string> kMetadataOnly = {"GET /downloads/beta-update.json"};
const std::vector<std::string> kBoth = {"GET /downloads/beta-update.json", "GET /downloads/tarn-beta-update.zip"};

TEST_F(UpdateFlowTest, NothingInstalledAsksForSetupAfterCreatingTheRoot) {
  publish(pack("1.0.2"));
  for (const char* action : {"status", "check", "install"}) {
    EXPECT_EQ(ask(action, "1.0.1"), errorReply(kNotInstalled)) << action;
  }
  EXPECT_TRUE(fs::is_directory(root()));
  EXPECT_EQ(requests(), std::vector<std::string>{});
}

TEST_F(UpdateFlowTest, MalformedRunningVersionLeavesTheRootAlone) {
  for (const char* running : {"", "1.0.01", "1..0", "v1.0.1"}) {
    for (const char* action : {"status", "check", "install"}) {
      EXPECT_EQ(ask(action, running), errorReply("invalid version")) << action << " from '" << running << "'";
    }
  }
  EXPECT_TRUE(fs::is_empty(home()));
}

TEST_F(UpdateFlowTest, SetupTokenInAnUpdateRequestIsIgnored) {
  installExtension("1.0.1");
  std::string body = R"({"action":"status","runningVersion":"1.0.1","setupToken":")" + std::string(64, 'a') + R"("})";
  auto r = test::runProcess({TARN_E2E_UPDATER, config::extensionOrigin()},
                            {.input = test::frame(body), .env = environment()});
  EXPECT_EQ(test::frameBody(r.out), statusReply("1.0.1"));
}

TEST_F(UpdateFlowTest, RunningVersionOtherThanInstalledGetsReloadWithoutNetwork) {
  installExtension("1.0.1");
  publish(pack("1.0.2"));
  // Older and newer alike: the comparison is equality.
  for (const char* running : {"1.0.0", "1.0.2", "1.0.1.0"}) {
    for (const char* action : {"status", "check", "install"}) {
      EXPECT_EQ(ask(action, running), reloadReply("1.0.1")) << action << " from " << running;
    }
  }
  EXPECT_EQ(requests(), std::vector<std::string>{});
  EXPECT_EQ(readFile(extension() + "/background.js"), "// release 1.0.1\n");
}

TEST_F(UpdateFlowTest, StatusUsesNoNetwork) {
  installExtension("1.0.1");
  publish(pack("1.0.2"));
  EXPECT_EQ(ask("status", "1.0.1"), statusReply("1.0.1"));
  EXPECT_EQ(requests(), std::vector<std::string>{});
}

TEST_F(UpdateFlowTest, CheckComparesWithTheServersRelease) {
  installExtension("1.0.1");
  struct Case {
    const char* release;
    std::string reply;
  };
  const Case cases[] = {
      {"1.0.1", statusReply("1.0.1")},
      {"1.0.0", statusReply("1.0.1")},
      {"1.0.2", availableReply("1.0.2", "1.0.1")},
      {"1.1", availableReply("1.1", "1.0.1")},
  };
  size_t seen = 0;
  for (const auto& c : cases) {
    publish(pack(c.release));
    EXPECT_EQ(ask("check", "1.0.1"), c.reply) << c.release;
    seen += 1;
    // A request that never came must fail the case, not read past the list.
    const auto got = requests(seen);
    ASSERT_EQ(got.size(), seen) << c.release;
    EXPECT_EQ(got.back(), kMetadataOnly[0]) << c.release;
  }
  EXPECT_EQ(requests().size(), seen);  // never the archive
  EXPECT_EQ(readFile(extension() + "/background.js"), "// release 1.0.1\n");
}

TEST_F(UpdateFlowTest, InstallOfNoNewerReleaseDownloadsNoArchive) {
  installExtension("1.0.1");
  for (const char* release : {"1.0.1", "1.0.0"}) {
    publish(pack(release));
    EXPECT_EQ(ask("install", "1.0.1"), statusReply("1.0.1")) << release;
  }
  EXPECT_EQ(requests(2), (std::vector<std::string>{kMetadataOnly[0], kMetadataOnly[0]}));
  EXPECT_FALSE(test::exists(previous()));
}

TEST_F(UpdateFlowTest, InstallSwapsInTheNewReleaseAndKeepsThePrevious) {
  installExtension("1.0.1");
  publish(pack("1.0.2"));
  EXPECT_EQ(ask("install", "1.0.1"), reloadReply("1.0.2"));
  EXPECT_EQ(requests(2), kBoth);
  EXPECT_EQ(readFile(extension() + "/background.js"), "// release 1.0.2\n");
  EXPECT_EQ(readFile(previous() + "/background.js"), "// release 1.0.1\n");
  for (const auto& e : fs::directory_iterator(root())) {
    EXPECT_FALSE(e.path().filename().string().starts_with(root_layout::kStagePrefix)) << e.path();
  }

  // The extension has not reloaded yet: it is told to, and nothing is fetched.
  EXPECT_EQ(ask("install", "1.0.1"), reloadReply("1.0.2"));
  EXPECT_EQ(requests().size(), 2u);
  EXPECT_EQ(ask("status", "1.0.2"), statusReply("1.0.2"));
}

// A root the user cannot write in (mode 0500): the install request fails
// naming it and what helps, and the installation stays as it was. Run as an
// ordinary user; as root, as nobody.
TEST_F(UpdateFlowTest, InstallIntoARootThatIsNotWritableNamesIt) {
  const bool asRoot = geteuid() == 0;
  if (asRoot && !fs::exists("/usr/bin/setpriv")) GTEST_SKIP() << "needs setpriv to run as nobody";
  installExtension("1.0.1");
  publish(pack("1.0.2"));
  ASSERT_EQ(ask("status", "1.0.1"), statusReply("1.0.1"));  // makes the lock file
  const uid_t user = asRoot ? 65534 : geteuid();
  if (asRoot) {
    ASSERT_EQ(lchown(tmp.path().c_str(), user, user), 0);
    for (const auto& e : fs::recursive_directory_iterator(home())) ASSERT_EQ(lchown(e.path().c_str(), user, user), 0);
    ASSERT_EQ(lchown(home().c_str(), user, user), 0);
  }
  ASSERT_EQ(chmod(root().c_str(), 0500), 0);
  std::vector<std::string> argv = {TARN_E2E_UPDATER, config::extensionOrigin()};
  if (asRoot) argv.insert(argv.begin(), {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
  auto r = test::runProcess(argv, {.input = test::frame(requestBody("install", "1.0.1")), .env = environment()});
  chmod(root().c_str(), 0700);
  EXPECT_EQ(test::frameBody(r.out),
            errorReply(root() + " is not writable for you (it belongs to " + getpwuid(user)->pw_name +
                       "), so nothing can be put in it; give yourself write access to it "
                       "again (chmod u+rwx '" +
                       root() + "'), then try again"));
  EXPECT_EQ(readFile(extension() + "/background.js"), "// release 1.0.1\n");
  EXPECT_FALSE(fs::exists(previous()));
}

TEST_F(UpdateFlowTest, UnreachableOrEmptyServerFailsOnlyTheRequestsThatNeedIt) {
  installExtension("1.0.1");
  ASSERT_EQ(ask("status", "1.0.1"), statusReply("1.0.1"));
  auto before = snapshot(root());
  // Nothing published yet: nginx answers 404.
  for (const char* action : {"check", "install"}) {
    EXPECT_EQ(ask(action, "1.0.1"), errorReply("Tarn update is temporarily unavailable")) << action;
  }
  server.reset();
  for (const char* action : {"check", "install"}) {
    EXPECT_EQ(ask(action, "1.0.1"), errorReply("could not reach the Tarn update server")) << action;
  }
  EXPECT_EQ(ask("status", "1.0.1"), statusReply("1.0.1"));
  EXPECT_EQ(snapshot(root()), before);
}

struct Refusal {
  const char* name;
  std::string error;
};

void PrintTo(const Refusal& c, std::ostream* os) { *os << c.name; }

class RefusedReleaseTest : public UpdateFlowTest, public ::testing::WithParamInterface<Refusal> {
 protected:
  // Publishes the faulty release that the case names.
  void publishFault(const std::string& name) {
    std::string good = pack("1.0.2");
    std::string metadata = readFile(good + "/beta-update.json");
    std::string archive = readFile(good + "/tarn-beta-update.zip");
    if (name == "other signing key") {
      publish(pack("1.0.2", anotherSigningKey()));
    } else if (name == "payload changed after signing") {
      publish(changePayload(metadata), archive);
    } else if (name == "archive of another release") {
      // The other release is smaller, so it arrives whole and fails its digest.
      std::string bigger = pack("1.0.2", TARN_SIGNING_KEY_FILE, std::string(4000, 'x'));
      publish(readFile(bigger + "/beta-update.json"), archive);
    } else if (name == "metadata over 16384 bytes") {
      publish(metadata + std::string(16385 - metadata.size(), ' '), archive);
    } else if (name == "archive bigger than signed") {
      publish(metadata, archive + "x");
    } else {
      FAIL() << "unknown case " << name;
    }
  }

  // The signed payload with one character of its version changed.
  static std::string changePayload(const std::string& metadata) {
    auto start = metadata.find(R"("payload":")") + 11;
    auto end = metadata.find('"', start);
    auto payload = base64Decode(metadata.substr(start, end - start));
    EXPECT_TRUE(payload.has_value());
    std::string changed = *payload;
    auto at = changed.find("1.0.2");
    EXPECT_NE(at, std::string::npos);
    changed[at + 4] = '3';
    return metadata.substr(0, start) + base64Encode(changed) + metadata.substr(end);
  }
};

TEST_P(RefusedReleaseTest, IsRefusedWithItsTextAndChangesNothing) {
  installExtension("1.0.1");
  ASSERT_EQ(ask("status", "1.0.1"), statusReply("1.0.1"));  // creates the lock file
  auto before = snapshot(root());
  publishFault(GetParam().name);
  EXPECT_EQ(ask("install", "1.0.1"), errorReply(GetParam().error));
  EXPECT_EQ(snapshot(root()), before);
}

INSTANTIATE_TEST_SUITE_P(Faults, RefusedReleaseTest,
                         ::testing::Values(Refusal{"other signing key", "release signature could not be verified"},
                                           Refusal{"payload changed after signing",
                                                   "release signature could not be verified"},
                                           Refusal{"archive of another release", "download checksum did not match"},
                                           Refusal{"metadata over 16384 bytes", kTooLarge},
                                           Refusal{"archive bigger than signed", kTooLarge}),
                         test::ByCaseName());

// True while another process holds the root's lock.
bool lockHeld(const std::string& root) {
  int fd = open(root_layout::path(root, root_layout::kLock).c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return false;
  bool held = flock(fd, LOCK_EX | LOCK_NB) != 0;
  close(fd);  // also drops the lock if we got it
  return held;
}

TEST_F(UpdateFlowTest, SecondProcessDuringAnInstallGetsTheLockError) {
  installExtension("1.0.1");
  std::string release = pack("1.0.2");
  // In place of nginx: a server that holds the archive halfway, so the
  // install stays in its download, under the lock, until the test lets go.
  server.reset();
  test::FaultServer stalling(kPort, release, "tarn-beta-update.zip");

  std::vector<std::string> argv = {"/usr/bin/env",   "-u",
                                   "https_proxy",    "-u",
                                   "HTTPS_PROXY",    "-u",
                                   "all_proxy",      "-u",
                                   "ALL_PROXY",      "HOME=" + home(),
                                   TARN_E2E_UPDATER, config::extensionOrigin()};
  test::Child install(argv, true);
  std::string frame = test::frame(requestBody("install", "1.0.1"));
  ASSERT_EQ(write(install.stdinFd(), frame.data(), frame.size()), static_cast<ssize_t>(frame.size()));
  install.closeStdin();

  ASSERT_TRUE(stalling.waitForStall(60)) << "the install never reached the archive";
  ASSERT_TRUE(lockHeld(root())) << "the install downloads without the lock";

  for (const char* action : {"status", "check", "install"}) {
    EXPECT_EQ(ask(action, "1.0.1"), errorReply(kBusy)) << action;
  }
  EXPECT_TRUE(install.running()) << "the second process waited for the first";

  stalling.release();
  std::string reply = test::frameBody(install.readStdout());
  EXPECT_EQ(install.wait(), 0);
  EXPECT_EQ(reply, reloadReply("1.0.2"));
}

// A first install from the built-in release, then an update from the server.
TEST_F(UpdateFlowTest, BuiltInReleaseThenAnUpdateFromTheServer) {
  auto installed = test::runProcess({TARN_E2E_UPDATER, "--install"}, {.env = environment()});
  ASSERT_EQ(installed.status, 0) << installed.err;
  EXPECT_EQ(installed.out, root() + "/extension\n");

  publish(pack("1.0.2"));
  EXPECT_EQ(ask("status", "1.0.1"), statusReply("1.0.1"));
  EXPECT_EQ(ask("check", "1.0.1"), availableReply("1.0.2", "1.0.1"));
  EXPECT_EQ(ask("install", "1.0.1"), reloadReply("1.0.2"));
  EXPECT_EQ(ask("status", "1.0.2"), statusReply("1.0.2"));
  EXPECT_EQ(requests(3), (std::vector<std::string>{kMetadataOnly[0], kBoth[0], kBoth[1]}));
}

}  // namespace
}  // namespace tarn
