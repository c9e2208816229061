/*
 * Loads the attributes of an ASF file into a list of frames, lets callers read and change them by
 * name or index, and writes the list back. A load copies or borrows each value from a metadata
 * editor that lives only for that call; from then on the frames are the sole working state. Typed
 * reads and writes go through the first frame of a name, while picture calls take an index into
 * the list. A save opens a fresh editor, deletes the stored attributes that frames can replace,
 * adds the frames, pictures last, and ends with a flush.
 */
#include "taglib/containers/WMA.h"

#include "platform/rtl/ByteCursor.h"
#include "platform/rtl/FileUtils.h"
#include "platform/rtl/Text.h"

#include <algorithm>
#include <optional>
#include <cmath>
#include <unistd.h>

// Read only when a tag is constructed, so a change here reaches tags made later and leaves
// existing ones as they are.
TWMADefaultSettings WMADefaultSettings;
// Handed to the write session in SaveToFile; when the session then declines, the save ends with
// wmaReadOnly before the editor opens the file.
TReadOnlyHookProc WMAReadOnlyHook;

namespace {
// Bytes before the first text of a picture block: four 32-bit numbers and one type byte, 4 + 1 + 4
// + 4 + 4 = 17. SetCoverArtFrame writes them and ValueSize counts them, so both depend on this
// number.
constexpr std::size_t kPictureStructSize = 17;
constexpr char16_t kListSeparator = 0x0A0D;  // the bytes CR LF read as one UTF-16 unit
constexpr std::u16string_view kRating = u"WM/SharedUserRating";

TWMARuntime DefaultRuntime() {
    return {[] { return true; }, [] { return true; }, [] { return std::make_unique<TAsfMetadataEditor>(); }};
}

// UTF-16LE units, zero units left out.
std::u16string UnitsWithoutZeros(std::span<const std::uint8_t> bytes) {
    std::u16string s = Utf16LEBytesToString(bytes);
    std::erase(s, u'\0');
    return s;
}

std::u16string IntToText(std::int64_t v) { return U16(std::to_string(v)); }

// Ratings are stored 0 to 99 and shown 0 to 255 when asked. Both ways round,
// so that a load and a save give back the number that was there.
std::int64_t ScaleRating(std::int64_t v, double from, double to) {
    // Rounds to the nearest whole number. A stored 50 becomes 50 / 99 * 255 = 128.8, so 129; on
    // saving, 129 / 255 * 99 = 50.08 gives 50 again. The 0 to 255 scale is the finer one, which is
    // why each stored number survives the round trip.
    return static_cast<std::int64_t>(std::llround(static_cast<double>(v) / from * to));
}

bool SameNameLocale(std::u16string_view a, std::u16string_view b) { return AnsiUpperCase(a) == AnsiUpperCase(b); }

// Keeps the editor pointer set only while a load or save runs.
struct THeldEditor {
    // A reference to the tag's own FEditor, so the tag must outlive this object; both uses keep it
    // as a local of a tag method.
    TAsfMetadataEditor*& Slot;
    std::unique_ptr<TAsfMetadataEditor> Editor;
    THeldEditor(TAsfMetadataEditor*& slot, std::unique_ptr<TAsfMetadataEditor> editor)
        : Slot(slot), Editor(std::move(editor)) {
        // Null when creation failed; the callers test Editor right after construction and return
        // wmaEditorFailed.
        Slot = Editor.get();
    }
    ~THeldEditor() {
        // Runs on each way out, early returns and exceptions included. The editor is closed while
        // it still exists; the unique_ptr member frees it only after this body, when the slot no
        // longer points to it.
        if (Editor) Editor->Close();
        Slot = nullptr;
    }
};
}  // namespace

// Built on the first call and returned by reference, so a caller replaces a function in place and
// later loads and saves use the replacement until ResetWMARuntime.
TWMARuntime& WMARuntime() {
    static TWMARuntime runtime = DefaultRuntime();
    return runtime;
}

void ResetWMARuntime() { WMARuntime() = DefaultRuntime(); }

// ---------------------------------------------------------------------------
// TWMATagFrame

std::u16string TWMATagFrame::GetText() const {
    switch (Format) {
        case WMT_TYPE_STRING: return UnitsWithoutZeros(Value());
        case WMT_TYPE_GUID: {
            std::array<std::uint8_t, 16> g;
            // A GUID value shorter than 16 bytes gives an empty text, not a partial one.
            if (!GetAsGUID(g)) return {};
            TAsfGuid guid;
            guid.Bytes = g;
            return guid.ToText();
        }
        // Types without an integer form, such as binary, come out as "0", because GetInteger
        // returns 0 for them.
        default: return IntToText(GetInteger());
    }
}

