// The Ogg comment codec: Vorbis, Opus and Theora comment headers read and
// written, pictures, play time, and hostile streams.
#include "taglib/containers/Ogg.h"

#include "platform/rtl/Base64.h"
#include "platform/rtl/ByteCursor.h"
#include "platform/rtl/FileUtils.h"
#include "support/SafetyChecks.h"
#include "support/TestSupport.h"
#include "taglib/containers/OggPages.h"
#include "taglib/containers/VorbisComments.h"

#include <gtest/gtest.h>

#include <map>

using namespace testsupport;
namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

namespace {

// Every packet of every logical stream, by serial; false when a page is
// damaged or its checksum is wrong.
bool Packets(const Bytes& file, std::map<std::uint32_t, std::vector<Bytes>>& out) {
    TMemoryStream s(file);
    // Holds the packet still being gathered for each serial. It lives outside the page loop
    // because a packet may go on in a later page of its stream, with pages of other streams
    // between them.
    std::map<std::uint32_t, Bytes> open;
    for (std::int64_t pos = 0; pos < s.Size();) {
        TOggHeader h;
        if (!ReadOggPageHeader(s, pos, h)) return false;
        Bytes page(file.begin() + pos, file.begin() + pos + h.PageSize());
        const std::uint32_t stored = h.Checksum;
        // The stored checksum is kept before this call overwrites it in the page copy. Bytes 22
        // and 23 are the two low bytes of the little-endian checksum field.
        SetOggPageChecksum(page);
        if (TOggHeader{}.Checksum != 0 || page[22] != (stored & 0xFF) || page[23] != ((stored >> 8) & 0xFF))
            return false;
        // The header size includes the lacing table, so this is the first payload byte.
        std::size_t at = static_cast<std::size_t>(h.HeaderSize());
        for (int i = 0; i < h.Segments; ++i) {
            Bytes& p = open[h.Serial];
            p.insert(p.end(), page.begin() + static_cast<std::ptrdiff_t>(at),
                     page.begin() + static_cast<std::ptrdiff_t>(at + h.LacingValues[i]));
            at += h.LacingValues[i];
            // A lacing value of 255 means that the packet goes on. 600 bytes are laced as 255,
            // 255, 90, and exactly 510 bytes as 255, 255, 0, so a final 0 also ends a packet.
            if (h.LacingValues[i] < 255) {
                out[h.Serial].push_back(p);
                p.clear();
            }
        }
        pos += h.PageSize();
    }
    // A packet still open at the end of the file is not put into the output and does not make the
    // result false.
    return true;
}

// The audio packets (all but the first `headers`) of every stream.
std::map<std::uint32_t, std::vector<Bytes>> AudioPackets(const Bytes& file, std::size_t headers) {
    std::map<std::uint32_t, std::vector<Bytes>> all;
    // EXPECT and not ASSERT: the fatal form returns without a value and does not compile in a
    // function that returns a map.
    EXPECT_TRUE(Packets(file, all));
    // The count is clamped to the stream's packets, so a stream with fewer packets than headers
    // becomes empty instead of erasing past its end.
    for (auto& [serial, packets] : all)
        packets.erase(packets.begin(), packets.begin() + static_cast<std::ptrdiff_t>(std::min(headers, packets.size())));
    return all;
}

}  // namespace

TEST(Ogg, ReadsVorbisComments) {
    TOpusTag tag;
    ASSERT_EQ(tag.LoadFromFile(FixturePath("flacogg/vorbis.ogg")), 0);
    EXPECT_TRUE(tag.Loaded);
    EXPECT_EQ(tag.Format, ofVorbis);
    // Item names are matched without regard to case: the writer tests read the same title as
    // TITLE.
    EXPECT_EQ(tag.GetText(u"title"), u"Vorbis Title");
    EXPECT_EQ(tag.GetText(u"TRACKNUMBER"), u"4/10");
    EXPECT_FALSE(tag.VendorString.empty());
    // VorbisData holds the setup header packet, which starts with the type byte 5 and the six
    // letters of the codec name. The size must be asserted first, as the next lines index into it.
    ASSERT_GE(tag.VorbisData.size(), 7u);
    EXPECT_EQ(tag.VorbisData[0], 5);
    EXPECT_EQ(std::string(tag.VorbisData.begin() + 1, tag.VorbisData.begin() + 7), "vorbis");
    EXPECT_EQ(tag.Info.VorbisParameters.SampleRate, 8000);
    EXPECT_EQ(tag.Info.VorbisParameters.ChannelMode, 1);
}

