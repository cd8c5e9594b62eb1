#include "store.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <pwd.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string_view>
#include <system_error>
#include <vector>

#include "archive.h"
#include "descriptor.h"
#include "file_io.h"
#include "full_sync.h"
#include "manifest.h"
#include "release.h"
#include "remove_tree.h"
#include "root_layout.h"
#include "scratch_folder.h"

namespace tarn {
namespace {

constexpr const char* kNotRealDirectory = "installation path is not a regular directory";

// Whether `root` may hold a folder besides `extension` and `previous`. Most
// Unix file systems count a folder's links as 2 plus its subfolders; when the
// count shows none besides those two, there is no stage, and the folder need
// not be read, which costs a start more than the rest of a status request's
// looks. A count that means something else (1 on btrfs, the entries on APFS)
// only leads to the read.
bool mayHoldOtherFolders(const std::string& root) {
  struct stat st;
  if (lstat(root.c_str(), &st) != 0 || st.st_nlink < 2) return true;
  nlink_t known = 2;
  for (std::string_view name : {root_layout::kExtension, root_layout::kPrevious}) {
    struct stat entry;
    if (lstat(root_layout::path(root, name).c_str(), &entry) == 0 && S_ISDIR(entry.st_mode)) ++known;
  }
  return st.st_nlink != known;
}

// Under the lock no other process stages anything, so every stage found is
// what a killed process left. Removal is best effort: a leftover is only
// wasted space, never a reason to refuse the work.
void removeLeftoverStages(const std::string& root) {
  if (!mayHoldOtherFolders(root)) return;
  DIR* folder = opendir(root.c_str());
  if (!folder) return;
  std::vector<std::string> stages;
  while (const dirent* entry = readdir(folder)) {
    if (std::string_view(entry->d_name).starts_with(root_layout::kStagePrefix)) {
      stages.push_back(root_layout::path(root, entry->d_name));
    }
  }
  closedir(folder);
  for (const auto& stage : stages) (void)removeTree(stage);
}

// Each file of the stage was synced as it was written. A folder's flush
// covers only its own entries, so every folder inside the stage (icons/,
// _locales/en/) is synced too: else a power cut could keep the exchange but
// lose files below it. The stage's own flush comes last and is the full one,
// which makes all of them reach the medium before the folder takes the name
// the browser loads.
Result<void> flushStage(const std::string& stage) {
  std::error_code error;
  for (std::filesystem::recursive_directory_iterator it(stage, error), end; !error && it != end; it.increment(error)) {
    const auto type = it->symlink_status(error).type();
    if (error) break;
    if (type != std::filesystem::file_type::directory) continue;
    if (auto synced = syncFolder(it->path().string(), syncFile); !synced) return synced;
  }
  if (error) return failErrno(error.value());
  return syncFolder(stage, fullSync);
}

// A rename or exchange is an entry of the root, and lasts through a power cut
// only once the root is flushed: before the answer that makes the browser
// reload, and before the stage that now holds a replaced release is removed,
// whose removals could otherwise outlast the exchange and leave that release
// half-removed under its old name. A flush after each exchange also keeps
// them in order, so that no cut keeps the second without the first.
Result<void> durableRename(const std::string& root, const std::string& from, const std::string& to) {
  if (auto renamed = renameOver(from, to); !renamed) return renamed;
  return syncFolder(root, fullSync);
}

Result<void> durableExchange(const std::string& root, const std::string& a, const std::string& b) {
  if (auto swapped = swapDirectories(a, b); !swapped) return swapped;
  return syncFolder(root, fullSync);
}

// Why the entry `st` at update.lock's `path` cannot be the lock: only a
// regular file of this user's can. A link is never followed: its target may
// lie outside the root (where creating it would leave a file) or be a device
// that unrelated processes lock.
std::optional<Error> lockFileProblem(const std::string& path, const struct stat& st) {
  std::string what;
  if (S_ISLNK(st.st_mode)) {
    what = " is a symbolic link, not a lock file; remove the link";
  } else if (S_ISDIR(st.st_mode)) {
    what = " is a folder, not a lock file; move the folder out of the way";
  } else if (!S_ISREG(st.st_mode)) {
    what = " is not a regular file; remove it";
  } else if (st.st_uid != ::geteuid()) {
    what = " belongs to another user; remove it";
  } else {
    return std::nullopt;
  }
  return Error{path + what + ", then try again"};
}

// An open that failed: the entry's own state when there is one, else the
// folder that keeps it from being made; only a missing root gets the
// platform's error alone.
Error lockOpenError(const std::string& path, int err) {
  const std::string reason = failErrno(err).error().text;
  struct stat st;
  const bool exists = ::lstat(path.c_str(), &st) == 0;
  // Neither removing the file nor changing a mode helps there.
  if (err == EROFS) {
    return Error{path + (exists ? " cannot be opened for reading and writing" : " cannot be made") +
                 ": its file system is read-only"};
  }
  if (exists) {
    if (auto problem = lockFileProblem(path, st)) return *problem;
    return Error{path + " cannot be opened for reading and writing (" + reason + "); remove it, then try again"};
  }
  if (err == ENOENT || err == ENOTDIR) return Error{reason};
  return Error{path + " cannot be made or opened (" + reason +
               "); check the owner and permissions of the folder that holds it, then try again"};
}

// Opens update.lock as the lock, never through a link and never blocking on
// a special file, and only when it is a regular file of this user's; `st`
// gets what the open file is.
Result<Descriptor> openLockFile(const std::string& path, int create, struct stat& st) {
  Descriptor fd(::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | create, 0600));
  if (fd.get() < 0) return std::unexpected(lockOpenError(path, errno));
  if (::fstat(fd.get(), &st) != 0) return failErrno(errno);
  if (auto problem = lockFileProblem(path, st)) return std::unexpected(*problem);
  return fd;
}

std::string ownerName(uid_t uid) {
  const passwd* user = ::getpwuid(uid);
  return user ? std::string(user->pw_name) : "user " + std::to_string(uid);
}

}  // namespace

