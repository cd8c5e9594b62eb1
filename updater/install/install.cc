#include "install.h"

#include "browser_folders.h"
#include "build_config.h"
#include "bundled.h"
#include "executable_path.h"
#include "file_io.h"
#include "host_registration.h"
#include "manifest.h"
#include "release.h"
#include "release_files.h"
#include "root_layout.h"
#include "store.h"
#include "updater.h"
#include "version.h"

namespace tarn {
namespace {

// The identical version is installed again on purpose: running the installer
// repairs a damaged extension folder. An equal version spelled differently
// (1.0 against 1.0.0) is left alone, so that the folder the browser loaded
// keeps the version it reports.
bool shouldInstall(std::string_view builtIn, std::string_view installed) {
  return installed.empty() || newer(builtIn, installed) || installed == builtIn;
}

Result<void> installArchive(const updater& u, const RootLock& held, const VerifiedRelease& builtIn) {
  auto archive = bundledFile(release_files::kArchive);
  if (!archive) return std::unexpected(archive.error());
  return u.commit(held, *archive, builtIn);
}

// Puts the running program at `target` unless a newer release, whose own
// updater must not be replaced by this older one, is installed.
Result<void> refreshCopy(const std::string& target, bool newerInstalled) {
  auto self = executablePath();
  if (!self) return std::unexpected(self.error());
  // Read in every case, so a program that cannot read itself fails the same
  // way whatever is installed.
  auto bytes = readWholeFile(*self);
  if (!bytes) return std::unexpected(bytes.error());
  if (newerInstalled) {
    if (!pathExists(target)) {
      return fail("a newer beta is installed; download the latest Tarn Beta Setup to repair its updater");
    }
    return {};
  }
  if (sameFile(*self, target)) return {};
  return replaceFile(target, *bytes, 0700);
}

// Steps after the lock; the caller holds it for all of them.
Result<Installation> installLocked(const updater& u, const RootLock& held, std::span<const BrowserFolder> browsers) {
  if (auto recovered = u.recover(held); !recovered) return std::unexpected(recovered.error());
  auto metadata = bundledFile(release_files::kMetadata);
  if (!metadata) return std::unexpected(metadata.error());
  auto builtIn = verifyRelease(*metadata, u.releaseKey);
  if (!builtIn) return std::unexpected(builtIn.error());
  const std::string installed = installedVersion(held, u.root);
  if (shouldInstall(builtIn->version(), installed)) {
    if (auto committed = installArchive(u, held, *builtIn); !committed) return std::unexpected(committed.error());
  }
  const std::string target = root_layout::path(u.root, root_layout::kUpdater);
  if (auto copied = refreshCopy(target, newer(installed, builtIn->version())); !copied) {
    return std::unexpected(copied.error());
  }
  if (auto registered = registerHost(target, browsers); !registered) return std::unexpected(registered.error());
  return Installation{.root = u.root, .extension = root_layout::path(u.root, root_layout::kExtension)};
}

}  // namespace

Result<Installation> installBundled() {
  // This user's folders are read once, here: the root's and the browsers'.
  const UserEnvironment env = userEnvironment();
  auto root = defaultRoot(env);
  if (!root) return std::unexpected(root.error());
  auto browsers = browserFolders(env);
  if (!browsers) return std::unexpected(browsers.error());
  // Refused before anything is written.
  if (auto installable = registrableRoot(*root); !installable) return std::unexpected(installable.error());
  const updater u{.root = *root, .releaseKey = std::string(config::releaseKey)};
  if (auto prepared = u.prepare(); !prepared) return std::unexpected(prepared.error());
  auto lock = lockRoot(u.root);
  if (!lock) return std::unexpected(lock.error());
  return installLocked(u, *lock, *browsers);
}

}  // namespace tarn
