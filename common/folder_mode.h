#pragma once

#include <sys/types.h>

#include <functional>
#include <string>

#include "error.h"

namespace tarn {

// What a folder's new mode is, from its present permission bits.
using ModeChange = std::function<mode_t(mode_t present)>;

// Gives the folder `name` in `parent` (a descriptor, or AT_FDCWD) the mode
// that `change` makes of its present one, when it is a folder of this user's.
// The look and the change go through one handle that cannot be a link, so an
// entry swapped for a link in between is never changed, nor what it points
// to (folder_mode_<platform>.cc). "Not a directory" for a link or a file,
// "Operation not permitted" for another user's folder, else the platform's
// error.
[[nodiscard]] Result<void> changeFolderMode(int parent, const std::string& name, ModeChange change);

}  // namespace tarn
