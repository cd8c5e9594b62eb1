// macOS's <sys/xattr.h> (getxattr(2), setxattr(2)): Apple's option values and
// signatures, with the position and options arguments Linux does not have.
// Linux's own header is not included: its XATTR_CREATE and XATTR_REPLACE
// have other values.
#ifndef TARN_MAC_STANDIN_XATTR_H
#define TARN_MAC_STANDIN_XATTR_H

#include <stdint.h>
#include <sys/types.h>

#define XATTR_NOFOLLOW 0x0001
#define XATTR_CREATE 0x0002
#define XATTR_REPLACE 0x0004

// C++ functions: glibc's getxattr and setxattr keep their C names, and these
// overload them.
ssize_t getxattr(const char* path, const char* name, void* value, size_t size, uint32_t position, int options);
int setxattr(const char* path, const char* name, const void* value, size_t size, uint32_t position, int options);

#endif