TEST(Ogg, ReadsOpusCommentsAndPictures) {
    TOpusTag tag;
    ASSERT_EQ(tag.LoadFromFile(FixturePath("flacogg/opus.opus")), 0);
    EXPECT_EQ(tag.Format, ofOpus);
    EXPECT_EQ(tag.GetText(u"ARTIST"), u"Opus Artist");
    EXPECT_EQ(tag.Info.OpusParameters.ChannelCount, 1);
    ASSERT_EQ(tag.CoverArtCount(), 1);
    // Pictures and items are numbered separately. The picture number must be turned into an item
    // index before Frames or GetCoverArtFromFrame can use it.
    const int index = tag.GetFrameIndexOfCoverArtIndex(0);
    ASSERT_GE(index, 0);
    EXPECT_EQ(tag.Frames[static_cast<std::size_t>(index)]->Name, u"METADATA_BLOCK_PICTURE");
    TMemoryStream picture;
    TOpusVorbisCoverArtInfo info;
    ASSERT_TRUE(tag.GetCoverArtFromFrame(index, picture, info));
    EXPECT_EQ(info.PictureType, 3u);
    EXPECT_EQ(info.MIMEType, u"image/png");
    // The extracted stream holds the bare image, without the Base64 text and the picture block
    // around it.
    EXPECT_EQ(picture.Bytes(), ReadFileBytes(FixturePath("flacogg/cover.png")));
    // For a picture item GetText gives a summary and not the stored Base64. Searching backwards
    // from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(tag.Frames[static_cast<std::size_t>(index)]->GetText().rfind(u"COVER ART BINARY ", 0), 0u);
}

TEST(Ogg, FindsTheoraCommentHeaders) {
    TOpusTag tag;
    // Theora alone: its comment header is on the second page.
    ASSERT_EQ(tag.LoadFromFile(FixturePath("flacogg/theora_only.ogv")), 0);
    EXPECT_EQ(tag.Format, ofTheora);
    EXPECT_EQ(tag.GetText(u"TITLE"), u"Theora Only");
    // The same tag object is loaded again, so the new title also shows that the items of the first
    // file are gone.
    ASSERT_EQ(tag.LoadFromFile(FixturePath("flacogg/theora_vorbis.ogv")), 0);
    EXPECT_EQ(tag.Format, ofTheora);
    EXPECT_EQ(tag.GetText(u"TITLE"), u"Theora Title");
    // For Theora the same field carries the Theora setup header, whose packet type is 0x82.
    EXPECT_EQ(tag.VorbisData[0], 0x82);
}

TEST(Ogg, ByteSizeTexts) {
    EXPECT_EQ(FormatByteSizeText(100), u"100 Byte");
    EXPECT_EQ(FormatByteSizeText(1023), u"1023 Byte");
    EXPECT_EQ(FormatByteSizeText(1024), u"1.00 KB");
    EXPECT_EQ(FormatByteSizeText(1536), u"1.50 KB");
    EXPECT_EQ(FormatByteSizeText(1048576), u"1.00 MB");
    TOpusTag tag;
    TMemoryStream data(Bytes(100, 1));
    ASSERT_TRUE(tag.AddBinaryFrame(u"BIN", data));
    // The text gives the size of the stored Base64, not of the data: 100 bytes make 34 groups of
    // three, the last one padded, and 34 times 4 is 136.
    EXPECT_EQ(tag.GetText(u"BIN"), u"BINARY " + FormatByteSizeText(136));
    TMemoryStream back;
    EXPECT_TRUE(tag.ReadBinaryFrame(u"BIN", back));
    EXPECT_EQ(back.Bytes(), Bytes(100, 1));
}

