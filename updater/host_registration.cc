#include "host_registration.h"

#include <sys/stat.h>

#include <array>
#include <span>
#include <string_view>

#include "build_config.h"
#include "file_io.h"
#include "json.h"
#include "user_folders.h"

namespace tarn {
namespace {

constexpr std::string_view kManifestName = "com.tarnworks.beta_updater.json";

// Browsers in the order they are registered; Chrome's chain is created when
// missing, the others only when the browser has made its folder.
constexpr std::array<std::string_view, 5> kBrowserFolders = {
    "Google/Chrome", "Chromium", "net.imput.helium", "BraveSoftware/Brave-Browser", "Microsoft Edge",
};

}  // namespace

std::string hostManifest(const std::string& path) {
  const std::string origins[] = {config::extensionOrigin()};
  return json::ObjectWriter()
      .add("allowed_origins", std::span<const std::string>(origins))
      .add("description", "Tarn Beta updater")
      .add("name", config::hostName)
      .add("path", path)
      .add("type", "stdio")
      .finish();
}

Result<void> registerHost(const std::string& path) {
  auto support = applicationSupport();
  if (!support) return std::unexpected(support.error());
  const std::string manifest = hostManifest(path);
  for (std::string_view name : kBrowserFolders) {
    std::string browser = *support + "/" + std::string(name);
    struct stat st;
    if (name != kBrowserFolders.front() && ::stat(browser.c_str(), &st) != 0) continue;
    std::string hosts = browser + "/NativeMessagingHosts";
    if (auto made = makeFolders(hosts); !made) return made;
    if (auto written = writeWholeFile(hosts + "/" + std::string(kManifestName), manifest, 0600); !written) return written;
  }
  return {};
}

}  // namespace tarn