// Stores the text as UTF-16LE with a closing zero unit, so even an empty text leaves two bytes in
// the value. Format changes only after the write has succeeded; the old value is gone by then in
// either case.
bool TWMATagFrame::SetText(std::u16string_view text) {
    try {
        ResetValue();
        auto bytes = StringToUtf16LEBytes(text);
        bytes.push_back(0);
        bytes.push_back(0);
        Stream.WriteBytes(bytes);
        Format = WMT_TYPE_STRING;
        return true;
    } catch (...) {
        return false;
    }
}

// Reads the first 2, 4 or 8 bytes, low byte first, according to Format. A value shorter than its
// type needs gives 0, the same answer as for a type that is no number, so callers cannot tell
// these from a stored zero.
std::int64_t TWMATagFrame::GetInteger() const {
    std::size_t width = 0;
    switch (Format) {
        case WMT_TYPE_DWORD:
        case WMT_TYPE_BOOL: width = 4; break;
        case WMT_TYPE_QWORD: width = 8; break;
        case WMT_TYPE_WORD: width = 2; break;
        default: return 0;
    }
    if (Value().size() < width) return 0;
    return static_cast<std::int64_t>(TByteCursor(Value()).ULE(width));
}

// The value is emptied before the format is examined: an unsupported format returns false with no
// value left and Format unchanged.
bool TWMATagFrame::SetInteger(std::int64_t value, WMT_ATTR_DATATYPE format) {
    ResetValue();
    std::size_t width = 0;
    switch (format) {
        case WMT_TYPE_DWORD:
        case WMT_TYPE_BOOL: width = 4; break;
        case WMT_TYPE_QWORD: width = 8; break;
        case WMT_TYPE_WORD: width = 2; break;
        default: return false;
    }
    TByteBuilder b;
    b.ULE(static_cast<std::uint64_t>(value), width);
    Stream.WriteBytes(b.Data());
    Format = format;
    return true;
}

bool TWMATagFrame::GetAsGUID(std::array<std::uint8_t, 16>& value) const {
    // On false the caller's array is untouched. Bytes past the sixteenth are ignored.
    if (Format != WMT_TYPE_GUID || Value().size() < 16) return false;
    std::copy_n(Value().begin(), 16, value.begin());
    return true;
}

bool TWMATagFrame::SetAsGUID(const std::array<std::uint8_t, 16>& value) {
    ResetValue();
    Stream.WriteBuffer(value.data(), 16);
    Format = WMT_TYPE_GUID;
    return true;
}

// Splits the text into parts at the separators and pairs them up: "mixer", separator, "A",
// separator becomes the line "mixer=A". Pairs with an empty side after trimming are dropped. For
// another type than string the list is not even cleared.
bool TWMATagFrame::GetList(TStringList& list) const {
    if (Format != WMT_TYPE_STRING) return false;
    list.Clear();
    const std::u16string text = Utf16LEBytesToString(Value());
    // Entries end with the CR LF bytes (one unit); a list saved as text has
    // them as two units, and reads the same.
    std::vector<std::u16string> parts;
    std::u16string current;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t ch = text[i];
        if (ch == kListSeparator || (ch == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n')) {
            // Skips the LF of a two-unit separator; otherwise it would begin the next part.
            if (ch == u'\r') ++i;
            parts.push_back(std::move(current));
            // A moved-from string has no promised content, so it is emptied before the next part
            // is collected.
            current.clear();
        } else if (ch != 0) {
            current += ch;
        }
    }
    // Text after the last separator never became a part, and a last part without a partner fails
    // this condition, so only complete pairs reach the list.
    for (std::size_t i = 0; i + 1 < parts.size(); i += 2) {
        const std::u16string name = Trim(parts[i]);
        const std::u16string value = Trim(parts[i + 1]);
        if (!name.empty() && !value.empty()) list.Add(name + u"=" + value);
    }
    return true;
}

