#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "error.h"

// The browsers' mandatory (managed) policies that decide, before any host
// manifest is read, whether our extension can reach its updater. Read only,
// as each browser reads them: JSON files in a folder on Linux, the forced
// values of a preference domain on macOS.
namespace tarn {

// The values that matter to us, each as the browser takes it when unset.
struct ManagedPolicies {
  bool userLevelHosts = true;           // NativeMessagingUserLevelHosts
  std::vector<std::string> blocklist;   // NativeMessagingBlocklist
  std::vector<std::string> allowlist;   // NativeMessagingAllowlist
  std::int64_t developerTools = 0;      // DeveloperToolsAvailability
  std::int64_t developerMode = kUnset;  // ExtensionDeveloperModeSettings
  // Where each policy that is set comes from (a file, or a preference domain).
  std::map<std::string, std::string, std::less<>> sources;

  static constexpr std::int64_t kUnset = -1;
};

// One policy that keeps our extension from its updater.
struct PolicyBlock {
  std::string policy;   // the policy's name, as the administrator sets it
  std::string setting;  // its value, in words: "is false", "lists \"*\""
  std::string source;   // where it is set
  std::string effect;   // what it does to us
  std::string ask;      // what the administrator would need to allow
};

// The policies among `p` that keep our extension from its updater, in the
// order the browser meets them: user-level hosts, the block list (unless the
// allow list names our host), then developer mode, which loading an unpacked
// extension needs. ExtensionDeveloperModeSettings, when set, decides
// developer mode alone (1 forbids it); unset, DeveloperToolsAvailability 2
// forbids it.
[[nodiscard]] std::vector<PolicyBlock> policyBlocks(const ManagedPolicies& p);

// Adds the members of one JSON policy file to `p`; members named as the
// browser names them (exactly), others ignored. A value of the wrong type,
// or a file that is not a JSON object, fails with the decoder's text.
[[nodiscard]] Result<void> addPolicyFile(ManagedPolicies& p, std::string_view bytes, const std::string& source);

// The policies of every file in `folder`, in name order, a later file's value
// winning; folders in it are skipped, links followed. A missing folder holds
// none. A file that cannot be read or decoded fails with "<file>: <error>".
[[nodiscard]] Result<ManagedPolicies> readPolicyFolder(const std::string& folder);

// Where one browser keeps its mandatory policies.
struct PolicySource {
  std::string_view browser;  // as its maker names it
  std::string_view where;    // Linux: the managed folder; macOS: the preference domain
};

// The browsers of the platform's table (browser_table.h) whose policy place
// is known, and how the platform reads one; fails with the file or value
// that cannot be taken, never guessing at it.
std::span<const PolicySource> platformPolicySources();
[[nodiscard]] Result<ManagedPolicies> readManagedPolicies(const PolicySource& source);

}  // namespace tarn
