#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "error.h"
#include "swap.h"

// The installation root: where it is, its lock and its atomic replacements.
namespace tarn {

// HOME/Library/Application Support/Tarn Beta on every platform, so that
// installations and the setup app agree; fails as homeFolder() does.
[[nodiscard]] Result<std::string> defaultRoot();

// Success when `path` itself (not followed) is a folder; the platform's error
// when it cannot be inspected; "installation path is not a regular directory"
// for anything else.
[[nodiscard]] Result<void> realDirectory(const std::string& path);

// Holds the exclusive lock on root/update.lock until unlock() or destruction.
class RootLock {
 public:
  explicit RootLock(int fd) : fd_(fd) {}
  RootLock(RootLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  RootLock& operator=(RootLock&&) = delete;
  RootLock(const RootLock&) = delete;
  ~RootLock() { unlock(); }
  // Releases early. Callers let the destructor do it; tests use it to check
  // that a moved-from lock holds nothing.
  void unlock();

 private:
  int fd_;
};

// Takes the lock without waiting; "another Tarn update is running; try again
// shortly" when another process holds it. The lock held is on the file that
// carries the name update.lock once it is granted: one removed meanwhile is
// opened again, a few times at most. Then removes the stage folders that
// killed processes left behind.
[[nodiscard]] Result<RootLock> lockRoot(const std::string& root);

// The same; `opened` runs between the opening of the lock file and the
// flock, so that tests can hold a process exactly there.
[[nodiscard]] Result<RootLock> lockRoot(const std::string& root, const std::function<void()>& opened);

class VerifiedRelease;

// The store's work on a root; the `updater` record's prepare, recover and
// commit are these, for its own root.

// Creates `root` and its missing parents (mode 0700), then realDirectory(root).
[[nodiscard]] Result<void> prepareRoot(const std::string& root);

// Puts `previous` back as `extension` when `extension` is missing; fails with
// "installation path is not a regular directory" when either name holds
// something else than a real folder.
[[nodiscard]] Result<void> recoverRoot(const std::string& root);

// Extracts `archive` into a new stage, makes it durable, and puts it in place
// of `extension` in one exchange, keeping the replaced folder as `previous`.
[[nodiscard]] Result<void> commitRelease(const std::string& root, std::string_view archive, const VerifiedRelease& rel);

}  // namespace tarn
