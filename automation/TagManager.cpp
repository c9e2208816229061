/*
 * Exposes the Pendrax tag functions as a COM automation object. Create binds the DLL, takes the
 * shared type info and opens a DLL handle, which the object keeps until its last Release. A method
 * call arrives directly or through Invoke, turns its VARIANT arguments into UTF-16 text or bytes,
 * calls through the Vantrel table and writes the answers back as VARIANTs or streams. Method
 * bodies that convert or allocate run inside Guard, so refusals and failed allocations end as
 * E_UNEXPECTED. Output arguments are checked for null and emptied before that, so a failure leaves
 * defined values.
 */
#include "automation/TagManager.h"

#include "automation/OleStream.h"
#include "automation/PendraxBinding.h"

#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

// Live TTagManager objects, counted by the constructor and destructor. DllCanUnloadNow reads it
// with gServerLocks; both are atomic because clients may create and release on different threads.
std::atomic<long> gServerObjects{0};
std::atomic<long> gServerLocks{0};
HMODULE gServerModule = nullptr;

using pendrax::Vantrel;

namespace {

// Thrown for an argument that cannot be used. Guard does not tell it from other exceptions, so the
// client sees E_UNEXPECTED.
class ERefused : public std::runtime_error {
public:
    ERefused() : std::runtime_error("refused argument") {}
};

// A client's stream or a picture handed out is never taken beyond this size.
constexpr std::size_t kMaxStreamBytes = 512u * 1024 * 1024;

// Runs a method body; nothing thrown crosses the COM boundary.
template <class F>
HRESULT Guard(F&& body) {
    try {
        // The body's own result passes through unchanged, S_FALSE included.
        return body();
    } catch (...) {
        return E_UNEXPECTED;
    }
}

// An input VARIANT as text: empty for VT_EMPTY, refused for VT_NULL, other
// types converted without the user's locale (a decimal point, never a comma).
std::u16string VariantText(const VARIANT& in) {
    VARIANT v;
    VariantInit(&v);
    // Works on a copy, since the argument stays the caller's, and follows VT_BYREF, which is how
    // script variables may arrive.
    if (FAILED(VariantCopyInd(&v, const_cast<VARIANT*>(&in)))) throw ERefused();
    struct TClear {
        VARIANT* p;
        ~TClear() { VariantClear(p); }
    } clear{&v};
    if (V_VT(&v) == VT_EMPTY) return {};
    if (V_VT(&v) == VT_NULL) throw ERefused();
    // Converts in place; a double 1.5 becomes "1.5" whatever the user's settings.
    if (V_VT(&v) != VT_BSTR &&
        FAILED(VariantChangeTypeEx(&v, &v, MAKELCID(LOCALE_INVARIANT, SORT_DEFAULT), 0, VT_BSTR)))
        throw ERefused();
    const BSTR b = V_BSTR(&v);
    // A null BSTR counts as empty text. The length comes from the BSTR itself, not from a search
    // for a zero, and the characters are copied before clear frees them.
    return b ? std::u16string(reinterpret_cast<const char16_t*>(b), SysStringLen(b)) : std::u16string();
}

// Text up to its zero, as the DLL hands it out (nil is empty).
std::u16string FromDll(VantrelText text) { return text ? std::u16string(text) : std::u16string(); }

// Passes empty text as nil. The pointer belongs to the string, which must outlive the DLL call.
VantrelText Optional(const std::u16string& text) { return text.empty() ? nullptr : text.c_str(); }

// Size in bytes with the final zero: "abc" gives (3 + 1) * 2 = 8 and empty text gives 2.
std::uint32_t ValueSize(const std::u16string& text) { return static_cast<std::uint32_t>((text.size() + 1) * 2); }

void Empty(VARIANT* v) {
    // VariantInit, not VariantClear: an output argument may hold garbage on entry, and clearing
    // would try to free it.
    if (v) VariantInit(v);
}

// Overwrites the VARIANT without freeing what it held, so it must be empty or cleared first.
void PutText(VARIANT* v, const std::u16string& text) {
    V_VT(v) = VT_BSTR;
    V_BSTR(v) = SysAllocStringLen(reinterpret_cast<const OLECHAR*>(text.data()), static_cast<UINT>(text.size()));
    if (!V_BSTR(v)) {
        // Leaves no VT_BSTR with a null pointer behind when the allocation fails.
        V_VT(v) = VT_EMPTY;
        throw std::bad_alloc();
    }
}

void PutI4(VARIANT* v, std::int32_t value) {
    V_VT(v) = VT_I4;
    V_I4(v) = value;
}

bool AllSet(std::initializer_list<const void*> pointers) {
    for (const void* p : pointers)
        if (!p) return false;
    return true;
}

// S_FALSE is a success code, so a client that tests with FAILED alone does not notice a refusal by
// the DLL.
HRESULT FromBool(VantrelBool b) { return b ? S_OK : S_FALSE; }

enum class TRecord { None, Item, ItemEx, MP4 };

// Picks the record layout that goes with a tag type. GetTagByIndexEx and SetTagEx take records of
// different layouts through one parameter, so the choice here must match what the type means to
// the DLL. Type 5 gives ItemEx, 10 gives MP4, and 0, 11 or -1 (4294967295 after the cast) gives
// None, for which callers return S_FALSE without calling the DLL.
TRecord RecordFor(LONG tagType) {
    switch (static_cast<unsigned long>(tagType)) {
    case 1:
    case 5: return TRecord::ItemEx;
    case 6:
    case 10: return TRecord::MP4;
    case 2:
    case 3:
    case 4:
    case 7:
    case 8:
    case 9: return TRecord::Item;
    default: return TRecord::None;
    }
}

// A buffer the DLL hands out, checked before it is copied.
std::vector<std::uint8_t> DllBytes(const void* data, std::int64_t size) {
    // The sign is tested before the cast, as -1 would otherwise turn into a huge size. A null
    // pointer is accepted for zero bytes and gives an empty vector.
    if (size < 0 || static_cast<std::uint64_t>(size) > kMaxStreamBytes || (size > 0 && !data)) throw ERefused();
    const auto* p = static_cast<const std::uint8_t*>(data);
    return std::vector<std::uint8_t>(p, p + size);
}

// A new memory stream holding the bytes, positioned at 0, for the client.
IUnknown* NewClientStream(const std::vector<std::uint8_t>& bytes) {
    IStream* stream = nullptr;
    // TRUE makes the stream own its memory block and free it on the last release.
    if (FAILED(CreateStreamOnHGlobal(nullptr, TRUE, &stream))) throw std::bad_alloc();
    std::size_t done = 0;
    while (done < bytes.size()) {
        // Writes at most 1 MiB at a time: 2.5 MiB goes out as 1, 1 and 0.5.
        const ULONG chunk = static_cast<ULONG>(std::min<std::size_t>(bytes.size() - done, 1u << 20));
        ULONG written = 0;
        if (FAILED(stream->Write(bytes.data() + done, chunk, &written)) || written != chunk) {
            stream->Release();
            throw std::runtime_error("stream write failed");
        }
        done += chunk;
    }
    // Writing left the position at the end, where a client's first read would find nothing.
    LARGE_INTEGER zero{};
    stream->Seek(zero, STREAM_SEEK_SET, nullptr);
    return stream;
}

std::vector<std::uint8_t> ClientStreamBytes(IUnknown* unknown) {
    if (!unknown) throw ERefused();
    IStream* stream = nullptr;
    if (FAILED(unknown->QueryInterface(IID_IStream, reinterpret_cast<void**>(&stream))) || !stream) throw ERefused();
    // Drops the reference from QueryInterface, also when ReadAll throws. It is declared before
    // ole, so ole goes first and releases its own reference.
    struct TRelease {
        IStream* p;
        ~TRelease() { p->Release(); }
    } release{stream};
    TOleStream ole(stream);
    return ole.ReadAll(kMaxStreamBytes);
}

std::u16string HexText(const void* data, std::uint32_t size) {
    static constexpr char16_t kDigits[] = u"0123456789ABCDEF";
    const auto* p = static_cast<const std::uint8_t*>(data);
    std::u16string out;
    out.reserve(std::size_t{size} * 2);
    for (std::uint32_t i = 0; i < size; ++i) {
        // High half first: the byte 0x4F becomes "4F".
        out.push_back(kDigits[p[i] >> 4]);
        out.push_back(kDigits[p[i] & 0x0F]);
    }
    return out;
}

ITypeInfo* LoadTagManagerTypeInfo() {
    wchar_t path[MAX_PATH * 4];
    const DWORD n = GetModuleFileNameW(gServerModule, path, static_cast<DWORD>(std::size(path)));
    if (n == 0 || n >= std::size(path)) return nullptr;
    ITypeLib* lib = nullptr;
    if (FAILED(LoadTypeLibEx(path, REGKIND_NONE, &lib))) return nullptr;
    ITypeInfo* info = nullptr;
    // info stays null when the lookup fails. On success it keeps its own hold on the library, so
    // lib can be released.
    lib->GetTypeInfoOfGuid(IID_ITagManager, &info);
    lib->Release();
    return info;
}

INIT_ONCE gTypeInfoOnce = INIT_ONCE_STATIC_INIT;
// Holds one reference for the life of the process; TagManagerTypeInfo adds another for each
// caller.
ITypeInfo* gTypeInfo = nullptr;

BOOL CALLBACK TypeInfoOnce(PINIT_ONCE, PVOID, PVOID*) {
    gTypeInfo = LoadTagManagerTypeInfo();
    return gTypeInfo != nullptr;  // a failed load is tried again by the next creation
}

// The type library is loaded once per process and its type info shared by
// every object: first creations from many threads must not load it at once
// (Wine's loader faults when they do), and a later creation need not pay for it.
ITypeInfo* TagManagerTypeInfo() {
    if (!InitOnceExecuteOnce(&gTypeInfoOnce, TypeInfoOnce, nullptr, nullptr)) return nullptr;
    gTypeInfo->AddRef();
    return gTypeInfo;
}

}  // namespace

