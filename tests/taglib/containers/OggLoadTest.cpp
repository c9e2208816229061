// Loading Opus streams built here page by page: comment packets over many
// pages read through the load's file stream, pages cut short or with lacing
// values that do not fit, the last granule position behind other bytes, and
// what a load reads.
#include "taglib/containers/Ogg.h"

#include "platform/rtl/Base64.h"
#include "platform/rtl/ByteCursor.h"
#include "support/TestSupport.h"
#include "taglib/containers/OggPages.h"
#include "taglib/containers/VorbisComments.h"
#include "taglib/core/Tags.h"
#include "taglib/id3ape/StreamHelpers.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

using namespace testsupport;
using Bytes = std::vector<std::uint8_t>;

namespace {

constexpr std::uint32_t kSerial = 0x5EED;

// One page of a single packet part with the given lacing values.
Bytes Page(std::uint32_t serial, std::uint32_t number, std::uint8_t flags, std::int64_t granule,
           const Bytes& body, const Bytes& lacing) {
    TOggHeader h;
    h.TypeFlag = flags;
    h.AbsolutePosition = granule;
    h.Serial = serial;
    h.PageNumber = number;
    h.Segments = static_cast<std::uint8_t>(lacing.size());
    std::copy(lacing.begin(), lacing.end(), h.LacingValues);
    Bytes page = h.Bytes();
    page.insert(page.end(), body.begin(), body.end());
    SetOggPageChecksum(page);
    return page;
}

// Lacing values of one whole packet of n bytes (n < 255 * 255).
Bytes Lacing(std::size_t n) {
    Bytes l(n / 255, 255);
    l.push_back(static_cast<std::uint8_t>(n % 255));
    return l;
}

// Pages in a run of complete pages.
int Pages(const Bytes& bytes) {
    TMemoryStream s(bytes);
    int n = 0;
    TOggHeader h;
    for (std::int64_t pos = 0; ReadOggPageHeader(s, pos, h); pos += h.PageSize()) ++n;
    return n;
}

struct TBuilt {
    Bytes File;
    std::vector<std::pair<std::string, std::string>> Items;  // name, value as written
    Bytes Picture;
    std::int64_t CommentStart = 0;  // the comment packet's first page
    std::int64_t AudioStart = 0;    // behind the header pages
    std::int64_t LastGranule = 0;
};

// OpusHead on page 0, the comment packet (a few texts and a picture of
// pictureSize bytes) cut into pages, then audioPages pages of 1000 bytes.
TBuilt BuildOpus(std::size_t pictureSize, int audioPages) {
    TBuilt b;
    TByteBuilder head;
    head.Bytes("OpusHead", 8).U8(1).U8(2).U16LE(312).U32LE(44100).U16LE(0).U8(0);
    b.File = Page(kSerial, 0, kOggFirstPage, 0, head.Data(), Lacing(head.Data().size()));
    b.CommentStart = static_cast<std::int64_t>(b.File.size());

    b.Items = {{"TITLE", "Title \xc3\xa9"}, {"ARTIST", std::string(300, 'a')}, {"ALBUM", "An album"}};
    b.Picture.resize(pictureSize);
    for (std::size_t i = 0; i < pictureSize; ++i) b.Picture[i] = static_cast<std::uint8_t>(i * 13 + 5);
    TFlacPictureFields fields;
    fields.PictureType = 3;
    fields.MIMEType = BytesOf("image/jpeg");
    fields.Description = BytesOf("Front");
    b.Items.emplace_back("METADATA_BLOCK_PICTURE", Base64Encode(BuildFlacPictureBlock(fields, b.Picture)));
    TByteBuilder tags;
    tags.Bytes("OpusTags", 8).U32LE(6).Bytes("vendor", 6).U32LE(static_cast<std::uint32_t>(b.Items.size()));
    for (const auto& [name, value] : b.Items) {
        const std::string item = name + "=" + value;
        tags.U32LE(static_cast<std::uint32_t>(item.size())).Bytes(item.data(), item.size());
    }
    TOGGStream writer(nullptr);
    writer.FirstOGGHeader.Serial = kSerial;
    TMemoryStream comment;
    writer.CreateTagStream(tags.Data(), comment, 1);
    b.File.insert(b.File.end(), comment.Bytes().begin(), comment.Bytes().end());
    b.AudioStart = static_cast<std::int64_t>(b.File.size());

    const std::uint32_t firstAudio = 1 + static_cast<std::uint32_t>(Pages(comment.Bytes()));
    for (int i = 0; i < audioPages; ++i) {
        b.LastGranule = 960 * (i + 1);
        const Bytes page = Page(kSerial, firstAudio + static_cast<std::uint32_t>(i), 0, b.LastGranule,
                                Bytes(1000, static_cast<std::uint8_t>(i)), Lacing(1000));
        b.File.insert(b.File.end(), page.begin(), page.end());
    }
    return b;
}

// The items as loaded, in order, and the picture's bytes.
void ExpectItems(TOpusTag& tag, const TBuilt& b) {
    ASSERT_EQ(tag.Count(), static_cast<int>(b.Items.size()));
    for (std::size_t i = 0; i < b.Items.size(); ++i) {
        const TOpusTagFrame& f = *tag.Frames[i];
        EXPECT_EQ(f.Name, Utf8ToUtf16(b.Items[i].first));
        EXPECT_EQ(f.Stream.Bytes(), BytesOf(b.Items[i].second)) << b.Items[i].first;
    }
    TMemoryStream picture;
    TOpusVorbisCoverArtInfo info;
    ASSERT_TRUE(tag.GetCoverArtFromFrame(3, picture, info));
    EXPECT_EQ(picture.Bytes(), b.Picture);
    EXPECT_EQ(info.MIMEType, u"image/jpeg");
}

}  // namespace

