// The file fields the platform layer reads on Windows, with 64-bit sizes and a
// timespec: shared by the force-included stand-in and its implementation.
#pragma once

#include <stdint.h>
#include <time.h>

struct windows_stat {
    unsigned st_mode;
    int64_t st_size;
    struct timespec st_mtim;
    unsigned st_uid;
    unsigned st_gid;
    unsigned st_nlink;
    // The volume's serial number and the file's index on it (0 when only
    // the attributes could be read).
    uint64_t st_dev;
    uint64_t st_ino;
};
