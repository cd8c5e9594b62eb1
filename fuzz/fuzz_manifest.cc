// Writes arbitrary bytes as an installed extension's manifest.json and runs
// both readers of it: validManifestVersion and the manifest policy. Whatever the
// policy accepts is checked again here, field by field.

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "build_config.h"
#include "file_io.h"
#include "fuzz_support.h"
#include "json.h"
#include "manifest.h"
#include "root_layout.h"
#include "version.h"

namespace {

using tarn::fuzz::violated;

// The extension folder of an installation root.
struct Harness {
  std::string root = tarn::fuzz::scratchFolder("fuzz_manifest-");
  std::string extension = tarn::root_layout::path(root, tarn::root_layout::kExtension);
  std::string manifest = extension + "/manifest.json";

  Harness() {
    if (mkdir(extension.c_str(), 0700) != 0) violated("cannot make the extension folder");
  }
};

Harness& harness() {
  static Harness h;
  return h;
}

void writeManifest(const std::string& path, std::string_view bytes) {
  if (!tarn::writeWholeFile(path, bytes, 0600)) violated("cannot write the manifest");
}

struct Fields {
  std::string version;
  std::string key;
  std::int64_t manifestVersion = 0;
  std::vector<std::string> permissions;
  std::vector<std::string> hostPermissions;
};

// The manifest as the browser's keys name it, read leniently.
Fields readFields(std::string_view bytes) {
  Fields f;
  const std::array<tarn::json::Field, 5> fields{{
      {"version", &f.version},
      {"key", &f.key},
      {"manifest_version", &f.manifestVersion},
      {"permissions", &f.permissions},
      {"host_permissions", &f.hostPermissions},
  }};
  if (!tarn::json::decodeLenient(bytes, tarn::json::Record{"manifest", fields}))
    violated("accepted a manifest that does not decode");
  return f;
}

// The policy written out again: identity, allowed permissions with the
// updater's own among them, and only the two host patterns.
void checkAccepted(std::string_view bytes, std::string_view version) {
  const Fields f = readFields(bytes);
  if (f.version != version || f.key != tarn::config::extensionKey || f.manifestVersion != 3)
    violated("accepted another identity");
  constexpr std::array<std::string_view, 4> allowed = {"alarms", "declarativeNetRequestWithHostAccess",
                                                       "nativeMessaging", "storage"};
  for (const auto& p : f.permissions) {
    if (std::ranges::find(allowed, p) == allowed.end()) violated("accepted an unexpected permission");
  }
  if (std::ranges::find(f.permissions, "nativeMessaging") == f.permissions.end())
    violated("accepted without the updater permission");
  const std::string product = tarn::config::productHostPattern();
  for (const auto& h : f.hostPermissions) {
    if (h != tarn::config::youtubeHostPattern && h != product) violated("accepted unexpected host access");
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  harness();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  Harness& h = harness();
  writeManifest(h.manifest, bytes);

  const std::string installed = tarn::validManifestVersion(h.extension);
  if (!installed.empty() && !tarn::versionParts(installed)) violated("installed version is not a valid version");
  // Any valid version lets the input reach the policy's later checks.
  const std::string expected = installed.empty() ? std::string(tarn::fuzz::kReleaseVersion) : installed;
  const auto policy = tarn::validateManifest(h.extension, expected);
  if (!policy) {
    const std::string& text = policy.error().text;
    if (text.empty() || text.find('\n') != std::string::npos) violated("refusal without a one-line text");
    return 0;
  }
  if (installed != expected) violated("the policy accepted a manifest whose version cannot be read");
  checkAccepted(bytes, expected);
  return 0;
}
