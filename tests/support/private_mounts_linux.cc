#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "private_mounts.h"

namespace tarn::test {
namespace {

bool succeeded(int result, const std::string& what) {
  if (result == 0) return true;
  ADD_FAILURE() << what << ": " << std::strerror(errno);
  return false;
}

}  // namespace

PrivateMounts::PrivateMounts() {
  if (geteuid() != 0) {
    unavailable_ = "needs root to mount";
    return;
  }
  home_ = open("/proc/self/ns/mnt", O_RDONLY | O_CLOEXEC);
  if (home_ < 0 || unshare(CLONE_NEWNS) != 0) {
    unavailable_ = std::string("no mount namespace of our own: ") + std::strerror(errno);
    // Never left, so there is nowhere to go back to (a container without
    // CAP_SYS_ADMIN refuses both the unshare and the setns).
    if (home_ >= 0) close(home_);
    home_ = -1;
    return;
  }
  // Without the recursive private mark, mounts made here would reach the
  // namespace we came from.
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    unavailable_ = std::string("mounts here would reach the namespace we came from: ") + std::strerror(errno);
  }
}

PrivateMounts::~PrivateMounts() {
  for (auto it = mounted_.rbegin(); it != mounted_.rend(); ++it) umount2(it->c_str(), MNT_DETACH);
  if (home_ >= 0) {
    EXPECT_EQ(setns(home_, CLONE_NEWNS), 0) << std::strerror(errno);
    close(home_);
  }
}

bool PrivateMounts::mountTmpfs(const std::string& at) {
  if (!succeeded(mount("tmpfs", at.c_str(), "tmpfs", 0, "mode=0700"), "tmpfs at " + at)) return false;
  mounted_.push_back(at);
  return true;
}

bool PrivateMounts::bind(const std::string& from, const std::string& to) {
  if (!succeeded(mount(from.c_str(), to.c_str(), nullptr, MS_BIND, nullptr), "bind " + from + " at " + to)) {
    return false;
  }
  mounted_.push_back(to);
  return true;
}

bool PrivateMounts::bindReadOnly(const std::string& from, const std::string& to) {
  if (!bind(from, to)) return false;
  // A bind mount takes its flags only when it is mounted again.
  return succeeded(mount(nullptr, to.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr),
                   "read-only at " + to);
}

bool PrivateMounts::unmount(const std::string& at) {
  if (!succeeded(umount2(at.c_str(), MNT_DETACH), "unmount " + at)) return false;
  std::erase(mounted_, at);
  return true;
}

}  // namespace tarn::test
