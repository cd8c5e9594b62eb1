#pragma once

#include <string>
#include <string_view>

#include "error.h"

namespace tarn {

// Remembers how the program was started and the working directory at that
// moment; call first thing in main, before anything may change directory.
void recordStartup(int argc, char** argv);

// The same for a given start path (as passed to exec); recordStartup uses it.
void recordStartPath(std::string_view name);

// The absolute path by which the program was started (symbolic links not
// resolved; a relative start path is joined to the working directory at
// start), or "cannot find executable path".
[[nodiscard]] Result<std::string> executablePath();

}  // namespace tarn
