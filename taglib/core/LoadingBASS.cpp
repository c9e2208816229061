// Filling a container from the tag blocks that the audio playback library
// already read for one of its channels, without opening the file again.
#include "taglib/core/Tags.h"

#include "platform/modules/LoadedModule.h"
#include "platform/rtl/ByteCursor.h"
#include "platform/rtl/Text.h"
#include "taglib/core/MappingHelpers.h"
#include "taglib/core/Pictures.h"
#include "taglib/core/ResultCodes.h"

#include <cstring>

#if defined(_WIN32) && !defined(_WIN64)
// On 32-bit Windows the called function removes its own arguments from the stack, so the pointer
// type has to carry that convention; calling through a plain pointer would leave the stack
// unbalanced. Other targets need no keyword.
#define CORVANEL_ENGINE_CALL __stdcall
#else
#define CORVANEL_ENGINE_CALL
#endif

namespace {

// The engine's function that gives a channel's tag block of one type, or null.
using TChannelGetTags = const char*(CORVANEL_ENGINE_CALL*)(std::uint32_t channel, std::uint32_t tagType);
constexpr const char* kChannelGetTagsExport = "BASS_ChannelGetTags";

// No block of the engine is anywhere near this; a run without its end
// stops here instead of walking through the process's memory.
constexpr std::size_t kMaxBlockBytes = std::size_t{64} << 20;

constexpr std::uint32_t kTagID3 = 0;
constexpr std::uint32_t kTagID3v2 = 1;
constexpr std::uint32_t kTagRiffInfo = 0x100;
constexpr std::uint32_t kTagRiffBext = 0x101;
constexpr std::uint32_t kTagRiffCart = 0x102;
constexpr std::uint32_t kTagDsdArtist = 0x13000;
constexpr std::uint32_t kTagDsdTitle = 0x13001;
constexpr std::uint32_t kTagDsdComment = 0x13100;

constexpr std::size_t kID3v1BlockSize = 128;
constexpr std::size_t kID3v2HeaderSize = 10;
// Sum of the fixed fields read in the DsdComment branch: 2 for the year, 1 each for month, day,
// hour and minutes, 4 skipped, 4 for the text length. The text starts right after them.
constexpr std::size_t kDsdCommentHeaderSize = 14;

// How a block is laid out, which picks the branch in LoadFromBASS. Several type numbers share List
// or Text and differ only in their label.
enum class TBlockKind { ID3v1, ID3v2, List, Text, RiffInfo, Bext, Cart, DsdComment, DsdArtist, DsdTitle };

// Label reaches LoadNullTerminatedStrings as tagType and becomes the item name of an entry that
// has no name of its own. The ID3, RiffInfo, Bext and Cart branches don't use it.
struct TBlockType {
    std::uint32_t Number;
    TBlockKind Kind;
    const char16_t* Label;
};

// Asked in this order; the later ones are merged over the earlier.
constexpr TBlockType kBlockTypes[] = {
    {kTagID3, TBlockKind::ID3v1, u""},
    {kTagID3v2, TBlockKind::ID3v2, u""},
    {2, TBlockKind::List, u"OGG TAG"},
    {3, TBlockKind::List, u"HTTP TAG"},
    {4, TBlockKind::List, u"ICY TAG"},
    {5, TBlockKind::Text, u"META TAG"},
    {6, TBlockKind::List, u"APE TAG"},
    {7, TBlockKind::List, u"MP4 TAG"},
    {10, TBlockKind::Text, u"LYRICS3 TAG"},
    {13, TBlockKind::List, u"MF TAG"},
    {kTagRiffInfo, TBlockKind::RiffInfo, u""},
    {kTagRiffBext, TBlockKind::Bext, u""},
    {kTagRiffCart, TBlockKind::Cart, u""},
    {0x103, TBlockKind::Text, u"RIFF DISP TAG"},
    {0x10000, TBlockKind::Text, u"MOD MUSIC NAME"},
    {8, TBlockKind::List, u"WMA TAG"},
    {kTagDsdComment, TBlockKind::DsdComment, u"DSD IFF TAG"},
    {kTagDsdArtist, TBlockKind::DsdArtist, u"DSD IFF TAG"},
    {kTagDsdTitle, TBlockKind::DsdTitle, u"DSD IFF TAG"},
};

const std::uint8_t* BlockBytes(const char* block) { return reinterpret_cast<const std::uint8_t*>(block); }

// The bytes of the zero-terminated text at block, without its zero.
ByteSpan ZeroTerminated(const std::uint8_t* block) {
    std::size_t n = 0;
    while (n < kMaxBlockBytes && block[n] != 0) ++n;
    return ByteSpan(block, n);
}

// The engine hands out UTF-8; what is not valid UTF-8 was written in the
// ANSI code page.
std::u16string DecodeText(ByteSpan bytes) { return IsValidUtf8(bytes) ? Utf8ToUtf16(bytes) : AnsiToString(bytes); }

// A run of zero-terminated texts ended by an empty one.
TStringList ReadList(const std::uint8_t* block) {
    TStringList list;
    std::size_t at = 0;
    // For "A=1", zero, "B=2", zero, zero, the offset goes 0, 4, 8 and stops there with two
    // entries. A block that starts with a zero gives an empty list.
    while (at < kMaxBlockBytes && block[at] != 0) {
        const ByteSpan text = ZeroTerminated(block + at);
        list.Add(DecodeText(text));
        at += text.size() + 1;
    }
    return list;
}

// Lets a block with a single text take the same path as a list, including the split at "=".
TStringList OneEntry(std::u16string entry) {
    TStringList list;
    list.Add(std::move(entry));
    return list;
}

// The whole tag's length from its header: header, body and a footer.
std::size_t ID3v2TagLength(const std::uint8_t* block) {
    TByteCursor header(block, kID3v2HeaderSize);
    // Zero tells the caller that this is no ID3v2 tag, and the block is then skipped.
    if (!header.StartsWith("ID3")) return 0;
    header.Skip(3);
    header.Skip(1);  // version
    header.Skip(1);  // revision
    const std::uint8_t flags = header.U8();
    // Each size byte carries seven bits: 00 00 02 01 is 2 * 128 + 1 = 257. The size leaves out
    // header and footer, so the result is 267, or 277 when the footer flag is set.
    const std::size_t body = header.SyncSafe32();
    constexpr std::uint8_t kFooterPresent = 0x10;
    return kID3v2HeaderSize + body + ((flags & kFooterPresent) ? kID3v2HeaderSize : 0);
}

}  // namespace

