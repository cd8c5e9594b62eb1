#pragma once

#include <string>
#include <vector>

#include "error.h"

// `tarn-updater --doctor`: why the extension may not reach its updater, read
// from the disk as the browsers read it. Takes no lock and writes nothing, so
// it answers while an update runs.
namespace tarn {

// What a browser finds under our host name in one browser folder.
enum class HostFinding {
  absent,            // the browser's folder is absent: nothing to do
  good,              // our manifest: this root's updater, our extension allowed
  notRegistered,     // the folder is there, our manifest is not
  programMissing,    // our host name, but its program is missing
  otherProgram,      // our host name, but another program
  notAProgram,       // our host name, but its path names a folder
  originNotAllowed,  // ours, without our extension's origin
  malformed,         // unreadable, or not a manifest a browser accepts
};

struct HostCheck {
  std::string manifest;  // the manifest's full path
  HostFinding finding;
  std::string detail;  // the program named, or what is wrong with the file
};

// Looks at our host manifest in `browserFolder` as the browser does, for the
// updater copy at `updaterPath`: a manifest is ours when its "path" names that
// very file (links followed, as starting it follows them).
HostCheck checkHost(const std::string& browserFolder, const std::string& updaterPath);

struct Diagnosis {
  std::vector<std::string> lines;  // problems first, each marked "problem: "
  bool whole;                      // installed, and nothing keeps a browser from it
};

// The installation as the updater judges it (the root and `extension` as
// the store checks them, the version, whether the root's tarn-updater is our
// program), the browsers' managed policies that keep our extension from its
// updater, and for every browser and channel folder of the platform what
// would stop registration there and what a browser finds in it. Lines carry
// no control characters: a line break in a path shows as "\n". Fails as
// defaultRoot() does.
[[nodiscard]] Result<Diagnosis> diagnose();

}  // namespace tarn
