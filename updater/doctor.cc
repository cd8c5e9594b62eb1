#include "doctor.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "browser_folders.h"
#include "build_config.h"
#include "file_io.h"
#include "host_manifest_reader.h"
#include "host_registration.h"
#include "manifest.h"
#include "store.h"

namespace tarn {
namespace {

// What the browser itself reports for each kind of trouble, so that a user can
// match our line to the message the extension showed.
constexpr std::string_view kNotFound = "the browser says \"Specified native messaging host not found\"";
constexpr std::string_view kForbidden =
    "the browser says \"Access to the specified native messaging host is forbidden\"";

// The checks a browser makes before starting a host, in its order: the
// manifest must be readable and name our host, a stdio program by absolute
// path; then the program and the origin decide.
HostCheck judge(HostCheck check, const RegisteredHost& host, const std::string& updaterPath) {
  auto malformed = [&](std::string detail) {
    check.finding = HostFinding::malformed;
    check.detail = std::move(detail);
    return check;
  };
  if (host.name != config::hostName) return malformed("its \"name\" is not \"" + std::string(config::hostName) + "\"");
  if (host.type != "stdio") return malformed("its \"type\" is not \"stdio\"");
  if (!host.path.starts_with('/')) return malformed("its \"path\" is not an absolute path");
  check.detail = host.path;
  const auto program = fileIdOf(host.path);
  if (!program) {
    check.finding = HostFinding::programMissing;
  } else if (program != fileIdOf(updaterPath)) {
    check.finding = HostFinding::otherProgram;
  } else if (std::ranges::find(host.allowedOrigins, config::extensionOrigin()) == host.allowedOrigins.end()) {
    check.finding = HostFinding::originNotAllowed;
  } else {
    check.finding = HostFinding::good;
  }
  return check;
}

// One line for a browser folder; `installed` decides whether a folder without
// our manifest is a problem.
std::string lineFor(const HostCheck& c, bool installed) {
  const std::string& m = c.manifest;
  switch (c.finding) {
    case HostFinding::absent: return "absent: " + m + ": the browser's folder is absent; nothing to do";
    case HostFinding::good: return "ok: " + m + ": ours, starting " + c.detail + " for our extension";
    case HostFinding::notRegistered:
      return installed ? "problem: " + m + ": missing, so " + std::string(kNotFound) +
                             "; run the installation again to register"
                       : "absent: " + m + ": not registered; nothing to do";
    case HostFinding::programMissing:
      return "problem: " + m + ": our host name, but its program " + c.detail +
             " is missing; run the installation again to register";
    case HostFinding::otherProgram:
      return "problem: " + m + ": our host name, but it starts another program, " + c.detail;
    case HostFinding::originNotAllowed:
      return "problem: " + m + ": ours, but without our extension (" + config::extensionOrigin() +
             ") in \"allowed_origins\", so " + std::string(kForbidden);
    case HostFinding::malformed:
      return "problem: " + m + ": unreadable or malformed (" + c.detail + "), so " + std::string(kNotFound);
  }
  return {};
}

// The installation's own lines: its version, and the updater the browsers
// start. Returns whether both are whole.
bool checkInstallation(const std::string& root, std::vector<std::string>& lines) {
  const std::string updaterPath = root + "/tarn-updater";
  if (!pathExists(root)) {
    lines.push_back("problem: Tarn Beta is not installed (" + root + " is missing)");
    return false;
  }
  bool whole = true;
  auto version = acceptedInstalledVersion(root);
  if (!version) {
    lines.push_back("problem: the installed extension is refused: " + version.error().text);
    whole = false;
  } else if (version->empty()) {
    lines.push_back("problem: " + root + "/extension holds no installed version");
    whole = false;
  } else {
    lines.push_back("ok: Tarn Beta " + *version + " is installed in " + root);
  }
  struct stat st;
  if (::stat(updaterPath.c_str(), &st) != 0) {
    lines.push_back("problem: " + updaterPath + " is missing: " + std::strerror(errno));
    whole = false;
  } else if (!S_ISREG(st.st_mode) || ::access(updaterPath.c_str(), X_OK) != 0) {
    lines.push_back("problem: " + updaterPath + " is not an executable file");
    whole = false;
  } else {
    lines.push_back("ok: " + updaterPath + " is there and executable");
  }
  return whole;
}

bool isProblem(const std::string& line) { return line.starts_with("problem: "); }

}  // namespace

HostCheck checkHost(const std::string& browserFolder, const std::string& updaterPath) {
  HostCheck check{hostManifestFile(browserFolder), HostFinding::absent, {}};
  if (!pathExists(browserFolder)) return check;
  auto host = readHostManifest(check.manifest);
  if (!host) {
    check.finding = HostFinding::malformed;
    check.detail = host.error().text;
    return check;
  }
  if (!*host) {
    check.finding = HostFinding::notRegistered;
    return check;
  }
  return judge(std::move(check), **host, updaterPath);
}

Result<Diagnosis> diagnose() {
  auto root = defaultRoot();
  if (!root) return std::unexpected(root.error());
  auto folders = browserFolders();
  if (!folders) return std::unexpected(folders.error());
  std::vector<std::string> lines;
  const bool installed = checkInstallation(*root, lines);
  for (const BrowserFolder& browser : *folders) {
    lines.push_back(lineFor(checkHost(browser.path, *root + "/tarn-updater"), pathExists(*root)));
  }
  std::stable_partition(lines.begin(), lines.end(), isProblem);
  const auto problems = std::ranges::count_if(lines, isProblem);
  lines.push_back(problems == 0 ? "no problems found" : std::to_string(problems) + " problem(s) found");
  return Diagnosis{std::move(lines), installed && problems == 0};
}

}  // namespace tarn
