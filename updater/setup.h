#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "error.h"

// The one-time setup token that the freshly loaded extension sends back.
namespace tarn {

struct setupState {
  std::string token;
  std::string version;
  std::int64_t createdAt = 0;
};

[[nodiscard]] Result<void> decodeStrict(std::string_view bytes, setupState& target);

// Writes the compact record to path + ".new" (0600) and renames it over path.
[[nodiscard]] Result<void> writeSetupFile(const std::string& path, const setupState& state);

// Reads a regular file of at most 1024 bytes, not through a symbolic link.
[[nodiscard]] Result<setupState> readSetupFile(const std::string& path);

// Under the lock: a fresh token for the installed version, written to the
// pending file in the root and the probe file in the extension folder.
[[nodiscard]] Result<setupState> beginSetup(const std::string& root);

// The line that --setup prints: {"folder":…,"token":…,"version":…} and "\n".
std::string setupOutput(const std::string& folder, const setupState& state);

}  // namespace tarn