// Writes the form GetList reads, but without the closing zero unit that SetText adds. The whole
// text is built before ResetValue, so a failure while building it leaves the old value in place.
bool TWMATagFrame::SetList(const TStringList& list) {
    try {
        std::u16string text;
        for (std::size_t i = 0; i < static_cast<std::size_t>(list.Count()); ++i) {
            const std::u16string& line = list.Items()[i];
            // Splits at the first equals sign: "a=b=c" gives the name "a" and the value "b=c". A
            // line without one is written as a name with an empty value, which GetList later
            // leaves out.
            const auto eq = line.find(u'=');
            text += line.substr(0, eq);
            text += kListSeparator;
            if (eq != std::u16string::npos) text += line.substr(eq + 1);
            text += kListSeparator;
        }
        ResetValue();
        Stream.WriteBytes(StringToUtf16LEBytes(text));
        Format = WMT_TYPE_STRING;
        return true;
    } catch (...) {
        return false;
    }
}

// Keeps Name, Language and Parent. SetCoverArtFrame relies on this: it clears a frame and refills
// it, and the frame must still count as cover art under the same language.
void TWMATagFrame::Clear() {
    Format = WMT_TYPE_UNKNOWN;
    ResetValue();
}

// Parent and AlreadyParsed keep this frame's own values, so a frame can be copied between tags
// without changing which tag it belongs to.
bool TWMATagFrame::Assign(const TWMATagFrame* source) {
    if (!source) return false;
    Name = source->Name;
    Format = source->Format;
    Language = source->Language;
    ResetValue();
    // Both frames then share one owner of the picture's bytes; neither copies them, and each
    // builds its own block if its Value() is called.
    if (source->HoldsFilePicture()) HoldFilePicture(source->FFileOwner, source->FFilePicture);
    else Stream.WriteBuffer(source->Stream.Memory(), source->Stream.Size());
    return true;
}

// Although const, the first call on a held picture changes the mutable members: the block goes
// into Stream and the frame gives up its share of the file's bytes. Views taken from FilePicture()
// before that are no longer kept alive by this frame.
std::span<const std::uint8_t> TWMATagFrame::Value() const {
    if (HoldsFilePicture()) {
        // Checked when it was taken; the block is built once.
        Stream.Clear();
        WMPictureFromFile(FFilePicture, Stream);
        // Dropped only after the block is built, since the build reads from these bytes. An empty
        // span is also what makes HoldsFilePicture() false, so later calls go straight to Stream.
        FFilePicture = {};
        FFileOwner.reset();
    }
    return Stream.View();
}

std::size_t TWMATagFrame::ValueSize() const {
    if (!HoldsFilePicture()) return Stream.View().size();
    // The block: its structure, both texts with their zeros, the data.
    const TWMPictureParts p = ParseWMPictureFile(FFilePicture);
    // Must agree with the layout SetCoverArtFrame writes. With the MIME type "image/png" (18
    // bytes), no description and 1000 bytes of data: 17 + 18 + 2 + 0 + 2 + 1000 = 1039.
    return kPictureStructSize + p.Mime.size() + 2 + p.Description.size() + 2 + p.Data.size();
}

// An empty span would leave the frame holding nothing, because HoldsFilePicture() tests the span
// and not the owner. The owner arrives by value, so its bytes stay alive while ResetValue drops
// the frame's earlier share.
void TWMATagFrame::HoldFilePicture(std::shared_ptr<const std::uint8_t[]> owner, std::span<const std::uint8_t> value) {
    ResetValue();
    FFileOwner = std::move(owner);
    FFilePicture = value;
}

// Ends all forms a value can take, held or in Stream. Each setter calls it first, because a held
// picture left behind would make Value() overwrite the new bytes.
void TWMATagFrame::ResetValue() {
    FFilePicture = {};
    FFileOwner.reset();
    Stream.Clear();
}

// Destroys this very object through the parent's list, so neither the caller nor this method may
// touch the frame afterwards. A frame without a parent stays.
void TWMATagFrame::Delete() {
    if (Parent) Parent->DeleteFrame(Index());
}

// Searches by address, not by name, so frames of the same name are told apart. The result holds
// only until the list changes.
int TWMATagFrame::Index() const {
    if (!Parent) return -1;
    for (std::size_t i = 0; i < Parent->Frames.size(); ++i)
        if (Parent->Frames[i].get() == this) return static_cast<int>(i);
    return -1;
}

// ---------------------------------------------------------------------------
// TWMATag

TWMATag::TWMATag()
    : NormalizeRatingTo255(WMADefaultSettings.NormalizeRatingTo255),
      PreserveFileDateTime(WMADefaultSettings.PreserveFileDateTime) {}

