#include "page_folder.h"

#include <limits.h>
#include <stdlib.h>

#include <filesystem>

#include "local_files.h"

namespace tarn::setup {
namespace {

// The Content-Type of a page file, by its extension.
const char* pageContentType(const std::string& path) {
  auto ext = std::filesystem::path(path).extension().string();
  if (ext == ".html") return "text/html";
  if (ext == ".js") return "text/javascript";
  if (ext == ".css") return "text/css";
  if (ext == ".png") return "image/png";
  if (ext == ".svg") return "image/svg+xml";
  return "application/octet-stream";
}

}  // namespace

std::optional<std::string> pageFileAt(const std::string& folder, std::string_view host, std::string_view path) {
  if (host != "ui") return std::nullopt;
  char root[PATH_MAX], file[PATH_MAX];
  std::string wanted = folder + "/" + std::string(path);
  if (!realpath(folder.c_str(), root) || !realpath(wanted.c_str(), file)) return std::nullopt;
  std::string inside = std::string(root) + "/";
  std::error_code ec;
  if (!std::string_view(file).starts_with(inside) || !std::filesystem::is_regular_file(file, ec)) return std::nullopt;
  return std::string(file);
}

std::optional<PageResponse> readPage(const std::string& folder, const char* uri) {
  auto file = pageFile(folder, uri);
  if (!file) return std::nullopt;
  auto bytes = files::readRegularFile(*file, kMaxPageFileBytes);
  if (!bytes) return std::nullopt;
  return PageResponse{std::move(*bytes), pageContentType(*file)};
}

}  // namespace tarn::setup
