// Our stand-in for the Windows Media runtime's metadata editor: opens an ASF
// file, lists its attributes in the runtime's form (technical attributes
// first, then the stored ones), adds and deletes attributes and writes the
// header back on Flush.
#pragma once

#include "platform/asf/AsfHeader.h"
#include "platform/rtl/Stream.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

// The runtime's attribute types.
enum WMT_ATTR_DATATYPE : std::uint8_t {
    WMT_TYPE_DWORD = 0,
    WMT_TYPE_STRING = 1,
    WMT_TYPE_BINARY = 2,
    WMT_TYPE_BOOL = 3,
    WMT_TYPE_QWORD = 4,
    WMT_TYPE_WORD = 5,
    WMT_TYPE_GUID = 6,
    WMT_TYPE_UNKNOWN = 7
};

// One attribute in the runtime's representation: numbers little-endian (BOOL
// and DWORD 4 bytes, QWORD 8, WORD 2, GUID 16), strings UTF-16LE, "WM/Picture"
// as the runtime's picture block.
struct TWMAttribute {
    std::u16string Name;
    WMT_ATTR_DATATYPE Type = WMT_TYPE_UNKNOWN;
    std::uint16_t Language = 0;
    std::vector<std::uint8_t> Value;
};

// One attribute as the editor holds it, without copies: Value views the
// editor's bytes (or the view's own room for a widened BOOL), so it is valid
// until the editor changes or closes and while this object is not moved.
struct TWMAttributeView {
    TWMAttributeView() = default;
    TWMAttributeView(const TWMAttributeView&) = delete;
    TWMAttributeView& operator=(const TWMAttributeView&) = delete;

    std::u16string Name;
    WMT_ATTR_DATATYPE Type = WMT_TYPE_UNKNOWN;
    std::uint16_t Language = 0;
    std::span<const std::uint8_t> Value;
    // A "WM/Picture" in the file's form: WMPictureFromFile gives the
    // runtime's block (GetAttributeByIndex hands that out).
    bool FilePicture = false;
    // Set when Value lies in the header's bytes as read (a file picture
    // included): holding it keeps them alive after the editor closes.
    std::shared_ptr<const std::uint8_t[]> Keep;
    std::uint8_t Widened[4] = {};
};

// The names the runtime computes from the file and never accepts back.
bool IsTechnicalWMAttribute(std::u16string_view name);

// "WM/Picture" between the file's form (type, length, MIME, description,
// data) and the runtime's block (a 17-byte structure, then the same texts and
// data). Both throw EReadError on a value whose lengths do not fit.
std::vector<std::uint8_t> WMPictureFromFile(std::span<const std::uint8_t> value);
// The same block appended to `out`, the picture's bytes copied once; nothing
// is written when the lengths do not fit.
void WMPictureFromFile(std::span<const std::uint8_t> value, TStream& out);
std::vector<std::uint8_t> WMPictureToFile(std::span<const std::uint8_t> block);

// The parts of a runtime picture block, read in order (its addresses are not
// trusted); the texts without their closing zero. Throws EReadError.
struct TWMPictureParts {
    std::uint8_t Type = 0;
    std::span<const std::uint8_t> Mime, Description, Data;
};
TWMPictureParts ParseWMPictureBlock(std::span<const std::uint8_t> block);
// The same parts of a picture value in the file's form (what its runtime
// block would give). Throws EReadError.
TWMPictureParts ParseWMPictureFile(std::span<const std::uint8_t> value);

class TAsfMetadataEditor {
public:
    virtual ~TAsfMetadataEditor() = default;

    // Reads the file's header. False when the file cannot be read or holds no
    // valid ASF header (LastError says why).
    virtual bool Open(const std::filesystem::path& fileName);
    // The same from a file the caller opened: the header is read from its
    // start in one request; Flush writes to `fileName`.
    virtual bool Open(TStream& file, const std::filesystem::path& fileName);
    // The runtime's header-information interface; test doubles answer false.
    virtual bool HasHeaderInfo() const { return FOpen; }
    // Attributes of stream `stream` (0 = the file), technical ones included.
    virtual bool GetAttributeCount(std::uint16_t stream, std::uint16_t& count) const;
    // The same without the runtime's 16-bit limit: a header may hold more
    // attributes than that in its several objects.
    bool GetAttributeCount(std::uint16_t stream, std::size_t& count) const;
    virtual bool GetAttributeByIndex(std::uint16_t stream, std::uint16_t index, TWMAttribute& attribute) const;
    // The same attribute without copying its value (see TWMAttributeView).
    bool GetAttributeView(std::uint16_t stream, std::size_t index, TWMAttributeView& attribute) const;
    // Technical attributes and indices out of range are refused.
    virtual bool DeleteAttribute(std::uint16_t stream, std::uint16_t index);
    // Refuses technical names, empty names, unknown types and values that do
    // not fit the file's fields; `index` is the new attribute's position.
    virtual bool AddAttribute(std::uint16_t stream, std::u16string_view name, std::uint16_t& index,
                              WMT_ATTR_DATATYPE type, std::uint16_t language, std::span<const std::uint8_t> value);
    // Indices of the attributes with that name (stream 0xFFFF: any stream).
    std::vector<std::uint16_t> GetAttributeIndices(std::uint16_t stream, std::u16string_view name) const;
    // Name and description of codec `index` of the Codec List.
    bool GetCodecInfo(std::uint32_t index, std::u16string& name, std::u16string& description) const;
    // The same, moved out of the editor (a later call finds them empty).
    bool TakeCodecInfo(std::uint32_t index, std::u16string& name, std::u16string& description);
    // Writes the attributes: in place when the header fits its old room
    // (padding included), otherwise a new file renamed over the original.
    virtual bool Flush();
    virtual void Close();

    const std::string& LastError() const { return FLastError; }
    const TAsfHeader& Header() const { return FHeader; }

    // Padding a rewritten header gets, so that later saves fit in place.
    static constexpr std::uint64_t RewritePadding = 4096;

private:
    // Positions in FRecords (parsed for a change) of the stream's records.
    std::vector<std::size_t> RecordsOfStream(std::uint16_t stream) const;
    // The record position of attribute `index` of `stream` past the technical
    // ones, or -1.
    std::ptrdiff_t RecordAt(std::uint16_t stream, std::size_t index) const;
    // Reading needs only views into the header's bytes; a change needs the
    // records and the objects kept for a rebuild, parsed on the first one.
    bool EnsureRecords();

    // The name as given, made a path again only for a save: a load never
    // needs its parts.
    std::filesystem::path::string_type FFileName;
    std::shared_ptr<std::uint8_t[]> FBytes;  // the header object as read
    std::size_t FByteCount = 0;
    bool FHasRecords = false;
    TAsfHeader FHeader;
    // The technical attributes: names and types, their values in FBytes
    // behind the header's bytes.
    struct TTechnical {
        std::u16string_view Name;
        WMT_ATTR_DATATYPE Type = WMT_TYPE_UNKNOWN;
        std::size_t At = 0;
        std::size_t Size = 0;
    };
    std::array<TTechnical, 9> FTechnical;
    std::size_t FTechnicalCount = 0;
    // Where the walk through the header's views for stream `Stream` goes on:
    // attribute `Index` (past the technical ones) is the first view from `At`.
    struct TNextView {
        bool Valid = false;
        std::uint16_t Stream = 0;
        std::size_t Index = 0;
        std::size_t At = 0;
    };
    mutable TNextView FNextView;
    std::vector<TAsfRecord> FRecords;
    std::uint64_t FFileSize = 0;
    bool FOpen = false;
    std::string FLastError;
};