HRESULT TTagManager::Create(REFIID riid, void** object) {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (!pendrax::EnsurePendrax()) return E_UNEXPECTED;
    ITypeInfo* info = TagManagerTypeInfo();
    if (!info) return E_UNEXPECTED;
    const VantrelHandle handle = Vantrel.Create();
    if (!handle) {
        info->Release();
        return E_UNEXPECTED;
    }
    // Until the constructor has run, Create owns the handle and the type info reference and must
    // give both back on failure; afterwards the destructor does it.
    auto* manager = new (std::nothrow) TTagManager(handle, info);
    if (!manager) {
        Vantrel.Free(handle);
        info->Release();
        return E_OUTOFMEMORY;
    }
    // QueryInterface adds the client's reference and Release gives up Create's own, so an
    // unsupported riid destroys the object here and a supported one leaves it to the client.
    const HRESULT hr = manager->QueryInterface(riid, object);
    manager->Release();
    return hr;
}

TTagManager::TTagManager(VantrelHandle handle, ITypeInfo* typeInfo) : TagsInstanceHandle(handle), FTypeInfo(typeInfo) {
    ++gServerObjects;
}

TTagManager::~TTagManager() {
    if (TagsInstanceHandle) Vantrel.Free(TagsInstanceHandle);
    FTypeInfo->Release();
    // Comes last, so the server does not count as unloadable while the handle is still being
    // freed.
    --gServerObjects;
}

