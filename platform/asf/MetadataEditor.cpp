#include "platform/asf/MetadataEditor.h"

#include "platform/rtl/ByteCursor.h"
#include "platform/rtl/FileUtils.h"
#include "platform/rtl/Text.h"

#include <algorithm>
#include <array>

namespace {
// A header larger than this is not believed, whatever the file's size.
constexpr std::uint64_t kMaxHeaderSize = std::uint64_t{1} << 30;
constexpr std::size_t kPictureStructSize = 17;

constexpr std::array<std::u16string_view, 22> kTechnicalNames = {
    u"Duration",        u"Bitrate",           u"Seekable",          u"Stridable",
    u"Broadcast",       u"Is_Protected",      u"Is_Trusted",        u"Signature_Name",
    u"HasAudio",        u"HasImage",          u"HasScript",         u"HasVideo",
    u"CurrentBitrate",  u"OptimalBitrate",    u"HasAttachedImages", u"Can_Skip_Backward",
    u"Can_Skip_Forward", u"NumberOfFrames",   u"FileSize",          u"HasArbitraryDataStream",
    u"HasFileTransferStream", u"WM/ContainerFormat"};

WMT_ATTR_DATATYPE RuntimeType(TAsfDiskType type) {
    switch (type) {
        case TAsfDiskType::Unicode: return WMT_TYPE_STRING;
        case TAsfDiskType::Bytes: return WMT_TYPE_BINARY;
        case TAsfDiskType::Bool: return WMT_TYPE_BOOL;
        case TAsfDiskType::DWord: return WMT_TYPE_DWORD;
        case TAsfDiskType::QWord: return WMT_TYPE_QWORD;
        case TAsfDiskType::Word: return WMT_TYPE_WORD;
        case TAsfDiskType::Guid: return WMT_TYPE_GUID;
    }
    return WMT_TYPE_UNKNOWN;
}

TAsfDiskType DiskType(WMT_ATTR_DATATYPE type) {
    switch (type) {
        case WMT_TYPE_STRING: return TAsfDiskType::Unicode;
        case WMT_TYPE_BINARY: return TAsfDiskType::Bytes;
        case WMT_TYPE_BOOL: return TAsfDiskType::Bool;
        case WMT_TYPE_DWORD: return TAsfDiskType::DWord;
        case WMT_TYPE_QWORD: return TAsfDiskType::QWord;
        case WMT_TYPE_WORD: return TAsfDiskType::Word;
        default: return TAsfDiskType::Guid;
    }
}

std::size_t FixedWidth(WMT_ATTR_DATATYPE type) {
    switch (type) {
        case WMT_TYPE_DWORD:
        case WMT_TYPE_BOOL: return 4;
        case WMT_TYPE_QWORD: return 8;
        case WMT_TYPE_WORD: return 2;
        case WMT_TYPE_GUID: return 16;
        default: return 0;
    }
}

bool IsPicture(std::u16string_view name) { return name == u"WM/Picture"; }

// Bytes of a zero-ended UTF-16LE text, the zero included.
std::span<const std::uint8_t> TakeZeroEndedText(TByteCursor& c) {
    const auto rest = c.Rest();
    for (std::size_t i = 0; i + 1 < rest.size(); i += 2)
        if (rest[i] == 0 && rest[i + 1] == 0) return c.Take(i + 2);
    throw EReadError("picture text without its closing zero");
}

TWMAttribute Number(std::u16string_view name, WMT_ATTR_DATATYPE type, std::uint64_t value) {
    TByteBuilder b;
    b.ULE(value, FixedWidth(type));
    return {std::u16string(name), type, 0, b.Release()};
}
}  // namespace

bool IsTechnicalWMAttribute(std::u16string_view name) {
    return std::find(kTechnicalNames.begin(), kTechnicalNames.end(), name) != kTechnicalNames.end();
}

std::vector<std::uint8_t> WMPictureFromFile(std::span<const std::uint8_t> value) {
    TByteCursor c(value);
    const std::uint8_t type = c.U8();
    const std::uint32_t length = c.U32LE();
    const auto mime = TakeZeroEndedText(c);
    const auto description = TakeZeroEndedText(c);
    const auto data = c.Take(length);
    const std::uint32_t mimeAt = kPictureStructSize;
    const auto descriptionAt = static_cast<std::uint32_t>(mimeAt + mime.size());
    const auto dataAt = static_cast<std::uint32_t>(descriptionAt + description.size());
    TByteBuilder b(dataAt + data.size());
    b.U32LE(mimeAt).U8(type).U32LE(descriptionAt).U32LE(length).U32LE(dataAt);
    b.Bytes(mime).Bytes(description).Bytes(data);
    return b.Release();
}

