// Reading FLAC and Ogg FLAC metadata, and the item and picture operations.
#include "taglib/containers/Flac.h"

#include "platform/rtl/Base64.h"
#include "platform/rtl/ByteCursor.h"
#include "platform/rtl/FileUtils.h"
#include "platform/rtl/LoadBuffer.h"
#include "platform/rtl/Text.h"
#include "taglib/containers/OggPages.h"
#include "taglib/containers/ReadWindow.h"
#include "taglib/containers/VorbisComments.h"
#include "taglib/id3ape/StreamHelpers.h"

#include <cmath>
#include <cstring>
#include <typeinfo>

TFlacDefaultSettings FlacDefaultSettings;
TReadOnlyHookProc FlacReadOnlyHook;

namespace {
constexpr std::size_t kStreamInfoLength = 34;
constexpr std::size_t kOggFlacHeaderSize = 51;
constexpr int kFlacInvalidType = 127;
// Look-ahead of each read of the metadata: a block header comes with the
// bytes behind it, which hold the small blocks that follow.
constexpr std::uint64_t kLookAhead = 512;
// Item slots reserved at most from a comment block's count.
constexpr std::size_t kReservedItems = 1024;

bool IsAscii(std::span<const std::uint8_t> bytes) {
    return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b < 0x80; });
}

// Replaces the text with the bytes widened one for one, in its own buffer
// when that is large enough.
void AssignWidened(std::u16string& text, std::span<const std::uint8_t> bytes) {
    // Growing a string by resize takes its slow path: a new one is made whole.
    if (text.capacity() < bytes.size()) {
        text = std::u16string(bytes.begin(), bytes.end());
        return;
    }
    text.resize(bytes.size());
    std::copy(bytes.begin(), bytes.end(), text.begin());
}

// True when every byte is ASCII (`printable`: 0x20 to 0x7F). Eight bytes are
// looked at together: with no byte of 0x80 or more, adding 0x60 to each sets
// its high bit exactly when it is 0x20 or more, and carries into no other.
// The last bytes are the last eight (looked at twice in part) or, in a text
// shorter than that, a word filled up with spaces.
bool IsAsciiText(std::span<const std::uint8_t> bytes, bool printable) {
    constexpr std::uint64_t kHigh = 0x8080808080808080ull;
    constexpr std::uint64_t kLift = 0x6060606060606060ull;
    constexpr std::uint64_t kSpaces = 0x2020202020202020ull;
    auto plain = [&](std::uint64_t w) { return (w & kHigh) == 0 && (!printable || (~(w + kLift) & kHigh) == 0); };
    std::size_t i = 0;
    for (; i + 8 <= bytes.size(); i += 8) {
        std::uint64_t w;
        std::memcpy(&w, bytes.data() + i, 8);
        if (!plain(w)) return false;
    }
    if (i == bytes.size()) return true;
    if (i > 0) {
        std::uint64_t w;
        std::memcpy(&w, bytes.data() + bytes.size() - 8, 8);
        return plain(w);
    }
    std::uint64_t w = kSpaces;
    std::memcpy(&w, bytes.data() + i, bytes.size() - i);
    return plain(w);
}

bool IsControl(std::uint8_t b) { return b < 0x20 && b != '\r' && b != '\n'; }

// A value as text: bytes below 0x20 other than CR and LF read as spaces.
std::u16string CommentText(std::span<const std::uint8_t> bytes) {
    // Most values are ASCII without control bytes: each byte is its character.
    if (IsAsciiText(bytes, true)) return std::u16string(bytes.begin(), bytes.end());
    if (std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b < 0x80; })) {
        std::u16string text(bytes.begin(), bytes.end());
        for (auto& c : text)
            if (IsControl(static_cast<std::uint8_t>(c))) c = u' ';
        return text;
    }
    // Most values hold no such byte and are converted as they are.
    if (std::none_of(bytes.begin(), bytes.end(), IsControl)) return Utf8ToUtf16(bytes);
    std::vector<std::uint8_t> cleaned(bytes.begin(), bytes.end());
    for (auto& b : cleaned)
        if (IsControl(b)) b = ' ';
    return Utf8ToUtf16(ByteSpan(cleaned));
}

// name CR LF value CR LF for each entry.
std::vector<std::uint8_t> ListBytes(const TStringList& list) {
    std::u16string text;
    for (int i = 0; i < list.Count(); ++i) text += list.Names(i) + u"\r\n" + list.ValueFromIndex(i) + u"\r\n";
    return Utf16ToUtf8Bytes(text);
}

// Pairs of lines back into name=value entries; true when one was read.
bool ListFromBytes(std::span<const std::uint8_t> bytes, TStringList& list) {
    list.Clear();
    std::vector<std::u16string> lines;
    std::vector<std::uint8_t> line;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') {
            lines.push_back(Utf8ToUtf16(ByteSpan(line)));
            line.clear();
            ++i;
        } else if (bytes[i] != '\r') {
            line.push_back(bytes[i]);
        }
    }
    if (!line.empty()) lines.push_back(Utf8ToUtf16(ByteSpan(line)));
    for (std::size_t i = 0; i + 1 < lines.size(); i += 2) list.Add(lines[i] + u"=" + lines[i + 1]);
    return list.Count() > 0;
}