std::optional<Error> unwritableFolder(const std::string& folder) {
  if (::access(folder.c_str(), W_OK | X_OK) == 0) return std::nullopt;
  const int err = errno;
  if (err == EROFS) return Error{folder + " cannot be written in: its file system is read-only"};
  struct stat st;
  if (err != EACCES || ::stat(folder.c_str(), &st) != 0) return failErrno(err).error();
  const std::string fix = st.st_uid == ::geteuid()
                              ? "give yourself write access to it again (chmod u+rwx '" + folder + "')"
                              : "make it yours again (sudo chown -R \"$USER\" '" + folder + "')";
  return Error{folder + " is not writable for you (it belongs to " + ownerName(st.st_uid) +
               "), so nothing can be put in it; " + fix + ", then try again"};
}

Result<std::string> defaultRoot() { return defaultRoot(userEnvironment()); }

Result<std::string> defaultRoot(const UserEnvironment& env) {
  auto support = applicationSupport(env);
  if (!support) return support;
  return root_layout::path(*support, root_layout::kName);
}

Result<void> realDirectory(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return failErrno(errno);
  if (!S_ISDIR(st.st_mode)) return fail(kNotRealDirectory);
  return {};
}

void RootLock::unlock() {
  if (fd_ < 0) return;
  flock(fd_, LOCK_UN);
  close(fd_);
  fd_ = -1;
}

Result<RootLock> lockRoot(const std::string& root) {
  return lockRoot(root, [](int) {});
}

Result<void> usableLockFile(const std::string& root) {
  const std::string path = root_layout::path(root, root_layout::kLock);
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0 && errno == ENOENT) return {};  // lockRoot makes it
  auto fd = openLockFile(path, 0, st);
  if (!fd) return std::unexpected(fd.error());
  return {};
}

// An uninstall may remove the lock file between our open and our flock, and a
// new root then gets a new one: a lock on the removed file would let two
// processes work on one root. So the locked file must still be the one named
// update.lock, or we try again; a name that keeps changing is someone else at
// work.
Result<RootLock> lockRoot(const std::string& root, const std::function<void(int fd)>& opened) {
  constexpr int kAttempts = 8;
  const std::string path = root_layout::path(root, root_layout::kLock);
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    // An open file stays the file it is: the identity from its opening is
    // the one that the flock holds.
    struct stat held, named;
    auto file = openLockFile(path, O_CREAT, held);
    if (!file) return std::unexpected(file.error());
    const int fd = file->release();
    RootLock lock(fd);
    opened(fd);
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
      return errno == EWOULDBLOCK ? fail(std::string(kLockBusy)) : failErrno(errno);
    }
    if (lstat(path.c_str(), &named) != 0 || held.st_dev != named.st_dev || held.st_ino != named.st_ino) continue;
    return lock;
  }
  return fail(std::string(kLockBusy));
}

