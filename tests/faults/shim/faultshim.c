/* Preloaded into a child that saves a file: counts the system calls that can
   change files and, at one of them, ends the process before or after it or
   makes it fail with EIO. Inactive until faultshim_arm() is called.
   faultshim_arm_reads() counts the calls that read instead, and fails one. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

enum { kCount, kKillBefore, kKillAfter, kFail };

static int armed;
static long calls;
static long target = -1;
static int mode = kCount;
static int logFd = -1;
/* 1: the reads are counted (and failed), not the calls that change files. */
static int reads;

#define EXPORT __attribute__((visibility("default")))

/* FAULTSHIM_MODE: count | kill-before | kill-after | fail; FAULTSHIM_CALL: the
   0-based call; FAULTSHIM_LOG: a file that receives one call name per line. */
EXPORT void faultshim_arm(void) {
    const char* m = getenv("FAULTSHIM_MODE");
    const char* n = getenv("FAULTSHIM_CALL");
    const char* log = getenv("FAULTSHIM_LOG");
    mode = kCount;
    if (m && strcmp(m, "kill-before") == 0) mode = kKillBefore;
    if (m && strcmp(m, "kill-after") == 0) mode = kKillAfter;
    if (m && strcmp(m, "fail") == 0) mode = kFail;
    target = n ? atol(n) : -1;
    if (log) logFd = (int)syscall(SYS_openat, AT_FDCWD, log, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    calls = 0;
    reads = 0;
    armed = 1;
}

/* Counts the reads from here on and fails read number `call` (0-based) with
   EIO; a negative call only counts. */
EXPORT void faultshim_arm_reads(long call) {
    mode = call < 0 ? kCount : kFail;
    target = call;
    calls = 0;
    reads = 1;
    armed = 1;
}

EXPORT void faultshim_disarm(void) { armed = 0; }

/* The calls counted since the last arming. */
EXPORT long faultshim_calls(void) { return calls; }

/* Before a call: 1 when it must fail. */
static int Before(const char* name) {
    if (!armed || reads) return 0;
    const long index = calls++;
    if (logFd >= 0) {
        syscall(SYS_write, logFd, name, strlen(name));
        syscall(SYS_write, logFd, "\n", 1);
    }
    if (index != target) return 0;
    if (mode == kKillBefore) _exit(77);
    if (mode == kFail) {
        errno = EIO;
        return 1;
    }
    return 0;
}

static void After(void) {
    if (armed && !reads && mode == kKillAfter && calls - 1 == target) _exit(78);
}

/* Before a read: 1 when it must fail. */
static int BeforeRead(void) {
    if (!armed || !reads) return 0;
    if (calls++ != target || mode != kFail) return 0;
    errno = EIO;
    return 1;
}

#define REAL(name) \
    static __typeof__(name)* real = NULL; \
    if (!real) real = (__typeof__(name)*)dlsym(RTLD_NEXT, #name)

#define WRAP(ret, name, params, args, failValue) \
    EXPORT ret name params { \
        REAL(name); \
        if (Before(#name)) return failValue; \
        ret r = real args; \
        const int saved = errno; \
        After(); \
        errno = saved; \
        return r; \
    }

/* A folder opened to list it changes no file. */
static int Counted(int flags) { return (flags & O_DIRECTORY) == 0; }

static mode_t ModeArg(int flags, va_list ap) {
    return (flags & (O_CREAT | __O_TMPFILE)) ? (mode_t)va_arg(ap, int) : 0;
}

EXPORT int open(const char* path, int flags, ...) {
    va_list ap;
    va_start(ap, flags);
    const mode_t m = ModeArg(flags, ap);
    va_end(ap);
    REAL(open);
    if (Counted(flags) && Before("open")) return -1;
    const int r = real(path, flags, m);
    const int saved = errno;
    After();
    errno = saved;
    return r;
}

EXPORT int open64(const char* path, int flags, ...) {
    va_list ap;
    va_start(ap, flags);
    const mode_t m = ModeArg(flags, ap);
    va_end(ap);
    REAL(open64);
    if (Counted(flags) && Before("open")) return -1;
    const int r = real(path, flags, m);
    const int saved = errno;
    After();
    errno = saved;
    return r;
}

EXPORT int openat(int dir, const char* path, int flags, ...) {
    va_list ap;
    va_start(ap, flags);
    const mode_t m = ModeArg(flags, ap);
    va_end(ap);
    REAL(openat);
    if (Counted(flags) && Before("openat")) return -1;
    const int r = real(dir, path, flags, m);
    const int saved = errno;
    After();
    errno = saved;
    return r;
}

WRAP(int, mkostemp, (char* templ, int flags), (templ, flags), -1)
WRAP(ssize_t, write, (int fd, const void* buf, size_t n), (fd, buf, n), -1)
WRAP(ssize_t, pwrite, (int fd, const void* buf, size_t n, off_t off), (fd, buf, n, off), -1)
WRAP(ssize_t, pwrite64, (int fd, const void* buf, size_t n, off64_t off), (fd, buf, n, off), -1)
WRAP(int, ftruncate, (int fd, off_t len), (fd, len), -1)
WRAP(int, ftruncate64, (int fd, off64_t len), (fd, len), -1)
WRAP(int, fsync, (int fd), (fd), -1)
WRAP(int, fdatasync, (int fd), (fd), -1)
WRAP(int, fchmod, (int fd, mode_t m), (fd, m), -1)
WRAP(int, fchown, (int fd, uid_t u, gid_t g), (fd, u, g), -1)
WRAP(int, fsetxattr, (int fd, const char* name, const void* value, size_t size, int flags),
     (fd, name, value, size, flags), -1)
WRAP(int, rename, (const char* from, const char* to), (from, to), -1)
WRAP(int, renameat, (int fd1, const char* from, int fd2, const char* to), (fd1, from, fd2, to), -1)
WRAP(int, renameat2, (int fd1, const char* from, int fd2, const char* to, unsigned flags),
     (fd1, from, fd2, to, flags), -1)
WRAP(int, link, (const char* from, const char* to), (from, to), -1)
WRAP(int, unlink, (const char* path), (path), -1)
WRAP(int, unlinkat, (int dir, const char* path, int flags), (dir, path, flags), -1)
WRAP(ssize_t, copy_file_range, (int in, off64_t* inOff, int out, off64_t* outOff, size_t n, unsigned flags),
     (in, inOff, out, outOff, n, flags), -1)

#define WRAP_READ(ret, name, params, args) \
    EXPORT ret name params { \
        REAL(name); \
        if (BeforeRead()) return -1; \
        return real args; \
    }

WRAP_READ(ssize_t, read, (int fd, void* buf, size_t n), (fd, buf, n))
WRAP_READ(ssize_t, pread, (int fd, void* buf, size_t n, off_t off), (fd, buf, n, off))
WRAP_READ(ssize_t, pread64, (int fd, void* buf, size_t n, off64_t off), (fd, buf, n, off))
WRAP_READ(ssize_t, readv, (int fd, const struct iovec* iov, int n), (fd, iov, n))
WRAP_READ(ssize_t, preadv, (int fd, const struct iovec* iov, int n, off_t off), (fd, iov, n, off))
WRAP_READ(ssize_t, preadv64, (int fd, const struct iovec* iov, int n, off64_t off), (fd, iov, n, off))