// The picture's fields from its block, read when they are asked for: the
// block's bytes are public and may have changed since it was read.
void FillCoverArtInfo(const TMetaData& block, TFlacTagCoverArtInfo& info) {
    TFlacPictureView v;
    if (!ReadFlacPictureView(block.Data, v)) {
        info = TFlacTagCoverArtInfo{};
        return;
    }
    info.PictureType = v.PictureType;
    AssignWidened(info.MIMEType, v.MIMEType);  // Latin-1
    if (IsAscii(v.Description)) AssignWidened(info.Description, v.Description);
    else info.Description = Utf8ToUtf16(v.Description);
    info.Width = v.Width;
    info.Height = v.Height;
    info.ColorDepth = v.ColorDepth;
    info.NoOfColors = v.NoOfColors;
    info.PictureData = v.Data.empty() ? nullptr : v.Data.data();
    info.SizeOfPictureData = static_cast<std::uint32_t>(v.Data.size());
}
}  // namespace

// ---------------------------------------------------------------------------
// TMetaDataBlockHeader

std::uint32_t TMetaDataBlockHeader::Length() const { return TByteCursor(Bytes, 4).U32BEAt(0) & kFlacMaxBlockLength; }

void TMetaDataBlockHeader::Set(int type, bool last, std::uint32_t length) {
    TByteBuilder b(4);
    b.U8(static_cast<std::uint8_t>((last ? 0x80 : 0) | (type & 0x7F))).U24BE(length);
    std::memcpy(Bytes, b.Data().data(), 4);
}

// ---------------------------------------------------------------------------
// TVorbisComment

std::u16string TVorbisComment::GetText() {
    if (Format != vcfText) return {};
    AlreadyParsed = true;
    return CommentText(Stream.View());
}

bool TVorbisComment::SetText(std::u16string_view text) {
    if (text.empty()) return Delete();
    Stream = TMemoryStream(Utf16ToUtf8Bytes(text));
    Format = vcfText;
    return true;
}

bool TVorbisComment::GetList(TStringList& list) {
    if (Format != vcfText) return false;
    AlreadyParsed = true;
    return ListFromBytes(Stream.View(), list);
}

bool TVorbisComment::SetList(const TStringList& list) {
    Stream = TMemoryStream(ListBytes(list));
    Format = vcfText;
    return true;
}

void TVorbisComment::Clear() {
    Format = vcfUnknown;
    Stream.Clear();
}

