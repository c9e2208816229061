#include "platform/rtl/ThreadOwn.h"

#include <new>
#include <vector>

namespace {

struct TThreadExit {
    void (*Fn)(void*);
    void* Arg;
};

// Runs the thread's registrations, the last first; one made while they run
// is run too.
void RunThreadExits(std::vector<TThreadExit>& exits) {
    while (!exits.empty()) {
        const TThreadExit exit = exits.back();
        exits.pop_back();
        exit.Fn(exit.Arg);
    }
}

}  // namespace

#ifdef _WIN32
#include <windows.h>

namespace {

// Fiber-local storage calls back when a thread ends, before the modules hear
// of it and before the thread-local storage goes.
void WINAPI EndThread(void* exits) {
    auto* list = static_cast<std::vector<TThreadExit>*>(exits);
    RunThreadExits(*list);
    delete list;
}

DWORD ExitSlot() {
    static const DWORD slot = [] {
        // Threads call back into this module until they end: it stays loaded.
        HMODULE self = nullptr;
        GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                           reinterpret_cast<LPCWSTR>(&EndThread), &self);
        return FlsAlloc(EndThread);
    }();
    return slot;
}

}  // namespace

void AtThreadExit(void (*fn)(void*), void* arg) {
    const DWORD slot = ExitSlot();
    if (slot == FLS_OUT_OF_INDEXES) throw std::bad_alloc();
    auto* list = static_cast<std::vector<TThreadExit>*>(FlsGetValue(slot));
    if (!list) {
        auto fresh = std::make_unique<std::vector<TThreadExit>>();
        if (!FlsSetValue(slot, fresh.get())) throw std::bad_alloc();
        list = fresh.release();
    }
    list->push_back({fn, arg});
}

#else

namespace {

struct TThreadExits {
    std::vector<TThreadExit> List;
    ~TThreadExits() { RunThreadExits(List); }
};

}  // namespace

// Here thread-local destructors run while the storage is still there.
void AtThreadExit(void (*fn)(void*), void* arg) {
    thread_local TThreadExits exits;
    exits.List.push_back({fn, arg});
}

#endif
