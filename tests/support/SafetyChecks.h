// Helpers for the tests that show a save never damages a file: a hash of the
// audio bytes, and a file-size limit that makes writes fail the way a full
// disk does.
#pragma once

#include <signal.h>
#include <sys/resource.h>

#include <cstdint>
#include <span>
#include <stdexcept>
#include <vector>

namespace testsupport {

// FNV-1a over the first `length` bytes (all when length exceeds them).
inline std::uint64_t HashPrefix(const std::vector<std::uint8_t>& bytes, std::size_t length) {
    std::uint64_t h = 1469598103934665603ull;
    for (std::size_t i = 0; i < length && i < bytes.size(); ++i) {
        h ^= bytes[i];
        h *= 1099511628211ull;
    }
    return h;
}

// While alive, no file of this process can grow beyond `bytes`: a write past
// the limit fails with EFBIG (the signal it would raise is ignored).
class FileSizeLimit {
public:
    explicit FileSizeLimit(std::uint64_t bytes) {
        if (::getrlimit(RLIMIT_FSIZE, &FOld) != 0) throw std::runtime_error("getrlimit failed");
        FOldHandler = ::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = FOld;
        limit.rlim_cur = bytes;
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) throw std::runtime_error("setrlimit failed");
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &FOld);
        ::signal(SIGXFSZ, FOldHandler);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit FOld{};
    sighandler_t FOldHandler = SIG_DFL;
};

}  // namespace testsupport
