// Linux calls for the calls only macOS has, each written from Apple's manual
// page and mapped to the Linux call of the same meaning. Where the meaning
// differs, the comment says so; a flag the programs do not use is refused
// with ENOTSUP rather than guessed at.
#include <copyfile.h>
#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <mach-o/dyld.h>
#include <spawn.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/auxv.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "standin_control.h"

// glibc's own calls, whose header the macOS <sys/xattr.h> above replaces.
extern "C" {
ssize_t getxattr(const char* path, const char* name, void* value, size_t size);
ssize_t lgetxattr(const char* path, const char* name, void* value, size_t size);
int setxattr(const char* path, const char* name, const void* value, size_t size, int flags);
int lsetxattr(const char* path, const char* name, const void* value, size_t size, int flags);
ssize_t llistxattr(const char* path, char* list, size_t size);
}

namespace {

constexpr int kLinuxXattrCreate = 1;
constexpr int kLinuxXattrReplace = 2;

int failWith(int err) {
  errno = err;
  return -1;
}

}  // namespace

// rename(2): RENAME_SWAP exchanges both names, RENAME_EXCL refuses an
// existing `to`; renameat2's RENAME_EXCHANGE and RENAME_NOREPLACE mean the
// same. Differs: macOS swaps only on APFS and HFS+ and says ENOTSUP
// elsewhere, Linux on the file systems that implement the exchange, EINVAL
// elsewhere. macOS's other flags (RENAME_NOFOLLOW_ANY, ...) are refused.
extern "C" int renameatx_np(int fromfd, const char* from, int tofd, const char* to, unsigned int flags) {
  if (flags & ~(RENAME_SWAP | RENAME_EXCL)) return failWith(ENOTSUP);
  if ((flags & RENAME_SWAP) && (flags & RENAME_EXCL)) return failWith(EINVAL);
  unsigned int linuxFlags = (flags & RENAME_SWAP ? RENAME_EXCHANGE : 0) | (flags & RENAME_EXCL ? RENAME_NOREPLACE : 0);
  return renameat2(fromfd, from, tofd, to, linuxFlags);
}

namespace {

std::atomic<unsigned long> fullFsyncs{0};
std::atomic<bool> fullFsyncRefused{false};

// Each request also appends the file's path to $TARN_STANDIN_FULLFSYNC_LOG,
// so that a test can count a child process's requests.
void logFullFsync(int fd) {
  const char* log = getenv("TARN_STANDIN_FULLFSYNC_LOG");
  if (!log || !*log) return;
  char path[4096];
  ssize_t n = readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), path, sizeof path - 1);
  std::string line = (n > 0 ? std::string(path, static_cast<size_t>(n)) : std::string("?")) + "\n";
  int out = open(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (out < 0) return;
  (void)!write(out, line.data(), line.size());
  close(out);
}

}  // namespace

namespace tarn::standin {
unsigned long fullFsyncCalls() { return fullFsyncs.load(); }
void refuseFullFsync(bool refuse) { fullFsyncRefused = refuse; }
}  // namespace tarn::standin

// fcntl(2): F_FULLFSYNC asks the drive to write all it holds in its cache.
// Linux's fsync already flushes the drive's cache for the file, so it is the
// nearest call. Differs: macOS empties the whole drive's cache, every file's,
// which is why it is slow there; the stand-in's cost says nothing of that,
// only the count of requests does. Every other command is Linux's own, passed
// on as glibc passes its third argument: as a pointer-sized value.
extern "C" int tarn_standin_fcntl(int fd, int cmd, ...) {
  va_list args;
  va_start(args, cmd);
  void* arg = va_arg(args, void*);
  va_end(args);
  if (cmd != F_FULLFSYNC) return (fcntl)(fd, cmd, arg);
  ++fullFsyncs;
  logFullFsync(fd);
  if (fullFsyncRefused) return failWith(ENOTSUP);
  return fsync(fd);
}

// getxattr(2) and setxattr(2). macOS names attributes without a namespace;
// Linux keeps a program's own in "user.", so a name is read and written
// there. A missing attribute is ENOATTR, as on macOS, where Linux says
// ENODATA. Differs: Linux refuses user attributes on symbolic links (EPERM).
// `position` is for resource forks only and must be 0; options other than
// XATTR_NOFOLLOW, XATTR_CREATE and XATTR_REPLACE are refused.
namespace {

template <typename T>
T asMacError(T rc) {
  if (rc < 0 && errno == ENODATA) errno = ENOATTR;
  return rc;
}

}  // namespace

