// The ID3v2 tag: header and extended headers, loading, saving, removal.
#include "taglib/id3ape/ID3v2.h"

#include "platform/rtl/ByteCursor.h"

#include "platform/rtl/FileUtils.h"
#include "platform/rtl/LoadBuffer.h"
#include "taglib/id3ape/ID3v2Internal.h"
#include "taglib/id3ape/StreamHelpers.h"

#include <algorithm>
#include <cstring>
#include <optional>

// Reads, writes and removes ID3v2 tags of versions 2.2 to 2.4. A load clears the tag, looks for
// "ID3" at the current position, then asks the host formats and at last searches ahead; the body
// is then parsed into frames, and damage is noted in FError instead of discarding what was read. A
// save turns the frames into bytes before the target is changed, offers them to the host formats,
// and otherwise overwrites the old tag in place or rewrites what follows it. FError links the two
// halves: a tag that was partly read is refused by the saves that replace an old tag.
TID3v2DefaultSettings ID3v2DefaultSettings;
TID3v2ReadOnlyHook ID3v2ReadOnlyHook;

// --- lifetime ---------------------------------------------------------------

TID3v2Tag::TID3v2Tag()
    : TID3v2Frames(this, 0),
      ExtendedHeader3(std::make_unique<TID3v2ExtendedHeader3>()),
      ExtendedHeader4(std::make_unique<TID3v2ExtendedHeader4>()) {
    // The members start as Clear leaves them.
    const auto& d = ID3v2DefaultSettings;
    // The settings are copied once. Clear leaves them alone, so they survive repeated loads, and a
    // later change to ID3v2DefaultSettings reaches just the tags constructed after it.
    ParseAudioAttributes = d.ParseAudioAttributes;
    TrimText = d.TrimText;
    BeginningSearchLength = d.BeginningSearchLength;
    MPEGSearchLength = static_cast<std::int32_t>(d.MPEGSearchLength);
    AutoRemoveUnsynchronisation = d.AutoRemoveUnsynchronisation;
    PreserveFileDateTime = d.PreserveFileDateTime;
    APICTextEncodingToWrite = d.APICTextEncodingToWrite;
    WriteVersion = d.WriteVersion;
    ParseCoverArts = true;
}

// The frames go before the members they may refer to; the rest of Clear
// would only reset what is destroyed anyway.
TID3v2Tag::~TID3v2Tag() { DeleteAllFrames(); }

// Resets what a load fills in, but not the settings taken over in the constructor. An empty tag
// counts as version 2.3, which is also what a new tag is saved as unless WriteVersion says
// otherwise.
void TID3v2Tag::Clear() {
    DeleteAllFrames();
    ClearFileName(SourceFileName);
    Loaded = false;
    MajorVersion = 3;
    MinorVersion = 0;
    Flags = 0;
    Unsynchronised = FWasUnsynchronised = Compressed = ExtendedHeader = Experimental = FooterPresent = false;
    Size = 0;
    CodedSize.fill(0);
    PaddingSize = 0;
    // Loading goes through Clear, so a caller's own padding size has to be set after the load;
    // before it, the value falls back to 4096.
    PaddingToWrite = 4096;
    FPosition = 0;
    // An existing header object is reset in place, so its address stays the same; a new one is
    // made where the pointer is null, because ReadExtendedHeader dereferences it unchecked.
    if (ExtendedHeader3) *ExtendedHeader3 = {};
    else ExtendedHeader3 = std::make_unique<TID3v2ExtendedHeader3>();
    if (ExtendedHeader4) *ExtendedHeader4 = {};
    else ExtendedHeader4 = std::make_unique<TID3v2ExtendedHeader4>();
    ClearHostInfo();
    FSourceFileType = sftUnknown;
    FPlayTime = 0;
    FSampleCount = 0;
    FBitRate = 0;
    FFileSize = 0;
    FError = false;
    FPartialReadAccepted = false;
    FInflatedSize = 0;
    APEv2TagSize = 0;
    MPEGInfo = {};
}

// The self-check has to come before Clear, which would otherwise delete the very frames that are
// to be copied.
bool TID3v2Tag::Assign(const TID3v2Tag& source) {
    if (&source == this) return true;
    Clear();
    SourceFileName = source.SourceFileName;
    Loaded = source.Loaded;
    MajorVersion = source.MajorVersion;
    MinorVersion = source.MinorVersion;
    Flags = source.Flags;
    Unsynchronised = source.Unsynchronised;
    ExtendedHeader = source.ExtendedHeader;
    Experimental = source.Experimental;
    FooterPresent = source.FooterPresent;
    Size = source.Size;
    PaddingSize = source.PaddingSize;
    PaddingToWrite = source.PaddingToWrite;
    FSourceFileType = source.FSourceFileType;
    // The copy lacks the same frames as its source.
    FError = source.FError;
    FPartialReadAccepted = source.FPartialReadAccepted;
    AssignFrames(source);
    AssignHostInfo(source);
    FPlayTime = source.PlayTime();
    FSampleCount = source.SampleCount();
    FBitRate = source.FBitRate;
    MPEGInfo = source.MPEGInfo;
    APEv2TagSize = source.APEv2TagSize;
    return true;
}

