// The server module: class factory, the five exports and registration.
#include "automation/PendraxBinding.h"
#include "automation/TagManager.h"

#include <olectl.h>

#include <string>

// In oleaut32 but not in mingw-w64's headers.
extern "C" HRESULT WINAPI RegisterTypeLibForUser(ITypeLib* lib, OLECHAR* path, OLECHAR* helpDir);
extern "C" HRESULT WINAPI UnRegisterTypeLibForUser(REFGUID libID, WORD major, WORD minor, LCID lcid, SYSKIND kind);

namespace {

class TTagManagerFactory final : public IClassFactory {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
        if (!object) return E_POINTER;
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IClassFactory)) {
            *object = static_cast<IClassFactory*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    // The factory is static: its references only keep the server loaded.
    ULONG STDMETHODCALLTYPE AddRef() override {
        ++gServerLocks;
        // Fixed numbers, since no lifetime hangs on them: 2 here and 1 from Release, which never
        // reaches 0 and deletes nothing.
        return 2;
    }
    ULONG STDMETHODCALLTYPE Release() override {
        --gServerLocks;
        return 1;
    }
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** object) override {
        if (!object) return E_POINTER;
        *object = nullptr;
        // TTagManager keeps its own reference count and does not delegate to an outer object, so
        // it cannot be aggregated.
        if (outer) return CLASS_E_NOAGGREGATION;
        return TTagManager::Create(riid, object);
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override {
        // Shares the counter with AddRef and Release, so each lock needs its matching unlock
        // before DllCanUnloadNow can answer S_OK.
        if (lock) ++gServerLocks;
        else --gServerLocks;
        return S_OK;
    }
};

TTagManagerFactory gFactory;

std::wstring GuidText(REFGUID guid) {
    wchar_t text[64];
    // The count returned includes the final zero; a braced GUID takes 39 characters, well inside
    // 64, and 0 means failure and gives empty text.
    return StringFromGUID2(guid, text, 64) > 0 ? std::wstring(text) : std::wstring();
}

// Needs gServerModule, which DllMain sets on process attach. Returns empty text on failure, which
// Prepare turns into a refused registration.
std::wstring ModulePath() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetModuleFileNameW(gServerModule, path.data(), static_cast<DWORD>(path.size()));
        if (n == 0) return {};
        if (n < path.size()) {
            path.resize(n);
            return path;
        }
        if (path.size() >= 32768) return {};
        path.resize(path.size() * 2);
    }
}

