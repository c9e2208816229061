// Frame identifiers, flags, unsynchronisation, compression and size probes.
#include "ID3v2TestBytes.h"
#include "platform/rtl/Text.h"
#include "taglib/id3ape/ID3v2.h"
#include "taglib/id3ape/StreamHelpers.h"

#include <gtest/gtest.h>

#include <random>

using namespace id3test;
using testsupport::Zlib;

namespace {

// Checks how single ID3v2 frames and the frame list of a tag behave, using short byte sequences
// built in memory. The frame tests create frames without an owning tag, fill them through
// SetPayload, change them in place and read them back through PayloadOf, which copies the payload
// so it can be compared as a value. SetPayload resets the state flags, so Compressed or a stated
// length has to be set after it. Many checks concern refusals: a failed operation must leave the
// payload as it was.
Bytes PayloadOf(const TID3v2Frame& f) { return Bytes(f.Payload().begin(), f.Payload().end()); }

}  // namespace

// An identifier is four bytes. Shorter text is filled up with zeros and longer text is cut, so TIT
// becomes T, I, T, 0 and TIT2X becomes TIT2. The trailing zero is also what separates the
// three-character check from the four-character one.
TEST(ID3v2Ids, ConversionsAndChecks) {
    EXPECT_EQ(StringToFrameID(u"TIT"), (TFrameID{'T', 'I', 'T', 0}));
    EXPECT_EQ(StringToFrameID(u""), (TFrameID{0, 0, 0, 0}));
    EXPECT_EQ(StringToFrameID(u"TIT2X"), (TFrameID{'T', 'I', 'T', '2'}));
    EXPECT_EQ(FrameIDToString(TFrameID{'T', 'I', 'T', 0}), u"TIT");
    EXPECT_EQ(FrameIDToString(TFrameID{'T', 'I', 'T', '2'}), u"TIT2");
    EXPECT_TRUE(SameFrameID(TFrameID{'T', 'I', 'T', 0}, u"TIT"));
    EXPECT_FALSE(SameFrameID(TFrameID{'T', 'I', 'T', '2'}, u"TIT"));
    // U+0120 has the low byte 0x20, so a comparison that narrowed the characters to bytes would
    // report a match here.
    EXPECT_FALSE(SameFrameID(TFrameID{0x20, 'I', 'T', '2'}, u"\u0120IT2"));
    EXPECT_TRUE(IsValidFrameID4(TFrameID{'T', 'Y', 'E', 'R'}));
    EXPECT_FALSE(IsValidFrameID4(TFrameID{'T', 'y', 'E', 'R'}));
    EXPECT_FALSE(IsValidFrameID4(TFrameID{'T', 'T', '2', 0}));
    EXPECT_TRUE(IsValidFrameID3(TFrameID{'T', 'T', '2', 0}));

    TLanguageID lang{};
    // Language codes are padded with spaces, not zeros. In the other direction zero bytes are
    // skipped wherever they stand, so e, 0, g gives eg.
    StringToLanguageID(u"en", lang);
    EXPECT_EQ(lang, (TLanguageID{'e', 'n', ' '}));
    EXPECT_EQ(LanguageIDToString(TLanguageID{0, 0, 0}), u"");
    EXPECT_EQ(LanguageIDToString(TLanguageID{'e', 0, 'g'}), u"eg");
    ClearLanguageID(lang);
    EXPECT_EQ(lang, (TLanguageID{' ', ' ', ' '}));
}

TEST(ID3v2Ids, FrameKinds) {
    // Exact identifiers win over the first letter: TXXX and TIPL begin with T yet are not plain
    // text, and WXXX is not a plain URL.
    const std::pair<const char16_t*, TID3v2FrameKind> cases[] = {
        {u"TYER", id3v2fkText},         {u"TXXX", id3v2fkUserDefinedText}, {u"WCOM", id3v2fkURL},
        {u"WXXX", id3v2fkUserDefinedURL}, {u"MCDI", id3v2fkBinary},       {u"APIC", id3v2fkBinary},
        {u"PRIV", id3v2fkPRIV},         {u"PCNT", id3v2fkPlayCounter},     {u"TIPL", id3v2fkList},
        {u"COMM", id3v2fkContent},      {u"USLT", id3v2fkContent},         {u"CHAP", id3v2fkCHAP},
        {u"CTOC", id3v2fkCTOC},         {u"GEOB", id3v2fkBinary},
    };
    for (const auto& [id, kind] : cases) EXPECT_EQ(GetID3v2FrameKind(StringToFrameID(id)), kind) << U8(id);
}