// Tells whether a save would lose something that is still in the file. A frame with skipped data
// counts as much as a read error, although the load itself then returned id3v2Success.
// FPartialReadAccepted overrides both.
bool TID3v2Tag::PartlyRead() const {
    if (FPartialReadAccepted) return false;
    if (FError) return true;
    return std::any_of(Frames.begin(), Frames.end(), [](const auto& f) { return f->DataSkipped(); });
}

// --- loading ----------------------------------------------------------------

int TID3v2Tag::LoadFromFile(const std::filesystem::path& fileName, bool buffered) {
    // Clearing comes before the file checks, so a failed open leaves an empty tag and not the
    // contents of the previous file.
    Clear();
    Loaded = false;
    if (!FileExists(fileName)) return id3v2CannotOpen;
    std::unique_ptr<TFileStream> file;
    try {
        file = std::make_unique<TFileStream>(fileName, TFileMode::fmOpenRead);
    } catch (const EStreamError&) {
        return id3v2CannotOpen;
    }
    return LoadFromOpenFile(*file, fileName, buffered);
}

int TID3v2Tag::LoadFromOpenFile(TStream& file, const TFileName& fileName, bool buffered) {
    const int result = LoadFromStream(file, buffered);
    // Depends on the numeric order of the result codes: the name is kept for codes below
    // id3v2CannotOpen and, as the one exception, for a partial read. A new result code must be
    // placed with this in mind.
    if (result < id3v2CannotOpen || result == id3v2PartlyRead) SourceFileName = fileName;
    return result;
}

int TID3v2Tag::LoadFromMemory(const void* memoryAddress, std::int64_t length) {
    Clear();
    if (!memoryAddress || length <= 0) return id3v2NoTag;
    // A size of 0 ends the load here, before LoadFromStream could try a host format or a search.
    const std::uint32_t size = GetID3v2TagSizeFromMemory(memoryAddress, length);
    if (size == 0) return id3v2NoTag;
    // Only the caller's bytes are read, however large the header says the tag is.
    TReadMemoryStream stream(memoryAddress, std::min<std::int64_t>(size, length));
    return LoadFromStream(stream, false);
}

namespace {

// A load's file learns where a leading tag ends: the audio and the other
// formats are looked for there next, and the tag's last large read (a
// picture) can bring those bytes along.
void ExpectReadAtTagEnd(TLoadFileStream& file) {
    const std::int64_t start = file.Position();
    std::uint8_t header[10];
    if (ReadExactAt(file, start, header, sizeof header) && std::memcmp(header, "ID3", 3) == 0) {
        std::uint32_t body = 0;
        DecodeSyncSafeInteger(header + 6, 4, body);
        // The coded size leaves out the ten header bytes: with a body of 257 bytes at position 0,
        // the next read is expected at 267.
        file.ExpectReadAt(start + 10 + body);
    }
    // LoadFromStreamUnbuffered takes the current position as the start of the tag, so the look
    // ahead must not move it.
    file.SetPosition(start);
}

}  // namespace

int TID3v2Tag::LoadFromStream(TStream& stream, bool buffered) {
    Loaded = false;
    try {
        // A load's file serves small reads from blocks of its own: it needs
        // no buffer in front of it.
        TLoadFileStream* const file = AsLoadFileStream(stream);
        if (file) ExpectReadAtTagEnd(*file);
        if (!buffered || file) return LoadFromStreamUnbuffered(stream);
        TBufferedStream buffer(stream);
        return LoadFromStreamUnbuffered(buffer);
    } catch (const std::exception&) {
        return id3v2UnexpectedError;
    }
}

int TID3v2Tag::LoadFromStreamUnbuffered(TStream& stream) {
    Clear();
    FFileSize = stream.Size();
    // The tag is expected at the caller's position, which need not be 0. The steps below return to
    // it after each probe.
    const std::int64_t start = stream.Position();
    int result = id3v2NoTag;
    std::uint8_t magic[3]{};
    ReadZeroFilled(stream, magic, 3);
    stream.SetPosition(start);
    if (std::memcmp(magic, "ID3", 3) == 0) {
        result = LoadTagFromStream(stream);
    } else {
        // A negative result means that no host format took the stream. A result of 0 or more is
        // final, even when it is an error code, and then no search follows.
        const int hostResult = LoadFromHost(stream, start);
        if (hostResult >= 0) {
            result = hostResult;
        } else if (BeginningSearchLength > 0) {
            stream.SetPosition(start);
            // LoadTagFromStream checks for "ID3" again at the current position, so the search has
            // to leave the stream exactly on the header it found.
            if (SearchID3v2Header(stream, BeginningSearchLength)) result = LoadTagFromStream(stream);
        }
    }
    // Keeps the fact that the stored tag was unsynchronised, because Unsynchronised is cleared
    // just below. For 2.2 and 2.3 bodies ReadUnsynchronisedBody has already set it.
    FWasUnsynchronised = FWasUnsynchronised || Unsynchronised;
    // When ReadUnsynchronisedBody settled on its second reading, Unsynchronised is still true and
    // the frames hold stored bytes; they are decoded here. With the setting off they stay encoded.
    if (AutoRemoveUnsynchronisation) {
        RemoveUnsynchronisationOnAllFrames();
        Unsynchronised = false;
    }
    // Size includes the ten header bytes, so for a tag at offset 0 without a footer this is the
    // first byte behind the tag and its padding. A size beyond the end of the stream is cut to
    // that end.
    stream.SetPosition(Loaded ? std::min<std::int64_t>(Size, stream.Size()) : 0);
    if (FSourceFileType == sftUnknown) ProbeMPEGAudio(stream);
    return result;
}

