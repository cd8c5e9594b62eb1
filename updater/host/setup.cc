#include "setup.h"

#include <ctime>

#include "base64.h"
#include "crypto.h"
#include "file_io.h"
#include "json.h"
#include "manifest.h"
#include "root_layout.h"
#include "setup_members.h"
#include "store.h"
#include "updater.h"

namespace tarn {
namespace {

constexpr std::size_t kTokenBytes = 32;

std::int64_t wallClockSeconds() { return static_cast<std::int64_t>(std::time(nullptr)); }

Result<bool> sameToken(std::string_view pending, std::string_view offered) {
  if (pending.size() != 2 * kTokenBytes) return false;
  // Constant time, so that the reply's timing tells nothing about the token.
  return sameSecret(pending, offered);
}

// now - createdAt in [0, kMaxAgeSeconds]; a creation time far in the past would
// overflow the plain subtraction.
bool withinAge(std::int64_t createdAt, std::int64_t now) {
  std::int64_t age = 0;
  if (__builtin_sub_overflow(now, createdAt, &age)) return false;
  return age >= 0 && age <= setup_files::kMaxAgeSeconds;
}

}  // namespace

Result<void> decodeStrict(std::string_view bytes, setupState& target) {
  const json::Field fields[] = {
      {setup_members::kToken, &target.token},
      {setup_members::kVersion, &target.version},
      {setup_members::kCreatedAt, &target.createdAt},
  };
  return json::decodeStrict(bytes, json::Record{"setupState", fields});
}

std::string encodeSetupState(const setupState& state) {
  return json::ObjectWriter()
      .add(setup_members::kToken, state.token)
      .add(setup_members::kVersion, state.version)
      .add(setup_members::kCreatedAt, state.createdAt)
      .finish();
}

Result<void> writeSetupFile(const RootLock&, const std::string& path, const setupState& state) {
  return replaceFile(path, encodeSetupState(state), 0600);
}

Result<setupState> readSetupFile(const std::string& path) {
  auto bytes = readRegularFile(path, setup_files::kMaxBytes, "invalid setup confirmation");
  if (!bytes) return std::unexpected(bytes.error());
  setupState state;
  if (auto decoded = decodeStrict(*bytes, state); !decoded) return std::unexpected(decoded.error());
  return state;
}

Result<setupState> beginSetup(const std::string& root) {
  auto lock = lockRoot(root);
  if (!lock) return std::unexpected(lock.error());
  setupState state{.version = installedVersion(*lock, root)};
  if (state.version.empty()) return fail("install Tarn before starting setup");
  auto random = randomBytes(kTokenBytes);
  if (!random) return std::unexpected(random.error());
  state.token = hexEncode(*random);
  state.createdAt = wallClockSeconds();
  if (auto pending = writeSetupFile(*lock, root_layout::path(root, setup_files::kPending), state); !pending) {
    return std::unexpected(pending.error());
  }
  const std::string extension = root_layout::path(root, root_layout::kExtension);
  if (auto probe = writeSetupFile(*lock, root_layout::path(extension, setup_files::kProbe), state); !probe) {
    return std::unexpected(probe.error());
  }
  return state;
}

Result<bool> setupMatches(const setupState& pending, const request& req, std::string_view installed, std::int64_t now) {
  const auto same = sameToken(pending.token, req.setupToken);
  if (!same) return same;
  return *same && req.runningVersion == pending.version && installed == pending.version &&
         withinAge(pending.createdAt, now);
}

Result<reply> confirmSetupAt(const updater& u, const request& req, std::int64_t now) {
  if (auto prepared = u.prepare(); !prepared) return std::unexpected(prepared.error());
  auto lock = lockRoot(u.root);
  if (!lock) return std::unexpected(lock.error());
  auto pending = readSetupFile(root_layout::path(u.root, setup_files::kPending));
  if (!pending) return std::unexpected(pending.error());
  const auto matches = setupMatches(*pending, req, installedVersion(*lock, u.root), now);
  if (!matches) return std::unexpected(matches.error());
  if (!*matches) {
    return fail("setup confirmation does not match this installation");
  }
  if (auto valid = validateManifest(root_layout::path(u.root, root_layout::kExtension), pending->version); !valid) {
    return std::unexpected(valid.error());
  }
  if (auto written = writeSetupFile(*lock, root_layout::path(u.root, setup_files::kConfirmed), *pending); !written) {
    return std::unexpected(written.error());
  }
  return reply{.ok = true, .version = pending->version};
}

Result<reply> updater::confirmSetup(const request& req) const { return confirmSetupAt(*this, req, wallClockSeconds()); }

std::string setupOutput(const std::string& folder, const setupState& state) {
  return json::ObjectWriter()
             .add(setup_members::kFolder, folder)
             .add(setup_members::kToken, state.token)
             .add(setup_members::kVersion, state.version)
             .finish() +
         "\n";
}

}  // namespace tarn
