#pragma once

#include <string>

#include "error.h"

namespace tarn {

// The native-messaging host manifest for the program at `path`: compact, keys
// in byte order, "<", ">", "&" escaped, no line break at the end.
std::string hostManifest(const std::string& path);

// Where the manifest lies for the browser whose folder is `browserFolder`.
std::string hostManifestFile(const std::string& browserFolder);

// Writes the manifest into each supported browser's NativeMessagingHosts
// folder (the platform's usual browsers always, the others when their folder
// exists), each through a temporary file renamed over the manifest's name;
// the first error ends it.
[[nodiscard]] Result<void> registerHost(const std::string& path);

}  // namespace tarn
