#pragma once

#include <string>

#include "error.h"

// Telling our updater from any other file, without running it.
namespace tarn {

// What the file at `path` (links followed, as a browser follows them) is.
enum class ProgramFinding {
  ours,     // a whole build of this program, whatever its version
  damaged,  // carries our identity, but is not a whole executable: a copy cut short
  other,    // an empty file, another program, not a regular file
};

// Tells a build of this program by the identity text every build carries,
// which an empty file, a torn copy's start or another program lacks, and
// then that the file is a whole executable (executable_image.h). A FIFO or
// device is never opened for reading; the platform's error when the file
// cannot be read.
[[nodiscard]] Result<ProgramFinding> examineProgram(const std::string& path);

}  // namespace tarn
