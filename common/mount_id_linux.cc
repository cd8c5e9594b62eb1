#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cerrno>

#include "mount_id.h"

namespace tarn {

// statx's mount ID (Linux 5.8 and later) names each mount, bind mounts
// included; the kernel says in stx_mask whether it filled it. Older kernels
// and file systems leave the device number, which still tells other file
// systems apart.
std::optional<MountId> mountIdAt(int dirfd, const std::string& name) {
  const int flags = AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT | (name.empty() ? AT_EMPTY_PATH : 0);
  struct statx st;
  if (::statx(dirfd, name.c_str(), flags, STATX_MNT_ID, &st) == 0) {
    if (st.stx_mask & STATX_MNT_ID) return MountId{st.stx_mnt_id, true};
    return MountId{::makedev(st.stx_dev_major, st.stx_dev_minor), false};
  }
  if (errno != ENOSYS) return std::nullopt;
  struct stat old;
  if (::fstatat(dirfd, name.c_str(), &old, flags & ~AT_NO_AUTOMOUNT) != 0) return std::nullopt;
  return MountId{static_cast<std::uint64_t>(old.st_dev), false};
}

}  // namespace tarn
