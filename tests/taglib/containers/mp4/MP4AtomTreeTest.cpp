// The walk from ftyp to ilst over every top-level layout, and saving into each
// layout with the chunk offsets of moved media data kept right.
#include "MP4TestFiles.h"
#include "support/TestSupport.h"
#include "taglib/containers/MP4.h"

#include "platform/rtl/Text.h"

#include <gtest/gtest.h>

using namespace mp4test;
using testsupport::ReadFileBytes;
using testsupport::TempCopy;

namespace {

// Gives one item of each kind: a text, a binary number pair and a freeform item. The trkn payload
// is four big-endian 16-bit values, 0, 3, 12 and 0, which read as track 3 of 12.
Bytes ThreeItems() {
    TByteBuilder trkn;
    trkn.U16BE(0).U16BE(3).U16BE(12).U16BE(0);
    return Cat({TextItem("\xA9nam", "Title"), Item("trkn", 0, trkn.Release()),
                Freeform("com.apple.iTunes", "MOOD", "Calm")});
}

// The first field becomes part of the test name, so it must be unique and hold only letters,
// digits and underscores. The order of the atoms decides what a growing moov does: media behind it
// moves and its chunk offsets must follow, media in front of it stays.
const std::vector<Layout> kLayouts = {
    {"MoovFirst", {"moov", "mdat"}},
    {"MoovLast", {"mdat", "moov"}, false, false, 1},
    {"Co64", {"moov", "mdat"}, true},
    {"MoovBetweenTwoMdats", {"mdat", "moov", "mdat"}, false, false, 0, 1},
    {"SizeZeroLastAtom", {"moov", "mdat"}, false, true},
    {"FreeAfterMoov", {"moov", "free:64", "mdat"}},
};

// Adds nothing to the base class; it only lets each TEST_P below run once per layout.
class AtomTree : public ::testing::TestWithParam<Layout> {};

// Entries have the form name@position, and rfind with start 0 tests for that beginning. The
// counter nth goes down only on a matching name, because && skips it otherwise: with nth 1 and the
// order mdat, moov, mdat, the first mdat lowers it to 0 and the last one is returned. Gives -1 if
// there are too few.
std::int64_t PositionOf(const Bytes& file, const std::string& name, int nth = 0) {
    for (const auto& entry : TopLevel(file)) {
        if (entry.rfind(name + "@", 0) == 0 && nth-- == 0) return std::stoll(entry.substr(name.size() + 1));
    }
    return -1;
}

}  // namespace

TEST_P(AtomTree, LoadsItemsAndAttributes) {
    const Built built = Build(GetParam(), MetaWithItems(ThreeItems()));
    // Checks the built file first, so that a mistake in the builder is not taken for one in the
    // tag.
    ASSERT_TRUE(ChunksIntact(built.File, built.Markers));
    TMemoryStream stream(built.File);
    TMP4Tag tag;
    ASSERT_EQ(tag.LoadFromStream(stream, true), mp4Success);
    EXPECT_TRUE(tag.Valid());
    ASSERT_EQ(tag.Count(), 3);
    // The file holds the single byte A9 in the atom name; the tag shows it as the character
    // U+00A9.
    EXPECT_EQ(tag.GetText(u"\u00A9nam"), u"Title");
    EXPECT_EQ(tag.GetTrack(), 3);
    EXPECT_EQ(tag.GetTotalTracks(), 12);
    // The file has MOOD and com.apple.iTunes; the lower-case request shows that both parts compare
    // without case.
    EXPECT_EQ(tag.GetCommon(u"mood", u"com.apple.itunes"), u"Calm");
    EXPECT_DOUBLE_EQ(tag.Playtime(), 10.0);
    EXPECT_EQ(tag.AudioFormat(), mp4afAAC);
    EXPECT_EQ(tag.AudioChannelCount(), 2);
    EXPECT_EQ(tag.AudioSampleRate(), 44100u);
    EXPECT_EQ(tag.AudioResolution(), 16);
    EXPECT_EQ(tag.AtommoovPosition(), PositionOf(built.File, "moov"));
    // With two mdat atoms the first one is meant, as PositionOf counts from 0.
    EXPECT_EQ(tag.mdatAtomPosition(), PositionOf(built.File, "mdat"));
}

