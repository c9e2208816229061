// Reading Ogg Vorbis, Opus and Theora comment headers, and the item and
// picture operations.
#include "taglib/containers/Ogg.h"

#include "platform/rtl/Base64.h"
#include "platform/rtl/ByteCursor.h"
#include "platform/rtl/FileUtils.h"
#include "platform/rtl/Text.h"
#include "platform/rtl/ThreadOwn.h"
#include "taglib/containers/OggPages.h"
#include "taglib/containers/VorbisComments.h"
#include "taglib/id3ape/EndTags.h"
#include "taglib/id3ape/StreamHelpers.h"

#include <cmath>
#include <cstring>
#include <memory>
#include <string_view>

// Loads the comment header of an Ogg stream into a list of name and value items and lets callers
// edit that list. LoadFromFile passes through LoadFromOpenFile to LoadFromStream, which clears the
// tag and calls GetInfo. GetInfo takes the identification, comment and, for Vorbis and Theora,
// setup packets in stream order, and SetTagItem turns a named comment into an item. ReadPlayTime
// comes last, because it needs the serial number, header end and sample rate found before it.
// Values stay in their stored form, so the text, list and picture methods convert on each call.
// Getting, setting or deleting by name goes through FrameExists, so only the first of several
// equal names is touched.
TOggDefaultSettings OggDefaultSettings;
TReadOnlyHookProc OggReadOnlyHook;

namespace {
// The comment header must begin within this many pages of the file.
constexpr int kMaxHeaderSearchPages = 19;

// Packets are told apart by these leading bytes. Their lengths matter too: GetInfo skips
// commentMagic.size() bytes to reach the vendor string, 8 for Opus and 7 for Vorbis and Theora.
constexpr std::string_view kOpusHead = "OpusHead";
constexpr std::string_view kOpusTags = "OpusTags";
constexpr std::string_view kVorbisId = "\x01vorbis";
constexpr std::string_view kVorbisComment = "\x03vorbis";
constexpr std::string_view kVorbisSetup = "\x05vorbis";
constexpr std::string_view kTheoraId = "\x80theora";
constexpr std::string_view kTheoraComment = "\x81theora";
constexpr std::string_view kTheoraSetup = "\x82theora";

// The header packets are read into memory kept for the thread: each load
// needs it, and handing it back to the system costs its pages again for the
// next file. Very large packets are not kept; a load within a load (none
// today) gets its own.
class TPacketScratch {
public:
    // Members are initialised in the order of their declaration, so FState must stay ahead of
    // FShared, which reads it, and FShared ahead of Packet, which picks its target by it.
    TPacketScratch()
        : FState(ThreadOwn<TState>()), FShared(FState && !FState->Busy), Packet(FShared ? FState->Packet : FOwn) {
        if (FShared) FState->Busy = true;
        // The kept packet still holds the bytes of the previous load; clearing drops them but
        // keeps the capacity.
        Packet.clear();
    }
    ~TPacketScratch() {
        // An instance that fell back to FOwn must not touch Busy, since the flag then belongs to
        // the outer instance still using the kept packet.
        if (!FShared) return;
        // Swapping with an empty temporary gives the memory back; clear() alone would leave the
        // capacity in place.
        if (Packet.capacity() > kKeptCapacity) TOggPacket().swap(Packet);
        FState->Busy = false;
    }
    // A copy would reset Busy in its destructor while the first instance still uses the kept
    // packet.
    TPacketScratch(const TPacketScratch&) = delete;
    TPacketScratch& operator=(const TPacketScratch&) = delete;

private:
    static constexpr std::size_t kKeptCapacity = 4 * 1024 * 1024;
    struct TState {
        TOggPacket Packet;
        bool Busy = false;
    };
    TState* FState;
    bool FShared;
    TOggPacket FOwn;

public:
    TOggPacket& Packet;
};

// The size test comes first so that memcmp does not read past a short packet; such a packet simply
// does not match.
bool StartsWith(std::span<const std::uint8_t> bytes, std::string_view magic) {
    return bytes.size() >= magic.size() && std::memcmp(bytes.data(), magic.data(), magic.size()) == 0;
}

// Puts each name and each value on a line of its own, so an entry A=1 is stored as A, CR LF, 1, CR
// LF. TOpusTagFrame::GetList reads the same layout back in pairs.
std::vector<std::uint8_t> ListBytes(const TStringList& list) {
    std::u16string text;
    for (int i = 0; i < list.Count(); ++i) text += list.Names(i) + u"\r\n" + list.ValueFromIndex(i) + u"\r\n";
    return Utf16ToUtf8Bytes(text);
}
}  // namespace

