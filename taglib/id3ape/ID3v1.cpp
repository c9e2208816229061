/*
 * Reads, builds, writes and removes the 128-byte ID3v1 tag at the end of a file and the Lyrics3 v2
 * block in front of it. Loading fills the text fields from the tag first and then lets matching
 * longer texts from the block replace them. Saving has two steps: PlanSave finds where the old
 * data starts and builds all new bytes in memory, and only then is the old data overwritten, so a
 * field that is too long fails before the old tag is touched. Results are reported as id3v1 codes.
 */
#include "taglib/id3ape/ID3v1.h"

#include "platform/rtl/FileUtils.h"
#include "platform/rtl/Text.h"
#include "taglib/id3ape/EndTags.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <string_view>

TID3v1DefaultSettings ID3v1DefaultSettings;
TReadOnlyHookProc ID3v1ReadOnlyHook;

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::string_view kLyricsBegin = "LYRICSBEGIN";
constexpr std::string_view kLyricsEnd = "LYRICS200";
// An ID and a five-digit length of 3, so exactly three flag characters must follow it in
// BuildLyricsBlock.
constexpr std::string_view kIndicatorHead = "IND00003";

// Field offsets and widths inside the 128-byte tag.
struct TFieldSlot {
    std::size_t Offset;
    std::size_t Width;
};
// The slots lie end to end from byte 3 to byte 126; the last two comment bytes double as the
// ID3v1.1 marker at 125 and the track at 126.
constexpr TFieldSlot kTitle{3, 30}, kArtist{33, 30}, kAlbum{63, 30}, kYear{93, 4}, kComment{97, 30};
constexpr std::size_t kRevision1Marker = 125;
constexpr std::size_t kTrackByte = 126;
constexpr std::size_t kGenreByte = 127;

void Append(Bytes& out, std::string_view text) { out.insert(out.end(), text.begin(), text.end()); }

// A number as exactly `width` zero-padded digits.
void AppendDigits(Bytes& out, std::int64_t value, int width) {
    char buf[24];
    // The width is a minimum: 42 at width 5 gives "00042", but a larger number would print more
    // digits and shift what follows, so callers check their size limits first.
    std::snprintf(buf, sizeof buf, "%0*lld", width, static_cast<long long>(value));
    Append(out, buf);
}

// The place where the ID3v1 tag, and a sound Lyrics3 v2 block in front of
// it, begin. A block whose markers do not lead to "LYRICSBEGIN" is not cut:
// the bytes in front of the tag are then not known to be ours.
std::int64_t ID3v1CutPoint(TStream& stream) {
    // Needs a stream that HasID3v1Tag has accepted; with fewer than 128 bytes tagStart would be
    // negative.
    const std::int64_t tagStart = stream.Size() - kID3v1TagSize;
    return FindLyrics3v2Start(stream, tagStart).value_or(tagStart);
}

// One byte per character, as Lyrics3 v2 data is read.
std::u16string BytesAsChars(std::span<const std::uint8_t> bytes) { return Latin1ToString(bytes); }
}  // namespace

// ---------------------------------------------------------------------------

int TID3LyricsFrame::Index() const {
    if (!Parent) return -1;
    const auto& list = Parent->LyricsFrames;
    for (std::size_t i = 0; i < list.size(); ++i)
        if (list[i].get() == this) return static_cast<int>(i);
    return -1;
}

// ---------------------------------------------------------------------------

TID3v1Tag::TID3v1Tag() {
    const TID3v1DefaultSettings& d = ID3v1DefaultSettings;
    TrimText = d.TrimText;
    TreatUnknownGenresAsOther = d.TreatUnknownGenresAsOther;
    ReturnANSIText = d.ReturnANSIText;
    SetANSIText = d.SetANSIText;
    PreserveFileDateTime = d.PreserveFileDateTime;
    Clear();
}

