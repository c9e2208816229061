// The POSIX calls the tag library's platform layer makes, for the Windows
// build of the library. Force-included into every source of that build. Paths
// arrive as UTF-16 (std::filesystem::path's native form on Windows) and reach
// the system's wide calls as they are, in the long-path form where their
// length needs it; nothing on the way converts them to a narrow code page.
#pragma once

#include <errno.h>
#include <fcntl.h>
#include <io.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#ifdef __cplusplus
#include <string>

#define POSIX_ON_WINDOWS_INLINE inline

#ifndef O_CLOEXEC
#define O_CLOEXEC 0
#endif
#ifndef O_NOFOLLOW
#define O_NOFOLLOW 0
#endif
#ifndef O_NONBLOCK
#define O_NONBLOCK 0
#endif
#ifndef F_GETFL
#define F_GETFL 3
#define F_SETFL 4
#endif
#ifndef AT_FDCWD
#define AT_FDCWD (-100)
#endif
#ifndef RENAME_NOREPLACE
#define RENAME_NOREPLACE 1
#endif
#ifndef UTIME_OMIT
#define UTIME_OMIT ((1l << 30) - 2l)
#endif
#ifndef S_IWGRP
#define S_IWGRP 0
#endif
#ifndef S_IWOTH
#define S_IWOTH 0
#endif
#ifndef ENXIO
#define ENXIO 6
#endif

#include "WindowsStat.h"
#define stat windows_stat
#define fstat windows_fstat

// The name as the wide system calls take it at any length: from MAX_PATH - 12
// characters on (the limit of a folder's name), made absolute, with back
// slashes, in the "\\?\" form; shorter names and names already in that form
// stay as they are.
std::wstring WindowsSystemPath(const wchar_t* path);

int windows_stat(const wchar_t* path, struct windows_stat* st);
int windows_fstat(int fd, struct windows_stat* st);
// Opened with every sharing mode, so that a file can be renamed over or
// deleted while someone still reads it, as on POSIX.
int open(const wchar_t* path, int flags, int mode = 0);
int unlink(const wchar_t* path);
int link(const wchar_t* from, const wchar_t* to);
int rename(const wchar_t* from, const wchar_t* to);
int renameat2(int, const wchar_t* from, int, const wchar_t* to, unsigned flags);
int chmod(const wchar_t* path, unsigned mode);
int access(const wchar_t* path, int mode);
int utimensat(int, const wchar_t* path, const struct timespec times[2], int);
// The pattern's last six characters (XXXXXX) become unique ones; the new
// file is made and opened for reading and writing.
int mkostemp(wchar_t* pattern, int flags);
int64_t pread(int fd, void* buffer, size_t count, int64_t offset);
int64_t pwrite(int fd, const void* buffer, size_t count, int64_t offset);
int fsync(int fd);
// Sizes beyond 2 GiB: the C library's ftruncate takes a 32-bit size.
int windows_ftruncate(int fd, int64_t size);
#define ftruncate windows_ftruncate
POSIX_ON_WINDOWS_INLINE int fchmod(int, unsigned) { return 0; }
POSIX_ON_WINDOWS_INLINE int fchown(int, unsigned, unsigned) { return 0; }
POSIX_ON_WINDOWS_INLINE int fcntl(int, int, ...) { return 0; }
POSIX_ON_WINDOWS_INLINE struct tm* localtime_r(const time_t* t, struct tm* out) {
    return localtime_s(out, t) == 0 ? out : nullptr;
}
#endif
