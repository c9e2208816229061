// Extended attributes, for the Windows build of the library: Windows files have
// none that the platform layer carries over, so every call reports ENOTSUP.
#pragma once
#include <errno.h>
#include <stddef.h>
#include <sys/types.h>

inline long long flistxattr(int, char*, size_t) {
    errno = ENOTSUP;
    return -1;
}
inline long long fgetxattr(int, const char*, void*, size_t) {
    errno = ENOTSUP;
    return -1;
}
inline int fsetxattr(int, const char*, const void*, size_t, int) {
    errno = ENOTSUP;
    return -1;
}