// The option flags copied by the constructor are kept, as each load also runs through here.
// Dropping LyricsFrames destroys the frames, so pointers handed out by AddLyricsFrame or
// FindLyricsFrame are dead afterwards.
void TID3v1Tag::Clear() {
    ClearFileName(SourceFileName);
    Title.clear();
    Artist.clear();
    Album.clear();
    Year.clear();
    Comment.clear();
    Genre.clear();
    TrackString.clear();
    Loaded = false;
    Revision1 = false;
    Track = 0;
    LyricsFrames.clear();
    FLyricsTagSize = 0;
    FFileSize = 0;
}

bool TID3v1Tag::Assign(const TID3v1Tag& source) {
    // The source must be another object, because its fields are read only after this one is
    // emptied.
    Clear();
    SourceFileName = source.SourceFileName;
    Loaded = source.Loaded;
    Revision1 = source.Revision1;
    Title = source.Title;
    Artist = source.Artist;
    Album = source.Album;
    Year = source.Year;
    Comment = source.Comment;
    Track = source.Track;
    Genre = source.Genre;
    for (const auto& f : source.LyricsFrames) {
        // Frames are made anew so that the Parent of each copy is this tag and Index searches the
        // right list.
        TID3LyricsFrame* copy = AddLyricsFrame(f->ID);
        if (copy) copy->Data = f->Data;
    }
    LyricsHasTimeStamp = source.LyricsHasTimeStamp;
    InhibitTracksForRandomSelection = source.InhibitTracksForRandomSelection;
    return true;
}

// ---------------------------------------------------------------------------
// Loading

int TID3v1Tag::LoadFromFile(const std::filesystem::path& fileName) {
    Clear();
    if (!FileExists(fileName)) return id3v1CannotOpen;
    try {
        TFileStream file(fileName, TFileMode::fmOpenRead);
        return LoadFromOpenFile(file, fileName);
    } catch (...) {
        return id3v1Failure;
    }
}

int TID3v1Tag::LoadFromOpenFile(TStream& file, const std::filesystem::path& fileName) {
    try {
        const int result = LoadFromStream(file);
        // Set only now, because LoadFromStream clears SourceFileName along with the rest.
        if (result == id3v1Success) SourceFileName = fileName;
        return result;
    } catch (...) {
        return id3v1Failure;
    }
}

// Order matters here: the fixed fields are decoded and trimmed before LoadLyricsTag, which
// compares the extended texts with them. Loaded turns true only at the end.
int TID3v1Tag::LoadFromStream(TStream& tagStream) {
    Loaded = false;
    Clear();
    try {
        const std::int64_t size = tagStream.Size();
        FFileSize = size;
        std::array<std::uint8_t, kID3v1TagSize> tag{};
        tagStream.SetPosition(size > kID3v1TagSize ? size - kID3v1TagSize : 0);
        // A short stream reads as zeros and so never as "TAG".
        const std::int64_t got = tagStream.Read(tag.data(), kID3v1TagSize);
        if (got < 3 || tag[0] != 'T' || tag[1] != 'A' || tag[2] != 'G') return id3v1Failure;

        auto field = [&](TFieldSlot slot) {
            const std::span<const std::uint8_t> all(tag.data() + slot.Offset, slot.Width);
            // A value that fills its slot has no terminating zero; the search then stops at the
            // slot's edge and all its bytes are taken.
            const auto zero = std::find(all.begin(), all.end(), 0);
            const auto bytes = all.first(static_cast<std::size_t>(zero - all.begin()));
            return ReturnANSIText ? AnsiToString(bytes) : Latin1ToString(bytes);
        };
        Title = field(kTitle);
        Artist = field(kArtist);
        Album = field(kAlbum);
        Year = field(kYear);
        Comment = field(kComment);
        Genre = TreatUnknownGenresAsOther ? GenreIndexToStringOrOther(tag[kGenreByte])
                                          : GenreIndexToString(tag[kGenreByte]);
        if (TrimText) {
            for (auto* text : {&Title, &Artist, &Album, &Year, &Comment, &Genre}) *text = Trim(*text);
        }
        // A zero at byte 125 marks ID3v1.1. An older tag with a short, zero-padded comment looks
        // the same and loads as Revision1 with track 0.
        if (tag[kRevision1Marker] == 0) {
            Track = tag[kTrackByte];
            TrackString = IntToStr(Track);
            Revision1 = true;
        } else {
            Track = 0;
            TrackString.clear();
            Revision1 = false;
        }
        // The result is not looked at: a tag without a block, or with a damaged one, still loads.
        if (size > kID3v1TagSize) LoadLyricsTag(tagStream);
        Loaded = true;
        return id3v1Success;
    } catch (...) {
        Clear();
        return id3v1ReadError;
    }
}