bool TVorbisComment::Assign(const TVorbisComment* source) {
    Clear();
    if (source) {
        Name = source->Name;
        Format = source->Format;
        const auto bytes = source->Stream.View();
        Stream = TMemoryStream(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
    }
    return true;
}

std::int64_t TVorbisComment::CalculateTotalFrameSize() const {
    return static_cast<std::int64_t>(Utf16ToUtf8Bytes(Name).size() + 1 + Stream.View().size());
}

bool TVorbisComment::Delete() { return Parent && Parent->DeleteFrame(Index()); }

int TVorbisComment::Index() const {
    if (!Parent) return -1;
    for (std::size_t i = 0; i < Parent->Tags.size(); ++i)
        if (Parent->Tags[i].get() == this) return static_cast<int>(i);
    return -1;
}

// ---------------------------------------------------------------------------
// TFlacTag: lifecycle and items

TFlacTag::TFlacTag() {
    PaddingSizeToWrite = FlacDefaultSettings.PaddingSizeToWrite;
    UpperCaseFieldNamesToWrite = FlacDefaultSettings.UpperCaseFieldNamesToWrite;
    PreserveFileDateTime = FlacDefaultSettings.PreserveFileDateTime;
}

void TFlacTag::ResetStreamInfo() {
    FOggFlacHeader.fill(0);
    FPaddingIndex = 0;
    FPaddingLast = false;
    FPaddingFragments = false;
    FVorbisIndex = 0;
    FPadding = 0;
    FVCOffset = FAudioOffset = FAudioSize = 0;
    FChannels = 0;
    FSampleRate = 0;
    FBitsPerSample = 0;
    FBitrate = 0;
    FFileSize = 0;
    FSamples = 0;
    FTagSize = 0;
    FMetaBlocksSize = 0;
    StreamType = fstUnknown;
    aMetaBlockOther.clear();
    FLeadingTagSize = FFirstPageSize = FHeaderPagesStart = 0;
    FSerial = 0;
    FHeaderEndsPage = true;
    FLastBlockType = -1;
    FLastBlockBody = 0;
}

void TFlacTag::Clear() {
    ResetStreamInfo();
    Tags.clear();
    MetaBlocksCoverArts.clear();
    VendorString.clear();
    ClearFileName(FileName);
    Loaded = false;
    FExists = false;
}

bool TFlacTag::Assign(const TFlacTag& source) {
    Clear();
    FileName = source.FileName;
    for (const auto& t : source.Tags) {
        auto copy = std::make_unique<TVorbisComment>(this);
        copy->Assign(t.get());
        Tags.push_back(std::move(copy));
    }
    for (const auto& block : source.MetaBlocksCoverArts) {
        TMetaData& copy = MetaBlocksCoverArts.emplace_back(block);
        FillCoverArtInfo(copy, copy.CoverArtInfo);
    }
    return true;
}

TVorbisComment* TFlacTag::AddTag(std::u16string_view name) { return AppendTag(std::u16string(name)); }

TVorbisComment* TFlacTag::AppendTag(std::u16string&& name) {
    // Steps of 256, doubling once the list is large: a tag of many items
    // would otherwise move its list once per 256 added.
    if (Tags.size() == Tags.capacity()) Tags.reserve(Tags.capacity() + std::max<std::size_t>(256, Tags.capacity()));
    Tags.push_back(std::make_unique<TVorbisComment>(this, std::move(name)));
    return Tags.back().get();
}

int TFlacTag::AddTextTag(std::u16string_view name, std::u16string_view text) {
    // An empty text would delete the new item again as it is set.
    if (text.empty()) return -1;
    AddTag(name)->SetText(text);
    return Count() - 1;
}

bool TFlacTag::DeleteFrame(int frameIndex) {
    if (frameIndex < 0 || frameIndex >= Count()) return false;
    Tags.erase(Tags.begin() + frameIndex);
    return true;
}

void TFlacTag::DeleteAllFrames() {
    Tags.clear();
    Tags.reserve(16);
}

namespace {
int FindByName(const std::vector<std::unique_ptr<TVorbisComment>>& tags, std::u16string_view name) {
    for (std::size_t i = 0; i < tags.size(); ++i)
        if (SameTextAscii(tags[i]->Name, name)) return static_cast<int>(i);
    return -1;
}
}  // namespace

bool TFlacTag::DeleteFrameByName(std::u16string_view name) { return DeleteFrame(FindByName(Tags, name)); }

int TFlacTag::FrameExists(std::u16string_view name) const {
    for (std::size_t i = 0; i < Tags.size(); ++i)
        if (Tags[i]->Name == name) return static_cast<int>(i);
    return -1;
}

std::u16string TFlacTag::GetText(std::u16string_view name) {
    const int i = FindByName(Tags, name);
    return i < 0 ? std::u16string() : Tags[static_cast<std::size_t>(i)]->GetText();
}

void TFlacTag::SetText(std::u16string_view name, std::u16string_view text) {
    const int i = FindByName(Tags, name);
    if (i >= 0) Tags[static_cast<std::size_t>(i)]->SetText(text);
    else if (!text.empty()) AddTextTag(name, text);
}

bool TFlacTag::GetList(std::u16string_view name, TStringList& list) {
    const int i = FindByName(Tags, name);
    return i >= 0 && Tags[static_cast<std::size_t>(i)]->GetList(list);
}

void TFlacTag::SetList(std::u16string_view name, const TStringList& list) {
    const int i = FindByName(Tags, name);
    (i >= 0 ? Tags[static_cast<std::size_t>(i)].get() : AddTag(name))->SetList(list);
}

bool TFlacTag::GetMultipleValues(std::u16string_view name, TStringList& list) {
    list.Clear();
    for (auto& t : Tags)
        if (SameTextAscii(t->Name, name)) list.Add(t->GetText());
    return list.Count() > 0;
}

void TFlacTag::SetMultipleValues(std::u16string_view name, const TStringList& list) {
    // In one pass: many items of one name are each deleted at a cost of one.
    std::erase_if(Tags, [&](const auto& t) { return SameTextAscii(t->Name, name); });
    for (const auto& value : list.Items())
        if (!value.empty()) AddTag(name)->SetText(value);
}

void TFlacTag::ReSetAlreadyParsedState() {
    for (auto& t : Tags) t->AlreadyParsed = false;
}

// ---------------------------------------------------------------------------
// Pictures and raw blocks

int TFlacTag::AddMetaDataCoverArt(TStream* stream, std::int64_t blockLength) {
    std::vector<std::uint8_t> data;
    if (stream && blockLength > 0) data = stream->ReadBytes(blockLength);
    return AddCoverArtBlock(std::move(data));
}

int TFlacTag::AddCoverArtBlock(TBlockBytes data, const TMetaDataBlockHeader* read) {
    // Made where it stays: a block is several streams and texts to move.
    TMetaData& block = MetaBlocksCoverArts.emplace_back();
    block.Data = std::move(data);
    TakeCoverArtBlock(block, read);
    return CoverArtCount() - 1;
}

void TFlacTag::TakeCoverArtBlock(TMetaData& block, const TMetaDataBlockHeader* read) {
    block.BlockType = kFlacPicture;
    if (read) {
        // The header the block was read with, its length that of the data;
        // where the block goes is decided when it is written.
        block.MetaDataBlockHeader = *read;
        block.MetaDataBlockHeader.Bytes[0] = kFlacPicture;
    } else {
        block.MetaDataBlockHeader.Set(kFlacPicture, false, static_cast<std::uint32_t>(block.Data.size()) & kFlacMaxBlockLength);
    }
    FillCoverArtInfo(block, block.CoverArtInfo);
}

int TFlacTag::AddMetaDataOther(const TMetaDataBlockHeader& header, TStream* stream, std::int64_t blockLength,
                               int blockType) {
    TMetaData block;
    block.MetaDataBlockHeader = header;
    if (stream && blockLength > 0) block.Data = stream->ReadBytes(blockLength);
    block.BlockType = blockType;
    aMetaBlockOther.push_back(std::move(block));
    return static_cast<int>(aMetaBlockOther.size()) - 1;
}

bool TFlacTag::GetCoverArtInfo(int index, TFlacTagCoverArtInfo& info, std::vector<std::uint8_t>* bytes) {
    if (index < 0 || index >= CoverArtCount()) {
        info = TFlacTagCoverArtInfo{};
        return false;
    }
    // Every field is set from the block (or reset when it cannot be read).
    FillCoverArtInfo(MetaBlocksCoverArts[static_cast<std::size_t>(index)], info);
    if (bytes) {
        bytes->clear();
        if (info.PictureData) bytes->assign(info.PictureData, info.PictureData + info.SizeOfPictureData);
    }
    return true;
}

bool TFlacTag::GetCoverArt(int index, TStream& pictureStream, TFlacTagCoverArtInfo& info) {
    if (!GetCoverArtInfo(index, info)) return false;
    const TBlockBytes& block = MetaBlocksCoverArts[static_cast<std::size_t>(index)].Data;
    // Picture bytes that end the block, read from a file, are shared with an
    // empty memory stream instead of copied; either copies them on a change.
    const bool share = info.PictureData && info.PictureData + info.SizeOfPictureData == block.end() &&
                       block.Stream().SharesBuffer() && typeid(pictureStream) == typeid(TMemoryStream) &&
                       pictureStream.Size() == 0 && pictureStream.Position() == 0;
    if (share) static_cast<TMemoryStream&>(pictureStream).ShareFrom(block.Stream(), info.PictureData - block.data());
    else if (info.PictureData) pictureStream.WriteBuffer(info.PictureData, info.SizeOfPictureData);
    pictureStream.SetPosition(0);
    return true;
}

namespace {
// A PICTURE block body of the record and the whole stream (left at 0).
std::vector<std::uint8_t> PictureBlockOf(TStream& pictureStream, const TFlacTagCoverArtInfo& info) {
    TFlacPictureFields f;
    f.PictureType = info.PictureType;
    f.MIMEType = Utf16ToUtf8Bytes(info.MIMEType);
    f.Description = Utf16ToUtf8Bytes(info.Description);
    f.Width = info.Width;
    f.Height = info.Height;
    f.ColorDepth = info.ColorDepth;
    f.NoOfColors = info.NoOfColors;
    pictureStream.SetPosition(0);
    const std::vector<std::uint8_t> data = pictureStream.ReadBytes(pictureStream.Size());
    pictureStream.SetPosition(0);
    return BuildFlacPictureBlock(f, data);
}
}  // namespace

bool TFlacTag::SetCoverArt(int index, TStream& pictureStream, const TFlacTagCoverArtInfo& info) {
    if (index < 0 || index >= CoverArtCount()) return false;
    TMetaData& block = MetaBlocksCoverArts[static_cast<std::size_t>(index)];
    block.Data = PictureBlockOf(pictureStream, info);
    // A block too long for the 24-bit length is refused when it is written.
    block.MetaDataBlockHeader.Set(kFlacPicture, false, static_cast<std::uint32_t>(std::min<std::size_t>(block.Data.size(), kFlacMaxBlockLength)));
    FillCoverArtInfo(block, block.CoverArtInfo);
    return true;
}

bool TFlacTag::DeleteCoverArt(int index) {
    if (index < 0 || index >= CoverArtCount()) return false;
    MetaBlocksCoverArts.erase(MetaBlocksCoverArts.begin() + index);
    return true;
}

void TFlacTag::DeleteAllCoverArts() { MetaBlocksCoverArts.clear(); }

bool TFlacTag::IsCoverArtComment(int index) const {
    return index >= 0 && index < Count() && IsPictureCommentName(Tags[static_cast<std::size_t>(index)]->Name);
}

bool TFlacTag::HasCoverArtComments() const {
    return std::any_of(Tags.begin(), Tags.end(), [](const auto& t) { return IsPictureCommentName(t->Name); });
}

bool TFlacTag::GetCoverArtFromComment(int index, TMemoryStream& pictureStream, TFlacTagCoverArtInfo& info) {
    info = TFlacTagCoverArtInfo{};
    if (!IsCoverArtComment(index)) return false;
    const TVorbisComment& c = *Tags[static_cast<std::size_t>(index)];
    try {
        auto block = std::make_shared<std::vector<std::uint8_t>>();
        TFlacPictureView view;
        if (!DecodePictureComment(c.Name, c.Stream.View(), *block, view)) return false;
        info.PictureType = view.PictureType;
        AssignWidened(info.MIMEType, view.MIMEType);  // Latin-1, as in PICTURE blocks
        info.Description = Utf8ToUtf16(view.Description);
        info.Width = view.Width;
        info.Height = view.Height;
        info.ColorDepth = view.ColorDepth;
        info.NoOfColors = view.NoOfColors;
        info.SizeOfPictureData = static_cast<std::uint32_t>(view.Data.size());
        if (!view.Data.empty()) {
            if (pictureStream.Size() == 0) {
                // The decoded block becomes the stream's memory.
                pictureStream.ShareBytes(std::shared_ptr<const std::uint8_t[]>(block, block->data()), view.Data);
            } else {
                pictureStream.WriteBuffer(view.Data.data(), static_cast<std::int64_t>(view.Data.size()));
            }
        }
        pictureStream.SetPosition(0);
        return true;
    } catch (const std::exception&) {
        info = TFlacTagCoverArtInfo{};
        return false;
    }
}

int TFlacTag::AddCoverArtComment(TStream& pictureStream, const TFlacTagCoverArtInfo& info) {
    const std::string text = Base64Encode(PictureBlockOf(pictureStream, info));
    TVorbisComment* c = AddTag(u"METADATA_BLOCK_PICTURE");
    c->Stream = TMemoryStream(std::vector<std::uint8_t>(text.begin(), text.end()));
    c->Format = vcfText;
    return Count() - 1;
}

void TFlacTag::DeleteCoverArtComments() {
    std::erase_if(Tags, [](const auto& t) { return IsPictureCommentName(t->Name); });
}

// ---------------------------------------------------------------------------
// Sizes and stream information

std::int64_t TFlacTag::CalculateVorbisCommentsSize() const {
    const std::u16string vendor = VendorString.empty() ? u"reference libFLAC 1.1.0 20030126" : VendorString;
    std::int64_t size = 8 + static_cast<std::int64_t>(Utf16ToUtf8Bytes(vendor).size());
    for (const auto& t : Tags) {
        if (t->Format != vcfText || t->Stream.View().empty()) continue;
        const std::u16string name = UpperCaseFieldNamesToWrite ? UpperCaseAscii(t->Name) : t->Name;
        size += static_cast<std::int64_t>(4 + Utf16ToUtf8Bytes(name).size() + 1 + t->Stream.View().size());
    }
    return size;
}

std::int64_t TFlacTag::CalculateMetaBlocksSize(bool includePadding) const {
    std::int64_t size = 0;
    for (const auto& b : aMetaBlockOther)
        if (b.BlockType != kFlacPadding || includePadding) size += static_cast<std::int64_t>(b.Data.size()) + 4;
    for (const auto& b : MetaBlocksCoverArts) size += static_cast<std::int64_t>(b.Data.size()) + 4;
    return size;
}

std::int64_t TFlacTag::CalculateTagSize(bool includePadding) const {
    return CalculateMetaBlocksSize(includePadding) + CalculateVorbisCommentsSize() + (includePadding ? FPadding : 0);
}

bool TFlacTag::Valid() const {
    const std::uint8_t* marker = nullptr;
    if (StreamType == fstNativeFlac) marker = FHeader.data();
    else if (StreamType == fstOggFlac) marker = FOggFlacHeader.data() + 9;
    else return false;
    // A sample count of 0 means "unknown"; the stream is still valid.
    return std::memcmp(marker, "fLaC", 4) == 0 && FChannels != 0 && FSampleRate > 0 && FBitsPerSample != 0;
}

double TFlacTag::Playtime() const {
    if (!Valid() || FSampleRate <= 0) return 0.0;
    return static_cast<double>(FSamples) / FSampleRate;
}

double TFlacTag::Ratio() const {
    if (!Valid()) return 0.0;
    const double raw = static_cast<double>(FSamples) * FChannels * FBitsPerSample / 8.0;
    return raw > 0 ? static_cast<double>(FAudioSize) / raw * 100.0 : 0.0;
}

std::u16string TFlacTag::ChannelMode() const {
    if (!Valid()) return {};
    if (FChannels == 1) return u"Mono";
    if (FChannels == 2) return u"Stereo";
    return u"Multi Channel";
}

// ---------------------------------------------------------------------------
// The metadata walk

void TFlacTag::TakeStreamInfo(std::span<const std::uint8_t> info) {
    // Bit fields of STREAMINFO from byte 10: sample rate (20 bits), channels
    // - 1 (3), bits per sample - 1 (5), total samples (36).
    const std::uint64_t v = TByteCursor(info).U64BEAt(10);
    FSampleRate = static_cast<std::int32_t>(v >> 44);
    FChannels = static_cast<std::uint8_t>(((v >> 41) & 7) + 1);
    FBitsPerSample = static_cast<std::uint8_t>(((v >> 36) & 0x1F) + 1);
    FSamples = static_cast<std::int64_t>(v & 0xFFFFFFFFFull);
}

void TFlacTag::ReadCommentBlock(std::span<const std::uint8_t> body, std::shared_ptr<const std::uint8_t[]> owner,
                                bool parseItems) {
    TByteCursor c(body);
    if (parseItems) {
        // Room for the items the count announces, as far as the bytes behind
        // it can hold them (a length field each); a list longer than usual
        // grows as its items come.
        try {
            TByteCursor peek(body);
            peek.Skip(peek.U32LE());
            const std::size_t count = peek.U32LE();
            Tags.reserve(Tags.size() + std::min({count, peek.Remaining() / 4, kReservedItems}));
        } catch (const EReadError&) {
        }
    }
    std::span<const std::uint8_t> vendor;
    int items = 0;
    // The values share the buffer the block was read into or, when that is
    // not to be kept, one copy of the bytes behind the vendor string instead
    // of a buffer each.
    const std::uint8_t* copied = nullptr;  // where the copy starts in the body
    ReadVorbisCommentViews(c, vendor, [&](std::span<const std::uint8_t> item) {
        ++items;
        if (!parseItems || item.empty()) return;
        std::span<const std::uint8_t> value;
        auto name = SplitVorbisCommentName(item, value);
        if (!name) return;
        TVorbisComment* t = AppendTag(std::move(*name));
        if (!value.empty()) {
            if (!owner) {
                const std::size_t rest = static_cast<std::size_t>(body.data() + body.size() - value.data());
                auto copy = std::make_shared_for_overwrite<std::uint8_t[]>(rest);
                std::memcpy(copy.get(), value.data(), rest);
                copied = value.data();
                owner = std::move(copy);
            }
            if (copied) value = {owner.get() + (value.data() - copied), value.size()};
            t->Stream.ShareBytes(owner, value);
        }
        t->Format = vcfText;
    });
    if (!vendor.empty()) VendorString = Utf8ToUtf16(vendor);
    if (items > 0) FExists = true;
}

namespace {
// Reads the metadata of a native stream through buffers that the blocks taken
// out of them share: comment values and pictures keep the buffer they lie in
// alive instead of a copy each. A buffer nothing shares is read into again.
class TMetaReader {
public:
    explicit TMetaReader(TStream& stream) : FStream(stream), FSize(stream.Size()), FMemory(stream.MemoryBytes()) {}

    std::int64_t Size() const { return FSize; }

    // The bytes [pos, pos + count); when they must be read, up to kLookAhead
    // bytes behind them come along (never past the end). Throws EReadError
    // when the stream holds fewer. The view lasts until the next call.
    std::span<const std::uint8_t> Bytes(std::int64_t pos, std::uint64_t count) {
        if (pos < 0 || pos > FSize || count > static_cast<std::uint64_t>(FSize - pos)) throw EReadError("Stream read error");
        if (FMemory) return {FMemory + pos, static_cast<std::size_t>(count)};
        if (Holds(pos, count)) return {FBuffer.get() + (pos - FPosition), static_cast<std::size_t>(count)};
        const std::uint64_t length = count + std::min(kLookAhead, static_cast<std::uint64_t>(FSize - pos) - count);
        FLength = 0;
        // A buffer that blocks share stays as it is; it is theirs now.
        if (length > FCapacity || FBuffer.use_count() > 1) {
            FBuffer = MakeLoadBuffer(static_cast<std::size_t>(length));
            FCapacity = length;
        }
        const std::uint64_t got = Read(pos, FBuffer.get(), length);
        if (got < count) throw EReadError("Stream read error");
        FPosition = pos;
        FLength = got;
        return {FBuffer.get(), static_cast<std::size_t>(count)};
    }

    // Replaces out's contents with the bytes [pos, pos + count). A body
    // larger than the look-ahead that no buffer holds is read straight into
    // it: no buffer of its size is made to be copied from.
    void CopyTo(std::vector<std::uint8_t>& out, std::int64_t pos, std::uint64_t count) {
        if (FMemory || Holds(pos, count) || count <= kLookAhead) {
            AssignBytes(out, Bytes(pos, count));
            return;
        }
        if (pos < 0 || pos > FSize || count > static_cast<std::uint64_t>(FSize - pos)) throw EReadError("Stream read error");
        out.resize(static_cast<std::size_t>(count));
        if (Read(pos, out.data(), count) < count) throw EReadError("Stream read error");
    }

    // The buffer that the last view of `viewSize` bytes lies in, for the view
    // to share; empty for a stream that lies in memory (whose bytes are not
    // ours to keep) or when the buffer is much larger than the view (which
    // should not keep it alive).
    std::shared_ptr<const std::uint8_t[]> Owner(std::size_t viewSize) const {
        if (FMemory || FLength > viewSize + 2 * kLookAhead) return nullptr;
        return FBuffer;
    }

private:
    bool Holds(std::int64_t pos, std::uint64_t count) const {
        return pos >= FPosition && count <= FLength && static_cast<std::uint64_t>(pos - FPosition) <= FLength - count;
    }
    // Reads up to count bytes at pos; returns how many came.
    std::uint64_t Read(std::int64_t pos, std::uint8_t* out, std::uint64_t count) {
        FStream.SetPosition(pos);
        return static_cast<std::uint64_t>(FStream.ReadFully(out, static_cast<std::int64_t>(count)));
    }

    TStream& FStream;
    std::int64_t FSize;
    const std::uint8_t* FMemory;
    std::shared_ptr<std::uint8_t[]> FBuffer;
    std::uint64_t FCapacity = 0;
    std::int64_t FPosition = 0;
    std::uint64_t FLength = 0;
};
}  // namespace

// A block's body: in memory (an Ogg packet), or in the file, read only when
// it is looked at.
struct TFlacTag::TBlockBody {
    std::span<const std::uint8_t> Memory;
    TMetaReader* Reader = nullptr;
    std::int64_t Position = 0;
    std::uint64_t Length = 0;

    std::span<const std::uint8_t> View() const { return Reader ? Reader->Bytes(Position, Length) : Memory; }
    // The buffer that View()'s bytes lie in, when they may be shared.
    std::shared_ptr<const std::uint8_t[]> Owner() const {
        return Reader ? Reader->Owner(static_cast<std::size_t>(Length)) : nullptr;
    }
    void CopyTo(TBlockBytes& out) const {
        std::vector<std::uint8_t> bytes;
        if (Reader) Reader->CopyTo(bytes, Position, Length);
        else AssignBytes(bytes, Memory);
        out = std::move(bytes);
    }
    // Bytes that pictures taken out of them may share: the read buffer
    // itself, or a copy in a buffer of its own.
    void ShareTo(TBlockBytes& out) const {
        const auto bytes = View();
        if (auto owner = Owner()) {
            out.Stream().ShareBytes(std::move(owner), bytes);
        } else {
            TReadMemoryStream memory(bytes.data(), static_cast<std::int64_t>(bytes.size()));
            out.Stream().ReadFrom(memory, memory.Size());
        }
    }
};

bool TFlacTag::TakeBlock(const TMetaDataBlockHeader& header, const TBlockBody& body, std::int64_t bodyOffset,
                         int blockCount, bool parseItems) {
    const int type = header.BlockType();
    const std::uint32_t length = header.Length();
    if (type == kFlacInvalidType) return false;
    if (type == kFlacVorbisComment) {
        FVCOffset = bodyOffset;
        FTagSize = length;
        FVorbisIndex = blockCount;
        const auto bytes = body.View();
        ReadCommentBlock(bytes, body.Owner(), parseItems);
        return true;
    }
    if (type == kFlacPadding && FPaddingIndex == 0) {
        FPadding = length;
        FPaddingLast = header.IsLast();
        FPaddingIndex = blockCount;
        return true;
    }
    FMetaBlocksSize += static_cast<std::int64_t>(length) + 4;
    if (type == kFlacPadding) {
        FPaddingFragments = true;
        TMetaData block;
        block.MetaDataBlockHeader = header;
        block.Data.assign(length, 0);
        block.BlockType = type;
        aMetaBlockOther.push_back(std::move(block));
        return true;
    }
    if (type == kFlacPicture) {
        // The block's bytes are kept as they are.
        if (parseItems) {
            // Shared straight into the block that keeps them; a read that
            // fails leaves no block behind.
            TMetaData& block = MetaBlocksCoverArts.emplace_back();
            try {
                body.ShareTo(block.Data);
            } catch (...) {
                MetaBlocksCoverArts.pop_back();
                throw;
            }
            TakeCoverArtBlock(block, &header);
        }
        return true;
    }
    // STREAMINFO copies, APPLICATION, SEEKTABLE, CUESHEET and the reserved
    // types are kept byte for byte.
    TMetaData block;
    block.MetaDataBlockHeader = header;
    body.CopyTo(block.Data);
    block.BlockType = type;
    aMetaBlockOther.push_back(std::move(block));
    return true;
}

int TFlacTag::WalkNative(TStream& stream, std::int64_t start, bool parseItems) {
    StreamType = fstNativeFlac;
    TMetaReader reader(stream);
    const std::int64_t size = reader.Size();
    std::int64_t pos = start + 4;
    // STREAMINFO comes first; its header and body are those read with the
    // stream header.
    TMetaDataBlockHeader header;
    if (pos > size || size - pos < 4) return flacNotFlac;
    std::memcpy(header.Bytes, FHeader.data() + 4, 4);
    if (header.BlockType() != kFlacStreamInfo || header.Length() < kStreamInfoLength ||
        header.Length() > size - pos - 4)
        return flacNotFlac;
    TakeStreamInfo(std::span<const std::uint8_t>(FHeader).subspan(8, kStreamInfoLength));
    FLastBlockType = kFlacStreamInfo;
    FLastBlockBody = pos + 4;
    pos += 4 + header.Length();
    const bool onlyStreamInfo = header.IsLast();
    if (!onlyStreamInfo) {
        for (int blockCount = 1;; ++blockCount) {
            // Every block must lie inside the file; running out of data
            // before the last block is a damaged stream.
            if (size - pos < 4) return flacNotFlac;
            try {
                std::memcpy(header.Bytes, reader.Bytes(pos, 4).data(), 4);
            } catch (const EReadError&) {
                return flacNotFlac;  // the stream ended before its size
            }
            const std::int64_t length = header.Length();
            if (length > size - pos - 4) return flacNotFlac;
            const TBlockBody body{{}, &reader, pos + 4, static_cast<std::uint64_t>(length)};
            if (!TakeBlock(header, body, pos + 4, blockCount, parseItems)) return flacNotFlac;
            FLastBlockType = header.BlockType();
            FLastBlockBody = pos + 4;
            pos += 4 + length;
            if (header.IsLast()) break;
        }
    }
    FAudioOffset = pos;
    return onlyStreamInfo ? flacOnlyStreamInfo : flacSuccess;
}

int TFlacTag::WalkOgg(TStream& stream, std::int64_t start, bool parseItems) {
    TOggHeader first;
    if (!ReadOggPageHeader(stream, start, first)) return flacNotFlac;
    TOggPacketReader reader(stream, start, first.Serial);
    std::vector<std::uint8_t> packet;
    if (!reader.NextPacket(packet, 1)) return flacNotFlac;
    const bool oggFlac = packet.size() >= kOggFlacHeaderSize && packet[0] == 0x7F &&
                         std::memcmp(packet.data() + 1, "FLAC", 4) == 0 && packet[5] == 1 &&
                         std::memcmp(packet.data() + 9, "fLaC", 4) == 0;
    if (!oggFlac) return packet.size() > 5 && packet[5] == 1 ? flacNotFlac : flacNotOggFlac;
    StreamType = fstOggFlac;
    FSerial = first.Serial;
    std::copy_n(packet.begin(), kOggFlacHeaderSize, FOggFlacHeader.begin());
    std::copy_n(packet.begin() + 9, FHeader.size(), FHeader.begin());
    FFirstPageSize = first.PageSize();
    FHeaderPagesStart = reader.PacketEndPos();
    TMetaDataBlockHeader header;
    std::memcpy(header.Bytes, packet.data() + 13, 4);
    TakeStreamInfo(std::span<const std::uint8_t>(packet).subspan(17, kStreamInfoLength));
    // The stream header must fill the first page alone.
    if (!reader.PacketEndedPage() || FHeaderPagesStart != start + FFirstPageSize) return flacNotFlac;
    std::int64_t end = FHeaderPagesStart;
    if (!header.IsLast()) {
        for (int blockCount = 1;; ++blockCount) {
            // Each further metadata block is one packet.
            if (!reader.NextPacket(packet)) return flacNotFlac;
            if (packet.size() < 4) return flacNotFlac;
            std::memcpy(header.Bytes, packet.data(), 4);
            if (header.Length() != packet.size() - 4) return flacNotFlac;
            if (!TakeBlock(header, TBlockBody{std::span<const std::uint8_t>(packet).subspan(4)}, 0, blockCount, parseItems))
                return flacNotFlac;
            end = reader.PacketEndPos();
            if (header.IsLast()) break;
        }
    }
    FHeaderEndsPage = reader.PacketEndedPage();
    FLastPageNumber = static_cast<std::int32_t>(reader.Header().PageNumber);
    FAudioOffset = end;
    // ffmpeg leaves the sample count of an Ogg FLAC stream's STREAMINFO 0:
    // the stream's last granule position counts its samples.
    if (parseItems && FSamples == 0) FSamples = LastOggGranulePosition(stream, end, FSerial);
    return header.IsLast() && end == FHeaderPagesStart ? flacOnlyStreamInfo : flacSuccess;
}

int TFlacTag::ReadMetadata(TStream& stream, bool /*buffered: blocks are read whole*/, bool parseItems) {
    ResetStreamInfo();
    const std::int64_t size = stream.Size();
    if (size == 0) return flacCannotOpen;
    FFileSize = size;
    // One read serves the look for a leading ID3v2 tag and, without one, the
    // stream header.
    stream.SetPosition(0);
    ReadZeroFilled(stream, FHeader.data(), static_cast<std::int64_t>(FHeader.size()));
    FLeadingTagSize = 0;
    if (std::memcmp(FHeader.data(), "ID3", 3) == 0) {
        std::uint32_t tagSize = 0;
        DecodeSyncSafeInteger(FHeader.data() + 6, 4, tagSize);
        tagSize += 10;
        FLeadingTagSize = tagSize > size ? 0 : tagSize;
        stream.SetPosition(FLeadingTagSize);
        ReadZeroFilled(stream, FHeader.data(), static_cast<std::int64_t>(FHeader.size()));
    }
    int result;
    if (std::memcmp(FHeader.data(), "fLaC", 4) == 0) result = WalkNative(stream, FLeadingTagSize, parseItems);
    else if (std::memcmp(FHeader.data(), "OggS", 4) == 0) result = WalkOgg(stream, FLeadingTagSize, parseItems);
    else return flacNotFlac;
    if (result != flacSuccess && result != flacOnlyStreamInfo) {
        StreamType = result == flacNotOggFlac ? fstUnknown : StreamType;
        FAudioOffset = 0;
        return result;
    }
    FAudioSize = FFileSize - FAudioOffset;
    const double playtime = Playtime();
    // No play time (sample count unknown) gives no bit rate.
    if (playtime > 0 && std::isfinite(playtime))
        FBitrate = static_cast<std::int32_t>(std::nearbyint(static_cast<double>(FAudioSize) / 1000.0 * 8.0 / playtime));
    if (result == flacSuccess) Loaded = true;
    return result;
}

int TFlacTag::LoadFromStream(TStream& stream, bool buffered) {
    Clear();
    try {
        stream.SetPosition(0);
        return ReadMetadata(stream, buffered, true);
    } catch (const std::exception&) {
        return flacUnexpected;
    }
}

int TFlacTag::LoadFromFile(const std::filesystem::path& fileName, bool buffered) {
    Clear();
    if (!FileExists(fileName)) return flacCannotOpen;
    std::unique_ptr<TFileStream> file;
    try {
        file = std::make_unique<TFileStream>(fileName, TFileMode::fmOpenRead);
    } catch (const EStreamError&) {
        return flacCannotOpen;
    }
    return LoadFromOpenFile(*file, fileName, buffered);
}

int TFlacTag::LoadFromOpenFile(TStream& file, const TFileName& fileName, bool buffered) {
    Clear();
    FileName = fileName;
    try {
        file.SetPosition(0);
        return ReadMetadata(file, buffered, true);
    } catch (const std::exception&) {
        return flacUnexpected;
    }
}