TEST(ID3v2Ids, FrameKindsOfTheRemainingCodesAndPrefixes) {
    // T000 and W000 are decided by their first letter alone. TXX and WXX fall back to it too and
    // do not count as user-defined, PRI is not taken for PRIV, and COMMX is cut to COMM before the
    // lookup. Unknown and empty identifiers end up as binary.
    const std::pair<const char16_t*, TID3v2FrameKind> cases[] = {
        {u"TMCL", id3v2fkList},   {u"SESC", id3v2fkBinary}, {u"SEBR", id3v2fkBinary}, {u"SEFC", id3v2fkBinary},
        {u"WOAR", id3v2fkURL},    {u"W000", id3v2fkURL},    {u"T000", id3v2fkText},   {u"TT2", id3v2fkText},
        {u"TXX", id3v2fkText},    {u"WXX", id3v2fkURL},     {u"XXXX", id3v2fkBinary}, {u"PRI", id3v2fkBinary},
        {u"COMMX", id3v2fkContent}, {u"", id3v2fkBinary},
    };
    for (const auto& [id, kind] : cases) EXPECT_EQ(GetID3v2FrameKind(StringToFrameID(id)), kind) << U8(id);
}

TEST(ID3v2Flags, DecodeAndEncodePerVersion) {
    TID3v2Frame f(nullptr);
    // The same bit differs between versions: 0x4000 is tag alter preservation in 2.4 but file
    // alter preservation in 2.3.
    f.Flags = 0x4000;
    f.DecodeFlags4();
    EXPECT_TRUE(f.TagAlterPreservation);
    EXPECT_FALSE(f.FileAlterPreservation);
    EXPECT_FALSE(f.ReadOnly);

    TID3v2Frame g(nullptr);
    g.Flags = 0x0080;
    g.DecodeFlags3();
    EXPECT_TRUE(g.Compressed);
    EXPECT_FALSE(g.Encrypted);

    TID3v2Frame h(nullptr);
    h.Compressed = h.Encrypted = h.ReadOnly = true;
    h.EncodeFlags3();
    // Read-only 0x2000, compressed 0x0080 and encrypted 0x0040 add up to 0x20C0. In 2.4 the same
    // fields are 0x1000, 0x0008 and 0x0004, giving 0x100C. Encoding replaces Flags, so no 2.3 bits
    // survive the second call.
    EXPECT_EQ(h.Flags, 0x20C0);
    h.EncodeFlags4();
    EXPECT_EQ(h.Flags, 0x100C);

    // 2.4 decoding sets Unsynchronised from its bit but never clears it.
    TID3v2Frame u(nullptr);
    u.Unsynchronised = true;
    // Bit 0x0001 is the data length indicator. The unsynchronisation bit 0x0002 stays clear, so a
    // true Unsynchronised can only be the value set beforehand.
    u.Flags = 0x0001;
    u.DecodeFlags4();
    EXPECT_TRUE(u.Unsynchronised);
    EXPECT_TRUE(u.DataLengthIndicator);
}

TEST(ID3v2Unsync, KnownExamples) {
    // One zero is dropped after an FF, not a run of them: the closing FF 00 00 becomes FF 00.
    EXPECT_EQ(RemoveUnsynchronisationFromBytes(B({0xFF, 0x00, 0xE0, 0xFF, 0x00, 0x00})), B({0xFF, 0xE0, 0xFF, 0x00}));
    // A zero goes in before E0 and before an existing 00, while FF 41 is left alone because it can
    // be mistaken for neither a sync nor an inserted zero.
    EXPECT_EQ(ApplyUnsynchronisationToBytes(B({0xFF, 0xE0, 0x41, 0xFF, 0x00, 0xFF, 0x41})),
              B({0xFF, 0x00, 0xE0, 0x41, 0xFF, 0x00, 0x00, 0xFF, 0x41}));
    // Nothing is added after a final FF.
    EXPECT_EQ(ApplyUnsynchronisationToBytes(B({0x41, 0xFF})), B({0x41, 0xFF}));

    // FF at the end of one removal block and 00 at the start of the next.
    Bytes edge(61440 + 2, 0x41);
    // Index 61439 is the last of the first block, so the FF has to be remembered when the next
    // block starts. Dropping the zero moves the 0x41 at index 61441 down to 61440.
    edge[61439] = 0xFF;
    edge[61440] = 0x00;
    const auto removed = RemoveUnsynchronisationFromBytes(edge);
    ASSERT_EQ(removed.size(), edge.size() - 1);
    EXPECT_EQ(removed[61439], 0xFF);
    EXPECT_EQ(removed[61440], 0x41);
}

