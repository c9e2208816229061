// ID3v2 identifiers, frames, flags, unsynchronisation, compression, the frame
// list and the frame reader and writer of every version.
#include "taglib/id3ape/ID3v2Frames.h"

#include "platform/rtl/ByteCursor.h"
#include "platform/rtl/Text.h"
#include "taglib/common/PictureFormats.h"
#include "taglib/id3ape/ID3v2.h"
#include "taglib/id3ape/ID3v2Internal.h"
#include "taglib/id3ape/StreamHelpers.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <type_traits>

namespace {

// One lookup replaces two range tests. Lowercase letters, the space and the zero byte are false in
// the table, so zero padding fails the identifier test and ends the reading of frames.
constexpr auto kIDChars = [] {
    std::array<bool, 256> table{};
    for (int c = 0; c < 256; ++c) table[static_cast<std::size_t>(c)] = (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    return table;
}();

bool IsIDChar(std::uint8_t c) { return kIDChars[c]; }

// Table for the reflected CRC-32 with polynomial 0xEDB88320. Entry i is what remains after the
// eight bits of i are shifted out at the low end: entry 0 is 0, and entry 128 becomes 1 after
// seven shifts and the polynomial itself after the eighth.
constexpr std::array<std::uint32_t, 256> MakeCRCTable() {
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t c = i;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[i] = c;
    }
    return table;
}
constexpr auto kCRCTable = MakeCRCTable();

// Unsynchronisation works block by block so that a large picture needs no
// second full-size buffer besides the result.
constexpr std::size_t kRemoveUnsyncBlock = 61440;
// Half the size of the other block, because stuffing can nearly double the data: the scratch block
// is reserved at twice this, 61440 bytes.
constexpr std::size_t kApplyUnsyncBlock = 30720;

}  // namespace

// --- identifier helpers -----------------------------------------------------

bool IsValidFrameID4(const TFrameID& id) { return IsIDChar(id[0]) && IsIDChar(id[1]) && IsIDChar(id[2]) && IsIDChar(id[3]); }
// The fourth byte is not looked at; identifiers read from version 2.2 leave it zero.
bool IsValidFrameID3(const TFrameID& id) { return IsIDChar(id[0]) && IsIDChar(id[1]) && IsIDChar(id[2]); }

// Text shorter than four characters is filled up with zeros and longer text is cut, so u"TT2"
// gives 'T','T','2',0. Only the low byte of each character is stored: U+0141 would become 0x41,
// the letter A.
void StringToFrameID(std::u16string_view text, TFrameID& frameID) {
    for (std::size_t i = 0; i < 4; ++i) frameID[i] = i < text.size() ? static_cast<std::uint8_t>(text[i] & 0xFF) : 0;
}

TFrameID StringToFrameID(std::u16string_view text) {
    TFrameID id{};
    StringToFrameID(text, id);
    return id;
}

// A zero fourth byte is dropped, so three-letter identifiers survive the round trip through
// StringToFrameID. The first three bytes go out unchecked: a cleared identifier gives three zero
// characters, not an empty string.
std::u16string FrameIDToString(const TFrameID& id) {
    std::u16string s{char16_t(id[0]), char16_t(id[1]), char16_t(id[2])};
    if (id[3] != 0) s.push_back(char16_t(id[3]));
    return s;
}

void ClearFrameID(TFrameID& frameID) { frameID.fill(0); }
bool FrameIDsEqual(const TFrameID& a, const TFrameID& b) { return a == b; }

// Missing characters count as zero, so u"TT2" matches a version 2.2 identifier but not "TT2X".
// Characters above 255 are refused here instead of being cut to their low byte, and text beyond
// the fourth character is ignored.
bool SameFrameID(const TFrameID& frameID, std::u16string_view text) {
    for (std::size_t i = 0; i < 4; ++i) {
        const char16_t c = i < text.size() ? text[i] : 0;
        if (c > 255 || static_cast<std::uint8_t>(c) != frameID[i]) return false;
    }
    return true;
}

// Short codes are padded with spaces, not zeros: u"en" gives 'e','n',' '.
void StringToLanguageID(std::u16string_view text, TLanguageID& languageID) {
    languageID.fill(' ');
    for (std::size_t i = 0; i < 3 && i < text.size(); ++i) languageID[i] = static_cast<std::uint8_t>(text[i] & 0xFF);
}

void ClearLanguageID(TLanguageID& languageID) { languageID.fill(' '); }

// Zero bytes are dropped but padding spaces stay, so a cleared language comes back as three
// spaces.
std::u16string LanguageIDToString(const TLanguageID& languageID) {
    std::u16string s;
    for (auto b : languageID)
        if (b != 0) s.push_back(char16_t(b));
    return s;
}

namespace {

// Packs the four letters big-endian so that identifiers can serve as case labels. The array type
// admits only literals of four characters, and the step through uint8_t keeps a signed char from
// spreading its sign bit over the other letters.
constexpr std::uint32_t FrameCode(const char (&id)[5]) {
    return std::uint32_t(std::uint8_t(id[0])) << 24 | std::uint32_t(std::uint8_t(id[1])) << 16 |
           std::uint32_t(std::uint8_t(id[2])) << 8 | std::uint8_t(id[3]);
}

}  // namespace

// The listed identifiers are tested before the first letter, since TXXX, TIPL or WXXX would
// otherwise pass as plain text or URL frames. WOAR falls through to URL, TPE1 to text and MCDI to
// binary. The match needs all four letters: an unconverted "TXX" counts as plain text, so version
// 2.2 identifiers go through Convertv2Tov3 first.
TID3v2FrameKind GetID3v2FrameKind(const TFrameID& id) {
    switch (std::uint32_t(id[0]) << 24 | std::uint32_t(id[1]) << 16 | std::uint32_t(id[2]) << 8 | id[3]) {
        case FrameCode("PRIV"): return id3v2fkPRIV;
        case FrameCode("PCNT"): return id3v2fkPlayCounter;
        case FrameCode("SESC"): case FrameCode("SEBR"): case FrameCode("SEFC"): case FrameCode("GEOB"):
        case FrameCode("APIC"): return id3v2fkBinary;
        case FrameCode("WXXX"): return id3v2fkUserDefinedURL;
        case FrameCode("TIPL"): case FrameCode("TMCL"): return id3v2fkList;
        case FrameCode("COMM"): case FrameCode("USLT"): return id3v2fkContent;
        case FrameCode("CHAP"): return id3v2fkCHAP;
        case FrameCode("CTOC"): return id3v2fkCTOC;
        case FrameCode("TXXX"): return id3v2fkUserDefinedText;
        default: break;
    }
    if (id[0] == 'W') return id3v2fkURL;
    if (id[0] == 'T') return id3v2fkText;
    return id3v2fkBinary;
}

// Gives the whole length, the ten header bytes included, or 0 when there is no tag. The size bytes
// carry seven bits each: 00 00 02 01 is 2 * 128 + 1 = 257, so the result is 267. The size is only
// what the header states; it is not compared with length, so the caller has to bound it.
std::uint32_t GetID3v2TagSizeFromMemory(const void* address, std::int64_t length) {
    if (!address || length < 10) return 0;
    const auto* b = static_cast<const std::uint8_t*>(address);
    if (b[0] != 'I' || b[1] != 'D' || b[2] != '3') return 0;
    std::uint32_t size = 0;
    DecodeSyncSafeInteger(b + 6, 4, size);
    return size + 10;
}

// Reads the header at the current position, not at the start of the stream. A stream error counts
// as no tag, and the position is put back on both ways out, so a caller can probe in the middle of
// its own reading.
std::uint32_t GetID3v2TagSizeFromStream(TStream& stream) {
    const std::int64_t pos = stream.Position();
    std::uint32_t result = 0;
    try {
        std::uint8_t b[10];
        ReadZeroFilled(stream, b, 10);
        if (b[0] == 'I' && b[1] == 'D' && b[2] == '3') {
            DecodeSyncSafeInteger(b + 6, 4, result);
            result += 10;
        }
    } catch (const EStreamError&) {
        result = 0;
    }
    stream.SetPosition(pos);
    return result;
}

