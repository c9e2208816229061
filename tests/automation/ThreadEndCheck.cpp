// Threads that ThreadEndProbe.dll did not make use its per-thread object and
// end; each object must have been ended while its thread's thread-local
// storage was still there:  ThreadEndCheck <ThreadEndProbe.dll>
#include <windows.h>

#include <cstdio>
#include <thread>
#include <vector>

namespace {
using PTouch = int (*)();
using PResults = void (*)(long*, long*, long*);

DWORD WINAPI Thread(void* touch) { return static_cast<DWORD>(reinterpret_cast<PTouch>(touch)()); }
}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 2) return 2;
    const HMODULE probe = LoadLibraryW(argv[1]);
    auto touch = reinterpret_cast<PTouch>(reinterpret_cast<void*>(GetProcAddress(probe, "Touch")));
    auto results = reinterpret_cast<PResults>(reinterpret_cast<void*>(GetProcAddress(probe, "Results")));
    if (!touch || !results) {
        std::printf("FAILED: cannot load the probe\n");
        return 1;
    }
    // Threads of the system's own making and of the C++ library's.
    constexpr int kThreads = 8;
    std::vector<HANDLE> handles;
    for (int i = 0; i < kThreads; ++i)
        handles.push_back(CreateThread(nullptr, 0, Thread, reinterpret_cast<void*>(touch), 0, nullptr));
    WaitForMultipleObjects(kThreads, handles.data(), TRUE, INFINITE);
    for (HANDLE h : handles) CloseHandle(h);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) threads.emplace_back([touch] { touch(); });
    for (auto& t : threads) t.join();

    long ended = 0, held = 0, gone = 0;
    results(&ended, &held, &gone);
    std::printf("%ld objects ended, %ld with their thread's storage held, %ld not made again\n", ended, held, gone);
    const bool ok = ended == 2 * kThreads && held == ended && gone == ended;
    std::printf("thread end: %s\n", ok ? "ok" : "FAILED");
    return ok ? 0 : 1;
}
