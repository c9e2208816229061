// Objects kept per thread and ended with the thread.
//
// A thread_local variable with a destructor is not used for these: in the
// Windows build (mingw-w64, emulated thread-local storage) such destructors
// run after the thread's thread-local storage has been freed, so they read
// and free what is no longer theirs. The variables here are trivially
// destructible, and the objects they point to are ended by AtThreadExit.
#pragma once

#include <memory>

// Runs fn(arg) when the calling thread ends, the last registered first,
// while the thread's thread-local variables still hold their values. Throws
// std::bad_alloc when the registration cannot be kept.
void AtThreadExit(void (*fn)(void*), void* arg);

template <typename T>
struct TThreadOwnSlot {
    T* Value = nullptr;
    bool Gone = false;
};

template <typename T>
TThreadOwnSlot<T>& ThreadOwnSlot() {
    thread_local TThreadOwnSlot<T> slot;
    return slot;
}

// The calling thread's own T, made on first use. nullptr once the thread has
// ended it (memory freed while the thread ends then goes straight back to
// the allocator), and when it cannot be made.
template <typename T>
T* ThreadOwn() noexcept {
    TThreadOwnSlot<T>& slot = ThreadOwnSlot<T>();
    if (slot.Value || slot.Gone) return slot.Value;
    try {
        auto value = std::make_unique<T>();
        AtThreadExit(
            [](void* p) {
                TThreadOwnSlot<T>& ended = ThreadOwnSlot<T>();
                ended.Value = nullptr;
                ended.Gone = true;
                delete static_cast<T*>(p);
            },
            value.get());
        slot.Value = value.release();
    } catch (...) {
        slot.Gone = true;
    }
    return slot.Value;
}
