#pragma once

#include <string>
#include <string_view>

namespace tarn::setup {

// The URL with the "." and ".." segments of its path resolved, and "%2e" read
// as a dot there, the way the web view resolves them. URLs without an
// authority ("about:blank", "data:...") come back unchanged.
std::string standardizeURL(std::string_view url);

// The path with "." and ".." segments resolved ("/a/./b/../c" -> "/a/c").
// Relative paths stay relative; a trailing slash is kept.
std::string standardizePath(std::string_view path);

// The folder that holds the path's last component ("/r/extension" -> "/r/",
// "/r/extension/" -> "/r/").
std::string parentFolder(std::string_view path);

}  // namespace tarn::setup
