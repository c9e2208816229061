// Objects kept per thread: each thread has its own, made on first use and
// ended when the thread ends (the last made first), while the thread's
// thread-local variables still hold; asked for while or after it ends, the
// thread has none.
#include "platform/rtl/ThreadOwn.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

std::mutex gLock;
std::vector<std::string> gEnded;

int& Marker() {
    thread_local int marker = 0;
    return marker;
}

template <int N>
struct TOwned {
    int Value = N;
    ~TOwned() {
        const bool held = Marker() == 7;
        const bool gone = ThreadOwn<TOwned>() == nullptr;
        std::lock_guard guard(gLock);
        gEnded.push_back(std::to_string(N) + (held ? " held" : " lost") + (gone ? " gone" : " made again"));
    }
};

}  // namespace

TEST(ThreadOwn, EachThreadHasItsOwnEndedWithTheThreadLastFirst) {
    gEnded.clear();
    TOwned<1>* first = nullptr;
    TOwned<1>* second = nullptr;
    std::thread a([&] {
        Marker() = 7;
        first = ThreadOwn<TOwned<1>>();
        EXPECT_EQ(ThreadOwn<TOwned<1>>(), first);
        ASSERT_NE(ThreadOwn<TOwned<2>>(), nullptr);
    });
    a.join();
    std::thread b([&] {
        Marker() = 7;
        second = ThreadOwn<TOwned<1>>();
    });
    b.join();
    EXPECT_NE(first, nullptr);
    EXPECT_NE(second, nullptr);
    EXPECT_EQ(gEnded, (std::vector<std::string>{"2 held gone", "1 held gone", "1 held gone"}));
}