// Clears the container before looking for the engine, so both error returns leave it without its
// former content. A channel that has none of the asked blocks still ends in tagsSuccess.
int TTags::LoadFromBASS(std::uint32_t channel) {
    Clear();
    Loaded = false;
    WAVTag.BEXT.Loaded = false;
    WAVTag.CART.Loaded = false;

    const TLoadedModule engine(kAudioEngineModuleName);
    if (!engine.Found()) return tagsBASSNotLoaded;
    const auto getTags = reinterpret_cast<TChannelGetTags>(engine.Function(kChannelGetTagsExport));
    if (!getTags) return tagsBASSNoEntryPoint;

    for (const TBlockType& type : kBlockTypes) {
        const char* block = getTags(channel, type.Number);
        if (!block) continue;
        const std::uint8_t* bytes = BlockBytes(block);
        // A codec that cannot read its block counts as not loaded.
        try {
            // The try sits inside the loop, so a block that throws costs only itself and the later
            // types are still asked. Whatever it added before throwing stays.
            switch (type.Kind) {
                case TBlockKind::ID3v1: ID3v1Tag.LoadFromMemory(block); break;
                case TBlockKind::ID3v2:
                    if (const std::size_t length = ID3v2TagLength(bytes))
                        ID3v2Tag.LoadFromMemory(block, static_cast<std::int64_t>(length));
                    break;
                case TBlockKind::List: LoadNullTerminatedStrings(type.Label, ReadList(bytes)); break;
                case TBlockKind::Text:
                    LoadNullTerminatedStrings(type.Label, OneEntry(DecodeText(ZeroTerminated(bytes))));
                    break;
                case TBlockKind::RiffInfo: LoadNullTerminatedWAVRIFFINFOStrings(ReadList(bytes)); break;
                case TBlockKind::Bext: {
                    TBEXT& bext = WAVTag.BEXT;
                    bext.Clear();
                    // The fixed record is copied byte for byte; the coding history is the
                    // zero-terminated text right behind it. Loaded is set last, so an exception
                    // while decoding leaves it false.
                    std::memcpy(bext.BEXTChunk.data(), bytes, kBEXTRecordSize);
                    bext.SetCodingHistory(DecodeText(ZeroTerminated(bytes + kBEXTRecordSize)));
                    bext.Loaded = true;
                    break;
                }
                case TBlockKind::Cart: {
                    TCART& cart = WAVTag.CART;
                    cart.Clear();
                    // Same layout as the Bext block: a fixed record, then text up to a zero.
                    std::memcpy(cart.CARTChunk.data(), bytes, kCARTRecordSize);
                    cart.SetTagText(DecodeText(ZeroTerminated(bytes + kCARTRecordSize)));
                    cart.Loaded = true;
                    break;
                }
                case TBlockKind::DsdComment: {
                    TByteCursor c(bytes, kDsdCommentHeaderSize);
                    const std::uint16_t year = c.U16LE();
                    const std::uint8_t month = c.U8();
                    const std::uint8_t day = c.U8();
                    const std::uint8_t hour = c.U8();
                    const std::uint8_t minutes = c.U8();
                    c.Skip(4);  // comment type and reference
                    const std::uint32_t length = c.U32LE();
                    // Leaves the switch, not the loop: the date is dropped along with the text,
                    // and the next type is asked.
                    if (length > kMaxBlockBytes) break;
                    TStringList list;
                    // The numbers are not padded: 5 March 2024, 9:07 becomes "2024-3-5 9:7".
                    list.Add(u"RECORDINGDATE=" + IntToStr(year) + u"-" + IntToStr(month) + u"-" + IntToStr(day) + u" " +
                             IntToStr(hour) + u":" + IntToStr(minutes));
                    // This text is counted, not zero-terminated, and is taken as ANSI without the
                    // UTF-8 test that DecodeText makes.
                    list.Add(u"COMMENT=" + AnsiToString(ByteSpan(bytes + kDsdCommentHeaderSize, length)));
                    LoadNullTerminatedStrings(type.Label, list);
                    break;
                }
                case TBlockKind::DsdArtist:
                case TBlockKind::DsdTitle: {
                    // The prefix gives the bare text a name; without it the item would be filed
                    // under the label. Only the first "=" splits, so one inside the text does no
                    // harm.
                    const std::u16string name = type.Kind == TBlockKind::DsdArtist ? u"ARTIST=" : u"TITLE=";
                    LoadNullTerminatedStrings(type.Label, OneEntry(name + AnsiToString(ZeroTerminated(bytes))));
                    break;
                }
            }
        } catch (const std::exception&) {
        }
    }
    // Has to follow the loop: the ID3 and WAV branches fill only codec objects, while the list and
    // text branches have already added items.
    LoadTags();
    return tagsSuccess;
}

