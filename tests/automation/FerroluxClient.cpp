// A COM client of Ferrolux, run under Wine. Modes:
//   FerroluxClient vtable <song.mp3> <cover.jpg> <out folder>   every method through the vtable
//   FerroluxClient dispatch <song.mp3> <cover.jpg>              every method through IDispatch
//   FerroluxClient concurrent <Ferrolux.dll> [song.mp3]         first creations (and loads) from many threads at once
//   FerroluxClient mta <song.m4a>                               registered server used from MTA threads
//   FerroluxClient nopendrax <Ferrolux.dll>                     no Pendrax.dll beside the server
//   FerroluxClient userinstall <Ferrolux.dll>                   DllInstall(TRUE/FALSE, "user")
//   FerroluxClient fake <Ferrolux.dll>                          beside FakePendrax: event token data
//   FerroluxClient incomplete <Ferrolux.dll>                    beside a Pendrax.dll lacking an export
#include <windows.h>
#include <objbase.h>
#include <oleauto.h>

#include "Ferrolux_h.h"

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace {

// Shared by all modes: each returns it as its result, and wmain turns a value other than 0 into a
// failing exit code.
int failures = 0;

// Reports and goes on, so one run lists as many failures as it can. It doesn't protect the code
// after it: where a null pointer would be used next, the caller has to return by itself.
void Check(bool ok, const char* what) {
    if (!ok) {
        std::printf("FAILED: %s\n", what);
        ++failures;
    }
}

// A VARIANT that frees its content. Passed by value to a COM method it is cut down to a plain
// VARIANT that shares the same BSTR; the TVariant stays the owner and clears it at the end of the
// full expression, after the call has returned. As an output it is passed by address and then owns
// what the server stored.
struct TVariant : VARIANT {
    TVariant() { VariantInit(this); }
    explicit TVariant(const wchar_t* text) {
        VariantInit(this);
        vt = VT_BSTR;
        bstrVal = SysAllocString(text);
    }
    explicit TVariant(double value) {
        VariantInit(this);
        vt = VT_R8;
        dblVal = value;
    }
    // VT_NULL is a value of its own, unlike the VT_EMPTY of a fresh VARIANT; the server is
    // expected to refuse it as text.
    static TVariant Null() {
        TVariant v;
        v.vt = VT_NULL;
        return v;
    }
    ~TVariant() { VariantClear(this); }
    // Anything but a non-null BSTR gives a marker text, so a check for Text().empty() also proves
    // that the output is a string: a VT_EMPTY output would fail it.
    std::wstring Text() const { return vt == VT_BSTR && bstrVal ? std::wstring(bstrVal) : std::wstring(L"<not text>"); }
    // A copy would share the BSTR, and both destructors would free it.
    TVariant(const TVariant&) = delete;
    // Takes over the raw content and resets the source, so only one destructor frees the BSTR.
    TVariant(TVariant&& other) noexcept {
        VariantInit(this);
        *static_cast<VARIANT*>(this) = other;
        VariantInit(&other);
    }
};

const wchar_t kNone[] = L"";

// Collects the rest of a stream, or nothing if the pointer is null or has no IStream. It releases
// only the reference it asked for itself; the caller still has to release the one it passed in.
std::vector<BYTE> StreamBytes(IUnknown* unknown) {
    std::vector<BYTE> out;
    IStream* stream = nullptr;
    if (!unknown || FAILED(unknown->QueryInterface(IID_IStream, reinterpret_cast<void**>(&stream)))) return out;
    LARGE_INTEGER zero{};
    ULARGE_INTEGER position{};
    // A move by zero from the current position changes nothing and only reports where the stream
    // stands.
    stream->Seek(zero, STREAM_SEEK_CUR, &position);
    Check(position.QuadPart == 0, "a handed-out stream starts at position 0");
    BYTE buffer[4096];
    ULONG n = 0;
    while (SUCCEEDED(stream->Read(buffer, sizeof buffer, &n)) && n > 0) out.insert(out.end(), buffer, buffer + n);
    stream->Release();
    return out;
}

// The caller owns the returned stream. TRUE ties the memory to it, so the last Release frees both.
IStream* StreamOf(const std::vector<BYTE>& bytes) {
    IStream* stream = nullptr;
    CreateStreamOnHGlobal(nullptr, TRUE, &stream);
    ULONG n = 0;
    stream->Write(bytes.data(), static_cast<ULONG>(bytes.size()), &n);
    return stream;  // left at its end: the server seeks to 0 itself
}

// A file that can't be opened gives an empty result, which then fails the comparison with the
// expected bytes.
std::vector<BYTE> FileBytes(const wchar_t* name) {
    std::vector<BYTE> out;
    FILE* f = _wfopen(name, L"rb");
    if (!f) return out;
    // An int, not a BYTE, so that EOF stays distinct from the data byte 0xFF.
    int c;
    while ((c = std::fgetc(f)) != EOF) out.push_back(static_cast<BYTE>(c));
    std::fclose(f);
    return out;
}

// Works through one object in a fixed order: the song is loaded once, and each later step sees the
// tags as earlier steps left them. The expected title, the two pictures and the item counts belong
// to a prepared song. SaveToFile writes into that same song, so a second run needs a new copy of
// it.
int Vtable(const wchar_t* song, const wchar_t* cover, const std::wstring& outDir) {
    ITagManager* tm = nullptr;
    HRESULT hr = CoCreateInstance(CLSID_TagManager, nullptr, CLSCTX_INPROC_SERVER, IID_ITagManager,
                                  reinterpret_cast<void**>(&tm));
    Check(SUCCEEDED(hr) && tm, "CoCreateInstance");
    if (!tm) return 1;

    Check(tm->LoadFromFile(TVariant(song), 1) == S_OK, "LoadFromFile");
    {
        TVariant count;
        Check(tm->TagCount(&count, 1) == S_OK && count.vt == VT_I4 && count.lVal > 5, "TagCount");
        TVariant pictures;
        // Exactly two pictures are needed, since later steps read index 1 and then delete index 0.
        Check(tm->CoverArtCount(&pictures, 1) == S_OK && pictures.vt == VT_I4 && pictures.lVal == 2, "CoverArtCount");
    }
    {
        TVariant title;
        Check(tm->GetTagByName(TVariant(L"TITLE"), &title, 1) == S_OK && title.Text() == L"Sine Caf\u00e9",
              "GetTagByName");
    }
    {
        TVariant n, t, l, d, e, nv, mv, dt;
        // The second argument is the tag type. For type 1 the data type output is -1, while the
        // type 6 records read in MultithreadedApartment give 1 for text.
        Check(tm->GetTagByIndex(0, 1, &n, &t, &l, &d, &e, &nv, &mv, &dt) == S_OK, "GetTagByIndex ex record");
        Check(n.vt == VT_BSTR && t.vt == VT_BSTR && e.vt == VT_I4 && dt.vt == VT_I4 && dt.lVal == -1,
              "GetTagByIndex outputs");
        // Tag types below and above the ones used elsewhere here. The refusal is S_FALSE, which
        // SUCCEEDED would accept, so these checks compare with the exact code.
        for (LONG bad : {0L, 11L, -1L}) {
            TVariant a, b, c, d2, e2, f, g, h;
            Check(tm->GetTagByIndex(0, bad, &a, &b, &c, &d2, &e2, &f, &g, &h) == S_FALSE,
                  "GetTagByIndex refuses the tag type");
            Check(a.vt == VT_EMPTY && b.vt == VT_EMPTY && e2.vt == VT_EMPTY && h.vt == VT_EMPTY,
                  "refused GetTagByIndex leaves the outputs empty");
        }
        TVariant a, b, c, d2, e2, f, g, h;
        Check(tm->GetTagByIndex(0, 6, &a, &b, &c, &d2, &e2, &f, &g, &h) == S_OK && f.vt == VT_BSTR,
              "GetTagByIndex mp4 record");
        Check(tm->GetTagByIndex(0, 2, &a, &b, &c, &d2, &e2, &f, &g, &h) == S_OK && e2.lVal == 0,
              "GetTagByIndex plain record");
        Check(tm->GetTagByIndex(100000, 1, &a, &b, &c, &d2, &e2, &f, &g, &h) == S_FALSE, "GetTagByIndex beyond");
    }
    // A Null value is refused before anything is called.
    Check(tm->SetTag(TVariant(L"TITLE"), TVariant::Null(), 1) == E_UNEXPECTED, "SetTag Null");
    Check(tm->SetTag(TVariant(L"TITLE"), TVariant(L"Client \u20ac"), 1) == S_OK, "SetTag");
    Check(tm->SetTag(TVariant(L"BPM"), TVariant(1.5), 1) == S_OK, "SetTag number");
    {
        TVariant bpm;
        tm->GetTagByName(TVariant(L"BPM"), &bpm, 1);
        Check(bpm.Text() == L"1.5", "numbers become text without the user's locale");
    }
    {
        TVariant count;
        tm->TagCount(&count, 1);
        // The result carries a number instead of a status: with n items the indexes run from 0 to
        // n - 1, so the appended one gets n, the count read just before. An index of 1 looks like
        // S_FALSE and is no refusal.
        const HRESULT index = tm->AddTag(TVariant(L"PUBLISHER"), TVariant(L"Label"), 1);
        Check(index == count.lVal, "AddTag gives the new index as the result");
    }
    Check(tm->SetTagEx(TVariant(L"COMMENT"), TVariant(L"Ex comment"), 1, TVariant(L"eng"), TVariant(L"ex"), 0) ==
              S_OK,
          "SetTagEx");
    // The same call with tag type 0; only the type makes it fail, not the odd name.
    Check(tm->SetTagEx(TVariant(L"X"), TVariant(L"y"), 0, TVariant(kNone), TVariant(kNone), 0) == S_FALSE,
          "SetTagEx refuses tag type 0");
    Check(tm->SetMP4CommonTag(TVariant(L"MOOD"), TVariant(L"com.apple.iTunes"), TVariant(L"calm"), 1, 0) == S_OK,
          "SetMP4CommonTag");
    Check(tm->SetMP4ExtraTag(TVariant(L"RATING"), TVariant(L"5"), 1) == S_OK, "SetMP4ExtraTag");
    Check(tm->DeleteTagByName(TVariant(L"ALBUM"), 1) == S_OK, "DeleteTagByName");
    // The repeat shows that the first call really removed the item.
    Check(tm->DeleteTagByName(TVariant(L"ALBUM"), 1) == S_FALSE, "DeleteTagByName twice");
    Check(tm->DeleteTagByIndex(100000, 1) == S_FALSE, "DeleteTagByIndex beyond");

    // Pictures through streams and files.
    const std::vector<BYTE> jpeg = FileBytes(cover);
    {
        IUnknown* stream = nullptr;
        TVariant description;
        Check(tm->GetCoverArtStream(1, 1, &stream, &description) == S_OK, "GetCoverArtStream");
        const std::vector<BYTE> bytes = StreamBytes(stream);
        // Either size will do, so the check doesn't depend on which of the song's two pictures
        // comes second.
        Check(bytes.size() == 225 || bytes.size() == 94, "the picture's exact size");
        if (stream) stream->Release();
        // Both outputs still hold the results of the call before, so this also shows that the
        // server resets them when the index is out of range.
        Check(tm->GetCoverArtStream(99, 1, &stream, &description) == S_FALSE && !stream && description.vt == VT_EMPTY,
              "GetCoverArtStream beyond");
    }
    Check(tm->DeleteCoverArtByIndex(0, 1) == S_OK, "DeleteCoverArtByIndex");
    Check(tm->DeleteCoverArtByIndex(5, 1) == S_FALSE, "DeleteCoverArtByIndex beyond");
    {
        IStream* in = StreamOf(jpeg);
        Check(tm->AddCoverArtFromStream(in, TVariant(L"front"), TVariant(L"From stream"), 3, TVariant(L"image/jpeg"), 1,
                                        16, 16, 24, 1) == S_OK,
              "AddCoverArtFromStream");
        // Released before the picture is read back, so the server must have taken the bytes by
        // then and can't rely on the client's reference.
        in->Release();
        Check(tm->AddCoverArtFromStream(nullptr, TVariant(L"x"), TVariant(kNone), 3, TVariant(L"image/jpeg"), 1, 0, 0,
                                        0, 1) == E_UNEXPECTED,
              "AddCoverArtFromStream without a stream");
        TVariant count;
        tm->CoverArtCount(&count, 1);
        IUnknown* out = nullptr;
        TVariant description;
        // New pictures go to the end, so the one just added is at count - 1.
        Check(tm->GetCoverArtStream(count.lVal - 1, 1, &out, &description) == S_OK &&
                  description.Text() == L"From stream",
              "the added picture's description");
        Check(StreamBytes(out) == jpeg, "the added picture's bytes");
        if (out) out->Release();
    }
    Check(tm->AddCoverArtFromFile(TVariant(cover), TVariant(L"icon"), TVariant(L"From file"), 2, 1) == S_OK,
          "AddCoverArtFromFile");
    Check(tm->AddCoverArtFromFile(TVariant(L"Z:\\no\\such.jpg"), TVariant(L"x"), TVariant(kNone), 2, 1) == S_FALSE,
          "AddCoverArtFromFile missing");
    const std::wstring coverOut = outDir + L"\\cover-out.jpg";
    Check(tm->GetCoverArtToFile(0, TVariant(coverOut.c_str()), 1) == S_OK, "GetCoverArtToFile");
    // Index 0 holds what the deletion and additions above left there, and its bytes must equal the
    // cover file. Changing the song, the cover or the order of those steps changes what this
    // compares.
    Check(FileBytes(coverOut.c_str()) == jpeg, "GetCoverArtToFile bytes");

    // Item data through streams.
    {
        TVariant name;
        LONG dataType = 0;
        IUnknown* stream = nullptr;
        Check(tm->GetTagDataStream(0, &name, &dataType, &stream, 1) == S_OK && name.vt == VT_BSTR && dataType == 1,
              "GetTagDataStream");
        if (stream) stream->Release();
        const std::wstring text = L"Data";
        // The raw UTF-16 units without a terminator: four characters of two bytes each make 8
        // bytes, and the server has to find the length from the stream.
        std::vector<BYTE> bytes(reinterpret_cast<const BYTE*>(text.data()),
                                reinterpret_cast<const BYTE*>(text.data() + text.size()));
        IStream* in = StreamOf(bytes);
        // Index -1 points at no existing item; the data is stored under the given name, by which
        // it is read back below.
        Check(tm->SetTagDataStream(-1, TVariant(L"DATANOTE"), 1, in, 1) == S_OK, "SetTagDataStream");
        in->Release();
        TVariant back;
        tm->GetTagByName(TVariant(L"DATANOTE"), &back, 1);
        Check(back.Text() == L"Data", "SetTagDataStream value");
    }
    {
        TVariant a, b, c, d, e, f, token, bookmark;
        Check(tm->GetWAVEVNT(0, &a, &b, &c, &d, &e, &f, &token, &bookmark) == S_FALSE, "GetWAVEVNT on an MP3");
        // An MP3 without events still gives strings for these two outputs, not VT_EMPTY, because
        // Text() would return its marker for that.
        Check(token.Text().empty() && bookmark.Text().empty(), "GetWAVEVNT empty texts");
    }
    {
        TVariant value;
        Check(tm->GetAudioAttribute(0, &value) == S_OK && value.vt == VT_R8, "GetAudioAttribute");
        TVariant format;
        Check(tm->GetAudioFormat(TVariant(song), &format) == S_OK && format.vt == VT_I4 && format.lVal == 4,
              "GetAudioFormat");
    }
    // From here on the song on disk is changed; the loads and checks above relied on its first
    // state.
    Check(tm->SaveToFile(TVariant(song), 1) == S_OK, "SaveToFile");
    Check(tm->SaveToFileEx(TVariant(song), 1) == S_OK, "SaveToFileEx");
    {
        TVariant title;
        // Read from the object after SaveToFileEx, so the title must survive the way to the file
        // and back, with its character outside Latin-1.
        tm->GetTagByName(TVariant(L"TITLE"), &title, 1);
        Check(title.Text() == L"Client \u20ac", "SaveToFileEx reloads what was written");
    }
    // Removal on a copy, so the caller can still check the saved song.
    const std::wstring copy = outDir + L"\\removed.mp3";
    // FALSE lets the copy replace one left by an earlier run.
    CopyFileW(song, copy.c_str(), FALSE);
    Check(tm->RemoveTagsFromFile(TVariant(copy.c_str()), 1) == S_OK, "RemoveTagsFromFile");
    Check(tm->LoadFromFile(TVariant(L"Z:\\no\\such.mp3"), 1) != S_OK, "LoadFromFile of a missing file");
    // 0xFFFF is no failure code in the HRESULT sense, as its top bit is clear and SUCCEEDED would
    // be true; hence the comparison with the number itself.
    Check(static_cast<HRESULT>(tm->LoadFromFile(TVariant(copy.c_str()), 0)) == 0xFFFF, "LoadFromFile tag type 0");
    tm->Release();
    return failures;
}

// IDispatch::Invoke with the arguments in their natural order.
HRESULT Call(IDispatch* d, DISPID id, std::vector<VARIANT> args) {
    // DISPPARAMS holds the arguments last first: for LoadFromFile, song and 1 become 1 and song.
    // The vectors copy the VARIANTs bit by bit and never clear them, so strings and interfaces
    // stay with the caller.
    std::vector<VARIANT> reversed(args.rbegin(), args.rend());
    DISPPARAMS params{reversed.data(), nullptr, static_cast<UINT>(reversed.size()), 0};
    // No result or exception record is requested, so the method's own HRESULT is not seen here;
    // S_OK says that the call went through.
    return d->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, nullptr, nullptr, nullptr);
}

