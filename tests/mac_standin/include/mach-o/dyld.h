// The one call of macOS's <mach-o/dyld.h> the programs use (dyld(3)).
#ifndef TARN_MAC_STANDIN_DYLD_H
#define TARN_MAC_STANDIN_DYLD_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif
int _NSGetExecutablePath(char* buf, uint32_t* bufsize);
#ifdef __cplusplus
}
#endif

#endif
