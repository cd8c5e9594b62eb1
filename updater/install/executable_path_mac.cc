#include <mach-o/dyld.h>

#include <cstdint>
#include <vector>

#include "executable_path.h"

namespace tarn {

// The path the program was run by, read at start so that a relative one is
// joined to the working directory of that moment.
void recordStartup(int, char**) {
  uint32_t size = 0;
  _NSGetExecutablePath(nullptr, &size);
  std::vector<char> buffer(size + 1);
  if (_NSGetExecutablePath(buffer.data(), &size) != 0) return recordStartPath("");
  recordStartPath(buffer.data());
}

}  // namespace tarn
