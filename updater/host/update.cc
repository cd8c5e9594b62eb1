#include "updater.h"

#include "fetch_release.h"
#include "manifest.h"
#include "release.h"
#include "store.h"
#include "version.h"

namespace tarn {
namespace {

reply statusReply(const std::string& installed) {
  return {.ok = true, .version = installed, .installedVersion = installed};
}

reply reloadReply(const std::string& installed) {
  return {.ok = true, .version = installed, .installedVersion = installed, .reload = true};
}

}  // namespace

Result<reply> updater::handle(const request& req) const {
  switch (req.action) {
    case UpdaterAction::ready: return confirmSetup(req);
    case UpdaterAction::status:
    case UpdaterAction::check:
    case UpdaterAction::install: return execute(req.action, req.runningVersion);
  }
  return fail("unsupported updater action");
}

Result<reply> updater::execute(UpdaterAction action, std::string_view runningVersion) const {
  // Only handle routes here; "ready" must never reach a download or install.
  if (action == UpdaterAction::ready) return fail("unsupported updater action");
  // Nothing on disk is touched for a request that cannot be answered anyway.
  if (auto v = versionParts(runningVersion); !v) return std::unexpected(v.error());
  if (auto r = prepare(); !r) return std::unexpected(r.error());

  // HOLD `lock` UNTIL THIS FUNCTION RETURNS: both downloads and the commit run
  // under it. It is released by its destructor on every way out.
  auto lock = lockRoot(root);
  if (!lock) return std::unexpected(lock.error());
  if (auto r = recover(*lock); !r) return std::unexpected(r.error());

  auto accepted = acceptedInstalledVersion(*lock, root);
  if (!accepted) return std::unexpected(accepted.error());
  const std::string& installed = *accepted;
  if (installed.empty()) return fail("run Tarn Beta Setup to install the updater");

  // Equality, not order: an extension ahead of the disk must reload as well.
  if (runningVersion != installed) return reloadReply(installed);
  if (action == UpdaterAction::status) return statusReply(installed);

  const FetchFile fetch = downloadWith(client);
  auto rel = fetchRelease(fetch, metadataURL, releaseKey);
  if (!rel) return std::unexpected(rel.error());
  if (!newer(rel->version(), installed)) return statusReply(installed);
  if (action == UpdaterAction::check)
    return reply{.ok = true, .version = rel->version(), .installedVersion = installed};

  auto archive = fetchArchive(fetch, archiveURL, *rel);
  if (!archive) return std::unexpected(archive.error());
  if (auto r = commit(*lock, *archive, *rel); !r) return std::unexpected(r.error());
  return reloadReply(rel->version());
}

}  // namespace tarn
