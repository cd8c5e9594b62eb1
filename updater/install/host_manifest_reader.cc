#include "host_manifest_reader.h"

#include <array>
#include <cstddef>

#include "file_io.h"
#include "json.h"

namespace tarn {
namespace {

// Far above any host manifest.
constexpr std::size_t kManifestLimit = 65536;

}  // namespace

// As the browser reads it: through a link at the name, without blocking.
Result<std::optional<std::string>> readBrowserFile(const std::string& file, std::size_t limit) {
  const std::string tooLong = "longer than " + std::to_string(limit) + " bytes";
  return readRegularFileIfPresent(
      file,
      RegularFileRules{.limit = limit, .notRegular = "not a regular file", .tooLong = tooLong, .links = Links::follow});
}

Result<std::optional<RegisteredHost>> readHostManifest(const std::string& file) {
  auto bytes = readBrowserFile(file, kManifestLimit);
  if (!bytes) return std::unexpected(bytes.error());
  if (!*bytes) return std::nullopt;
  RegisteredHost host;
  const std::array<json::Field, 4> fields{{
      {"name", &host.name},
      {"path", &host.path},
      {"type", &host.type},
      {"allowed_origins", &host.allowedOrigins},
  }};
  if (auto decoded = json::decodeExact(**bytes, json::Record{"manifest", fields}); !decoded) {
    return std::unexpected(decoded.error());
  }
  return host;
}

}  // namespace tarn