// Turns exceptions into wmaUnexpected. A missing file returns before LoadTagsFrom, so frames from
// an earlier load remain, with Loaded already false.
int TWMATag::LoadFromFile(const std::filesystem::path& fileName) {
    try {
        Loaded = false;
        const bool exists = FileExists(fileName);
        std::unique_ptr<TFileStream> file;
        if (exists) {
            try {
                file = std::make_unique<TFileStream>(fileName, TFileMode::fmOpenRead);
            } catch (const EStreamError&) {
                // Left to the editor, which reports what it finds.
            }
        }
        if (file) {
            FFileSize = file->Size();
        } else {
            std::error_code ec;
            const auto size = std::filesystem::file_size(fileName, ec);
            // -1 marks a size that could not be read, as for a missing file.
            FFileSize = ec ? -1 : static_cast<std::int64_t>(size);
        }
        if (!exists) return wmaNotFound;
        const int result = LoadTagsFrom(file.get(), fileName);
        // Set after the load, because LoadTagsFrom clears the tag and its file name with it. It is
        // also set when the load returned an error number.
        FileName = fileName;
        return result;
    } catch (...) {
        return wmaUnexpected;
    }
}

int TWMATag::LoadFromOpenFile(TStream& file, const std::filesystem::path& fileName) {
    try {
        Loaded = false;
        FFileSize = file.Size();
        const int result = LoadTagsFrom(&file, fileName);
        FileName = fileName;
        return result;
    } catch (...) {
        return wmaUnexpected;
    }
}

// Does not record the file name or size, and lets exceptions through to the caller, unlike the two
// loads above.
int TWMATag::LoadTags(const std::filesystem::path& fileName) { return LoadTagsFrom(nullptr, fileName); }

int TWMATag::LoadTagsFrom(TStream* file, const std::filesystem::path& fileName) {
    TWMARuntime& runtime = WMARuntime();
    // Tested before Clear, so a missing runtime leaves the tag's frames as they were; the later
    // failures leave it empty.
    if (!runtime.LoadLibrary()) return wmaRuntimeMissing;
    Clear();
    // An open file exists; only a load by name looks again.
    if ((!file && !FileExists(fileName)) || !runtime.HasCreateEditor()) return wmaNotFound;
    THeldEditor held(FEditor, runtime.CreateEditor());
    if (!held.Editor) return wmaEditorFailed;
    if (file) held.Editor->Open(*file, fileName);
    else held.Editor->Open(fileName);
    if (!held.Editor->HasHeaderInfo()) return wmaNoHeaderInfo;
    // The runtime counts in 16 bits; a header whose objects hold more than
    // that is read whole all the same.
    std::uint16_t shortCount = 0;
    std::size_t count = 0;
    // The wide count is accepted only when it exceeds 0xFFFF, for example 70000. If the short call
    // fails with a smaller count, size was not the reason, and the load reports the failure.
    if (held.Editor->GetAttributeCount(0, shortCount)) count = shortCount;
    else if (!held.Editor->GetAttributeCount(0, count) || count <= 0xFFFF) return wmaCountFailed;
    // A file without attributes therefore returns wmaOK with Loaded still false.
    if (count > 0) Loaded = true;
    Frames.reserve(count);
    TWMAttributeView attribute;
    for (std::size_t i = 0; i < count; ++i) {
        // Unreadable and empty attributes get no frame, so a frame's index can differ from the
        // attribute's index in the file.
        if (!held.Editor->GetAttributeView(0, i, attribute) || attribute.Value.empty()) continue;
        // Made here rather than through AddFrame: the name moves in, and the
        // list has room for every attribute already.
        TWMATagFrame* frame;
        try {
            frame = Frames.emplace_back(std::make_unique<TWMATagFrame>(this)).get();
        } catch (...) {
            continue;
        }
        frame->Name = std::move(attribute.Name);
        frame->Format = attribute.Type;
        frame->Language = attribute.Language;
        // Inside the loop this name hides the editor holder of the same name; it tells whether the
        // value was taken as a picture.
        bool held = false;
        if (attribute.FilePicture) {
            try {
                // Called for its checks alone: it throws when the lengths do not fit. Value() and
                // ValueSize() later parse the same bytes without a handler, so the picture must
                // pass here before it is held.
                ParseWMPictureFile(attribute.Value);
                // The picture stays where it was read: the cover art copies it once.
                if (attribute.Keep) frame->HoldFilePicture(attribute.Keep, attribute.Value);
                else WMPictureFromFile(attribute.Value, frame->Stream);
                held = true;
            } catch (const EStreamError&) {
                // A picture whose lengths do not fit is kept as it is.
            }
        }
        if (!held) {
            if (attribute.Keep) {
                // The value stays in the header's bytes until it changes.
                frame->Stream.ShareBytes(std::move(attribute.Keep), attribute.Value);
                // Leaves the position at the end, where the copying branch below leaves it too.
                frame->Stream.Seek(0, TSeekOrigin::soEnd);
            } else {
                frame->Stream.WriteBuffer(attribute.Value.data(), static_cast<std::int64_t>(attribute.Value.size()));
            }
        }
        // Converts the value in memory, keeping its type. SaveToFile converts back under the same
        // flag, so the flag must not change between load and save, or the rating is written on the
        // wrong scale.
        if (NormalizeRatingTo255 && frame->Name == kRating)
            frame->SetInteger(ScaleRating(frame->GetInteger(), 99, 255), frame->Format);
    }
    // The editor is dropped next: its texts move instead of being copied.
    held.Editor->TakeCodecInfo(0, FCodecInfo, FCodecDescription);
    return wmaOK;
}