TEST(ID3v2Unsync, RemoveUndoesApplyAcrossBlockEdges) {
    // The fixed seed repeats the same bytes on each run, so a failure can be reproduced.
    std::mt19937 rng(7);
    // Bytes biased towards FF, 00 and E0.. so that every rule fires, at sizes
    // around the block lengths of both directions.
    const std::size_t sizes[] = {0, 1, 2, 30719, 30720, 30721, 61439, 61440, 61441, 2 * 61440 + 3, 100000};
    for (std::size_t size : sizes) {
        for (int round = 0; round < 3; ++round) {
            Bytes in(size);
            for (auto& b : in) {
                const unsigned r = rng() % 8;
                // Of eight draws, three give FF, two give 00, one gives E0 to FF and two give an
                // arbitrary byte.
                b = r < 3 ? 0xFF : r < 5 ? 0x00 : r < 6 ? static_cast<std::uint8_t>(0xE0 + rng() % 32) : static_cast<std::uint8_t>(rng());
            }
            // Force an FF right before each block edge.
            for (std::size_t edge : {30720u, 61440u})
                if (edge > 0 && edge <= in.size()) in[edge - 1] = 0xFF;
            const auto applied = ApplyUnsynchronisationToBytes(in);
            // A sync is an FF followed by a byte whose top three bits are set, so FF FF counts as
            // well and must have been split.
            for (std::size_t i = 1; i < applied.size(); ++i) {
                ASSERT_FALSE(applied[i - 1] == 0xFF && (applied[i] & 0xE0) == 0xE0) << "false sync at " << i;
            }
            ASSERT_EQ(RemoveUnsynchronisationFromBytes(applied), in) << "size " << size;
        }
    }
}

TEST(ID3v2Unsync, FrameOperationsKeepTheFlagInStep) {
    TID3v2Frame f(nullptr);
    f.SetPayload(B({0xFF, 0xE0}));
    ASSERT_TRUE(f.ApplyUnsynchronisation());
    EXPECT_TRUE(f.Unsynchronised);
    EXPECT_EQ(PayloadOf(f), B({0xFF, 0x00, 0xE0}));
    ASSERT_TRUE(f.RemoveUnsynchronisation());
    EXPECT_FALSE(f.Unsynchronised);
    // Removal clears the current flag, but the frame still remembers that its payload had been
    // unsynchronised.
    EXPECT_TRUE(f.WasUnsynchronised());
    EXPECT_EQ(PayloadOf(f), B({0xFF, 0xE0}));
}

TEST(ID3v2Compression, RoundTripAndFailuresKeepTheFrame) {
    Bytes text(5000);
    for (std::size_t i = 0; i < text.size(); ++i) text[i] = static_cast<std::uint8_t>('a' + i % 7);
    TID3v2Frame f(nullptr);
    f.SetPayload(text);
    ASSERT_TRUE(f.Compress());
    EXPECT_TRUE(f.Compressed);
    EXPECT_TRUE(f.DataLengthIndicator);
    // The indicator holds the size before compression, which DeCompress later checks the inflated
    // size against.
    EXPECT_EQ(f.DataLengthIndicatorValue, 5000u);
    EXPECT_LT(f.Stream.Size(), 5000);
    ASSERT_TRUE(f.DeCompress());
    EXPECT_FALSE(f.Compressed);
    EXPECT_EQ(PayloadOf(f), text);

    TID3v2Frame empty(nullptr);
    EXPECT_FALSE(empty.Compress());

    // Not a zlib stream.
    TID3v2Frame junk(nullptr);
    junk.SetPayload(B("this is not zlib data"));
    junk.Compressed = true;
    EXPECT_FALSE(junk.DeCompress());
    EXPECT_TRUE(junk.Compressed);
    EXPECT_EQ(PayloadOf(junk), B("this is not zlib data"));

    // A stated length that does not match fails the frame.
    for (std::uint32_t stated : {4999u, 5001u, 10u}) {
        TID3v2Frame m(nullptr);
        m.SetPayload(Zlib(text));
        m.Compressed = m.DataLengthIndicator = true;
        // 4999 and 5001 miss by one byte on either side, so the stated length must match exactly
        // and is not just an upper limit.
        m.DataLengthIndicatorValue = stated;
        EXPECT_FALSE(m.DeCompress()) << stated;
        EXPECT_TRUE(m.Compressed);
        EXPECT_EQ(PayloadOf(m), Zlib(text));
    }

    // A truncated stream fails too.
    TID3v2Frame t(nullptr);
    auto z = Zlib(text);
    // No length is stated for this frame, so the failure has to come from the missing end of the
    // stream and not from a size comparison.
    z.resize(z.size() / 2);
    t.SetPayload(z);
    t.Compressed = true;
    EXPECT_FALSE(t.DeCompress());
}

