#include "file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <utility>

#include "descriptor.h"
#include "folder_mode.h"
#include "full_sync.h"

namespace tarn {
namespace {

// Makes (or finds) the folder `name` inside `parent` and opens it.
Result<Descriptor> enterFolder(int parent, const std::string& name, Links links, mode_t mode) {
  if (::mkdirat(parent, name.c_str(), mode) == 0) {
    // mkdir's mode passes through the umask; a folder we cannot list could
    // not be removed again.
    auto changed = changeFolderMode(parent, name, [mode](mode_t) { return mode; });
    if (!changed) return std::unexpected(changed.error());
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
  return syncFolder(slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash), sync);
}

}  // namespace

Result<void> syncFolder(const std::string& folder, const SyncFunction& sync) {
  Descriptor fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() < 0) return failErrno(errno);
  return sync(fd.get());
}

Result<void> writeWholeFile(const std::string& path, std::string_view bytes, mode_t mode) {
  return writeFile(path, bytes, mode, nullptr);
}

Result<void> writeWholeFile(const std::string& path, std::string_view bytes, mode_t mode, const SyncFunction& finish) {
  return writeFile(path, bytes, mode, &finish);
}

// O_EXCL: a link, FIFO or file of someone else's put back after the unlink
// is refused, never written through, waited on or truncated. A folder in the
// way stays, and is named as what it is.
Result<void> writeFreshFile(const std::string& path, std::string_view bytes, mode_t mode, const SyncFunction& finish) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
    struct stat st;
    if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return failErrno(EISDIR);
  }
  return writeFile(path, bytes, mode, &finish, O_EXCL | O_NOFOLLOW);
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
  const std::string temporary = temporaryName(path);
  auto written = writeFreshFile(temporary, bytes, mode, sync);
  if (written) written = renameOver(temporary, path);
  if (!written) {
    ::unlink(temporary.c_str());
    return written;
  }
  return syncFolderOf(path, sync);
}

std::string temporaryName(const std::string& path) { return path + ".new"; }

Result<void> renameOver(const std::string& from, const std::string& to) {
  if (std::rename(from.c_str(), to.c_str()) != 0) return failErrno(errno);
  return {};
}

// Straight into the result, in room that doubles as it fills: a buffer of
// its own on the stack would cost a short-lived process the faults of pages
// that nothing else touches.
Result<std::string> readUpTo(int fd, std::size_t limit, std::size_t expected) {
  const std::size_t most = limit + 1;
  std::string content;
  std::size_t filled = 0;
  while (filled < most) {
    if (filled == content.size()) {
      const std::size_t room = content.empty() ? (expected > 0 ? expected + 1 : 4096) : 2 * content.size();
      content.resize(std::min(room, most));
    }
    ssize_t n = ::read(fd, content.data() + filled, content.size() - filled);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return failErrno(errno);
    if (n == 0) break;
    filled += static_cast<size_t>(n);
  }
  content.resize(filled);
  return content;
}

Result<std::string> readWholeFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return failErrno(errno);
  auto content = readUpTo(fd, std::string().max_size() - 1);
  ::close(fd);
  return content;
}

namespace {

// The entry may be swapped after any earlier look: opening (without following
// a link when refused) and checking the descriptor refuses a link or a special
// file put there, and reading one byte past the limit refuses a file that
// grew. `absent` tells whether the failure was that nothing is there.
Result<std::string> readRegular(const std::string& path, const RegularFileRules& rules, bool& absent) {
  absent = false;
  const int noFollow = rules.links == Links::refuse ? O_NOFOLLOW : 0;
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | noFollow);
  if (fd < 0) {
    if (errno == ELOOP && noFollow) return fail(std::string(rules.notRegular));
    absent = errno == ENOENT || errno == ENOTDIR;
    return failErrno(errno);
  }
  Descriptor file(fd);
  struct stat st;
  if (::fstat(fd, &st) != 0) return failErrno(errno);
  if (!S_ISREG(st.st_mode)) return fail(std::string(rules.notRegular));
  auto content = readUpTo(fd, rules.limit, static_cast<std::size_t>(st.st_size));
  if (content && content->size() > rules.limit) return fail(std::string(rules.tooLong));
  return content;
}

}  // namespace

Result<std::string> readRegularFile(const std::string& path, const RegularFileRules& rules) {
  bool absent = false;
  return readRegular(path, rules, absent);
}

Result<std::string> readRegularFile(const std::string& path, std::size_t limit, std::string_view refusal) {
  return readRegularFile(path, {.limit = limit, .notRegular = refusal, .tooLong = refusal});
}

Result<std::optional<std::string>> readRegularFileIfPresent(const std::string& path, const RegularFileRules& rules) {
  bool absent = false;
  auto content = readRegular(path, rules, absent);
  if (!content && absent) return std::nullopt;
  if (!content) return std::unexpected(content.error());
  return std::move(*content);
}

std::optional<FileId> fileIdOf(const std::string& path) {
  struct stat st;
  if (path.empty() || ::stat(path.c_str(), &st) != 0) return std::nullopt;
  return FileId{st.st_dev, st.st_ino};
}

bool pathExists(const std::string& path, Links links) {
  struct stat st;
  return (links == Links::follow ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st)) == 0;
}

bool sameFile(const std::string& a, const std::string& b) {
  const auto first = fileIdOf(a);
  return first && first == fileIdOf(b);
}

Result<void> makeFolders(const std::string& base, std::string_view rel, Links links, mode_t mode) {
  Descriptor folder(::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder.get() < 0) return failErrno(errno);
  while (!rel.empty()) {
    std::size_t end = std::min(rel.find('/'), rel.size());
    if (end > 0) {
      auto next = enterFolder(folder.get(), std::string(rel.substr(0, end)), links, mode);
      if (!next) return std::unexpected(next.error());
      folder = std::move(*next);
    }
    rel.remove_prefix(std::min(end + 1, rel.size()));
  }
  return {};
}

Result<void> makeFolders(const std::string& path, mode_t mode) {
  // The deepest folder that exists already is where creation starts.
  std::size_t split = path.size();
  while (true) {
    struct stat st;
    std::string existing = split == 0 ? std::string(path.starts_with('/') ? "/" : ".") : path.substr(0, split);
    if (::stat(existing.c_str(), &st) == 0) {
      if (!S_ISDIR(st.st_mode)) return failErrno(ENOTDIR);
      if (split == path.size()) return {};  // all there: nothing to open
      return makeFolders(existing, std::string_view(path).substr(split), Links::follow, mode);
    }
    if (errno != ENOENT || split == 0) return failErrno(errno);
    split = path.rfind('/', split - 1);
    if (split == std::string::npos) split = 0;
  }
}

}  // namespace tarn
