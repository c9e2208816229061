/*
 * Exports a C interface over the audio tag library. A caller holds an opaque number; WithInstance
 * turns it into a TInstance through the process-wide registry, locks that instance, runs the
 * call's body on its tags and turns anything thrown into the call's failure value. Texts and bytes
 * handed out live in the instance, so a caller copies them before its next reading or loading call
 * on the same handle. Saves to memory give a second kind of handle, which keeps its bytes until
 * Vantrel_FreeSaveHandle. The tag type chooses the record layout and the format saved or removed;
 * loads and counts only check its range.
 */
#define PENDRAX_BUILDING
#include "pendrax/Pendrax.h"
#include "pendrax/RecordLayout.h"

#include "platform/rtl/ByteCursor.h"
#include "platform/rtl/FileUtils.h"
#include "platform/rtl/Stream.h"
#include "platform/rtl/Text.h"
#include "taglib/containers/MP4.h"
#include "taglib/containers/WAV.h"
#include "taglib/core/AudioAttributes.h"
#include "taglib/core/Detection.h"
#include "taglib/core/Pictures.h"
#include "taglib/core/Tags.h"
#include "taglib/id3ape/StreamHelpers.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <deque>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <objbase.h>
#include <wincodec.h>
// The library's own names, not the system's macros.
#undef DeleteFile
#undef FindAtom
#else
#include <sys/mman.h>
#endif

namespace {

// State behind one handle: the tags, plus the storage that keeps the last returned texts and bytes
// alive for the caller. It is held by shared_ptr and reached through WithInstance, which takes the
// lock first.
struct TInstance {
    // Not recursive, so a body run by WithInstance must not call another exported function on the
    // same handle: it would wait for itself.
    std::mutex Lock;
    TTags Tags;
    // Texts and bytes handed out by the last call that handed any out.
    std::deque<std::u16string> Texts;
    // Backs the Data pointer of one cover art record or one tag data record at a time; filling the
    // next one replaces it.
    std::vector<std::uint8_t> Bytes;