// Holds no resources, so it can be passed and dropped without VariantClear.
VARIANT Long(LONG v) {
    VARIANT x;
    VariantInit(&x);
    x.vt = VT_I4;
    x.lVal = v;
    return x;
}

// Lends the address of a caller's VARIANT for an output. The target must outlive the call and is
// the one that gets cleared.
VARIANT Ref(VARIANT* v) {
    VARIANT x;
    VariantInit(&x);
    x.vt = VT_BYREF | VT_VARIANT;
    x.pvarVal = v;
    return x;
}

// For an output interface pointer; on success the caller holds a reference and must release it.
VARIANT RefUnknown(IUnknown** p) {
    VARIANT x;
    VariantInit(&x);
    x.vt = VT_BYREF | VT_UNKNOWN;
    x.ppunkVal = p;
    return x;
}

// Lends the pointer without AddRef, so this VARIANT must not be cleared.
VARIANT Unknown(IUnknown* p) {
    VARIANT x;
    VariantInit(&x);
    x.vt = VT_UNKNOWN;
    x.punkVal = p;
    return x;
}

// Calls each of the 25 methods by its number, 201 to 225, after comparing the numbers, slots and
// flags in the type library. Unlike Concurrent it needs the class registered, since it starts from
// the ProgID. The calls build on each other: the load comes first, and the picture and data
// streams read at 220 and 222 are passed back in at 221 and 223.
int Dispatch(const wchar_t* song, const wchar_t* cover) {
    IDispatch* d = nullptr;
    CLSID clsid;
    Check(SUCCEEDED(CLSIDFromProgID(L"Vantrel.TagManager", &clsid)), "ProgID");
    Check(SUCCEEDED(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch, reinterpret_cast<void**>(&d))),
          "CoCreateInstance IDispatch");
    if (!d) return 1;
    // Names lead to the dispids of the type library.
    const wchar_t* names[] = {L"LoadFromFile", L"SetMP4ExtraTag"};
    DISPID ids[2] = {};
    // The first and the last method are enough for the name lookup; the loop over the function
    // descriptions covers the numbers between.
    Check(d->GetIDsOfNames(IID_NULL, const_cast<LPOLESTR*>(&names[0]), 1, 0, &ids[0]) == S_OK && ids[0] == 201,
          "dispid 201");
    Check(d->GetIDsOfNames(IID_NULL, const_cast<LPOLESTR*>(&names[1]), 1, 0, &ids[1]) == S_OK && ids[1] == 225,
          "dispid 225");

    // The type library as the object describes it.
    ITypeInfo* info = nullptr;
    Check(d->GetTypeInfo(0, 0, &info) == S_OK && info, "GetTypeInfo");
    if (info) {
        TYPEATTR* attr = nullptr;
        if (SUCCEEDED(info->GetTypeAttr(&attr))) {
            // The library describes a plain interface, so its kind is TKIND_INTERFACE and not
            // TKIND_DISPATCH although it can be called through IDispatch.
            Check(attr->typekind == TKIND_INTERFACE && attr->cFuncs == 25, "25 methods of one interface");
            Check((attr->wTypeFlags & TYPEFLAG_FDISPATCHABLE) && (attr->wTypeFlags & TYPEFLAG_FOLEAUTOMATION) &&
                      !(attr->wTypeFlags & TYPEFLAG_FDUAL),
                  "dispatchable, automation-compatible, not dual");
            Check(IsEqualIID(attr->guid, IID_ITagManager), "the interface's IID");
            // The description belongs to the type info and must go back to it before the type info
            // is released.
            info->ReleaseTypeAttr(attr);
        }
        for (UINT i = 0; i < 25; ++i) {
            FUNCDESC* f = nullptr;
            if (FAILED(info->GetFuncDesc(i, &f))) continue;
            // IUnknown has three slots and IDispatch four, so the first own method is at slot 7.
            // For i = 0 that is dispid 201 at byte 56 in a 64-bit build, for i = 24 dispid 225 at
            // byte 248. Adding or moving a method in the interface breaks this and older clients
            // alike.
            Check(f->memid == static_cast<MEMBERID>(201 + i) && f->oVft == static_cast<SHORT>((7 + i) * sizeof(void*)),
                  "dispid and vtable slot in order");
            info->ReleaseFuncDesc(f);
        }
        ITypeLib* lib = nullptr;
        UINT index = 0;
        if (SUCCEEDED(info->GetContainingTypeLib(&lib, &index))) {
            TLIBATTR* la = nullptr;
            if (SUCCEEDED(lib->GetLibAttr(&la))) {
                Check(IsEqualGUID(la->guid, LIBID_Vantrel) && la->lcid == 0x409 && la->wMajorVerNum == 1 &&
                          la->wMinorVerNum == 0,
                      "library id, locale and version");
                lib->ReleaseTLibAttr(la);
            }
            BSTR name = nullptr, help = nullptr;
            // Member -1 asks for the texts of the library itself.
            lib->GetDocumentation(-1, &name, &help, nullptr, nullptr);
            Check(name && std::wstring(name) == L"Vantrel" && help &&
                      std::wstring(help) == L"Universal tag manager library",
                  "library name and help string");
            // The strings belong to the caller; SysFreeString accepts null, so no test is needed
            // if the call gave none.
            SysFreeString(name);
            SysFreeString(help);
            lib->Release();
        }
        info->Release();
    }

    // Kept as named variables because several calls use them; each call borrows the string and
    // leaves it owned here.
    TVariant songV(song), coverV(cover);
    Check(Call(d, 201, {songV, Long(1)}) == S_OK, "201 LoadFromFile");
    TVariant v1, v2, v3, v4, v5, v6, v7, v8;
    // Eight outputs, each passed as a reference to a VARIANT, in the order of the vtable method.
    Check(Call(d, 203, {Long(0), Long(1), Ref(&v1), Ref(&v2), Ref(&v3), Ref(&v4), Ref(&v5), Ref(&v6), Ref(&v7),
                        Ref(&v8)}) == S_OK,
          "203 GetTagByIndex");
    Check(v1.vt == VT_BSTR, "203 gives the name");
    TVariant title;
    Check(Call(d, 204, {TVariant(L"TITLE"), Ref(&title), Long(1)}) == S_OK && title.Text() == L"Sine Caf\u00e9",
          "204 GetTagByName");
    Check(Call(d, 205, {TVariant(L"TITLE"), TVariant(L"Dispatched"), Long(1)}) == S_OK, "205 SetTag");
    Check(Call(d, 206, {TVariant(L"GENRE"), Long(1)}) == S_OK, "206 DeleteTagByName");
    Check(Call(d, 207, {Long(9999), Long(1)}) == S_OK, "207 DeleteTagByIndex");  // S_FALSE is success for Invoke
    Check(Call(d, 208, {Long(0), TVariant(L"Z:\\tmp\\unused.jpg"), Long(1)}) == S_OK, "208 GetCoverArtToFile");
    Check(Call(d, 209, {coverV, TVariant(L"n"), TVariant(L"Disp cover"), Long(4), Long(1)}) == S_OK,
          "209 AddCoverArtFromFile");
    Check(Call(d, 210, {Long(0), Long(1)}) == S_OK, "210 DeleteCoverArtByIndex");
    TVariant count, pictures, attribute, format;
    Check(Call(d, 213, {Ref(&count), Long(1)}) == S_OK && count.vt == VT_I4, "213 TagCount");
    Check(Call(d, 214, {Ref(&pictures), Long(1)}) == S_OK && pictures.vt == VT_I4, "214 CoverArtCount");
    Check(Call(d, 215, {Long(0), Ref(&attribute)}) == S_OK && attribute.vt == VT_R8, "215 GetAudioAttribute");
    Check(Call(d, 216, {songV, Ref(&format)}) == S_OK && format.lVal == 4, "216 GetAudioFormat");
    Check(SUCCEEDED(Call(d, 212, {TVariant(L"LABEL"), TVariant(L"L"), Long(1)})), "212 AddTag");
    Check(Call(d, 218, {TVariant(L"COMMENT"), TVariant(L"c"), Long(5), TVariant(L"deu"), TVariant(kNone), Long(0)}) ==
              S_OK,
          "218 SetTagEx");
    TVariant w1, w2, w3, w4, w5, w6, w7, w8;
    // S_OK although an MP3 has no event: as with 207, S_FALSE from the method doesn't come through
    // Invoke.
    Check(Call(d, 219, {Long(0), Ref(&w1), Ref(&w2), Ref(&w3), Ref(&w4), Ref(&w5), Ref(&w6), Ref(&w7), Ref(&w8)}) ==
              S_OK,
          "219 GetWAVEVNT");
    IUnknown* stream = nullptr;
    TVariant description;
    Check(Call(d, 220, {Long(0), Long(1), RefUnknown(&stream), Ref(&description)}) == S_OK && stream,
          "220 GetCoverArtStream");
    // The stream read from the object is given back to it as input, so it may be released only
    // after this call.
    Check(Call(d, 221, {Unknown(stream), TVariant(L"s"), TVariant(L"again"), Long(5), TVariant(L"image/jpeg"),
                        Long(1), Long(0), Long(0), Long(0), Long(1)}) == S_OK,
          "221 AddCoverArtFromStream");
    if (stream) stream->Release();
    TVariant dataName;
    LONG dataType = 0;
    IUnknown* data = nullptr;
    // This output is a plain LONG and not a VARIANT, so Ref doesn't fit and the reference is put
    // together by hand.
    VARIANT typeRef;
    VariantInit(&typeRef);
    typeRef.vt = VT_BYREF | VT_I4;
    typeRef.plVal = &dataType;
    Check(Call(d, 222, {Long(0), Ref(&dataName), typeRef, RefUnknown(&data), Long(1)}) == S_OK && data,
          "222 GetTagDataStream");
    // Writes the data just read from item 0 back to index 0; the stream has to live until this
    // call is over.
    Check(Call(d, 223, {Long(0), TVariant(L"TITLE"), Long(1), Unknown(data), Long(1)}) == S_OK, "223 SetTagDataStream");
    if (data) data->Release();
    Check(Call(d, 224, {TVariant(L"M"), TVariant(L"com.apple.iTunes"), TVariant(L"v"), Long(1), Long(0)}) == S_OK,
          "224 SetMP4CommonTag");
    Check(Call(d, 225, {TVariant(L"X"), TVariant(L"v"), Long(1)}) == S_OK, "225 SetMP4ExtraTag");
    // This and the next call write into the song that was passed in, so this mode also needs a
    // fresh copy for each run.
    Check(Call(d, 202, {songV, Long(1)}) == S_OK, "202 SaveToFile");
    Check(Call(d, 217, {songV, Long(1)}) == S_OK, "217 SaveToFileEx");
    // The file doesn't exist, so success isn't expected; the check only rules out the code used
    // for refused arguments.
    Check(Call(d, 211, {TVariant(L"Z:\\no\\such.mp3"), Long(1)}) != E_UNEXPECTED, "211 RemoveTagsFromFile");
    // A refused VARIANT becomes E_UNEXPECTED, not an exception in the client.
    Check(FAILED(Call(d, 205, {TVariant(L"TITLE"), TVariant::Null(), Long(1)})), "205 with Null");
    d->Release();
    return failures;
}

