// changeFolderMode where Linux offers less: without /proc (a container or a
// sandbox without it mounted), and on kernels without fchmodat2 (before
// 6.6), played by a seccomp filter that answers as such a kernel does.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <functional>
#include <string>

#include "files.h"
#include "folder_mode.h"
#include "private_mounts.h"
#include "temp_dir.h"

namespace tarn {
namespace {

constexpr long kFchmodat2 = 452;  // on every architecture

// From here on this process gets ENOSYS for fchmodat2, as from a kernel that
// lacks it.
bool withoutFchmodat2() {
  sock_filter code[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kFchmodat2, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog program{static_cast<unsigned short>(sizeof code / sizeof code[0]), code};
  return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0 &&
         syscall(kFchmodat2, AT_FDCWD, ".", 0700, 0) != 0 && errno == ENOSYS;
}

// Runs `work` in a child process, so that a filter stays there; returns
// what it reports, empty for success.
std::string inChild(const std::function<std::string()>& work) {
  int report[2];
  if (pipe(report) != 0) return "no pipe";
  const pid_t pid = fork();
  if (pid == 0) {
    close(report[0]);
    const std::string failure = work();
    (void)!write(report[1], failure.data(), failure.size());
    _exit(0);
  }
  close(report[1]);
  std::string failure;
  char buffer[256];
  for (ssize_t n; (n = read(report[0], buffer, sizeof buffer)) > 0;) failure.append(buffer, static_cast<size_t>(n));
  close(report[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? failure : "the child did not finish";
}

// A folder its owner may not even read gets its mode, and a link in the
// folder's place is refused, its target untouched: through fchmodat2 where
// the kernel has it, else through a descriptor of the folder.
TEST(FolderMode, ChangesOnlyTheFolderWithoutProc) {
  test::PrivateMounts mounts;
  if (!mounts.unavailable().empty()) GTEST_SKIP() << mounts.unavailable();
  test::TempDir dir;
  ASSERT_TRUE(mounts.mountTmpfs("/proc"));
  const std::string folder = dir / "folder", target = dir / "target", link = dir / "link";
  ASSERT_EQ(mkdir(target.c_str(), 0700), 0);
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  for (const bool fchmodat2 : {true, false}) {
    const char* kernel = fchmodat2 ? "with fchmodat2" : "without fchmodat2";
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    ASSERT_EQ(chmod(folder.c_str(), 0), 0);
    const std::string failure = inChild([&]() -> std::string {
      if (!fchmodat2 && !withoutFchmodat2()) return "no seccomp filter";
      auto changed = changeFolderMode(AT_FDCWD, folder, [](mode_t present) -> mode_t { return present | 0750; });
      if (!changed) return "folder: " + changed.error().text;
      auto refused = changeFolderMode(AT_FDCWD, link, [](mode_t) -> mode_t { return 0777; });
      if (refused) return "the link was followed";
      if (refused.error().text != std::strerror(ENOTDIR)) return "link: " + refused.error().text;
      return "";
    });
    EXPECT_EQ(failure, "") << kernel;
    EXPECT_EQ(test::modeOf(folder), 0750) << kernel;
    EXPECT_EQ(test::modeOf(target), 0700) << kernel;
    ASSERT_EQ(rmdir(folder.c_str()), 0);
  }
}

}  // namespace
}  // namespace tarn