int TID3v1Tag::LoadFromMemory(const void* memoryAddress) {
    if (!memoryAddress) return id3v1Failure;
    const auto* p = static_cast<const std::uint8_t*>(memoryAddress);
    // Exactly 128 bytes are copied, so at least that many must be readable from memoryAddress on.
    // With nothing in front of the tag, no Lyrics3 block is looked for.
    TMemoryStream stream(std::vector<std::uint8_t>(p, p + kID3v1TagSize));
    return LoadFromStream(stream);
}

int TID3v1Tag::LoadLyricsTag(TStream& tagStream) {
    try {
        // A read error inside the block is kept from reaching LoadFromStream, whose catch would
        // clear the fields already loaded.
        return ReadLyricsBlock(tagStream);
    } catch (...) {
        return id3v1Failure;
    }
}

int TID3v1Tag::ReadLyricsBlock(TStream& tagStream) {
    const std::int64_t end = tagStream.Size() - kID3v1TagSize;
    const auto start = FindLyrics3v2Start(tagStream, end);
    if (!start) return id3v1Failure;
    const std::int64_t fieldsStart = *start + static_cast<std::int64_t>(kLyricsBegin.size());
    const std::int64_t fieldsEnd = end - kLyrics3v2TrailerSize;
    // With the tag at 872 and size digits "000200", start is 657, the fields run from 668 to 857,
    // and this becomes 215, the whole block with its 15-byte trailer.
    FLyricsTagSize = static_cast<std::uint32_t>(end - *start);

    tagStream.SetPosition(fieldsStart);
    const Bytes fields = tagStream.ReadBytes(fieldsEnd - fieldsStart);
    const std::span<const std::uint8_t> all(fields);
    constexpr std::size_t kFieldHead = 8;  // ID (3) and length (5)
    std::size_t pos = 0;
    // Each turn reads an ID and a length, say "ETT00012", then that many bytes. Fewer than eight
    // bytes left end the walk, which also keeps the subtraction in the length check from wrapping.
    while (pos + kFieldHead <= all.size()) {
        const std::u16string id = BytesAsChars(all.subspan(pos, 3));
        const auto length = ParseDecimalDigits(all.subspan(pos + 3, 5));
        // A field whose length is no number or runs past the block ends the
        // walk; the fields before it stay.
        if (!length || static_cast<std::uint64_t>(*length) > all.size() - pos - kFieldHead) break;
        const std::u16string data = BytesAsChars(all.subspan(pos + kFieldHead, static_cast<std::size_t>(*length)));
        pos += kFieldHead + static_cast<std::size_t>(*length);

        TID3LyricsFrame* frame = AddLyricsFrame(id);
        if (!frame) break;
        frame->Data = data;
        if (id == u"IND") {
            LyricsHasTimeStamp = data.size() > 1 && data[1] == u'1';
            InhibitTracksForRandomSelection = data.size() > 2 && data[2] == u'1';
        } else if (id == u"EAL") {
            // The extended field holds the whole text the 30 bytes were cut from.
            if (Album.empty() || data.find(Album) != std::u16string::npos) Album = data;
        } else if (id == u"EAR") {
            // An EAR text that does not contain the short artist, such as "XYZ" against "ABC", is
            // ignored, since it cannot be its longer form.
            if (Artist.empty() || data.find(Artist) != std::u16string::npos) Artist = data;
        } else if (id == u"ETT") {
            if (Title.empty() || data.find(Title) != std::u16string::npos) Title = data;
        }
    }
    return id3v1Success;
}

