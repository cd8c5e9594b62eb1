#include <copyfile.h>
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>

#include "local_files.h"

namespace tarn::setup::files {

// As Finder and ditto copy a bundle: with its extended attributes, the
// quarantine flag among them, so that Gatekeeper assesses the copy as it
// would have the original. copyfile(3): COPYFILE_RUN_IN_PLACE adds
// QTN_FLAG_DO_NOT_TRANSLOCATE to a copied quarantine, "This allows a bundle
// to run in place instead of being translocated", as after a move in Finder;
// without it the quarantined copy runs from a random read-only path and is
// never the bundle in ~/Applications. COPYFILE_EXCL keeps an existing `to`
// unused (recursive copies with it "require a nonexistent destination"):
// without it the Mac copies into an existing folder.
Result<void> copyItem(const std::string& from, const std::string& to) {
  constexpr copyfile_flags_t kFlags =
      COPYFILE_ALL | COPYFILE_RECURSIVE | COPYFILE_NOFOLLOW | COPYFILE_EXCL | COPYFILE_RUN_IN_PLACE;
  if (copyfile(from.c_str(), to.c_str(), nullptr, kFlags) != 0) return failErrno(errno);
  return {};
}

Result<void> moveItem(const std::string& from, const std::string& to) {
  if (renameatx_np(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_EXCL) != 0) return failErrno(errno);
  return {};
}

}  // namespace tarn::setup::files
