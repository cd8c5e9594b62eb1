#include "file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <utility>

namespace tarn {
namespace {

// Closes a descriptor on every way out.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Descriptor& operator=(Descriptor&& other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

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

Result<void> writeWholeFile(const std::string& path, std::string_view bytes, mode_t mode) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return failErrno(errno);
  auto written = writeAll(fd, bytes);
  int closeErr = ::close(fd) == 0 ? 0 : errno;
  if (!written) return written;
  if (closeErr) return failErrno(closeErr);
  return {};
}

Result<void> replaceFile(const std::string& path, std::string_view bytes, mode_t mode) {
  const std::string temporary = path + ".new";
  auto written = writeWholeFile(temporary, bytes, mode);
  if (written) written = replaceExecutable(temporary, path);
  if (!written) ::unlink(temporary.c_str());
  return written;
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