// ---------------------------------------------------------------------------
// Lyrics3 v2 fields

TID3LyricsFrame* TID3v1Tag::AddLyricsFrame(std::u16string_view id) {
    try {
        // Owned through unique_ptr, so the returned pointer stays valid while the vector grows. An
        // ID already present is added a second time.
        LyricsFrames.push_back(std::make_unique<TID3LyricsFrame>(this, std::u16string(id)));
        return LyricsFrames.back().get();
    } catch (...) {
        return nullptr;
    }
}

TID3LyricsFrame* TID3v1Tag::SetLyricsFrame(std::u16string_view id, std::u16string_view value) {
    TID3LyricsFrame* frame = FindLyricsFrame(id);
    if (!frame) frame = AddLyricsFrame(id);
    if (frame) frame->Data = std::u16string(value);
    return frame;
}

bool TID3v1Tag::DeleteLyricsFrame(int index) {
    if (index < 0 || index >= static_cast<int>(LyricsFrames.size())) return false;
    LyricsFrames.erase(LyricsFrames.begin() + index);
    return true;
}

bool TID3v1Tag::DeleteLyricsFrame(std::u16string_view id) {
    TID3LyricsFrame* frame = FindLyricsFrame(id);
    return frame && DeleteLyricsFrame(frame->Index());
}

TID3LyricsFrame* TID3v1Tag::FindLyricsFrame(std::u16string_view id) const {
    for (const auto& f : LyricsFrames)
        if (f->ID == id) return f.get();
    return nullptr;
}

std::u16string TID3v1Tag::GetLyrics() const {
    std::u16string lyrics;
    for (const auto& f : LyricsFrames)
        if (f->ID == u"LYR") lyrics = f->Data;
    return lyrics;
}

void TID3v1Tag::SetLyrics(std::u16string_view text) {
    TID3LyricsFrame* frame = FindLyricsFrame(u"LYR");
    if (text.empty()) {
        // Empty text removes the frame instead of keeping it empty; with no other LYR frame left,
        // the lyrics flag in the IND field is then written as '0'.
        if (frame) DeleteLyricsFrame(frame->Index());
        return;
    }
    if (!frame) frame = AddLyricsFrame(u"LYR");
    if (frame) frame->Data = std::u16string(text);
}

// ---------------------------------------------------------------------------
// Saving

std::vector<std::uint8_t> TID3v1Tag::BuildTagBytes() const {
    Bytes tag(kID3v1TagSize, 0);
    tag[0] = 'T';
    tag[1] = 'A';
    tag[2] = 'G';
    auto put = [&](TFieldSlot slot, const std::u16string& text) {
        Bytes bytes;
        if (SetANSIText) {
            bytes = StringToAnsi(text);
        } else {
            bytes.reserve(text.size());
            // Only the low byte is kept, so characters above U+00FF change: U+0141 is stored as
            // 0x41, the letter A.
            for (const char16_t c : text) bytes.push_back(static_cast<std::uint8_t>(c & 0xFF));
        }
        std::copy_n(bytes.begin(), std::min(bytes.size(), slot.Width), tag.begin() + static_cast<std::ptrdiff_t>(slot.Offset));
    };
    put(kTitle, Title);
    put(kArtist, Artist);
    put(kAlbum, Album);
    put(kYear, Year);
    // Has to come before the track: the 29th comment byte lands on 125, and the check below reads
    // that byte to see whether the track fits.
    put(kComment, Comment);
    // No genre is 255: "Other" (12) would be a genre every reader shows.
    tag[kGenreByte] = Genre.empty() ? 255 : StringToGenreIndex(Genre);
    // A comment of 29 or 30 bytes leaves no room for the ID3v1.1 track.
    if (tag[kRevision1Marker] == 0) tag[kTrackByte] = Track;
    return tag;
}