    // Invalidates each pointer handed out before. Reading calls run it just before they keep new
    // texts, and loads run it first. The setting and adding calls do not run it, so a record
    // filled by a get can be edited and passed straight back while its pointers still hold.
    void Forget() {
        Texts.clear();
        Bytes.clear();
    }
    // A reload or a deleted chapter frees the frames a context points into.
    void ResetFramesContext() { Tags.ID3v2FramesContext = &Tags.ID3v2Tag; }
    // The returned pointer stays good while more texts are kept, because a deque does not move its
    // elements when one is added at the end. In a vector, growth would move short strings, whose
    // characters sit inside the string object, and the pointers already placed in a record would
    // dangle.
    VantrelText Keep(std::u16string text) { return Texts.emplace_back(std::move(text)).c_str(); }
    // Nil for an empty text, as the records want for optional fields.
    VantrelText KeepOptional(std::u16string text) { return text.empty() ? nullptr : Keep(std::move(text)); }
};

// Bytes of one save to memory, kept apart from the instance so that they outlive later calls on it
// and even Vantrel_Free. Only Vantrel_FreeSaveHandle releases them.
struct TSaveResult {
    std::vector<std::uint8_t> Bytes;
};

// Handles are numbers that are never reused, so a stale or forged handle
// finds nothing instead of freed memory.
struct TRegistry {
    // Guards the members below. It may be taken while an instance's lock is held, as NewSaveHandle
    // does under SaveToMemory, so nothing may wait for an instance's lock while holding this one.
    // FindInstance lets go of it before WithInstance locks the instance, which keeps that order.
    std::mutex Lock;
    std::uintptr_t Next = 0x10;
    // Instances and saves share one counter, so a number found in one map is not in the other, and
    // freeing with the wrong kind of handle finds nothing.
    std::unordered_map<std::uintptr_t, std::shared_ptr<TInstance>> Instances;
    std::unordered_map<std::uintptr_t, std::unique_ptr<TSaveResult>> Saves;
};

TRegistry& Registry() {
    static TRegistry* registry = new TRegistry;  // never destroyed: callers may outlive static destruction
    return *registry;
}

// The caller must hold the registry's lock, since the counter is plain. The step comes before the
// return, so the first handle is 0x20 and the next 0x30; zero stays free to mean no handle.
std::uintptr_t NewHandleValue(TRegistry& r) {
    r.Next += 0x10;
    return r.Next;
}

// Returns a shared owner, not a bare pointer: if another thread frees the handle meanwhile, only
// the map entry goes, and the instance lives until the running call drops its copy.
std::shared_ptr<TInstance> FindInstance(VantrelHandle h) {
    if (!h) return nullptr;
    TRegistry& r = Registry();
    std::lock_guard guard(r.Lock);
    const auto it = r.Instances.find(reinterpret_cast<std::uintptr_t>(h));
    return it == r.Instances.end() ? nullptr : it->second;
}

// Runs f on the instance under its lock; nothing thrown crosses the boundary.
template <class R, class F>
R WithInstance(VantrelHandle h, R failure, F&& f) {
    try {
        // Declared before the guard, so the guard unlocks first on the way out. If this is the
        // last owner, the instance and its mutex are destroyed only after the unlock.
        const auto instance = FindInstance(h);
        if (!instance) return failure;
        std::lock_guard guard(instance->Lock);
        return f(*instance);
    } catch (...) {
        return failure;
    }
}

// The same barrier against exceptions for calls that need no instance lock: those on files, on
// bare memory, or on the registry itself.
template <class R, class F>
R Guarded(R failure, F&& f) {
    try {
        return f();
    } catch (...) {
        return failure;
    }
}

// These constants carry the exact return types. A lambda with several returns needs them all to
// deduce to one type, which a bare 0 or an enumerator mixed with them could break.
constexpr std::int32_t kFailure = tagsUnknownError;
constexpr VantrelBool kTrue = 1;
constexpr VantrelBool kFalse = 0;
// No caller's text is read further than this many code units.
constexpr std::size_t kMaxTextLength = 64u * 1024 * 1024;

// Returns a view into the caller's memory, not a copy, so it must not be kept past the call or
// past a Forget that frees the text it came from. A null pointer reads as an empty text. With a
// limit of 4, "abcdef" gives "abcd", and nothing beyond the fourth unit is looked at.
std::u16string_view Text(VantrelText text, std::size_t limit = kMaxTextLength) {
    if (!text) return {};
    std::size_t n = 0;
    while (n < limit && text[n] != 0) ++n;
    return {text, n};
}

// A record's value, never read past its stated size. A size that cannot hold
// even the terminating zero is refused.
bool RecordValue(VantrelText value, std::uint32_t valueSize, std::u16string_view& out) {
    // A null value is an empty one whatever its size says, so a caller may leave the size unset
    // when it has no value.
    if (!value) {
        out = {};
        return true;
    }
    // The size is in bytes and counts the terminating zero: 8 allows three code units, 2 allows
    // none, and 0 or an odd size such as 7 is refused. A zero found earlier still ends the value,
    // so a size that is too generous does no harm to a terminated text.
    if (valueSize < 2 || valueSize % 2 != 0) return false;
    out = Text(value, valueSize / 2 - 1);
    return true;
}

std::filesystem::path PathOf(VantrelText fileName) { return FileNameFromText(Text(fileName)); }

// Must pass before a caller's number is cast to TTagType or chooses a record layout. It relies on
// ttAutomatic and ttMKV being the lowest and highest accepted values.
bool ValidTagType(std::int32_t tagType) { return tagType >= ttAutomatic && tagType <= ttMKV; }

// The record layouts a void pointer from a caller may stand for.
enum class TRecordKind { Item, ItemEx, MP4 };

// The tag type is the only hint to a record's layout, as the pointer itself is untyped. A caller
// has to pass the structure that matches the type; FillRecord and ReadRecord both go through this
// choice, so they agree on it.
TRecordKind RecordKind(std::int32_t tagType) {
    if (tagType == ttAutomatic || tagType == ttID3v2) return TRecordKind::ItemEx;
    if (tagType == ttMP4 || tagType == ttMP4Xtra) return TRecordKind::MP4;
    return TRecordKind::Item;
}

// Size in bytes with the terminating zero, the form RecordValue expects back: "abc" gives (3 + 1)
// * 2 = 8 and an empty text gives 2. It is capped so that the 32-bit field cannot wrap to a small
// number.
std::uint32_t ValueSizeOf(const std::u16string& value) {
    return static_cast<std::uint32_t>(std::min<std::size_t>((value.size() + 1) * 2, 0xFFFFFFFFu));
}

constexpr std::u16string_view kITunesMean = u"com.apple.iTunes";
// The data type of an item that no atom holds.
constexpr std::int32_t kNoMP4DataType = -1;

bool IsFreeformAtom(const TMP4Atom& atom) { return SameAtomName(atom.ID, MakeAtomName("----")); }

// Items that numbers, pairs and codes of their own atoms stand for.
TMP4Atom* MP4CodedAtom(TMP4Tag& mp4, std::u16string_view itemName, bool& coded) {
    const std::u16string upper = UpperCaseAscii(itemName);
    // Tells a coded name whose atom is missing from a name that is not coded at all; both return
    // null. The first ends the search in MP4AtomOf, the second lets it go on.
    coded = true;
    if (upper == u"GENRE") {
        // A genre may stand as a number in gnre or as text in the other atom; the numeric one wins
        // when both are there.
        TMP4Atom* atom = mp4.FindAtom(u"gnre");
        return atom ? atom : mp4.FindAtom(u"\u00A9gen");
    }
    if (upper == u"MEDIA") return mp4.FindAtom(u"stik");
    // Number and total share one atom, so TRACKNUMBER and TOTALTRACKS report the same name and
    // data type. The disc items below work the same way.
    if (upper == u"TRACKNUMBER" || upper == u"TRACK" || upper == u"TOTALTRACKS") return mp4.FindAtom(u"trkn");
    if (upper == u"DISCNUMBER" || upper == u"DISC" || upper == u"TOTALDISCS") return mp4.FindAtom(u"disk");
    if (upper == u"PURCHASECOUNTRY") return mp4.FindAtom(u"sfID");
    coded = false;
    return nullptr;
}

// The item atom a generic item was loaded from, or is saved into when it is
// there already: the coded atoms, the atom paired with the item's name, else
// the freeform atom of that name (the mean a save writes first).
TMP4Atom* MP4AtomOf(TMP4Tag& mp4, std::u16string_view itemName) {
    bool coded = false;
    // The test is on coded, not on the atom: a coded item without its atom returns null here and
    // must not fall through to a freeform atom that happens to bear its name.
    if (TMP4Atom* atom = MP4CodedAtom(mp4, itemName, coded); coded) return atom;
    const std::u16string atomID = TagNameToMP4AtomID(itemName);
    std::u16string_view name = itemName;
    if (!atomID.empty()) {
        // An item paired with an atom name ends here, found or not, unless its atom is TIPL or
        // TMCL. For those two the search goes on among the freeform atoms, under the atom's name
        // and not the item's.
        if (TMP4Atom* atom = mp4.FindAtom(atomID)) return atom;
        // TIPL and TMCL are saved as freeform atoms of their atom names.
        if (atomID != u"TIPL" && atomID != u"TMCL") return nullptr;
        name = atomID;
    }
    if (TMP4Atom* atom = mp4.FindAtomCommon(u"----", name, kITunesMean)) return atom;
    // Takes the first freeform atom of that name under whatever mean, comparing without regard to
    // ASCII case. It comes after the lookup with the iTunes mean, so that one wins when two atoms
    // share a name.
    for (const auto& atom : mp4.Atoms)
        if (IsFreeformAtom(*atom) && SameTextAscii(atom->name.GetText(), name)) return atom.get();
    return nullptr;
}

// Name, mean and data type of the atom (tag type 10: of the Xtra entry) that
// holds the item; empty texts and no data type for an item no atom holds.
void FillMP4Fields(TInstance& in, const TTag& tag, std::int32_t tagType, TMP4TagItemRec& rec) {
    TMP4Tag& mp4 = in.Tags.MP4Tag;
    // Set up front so that an item without an atom still gives readable empty texts instead of
    // null pointers. Both fields point to the same kept text.
    rec.NameValue = in.Keep(u"");
    rec.MeanValue = rec.NameValue;
    rec.DataType = kNoMP4DataType;
    if (tagType == ttMP4Xtra) {
        // Items loaded from Xtra entries drop the "WM/" of the entry's name.
        const std::u16string field = tag.Name.starts_with(u"WM/") ? tag.Name : u"WM/" + tag.Name;
        // An entry is looked up with its prefix, so the items "Mood" and "WM/Mood" both search for
        // "WM/Mood". Without such an entry the search goes on among the ordinary atoms.
        if (TMP4Xtra* xtra = mp4.FindAtomXtra(field)) {
            rec.NameValue = in.Keep(xtra->Name);
            if (!xtra->Properties.empty()) rec.DataType = xtra->Properties.front()->PropType;
            return;
        }
    }
    if (TMP4Atom* atom = MP4AtomOf(mp4, tag.Name)) {
        rec.NameValue = in.Keep(atom->name.GetText());
        rec.MeanValue = in.Keep(atom->mean.GetText());
        // An atom may hold several data parts; the first one speaks for the item. An atom with
        // none keeps kNoMP4DataType.
        if (!atom->Datas.empty()) rec.DataType = static_cast<std::int32_t>(atom->Datas.front()->DataType);
    }
}

// Writes the layout that RecordKind chooses, so the record must be at least that large. Callers
// run Forget first, and no Forget may follow before the return, since the texts kept here are what
// the record points to.
void FillRecord(TInstance& in, const TTag& tag, std::int32_t tagType, void* record) {
    switch (RecordKind(tagType)) {
    case TRecordKind::ItemEx: {
        auto* rec = static_cast<TTagItemExRec*>(record);
        rec->Name = in.Keep(tag.Name);
        rec->Value = in.Keep(tag.Value);
        rec->ValueSize = ValueSizeOf(tag.Value);
        // Language and description become null when empty, while name and value stay non-null even
        // then. A caller can thus tell an item without a language by the pointer alone.
        rec->Language = in.KeepOptional(tag.Language);
        rec->Description = in.KeepOptional(tag.Description);
        rec->ExtTagType = static_cast<std::uint32_t>(tag.ExtTagType);
        rec->Reserved = 0;
        break;
    }
    case TRecordKind::MP4: {
        auto* rec = static_cast<TMP4TagItemRec*>(record);
        rec->Name = in.Keep(tag.Name);
        rec->Value = in.Keep(tag.Value);
        rec->ValueSize = ValueSizeOf(tag.Value);
        rec->ExtTagType = static_cast<std::uint32_t>(tag.ExtTagType);
        FillMP4Fields(in, tag, tagType, *rec);
        rec->Reserved = 0;
        break;
    }
    case TRecordKind::Item: {
        auto* rec = static_cast<TTagItemRec*>(record);
        rec->Name = in.Keep(tag.Name);
        rec->Value = in.Keep(tag.Value);
        rec->ValueSize = ValueSizeOf(tag.Value);
        rec->Reserved = 0;
        break;
    }
    }
}

// An item read from a caller's record.
struct TItemFields {
    // Plain copies, so they stay good whatever happens to the caller's record. The MP4 and plain
    // layouts leave Language, Description and ExtTagType at these defaults.
    std::u16string Name, Value, Language, Description;
    TExtTagType ExtTagType = TExtTagType::ettUnknown;
};

// Turns a caller's record into fields of its own and refuses a null record, a bad value size, an
// unknown extended type or an empty name. Since it touches no tag, a refused record changes
// nothing in the instance. From an MP4 record it takes only the name and the value; mean and data
// type are not read back.
bool ReadRecord(std::int32_t tagType, const void* record, TItemFields& out) {
    if (!record) return false;
    std::u16string_view value;
    switch (RecordKind(tagType)) {
    case TRecordKind::ItemEx: {
        const auto* rec = static_cast<const TTagItemExRec*>(record);
        if (!RecordValue(rec->Value, rec->ValueSize, value)) return false;
        // Checked before the cast below, so that no number beyond the last known type enters the
        // enumeration.
        if (rec->ExtTagType > static_cast<std::uint32_t>(TExtTagType::ettWXXX)) return false;
        out.Name = Text(rec->Name);
        out.Language = Text(rec->Language);
        out.Description = Text(rec->Description);
        out.ExtTagType = static_cast<TExtTagType>(rec->ExtTagType);
        break;
    }
    case TRecordKind::MP4: {
        const auto* rec = static_cast<const TMP4TagItemRec*>(record);
        if (!RecordValue(rec->Value, rec->ValueSize, value)) return false;
        out.Name = Text(rec->Name);
        // A freeform item travels under its own name.
        if (out.Name == u"----" || out.Name.empty()) out.Name = Text(rec->NameValue);
        break;
    }
    case TRecordKind::Item: {
        const auto* rec = static_cast<const TTagItemRec*>(record);
        if (!RecordValue(rec->Value, rec->ValueSize, value)) return false;
        out.Name = Text(rec->Name);
        break;
    }
    }
    // Until here the value was a view into the caller's buffer; this makes the copy.
    out.Value = value;
    return !out.Name.empty();
}

// Replaces all four fields, not just those the caller's layout has. Setting an item through a
// plain or MP4 record therefore clears its language and description and sets its extended type
// back to unknown.
void Apply(TTag& tag, const TItemFields& fields) {
    tag.Value = fields.Value;
    tag.Language = fields.Language;
    tag.Description = fields.Description;
    tag.ExtTagType = fields.ExtTagType;
}

bool ValidIndex(std::int32_t index, int count) { return index >= 0 && index < count; }

// An unrecognised format gives an empty MIME type, which callers store as it is.
std::u16string MIMETypeOf(TTagPictureFormat format) {
    switch (format) {
    case tpfJPEG: return u"image/jpeg";
    case tpfPNG: return u"image/png";
    case tpfBMP: return u"image/bmp";
    case tpfGIF: return u"image/gif";
    case tpfTIFF: return u"image/tiff";
    default: return u"";
    }
}

// Caller's picture bytes: a size that is negative, too large for memory, or
// non-zero with no data is refused.
bool PictureBytes(const void* data, std::int64_t size, std::vector<std::uint8_t>& out) {
    // The sign is tested first, because the cast would turn a negative size into a huge one. The
    // upper bound matters where size_t has 32 bits: there a size above 2147483647 is refused
    // instead of being cut down to its low bits.
    if (size < 0 || static_cast<std::uint64_t>(size) > std::numeric_limits<std::size_t>::max() / 2) return false;
    if (size > 0 && !data) return false;
    const auto* p = static_cast<const std::uint8_t*>(data);
    // Takes a copy, so the caller may free its data as soon as the call returns. Size 0 with a
    // null pointer passes the tests above and gives an empty vector.
    out.assign(p, p + size);
    return true;
}

// Replaces the whole stream: without the Clear, a shorter picture would keep the tail of a longer
// one. An empty vector skips the write, as its data pointer may be null.
void SetPictureBytes(TCoverArt& art, const std::vector<std::uint8_t>& bytes) {
    art.Stream.Clear();
    if (!bytes.empty()) art.Stream.Write(bytes.data(), static_cast<std::int64_t>(bytes.size()));
    // Leaves the stream at its start, so that a later reader gets the picture from its first byte
    // and not the end position the write left behind.
    art.Stream.Seek(0, TSeekOrigin::soBeginning);
}

// Returns a copy, which callers can use after the picture has been changed or the lock released.
std::vector<std::uint8_t> PictureOf(TCoverArt& art) {
    const auto& bytes = art.Stream.Bytes();
    return bytes;
}

// False means that the file does not exist. Anything thrown while loading goes up to the guard of
// the exported call, which turns it into that call's failure value.
bool ReadWholeFile(const std::filesystem::path& fileName, std::vector<std::uint8_t>& out) {
    if (!FileExists(fileName)) return false;
    TMemoryStream stream;
    stream.LoadFromFile(fileName);
    out = stream.Bytes();
    return true;
}

// Shared end of the calls that add a picture. It returns the new picture's index, or -1 when the
// cover type or format is out of range or the tags refuse the picture. It must run under the
// instance's lock.
int AddPicture(TInstance& in, const std::vector<std::uint8_t>& bytes, std::u16string_view name,
               std::u16string_view description, std::uint32_t coverType, std::u16string mimeType,
               std::uint32_t pictureFormat, std::uint32_t width, std::uint32_t height, std::uint32_t colorDepth,
               std::uint32_t noOfColors) {
    // Both numbers come from the caller and are checked before anything is added, so a refused
    // picture leaves no empty entry behind.
    if (coverType >= CoverArtTypeNames.size() || pictureFormat > tpfTIFF) return -1;
    TCoverArt* art = in.Tags.AddCoverArt(name);
    if (!art) return -1;
    SetPictureBytes(*art, bytes);
    art->Description = description;
    art->CoverType = coverType;
    art->MIMEType = std::move(mimeType);
    art->PictureFormat = static_cast<TTagPictureFormat>(pictureFormat);
    art->Width = width;
    art->Height = height;
    art->ColorDepth = colorDepth;
    art->NoOfColors = noOfColors;
    return art->Index();
}

// Parks the bytes under a new handle and gives the caller a pointer straight into them. That
// pointer holds until Vantrel_FreeSaveHandle is called with the returned handle. Empty bytes still
// get a handle, which has to be freed as well.
void* NewSaveHandle(std::vector<std::uint8_t> bytes, const void** out, std::int64_t* outSize) {
    auto result = std::make_unique<TSaveResult>();
    result->Bytes = std::move(bytes);
    *out = result->Bytes.data();
    *outSize = static_cast<std::int64_t>(result->Bytes.size());
    TRegistry& r = Registry();
    std::lock_guard guard(r.Lock);
    const std::uintptr_t value = NewHandleValue(r);
    // Only the owning pointer moves into the map. The result object stays where it is on the heap,
    // so the data address given out above remains right, even when the map grows later.
    r.Saves.emplace(value, std::move(result));
    return reinterpret_cast<void*>(value);
}

// Copies the caller's file image into a stream, saves the instance's tags into it and hands the
// changed image out under a save handle. The caller's own buffer is not written to.
void* SaveToMemory(VantrelHandle h, const void* data, std::int64_t dataSize, std::int32_t tagType,
                   const void** out, std::int64_t* outSize, std::int32_t* result) {
    // Set first, so that an early return, an unknown handle or an exception leaves a failure code
    // and not whatever the caller's variable held.
    if (result) *result = kFailure;
    if (!out || !outSize || !ValidTagType(tagType)) return nullptr;
    *out = nullptr;
    *outSize = 0;
    std::vector<std::uint8_t> source;
    // Done before the instance is locked, so copying a large image does not hold up other calls on
    // the handle.
    if (!PictureBytes(data, dataSize, source)) return nullptr;
    return WithInstance<void*>(h, nullptr, [&](TInstance& in) -> void* {
        TMemoryStream stream(std::move(source));
        const int code = in.Tags.SaveToStream(stream, false, static_cast<TTagType>(tagType));
        if (result) *result = code;
        // Having nothing to write still counts as an answer: the caller gets a handle to the
        // stream's bytes, with the code to tell the two cases apart. With other codes no handle is
        // made, but the code has been stored already.
        if (code != tagsSuccess && code != tagsNothingToWrite) return nullptr;
        return NewSaveHandle(stream.Bytes(), out, outSize);
    });
}

// Settings belong to one instance and stay until changed again. An unknown option changes nothing
// and returns false. A new option needs a case here and one in GetConfigValue.
bool SetConfigValue(TTags& tags, std::int32_t option, bool value) {
    switch (option) {
    case vcParseAudioAttributes: tags.ParseAudioAttributes = value; return true;
    case vcParseCoverArts: tags.ParseCoverArts = value; return true;
    case vcUpperCaseFieldNamesToWrite: tags.UpperCaseFieldNamesToWrite = value; return true;
    case vcPreserveFileDateTime: tags.PreserveFileDateTime = value; return true;
    case vcID3v2WriteUTF8Text: tags.ID3v2WriteUTF8Text = value; return true;
    case vcMP4KeepPadding: tags.MP4KeepPadding = value; return true;
    case vcParseWavPackAudioAttributes: tags.ParseWavPackAudioAttributes = value; return true;
    case vcParseMusePackAudioAttributes: tags.ParseMusePackAudioAttributes = value; return true;
    case vcParseMonkeyAudioAttributes: tags.ParseMonkeyAudioAttributes = value; return true;
    default: return false;
    }
}

// Gives 0 or 1 for a known option and -1 for an unknown one, the same -1 that Vantrel_GetConfig
// returns for a bad handle.
std::int32_t GetConfigValue(const TTags& tags, std::int32_t option) {
    switch (option) {
    case vcParseAudioAttributes: return tags.ParseAudioAttributes;
    case vcParseCoverArts: return tags.ParseCoverArts;
    case vcUpperCaseFieldNamesToWrite: return tags.UpperCaseFieldNamesToWrite;
    case vcPreserveFileDateTime: return tags.PreserveFileDateTime;
    case vcID3v2WriteUTF8Text: return tags.ID3v2WriteUTF8Text;
    case vcMP4KeepPadding: return tags.MP4KeepPadding;
    case vcParseWavPackAudioAttributes: return tags.ParseWavPackAudioAttributes;
    case vcParseMusePackAudioAttributes: return tags.ParseMusePackAudioAttributes;
    case vcParseMonkeyAudioAttributes: return tags.ParseMonkeyAudioAttributes;
    default: return -1;
    }
}

// Bit 0 stands for audio attributes and bit 1 for cover arts: 3 parses both, 2 only the pictures,
// 0 neither. The choice overwrites the instance's settings, so it also holds for a later load that
// asks to keep them.
void ApplyParseFlags(TTags& tags, std::int32_t parse) {
    if (parse == kVantrelLoadKeepSettings) return;
    tags.ParseAudioAttributes = (parse & 1) != 0;
    tags.ParseCoverArts = (parse & 2) != 0;
}

// The frames list chapters are looked up in: the context set by
// Vantrel_SetFramesContext, else the ID3v2 tag itself.
TID3v2Frames& ChapterFrames(TTags& tags) {
    return tags.ID3v2FramesContext ? *tags.ID3v2FramesContext : static_cast<TID3v2Frames&>(tags.ID3v2Tag);
}

TID3v2FrameCHAP* FindChapter(TTags& tags, std::u16string_view elementID) {
    TID3v2Frames& frames = ChapterFrames(tags);
    const int index = frames.FindChapterElementID(elementID);
    // The cast gives null when the frame at that index is not a chapter object, so callers have a
    // single null test for both misses.
    return index < 0 ? nullptr : dynamic_cast<TID3v2FrameCHAP*>(frames.Frame(index));
}

// Tables of contents are searched frame by frame in the current context; the identifier must match
// exactly, case included. The first match wins, and null means none.
TID3v2FrameCTOC* FindTableOfContents(TTags& tags, std::u16string_view elementID) {
    TID3v2Frames& frames = ChapterFrames(tags);
    for (std::int64_t i = 0; i < frames.FrameCount(); ++i) {
        auto* toc = dynamic_cast<TID3v2FrameCTOC*>(frames.Frame(static_cast<int>(i)));
        if (toc && toc->ElementID == elementID) return toc;
    }
    return nullptr;
}

// Event payloads go out in pages of their own: the caller releases them with
// the system's page release, not with this module's heap.
void* PageCopy(const std::vector<std::uint8_t>& bytes) {
    // Null stands for an empty payload as well as for a failed allocation, so the caller has to
    // look at the payload's size to tell them apart. A length of zero could not be mapped anyway.
    if (bytes.empty()) return nullptr;
#ifdef _WIN32
    void* p = VirtualAlloc(nullptr, bytes.size(), MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
    if (!p) return nullptr;
#else
    void* p = mmap(nullptr, bytes.size(), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return nullptr;
#endif
    std::memcpy(p, bytes.data(), bytes.size());
    return p;
}

// Undoes a PageCopy and needs the size given to it: munmap wants the length, while VirtualFree
// with MEM_RELEASE demands 0 and frees the whole reservation.
void PageRelease(void* p, std::size_t size) {
    if (!p) return;
#ifdef _WIN32
    (void)size;
    VirtualFree(p, 0, MEM_RELEASE);
#else
    munmap(p, size);
#endif
}

// The system's code for a file that may not be written, for a caller that
// asks why a Boolean call failed.
void SetAccessDenied() {
#ifdef _WIN32
    SetLastError(ERROR_ACCESS_DENIED);
#else
    errno = EACCES;
#endif
}

#ifdef _WIN32
// COM on the calling thread while a picture is decoded: joined when the
// thread has none, used as it is when the thread is in an apartment already.
class TComUse {
public:
    // CoInitializeEx also succeeds, with S_FALSE, when the thread has already joined the same kind
    // of apartment, and such a call must be balanced too. It fails when the thread is in another
    // kind; then COM is usable, but there is nothing to undo.
    TComUse() : FJoined(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) {}
    ~TComUse() {
        if (FJoined) CoUninitialize();
    }
    TComUse(const TComUse&) = delete;
    TComUse& operator=(const TComUse&) = delete;

private:
    bool FJoined;
};

// Owns one COM reference and releases it at the end of its scope, so that each early return of
// DecodeBitmap cleans up. Copying is ruled out, as two owners would release the same reference
// twice.
template <class T>
class TComRef {
public:
    TComRef() = default;
    ~TComRef() {
        if (FPointer) FPointer->Release();
    }
    TComRef(const TComRef&) = delete;
    TComRef& operator=(const TComRef&) = delete;
    // For a creating call to write its result into. It does not release a pointer already held, so
    // use it once, on an empty reference.
    T** Out() { return &FPointer; }
    T* Get() const { return FPointer; }
    T* operator->() const { return FPointer; }

private:
    T* FPointer = nullptr;
};

// A picture's header may claim any size: a bitmap larger than this many
// pixels (256 MiB in 32 bits) is not made.
constexpr std::uint64_t kMaxBitmapPixels = 64u * 1024 * 1024;

// The picture decoded by the system's imaging component (JPEG, PNG, GIF,
// BMP and whatever else it knows) into a top-down 32-bit device-independent
// bitmap (blue, green, red, alpha); nil when it cannot be decoded.
HBITMAP DecodeBitmap(const std::vector<std::uint8_t>& bytes) {
    // The stream below takes its length as a DWORD; a larger size would be cut off by the cast.
    if (bytes.empty() || bytes.size() > MAXDWORD) return nullptr;
    // Must be declared before the references: locals are destroyed in reverse order, so the
    // interfaces are released first and COM is left last.
    TComUse com;
    TComRef<IWICImagingFactory> factory;
    if (FAILED(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
                                reinterpret_cast<void**>(factory.Out()))))
        return nullptr;
    TComRef<IWICStream> stream;
    TComRef<IWICBitmapDecoder> decoder;
    TComRef<IWICBitmapFrameDecode> frame;
    TComRef<IWICFormatConverter> converter;
    // Each step needs the one before it, and the chain stops at the first failure. The memory
    // stream reads from the caller's vector without copying it, so the vector has to stay alive
    // and unchanged until the pixels are copied. Only the first frame is used, so an animated GIF
    // gives its first picture.
    if (FAILED(factory->CreateStream(stream.Out())) ||
        FAILED(stream->InitializeFromMemory(const_cast<BYTE*>(bytes.data()), static_cast<DWORD>(bytes.size()))) ||
        FAILED(factory->CreateDecoderFromStream(stream.Get(), nullptr, WICDecodeMetadataCacheOnDemand,
                                                decoder.Out())) ||
        FAILED(decoder->GetFrame(0, frame.Out())) || FAILED(factory->CreateFormatConverter(converter.Out())) ||
        FAILED(converter->Initialize(frame.Get(), GUID_WICPixelFormat32bppBGRA, WICBitmapDitherTypeNone, nullptr, 0.0,
                                     WICBitmapPaletteTypeCustom)))
        return nullptr;
    UINT width = 0, height = 0;
    // The product is taken in 64 bits; in 32 bits 65536 by 65536 would wrap to 0 and pass. 8192 by
    // 8192 is exactly the limit and is still allowed. The limit also keeps stride * height below,
    // at most 268435456, within a UINT.
    if (FAILED(converter->GetSize(&width, &height)) || width == 0 || height == 0 ||
        std::uint64_t{width} * height > kMaxBitmapPixels)
        return nullptr;
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = static_cast<LONG>(width);
    info.bmiHeader.biHeight = -static_cast<LONG>(height);  // top-down
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (!bitmap) return nullptr;
    // Four bytes a pixel already end each row on the 32-bit boundary a DIB wants, so no padding is
    // needed: 3 pixels make 12 bytes.
    const UINT stride = width * 4;
    // Damaged picture data may show only now, when the pixels are really fetched. The bitmap is
    // then deleted, so the caller never receives a half-filled one and nothing leaks.
    if (!bits || FAILED(converter->CopyPixels(nullptr, stride, stride * height, static_cast<BYTE*>(bits)))) {
        DeleteObject(bitmap);
        return nullptr;
    }
    return bitmap;
}
#endif

bool ValidPostTimer(std::int32_t index) { return index >= 0 && index < TCART::kPostTimerCount; }

// A loaded cart also stands in the items as "CART PostTimer<n>" = "usage value",
// and a save writes the items over the record: both are kept alike.
void SyncPostTimerItem(TTags& tags, int index) {
    // The index becomes a single digit, so timer 3 is looked up as "CART PostTimer3". This works
    // for indexes 0 to 9 only, and callers keep the index within the timer count.
    TTag* item = tags.Tag(u"CART PostTimer" + std::u16string(1, static_cast<char16_t>(u'0' + index)));
    // A cart without such an item needs no update, and none is added here.
    if (!item) return;
    TCART_TIMER timer;
    tags.WAVTag.CART.GetPostTimer(index, timer);
    const std::string value = std::to_string(timer.Value);
    // The number is plain ASCII digits, so widening it character by character is enough. A usage
    // of MRK with value 500 gives "MRK 500".
    item->Value = timer.Usage + u" " + std::u16string(value.begin(), value.end());
}

// The vendor text of the Vorbis comment block the tag type names; automatic
// takes the FLAC block when one was loaded, else the Ogg one.
std::u16string* VendorOf(TTags& tags, std::int32_t tagType) {
    // Returns a pointer into the tags, good only while the instance's lock is held. A block named
    // outright is returned whether or not it was loaded; only the automatic choice looks at the
    // Loaded flags. Tag types without a vendor text give null.
    switch (tagType) {
    case ttFlac: return &tags.FlacTag.VendorString;
    case ttOpusVorbis: return &tags.OggVorbisAndOpusTag.VendorString;
    case ttAutomatic:
        if (tags.FlacTag.Loaded) return &tags.FlacTag.VendorString;
        if (tags.OggVorbisAndOpusTag.Loaded) return &tags.OggVorbisAndOpusTag.VendorString;
        return nullptr;
    default: return nullptr;
    }
}

}  // namespace

extern "C" {

// Returns null when memory runs out. The instance is built before the registry is locked, so other
// threads wait only for the map insertion.
PENDRAX_EXPORT VantrelHandle PENDRAX_CALL Vantrel_Create(void) {
    return Guarded<VantrelHandle>(nullptr, [] {
        auto instance = std::make_shared<TInstance>();
        TRegistry& r = Registry();
        std::lock_guard guard(r.Lock);
        const std::uintptr_t value = NewHandleValue(r);
        r.Instances.emplace(value, std::move(instance));
        return reinterpret_cast<VantrelHandle>(value);
    });
}

// Later calls with this handle find nothing. A call already running on another thread keeps its
// own shared owner and finishes normally; the instance is then destroyed when that call ends.
PENDRAX_EXPORT VantrelBool PENDRAX_CALL Vantrel_Free(VantrelHandle h) {
    return Guarded<VantrelBool>(kFalse, [&] {
        std::shared_ptr<TInstance> instance;  // destroyed outside the registry lock
        TRegistry& r = Registry();
        std::lock_guard guard(r.Lock);
        const auto it = r.Instances.find(reinterpret_cast<std::uintptr_t>(h));
        if (it == r.Instances.end()) return kFalse;
        instance = std::move(it->second);
        r.Instances.erase(it);
        return kTrue;
    });
}

// Returns the library's result code, or kFailure for a bad handle, a tag type out of range or an
// exception. Texts and bytes returned earlier for this handle become invalid, even if the load
// then fails.
PENDRAX_EXPORT std::int32_t PENDRAX_CALL Vantrel_Load(VantrelHandle h, VantrelText fileName, std::int32_t tagType,
                                                      std::int32_t parse) {
    if (!ValidTagType(tagType)) return kFailure;
    return WithInstance(h, kFailure, [&](TInstance& in) {
        in.Forget();
        in.ResetFramesContext();
        ApplyParseFlags(in.Tags, parse);
        return static_cast<std::int32_t>(in.Tags.LoadFromFile(PathOf(fileName)));
    });
}

PENDRAX_EXPORT std::int32_t PENDRAX_CALL Vantrel_LoadFromMemory(VantrelHandle h, const void* data,
                                                                std::int64_t dataSize, std::int32_t tagType,
                                                                std::int32_t parse) {
    // Data of size 0 may come with a null pointer; a null pointer with a size may not. The bytes
    // are passed on directly, without the copy the save calls make.
    if (!ValidTagType(tagType) || dataSize < 0 || (dataSize > 0 && !data)) return kFailure;
    return WithInstance(h, kFailure, [&](TInstance& in) {
        in.Forget();
        in.ResetFramesContext();
        ApplyParseFlags(in.Tags, parse);
        return static_cast<std::int32_t>(in.Tags.LoadFromMemory(data, dataSize));
    });
}

PENDRAX_EXPORT std::int32_t PENDRAX_CALL Vantrel_LoadFromBASS(VantrelHandle h, std::uint32_t channel) {
    return WithInstance(h, kFailure, [&](TInstance& in) {
        in.Forget();
        in.ResetFramesContext();
        return static_cast<std::int32_t>(in.Tags.LoadFromBASS(channel));
    });
}

PENDRAX_EXPORT std::int32_t PENDRAX_CALL Vantrel_Save(VantrelHandle h, VantrelText fileName, std::int32_t tagType) {
    if (!ValidTagType(tagType)) return kFailure;
    return WithInstance(h, kFailure, [&](TInstance& in) {
        return static_cast<std::int32_t>(in.Tags.SaveToFile(PathOf(fileName), static_cast<TTagType>(tagType)));
    });
}

// Saves, then reloads the file so the instance shows what was written.
PENDRAX_EXPORT std::int32_t PENDRAX_CALL Vantrel_SaveEx(VantrelHandle h, VantrelText fileName,
                                                        std::int32_t tagType) {
    if (!ValidTagType(tagType)) return kFailure;
    return WithInstance(h, kFailure, [&](TInstance& in) {
        const auto path = PathOf(fileName);
        const int result = in.Tags.SaveToFile(path, static_cast<TTagType>(tagType));
        // Reloading drops the texts handed out before and sends the frames context back to the
        // tag; a failed save leaves both as they were. The code returned is that of the save, not
        // of the reload.
        if (result == tagsSuccess || result == tagsNothingToWrite) {
            in.Forget();
            in.ResetFramesContext();
            in.Tags.LoadFromFile(path);
        }
        return static_cast<std::int32_t>(result);
    });
}

PENDRAX_EXPORT void* PENDRAX_CALL Vantrel_SaveToMemory(VantrelHandle h, const void* data, std::int64_t dataSize,
                                                       std::int32_t tagType, const void** out,
                                                       std::int64_t* outSize) {
    return SaveToMemory(h, data, dataSize, tagType, out, outSize, nullptr);
}

// Differs from Vantrel_SaveToMemory only in reporting the result code, which tells a save with
// nothing to write from a successful one.
PENDRAX_EXPORT void* PENDRAX_CALL Vantrel_SaveToMemoryEx(VantrelHandle h, const void* data, std::int64_t dataSize,
                                                         std::int32_t tagType, const void** out,
                                                         std::int64_t* outSize, std::int32_t* result) {
    return SaveToMemory(h, data, dataSize, tagType, out, outSize, result);
}

PENDRAX_EXPORT VantrelBool PENDRAX_CALL Vantrel_FreeSaveHandle(void* saveHandle) {
    return Guarded<VantrelBool>(kFalse, [&] {
        // Declared before the guard, so a large buffer is freed after the registry lock is
        // released and does not hold up other handles.
        std::unique_ptr<TSaveResult> result;
        TRegistry& r = Registry();
        std::lock_guard guard(r.Lock);
        const auto it = r.Saves.find(reinterpret_cast<std::uintptr_t>(saveHandle));
        if (it == r.Saves.end()) return kFalse;
        result = std::move(it->second);
        r.Saves.erase(it);
        return kTrue;
    });
}

PENDRAX_EXPORT std::int32_t PENDRAX_CALL Vantrel_RemoveTag(VantrelText fileName, std::int32_t tagType) {
    if (!ValidTagType(tagType)) return kFailure;
    return Guarded<std::int32_t>(kFailure, [&] {
        return static_cast<std::int32_t>(RemoveTagFromFile(PathOf(fileName), static_cast<TTagType>(tagType)));
    });
}

// Removal works on files only, so the bytes go through a temporary file.
PENDRAX_EXPORT void* PENDRAX_CALL Vantrel_RemoveTagFromMemory(const void* data, std::int64_t dataSize,
                                                              std::int32_t tagType, const void** out,
                                                              std::int64_t* outSize, std::int32_t* result) {
    if (result) *result = kFailure;
    if (!out || !outSize || !ValidTagType(tagType)) return nullptr;
    *out = nullptr;
    *outSize = 0;
    return Guarded<void*>(nullptr, [&]() -> void* {
        std::vector<std::uint8_t> source;
        if (!PictureBytes(data, dataSize, source)) return nullptr;
        std::filesystem::path tempName;
        {
            // This block exists to end the temp object's life, and with it its hold on the file,
            // before RemoveTagFromFile opens the same name. Only the path is carried out of it.
            auto temp = CreateTempFileBeside(std::filesystem::temp_directory_path() / "pendrax");
            tempName = temp->FileName();
            if (!source.empty()) temp->WriteBuffer(source.data(), static_cast<std::int64_t>(source.size()));
            temp->Flush();
        }
        // Deletes the temporary file on each way out from here on, be it an error code, an
        // exception or success. The result has been read into memory by then, so the handle does
        // not depend on the file.
        struct TRemover {
            std::filesystem::path Name;
            ~TRemover() { DeleteFile(Name); }
        } remover{tempName};
        const int code = RemoveTagFromFile(tempName, static_cast<TTagType>(tagType));
        if (result) *result = code;
        if (code != tagsSuccess && code != tagsNothingToWrite) return nullptr;
        std::vector<std::uint8_t> bytes;
        if (!ReadWholeFile(tempName, bytes)) return nullptr;
        return NewSaveHandle(std::move(bytes), out, outSize);
    });
}

PENDRAX_EXPORT VantrelBool PENDRAX_CALL Vantrel_Loaded(VantrelHandle h) {
    return WithInstance(h, kFalse, [](TInstance& in) { return in.Tags.Loaded ? kTrue : kFalse; });
}

PENDRAX_EXPORT VantrelText PENDRAX_CALL Vantrel_GetTag(VantrelHandle h, VantrelText name, std::int32_t tagType) {
    if (!ValidTagType(tagType)) return u"";
    return WithInstance<VantrelText>(h, u"", [&](TInstance& in) {
        in.Forget();
        return in.Keep(in.Tags.GetText(Text(name)));
    });
}

// The record's Name is read; the rest is filled from the first item of that name.
PENDRAX_EXPORT VantrelBool PENDRAX_CALL Vantrel_GetTagEx(VantrelHandle h, std::int32_t tagType, void* record) {
    if (!ValidTagType(tagType) || !record) return kFalse;
    return WithInstance(h, kFalse, [&](TInstance& in) {
        // Reads the name through the record's first field, so each layout must begin with Name.
        // The copy is needed: the name may be a text from an earlier call, which Forget is about
        // to free, and FillRecord overwrites the field. When no item is found, the record and
        // earlier texts are left alone.
        const std::u16string name(Text(*static_cast<const VantrelText*>(record)));
        const TTag* tag = in.Tags.Tag(name);
        if (!tag) return kFalse;
        in.Forget();
        FillRecord(in, *tag, tagType, record);
        return kTrue;
    });
}

PENDRAX_EXPORT VantrelBool PENDRAX_CALL Vantrel_GetTagByIndexEx(VantrelHandle h, std::int32_t index,
                                                                std::int32_t tagType, void* record) {
    if (!ValidTagType(tagType) || !record) return kFalse;
    return WithInstance(h, kFalse, [&](TInstance& in) {
        if (!ValidIndex(index, in.Tags.Count())) return kFalse;
        in.Forget();
        FillRecord(in, *in.Tags.Tags[static_cast<std::size_t>(index)], tagType, record);
        return kTrue;
    });
}

// An empty value deletes the item.
PENDRAX_EXPORT VantrelBool PENDRAX_CALL Vantrel_SetTag(VantrelHandle h, VantrelText name, VantrelText value,
                                                       std::int32_t tagType) {
    if (!ValidTagType(tagType)) return kFalse;
    return WithInstance(h, kFalse, [&](TInstance& in) {
        const auto n = Text(name);
        const auto v = Text(value);
        if (n.empty()) return kFalse;
        const int index = in.Tags.SetText(n, v);
        // Setting an empty value succeeds even if there was no such item to delete, because the
        // item is absent afterwards either way.
        return (index >= 0 || v.empty()) ? kTrue : kFalse;
    });
}

PENDRAX_EXPORT VantrelBool PENDRAX_CALL Vantrel_SetTagEx(VantrelHandle h, std::int32_t tagType,
                                                         const void* record) {
    if (!ValidTagType(tagType)) return kFalse;
    return WithInstance(h, kFalse, [&](TInstance& in) {
        TItemFields fields;
        if (!ReadRecord(tagType, record, fields)) return kFalse;
        // Changes the first item of that name and adds one only when there is none.
        // Vantrel_AddTagEx below skips the search, so it can be used for a second item of the same
        // name.
        TTag* tag = in.Tags.Tag(fields.Name);
        if (!tag) tag = in.Tags.Add(fields.Name);
        if (!tag) return kFalse;
        Apply(*tag, fields);
        return kTrue;
    });
}

PENDRAX_EXPORT std::int32_t PENDRAX_CALL Vantrel_AddTag(VantrelHandle h, VantrelText name, VantrelText value,
                                                        std::int32_t tagType) {
    if (!ValidTagType(tagType)) return -1;
    return WithInstance(h, -1, [&](TInstance& in) {
        const auto n = Text(name);
        if (n.empty()) return -1;
        TTag* tag = in.Tags.Add(n);
        if (!tag) return -1;
        tag->Value = Text(value);
        return tag->Index();
    });
}

PENDRAX_EXPORT std::int32_t PENDRAX_CALL Vantrel_AddTagEx(VantrelHandle h, std::int32_t tagType,
                                                          const void* record) {
    if (!ValidTagType(tagType)) return -1;
    return WithInstance(h, -1, [&](TInstance& in) {
        TItemFields fields;
        if (!ReadRecord(tagType, record, fields)) return -1;
        TTag* tag = in.Tags.Add(fields.Name);
        if (!tag) return -1;
        Apply(*tag, fields);
        return tag->Index();
    });
}

PENDRAX_EXPORT std::int32_t PENDRAX_CALL Vantrel_TagCount(VantrelHandle h, std::int32_t tagType) {
    if (!ValidTagType(tagType)) return 0;
    return WithInstance(h, 0, [](TInstance& in) { return in.Tags.Count(); });
}

PENDRAX_EXPORT VantrelBool PENDRAX_CALL Vantrel_DeleteTag(VantrelHandle h, VantrelText name, std::int32_t tagType) {
    if (!ValidTagType(tagType)) return kFalse;
    return WithInstance(h, kFalse, [&](TInstance& in) {
        const auto n = Text(name);
        return (!n.empty() && in.Tags.Delete(n)) ? kTrue : kFalse;
    });
}

PENDRAX_EXPORT VantrelBool PENDRAX_CALL Vantrel_DeleteTagByIndex(VantrelHandle h, std::int32_t index,
                                                                 std::int32_t tagType) {
    if (!ValidTagType(tagType)) return kFalse;
    return WithInstance(h, kFalse, [&](TInstance& in) {
        return (ValidIndex(index, in.Tags.Count()) && in.Tags.Delete(index)) ? kTrue : kFalse;
    });
}

PENDRAX_EXPORT std::int32_t PENDRAX_CALL Vantrel_CoverArtCount(VantrelHandle h, std::int32_t tagType) {
    if (!ValidTagType(tagType)) return 0;
    return WithInstance(h, 0, [](TInstance& in) { return in.Tags.CoverArtCount(); });
}

PENDRAX_EXPORT VantrelBool PENDRAX_CALL Vantrel_GetCoverArt(VantrelHandle h, std::int32_t tagType,
                                                            std::int32_t index, TCoverArtRec* rec) {
    if (!ValidTagType(tagType) || !rec) return kFalse;
    return WithInstance(h, kFalse, [&](TInstance& in) {
        if (!ValidIndex(index, in.Tags.CoverArtCount())) return kFalse;
        TCoverArt& art = *in.Tags.CoverArts[static_cast<std::size_t>(index)];
        in.Forget();
        // The picture is copied into the instance, so the Data pointer stays good if the picture
        // is changed or deleted afterwards. The next call that forgets, a GetTag for example, ends
        // its life.
        in.Bytes = PictureOf(art);
        std::memset(rec, 0, sizeof *rec);
        rec->Name = in.Keep(art.Name);
        rec->Data = in.Bytes.data();
        rec->DataSize = static_cast<std::int64_t>(in.Bytes.size());
        rec->Description = in.Keep(art.Description);
        rec->CoverType = art.CoverType;
        rec->MIMEType = in.Keep(art.MIMEType);
        rec->PictureFormat = static_cast<std::uint32_t>(art.PictureFormat);
        rec->Width = art.Width;
        rec->Height = art.Height;
        rec->ColorDepth = art.ColorDepth;
        rec->NoOfColors = art.NoOfColors;
        return kTrue;
    });
}

// A read-only file is refused as the saves refuse it (the owner write bit
// decides, not a failed open), with the system's access-denied code.
PENDRAX_EXPORT VantrelBool PENDRAX_CALL Vantrel_GetCoverArtToFileEx(VantrelHandle h, std::int32_t tagType,
                                                                    std::int32_t index, VantrelText fileName,
                                                                    VantrelBool overwrite) {
    if (!ValidTagType(tagType)) return kFalse;
    // Carried out of the locked body so that the error code can be set as the very last step. Set
    // inside, it could be overwritten by the unlocking and clean-up that follow.
    bool readOnly = false;
    const VantrelBool written = WithInstance(h, kFalse, [&](TInstance& in) {
        const auto path = PathOf(fileName);
        if (path.empty() || !ValidIndex(index, in.Tags.CoverArtCount())) return kFalse;
        if (PathExists(path)) {
            // An existing file without leave to overwrite fails without the access-denied code, so
            // a caller can tell this case from a read-only file.
            if (!overwrite) return kFalse;
            readOnly = FileIsReadOnly(path);
            if (readOnly) return kFalse;
        }
        const auto bytes = PictureOf(*in.Tags.CoverArts[static_cast<std::size_t>(index)]);
        WriteFileAtomically(path, [&](TStream& out) {
            if (!bytes.empty()) out.WriteBuffer(bytes.data(), static_cast<std::int64_t>(bytes.size()));
        });
        return kTrue;
    });
    if (readOnly) SetAccessDenied();
    return written;
}

PENDRAX_EXPORT VantrelBool PENDRAX_CALL Vantrel_GetCoverArtToFile(VantrelHandle h, std::int32_t tagType,
                                                                  std::int32_t index, VantrelText fileName) {
    return Vantrel_GetCoverArtToFileEx(h, tagType, index, fileName, kTrue);
}

PENDRAX_EXPORT VantrelBool PENDRAX_CALL Vantrel_DeleteCoverArt(VantrelHandle h, std::int32_t tagType,
                                                               std::int32_t index) {
    if (!ValidTagType(tagType)) return kFalse;
    return WithInstance(h, kFalse, [&](TInstance& in) {
        return (ValidIndex(index, in.Tags.CoverArtCount()) && in.Tags.DeleteCoverArt(index)) ? kTrue : kFalse;
    });
}

PENDRAX_EXPORT VantrelBool PENDRAX_CALL Vantrel_SetCoverArt(VantrelHandle h, std::int32_t tagType,
                                                            std::int32_t index, const TCoverArtRec* rec) {
    if (!ValidTagType(tagType) || !rec) return kFalse;
    if (rec->CoverType >= CoverArtTypeNames.size() || rec->PictureFormat > tpfTIFF) return kFalse;
    return WithInstance(h, kFalse, [&](TInstance& in) {
        std::vector<std::uint8_t> bytes;
        // Index and data are both checked before the picture is touched, so a refused call leaves
        // it as it was.
        if (!ValidIndex(index, in.Tags.CoverArtCount()) || !PictureBytes(rec->Data, rec->DataSize, bytes))
            return kFalse;
        TCoverArt& art = *in.Tags.CoverArts[static_cast<std::size_t>(index)];
        SetPictureBytes(art, bytes);
        art.Name = Text(rec->Name);
        art.Description = Text(rec->Description);
        art.CoverType = rec->CoverType;
        art.MIMEType = Text(rec->MIMEType);
        art.PictureFormat = static_cast<TTagPictureFormat>(rec->PictureFormat);
        art.Width = rec->Width;
        art.Height = rec->Height;
        art.ColorDepth = rec->ColorDepth;
        art.NoOfColors = rec->NoOfColors;
        return kTrue;
    });
}

// Replaces the picture's bytes; its format and MIME type follow the new bytes.
PENDRAX_EXPORT VantrelBool PENDRAX_CALL Vantrel_SetCoverArtFromFile(VantrelHandle h, std::int32_t tagType,
                                                                    std::int32_t index, VantrelText fileName) {
    if (!ValidTagType(tagType)) return kFalse;
    return WithInstance(h, kFalse, [&](TInstance& in) {
        std::vector<std::uint8_t> bytes;
        if (!ValidIndex(index, in.Tags.CoverArtCount()) || !ReadWholeFile(PathOf(fileName), bytes)) return kFalse;
        TCoverArt& art = *in.Tags.CoverArts[static_cast<std::size_t>(index)];
        SetPictureBytes(art, bytes);
        // The format is found from the bytes, not from the file's name. Bytes of an unrecognised
        // kind are still stored, with an empty MIME type.
        art.PictureFormat = TTags::PicturePointerType(bytes.data(), bytes.size());
        art.MIMEType = MIMETypeOf(art.PictureFormat);
        return kTrue;
    });
}

PENDRAX_EXPORT std::int32_t PENDRAX_CALL Vantrel_AddCoverArtFromFile(VantrelHandle h, std::int32_t tagType,
                                                                     VantrelText fileName, VantrelText name,
                                                                     VantrelText description,
                                                                     std::uint32_t coverType, VantrelText mimeType,
                                                                     std::uint32_t pictureFormat) {
    if (!ValidTagType(tagType)) return -1;
    return WithInstance(h, -1, [&](TInstance& in) {
        std::vector<std::uint8_t> bytes;
        if (!ReadWholeFile(PathOf(fileName), bytes)) return -1;
        // MIME type and format are taken as the caller states them and not compared with the file.
        // Vantrel_AddCoverArtFromFileAutomatic works both out from the bytes instead. Dimensions
        // and colours are not known here and stay 0.
        return AddPicture(in, bytes, Text(name), Text(description), coverType, std::u16string(Text(mimeType)),
                          pictureFormat, 0, 0, 0, 0);
    });
}

PENDRAX_EXPORT std::int32_t PENDRAX_CALL Vantrel_AddCoverArt(VantrelHandle h, std::int32_t tagType,
                                                             const TCoverArtRec* rec) {
    if (!ValidTagType(tagType) || !rec) return -1;
    return WithInstance(h, -1, [&](TInstance& in) {
        std::vector<std::uint8_t> bytes;
        if (!PictureBytes(rec->Data, rec->DataSize, bytes)) return -1;
        return AddPicture(in, bytes, Text(rec->Name), Text(rec->Description), rec->CoverType,
                          std::u16string(Text(rec->MIMEType)), rec->PictureFormat, rec->Width, rec->Height,
                          rec->ColorDepth, rec->NoOfColors);
    });
}

PENDRAX_EXPORT VantrelBool PENDRAX_CALL Vantrel_SetTagLoadPriority(VantrelHandle h, const std::int32_t* priority,
                                                                   std::int32_t count) {
    TTagPriority order{};
    // The list must have exactly as many entries as the library's order. It is checked and built
    // in full before the instance is touched, so one bad entry leaves the old order in force.
    if (!priority || count != static_cast<std::int32_t>(order.size())) return kFalse;
    for (std::size_t i = 0; i < order.size(); ++i) {
        if (!ValidTagType(priority[i])) return kFalse;
        order[i] = static_cast<TTagType>(priority[i]);
    }
    return WithInstance(h, kFalse, [&](TInstance& in) {
        in.Tags.TagLoadPriority = order;
        return kTrue;
    });
}

// Generic items hold texts: the data is the value's UTF-16 code units.
PENDRAX_EXPORT VantrelBool PENDRAX_CALL Vantrel_GetTagData(VantrelHandle h, std::int32_t index,
                                                           std::int32_t tagType, TTagDataRec* rec) {
    if (!ValidTagType(tagType) || !rec) return kFalse;
    return WithInstance(h, kFalse, [&](TInstance& in) {
        if (!ValidIndex(index, in.Tags.Count())) return kFalse;
        const TTag& tag = *in.Tags.Tags[static_cast<std::size_t>(index)];
        in.Forget();
        const auto* p = reinterpret_cast<const std::uint8_t*>(tag.Value.data());
        // Two bytes a unit and no terminating zero: "abc" gives 6 bytes here, while its ValueSize
        // in an item record would be 8.
        in.Bytes.assign(p, p + tag.Value.size() * 2);
        rec->Name = in.Keep(tag.Name);
        rec->Data = in.Bytes.data();
        rec->DataSize = static_cast<std::int64_t>(in.Bytes.size());
        rec->DataType = kVantrelDataTypeText;
        return kTrue;
    });
}

// Index -1 adds a new item; otherwise the item at that index is replaced.
PENDRAX_EXPORT VantrelBool PENDRAX_CALL Vantrel_SetTagData(VantrelHandle h, std::int32_t index,
                                                           std::int32_t tagType, const TTagDataRec* rec) {
    if (!ValidTagType(tagType) || !rec || rec->DataType != kVantrelDataTypeText) return kFalse;
    std::vector<std::uint8_t> bytes;
    // An odd number of bytes cannot be whole UTF-16 units and is refused; 6 bytes make a value of
    // three units.
    if (!PictureBytes(rec->Data, rec->DataSize, bytes) || bytes.size() % 2 != 0) return kFalse;
    return WithInstance(h, kFalse, [&](TInstance& in) {
        const auto name = Text(rec->Name);
        if (name.empty()) return kFalse;
        TTag* tag = nullptr;
        if (index == -1) tag = in.Tags.Add(name);
        else if (ValidIndex(index, in.Tags.Count())) tag = in.Tags.Tags[static_cast<std::size_t>(index)].get();
        // Also catches an index below -1 or past the last item, which reach this point with no tag
        // chosen.
        if (!tag) return kFalse;
        tag->Name = name;
        tag->Value.resize(bytes.size() / 2);
        // Copied as bytes, so the caller's data need not be aligned for 16-bit units.
        if (!bytes.empty()) std::memcpy(tag->Value.data(), bytes.data(), bytes.size());
        return kTrue;
    });
}

// A timer's usage travels as its four bytes in file order, read as a
// little-endian number.
PENDRAX_EXPORT VantrelBool PENDRAX_CALL Vantrel_GetCARTPostTimer(VantrelHandle h, std::int32_t index,
                                                                 std::uint32_t* usage, std::uint32_t* value) {
    if (!usage || !value || !ValidPostTimer(index)) return kFalse;
    return WithInstance(h, kFalse, [&](TInstance& in) {
        const TWAVTag& wav = in.Tags.WAVTag;
        if (!wav.CART.Loaded && !wav.HaveCART()) return kFalse;
        const std::array<std::uint8_t, 64> timers = wav.CART.PostTimer();
        TByteCursor c(timers.data(), timers.size());
        // Each timer takes 8 bytes, four of usage and then four of value, so index 2 starts at
        // byte 16. Usage bytes "M", "R", "K" and zero come out as 0x004B524D.
        c.Skip(8 * static_cast<std::size_t>(index));
        *usage = c.U32LE();
        *value = c.U32LE();
        return kTrue;
    });
}

PENDRAX_EXPORT VantrelBool PENDRAX_CALL Vantrel_SetCARTPostTimer(VantrelHandle h, std::int32_t index,
                                                                 std::uint32_t usage, std::uint32_t value) {
    if (!ValidPostTimer(index)) return kFalse;
    return WithInstance(h, kFalse, [&](TInstance& in) {
        TCART& cart = in.Tags.WAVTag.CART;
        // Works on a copy of the whole table and writes it back, so the timers at other indexes
        // keep their bytes.
        std::array<std::uint8_t, 64> timers = cart.PostTimer();
        TByteBuilder b;
        b.U32LE(usage).U32LE(value);
        const auto& bytes = b.Data();
        std::copy(bytes.begin(), bytes.end(), timers.begin() + 8 * index);
        cart.SetPostTimer(timers);
        // Has to follow SetPostTimer, because it reads the timer back from the cart to build the
        // item's text.
        SyncPostTimerItem(in.Tags, index);
        return kTrue;
    });
}

PENDRAX_EXPORT VantrelBool PENDRAX_CALL Vantrel_ClearCARTPostTimer(VantrelHandle h) {
    return WithInstance(h, kFalse, [](TInstance& in) {
        // Items that exist are rewritten with the cleared timer's text, not deleted; otherwise a
        // later save would bring the old timers back.
        for (int i = 0; i < TCART::kPostTimerCount; ++i) {
            in.Tags.WAVTag.CART.ClearPostTimer(i);
            SyncPostTimerItem(in.Tags, i);
        }
        return kTrue;
    });
}

PENDRAX_EXPORT std::int32_t PENDRAX_CALL Vantrel_GetConfig(VantrelHandle h, std::int32_t option) {
    return WithInstance(h, -1, [&](TInstance& in) { return GetConfigValue(in.Tags, option); });
}

PENDRAX_EXPORT VantrelBool PENDRAX_CALL Vantrel_SetConfig(VantrelHandle h, std::int32_t option,
                                                          std::int32_t value) {
    return WithInstance(h, kFalse,
                        [&](TInstance& in) { return SetConfigValue(in.Tags, option, value != 0) ? kTrue : kFalse; });
}

PENDRAX_EXPORT VantrelText PENDRAX_CALL Vantrel_GetVendor(VantrelHandle h, std::int32_t tagType) {
    return WithInstance<VantrelText>(h, u"", [&](TInstance& in) -> VantrelText {
        const std::u16string* vendor = VendorOf(in.Tags, tagType);
        if (!vendor) return u"";
        in.Forget();
        return in.Keep(*vendor);
    });
}

PENDRAX_EXPORT VantrelBool PENDRAX_CALL Vantrel_SetVendor(VantrelHandle h, std::int32_t tagType, VantrelText vendor) {
    return WithInstance(h, kFalse, [&](TInstance& in) {
        // VendorOf also serves as the check of the tag type: a type without a vendor text fails
        // here, as does automatic when neither block was loaded.
        std::u16string* target = VendorOf(in.Tags, tagType);
        if (!target) return kFalse;
        *target = Text(vendor);
        return kTrue;
    });
}

PENDRAX_EXPORT VantrelBool PENDRAX_CALL Vantrel_GetAudioAttributes(VantrelHandle h, TAudioAttributesRec* rec) {
    if (!rec) return kFalse;
    return WithInstance(h, kFalse, [&](TInstance& in) {
        // Cleared before the source is looked for, so after a failure for want of attributes the
        // caller finds zeros, not old numbers.
        std::memset(rec, 0, sizeof *rec);
        const TSourceAudioAttributes* source = in.Tags.SourceAudioAttributes.get();
        if (!source) return kFalse;
        const double playTime = source->PlayTime();
        // A play time that is infinite, not a number or negative becomes 0. The bit rate and
        // sample count are likewise held at 0 or above; a bit rate of -1 would otherwise turn into
        // 4294967295 in the unsigned field.
        rec->PlayTime = std::isfinite(playTime) && playTime > 0 ? playTime : 0.0;
        rec->BitRate = static_cast<std::uint32_t>(std::max<std::int32_t>(source->BitRate(), 0));
        rec->SampleRate = source->SamplesPerSec();
        rec->Channels = source->Channels();
        rec->BitsPerSample = source->BitsPerSample();
        rec->SampleCount = std::max<std::int64_t>(source->SampleCount(), 0);
        return kTrue;
    });
}

PENDRAX_EXPORT double PENDRAX_CALL Vantrel_GetAudioAttribute(VantrelHandle h, std::int32_t attribute) {
    TAudioAttributesRec rec{};
    // An unknown attribute, a bad handle and missing attributes all give 0.0, which cannot be told
    // from a real zero; Vantrel_GetAudioAttributes reports them apart from success. The range
    // check is also what lets the default case below stand for the sample count.
    if (attribute < vaaPlayTime || attribute > vaaSampleCount || !Vantrel_GetAudioAttributes(h, &rec)) return 0.0;
    switch (attribute) {
    case vaaPlayTime: return rec.PlayTime;
    case vaaBitRate: return rec.BitRate;
    case vaaSampleRate: return rec.SampleRate;
    case vaaChannels: return rec.Channels;
    case vaaBitsPerSample: return rec.BitsPerSample;
    default: return static_cast<double>(rec.SampleCount);
    }
}

PENDRAX_EXPORT std::int64_t PENDRAX_CALL Vantrel_GetTagSize(VantrelHandle h) {
    return WithInstance<std::int64_t>(h, 0, [](TInstance& in) { return in.Tags.GetSize(); });
}

PENDRAX_EXPORT std::int32_t PENDRAX_CALL Vantrel_GetAudioFormat(VantrelText fileName) {
    return Guarded<std::int32_t>(dafUnknown, [&] { return DetectAudioFormat(PathOf(fileName)); });
}

PENDRAX_EXPORT std::int32_t PENDRAX_CALL Vantrel_GetAudioFormatMemory(const void* data, std::int64_t dataSize) {
    return Guarded<std::int32_t>(dafUnknown, [&] {
        std::vector<std::uint8_t> bytes;
        if (!PictureBytes(data, dataSize, bytes)) return static_cast<std::int32_t>(dafUnknown);
        TMemoryStream stream(std::move(bytes));
        return static_cast<std::int32_t>(DetectAudioFormat(stream));
    });
}

// The picture as a device-independent bitmap (an HBITMAP of a top-down
// 32-bit DIB section) that the caller owns and frees with DeleteObject; nil
// when there is no such picture or it cannot be decoded. Only Windows has
// the decoder and the bitmaps: elsewhere always nil.
PENDRAX_EXPORT void* PENDRAX_CALL Vantrel_GetCoverArtBitmapHandle(VantrelHandle h, std::int32_t tagType,
                                                                  std::int32_t index) {
#ifdef _WIN32
    if (!ValidTagType(tagType)) return nullptr;
    std::vector<std::uint8_t> bytes;
    const bool found = WithInstance(h, false, [&](TInstance& in) {
        if (!ValidIndex(index, in.Tags.CoverArtCount())) return false;
        // Copied under the lock, so another thread may change or delete the picture while this one
        // decodes its own bytes.
        bytes = PictureOf(*in.Tags.CoverArts[static_cast<std::size_t>(index)]);
        return true;
    });
    // Decoded outside the instance's lock: it takes the longest.
    if (!found) return nullptr;
    return Guarded<void*>(nullptr, [&]() -> void* { return DecodeBitmap(bytes); });
#else
    (void)h;
    (void)tagType;
    (void)index;
    return nullptr;
#endif
}

PENDRAX_EXPORT std::int32_t PENDRAX_CALL Vantrel_AddCoverArtFromFileAutomatic(VantrelHandle h, std::int32_t tagType,
                                                                              VantrelText fileName, VantrelText name,
                                                                              VantrelText description,
                                                                              std::uint32_t coverType,
                                                                              std::int32_t flags) {
    if (!ValidTagType(tagType)) return -1;
    return WithInstance(h, -1, [&](TInstance& in) {
        std::vector<std::uint8_t> bytes;
        if (!ReadWholeFile(PathOf(fileName), bytes)) return -1;
        const TTagPictureFormat format = TTags::PicturePointerType(bytes.data(), bytes.size());
        if ((flags & kVantrelReplaceSameCoverType) != 0) {
            // Runs from the end so that a deletion does not shift pictures still to be visited.
            // Going up, with matches at 1 and 2, deleting 1 would move the other into its place
            // and the loop would pass it by. The file has been read by now, so a missing one
            // deletes nothing.
            for (int i = in.Tags.CoverArtCount() - 1; i >= 0; --i)
                if (in.Tags.CoverArts[static_cast<std::size_t>(i)]->CoverType == coverType) in.Tags.DeleteCoverArt(i);
        }
        return AddPicture(in, bytes, Text(name), Text(description), coverType, MIMETypeOf(format),
                          static_cast<std::uint32_t>(format), 0, 0, 0, 0);
    });
}

// Repairs the RIFF size and a cut data chunk in place: 0 nothing to repair,
// 1 repaired, 2 not a WAVE file it can repair; failure when it cannot be opened.
PENDRAX_EXPORT std::int32_t PENDRAX_CALL Vantrel_FixWAVEFile(VantrelText fileName) {
    return Guarded<std::int32_t>(kFailure, [&] {
        const auto path = PathOf(fileName);
        if (!FileExists(path)) return kFailure;
        // Opened for writing from the start, before it is known whether anything needs repair, so
        // a file that cannot be written fails even if it is sound.
        TFileStream stream(path, TFileMode::fmOpenReadWrite);
        stream.SetPosition(0);
        // A WAVE file may carry an ID3v2 tag in front; the repair starts just behind it, or at the
        // beginning when the size is 0.
        stream.SetPosition(GetLeadingID3v2TagSize(stream));
        const TFixWAVEResult result = FixWAVEStructure(stream);
        stream.Flush();
        return static_cast<std::int32_t>(result);
    });
}

// 0 with the record filled; 1 for no such event. Payload buffers are the
// caller's to release.
PENDRAX_EXPORT std::int32_t PENDRAX_CALL Vantrel_GetWAVEVNT(VantrelHandle h, std::int32_t index, TWaveEventRec* rec) {
    if (!rec) return 1;
    return WithInstance(h, 1, [&](TInstance& in) {
        // Cleared before the index is checked, so the record holds zeros whenever an instance was
        // found but the event was not delivered.
        std::memset(rec, 0, sizeof *rec);
        const auto& events = in.Tags.WAVTag.EVNT.SPEVENTS;
        if (index < 0 || static_cast<std::size_t>(index) >= events.size()) return 1;
        const TSPEVENT& e = events[static_cast<std::size_t>(index)];
        void* token = PageCopy(e.TOKENDATA);
        if (!e.TOKENDATA.empty() && !token) return 1;
        void* bookmark = PageCopy(e.BOOKMARK);
        if (!e.BOOKMARK.empty() && !bookmark) {
            // The caller gets either both payloads or neither; on failure it has no pointer to
            // release, so the first copy must be given back here.
            PageRelease(token, e.TOKENDATA.size());
            return 1;
        }
        rec->EventID = e.EventID;
        rec->ParamType = e.ParamType;
        rec->StreamNumber = e.StreamNumber;
        rec->AudioStreamOffset = e.AudioStreamOffset;
        rec->wParam = e.wParam;
        rec->lParam = e.lParam;
        rec->TokenData = token;
        rec->TokenDataSize = static_cast<std::uint32_t>(e.TOKENDATA.size());
        rec->Bookmark = bookmark;
        rec->BookmarkSize = static_cast<std::uint32_t>(e.BOOKMARK.size());
        return 0;
    });
}

PENDRAX_EXPORT VantrelBool PENDRAX_CALL Vantrel_GetChapter(VantrelHandle h, std::int32_t index, TChapterRec* rec) {
    if (!rec) return kFalse;
    return WithInstance(h, kFalse, [&](TInstance& in) {
        TID3v2Frames& frames = ChapterFrames(in.Tags);
        int seen = 0;
        for (std::int64_t i = 0; i < frames.FrameCount(); ++i) {
            auto* chapter = dynamic_cast<TID3v2FrameCHAP*>(frames.Frame(static_cast<int>(i)));
            // The index counts chapters only, in the order of the frames: with a text frame
            // followed by two chapters, index 1 is the second chapter, which is frame 2. A
            // negative index matches nothing.
            if (!chapter || seen++ != index) continue;
            in.Forget();
            std::memset(rec, 0, sizeof *rec);
            rec->ElementID = in.Keep(chapter->ElementID);
            rec->StartTime = chapter->StartTime;
            rec->EndTime = chapter->EndTime;
            rec->StartOffset = chapter->StartOffset;
            rec->EndOffset = chapter->EndOffset;
            if (chapter->SubFrames) {
                const int title = chapter->SubFrames->FrameExists(StringToFrameID(u"TIT2"));
                // The title comes from the chapter's own TIT2 subframe. Without one, Title stays
                // null from the clearing above.
                if (title >= 0) rec->Title = in.Keep(chapter->SubFrames->GetText(title));
            }
            return kTrue;
        }
        return kFalse;
    });
}

PENDRAX_EXPORT std::int32_t PENDRAX_CALL Vantrel_FindChapterElementID(VantrelHandle h, VantrelText elementID) {
    return WithInstance(h, -1, [&](TInstance& in) {
        // Gives the position among all frames of the context, or -1. It is not the chapter count
        // that Vantrel_GetChapter takes; the two differ as soon as another frame stands before the
        // chapter.
        return static_cast<std::int32_t>(ChapterFrames(in.Tags).FindChapterElementID(Text(elementID)));
    });
}

// Later frame look-ups work inside the chapter or table of contents with that
// element identifier; an empty one goes back to the tag itself.
PENDRAX_EXPORT VantrelBool PENDRAX_CALL Vantrel_SetFramesContext(VantrelHandle h, VantrelText elementID) {
    return WithInstance(h, kFalse, [&](TInstance& in) {
        const auto id = Text(elementID);
        if (id.empty()) {
            in.Tags.ID3v2FramesContext = &in.Tags.ID3v2Tag;
            return kTrue;
        }
        // The search starts at the tag itself, not in the current context, so contexts do not nest
        // from call to call. It also means that a failed call leaves the context at the tag, not
        // where it was before.
        in.Tags.ID3v2FramesContext = &in.Tags.ID3v2Tag;
        TID3v2FrameWithSubFrames* owner = FindChapter(in.Tags, id);
        if (!owner) owner = FindTableOfContents(in.Tags, id);
        // Chapters are tried first, so one wins over a table of contents with the same identifier.
        if (!owner || !owner->SubFrames) return kFalse;
        in.Tags.ID3v2FramesContext = owner->SubFrames.get();
        return kTrue;
    });
}

PENDRAX_EXPORT std::int32_t PENDRAX_CALL Vantrel_AddChapter(VantrelHandle h, VantrelText elementID,
                                                            std::uint32_t startTime, std::uint32_t endTime,
                                                            VantrelText title) {
    return WithInstance(h, -1, [&](TInstance& in) {
        const auto id = Text(elementID);
        TID3v2Frames& frames = ChapterFrames(in.Tags);
        // Identifiers have to be unique within the context, as they are what the other chapter
        // calls search by. An empty one is refused too.
        if (id.empty() || frames.FindChapterElementID(id) >= 0) return -1;
        const int index = frames.AddFrame(u"CHAP");
        auto* chapter = dynamic_cast<TID3v2FrameCHAP*>(frames.Frame(index));
        if (!chapter) return -1;
        chapter->ElementID = id;
        chapter->StartTime = startTime;
        chapter->EndTime = endTime;
        chapter->StartOffset = 0xFFFFFFFFu;  // offsets unused
        chapter->EndOffset = 0xFFFFFFFFu;
        const auto t = Text(title);
        // An empty title adds no subframe, so Vantrel_GetChapter later reports a null title and
        // not an empty one.
        if (!t.empty() && chapter->SubFrames) {
            const int titleIndex = chapter->SubFrames->AddFrame(u"TIT2");
            chapter->SubFrames->SetText(titleIndex, t, teUnicode);
        }
        // Comes last, once the identifier, the times and the title subframe are all in place. The
        // index returned next is a frame position, as in Vantrel_FindChapterElementID.
        chapter->SetData();
        return index;
    });
}

PENDRAX_EXPORT VantrelBool PENDRAX_CALL Vantrel_DeleteChapter(VantrelHandle h, VantrelText elementID) {
    return WithInstance(h, kFalse, [&](TInstance& in) {
        TID3v2Frames& frames = ChapterFrames(in.Tags);
        const int index = frames.FindChapterElementID(Text(elementID));
        if (index < 0) return kFalse;
        // Worked out before the deletion. When the chapter sits in a nested list, the context is
        // that list, which survives losing one of its frames, so it can stay. Only a deletion from
        // the tag itself could free the list a context points to.
        const bool isRoot = &frames == &in.Tags.ID3v2Tag;
        if (!frames.DeleteFrame(index)) return kFalse;
        // The context may have pointed into the deleted chapter.
        if (isRoot) in.ResetFramesContext();
        return kTrue;
    });
}

PENDRAX_EXPORT VantrelBool PENDRAX_CALL Vantrel_SetChapterElementID(VantrelHandle h, VantrelText elementID,
                                                                    VantrelText newElementID) {
    return WithInstance(h, kFalse, [&](TInstance& in) {
        const auto newID = Text(newElementID);
        if (newID.empty()) return kFalse;
        TID3v2FrameCHAP* chapter = FindChapter(in.Tags, Text(elementID));
        // The new identifier must be free in the same context. Renaming a chapter to the
        // identifier it already has fails as well, because the search finds the chapter itself.
        if (!chapter || FindChapter(in.Tags, newID)) return kFalse;
        chapter->ElementID = newID;
        return chapter->SetData() ? kTrue : kFalse;
    });
}

PENDRAX_EXPORT VantrelBool PENDRAX_CALL Vantrel_SetChapterFrameBits(VantrelHandle h, VantrelText elementID,
                                                                    VantrelBool topLevel, VantrelBool ordered) {
    return WithInstance(h, kFalse, [&](TInstance& in) {
        // Despite the name, the bits belong to a table of contents, so the identifier must be that
        // of such a frame; a chapter's is not found here.
        TID3v2FrameCTOC* toc = FindTableOfContents(in.Tags, Text(elementID));
        if (!toc) return kFalse;
        toc->SetFlagBits(topLevel != 0, ordered != 0);
        return toc->SetData() ? kTrue : kFalse;
    });
}

PENDRAX_EXPORT VantrelBool PENDRAX_CALL Vantrel_GetChapterFrameBits(VantrelHandle h, VantrelText elementID,
                                                                    VantrelBool* topLevel, VantrelBool* ordered) {
    // Both pointers are required, and neither is written unless the table of contents is found.
    if (!topLevel || !ordered) return kFalse;
    return WithInstance(h, kFalse, [&](TInstance& in) {
        TID3v2FrameCTOC* toc = FindTableOfContents(in.Tags, Text(elementID));
        if (!toc) return kFalse;
        *topLevel = toc->TopLevelBit() ? kTrue : kFalse;
        *ordered = toc->OrderedBit() ? kTrue : kFalse;
        return kTrue;
    });
}

PENDRAX_EXPORT std::int32_t PENDRAX_CALL Vantrel_FindFrame(VantrelHandle h, VantrelText frameID) {
    return WithInstance(h, -1, [&](TInstance& in) {
        const auto id = Text(frameID);
        // Frame identifiers are exactly four characters, so other lengths are answered with -1
        // before the conversion. The search covers the current frames context, which may be a
        // chapter's subframes and not the whole tag.
        if (id.size() != 4) return -1;
        return static_cast<std::int32_t>(ChapterFrames(in.Tags).FrameExists(StringToFrameID(id)));
    });
}

}  // extern "C"
