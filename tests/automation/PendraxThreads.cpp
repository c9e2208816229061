// Pendrax.dll used from many threads at once, under Windows:
//   PendraxThreads <Pendrax.dll> <song.mp3> <threads> <rounds> <serial|parallel|mixed>
// In each round, every thread creates an instance, loads the same file,
// counts its items and frees the instance (serial: one thread after another,
// under a lock; mixed: serial and parallel rounds in turn), then all threads
// of the round end together; the process exits after the last round. A fault shows as a crash, a hang (the caller's
// time limit) or a wrong count.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "automation/PendraxBinding.h"

namespace {

struct TShared {
    pendrax::TPendraxFunctions V;
    std::u16string Song;
    bool Serial = false;
    std::int32_t Expected = -1;
    SRWLOCK Lock = SRWLOCK_INIT;
    HANDLE Start = nullptr;
    HANDLE AllDone = nullptr;
    volatile LONG Running = 0;
    volatile LONG Failures = 0;
};

bool Work(TShared& s) {
    if (s.Serial) AcquireSRWLockExclusive(&s.Lock);
    const VantrelHandle h = s.V.Create();
    const std::int32_t load = h ? s.V.Load(h, s.Song.c_str(), 1, -1) : -1;
    const std::int32_t count = h ? s.V.TagCount(h, 1) : -1;
    const VantrelBool freed = h ? s.V.Free(h) : 0;
    if (s.Serial) ReleaseSRWLockExclusive(&s.Lock);
    return load == 0 && count == s.Expected && freed == 1;
}

DWORD WINAPI Thread(void* arg) {
    auto& s = *static_cast<TShared*>(arg);
    WaitForSingleObject(s.Start, INFINITE);
    if (!Work(s)) InterlockedIncrement(&s.Failures);
    // Every thread of the round ends at the same moment.
    if (InterlockedDecrement(&s.Running) == 0) SetEvent(s.AllDone);
    WaitForSingleObject(s.AllDone, INFINITE);
    return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 6) return 2;
    TShared s;
    const HMODULE module = LoadLibraryExW(argv[1], nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (!module || !pendrax::BindPendrax(module, s.V)) {
        std::printf("FAILED: cannot load and bind Pendrax.dll\n");
        return 1;
    }
    s.Song = reinterpret_cast<const char16_t*>(argv[2]);
    const int threads = static_cast<int>(std::wcstol(argv[3], nullptr, 10));
    const int rounds = static_cast<int>(std::wcstol(argv[4], nullptr, 10));
    const std::wstring mode = argv[5];
    if (threads < 1 || threads > 64 || rounds < 1) return 2;

    // What a load on this thread counts is what every thread must count.
    const VantrelHandle h = s.V.Create();
    if (!h || s.V.Load(h, s.Song.c_str(), 1, -1) != 0) {
        std::printf("FAILED: the file does not load\n");
        return 1;
    }
    s.Expected = s.V.TagCount(h, 1);
    s.V.Free(h);

    for (int round = 0; round < rounds; ++round) {
        s.Serial = mode == L"serial" || (mode == L"mixed" && round % 2 == 0);
        s.Start = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        s.AllDone = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        s.Running = threads;
        std::vector<HANDLE> handles;
        for (int i = 0; i < threads; ++i) handles.push_back(CreateThread(nullptr, 0, Thread, &s, 0, nullptr));
        SetEvent(s.Start);
        WaitForMultipleObjects(static_cast<DWORD>(handles.size()), handles.data(), TRUE, INFINITE);
        for (HANDLE t : handles) CloseHandle(t);
        CloseHandle(s.Start);
        CloseHandle(s.AllDone);
    }
    if (s.Failures) {
        std::printf("FAILED: %ld thread runs\n", static_cast<long>(s.Failures));
        return 1;
    }
    std::printf("threads: ok\n");
    return 0;
}