std::vector<std::uint8_t> TID3v1Tag::BuildLyricsBlock() const {
    Bytes block;
    Append(block, kLyricsBegin);
    // The IND field is built from the flags each time, which is why the loop below passes over a
    // stored IND frame.
    Append(block, kIndicatorHead);
    block.push_back(FindLyricsFrame(u"LYR") ? '1' : '0');
    block.push_back(LyricsHasTimeStamp ? '1' : '0');
    block.push_back(InhibitTracksForRandomSelection ? '1' : '0');
    for (const auto& f : LyricsFrames) {
        // An ID shorter than three characters has no place in the block.
        if (f->Data.empty() || f->ID == u"IND" || f->ID.size() < 3) continue;
        // These three are written from the tag's current fields, so an edited Title reaches its
        // ETT field too. The frame's own Data only decides whether the field is written at all.
        const std::u16string& text = f->ID == u"EAL"   ? Album
                                     : f->ID == u"EAR" ? Artist
                                     : f->ID == u"ETT" ? Title
                                                       : f->Data;
        // The five size digits count encoded bytes, not characters: "é" alone gives "00002".
        const Bytes data = Utf16ToUtf8Bytes(text);
        if (static_cast<std::int64_t>(data.size()) > kLyrics3v2MaxFieldSize)
            throw EWriteError("Lyrics3 v2 field too long for its five size digits");
        for (int i = 0; i < 3; ++i) block.push_back(static_cast<std::uint8_t>(f->ID[static_cast<std::size_t>(i)] & 0xFF));
        AppendDigits(block, static_cast<std::int64_t>(data.size()), 5);
        block.insert(block.end(), data.begin(), data.end());
    }
    // Taken before the digits and the end marker are added, as FindLyrics3v2Start expects. A block
    // with just IND has 11 + 8 + 3 = 22 bytes and ends in "000022LYRICS200".
    const auto blockSize = static_cast<std::int64_t>(block.size());
    if (blockSize > kLyrics3v2MaxBlockSize) throw EWriteError("Lyrics3 v2 block too long for its six size digits");
    AppendDigits(block, blockSize, 6);
    Append(block, kLyricsEnd);
    return block;
}

int TID3v1Tag::PlanSave(TStream& stream, bool writeLyricsTag, std::int64_t& start, std::vector<std::uint8_t>& tail) {
    try {
        const std::int64_t size = stream.Size();
        const bool hasTag = HasID3v1Tag(stream);
        if (writeLyricsTag) {
            // The old tag and its block go; then a block left at the very end
            // is replaced too.
            start = hasTag ? ID3v1CutPoint(stream) : size;
            start = FindLyrics3v2Start(stream, start).value_or(start);
        } else {
            // Without writeLyricsTag an old Lyrics3 block in front of the tag stays, and the new
            // 128 bytes land exactly on the old ones.
            start = hasTag ? size - kID3v1TagSize : size;
        }
    } catch (...) {
        return id3v1ReadError;
    }
    try {
        tail.clear();
        // The block goes first, because loading looks for it directly in front of the tag.
        if (writeLyricsTag) tail = BuildLyricsBlock();
        const Bytes tag = BuildTagBytes();
        tail.insert(tail.end(), tag.begin(), tag.end());
    } catch (...) {
        return id3v1WriteError;
    }
    return id3v1Success;
}

int TID3v1Tag::SaveToStream(TStream& tagStream, bool writeLyricsTag) {
    std::int64_t start = 0;
    Bytes tail;
    const int planned = PlanSave(tagStream, writeLyricsTag, start, tail);
    if (planned != id3v1Success) return planned;
    try {
        ReplaceStreamTail(tagStream, start, tail);
        tagStream.Seek(0, TSeekOrigin::soEnd);
    } catch (...) {
        return id3v1WriteError;
    }
    return id3v1Success;
}

