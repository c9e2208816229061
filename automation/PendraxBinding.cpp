/*
 * Finds Pendrax.dll by the path of the module that holds this code, loads it and fills the Vantrel
 * table by name. EnsurePendrax is the entry for callers that may race: it goes through a one-time
 * initialiser to LoadPendrax and then reports PendraxLoaded. The handle, the flag and the table
 * change together, so a failed load leaves none of them half set.
 */
#include "automation/PendraxBinding.h"

#include <string>

namespace pendrax {

HMODULE PendraxHandle = nullptr;
bool PendraxLoaded = false;
TPendraxFunctions Vantrel;

namespace {

INIT_ONCE gBindOnce = INIT_ONCE_STATIC_INIT;

// The full path of Pendrax.dll beside this module. The search path is not
// used, so that no other folder can supply a DLL of that name.
std::wstring PendraxPath() {
    HMODULE self = nullptr;
    // The function's own address picks the module, and no reference is taken, so there is nothing
    // to free.
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCWSTR>(&PendraxPath), &self))
        return {};
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetModuleFileNameW(self, path.data(), static_cast<DWORD>(path.size()));
        if (n == 0) return {};
        // A full buffer means the path was cut off, so the length doubles from 260 to 520 and on
        // to 33280 before giving up.
        if (n < path.size()) {
            path.resize(n);
            break;
        }
        if (path.size() >= 32768) return {};
        path.resize(path.size() * 2);
    }
    const std::size_t slash = path.find_last_of(L"\\/");
    if (slash == std::wstring::npos) return {};
    path.resize(slash + 1);
    return path + L"Pendrax.dll";
}

BOOL CALLBACK BindOnce(PINIT_ONCE, PVOID, PVOID*) {
    LoadPendrax();
    // TRUE even when the load failed: the attempt counts as made and is not repeated.
    return TRUE;
}

}  // namespace

bool BindPendrax(HMODULE module, TPendraxFunctions& functions) {
    bool complete = true;
#define PENDRAX_BIND(name, result, params)                                                                      \
    functions.name = reinterpret_cast<P##name>(reinterpret_cast<void*>(GetProcAddress(module, "Vantrel_" #name))); \
    complete = complete && functions.name != nullptr;
    PENDRAX_FUNCTIONS(PENDRAX_BIND)
#undef PENDRAX_BIND
    return complete;
}

bool LoadPendrax() {
    const std::wstring path = PendraxPath();
    if (path.empty()) return false;
    PendraxHandle = LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    const bool complete = PendraxHandle != nullptr && BindPendrax(PendraxHandle, Vantrel);
    if (!complete) {
        if (PendraxHandle) FreeLibrary(PendraxHandle);
        PendraxHandle = nullptr;
        Vantrel = TPendraxFunctions{};
        PendraxLoaded = false;
        return false;
    }
    PendraxLoaded = true;
    return true;
}

bool UnloadPendrax() {
    if (!PendraxHandle) return false;
    if (!FreeLibrary(PendraxHandle)) return false;
    // gBindOnce is not reset, so EnsurePendrax does not load the DLL again after this.
    PendraxHandle = nullptr;
    PendraxLoaded = false;
    Vantrel = TPendraxFunctions{};
    return true;
}

bool EnsurePendrax() {
    InitOnceExecuteOnce(&gBindOnce, BindOnce, nullptr, nullptr);
    return PendraxLoaded;
}

}  // namespace pendrax
