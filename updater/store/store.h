#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "error.h"
#include "swap.h"
#include "user_folders.h"

// The installation root: where it is, its lock and its atomic replacements.
namespace tarn {

// HOME/Library/Application Support/Tarn Beta on every platform, so that
// installations and the setup app agree; fails as homeFolder() does. The
// first reads this process's environment.
[[nodiscard]] Result<std::string> defaultRoot();
[[nodiscard]] Result<std::string> defaultRoot(const UserEnvironment& env);

// Success when `path` itself (not followed) is a folder; the platform's error
// when it cannot be inspected; "installation path is not a regular directory"
// for anything else.
[[nodiscard]] Result<void> realDirectory(const std::string& path);

// Proof that this process holds the exclusive lock on root/update.lock, which
// it releases when destroyed. Only lockRoot makes one and none is copied:
// what must happen under the lock takes it by reference, so a step written
// without the lock does not compile.
class RootLock {
 public:
  RootLock(RootLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  RootLock& operator=(RootLock&&) = delete;
  RootLock(const RootLock&) = delete;
  ~RootLock() { unlock(); }

 private:
  explicit RootLock(int fd) : fd_(fd) {}
  friend Result<RootLock> lockRoot(const std::string& root, const std::function<void(int fd)>& opened);
  void unlock();

  int fd_;
};

// What lockRoot fails with while another process holds the lock.
inline constexpr std::string_view kLockBusy = "another Tarn update is running; try again shortly";

// Takes the lock without waiting and returns what releases it: kLockBusy
// when another process holds it. The
// lock file is created when missing; one that is not a regular file of this
// user's (a link, even to a lock file, a folder, a special file, another
// user's file) is never opened, and the error names it and what to do. A
// missing root gets the platform's error. The lock held is on the file that
// carries the name update.lock once it is granted: one removed meanwhile is
// opened again, a few times at most.
[[nodiscard]] Result<RootLock> lockRoot(const std::string& root);

// lockRoot's check of update.lock, on its own: opens it as lockRoot does, but
// neither creates nor locks it. Success when it is absent (lockRoot makes
// it) or usable; else the error lockRoot fails with.
[[nodiscard]] Result<void> usableLockFile(const std::string& root);

// The same; `opened` runs with the lock file's descriptor between its opening
// and the flock, so that tests can hold a process exactly there or spoil the
// descriptor.
[[nodiscard]] Result<RootLock> lockRoot(const std::string& root, const std::function<void(int fd)>& opened);

// Why this process cannot make entries in `folder`, named with what would
// let it (a read-only file system is said as such); nullopt when it can.
[[nodiscard]] std::optional<Error> unwritableFolder(const std::string& folder);

class VerifiedRelease;

// The store's work on a root; the `updater` record's prepare, recover and
// commit are these, for its own root. What changes the root or reads it for a
// decision takes `held`, the proof that the caller holds the root's lock.

// Creates `root` and its missing parents (mode 0700), then realDirectory(root).
[[nodiscard]] Result<void> prepareRoot(const std::string& root);

// Removes the stage folders that killed processes left (the root is read for
// them only when its link count leaves room for a folder besides `extension`
// and `previous`), then puts `previous` back as `extension` when `extension`
// is missing; fails with "installation path is not a regular directory" when
// either name holds something else than a real folder.
[[nodiscard]] Result<void> recoverRoot(const RootLock& held, const std::string& root);

// An entry of the root that recoverRoot refuses, and the error it fails with.
struct RefusedEntry {
  std::string path;
  Error error;
};

// The check recoverRoot makes before it changes anything, on its own and
// read-only: `extension` when it is there but not a real folder (or cannot be
// inspected), else `previous` when `extension` is missing and `previous` is
// there but not a real folder. nullopt when recoverRoot would go ahead.
[[nodiscard]] std::optional<RefusedEntry> recoverRefusal(const std::string& root);

// Extracts `archive` into a new stage, makes it durable, and puts it in place
// of `extension` in one exchange, keeping the replaced folder as `previous`.
// A root that this process cannot write in fails first, as unwritableFolder.
[[nodiscard]] Result<void> commitRelease(const RootLock& held, const std::string& root, std::string_view archive,
                                         const VerifiedRelease& rel);

// The valid version of root/extension's manifest, or "" when there is none
// (validManifestVersion): what an installation or a setup decides on.
std::string installedVersion(const RootLock& held, const std::string& root);

// The same, then checked by the manifest policy (acceptedManifestVersion): what
// a request is answered from.
[[nodiscard]] Result<std::string> acceptedInstalledVersion(const RootLock& held, const std::string& root);

}  // namespace tarn