// Works on the stored attributes in two steps, delete then add, and reaches Flush only if each
// step succeeded; an earlier error returns without it. Exceptions are not caught here.
int TWMATag::SaveToFile(const std::filesystem::path& fileName) {
    if (!FileExists(fileName)) return wmaNotFound;
    TWMARuntime& runtime = WMARuntime();
    if (!runtime.LoadLibrary()) return wmaRuntimeMissing;
    if (!runtime.HasCreateEditor()) return wmaNotFound;
    THeldEditor held(FEditor, runtime.CreateEditor());
    if (!held.Editor) return wmaEditorFailed;
    TAsfMetadataEditor& editor = *held.Editor;

    TFileWriteSession session(fileName, PreserveFileDateTime);
    if (!session.MayWrite(WMAReadOnlyHook)) return wmaReadOnly;
    // A file the process may not write cannot be saved, whoever owns the folder.
    if (access(fileName.c_str(), W_OK) != 0) return wmaReadOnly;

    editor.Open(fileName);
    if (!editor.HasHeaderInfo()) return wmaNoHeaderInfo;
    std::uint16_t count = 0;
    if (!editor.GetAttributeCount(0, count)) return wmaCountFailed;
    TWMAttribute attribute;
    // Runs from the last index to the first, because a deletion moves the attributes after it down
    // by one. With three attributes, deleting 2, 1, 0 never disturbs an index still to come. The
    // int counter lets an empty file start at -1 and skip the loop.
    for (int i = count - 1; i >= 0; --i) {
        const auto index = static_cast<std::uint16_t>(i);
        if (!editor.GetAttributeByIndex(0, index, attribute)) return wmaCountFailed;
        // Technical attributes stay (the runtime refuses them), and so do
        // empty ones: the load skipped them, so no frame brings them back.
        if (IsTechnicalWMAttribute(attribute.Name) || attribute.Value.empty()) continue;
        if (!editor.DeleteAttribute(0, index)) return wmaAddFailed;
    }

    // The index variable only receives what the editor reports and is not used further.
    auto add = [&](const TWMATagFrame& frame, std::span<const std::uint8_t> value) {
        std::uint16_t index = 0;
        return editor.AddAttribute(0, frame.Name, index, frame.Format, frame.Language, value);
    };
    for (const auto& frame : Frames) {
        // Pictures wait for the second loop, which rebuilds them first.
        if (frame->IsCoverArt() || frame->Format == WMT_TYPE_UNKNOWN || frame->Value().empty()) continue;
        // These were kept in the deletion loop, so adding their frames would repeat what is still
        // stored.
        if (IsTechnicalWMAttribute(frame->Name)) continue;
        std::vector<std::uint8_t> value;
        if (frame->Format == WMT_TYPE_STRING) {
            // GetText drops zero units, so the closing zero SetText stored is not written. A
            // string of nothing but zeros becomes empty here and is skipped below.
            value = StringToUtf16LEBytes(frame->GetText());
        } else if (NormalizeRatingTo255 && frame->Name == kRating) {
            // A separate frame without a parent does the conversion, so the loaded frame keeps its
            // 0 to 255 value and the tag can be saved again.
            TWMATagFrame scaled(nullptr);
            scaled.SetInteger(ScaleRating(frame->GetInteger(), 255, 99), frame->Format);
            value = scaled.Stream.Bytes();
        } else {
            value.assign(frame->Value().begin(), frame->Value().end());
        }
        if (value.empty()) continue;
        if (!add(*frame, value)) return wmaAddFailed;
    }
    for (int i = 0; i < Count(); ++i) {
        TWMATagFrame& frame = *Frames[static_cast<std::size_t>(i)];
        if (!frame.IsCoverArt()) continue;
        // The result is not needed: when the frame holds no readable picture, its bytes stay as
        // they are and are still written. The reference above remains valid, as the frame is
        // refilled in place.
        ValidatePictureFrame(i);
        if (frame.Value().empty()) continue;
        frame.Format = WMT_TYPE_BINARY;
        if (!add(frame, frame.Value())) return wmaAddFailed;
    }
    return editor.Flush() ? wmaOK : wmaUnexpected;
}

