// The real tarn-updater binary where the test needs what only Linux has:
// /dev/full for a write that fails, pipe2, /proc to see the host wait, and
// mount namespaces to take /proc away.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "build_config.h"
#include "private_mounts.h"
#include "process.h"
#include "temp_dir.h"

namespace tarn {
namespace {

using test::frame;
using test::ProcessOptions;
using test::ProcessResult;
using test::runProcess;

const std::string kUpdater = TARN_UPDATER_PATH;

// Runs a shell line with $U set to the updater and $O to the extension origin.
ProcessResult runShell(const std::string& line, ProcessOptions options = {}) {
  test::TempDir home;
  options.env = {{"U", kUpdater}, {"O", config::extensionOrigin()}, {"HOME", home.path()}};
  return runProcess({"/bin/sh", "-c", line}, options);
}

// Both install modes do their work and report success even when their one
// line of output cannot be written.
TEST(CommandLine, InstallModesSucceedWhenTheOutputCannotBeWritten) {
  for (const char* mode : {"--install", "--setup"}) {
    auto r = runShell("\"$U\" " + std::string(mode) + R"( >/dev/full; echo "status $?")");
    EXPECT_EQ(r.out, "status 0\n") << mode << ": " << r.err;
    EXPECT_EQ(r.err, "") << mode;
  }
}

TEST(Host, OtherWriteFailureExitsOne) {
  auto r = runShell(R"("$U" "$O" >/dev/full; echo "status $?")", {.input = frame("null")});
  EXPECT_EQ(r.out, "status 1\n");
}

// The state letter of a process from /proc, or 0 once it is gone.
char processState(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return 0;
  auto close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() ? line[close + 2] : 0;
}

bool runs(pid_t pid, const std::string& program) {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
  return !ec && exe == std::filesystem::canonical(program);
}

// A parent may start the host with a non-blocking standard input; a request
// that arrives once the host is waiting must still be read, not answered
// with "Resource temporarily unavailable".
TEST(Host, WaitsForARequestOnANonBlockingInput) {
  test::TempDir home;
  int in[2], out[2];
  ASSERT_EQ(pipe2(in, O_CLOEXEC), 0);
  ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
  ASSERT_EQ(fcntl(in[0], F_SETFL, O_NONBLOCK), 0);
  const std::string origin = config::extensionOrigin();
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    dup2(in[0], STDIN_FILENO);
    dup2(out[1], STDOUT_FILENO);
    setenv("HOME", home.path().c_str(), 1);
    execl(kUpdater.c_str(), kUpdater.c_str(), origin.c_str(), nullptr);
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  // The request goes in only once the host sleeps in its wait, or has
  // already given up on the empty input and exited.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    char state = processState(pid);
    if (state == 0 || state == 'Z' || (state == 'S' && runs(pid, kUpdater))) break;
    std::this_thread::yield();
  }
  std::string request = frame(R"({"action":"status","runningVersion":"1.0"})");
  (void)!write(in[1], request.data(), request.size());
  close(in[1]);
  std::string reply;
  char buffer[4096];
  for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) reply.append(buffer, static_cast<size_t>(n));
  close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(test::frameBody(reply), R"({"ok":false,"error":"run Tarn Beta Setup to install the updater"})");
}

// Without /proc (a sandbox or container that does not mount it), the
// folders an installation makes still get their modes, and a removal still
// empties them.
TEST(CommandLine, InstallAndUninstallWithoutProc) {
  test::PrivateMounts mounts;
  if (!mounts.unavailable().empty()) GTEST_SKIP() << mounts.unavailable();
  // LeakSanitizer stops the threads through /proc, and reads its options
  // from there too: a sanitized updater fails every exit without it.
  if (TARN_SANITIZED) GTEST_SKIP() << "a sanitized build needs /proc";
  test::TempDir home;
  ASSERT_TRUE(mounts.mountTmpfs("/proc"));
  const ProcessOptions options{.env = {{"HOME", home.path()}, {"XDG_CONFIG_HOME", std::nullopt}}};
  auto installed = runProcess({kUpdater, "--install"}, options);
  EXPECT_EQ(installed.status, 0) << installed.err;
  auto removed = runProcess({kUpdater, "--uninstall"}, options);
  EXPECT_EQ(removed.status, 0) << removed.err;
  const std::string support = home / "Library/Application Support";
  EXPECT_TRUE(std::filesystem::is_empty(support)) << "left in " << support;
}

// A root on a read-only file system: the requests, the installation and
// the doctor say so, and give no advice that could not help (removing the
// lock file, changing a mode).
TEST(CommandLine, ReadOnlyFileSystemIsSaidAsSuch) {
  test::TempDir home;
  const ProcessOptions options{.env = {{"HOME", home.path()}, {"XDG_CONFIG_HOME", std::nullopt}}};
  ASSERT_EQ(runProcess({kUpdater, "--install"}, options).status, 0);
  test::PrivateMounts mounts;
  if (!mounts.unavailable().empty()) GTEST_SKIP() << mounts.unavailable();
  const std::string root = home / "Library/Application Support/Tarn Beta";
  ASSERT_TRUE(mounts.bindReadOnly(root, root));
  const std::string lockError =
      root + "/update.lock cannot be opened for reading and writing: its file system is read-only";

  auto installed = runProcess({kUpdater, "--install"}, options);
  EXPECT_EQ(installed.status, 1);
  EXPECT_EQ(installed.err, lockError + "\n");
  for (const char* action : {"status", "check", "install"}) {
    ProcessOptions asked = options;
    asked.input = frame(R"({"action":")" + std::string(action) + R"(","runningVersion":"1.0.1"})");
    auto r = runProcess({kUpdater, config::extensionOrigin()}, asked);
    EXPECT_EQ(test::frameBody(r.out), R"({"ok":false,"error":")" + lockError + R"("})") << action;
  }
  auto doctor = runProcess({kUpdater, "--doctor"}, options);
  EXPECT_EQ(doctor.status, 1);
  EXPECT_NE(doctor.out.find("problem: every request and installation fail with \"" + lockError + "\"\n"),
            std::string::npos)
      << doctor.out;
  EXPECT_NE(doctor.out.find("problem: every update and installation fail with \"" + root +
                            " cannot be written in: its file system is read-only\"\n"),
            std::string::npos)
      << doctor.out;
}

}  // namespace
}  // namespace tarn