HRESULT TTagManager::QueryInterface(REFIID riid, void** object) {
    if (!object) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IDispatch) || IsEqualIID(riid, IID_ITagManager)) {
        *object = static_cast<ITagManager*>(this);
        AddRef();
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

ULONG TTagManager::AddRef() { return ++FRefCount; }

ULONG TTagManager::Release() {
    // Kept in a local, since the members are gone once the object is deleted.
    const ULONG n = --FRefCount;
    if (n == 0) delete this;
    return n;
}

HRESULT TTagManager::GetTypeInfoCount(UINT* count) {
    if (!count) return E_POINTER;
    *count = 1;
    return S_OK;
}

HRESULT TTagManager::GetTypeInfo(UINT index, LCID, ITypeInfo** info) {
    if (!info) return E_POINTER;
    *info = nullptr;
    if (index != 0) return DISP_E_BADINDEX;
    FTypeInfo->AddRef();
    *info = FTypeInfo;
    return S_OK;
}

HRESULT TTagManager::GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID, DISPID* ids) {
    if (!IsEqualIID(riid, IID_NULL)) return DISP_E_UNKNOWNINTERFACE;
    return DispGetIDsOfNames(FTypeInfo, names, count, ids);
}

HRESULT TTagManager::Invoke(DISPID id, REFIID riid, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                            EXCEPINFO* excep, UINT* argErr) {
    if (!IsEqualIID(riid, IID_NULL)) return DISP_E_UNKNOWNINTERFACE;
    // Lets the type info drive the call: it checks and converts the arguments and calls the
    // matching vtable slot, so late-bound clients run the same methods as early-bound ones. The
    // interface's method order must therefore agree with the type library.
    return DispInvoke(static_cast<ITagManager*>(this), FTypeInfo, id, flags, params, result, excep, argErr);
}

