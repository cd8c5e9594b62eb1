#include "store.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string_view>
#include <system_error>
#include <vector>

#include "archive.h"
#include "descriptor.h"
#include "file_io.h"
#include "full_sync.h"
#include "release.h"
#include "user_folders.h"

namespace tarn {
namespace {

constexpr const char* kNotRealDirectory = "installation path is not a regular directory";
constexpr const char* kBusy = "another Tarn update is running; try again shortly";

// Removes the stage on every way out of a commit.
class StageGuard {
 public:
  explicit StageGuard(std::string path) : path_(std::move(path)) {}
  ~StageGuard() { (void)removeTree(path_); }
  StageGuard(const StageGuard&) = delete;
  StageGuard& operator=(const StageGuard&) = delete;

 private:
  std::string path_;
};

constexpr std::string_view kStagePrefix = ".stage-";

// mkdtemp's mode passes through the umask; a stage that its owner cannot list
// could never be removed again.
Result<std::string> makeStage(const std::string& root) {
  std::string pattern = root + "/" + std::string(kStagePrefix) + "XXXXXX";
  if (!mkdtemp(pattern.data())) return failErrno(errno);
  if (chmod(pattern.c_str(), 0700) != 0) {
    int err = errno;
    rmdir(pattern.c_str());
    return failErrno(err);
  }
  return pattern;
}

// Under the lock no other process stages anything, so every stage found is
// what a killed process left. Removal is best effort: a leftover is only
// wasted space, never a reason to refuse the work.
void removeLeftoverStages(const std::string& root) {
  DIR* folder = opendir(root.c_str());
  if (!folder) return;
  std::vector<std::string> stages;
  while (const dirent* entry = readdir(folder)) {
    if (std::string_view(entry->d_name).starts_with(kStagePrefix)) stages.push_back(root + "/" + entry->d_name);
  }
  closedir(folder);
  for (const auto& stage : stages) (void)removeTree(stage);
}

// Each file of the stage was synced as it was written; one full flush makes
// all of them reach the medium before the folder takes the name the browser
// loads.
Result<void> flushStage(const std::string& stage) {
  Descriptor folder(open(stage.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder.get() < 0) return failErrno(errno);
  return fullSync(folder.get());
}

}  // namespace

Result<std::string> defaultRoot() {
  auto support = applicationSupport();
  if (!support) return support;
  return *support + "/Tarn Beta";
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
  return lockRoot(root, [] {});
}

// An uninstall may remove the lock file between our open and our flock, and a
// new root then gets a new one: a lock on the removed file would let two
// processes work on one root. So the locked file must still be the one named
// update.lock, or we try again; a name that keeps changing is someone else at
// work.
Result<RootLock> lockRoot(const std::string& root, const std::function<void()>& opened) {
  constexpr int kAttempts = 8;
  const std::string path = root + "/update.lock";
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return failErrno(errno);
    RootLock lock(fd);
    opened();
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) return fail(kBusy);
    struct stat held, named;
    if (fstat(fd, &held) != 0) return failErrno(errno);
    if (stat(path.c_str(), &named) != 0 || held.st_dev != named.st_dev || held.st_ino != named.st_ino) continue;
    removeLeftoverStages(root);
    return lock;
  }
  return fail(kBusy);
}

Result<void> prepareRoot(const std::string& root) {
  if (auto made = makeFolders(root); !made) return made;
  return realDirectory(root);
}

Result<void> recoverRoot(const std::string& root) {
  std::string extension = root + "/extension";
  std::string previous = root + "/previous";
  struct stat st;
  if (lstat(extension.c_str(), &st) == 0) return realDirectory(extension);
  if (errno != ENOENT) return failErrno(errno);
  if (lstat(previous.c_str(), &st) != 0) return {};
  if (auto real = realDirectory(previous); !real) return real;
  return replaceExecutable(previous, extension);
}

// The stage is exchanged with `extension`, then with `previous`, so that at
// every instant both names hold whole folders (or `previous` nothing): a
// process killed anywhere leaves at most a stray stage behind.
Result<void> commitRelease(const std::string& root, std::string_view archive, const VerifiedRelease& rel) {
  auto stage = makeStage(root);
  if (!stage) return std::unexpected(stage.error());
  StageGuard guard(*stage);
  if (auto extracted = extract(archive, *stage, rel.record()); !extracted) return extracted;
  if (auto durable = flushStage(*stage); !durable) return durable;

  std::string extension = root + "/extension";
  std::string previous = root + "/previous";
  struct stat st;
  if (lstat(extension.c_str(), &st) != 0) {
    if (errno != ENOENT) return failErrno(errno);
    auto renamed = replaceExecutable(*stage, extension);
    if (!renamed) (void)recoverRoot(root);
    return renamed;
  }
  if (auto real = realDirectory(extension); !real) return real;
  if (auto swapped = swapDirectories(*stage, extension); !swapped) return swapped;
  // The stage now holds the replaced release. Removing `previous` first would
  // leave it half-removed if the process were killed meanwhile; exchanging
  // keeps it whole, and the guard then removes whatever it held.
  if (lstat(previous.c_str(), &st) != 0) {
    if (errno != ENOENT) return failErrno(errno);
    return replaceExecutable(*stage, previous);
  }
  return swapDirectories(*stage, previous);
}

}  // namespace tarn