// ---------------------------------------------------------------------------
// TOpusTagFrame

std::u16string TOpusTagFrame::GetText() {
    switch (Format) {
        case otffText:
            AlreadyParsed = true;
            return Utf8ToUtf16(ByteSpan(Stream.Bytes()));
        case otffCoverArt:
            // The size shown is that of the stored Base64 text, about a third more than the
            // picture itself.
            return u"COVER ART BINARY " + FormatByteSizeText(static_cast<std::int64_t>(Stream.Bytes().size()));
        case otffBinary:
            return u"BINARY " + FormatByteSizeText(static_cast<std::int64_t>(Stream.Bytes().size()));
        default:
            return {};
    }
}

bool TOpusTagFrame::SetText(std::u16string_view text) {
    Stream = TMemoryStream(Utf16ToUtf8Bytes(text));
    Format = otffText;
    return true;
}

// Reads back the line pairs that SetList stores. The caller's list is emptied even when the item
// is not text, and the result is true only if at least one pair was found.
bool TOpusTagFrame::GetList(TStringList& list) {
    list.Clear();
    if (Format != otffText) return false;
    AlreadyParsed = true;
    const std::u16string text = Utf8ToUtf16(ByteSpan(Stream.Bytes()));
    std::vector<std::u16string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find(u"\r\n", start);
        if (end == std::u16string::npos) end = text.size();
        std::u16string line = text.substr(start, end - start);
        std::erase(line, u'\r');
        lines.push_back(std::move(line));
        // Steps over the CR LF. For a last line without one, end is the text size, so start passes
        // it and the loop ends; a closing CR LF adds no empty line.
        start = end + 2;
    }
    for (std::size_t i = 0; i + 1 < lines.size(); i += 2) list.Add(lines[i] + u"=" + lines[i + 1]);
    return list.Count() > 0;
}

bool TOpusTagFrame::SetList(const TStringList& list) {
    Stream = TMemoryStream(ListBytes(list));
    Format = otffText;
    return true;
}

void TOpusTagFrame::Clear() {
    Format = otffUnknown;
    Stream.Clear();
}

bool TOpusTagFrame::Assign(const TOpusTagFrame* source) {
    Clear();
    if (source) {
        Format = source->Format;
        Stream = TMemoryStream(source->Stream.Bytes());
    }
    return true;
}

// Counts the UTF-8 name, the equals sign and the value: TITLE with the value Song gives 5 + 1 + 4
// = 10. The four-byte length that precedes a comment in the packet is not included.
std::int64_t TOpusTagFrame::CalculateTotalFrameSize() const {
    return static_cast<std::int64_t>(Utf16ToUtf8Bytes(Name).size() + 1 + Stream.Bytes().size());
}

// Searches the parent's list by address, so the answer follows deletions of earlier items; -1
// without a parent or when the item is not in its list.
int TOpusTagFrame::Index() const {
    if (!Parent) return -1;
    for (std::size_t i = 0; i < Parent->Frames.size(); ++i)
        if (Parent->Frames[i].get() == this) return static_cast<int>(i);
    return -1;
}

// ---------------------------------------------------------------------------
// TOpusTag: items

