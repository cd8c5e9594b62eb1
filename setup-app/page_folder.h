#pragma once

#include <optional>
#include <string>

// The page's own files, as the web view asks for them under the page scheme.
namespace tarn::setup {

// The regular file below `folder` that `uri` ("tarn-setup://ui/<path>")
// names, with every symbolic link resolved; nothing when the address has
// another host, or the file is missing, not regular, or lies outside the
// folder by any route ("..", escapes, links).
std::optional<std::string> pageFile(const std::string& folder, const char* uri);

// The Content-Type of a page file, by its extension.
const char* pageContentType(const std::string& path);

}  // namespace tarn::setup
