#include "uninstall.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <optional>
#include <string_view>
#include <vector>

#include "browser_folders.h"
#include "build_config.h"
#include "file_io.h"
#include "full_sync.h"
#include "host_manifest_reader.h"
#include "host_registration.h"
#include "remove_tree.h"
#include "root_layout.h"
#include "store.h"

namespace tarn {
namespace {

enum class Owner { none, ours, someoneElse };

// The updater copy that is being removed, looked up before anything is.
struct Program {
  std::string path;
  std::optional<FileId> id;
};

// Whose manifest lies at `file`: ours when its exact "path", an absolute
// path, names the program being removed, whatever its spelling (a HOME with a
// trailing slash or reached through a link); when that program is gone
// already, only its own path text counts. A manifest that cannot be read as a
// browser reads it belongs to someone else.
Owner ownerOf(const std::string& file, const Program& target) {
  auto manifest = readHostManifest(file);
  if (!manifest) return Owner::someoneElse;
  if (!*manifest) return Owner::none;
  const std::string& path = (*manifest)->path;
  if (!path.starts_with('/')) return Owner::someoneElse;
  const bool same = target.id ? fileIdOf(path) == target.id : path == target.path;
  return same ? Owner::ours : Owner::someoneElse;
}

// A manifest's temporary file, which an installation killed before its
// rename leaves: only our registration writes that name, and no browser
// reads it. A link there goes as a link; a folder there is not ours.
Result<void> removeTemporary(const std::string& file, const ReportLine& report) {
  const std::string temporary = temporaryName(file);
  struct stat st;
  if (::lstat(temporary.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return {};
  if (::unlink(temporary.c_str()) != 0) return errno == ENOENT ? Result<void>() : failErrno(errno);
  report("removed " + temporary);
  return {};
}

// Removes our manifest, and its temporary file, from every browser's folder;
// true when a manifest was there.
Result<bool> removeManifests(const UserEnvironment& env, const Program& target, const ReportLine& report) {
  auto folders = browserFolders(env);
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
    if (auto cleared = removeTemporary(file, report); !cleared) return std::unexpected(cleared.error());
  }
  return removed;
}

// The folder that holds the root and its aside names.
std::string parentFolder(const std::string& root) {
  const std::size_t slash = root.rfind('/');
  return slash == std::string::npos ? "." : root.substr(0, slash);
}

// Where earlier runs moved roots aside: root_layout::aside(root), or, when that
// one was stuck, the same with "-" and a suffix. Sorted, so reports keep an order.
std::vector<std::string> asideFolders(const std::string& root) {
  const std::size_t slash = root.rfind('/');
  const std::string parent = parentFolder(root);
  const std::string plain = root_layout::aside(root.substr(slash + 1));
  std::vector<std::string> found;
  DIR* folder = ::opendir(parent.c_str());
  if (!folder) return found;
  while (const dirent* entry = ::readdir(folder)) {
    const std::string_view name = entry->d_name;
    if (name == plain || name.starts_with(plain + "-")) found.push_back(parent + "/" + std::string(name));
  }
  ::closedir(folder);
  std::sort(found.begin(), found.end());
  return found;
}

// A name to move the root to that no stuck leftover holds.
Result<std::string> freshAside(const std::string& root) {
  std::string aside = root_layout::aside(root);
  if (!pathExists(aside, Links::refuse)) return aside;
  aside += "-XXXXXX";
  if (!::mkdtemp(aside.data())) return failErrno(errno);
  return aside;  // an empty folder, which the rename replaces
}

// Removes a folder moved aside and reports it as `shown`. One that cannot be
// removed (another user's, say) is named and left: it must not keep the
// installation itself on disk.
bool removeAside(const std::string& aside, const std::string& shown, const ReportLine& report) {
  auto cleared = removeTree(aside);
  report(cleared ? "removed " + shown : "could not remove " + aside + ": " + cleared.error().text);
  return bool(cleared);
}

// Moves the root aside in one step before removing it, so that an updater
// started meanwhile finds either the whole root or none. A removal cut short
// leaves the aside folder, which the next run removes.
Result<bool> removeRoot(const std::string& root, const ReportLine& report) {
  bool removed = false;
  for (const std::string& leftover : asideFolders(root)) removed |= removeAside(leftover, leftover, report);
  if (!pathExists(root, Links::refuse)) return removed;
  auto aside = freshAside(root);
  if (!aside) return std::unexpected(aside.error());
  if (auto moved = renameOver(root, *aside); !moved) {
    if (*aside != root_layout::aside(root)) ::rmdir(aside->c_str());  // the one freshAside made
    return std::unexpected(moved.error());
  }
  // The move lasts through a power cut only once the folder that holds both
  // names is flushed. Before that, a cut could keep the removals below it
  // but not the move, and bring the root back half-removed under its name.
  if (auto flushed = syncFolder(parentFolder(root), fullSync); !flushed) return std::unexpected(flushed.error());
  (void)removeAside(*aside, root, report);
  return true;
}

}  // namespace

Result<void> uninstall(const ReportLine& report) {
  const UserEnvironment env = userEnvironment();
  auto root = defaultRoot(env);
  if (!root) return std::unexpected(root.error());
  // Only a real folder can hold the lock; a link or file in the root's place
  // is removed as it is, never followed. An update.lock that cannot be the
  // lock keeps every updater out already, and goes with the root.
  std::optional<RootLock> lock;
  struct stat st;
  const bool present = ::lstat(root->c_str(), &st) == 0;
  if (!present && errno != ENOENT && errno != ENOTDIR) return failErrno(errno);
  if (present && S_ISDIR(st.st_mode) && usableLockFile(*root)) {
    auto taken = lockRoot(*root);
    if (!taken) return std::unexpected(taken.error());
    lock.emplace(std::move(*taken));
  }
  const std::string updaterPath = root_layout::path(*root, root_layout::kUpdater);
  auto manifests = removeManifests(env, Program{updaterPath, fileIdOf(updaterPath)}, report);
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
