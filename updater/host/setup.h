#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "error.h"
#include "frame.h"
#include "setup_files.h"
#include "store.h"

// The one-time setup token that the freshly loaded extension sends back.
namespace tarn {

struct updater;

struct setupState {
  std::string token;
  std::string version;
  std::int64_t createdAt = 0;
};

[[nodiscard]] Result<void> decodeStrict(std::string_view bytes, setupState& target);

// The compact record, members in field order, no closing newline.
std::string encodeSetupState(const setupState& state);

// Writes the compact record to path + ".new" (0600) and renames it over path;
// `held` proves the root's lock, under which every setup file is written.
[[nodiscard]] Result<void> writeSetupFile(const RootLock& held, const std::string& path, const setupState& state);

// Reads a regular file of at most setup_files::kMaxBytes, not through a symbolic link;
// "invalid setup confirmation" for anything else.
[[nodiscard]] Result<setupState> readSetupFile(const std::string& path);

// Takes the root's lock, then writes a fresh token for the installed version
// to the pending file in the root and the probe file in the extension folder.
// Neither creates the root nor recovers it: the installation just did both.
// Fails with "install Tarn before starting setup" when nothing is installed.
[[nodiscard]] Result<setupState> beginSetup(const std::string& root);

// Whether a "ready" request proves the pending setup: same 64-byte token,
// running and installed version equal to the pending one, created no later
// than `now` and at most setup_files::kMaxAgeSeconds before it.
[[nodiscard]] Result<bool> setupMatches(const setupState& pending, const request& req, std::string_view installed,
                                        std::int64_t now);

// confirmSetup with the wall clock replaced by `now` (Unix seconds). It
// prepares the root and takes the lock but does not recover: restoring a
// release is the update's and the installation's work.
[[nodiscard]] Result<reply> confirmSetupAt(const updater& u, const request& req, std::int64_t now);

// The line that --setup prints: {"folder":…,"token":…,"version":…} and "\n".
std::string setupOutput(const std::string& folder, const setupState& state);

}  // namespace tarn