using PGetClassObject = HRESULT(WINAPI*)(REFCLSID, REFIID, void**);

// Creates the object straight from the DLL, without the registry or COM's own lookup, so a mode
// tests exactly the server it loaded. On success the caller owns the object. A failure to get the
// factory is returned at once, and otherwise the result is that of CreateInstance.
HRESULT CreateDirect(HMODULE server, void** object) {
    auto get = reinterpret_cast<PGetClassObject>(reinterpret_cast<void*>(GetProcAddress(server, "DllGetClassObject")));
    if (!get) return E_FAIL;
    IClassFactory* factory = nullptr;
    HRESULT hr = get(CLSID_TagManager, IID_IClassFactory, reinterpret_cast<void**>(&factory));
    if (FAILED(hr)) return hr;
    hr = factory->CreateInstance(nullptr, IID_ITagManager, object);
    // Aggregation needs some outer object that isn't null; the factory serves, because the server
    // must refuse before using it.
    IUnknown* outer = reinterpret_cast<IUnknown*>(factory);
    void* aggregated = nullptr;
    Check(factory->CreateInstance(outer, IID_IUnknown, &aggregated) == CLASS_E_NOAGGREGATION, "no aggregation");
    factory->Release();
    return hr;
}

// First creations from many threads at once; with a song, each thread also
// loads it and counts its items, and all threads end together.
int Concurrent(const wchar_t* serverPath, const wchar_t* song) {
    // Loaded once, before any thread starts, so the threads compete for the server's first object
    // creation and not for the loading of the DLL.
    const HMODULE server = LoadLibraryW(serverPath);
    Check(server != nullptr, "load the server");
    if (!server) return 1;
    constexpr int kThreads = 8;
    // Preset to values that fail the checks below, so a thread that gets no object is noticed.
    std::vector<HRESULT> results(kThreads, E_FAIL);
    std::vector<LONG> counts(kThreads, -1);
    std::vector<std::thread> threads;
    // Manual-reset events: one SetEvent releases every waiting thread, and a thread that arrives
    // late passes too.
    HANDLE start = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE allDone = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    volatile LONG running = kThreads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            WaitForSingleObject(start, INFINITE);
            ITagManager* tm = nullptr;
            results[i] = CreateDirect(server, reinterpret_cast<void**>(&tm));
            if (tm) {
                // A failure overwrites the creation result, so one entry per thread covers
                // creation, loading and counting. Each thread writes only its own index.
                if (song && tm->LoadFromFile(TVariant(song), 1) != S_OK) results[i] = E_FAIL;
                TVariant count;
                if (tm->TagCount(&count, 1) != S_OK || count.vt != VT_I4) results[i] = E_FAIL;
                counts[i] = count.lVal;
                tm->Release();
            }
            // The decrement returns the new value, so only the last of the eight threads sees 0
            // and sets the event; the others wait until then and all leave at nearly the same
            // time.
            if (InterlockedDecrement(&running) == 0) SetEvent(allDone);
            WaitForSingleObject(allDone, INFINITE);
        });
    }
    SetEvent(start);
    for (auto& t : threads) t.join();
    for (int i = 0; i < kThreads; ++i) {
        Check(results[i] == S_OK, "a concurrent first creation");
        // With a song, each count must be above 0 and equal that of thread 0; without one, a new
        // object has no items and counts 0.
        Check(song ? counts[i] > 0 && counts[i] == counts[0] : counts[i] == 0, "each thread counts the same items");
    }
    // Asked only after all threads have been joined and have released their objects; an object or
    // factory still counted would give S_FALSE.
    auto canUnload = reinterpret_cast<HRESULT(WINAPI*)()>(reinterpret_cast<void*>(GetProcAddress(server, "DllCanUnloadNow")));
    Check(canUnload && canUnload() == S_OK, "DllCanUnloadNow once every object is gone");
    return failures;
}

