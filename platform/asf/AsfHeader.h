// The ASF Header Object: its child objects parsed far enough to read and
// rewrite the metadata (Content Description, Extended Content Description,
// Metadata, Metadata Library) and the facts the technical attributes report
// (File Properties, Stream Properties, Codec List). Objects we do not edit
// are kept as their bytes and written back unchanged.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// A GUID in its on-disk byte order (the first three fields little-endian).
struct TAsfGuid {
    std::array<std::uint8_t, 16> Bytes{};
    // Two 8-byte words each: every object of a header is compared with
    // many known identifiers.
    bool operator==(const TAsfGuid& other) const {
        std::uint64_t a[2], b[2];
        std::memcpy(a, Bytes.data(), 16);
        std::memcpy(b, other.Bytes.data(), 16);
        return a[0] == b[0] && a[1] == b[1];
    }
    // From the usual text form "8CABDCA1-A947-11CF-8EE4-00C00C205365".
    static TAsfGuid FromText(std::string_view text);
    // "{8CABDCA1-A947-11CF-8EE4-00C00C205365}".
    std::u16string ToText() const;
};

// The data types as they are stored in the file's metadata objects.
enum class TAsfDiskType : std::uint16_t { Unicode = 0, Bytes = 1, Bool = 2, DWord = 3, QWord = 4, Word = 5, Guid = 6 };

// Which object an attribute was stored in (and is written back to when it fits).
enum class TAsfStore : std::uint8_t { ContentDescription, ExtendedContent, Metadata, MetadataLibrary };

// One stored attribute, its value as the bytes in the file.
struct TAsfRecord {
    std::u16string Name;
    TAsfDiskType Type = TAsfDiskType::Unicode;
    std::uint16_t Language = 0;
    std::uint16_t Stream = 0;
    std::vector<std::uint8_t> Value;
    TAsfStore Store = TAsfStore::ExtendedContent;
};

// One stored attribute where it lies in the header's bytes: valid while
// those bytes are. Content Description fields carry their fixed name.
struct TAsfRecordView {
    std::u16string_view FixedName;
    std::span<const std::uint8_t> NameBytes;  // UTF-16LE as stored, when FixedName is empty
    TAsfDiskType Type = TAsfDiskType::Unicode;
    std::uint16_t Language = 0;
    std::uint16_t Stream = 0;
    std::span<const std::uint8_t> Value;  // as stored (a metadata BOOL in 2 bytes)
    TAsfStore Store = TAsfStore::ExtendedContent;

    // The name without its closing zeros, into `out` (its room is reused).
    void DecodeName(std::u16string& out) const;
    // The value as the records hold it: BOOL widened to at least four bytes.
    std::vector<std::uint8_t> HeldValue() const;
};

struct TAsfStreamInfo {
    bool Audio = false;
    bool Video = false;
    bool Image = false;
    std::uint16_t Number = 0;
    std::uint16_t FormatTag = 0;
    std::uint16_t Channels = 0;
    std::uint32_t SampleRate = 0;
    std::uint32_t BytesPerSecond = 0;
    std::uint16_t BitsPerSample = 0;
};

struct TAsfCodecEntry {
    std::u16string Name;
    std::u16string Description;
};

// A child object of the header (or of the Header Extension) kept as bytes.
struct TAsfRawObject {
    TAsfGuid Id;
    std::vector<std::uint8_t> Bytes;  // the whole object, header included
};

class TAsfHeader {
public:
    // Parses a complete Header Object; throws EReadError on a malformed one.
    void Parse(std::span<const std::uint8_t> header);
    // The same checks and facts, the attributes only as Views into `header`
    // and nothing kept for a rebuild: for reading. Throws as Parse does.
    void ParseViews(std::span<const std::uint8_t> header);
    // Builds the Header Object with the given attributes; when `targetSize`
    // is not 0 a Padding object fills it up to exactly that size (the caller
    // checked that it fits: the result is never smaller than needed).
    std::vector<std::uint8_t> Build(const std::vector<TAsfRecord>& records, std::uint64_t targetSize,
                                    std::uint64_t fileSize) const;
    // Size of the header Build would make without padding.
    std::uint64_t NeededSize(const std::vector<TAsfRecord>& records) const;

    std::vector<TAsfRecord> Records;  // in file order (Parse only)
    std::vector<TAsfRecordView> Views;  // in file order, into the parsed bytes
    std::vector<TAsfStreamInfo> Streams;
    std::vector<TAsfCodecEntry> Codecs;
    std::uint64_t OriginalSize = 0;
    std::uint64_t PaddingSize = 0;  // bytes in Padding objects (header included)
    std::uint64_t FileSizeField = 0;
    std::uint64_t PlayDuration = 0;  // 100 ns units
    std::uint64_t Preroll = 0;       // milliseconds
    std::uint64_t DataPackets = 0;
    std::uint32_t Flags = 0;
    std::uint32_t MaxBitrate = 0;
    std::uint32_t StreamBitrateSum = 0;
    bool HasFileProperties = false;
    bool Protected = false;

private:
    void ParseAll(std::span<const std::uint8_t> header, bool keep);
    void ParseTop(const TAsfGuid& id, std::span<const std::uint8_t> body);
    void ParseExtension(std::span<const std::uint8_t> body, bool keep);
    std::vector<std::uint8_t> BuildObjects(const std::vector<TAsfRecord>& records) const;

    // The header's children in order; the metadata objects and padding are
    // left out and rebuilt by Build. `FExtensionAt` is the position of the
    // Header Extension among them (-1 when the file has none).
    std::vector<TAsfRawObject> FTop;
    std::vector<TAsfRawObject> FExtensionChildren;
    std::vector<std::uint8_t> FExtensionPrefix;  // reserved GUID and word
    int FExtensionAt = -1;
    int FContentAt = -1;   // where Content Description stood
    int FExtendedAt = -1;  // where Extended Content Description stood
    int FMetadataAt = -1;  // inside the extension
    int FLibraryAt = -1;   // inside the extension
    // Stream number and average bitrate from the Stream Bitrate Properties object.
    std::vector<std::pair<std::uint16_t, std::uint32_t>> FStatedBitrates;
    std::uint8_t FReserved1 = 1;
    std::uint8_t FReserved2 = 2;
};

// Well-known object identifiers.
namespace AsfGuids {
extern const TAsfGuid Header;
extern const TAsfGuid Data;
extern const TAsfGuid FileProperties;
extern const TAsfGuid StreamProperties;
extern const TAsfGuid HeaderExtension;
extern const TAsfGuid CodecList;
extern const TAsfGuid ContentDescription;
extern const TAsfGuid ExtendedContentDescription;
extern const TAsfGuid StreamBitrateProperties;
extern const TAsfGuid Padding;
extern const TAsfGuid Metadata;
extern const TAsfGuid MetadataLibrary;
extern const TAsfGuid ContentEncryption;
extern const TAsfGuid ExtendedContentEncryption;
extern const TAsfGuid AudioMedia;
extern const TAsfGuid VideoMedia;
extern const TAsfGuid ImageMedia;
extern const TAsfGuid HeaderExtensionReserved;
}  // namespace AsfGuids
