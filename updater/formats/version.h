#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "error.h"

namespace tarn {

// One to four dot-separated components, each 0 or a number without a leading
// zero, at most 5 digits and 65535, not all zero. Missing slots are 0.
using VersionParts = std::array<std::int64_t, 4>;

// The four slots of a valid version; "invalid version" for anything else.
[[nodiscard]] Result<VersionParts> versionParts(std::string_view text);

// True only when both are valid and `a` is strictly greater than `b`.
bool newer(std::string_view a, std::string_view b);

}  // namespace tarn