// Threads of the multithreaded apartment create the registered (apartment
// threaded) class through COM, so every call crosses apartments through the
// interface marshaler. Each reads the MP4 records of the file's items; the
// freeform item MYFREE carries its name, mean and data type.
int MultithreadedApartment(const wchar_t* song) {
    constexpr int kThreads = 4;
    std::vector<int> found(kThreads, 0);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            // Apartments belong to threads, so each thread enters and leaves COM by itself; the
            // call in wmain covers only the main thread.
            CoInitializeEx(nullptr, COINIT_MULTITHREADED);
            ITagManager* tm = nullptr;
            const HRESULT hr = CoCreateInstance(CLSID_TagManager, nullptr, CLSCTX_INPROC_SERVER, IID_ITagManager,
                                                reinterpret_cast<void**>(&tm));
            Check(hr == S_OK && tm, "CoCreateInstance from an MTA thread");
            if (tm) {
                Check(tm->LoadFromFile(TVariant(song), 6) == S_OK, "LoadFromFile from an MTA thread");
                TVariant count;
                Check(tm->TagCount(&count, 6) == S_OK && count.vt == VT_I4 && count.lVal > 3, "TagCount from MTA");
                // If the count failed, the VARIANT is still empty and its lVal is 0 from
                // VariantInit's zeroed start or unused, so the loop depends on the check before it
                // having passed.
                for (LONG index = 0; index < count.lVal; ++index) {
                    TVariant n, t, l, d, e, nv, mv, dt;
                    if (tm->GetTagByIndex(index, 6, &n, &t, &l, &d, &e, &nv, &mv, &dt) != S_OK) continue;
                    if (n.Text() == L"TITLE")
                        Check(nv.Text().empty() && mv.Text().empty() && dt.vt == VT_I4 && dt.lVal == 1,
                              "an item atom's record: no name or mean, text data");
                    if (n.Text() != L"MYFREE") continue;
                    Check(t.Text() == L"Free value" && nv.Text() == L"MYFREE" && mv.Text() == L"com.apple.iTunes" &&
                              dt.vt == VT_I4 && dt.lVal == 1,
                          "the freeform item's record: its name, mean and data type");
                    // Counts instead of setting a flag, so that a freeform item listed twice is an
                    // error as well. Each thread has its own element.
                    ++found[i];
                }
                // Before CoUninitialize, since the pointer leads through the marshaler and may not
                // be used once the thread has left COM.
                tm->Release();
            }
            CoUninitialize();
        });
    }
    for (auto& t : threads) t.join();
    for (int i = 0; i < kThreads; ++i) Check(found[i] == 1, "each MTA thread read the freeform item");
    return failures;
}

