#include "program_identity.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string_view>

#include "descriptor.h"
#include "executable_image.h"

namespace tarn {
namespace {

// The identity is a text that this very search keeps in every build, whatever
// the linker leaves out: it is the bytes looked for. A version or build
// number stays out of it, so that an updater installed by a newer setup is
// still ours to an older doctor.
constexpr std::string_view kIdentity = "tarn-updater identity: the native-messaging host com.tarnworks.beta_updater";

// Reads in blocks, keeping the end of each so that an identity split
// between two blocks is found; a large program is never held whole.
Result<bool> carriesIdentity(int fd) {
  std::string window;
  char block[65536];
  for (;;) {
    ssize_t n = ::read(fd, block, sizeof block);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return failErrno(errno);
    if (n == 0) return false;
    window.append(block, static_cast<size_t>(n));
    if (window.find(kIdentity) != std::string::npos) return true;
    window.erase(0, window.size() - std::min(window.size(), kIdentity.size() - 1));
  }
}

}  // namespace

Result<ProgramFinding> examineProgram(const std::string& path) {
  Descriptor file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (file.get() < 0) return failErrno(errno);
  struct stat st;
  if (::fstat(file.get(), &st) != 0) return failErrno(errno);
  if (!S_ISREG(st.st_mode)) return ProgramFinding::other;
  auto identity = carriesIdentity(file.get());
  if (!identity) return std::unexpected(identity.error());
  if (!*identity) return ProgramFinding::other;
  auto whole = wholeExecutable(file.get());
  if (!whole) return std::unexpected(whole.error());
  return *whole ? ProgramFinding::ours : ProgramFinding::damaged;
}

}  // namespace tarn
