#include "uninstall.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <optional>

#include "browser_folders.h"
#include "build_config.h"
#include "file_io.h"
#include "host_registration.h"
#include "json.h"
#include "store.h"

namespace tarn {
namespace {

// Far above any host manifest; a longer file is not ours.
constexpr std::size_t kManifestLimit = 65536;

enum class Owner { none, ours, someoneElse };

// Whose manifest lies at `file`: ours only when it names `target` as its
// program. Anything that cannot be read or decoded belongs to someone else.
Owner ownerOf(const std::string& file, const std::string& target) {
  // Non-blocking, so that a FIFO in the way cannot hold us up.
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return errno == ENOENT || errno == ENOTDIR ? Owner::none : Owner::someoneElse;
  auto bytes = readUpTo(fd, kManifestLimit);
  ::close(fd);
  if (!bytes || bytes->size() > kManifestLimit) return Owner::someoneElse;
  std::string path;
  const std::array<json::Field, 1> fields{{{"path", &path}}};
  if (!json::decodeLenient(*bytes, json::Record{"manifest", fields})) return Owner::someoneElse;
  return path == target ? Owner::ours : Owner::someoneElse;
}

// Removes our manifest from every browser's folder; true when any was there.
Result<bool> removeManifests(const std::string& target, const ReportLine& report) {
  auto folders = browserFolders();
  if (!folders) return std::unexpected(folders.error());
  bool removed = false;
  for (const BrowserFolder& browser : *folders) {
    const std::string file = hostManifestFile(browser.path);
    switch (ownerOf(file, target)) {
      case Owner::none: break;
      case Owner::someoneElse: report("kept " + file + ": it belongs to another program"); break;
      case Owner::ours:
        if (::unlink(file.c_str()) != 0 && errno != ENOENT) return failErrno(errno);
        report("removed " + file);
        removed = true;
        break;
    }
  }
  return removed;
}

bool exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

// Moves the root aside in one step before removing it, so that an updater
// started meanwhile finds either the whole root or none. A removal cut short
// leaves the aside folder, which the next run removes.
Result<bool> removeRoot(const std::string& root, const ReportLine& report) {
  const std::string aside = root + ".removing";
  const bool leftover = exists(aside);
  if (leftover) {
    if (auto cleared = removeTree(aside); !cleared) return std::unexpected(cleared.error());
    report("removed " + aside);
  }
  if (!exists(root)) return leftover;
  if (auto moved = replaceExecutable(root, aside); !moved) return std::unexpected(moved.error());
  if (auto cleared = removeTree(aside); !cleared) return std::unexpected(cleared.error());
  report("removed " + root);
  return true;
}

}  // namespace

Result<void> uninstall(const ReportLine& report) {
  auto root = defaultRoot();
  if (!root) return std::unexpected(root.error());
  // Only a real folder can hold the lock; a link or file in the root's place
  // is removed as it is, never followed.
  std::optional<RootLock> lock;
  struct stat st;
  const bool present = ::lstat(root->c_str(), &st) == 0;
  if (!present && errno != ENOENT && errno != ENOTDIR) return failErrno(errno);
  if (present && S_ISDIR(st.st_mode)) {
    auto taken = lockRoot(*root);
    if (!taken) return std::unexpected(taken.error());
    lock.emplace(std::move(*taken));
  }
  auto manifests = removeManifests(*root + "/tarn-updater", report);
  if (!manifests) return std::unexpected(manifests.error());
  auto folder = removeRoot(*root, report);
  if (!folder) return std::unexpected(folder.error());
  if (!*manifests && !*folder) {
    report("Tarn Beta is not installed");
    return {};
  }
  report("now remove the extension on the browser's extensions page (" + std::string(config::extensionsPage) +
         "): the browser still lists its folder");
  return {};
}

}  // namespace tarn