TEST(OggLoad, CommentPacketsOverManyPagesThroughTheLoadStream) {
    // Pictures from none to one whose packet needs 30 pages; the load stream
    // serves small reads from blocks, so page and block edges fall anywhere.
    for (const std::size_t size : {0u, 500u, 700u, 2900u, 3200u, 20000u, 60000u, 100000u}) {
        SCOPED_TRACE(size);
        const TBuilt b = BuildOpus(size, 20);
        TMemoryStream memory(b.File);
        TOpusTag fromMemory;
        ASSERT_EQ(fromMemory.LoadFromStream(memory), oggSuccess);
        ExpectItems(fromMemory, b);
        EXPECT_EQ(fromMemory.Info.SPagePos, b.CommentStart);
        EXPECT_EQ(fromMemory.Info.TagEndPos, b.AudioStart);
        EXPECT_EQ(fromMemory.Info.OpusParameters.ChannelCount, 2);
        EXPECT_EQ(fromMemory.Info.OpusParameters.PreSkip, 312);

        TempCopy file("built.opus", b.File);
        TLoadFileStream stream(file.Path());
        TOpusTag fromFile;
        fromFile.ParsePlayTime = true;
        ASSERT_EQ(fromFile.LoadFromOpenFile(stream, file.Path()), oggSuccess);
        ExpectItems(fromFile, b);
        EXPECT_EQ(fromFile.Info.TagEndPos, b.AudioStart);
        EXPECT_EQ(fromFile.Info.SampleCount, b.LastGranule);
        EXPECT_EQ(fromFile.FirstOGGPage, Bytes(b.File.begin() + 28, b.File.begin() + b.CommentStart));

        TTags tags;
        ASSERT_EQ(tags.LoadFromFile(file.Path()), 0);
        EXPECT_EQ(tags.GetText(u"TITLE"), u"Title \u00e9");
        ASSERT_EQ(tags.CoverArtCount(), 1);
        EXPECT_EQ(tags.CoverArts[0]->Stream.Bytes(), b.Picture);
    }
}

// The stream's first four bytes decide early whether it is Ogg at all; the
// answer is the one the page reader gives.
TEST(OggLoad, FirstPageBehindALeadingTagOrNotThere) {
    const TBuilt b = BuildOpus(100, 2);
    auto withTag = [](std::size_t body, const Bytes& rest) {
        Bytes f{'I', 'D', '3', 3, 0, 0, 0, 0, static_cast<std::uint8_t>(body >> 7), static_cast<std::uint8_t>(body & 0x7F)};
        f.resize(10 + body, 0);
        f.insert(f.end(), rest.begin(), rest.end());
        return f;
    };
    Bytes shifted = b.File;
    shifted.insert(shifted.begin(), 0);
    Bytes renamed = b.File;
    renamed[3] = 's';
    struct TRow {
        const char* Name;
        Bytes File;
        int Result;
        std::int32_t ID3v2Size;
    } rows[] = {
        {"Plain", b.File, oggSuccess, 0},
        {"BehindATag", withTag(300, b.File), oggSuccess, 310},
        {"OneByteBehindTheStart", shifted, oggUnexpected, 0},
        {"MagicChanged", renamed, oggUnexpected, 0},
        {"OnlyTheMagic", Bytes{'O', 'g', 'g', 'S'}, oggUnexpected, 0},
        {"TagThenNothing", withTag(300, {}), oggUnexpected, 310},
        {"Empty", {}, oggUnexpected, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Name);
        TMemoryStream m(row.File);
        m.SetPosition(static_cast<std::int64_t>(row.File.size() / 2));
        TOpusTag tag;
        EXPECT_EQ(tag.LoadFromStream(m), row.Result);
        EXPECT_EQ(tag.Loaded, row.Result == oggSuccess);
        EXPECT_EQ(tag.Info.ID3v2Size, row.ID3v2Size);
        EXPECT_EQ(tag.Info.FileSize, static_cast<std::int64_t>(row.File.size()));
        EXPECT_EQ(m.Position(), static_cast<std::int64_t>(row.File.size() / 2));
        if (row.Result == oggSuccess) ExpectItems(tag, b);
    }
}

