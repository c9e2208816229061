// Pieces of the ID3v2 codec shared between its source files.
#pragma once

#include "platform/rtl/Stream.h"
#include "taglib/id3ape/ID3v2Frames.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// A tag or frame that cannot be encoded: over the 2^28-byte limit of the
// header, or a table of contents with more children than one byte counts.
class EID3v2Encoding : public EStreamError {
public:
    using EStreamError::EStreamError;
};

// Frame-level reading and writing (ID3v2Frames.cpp), shared by the tag and
// the chapter frames.
enum class TFrameRead { Ok, End, Failed };
// Frames in memory, in a buffer that the frames read from them share.
struct TFrameBytes {
    std::shared_ptr<const std::uint8_t[]> Owner;
    std::span<const std::uint8_t> Bytes;
};
class TID3v2FrameIO {
public:
    // Reads one frame for the given version; Failed when its header or size
    // does not fit the bytes left (the frame is then not kept).
    static TFrameRead ReadFrame(TID3v2Frames& frames, TStream& stream, std::int64_t limit, int version);
    // The same from the bytes at `position` (moved on as a stream's would),
    // up to their end; the frames' data shares their buffer.
    static TFrameRead ReadFrame(TID3v2Frames& frames, const TFrameBytes& bytes, std::int64_t& position, int version);
    static TFrameRead ReadFrameData(TID3v2Frames& frames, TStream& stream, int frameIndex, std::int64_t limit,
                                    int version);
    // The frames as written for a version (no tag header, no padding).
    static std::vector<std::uint8_t> BuildFrames(TID3v2Frames& frames, int version);

private:
    template <typename TSource>
    static TFrameRead ReadFrameFrom(TID3v2Frames& frames, TSource& source, std::int64_t limit, int version);
    template <typename TSource>
    static TFrameRead ReadFrameDataFrom(TID3v2Frames& frames, TSource& source, int frameIndex, std::int64_t limit,
                                        int version);
};

// Host files (ID3v2Hosts.cpp): removal of a tag held in a WAVE, RF64, AIFF,
// DSF or DSDIFF host. Result 2 when the file or stream is no such host or
// holds no tag.
int RemoveID3v2FromHostFile(const std::filesystem::path& fileName);
int RemoveID3v2FromHostStream(TStream& stream);

// --- frame payloads (ID3v2Payload.cpp) -------------------------------------

namespace id3v2payload {

// teUnicode, teUTF8 or teANSI.
bool ValidEncoding(TID3v2TextEncoding encoding);
// The encoding byte a setter writes for the encoding.
std::uint8_t EncodingByte(TID3v2TextEncoding encoding);

// Collects the bytes of a new payload.
class TBuilder {
public:
    void Byte(std::uint8_t b) { Data.push_back(b); }
    void Bytes(std::span<const std::uint8_t> bytes) { Data.insert(Data.end(), bytes.begin(), bytes.end()); }
    void U16BE(std::uint16_t v);
    void U32BE(std::uint32_t v);
    void U32LE(std::uint32_t v);
    void Bom() {
        Byte(0xFF);
        Byte(0xFE);
    }
    // The text in the encoding (teUnicode: UTF-16 little-endian, with the
    // byte-order mark when `bom`), then its terminator when `terminate`.
    void Text(std::u16string_view text, TID3v2TextEncoding encoding, bool bom, bool terminate);
    // The text in the ANSI code page.
    void Ansi(std::u16string_view text, bool terminate);
    // The low 8 bits of each character.
    void Low8(std::u16string_view text, bool terminate);
    void Terminator(TID3v2TextEncoding encoding);

