// tarn-updater: the extension's native-messaging host, and the installer of
// the release built into it (--install, --setup), its remover (--uninstall) and
// its diagnosis (--doctor).

#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <string>
#include <string_view>

#include "build_config.h"
#include "doctor.h"
#include "download.h"
#include "executable_path.h"
#include "file_io.h"
#include "frame.h"
#include "install.h"
#include "setup.h"
#include "store.h"
#include "uninstall.h"
#include "updater.h"

namespace {

using namespace tarn;

// Output that cannot be written changes nothing: the exit status is decided
// by the work, so write results are deliberately not looked at.
void print(int fd, std::string_view text) { (void)writeAll(fd, text); }

int failWith(std::string_view text) {
  print(STDERR_FILENO, std::string(text) + "\n");
  return 1;
}

int installerUI() { return failWith("open Tarn Beta Setup.app to install"); }

constexpr std::string_view kUsage =
    "usage: tarn-updater --install | --setup | --uninstall | --doctor\n"
    "  --install    install the built-in release and print the extension folder\n"
    "  --setup      the same, then start the setup handshake (used by Tarn Preview Setup)\n"
    "  --uninstall  remove the installation and its browser registrations\n"
    "  --doctor     tell why the extension cannot reach its updater; changes nothing\n";

// A development build says so first, so that nobody takes it for a tester's.
std::string developmentNote() {
  if (config::developmentMark.empty()) return {};
  return std::string(config::developmentMark) + ": not made from a published release, so not for testers\n";
}

int usage() {
  print(STDOUT_FILENO, developmentNote() + std::string(kUsage));
  return 0;
}

int runUninstall() {
  // A reader that goes away early must not cut a removal short: the report's
  // writes then fail, and are ignored, while the work goes on.
  std::signal(SIGPIPE, SIG_IGN);
  auto done = uninstall([](const std::string& line) { print(STDOUT_FILENO, line + "\n"); });
  return done ? 0 : failWith(done.error().text);
}

// Exit status 1 when anything would keep the extension from its updater.
int runDoctor() {
  auto found = diagnose();
  if (!found) return failWith(found.error().text);
  std::string text = config::developmentMark.empty() ? "" : "note: " + developmentNote();
  for (const std::string& line : found->lines) text += line + "\n";
  print(STDOUT_FILENO, text);
  return found->whole ? 0 : 1;
}

int runInstall(bool setup) {
  auto installed = installBundled();
  if (!installed) return failWith(installed.error().text);
  if (!setup) {
    print(STDOUT_FILENO, installed->extension + "\n");
    return 0;
  }
  auto state = beginSetup(installed->root);
  if (!state) return failWith(state.error().text);
  print(STDOUT_FILENO, setupOutput(installed->extension, *state));
  return 0;
}

Result<reply> serve(const request& req) {
  auto root = defaultRoot();
  if (!root) return std::unexpected(root.error());
  updater u{
      .root = *root,
      .client = releaseClient(),
      .metadataURL = config::metadataURL(),
      .archiveURL = config::archiveURL(),
      .releaseKey = std::string(config::releaseKey),
  };
  return u.handle(req);
}

int runHost() {
  auto req = readRequest(STDIN_FILENO);
  auto answer = req ? serve(*req) : std::unexpected(req.error());
  reply out = answer ? *answer : reply{.ok = false, .error = answer.error().text};
  return writeReply(STDOUT_FILENO, out) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  recordStartup(argc, argv);
  std::signal(SIGPIPE, SIG_DFL);  // a closed reader ends us, as for any filter
  // A file-size limit must fail the write ("File too large") and take the
  // normal way out, which removes what was half written.
  std::signal(SIGXFSZ, SIG_IGN);
  if (argc < 2) return installerUI();
  std::string_view mode = argv[1];
  if (mode == "--install" || mode == "--setup") return runInstall(mode == "--setup");
  if (mode == "--uninstall") return runUninstall();
  if (mode == "--doctor") return runDoctor();
  if (mode == "--help") return usage();
  if (mode != config::extensionOrigin()) return failWith("unrecognized extension");
  return runHost();
}
