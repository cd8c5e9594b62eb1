// <dlfcn.h> whose dlopen knows the paths of macOS's own libraries and opens
// the Linux library of the same name (standin.cc).
#include_next <dlfcn.h>

#ifndef TARN_MAC_STANDIN_DLFCN_H
#define TARN_MAC_STANDIN_DLFCN_H

#ifdef __cplusplus
extern "C" {
#endif
void* tarn_standin_dlopen(const char* path, int mode);
#ifdef __cplusplus
}
#endif
#define dlopen(...) tarn_standin_dlopen(__VA_ARGS__)

#endif