    std::vector<std::uint8_t> Data;
};

// One string of a payload in the encoding byte's encoding (the byte order
// of encoding 1 carried in `bigEndian`); whether a terminator ended it.
std::u16string ReadString(TStream& stream, std::uint8_t encoding, bool& bigEndian, bool* terminated = nullptr);
// The bytes up to a zero byte or the end; the zero byte is consumed.
std::vector<std::uint8_t> ReadZeroTerminatedBytes(TStream& stream);
// A single-byte field read as encoding 0.
std::u16string ReadSingleByteString(TStream& stream);
// The bytes from the position to the end.
std::vector<std::uint8_t> ReadRest(TStream& stream);
// UTF-8 bytes; bytes that are not UTF-8 are read as encoding 0.
std::u16string Utf8OrSingleByte(std::span<const std::uint8_t> bytes);
// The decimal digits of a non-negative value, zero-padded to `digits`.
std::u16string ZeroPadded(int value, std::size_t digits);
// The values of a text payload from the position, each appended after a line
// break when text was gathered before it.
void ReadValues(TStream& stream, std::uint8_t encoding, bool& bigEndian, std::u16string& result);
// The same over a payload in memory, from `position`; gives the position
// behind the values.
std::int64_t ReadValues(std::span<const std::uint8_t> payload, std::int64_t position, std::uint8_t encoding,
                        bool& bigEndian, std::u16string& result);

// --- payload layouts ---------------------------------------------------------
// Each layout is read by its getters and built by its setters. Read fills the
// fields in payload order from the stream's position, so that what was read
// before a short field stays; it throws at the field that cannot be read.
// Build writes a whole payload from the fields a setter takes.

// COMM and USLT: encoding, language, description, text.
struct TContentLayout {
    std::uint8_t Encoding = 0;
    TLanguageID Language{};
    std::u16string Description;
    std::u16string Text;
    void Read(TStream& stream);
    static void Build(TBuilder& b, TID3v2TextEncoding encoding, const TLanguageID& language,
                      std::u16string_view description, std::u16string_view text);
};

// TXXX: encoding, description, values (read as lines).
struct TUserTextLayout {
    std::uint8_t Encoding = 0;
    std::u16string Description;
    std::u16string Values;
    void Read(TStream& stream);
    // The first value carries the byte-order mark of encoding 1.
    static void Build(TBuilder& b, TID3v2TextEncoding encoding, std::u16string_view description,
                      std::span<const std::u16string> values);
};

// WXXX: encoding, description, single-byte link (UTF-8 in a UTF-8 frame).
struct TUserURLLayout {
    std::uint8_t Encoding = 0;
    std::u16string Description;
    std::u16string URL;
    void Read(TStream& stream);
    static void Build(TBuilder& b, TID3v2TextEncoding encoding, std::u16string_view description,
                      std::u16string_view url);
};

// USER: encoding, language, terms (written as UTF-16 without terminator).
struct TTermsLayout {
    std::uint8_t Encoding = 0;
    TLanguageID Language{};
    std::u16string Text;
    void Read(TStream& stream);
    static void Build(TBuilder& b, const TLanguageID& language, std::u16string_view text);
};

// APIC: encoding, MIME type, picture type, description, picture bytes; with
// where each field starts.
struct TPictureLayout {
    std::uint8_t Encoding = 0;
    std::u16string MIMEType;
    int CoverType = 0;
    std::u16string Description;
    std::int64_t MIMEOffset = 0;
    std::int64_t DescriptionOffset = 0;
    std::int64_t PictureOffset = 0;
    // From the payload's start; the picture bytes are not read.
    void Read(TStream& stream);
    // The fields before the picture bytes.
    static void BuildHeader(TBuilder& b, TID3v2TextEncoding encoding, std::u16string_view mimeType, int coverType,
                            std::u16string_view description);
};

// GEOB: encoding, MIME type, file name, description, object bytes.
struct TObjectLayout {
    std::uint8_t Encoding = 0;
    std::u16string MIMEType;
    std::u16string FileName;
    std::u16string Description;
    std::vector<std::uint8_t> Object;
    void Read(TStream& stream);
    // Written with encoding 1, each string with its byte-order mark.
    static void Build(TBuilder& b, std::u16string_view mimeType, std::u16string_view fileName,
                      std::u16string_view description, std::span<const std::uint8_t> object);
};

// UFID: owner, identifier bytes.
struct TUniqueIDLayout {
    std::u16string Owner;
    std::vector<std::uint8_t> Identifier;
    void Read(TStream& stream);
    static void Build(TBuilder& b, std::u16string_view owner, std::u16string_view identifier);
};

// POPM: e-mail, rating, counter (optional; big-endian of any length).
struct TPopularimeterLayout {
    std::u16string Email;
    std::uint8_t Rating = 0;
    std::uint32_t Counter = 0;
    // False until the counter was read; an unreadable one reads 0xFFFFFFFF.
    bool CounterRead = false;
    void Read(TStream& stream);
    // A zero counter is left out.
    static void Build(TBuilder& b, std::u16string_view email, std::uint8_t rating, std::uint32_t counter);
};

// OWNE: encoding, price, date of purchase (eight characters), seller.
struct TOwnershipLayout {
    std::uint8_t Encoding = 0;
    std::u16string Price;
    std::u16string Date;
    std::u16string Seller;
    void Read(TStream& stream);
    // Written with encoding 1; the seller without terminator.
    static void Build(TBuilder& b, std::u16string_view price, std::u16string_view date, std::u16string_view seller);
};

// AENC: owner, preview start and length, encryption info bytes.
struct TAudioEncryptionLayout {
    std::u16string Owner;
    std::uint16_t PreviewStart = 0;
    std::uint16_t PreviewLength = 0;
    std::vector<std::uint8_t> Info;
    void Read(TStream& stream);
    static void Build(TBuilder& b, std::u16string_view owner, std::uint16_t previewStart, std::uint16_t previewLength,
                      std::span<const std::uint8_t> info);
};

// Reads a layout from the start of the frame's payload; false when a field
// could not be read (the fields read before it stay). The payload's position
// is back at its start afterwards.
template <typename TLayout>
bool ReadLayout(TID3v2Frame& frame, TLayout& layout) {
    bool complete = false;
    try {
        frame.Stream.SetPosition(0);
        layout.Read(frame.Stream);
        complete = true;
    } catch (const std::exception&) {
    }
    frame.Stream.SetPosition(0);
    return complete;
}

// A counter of POPM and PCNT: the bytes to the end, big-endian; a longer
// counter keeps its last four bytes.
std::uint32_t ReadCounter(TStream& stream);

}  // namespace id3v2payload