TEST_P(AtomTree, RewriteKeepsEveryChunkOffsetRight) {
    const Built built = Build(GetParam(), MetaWithItems(ThreeItems()));
    // Both ways of saving start from the same built bytes, since stream and tag are made anew in
    // each round.
    for (bool viaFile : {false, true}) {
        SCOPED_TRACE(viaFile ? "file" : "stream");
        TMemoryStream stream(built.File);
        TMP4Tag tag;
        ASSERT_EQ(tag.LoadFromStream(stream, true), mp4Success);
        // The long text and the padding change the size of moov, so media behind it cannot simply
        // stay where it was.
        tag.SetText(u"\u00A9alb", std::u16string(300, u'x'));
        tag.PaddingToWrite = 100;
        Bytes saved;
        if (viaFile) {
            TempCopy copy("layout.m4a", built.File);
            ASSERT_EQ(tag.SaveToFile(copy.Path(), false), mp4Success);
            saved = ReadFileBytes(copy.Path());
        } else {
            ASSERT_EQ(tag.SaveToStream(stream, true, false), mp4Success);
            saved = stream.Bytes();
        }
        std::string why;
        // The markers come from the file before the save, so the new offsets must lead to the same
        // media bytes as the old ones did.
        EXPECT_TRUE(ChunksIntact(saved, built.Markers, &why)) << why;
        // Media data in front of moov stays where it was.
        if (GetParam().Order.front() == "mdat") {
            EXPECT_EQ(PositionOf(saved, "mdat"), PositionOf(built.File, "mdat"));
        }

        TMemoryStream again(saved);
        TMP4Tag back;
        ASSERT_EQ(back.LoadFromStream(again, true), mp4Success);
        EXPECT_EQ(back.GetText(u"\u00A9alb"), std::u16string(300, u'x'));
        EXPECT_EQ(back.GetText(u"\u00A9nam"), u"Title");
        EXPECT_DOUBLE_EQ(back.Playtime(), 10.0);
    }
}

TEST_P(AtomTree, SavingTwiceGivesTheSameFile) {
    const Built built = Build(GetParam(), MetaWithItems(ThreeItems()));
    TempCopy copy("twice.m4a", built.File);
    TMP4Tag tag;
    ASSERT_EQ(tag.LoadFromFile(copy.Path()), mp4Success);
    tag.SetText(u"\u00A9ART", u"Someone");
    ASSERT_EQ(tag.SaveToFile(copy.Path(), true), mp4Success);
    const Bytes once = ReadFileBytes(copy.Path());
    // The same tag saves again without loading in between, so it may not work from positions that
    // the first save made out of date.
    ASSERT_EQ(tag.SaveToFile(copy.Path(), true), mp4Success);
    EXPECT_EQ(ReadFileBytes(copy.Path()), once);
    EXPECT_TRUE(ChunksIntact(once, built.Markers));
}

// The generator puts the name of the layout in place of a number, so a failure reads as
// AtomTree.SavingTwiceGivesTheSameFile/MoovLast.
INSTANTIATE_TEST_SUITE_P(Layouts, AtomTree, ::testing::ValuesIn(kLayouts),
                         [](const auto& info) { return info.param.Name; });

