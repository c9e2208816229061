// Our stand-in for the Windows Media runtime's metadata editor: opens an ASF
// file, lists its attributes in the runtime's form (technical attributes
// first, then the stored ones), adds and deletes attributes and writes the
// header back on Flush.
#pragma once

#include "platform/asf/AsfHeader.h"

#include <cstdint>
#include <filesystem>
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

// The names the runtime computes from the file and never accepts back.
bool IsTechnicalWMAttribute(std::u16string_view name);

// "WM/Picture" between the file's form (type, length, MIME, description,
// data) and the runtime's block (a 17-byte structure, then the same texts and
// data). Both throw EReadError on a value whose lengths do not fit.
std::vector<std::uint8_t> WMPictureFromFile(std::span<const std::uint8_t> value);
std::vector<std::uint8_t> WMPictureToFile(std::span<const std::uint8_t> block);

// The parts of a runtime picture block, read in order (its addresses are not
// trusted); the texts without their closing zero. Throws EReadError.
struct TWMPictureParts {
    std::uint8_t Type = 0;
    std::span<const std::uint8_t> Mime, Description, Data;
};
TWMPictureParts ParseWMPictureBlock(std::span<const std::uint8_t> block);

class TAsfMetadataEditor {
public:
    virtual ~TAsfMetadataEditor() = default;

    // Reads the file's header. False when the file cannot be read or holds no
    // valid ASF header (LastError says why).
    virtual bool Open(const std::filesystem::path& fileName);
    // The runtime's header-information interface; test doubles answer false.
    virtual bool HasHeaderInfo() const { return FOpen; }
    // Attributes of stream `stream` (0 = the file), technical ones included.
    virtual bool GetAttributeCount(std::uint16_t stream, std::uint16_t& count) const;
    virtual bool GetAttributeByIndex(std::uint16_t stream, std::uint16_t index, TWMAttribute& attribute) const;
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
    // Writes the attributes: in place when the header fits its old room
    // (padding included), otherwise a new file renamed over the original.
    virtual bool Flush();
    virtual void Close();

    const std::string& LastError() const { return FLastError; }
    const TAsfHeader& Header() const { return FHeader; }

    // Padding a rewritten header gets, so that later saves fit in place.
    static constexpr std::uint64_t RewritePadding = 4096;

private:
    std::vector<std::size_t> RecordsOfStream(std::uint16_t stream) const;

    std::filesystem::path FFileName;
    TAsfHeader FHeader;
    std::vector<TWMAttribute> FTechnical;
    std::vector<TAsfRecord> FRecords;
    std::uint64_t FFileSize = 0;
    bool FOpen = false;
    std::string FLastError;
};
