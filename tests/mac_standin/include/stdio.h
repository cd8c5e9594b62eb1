// The macOS additions to <stdio.h> (rename(2)), served by the stand-in.
#include_next <stdio.h>

#ifndef TARN_MAC_STANDIN_STDIO_H
#define TARN_MAC_STANDIN_STDIO_H

#define RENAME_SWAP 0x00000002
#define RENAME_EXCL 0x00000004

#ifdef __cplusplus
extern "C" {
#endif
int renameatx_np(int fromfd, const char* from, int tofd, const char* to, unsigned int flags);
#ifdef __cplusplus
}
#endif

#endif
