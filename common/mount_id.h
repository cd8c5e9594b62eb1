#pragma once

#include <cstdint>
#include <optional>
#include <string>

// Which mounted file system an entry belongs to, as the kernel knows it. A
// bind mount of the same file system keeps its device number, so the device
// alone cannot tell that a folder is another mount.
namespace tarn {

struct MountId {
  std::uint64_t value;
  bool kernel;  // the kernel's own mount ID; false: a device number stands in
  // Two IDs of different kinds never match, so a mix can only keep a folder.
  bool operator==(const MountId&) const = default;
};

// The mount of `name` in the folder `dirfd` (a descriptor or AT_FDCWD), a
// link at the end not followed, or of `dirfd` itself when `name` is empty;
// nullopt, with errno set, when it cannot be inspected (mount_id_<platform>.cc).
[[nodiscard]] std::optional<MountId> mountIdAt(int dirfd, const std::string& name);

}  // namespace tarn