int TID3v2Tag::LoadTagFromStream(TStream& stream) {
    std::uint8_t header[10]{};
    const std::int64_t start = stream.Position();
    if (ReadZeroFilled(stream, header, 3) != 3 || std::memcmp(header, "ID3", 3) != 0) return id3v2NoTag;
    TLoadFileStream* const file = AsLoadFileStream(stream);
    if (file && file->CopyHeld(start + 3, header + 3, 7)) {
        // The rest of the header at once; an unknown version leaves the
        // position behind its two bytes, as reading them alone would.
        if (header[3] < 2 || header[3] > 4) {
            file->SetPosition(start + 5);
            return id3v2UnsupportedVersion;
        }
    } else {
        try {
            stream.ReadBuffer(header + 3, 2);
            if (header[3] < 2 || header[3] > 4) return id3v2UnsupportedVersion;
            stream.ReadBuffer(header + 5, 5);
        } catch (const EStreamError&) {
            return id3v2UnexpectedError;
        }
    }
    // The fields are set from a header that was read whole and has version 2, 3 or 4. On the
    // returns above, the tag keeps the values it had before.
    MajorVersion = header[3];
    MinorVersion = header[4];
    Flags = header[5];
    Unsynchronised = Flags & 0x80;
    // Bit 0x40 changes its meaning with the version. Flags of 0xC0 mean unsynchronised and
    // compressed in 2.2, but unsynchronised with an extended header in 2.3 and 2.4.
    if (MajorVersion == 2) {
        Compressed = Flags & 0x40;
    } else {
        ExtendedHeader = Flags & 0x40;
        Experimental = Flags & 0x20;
        FooterPresent = Flags & 0x10;
    }
    std::memcpy(CodedSize.data(), header + 6, 4);
    std::uint32_t body = 0;
    DecodeSyncSafeInteger(header + 6, 4, body);
    // The size is stored with seven bits to a byte and without the header. The bytes 00 00 0F 76
    // give 15 * 128 + 118 = 2038, so Size becomes 2048.
    Size = body + 10;
    FPosition = start;

    // Frames are read up to the tag's end or the stream's, whichever is first.
    const std::int64_t limit = std::min<std::int64_t>(start + Size, stream.Size());
    // Version 2.4 does not come here, since its frames are unsynchronised one by one and their
    // headers can be read as they stand.
    if (Unsynchronised && MajorVersion <= 3) {
        const std::int64_t bodyStart = stream.Position();
        // Sized from limit and not from the header, so a damaged size cannot ask for more memory
        // than the stream has bytes left.
        std::vector<std::uint8_t> raw(static_cast<std::size_t>(std::max<std::int64_t>(limit - bodyStart, 0)));
        if (!raw.empty()) stream.ReadBuffer(raw.data(), static_cast<std::int64_t>(raw.size()));
        ReadUnsynchronisedBody(raw);
        stream.SetPosition(limit);
    } else if (!ReadBodyInOneGo(stream, limit)) {
        ReadExtendedHeader(stream, limit);
        if (!FError) ReadFrames(stream, limit);
    }
    // A partial read also counts as loaded: the frames before the damage are usable, and FError
    // makes the result id3v2PartlyRead.
    Loaded = true;
    return FError ? id3v2PartlyRead : id3v2Success;
}

namespace {

// Tells whether nothing but padding follows. A start at or past the end leaves an empty range and
// gives true.
bool OnlyZerosFrom(const std::vector<std::uint8_t>& bytes, std::int64_t from) {
    return std::all_of(bytes.begin() + std::min<std::int64_t>(from, static_cast<std::int64_t>(bytes.size())), bytes.end(),
                       [](std::uint8_t b) { return b == 0; });
}

}  // namespace