TEST(OggLoad, PagesCutShortOrWithLacingThatDoesNotFit) {
    const TBuilt b = BuildOpus(9000, 3);
    // Cut anywhere inside the header pages: no comment header; cut behind
    // them: everything.
    for (std::int64_t cut = 0; cut <= b.AudioStart + 40; cut += (cut < b.AudioStart - 300 ? 97 : 1)) {
        SCOPED_TRACE(cut);
        TMemoryStream m(Bytes(b.File.begin(), b.File.begin() + cut));
        TOpusTag tag;
        tag.ParsePlayTime = true;
        if (cut < b.AudioStart) {
            EXPECT_EQ(tag.LoadFromStream(m), oggUnexpected);
            EXPECT_FALSE(tag.Loaded);
        } else {
            ASSERT_EQ(tag.LoadFromStream(m), oggSuccess);
            ExpectItems(tag, b);
        }
    }

    // The last comment page's lacing values, changed in place.
    TMemoryStream s(b.File);
    std::int64_t last = b.CommentStart;
    TOggHeader h;
    while (ReadOggPageHeader(s, last, h) && last + h.PageSize() < b.AudioStart) last += h.PageSize();
    ASSERT_TRUE(ReadOggPageHeader(s, last, h));
    const auto lacing = static_cast<std::size_t>(last + TOggHeader::FixedSize);
    struct TRow {
        const char* Name;
        Bytes File;
    };
    auto patched = [&](std::size_t at, std::uint8_t value, std::size_t keep) {
        Bytes f(b.File.begin(), b.File.begin() + static_cast<std::ptrdiff_t>(keep));
        f[at] = value;
        return f;
    };
    const std::size_t whole = b.File.size();
    const std::size_t lastLacing = lacing + h.Segments - 1;
    const TRow rows[] = {
        // More segments than bytes behind the header.
        {"SegmentCountPastTheEnd", patched(lacing - 1, 255, lacing + 40)},
        // A body longer than the file.
        {"BodyPastTheEnd", patched(lastLacing, 255, static_cast<std::size_t>(b.AudioStart))},
        // The packet claims to go on: the page runs into the next one.
        {"PacketGoesOn", patched(lastLacing, 255, whole)},
        // The packet claims to end early: what stays is not a comment list.
        {"PacketEndsEarly", patched(lacing, 10, whole)},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Name);
        TMemoryStream m(row.File);
        TOpusTag tag;
        const int result = tag.LoadFromStream(m);
        EXPECT_NE(result, oggSuccess);
        EXPECT_FALSE(tag.Loaded);
    }
}

TEST(OggLoad, LastGranuleBehindOtherBytes) {
    const TBuilt b = BuildOpus(100, 30);
    const Bytes other = Page(kSerial + 1, 0, kOggFirstPage, 123456789, Bytes(3000, 7), Lacing(3000));
    struct TRow {
        const char* Name;
        Bytes Behind;
        std::int64_t Granule;
    };
    const TRow rows[] = {
        {"Nothing", {}, b.LastGranule},
        {"SomeJunk", Bytes(100, 0xAB), b.LastGranule},
        // Further back than the file's last block, or than the next one.
        {"JunkBeyondTheTail", Bytes(2100, 0xAB), b.LastGranule},
        {"JunkOverSeveralBlocks", Bytes(40000, 0xAB), b.LastGranule},
        // Another stream's page comes last.
        {"OtherStreamLast", other, b.LastGranule},
        // Beyond the distance searched: no play time.
        {"JunkBeyondTheSearch", Bytes(140000, 0xAB), 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Name);
        Bytes f = b.File;
        f.insert(f.end(), row.Behind.begin(), row.Behind.end());
        for (const bool onDisk : {false, true}) {
            TOpusTag tag;
            tag.ParsePlayTime = true;
            if (onDisk) {
                TempCopy file("granule.opus", f);
                TLoadFileStream stream(file.Path());
                ASSERT_EQ(tag.LoadFromOpenFile(stream, file.Path()), oggSuccess);
            } else {
                TMemoryStream m(f);
                ASSERT_EQ(tag.LoadFromStream(m), oggSuccess);
            }
            EXPECT_EQ(tag.Info.SampleCount, row.Granule);
            EXPECT_DOUBLE_EQ(tag.Info.PlayTime, static_cast<double>(row.Granule) / 48000.0);
        }
    }
    // The last page's header straddling the file's last block and the one
    // before it is found (the page before has another granule position).
    const std::size_t lastPage = 27 + 4 + 1000;
    for (std::size_t junk = 2048 - lastPage - 40; junk <= 2048 - lastPage + 40; ++junk) {
        SCOPED_TRACE(junk);
        Bytes f = b.File;
        f.insert(f.end(), junk, 0xAB);
        TMemoryStream m(f);
        TOpusTag tag;
        tag.ParsePlayTime = true;
        ASSERT_EQ(tag.LoadFromStream(m), oggSuccess);
        EXPECT_EQ(tag.Info.SampleCount, b.LastGranule);
    }
}

