#include "doctor.h"

#include <sys/stat.h>
#include <unistd.h>
#include <unistr.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <optional>

#include "browser_folders.h"
#include "browser_policy.h"
#include "build_config.h"
#include "file_io.h"
#include "host_manifest_reader.h"
#include "host_registration.h"
#include "lock_holder.h"
#include "manifest.h"
#include "program_identity.h"
#include "registration_check.h"
#include "root_layout.h"
#include "store.h"

namespace tarn {
namespace {

// What the browser itself reports for each kind of trouble, so that a user can
// match our line to the message the extension showed.
constexpr std::string_view kNotFound = "the browser says \"Specified native messaging host not found\"";
constexpr std::string_view kForbidden =
    "the browser says \"Access to the specified native messaging host is forbidden\"";
constexpr std::string_view kExited = "the browser says \"Native host has exited\"";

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
  struct stat st;
  const auto program = fileIdOf(host.path);
  if (!program) {
    check.finding = HostFinding::programMissing;
  } else if (::stat(host.path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    check.finding = HostFinding::notAProgram;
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
    case HostFinding::notAProgram:
      return "problem: " + m + ": our host name, but its \"path\" " + c.detail +
             " is a folder, not a program; run the installation again to register ours";
    case HostFinding::originNotAllowed:
      return "problem: " + m + ": ours, but without our extension (" + config::extensionOrigin() +
             ") in \"allowed_origins\", so " + std::string(kForbidden);
    case HostFinding::malformed:
      return "problem: " + m + ": unreadable or malformed (" + c.detail + "), so " + std::string(kNotFound);
  }
  return {};
}

std::string linkTarget(const std::string& link) {
  char target[PATH_MAX];
  const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
  return n > 0 ? std::string(target, static_cast<size_t>(n)) : "?";
}

bool isLink(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// An entry that the store refuses, with the error every request and
// installation then fail with, and what would let them through.
std::string refusedLine(const std::string& path, const std::string& error) {
  if (isLink(path)) {
    return "problem: " + path + " is a symbolic link to " + linkTarget(path) +
           ", so every request and installation fail with \"" + error + "\"; move the folder back to " + path +
           ", or remove the link and install again";
  }
  return "problem: " + path + " is not a folder, so every request and installation fail with \"" + error +
         "\"; move it out of the way, then install again";
}

// The root as prepareRoot and recoverRoot judge it. Returns whether the
// root is a real folder whose extension the store would take.
bool checkRoot(const std::string& root, std::vector<std::string>& lines) {
  struct stat st;
  if (::lstat(root.c_str(), &st) != 0) {
    lines.push_back(errno == ENOENT ? "problem: Tarn Beta is not installed (" + root + " is missing)"
                                    : "problem: " + root + " cannot be inspected: " + std::strerror(errno));
    return false;
  }
  if (!S_ISDIR(st.st_mode) && !S_ISLNK(st.st_mode)) {
    lines.push_back("problem: " + root + " is a file, not a folder, so installing fails with \"" +
                    std::strerror(ENOTDIR) + "\"; move the file out of the way, then install again");
    return false;
  }
  if (auto real = realDirectory(root); !real) {
    lines.push_back(refusedLine(root, real.error().text));
    return false;
  }
  if (auto refused = recoverRefusal(root)) {
    lines.push_back(refusedLine(refused->path, refused->error.text));
    return false;
  }
  return true;
}

// The updater the browsers start must be this program, told by the identity
// every build carries, and whole; an empty or foreign file starts and ends
// without an answer, a copy cut short crashes.
bool checkUpdater(const std::string& updaterPath, std::vector<std::string>& lines) {
  struct stat st;
  if (::stat(updaterPath.c_str(), &st) != 0) {
    lines.push_back("problem: " + updaterPath + " is missing: " + std::strerror(errno));
    return false;
  }
  if (!S_ISREG(st.st_mode) || ::access(updaterPath.c_str(), X_OK) != 0) {
    lines.push_back("problem: " + updaterPath + " is not an executable file");
    return false;
  }
  auto found = examineProgram(updaterPath);
  if (!found) {
    lines.push_back("problem: " + updaterPath + " cannot be read: " + found.error().text);
    return false;
  }
  if (*found == ProgramFinding::damaged) {
    lines.push_back("problem: " + updaterPath + " is our updater cut short or damaged, so " + std::string(kExited) +
                    "; run the installation again to put ours back");
    return false;
  }
  if (*found == ProgramFinding::other) {
    const std::string what = isLink(updaterPath) ? "a link to another program, " + linkTarget(updaterPath)
                             : st.st_size == 0   ? std::string("an empty file")
                                                 : std::string("another program");
    lines.push_back("problem: " + updaterPath + " is " + what + ", not our updater, so " + std::string(kExited) +
                    "; run the installation again to put ours back");
    return false;
  }
  lines.push_back("ok: " + updaterPath + " is our updater and executable");
  return true;
}

// A lock held now turns every request away, the holder's or not; who holds
// it, where the system tells.
std::optional<std::string> heldLockLine(const std::string& lockFile) {
  const auto holder = lockHolder(lockFile);
  if (!holder) return std::nullopt;
  const std::string process = "process " + std::to_string(holder->pid);
  const std::string who = holder->pid == 0          ? std::string("a process this system does not name")
                          : holder->program.empty() ? process
                                                    : holder->program + " (" + process + ")";
  return "problem: " + lockFile + " is held now by " + who + ", so every request and installation fail with \"" +
         std::string(kLockBusy) + "\" until it lets go; if it is not an update that is running, end it";
}

// The installation's own lines: the root, its lock file, its version, and
// the updater the browsers start. Returns whether all are whole.
bool checkInstallation(const std::string& root, std::vector<std::string>& lines) {
  if (!checkRoot(root, lines)) return false;
  bool whole = true;
  if (auto lockable = usableLockFile(root); !lockable) {
    lines.push_back("problem: every request and installation fail with \"" + lockable.error().text + "\"");
    whole = false;
  }
  if (auto held = heldLockLine(root_layout::path(root, root_layout::kLock))) {
    lines.push_back(*held);
    whole = false;
  }
  if (auto closed = unwritableFolder(root)) {
    lines.push_back("problem: every update and installation fail with \"" + closed->text + "\"");
    whole = false;
  }
  // Read without the lock, which a diagnosis must not take from an update.
  auto version = acceptedManifestVersion(root_layout::path(root, root_layout::kExtension));
  if (!version) {
    lines.push_back("problem: the installed extension is refused: " + version.error().text);
    whole = false;
  } else if (version->empty()) {
    lines.push_back("problem: " + root_layout::path(root, root_layout::kExtension) + " holds no installed version");
    whole = false;
  } else {
    lines.push_back("ok: Tarn Beta " + *version + " is installed in " + root);
  }
  return checkUpdater(root_layout::path(root, root_layout::kUpdater), lines) && whole;
}

std::string unknownLine(const std::string& browser, const std::string& what) {
  return "problem: " + browser + "'s managed policies cannot be read (" + what +
         "), so whether they keep our extension from its updater is unknown; ask your administrator";
}

// Mandatory policies decide before any manifest is read. What the browser
// passes over is named as such; what we could not read is reported as it is,
// never guessed at; neither hides a policy that blocks.
void checkPolicies(std::vector<std::string>& lines) {
  for (const PolicySource& source : platformPolicySources()) {
    const std::string browser(source.browser);
    auto policies = readManagedPolicies(source);
    if (!policies) {
      lines.push_back(unknownLine(browser, policies.error().text));
      continue;
    }
    for (const PolicyBlock& b : policyBlocks(*policies)) {
      lines.push_back("problem: " + browser + "'s managed policy " + b.policy + " " + b.setting + " (set in " +
                      b.source + "): in " + browser + ", " + b.effect + "; " + b.ask);
    }
    for (const std::string& unread : policies->unread) lines.push_back(unknownLine(browser, unread));
    for (const std::string& skipped : policies->skipped) {
      lines.push_back("skipped: " + browser + " passes over its managed policies in " + skipped);
    }
  }
}

std::string blockedLine(const RegistrationBlock& b) {
  return "problem: " + b.path + " " + b.problem + ", so registration stops there with \"" + b.error +
         "\" and the browsers after it are not registered; " + b.fix + ", then run the installation again";
}

// Control characters (a line break above all), bytes that are not UTF-8
// and the backslash written as escapes: one finding stays one line, and a
// path cannot forge another.
std::string escapeLine(std::string_view line) {
  std::string out;
  for (size_t i = 0; i < line.size(); ++i) {
    const auto c = static_cast<unsigned char>(line[i]);
    ucs4_t uc;
    const int length =
        c < 0x80 ? 1 : u8_mbtoucr(&uc, reinterpret_cast<const uint8_t*>(line.data() + i), line.size() - i);
    if (length > 1) {
      out.append(line.substr(i, static_cast<size_t>(length)));
      i += static_cast<size_t>(length) - 1;
    } else if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c >= 0x7f) {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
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
  const UserEnvironment env = userEnvironment();
  auto root = defaultRoot(env);
  if (!root) return std::unexpected(root.error());
  auto folders = browserFolders(env);
  if (!folders) return std::unexpected(folders.error());
  std::vector<std::string> lines;
  if (auto installable = registrableRoot(*root); !installable) {
    lines.push_back("problem: " + *root + ": " + installable.error().text +
                    ", and installation is refused for such a home: a browser could not be told the updater's path");
  }
  const bool installed = checkInstallation(*root, lines);
  checkPolicies(lines);
  const std::string updaterPath = root_layout::path(*root, root_layout::kUpdater);
  for (const BrowserFolder& browser : *folders) {
    if (auto blocked = registrationBlocker(browser, env)) lines.push_back(blockedLine(*blocked));
    lines.push_back(lineFor(checkHost(browser.path, updaterPath), pathExists(*root)));
  }
  std::ranges::transform(lines, lines.begin(), escapeLine);
  // Problems first, each group in its order; a copy, as std::stable_partition's
  // buffer is deprecated in libstdc++ 12 and clang's -Werror refuses it.
  std::vector<std::string> ordered;
  std::ranges::copy_if(lines, std::back_inserter(ordered), isProblem);
  std::ranges::remove_copy_if(lines, std::back_inserter(ordered), isProblem);
  lines = std::move(ordered);
  const auto problems = std::ranges::count_if(lines, isProblem);
  lines.push_back(problems == 0 ? "no problems found" : std::to_string(problems) + " problem(s) found");
  return Diagnosis{std::move(lines), installed && problems == 0};
}

}  // namespace tarn