// --- ITagManager ------------------------------------------------------------

HRESULT TTagManager::LoadFromFile(VARIANT FileName, LONG TagType) {
    return Guard([&] {
        const auto name = VariantText(FileName);
        // The DLL's code goes back as the HRESULT without translation, so a positive code passes a
        // SUCCEEDED test and clients have to look at the value.
        return static_cast<HRESULT>(Vantrel.Load(TagsInstanceHandle, name.c_str(), TagType, -1));
    });
}

HRESULT TTagManager::SaveToFile(VARIANT FileName, LONG TagType) {
    return Guard([&] {
        const auto name = VariantText(FileName);
        return static_cast<HRESULT>(Vantrel.Save(TagsInstanceHandle, name.c_str(), TagType));
    });
}

HRESULT TTagManager::GetTagByIndex(LONG Index, LONG TagType, VARIANT* Name, VARIANT* Tag, VARIANT* Language,
                                   VARIANT* Description, VARIANT* ExtTagType, VARIANT* NameValue, VARIANT* MeanValue,
                                   VARIANT* DataType) {
    if (!AllSet({Name, Tag, Language, Description, ExtTagType, NameValue, MeanValue, DataType})) return E_POINTER;
    for (VARIANT* v : {Name, Tag, Language, Description, ExtTagType, NameValue, MeanValue, DataType}) Empty(v);
    return Guard([&]() -> HRESULT {
        switch (RecordFor(TagType)) {
        case TRecord::None: return S_FALSE;
        case TRecord::ItemEx: {
            // The record starts zeroed, and what the DLL fills in is copied into BSTRs at once, so
            // the client's values do not hang on DLL memory.
            TTagItemExRec rec{};
            if (!Vantrel.GetTagByIndexEx(TagsInstanceHandle, Index, TagType, &rec)) return S_FALSE;
            PutText(Name, FromDll(rec.Name));
            PutText(Tag, FromDll(rec.Value));
            PutText(Language, FromDll(rec.Language));
            PutText(Description, FromDll(rec.Description));
            PutI4(ExtTagType, static_cast<std::int32_t>(rec.ExtTagType));
            PutText(NameValue, u"");
            PutText(MeanValue, u"");
            PutI4(DataType, -1);
            return S_OK;
        }
        case TRecord::MP4: {
            TMP4TagItemRec rec{};
            if (!Vantrel.GetTagByIndexEx(TagsInstanceHandle, Index, TagType, &rec)) return S_FALSE;
            PutText(Name, FromDll(rec.Name));
            PutText(Tag, FromDll(rec.Value));
            PutText(Language, u"");
            PutText(Description, u"");
            PutI4(ExtTagType, static_cast<std::int32_t>(rec.ExtTagType));
            PutText(NameValue, FromDll(rec.NameValue));
            PutText(MeanValue, FromDll(rec.MeanValue));
            PutI4(DataType, rec.DataType);
            return S_OK;
        }
        case TRecord::Item: {
            TTagItemRec rec{};
            if (!Vantrel.GetTagByIndexEx(TagsInstanceHandle, Index, TagType, &rec)) return S_FALSE;
            PutText(Name, FromDll(rec.Name));
            PutText(Tag, FromDll(rec.Value));
            // From a plain item just the name and value are passed on; the other outputs get empty
            // text, 0 and -1.
            PutText(Language, u"");
            PutText(Description, u"");
            PutI4(ExtTagType, 0);
            PutText(NameValue, u"");
            PutText(MeanValue, u"");
            PutI4(DataType, -1);
            return S_OK;
        }
        }
        return S_FALSE;
    });
}

