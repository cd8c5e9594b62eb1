#include "file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <utility>

#include "descriptor.h"
#include "full_sync.h"

namespace tarn {
namespace {

// Makes (or finds) the folder `name` inside `parent` and opens it.
Result<Descriptor> enterFolder(int parent, const std::string& name, Links links) {
  if (::mkdirat(parent, name.c_str(), 0700) == 0) {
    // mkdir's mode passes through the umask; a folder we cannot list could
    // not be removed again.
    if (::fchmodat(parent, name.c_str(), 0700, 0) != 0) return failErrno(errno);
  } else if (errno != EEXIST) {
    return failErrno(errno);
  }
  int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (links == Links::refuse ? O_NOFOLLOW : 0);
  int fd = ::openat(parent, name.c_str(), flags);
  if (fd < 0) return failErrno(errno == ELOOP ? ENOTDIR : errno);
  return Descriptor(fd);
}

}  // namespace

Result<void> writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return failErrno(errno);
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

Result<void> syncFile(int fd) {
  if (::fsync(fd) != 0) return failErrno(errno);
  return {};
}

namespace {

// The one writer of whole files; `sync`, when given, runs before the close.
Result<void> writeFile(const std::string& path, std::string_view bytes, mode_t mode, const SyncFunction* sync,
                       int flags = O_TRUNC) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | flags, mode);
  if (fd < 0) return failErrno(errno);
  auto done = writeAll(fd, bytes);
  if (done && sync) done = (*sync)(fd);
  int closeErr = ::close(fd) == 0 ? 0 : errno;
  if (!done) return done;
  if (closeErr) return failErrno(closeErr);
  return {};
}

// A rename is an entry of the folder: it lasts once the folder is synced.
Result<void> syncFolderOf(const std::string& path, const SyncFunction& sync) {
  const std::size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  Descriptor fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() < 0) return failErrno(errno);
  return sync(fd.get());
}

}  // namespace

Result<void> writeWholeFile(const std::string& path, std::string_view bytes, mode_t mode) {
  return writeFile(path, bytes, mode, nullptr);
}

// A full flush each time: on macOS a file only fsynced may still be torn
// behind its new name after a power cut, and only a few small files per run
// come through here.
Result<void> replaceFile(const std::string& path, std::string_view bytes, mode_t mode) {
  return replaceFile(path, bytes, mode, fullSync);
}

// Without the sync before the rename, a power cut soon after could leave the
// name on an empty file: file systems may write the rename before the data.
Result<void> replaceFile(const std::string& path, std::string_view bytes, mode_t mode, const SyncFunction& sync) {
  // A leftover link or FIFO at the temporary name is removed, and one put
  // back in the meantime is refused: never written through nor waited on.
  const std::string temporary = path + ".new";
  ::unlink(temporary.c_str());
  auto written = writeFile(temporary, bytes, mode, &sync, O_TRUNC | O_NOFOLLOW | O_NONBLOCK);
  if (written) written = replaceExecutable(temporary, path);
  if (!written) {
    ::unlink(temporary.c_str());
    return written;
  }
  return syncFolderOf(path, sync);
}

Result<void> replaceExecutable(const std::string& from, const std::string& to) {
  if (std::rename(from.c_str(), to.c_str()) != 0) return failErrno(errno);
  return {};
}

Result<std::string> readUpTo(int fd, std::size_t limit) {
  std::string content;
  char buffer[65536];
  while (content.size() <= limit) {
    std::size_t want = std::min(sizeof buffer, limit + 1 - content.size());
    ssize_t n = ::read(fd, buffer, want);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return failErrno(errno);
    if (n == 0) break;
    content.append(buffer, static_cast<size_t>(n));
  }
  return content;
}

Result<std::string> readWholeFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return failErrno(errno);
  auto content = readUpTo(fd, std::string().max_size() - 1);
  ::close(fd);
  return content;
}

// The entry may be swapped after any earlier look: opening without following
// links and checking the descriptor refuses a link or a special file put
// there, and reading one byte past the limit refuses a file that grew.
Result<std::string> readRegularFile(const std::string& path, std::size_t limit, std::string_view refusal) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return errno == ELOOP ? fail(std::string(refusal)) : failErrno(errno);
  Descriptor file(fd);
  struct stat st;
  if (::fstat(fd, &st) != 0) return failErrno(errno);
  if (!S_ISREG(st.st_mode)) return fail(std::string(refusal));
  auto content = readUpTo(fd, limit);
  if (content && content->size() > limit) return fail(std::string(refusal));
  return content;
}