// The setup is part of the test: the server stands alone in its folder, while a Pendrax.dll lies
// in the current one.
int NoPendrax(const wchar_t* serverPath) {
    // The server's folder has no Pendrax.dll; the one in the current folder
    // (on the search path) must not be taken.
    const HMODULE server = LoadLibraryW(serverPath);
    Check(server != nullptr, "load the lone server");
    if (!server) return 1;
    void* object = nullptr;
    Check(CreateDirect(server, &object) == E_UNEXPECTED && !object, "creation fails without Pendrax beside the server");
    // Looks among the loaded modules by base name, so it finds a Pendrax.dll from whatever folder
    // it came.
    Check(GetModuleHandleW(L"Pendrax.dll") == nullptr, "no Pendrax.dll taken from the search path");
    return failures;
}

// The server beside FakePendrax: an event with token data and no bookmark.
int FakeEvent(const wchar_t* serverPath) {
    const HMODULE server = LoadLibraryW(serverPath);
    Check(server != nullptr, "load the server beside the stand-in");
    if (!server) return 1;
    ITagManager* tm = nullptr;
    Check(CreateDirect(server, reinterpret_cast<void**>(&tm)) == S_OK && tm, "create beside the stand-in");
    if (!tm) return 1;
    TVariant id, type, stream, offset, wp, lp, token, bookmark;
    Check(tm->GetWAVEVNT(0, &id, &type, &stream, &offset, &wp, &lp, &token, &bookmark) == S_OK, "GetWAVEVNT");
    // The numbers are the ones FakeGetWAVEVNT stores, each different, so two swapped outputs would
    // be noticed.
    Check(id.vt == VT_I4 && id.lVal == 7 && type.lVal == 2 && stream.lVal == 3 && wp.lVal == 11 && lp.lVal == 12,
          "event numbers");
    // The value needs 33 bits; cut down to 32 it would be 0x23456789.
    Check(offset.vt == VT_UI8 && offset.ullVal == 0x123456789ULL, "64-bit offset");
    // The bytes 0A FF must give two digits each, so the leading zero has to stay.
    Check(token.Text() == L"0AFF", "token bytes as upper-case hexadecimal");
    Check(bookmark.vt == VT_BSTR && bookmark.Text().empty(), "no bookmark gives an empty text");
    auto last = reinterpret_cast<void* (*)()>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"Pendrax.dll"), "FakeLastToken")));
    MEMORY_BASIC_INFORMATION info{};
    Check(last && VirtualQuery(last(), &info, sizeof info) && info.State == MEM_FREE, "the token buffer is released");
    TVariant a, b, c, d, e, f, t2, b2;
    Check(tm->GetWAVEVNT(1, &a, &b, &c, &d, &e, &f, &t2, &b2) == S_FALSE, "no event 1");
    Check(a.vt == VT_EMPTY && d.vt == VT_EMPTY && t2.Text().empty() && b2.Text().empty(), "no event: empty outputs");
    tm->Release();
    return failures;
}

