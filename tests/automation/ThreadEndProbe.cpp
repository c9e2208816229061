// A module built like Pendrax.dll (mingw-w64, everything linked in) whose
// per-thread object records, when its thread ends, whether the thread's own
// thread-local variables still hold their values: the Windows build's
// thread_local destructors ran after that storage was freed.
#include "platform/rtl/ThreadOwn.h"

#include <windows.h>

namespace {

volatile LONG gEnded = 0;
volatile LONG gStorageHeld = 0;
volatile LONG gGoneWhileEnding = 0;

int& Marker() {
    thread_local int marker = 0;
    return marker;
}

struct TProbe {
    int Magic = 0x5EED;
    ~TProbe() {
        InterlockedIncrement(&gEnded);
        if (Marker() == 7 && Magic == 0x5EED) InterlockedIncrement(&gStorageHeld);
        // Asked again while it ends, the thread has none.
        if (!ThreadOwn<TProbe>()) InterlockedIncrement(&gGoneWhileEnding);
    }
};

}  // namespace

extern "C" {

__declspec(dllexport) int Touch() {
    Marker() = 7;
    return ThreadOwn<TProbe>() != nullptr;
}

__declspec(dllexport) void Results(long* ended, long* storageHeld, long* goneWhileEnding) {
    *ended = gEnded;
    *storageHeld = gStorageHeld;
    *goneWhileEnding = gGoneWhileEnding;
}
}
