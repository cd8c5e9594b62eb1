#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <sys/types.h>

#include "error.h"

namespace tarn {

// Writes `bytes` to `path`, creating it with `mode` or truncating it in place
// (an existing file keeps its mode). The platform's error on failure.
[[nodiscard]] Result<void> writeWholeFile(const std::string& path, std::string_view bytes, mode_t mode);

// Writes `bytes` to path + ".new" as above, then renames it over `path`, so
// that readers see the old file or the whole new one.
[[nodiscard]] Result<void> replaceFile(const std::string& path, std::string_view bytes, mode_t mode);

// The whole content of a file.
[[nodiscard]] Result<std::string> readWholeFile(const std::string& path);

// Reads `fd` to its end, but never more than `limit` + 1 bytes, so that a
// result longer than `limit` tells the caller the file was too long.
[[nodiscard]] Result<std::string> readUpTo(int fd, std::size_t limit);

}  // namespace tarn