// Appends without looking for an equal name, so one name can occur several times. The list owns
// the frame; the returned pointer survives growth of the list, since each frame is its own
// allocation, but not the frame's deletion.
TWMATagFrame* TWMATag::AddFrame(std::u16string_view name) {
    try {
        if (Frames.size() == Frames.capacity()) Frames.reserve(Frames.capacity() == 0 ? 32 : Frames.capacity() + 256);
        auto frame = std::make_unique<TWMATagFrame>(this);
        frame->Name = std::u16string(name);
        Frames.push_back(std::move(frame));
        return Frames.back().get();
    } catch (...) {
        return nullptr;
    }
}

bool TWMATag::DeleteFrame(int index) {
    if (index < 0 || index >= Count()) return false;
    // Frames behind the deleted one move down by one, so indices kept by a caller must be fetched
    // again.
    Frames.erase(Frames.begin() + index);
    return true;
}

bool TWMATag::DeleteFrameByName(std::u16string_view name) {
    const int i = FrameExists(name);
    // A name not found gives -1, which DeleteFrame refuses. Of several equal names only the first
    // goes.
    return DeleteFrame(i);
}

// Removes the frames alone; file name, codec texts and Loaded stay, which Clear would reset.
void TWMATag::DeleteAllFrames() { Frames.clear(); }

void TWMATag::Clear() {
    // The list's room comes with a load that finds attributes: most loads
    // clear this codec for files of other kinds.
    Frames.clear();
    ClearFileName(FileName);
    FCodecInfo.clear();
    FCodecDescription.clear();
    // FFileSize is deliberately absent from this list: both file loads store it before
    // LoadTagsFrom calls Clear.
    Loaded = false;
}

// Compares without regard to case, as FirstNamed does with a different folding function.
// IsCoverArt compares exactly, so a frame named "wm/picture" is found here but is not treated as a
// picture.
int TWMATag::FrameExists(std::u16string_view name) const {
    const std::u16string wanted = UpperCaseAscii(name);
    for (std::size_t i = 0; i < Frames.size(); ++i)
        if (UpperCaseAscii(Frames[i]->Name) == wanted) return static_cast<int>(i);
    return -1;
}

const TWMATagFrame* TWMATag::FirstNamed(std::u16string_view name) const {
    for (const auto& f : Frames)
        if (SameNameLocale(f->Name, name)) return f.get();
    return nullptr;
}

TWMATagFrame* TWMATag::FirstNamed(std::u16string_view name) {
    // Removing const is allowed here because this overload runs only on a tag that is not const.
    return const_cast<TWMATagFrame*>(static_cast<const TWMATag*>(this)->FirstNamed(name));
}

std::u16string TWMATag::GetText(std::u16string_view name) const {
    const TWMATagFrame* f = FirstNamed(name);
    return f ? f->GetText() : std::u16string();
}

std::int64_t TWMATag::GetInteger(std::u16string_view name) const {
    const TWMATagFrame* f = FirstNamed(name);
    return f ? f->GetInteger() : 0;
}

bool TWMATag::GetList(std::u16string_view name, TStringList& list) const {
    const TWMATagFrame* f = FirstNamed(name);
    return f && f->GetList(list);
}

bool TWMATag::SetText(std::u16string_view name, std::u16string_view text) {
    TWMATagFrame* f = FirstNamed(name);
    if (text.empty()) {
        // An empty text means removal, of the first match only; a second frame of the same name
        // then becomes the one later calls find. The pointer is dead after this call.
        if (f) f->Delete();
        return true;
    }
    if (!f) f = AddFrame(name);
    return f && f->SetText(text);
}

bool TWMATag::SetInteger(std::u16string_view name, std::int64_t value, WMT_ATTR_DATATYPE format) {
    TWMATagFrame* f = FirstNamed(name);
    if (!f) f = AddFrame(name);
    if (f) f->SetInteger(value, format);
    return true;
}

