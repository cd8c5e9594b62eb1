#include "host_manifest_reader.h"

#include <array>
#include <cstddef>

#include "file_io.h"
#include "json.h"

namespace tarn {
namespace {

// Far above any host manifest.
constexpr std::size_t kManifestLimit = 65536;

// As the browser reads it: through a link at the name.
constexpr RegularFileRules kManifestRules{.limit = kManifestLimit,
                                          .notRegular = "not a regular file",
                                          .tooLong = "longer than 65536 bytes",
                                          .links = Links::follow};

}  // namespace

Result<std::optional<registeredHost>> readHostManifest(const std::string& file) {
  auto bytes = readRegularFileIfPresent(file, kManifestRules);
  if (!bytes) return std::unexpected(bytes.error());
  if (!*bytes) return std::nullopt;
  registeredHost host;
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