Result<void> prepareRoot(const std::string& root) {
  // A root that is a real folder already has nothing to make.
  if (realDirectory(root)) return {};
  if (auto made = makeFolders(root); !made) return made;
  return realDirectory(root);
}

std::optional<RefusedEntry> recoverRefusal(const std::string& root) {
  const std::string extension = root_layout::path(root, root_layout::kExtension);
  const std::string previous = root_layout::path(root, root_layout::kPrevious);
  struct stat st;
  if (lstat(extension.c_str(), &st) == 0) {
    if (auto real = realDirectory(extension); !real) return RefusedEntry{extension, real.error()};
    return std::nullopt;
  }
  if (errno != ENOENT) return RefusedEntry{extension, failErrno(errno).error()};
  if (lstat(previous.c_str(), &st) != 0) return std::nullopt;
  if (auto real = realDirectory(previous); !real) return RefusedEntry{previous, real.error()};
  return std::nullopt;
}

Result<void> recoverRoot(const RootLock&, const std::string& root) {
  removeLeftoverStages(root);
  const std::string extension = root_layout::path(root, root_layout::kExtension);
  // The usual case in one look: `extension` is there, so nothing is restored,
  // and it must be a real folder.
  struct stat st;
  if (lstat(extension.c_str(), &st) == 0) return S_ISDIR(st.st_mode) ? Result<void>{} : fail(kNotRealDirectory);
  if (auto refused = recoverRefusal(root)) return std::unexpected(refused->error);
  // `extension` is missing: `previous`, when there, takes its place.
  const std::string previous = root_layout::path(root, root_layout::kPrevious);
  if (!pathExists(previous, Links::refuse)) return {};
  return renameOver(previous, extension);
}

// The stage is exchanged with `extension`, then with `previous`, so that at
// every instant both names hold whole folders (or `previous` nothing): a
// process killed anywhere leaves at most a stray stage behind.
Result<void> commitRelease(const RootLock& held, const std::string& root, std::string_view archive,
                           const VerifiedRelease& rel) {
  // Said before the stage, whose own error would name no folder.
  if (auto closed = unwritableFolder(root)) return std::unexpected(*closed);
  // Whichever way the commit ends, the stage goes with this object.
  auto stage = ScratchFolder::create(root_layout::path(root, root_layout::kStagePrefix));
  if (!stage) return std::unexpected(stage.error());
  if (auto extracted = extract(archive, stage->path(), rel); !extracted) return extracted;
  if (auto durable = flushStage(stage->path()); !durable) return durable;

  const std::string extension = root_layout::path(root, root_layout::kExtension);
  const std::string previous = root_layout::path(root, root_layout::kPrevious);
  struct stat st;
  if (lstat(extension.c_str(), &st) != 0) {
    if (errno != ENOENT) return failErrno(errno);
    auto renamed = durableRename(root, stage->path(), extension);
    if (!renamed) (void)recoverRoot(held, root);
    return renamed;
  }
  if (auto real = realDirectory(extension); !real) return real;
  if (auto swapped = durableExchange(root, stage->path(), extension); !swapped) return swapped;
  // The stage now holds the replaced release. Removing `previous` first would
  // leave it half-removed if the process were killed meanwhile; exchanging
  // keeps it whole, and the stage's removal then takes whatever it held.
  if (lstat(previous.c_str(), &st) != 0) {
    if (errno != ENOENT) return failErrno(errno);
    return durableRename(root, stage->path(), previous);
  }
  return durableExchange(root, stage->path(), previous);
}

std::string installedVersion(const RootLock&, const std::string& root) {
  return validManifestVersion(root_layout::path(root, root_layout::kExtension));
}

Result<std::string> acceptedInstalledVersion(const RootLock&, const std::string& root) {
  return acceptedManifestVersion(root_layout::path(root, root_layout::kExtension));
}

}  // namespace tarn