TEST(MP4AtomTree, TrackHeaderOfVersionOneGivesTheVideoSize) {
    // Version 1 stores two times and the duration in 64 bits instead of 32, which puts the width
    // and height 12 bytes further on.
    for (int version : {0, 1}) {
        Layout layout{"v", {"moov", "mdat"}};
        layout.TkhdVersion = version;
        Bytes file = Build(layout, MetaWithItems(ThreeItems())).File;
        // Put a size into the track header: patch the builder's tkhd.
        Bytes tkhd = Tkhd(640, 480, version);
        // The builder's header has the size 0 by 0, so these are the exact bytes to look for. Old
        // and new header have the same version and thus the same length, so overwriting one with
        // the other moves nothing.
        const Bytes zero = Tkhd(0, 0, version);
        auto at = std::search(file.begin(), file.end(), zero.begin(), zero.end());
        ASSERT_NE(at, file.end());
        std::copy(tkhd.begin(), tkhd.end(), at);
        TMemoryStream stream(file);
        TMP4Tag tag;
        ASSERT_EQ(tag.LoadFromStream(stream, true), mp4Success);
        EXPECT_EQ(tag.VideoWidth(), 640) << version;
        EXPECT_EQ(tag.VideoHeight(), 480) << version;
    }
}

TEST(MP4AtomTree, DurationAndBitRate) {
    for (int version : {0, 1}) {
        Layout layout{"v", {"moov", "mdat"}};
        layout.MvhdVersion = version;
        const Built built = Build(layout, MetaWithItems(ThreeItems()));
        TMemoryStream stream(built.File);
        TMP4Tag tag;
        ASSERT_EQ(tag.LoadFromStream(stream, true), mp4Success);
        EXPECT_DOUBLE_EQ(tag.Playtime(), 10.0) << version;
        // The whole mdat in kbit/s, rounded half up.
        EXPECT_EQ(tag.mdatAtomSize(), static_cast<std::int64_t>(8 + kChunksPerMdat * kChunkSize));
        // Dividing by the 10 seconds gives bytes per second, and 125 bytes are one kilobit. Adding
        // 0.5 before the cast rounds: 1.5 kbit/s would give 2. The 8 is the atom header, which
        // counts too.
        EXPECT_EQ(tag.BitRate(), static_cast<int>((8 + kChunksPerMdat * kChunkSize) / 10.0 / 125 + 0.5));
    }
}

TEST(MP4AtomTree, SampleRatesAboveSixteenBitsComeFromTheConfiguration) {
    // ALAC: the rate inside the "alac" configuration child.
    TByteBuilder alacConfig;
    // The rate is the last 32-bit field. The sample entry below carries 0 as its rate, so 192000
    // can come only from here.
    alacConfig.U32BE(0).U32BE(4096).U8(0).U8(24).U8(40).U8(10).U8(14).U8(2).U16BE(255).U32BE(0).U32BE(0).U32BE(192000);
    const Bytes alac = SampleEntry("alac", 2, 24, 0, Atom("alac", alacConfig.Release()));
    // AAC: rate index 3 (48000) in the AudioSpecificConfig; 0 (96000) below.
    auto esds = [](std::uint8_t ascHigh, std::uint8_t ascLow) {
        TByteBuilder b;
        // The lengths are nested and must agree with the bytes: the decoder part has 2 + 11 bytes
        // and a 4-byte child, together 17; the outer one has 3 + 2 + 17 + 3, together 25. Change
        // one field and both need to be counted again.
        b.U32BE(0).U8(3).U8(25).U16BE(1).U8(0).U8(4).U8(17).U8(0x40).U8(0x15).Fill(0, 11).U8(5).U8(2).U8(ascHigh).U8(ascLow);
        b.U8(6).U8(1).U8(2);
        return Atom("esds", b.Release());
    };
    // The rate index takes the low three bits of the first configuration byte and the top bit of
    // the second: 0x11 0x88 gives 001 and 1, so 3, while 0x10 0x08 gives 0.
    struct Case {
        const char* Name;
        Bytes Entry;
        std::uint32_t Rate;
        TMP4AudioFormat Format;
    } cases[] = {
        {"alac 192k", alac, 192000, mp4afALAC},
        {"aac 96k (field 0)", SampleEntry("mp4a", 1, 16, 0, esds(0x10, 0x08)), 96000, mp4afAAC},
        {"aac 48k", SampleEntry("mp4a", 1, 16, 48000, esds(0x11, 0x88)), 48000, mp4afAAC},
        {"rate field of a truncated 96k", SampleEntry("mp4a", 1, 16, 0x7700), 96000, mp4afAAC},
        {"ac-3", SampleEntry("ac-3", 6, 16, 48000), 48000, mpfafAC3},
    };
    // The fourth case has no configuration at all: 96000 cut to 16 bits is 30464, or 0x7700, and
    // the tag must report 96000 for it.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const Built built = Build({"x", {"moov", "mdat"}}, MetaWithItems(ThreeItems()), Stsd(c.Entry));
        TMemoryStream stream(built.File);
        TMP4Tag tag;
        ASSERT_EQ(tag.LoadFromStream(stream, true), mp4Success);
        EXPECT_EQ(tag.AudioSampleRate(), c.Rate);
        EXPECT_EQ(tag.AudioFormat(), c.Format);
    }
    // Two sample entries: no audio format is reported.
    const Built two = Build({"x", {"moov", "mdat"}}, MetaWithItems(ThreeItems()),
                            Stsd(Cat({SampleEntry("mp4a", 1, 16, 44100), SampleEntry("mp4a", 1, 16, 44100)}), 2));
    TMemoryStream stream(two.File);
    TMP4Tag tag;
    // Loading still succeeds, as the doubt about the audio format does not concern the items.
    ASSERT_EQ(tag.LoadFromStream(stream, true), mp4Success);
    EXPECT_EQ(tag.AudioFormat(), mp4afUnknown);
}