TWMPictureParts ParseWMPictureBlock(std::span<const std::uint8_t> block) {
    TByteCursor c(block);
    TWMPictureParts p;
    c.Skip(4);
    p.Type = c.U8();
    c.Skip(4);
    const std::uint32_t length = c.U32LE();
    c.Skip(4);
    // The addresses are only valid in the memory that made them: the texts
    // and data follow the structure in order.
    const auto mime = TakeZeroEndedText(c);
    const auto description = TakeZeroEndedText(c);
    p.Mime = mime.first(mime.size() - 2);
    p.Description = description.first(description.size() - 2);
    p.Data = c.Take(length);
    return p;
}

std::vector<std::uint8_t> WMPictureToFile(std::span<const std::uint8_t> block) {
    const TWMPictureParts p = ParseWMPictureBlock(block);
    TByteBuilder b(9 + p.Mime.size() + p.Description.size() + p.Data.size());
    b.U8(p.Type).U32LE(static_cast<std::uint32_t>(p.Data.size()));
    b.Bytes(p.Mime).U16LE(0).Bytes(p.Description).U16LE(0).Bytes(p.Data);
    return b.Release();
}

bool TAsfMetadataEditor::Open(const std::filesystem::path& fileName) {
    Close();
    try {
        if (!FileExists(fileName)) {
            FLastError = "file not found";
            return false;
        }
        TFileStream file(fileName, TFileMode::fmOpenRead);
        FFileSize = static_cast<std::uint64_t>(file.Size());
        std::array<std::uint8_t, 30> top;
        if (file.Read(top.data(), 30) != 30) {
            FLastError = "file too short for an ASF header";
            return false;
        }
        TByteCursor c(top);
        TAsfGuid id;
        c.Read(id.Bytes.data(), 16);
        const std::uint64_t size = c.U64LE();
        if (id != AsfGuids::Header || size < 30 || size > FFileSize || size > kMaxHeaderSize) {
            FLastError = "no valid ASF header";
            return false;
        }
        std::vector<std::uint8_t> header(top.begin(), top.end());
        header.resize(static_cast<std::size_t>(size));
        file.ReadBuffer(header.data() + 30, static_cast<std::int64_t>(size - 30));
        FHeader.Parse(header);
        FRecords = FHeader.Records;
    } catch (const std::exception& e) {
        FLastError = e.what();
        FRecords.clear();
        return false;
    }

    const TAsfHeader& h = FHeader;
    const std::uint64_t prerollUnits = h.Preroll * 10000;
    FTechnical.push_back(Number(u"Duration", WMT_TYPE_QWORD, h.PlayDuration > prerollUnits ? h.PlayDuration - prerollUnits : 0));
    FTechnical.push_back(Number(u"Bitrate", WMT_TYPE_DWORD, h.StreamBitrateSum ? h.StreamBitrateSum : h.MaxBitrate));
    FTechnical.push_back(Number(u"Seekable", WMT_TYPE_BOOL, (h.Flags & 2) != 0));
    FTechnical.push_back(Number(u"Broadcast", WMT_TYPE_BOOL, (h.Flags & 1) != 0));
    FTechnical.push_back(Number(u"Is_Protected", WMT_TYPE_BOOL, h.Protected));
    auto any = [&](bool TAsfStreamInfo::*kind) {
        return std::any_of(h.Streams.begin(), h.Streams.end(), [&](const TAsfStreamInfo& s) { return s.*kind; });
    };
    FTechnical.push_back(Number(u"HasAudio", WMT_TYPE_BOOL, any(&TAsfStreamInfo::Audio)));
    FTechnical.push_back(Number(u"HasVideo", WMT_TYPE_BOOL, any(&TAsfStreamInfo::Video)));
    FTechnical.push_back(Number(u"HasImage", WMT_TYPE_BOOL, any(&TAsfStreamInfo::Image)));
    FTechnical.push_back(Number(u"FileSize", WMT_TYPE_QWORD, h.FileSizeField));
    FFileName = fileName;
    FOpen = true;
    return true;
}

std::vector<std::size_t> TAsfMetadataEditor::RecordsOfStream(std::uint16_t stream) const {
    std::vector<std::size_t> out;
    for (std::size_t i = 0; i < FRecords.size(); ++i)
        if (stream == 0xFFFF || FRecords[i].Stream == stream) out.push_back(i);
    return out;
}

bool TAsfMetadataEditor::GetAttributeCount(std::uint16_t stream, std::uint16_t& count) const {
    if (!FOpen) return false;
    const std::size_t n = (stream == 0 ? FTechnical.size() : 0) + RecordsOfStream(stream).size();
    if (n > 0xFFFF) return false;
    count = static_cast<std::uint16_t>(n);
    return true;
}

bool TAsfMetadataEditor::GetAttributeByIndex(std::uint16_t stream, std::uint16_t index, TWMAttribute& attribute) const {
    if (!FOpen) return false;
    std::size_t i = index;
    if (stream == 0) {
        if (i < FTechnical.size()) {
            attribute = FTechnical[i];
            return true;
        }
        i -= FTechnical.size();
    }
    const auto records = RecordsOfStream(stream);
    if (i >= records.size()) return false;
    const TAsfRecord& r = FRecords[records[i]];
    attribute.Name = r.Name;
    attribute.Type = RuntimeType(r.Type);
    attribute.Language = r.Language;
    if (attribute.Type == WMT_TYPE_BINARY && IsPicture(r.Name)) {
        try {
            attribute.Value = WMPictureFromFile(r.Value);
        } catch (const EStreamError&) {
            // A picture whose lengths do not fit is handed out as it is.
            attribute.Value = r.Value;
        }
    } else {
        attribute.Value = r.Value;
    }
    return true;
}

