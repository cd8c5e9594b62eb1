#pragma once

// What the harnesses share: signing with a key made at start-up, the checks
// every verified release must pass, and scratch folders that stop the run
// when they cannot be made or removed.

#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

#include "error.h"
#include "release.h"
#include "signing_key.h"

namespace tarn::fuzz {

// The version the archive harness signs and the seed maker packs.
inline constexpr std::string_view kReleaseVersion = "1.0.1";

// Prints `what` and aborts, so that libFuzzer keeps the input as a finding.
[[noreturn]] void violated(std::string_view what);

// The metadata document for `payload` and `signature`, as the packager writes it.
std::string envelopeOf(std::string_view payload, std::string_view signature);

// An Ed25519 key pair made once per process, as the packager makes them.
class StartupSigner {
 public:
  StartupSigner();
  const std::string& publicKey() const { return publicKey_; }
  // The 64-byte signature of `payload`.
  std::string signature(std::string_view payload) const;
  // The signed metadata document for `payload`.
  std::string envelope(std::string_view payload) const { return envelopeOf(payload, signature(payload)); }

 private:
  release_tool::SigningKey key_;
  std::string publicKey_;
};

// The compact release JSON that describes `archive` exactly.
std::string releasePayload(std::string_view archive, std::string_view version);

// Aborts unless a refusal carries a one-line text and an accepted release
// obeys every rule on its fields.
void checkVerified(const Result<VerifiedRelease>& rel, std::string_view data);

// A fresh folder under $TMPDIR (or /tmp), removed when the process exits.
std::string scratchFolder(const char* name);
// A fresh uniquely named folder inside `parent`.
std::string uniqueFolder(const std::string& parent, const char* prefix);
// Removes `path` and everything below it, links not followed.
void removeTree(const std::string& path);
// The names directly inside `folder`, sorted.
std::vector<std::string> namesIn(const std::string& folder);
// The process's file-creation mask.
mode_t currentUmask();

}  // namespace tarn::fuzz
