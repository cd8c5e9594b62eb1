// The real tarn-updater binary: arguments and stdin bytes in, output and exit
// status out.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "build_config.h"
#include "process.h"
#include "root_layout.h"
#include "temp_dir.h"
#include "user_home.h"

namespace tarn {
namespace {

using test::frame;
using test::ProcessOptions;
using test::ProcessResult;
using test::runProcess;

const std::string kUpdater = TARN_UPDATER_PATH;

// Runs the updater with HOME in a fresh folder, so nothing real is touched.
ProcessResult runUpdater(const std::vector<std::string>& args, ProcessOptions options = {}) {
  static test::TempDir home;
  options.env.try_emplace("HOME", home.path());
  std::vector<std::string> argv{kUpdater};
  argv.insert(argv.end(), args.begin(), args.end());
  return runProcess(argv, options);
}

// Runs a shell line with $U set to the updater and $O to the extension origin.
ProcessResult runShell(const std::string& line, ProcessOptions options = {}) {
  test::TempDir home;
  options.env = {{"U", kUpdater}, {"O", config::extensionOrigin()}, {"HOME", home.path()}};
  return runProcess({"/bin/sh", "-c", line}, options);
}

TEST(CommandLine, NoArgumentPointsToTheSetupApp) {
  auto r = runUpdater({});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "open Tarn Beta Setup.app to install\n");
}

TEST(CommandLine, RefusesEveryOtherOrigin) {
  std::string origin = config::extensionOrigin();
  std::string upperId = origin;
  for (char& c : upperId) c = c >= 'a' && c <= 'p' && &c >= &upperId[19] ? static_cast<char>(c - 32) : c;
  const std::string cases[] = {
      "",
      "--INSTALL",
      "--setupx",
      "--install=1",
      "-",
      origin.substr(0, origin.size() - 1),  // without the closing "/"
      origin + "/",
      origin + " ",
      " " + origin,
      upperId,
      "CHROME-EXTENSION://" + origin.substr(19),
      "chrome-extension://" + std::string(32, 'a') + "/",
      "https://example.com/",
  };
  ASSERT_NE(upperId, origin);
  for (const auto& arg : cases) {
    auto r = runUpdater({arg}, {.input = frame(R"({"action":"status","runningVersion":"1.0"})")});
    EXPECT_EQ(r.status, 1) << arg;
    EXPECT_EQ(r.out, "") << arg;
    EXPECT_EQ(r.err, "unrecognized extension\n") << arg;
  }
}

TEST(CommandLine, HelpNamesEveryMode) {
  auto r = runUpdater({"--help"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  for (const char* mode : {"--install", "--setup", "--uninstall"}) {
    EXPECT_NE(r.out.find(mode), std::string::npos) << mode;
  }
  // Test builds sign their own releases: never a tester's build.
  EXPECT_TRUE(
      r.out.starts_with("development build: not made from a published release, so not for testers\n"
                        "usage: tarn-updater "))
      << r.out;
}

// Only the first argument chooses the mode; the rest are ignored.
TEST(CommandLine, InstallModesIgnoreFurtherArguments) {
  test::UserHome home;
  std::string folder = home.extension();
  auto install = runUpdater({"--install", "extra", "--setup"}, {.env = {{"HOME", home.path()}}});
  EXPECT_EQ(install.status, 0) << install.err;
  EXPECT_EQ(install.out, folder + "\n");
  EXPECT_EQ(install.err, "");

  auto setup = runUpdater({"--setup", config::extensionOrigin()}, {.env = {{"HOME", home.path()}}});
  EXPECT_EQ(setup.status, 0) << setup.err;
  EXPECT_TRUE(setup.out.starts_with("{\"folder\":\"" + folder + "\",\"token\":\"")) << setup.out;
  EXPECT_TRUE(setup.out.ends_with("}\n")) << setup.out;
  EXPECT_EQ(setup.err, "");
}

struct HostCase {
  std::string input;
  std::string reply;
};

void PrintTo(const HostCase& c, std::ostream* os) { *os << testing::PrintToString(c.input); }

class HostErrors : public testing::TestWithParam<HostCase> {};

// Malformed requests become an error reply with status 0 and nothing on
// standard error.
TEST_P(HostErrors, AnswerWithOneErrorFrame) {
  auto r = runUpdater({config::extensionOrigin()}, {.input = GetParam().input});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, frame(GetParam().reply));
}

std::string le32(std::uint32_t n) {
  return {static_cast<char>(n), static_cast<char>(n >> 8), static_cast<char>(n >> 16), static_cast<char>(n >> 24)};
}

INSTANTIATE_TEST_SUITE_P(
    Requests, HostErrors,
    testing::Values(
        HostCase{"", R"({"ok":false,"error":"EOF"})"}, HostCase{"\x01\x00", R"({"ok":false,"error":"unexpected EOF"})"},
        HostCase{le32(0), R"({"ok":false,"error":"invalid message size"})"},
        HostCase{le32(4097) + std::string(4097, ' '), R"({"ok":false,"error":"invalid message size"})"},
        HostCase{std::string("\0\0\0\x1a", 4) + R"({"action":"status"}       )",
                 R"({"ok":false,"error":"invalid message size"})"},
        HostCase{le32(30) + "{}", R"({"ok":false,"error":"unexpected EOF"})"},
        HostCase{frame(R"({"action":"status"}{"action":"status"})"), R"({"ok":false,"error":"trailing JSON data"})"},
        HostCase{frame(R"({"action":"status","runningVersion":"1.0","x<y>&":1})"),
                 R"({"ok":false,"error":"json: unknown field \"x\u003cy\u003e\u0026\""})"},
        HostCase{frame(R"({"action":["status"]})"),
                 R"({"ok":false,"error":"json: cannot unmarshal array into request.action of type string"})"},
        HostCase{frame("[]"), R"({"ok":false,"error":"json: cannot unmarshal array into request of type object"})"},
        HostCase{frame("null"), R"({"ok":false,"error":"unsupported updater action"})"},
        HostCase{frame(R"({"action":"Status"})"), R"({"ok":false,"error":"unsupported updater action"})"},
        HostCase{frame("{\"action\":\"st\natus\"}"),
                 R"({"ok":false,"error":"invalid character '\\n' in string literal"})"},
        HostCase{frame(R"({"extra":1,"action":"status")"), R"({"ok":false,"error":"unexpected EOF"})"}));

// A valid request reaches the update flow; whatever it answers, the host
// writes one well-formed reply frame and exits 0.
TEST(Host, ValidRequestGetsOneReplyFrame) {
  for (std::string body : {R"({"action":"status","runningVersion":"1.0"})", R"({"Action":"check"} )"}) {
    auto r = runUpdater({config::extensionOrigin(), "ignored"}, {.input = frame(body)});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    std::string reply = test::frameBody(r.out);
    EXPECT_TRUE(reply.starts_with(R"({"ok":)")) << r.out;
  }
}

TEST(Host, MissingHomeIsAnErrorReply) {
  auto r = runUpdater({config::extensionOrigin()}, {.input = frame(R"({"action":"status","runningVersion":"1.0"})"),
                                                    .env = {{"HOME", std::nullopt}}});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(test::frameBody(r.out).starts_with(R"({"ok":false,"error":")")) << r.out;
}

// Bytes after the first frame stay in the pipe for the next reader.
TEST(Host, LeavesTheSecondFrameUnread) {
  std::string second = frame(R"({"action":"install"})");
  auto r = runShell(R"("$U" "$O"; cat)", {.input = frame("[]") + second});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            frame(R"({"ok":false,"error":"json: cannot unmarshal array into request of type object"})") + second);
}

// A closed reader ends the host through the broken-pipe signal, at its
// default action even when the parent started us with it ignored.
TEST(Host, ClosedOutputEndsWithBrokenPipe) {
  auto direct = runUpdater({config::extensionOrigin()}, {.closeStdout = true});
  EXPECT_EQ(direct.signal, SIGPIPE);
  auto ignored = runShell(R"(trap '' PIPE; exec "$U" "$O")", {.closeStdout = true});
  EXPECT_EQ(ignored.signal, SIGPIPE);
}

// A file-size limit fails the write instead of killing the installer, and
// the normal way out leaves neither a half-written copy nor a stage: whether
// the limit is met while unpacking or while copying the program.
TEST(CommandLine, InstallUnderAFileSizeLimitFailsCleanly) {
  ASSERT_GT(std::filesystem::file_size(kUpdater), 1024u * 1024u);
  for (const char* blocks : {"1", "2048"}) {  // 512 bytes, 1 MiB
    test::UserHome home;
    auto r = runProcess({"/bin/sh", "-c", std::string("ulimit -f ") + blocks + R"(; exec "$U" --install)"},
                        {.env = {{"U", kUpdater}, {"HOME", home.path()}}});
    EXPECT_EQ(r.status, 1) << blocks;
    EXPECT_EQ(r.err, std::string(strerror(EFBIG)) + "\n") << blocks;
    for (const auto& entry : std::filesystem::directory_iterator(home.root())) {
      std::string name = entry.path().filename();
      EXPECT_FALSE(name.starts_with(root_layout::kStagePrefix) || name.ends_with(".new")) << blocks << ": " << name;
    }
  }
}

// A manifest that is no regular file must not block or flood the host,
// which holds the lock while it reads.
TEST(Host, StatusDoesNotReadAManifestThatIsNoFile) {
  for (const char* kind : {"fifo", "link to /dev/zero"}) {
    test::UserHome home;
    ASSERT_EQ(runUpdater({"--install"}, {.env = {{"HOME", home.path()}}}).status, 0);
    std::string manifest = home.extension() + "/manifest.json";
    ASSERT_EQ(unlink(manifest.c_str()), 0);
    ASSERT_EQ(std::string(kind) == "fifo" ? mkfifo(manifest.c_str(), 0600) : symlink("/dev/zero", manifest.c_str()), 0);
    auto r = runUpdater({config::extensionOrigin()}, {.input = frame(R"({"action":"status","runningVersion":"1.0"})"),
                                                      .env = {{"HOME", home.path()}}});
    EXPECT_EQ(r.status, 0) << kind;
    EXPECT_EQ(test::frameBody(r.out), R"({"ok":false,"error":"run Tarn Beta Setup to install the updater"})") << kind;
  }
}

}  // namespace
}  // namespace tarn