TOpusTag::TOpusTag() {
    // The defaults are copied once, here; a later change to OggDefaultSettings does not reach tags
    // that already exist.
    const TOggDefaultSettings& d = OggDefaultSettings;
    WritePadding = d.WritePadding;
    PaddingSizeToWrite = d.PaddingSizeToWrite;
    UpperCaseFieldNamesToWrite = d.UpperCaseFieldNamesToWrite;
    ParsePlayTime = d.ParsePlayTime;
    DeepOpusBitRateScan = d.DeepOpusBitRateScan;
    DeepVorbisBitRateScan = d.DeepVorbisBitRateScan;
    PreserveFileDateTime = d.PreserveFileDateTime;
}

// Empties what belongs to one loaded file but keeps the settings taken in the constructor. Format
// is not touched either, so LoadFromStream resets it separately. Item pointers handed out by
// AddFrame are invalid afterwards.
void TOpusTag::Clear() {
    DeleteAllFrames();
    ClearFileName(FileName);
    VendorString.clear();
    Loaded = false;
    FFileSize = 0;
    Info = TFileInfo{};
    FirstOGGPage.clear();
    VorbisData.clear();
    FSerial = 0;
    FWritable = false;
}

// Items are copied deeply: AddFrame supplies the name, since the item's own Assign leaves it out.
// Info, FSerial and FWritable are not taken over and keep their cleared values.
bool TOpusTag::Assign(const TOpusTag& source) {
    Clear();
    FileName = source.FileName;
    Format = source.Format;
    Loaded = source.Loaded;
    for (const auto& f : source.Frames) {
        TOpusTagFrame* copy = AddFrame(f->Name);
        copy->Assign(f.get());
    }
    return true;
}

// Appends without looking for an equal name, as Ogg comments may repeat one. The list holds
// pointers, so the returned item stays where it is when the list grows, until it is deleted. The
// requested capacity goes from 0 to 16, then 16 + 256 = 272, then 272 + 272 = 544.
TOpusTagFrame* TOpusTag::AddFrame(std::u16string_view name) {
    // Room comes with the first item: most loads ask about files without any.
    if (Frames.size() == Frames.capacity())
        Frames.reserve(Frames.capacity() == 0 ? 16 : Frames.capacity() + std::max<std::size_t>(256, Frames.capacity()));
    auto frame = std::make_unique<TOpusTagFrame>(this);
    frame->Name = std::u16string(name);
    Frames.push_back(std::move(frame));
    return Frames.back().get();
}

int TOpusTag::AddTextFrame(std::u16string_view name, std::u16string_view text) {
    AddFrame(name)->SetText(text);
    return Count() - 1;
}

// Items behind the deleted one move down by one, so a caller that deletes in a loop by index
// should run from the end.
bool TOpusTag::DeleteFrame(int frameIndex) {
    if (frameIndex < 0 || frameIndex >= Count()) return false;
    Frames.erase(Frames.begin() + frameIndex);
    return true;
}

void TOpusTag::DeleteAllFrames() { Frames.clear(); }

int TOpusTag::FrameExists(std::u16string_view name) const {
    for (std::size_t i = 0; i < Frames.size(); ++i)
        if (SameTextAscii(Frames[i]->Name, name)) return static_cast<int>(i);
    return -1;
}

// A missing name gives -1, which DeleteFrame rejects, so no test is needed here.
bool TOpusTag::DeleteFrameByName(std::u16string_view name) { return DeleteFrame(FrameExists(name)); }

int TOpusTag::FrameTypeCount(std::u16string_view name) const {
    int n = 0;
    for (const auto& f : Frames)
        if (SameTextAscii(f->Name, name)) ++n;
    return n;
}

// A missing item and an item with an empty value both give an empty string; FrameExists tells them
// apart.
std::u16string TOpusTag::GetText(std::u16string_view name) {
    const int i = FrameExists(name);
    return i < 0 ? std::u16string() : Frames[static_cast<std::size_t>(i)]->GetText();
}

// Empty text means removal: it deletes the first matching item and adds nothing when there is
// none.
void TOpusTag::SetText(std::u16string_view name, std::u16string_view text) {
    const int i = FrameExists(name);
    if (i >= 0) {
        if (text.empty()) DeleteFrame(i);
        else Frames[static_cast<std::size_t>(i)]->SetText(text);
    } else if (!text.empty()) {
        AddTextFrame(name, text);
    }
}

