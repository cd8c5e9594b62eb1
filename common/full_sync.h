#pragma once

#include "error.h"

namespace tarn {

// Makes everything written to the file system of `fd` reach the medium, not
// only the drive's cache: before a folder or a file takes the name that is
// read. On macOS fsync stops at the drive's cache, and F_FULLFSYNC empties
// that cache whole, so it is slow: made once per exchange, never per file of
// a release, and for the few small files replaceFile writes
// (full_sync_<platform>.cc). The platform's error on failure.
[[nodiscard]] Result<void> fullSync(int fd);

}  // namespace tarn