// False means that no frame has been parsed and the stream stands at the start of the body, so the
// caller can read frame by frame instead. Damage inside the body still returns true and shows in
// FError.
bool TID3v2Tag::ReadBodyInOneGo(TStream& stream, std::int64_t limit) {
    // Only when every frame's data is read anyway (pictures left unread stay
    // unread), and only so much: a damaged header may claim far more than
    // its frames fill, with the audio behind them.
    const std::int64_t bodyStart = stream.Position();
    const std::int64_t count = limit - bodyStart;
    if (!ParseCoverArts || count <= 0 || count > kMaxBodyReadInOneGo) return false;
    auto buffer = MakeLoadBufferFor(bodyStart, static_cast<std::size_t>(count));
    // Taken before the buffer is moved into body below. The view in body and the header stream
    // both go on using this address, so the move must hand over the storage without relocating it.
    std::uint8_t* bytes = buffer.get();
    std::int64_t got = 0;
    try {
        got = stream.ReadFully(bytes, count);
    } catch (const EStreamError&) {
        got = -1;
    }
    if (got < count) {
        // The stream ended early or failed: the frames are read as they
        // come, and reading ends where they fail.
        stream.SetPosition(bodyStart);
        return false;
    }
    const TFrameBytes body{std::move(buffer), {bytes, static_cast<std::size_t>(count)}};
    TReadMemoryStream header(bytes, count);
    ReadExtendedHeader(header, count);
    // Positions in this loop count from the start of the body. Without an extended header this is
    // 0; with one it is the first byte behind it.
    std::int64_t position = header.Position();
    while (!FError && position < count) {
        const TFrameRead r = TID3v2FrameIO::ReadFrame(*this, body, position, MajorVersion);
        // Failed marks the tag as partly read. Another result that is not Ok ends the loop without
        // an error.
        if (r == TFrameRead::Failed) FError = true;
        if (r != TFrameRead::Ok) break;
    }
    stream.SetPosition(bodyStart + position);
    return true;
}

void TID3v2Tag::ReadUnsynchronisedBody(const std::vector<std::uint8_t>& raw) {
    // In 2.2 and 2.3 unsynchronisation covers the whole tag body, frame
    // headers included: undo it first, then read the frames from memory.
    const bool extended = ExtendedHeader;
    // Unsynchronisation puts a zero byte behind certain FF bytes, so stored FF 00 E0 becomes FF E0
    // here and the decoded body is shorter than raw.
    TMemoryStream decoded(RemoveUnsynchronisationFromBytes(raw));
    // The bytes are decoded now, so the flag must be off while the frames are read, or they could
    // be taken for encoded ones.
    Unsynchronised = false;
    FWasUnsynchronised = true;
    ReadExtendedHeader(decoded, decoded.Size());
    if (!FError) ReadFrames(decoded, decoded.Size());
    // The first reading is accepted if it ended without an error and left nothing but zero
    // padding. Other bytes left over suggest that the frame sizes did not fit the decoded data.
    if (!FError && OnlyZerosFrom(decoded.Bytes(), decoded.Position())) return;

    // Some writers unsynchronise each frame's data on its own and count the
    // stored bytes in the frame sizes. Read that way, the frames are taken
    // when they end cleanly where the first reading did not.
    auto firstFrames = std::move(Frames);
    auto firstHeader = std::move(ExtendedHeader3);
    const bool firstError = FError;
    const bool firstExtended = ExtendedHeader;
    // A vector that was moved from has no guaranteed contents, so it is emptied explicitly before
    // the second reading adds frames.
    Frames.clear();
    ExtendedHeader3 = std::make_unique<TID3v2ExtendedHeader3>();
    // The first reading may have cleared the flag on finding no extended header, so the second one
    // starts again from the value in the tag header.
    ExtendedHeader = extended;
    FError = false;
    Unsynchronised = true;
    // Suppose a frame has 100 data bytes, stored as 102 with two inserted zeros. If its size says
    // 102, the first reading runs two bytes into the next frame, while this one meets the next
    // header where it begins.
    TMemoryStream stored(raw);
    ReadExtendedHeader(stored, stored.Size());
    if (!FError) ReadFrames(stored, stored.Size());
    if (!FError && OnlyZerosFrom(stored.Bytes(), stored.Position())) return;

    // Neither reading ended cleanly, so the first one stands together with its own error state,
    // and the caller reports that.
    Frames = std::move(firstFrames);
    ExtendedHeader3 = std::move(firstHeader);
    ExtendedHeader = firstExtended;
    FError = firstError;
    Unsynchronised = false;
}