template <typename TBuild>
bool TID3v2Frames::WriteNewPayload(int frameIndex, TBuild&& build) {
    if (!Frame(frameIndex)) return false;
    try {
        id3v2payload::TBuilder b;
        if (!build(b)) return false;
        return WritePayload(frameIndex, b.Data);
    } catch (const std::exception&) {
        return false;
    }
}

template <typename TSet>
bool TID3v2Frames::ForWriting(std::u16string_view frameID, TSet&& set) {
    const int index = FrameForWriting(frameID);
    return index >= 0 && set(index);
}

template <typename TGet>
auto TID3v2Frames::WithExisting(std::u16string_view frameID, std::invoke_result_t<TGet&, int> missing, TGet&& get)
    -> std::invoke_result_t<TGet&, int> {
    const int index = FrameExists(frameID);
    return index < 0 ? missing : get(index);
}

template <typename TGet, typename TReset>
auto TID3v2Frames::WithExistingOrClear(std::u16string_view frameID, TGet&& get, TReset&& clear)
    -> std::invoke_result_t<TGet&, int> {
    const int index = FrameExists(frameID);
    if (index < 0) {
        clear();
        return {};
    }
    return get(index);
}

// Length of an ID3v2 tag (with a 2.4 footer) at the start of a stream as far
// as its frames and zero padding really reach, never beyond the stream's end;
// 0 when there is none, nullopt when the tag's end cannot be told.
std::optional<std::int64_t> LeadingTagLength(TStream& stream);