bool TOpusTag::GetList(std::u16string_view name, TStringList& list) {
    const int i = FrameExists(name);
    return i >= 0 && Frames[static_cast<std::size_t>(i)]->GetList(list);
}

void TOpusTag::SetList(std::u16string_view name, const TStringList& list) {
    const int i = FrameExists(name);
    // The list counts as empty by its text, and an empty one deletes the item just as empty text
    // does in SetText.
    const bool empty = list.Text().empty();
    if (i >= 0) {
        if (empty) DeleteFrame(i);
        else Frames[static_cast<std::size_t>(i)]->SetList(list);
    } else if (!empty) {
        AddFrame(name)->SetList(list);
    }
}

bool TOpusTag::AddBinaryFrame(std::u16string_view name, TStream& binaryStream) {
    AddFrame(name);
    return SetBinaryFrame(Count() - 1, binaryStream);
}

bool TOpusTag::SetBinaryFrame(int frameIndex, TStream& binaryStream) {
    if (frameIndex < 0 || frameIndex >= Count()) return false;
    // The whole stream is read from its start wherever the caller left it, and the caller's
    // position is put back afterwards.
    const std::int64_t pos = binaryStream.Position();
    binaryStream.SetPosition(0);
    const auto bytes = binaryStream.ReadBytes(binaryStream.Size());
    binaryStream.SetPosition(pos);
    TOpusTagFrame& f = *Frames[static_cast<std::size_t>(frameIndex)];
    // Comment values are text, so the bytes are stored as Base64: 300 bytes become 400 characters.
    const std::string text = Base64Encode(bytes);
    f.Stream = TMemoryStream(std::vector<std::uint8_t>(text.begin(), text.end()));
    f.Format = otffBinary;
    return true;
}

// Decodes the value whatever the item's Format says, because a binary item read from a file
// arrives marked as text. The bytes go in at the stream's current position, and the stream is not
// rewound here.
bool TOpusTag::ReadBinaryFrame(int frameIndex, TStream& binaryStream) {
    if (frameIndex < 0 || frameIndex >= Count()) return false;
    std::vector<std::uint8_t> bytes;
    Base64Decode(std::span<const std::uint8_t>(Frames[static_cast<std::size_t>(frameIndex)]->Stream.Bytes()), bytes);
    binaryStream.WriteBuffer(bytes.data(), static_cast<std::int64_t>(bytes.size()));
    return true;
}

bool TOpusTag::ReadBinaryFrame(std::u16string_view name, TStream& binaryStream) {
    return ReadBinaryFrame(FrameExists(name), binaryStream);
}

void TOpusTag::RemoveEmptyFrames() {
    std::erase_if(Frames, [](const auto& f) { return f->Stream.Bytes().empty(); });
}

void TOpusTag::ReSetAlreadyParsedState() {
    for (auto& f : Frames) f->AlreadyParsed = false;
}

// ---------------------------------------------------------------------------
// Pictures

int TOpusTag::CoverArtCount() const {
    int n = 0;
    for (const auto& f : Frames)
        if (f->IsCoverArt()) ++n;
    return n;
}

// Turns a picture number into an item index. The counter moves only on pictures, because && stops
// at other items: with title, picture, artist, picture, number 1 passes index 1 and returns 3. A
// number out of range gives -1.
int TOpusTag::GetFrameIndexOfCoverArtIndex(int coverArtIndex) const {
    int n = 0;
    for (std::size_t i = 0; i < Frames.size(); ++i)
        if (Frames[i]->IsCoverArt() && n++ == coverArtIndex) return static_cast<int>(i);
    return -1;
}

void TOpusTag::DeleteAllCoverArts() {
    std::erase_if(Frames, [](const auto& f) { return f->IsCoverArt(); });
}