bool TAsfMetadataEditor::DeleteAttribute(std::uint16_t stream, std::uint16_t index) {
    if (!FOpen) return false;
    std::size_t i = index;
    if (stream == 0) {
        if (i < FTechnical.size()) return false;
        i -= FTechnical.size();
    }
    const auto records = RecordsOfStream(stream);
    if (i >= records.size()) return false;
    FRecords.erase(FRecords.begin() + static_cast<std::ptrdiff_t>(records[i]));
    return true;
}

bool TAsfMetadataEditor::AddAttribute(std::uint16_t stream, std::u16string_view name, std::uint16_t& index,
                                      WMT_ATTR_DATATYPE type, std::uint16_t language,
                                      std::span<const std::uint8_t> value) {
    if (!FOpen || stream == 0xFFFF || name.empty() || type >= WMT_TYPE_UNKNOWN || IsTechnicalWMAttribute(name))
        return false;
    const std::size_t width = FixedWidth(type);
    if (width != 0 && value.size() != width) return false;
    if (value.size() > 0xFFFFFFFFu || (name.size() + 1) * 2 > 0xFFFF) return false;
    TAsfRecord r;
    r.Name = std::u16string(name);
    r.Type = DiskType(type);
    r.Language = language;
    r.Stream = stream;
    try {
        if (type == WMT_TYPE_BINARY && IsPicture(name)) r.Value = WMPictureToFile(value);
        else r.Value.assign(value.begin(), value.end());
    } catch (const EStreamError&) {
        return false;
    }
    r.Store = TAsfStore::ExtendedContent;
    std::uint16_t count = 0;
    FRecords.push_back(std::move(r));
    if (!GetAttributeCount(stream, count)) {
        FRecords.pop_back();
        return false;
    }
    index = static_cast<std::uint16_t>(count - 1);
    return true;
}

std::vector<std::uint16_t> TAsfMetadataEditor::GetAttributeIndices(std::uint16_t stream, std::u16string_view name) const {
    std::vector<std::uint16_t> out;
    std::uint16_t count = 0;
    if (!GetAttributeCount(stream == 0xFFFF ? 0 : stream, count)) return out;
    TWMAttribute a;
    for (std::uint16_t i = 0; i < count; ++i)
        if (GetAttributeByIndex(stream == 0xFFFF ? 0 : stream, i, a) && a.Name == name) out.push_back(i);
    return out;
}

bool TAsfMetadataEditor::GetCodecInfo(std::uint32_t index, std::u16string& name, std::u16string& description) const {
    if (!FOpen || index >= FHeader.Codecs.size()) return false;
    name = FHeader.Codecs[index].Name;
    description = FHeader.Codecs[index].Description;
    return true;
}

bool TAsfMetadataEditor::Flush() {
    if (!FOpen) return false;
    try {
        const std::uint64_t oldSize = FHeader.OriginalSize;
        const std::uint64_t needed = FHeader.NeededSize(FRecords);
        const bool fits = needed == oldSize || (needed < oldSize && oldSize - needed >= 24);
        if (fits) {
            const auto header = FHeader.Build(FRecords, oldSize, 0);
            TFileStream file(FFileName, TFileMode::fmOpenReadWrite);
            if (static_cast<std::uint64_t>(file.Size()) != FFileSize) throw EWriteError("the file changed since it was opened");
            file.WriteBuffer(header.data(), static_cast<std::int64_t>(header.size()));
            file.Flush();
            file.Close();
        } else {
            const std::uint64_t newSize = needed + RewritePadding;
            const auto header = FHeader.Build(FRecords, newSize, FFileSize - oldSize + newSize);
            WriteFileAtomically(FFileName, [&](TStream& out) {
                TFileStream source(FFileName, TFileMode::fmOpenRead);
                if (static_cast<std::uint64_t>(source.Size()) != FFileSize) throw EWriteError("the file changed since it was opened");
                out.WriteBuffer(header.data(), static_cast<std::int64_t>(header.size()));
                source.SetPosition(static_cast<std::int64_t>(oldSize));
                const auto rest = static_cast<std::int64_t>(FFileSize - oldSize);
                if (rest > 0) out.CopyFrom(source, rest);
            });
        }
        // What is on disk now is the new original.
        const std::filesystem::path fileName = FFileName;
        return Open(fileName);
    } catch (const std::exception& e) {
        FLastError = e.what();
        return false;
    }
}

void TAsfMetadataEditor::Close() {
    FOpen = false;
    FHeader = TAsfHeader();
    FTechnical.clear();
    FRecords.clear();
    FFileSize = 0;
}