// Standard CRC-32: the register starts with all bits set and is inverted at the end, so empty
// input gives 0 and the ASCII digits "123456789" give 0xCBF43926.
std::uint32_t ID3v2CRC32(std::span<const std::uint8_t> bytes) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (auto b : bytes) crc = kCRCTable[(crc ^ b) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

// Drops one zero byte after each FF: FF 00 E0 becomes FF E0, and FF 00 00 becomes FF 00, because
// the dropped zero itself resets the state. On data that was not unsynchronised this would remove
// real zeros, so callers check the flag first.
std::vector<std::uint8_t> RemoveUnsynchronisationFromBytes(std::span<const std::uint8_t> bytes) {
    std::vector<std::uint8_t> out;
    out.reserve(bytes.size());
    // Lives outside the block loop: an FF that ends one block still decides about the first byte
    // of the next.
    bool lastWasFF = false;
    for (std::size_t start = 0; start < bytes.size(); start += kRemoveUnsyncBlock) {
        const std::size_t end = std::min(bytes.size(), start + kRemoveUnsyncBlock);
        for (std::size_t i = start; i < end; ++i) {
            const std::uint8_t b = bytes[i];
            if (!(lastWasFF && b == 0x00)) out.push_back(b);
            lastWasFF = b == 0xFF;
        }
    }
    return out;
}

// Puts a zero between an FF and a byte that is zero or has its top three bits set: FF E0 becomes
// FF 00 E0 and FF 00 becomes FF 00 00. The second case is what lets
// RemoveUnsynchronisationFromBytes tell a stuffed zero from a real one.
std::vector<std::uint8_t> ApplyUnsynchronisationToBytes(std::span<const std::uint8_t> bytes) {
    std::vector<std::uint8_t> out;
    // Room for a modest number of stuffed bytes; data that needs more makes the vector grow.
    out.reserve(bytes.size() + bytes.size() / 64 + 16);
    std::vector<std::uint8_t> block;
    block.reserve(2 * kApplyUnsyncBlock);
    bool lastWasFF = false;
    for (std::size_t start = 0; start < bytes.size(); start += kApplyUnsyncBlock) {
        const std::size_t end = std::min(bytes.size(), start + kApplyUnsyncBlock);
        block.clear();
        for (std::size_t i = start; i < end; ++i) {
            const std::uint8_t b = bytes[i];
            if (lastWasFF && (b == 0x00 || (b & 0xE0) == 0xE0)) block.push_back(0x00);
            block.push_back(b);
            // Follows the source byte, not the stuffed zero, so FF FF FF becomes FF 00 FF 00 FF.
            lastWasFF = b == 0xFF;
        }
        out.insert(out.end(), block.begin(), block.end());
    }
    return out;
}

// --- TID3v2Frame ------------------------------------------------------------

TID3v2Frame::TID3v2Frame(TID3v2Frames* parent) : Parent(parent) {}
TID3v2Frame::~TID3v2Frame() = default;

// Returns the frame to an empty state but leaves Parent alone, so it keeps its place in the list.
void TID3v2Frame::Clear() {
    ClearFrameID(ID);
    Size = 0;
    Flags = 0;
    TagAlterPreservation = FileAlterPreservation = ReadOnly = false;
    Compressed = Encrypted = GroupingIdentity = Unsynchronised = DataLengthIndicator = false;
    FWasUnsynchronised = false;
    FDataSkipped = false;
    GroupIdentifier = 0;
    EncryptionMethod = 0;
    DataLengthIndicatorValue = 0;
    Stream.Clear();
}

// The frame is emptied before source is looked at: a null source returns false and leaves a
// cleared frame, and source must not be this frame. Parent is not copied, so the copy belongs to
// its own list.
bool TID3v2Frame::Assign(const TID3v2Frame* source) {
    Clear();
    if (!source) return false;
    ID = source->ID;
    Size = source->Size;
    Flags = source->Flags;
    TagAlterPreservation = source->TagAlterPreservation;
    FileAlterPreservation = source->FileAlterPreservation;
    ReadOnly = source->ReadOnly;
    Compressed = source->Compressed;
    Encrypted = source->Encrypted;
    GroupingIdentity = source->GroupingIdentity;
    Unsynchronised = source->Unsynchronised;
    DataLengthIndicator = source->DataLengthIndicator;
    GroupIdentifier = source->GroupIdentifier;
    EncryptionMethod = source->EncryptionMethod;
    DataLengthIndicatorValue = source->DataLengthIndicatorValue;
    FDataSkipped = source->FDataSkipped;
    // Read data stays in its shared buffer: the copy costs nothing until
    // either frame changes.
    Stream = source->Stream;
    // Readers of the copy start at its first byte, wherever the position of the source stood.
    Stream.SetPosition(0);
    return true;
}

// Found by address on each call instead of being stored, because deleting an earlier frame shifts
// the later ones down. Gives -1 without a parent or when the list does not hold the frame.
int TID3v2Frame::Index() const {
    if (!Parent) return -1;
    for (std::size_t i = 0; i < Parent->Frames.size(); ++i)
        if (Parent->Frames[i].get() == this) return static_cast<int>(i);
    return -1;
}

// On success the parent's list destroys this very object, so nothing of the frame may be touched
// after true comes back.
bool TID3v2Frame::Delete() {
    const int index = Index();
    return index >= 0 && Parent->DeleteFrame(index);
}

// The two flag bytes as one big-endian number: status flags in the high
// byte, format flags in the low one.
void TID3v2Frame::DecodeFlags3() {
    // Assigning to bool turns any set bit into true: Flags 0x4080 gives FileAlterPreservation and
    // Compressed. Version 2.3 has no bits for Unsynchronised and DataLengthIndicator, so those two
    // are left as they stand.
    TagAlterPreservation = Flags & 0x8000;
    FileAlterPreservation = Flags & 0x4000;
    ReadOnly = Flags & 0x2000;
    Compressed = Flags & 0x0080;
    Encrypted = Flags & 0x0040;
    GroupingIdentity = Flags & 0x0020;
}

// Builds the number from zero, so undefined bits that came in with a file are dropped.
// Unsynchronised and DataLengthIndicator have no bit here and are lost from the header.
void TID3v2Frame::EncodeFlags3() {
    Flags = 0;
    if (TagAlterPreservation) Flags |= 0x8000;
    if (FileAlterPreservation) Flags |= 0x4000;
    if (ReadOnly) Flags |= 0x2000;
    if (Compressed) Flags |= 0x0080;
    if (Encrypted) Flags |= 0x0040;
    if (GroupingIdentity) Flags |= 0x0020;
}

// The bits sit elsewhere than in 2.3: 0x0040 means grouping here and encryption there. Flags must
// therefore be decoded with the version it was read with.
void TID3v2Frame::DecodeFlags4() {
    TagAlterPreservation = Flags & 0x4000;
    FileAlterPreservation = Flags & 0x2000;
    ReadOnly = Flags & 0x1000;
    GroupingIdentity = Flags & 0x0040;
    Compressed = Flags & 0x0008;
    Encrypted = Flags & 0x0004;
    // Only sets the flag, so a value that was already true is not undone by a clear bit.
    if (Flags & 0x0002) Unsynchronised = true;
    DataLengthIndicator = Flags & 0x0001;
}

// A compressed frame that states its length gives 0x0008 | 0x0001 = 0x0009. DataLengthIndicator
// has to be settled before this call, as BuildFrames does.
void TID3v2Frame::EncodeFlags4() {
    Flags = 0;
    if (TagAlterPreservation) Flags |= 0x4000;
    if (FileAlterPreservation) Flags |= 0x2000;
    if (ReadOnly) Flags |= 0x1000;
    if (GroupingIdentity) Flags |= 0x0040;
    if (Compressed) Flags |= 0x0008;
    if (Encrypted) Flags |= 0x0004;
    if (Unsynchronised) Flags |= 0x0002;
    if (DataLengthIndicator) Flags |= 0x0001;
}

// A view into Stream, not a copy; take it afresh after the data has been replaced.
std::span<const std::uint8_t> TID3v2Frame::Payload() const { return Stream.View(); }

// Swaps the bytes only. Size and the flags that tell how the bytes are coded are the caller's
// business.
void TID3v2Frame::ReplaceData(std::vector<std::uint8_t> bytes) { Stream = TMemoryStream(std::move(bytes)); }

// Drops the data together with the flags that described its coding, which would be wrong for new
// bytes. The status flags, the grouping flag and Size stay.
void TID3v2Frame::ClearPayload() {
    Stream.Clear();
    FDataSkipped = false;
    Compressed = false;
    Encrypted = false;
    Unsynchronised = false;
    DataLengthIndicator = false;
    DataLengthIndicatorValue = 0;
}

// Copies plain data in. The old data is dropped first, so bytes must not be a view of this frame's
// own Payload.
void TID3v2Frame::SetPayload(std::span<const std::uint8_t> bytes) {
    ClearPayload();
    if (!bytes.empty()) Stream.WriteBuffer(bytes.data(), static_cast<std::int64_t>(bytes.size()));
    Stream.SetPosition(0);
}

// Works whether or not Unsynchronised is set, so ask the flag first: a second run could take real
// zeros out. The former state is kept in FWasUnsynchronised, and DataDecoded runs last, when both
// the bytes and the flag are final.
bool TID3v2Frame::RemoveUnsynchronisation() {
    FWasUnsynchronised = Unsynchronised;
    try {
        ReplaceData(RemoveUnsynchronisationFromBytes(Payload()));
        Unsynchronised = false;
        DataDecoded();
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// Must not run on data that is already unsynchronised: FF 00 E0 would become FF 00 00 E0, and one
// removal would no longer restore it.
bool TID3v2Frame::ApplyUnsynchronisation() {
    try {
        ReplaceData(ApplyUnsynchronisationToBytes(Payload()));
        Unsynchronised = true;
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// Refuses input above the limit that DeCompress puts on its output, so a frame is not packed that
// could not be unpacked again. Empty data is refused too. On failure the payload and the flags
// stay as they were.
bool TID3v2Frame::Compress() {
    const auto in = Payload();
    if (in.empty() || in.size() > kMaxInflatedFrameSize) return false;
    try {
        // outLen goes in as the room available, the worst case for this input, and comes back from
        // compress2 as the bytes really written.
        uLongf outLen = compressBound(static_cast<uLong>(in.size()));
        std::vector<std::uint8_t> out(outLen);
        if (compress2(out.data(), &outLen, in.data(), static_cast<uLong>(in.size()), 9) != Z_OK || outLen == 0)
            return false;
        out.resize(outLen);
        // Taken before ReplaceData, because in is a view of the old payload. DeCompress later
        // holds the output to this number.
        DataLengthIndicatorValue = static_cast<std::uint32_t>(in.size());
        ReplaceData(std::move(out));
        Compressed = true;
        DataLengthIndicator = true;
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// Inflates into a separate buffer and changes the frame only when the whole stream was good; each
// false leaves the payload and the flags untouched.
bool TID3v2Frame::DeCompress() {
    const auto in = Payload();
    // The two header bytes and four checksum bytes of a zlib stream alone take more than this.
    if (in.size() <= 4) return false;
    // The stated length bounds the output when there is one; a frame that
    // inflates to more (or to less) than it says is not decoded.
    const bool haveLength = DataLengthIndicator && DataLengthIndicatorValue > 0;
    if (haveLength && DataLengthIndicatorValue > kMaxInflatedFrameSize) return false;
    std::size_t cap = haveLength ? DataLengthIndicatorValue : kMaxInflatedFrameSize;
    // Many frames of a tag together are held to the tag's limit, so that a
    // small file cannot inflate to gigabytes frame by frame.
    TID3v2Tag* root = Parent ? Parent->Root : nullptr;
    if (root) {
        // Clamping the used amount to the limit keeps the unsigned subtraction from wrapping round
        // to a huge allowance.
        const std::uint64_t left = TID3v2Tag::kMaxInflatedTagSize - std::min(root->FInflatedSize, TID3v2Tag::kMaxInflatedTagSize);
        // A stated length beyond what is left for the tag is refused before anything is inflated.
        if (haveLength && DataLengthIndicatorValue > left) return false;
        cap = static_cast<std::size_t>(std::min<std::uint64_t>(cap, left));
    }
    try {
        std::vector<std::uint8_t> out;
        // A guess of four times the input, held to the cap: 1000 bytes reserve at most 4064. A
        // large stated length thus does not claim memory by itself.
        out.reserve(std::min<std::size_t>(cap, in.size() * 4 + 64));
        z_stream z{};
        if (inflateInit(&z) != Z_OK) return false;
        z.next_in = const_cast<Bytef*>(in.data());
        z.avail_in = static_cast<uInt>(in.size());
        std::uint8_t chunk[16384];
        int rc = Z_OK;
        bool overflow = false;
        // Each round yields up to 16384 bytes. Z_STREAM_END also ends the loop, but only after its
        // last chunk has been added below.
        while (rc == Z_OK) {
            z.next_out = chunk;
            z.avail_out = sizeof chunk;
            rc = inflate(&z, Z_NO_FLUSH);
            if (rc != Z_OK && rc != Z_STREAM_END) break;
            const std::size_t got = sizeof chunk - z.avail_out;
            // Tested before the bytes are added, so out does not grow past the cap.
            if (out.size() + got > cap) {
                overflow = true;
                break;
            }
            out.insert(out.end(), chunk, chunk + got);
            if (rc == Z_OK && got == 0 && z.avail_in == 0) break;  // truncated stream
        }
        inflateEnd(&z);
        // Only a stream that reached its end counts; a truncated or damaged one leaves rc at
        // another value.
        if (overflow || rc != Z_STREAM_END) return false;
        if (haveLength && out.size() != DataLengthIndicatorValue) return false;
        // Charged to the tag only on success, so a frame that failed to decode takes nothing from
        // the frames after it.
        if (root) root->FInflatedSize += out.size();
        ReplaceData(std::move(out));
        // Cleared before DataDecoded, so that the hook meets a frame already marked as plain.
        Compressed = false;
        DataLengthIndicator = false;
        DataDecoded();
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// --- TID3v2Frames -----------------------------------------------------------

TID3v2Frames::TID3v2Frames(TID3v2Tag* root, int depth) : Root(root), FDepth(depth) {}
TID3v2Frames::~TID3v2Frames() = default;

void TID3v2Frames::DeleteAllFrames() { Frames.clear(); }

// Gives null outside the range, -1 from a failed search included. The list holds pointers, so the
// returned frame stays where it is when others are added; deleting it ends its life.
TID3v2Frame* TID3v2Frames::Frame(int index) const {
    if (index < 0 || static_cast<std::size_t>(index) >= Frames.size()) return nullptr;
    return Frames[static_cast<std::size_t>(index)].get();
}

// The class is fixed here by the identifier: later code finds chapter frames by dynamic_cast, so
// changing ID afterwards does not turn a plain frame into one. Duplicates are not refused. Returns
// the index of the new frame, the last one.
int TID3v2Frames::AddFrame(const TFrameID& frameID) {
    std::unique_ptr<TID3v2Frame> frame;
    if (std::memcmp(frameID.data(), "CHAP", 4) == 0)
        frame = std::make_unique<TID3v2FrameCHAP>(this);
    else if (std::memcmp(frameID.data(), "CTOC", 4) == 0)
        frame = std::make_unique<TID3v2FrameCTOC>(this);
    else
        frame = std::make_unique<TID3v2Frame>(this);
    frame->ID = frameID;
    // Room comes with the first frame: most loads ask about files without a tag.
    if (Frames.capacity() == 0) Frames.reserve(16);
    Frames.push_back(std::move(frame));
    return static_cast<int>(Frames.size() - 1);
}

int TID3v2Frames::AddFrame(std::u16string_view frameID) { return AddFrame(StringToFrameID(frameID)); }

// The list keeps ownership of the frame returned.
TID3v2Frame* TID3v2Frames::AddFrameEx(std::u16string_view frameID) { return Frames[static_cast<std::size_t>(AddFrame(frameID))].get(); }

// Later frames move down by one, so indexes held by the caller are stale afterwards. Out of range
// gives false, which is how the overloads below answer for an identifier that is not found.
bool TID3v2Frames::DeleteFrame(int frameIndex) {
    if (frameIndex < 0 || static_cast<std::size_t>(frameIndex) >= Frames.size()) return false;
    Frames.erase(Frames.begin() + frameIndex);
    return true;
}

// Removes the first match only; further frames with the same identifier stay.
bool TID3v2Frames::DeleteFrame(const TFrameID& frameID) { return DeleteFrame(FrameExists(frameID)); }
bool TID3v2Frames::DeleteFrame(std::u16string_view frameID) { return DeleteFrame(StringToFrameID(frameID)); }

// Gives an index, not a truth value: 0 means the first frame matched, so test for >= 0.
int TID3v2Frames::FrameExists(const TFrameID& frameID) const {
    for (std::size_t i = 0; i < Frames.size(); ++i)
        if (Frames[i]->ID == frameID) return static_cast<int>(i);
    return -1;
}

int TID3v2Frames::FrameExists(std::u16string_view frameID) const { return FrameExists(StringToFrameID(frameID)); }

// Counts this list only; frames inside chapters belong to their own lists.
int TID3v2Frames::FrameTypeCount(const TFrameID& frameID) const {
    return static_cast<int>(std::count_if(Frames.begin(), Frames.end(), [&](const auto& f) { return f->ID == frameID; }));
}

int TID3v2Frames::FrameTypeCount(std::u16string_view frameID) const { return FrameTypeCount(StringToFrameID(frameID)); }

// Pictures whose data was skipped on loading count too, since their frames are kept.
int TID3v2Frames::CoverArtCount() const { return FrameTypeCount(u"APIC"); }

void TID3v2Frames::DeleteAllCoverArts() {
    const TFrameID apic = StringToFrameID(u"APIC");
    // Runs backwards: a deletion moves the later frames down, and a forward loop would step over
    // the second of two neighbouring pictures.
    for (int i = static_cast<int>(Frames.size()) - 1; i >= 0; --i)
        if (Frames[static_cast<std::size_t>(i)]->ID == apic) DeleteFrame(i);
}

void TID3v2Frames::AssignFrames(const TID3v2Frames& source) {
    // Without this test, Clear would empty the source before it was copied.
    if (&source == this) return;
    Clear();
    for (const auto& f : source.Frames) {
        // Adding by identifier creates the right class with this list as parent; Assign then fills
        // it.
        const int i = AddFrame(f->ID);
        Frames[static_cast<std::size_t>(i)]->Assign(f.get());
    }
}

// Goes down into the lists of chapter frames as well, at any depth.
void TID3v2Frames::ReSetAlreadyParsedState() {
    for (auto& f : Frames) {
        f->AlreadyParsed = false;
        if (auto* sub = dynamic_cast<TID3v2FrameWithSubFrames*>(f.get())) sub->SubFrames->ReSetAlreadyParsedState();
    }
}

// Works from the inside out: the data of a chapter is built from its sub-frames, so the nested
// chapters must have rebuilt theirs before SetData runs on the outer one.
void TID3v2Frames::SetAllFrameDataStreams() {
    for (auto& f : Frames) {
        if (auto* chap = dynamic_cast<TID3v2FrameCHAP*>(f.get())) {
            chap->SubFrames->SetAllFrameDataStreams();
            chap->SetData();
        } else if (auto* ctoc = dynamic_cast<TID3v2FrameCTOC*>(f.get())) {
            ctoc->SubFrames->SetAllFrameDataStreams();
            ctoc->SetData();
        }
    }
}

// Payload plus the extra bytes between header and payload, without the frame header itself. In
// 2.3, a payload of 100 bytes that is compressed and grouped gives 100 + 4 + 1 = 105. An index out
// of range gives 0.
std::uint32_t TID3v2Frames::FullFrameSize(std::uint32_t frameIndex) const {
    const TID3v2Frame* f = Frame(static_cast<int>(frameIndex));
    if (!f) return 0;
    std::uint32_t size = static_cast<std::uint32_t>(f->Payload().size());
    switch (Root->MajorVersion) {
        case 2:
            break;
        case 3:
            // A 2.3 header carries the decompressed size only with compression.
            if (f->Compressed) size += 4;
            if (f->Encrypted) size += 1;
            if (f->GroupingIdentity) size += 1;
            break;
        default:
            if (f->Encrypted) size += 1;
            if (f->GroupingIdentity) size += 1;
            // Compression alone is enough for the four bytes: BuildFrames switches the length
            // indicator on for such frames when it writes them.
            if (f->DataLengthIndicator || f->Compressed) size += 4;
            break;
    }
    return size;
}

// The frames are built in memory before the stream is touched, so an error while building leaves
// nothing half written.
int TID3v2Frames::WriteAllFrames(TStream& stream) {
    try {
        const auto bytes = TID3v2FrameIO::BuildFrames(*this, Root->MajorVersion);
        if (!bytes.empty()) stream.WriteBuffer(bytes.data(), static_cast<std::int64_t>(bytes.size()));
        return id3v2Success;
    } catch (const std::exception&) {
        return id3v2WriteError;
    }
}

bool TID3v2Frames::LoadFrame(TStream& stream) { return LoadFrame(stream, stream.Size()); }

// Both the ordinary end of the frames and a failure give false.
bool TID3v2Frames::LoadFrame(TStream& stream, std::int64_t limit) {
    const TFrameRead r = TID3v2FrameIO::ReadFrame(*this, stream, limit, Root->MajorVersion);
    // Only the tag's own list marks the tag as faulty; a bad frame inside a chapter does not.
    if (r == TFrameRead::Failed && static_cast<TID3v2Frames*>(Root) == this) Root->FError = true;
    return r == TFrameRead::Ok;
}

// --- reading ----------------------------------------------------------------

namespace {

// A frame's data read from memory in a shared buffer (a chapter's data) is
// shared with it, not copied.
void TakeFrameData(TMemoryStream& into, TStream& from, std::int64_t count) {
    // Streams without bytes in memory skip the cast and are read by copying.
    if (from.MemoryBytes()) {
        auto* memory = dynamic_cast<TMemoryStream*>(&from);
        const std::int64_t at = from.Position();
        // Sharing needs the whole range to be there; a short one is left to ReadFrom below.
        if (memory && memory->SharesBuffer() && count <= memory->Size() - at) {
            into.ShareFrom(*memory, at, count);
            // Sharing reads nothing, so the position is moved by hand to where a read would have
            // left it.
            from.SetPosition(at + count);
            return;
        }
    }
    into.ReadFrom(from, count);
}

// Frames are read from a stream ...
class TStreamFrameSource {
public:
    explicit TStreamFrameSource(TStream& stream) : FStream(stream) {}
    std::int64_t Position() { return FStream.Position(); }
    void SetPosition(std::int64_t position) { FStream.SetPosition(position); }
    void Skip(std::int64_t count) { FStream.Seek(count, TSeekOrigin::soCurrent); }
    std::int64_t Read(void* buffer, std::int64_t count) { return FStream.Read(buffer, count); }
    void ReadBuffer(void* buffer, std::int64_t count) { FStream.ReadBuffer(buffer, count); }
    std::uint8_t ReadU8() { return FStream.ReadU8(); }
    std::uint32_t ReadU32BE() { return FStream.ReadU32BE(); }
    void TakeData(TMemoryStream& into, std::int64_t count) { TakeFrameData(into, FStream, count); }
    // The next `count` bytes where they lie, passed over; null here: they are read.
    const std::uint8_t* Take(std::int64_t) { return nullptr; }

private:
    TStream& FStream;
};

// ... or from bytes in memory, as a memory stream over them would give
// them; the frames' data then shares the bytes' buffer.
class TBytesFrameSource {
public:
    // Only a reference to bytes is kept, so the TFrameBytes must outlive this source. The frames
    // do not depend on it: TakeData hands them the Owner together with their range.
    TBytesFrameSource(const TFrameBytes& bytes, std::int64_t position)
        : FBytes(bytes), FData(bytes.Bytes.data()), FSize(static_cast<std::int64_t>(bytes.Bytes.size())), FPosition(position) {}
    std::int64_t Position() const { return FPosition; }
    // Never before the start; past the end, reads give nothing.
    void SetPosition(std::int64_t position) { FPosition = std::max<std::int64_t>(position, 0); }
    void Skip(std::int64_t count) { SetPosition(FPosition + count); }
    // Gives what is left when fewer bytes remain, and 0 at or past the end, as a stream would.
    std::int64_t Read(void* buffer, std::int64_t count) {
        if (count <= 0 || FPosition >= FSize) return 0;
        const std::int64_t n = std::min(count, FSize - FPosition);
        auto* out = static_cast<std::uint8_t*>(buffer);
        const std::uint8_t* in = FData + FPosition;
        // Most reads are a few header bytes, not worth a call.
        if (n <= 8) {
            for (std::int64_t i = 0; i < n; ++i) out[i] = in[i];
        } else {
            std::memcpy(out, in, static_cast<std::size_t>(n));
        }
        FPosition += n;
        return n;
    }
    // All or nothing, by exception; a count of zero or less reads nothing and succeeds.
    void ReadBuffer(void* buffer, std::int64_t count) {
        if (count > 0 && Read(buffer, count) != count) throw EReadError("Stream read error");
    }
    // The next `count` bytes where they lie, passed over; null when fewer are left.
    const std::uint8_t* Take(std::int64_t count) {
        // On null the position has not moved, so the caller can fall back on Read or ReadBuffer
        // from the same place.
        if (FPosition > FSize || count > FSize - FPosition) return nullptr;
        const std::uint8_t* at = FData + FPosition;
        FPosition += count;
        return at;
    }
    std::uint8_t ReadU8() {
        std::uint8_t b;
        ReadBuffer(&b, 1);
        return b;
    }
    std::uint32_t ReadU32BE() {
        std::uint8_t b[4];
        ReadBuffer(b, 4);
        // The first byte is the highest: 00 00 01 02 gives 258.
        return TByteCursor(b, 4).U32BE();
    }
    void TakeData(TMemoryStream& into, std::int64_t count) {
        if (count > 0 && FPosition <= FSize && count <= FSize - FPosition) {
            into.ShareBytes(FBytes.Owner, FBytes.Bytes.subspan(static_cast<std::size_t>(FPosition), static_cast<std::size_t>(count)));
            FPosition += count;
            return;
        }
        // Short: read as from a stream, which fails.
        TReadMemoryStream rest(FData, FSize);
        rest.SetPosition(FPosition);
        try {
            into.ReadFrom(rest, count);
        } catch (...) {
            // Taken over on the failing way out too, so that ReadFrame reports the position a real
            // stream would have reached.
            FPosition = rest.Position();
            throw;
        }
        FPosition = rest.Position();
    }

private:
    const TFrameBytes& FBytes;
    const std::uint8_t* FData;
    std::int64_t FSize;
    std::int64_t FPosition;
};

// True when a frame may end at `at`: the end of the frames, padding, or the
// identifier of another frame.
template <typename TSource>
bool LooksLikeFrameBoundary(TSource& source, std::int64_t at, std::int64_t limit) {
    if (at == limit) return true;
    // One to three left-over bytes are too few for an identifier and do not count as a boundary,
    // even if they are zeros.
    if (at > limit || limit - at < 4) return false;
    // The caller is in the middle of a frame, so the look ahead must leave the position as it was.
    const std::int64_t keep = source.Position();
    source.SetPosition(at);
    TFrameID id{};
    source.Read(id.data(), 4);
    source.SetPosition(keep);
    return id[0] == 0 || IsValidFrameID4(id);
}

// Some writers store version 2.4 frame sizes as plain 32-bit numbers instead
// of syncsafe ones. The plain reading is taken only when the syncsafe one
// does not land on a frame boundary and the plain one does.
template <typename TSource>
std::uint32_t FixNonSyncsafeFrameSize(TSource& source, std::int64_t dataStart, std::int64_t limit,
                                      std::uint32_t syncsafe, std::uint32_t plain) {
    // The two readings agree for sizes below 128. From there on they differ: 00 00 01 2C is 1 *
    // 128 + 44 = 172 as syncsafe and 300 as a plain number.
    if (plain == syncsafe) return syncsafe;
    if (LooksLikeFrameBoundary(source, dataStart + syncsafe, limit)) return syncsafe;
    if (LooksLikeFrameBoundary(source, dataStart + plain, limit)) return plain;
    // Neither end looks like a boundary, so the reading that version 2.4 prescribes stands.
    return syncsafe;
}

// In version 2.2 only three letters are stored, so the comparison must stop after three.
bool IsPictureFrame(const TFrameID& id, int version) {
    return version == 2 ? std::memcmp(id.data(), "PIC", 3) == 0 : std::memcmp(id.data(), "APIC", 4) == 0;
}

}  // namespace

// Both overloads run the same template through a small source class, so that streams and memory
// follow the same rules.
TFrameRead TID3v2FrameIO::ReadFrame(TID3v2Frames& frames, TStream& stream, std::int64_t limit, int version) {
    TStreamFrameSource source(stream);
    return ReadFrameFrom(frames, source, limit, version);
}

// position goes in as the start of the frame and comes back as the place where reading stopped,
// after End and Failed as well.
TFrameRead TID3v2FrameIO::ReadFrame(TID3v2Frames& frames, const TFrameBytes& bytes, std::int64_t& position, int version) {
    TBytesFrameSource source(bytes, position);
    const TFrameRead r = ReadFrameFrom(frames, source, static_cast<std::int64_t>(bytes.Bytes.size()), version);
    position = source.Position();
    return r;
}

// For a frame that is in the list already: the stream must stand just behind its identifier,
// because only the rest of the header is read here.
TFrameRead TID3v2FrameIO::ReadFrameData(TID3v2Frames& frames, TStream& stream, int index, std::int64_t limit,
                                         int version) {
    TStreamFrameSource source(stream);
    return ReadFrameDataFrom(frames, source, index, limit, version);
}

// Reads the identifier, adds a frame for it and leaves the rest to ReadFrameDataFrom. End means no
// further frame is there, Failed means one began and could not be read. The frame is added before
// its data is known, so it can remain in the list after a failure.
template <typename TSource>
TFrameRead TID3v2FrameIO::ReadFrameFrom(TID3v2Frames& frames, TSource& stream, std::int64_t limit, int version) {
    // A 2.2 header is three letters and three size bytes; later ones have four letters, four size
    // bytes and two flag bytes.
    const std::int64_t idLen = version == 2 ? 3 : 4;
    const std::int64_t headerLen = version == 2 ? 6 : 10;
    try {
        const std::int64_t start = stream.Position();
        if (limit - start < idLen) return TFrameRead::End;
        // Bytes a short read leaves out stay zero.
        TFrameID id{};
        // Fixed lengths: copies of a few bytes, not calls.
        if (const std::uint8_t* at = stream.Take(idLen)) {
            if (version == 2) std::memcpy(id.data(), at, 3);
            else std::memcpy(id.data(), at, 4);
        } else {
            stream.Read(id.data(), idLen);
        }
        // Padding ends up here, since a zero byte is no identifier character; that is a normal
        // end, not an error.
        if (!(version == 2 ? IsValidFrameID3(id) : IsValidFrameID4(id))) return TFrameRead::End;
        // A valid identifier with its header cut off is an error, unlike the missing identifier
        // above.
        if (limit - start < headerLen) return TFrameRead::Failed;
        return ReadFrameDataFrom(frames, stream, frames.AddFrame(id), limit, version);
    } catch (const std::exception&) {
        return TFrameRead::Failed;
    }
}

bool TID3v2Frames::LoadFrameData(TStream& stream, int frameIndex) {
    if (!Frame(frameIndex)) return false;
    return TID3v2FrameIO::ReadFrameData(*this, stream, frameIndex, stream.Size(), Root->MajorVersion) == TFrameRead::Ok;
}

// Enters just behind the identifier and reads size and flags, then the extra header bytes, then
// the data. Sizes count from dataStart, so the extra bytes are part of the stated size and are
// taken off again before the data is read. For version 2.4 the middle part may run twice, once for
// each way of reading the size.
template <typename TSource>
TFrameRead TID3v2FrameIO::ReadFrameDataFrom(TID3v2Frames& frames, TSource& stream, int index, std::int64_t limit,
                                             int version) {
    const std::int64_t idLen = version == 2 ? 3 : 4;
    const std::int64_t headerLen = version == 2 ? 6 : 10;
    try {
        TID3v2Frame& f = *frames.Frames[static_cast<std::size_t>(index)];
        const TFrameID id = f.ID;
        std::uint8_t raw[6]{};
        const std::int64_t dataStart = stream.Position() + headerLen - idLen;
        // Later tests convert limit - dataStart to an unsigned number, so it must not be negative.
        if (dataStart > limit) return TFrameRead::Failed;
        if (const std::uint8_t* at = stream.Take(headerLen - idLen)) {
            if (version == 2) std::memcpy(raw, at, 3);
            else std::memcpy(raw, at, 6);
        } else {
            stream.ReadBuffer(raw, headerLen - idLen);
        }
        const TByteCursor header(raw, static_cast<std::size_t>(headerLen - idLen));
        // A 2.4 size whose plain reading differs is checked against the
        // frame boundary after the data was read when the syncsafe reading
        // fits: the bytes behind a large frame then come along with its
        // data instead of costing a read of their own.
        std::uint32_t plainSize = 0, syncsafeSize = 0;
        if (version == 2) {
            // Version 2.2 has no flag bytes, so Flags keeps its value from the new frame.
            f.Size = header.U24BEAt(0);
        } else if (version == 3) {
            f.Size = header.U32BEAt(0);
            f.Flags = header.U16BEAt(4);
        } else {
            const std::uint32_t syncsafe = TByteCursor(raw, 4).SyncSafe32();
            const std::uint32_t plain = header.U32BEAt(0);
            // Six bytes cover every extra header field, so the frame is kept.
            if (plain != syncsafe && syncsafe >= 6 && syncsafe <= static_cast<std::uint64_t>(limit - dataStart)) {
                f.Size = syncsafe;
                syncsafeSize = syncsafe;
                // Doubles as the mark that the boundary check is still due. It cannot be zero
                // here, because a plain size of zero would equal the syncsafe one.
                plainSize = plain;
            } else {
                // Reached when the two readings agree, or when the syncsafe one is too small or
                // too long to be tried first; the boundaries are then looked at before any data is
                // read.
                f.Size = FixNonSyncsafeFrameSize(stream, dataStart, limit, syncsafe, plain);
            }
            f.Flags = header.U16BEAt(4);
        }

        // Most frames of a tag read in one go have no flags and fit: their
        // flags stay clear on the new frame and no extra header bytes come.
        if constexpr (std::is_same_v<TSource, TBytesFrameSource>) {
            // An open size question, tag-wide unsynchronisation or a top-level picture that is to
            // be skipped needs the longer way below.
            if (version >= 3 && f.Flags == 0 && plainSize == 0 && !frames.Root->Unsynchronised && f.Size > 0 &&
                f.Size <= static_cast<std::uint64_t>(limit - dataStart) &&
                (frames.Root->ParseCoverArts || static_cast<TID3v2Frames*>(frames.Root) != &frames ||
                 !IsPictureFrame(id, version))) {
                stream.TakeData(f.Stream, f.Size);
                f.DataDecoded();
                return TFrameRead::Ok;
            }
        }
        TFrameRead result = TFrameRead::Ok;
        // Runs twice at most, since plainSize is zeroed before the repeat.
        for (;;) {
            if (f.Size > static_cast<std::uint64_t>(limit - dataStart)) {
                // Over-long: the frame stays, empty, and reading ends here.
                f.Size = 0;
                result = TFrameRead::Failed;
            } else if (f.Size > 0) {
                std::uint32_t extra = 0;
                // 2.2 and 2.3 frames take unsynchronisation from the tag.
                if (version <= 3 && frames.Root->Unsynchronised && static_cast<TID3v2Frames*>(frames.Root) == &frames) f.Unsynchronised = true;
                if (version == 3) {
                    f.DecodeFlags3();
                    // With all three flags set this is 4 + 1 + 1 = 6 bytes.
                    extra = (f.Compressed ? 4 : 0) + (f.Encrypted ? 1 : 0) + (f.GroupingIdentity ? 1 : 0);
                } else if (version == 4) {
                    f.DecodeFlags4();
                    // The tag-wide flag of 2.4 marks every top-level frame.
                    if (frames.Root->Unsynchronised && static_cast<TID3v2Frames*>(frames.Root) == &frames) f.Unsynchronised = true;
                    extra = (f.GroupingIdentity ? 1 : 0) + (f.Encrypted ? 1 : 0) + (f.DataLengthIndicator ? 4 : 0);
                }
                if (f.Size < extra) {
                    // The header's extra bytes cannot be there: not a frame.
                    frames.Frames.erase(frames.Frames.begin() + index);
                    return TFrameRead::Failed;
                }
                if (version == 3) {
                    if (f.Compressed) {
                        // Version 2.3 puts the length first, then encryption, then group, and
                        // stores the length as a plain number. Version 2.4 has the opposite order
                        // and a syncsafe length.
                        f.DataLengthIndicatorValue = stream.ReadU32BE();
                        // Has no flag bit in 2.3; it is set so that DeCompress holds the output to
                        // the length just read.
                        f.DataLengthIndicator = true;
                    }
                    if (f.Encrypted) f.EncryptionMethod = stream.ReadU8();
                    if (f.GroupingIdentity) f.GroupIdentifier = stream.ReadU8();
                } else if (version == 4) {
                    if (f.GroupingIdentity) f.GroupIdentifier = stream.ReadU8();
                    if (f.Encrypted) f.EncryptionMethod = stream.ReadU8();
                    if (f.DataLengthIndicator) {
                        std::uint8_t dli[4];
                        stream.ReadBuffer(dli, 4);
                        DecodeSyncSafeInteger(dli, 4, f.DataLengthIndicatorValue);
                    }
                }
                // From here on Size is the length of the payload alone.
                f.Size -= extra;
                // Pictures of the tag itself may be skipped; those inside a
                // chapter are in memory already and must survive its rebuilding.
                const bool topLevel = static_cast<TID3v2Frames*>(frames.Root) == &frames;
                if (!frames.Root->ParseCoverArts && topLevel && IsPictureFrame(id, version)) {
                    stream.Skip(f.Size);
                    // Tells a picture left out on purpose from one that was empty in the file.
                    f.FDataSkipped = f.Size > 0;
                } else if (f.Size > 0) {
                    stream.TakeData(f.Stream, f.Size);
                }
            }
            if (plainSize != 0) {
                // The syncsafe reading stands unless only the plain one ends on
                // a frame boundary; then the frame is read again that way.
                const std::uint32_t plain = plainSize;
                // Cleared before the decision, so the second pass cannot ask again.
                plainSize = 0;
                // With the size bytes 00 00 01 2C, a frame of 300 bytes is first read as 172. If
                // no identifier, padding or end lies at 172 but one does at 300, the plain number
                // was meant.
                if (!LooksLikeFrameBoundary(stream, dataStart + syncsafeSize, limit) &&
                    LooksLikeFrameBoundary(stream, dataStart + plain, limit)) {
                    // Back to the first byte after the header, so the extra bytes are read again
                    // too. The plain size passed the boundary test, so it lies within the limit
                    // and does not run into the over-long branch.
                    stream.SetPosition(dataStart);
                    f.Size = plain;
                    continue;
                }
            }
            break;
        }
        if (version == 2) {
            // The picture of a "PIC" frame is rebuilt from plain data.
            if (f.Unsynchronised) f.RemoveUnsynchronisation();
            // Also done for an over-long frame that was emptied above, so that it still gets its
            // four-letter identifier.
            frames.Convertv2Tov3(index);
        }
        // Chapter frames read their fields from the data now.
        if (result == TFrameRead::Ok) f.DataDecoded();
        return result;
    } catch (const std::exception&) {
        return TFrameRead::Failed;
    }
}

// Renames a 2.2 frame to its later identifier. The fourth byte must be zero, so a frame already
// converted is left alone and gives false. Identifiers that are not in the table keep three
// letters, and BuildFrames passes over them.
bool TID3v2Frames::Convertv2Tov3(int frameIndex) {
    static constexpr const char* kTable[][2] = {
        {"PIC", "APIC"}, {"BUF", "RBUF"}, {"CNT", "PCNT"}, {"COM", "COMM"}, {"CRA", "AENC"}, {"ETC", "ETCO"},
        {"EQU", "EQUA"}, {"GEO", "GEOB"}, {"GP1", "GRP1"}, {"IPL", "TIPL"}, {"LNK", "LINK"}, {"MCI", "MCDI"},
        {"MLL", "MLLT"}, {"MVI", "MVIN"}, {"MVN", "MVNM"}, {"POP", "POPM"}, {"REV", "RVRB"}, {"RVA", "RVAD"},
        {"SLT", "SYLT"}, {"STC", "SYTC"}, {"TAL", "TALB"}, {"TBP", "TBPM"}, {"TCM", "TCOM"}, {"TCO", "TCON"},
        {"TCP", "TCMP"}, {"TCR", "TCOP"}, {"TDA", "TDAT"}, {"TDY", "TDLY"}, {"TEN", "TENC"}, {"TFT", "TFLT"},
        {"TIM", "TIME"}, {"TKE", "TKEY"}, {"TLA", "TLAN"}, {"TLE", "TLEN"}, {"TMT", "TMED"}, {"TOA", "TOPE"},
        {"TOF", "TOFN"}, {"TOL", "TOLY"}, {"TOR", "TORY"}, {"TOT", "TOAL"}, {"TP1", "TPE1"}, {"TP2", "TPE2"},
        {"TP3", "TPE3"}, {"TP4", "TPE4"}, {"TPA", "TPOS"}, {"TPB", "TPUB"}, {"TRC", "TSRC"}, {"TRD", "TRDA"},
        {"TRK", "TRCK"}, {"TRN", "TRSN"}, {"TRO", "TRSO"}, {"TS2", "TSO2"}, {"TSA", "TSOA"}, {"TSC", "TSOC"},
        {"TSI", "TSIZ"}, {"TSP", "TSOP"}, {"TSS", "TSSE"}, {"TST", "TSOT"}, {"TT1", "TIT1"}, {"TT2", "TIT2"},
        {"TT3", "TIT3"}, {"TXT", "TEXT"}, {"TXX", "TXXX"}, {"TYE", "TYER"}, {"UFI", "UFID"}, {"ULT", "USLT"},
        {"WAF", "WOAF"}, {"WAR", "WOAR"}, {"WAS", "WOAS"}, {"WCM", "WCOM"}, {"WCP", "WCOP"}, {"WPB", "WPUB"},
        {"WXX", "WXXX"},
    };
    TID3v2Frame* f = Frame(frameIndex);
    if (!f) return false;
    for (const auto& row : kTable) {
        if (std::memcmp(f->ID.data(), row[0], 3) == 0 && f->ID[3] == 0) {
            std::memcpy(f->ID.data(), row[1], 4);
            // Asks the table row, since the frame's own identifier has just been overwritten. The
            // return value tells of the renaming only, not of whether the picture could be
            // rebuilt.
            if (std::memcmp(row[0], "PIC", 3) == 0) Convertv2PICtoAPIC(frameIndex);
            return true;
        }
    }
    return false;
}

// A PIC frame holds the encoding, a three-letter format such as "JPG", the picture type, the
// description and the picture. APIC wants a MIME type instead of the format, so the fields are
// read out and the whole frame is built anew.
bool TID3v2Frames::Convertv2PICtoAPIC(int frameIndex) {
    TID3v2Frame* f = Frame(frameIndex);
    if (!f || f->Stream.Size() == 0) return false;
    try {
        TStream& s = f->Stream;
        s.SetPosition(0);
        const std::uint8_t encoding = ReadTextEncoding(s);
        std::uint8_t format[3]{};
        ReadZeroFilled(s, format, 3);
        std::u16string mime;
        // Zero bytes, whether stored or filled in after a short read, do not become part of the
        // format name.
        for (auto c : format)
            if (c != 0) mime.push_back(char16_t(c));
        mime = PictureMIMETypeFromExtension(UpperCaseAscii(mime));
        std::uint8_t pictureType = 0;
        ReadZeroFilled(s, &pictureType, 1);
        std::u16string description;
        bool bigEndian = false;
        ReadEncodedString(s, encoding, &bigEndian, description);
        // Held to the data's end, because the copy below starts at this offset; data that ends in
        // the description gives an empty picture.
        const std::int64_t pictureStart = std::min(s.Position(), s.Size());
        // A copy: the payload it comes from is about to be replaced.
        const auto payload = f->Payload();
        TMemoryStream picture(std::vector<std::uint8_t>(payload.begin() + pictureStart, payload.end()));
        return SetCoverPictureFromStream(frameIndex, description, picture, mime, pictureType);
    } catch (const std::exception&) {
        return false;
    }
}

// --- writing ----------------------------------------------------------------

namespace {

// Splits one string of the given encoding at the position; returns its bytes
// (without terminator) and whether a terminator followed.
struct TRawString {
    // A view into the frame's data, valid only as long as that data is.
    std::span<const std::uint8_t> Bytes;
    bool Terminated = false;
};

// Moves pos behind the string and its terminator. UTF-16 is searched in steps of two from the
// start of the string: in 41 00 00 00 the zeros at offsets 1 and 2 are not a terminator, the pair
// at offset 2 is.
TRawString TakeString(std::span<const std::uint8_t> data, std::size_t& pos, std::uint8_t encoding) {
    const std::size_t unit = (encoding == 1 || encoding == 2) ? 2 : 1;
    std::size_t i = pos;
    while (i + unit <= data.size()) {
        const bool zero = unit == 1 ? data[i] == 0 : (data[i] == 0 && data[i + 1] == 0);
        if (zero) {
            TRawString r{data.subspan(pos, i - pos), true};
            pos = i + unit;
            return r;
        }
        i += unit;
    }
    // No terminator: all the rest belongs to the string, an odd last byte included.
    TRawString r{data.subspan(pos), false};
    pos = data.size();
    return r;
}

// One string of encoding 2 (UTF-16 big-endian) or 3 (UTF-8) as version 2.3
// can hold it: UTF-16 with a byte-order mark.
void AppendAsUtf16WithBOM(std::vector<std::uint8_t>& out, const TRawString& s, std::uint8_t encoding) {
    // UTF-16BE only needs the mark FE FF in front; its bytes stay in their order. UTF-8 is decoded
    // and written little-endian behind FF FE. An empty string gets its mark as well.
    if (encoding == 2) {
        out.push_back(0xFE);
        out.push_back(0xFF);
        out.insert(out.end(), s.Bytes.begin(), s.Bytes.end());
    } else {
        out.push_back(0xFF);
        out.push_back(0xFE);
        const auto le = StringToUtf16LEBytes(Utf8ToUtf16(s.Bytes));
        out.insert(out.end(), le.begin(), le.end());
    }
    // Written only when the source had one, so a last string that ran to the end of the frame
    // still does.
    if (s.Terminated) {
        out.push_back(0);
        out.push_back(0);
    }
}

// Version 2.3 knows only encodings 0 and 1. Frames whose layout is known get
// their UTF-8 and UTF-16BE strings rewritten as UTF-16 with a byte-order mark;
// everything else is written as it is.
std::vector<std::uint8_t> TextForVersion3(const TFrameID& id, std::span<const std::uint8_t> data) {
    // An empty result means that the frame is to be written as it is: the encoding already suits
    // 2.3, the layout is not known, or the data is too short for it.
    std::vector<std::uint8_t> out;
    if (data.empty() || (data[0] != 2 && data[0] != 3)) return out;
    auto is = [&](const char* s) { return std::memcmp(id.data(), s, 4) == 0; };
    // Layout: fixed bytes after the encoding byte, then `strings` strings
    // (-1: strings to the end), then raw bytes to the end.
    std::size_t fixedBefore = 0;
    int strings = -1;
    bool latin1Field = false;  // a single-byte string (MIME type) before the fixed bytes
    std::size_t fixedAfterLatin1 = 0;
    if (is("COMM") || is("USLT") || is("USER")) {
        // The three language bytes.
        fixedBefore = 3;
    } else if (is("WXXX")) {
        // Only the description is text; the URL behind it is copied raw.
        strings = 1;
    } else if (is("APIC")) {
        latin1Field = true;
        // The picture type byte, which sits between the MIME type and the description.
        fixedAfterLatin1 = 1;
        strings = 1;
    } else if (is("GEOB")) {
        latin1Field = true;
        // File name and description; the object behind them is copied raw.
        strings = 2;
    } else if (id[0] == 'T') {
        // Text frames, TXXX, TIPL, TMCL: strings to the end.
    } else {
        // In a frame of unknown layout the first byte may be 2 or 3 by chance, so nothing is
        // rewritten.
        return out;
    }
    const std::uint8_t encoding = data[0];
    std::size_t pos = 1;
    // Encoding 1 is UTF-16 with a byte-order mark.
    out.push_back(1);
    if (fixedBefore > 0) {
        if (data.size() < pos + fixedBefore) return {};
        out.insert(out.end(), data.begin() + 1, data.begin() + 1 + fixedBefore);
        pos += fixedBefore;
    }
    if (latin1Field) {
        const std::size_t from = pos;
        // Read with encoding 0 whatever the frame states, since the MIME type is a single-byte
        // string.
        const TRawString mime = TakeString(data, pos, 0);
        if (!mime.Terminated || data.size() < pos + fixedAfterLatin1) return {};
        pos += fixedAfterLatin1;
        // Copies the MIME type, its terminator and the fixed byte in one go.
        out.insert(out.end(), data.begin() + from, data.begin() + pos);
    }
    // A text frame 03 41 00 42 holds two strings, the second without terminator, and becomes 01 FF
    // FE 41 00 00 00 FF FE 42 00.
    for (int n = 0; (strings < 0 || n < strings) && pos < data.size(); ++n)
        AppendAsUtf16WithBOM(out, TakeString(data, pos, encoding), encoding);
    out.insert(out.end(), data.begin() + pos, data.end());
    return out;
}


// Length of the data once unsynchronisation is undone.
std::uint32_t DecodedLength(std::span<const std::uint8_t> data) {
    // Applies the same rule as RemoveUnsynchronisationFromBytes without building the result, so
    // the two must change together: FF 00 E0 counts 2.
    std::uint32_t n = 0;
    bool lastWasFF = false;
    for (auto b : data) {
        if (!(lastWasFF && b == 0)) ++n;
        lastWasFF = b == 0xFF;
    }
    return n;
}

}  // namespace

// Any version but 4 is written as 2.3, so tags read as 2.2 move up. The frames are not left
// untouched: flags are encoded anew, chapter data is rebuilt and length indicators are brought up
// to date. The stored payloads of other frames stay as they are; conversions go to the output
// only.
std::vector<std::uint8_t> TID3v2FrameIO::BuildFrames(TID3v2Frames& frames, int version) {
    version = version == 4 ? 4 : 3;
    std::vector<std::uint8_t> out;
    for (auto& fp : frames.Frames) {
        TID3v2Frame& f = *fp;
        // Frames with an unconverted identifier or without data put out nothing, among them
        // pictures whose data was skipped on loading.
        if (!IsValidFrameID4(f.ID) || f.Stream.Size() == 0) continue;
        // Chapter frames are rebuilt so that their sub-frames carry headers of
        // the version written.
        if (auto* chap = dynamic_cast<TID3v2FrameCHAP*>(&f)) {
            chap->SetData(version);
        } else if (auto* ctoc = dynamic_cast<TID3v2FrameCTOC*>(&f)) {
            if (!ctoc->SetData(version)) throw EID3v2Encoding("A CTOC frame lists more than 255 children");
        }
        // Asked again, because SetData has just rebuilt the data of chapter frames.
        if (f.Stream.Size() == 0) continue;

        std::span<const std::uint8_t> payload = f.Payload();
        // Owns the bytes that payload points to after a conversion, so it must live until the
        // frame has been copied to out.
        std::vector<std::uint8_t> converted;
        if (version == 3) {
            // 2.3 has no frame-level unsynchronisation: the frame goes out
            // plain (the tag-wide flag covers the whole body).
            if (f.Unsynchronised) {
                converted = RemoveUnsynchronisationFromBytes(payload);
                payload = converted;
            }
            // Compressed or encrypted bytes cannot be read as text, so such frames keep their
            // encoding.
            if (!f.Compressed && !f.Encrypted) {
                auto text = TextForVersion3(f.ID, payload);
                if (!text.empty()) {
                    // The text was built from payload, which may point into converted; the old
                    // bytes are let go only now that the new ones are complete.
                    converted = std::move(text);
                    payload = converted;
                }
            }
            f.EncodeFlags3();
        } else {
            // Compressed 2.4 frames must state their decompressed length.
            if (f.Compressed) f.DataLengthIndicator = true;
            // For plain data the length is counted afresh, as the value from loading may be out of
            // date. For compressed or encrypted data it cannot be told from the bytes here, so the
            // stored value is trusted.
            if (f.DataLengthIndicator && !f.Compressed && !f.Encrypted)
                f.DataLengthIndicatorValue = f.Unsynchronised ? DecodedLength(payload) : static_cast<std::uint32_t>(payload.size());
            f.EncodeFlags4();
        }

        // The extra fields must keep the order in which ReadFrameDataFrom takes them: length,
        // encryption, group for 2.3 and the reverse for 2.4.
        TByteBuilder extra;
        if (version == 3) {
            if (f.Compressed) extra.U32BE(f.DataLengthIndicatorValue);
            if (f.Encrypted) extra.U8(f.EncryptionMethod);
            if (f.GroupingIdentity) extra.U8(f.GroupIdentifier);
        } else {
            if (f.GroupingIdentity) extra.U8(f.GroupIdentifier);
            if (f.Encrypted) extra.U8(f.EncryptionMethod);
            if (f.DataLengthIndicator) extra.SyncSafe32(f.DataLengthIndicatorValue);
        }
        // Sixty-four bits, so the sums below cannot wrap. The stated size covers the extra bytes
        // but not the ten header bytes.
        const std::uint64_t frameSize = extra.Size() + payload.size();
        if (frameSize > TID3v2Tag::kMaxTagBodySize || out.size() + 10 + frameSize > TID3v2Tag::kMaxTagBodySize)
            throw EID3v2Encoding("The tag is larger than an ID3v2 header can state");
        TByteBuilder header(10);
        header.Bytes(f.ID.data(), f.ID.size());
        // A size of 300 is stored as 00 00 01 2C in 2.3 and as 00 00 02 2C in 2.4, where 2 * 128 +
        // 44 makes 300.
        if (version == 3)
            header.U32BE(static_cast<std::uint32_t>(frameSize));
        else
            header.SyncSafe32(static_cast<std::uint32_t>(frameSize));
        header.U16BE(f.Flags);
        out.insert(out.end(), header.Data().begin(), header.Data().end());
        out.insert(out.end(), extra.Data().begin(), extra.Data().end());
        out.insert(out.end(), payload.begin(), payload.end());
    }
    return out;
}

// --- checks -----------------------------------------------------------------------

TID3v2FrameErrors TID3v2Frames::CheckValidFrame(int frameIndex) {
    // Stays empty for an index out of range, so the caller cannot tell a missing frame from a good
    // one by the result.
    TID3v2FrameErrors errors;
    TID3v2Frame* f = Frame(frameIndex);
    if (!f) return errors;
    // Without a tag the rules of 2.3 apply.
    const int version = Root ? Root->MajorVersion : 3;
    const auto payloadSize = static_cast<std::uint64_t>(f->Stream.Size());
    if (version == 2) {
        // The size field of 2.2 has three bytes, so 0xFFFFFF is the largest it can hold. The
        // length of the data and the stated Size are tested apart, as the two can differ after an
        // edit.
        if (payloadSize >= 0x1000000) errors.Include(id3v2feContentToLarge);
        if (f->Size > 0xFFFFFF) errors.Include(id3v2feSizeSpecifiedToLarge);
    } else {
        if (!IsValidFrameID4(f->ID)) errors.Include(id3v2feInvalidFrameID);
        // The flag bits each version leaves undefined.
        if (version == 3 && (f->Flags & 0x1F1F) != 0) errors.Include(id3v2feInvalidFlags);
        // The six status and format flags of 2.4, with the length indicator, occupy 0x704F; this
        // mask is the remainder. Flags is tested as last read or encoded, not as the bool fields
        // stand now.
        if (version == 4 && (f->Flags & 0x8FB0) != 0) errors.Include(id3v2feInvalidFlags);
        // The largest number four syncsafe bytes can hold, 28 bits. The same limit is put on 2.3,
        // although its plain field could state more.
        if (payloadSize > 0x0FFFFFFF) errors.Include(id3v2feContentToLarge);
        if (f->Size > 0x0FFFFFFF) errors.Include(id3v2feSizeSpecifiedToLarge);
    }
    // Comes first, because the test for the text encoding reads the first byte of the payload.
    if (payloadSize == 0) {
        errors.Include(id3v2feNoContent);
    } else if (f->ID[0] == 'T' && f->Payload()[0] > 3) {
        errors.Include(id3v2feInvalidTextEncoding);
    }
    return errors;
}