// The server beside a Pendrax.dll that lacks one export: nothing is bound.
int Incomplete(const wchar_t* serverPath) {
    const HMODULE server = LoadLibraryW(serverPath);
    Check(server != nullptr, "load the server beside the incomplete stand-in");
    if (!server) return 1;
    void* object = nullptr;
    // The server must treat the missing export as a failed creation and give no object, instead of
    // failing later when the function is called.
    Check(CreateDirect(server, &object) == E_UNEXPECTED && !object, "creation fails with an export missing");
    Check(GetModuleHandleW(L"Pendrax.dll") == nullptr, "the incomplete DLL is released again");
    return failures;
}

#ifdef _WIN64
// The name of the platform key under a type library's locale. The server is loaded into this
// process, so the client's own word size tells which key it writes.
const std::wstring kTypeLibPlatform = L"win64";
#else
const std::wstring kTypeLibPlatform = L"win32";
#endif

// Any failure to open the key counts as absent, a missing right to read it included.
bool KeyExists(HKEY root, const std::wstring& key) {
    HKEY h = nullptr;
    if (RegOpenKeyExW(root, key.c_str(), 0, KEY_READ, &h) != ERROR_SUCCESS) return false;
    RegCloseKey(h);
    return true;
}

// Installs for the user, checks the keys, then uninstalls and checks that they are gone, so a
// passing run leaves none of the checked keys behind. It needs a machine where the class isn't
// registered under HKEY_LOCAL_MACHINE, or the check for that key fails.
int UserInstall(const wchar_t* serverPath) {
    const HMODULE server = LoadLibraryW(serverPath);
    Check(server != nullptr, "load the server");
    if (!server) return 1;
    auto install = reinterpret_cast<HRESULT(WINAPI*)(BOOL, LPCWSTR)>(
        reinterpret_cast<void*>(GetProcAddress(server, "DllInstall")));
    Check(install != nullptr, "DllInstall export");
    if (!install) return 1;
    const std::wstring key = L"Software\\Classes\\CLSID\\{931F6FD8-2260-4E3C-98AB-3F2D2ED52955}";
    Check(install(TRUE, L"user") == S_OK, "DllInstall(TRUE, user)");
    Check(KeyExists(HKEY_CURRENT_USER, key + L"\\InprocServer32"), "per-user class key");
    Check(KeyExists(HKEY_CURRENT_USER, L"Software\\Classes\\Vantrel.TagManager\\Clsid"), "per-user ProgID key");
    Check(!KeyExists(HKEY_LOCAL_MACHINE, key), "nothing for the machine");
    const std::wstring neutral =
        L"Software\\Classes\\TypeLib\\{E1433DE5-549A-4B51-8F0C-51F278E03322}\\1.0\\0\\" + kTypeLibPlatform;
    Check(KeyExists(HKEY_CURRENT_USER, neutral), "the type library for locale 0, per user");
    // Only after all checks for presence; the same keys are then looked for again.
    Check(install(FALSE, L"user") == S_OK, "DllInstall(FALSE, user)");
    Check(!KeyExists(HKEY_CURRENT_USER, neutral), "the type library for locale 0 removed");
    Check(!KeyExists(HKEY_CURRENT_USER, key), "per-user class key removed");
    Check(!KeyExists(HKEY_CURRENT_USER, L"Software\\Classes\\Vantrel.TagManager"), "per-user ProgID removed");
    return failures;
}

}  // namespace

