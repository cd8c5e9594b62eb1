#include "archive.h"

namespace tarn {

Result<void> extract(std::string_view, const std::string&, const release&) { return fail("extraction not built yet"); }

}  // namespace tarn