// Builds a FLAC picture block from the fields and the picture bytes and stores it as Base64. A
// null pictureStream gives a block without picture data, and SizeOfPictureData in info is not
// consulted. The stream is left at position 0, not where the caller had it.
bool TOpusTag::SetCoverArtFrame(int index, TStream* pictureStream, const TOpusVorbisCoverArtInfo& info) {
    if (index < 0 || index >= Count()) return false;
    TOpusTagFrame& f = *Frames[static_cast<std::size_t>(index)];
    f.Format = otffCoverArt;
    try {
        TFlacPictureFields fields;
        fields.PictureType = info.PictureType;
        fields.MIMEType = Utf16ToUtf8Bytes(LowerCaseAscii(info.MIMEType));
        fields.Description = Utf16ToUtf8Bytes(info.Description);
        fields.Width = info.Width;
        fields.Height = info.Height;
        fields.ColorDepth = info.ColorDepth;
        fields.NoOfColors = info.NoOfColors;
        std::vector<std::uint8_t> data;
        if (pictureStream) {
            pictureStream->SetPosition(0);
            data = pictureStream->ReadBytes(pictureStream->Size());
            pictureStream->SetPosition(0);
        }
        const std::string text = Base64Encode(BuildFlacPictureBlock(fields, data));
        f.Stream = TMemoryStream(std::vector<std::uint8_t>(text.begin(), text.end()));
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

int TOpusTag::AddCoverArtFrame(TStream* pictureStream, const TOpusVorbisCoverArtInfo& info) {
    AddFrame(u"METADATA_BLOCK_PICTURE");
    const int index = Count() - 1;
    if (!SetCoverArtFrame(index, pictureStream, info)) {
        // The item was added before its picture could be built, so a failure takes it out again
        // and the list is as before.
        DeleteFrame(index);
        return -1;
    }
    return index;
}

namespace {
// The picture of an item: a FLAC picture block in Base64, or (the older
// COVERART form) the image file itself in Base64.
bool DecodePictureItem(const TOpusTagFrame& f, TOpusVorbisCoverArtInfo& info, std::vector<std::uint8_t>& block,
                       std::span<const std::uint8_t>& data) {
    info = TOpusVorbisCoverArtInfo{};
    TFlacPictureView fields;
    if (!DecodePictureComment(f.Name, std::span<const std::uint8_t>(f.Stream.Bytes()), block, fields)) return false;
    info.PictureType = fields.PictureType;
    info.MIMEType = Utf8ToUtf16(fields.MIMEType);
    info.Description = Utf8ToUtf16(fields.Description);
    info.Width = fields.Width;
    info.Height = fields.Height;
    info.ColorDepth = fields.ColorDepth;
    info.NoOfColors = fields.NoOfColors;
    // The picture bytes are a view into block, not a copy, so block must live as long as data is
    // used.
    data = fields.Data;
    // The size is taken from the bytes actually found.
    info.SizeOfPictureData = static_cast<std::uint32_t>(data.size());
    return true;
}
}  // namespace

namespace {
// Decodes the picture item at index and hands its block and picture bytes to
// `use`; false when there is no such item or it holds no picture.
template <typename TFrameList, typename TUse>
bool WithPictureItem(const TFrameList& frames, int index, TOpusVorbisCoverArtInfo& info, TUse&& use) {
    // Reset before the index is checked, so a caller never sees details of an earlier picture
    // after a bad index.
    info = TOpusVorbisCoverArtInfo{};
    if (index < 0 || static_cast<std::size_t>(index) >= frames.size()) return false;
    try {
        std::vector<std::uint8_t> block;
        std::span<const std::uint8_t> data;
        if (!DecodePictureItem(*frames[static_cast<std::size_t>(index)], info, block, data)) return false;
        // Both arguments end with this call, so `use` must copy the bytes or move block away. An
        // exception thrown inside it also becomes false.
        use(block, data);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}
}  // namespace

bool TOpusTag::GetCoverArtFromFrame(int index, TStream& pictureStream, TOpusVorbisCoverArtInfo& info) {
    return WithPictureItem(Frames, index, info, [&](std::vector<std::uint8_t>&, std::span<const std::uint8_t> data) {
        if (!data.empty()) pictureStream.WriteBuffer(data.data(), static_cast<std::int64_t>(data.size()));
        pictureStream.SetPosition(0);
    });
}

bool TOpusTag::TakeCoverArtFromFrame(int index, TMemoryStream& pictureStream, TOpusVorbisCoverArtInfo& info) {
    // A stream that already has contents gets the bytes written at its position by the copying
    // method instead.
    if (pictureStream.Size() != 0) return GetCoverArtFromFrame(index, pictureStream, info);
    return WithPictureItem(Frames, index, info, [&](std::vector<std::uint8_t>& block, std::span<const std::uint8_t> data) {
        if (!data.empty()) {
            // The decoded block becomes the stream's memory; the stream looks
            // at the picture's bytes within it, where they lie.
            auto holder = std::make_shared<std::vector<std::uint8_t>>(std::move(block));
            // Moving the vector keeps its buffer, so data still points at valid bytes. The shared
            // pointer aliases: it points at the bytes but owns the vector, which lives until the
            // last user lets go.
            pictureStream.ShareBytes(std::shared_ptr<const std::uint8_t[]>(holder, holder->data()), data);
        }
        pictureStream.SetPosition(0);
    });
}

// The complete item is decoded even though only the details are wanted; the picture bytes are
// dropped on return.
bool TOpusTag::GetCoverArtInfo(int index, TOpusVorbisCoverArtInfo& info) {
    info = TOpusVorbisCoverArtInfo{};
    if (index < 0 || index >= Count()) return false;
    std::vector<std::uint8_t> block;
    std::span<const std::uint8_t> data;
    return DecodePictureItem(*Frames[static_cast<std::size_t>(index)], info, block, data);
}

// ---------------------------------------------------------------------------
// Reading

void TOpusTag::SetTagItem(std::span<const std::uint8_t> item) {
    std::span<const std::uint8_t> value;
    auto name = SplitVorbisCommentName(item, value);
    // A comment without a usable name is skipped, and the load goes on with the next.
    if (!name) return;
    TOpusTagFrame* f = AddFrame(*name);
    f->Stream = TMemoryStream(std::vector<std::uint8_t>(value.begin(), value.end()));
    // The name alone decides the kind. Binary items therefore come back as text, since nothing in
    // the file marks them.
    f->Format = IsPictureCommentName(f->Name) ? otffCoverArt : otffText;
}

int TOpusTag::GetInfo(TStream& source) {
    const std::int64_t size = source.Size();
    Info.FileSize = size;
    // An ID3v2 header alone takes 10 bytes, so a shorter source cannot hold one. The Ogg pages are
    // looked for directly behind the tag.
    Info.ID3v2Size = size < 10 ? 0 : static_cast<std::int32_t>(GetLeadingID3v2TagSize(source));
    const std::int64_t start = Info.ID3v2Size;
    // Most files this is asked about are no Ogg stream: four bytes tell,
    // before the page reader is set up.
    if (!BytesAtEqual(source, start, "OggS")) return oggUnexpected;

    // The kind of the stream from its identification header, on the first page.
    TOggPacketReader reader(source, start);
    TPacketScratch scratch;
    TOggPacket& packet = scratch.Packet;
    if (!reader.NextPacket(packet, 1)) return oggUnexpected;
    FSerial = reader.Serial();
    // When the packet fills exactly one page, its bytes are the page body and need no second read.
    // Otherwise the page is read again from the source by its header.
    if (reader.PagesRead() == 1 && reader.PacketBeganPage() && reader.PacketEndedPage()) {
        FirstOGGPage.assign(packet.begin(), packet.end());  // the packet is the first page's whole body
    } else {
        TOggHeader first;
        if (!ReadOggPageHeader(source, start, first)) return oggUnexpected;
        source.SetPosition(start + first.HeaderSize());
        FirstOGGPage = source.ReadBytes(first.BodySize());
    }
    std::string_view commentMagic, setupMagic;
    // The fields read below end at byte 19: 8 for the magic, then 1 + 1 + 2 + 4 + 2 + 1.
    if (StartsWith(packet, kOpusHead) && packet.size() >= 19) {
        TByteCursor c(packet.data(), packet.size());
        c.Skip(8);
        TOpusHeader& h = Info.OpusParameters;
        h.BitstreamVersion = c.U8();
        h.ChannelCount = c.U8();
        h.PreSkip = c.U16LE();
        h.SampleRate = c.U32LE();
        h.OutputGain = c.I16LE();
        h.MappingFamily = c.U8();
        Format = ofOpus;
        commentMagic = kOpusTags;
    } else if (StartsWith(packet, kVorbisId) && packet.size() >= 30) {
        TByteCursor c(packet.data(), packet.size());
        c.Skip(7);
        TVorbisHeader& h = Info.VorbisParameters;
        h.BitstreamVersion = c.U32LE();
        h.ChannelMode = c.U8();
        h.SampleRate = c.I32LE();
        h.BitRateMaximal = c.I32LE();
        h.BitRateNominal = c.I32LE();
        h.BitRateMinimal = c.I32LE();
        h.BlockSize = c.U8();
        h.StopFlag = c.U8();
        Format = ofVorbis;
        commentMagic = kVorbisComment;
        setupMagic = kVorbisSetup;
    } else if (StartsWith(packet, kTheoraId)) {
        Format = ofTheora;
        commentMagic = kTheoraComment;
        setupMagic = kTheoraSetup;
    } else {
        return oggUnexpected;
    }

    // The comment header: the stream's second packet.
    if (!reader.NextPacket(packet, kMaxHeaderSearchPages) || !StartsWith(packet, commentMagic)) {
        // Format was set from the identification header alone; without a comment header the stream
        // must not pass for a known kind.
        Format = ofUnknown;
        return oggUnexpected;
    }
    // The reader describes the packet it read last, so these values and beginsPage must be taken
    // before the setup packet is read.
    Info.SPagePos = reader.PacketStartPage();
    Info.TagEndPos = reader.PacketEndPos();
    // New header pages replace whole pages: nothing else may begin the first.
    const bool beginsPage = reader.PacketBeganPage();
    TByteCursor c(packet.data(), packet.size());
    c.Skip(commentMagic.size());
    std::span<const std::uint8_t> vendor;
    const bool whole = ReadVorbisCommentViews(c, vendor, [&](std::span<const std::uint8_t> item) {
        // Counts every item the parser hands over, including those SetTagItem skips, so Fields can
        // exceed Count().
        ++Info.Tag.Fields;
        SetTagItem(item);
    });
    // vendor is a view into packet, so it must be converted before the next NextPacket call reuses
    // that memory.
    VendorString = Utf8ToUtf16(vendor);
    bool endsPage = reader.PacketEndedPage();
    bool complete = true;
    // Opus has no setup header, so setupMagic is empty and the comment header is the last header
    // packet.
    if (!setupMagic.empty()) {
        // The setup header follows, whole, however many pages it spans.
        if (reader.NextPacket(packet) && StartsWith(packet, setupMagic)) {
            VorbisData.assign(packet.begin(), packet.end());
            // The header end moves behind the setup packet, as the audio pages begin only there.
            Info.TagEndPos = reader.PacketEndPos();
            endsPage = reader.PacketEndedPage();
        } else {
            // A missing setup header does not fail the load; the items stay readable and only
            // FWritable is withheld.
            complete = false;
        }
    }
    Info.HeaderOggPageCount = reader.PagesRead();
    FWritable = complete && endsPage && beginsPage;
    if (ParsePlayTime) ReadPlayTime(source);
    // Items and vendor string read before the break are kept, but the result makes LoadFromStream
    // leave Loaded false.
    return whole ? oggSuccess : oggBrokenComment;
}

void TOpusTag::ReadPlayTime(TStream& source) {
    if (Format != ofVorbis && Format != ofOpus) return;
    // The granule position of the stream's last page.
    Info.SampleCount = LastOggGranulePosition(source, Info.TagEndPos, FSerial);
    double playTime = 0;
    if (Format == ofOpus) {
        // Opus granule positions count at 48 kHz whatever SampleRate says, so 480000 samples are
        // 10 seconds.
        if (Info.SampleCount > 0) playTime = static_cast<double>(Info.SampleCount) / 48000.0;
    } else if (Info.SampleCount > 0 && Info.VorbisParameters.SampleRate > 0) {
        playTime = static_cast<double>(Info.SampleCount) / Info.VorbisParameters.SampleRate;
    }
    Info.PlayTime = playTime;

    // Bytes of the audio pages, when asked for.
    auto pageBodies = [&]() {
        std::int64_t sum = 0;
        // Walks from page to page behind the headers until no page header is found. Pages of other
        // streams in the file are stepped over but not counted, and page headers are left out of
        // the sum.
        for (std::int64_t pos = Info.TagEndPos;;) {
            TOggHeader h;
            if (!ReadOggPageHeader(source, pos, h)) break;
            if (h.Serial == FSerial) sum += h.BodySize();
            pos += h.PageSize();
        }
        return sum;
    };
    // No play time gives no bit rate (and never a division by zero).
    auto rate = [&](double bytes) {
        // Bytes per second divided by 125 is kilobits per second, as 1000 / 8 = 125. For 240000
        // bytes in 10 seconds that is 24000 / 125 = 192.
        return playTime > 0 ? static_cast<std::int32_t>(std::nearbyint(bytes / playTime / 125.0)) : 0;
    };
    const std::int32_t nominal = Info.VorbisParameters.BitRateNominal;
    // The nominal rate is in bits per second, so 128000 is reported as 128 without reading any
    // audio page. A Vorbis stream that states 0 is measured below, like Opus.
    if (Format == ofVorbis && nominal != 0) {
        Info.BitRate = DeepVorbisBitRateScan ? rate(static_cast<double>(pageBodies())) : nominal / 1000;
    } else {
        const bool deep = DeepOpusBitRateScan;
        // Without the deep scan everything behind the headers counts, page headers and other
        // streams included, so the rate comes out somewhat higher but costs no reading.
        Info.BitRate = rate(static_cast<double>(deep ? pageBodies() : Info.FileSize - Info.TagEndPos));
    }
}

int TOpusTag::LoadFromStream(TStream& stream) {
    Clear();
    Format = ofUnknown;
    try {
        FFileSize = stream.Size();
        // GetInfo moves about in the stream; the caller's position is put back once it returns.
        const std::int64_t pos = stream.Position();
        const int result = GetInfo(stream);
        stream.SetPosition(pos);
        // Loaded is true only for a complete read, so a broken comment packet can leave items in
        // the list with Loaded false.
        Loaded = result == oggSuccess;
        return result;
    } catch (const std::exception&) {
        return oggUnexpected;
    }
}

int TOpusTag::LoadFromFile(const std::filesystem::path& fileName) {
    // Reset before the file is tried, so a failed open does not leave the tag looking loaded. The
    // items themselves are cleared only later, in LoadFromStream.
    Loaded = false;
    Format = ofUnknown;
    if (!FileExists(fileName)) return oggCannotOpen;
    std::unique_ptr<TFileStream> file;
    try {
        file = std::make_unique<TFileStream>(fileName, TFileMode::fmOpenRead);
    } catch (const EStreamError&) {
        return oggCannotOpen;
    }
    return LoadFromOpenFile(*file, fileName);
}

int TOpusTag::LoadFromOpenFile(TStream& file, const std::filesystem::path& fileName) {
    const int result = LoadFromStream(file);
    // Set after the load, because LoadFromStream clears FileName, and only on success, so any
    // other result leaves it empty.
    if (result == oggSuccess) FileName = fileName;
    return result;
}