HRESULT TTagManager::GetTagByName(VARIANT Name, VARIANT* Tag, LONG TagType) {
    if (!Tag) return E_POINTER;
    Empty(Tag);
    return Guard([&] {
        const auto name = VariantText(Name);
        // A nil answer becomes empty text with S_OK, not S_FALSE.
        PutText(Tag, FromDll(Vantrel.GetTag(TagsInstanceHandle, name.c_str(), TagType)));
        return S_OK;
    });
}

HRESULT TTagManager::SetTag(VARIANT Name, VARIANT Value, LONG TagType) {
    return Guard([&] {
        // Both arguments are converted before the DLL is called, so a refused one leaves the tags
        // untouched.
        const auto name = VariantText(Name);
        const auto value = VariantText(Value);
        return FromBool(Vantrel.SetTag(TagsInstanceHandle, name.c_str(), value.c_str(), TagType));
    });
}

HRESULT TTagManager::DeleteTagByName(VARIANT Name, LONG TagType) {
    return Guard([&] {
        const auto name = VariantText(Name);
        return FromBool(Vantrel.DeleteTag(TagsInstanceHandle, name.c_str(), TagType));
    });
}

HRESULT TTagManager::DeleteTagByIndex(LONG Index, LONG TagType) {
    return Guard([&] { return FromBool(Vantrel.DeleteTagByIndex(TagsInstanceHandle, Index, TagType)); });
}

HRESULT TTagManager::GetCoverArtToFile(LONG Index, VARIANT FileName, LONG TagType) {
    return Guard([&] {
        const auto name = VariantText(FileName);
        // The cover art functions take the tag type before the index, the reverse of
        // DeleteTagByIndex; both are integers, so the compiler would not catch a swap.
        return FromBool(Vantrel.GetCoverArtToFile(TagsInstanceHandle, TagType, Index, name.c_str()));
    });
}

HRESULT TTagManager::AddCoverArtFromFile(VARIANT FileName, VARIANT Name, VARIANT Description, LONG CoverType,
                                         LONG TagType) {
    return Guard([&] {
        const auto file = VariantText(FileName);
        const auto name = VariantText(Name);
        const auto description = VariantText(Description);
        const std::int32_t index = Vantrel.AddCoverArtFromFileAutomatic(
            TagsInstanceHandle, TagType, file.c_str(), name.c_str(), description.c_str(),
            static_cast<std::uint32_t>(CoverType), 0);
        // The DLL answers with an index, negative on failure; the client learns just whether it
        // worked.
        return index >= 0 ? S_OK : S_FALSE;
    });
}

