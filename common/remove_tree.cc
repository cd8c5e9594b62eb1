#include "remove_tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "descriptor.h"
#include "folder_mode.h"
#include "mount_id.h"

namespace tarn {
namespace {

// A folder on the way down: who it is, and its subfolders still to remove.
struct Level {
  dev_t device;
  ino_t inode;
  std::string name;                   // its name in the folder above
  std::vector<std::string> children;  // subfolders not yet entered
  bool keeps = false;                 // something below it stays
};

// Removes every entry of the open folder `fd` that is not a folder (links
// included) and returns the names of its subfolders.
Result<std::vector<std::string>> clearFiles(int fd) {
  int listing = ::dup(fd);
  if (listing < 0) return failErrno(errno);
  DIR* dir = ::fdopendir(listing);
  if (!dir) {
    int err = errno;
    ::close(listing);
    return failErrno(err);
  }
  std::vector<std::string> folders;
  std::vector<std::string> others;
  while (true) {
    // readdir only sets errno on failure, and fstatat below may set it too.
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (!entry) break;
    std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    bool folder = entry->d_type == DT_DIR;
    if (entry->d_type == DT_UNKNOWN) {
      struct stat st;
      folder = ::fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
    }
    (folder ? folders : others).emplace_back(name);
  }
  int readErr = errno;
  ::closedir(dir);
  if (readErr) return failErrno(readErr);
  for (const std::string& name : others) {
    if (::unlinkat(fd, name.c_str(), 0) != 0 && errno != ENOENT) return failErrno(errno);
  }
  return folders;
}

// Opens the folder `name` in `parent`, never through a link; on failure the
// descriptor is -1 and errno says why. A folder of our own that we may not
// list or change is given its owner's rights first: we could do that anyway,
// and it could not be removed otherwise.
Descriptor openForRemoval(int parent, const std::string& name) {
  constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  Descriptor fd(::openat(parent, name.c_str(), kFlags));
  if (fd.get() < 0 && errno == EACCES) {
    if (!changeFolderMode(parent, name, [](mode_t present) -> mode_t { return present | S_IRWXU; })) {
      errno = EACCES;
      return fd;
    }
    fd = Descriptor(::openat(parent, name.c_str(), kFlags));
  }
  // Readable but not writable: its entries could not be removed. A failure
  // shows when they are.
  struct stat st;
  if (fd.get() >= 0 && ::fstat(fd.get(), &st) == 0 && st.st_uid == ::geteuid() && (st.st_mode & S_IRWXU) != S_IRWXU) {
    (void)::fchmod(fd.get(), (st.st_mode & 07777) | S_IRWXU);
  }
  return fd;
}

// Whether the folder `name` in `parent` (or `parent` itself, for an empty
// name) is another mount than the tree's: something mounted inside it, which
// is not ours to empty, also when it is a bind mount of the same file system.
// One that cannot be inspected is left to the open that follows.
bool elsewhere(int parent, const std::string& name, const MountId& tree) {
  const auto mount = mountIdAt(parent, name);
  return mount && *mount != tree;
}

// Opens the folder `name` in `parent`, empties it of everything but
// subfolders and records it. An empty result: it is gone, or it is another
// mount, looked at before anything is opened or changed, and left as it is
// with the folder above.
Result<std::optional<Descriptor>> enterLevel(int parent, const std::string& name, const MountId& tree,
                                             std::vector<Level>& levels) {
  const auto keep = [&levels] {
    levels.back().keeps = true;
    return std::optional<Descriptor>();
  };
  if (elsewhere(parent, name, tree)) return keep();
  Descriptor fd = openForRemoval(parent, name);
  if (fd.get() < 0) return errno == ENOENT ? Result<std::optional<Descriptor>>() : failErrno(errno);
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return failErrno(errno);
  if (elsewhere(fd.get(), "", tree)) return keep();
  auto children = clearFiles(fd.get());
  if (!children) return std::unexpected(children.error());
  levels.push_back({st.st_dev, st.st_ino, name, std::move(*children)});
  return std::optional<Descriptor>(std::move(fd));
}

// Opens the folder above `fd`, which must be the one the walk came from: a
// folder moved meanwhile must not lead the removal anywhere else.
Result<Descriptor> leaveLevel(int fd, const Level& above) {
  Descriptor parent(::openat(fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (parent.get() < 0) return failErrno(errno);
  struct stat st;
  if (::fstat(parent.get(), &st) != 0) return failErrno(errno);
  if (st.st_dev != above.device || st.st_ino != above.inode) return fail("folder moved while it was being removed");
  return parent;
}

}  // namespace

// Walks down one subfolder at a time with only the current folder open, and
// climbs back through "..", so each folder is visited once whatever the
// depth, and no path grows with it. A folder that keeps another mount stays,
// and so does each folder above it, as `rm --one-file-system` does.
Result<void> removeTree(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT ? Result<void>() : failErrno(errno);
  if (!S_ISDIR(st.st_mode)) {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return failErrno(errno);
    return {};
  }
  const auto tree = mountIdAt(AT_FDCWD, path);
  if (!tree) return errno == ENOENT ? Result<void>() : failErrno(errno);
  std::vector<Level> levels;
  auto top = enterLevel(AT_FDCWD, path, *tree, levels);
  if (!top) return std::unexpected(top.error());
  if (!*top) return {};
  Descriptor current = std::move(**top);
  while (levels.size() > 1 || !levels.back().children.empty()) {
    Level& level = levels.back();
    if (!level.children.empty()) {
      const std::string child = std::move(level.children.back());
      level.children.pop_back();
      auto next = enterLevel(current.get(), child, *tree, levels);
      if (!next) return std::unexpected(next.error());
      if (*next) current = std::move(**next);
      continue;
    }
    auto parent = leaveLevel(current.get(), levels[levels.size() - 2]);
    if (!parent) return std::unexpected(parent.error());
    current = std::move(*parent);
    const Level done = std::move(level);
    levels.pop_back();
    levels.back().keeps |= done.keeps;
    if (done.keeps) continue;
    if (::unlinkat(current.get(), done.name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) return failErrno(errno);
  }
  current = Descriptor(-1);
  // What rmdir says of a mount point, which is what stays.
  if (levels.back().keeps) return failErrno(EBUSY);
  if (::rmdir(path.c_str()) != 0 && errno != ENOENT) return failErrno(errno);
  return {};
}

}  // namespace tarn
