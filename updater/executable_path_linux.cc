#include "executable_path.h"

namespace tarn {

void recordStartup(int, char**) {}
Result<std::string> executablePath() { return fail("cannot find executable path"); }

}  // namespace tarn