HRESULT TTagManager::DeleteCoverArtByIndex(LONG Index, LONG TagType) {
    return Guard([&] { return FromBool(Vantrel.DeleteCoverArt(TagsInstanceHandle, TagType, Index)); });
}

HRESULT TTagManager::RemoveTagsFromFile(VARIANT FileName, LONG TagType) {
    return Guard([&] {
        const auto name = VariantText(FileName);
        // No handle is passed: this works on the named file, not on the tags this object holds.
        return static_cast<HRESULT>(Vantrel.RemoveTag(name.c_str(), TagType));
    });
}

HRESULT TTagManager::AddTag(VARIANT Name, VARIANT Value, LONG TagType) {
    return Guard([&] {
        const auto name = VariantText(Name);
        const auto value = VariantText(Value);
        return static_cast<HRESULT>(Vantrel.AddTag(TagsInstanceHandle, name.c_str(), value.c_str(), TagType));
    });
}

HRESULT TTagManager::TagCount(VARIANT* Value, LONG TagType) {
    if (!Value) return E_POINTER;
    Empty(Value);
    // Needs no Guard of its own, as PutI4 allocates nothing and there is no argument to convert.
    PutI4(Value, Vantrel.TagCount(TagsInstanceHandle, TagType));
    return S_OK;
}

HRESULT TTagManager::CoverArtCount(VARIANT* Value, LONG TagType) {
    if (!Value) return E_POINTER;
    Empty(Value);
    PutI4(Value, Vantrel.CoverArtCount(TagsInstanceHandle, TagType));
    return S_OK;
}

HRESULT TTagManager::GetAudioAttribute(LONG Attribute, VARIANT* Value) {
    if (!Value) return E_POINTER;
    Empty(Value);
    V_VT(Value) = VT_R8;
    V_R8(Value) = Vantrel.GetAudioAttribute(TagsInstanceHandle, Attribute);
    return S_OK;
}

HRESULT TTagManager::GetAudioFormat(VARIANT FileName, VARIANT* Value) {
    if (!Value) return E_POINTER;
    Empty(Value);
    return Guard([&] {
        const auto name = VariantText(FileName);
        PutI4(Value, Vantrel.GetAudioFormat(name.c_str()));
        return S_OK;
    });
}

HRESULT TTagManager::SaveToFileEx(VARIANT FileName, LONG TagType) {
    return Guard([&] {
        const auto name = VariantText(FileName);
        return static_cast<HRESULT>(Vantrel.SaveEx(TagsInstanceHandle, name.c_str(), TagType));
    });
}

HRESULT TTagManager::SetTagEx(VARIANT Name, VARIANT Value, LONG TagType, VARIANT Language, VARIANT Description,
                              LONG ExtTagType) {
    return Guard([&]() -> HRESULT {
        // These strings must live until SetTagEx returns, because the records hold bare pointers
        // into them. A VT_NULL in Language refuses the call even for a tag type that ignores it.
        const auto name = VariantText(Name);
        const auto value = VariantText(Value);
        const auto language = VariantText(Language);
        const auto description = VariantText(Description);
        switch (RecordFor(TagType)) {
        case TRecord::None: return S_FALSE;
        case TRecord::ItemEx: {
            TTagItemExRec rec{};
            rec.Name = name.c_str();
            rec.Value = value.c_str();
            rec.ValueSize = ValueSize(value);
            rec.Language = Optional(language);
            rec.Description = Optional(description);
            rec.ExtTagType = static_cast<std::uint32_t>(ExtTagType);
            return FromBool(Vantrel.SetTagEx(TagsInstanceHandle, TagType, &rec));
        }
        // Language, Description and ExtTagType go into ItemEx records alone; this branch and the
        // next leave them out.
        case TRecord::MP4: {
            TMP4TagItemRec rec{};
            rec.Name = name.c_str();
            rec.Value = value.c_str();
            rec.ValueSize = ValueSize(value);
            return FromBool(Vantrel.SetTagEx(TagsInstanceHandle, TagType, &rec));
        }
        case TRecord::Item: {
            TTagItemRec rec{};
            rec.Name = name.c_str();
            rec.Value = value.c_str();
            rec.ValueSize = ValueSize(value);
            return FromBool(Vantrel.SetTagEx(TagsInstanceHandle, TagType, &rec));
        }
        }
        return S_FALSE;
    });
}

