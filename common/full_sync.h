#pragma once

#include "error.h"

namespace tarn {

// Makes everything written to the file system of `fd` reach the medium, not
// only the drive's cache: before a folder takes the name that the browser
// loads. On macOS fsync stops at the drive's cache, and F_FULLFSYNC empties
// that cache whole, so it is slow and made once per exchange, never per file
// (full_sync_<platform>.cc). The platform's error on failure.
[[nodiscard]] Result<void> fullSync(int fd);

}  // namespace tarn
