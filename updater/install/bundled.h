#pragma once

#include <string_view>

#include "error.h"

namespace tarn {

// The bytes of a release file placed into the executable at build time, by
// its name (release_files::kMetadata, release_files::kArchive); the
// platform's "no such file" text for any other name. The bytes live as long as the program.
[[nodiscard]] Result<std::string_view> bundledFile(std::string_view name);

}  // namespace tarn