// Leaves the stream on the first frame, or sets FError when that place is unknown. Callers must
// then not read frames, since bytes of the extended header could be taken for one.
void TID3v2Tag::ReadExtendedHeader(TStream& stream, std::int64_t limit) {
    if (!ExtendedHeader || MajorVersion < 3) return;
    const std::int64_t start = stream.Position();
    try {
        if (limit - start < 4) {
            ExtendedHeader = false;
            return;
        }
        TFrameID probe{};
        stream.ReadBuffer(probe.data(), 4);
        // The four bytes were just a probe. They are read again, either as the size below or by
        // the frame reader.
        stream.SetPosition(start);
        if (IsValidFrameID4(probe)) {
            // The flag is set but a frame follows directly.
            ExtendedHeader = false;
            return;
        }
        if (MajorVersion == 3) {
            auto& h = *ExtendedHeader3;
            stream.ReadBuffer(h.CodedSize.data(), 4);
            h.Size = TByteCursor(h.CodedSize.data(), h.CodedSize.size()).U32BE();
            // The 2.3 size is a plain big-endian number that leaves out its own four bytes but
            // counts the two flag bytes. A size of 6 means two flag bytes and four of data, so the
            // frames begin at start + 10.
            if (h.Size < 2 || h.Size > static_cast<std::uint64_t>(limit - start - 4)) {
                // Nothing tells where the frames begin.
                FError = true;
                return;
            }
            h.Flags = stream.ReadU16BE();
            h.CRCPresent = h.Flags & 0x8000;
            h.Data = stream.ReadBytes(h.Size - 2);
        } else {
            auto& h = *ExtendedHeader4;
            stream.ReadBuffer(h.CodedSize.data(), 4);
            DecodeSyncSafeInteger(h.CodedSize.data(), 4, h.Size);
            // The 2.4 size is sync-safe and counts itself, so the minimum of 6 is the size field
            // plus the two bytes read next, and limit is compared without subtracting 4.
            if (h.Size < 6 || h.Size > static_cast<std::uint64_t>(limit - start)) {
                FError = true;
                return;
            }
            h.FlagBytes = stream.ReadU8();
            h.Flags = stream.ReadU8();
            h.TagIsAnUpdate = h.Flags & 0x40;
            h.CRCPresent = h.Flags & 0x20;
            h.TagRestrictions = h.Flags & 0x10;
            h.ExtendedFlagsDataSize = (h.CRCPresent ? 5 : 0) + (h.TagRestrictions ? 1 : 0);
            // Never reads past the stated size: with h.Size of 6 nothing is read, even if the
            // flags announce data.
            h.ExtendedFlagsData =
                stream.ReadBytes(std::min<std::int64_t>(h.ExtendedFlagsDataSize, static_cast<std::int64_t>(h.Size) - 6));
            // The position comes from h.Size and not from what was read, so extra bytes in the
            // header are stepped over. With a size of 12 the frames begin at start + 12.
            stream.SetPosition(start + h.Size);
        }
    } catch (const EStreamError&) {
        FError = true;
    }
}

void TID3v2Tag::ReadFrames(TStream& stream, std::int64_t limit) {
    while (stream.Position() < limit) {
        const TFrameRead r = TID3v2FrameIO::ReadFrame(*this, stream, limit, MajorVersion);
        if (r == TFrameRead::Failed) FError = true;
        if (r != TFrameRead::Ok) break;
    }
}

// --- unsynchronisation, compression, CRC --------------------------------------

namespace {

template <typename F>
void ForEachFrameDeep(TID3v2Frames& list, F&& fn) {
    // Calls fn on a frame before asking it for sub-frames, so a frame that fn has just decoded or
    // decompressed is asked in its new state. The recursion covers nested levels too.
    for (auto& f : list.Frames) {
        fn(*f);
        if (!f->HasSubFrames()) continue;
        if (auto* sub = dynamic_cast<TID3v2FrameWithSubFrames*>(f.get())) ForEachFrameDeep(*sub->SubFrames, fn);
    }
}

}  // namespace

bool TID3v2Tag::RemoveUnsynchronisationOnAllFrames() {
    try {
        // Up to 2.3 the tag's flag decides whether anything is done, and top-level frames are
        // enough. In 2.4 the tag's flag is not consulted: frames are checked one by one, nested
        // ones included.
        if (MajorVersion <= 3 && Unsynchronised) {
            for (auto& f : Frames)
                if (f->Unsynchronised) f->RemoveUnsynchronisation();
            Unsynchronised = false;
        } else if (MajorVersion == 4) {
            ForEachFrameDeep(*this, [](TID3v2Frame& f) {
                if (f.Unsynchronised) f.RemoveUnsynchronisation();
            });
            Unsynchronised = false;
        }
        return true;
    } catch (const std::exception&) {
        // Frames handled before the exception stay decoded, and the tag's flag keeps its old
        // value.
        return false;
    }
}

