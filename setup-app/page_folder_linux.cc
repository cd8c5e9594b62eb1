#include "page_folder.h"

#include <glib.h>
#include <limits.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string_view>

namespace tarn::setup {

std::optional<std::string> pageFile(const std::string& folder, const char* uri) {
  // GUri decodes the path, so escaped dots and slashes are seen for what they
  // are before the path is resolved.
  std::unique_ptr<GUri, decltype(&g_uri_unref)> parsed(g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr), g_uri_unref);
  if (!parsed || g_strcmp0(g_uri_get_host(parsed.get()), "ui") != 0) return std::nullopt;
  char root[PATH_MAX], file[PATH_MAX];
  std::string wanted = folder + "/" + g_uri_get_path(parsed.get());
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
