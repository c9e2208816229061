// A client of Ferrolux under Wine that saves, rewrites, writes out a cover and
// removes the tags of files whose names lie beyond ASCII, one per folder:
//   FileNamesClient <Ferrolux.dll> <Pendrax.dll> <song.mp3> <out folder> <5 folders>
// The names are the client's own UTF-16 texts; the folders (the fourth one
// deep enough for a path of over 300 characters) are made by the caller, which
// lists them afterwards and reads <out folder>\saved-<n>.mp3, a copy of each
// file after its rewrite.
#include <windows.h>
#include <objbase.h>
#include <oleauto.h>

#include "Ferrolux_h.h"
#include "pendrax/Pendrax.h"
#include "tests/automation/WineCheck.h"

#include <cstdio>
#include <string>
#include <vector>

using winecheck::Check;

namespace {

// A VARIANT that owns what it holds: the destructor clears it, so a string made for a call lives
// until the end of that full expression and is then freed. Copying is deleted because two copies
// would free the same BSTR.
struct TVariant : VARIANT {
    TVariant() { VariantInit(this); }
    explicit TVariant(const std::wstring& text) {
        VariantInit(this);
        vt = VT_BSTR;
        bstrVal = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    }
    ~TVariant() { VariantClear(this); }
    TVariant(const TVariant&) = delete;
    TVariant& operator=(const TVariant&) = delete;
};

// Returns an empty vector when the file cannot be opened, and whatever was read so far when a read
// fails. A comparison with known non-empty bytes therefore fails in the first case.
std::vector<BYTE> FileBytes(const std::wstring& name) {
    std::vector<BYTE> out;
    const HANDLE h = CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return out;
    BYTE buffer[4096];
    DWORD n = 0;
    while (ReadFile(h, buffer, sizeof buffer, &n, nullptr) && n > 0) out.insert(out.end(), buffer, buffer + n);
    CloseHandle(h);
    return out;
}

bool WriteBytes(const std::wstring& name, const std::vector<BYTE>& bytes) {
    // CREATE_NEW refuses a name that already exists, so a leftover from an earlier run fails the
    // check instead of being overwritten. The folders must start without these files.
    const HANDLE h = CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    DWORD n = 0;
    const BOOL ok = WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &n, nullptr);
    CloseHandle(h);
    return ok && n == bytes.size();
}

// The file's identity: a rewrite gives the name a new file.
ULONGLONG FileIndex(const std::wstring& name) {
    const HANDLE h = CreateFileW(name.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                 nullptr, OPEN_EXISTING, 0, nullptr);
    BY_HANDLE_FILE_INFORMATION info{};
    const BOOL ok = h != INVALID_HANDLE_VALUE && GetFileInformationByHandle(h, &info);
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    // The two 32-bit halves form one number: high 1 and low 2 give 0x100000002. Zero means that
    // the file could not be opened or queried.
    return ok ? (static_cast<ULONGLONG>(info.nFileIndexHigh) << 32) | info.nFileIndexLow : 0;
}

// The name in ASCII for the log: other characters as \uXXXX.
std::wstring Escaped(const std::wstring& name) {
    std::wstring out;
    for (const wchar_t c : name) {
        if (c >= 0x20 && c < 0x7F) {
            out += c;
            continue;
        }
        wchar_t code[8];
        swprintf(code, 8, L"\\u%04X", static_cast<unsigned>(c));
        out += code;
    }
    return out;
}

bool Exists(const std::wstring& name) { return GetFileAttributesW(name.c_str()) != INVALID_FILE_ATTRIBUTES; }

// The caller owns the returned reference, and the last Release also frees the memory because of
// the TRUE. The stream's position is left behind the last byte, not at the start.
IStream* StreamOf(const std::vector<BYTE>& bytes) {
    IStream* stream = nullptr;
    CreateStreamOnHGlobal(nullptr, TRUE, &stream);
    ULONG n = 0;
    stream->Write(bytes.data(), static_cast<ULONG>(bytes.size()), &n);
    return stream;
}

LONG Count(ITagManager* tm, bool pictures) {
    TVariant value;
    const HRESULT hr = pictures ? tm->CoverArtCount(&value, 1) : tm->TagCount(&value, 1);
    // A failed call or another variant type gives -1, so it cannot pass for the count of 0 that is
    // expected after removal.
    return hr == S_OK && value.vt == VT_I4 ? value.lVal : -1;
}

using TGetClassObject = HRESULT(WINAPI*)(REFCLSID, REFIID, void**);
using TCreate = decltype(&Vantrel_Create);
using TLoad = decltype(&Vantrel_Load);
using TGetCoverArtToFile = decltype(&Vantrel_GetCoverArtToFile);
using TFree = decltype(&Vantrel_Free);

