#include <array>

#include "browser_table.h"

namespace tarn {
namespace {

// Folders below ~/Library/Application Support, and the preference domain
// whose forced values are each browser's mandatory policies:
// - Google Chrome: every Google-branded channel obeys "com.google.Chrome"
//   (Chromium's chrome/browser/policy/chrome_browser_policy_connector.cc:
//   "All channels of Chrome should obey the same policies"); the channels'
//   folders are set by CrProductDirName in each channel's Info.plist
//   (chrome/common/chrome_paths_mac.mm).
// - Chromium: unbranded builds read their bundle identifier (the same
//   connector, BaseBundleID), "org.chromium.Chromium" by Chromium's
//   chrome/app/theme/chromium/BRANDING; folder from chrome_paths_mac.mm.
// - Helium: its folder as it makes it; no preference domain is known.
// - Brave: not Google-branded, so each channel reads its own bundle
//   identifier, com.brave.Browser[.beta|.nightly] (brave-core's
//   app/theme/brave/BRANDING*; its components/brave_vpn/common/
//   brave_vpn_utils.cc sets a Beta policy with "defaults write
//   com.brave.Browser.beta"): a row for each.
// - Microsoft Edge: "Starting with build 78.0.249.2, all Microsoft Edge
//   channels on macOS read from the com.microsoft.Edge preference domain"
//   (Microsoft Learn, "Configure Microsoft Edge for macOS").
// - Vivaldi: "Vivaldi" by its published chrome_paths_mac.mm; its domain is
//   not stated there.
// - Chrome for Testing: folder by chrome_paths_mac.mm, domain by the policy
//   connector (GOOGLE_CHROME_FOR_TESTING_BRANDING).
// - Arc: no row. The Browser Company's own help pages name neither its host
//   manifests folder nor a policy domain (checked 2026-12-18); a row waits
//   for its maker to state them.
constexpr std::array<BrowserRow, 9> kBrowsers = {{
    {"Google Chrome", "Google/Chrome", {" Beta", " Dev", " Canary"}, "com.google.Chrome", true},
    {"Chromium", "Chromium", {}, "org.chromium.Chromium"},
    {"Helium", "net.imput.helium", {}, kNoneKnown},
    {"Brave", "BraveSoftware/Brave-Browser", {}, "com.brave.Browser"},
    {"Brave Beta", "BraveSoftware/Brave-Browser-Beta", {}, "com.brave.Browser.beta"},
    {"Brave Nightly", "BraveSoftware/Brave-Browser-Nightly", {}, "com.brave.Browser.nightly"},
    {"Microsoft Edge", "Microsoft Edge", {" Beta", " Dev", " Canary"}, "com.microsoft.Edge"},
    {"Vivaldi", "Vivaldi", {}, kNoneKnown},
    {"Google Chrome for Testing", "Google/Chrome for Testing", {}, "com.google.ChromeForTesting"},
}};

}  // namespace

std::span<const BrowserRow> platformBrowserTable() { return kBrowsers; }

}  // namespace tarn
