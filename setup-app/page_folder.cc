#include "page_folder.h"

#include <limits.h>
#include <stdlib.h>

#include <filesystem>

namespace tarn::setup {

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

const char* pageContentType(const std::string& path) {
  auto ext = std::filesystem::path(path).extension().string();
  if (ext == ".html") return "text/html";
  if (ext == ".js") return "text/javascript";
  if (ext == ".css") return "text/css";
  if (ext == ".png") return "image/png";
  if (ext == ".svg") return "image/svg+xml";
  return "application/octet-stream";
}

}  // namespace tarn::setup