// Exit code 2 means too few arguments, 1 a failed run and 0 success. Each mode releases its
// objects before it returns, so that COM can be closed here.
int wmain(int argc, wchar_t** argv) {
    if (argc < 3) return 2;
    const std::wstring mode = argv[1];
    const bool mta = mode == L"concurrent" || mode == L"mta";
    // The apartment is chosen before any object exists. vtable and dispatch run in a
    // single-threaded apartment and can call the apartment-threaded class directly; the two modes
    // that start threads use the multithreaded one.
    CoInitializeEx(nullptr, mta ? COINIT_MULTITHREADED : COINIT_APARTMENTTHREADED);
    // Stays 2 for an unknown mode or a wrong number of arguments to vtable or dispatch, which is
    // then printed as failed and ends with exit code 1.
    int result = 2;
    if (mode == L"vtable" && argc == 5) result = Vtable(argv[2], argv[3], argv[4]);
    else if (mode == L"dispatch" && argc == 4) result = Dispatch(argv[2], argv[3]);
    else if (mode == L"concurrent") result = Concurrent(argv[2], argc > 3 ? argv[3] : nullptr);
    else if (mode == L"mta") result = MultithreadedApartment(argv[2]);
    else if (mode == L"nopendrax") result = NoPendrax(argv[2]);
    else if (mode == L"userinstall") result = UserInstall(argv[2]);
    else if (mode == L"fake") result = FakeEvent(argv[2]);
    else if (mode == L"incomplete") result = Incomplete(argv[2]);
    CoUninitialize();
    std::printf("%ls: %s\n", mode.c_str(), result == 0 ? "ok" : "failed");
    return result == 0 ? 0 : 1;
}
