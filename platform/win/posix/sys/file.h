// Advisory locks, for the Windows build of the library: an exclusive or
// shared lock on the whole file, held until it is unlocked or the file
// closes (PosixOnWindows.cpp).
#pragma once
#include <errno.h>
#include <fcntl.h>

#define LOCK_SH 1
#define LOCK_EX 2
#define LOCK_NB 4
#define LOCK_UN 8

int flock(int fd, int operation);
