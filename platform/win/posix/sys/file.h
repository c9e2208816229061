// Advisory locks, for the Windows build of the library: a lock on one byte far
// beyond any file's end, so that it never stands in the way of reading or
// writing the file. Held per handle, as flock's are per open file, and given
// up when the handle closes, also when the process dies.
#pragma once
#include <errno.h>
#include <fcntl.h>

#define LOCK_SH 1
#define LOCK_EX 2
#define LOCK_NB 4
#define LOCK_UN 8

int flock(int fd, int operation);