ssize_t getxattr(const char* path, const char* name, void* value, size_t size, uint32_t position, int options) {
  if (position != 0 || (options & ~XATTR_NOFOLLOW)) return failWith(EINVAL);
  const std::string linuxName = std::string("user.") + name;
  return asMacError(options & XATTR_NOFOLLOW ? lgetxattr(path, linuxName.c_str(), value, size)
                                             : getxattr(path, linuxName.c_str(), value, size));
}

int setxattr(const char* path, const char* name, const void* value, size_t size, uint32_t position, int options) {
  if (position != 0 || (options & ~(XATTR_NOFOLLOW | XATTR_CREATE | XATTR_REPLACE))) return failWith(EINVAL);
  const std::string linuxName = std::string("user.") + name;
  int flags = (options & XATTR_CREATE ? kLinuxXattrCreate : 0) | (options & XATTR_REPLACE ? kLinuxXattrReplace : 0);
  return asMacError(options & XATTR_NOFOLLOW ? lsetxattr(path, linuxName.c_str(), value, size, flags)
                                             : setxattr(path, linuxName.c_str(), value, size, flags));
}

// dyld(3): the path of the main executable, "a path" to it and not "a real
// path": the one it was started by, which may go through a symbolic link.
// Linux keeps that path in the auxiliary vector (AT_EXECFN), as given to
// execve. -1 and the size needed when the buffer is too small.
extern "C" int _NSGetExecutablePath(char* buf, uint32_t* bufsize) {
  const auto* path = reinterpret_cast<const char*>(getauxval(AT_EXECFN));
  if (!path) return -1;
  const uint32_t needed = static_cast<uint32_t>(strlen(path)) + 1;
  if (!buf || *bufsize < needed) {
    *bufsize = needed;
    return -1;
  }
  memcpy(buf, path, needed);
  return 0;
}

// dlopen(3) by the full path of a library every Mac has: Debian's library of
// the same name and version. Differs: the library behind the name is
// Debian's build (libcurl with OpenSSL and Debian's trust store), not
// Apple's. Other paths are opened as given.
extern "C" void* tarn_standin_dlopen(const char* path, int mode) {
  static const std::map<std::string, std::string> kSystemLibraries = {
      {"/usr/lib/libcurl.4.dylib", "libcurl.so.4"},
  };
  if (path) {
    if (auto it = kSystemLibraries.find(path); it != kSystemLibraries.end()) path = it->second.c_str();
  }
  return (dlopen)(path, mode);
}

