#pragma once

#include <string_view>

// The JSON member names of the setup files and of the setup output, which the
// updater writes and the setup app reads.
namespace tarn::setup_members {

inline constexpr std::string_view kToken = "token";
inline constexpr std::string_view kVersion = "version";
inline constexpr std::string_view kCreatedAt = "createdAt";  // in the setup files only
inline constexpr std::string_view kFolder = "folder";        // in the setup output only

}  // namespace tarn::setup_members
