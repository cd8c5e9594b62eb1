#include <sys/auxv.h>

#include <string_view>

#include "executable_path.h"

namespace tarn {

// The kernel keeps the path it was given to run in the auxiliary vector;
// argv[0] is whatever the starter chose (exec -a), so it only stands in when
// that record is missing.
void recordStartup(int argc, char** argv) {
  if (auto* execfn = reinterpret_cast<const char*>(getauxval(AT_EXECFN))) return recordStartPath(execfn);
  recordStartPath(argc > 0 && argv[0] ? argv[0] : "");
}

}  // namespace tarn
