#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// The page's own files, as the web view asks for them under the page scheme.
namespace tarn::setup {

// The scheme under which the shells serve the page folder, as
// "tarn-setup://ui/<path>".
inline constexpr const char* kPageScheme = "tarn-setup";

// Sent with every page file: the page is local and whole, with no other
// origin, no frames and no forms.
inline constexpr const char* kPageContentPolicy =
    "default-src 'self'; img-src 'self' data:; connect-src 'none'; frame-src 'none'; "
    "object-src 'none'; base-uri 'none'; form-action 'none'";

// Far above any file of the page; a longer one is not served.
inline constexpr std::size_t kMaxPageFileBytes = 16 << 20;

// A page file as both shells serve it.
struct PageResponse {
  std::string bytes;
  const char* contentType;
};

// The regular file below `folder` that `uri` ("tarn-setup://ui/<path>")
// names, with every symbolic link resolved; nothing when the address has
// another host, or the file is missing, not regular, or lies outside the
// folder by any route ("..", escapes, links). The toolkit's URL parser takes
// the address apart (page_folder_<platform>); pageFileAt does the rest.
std::optional<std::string> pageFile(const std::string& folder, const char* uri);

// The same for an address taken apart: its host and its path with the
// escapes decoded.
std::optional<std::string> pageFileAt(const std::string& folder, std::string_view host, std::string_view path);

// The file that `uri` names (pageFile), read whole; nothing when there is
// none, or when what is read is no regular file of at most kMaxPageFileBytes.
std::optional<PageResponse> readPage(const std::string& folder, const char* uri);

}  // namespace tarn::setup