TEST(Ogg, PlayTimeAndBitRate) {
    TOpusTag tag;
    // Set before loading, because the load is what fills in the play time and bit rate.
    tag.ParsePlayTime = true;
    ASSERT_EQ(tag.LoadFromFile(FixturePath("flacogg/vorbis.ogg")), 0);
    EXPECT_EQ(tag.Info.SampleCount, 4000);
    // 4000 samples at the 8000 Hz of this fixture are half a second.
    EXPECT_DOUBLE_EQ(tag.Info.PlayTime, 0.5);
    // The bit rate is in thousands of bits per second, while the nominal rate in the Vorbis header
    // is in bits per second.
    EXPECT_EQ(tag.Info.BitRate, tag.Info.VorbisParameters.BitRateNominal / 1000);
    ASSERT_EQ(tag.LoadFromFile(FixturePath("flacogg/opus.opus")), 0);
    EXPECT_GT(tag.Info.PlayTime, 0.4);
    EXPECT_GT(tag.Info.BitRate, 0);

    // Only the header pages: no play time, so no bit rate, and still a load.
    const Bytes file = ReadFileBytes(FixturePath("flacogg/opus.opus"));
    TOpusTag header;
    // Loaded only to learn TagEndPos, the offset at which the header pages end and the audio pages
    // begin.
    ASSERT_EQ(header.LoadFromFile(FixturePath("flacogg/opus.opus")), 0);
    TMemoryStream cut(Bytes(file.begin(), file.begin() + header.Info.TagEndPos));
    tag.DeepOpusBitRateScan = true;
    // The tag still holds the play time and bit rate of the full file, so the zeros below also
    // prove that a load resets them.
    ASSERT_EQ(tag.LoadFromStream(cut), 0);
    EXPECT_EQ(tag.Info.PlayTime, 0.0);
    EXPECT_EQ(tag.Info.BitRate, 0);
}

TEST(OggWriter, OpusPaddingItemKeepsTheFileSize) {
    TempCopy file("flacogg/opus.opus");
    const Bytes original = ReadFileBytes(file.Path());
    TOpusTag tag;
    ASSERT_EQ(tag.LoadFromFile(file.Path()), 0);
    tag.WritePadding = true;
    tag.PaddingSizeToWrite = 1000;
    ASSERT_EQ(tag.SaveToFile(file.Path()), 0);
    const Bytes padded = ReadFileBytes(file.Path());
    // An Opus stream has two header packets, and the second one, the comments, is meant to change.
    // Packets are compared rather than pages because a rewrite may lay out or number the pages
    // differently.
    EXPECT_EQ(AudioPackets(padded, 2), AudioPackets(original, 2));

    TOpusTag edit;
    ASSERT_EQ(edit.LoadFromFile(file.Path()), 0);
    // In an Opus file the padding is an ordinary comment item, so after a load it can be found by
    // its name.
    ASSERT_GE(edit.FrameExists(u"PADDING"), 0);
    edit.WritePadding = true;
    edit.PaddingSizeToWrite = 1000;
    // The new item takes 30 bytes: 4 for its length, 6 for the name with the equals sign and 20
    // for the text. The PADDING item has to give up that much for the file size to stay.
    edit.AddTextFrame(u"ADDED", u"twenty bytes of text");
    ASSERT_EQ(edit.SaveToFile(file.Path()), 0);
    const Bytes after = ReadFileBytes(file.Path());
    // In place: same size, and the pages behind the header byte for byte.
    ASSERT_EQ(after.size(), padded.size());
    const auto tail = static_cast<std::ptrdiff_t>(edit.Info.TagEndPos);
    TOpusTag back;
    ASSERT_EQ(back.LoadFromFile(file.Path()), 0);
    EXPECT_EQ(back.GetText(u"ADDED"), u"twenty bytes of text");
    // One offset serves both files only because their sizes were asserted equal and the edit was
    // made in place.
    EXPECT_TRUE(std::equal(after.begin() + static_cast<std::ptrdiff_t>(back.Info.TagEndPos), after.end(),
                           padded.begin() + static_cast<std::ptrdiff_t>(back.Info.TagEndPos)));
    (void)tail;

    // Without padding the file is rewritten and carries no PADDING item.
    TOpusTag plain;
    ASSERT_EQ(plain.LoadFromFile(file.Path()), 0);
    plain.AddTextFrame(u"MORE", u"x");
    // WritePadding was not set on this tag, so the PADDING item that was loaded with it is dropped
    // on saving.
    ASSERT_EQ(plain.SaveToFile(file.Path()), 0);
    TOpusTag back2;
    ASSERT_EQ(back2.LoadFromFile(file.Path()), 0);
    // FrameExists returns the item's index, or -1 when there is none. Index 0 is a hit, so the
    // result can't be used as a truth value.
    EXPECT_EQ(back2.FrameExists(u"PADDING"), -1);
    EXPECT_EQ(AudioPackets(ReadFileBytes(file.Path()), 2), AudioPackets(original, 2));
}

