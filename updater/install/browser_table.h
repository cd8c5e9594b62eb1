#pragma once

#include <array>
#include <optional>
#include <span>
#include <string_view>

// This platform's Chromium-family browsers, one row each, in the order they
// are registered. Adding a browser is one row in each platform's file
// (browser_table_<platform>.cc); the folder list (browser_folders.h) and the
// policy list (browser_policy.h) are read from it.
namespace tarn {

// Where a browser reads its mandatory policies: on Linux the folder of its
// managed policy files, on macOS its preference domain; nullopt when none is
// known.
using PolicyPlace = std::optional<std::string_view>;
inline constexpr PolicyPlace kNoneKnown = std::nullopt;

struct BrowserRow {
  std::string_view name;    // as its maker names it
  std::string_view folder;  // the stable channel's user data folder, below the browsers' home
  // The other release channels: each keeps its own folder, `folder` followed
  // by the suffix, and reads the browser's policies. A channel that reads
  // policies of its own is a row of its own.
  std::array<std::string_view, 3> channels;
  PolicyPlace policies;
  // The stable folder is registered even before the browser has made it:
  // the platform's usual browsers, which a user may well start for the first
  // time only after installing.
  bool always = false;
};

std::span<const BrowserRow> platformBrowserTable();

}  // namespace tarn
