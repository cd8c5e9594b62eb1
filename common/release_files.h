#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

// A release as the update server serves it under /downloads/, as tarn-release
// writes it, and as the build places it into the updater, with the limits
// that every consumer holds it to.
namespace tarn::release_files {

inline constexpr std::string_view kMetadata = "beta-update.json";
inline constexpr std::string_view kArchive = "tarn-beta-update.zip";

inline constexpr std::size_t kMaxMetadataBytes = 16384;
inline constexpr std::int64_t kMaxArchiveBytes = 40 * 1024 * 1024;
inline constexpr std::size_t kMaxEntries = 4096;
inline constexpr std::uint64_t kMaxExpandedBytes = 160 * 1024 * 1024;

}  // namespace tarn::release_files