TEST(MP4AtomTree, ValidFileWithoutItemsOrNotMP4) {
    const Built bare = Build({"bare", {"moov", "mdat"}}, {});
    TMemoryStream stream(bare.File);
    TMP4Tag tag;
    EXPECT_EQ(tag.LoadFromStream(stream, true), mp4NoTag);
    // A missing tag does not make the file invalid, and the playing time is read all the same.
    EXPECT_TRUE(tag.Valid());
    EXPECT_DOUBLE_EQ(tag.Playtime(), 10.0);

    // Nothing at all, a proper atom that is not ftyp, and four bytes, which are fewer than the
    // eight of an atom header.
    for (const Bytes& bytes : {Bytes{}, Atom("mdat", Bytes(20, 1)), Str("ID3\x04")}) {
        TMemoryStream s(bytes);
        TMP4Tag t;
        EXPECT_EQ(t.LoadFromStream(s, true), mp4NotMP4);
        EXPECT_FALSE(t.Valid());
    }
    TMP4Tag missing;
    missing.FileName = "kept";
    EXPECT_EQ(missing.LoadFromFile("/nonexistent/file.m4a"), mp4CannotOpen);
}

TEST(MP4AtomTree, CoverPayloadsAreSkippedWhenNotWanted) {
    const Bytes covr = Item("covr", 13, Bytes(500, 0xFF));
    const Built built = Build({"c", {"moov", "mdat"}}, MetaWithItems(Cat({ThreeItems(), covr})));
    TMemoryStream stream(built.File);
    TMP4Tag tag;
    // Has to be set before loading, as it decides what the load keeps.
    tag.ParseCoverArts = false;
    ASSERT_EQ(tag.LoadFromStream(stream, true), mp4Success);
    TMP4Atom* atom = tag.FindAtom(u"covr");
    ASSERT_NE(atom, nullptr);
    ASSERT_EQ(atom->Count(), 1u);
    // The atom and its data type stay known, so a caller can see that there is a cover; only the
    // 500 bytes are left out.
    EXPECT_EQ(atom->Datas[0]->DataType, 13u);
    EXPECT_TRUE(atom->Datas[0]->Data.empty());
    EXPECT_EQ(tag.GetText(u"\u00A9nam"), u"Title");
}
