#include "uninstall.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "browser_folders.h"
#include "build_config.h"
#include "file_io.h"
#include "host_manifest_reader.h"
#include "host_registration.h"
#include "store.h"

namespace tarn {
namespace {

enum class Owner { none, ours, someoneElse };

// The updater copy that is being removed, looked up before anything is.
struct program {
  std::string path;
  std::optional<fileId> id;
};

// Whose manifest lies at `file`: ours when its exact "path", an absolute
// path, names the program being removed, whatever its spelling (a HOME with a
// trailing slash or reached through a link); when that program is gone
// already, only its own path text counts. A manifest that cannot be read as a
// browser reads it belongs to someone else.
Owner ownerOf(const std::string& file, const program& target) {
  auto manifest = readHostManifest(file);
  if (!manifest) return Owner::someoneElse;
  if (!*manifest) return Owner::none;
  const std::string& path = (*manifest)->path;
  if (!path.starts_with('/')) return Owner::someoneElse;
  const bool same = target.id ? fileIdOf(path) == target.id : path == target.path;
  return same ? Owner::ours : Owner::someoneElse;
}

// Removes our manifest from every browser's folder; true when any was there.
Result<bool> removeManifests(const program& target, const ReportLine& report) {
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
  const std::string updater = *root + "/tarn-updater";
  auto manifests = removeManifests(program{updater, fileIdOf(updater)}, report);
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
