// Mode changes against an entry swapped for a link right after it was looked
// at, as a process racing the remover or the folder maker could swap it. This
// program's own chmod and fchmodat (and on Linux syscall, which reaches
// fchmodat2) take the place of the system's: armed, they make the swap, then
// let the change run. The program's definitions serve its own code on both
// systems, and dlsym(RTLD_NEXT) finds the system's: on macOS it looks in the
// libraries the program was linked with for the definition its caller would
// use without its own (dlsym(3), dyld's manual page).

#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include "case_name.h"
#include "file_io.h"
#include "files.h"
#include "remove_tree.h"
#include "temp_dir.h"

namespace {

// The folder to swap for a link to `target` at the next mode change.
struct {
  std::string folder;
  std::string target;
} armed;

}  // namespace

// Also called by the watch on this platform's other ways to change a mode
// (link_swap_<platform>.cc, where there is one).
void swapIfArmed() {
  if (armed.folder.empty()) return;
  const std::string folder = std::exchange(armed.folder, "");
  if (rename(folder.c_str(), (folder + ".moved").c_str()) != 0) ADD_FAILURE() << "rename " << folder;
  if (symlink(armed.target.c_str(), folder.c_str()) != 0) ADD_FAILURE() << "symlink " << folder;
}

namespace {

template <class Function>
Function* real(const char* name) {
  return reinterpret_cast<Function*>(dlsym(RTLD_NEXT, name));
}

// glibc declares both calls non-throwing, macOS does not: each
// replacement is noexcept exactly when the system's own declaration is.
constexpr bool kChmodNoexcept = noexcept(::chmod("", 0));
constexpr bool kFchmodatNoexcept = noexcept(::fchmodat(0, "", 0, 0));

}  // namespace

extern "C" int chmod(const char* path, mode_t mode) noexcept(kChmodNoexcept) {
  swapIfArmed();
  return real<int(const char*, mode_t)>("chmod")(path, mode);
}

extern "C" int fchmodat(int fd, const char* path, mode_t mode, int flags) noexcept(kFchmodatNoexcept) {
  swapIfArmed();
  return real<int(int, const char*, mode_t, int)>("fchmodat")(fd, path, mode, flags);
}

namespace tarn {
namespace {

using test::modeOf;
using test::readFile;
using test::TempDir;
using test::writeFile;

constexpr uid_t kNobody = 65534;

// The rest of the scope as another user when the test runs as root, so that
// file permissions hold as they do for a user.
class AsUser {
 public:
  explicit AsUser(const std::string& home) {
    if (geteuid() != 0) return;
    EXPECT_EQ(chown(home.c_str(), kNobody, kNobody), 0);
    switched_ = seteuid(kNobody) == 0;
    EXPECT_TRUE(switched_);
  }
  ~AsUser() {
    if (switched_) {
      EXPECT_EQ(seteuid(0), 0);
    }
  }
  AsUser(const AsUser&) = delete;
  AsUser& operator=(const AsUser&) = delete;

 private:
  bool switched_ = false;
};

struct SwapCase {
  std::string name;
  // Builds what the operation meets in `dir` and returns the folder to swap.
  std::function<std::string(const std::string& dir)> build;
  std::function<void(const std::string& dir)> run;
};

void PrintTo(const SwapCase& c, std::ostream* os) { *os << c.name; }

class LinkSwap : public ::testing::TestWithParam<SwapCase> {};

// Whatever the operation then reports, the link's target keeps its mode.
TEST_P(LinkSwap, TheTargetOfALinkSwappedInKeepsItsMode) {
  TempDir dir;
  AsUser user(dir.path());
  const std::string victim = dir / "victim";
  writeFile(victim, "outside", 0400);
  std::filesystem::create_directories(dir / "work");
  armed.folder = GetParam().build(dir / "work");
  armed.target = victim;
  GetParam().run(dir / "work");
  EXPECT_EQ(armed.folder, "") << "no mode was changed";
  armed.folder.clear();
  EXPECT_EQ(modeOf(victim), 0400);
  EXPECT_EQ(readFile(victim), "outside");
}

INSTANTIATE_TEST_SUITE_P(
    Table, LinkSwap,
    ::testing::Values(
        // A folder of our own that we may not list is given its owner's
        // rights before the remover enters it.
        SwapCase{"remover's rescue of a locked folder",
                 [](const std::string& dir) {
                   std::filesystem::create_directories(dir + "/tree/locked");
                   writeFile(dir + "/tree/locked/file", "x");
                   EXPECT_EQ(::chmod((dir + "/tree/locked").c_str(), 0), 0);
                   return dir + "/tree/locked";
                 },
                 [](const std::string& dir) { (void)removeTree(dir + "/tree"); }},
        // A folder just made gets 0700 whatever the umask.
        SwapCase{"folder maker, links refused", [](const std::string& dir) { return dir + "/new"; },
                 [](const std::string& dir) { (void)makeFolders(dir, "new/deeper", Links::refuse); }},
        SwapCase{"folder maker, links followed", [](const std::string& dir) { return dir + "/new"; },
                 [](const std::string& dir) { (void)makeFolders(dir + "/new/deeper"); }}),
    test::ByCaseName());

}  // namespace
}  // namespace tarn