TEST(OggWriter, VorbisSetupHeaderSpanningPagesIsCarriedWhole) {
    TempCopy file("flacogg/vorbis.ogg");
    const Bytes original = ReadFileBytes(file.Path());
    TOpusTag tag;
    ASSERT_EQ(tag.LoadFromFile(file.Path()), 0);
    // Kept from the untouched file as the reference for both rewrites below. Without an intact
    // setup header a Vorbis stream can't be decoded.
    const Bytes setup = tag.VorbisData;
    // A comment packet of several pages: the setup header begins on its last
    // page and continues on the next ones.
    tag.AddTextFrame(u"LONG", std::u16string(9000, u'l'));
    ASSERT_EQ(tag.SaveToFile(file.Path()), 0);
    TOpusTag back;
    ASSERT_EQ(back.LoadFromFile(file.Path()), 0);
    EXPECT_EQ(back.VorbisData, setup);
    EXPECT_EQ(back.GetText(u"LONG").size(), 9000u);
    // Vorbis has three header packets, identification, comment and setup, so three are skipped
    // here where the Opus tests skip two.
    EXPECT_EQ(AudioPackets(ReadFileBytes(file.Path()), 3), AudioPackets(original, 3));

    // And back to a small comment: the setup header read over several pages.
    back.DeleteFrameByName(u"LONG");
    ASSERT_EQ(back.SaveToFile(file.Path()), 0);
    TOpusTag again;
    ASSERT_EQ(again.LoadFromFile(file.Path()), 0);
    EXPECT_EQ(again.VorbisData, setup);
    EXPECT_EQ(again.GetText(u"TITLE"), u"Vorbis Title");
    EXPECT_EQ(AudioPackets(ReadFileBytes(file.Path()), 3), AudioPackets(original, 3));
}

TEST(OggWriter, VorbisZeroPaddingFitsInPlace) {
    TempCopy file("flacogg/vorbis.ogg");
    TOpusTag tag;
    ASSERT_EQ(tag.LoadFromFile(file.Path()), 0);
    tag.WritePadding = true;
    tag.PaddingSizeToWrite = 500;
    tag.AddTextFrame(u"A", u"1");
    // Grows: rewritten with 500 zero bytes behind the framing byte.
    ASSERT_EQ(tag.SaveToFile(file.Path()), 0);
    const Bytes grown = ReadFileBytes(file.Path());
    TOpusTag edit;
    ASSERT_EQ(edit.LoadFromFile(file.Path()), 0);
    edit.WritePadding = true;
    edit.PaddingSizeToWrite = 500;
    // The value grows from 1 to 14 bytes, and the 13 extra bytes come out of the 500 zero bytes.
    // Vorbis padding is not an item, so there is no PADDING name to look for here.
    edit.SetText(u"A", u"a longer value");
    ASSERT_EQ(edit.SaveToFile(file.Path()), 0);
    const Bytes after = ReadFileBytes(file.Path());
    EXPECT_EQ(after.size(), grown.size());
    TOpusTag back;
    ASSERT_EQ(back.LoadFromFile(file.Path()), 0);
    EXPECT_EQ(back.GetText(u"A"), u"a longer value");
}

TEST(OggWriter, TheoraWithVorbisKeepsBothStreams) {
    TempCopy file("flacogg/theora_vorbis.ogv");
    const Bytes original = ReadFileBytes(file.Path());
    TOpusTag tag;
    ASSERT_EQ(tag.LoadFromFile(file.Path()), 0);
    tag.SetText(u"TITLE", u"A new title that is longer than before");
    ASSERT_EQ(tag.SaveToFile(file.Path()), 0);
    const Bytes after = ReadFileBytes(file.Path());
    std::map<std::uint32_t, std::vector<Bytes>> before, now;
    ASSERT_TRUE(Packets(original, before));
    ASSERT_TRUE(Packets(after, now));
    ASSERT_EQ(before.size(), 2u);
    ASSERT_EQ(now.size(), 2u);
    // Looking up a serial that the new file lacks creates an empty list, so a lost stream fails
    // the size check. That check also keeps the index below within range.
    for (auto& [serial, packets] : before) {
        ASSERT_EQ(now[serial].size(), packets.size());
        // Every packet but the Theora comment header is unchanged.
        for (std::size_t i = 0; i < packets.size(); ++i)
            if (!(packets[i].size() > 0 && packets[i][0] == 0x81)) {
                // Only the Theora comment header starts with 0x81. Vorbis headers start with 1, 3
                // or 5, Vorbis audio packets have the lowest bit clear, and Theora frame packets
                // have the highest bit clear.
                EXPECT_EQ(now[serial][i], packets[i]);
            }
    }
    TOpusTag back;
    ASSERT_EQ(back.LoadFromFile(file.Path()), 0);
    EXPECT_EQ(back.GetText(u"TITLE"), u"A new title that is longer than before");
}