struct TClient {
    IClassFactory* Factory = nullptr;
    TCreate Create = nullptr;
    TLoad Load = nullptr;
    TGetCoverArtToFile GetCoverArtToFile = nullptr;
    TFree Free = nullptr;

    // The caller must release the manager. A failed creation leaves the null pointer that RunCase
    // tests for.
    ITagManager* NewManager() {
        ITagManager* tm = nullptr;
        Factory->CreateInstance(nullptr, IID_ITagManager, reinterpret_cast<void**>(&tm));
        return tm;
    }
};

// One file: an in-place save that also clears a stale temporary file, a
// rewrite, a cover written out (and refused over a read-only file), removal.
void RunCase(TClient& client, const std::wstring& folder, const std::wstring& stem, bool withStale,
             const std::wstring& fixture, const std::wstring& savedCopy) {
    const std::wstring what = L" (" + Escaped(stem) + L")";
    const std::wstring song = folder + L"\\" + stem + L".mp3";
    const std::wstring stale = folder + L"\\." + stem + L".mp3.tagsave-a1b2c3";
    Check(CopyFileW(fixture.c_str(), song.c_str(), TRUE) != 0, L"copy the fixture" + what);
    if (withStale) Check(WriteBytes(stale, {'s', 't', 'a', 'l', 'e'}), L"a stale temporary file" + what);

    ITagManager* tm = client.NewManager();
    Check(tm != nullptr, L"a TagManager" + what);
    if (!tm) return;
    Check(tm->LoadFromFile(TVariant(song), 1) == S_OK, L"LoadFromFile" + what);
    Check(tm->SetTag(TVariant(L"TITLE"), TVariant(L"In place"), 1) == S_OK, L"SetTag" + what);
    // Taken before the first save and compared after both: the short title must leave the index
    // unchanged, the large cover must change it.
    const ULONGLONG before = FileIndex(song);
    Check(tm->SaveToFile(TVariant(song), 1) == S_OK, L"SaveToFile in place" + what);
    Check(FileIndex(song) == before, L"written in place" + what);
    Check(!Exists(stale), L"the stale temporary file is removed" + what);

    std::vector<BYTE> cover = {0xFF, 0xD8, 0xFF, 0xE0};
    // With the four JPEG signature bytes the cover is 16388 bytes long. The i / 251 term keeps the
    // pattern from repeating every 256 bytes: i = 0 gives 0 but i = 256 gives 1793, which is 1 as
    // a byte, so shifted or repeated blocks show in the comparison.
    for (int i = 0; i < 16 * 1024; ++i) cover.push_back(static_cast<BYTE>(i * 7 + i / 251));
    IStream* in = StreamOf(cover);
    Check(tm->AddCoverArtFromStream(in, TVariant(L"big"), TVariant(L"Big"), 3, TVariant(L"image/jpeg"), 1, 0, 0, 0,
                                    1) == S_OK,
          L"AddCoverArtFromStream" + what);
    in->Release();
    // Indexes count from zero and the new cover is expected last, so index 2 means the fixture
    // brought two covers of its own. A failed count gives -2 and fails the check.
    const LONG index = Count(tm, true) - 1;
    Check(index == 2, L"three covers" + what);
    Check(tm->SaveToFile(TVariant(song), 1) == S_OK, L"SaveToFile with a new file" + what);
    Check(FileIndex(song) != before, L"a new file took the name" + what);
    // Must come before the removal below, which strips the tags from the song itself.
    Check(CopyFileW(song.c_str(), savedCopy.c_str(), FALSE) != 0, L"copy of the saved file" + what);

    const std::wstring picture = folder + L"\\" + stem + L".jpg";
    Check(tm->GetCoverArtToFile(index, TVariant(picture), 1) == S_OK, L"GetCoverArtToFile" + what);
    Check(FileBytes(picture) == cover, L"the cover's bytes" + what);
    const std::wstring readOnly = folder + L"\\" + stem + L" (read-only).jpg";
    // The content goes in first and the attribute second, since a read-only file could not be
    // opened for writing.
    Check(WriteBytes(readOnly, {'k', 'e', 'p', 't'}) && SetFileAttributesW(readOnly.c_str(), FILE_ATTRIBUTE_READONLY),
          L"a read-only file" + what);
    // S_FALSE counts as success for SUCCEEDED, so the exact value is compared.
    Check(tm->GetCoverArtToFile(index, TVariant(readOnly), 1) == S_FALSE, L"GetCoverArtToFile over read-only" + what);
    // The flat function says why.
    const VantrelHandle h = client.Create();
    // wchar_t and char16_t are both 16 bits wide on Windows, so copying unit by unit keeps
    // surrogate pairs whole.
    const std::u16string song16(song.begin(), song.end());
    const std::u16string readOnly16(readOnly.begin(), readOnly.end());
    // This handle reads the saved song from disk, so the index taken from the manager must still
    // point to the same cover after the save.
    Check(client.Load(h, song16.c_str(), 1, -1) == 0, L"Vantrel_Load" + what);
    // Clears any earlier error, so that the code read right after the refused call comes from that
    // call.
    SetLastError(0);
    Check(client.GetCoverArtToFile(h, 1, index, readOnly16.c_str()) == 0 && GetLastError() == ERROR_ACCESS_DENIED,
          L"Vantrel_GetCoverArtToFile over read-only: access denied" + what);
    client.Free(h);
    Check(FileBytes(readOnly) == std::vector<BYTE>{'k', 'e', 'p', 't'}, L"the read-only file is kept" + what);
    tm->Release();

    // A fresh manager does the removal and the reload, so the counts come from the file and not
    // from items that the first one held.
    ITagManager* other = client.NewManager();
    Check(other->RemoveTagsFromFile(TVariant(song), 1) == S_OK, L"RemoveTagsFromFile" + what);
    Check(other->LoadFromFile(TVariant(song), 1) == S_OK, L"LoadFromFile after removal" + what);
    Check(Count(other, false) == 0 && Count(other, true) == 0, L"no items left" + what);
    other->Release();
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 10) {
        std::printf("usage: FileNamesClient <Ferrolux.dll> <Pendrax.dll> <song.mp3> <out folder> <5 folders>\n");
        return 2;
    }
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    TClient client;
    const HMODULE server = LoadLibraryW(argv[1]);
    const HMODULE pendrax = LoadLibraryW(argv[2]);
    // The class factory comes straight from the DLL's export, so the server need not be
    // registered.
    const auto get = server ? reinterpret_cast<TGetClassObject>(
                                  reinterpret_cast<void*>(GetProcAddress(server, "DllGetClassObject")))
                            : nullptr;
    if (pendrax) {
        client.Create = reinterpret_cast<TCreate>(reinterpret_cast<void*>(GetProcAddress(pendrax, "Vantrel_Create")));
        client.Load = reinterpret_cast<TLoad>(reinterpret_cast<void*>(GetProcAddress(pendrax, "Vantrel_Load")));
        client.GetCoverArtToFile = reinterpret_cast<TGetCoverArtToFile>(
            reinterpret_cast<void*>(GetProcAddress(pendrax, "Vantrel_GetCoverArtToFile")));
        client.Free = reinterpret_cast<TFree>(reinterpret_cast<void*>(GetProcAddress(pendrax, "Vantrel_Free")));
    }
    // RunCase calls all of these without testing them, so one missing function ends the run here.
    if (!get || get(CLSID_TagManager, IID_IClassFactory, reinterpret_cast<void**>(&client.Factory)) != S_OK ||
        !client.Create || !client.Load || !client.GetCoverArtToFile || !client.Free) {
        std::printf("FAILED: cannot bind Ferrolux.dll and Pendrax.dll\n");
        return 1;
    }
    const std::wstring stems[] = {
        L"caf\u00e9",
        L"\u65e5\u672c\u8a9e\u306e\u540d\u524d",
        L"\U0001D11E clef \U0001F3B5",  // outside the BMP: surrogate pairs
        L"deep caf\u00e9",
        // Its temporary names are cut to fit a folder entry, right in front
        // of the surrogate pair.
        std::wstring(222, L'x') + L"\U0001D11E long name",
    };
    for (int i = 0; i < 5; ++i) {
        const std::wstring folder = argv[5 + i];
        // The 1 is the backslash and the 4 is ".mp3". The stem has 9 units, so the folder needs at
        // least 287: 287 + 14 = 301.
        if (i == 3) Check(folder.size() + 1 + stems[i].size() + 4 > 300, L"the deep folder's path is over 300 characters");
        // The fifth stem gets no stale file. Its 234 units would make a name of 1 + 234 + 4 + 15 =
        // 254 units, which is 256 bytes in UTF-8 and too long where a folder entry is limited to
        // 255 bytes.
        RunCase(client, folder, stems[i], i != 4, argv[3],
                std::wstring(argv[4]) + L"\\saved-" + std::to_wstring(i + 1) + L".mp3");
    }
    // The last COM reference has to go before CoUninitialize closes the apartment.
    client.Factory->Release();
    CoUninitialize();
    return winecheck::Finish("file names under wine, client");
}
