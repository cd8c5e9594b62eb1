#pragma once

#include <span>
#include <string>

#include "browser_folders.h"
#include "error.h"

namespace tarn {

// The native-messaging host manifest for the program at `path`: compact, keys
// in byte order, "<", ">", "&" escaped, no line break at the end.
std::string hostManifest(const std::string& path);

// Where the manifest lies for the browser whose folder is `browserFolder`.
std::string hostManifestFile(const std::string& browserFolder);

// Fails with "the home folder's path is not valid UTF-8" for an installation
// root whose path is not UTF-8: the manifest carries the updater's path as
// JSON text, where such a path could only be written with U+FFFD in it, which
// no browser can start.
[[nodiscard]] Result<void> registrableRoot(const std::string& root);

// Writes the manifest into the NativeMessagingHosts folder of each browser
// folder in `folders` (those marked `always` whether or not the folder
// exists, the others when it does), each through a temporary file renamed
// over the manifest's name; the first error ends it.
[[nodiscard]] Result<void> registerHost(const std::string& path, std::span<const BrowserFolder> folders);

// The same for this user's browsers: browserFolders(userEnvironment()).
[[nodiscard]] Result<void> registerHost(const std::string& path);

}  // namespace tarn