HRESULT TTagManager::GetWAVEVNT(LONG Index, VARIANT* EventID, VARIANT* ParamType, VARIANT* StreamNumber,
                                VARIANT* AudioStreamOffset, VARIANT* wParam, VARIANT* lParam, VARIANT* TokenData,
                                VARIANT* Bookmark) {
    if (!AllSet({EventID, ParamType, StreamNumber, AudioStreamOffset, wParam, lParam, TokenData, Bookmark}))
        return E_POINTER;
    for (VARIANT* v : {EventID, ParamType, StreamNumber, AudioStreamOffset, wParam, lParam, TokenData, Bookmark})
        Empty(v);
    return Guard([&]() -> HRESULT {
        // Both outputs start as empty text, which remains when the record has no such buffer.
        PutText(TokenData, u"");
        PutText(Bookmark, u"");
        TWaveEventRec rec{};
        // Here 0 means success, unlike the calls that return a VantrelBool.
        if (Vantrel.GetWAVEVNT(TagsInstanceHandle, Index, &rec) != 0) return S_FALSE;
        // The buffers are ours to release, whatever happens below.
        struct TRelease {
            void* p;
            ~TRelease() {
                if (p) VirtualFree(p, 0, MEM_RELEASE);
            }
        } token{rec.TokenData}, bookmark{rec.Bookmark};
        PutI4(EventID, rec.EventID);
        PutI4(ParamType, rec.ParamType);
        PutI4(StreamNumber, static_cast<std::int32_t>(rec.StreamNumber));
        // Carried as 64 bits, so an offset beyond 4 GiB keeps its value.
        V_VT(AudioStreamOffset) = VT_UI8;
        V_UI8(AudioStreamOffset) = rec.AudioStreamOffset;
        PutI4(wParam, static_cast<std::int32_t>(rec.wParam));
        PutI4(lParam, static_cast<std::int32_t>(rec.lParam));
        if (rec.TokenData) {
            // Frees the empty BSTR set above, which PutText would otherwise overwrite and leak.
            VariantClear(TokenData);
            PutText(TokenData, HexText(rec.TokenData, rec.TokenDataSize));
        }
        if (rec.Bookmark) {
            VariantClear(Bookmark);
            PutText(Bookmark, HexText(rec.Bookmark, rec.BookmarkSize));
        }
        return S_OK;
    });
}

HRESULT TTagManager::GetCoverArtStream(LONG Index, LONG TagType, IUnknown** Stream, VARIANT* Description) {
    if (!Stream || !Description) return E_POINTER;
    *Stream = nullptr;
    Empty(Description);
    return Guard([&]() -> HRESULT {
        TCoverArtRec rec{};
        if (!Vantrel.GetCoverArt(TagsInstanceHandle, TagType, Index, &rec)) return S_FALSE;
        const auto bytes = DllBytes(rec.Data, rec.DataSize);
        // The stream is made last: if the text cannot be allocated, no stream exists that would
        // need releasing.
        PutText(Description, FromDll(rec.Description));
        *Stream = NewClientStream(bytes);
        return S_OK;
    });
}

