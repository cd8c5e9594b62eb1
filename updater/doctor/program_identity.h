#pragma once

#include <string>

#include "error.h"

// Telling our updater from any other file, without running it.
namespace tarn {

// Whether the regular file at `path` (links followed, as a browser follows
// them) is a build of this program: every build carries the same identity
// text, which an empty file, a torn copy's start or another program lacks.
// Another version of the updater is ours too. A FIFO or device is never
// opened for reading; the platform's error when the file cannot be read.
[[nodiscard]] Result<bool> isOurUpdater(const std::string& path);

}  // namespace tarn
