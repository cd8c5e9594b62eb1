#pragma once

#include <functional>
#include <string>

#include "error.h"

namespace tarn {

// Receives each line of the uninstallation's account, without line break.
using ReportLine = std::function<void(const std::string&)>;

// Removes this user's installation under the root's lock: the browsers' host
// manifests that point to the root's updater copy (others stay, and are
// reported) and the temporary files of an interrupted registration beside
// them, then the root as a whole. Reports each thing removed, then what
// the user still has to do, or that nothing was installed. A folder moved
// aside that cannot be removed is reported ("could not remove <path>: <error>")
// and left; otherwise it stops at the first error, and a second run finishes
// the work.
[[nodiscard]] Result<void> uninstall(const ReportLine& report);

}  // namespace tarn