// copyfile(3) with COPYFILE_ALL, COPYFILE_RECURSIVE, COPYFILE_EXCL,
// COPYFILE_RUN_IN_PLACE and the NOFOLLOW flags: the data, the extended
// attributes, the mode and the times of each entry; a link below a copied
// folder is copied as a link. As the manual page says, a `to` that is a
// folder receives `from` inside it (its contents when `from` ends in "/",
// merged with what is there), and with COPYFILE_EXCL an existing `to` fails
// with EEXIST; with COPYFILE_RUN_IN_PLACE an entry in quarantine gives its
// copy that quarantine with QTN_FLAG_DO_NOT_TRANSLOCATE added. Differs: of
// Linux's attributes only the "user." ones are copied (macOS copies all it
// may), ACLs and file flags are not copied, and special files are refused
// with ENOTSUP. A state object is refused.
namespace {

constexpr copyfile_flags_t kCopyFlagsServed = COPYFILE_ALL | COPYFILE_RECURSIVE | COPYFILE_EXCL |
                                              COPYFILE_NOFOLLOW_SRC | COPYFILE_NOFOLLOW_DST | COPYFILE_RUN_IN_PLACE;

// The quarantine's first field is its flags in hexadecimal
// ("0083;5f3c1a2b;Safari;..."). An item whose quarantine holds
// QTN_FLAG_DO_NOT_TRANSLOCATE is not translocated (SecTranslocate.h); the
// flag's value is in a private header, and is what copyfile sets.
constexpr unsigned long kDoNotTranslocate = 0x0100;
constexpr const char* kQuarantine = "user.com.apple.quarantine";

int letRunInPlace(const std::string& to) {
  char value[512];
  const ssize_t n = lgetxattr(to.c_str(), kQuarantine, value, sizeof value);
  if (n < 0) return errno == ENODATA || errno == ENOTSUP ? 0 : -1;
  const std::string quarantine(value, static_cast<size_t>(n));
  const size_t end = quarantine.find(';');
  char* parsed = nullptr;
  const unsigned long flags = strtoul(quarantine.c_str(), &parsed, 16);
  if (end == std::string::npos || parsed != quarantine.c_str() + end) return 0;
  char hex[24];
  snprintf(hex, sizeof hex, "%04lx", flags | kDoNotTranslocate);
  const std::string updated = hex + quarantine.substr(end);
  return lsetxattr(to.c_str(), kQuarantine, updated.data(), updated.size(), 0);
}

int copyAttributes(const std::string& from, const std::string& to) {
  ssize_t size = llistxattr(from.c_str(), nullptr, 0);
  if (size < 0) return errno == ENOTSUP ? 0 : -1;
  std::vector<char> names(static_cast<size_t>(size));
  size = llistxattr(from.c_str(), names.data(), names.size());
  if (size < 0) return -1;
  for (const char* name = names.data(); name < names.data() + size; name += strlen(name) + 1) {
    if (strncmp(name, "user.", 5) != 0) continue;
    ssize_t length = lgetxattr(from.c_str(), name, nullptr, 0);
    if (length < 0) return -1;
    std::vector<char> value(static_cast<size_t>(length));
    length = lgetxattr(from.c_str(), name, value.data(), value.size());
    if (length < 0 || lsetxattr(to.c_str(), name, value.data(), static_cast<size_t>(length), 0) != 0) return -1;
  }
  return 0;
}

int copyData(const std::string& from, const std::string& to, const struct stat& st, copyfile_flags_t flags) {
  int in = open(from.c_str(), O_RDONLY | O_CLOEXEC | (flags & COPYFILE_NOFOLLOW_SRC ? O_NOFOLLOW : 0));
  if (in < 0) return -1;
  int out = open(to.c_str(),
                 O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | (flags & COPYFILE_NOFOLLOW_DST ? O_NOFOLLOW : 0) |
                     (flags & COPYFILE_EXCL ? O_EXCL : 0),
                 0600);
  int rc = out < 0 ? -1 : 0;
  char buffer[65536];
  for (ssize_t n; rc == 0 && (n = read(in, buffer, sizeof buffer)) != 0;) {
    if (n < 0 || write(out, buffer, static_cast<size_t>(n)) != n) rc = -1;
  }
  if (rc == 0) rc = fchmod(out, st.st_mode & 07777);
  const int err = errno;
  close(in);
  if (out >= 0) close(out);
  errno = err;
  return rc;
}

bool isFolder(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

int copyEntry(const std::string& from, const std::string& to, copyfile_flags_t flags, bool top) {
  struct stat st;
  const bool follow = top && !(flags & COPYFILE_NOFOLLOW_SRC);
  if ((follow ? stat(from.c_str(), &st) : lstat(from.c_str(), &st)) != 0) return -1;
  if (S_ISLNK(st.st_mode)) {
    std::vector<char> target(static_cast<size_t>(st.st_size) + 1);
    ssize_t n = readlink(from.c_str(), target.data(), target.size());
    if (n < 0) return -1;
    return symlink(std::string(target.data(), static_cast<size_t>(n)).c_str(), to.c_str());
  }
  if (S_ISDIR(st.st_mode)) {
    if (!(flags & COPYFILE_RECURSIVE)) return failWith(ENOTSUP);
    if (mkdir(to.c_str(), 0700) != 0 && !(errno == EEXIST && isFolder(to))) return -1;
    DIR* dir = opendir(from.c_str());
    if (!dir) return -1;
    std::vector<std::string> names;
    while (const dirent* entry = readdir(dir)) {
      if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0) names.emplace_back(entry->d_name);
    }
    closedir(dir);
    for (const std::string& name : names) {
      if (copyEntry(from + "/" + name, to + "/" + name, flags, false) != 0) return -1;
    }
  } else if (S_ISREG(st.st_mode)) {
    if (copyData(from, to, st, flags) != 0) return -1;
  } else {
    return failWith(ENOTSUP);
  }
  if (copyAttributes(from, to) != 0) return -1;
  if ((flags & COPYFILE_RUN_IN_PLACE) && letRunInPlace(to) != 0) return -1;
  // The folder's own mode last, so that a read-only folder could be filled.
  if (chmod(to.c_str(), st.st_mode & 07777) != 0) return -1;
  const struct timespec times[2] = {st.st_atim, st.st_mtim};
  return utimensat(AT_FDCWD, to.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

}  // namespace

extern "C" int copyfile(const char* from, const char* to, copyfile_state_t state, copyfile_flags_t flags) {
  if (state || (flags & ~kCopyFlagsServed) || (flags & COPYFILE_ALL) != COPYFILE_ALL) return failWith(ENOTSUP);
  struct stat st;
  const bool exists = ((flags & COPYFILE_NOFOLLOW_DST) ? lstat(to, &st) : stat(to, &st)) == 0;
  if (exists && (flags & COPYFILE_EXCL)) return failWith(EEXIST);
  std::string target = to;
  const std::string_view source = from;
  if (exists && S_ISDIR(st.st_mode) && !source.ends_with('/')) {
    target += "/" + std::string(source.substr(source.find_last_of('/') + 1));
  }
  return copyEntry(from, target, flags, true);
}

// posix_spawnattr_setflags(3): with POSIX_SPAWN_CLOEXEC_DEFAULT the child
// gets only the descriptors that the file actions name: the targets of
// dup2 and open, and those of posix_spawn_file_actions_addinherit_np, which
// are inherited even when marked close-on-exec. glibc has no such flag; the
// stand-in notes the flag and the names beside the system's objects and, at
// the spawn, adds the closing of every other descriptor to the actions.
// Differs: a named descriptor above 2 is refused with ENOTSUP (the programs
// name only the standard ones), and the caller's actions keep the added
// closing afterwards.
namespace {

struct SpawnNotes {
  std::mutex lock;
  std::set<const void*> closeByDefault;        // attributes with the flag
  std::map<const void*, std::set<int>> named;  // descriptors per actions object
};

SpawnNotes& notes() {
  static SpawnNotes n;
  return n;
}

void name(const posix_spawn_file_actions_t* actions, int fd) {
  std::lock_guard guard(notes().lock);
  notes().named[actions].insert(fd);
}

}  // namespace

extern "C" int tarn_standin_spawnattr_init(posix_spawnattr_t* attr) {
  {
    std::lock_guard guard(notes().lock);
    notes().closeByDefault.erase(attr);
  }
  return (posix_spawnattr_init)(attr);
}

extern "C" int tarn_standin_spawnattr_setflags(posix_spawnattr_t* attr, short flags) {
  if (int rc = (posix_spawnattr_setflags)(attr, static_cast<short>(flags & ~POSIX_SPAWN_CLOEXEC_DEFAULT)); rc != 0) {
    return rc;
  }
  std::lock_guard guard(notes().lock);
  if (flags & POSIX_SPAWN_CLOEXEC_DEFAULT) {
    notes().closeByDefault.insert(attr);
  } else {
    notes().closeByDefault.erase(attr);
  }
  return 0;
}

extern "C" int tarn_standin_file_actions_init(posix_spawn_file_actions_t* actions) {
  {
    std::lock_guard guard(notes().lock);
    notes().named.erase(actions);
  }
  return (posix_spawn_file_actions_init)(actions);
}

extern "C" int tarn_standin_file_actions_adddup2(posix_spawn_file_actions_t* actions, int fd, int newfd) {
  int rc = (posix_spawn_file_actions_adddup2)(actions, fd, newfd);
  if (rc == 0) name(actions, newfd);
  return rc;
}

extern "C" int tarn_standin_file_actions_addopen(posix_spawn_file_actions_t* actions, int fd, const char* path,
                                                 int oflag, mode_t mode) {
  int rc = (posix_spawn_file_actions_addopen)(actions, fd, path, oflag, mode);
  if (rc == 0) name(actions, fd);
  return rc;
}

// glibc clears close-on-exec for a dup2 of a descriptor onto itself: the
// inheritance macOS asks for.
extern "C" int posix_spawn_file_actions_addinherit_np(posix_spawn_file_actions_t* actions, int fd) {
  if (fd < 0) return EBADF;
  int rc = (posix_spawn_file_actions_adddup2)(actions, fd, fd);
  if (rc == 0) name(actions, fd);
  return rc;
}

extern "C" int tarn_standin_spawn(pid_t* pid, const char* path, const posix_spawn_file_actions_t* actions,
                                  const posix_spawnattr_t* attr, char* const argv[], char* const envp[]) {
  std::set<int> named;
  {
    std::lock_guard guard(notes().lock);
    if (!attr || !notes().closeByDefault.contains(attr)) return (posix_spawn)(pid, path, actions, attr, argv, envp);
    if (auto it = notes().named.find(actions); it != notes().named.end()) named = it->second;
  }
  if (!actions || (!named.empty() && *named.rbegin() > STDERR_FILENO)) return ENOTSUP;
  auto* editable = const_cast<posix_spawn_file_actions_t*>(actions);
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (named.contains(fd)) continue;
    if (int rc = posix_spawn_file_actions_addclose(editable, fd); rc != 0) return rc;
  }
  if (int rc = posix_spawn_file_actions_addclosefrom_np(editable, STDERR_FILENO + 1); rc != 0) return rc;
  return (posix_spawn)(pid, path, actions, attr, argv, envp);
}
