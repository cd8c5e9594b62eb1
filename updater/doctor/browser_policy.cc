#include "browser_policy.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>

#include "build_config.h"
#include "host_manifest_reader.h"
#include "json.h"

namespace tarn {
namespace {

constexpr std::string_view kUserLevelHosts = "NativeMessagingUserLevelHosts";
constexpr std::string_view kBlocklist = "NativeMessagingBlocklist";
constexpr std::string_view kAllowlist = "NativeMessagingAllowlist";
constexpr std::string_view kDeveloperTools = "DeveloperToolsAvailability";
constexpr std::string_view kDeveloperMode = "ExtensionDeveloperModeSettings";

// Far above any policy file an administrator writes.
constexpr std::size_t kPolicyFileLimit = 1 << 20;

bool lists(const std::vector<std::string>& list, std::string_view name) {
  return std::ranges::find(list, name) != list.end();
}

std::string sourceOf(const ManagedPolicies& p, std::string_view policy) {
  auto found = p.sources.find(policy);
  return found == p.sources.end() ? std::string() : found->second;
}

// "*" denies every host; a name denies that one. The allow list wins over both.
std::optional<PolicyBlock> blockedHost(const ManagedPolicies& p) {
  const std::string_view host = config::hostName;
  if (lists(p.allowlist, host)) return std::nullopt;
  const std::string_view entry = lists(p.blocklist, "*") ? "*" : lists(p.blocklist, host) ? host : "";
  if (entry.empty()) return std::nullopt;
  return PolicyBlock{
      std::string(kBlocklist), "lists \"" + std::string(entry) + "\"", sourceOf(p, kBlocklist),
      "the browser refuses our host, so it says \"Access to the specified native messaging host is forbidden\"",
      "ask your administrator to add \"" + std::string(host) + "\" to " + std::string(kAllowlist)};
}

// Loading an unpacked extension, and keeping it loaded, needs developer mode.
std::optional<PolicyBlock> blockedDeveloperMode(const ManagedPolicies& p) {
  const std::string effect = "developer mode is off on the extensions page, so the unpacked extension cannot be loaded";
  if (p.developerMode != ManagedPolicies::kUnset) {
    if (p.developerMode != 1) return std::nullopt;
    return PolicyBlock{std::string(kDeveloperMode), "is 1", sourceOf(p, kDeveloperMode), effect,
                       "ask your administrator to allow developer mode (" + std::string(kDeveloperMode) + " 0)"};
  }
  if (p.developerTools != 2) return std::nullopt;
  return PolicyBlock{std::string(kDeveloperTools), "is 2", sourceOf(p, kDeveloperTools), effect,
                     "ask your administrator to allow developer mode (" + std::string(kDeveloperMode) + " 0)"};
}

}  // namespace

std::vector<PolicyBlock> policyBlocks(const ManagedPolicies& p) {
  std::vector<PolicyBlock> blocks;
  if (!p.userLevelHosts) {
    blocks.push_back({std::string(kUserLevelHosts), "is false", sourceOf(p, kUserLevelHosts),
                      "the browser ignores every per-user host manifest, ours included, so it says \"Specified "
                      "native messaging host not found\"",
                      "ask your administrator to allow user-level native messaging hosts (" +
                          std::string(kUserLevelHosts) + " true)"});
  }
  if (auto host = blockedHost(p)) blocks.push_back(std::move(*host));
  if (auto mode = blockedDeveloperMode(p)) blocks.push_back(std::move(*mode));
  return blocks;
}

// Each file is decoded on its own copy, so that a file that fails adds
// nothing, and a policy whose value it changes is known to come from it.
Result<void> addPolicyFile(ManagedPolicies& p, std::string_view bytes, const std::string& source) {
  ManagedPolicies next = p;
  const std::array<json::Field, 5> fields{{
      {kUserLevelHosts, &next.userLevelHosts},
      {kBlocklist, &next.blocklist},
      {kAllowlist, &next.allowlist},
      {kDeveloperTools, &next.developerTools},
      {kDeveloperMode, &next.developerMode},
  }};
  if (auto decoded = json::decodeExact(bytes, json::Record{"policies", fields}); !decoded) return decoded;
  auto note = [&](std::string_view policy, bool changed) {
    if (changed) next.sources.insert_or_assign(std::string(policy), source);
  };
  note(kUserLevelHosts, next.userLevelHosts != p.userLevelHosts);
  note(kBlocklist, next.blocklist != p.blocklist);
  note(kAllowlist, next.allowlist != p.allowlist);
  note(kDeveloperTools, next.developerTools != p.developerTools);
  note(kDeveloperMode, next.developerMode != p.developerMode);
  p = std::move(next);
  return {};
}

Result<ManagedPolicies> readPolicyFolder(const std::string& folder) {
  ManagedPolicies p;
  DIR* listing = ::opendir(folder.c_str());
  if (!listing) {
    if (errno == ENOENT || errno == ENOTDIR) return p;
    return fail(folder + ": " + failErrno(errno).error().text);
  }
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(listing)) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  ::closedir(listing);
  std::ranges::sort(names);
  for (const std::string& name : names) {
    const std::string file = folder + "/" + name;
    struct stat st;
    if (::stat(file.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
    auto bytes = readBrowserFile(file, kPolicyFileLimit);
    if (!bytes) return fail(file + ": " + bytes.error().text);
    if (!*bytes) continue;  // removed meanwhile, or a link to nothing
    if (auto added = addPolicyFile(p, **bytes, file); !added) return fail(file + ": " + added.error().text);
  }
  return p;
}

}  // namespace tarn
