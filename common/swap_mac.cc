#include <errno.h>
#include <fcntl.h>
#include <stdio.h>

#include "swap.h"

namespace tarn {

// A commit's flushes on macOS, in order (store.cc):
// 1. each extracted file: fsync, which moves its data to the drive, where it
//    may stay in the drive's cache and be written out of order (fsync(2));
// 2. each folder inside the stage: fsync, the same for its entries;
// 3. the stage: F_FULLFSYNC, which asks the drive to flush all buffered data
//    to permanent storage (fsync(2), fcntl(2)), so that 1 and 2 are on the
//    medium before the first exchange can be;
// 4. the exchange with `extension`, then F_FULLFSYNC of the root, before the
//    answer that makes the browser reload;
// 5. the exchange (or rename) into `previous`, then F_FULLFSYNC of the root,
//    before the stage, which now holds the replaced release, is removed.
// One full flush per exchange is enough on APFS: its metadata is copy-on-write
// and crash-protected, and it performs a rename (RENAME_SWAP included) in a
// single transaction that either completes or does not happen at all (Apple
// File System Guide, "Features": Crash Protection, Atomic Safe-Save), so a
// full flush after each one puts it on the medium whole and before anything
// written later. Left open by Apple's documents: whether F_FULLFSYNC of one
// folder also commits the pending entries of other folders on APFS, which is
// why each folder inside the stage gets its own fsync before it (2).
// Sources: developer.apple.com/library/archive/documentation/System/Conceptual/
// ManPages_iPhoneOS/man2/fsync.2.html and .../FileManagement/Conceptual/
// APFS_Guide/Features/Features.html.
Result<void> swapDirectories(const std::string& a, const std::string& b) {
  if (renameatx_np(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_SWAP) != 0) return failErrno(errno);
  return {};
}

}  // namespace tarn
