#include "updater.h"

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
  if (req.action == "ready") return confirmSetup(req);
  return execute(req.action, req.runningVersion);
}

Result<reply> updater::execute(std::string_view action, std::string_view runningVersion) const {
  // readRequest only lets these through; an unknown action must never install.
  if (action != "status" && action != "check" && action != "install") return fail("unsupported updater action");
  // Nothing on disk is touched for a request that cannot be answered anyway.
  if (auto v = versionParts(runningVersion); !v) return std::unexpected(v.error());
  if (auto r = prepare(); !r) return std::unexpected(r.error());

  // HOLD `lock` UNTIL THIS FUNCTION RETURNS: both downloads and the commit run
  // under it. It is released by its destructor on every way out.
  auto lock = lockRoot(root);
  if (!lock) return std::unexpected(lock.error());
  if (auto r = recover(); !r) return std::unexpected(r.error());

  std::string installed = installedVersion(root);
  if (installed.empty()) return fail("run Tarn Beta Setup to install the updater");
  if (auto r = validateManifest(root + "/extension", installed); !r) return std::unexpected(r.error());

  // Equality, not order: an extension ahead of the disk must reload as well.
  if (runningVersion != installed) return reloadReply(installed);
  if (action == "status") return statusReply(installed);

  auto metadata = download(client, metadataURL, static_cast<std::int64_t>(kMetadataLimit));
  if (!metadata) return std::unexpected(metadata.error());
  auto rel = verifyRelease(*metadata, releaseKey);
  if (!rel) return std::unexpected(rel.error());
  if (!newer(rel->version, installed)) return statusReply(installed);
  if (action == "check") return reply{.ok = true, .version = rel->version, .installedVersion = installed};

  auto archive = download(client, archiveURL, rel->bytes);
  if (!archive) return std::unexpected(archive.error());
  if (auto r = commit(*archive, *rel); !r) return std::unexpected(r.error());
  return reloadReply(rel->version);
}

}  // namespace tarn
