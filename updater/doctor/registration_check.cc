#include "registration_check.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <filesystem>
#include <system_error>

#include "host_registration.h"

namespace tarn {
namespace {

std::string errorText(int err) { return failErrno(err).error().text; }

std::string parentOf(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
}

std::string ownerOf(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return "someone else";
  const passwd* user = ::getpwuid(st.st_uid);
  return user ? std::string(user->pw_name) : "user " + std::to_string(st.st_uid);
}

// Registration creates entries in `folder`: the next folder down, or the
// manifest's temporary file and its rename.
std::optional<RegistrationBlock> unwritable(const std::string& folder) {
  if (::access(folder.c_str(), W_OK | X_OK) == 0) return std::nullopt;
  const int err = errno;
  return RegistrationBlock{folder, "is not writable for you (it belongs to " + ownerOf(folder) + ")", errorText(err),
                           "make it yours again (sudo chown -R \"$USER\" '" + folder + "')"};
}

// A link to nothing on the way: the folder maker finds a name taken that it
// cannot enter.
RegistrationBlock danglingLink(const std::string& link) {
  char target[PATH_MAX];
  const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
  const std::string to = n > 0 ? std::string(target, static_cast<size_t>(n)) : "?";
  return {link, "is a symbolic link to " + to + ", which does not exist", errorText(ENOENT),
          "remove the link, or create the folder it points to"};
}

// Down to the NativeMessagingHosts folder, as makeFolders walks: from the
// deepest entry that exists, which must be a folder we may write in.
std::optional<RegistrationBlock> folderBlocker(const std::string& hosts) {
  std::string existing = hosts;
  struct stat st;
  while (::stat(existing.c_str(), &st) != 0) {
    if (errno != ENOENT && errno != ENOTDIR) {
      return RegistrationBlock{existing, "cannot be reached", errorText(errno), "check the folders above it"};
    }
    if (errno == ENOENT && ::lstat(existing.c_str(), &st) == 0) return danglingLink(existing);
    existing = parentOf(existing);
  }
  if (!S_ISDIR(st.st_mode)) {
    return RegistrationBlock{existing, "is a file where a folder should be", errorText(ENOTDIR),
                             "move the file out of the way"};
  }
  return unwritable(existing);
}

// The manifest is written to "<manifest>.new" and renamed over its name;
// a folder at either name stops both.
std::optional<RegistrationBlock> folderAt(const std::string& path, int err) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
  return RegistrationBlock{path, "is a folder", errorText(err), "remove that folder"};
}

// A folder of the user's own that advice may have them change: HOME, or
// XDG_CONFIG_HOME when set, if it is theirs and not "/", and what lies below
// it. Compared resolved, so that ".." or a link cannot lead advice out.
bool insideOwnFolder(const std::string& path, const UserEnvironment& env) {
  std::error_code error;
  const std::string entry = std::filesystem::weakly_canonical(path, error).string();
  if (error) return false;
  for (const auto& base : {env.home, env.configHome}) {
    if (!base || !base->starts_with('/')) continue;
    const std::string own = std::filesystem::canonical(*base, error).string();
    struct stat st;
    if (error || own == "/" || ::stat(own.c_str(), &st) != 0 || st.st_uid != ::geteuid()) continue;
    if (entry.starts_with(own + "/")) return true;
  }
  return false;
}

std::optional<RegistrationBlock> firstBlock(const BrowserFolder& browser) {
  struct stat st;
  if (!browser.always && ::stat(browser.path.c_str(), &st) != 0) return std::nullopt;
  const std::string manifest = hostManifestFile(browser.path);
  if (auto blocked = folderBlocker(parentOf(manifest))) return blocked;
  if (auto blocked = folderAt(manifest + ".new", EISDIR)) return blocked;
  return folderAt(manifest, EISDIR);
}

}  // namespace

// A HOME that is missing or someone else's, or XDG_CONFIG_HOME set to a
// system folder, walks the check out of the user's folders; advice to
// change what it finds there ("chown -R" of "/") would do harm.
std::optional<RegistrationBlock> registrationBlocker(const BrowserFolder& browser, const UserEnvironment& env) {
  auto blocked = firstBlock(browser);
  if (blocked && !insideOwnFolder(blocked->path, env)) {
    blocked->fix =
        "it lies outside your own folders, so change nothing there: let HOME (and XDG_CONFIG_HOME, "
        "when set) name an existing folder of yours";
  }
  return blocked;
}

}  // namespace tarn
