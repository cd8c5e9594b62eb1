#include <dirent.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "lock_holder.h"

namespace tarn {
namespace {

bool sameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Whether process `pid` has `file` open, as far as we may look (our own
// processes): where /proc/locks's device numbers are not the ones stat
// gives (btrfs subvolumes), this ties a lock on the same inode to our file.
bool hasOpen(long pid, const struct stat& file) {
  const std::string folder = "/proc/" + std::to_string(pid) + "/fd";
  DIR* fds = ::opendir(folder.c_str());
  if (!fds) return false;
  bool found = false;
  while (const dirent* fd = ::readdir(fds)) {
    struct stat st;
    if (fd->d_name[0] != '.' && ::stat((folder + "/" + fd->d_name).c_str(), &st) == 0 && sameFile(st, file)) {
      found = true;
      break;
    }
  }
  ::closedir(fds);
  return found;
}

// The name the kernel keeps for a process; empty once it is gone.
std::string programOf(long pid) {
  std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(comm, name);
  return name;
}

// One line of /proc/locks that holds (not waits for) a flock() lock:
// "1: FLOCK  ADVISORY  WRITE 1234 fe:00:4711 0 EOF", the device's numbers in
// hex. Only flock() locks stop ours: POSIX and open file locks are apart.
std::optional<LockHolder> holderIn(const std::string& line, const struct stat& file) {
  std::istringstream in(line);
  std::string number, kind, advisory, mode, device;
  long pid = 0;
  if (!(in >> number >> kind) || kind != "FLOCK" || !(in >> advisory >> mode >> pid >> device)) return std::nullopt;
  unsigned major = 0, minor = 0;
  unsigned long long inode = 0;
  if (std::sscanf(device.c_str(), "%x:%x:%llu", &major, &minor, &inode) != 3) return std::nullopt;
  if (inode != file.st_ino) return std::nullopt;
  if (makedev(major, minor) != file.st_dev && (pid <= 0 || !hasOpen(pid, file))) return std::nullopt;
  if (pid <= 0) return LockHolder{};  // in a process namespace we cannot see
  return LockHolder{pid, programOf(pid)};
}

}  // namespace

// /proc/locks lists every lock of the system with its holder
// (proc_locks(5)); a waiter's line carries "->" after its number and is
// passed over, as its kind is not where a holder's is.
std::optional<LockHolder> lockHolder(const std::string& lockFile) {
  struct stat file;
  if (::lstat(lockFile.c_str(), &file) != 0 || !S_ISREG(file.st_mode)) return std::nullopt;
  std::ifstream locks("/proc/locks");
  for (std::string line; std::getline(locks, line);) {
    if (auto holder = holderIn(line, file)) return holder;
  }
  return std::nullopt;
}

}  // namespace tarn