TEST(OggWriter, RefusalsAndRemoval) {
    TempDir dir;
    TOpusTag tag;
    tag.AddTextFrame(u"TITLE", u"x");
    // Saving changes an existing Ogg file and does not create one: a missing file gives 4, and
    // nothing may appear on disk.
    EXPECT_EQ(tag.SaveToFile(dir / "missing.opus"), 4);
    EXPECT_FALSE(fs::exists(dir / "missing.opus"));
    TMemoryStream empty;
    EXPECT_NE(tag.SaveToStream(empty), 0);
    EXPECT_EQ(empty.Size(), 0);

    TempCopy notOgg("mp3/base.mp3");
    const Bytes mp3 = ReadFileBytes(notOgg.Path());
    // Each refusal has its own code, 9 for a file that is not Ogg and 11 below for a read-only
    // one, and each must leave the file's bytes as they were.
    EXPECT_EQ(tag.SaveToFile(notOgg.Path()), 9);
    EXPECT_EQ(ReadFileBytes(notOgg.Path()), mp3);

    TempCopy ro("flacogg/vorbis.ogg");
    const Bytes before = ReadFileBytes(ro.Path());
    SetFileReadOnly(ro.Path(), true);
    EXPECT_EQ(tag.SaveToFile(ro.Path()), 11);
    EXPECT_EQ(ReadFileBytes(ro.Path()), before);

    TempCopy file("flacogg/vorbis.ogg");
    TOpusTag withEncoder;
    ASSERT_EQ(withEncoder.LoadFromFile(file.Path()), 0);
    withEncoder.AddTextFrame(u"ENCODER", u"kept");
    ASSERT_EQ(withEncoder.SaveToFile(file.Path()), 0);
    // Removal writes a comment header that keeps the ENCODER items and drops the others.
    ASSERT_EQ(RemoveOpusVorbisTagFromFile(file.Path(), 0, false), 0);
    TOpusTag back;
    ASSERT_EQ(back.LoadFromFile(file.Path()), 0);
    EXPECT_EQ(back.GetText(u"TITLE"), u"");
    TStringList kept;
    for (const auto& f : back.Frames) {
        // The file may hold more than one ENCODER item, so the loop checks every name, and the
        // added text is then searched for instead of expecting a single item.
        EXPECT_EQ(f->Name, u"ENCODER");
        kept.Add(f->GetText());
    }
    EXPECT_GE(kept.IndexOf(u"kept"), 0);
    // The reference comes from another copy of the same fixture, so it fits this file too.
    EXPECT_EQ(AudioPackets(ReadFileBytes(file.Path()), 3), AudioPackets(before, 3));
}