bool TWMATag::SetList(std::u16string_view name, const TStringList& list) {
    TWMATagFrame* f = FirstNamed(name);
    if (!f) f = AddFrame(name);
    return f && f->SetList(list);
}

int TWMATag::CoverArtCount() const {
    return static_cast<int>(std::count_if(Frames.begin(), Frames.end(), [](const auto& f) { return f->IsCoverArt(); }));
}

// Translates a position among the pictures into one in the whole list. For title, picture, author,
// picture, the cover art index 1 gives 3. The counter advances only on pictures, because the name
// test comes first.
int TWMATag::GetFrameIndexOfCoverArtIndex(int coverArtIndex) const {
    int n = 0;
    for (std::size_t i = 0; i < Frames.size(); ++i)
        if (Frames[i]->IsCoverArt() && n++ == coverArtIndex) return static_cast<int>(i);
    return -1;
}

void TWMATag::DeleteAllCoverArts() {
    std::erase_if(Frames, [](const auto& f) { return f->IsCoverArt(); });
}

namespace {
// The picture of a binary frame; nothing for another frame or a block whose
// lengths do not fit.
std::optional<TWMPictureParts> PictureOf(const TWMATag& tag, int index) {
    if (index < 0 || index >= tag.Count()) return std::nullopt;
    const TWMATagFrame& f = *tag.Frames[static_cast<std::size_t>(index)];
    if (f.Format != WMT_TYPE_BINARY) return std::nullopt;
    try {
        // Read in the file's form, so looking at a held picture does not make Value() build its
        // block. The parts returned are views into the frame's bytes, not copies.
        if (f.HoldsFilePicture()) return ParseWMPictureFile(f.FilePicture());
        return ParseWMPictureBlock(f.Value());
    } catch (const EStreamError&) {
        return std::nullopt;
    }
}
}  // namespace

bool TWMATag::GetCoverArtFromFrame(int index, TStream& pictureStream, std::u16string& mimeType,
                                   std::uint8_t& pictureType, std::u16string& description) const {
    const auto p = PictureOf(*this, index);
    if (!p) return false;
    try {
        pictureType = p->Type;
        mimeType = Utf16LEBytesToString(p->Mime);
        description = Utf16LEBytesToString(p->Description);
        const TWMATagFrame& f = *Frames[static_cast<std::size_t>(index)];
        // Only a memory stream can borrow bytes; another stream, or a picture already in block
        // form, is emptied and gets a copy.
        auto* memory = dynamic_cast<TMemoryStream*>(&pictureStream);
        if (memory && f.HoldsFilePicture() && f.FilePictureOwner()) {
            // The header's bytes never change: the picture looks at them.
            memory->ShareBytes(f.FilePictureOwner(), p->Data);
        } else {
            pictureStream.SetSize(0);
            pictureStream.WriteBuffer(p->Data.data(), static_cast<std::int64_t>(p->Data.size()));
        }
        pictureStream.SetPosition(0);
        return true;
    } catch (...) {
        return false;
    }
}

bool TWMATag::GetCoverArtInfo(int index, std::u16string& mimeType, std::uint8_t& pictureType,
                              std::u16string& description, std::uint32_t& coverArtSize) const {
    const auto p = PictureOf(*this, index);
    if (!p) return false;
    pictureType = p->Type;
    mimeType = Utf16LEBytesToString(p->Mime);
    description = Utf16LEBytesToString(p->Description);
    // Only the size of the data is reported; the image bytes are not copied.
    coverArtSize = static_cast<std::uint32_t>(p->Data.size());
    return true;
}

bool TWMATag::GetCoverArtInfoPointer(int index, std::uint8_t& pictureType, const std::uint8_t*& data,
                                     std::int32_t& dataSize, const std::uint8_t*& description,
                                     const std::uint8_t*& mimeType) const {
    const auto p = PictureOf(*this, index);
    // The size is returned as a signed 32-bit number, so larger data is refused instead of
    // wrapping to a negative.
    if (!p || p->Data.size() > 0x7FFFFFFF) return false;
    pictureType = p->Type;
    data = p->Data.data();
    dataSize = static_cast<std::int32_t>(p->Data.size());
    // The texts are handed out as UTF-16LE bytes without a length, so a reader has to stop at the
    // zero unit. For a held picture, a later Value() call also ends the frame's hold on these
    // bytes.
    description = p->Description.data();
    mimeType = p->Mime.data();
    return true;
}

