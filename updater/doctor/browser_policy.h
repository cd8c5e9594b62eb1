#pragma once

#include <cstddef>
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
  // What the browser passes over, each "<where>: <why>": a file it skips
  // whole, or a policy of ours whose value it ignores.
  std::vector<std::string> skipped;
  // Files not read within the bounds of a reading, each "<where>: <why>":
  // what they set is unknown.
  std::vector<std::string> unread;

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

// Adds the policies of one JSON policy file to `p`, read as Chromium reads
// it: its JSON dialect and depth limit, the last of a member named twice,
// names matched exactly, other members ignored. A policy of ours whose value
// has the wrong type (or is out of range) replaces an earlier file's value and
// is then ignored, as the browser ignores it: noted in `p.skipped`. A file the
// browser skips whole (malformed, too deep, not UTF-8, not an object) fails
// with the reader's text and adds nothing.
[[nodiscard]] Result<void> addPolicyFile(ManagedPolicies& p, std::string_view bytes, const std::string& source);

// How much one reading of a policy folder may take. The browser reads every
// file whole; a diagnosis must answer soon whatever a folder holds, so it
// stops at these and notes the rest as not read.
struct PolicyReadBudget {
  std::size_t files = 256;          // files read
  std::size_t bytes = 8 << 20;      // bytes read, all files together
  std::size_t fileBytes = 1 << 20;  // bytes of one file
};

// The policies of every file in `folder`, in name order, a later file's value
// winning; folders in it are passed over, links followed. A missing folder
// holds none. A file the browser skips, or cannot read either (as the same
// user), goes to `skipped` as "<file>: <why>"; one that is no regular file, or
// past the budget, to `unread`; neither hides the other files. Fails only
// when the folder cannot be listed for another reason than permission.
[[nodiscard]] Result<ManagedPolicies> readPolicyFolder(const std::string& folder, const PolicyReadBudget& budget = {});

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