TEST(OggLoad, BytesReadDoNotGrowWithTheAudioWithPlayTime) {
    const TBuilt shortFile = BuildOpus(30000, 5);
    const TBuilt longFile = BuildOpus(30000, 400);
    TempCopy a("short.opus", shortFile.File);
    TempCopy b("long.opus", longFile.File);
    auto bytesRead = [](const std::filesystem::path& p, std::int64_t granule) {
        TTags tags;
        tags.OggVorbisAndOpusTag.ParsePlayTime = true;
        const std::uint64_t before = BytesReadSoFar();
        EXPECT_EQ(tags.LoadFromFile(p), 0);
        const std::uint64_t after = BytesReadSoFar();
        EXPECT_EQ(tags.OggVorbisAndOpusTag.Info.SampleCount, granule);
        EXPECT_EQ(tags.CoverArtCount(), 1);
        return after - before;
    };
    const std::uint64_t shortRead = bytesRead(a.Path(), shortFile.LastGranule);
    const std::uint64_t longRead = bytesRead(b.Path(), longFile.LastGranule);
    EXPECT_LE(longRead, shortRead + 4096) << shortRead << " " << longRead;
    EXPECT_LT(longRead, static_cast<std::uint64_t>(longFile.AudioStart) + 16384);
}

TEST(OggLoad, PictureTakenWithoutCopyEqualsPictureCopied) {
    TFlacPictureFields fields;
    fields.PictureType = 4;
    fields.MIMEType = BytesOf("image/png");
    fields.Description = BytesOf("Back \xc3\xa9");
    fields.Width = 10;
    const Bytes data = FakeAudio(5000);
    Bytes trailing = BuildFlacPictureBlock(fields, data);
    trailing.insert(trailing.end(), {1, 2, 3, 4, 5});
    auto text = [](const Bytes& bytes) {
        const std::string t = Base64Encode(bytes);
        return Bytes(t.begin(), t.end());
    };
    struct TRow {
        const char* Name;
        const char16_t* Item;
        Bytes Text;
    };
    const TRow rows[] = {
        {"Block", u"METADATA_BLOCK_PICTURE", text(BuildFlacPictureBlock(fields, data))},
        {"BlockWithBytesBehind", u"METADATA_BLOCK_PICTURE", text(trailing)},
        {"NoPictureBytes", u"METADATA_BLOCK_PICTURE", text(BuildFlacPictureBlock(fields, {}))},
        {"OlderForm", u"COVERART", text(data)},
        {"NotBase64", u"METADATA_BLOCK_PICTURE", BytesOf("Zm9vY")},
        {"ShortBlock", u"METADATA_BLOCK_PICTURE", text(Bytes{0, 0, 0, 3, 0, 0})},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Name);
        TOpusTag tag;
        TOpusTagFrame* f = tag.AddFrame(row.Item);
        f->Stream = TMemoryStream(row.Text);
        f->Format = otffCoverArt;
        TMemoryStream copied, taken;
        TOpusVorbisCoverArtInfo copiedInfo, takenInfo;
        const bool copyResult = tag.GetCoverArtFromFrame(0, copied, copiedInfo);
        EXPECT_EQ(tag.TakeCoverArtFromFrame(0, taken, takenInfo), copyResult);
        EXPECT_EQ(taken.Bytes(), copied.Bytes());
        EXPECT_EQ(taken.Position(), copied.Position());
        EXPECT_EQ(takenInfo.MIMEType, copiedInfo.MIMEType);
        EXPECT_EQ(takenInfo.Description, copiedInfo.Description);
        EXPECT_EQ(takenInfo.PictureType, copiedInfo.PictureType);
        EXPECT_EQ(takenInfo.Width, copiedInfo.Width);
        EXPECT_EQ(takenInfo.SizeOfPictureData, copiedInfo.SizeOfPictureData);
        // A stream that holds bytes already is written to as before.
        TMemoryStream before(Bytes{9, 9}), after(Bytes{9, 9});
        before.SetPosition(2);
        after.SetPosition(2);
        tag.GetCoverArtFromFrame(0, before, copiedInfo);
        tag.TakeCoverArtFromFrame(0, after, takenInfo);
        EXPECT_EQ(after.Bytes(), before.Bytes());
    }
}
