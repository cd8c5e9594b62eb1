#pragma once

#include "error.h"

// Whether a program file is whole, read from its own headers.
namespace tarn {

// Whether the regular file open at `fd` is a whole executable of the formats
// our builds make: a 64-bit little-endian ELF (Linux), or Mach-O, thin or
// universal (macOS), whose headers and every segment and section they place
// in the file lie within its size. The linkers put a table or the code
// signature at the very end, so a copy cut short anywhere fails this; bytes
// appended after the end do not. The platform's error when it cannot be read.
[[nodiscard]] Result<bool> wholeExecutable(int fd);

}  // namespace tarn