// Creates the key with any missing parents and writes one string value; a null valueName writes
// the key's default value.
bool SetKey(HKEY root, const std::wstring& key, const wchar_t* valueName, const std::wstring& value) {
    HKEY h = nullptr;
    if (RegCreateKeyExW(root, key.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &h, nullptr) != ERROR_SUCCESS)
        return false;
    // The size is in bytes and counts the final zero: "Tags" is stored as (4 + 1) * 2 = 10 bytes.
    const LONG r = RegSetValueExW(h, valueName, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                                  static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(h);
    return r == ERROR_SUCCESS;
}

struct TRegistration {
    std::wstring Path;
    std::wstring ProgID;
    ITypeLib* Lib = nullptr;
    // Frees the library on each way out of Register and Unregister, including a Prepare that
    // failed halfway.
    ~TRegistration() {
        if (Lib) Lib->Release();
    }
};

// The module path, its type library and the ProgID formed from the library's
// and the class's names ("Vantrel" "." "TagManager").
bool Prepare(TRegistration& r) {
    r.Path = ModulePath();
    // REGKIND_NONE just loads the library; registering it is left to Register.
    if (r.Path.empty() || FAILED(LoadTypeLibEx(r.Path.c_str(), REGKIND_NONE, &r.Lib))) return false;
    BSTR libName = nullptr;
    BSTR className = nullptr;
    ITypeInfo* coclass = nullptr;
    // The chain stops at the first failure, leaving the later pointers null. The index -1 asks for
    // the library's own name and MEMBERID_NIL for the class's own.
    bool ok = SUCCEEDED(r.Lib->GetDocumentation(-1, &libName, nullptr, nullptr, nullptr)) &&
              SUCCEEDED(r.Lib->GetTypeInfoOfGuid(CLSID_TagManager, &coclass)) &&
              SUCCEEDED(coclass->GetDocumentation(MEMBERID_NIL, &className, nullptr, nullptr, nullptr));
    if (ok) r.ProgID = std::wstring(libName) + L"." + className;
    if (coclass) coclass->Release();
    // SysFreeString accepts null, so this clean-up serves the failed paths too.
    SysFreeString(libName);
    SysFreeString(className);
    return ok;
}

// HKEY_CLASSES_ROOT for the machine, the user's classes key for "user".
HKEY ClassesRoot(bool user, HKEY& opened) {
    // The machine case opens HKEY_LOCAL_MACHINE\Software\Classes itself, not the merged
    // HKEY_CLASSES_ROOT view. The result and opened are the same handle, which the caller closes.
    opened = nullptr;
    const wchar_t* key = L"Software\\Classes";
    if (RegCreateKeyExW(user ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE, key, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                        &opened, nullptr) != ERROR_SUCCESS)
        return nullptr;
    return opened;
}

// The type library's key for locale 0: "TypeLib\{libid}\<major>.<minor>\0".
// The library is made for locale 409, but the interface marshaler, which
// carries the calls of a client in a multithreaded apartment, looks the
// library up under locale 0.
std::wstring NeutralTypeLibKey(ITypeLib* lib) {
    TLIBATTR* attr = nullptr;
    if (FAILED(lib->GetLibAttr(&attr))) return {};
    wchar_t version[32];
    // Type library versions are written in hexadecimal in the registry, so a version 1.10 would
    // become "1.a".
    wsprintfW(version, L"%x.%x", attr->wMajorVerNum, attr->wMinorVerNum);
    const std::wstring key = L"TypeLib\\" + GuidText(attr->guid) + L"\\" + version + L"\\0";
    lib->ReleaseTLibAttr(attr);
    return key;
}

#ifdef _WIN64
// Names the subkey under the locale, so that 32-bit and 64-bit servers can be registered side by
// side.
constexpr wchar_t kTypeLibPlatform[] = L"win64";
#else
constexpr wchar_t kTypeLibPlatform[] = L"win32";
#endif

HRESULT Register(bool user) {
    TRegistration r;
    if (!Prepare(r)) return E_FAIL;
    const HRESULT hr = user ? RegisterTypeLibForUser(r.Lib, const_cast<wchar_t*>(r.Path.c_str()), nullptr)
                            : RegisterTypeLib(r.Lib, const_cast<wchar_t*>(r.Path.c_str()), nullptr);
    if (FAILED(hr)) return E_FAIL;
    HKEY opened = nullptr;
    const HKEY root = ClassesRoot(user, opened);
    if (!root) return E_FAIL;
    const std::wstring neutral = NeutralTypeLibKey(r.Lib);
    const std::wstring clsid = GuidText(CLSID_TagManager);
    const std::wstring key = L"CLSID\\" + clsid;
    // Stops at the first key that fails and does not undo the earlier ones; Unregister accepts
    // missing keys, so it can clear a partial registration. The Apartment model has COM run an
    // object's calls on the thread of the apartment it lives in.
    const bool ok = !neutral.empty() && SetKey(root, neutral + L"\\" + kTypeLibPlatform, nullptr, r.Path) &&
                    SetKey(root, key, nullptr, L"Tags") && SetKey(root, key + L"\\InprocServer32", nullptr, r.Path) &&
                    SetKey(root, key + L"\\InprocServer32", L"ThreadingModel", L"Apartment") &&
                    SetKey(root, key + L"\\ProgID", nullptr, r.ProgID) &&
                    SetKey(root, key + L"\\TypeLib", nullptr, GuidText(LIBID_Vantrel)) &&
                    SetKey(root, key + L"\\Version", nullptr, L"1.0") && SetKey(root, r.ProgID, nullptr, L"Tags") &&
                    SetKey(root, r.ProgID + L"\\Clsid", nullptr, clsid);
    RegCloseKey(opened);
    return ok ? S_OK : E_FAIL;
}

HRESULT Unregister(bool user) {
    TRegistration r;
    if (!Prepare(r)) return E_FAIL;
    HKEY opened = nullptr;
    const HKEY root = ClassesRoot(user, opened);
    if (!root) return E_FAIL;
    const std::wstring clsid = GuidText(CLSID_TagManager);
    // Unlike the chain in Register, each deletion runs whatever the others returned, and the
    // results are judged together at the end.
    const LONG a = RegDeleteTreeW(root, (L"CLSID\\" + clsid).c_str());
    const LONG b = RegDeleteTreeW(root, r.ProgID.c_str());
    // The locale 0 key goes first: the library's own unregistration removes
    // its version key only when no other locale is left under it.
    const std::wstring neutral = NeutralTypeLibKey(r.Lib);
    // An empty path must not reach RegDeleteTreeW, since it would name the classes root itself.
    const LONG c = neutral.empty() ? ERROR_INVALID_DATA : RegDeleteTreeW(root, neutral.c_str());
    RegCloseKey(opened);
    TLIBATTR* attr = nullptr;
    if (SUCCEEDED(r.Lib->GetLibAttr(&attr))) {
        if (user)
            UnRegisterTypeLibForUser(attr->guid, attr->wMajorVerNum, attr->wMinorVerNum, attr->lcid, attr->syskind);
        else
            UnRegisterTypeLib(attr->guid, attr->wMajorVerNum, attr->wMinorVerNum, attr->lcid, attr->syskind);
        r.Lib->ReleaseTLibAttr(attr);
    }
    // A key that was never there counts as removed, so a repeated run can still succeed.
    const auto gone = [](LONG x) { return x == ERROR_SUCCESS || x == ERROR_FILE_NOT_FOUND; };
    return gone(a) && gone(b) && gone(c) ? S_OK : E_FAIL;
}

}  // namespace

extern "C" {

// Only the module handle is kept here: binding and releasing Pendrax under
// the loader lock could deadlock, so the binding waits for the first
// creation and Pendrax stays loaded until the process ends.
BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) {
        gServerModule = instance;
        DisableThreadLibraryCalls(instance);
    }
    return TRUE;
}

STDAPI DllGetClassObject(REFCLSID clsid, REFIID riid, LPVOID* object) {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (!IsEqualCLSID(clsid, CLSID_TagManager)) return CLASS_E_CLASSNOTAVAILABLE;
    // The reference handed out goes through gServerLocks, so a client holding the factory keeps
    // the DLL loaded.
    return gFactory.QueryInterface(riid, object);
}

STDAPI DllCanUnloadNow(void) { return (gServerObjects == 0 && gServerLocks == 0) ? S_OK : S_FALSE; }

STDAPI DllRegisterServer(void) { return Register(false); }

STDAPI DllUnregisterServer(void) { return Unregister(false); }

STDAPI DllInstall(BOOL install, LPCWSTR commandLine) {
    // Compared without regard to case; anything else, or no command line, means the whole machine.
    const bool user = commandLine && lstrcmpiW(commandLine, L"user") == 0;
    return install ? Register(user) : Unregister(user);
}

}  // extern "C"