TEST(ID3v2Compression, InflatingStopsAtTheFixedMaximum) {
    // A small stream that inflates beyond the cap, with no stated length.
    Bytes zeros(TID3v2Frame::kMaxInflatedFrameSize + 1, 0);
    const Bytes bomb = Zlib(zeros);
    // The big buffer is given up before DeCompress runs, to keep the peak memory of the test down.
    zeros.clear();
    zeros.shrink_to_fit();
    TID3v2Frame f(nullptr);
    f.SetPayload(bomb);
    f.Compressed = true;
    EXPECT_FALSE(f.DeCompress());
    EXPECT_EQ(PayloadOf(f), bomb);
    // A stated length above the cap is refused before inflating.
    f.DataLengthIndicator = true;
    f.DataLengthIndicatorValue = TID3v2Frame::kMaxInflatedFrameSize + 1;
    EXPECT_FALSE(f.DeCompress());
}

TEST(ID3v2Frame, SettingAPayloadDropsStaleFlags) {
    TID3v2Frame f(nullptr);
    // These flags describe how the old bytes were stored; left set, they would make later code try
    // to decode plain bytes.
    f.Compressed = f.DataLengthIndicator = f.Unsynchronised = f.Encrypted = true;
    f.DataLengthIndicatorValue = 99;
    f.SetPayload(B("plain"));
    EXPECT_FALSE(f.Compressed);
    EXPECT_FALSE(f.DataLengthIndicator);
    EXPECT_FALSE(f.Unsynchronised);
    EXPECT_FALSE(f.Encrypted);
    EXPECT_EQ(f.DataLengthIndicatorValue, 0u);
    EXPECT_EQ(f.Stream.Position(), 0);
}

TEST(ID3v2SizeProbes, StreamAndMemory) {
    TMemoryStream s(Cat({B("xxID3"), {3, 0, 0, 0, 0, 2, 1}}));
    s.SetPosition(2);
    // The size field holds seven bits per byte: 2 * 128 + 1 = 257, plus the 10 header bytes gives
    // 267. The probe starts at the current position and puts it back afterwards.
    EXPECT_EQ(GetID3v2TagSizeFromStream(s), 267u);
    EXPECT_EQ(s.Position(), 2);
    s.SetPosition(0);
    EXPECT_EQ(GetID3v2TagSizeFromStream(s), 0u);
    // Short stream: the missing bytes read as zero.
    TMemoryStream shortStream(B("ID3"));
    EXPECT_EQ(GetID3v2TagSizeFromStream(shortStream), 10u);

    const Bytes header = Cat({B("ID3"), {4, 0, 0, 0, 0, 2, 1}});
    EXPECT_EQ(GetID3v2TagSizeFromMemory(header.data(), 10), 267u);
    // Unlike the stream probe, the memory probe does not fill in missing bytes: fewer than ten
    // give 0.
    EXPECT_EQ(GetID3v2TagSizeFromMemory(header.data(), 9), 0u);
    EXPECT_EQ(GetID3v2TagSizeFromMemory(nullptr, 10), 0u);
    EXPECT_EQ(GetID3v2TagSizeFromMemory(B("ID4xxxxxxx").data(), 10), 0u);
}

TEST(ID3v2FrameList, AddFindDelete) {
    TID3v2Tag tag;
    EXPECT_EQ(tag.AddFrame(u"TIT2"), 0);
    EXPECT_EQ(tag.AddFrame(u"TPE1"), 1);
    tag.AddFrame(u"APIC");
    tag.AddFrame(u"TPE1");
    tag.AddFrame(u"APIC");
    EXPECT_EQ(tag.FrameCount(), 5);
    EXPECT_FALSE(tag.DeleteFrame(5));
    EXPECT_FALSE(tag.DeleteFrame(-1));
    EXPECT_EQ(tag.FrameExists(u"TALB"), -1);
    // With duplicates the index of the first match is returned; the second TPE1 is at 3.
    EXPECT_EQ(tag.FrameExists(u"TPE1"), 1);
    EXPECT_EQ(tag.FrameTypeCount(u"TPE1"), 2);
    EXPECT_EQ(tag.CoverArtCount(), 2);
    EXPECT_EQ(tag.Frames[3]->Index(), 3);
    tag.DeleteAllCoverArts();
    EXPECT_EQ(tag.FrameCount(), 3);
    // Deleting by identifier removes a single match, so one of the two TPE1 frames remains.
    EXPECT_TRUE(tag.DeleteFrame(u"TPE1"));
    EXPECT_EQ(tag.FrameTypeCount(u"TPE1"), 1);
    // Removes TIT2 through the frame itself, which leaves the last TPE1.
    EXPECT_TRUE(tag.Frames[0]->Delete());
    EXPECT_EQ(tag.FrameCount(), 1);
    // AddFrameEx picks the frame class from the identifier, which the casts confirm.
    EXPECT_NE(dynamic_cast<TID3v2FrameCHAP*>(tag.AddFrameEx(u"CHAP")), nullptr);
    EXPECT_NE(dynamic_cast<TID3v2FrameCTOC*>(tag.AddFrameEx(u"CTOC")), nullptr);
}
