#pragma once

#include <optional>
#include <string>

#include "browser_folders.h"

// What keeps registerHost from a browser folder, found without writing.
namespace tarn {

struct RegistrationBlock {
  std::string path;     // the entry in the way
  std::string problem;  // what is wrong with it
  std::string error;    // the platform's error that registration stops with
  std::string fix;      // what would let registration through
};

// For a browser folder that registration visits (always, or when it exists),
// the first entry that would stop registerHost: walking down to its
// NativeMessagingHosts folder as the folder maker does (links followed), a
// file where a folder should be, a link to nothing, a folder it cannot
// write; then a folder at the manifest's name or at its temporary name, which
// the replacement cannot take. nullopt when registration would get through.
// The fix changes nothing outside the folders of the user of `env` (below a
// HOME or XDG_CONFIG_HOME of theirs): there it names the entry and stops.
[[nodiscard]] std::optional<RegistrationBlock> registrationBlocker(const BrowserFolder& browser,
                                                                   const UserEnvironment& env);

}  // namespace tarn