TEST(Ogg, HostileInput) {
    const Bytes good = ReadFileBytes(FixturePath("flacogg/vorbis.ogg"));
    TOpusTag probe;
    ASSERT_EQ(probe.LoadFromFile(FixturePath("flacogg/vorbis.ogg")), 0);
    const auto spage = static_cast<std::size_t>(probe.Info.SPagePos);
    // The comment packet's first bytes lie behind the second page's header.
    TOggHeader second;
    TMemoryStream s(good);
    ASSERT_TRUE(ReadOggPageHeader(s, static_cast<std::int64_t>(spage), second));
    const std::size_t packet = spage + static_cast<std::size_t>(second.HeaderSize());
    // The comment packet starts with a type byte and the six letters of the codec name, so the
    // vendor length lies 7 bytes in.
    const std::size_t vendorLength = packet + 7;
    // Only the two low bytes of the four-byte length are read, which is enough for a vendor text
    // shorter than 65536 bytes.
    const std::uint32_t vendor = good[vendorLength] | good[vendorLength + 1] << 8;
    // The item count follows the vendor text. With a vendor of 20 bytes it would lie at packet + 7
    // + 4 + 20, which is packet + 31, and the first item's length 4 bytes after that.
    const std::size_t count = vendorLength + 4 + vendor;

    // Overwrites bytes in a copy without changing its size, so every offset worked out above stays
    // valid. The patch has to lie within the comment page, as only that page gets a new checksum.
    auto patched = [&](std::size_t at, Bytes bytes) {
        Bytes b = good;
        std::copy(bytes.begin(), bytes.end(), b.begin() + static_cast<std::ptrdiff_t>(at));
        // Keep the page checksums right, so that only the field is hostile.
        TMemoryStream m(b);
        TOggHeader h;
        if (ReadOggPageHeader(m, static_cast<std::int64_t>(spage), h)) {
            Bytes page(b.begin() + static_cast<std::ptrdiff_t>(spage), b.begin() + static_cast<std::ptrdiff_t>(spage + h.PageSize()));
            SetOggPageChecksum(page);
            std::copy(page.begin(), page.end(), b.begin() + static_cast<std::ptrdiff_t>(spage));
        }
        return b;
    };
    struct TRow {
        const char* Name;
        Bytes Data;
        int Load;
    };
    // Two failures are told apart: 0xFFFF where the data is cut short or has no usable pages, and
    // 7 where the pages are whole but a count or length in the comment packet runs past the data.
    const TRow rows[] = {
        // The page of the comment and setup headers cut short.
        {"SetupCutShort", Bytes(good.begin(), good.begin() + probe.Info.TagEndPos - 10), 0xFFFF},
        {"Empty", {}, 0xFFFF},
        {"Garbage", BytesOf("OggS but nothing else at all, not even a page"), 0xFFFF},
        {"FirstPageOnly", Bytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(spage)), 0xFFFF},
        {"CutInComment", Bytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(packet + 30)), 0xFFFF},
        {"ItemCountHuge", patched(count, {0xFF, 0xFF, 0xFF, 0x7F}), 7},
        {"ItemLengthHuge", patched(count + 4, {0xFF, 0xFF, 0xFF, 0xFF}), 7},
        {"VendorLengthHuge", patched(vendorLength, {0xFF, 0xFF, 0xFF, 0x0F}), 7},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Name);
        TMemoryStream m(row.Data);
        TOpusTag tag;
        tag.ParsePlayTime = true;
        EXPECT_EQ(tag.LoadFromStream(m), row.Load);
        // A failed load may leave some items behind. Each is tried as a picture and the result is
        // ignored: the point is that the call returns without a crash.
        for (int i = 0; i < tag.Count(); ++i) {
            TMemoryStream picture;
            TOpusVorbisCoverArtInfo info;
            tag.GetCoverArtFromFrame(i, picture, info);
        }
        // A fresh stream, because loading has already moved the position of the other one.
        TMemoryStream target(row.Data);
        tag.AddTextFrame(u"NEW", u"v");
        // With code 7 the page structure is intact, so the test makes no demand on saving. In the
        // other rows the save must fail and leave the target untouched.
        if (row.Load != 7) {
            EXPECT_NE(tag.SaveToStream(target), 0);
            EXPECT_EQ(target.Bytes(), row.Data);
        }
    }
}

TEST(Ogg, PictureItemsAreChecked) {
    TOpusTag tag;
    // A picture block whose data length runs past its end.
    const Bytes block = {0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 24, 0, 0, 0, 0,
                         0x7F, 0xFF, 0xFF, 0xFF, 1, 2, 3};
    TOpusTagFrame* f = tag.AddFrame(u"METADATA_BLOCK_PICTURE");
    const std::string text = Base64Encode(block);
    // The item's stream holds the Base64 text and not the raw block. It is filled by hand to get a
    // block whose length field does not match its data.
    f->Stream = TMemoryStream(Bytes(text.begin(), text.end()));
    f->Format = otffCoverArt;
    TMemoryStream picture;
    TOpusVorbisCoverArtInfo info;
    EXPECT_FALSE(tag.GetCoverArtFromFrame(0, picture, info));
    EXPECT_EQ(picture.Size(), 0);

    // Built and read back; no picture stream gives a data length of 0.
    TMemoryStream png(ReadFileBytes(FixturePath("flacogg/cover.png")));
    TOpusVorbisCoverArtInfo in;
    in.PictureType = 4;
    in.MIMEType = u"IMAGE/PNG";
    in.Description = u"Back \u00e9";
    const int index = tag.AddCoverArtFrame(&png, in);
    ASSERT_TRUE(tag.GetCoverArtFromFrame(index, picture, info));
    // The MIME type comes back in lower case although it was given in capitals.
    EXPECT_EQ(info.MIMEType, u"image/png");
    EXPECT_EQ(info.Description, u"Back \u00e9");
    EXPECT_EQ(picture.Bytes(), png.Bytes());
    const int none = tag.AddCoverArtFrame(nullptr, in);
    TMemoryStream nothing;
    // A picture without data still counts as a valid picture: the call succeeds and the output
    // stream stays empty.
    ASSERT_TRUE(tag.GetCoverArtFromFrame(none, nothing, info));
    EXPECT_EQ(nothing.Size(), 0);
}

