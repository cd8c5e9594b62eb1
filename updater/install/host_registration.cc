#include "host_registration.h"

#include <unistr.h>

#include <span>
#include <string_view>

#include "build_config.h"
#include "file_io.h"
#include "json.h"

namespace tarn {
namespace {

constexpr std::string_view kManifestName = "com.tarnworks.beta_updater.json";

std::string hostsFolder(const std::string& browserFolder) { return browserFolder + "/NativeMessagingHosts"; }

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

std::string hostManifestFile(const std::string& browserFolder) {
  return hostsFolder(browserFolder) + "/" + std::string(kManifestName);
}

Result<void> registrableRoot(const std::string& root) {
  if (u8_check(reinterpret_cast<const uint8_t*>(root.data()), root.size()) != nullptr) {
    return fail("the home folder's path is not valid UTF-8");
  }
  return {};
}

Result<void> registerHost(const std::string& path) {
  auto folders = browserFolders(userEnvironment());
  if (!folders) return std::unexpected(folders.error());
  return registerHost(path, *folders);
}

Result<void> registerHost(const std::string& path, std::span<const BrowserFolder> folders) {
  const std::string manifest = hostManifest(path);
  for (const BrowserFolder& browser : folders) {
    if (!browser.always && !pathExists(browser.path)) continue;
    if (auto made = makeFolders(hostsFolder(browser.path)); !made) return made;
    // Written whole and renamed over the name: whatever lies there (an old
    // manifest, a link, a FIFO) is replaced, never opened.
    if (auto written = replaceFile(hostManifestFile(browser.path), manifest, 0600); !written) return written;
  }
  return {};
}

}  // namespace tarn
