#include <fcntl.h>
#include <sys/stat.h>

#include "mount_id.h"

namespace tarn {

// macOS has no bind mounts: whatever is mounted inside a folder is a file
// system of its own, and st_dev is "ID of device containing file"
// (developer.apple.com/documentation/system/stat/deviceid), one per mounted
// volume.
std::optional<MountId> mountIdAt(int dirfd, const std::string& name) {
  struct stat st;
  const int result = name.empty() ? ::fstat(dirfd, &st) : ::fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW);
  if (result != 0) return std::nullopt;
  return MountId{static_cast<std::uint64_t>(st.st_dev), false};
}

}  // namespace tarn