TEST(OggWriter, HeadersSharingThePageOfOtherPacketsAreNotRewritten) {
    // The identification and comment headers on one page, then an audio page.
    TByteBuilder id;
    // The Opus identification packet is 19 bytes long: 8 for the magic, then version, channel
    // count, pre-skip, input sample rate, gain and mapping family.
    id.Bytes(std::string_view("OpusHead")).U8(1).U8(1).U16LE(312).U32LE(8000).U16LE(0).U8(0);
    TByteBuilder comment;
    comment.Bytes(std::string_view("OpusTags")).U32LE(1).Bytes(std::string_view("v"));
    comment.U32LE(1).U32LE(5).Bytes(std::string_view("A=old"));
    Bytes data = id.Data();
    data.insert(data.end(), comment.Data().begin(), comment.Data().end());
    TMemoryStream file;
    TOGGStream pages(nullptr);
    pages.FirstOGGHeader.Serial = 77;
    // The first argument tells where the first packet ends in the joined data: 19 of the 45 bytes
    // are the identification header, and the other 26 are the comment header.
    ASSERT_EQ(pages.CreateTagStreamVorbis(static_cast<std::int64_t>(id.Size()), data, file, 0), 1);
    pages.CreateTagStream(Bytes(30, 0xF8), file, 1);
    const Bytes before = file.Bytes();

    TOpusTag tag;
    ASSERT_EQ(tag.LoadFromStream(file), 0);
    EXPECT_EQ(tag.GetText(u"A"), u"old");
    tag.SetText(u"A", u"new");
    // The new value is as long as the old one, so the refusal comes from the shared page and not
    // from a lack of room. Loading such a file still works, as shown above.
    EXPECT_EQ(tag.SaveToStream(file), 9);
    EXPECT_EQ(file.Bytes(), before);
}

TEST(OggWriter, AFailedRewriteKeepsTheOldFile) {
    TempCopy file("flacogg/vorbis.ogg");
    const Bytes before = ReadFileBytes(file.Path());
    TOpusTag tag;
    ASSERT_EQ(tag.LoadFromFile(file.Path()), 0);
    // 5000 more characters don't fit into the old header, so the save has to rewrite the file
    // instead of patching it in place.
    tag.AddTextFrame(u"GROW", std::u16string(5000, u'g'));
    {
        // The limit makes the write fail part of the way. The inner block ends its lifetime before
        // the file and folder are checked.
        FileSizeLimit limit(100);
        EXPECT_EQ(tag.SaveToFile(file.Path()), 6);
    }
    EXPECT_EQ(ReadFileBytes(file.Path()), before);
    // The folder must hold nothing but the original name, so a temporary file left over from the
    // failed rewrite would show up here.
    EXPECT_EQ(ListFolder(file.Path().parent_path()), (std::vector<std::string>{"vorbis.ogg"}));
}

