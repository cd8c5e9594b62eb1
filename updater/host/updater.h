#pragma once

#include <string>
#include <string_view>

#include "download.h"
#include "error.h"
#include "frame.h"
#include "release.h"
#include "store.h"

namespace tarn {

// One run's settings plus the contract's operations on them. Built once per
// native-messaging run; the built-in installation sets only root and
// releaseKey. What must happen under the root's lock takes `held`, which only
// lockRoot makes.
struct updater {
  std::string root;
  HttpClient client;
  std::string metadataURL;
  std::string archiveURL;
  std::string releaseKey;

  // Installation store (store.h), on this record's root.
  [[nodiscard]] Result<void> prepare() const { return prepareRoot(root); }
  [[nodiscard]] Result<void> recover(const RootLock& held) const { return recoverRoot(held, root); }
  [[nodiscard]] Result<void> commit(const RootLock& held, std::string_view archive, const VerifiedRelease& rel) const {
    return commitRelease(held, root, archive, rel);
  }

  // Update flow (update.cc).
  [[nodiscard]] Result<reply> handle(const request& req) const;
  [[nodiscard]] Result<reply> execute(UpdaterAction action, std::string_view runningVersion) const;

  // Setup handshake (setup.cc).
  [[nodiscard]] Result<reply> confirmSetup(const request& req) const;
};

}  // namespace tarn