HRESULT TTagManager::AddCoverArtFromStream(IUnknown* Stream, VARIANT Name, VARIANT Description, LONG CoverType,
                                           VARIANT MIMEType, LONG PictureFormat, LONG Width, LONG Height,
                                           LONG ColorDepth, LONG TagType) {
    return Guard([&] {
        const auto name = VariantText(Name);
        const auto description = VariantText(Description);
        const auto mimeType = VariantText(MIMEType);
        // Reads the whole stream into memory; a null pointer, an object without IStream or more
        // than 512 MiB is refused before the DLL is called.
        const auto bytes = ClientStreamBytes(Stream);
        TCoverArtRec rec{};
        rec.Name = name.c_str();
        // bytes and the strings outlive the call, as the record just points at them.
        rec.Data = bytes.data();
        rec.DataSize = static_cast<std::int64_t>(bytes.size());
        rec.Description = description.c_str();
        rec.CoverType = static_cast<std::uint32_t>(CoverType);
        rec.MIMEType = mimeType.c_str();
        rec.PictureFormat = static_cast<std::uint32_t>(PictureFormat);
        rec.Width = static_cast<std::uint32_t>(Width);
        rec.Height = static_cast<std::uint32_t>(Height);
        rec.ColorDepth = static_cast<std::uint32_t>(ColorDepth);
        return Vantrel.AddCoverArt(TagsInstanceHandle, TagType, &rec) >= 0 ? S_OK : S_FALSE;
    });
}

HRESULT TTagManager::GetTagDataStream(LONG Index, VARIANT* Name, LONG* DataType, IUnknown** Stream, LONG TagType) {
    if (!Name || !DataType || !Stream) return E_POINTER;
    Empty(Name);
    *Stream = nullptr;
    *DataType = 0;
    return Guard([&]() -> HRESULT {
        TTagDataRec rec{};
        if (!Vantrel.GetTagData(TagsInstanceHandle, Index, TagType, &rec)) return S_FALSE;
        const auto bytes = DllBytes(rec.Data, rec.DataSize);
        PutText(Name, FromDll(rec.Name));
        *DataType = rec.DataType;
        *Stream = NewClientStream(bytes);
        return S_OK;
    });
}

HRESULT TTagManager::SetTagDataStream(LONG Index, VARIANT Name, LONG DataType, IUnknown* Stream, LONG TagType) {
    return Guard([&] {
        const auto name = VariantText(Name);
        const auto bytes = ClientStreamBytes(Stream);
        TTagDataRec rec{};
        rec.Name = name.c_str();
        rec.Data = bytes.data();
        rec.DataSize = static_cast<std::int64_t>(bytes.size());
        rec.DataType = DataType;
        return FromBool(Vantrel.SetTagData(TagsInstanceHandle, Index, TagType, &rec));
    });
}

HRESULT TTagManager::SetMP4CommonTag(VARIANT Name, VARIANT Mean, VARIANT Value, LONG DataType, LONG MP4TagType) {
    return Guard([&] {
        const auto name = VariantText(Name);
        const auto mean = VariantText(Mean);
        const auto value = VariantText(Value);
        TMP4TagItemRec rec{};
        // "----" is the MP4 atom for free-form items, which are told apart by the mean and name
        // held inside it; the client's Name therefore goes into NameValue.
        rec.Name = u"----";
        rec.Value = value.c_str();
        rec.ValueSize = ValueSize(value);
        rec.NameValue = Optional(name);
        rec.MeanValue = Optional(mean);
        rec.ExtTagType = static_cast<std::uint32_t>(MP4TagType);
        rec.DataType = DataType;
        // The tag type is fixed at 6, one of the two that RecordFor pairs with this MP4 record.
        return FromBool(Vantrel.SetTagEx(TagsInstanceHandle, 6, &rec));
    });
}

HRESULT TTagManager::SetMP4ExtraTag(VARIANT Name, VARIANT Value, LONG DataType) {
    return Guard([&] {
        const auto name = VariantText(Name);
        const auto value = VariantText(Value);
        TMP4TagItemRec rec{};
        rec.Name = name.c_str();
        // The name goes into both fields, and MeanValue and ExtTagType keep their zeros.
        rec.NameValue = Optional(name);
        rec.Value = value.c_str();
        rec.ValueSize = ValueSize(value);
        rec.DataType = DataType;
        return FromBool(Vantrel.SetTagEx(TagsInstanceHandle, 10, &rec));
    });
}
