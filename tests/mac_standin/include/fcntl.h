// <fcntl.h> with macOS's F_FULLFSYNC (fcntl(2)): calls to fcntl go through
// the stand-in, which answers that command and passes every other on.
#include_next <fcntl.h>

#ifndef TARN_MAC_STANDIN_FCNTL_H
#define TARN_MAC_STANDIN_FCNTL_H

#define F_FULLFSYNC 51

#ifdef __cplusplus
extern "C" {
#endif
int tarn_standin_fcntl(int fd, int cmd, ...);
#ifdef __cplusplus
}
#endif
#define fcntl(...) tarn_standin_fcntl(__VA_ARGS__)

#endif