bool TID3v2Tag::ApplyUnsynchronisationOnAllFrames() {
    try {
        if (MajorVersion == 3) {
            for (auto& f : Frames) f->ApplyUnsynchronisation();
            Unsynchronised = true;
        } else if (MajorVersion == 4) {
            for (auto& f : Frames)
                if (!f->Unsynchronised) f->ApplyUnsynchronisation();
            Unsynchronised = true;
        }
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

bool TID3v2Tag::DeCompressAllFrames() {
    try {
        ForEachFrameDeep(*this, [](TID3v2Frame& f) {
            if (f.Compressed) f.DeCompress();
        });
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

std::uint32_t TID3v2Tag::CalculateTagCRC32() {
    const bool wasUnsynchronised = Unsynchronised;
    // The checksum covers the frames without unsynchronisation. They are changed for the
    // calculation and encoded again afterwards, so this is no pure read of the tag. An empty or
    // failed write gives 0.
    if (wasUnsynchronised) RemoveUnsynchronisationOnAllFrames();
    std::uint32_t crc = 0;
    TMemoryStream written;
    if (WriteAllFrames(written) == id3v2Success && written.Size() > 0) crc = ID3v2CRC32(written.Bytes());
    if (wasUnsynchronised) ApplyUnsynchronisationOnAllFrames();
    return crc;
}

// --- saving -----------------------------------------------------------------

void TID3v2Tag::SetVersionToWrite() {
    // Version 2.2 is not written, so it becomes 2.3 first; WriteVersion can then override that,
    // and other values of it keep the version. Must run before BuildFramesBody, which takes the
    // frame format from MajorVersion.
    if (MajorVersion == 2) MajorVersion = 3;
    if (WriteVersion == sfid3v23) MajorVersion = 3;
    if (WriteVersion == sfid3v24) MajorVersion = 4;
}

std::int64_t TID3v2Tag::CalculateTotalFramesSize() const {
    // Adds up frame data without frame headers, so this is not the size on disk. The saves use it
    // to learn whether there is anything to write: 0 turns a save into a removal.
    std::int64_t total = 0;
    for (const auto& f : Frames)
        if (IsValidFrameID4(f->ID)) total += f->Stream.Size();
    return total;
}

std::vector<std::uint8_t> TID3v2Tag::BuildFramesBody() {
    const int version = MajorVersion == 4 ? 4 : 3;
    auto body = TID3v2FrameIO::BuildFrames(*this, version);
    // 2.3 unsynchronises the whole body; 2.4 frames carry their own flag.
    if (version == 3 && Unsynchronised) body = ApplyUnsynchronisationToBytes(body);
    // Checked after unsynchronisation, because the inserted zeros make the body longer. The saves
    // turn this exception into id3v2TooLarge.
    if (body.size() > kMaxTagBodySize) throw EID3v2Encoding("The tag is larger than an ID3v2 header can state");
    return body;
}

// Needs frames from BuildFramesBody, which holds them to kMaxTagBodySize; with a longer body the
// subtraction below would wrap around. With 100 bytes left under that limit, a padding of 4096
// shrinks to 100. Also updates Flags, PaddingSize and CodedSize to match the bytes built.
std::vector<std::uint8_t> TID3v2Tag::BuildTag(const std::vector<std::uint8_t>& frames, std::uint32_t padding) {
    // The padding gives way where the header could not state the size.
    padding = static_cast<std::uint32_t>(std::min<std::uint64_t>(padding, kMaxTagBodySize - frames.size()));
    const int version = MajorVersion == 4 ? 4 : 3;
    bool unsyncFlag = Unsynchronised;
    if (version == 4 && unsyncFlag) {
        // The 2.4 tag-wide flag claims that every frame is unsynchronised.
        for (const auto& f : Frames)
            if (IsValidFrameID4(f->ID) && f->Stream.Size() > 0 && !f->Unsynchronised) unsyncFlag = false;
    }
    // The frames follow the ten header bytes directly, so the bits for an extended header and a
    // footer are left out even if the loaded tag had them.
    Flags = static_cast<std::uint8_t>((unsyncFlag ? 0x80 : 0) | (Experimental ? 0x20 : 0));
    PaddingSize = padding;
    EncodeSyncSafeInteger(static_cast<std::uint32_t>(frames.size() + padding), CodedSize.data(), 4);
    // The zero fill is the padding. With 1500 bytes of frames and 4096 of padding, the header
    // states 5596 and the vector holds 5606 bytes.
    std::vector<std::uint8_t> tag(10 + frames.size() + padding, 0);
    const std::uint8_t header[10] = {'I', 'D', '3', static_cast<std::uint8_t>(version), MinorVersion, Flags,
                                     CodedSize[0], CodedSize[1], CodedSize[2], CodedSize[3]};
    std::memcpy(tag.data(), header, sizeof header);
    if (!frames.empty()) std::memcpy(tag.data() + 10, frames.data(), frames.size());
    return tag;
}

std::uint32_t TID3v2Tag::CalculateTagSize(std::uint32_t paddingSize) {
    try {
        // Encodes the frames in full to learn their size, for the current MajorVersion and without
        // applying WriteVersion. A result of 0 means that they could not be built.
        return static_cast<std::uint32_t>(10 + BuildFramesBody().size() + paddingSize);
    } catch (const std::exception&) {
        return 0;
    }
}

// Writes the tag at the current position without looking for an old one to replace, and without
// applying WriteVersion.
int TID3v2Tag::SaveTagToStream(TStream& stream, std::uint32_t paddingSizeToWrite) {
    if (MajorVersion == 2) MajorVersion = 3;
    if (MajorVersion != 3 && MajorVersion != 4) return id3v2UnsupportedVersion;
    try {
        const auto tag = BuildTag(BuildFramesBody(), paddingSizeToWrite);
        try {
            stream.WriteBuffer(tag.data(), static_cast<std::int64_t>(tag.size()));
        } catch (const EStreamError&) {
            return id3v2WriteError;
        }
        return id3v2Success;
    } catch (const EID3v2Encoding&) {
        return id3v2TooLarge;
    } catch (const std::exception&) {
        return id3v2UnexpectedError;
    }
}

int TID3v2Tag::SaveToFile(const std::filesystem::path& fileName, bool) {
    try {
        // A tag without frames leaves the file as it is. One whose frames hold nothing writable
        // goes further and removes the old tag below.
        if (Frames.empty()) return id3v2NothingToSave;
        // A missing file is made; a pipe or device is never written over.
        if (!FileExists(fileName) && PathExists(fileName)) return id3v2CannotOpen;
        // Checked first: removing the tag would lose what was not read, too.
        if (PartlyRead()) return id3v2PartlyRead;
        SetVersionToWrite();
        if (CalculateTotalFramesSize() == 0) return RemoveID3v2FromFile(fileName, PreserveFileDateTime);
        std::vector<std::uint8_t> frames;
        try {
            // Encoding comes before the write session, so a tag that is too large is refused while
            // the file is still untouched.
            frames = BuildFramesBody();
        } catch (const EID3v2Encoding&) {
            return id3v2TooLarge;
        }
        TFileWriteSession session(fileName, PreserveFileDateTime);
        if (!session.MayWrite(ID3v2ReadOnlyHook)) return id3v2ReadOnly;
        if (FileExists(fileName)) {
            try {
                TFileStream probe(fileName, TFileMode::fmOpenRead);
                const int hostResult = SaveToHost(fileName, probe, frames);
                // As with loading, a negative result means that no host format took the file. The
                // probe closes at the end of this block, before SaveToPlainFile opens the file for
                // writing.
                if (hostResult >= 0) return hostResult;
            } catch (const EFOpenError&) {
                return id3v2CannotOpen;
            }
        }
        return SaveToPlainFile(fileName, frames);
    } catch (const std::exception&) {
        return id3v2UnexpectedError;
    }
}

int TID3v2Tag::SaveToPlainFile(const std::filesystem::path& fileName, const std::vector<std::uint8_t>& frames) {
    std::int64_t oldLength = 0;
    std::int64_t fileSize = 0;
    // For a missing file both sizes stay 0, which rules out the in-place route, and the rewrite
    // below creates the file with just the tag.
    bool exists = FileExists(fileName);
    if (exists) {
        try {
            TFileStream file(fileName, TFileMode::fmOpenRead);
            fileSize = file.Size();
            const auto length = LeadingTagLength(file);
            // Nothing is replaced when the old tag's end cannot be told.
            if (!length) return id3v2PartlyRead;
            oldLength = *length;
        } catch (const EFOpenError&) {
            return id3v2CannotOpen;
        }
    }
    const std::int64_t newLength = 10 + static_cast<std::int64_t>(frames.size());
    // With an old tag of 2048 bytes and 1500 bytes of frames, newLength is 1510 and the gap of 538
    // becomes padding. A gap above PaddingToWrite leads to a rewrite, so a shrunken tag gives its
    // space back. The last condition keeps BuildTag from trimming the padding, which would leave
    // old bytes between the tag and the audio.
    const bool fits = oldLength > 0 && oldLength >= newLength && oldLength - newLength <= PaddingToWrite &&
                      oldLength - newLength <= static_cast<std::int64_t>(kMaxTagBodySize - frames.size());
    if (fits) {
        // The new tag fills exactly the old tag's extent; the audio stays.
        try {
            const auto tag = BuildTag(frames, static_cast<std::uint32_t>(oldLength - newLength));
            auto file = OpenFileForWriting(fileName);
            file->SetPosition(0);
            file->WriteBuffer(tag.data(), static_cast<std::int64_t>(tag.size()));
            // Flushed and closed inside the try block, so that an exception from either becomes a
            // result code.
            file->Flush();
            file->Close();
            return id3v2Success;
        } catch (const EFileNotWritable&) {
            return id3v2ReadOnly;
        } catch (const EFOpenError&) {
            return id3v2CannotOpen;
        } catch (const std::exception&) {
            // Differs from the code for a failed rewrite, because here the file's own bytes may
            // already be partly overwritten.
            return id3v2HostWriteError;
        }
    }
    // A complete new file beside the old one replaces it only once written.
    try {
        const auto tag = BuildTag(frames, PaddingToWrite);
        WriteFileAtomically(fileName, [&](TStream& out) {
            std::unique_ptr<TFileStream> source;
            // Opened behind the old tag, which is dropped that way. When nothing follows the old
            // tag, source stays null and the new file consists of the tag.
            if (exists && fileSize > oldLength) {
                source = std::make_unique<TFileStream>(fileName, TFileMode::fmOpenRead);
                source->SetPosition(oldLength);
            }
            WriteRewrite(out, tag, source.get());
        });
        return id3v2Success;
    } catch (const EFileNotWritable&) {
        return id3v2ReadOnly;
    } catch (const std::exception&) {
        return id3v2WriteError;
    }
}

void TID3v2Tag::WriteRewrite(TStream& out, const std::vector<std::uint8_t>& tag, TStream* rest) {
    out.WriteBuffer(tag.data(), static_cast<std::int64_t>(tag.size()));
    if (rest) {
        // Copies from the current position of rest, so the caller has to place it behind the old
        // tag first.
        const std::int64_t count = rest->Size() - rest->Position();
        if (count > 0) out.CopyFrom(*rest, count);
    }
}

int TID3v2Tag::SaveToStream(TStream& stream, bool) {
    try {
        if (Frames.empty()) {
            // Works on the start of the stream, whatever position the caller left it at.
            stream.SetPosition(0);
            return id3v2NothingToSave;
        }
        if (PartlyRead()) return id3v2PartlyRead;
        SetVersionToWrite();
        if (CalculateTotalFramesSize() == 0) {
            const int result = RemoveID3v2FromStream(stream);
            stream.SetPosition(0);
            return result;
        }
        std::vector<std::uint8_t> frames;
        try {
            frames = BuildFramesBody();
        } catch (const EID3v2Encoding&) {
            return id3v2TooLarge;
        }
        stream.SetPosition(0);
        // The empty path stands for the absence of a file, so a host format has just the stream to
        // work on.
        const int hostResult = SaveToHost({}, stream, frames);
        if (hostResult >= 0) return hostResult;
        return SaveToPlainStream(stream, frames);
    } catch (const std::exception&) {
        return id3v2UnexpectedError;
    }
}

int TID3v2Tag::SaveToPlainStream(TStream& stream, const std::vector<std::uint8_t>& frames) {
    std::int64_t oldLength = 0;
    try {
        const auto length = LeadingTagLength(stream);
        if (!length) return id3v2PartlyRead;
        oldLength = *length;
    } catch (const std::exception&) {
        return id3v2HostWriteError;
    }
    const std::int64_t newLength = 10 + static_cast<std::int64_t>(frames.size());
    const bool fits = oldLength > 0 && oldLength >= newLength && oldLength - newLength <= PaddingToWrite &&
                      oldLength - newLength <= static_cast<std::int64_t>(kMaxTagBodySize - frames.size());
    const auto tag = BuildTag(frames, fits ? static_cast<std::uint32_t>(oldLength - newLength) : PaddingToWrite);
    try {
        // The bytes behind the old tag must move before the tag is written, or a longer tag would
        // overwrite them. With no old tag and a new one of 5606 bytes, the audio moves from 0 to
        // 5606. This happens within the stream itself, without a second copy.
        if (!fits) ResizeStreamRegion(stream, 0, oldLength, static_cast<std::int64_t>(tag.size()));
        stream.SetPosition(0);
        stream.WriteBuffer(tag.data(), static_cast<std::int64_t>(tag.size()));
        stream.SetPosition(0);
        return id3v2Success;
    } catch (const std::exception&) {
        return fits ? id3v2HostWriteError : id3v2WriteError;
    }
}

// --- removal ----------------------------------------------------------------

int RemoveID3v2FromFile(const std::filesystem::path& fileName, bool preserveFileDateTime) {
    try {
        if (!FileExists(fileName)) return id3v2CannotOpen;
        TFileWriteSession session(fileName, preserveFileDateTime);
        if (!session.MayWrite(ID3v2ReadOnlyHook)) return id3v2ReadOnly;
        std::int64_t length = 0;
        std::int64_t fileSize = 0;
        try {
            TFileStream file(fileName, TFileMode::fmOpenRead);
            fileSize = file.Size();
            const auto found = LeadingTagLength(file);
            // Nothing is cut when the tag's end cannot be told.
            if (!found) return id3v2PartlyRead;
            length = *found;
        } catch (const EFOpenError&) {
            return id3v2CannotOpen;
        }
        // No tag at the front does not mean there is none: it may sit inside a host format, whose
        // own removal decides the result.
        if (length == 0) return RemoveID3v2FromHostFile(fileName);
        try {
            WriteFileAtomically(fileName, [&](TStream& out) {
                // When the tag takes up the whole file nothing is copied, and the file ends up
                // empty.
                if (fileSize > length) {
                    TFileStream source(fileName, TFileMode::fmOpenRead);
                    source.SetPosition(length);
                    out.CopyFrom(source, fileSize - length);
                }
            });
        } catch (const EFileNotWritable&) {
            return id3v2ReadOnly;
        } catch (const std::exception&) {
            return id3v2WriteError;
        }
        return id3v2Success;
    } catch (const std::exception&) {
        return id3v2UnexpectedError;
    }
}

int RemoveID3v2FromStream(TStream& stream) {
    try {
        // An empty stream is reported as an error here, before a tag length or a host format is
        // looked for.
        if (stream.Size() == 0) return id3v2UnexpectedError;
        const auto found = LeadingTagLength(stream);
        if (!found) return id3v2PartlyRead;
        const std::int64_t length = *found;
        if (length == 0) return RemoveID3v2FromHostStream(stream);
        // Shrinks the tag's region to zero length, which pulls the bytes behind it to the front of
        // the same stream.
        ResizeStreamRegion(stream, 0, length, 0);
        stream.SetPosition(0);
        return id3v2Success;
    } catch (const std::exception&) {
        return id3v2UnexpectedError;
    }
}
