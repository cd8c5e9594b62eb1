// Stand-in for the macOS C header that zig's bundled headers lack; see
// ../../README.md. Written from Apple's getxattr(2) and setxattr(2).
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#define XATTR_NOFOLLOW 0x0001

#ifdef __cplusplus
extern "C" {
#endif

ssize_t getxattr(const char* path, const char* name, void* value, size_t size, uint32_t position, int options);
int setxattr(const char* path, const char* name, const void* value, size_t size, uint32_t position, int options);

#ifdef __cplusplus
}
#endif
