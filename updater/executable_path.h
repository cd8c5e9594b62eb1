#pragma once

#include <string>

#include "error.h"

namespace tarn {

// Remembers how the program was started; call first thing in main.
void recordStartup(int argc, char** argv);

// The absolute path by which the program was started (symbolic links not
// resolved), or "cannot find executable path".
[[nodiscard]] Result<std::string> executablePath();

}  // namespace tarn