int TWMATag::AddCoverArtFrame(TStream* pictureStream, std::u16string_view mimeType, std::uint8_t pictureType,
                              std::u16string_view description) {
    TWMATagFrame* f = AddFrame(u"WM/Picture");
    if (!f) return -1;
    // AddFrame appends, so the new frame is the last one. If filling it fails, it is removed again
    // and no empty picture stays behind.
    const int index = Count() - 1;
    if (!SetCoverArtFrame(index, pictureStream, mimeType, pictureType, description)) {
        DeleteFrame(index);
        return -1;
    }
    return index;
}

// Builds the complete block before touching the frame, so a failed read or allocation leaves the
// old picture. That order also lets ValidatePictureFrame pass in parts that came from this same
// frame. A null stream gives a picture without data.
bool TWMATag::SetCoverArtFrame(int index, TStream* pictureStream, std::u16string_view mimeType,
                               std::uint8_t pictureType, std::u16string_view description) {
    if (index < 0 || index >= Count()) return false;
    try {
        std::vector<std::uint8_t> data;
        if (pictureStream) {
            const std::int64_t size = pictureStream->Size();
            // The block stores the data length in 32 bits.
            if (size > 0xFFFFFFFFLL) return false;
            pictureStream->SetPosition(0);
            data = pictureStream->ReadBytes(size);
        }
        const auto mime = StringToUtf16LEBytes(mimeType);
        const auto text = StringToUtf16LEBytes(description);
        // The three addresses are positions inside this block: the texts and
        // data follow the 17-byte structure in order.
        const auto mimeAt = static_cast<std::uint32_t>(kPictureStructSize);
        const auto descriptionAt = static_cast<std::uint32_t>(mimeAt + mime.size() + 2);
        // With "image/png" (18 bytes) and no description: the MIME type is at 17, the description
        // at 17 + 18 + 2 = 37, the data at 37 + 0 + 2 = 39. Each + 2 is the zero unit closing a
        // text.
        const auto dataAt = static_cast<std::uint32_t>(descriptionAt + text.size() + 2);
        TByteBuilder b(dataAt + data.size());
        b.U32LE(mimeAt).U8(pictureType).U32LE(descriptionAt).U32LE(static_cast<std::uint32_t>(data.size())).U32LE(dataAt);
        b.Bytes(mime).U16LE(0).Bytes(text).U16LE(0).Bytes(data);
        TWMATagFrame& f = *Frames[static_cast<std::size_t>(index)];
        f.Clear();
        f.Format = WMT_TYPE_BINARY;
        f.Stream.WriteBytes(b.Data());
        return true;
    } catch (...) {
        return false;
    }
}

// Takes the picture apart and writes it again, so its addresses follow the layout of
// SetCoverArtFrame and a held picture becomes a block. A frame that cannot be read as a picture
// returns false unchanged.
bool TWMATag::ValidatePictureFrame(int index) {
    TMemoryStream picture;
    std::u16string mime, description;
    std::uint8_t type = 0;
    if (!GetCoverArtFromFrame(index, picture, mime, type, description)) return false;
    return SetCoverArtFrame(index, &picture, mime, type, description);
}

int TWMATag::GetAttribIndex(std::u16string_view attrib) const {
    if (!FEditor) return -1;
    const auto indices = FEditor->GetAttributeIndices(0xFFFF, attrib);
    return indices.empty() ? -1 : indices.front();
}

// Copies the frames, file name and Loaded, but not the file size, codec texts or the two settings.
// Ratings arrive on the scale they have in the source, so NormalizeRatingTo255 must match before
// this copy is saved. On false, the frames copied so far remain.
bool TWMATag::Assign(const TWMATag& source) {
    Clear();
    FileName = source.FileName;
    Loaded = source.Loaded;
    for (const auto& f : source.Frames) {
        TWMATagFrame* copy = AddFrame(f->Name);
        if (!copy || !copy->Assign(f.get())) return false;
    }
    return true;
}

std::int64_t TWMATag::CalculateTagSize() const {
    std::int64_t size = 0;
    // Uses ValueSize so that measuring does not build the blocks of held pictures. A name of 5
    // units with a 10-byte value counts 10 + 10 + 7 = 27.
    for (const auto& f : Frames) size += static_cast<std::int64_t>(f->ValueSize() + 2 * f->Name.size() + 7);
    return size;
}

void TWMATag::ReSetAlreadyParsedState() {
    for (auto& f : Frames) f->AlreadyParsed = false;
}

int TWMATag::BitRate() const {
    // Kilobits, halves to the even number as the platform rounds.
    return static_cast<int>(std::nearbyint(static_cast<double>(GetInteger(u"Bitrate")) / 1000.0));
}
