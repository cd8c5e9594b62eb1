#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

// The files of the setup handshake, which the updater writes and the setup
// app reads.
namespace tarn::setup_files {

inline constexpr std::string_view kPending = "setup-pending.json";      // in the installation root
inline constexpr std::string_view kProbe = "setup-probe.json";          // in the extension folder
inline constexpr std::string_view kConfirmed = "setup-confirmed.json";  // in the installation root

// Larger files are refused unread.
inline constexpr std::size_t kMaxBytes = 1024;

// How old a setup may be, in seconds. The updater still accepts a setup of
// exactly this age; the app no longer shows one as confirmed. Both on purpose:
// a confirmation written in the last second stays valid for the updater.
inline constexpr std::int64_t kMaxAgeSeconds = 1800;

}  // namespace tarn::setup_files
