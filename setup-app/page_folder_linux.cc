#include <glib.h>

#include <memory>

#include "page_folder.h"

namespace tarn::setup {

std::optional<std::string> pageFile(const std::string& folder, const char* uri) {
  // GUri decodes the path, so escaped dots and slashes are seen for what they
  // are before the path is resolved.
  std::unique_ptr<GUri, decltype(&g_uri_unref)> parsed(g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr), g_uri_unref);
  if (!parsed) return std::nullopt;
  const char* host = g_uri_get_host(parsed.get());
  return pageFileAt(folder, host ? host : "", g_uri_get_path(parsed.get()));
}

}  // namespace tarn::setup