// Splits each entry at its first "=", so "ARTIST=A=B" gives ARTIST the value "A=B". An entry
// without "=", or starting with it, is kept whole under tagType. Loaded becomes true even for an
// empty list.
void TTags::LoadNullTerminatedStrings(std::u16string_view tagType, const TStringList& tagList) {
    for (int i = 0; i < tagList.Count(); ++i) {
        const std::u16string& entry = tagList[i];
        const auto eq = entry.find(u'=');
        if (eq == std::u16string::npos || eq == 0) {
            AddItem(*this, tagType, entry);
            continue;
        }
        const std::u16string name = entry.substr(0, eq);
        const std::u16string value = entry.substr(eq + 1);
        if (!SameTextAscii(name, u"METADATA_BLOCK_PICTURE")) {
            AddItem(*this, name, value);
            continue;
        }
        // A picture that cannot be decoded is dropped: an empty one would
        // be written back as such by the next save.
        TMemoryStream picture;
        // Decoding goes to a local stream first, so a failure leaves no half-filled picture in the
        // container.
        TOpusVorbisCoverArtInfo info;
        if (!DecodeMetadataBlockPicture(value, picture, info) || picture.Size() == 0) continue;
        TCoverArt* c = AddCoverArt(u"Cover art " + IntToStr(CoverArtCount() + 1));
        if (!c) continue;
        // CopyFrom reads from the current position, which decoding may have moved. The copy is
        // rewound too, so its next reader starts at the first byte.
        picture.SetPosition(0);
        c->Stream.CopyFrom(picture, picture.Size());
        c->Stream.SetPosition(0);
        c->CoverType = info.PictureType;
        c->MIMEType = info.MIMEType;
        c->Description = info.Description;
        c->Width = info.Width;
        c->Height = info.Height;
        c->ColorDepth = info.ColorDepth;
        c->NoOfColors = info.NoOfColors;
        c->PictureFormat = MIMETypeToPictureFormat(info.MIMEType);
    }
    Loaded = true;
}

void TTags::LoadNullTerminatedWAVRIFFINFOStrings(const TStringList& tagList) {
    // Clears the whole WAV object whose BEXT and CART members other branches fill. kBlockTypes
    // lists RiffInfo before both; keep that order.
    WAVTag.Clear();
    for (int i = 0; i < tagList.Count(); ++i) {
        const std::u16string& entry = tagList[i];
        const auto eq = entry.find(u'=');
        // Unlike in LoadNullTerminatedStrings, an entry without a name is dropped, as a text frame
        // needs one.
        if (eq == std::u16string::npos || eq == 0) continue;
        WAVTag.AddTextFrame(entry.substr(0, eq), entry.substr(eq + 1));
    }
    WAVTag.Loaded = true;
    Loaded = true;
}
