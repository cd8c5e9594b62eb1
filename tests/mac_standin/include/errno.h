// <errno.h> with macOS's ENOATTR (getxattr(2): "The extended attribute does
// not exist"), 93 in macOS's <sys/errno.h>. Linux has no such code: 93 is its
// EPROTONOSUPPORT, so strerror names another error; the stand-in's xattr
// calls give ENOATTR where Linux says ENODATA.
#include_next <errno.h>

#ifndef TARN_MAC_STANDIN_ERRNO_H
#define TARN_MAC_STANDIN_ERRNO_H

#define ENOATTR 93

#endif
