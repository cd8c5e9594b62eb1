#include "host_registration.h"

#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <span>
#include <string_view>

#include "build_config.h"
#include "file_io.h"
#include "json.h"

namespace tarn {
namespace {

constexpr std::string_view kManifestName = "com.tarnworks.beta_updater.json";

// Browsers in the order they are registered; Chrome's chain is created when
// missing, the others only when the browser has made its folder.
constexpr std::array<std::string_view, 5> kBrowserFolders = {
    "Google/Chrome", "Chromium", "net.imput.helium", "BraveSoftware/Brave-Browser", "Microsoft Edge",
};

// Like `mkdir -p` with mode 0700 for each folder made, which
// std::filesystem::create_directories cannot request.
Result<void> makeFolders(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return failErrno(ENOTDIR);
  }
  auto slash = path.find_last_of('/');
  if (slash != std::string::npos && slash > 0) {
    if (auto parent = makeFolders(path.substr(0, slash)); !parent) return parent;
  }
  if (::mkdir(path.c_str(), 0700) == 0) return {};
  int err = errno;
  // Someone else may have made it meanwhile.
  if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
  return failErrno(err);
}

}  // namespace

Result<std::string> hostManifest(const std::string& path) {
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
  const char* home = std::getenv("HOME");
  if (!home || !*home) return fail("$HOME is not defined");
  auto manifest = hostManifest(path);
  if (!manifest) return std::unexpected(manifest.error());
  const std::string support = std::string(home) + "/Library/Application Support/";
  for (std::string_view name : kBrowserFolders) {
    std::string browser = support + std::string(name);
    struct stat st;
    if (name != kBrowserFolders.front() && ::stat(browser.c_str(), &st) != 0) continue;
    std::string hosts = browser + "/NativeMessagingHosts";
    if (auto made = makeFolders(hosts); !made) return made;
    if (auto written = writeWholeFile(hosts + "/" + std::string(kManifestName), *manifest, 0600); !written) return written;
  }
  return {};
}

}  // namespace tarn
