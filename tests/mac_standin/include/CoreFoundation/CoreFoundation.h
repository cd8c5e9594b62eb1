// macOS's <CoreFoundation/CoreFoundation.h>: the declarations that the macOS
// compile check uses (one list of them), served by the stand-in
// (core_foundation.cc).
#include "../../../../scripts/macos-sdk-stubs/libc/CoreFoundation/CoreFoundation.h"