namespace {
// The padding rule taken step by step, as it reads: every step stores the
// PADDING item's text and measures the whole tag again.
bool AdjustPaddingStepByStep(TOpusTag& t, std::int64_t tagSize) {
    // Sizes are compared with the page overhead included. Another byte of text can add a lacing
    // byte too, so a step may jump over the wanted size, and the loops below must test for
    // equality at their end.
    auto wrapped = [](std::int64_t n) { return TOGGStream::CalculateWrappedStreamSize(n); };
    std::int64_t p = t.PaddingSizeToWrite;
    const bool on = t.WritePadding && p > 0;
    // 13 is the smallest item with any text: 4 length bytes, 8 for the name with the equals sign,
    // and one character. A request of 5 is therefore treated as 13.
    if (!on)
        t.DeleteFrameByName(u"PADDING");
    else if (p < 13)
        p = 13;
    // Passing false measures the tag without its PADDING item. If that alone fills the space
    // exactly, the item has to go.
    if (tagSize == wrapped(t.CalculateTagSize(false))) {
        t.DeleteFrameByName(u"PADDING");
        return true;
    }
    if (!on) return false;
    std::int64_t s = wrapped(t.CalculateTagSize(true));
    if (tagSize == s) return true;
    const int index = t.FrameExists(u"PADDING");
    const std::int64_t f = index >= 0 ? t.Frames[static_cast<std::size_t>(index)]->CalculateTotalFrameSize() : 0;
    // The gap is wider than the padding asked for, so the old space is not reused. With 40
    // requested and a gap of 50 this returns false and leaves the items as they are.
    if (p < tagSize - s) return false;
    bool result = false;
    if (s < tagSize && tagSize > 12 && f < p) {
        std::u16string text = t.GetText(u"PADDING");
        while (s < tagSize) {
            text += u'#';
            // The item may not grow beyond the request: 40 allows 28 characters, since 28 + 12 =
            // 40. At 29 the item is deleted, the last measured size is still too small, and the
            // result stays false.
            if (p < static_cast<std::int64_t>(text.size()) + 12) {
                t.DeleteFrameByName(u"PADDING");
                break;
            }
            t.SetText(u"PADDING", text);
            s = wrapped(t.CalculateTagSize(true));
        }
        result = tagSize == s;
    }
    // Also entered when growing went past the wanted size, but only if the item existed at the
    // start: its size was taken before the growing loop, and it is 0 for an item made there.
    if (tagSize < s && f > 0) {
        std::u16string text = t.GetText(u"PADDING");
        while (s > tagSize) {
            // One UTF-16 unit is removed at a time, but the size is counted in UTF-8, so dropping
            // a non-ASCII character can shrink the item by two or three bytes and skip the wanted
            // size.
            if (!text.empty()) text.pop_back();
            if (text.empty()) {
                t.DeleteFrameByName(u"PADDING");
                break;
            }
            t.SetText(u"PADDING", text);
            s = wrapped(t.CalculateTagSize(true));
        }
        result = result || tagSize == s;
    }
    // Nothing fitted, so the item is set up at its full requested size for a tag that will not go
    // into the old space: 40 gives 29 characters.
    if (!result) t.AddTextFrame(u"PADDING", std::u16string(static_cast<std::size_t>(p - 11), u'#'));
    return result;
}

std::vector<std::pair<std::u16string, Bytes>> ItemsOf(const TOpusTag& t) {
    std::vector<std::pair<std::u16string, Bytes>> out;
    // The raw bytes are listed in item order, so a PADDING item that ends up at another position
    // counts as a difference too.
    for (const auto& f : t.Frames) out.emplace_back(f->Name, f->Stream.Bytes());
    return out;
}
}  // namespace

// The padding fit measures the tag once and then follows the PADDING item
// alone: it ends where the rule taken step by step ends, item for item.
TEST(OggWriter, OpusPaddingFitEndsAsTheStepByStepRule) {
    struct TStart {
        const char* Name;
        const char16_t* Padding;  // null: no PADDING item
    };
    const TStart starts[] = {{"none", nullptr},
                             {"hashes", u"####################"},
                             {"not ASCII", u"\u00e4\u65e5##"},
                             {"empty", u""},
                             {"short", u"#"}};
    for (const TStart& start : starts) {
        // 0 turns padding off even when the flag is set, 5 lies below the minimum of 13, 13 is the
        // minimum itself, and the larger values leave room to grow and to shrink.
        for (const std::int32_t padding : {0, 5, 13, 40, 300}) {
            for (const bool on : {false, true}) {
                auto make = [&] {
                    auto t = std::make_unique<TOpusTag>();
                    t->Format = ofOpus;
                    t->VendorString = u"vendor";
                    t->AddTextFrame(u"TITLE", u"t");
                    // The name is in lower case, so both versions must find the item regardless of
                    // case. It stands between two others, which makes its position matter in the
                    // comparison.
                    if (start.Padding) t->AddFrame(u"padding")->SetText(start.Padding);
                    t->AddTextFrame(u"ARTIST", std::u16string(250, u'a'));
                    t->WritePadding = on;
                    t->PaddingSizeToWrite = padding;
                    return t;
                };
                const std::int64_t base = TOGGStream::CalculateWrappedStreamSize(make()->CalculateTagSize(true));
                // The 381 sizes run from 40 below the tag's own size to 40 beyond the largest
                // padding. That is more than one 255-byte segment, so the range crosses at least
                // one lacing step.
                for (std::int64_t size = base - 40; size <= base + 340; ++size) {
                    SCOPED_TRACE(std::string(start.Name) + " padding " + std::to_string(padding) +
                                 (on ? " on" : " off") + " size " + std::to_string(size));
                    // Both calls change the items of their tag, so each size needs two newly built
                    // ones.
                    auto fast = make();
                    auto reference = make();
                    ASSERT_EQ(fast->AdjustPadding(size), AdjustPaddingStepByStep(*reference, size));
                    ASSERT_EQ(ItemsOf(*fast), ItemsOf(*reference));
                }
            }
        }
    }
}
