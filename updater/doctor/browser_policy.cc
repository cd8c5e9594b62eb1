#include "browser_policy.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <expected>
#include <optional>
#include <vector>

#include "browser_table.h"
#include "build_config.h"
#include "file_io.h"
#include "json_reader.h"

namespace tarn {
namespace {

constexpr std::string_view kUserLevelHosts = "NativeMessagingUserLevelHosts";
constexpr std::string_view kBlocklist = "NativeMessagingBlocklist";
constexpr std::string_view kAllowlist = "NativeMessagingAllowlist";
constexpr std::string_view kDeveloperTools = "DeveloperToolsAvailability";
constexpr std::string_view kDeveloperMode = "ExtensionDeveloperModeSettings";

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

namespace {

// Chromium's policy loader (components/policy/core/common/
// config_dir_policy_loader.cc) reads each file with JSONFileValueDeserializer
// and base::JSON_PARSE_CHROMIUM_EXTENSIONS | base::JSON_ALLOW_TRAILING_COMMAS
// (base/json/json_reader.h: comments, raw line breaks in strings, \xNN
// escapes, trailing commas; invalid UTF-8 and lone surrogates refused, numbers
// finite doubles; the last of a repeated member wins) and at the default depth,
// internal::kAbsoluteMaxDepth = 200 (base/json/json_common.h). Its Rust reader
// (third_party/rust/serde_json_lenient/v0_2/wrapper/visitor.rs) counts that
// depth from the document itself: at most 199 containers around any value.
const json::ScanRules kPolicyFileRules{.maxDepth = 199, .chromium = true};

// What the browser takes for one policy of ours. Its handlers check each
// value's type (TypeCheckingPolicyHandler, ListPolicyHandler in
// components/policy/core/browser/configuration_policy_handler.cc): another
// type, null included, and for the enumerations a number out of range, leave
// the policy unset; a list only drops its entries that are not strings.
struct PolicyReader {
  std::string_view name;
  std::string_view kind;                                 // the type it needs, in words
  bool (*take)(ManagedPolicies& p, json::Cursor value);  // false: ignored
  void (*reset)(ManagedPolicies& p);                     // back to unset
};

// A base::Value integer: 32 bits, no fraction or exponent (anything else is a
// double to Chromium's reader), within [min, max].
std::optional<std::int64_t> integer(json::Cursor value, std::int32_t min, std::int32_t max) {
  if (std::string_view(value.type()) != "number") return std::nullopt;
  const std::string_view literal = value.token();
  std::int32_t n = 0;
  const auto [end, error] = std::from_chars(literal.data(), literal.data() + literal.size(), n);
  if (error != std::errc() || end != literal.data() + literal.size() || n < min || n > max) return std::nullopt;
  return n;
}

bool takeStrings(std::vector<std::string>& list, json::Cursor value) {
  if (value.peek() != '[') return false;
  list.clear();
  value.enter();
  while (value.more()) {
    if (value.peek() == '"') {
      list.push_back(value.text());
    } else {
      value.skip();
    }
  }
  return true;
}

constexpr std::array<PolicyReader, 5> kReaders{{
    {kUserLevelHosts, "a boolean",
     [](ManagedPolicies& p, json::Cursor v) {
       if (v.peek() != 't' && v.peek() != 'f') return false;
       p.userLevelHosts = v.peek() == 't';
       return true;
     },
     [](ManagedPolicies& p) { p.userLevelHosts = ManagedPolicies().userLevelHosts; }},
    {kBlocklist, "a list", [](ManagedPolicies& p, json::Cursor v) { return takeStrings(p.blocklist, v); },
     [](ManagedPolicies& p) { p.blocklist.clear(); }},
    {kAllowlist, "a list", [](ManagedPolicies& p, json::Cursor v) { return takeStrings(p.allowlist, v); },
     [](ManagedPolicies& p) { p.allowlist.clear(); }},
    // chrome/browser/policy/developer_tools_policy_handler.cc: 0 to 2.
    {kDeveloperTools, "an integer from 0 to 2",
     [](ManagedPolicies& p, json::Cursor v) {
       const auto n = integer(v, 0, 2);
       if (n) p.developerTools = *n;
       return n.has_value();
     },
     [](ManagedPolicies& p) { p.developerTools = ManagedPolicies().developerTools; }},
    // chrome/browser/policy/extension_developer_mode_policy_handler.cc: 0 or 1.
    {kDeveloperMode, "0 or 1",
     [](ManagedPolicies& p, json::Cursor v) {
       const auto n = integer(v, 0, 1);
       if (n) p.developerMode = *n;
       return n.has_value();
     },
     [](ManagedPolicies& p) { p.developerMode = ManagedPolicies::kUnset; }},
}};

}  // namespace

// A later file's member replaces an earlier file's, whatever its type, so a
// value the browser ignores leaves the policy unset.
Result<void> addPolicyFile(ManagedPolicies& p, std::string_view bytes, const std::string& source) {
  const auto text = json::scanDocument(bytes, kPolicyFileRules);
  if (!text) return std::unexpected(text.error().error);
  json::Cursor file(*text);
  if (file.peek() != '{') return fail("not a JSON object");
  std::array<std::optional<json::Cursor>, kReaders.size()> found;
  file.enter();
  while (file.more()) {
    const std::string name = file.name();
    for (std::size_t i = 0; i < kReaders.size(); ++i) {
      if (name == kReaders[i].name) found[i] = file;
    }
    file.skip();
  }
  for (std::size_t i = 0; i < kReaders.size(); ++i) {
    if (!found[i]) continue;
    const PolicyReader& policy = kReaders[i];
    if (policy.take(p, *found[i])) {
      p.sources.insert_or_assign(std::string(policy.name), source);
      continue;
    }
    policy.reset(p);
    p.sources.erase(std::string(policy.name));
    p.skipped.push_back(source + ": " + std::string(policy.name) + " is not " + std::string(policy.kind) +
                        ", so the browser ignores it");
  }
  return {};
}

namespace {

// The names in `folder`, sorted as std::set<base::FilePath> sorts them, or
// the errno of the failure.
std::expected<std::vector<std::string>, int> listFolder(const std::string& folder) {
  DIR* listing = ::opendir(folder.c_str());
  if (!listing) return std::unexpected(errno);
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(listing)) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  ::closedir(listing);
  std::ranges::sort(names);
  return names;
}

bool isFolder(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The browser runs as the user, so what the user may not read it skips too.
bool unreadableToUs(const std::string& path) { return ::access(path.c_str(), R_OK) != 0 && errno == EACCES; }

}  // namespace

// As the loader does: every entry that is no folder (links followed), in name
// order, each on its own; a file it cannot read or parse is passed over.
Result<ManagedPolicies> readPolicyFolder(const std::string& folder, const PolicyReadBudget& budget) {
  ManagedPolicies p;
  auto names = listFolder(folder);
  if (!names) {
    const int error = names.error();
    if (error == ENOENT || error == ENOTDIR) return p;
    const std::string text = failErrno(error).error().text;
    if (error != EACCES) return fail(folder + ": " + text);
    p.skipped.push_back(folder + ": " + text + ", to the browser as well, so it takes no file from it");
    return p;
  }
  std::size_t filesLeft = budget.files;
  std::size_t bytesLeft = budget.bytes;
  for (std::size_t i = 0; i < names->size(); ++i) {
    const std::string file = folder + "/" + (*names)[i];
    if (isFolder(file)) continue;
    if (filesLeft == 0 || bytesLeft == 0) {
      p.unread.push_back(folder + ": " + std::to_string(names->size() - i) +
                         " more entries not read, past what one reading takes");
      break;
    }
    if (unreadableToUs(file)) {
      p.skipped.push_back(file + ": " + failErrno(EACCES).error().text + ", to the browser as well");
      continue;
    }
    --filesLeft;
    const std::size_t limit = std::min(budget.fileBytes, bytesLeft);
    const std::string tooLong = limit < budget.fileBytes ? "not read whole, past what one reading takes"
                                                         : "longer than " + std::to_string(limit) + " bytes";
    auto bytes = readRegularFileIfPresent(
        file, {.limit = limit, .notRegular = "not a regular file", .tooLong = tooLong, .links = Links::follow});
    if (!bytes) {
      p.unread.push_back(file + ": " + bytes.error().text);
      if (limit < budget.fileBytes && bytes.error().text == tooLong) bytesLeft = 0;
      continue;
    }
    if (!*bytes) continue;  // removed meanwhile, or a link to nothing
    bytesLeft -= (*bytes)->size();
    if (auto added = addPolicyFile(p, **bytes, file); !added) p.skipped.push_back(file + ": " + added.error().text);
  }
  return p;
}

// The policies' view of the platform's browser table.
std::span<const PolicySource> platformPolicySources() {
  static const std::vector<PolicySource> sources = [] {
    std::vector<PolicySource> known;
    for (const BrowserRow& row : platformBrowserTable()) {
      if (row.policies) known.push_back({row.name, *row.policies});
    }
    return known;
  }();
  return sources;
}

}  // namespace tarn
