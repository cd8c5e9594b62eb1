#pragma once

#include <string>
#include <string_view>

#include "download.h"
#include "error.h"
#include "frame.h"
#include "release.h"
#include "store.h"

namespace tarn {

// One run's view of the installation root and the update server. Built once
// per native-messaging run; the built-in installation sets only root and
// releaseKey.
struct updater {
  std::string root;
  HttpClient client;
  std::string metadataURL;
  std::string archiveURL;
  std::string releaseKey;

  // Installation store (store.h), on this record's root.
  [[nodiscard]] Result<void> prepare() const { return prepareRoot(root); }
  [[nodiscard]] Result<void> recover() const { return recoverRoot(root); }
  [[nodiscard]] Result<void> commit(std::string_view archive, const VerifiedRelease& rel) const {
    return commitRelease(root, archive, rel);
  }

  // Update flow (update.cc).
  [[nodiscard]] Result<reply> handle(const request& req) const;
  [[nodiscard]] Result<reply> execute(UpdaterAction action, std::string_view runningVersion) const;

  // Setup handshake (setup.cc).
  [[nodiscard]] Result<reply> confirmSetup(const request& req) const;
};

}  // namespace tarn