std::optional<fileId> fileIdOf(const std::string& path) {
  struct stat st;
  if (path.empty() || ::stat(path.c_str(), &st) != 0) return std::nullopt;
  return fileId{st.st_dev, st.st_ino};
}

bool pathExists(const std::string& path, Links links) {
  struct stat st;
  return (links == Links::follow ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st)) == 0;
}

bool sameFile(const std::string& a, const std::string& b) {
  const auto first = fileIdOf(a);
  return first && first == fileIdOf(b);
}

Result<void> makeFolders(const std::string& base, std::string_view rel, Links links) {
  Descriptor folder(::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder.get() < 0) return failErrno(errno);
  while (!rel.empty()) {
    std::size_t end = std::min(rel.find('/'), rel.size());
    if (end > 0) {
      auto next = enterFolder(folder.get(), std::string(rel.substr(0, end)), links);
      if (!next) return std::unexpected(next.error());
      folder = std::move(*next);
    }
    rel.remove_prefix(std::min(end + 1, rel.size()));
  }
  return {};
}

Result<void> makeFolders(const std::string& path) {
  // The deepest folder that exists already is where creation starts.
  std::size_t split = path.size();
  while (true) {
    struct stat st;
    std::string existing = split == 0 ? std::string(path.starts_with('/') ? "/" : ".") : path.substr(0, split);
    if (::stat(existing.c_str(), &st) == 0) {
      if (!S_ISDIR(st.st_mode)) return failErrno(ENOTDIR);
      return makeFolders(existing, std::string_view(path).substr(split), Links::follow);
    }
    if (errno != ENOENT || split == 0) return failErrno(errno);
    split = path.rfind('/', split - 1);
    if (split == std::string::npos) split = 0;
  }
}

}  // namespace tarn

#include <dirent.h>

#include <optional>
#include <vector>

namespace tarn {
namespace {

// A folder on the way down: who it is, and its subfolders still to remove.
struct Level {
  dev_t device;
  ino_t inode;
  std::string name;                   // its name in the folder above
  std::vector<std::string> children;  // subfolders not yet entered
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
  struct stat st;
  if (fd.get() < 0 && errno == EACCES) {
    if (::fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode) ||
        st.st_uid != ::geteuid() || ::fchmodat(parent, name.c_str(), (st.st_mode & 07777) | S_IRWXU, 0) != 0) {
      errno = EACCES;
      return fd;
    }
    fd = Descriptor(::openat(parent, name.c_str(), kFlags));
  }
  // Readable but not writable: its entries could not be removed. A failure
  // shows when they are.
  if (fd.get() >= 0 && ::fstat(fd.get(), &st) == 0 && st.st_uid == ::geteuid() && (st.st_mode & S_IRWXU) != S_IRWXU) {
    (void)::fchmod(fd.get(), (st.st_mode & 07777) | S_IRWXU);
  }
  return fd;
}

// Opens the folder `name` in `parent`, empties it of everything but
// subfolders and records it. An empty result: it is gone.
Result<std::optional<Descriptor>> enterLevel(int parent, const std::string& name, std::vector<Level>& levels) {
  Descriptor fd = openForRemoval(parent, name);
  if (fd.get() < 0) return errno == ENOENT ? Result<std::optional<Descriptor>>() : failErrno(errno);
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return failErrno(errno);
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
// depth, and no path grows with it.
Result<void> removeTree(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT ? Result<void>() : failErrno(errno);
  if (!S_ISDIR(st.st_mode)) {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return failErrno(errno);
    return {};
  }
  std::vector<Level> levels;
  auto top = enterLevel(AT_FDCWD, path, levels);
  if (!top) return std::unexpected(top.error());
  if (!*top) return {};
  Descriptor current = std::move(**top);
  while (levels.size() > 1 || !levels.back().children.empty()) {
    Level& level = levels.back();
    if (!level.children.empty()) {
      const std::string child = std::move(level.children.back());
      level.children.pop_back();
      auto next = enterLevel(current.get(), child, levels);
      if (!next) return std::unexpected(next.error());
      if (*next) current = std::move(**next);
      continue;
    }
    auto parent = leaveLevel(current.get(), levels[levels.size() - 2]);
    if (!parent) return std::unexpected(parent.error());
    current = std::move(*parent);
    const std::string name = std::move(level.name);
    levels.pop_back();
    if (::unlinkat(current.get(), name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) return failErrno(errno);
  }
  current = Descriptor(-1);
  if (::rmdir(path.c_str()) != 0 && errno != ENOENT) return failErrno(errno);
  return {};
}

}  // namespace tarn