int TID3v1Tag::LyricsTagSaveToStream(TStream& tagStream) {
    try {
        const std::int64_t size = tagStream.Size();
        // Only a block at the very end is replaced; otherwise the new one is appended after
        // whatever the stream ends with. An ID3v1 tag has to be written after this call, as
        // loading expects it last.
        const std::int64_t start = FindLyrics3v2Start(tagStream, size).value_or(size);
        ReplaceStreamTail(tagStream, start, BuildLyricsBlock());
        tagStream.Seek(0, TSeekOrigin::soEnd);
        return id3v1Success;
    } catch (...) {
        return id3v1Failure;
    }
}

int TID3v1Tag::SaveToFile(const std::filesystem::path& fileName, bool writeLyricsTag) {
    // Made before the file is read, because its constructor notes the modification time and deals
    // with leftovers of earlier saves; it lives to the end of the method and so restores on every
    // return.
    TFileWriteSession session(fileName, PreserveFileDateTime);
    if (!session.MayWrite(ID3v1ReadOnlyHook)) return id3v1ReadOnly;

    std::int64_t start = 0;
    Bytes tail;
    if (!FileExists(fileName)) {
        // A pipe or device is never written over.
        if (PathExists(fileName)) return id3v1CannotOpen;
        // A missing file is made to hold just the tag.
        TMemoryStream empty;
        const int planned = PlanSave(empty, writeLyricsTag, start, tail);
        if (planned != id3v1Success) return planned;
        try {
            TFileStream file(fileName, TFileMode::fmCreate);
            try {
                file.WriteBuffer(tail.data(), static_cast<std::int64_t>(tail.size()));
                file.Flush();
                file.Close();
            } catch (...) {
                return id3v1WriteError;
            }
        } catch (...) {
            return id3v1CannotOpen;
        }
        SourceFileName = fileName;
        return id3v1Success;
    }

    try {
        // Open only inside this block, so the reader is closed before ReplaceFileTail opens or
        // replaces the file.
        TFileStream file(fileName, TFileMode::fmOpenRead);
        const int planned = PlanSave(file, writeLyricsTag, start, tail);
        if (planned != id3v1Success) return planned;
    } catch (...) {
        return id3v1CannotOpen;
    }
    try {
        ReplaceFileTail(fileName, start, tail);
    } catch (const EFileNotWritable&) {
        return id3v1ReadOnly;
    } catch (const EFOpenError&) {
        return id3v1CannotOpen;
    } catch (...) {
        return id3v1WriteError;
    }
    SourceFileName = fileName;
    return id3v1Success;
}

// ---------------------------------------------------------------------------
// Removal

int RemoveID3v1FromStream(TStream& stream) {
    try {
        if (!HasID3v1Tag(stream)) return id3v1Failure;
        // Takes a Lyrics3 block along with the tag. Without an ID3v1 tag the check above returns
        // first, and a block on its own stays.
        ReplaceStreamTail(stream, ID3v1CutPoint(stream), {});
        return id3v1Success;
    } catch (...) {
        return id3v1Failure;
    }
}

int RemoveID3v1FromFile(const std::filesystem::path& fileName, bool preserveFileDateTime) {
    if (!FileExists(fileName)) return id3v1Failure;
    TFileWriteSession session(fileName, preserveFileDateTime);
    if (!session.MayWrite(ID3v1ReadOnlyHook)) return id3v1ReadOnly;
    std::unique_ptr<TFileStream> file;
    try {
        file = OpenFileForWriting(fileName);
    } catch (const EFileNotWritable&) {
        return id3v1ReadOnly;
    } catch (...) {
        return id3v1CannotOpen;
    }
    try {
        // Checked and cut through the same open file, whose contents stay as they are when there
        // is no tag.
        if (!HasID3v1Tag(*file)) return id3v1Failure;
        // Only a cut: nothing is moved, so nothing can be half-written.
        file->SetSize(ID3v1CutPoint(*file));
        file->Flush();
        file->Close();
        return id3v1Success;
    } catch (...) {
        return id3v1Failure;
    }
}
