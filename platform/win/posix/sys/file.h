// Advisory locks, for the Windows build of the library. None is ever granted, so
// a temporary file beside an audio file is never taken for an abandoned one
// (it may belong to a save running in another process).
#pragma once
#include <errno.h>
#include <fcntl.h>

#define LOCK_SH 1
#define LOCK_EX 2
#define LOCK_NB 4
#define LOCK_UN 8

inline int flock(int, int) {
    errno = EWOULDBLOCK;
    return -1;
}
