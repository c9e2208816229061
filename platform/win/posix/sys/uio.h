// Scatter reads, for the Windows build of the library: one positioned read per
// part, stopping at the first short one, as a file read on POSIX would.
#pragma once
#include <stddef.h>
#include <stdint.h>

struct iovec {
    void* iov_base;
    size_t iov_len;
};

int64_t pread(int fd, void* buffer, size_t count, int64_t offset);

inline int64_t preadv(int fd, const struct iovec* parts, int count, int64_t offset) {
    int64_t total = 0;
    for (int i = 0; i < count; ++i) {
        const int64_t n = pread(fd, parts[i].iov_base, parts[i].iov_len, offset + total);
        if (n < 0) return total > 0 ? total : -1;
        total += n;
        if (static_cast<size_t>(n) < parts[i].iov_len) break;
    }
    return total;
}
