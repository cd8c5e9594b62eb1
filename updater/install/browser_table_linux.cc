#include <array>

#include "browser_table.h"

namespace tarn {
namespace {

// Folders below $XDG_CONFIG_HOME (or ~/.config); channel suffixes and policy
// folders as each maker's sources give them:
// - Google Chrome: Chromium's chrome/common/chrome_paths_linux.cc names the
//   folder, channel_info_posix.cc the suffixes ("-unstable" is Dev), and
//   components/policy/core/common/policy_paths.cc the policy folder.
// - Chromium: the same files, unbranded. Debian ships it, and on a fresh
//   account it makes its folder only when first started, after installing.
// - Helium: its folder as it makes it; no policy folder is known.
// - Brave: brave-core's app/brave_main_delegate.cc sets the policy folder.
// - Microsoft Edge: the folders and the policy folder its Linux builds use;
//   no page of Microsoft's states the policy folder.
// - Vivaldi: its published source, chrome_paths_linux.cc ("vivaldi" plus the
//   "-snapshot" suffix) and policy_paths.cc (VIVALDI_BUILD).
// - Chrome for Testing: Chromium's chrome_paths_linux.cc and policy_paths.cc
//   (GOOGLE_CHROME_FOR_TESTING_BRANDING), and docs/enterprise/policies.md.
constexpr std::array<BrowserRow, 7> kBrowsers = {{
    {"Google Chrome", "google-chrome", {"-beta", "-unstable", "-canary"}, "/etc/opt/chrome/policies/managed", true},
    {"Chromium", "chromium", {}, "/etc/chromium/policies/managed", true},
    {"Helium", "net.imput.helium", {}, kNoneKnown},
    {"Brave", "BraveSoftware/Brave-Browser", {"-Beta", "-Nightly"}, "/etc/brave/policies/managed"},
    {"Microsoft Edge", "microsoft-edge", {"-beta", "-dev"}, "/etc/opt/edge/policies/managed"},
    {"Vivaldi", "vivaldi", {"-snapshot"}, "/etc/vivaldi/policies/managed"},
    {"Google Chrome for Testing", "google-chrome-for-testing", {}, "/etc/opt/chrome_for_testing/policies/managed"},
}};

}  // namespace

std::span<const BrowserRow> platformBrowserTable() { return kBrowsers; }

}  // namespace tarn
