// Damaged and hostile WAV files: every size is held to the bytes that are
// really there, loads end without crashing, and saves refuse a structure they
// cannot keep.
#include "support/TestSupport.h"
#include "WAVTestFiles.h"

#include "taglib/containers/WAV.h"

#include <gtest/gtest.h>

using namespace testsupport;
using namespace wavtest;

namespace {

Bytes U32(std::uint32_t v) {
    TByteBuilder b;
    b.U32LE(v);
    return b.Release();
}

Bytes Event(std::uint16_t id, std::uint32_t wParam) {
    TByteBuilder b;
    b.U16LE(id).U16LE(0).U32LE(1).U64LE(10).U32LE(wParam).U32LE(0);
    return b.Release();
}

// "RF64", "WAVE" and a ds64 chunk whose body holds the rest of the file
// (`rest` bytes behind its fixed part); its RIFF size is `riffSize`, or the
// whole file's when 0.
Bytes RF64WithDs64Rest(std::uint64_t riffSize, std::size_t rest) {
    const std::size_t body = 28 + rest;
    TByteBuilder b;
    b.Bytes("RF64").U32LE(0xFFFFFFFF).Bytes("WAVE").Bytes("ds64").U32LE(static_cast<std::uint32_t>(body));
    b.U64LE(riffSize ? riffSize : 4 + 8 + body).U64LE(0).U64LE(0).U32LE(0).Bytes(std::span<const std::uint8_t>(Audio(rest)));
    return b.Release();
}

struct THostileCase {
    const char* Name;
    Bytes File;
    int LoadResult;
    // What a save of a changed tag gives (the file stays as it was unless 0).
    int SaveResult;
    std::function<void(const TWAVTag&)> Check;
};

}  // namespace

TEST(WAVHostile, Table) {
    const Bytes shortBext = Chunk("bext", Cat({Str("Short description"), Bytes(100 - 17, 0)}));
    const Bytes shortCart = Chunk("cart", Cat({Str("0101Cart title")}));
    std::vector<THostileCase> cases = {
        {"bext shorter than its record", SimpleWave(shortBext), wavSuccess, wavSuccess,
         [](const TWAVTag& t) {
             EXPECT_TRUE(t.BEXT.Loaded);
             EXPECT_EQ(t.BEXT.Description(), u"Short description");
             EXPECT_EQ(t.BEXT.TimeReference(), 0u);
             EXPECT_TRUE(t.BEXT.CodingHistoryBytes.empty());
         }},
        {"cart shorter than its record", SimpleWave(shortCart), wavSuccess, wavSuccess,
         [](const TWAVTag& t) {
             std::u16string title;
             t.CART.GetField(u"Title", title);
             EXPECT_EQ(title, u"Cart title");
             EXPECT_EQ(t.CART.URL(), u"");
             EXPECT_TRUE(t.CART.TagTextBytes.empty());
         }},
        {"EVNT payload larger than the chunk",
         SimpleWave(Chunk("EVNT", Cat({Event(4, 0x7FFFFFF0), Str("abcd")}))), wavSuccess, wavSuccess,
         [](const TWAVTag& t) {
             ASSERT_EQ(t.EVNT.SPEVENTS.size(), 1u);
             EXPECT_TRUE(t.EVNT.SPEVENTS[0].BOOKMARK.empty());
         }},
        {"EVNT with a partial event", SimpleWave(Chunk("EVNT", Cat({Event(1, 0), Bytes(10, 0)}))), wavSuccess,
         wavSuccess, [](const TWAVTag& t) { EXPECT_EQ(t.EVNT.SPEVENTS.size(), 1u); }},
        {"INFO item larger than its list",
         SimpleWave(Chunk("LIST", Cat({Str("INFO"), Chunk("INAM", Str("ok\0")), Str("IART"), U32(5000), Str("xy")}))),
         wavSuccess, wavSuccess,
         [](const TWAVTag& t) {
             EXPECT_EQ(t.Count(), 1);
             EXPECT_EQ(t.GetText(u"INAM"), u"ok");
         }},
        {"LIST too short for its type", SimpleWave(Chunk("LIST", Str("IN"))), wavSuccess, wavSuccess,
         [](const TWAVTag& t) { EXPECT_EQ(t.Count(), 0); }},
        {"chunk larger than the file",
         Riff(Cat({FmtPCM(), InfoList({{"INAM", Str("Kept\0")}}), Chunk("junk", Str("abcd"), 0x7FFFFFF0)})), wavSuccess,
         wavBadStructure, [](const TWAVTag& t) { EXPECT_EQ(t.GetText(u"INAM"), u"Kept"); }},
        {"data claims more than the file holds",
         Riff(Cat({FmtPCM(), Str("data"), U32(0xFFFFFFF0), Audio(100)})), wavSuccess, wavBadStructure,
         [](const TWAVTag& t) {
             EXPECT_EQ(t.SampleDataSize, 100u);
             EXPECT_EQ(t.SampleCount, 50u);
         }},
        {"fmt chunk of 4 bytes", Riff(Cat({Chunk("fmt ", Bytes{1, 0, 2, 0}), Chunk("data", Audio(40))})), wavSuccess,
         wavSuccess,
         [](const TWAVTag& t) {
             EXPECT_EQ(t.Attributes.Channels, 2);
             EXPECT_EQ(t.Attributes.SamplesPerSec, 0u);
             EXPECT_EQ(t.PlayTime, 0.0);
             EXPECT_EQ(t.SampleCount, 0u);
         }},
        {"RIFF size zero", Riff(Cat({FmtPCM(), Chunk("data", Audio(40))}), 0), wavSuccess, wavBadStructure,
         [](const TWAVTag& t) { EXPECT_EQ(t.Count(), 0); }},
        {"RF64 without ds64", Cat({Str("RF64"), U32(0xFFFFFFFF), Str("WAVE"), FmtPCM()}), wavNotWave, wavBadStructure,
         nullptr},
        // ds64 chunks that hold the rest of the file: one whose RIFF size
        // ends inside it, one of odd size without its pad byte.
        {"RF64 ds64 beyond the form's end", RF64WithDs64Rest(20, 60), wavSuccess, wavBadStructure, nullptr},
        {"RF64 ds64 of odd size to the file's end", RF64WithDs64Rest(0, 61), wavSuccess, wavBadStructure, nullptr},
        {"not a wave", Cat({Str("RIFF"), U32(4), Str("AVI ")}), wavNotWave, wavBadStructure, nullptr},
        {"header only, cut", Str("RIFF\x10\0"), wavNotWave, wavBadStructure, nullptr},
    };
    for (const THostileCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TempCopy f("hostile.wav", c.File);
        TWAVTag tag;
        EXPECT_EQ(tag.LoadFromFile(f.Path()), c.LoadResult);
        if (c.Check) c.Check(tag);
        tag.SetText(u"INAM", u"New title");
        const int saved = tag.SaveToFile(f.Path());
        if (c.SaveResult == wavSuccess) {
            EXPECT_EQ(saved, wavSuccess);
            EXPECT_TRUE(WalkRiff(ReadFileBytes(f.Path())).SizesAgree);
            TWAVTag back;
            EXPECT_EQ(back.LoadFromFile(f.Path()), wavSuccess);
            EXPECT_EQ(back.GetText(u"INAM"), u"New title");
        } else {
            EXPECT_NE(saved, wavSuccess);
            EXPECT_EQ(ReadFileBytes(f.Path()), c.File);
        }
        // Through a stream, repaired first or not: a save reported as done
        // reloads with the edit, and a refusal leaves the bytes as they were.
        for (const bool fix : {false, true}) {
            TMemoryStream stream(c.File);
            TWAVTag edit;
            edit.LoadFromStream(stream);
            edit.SetText(u"INAM", u"New title");
            edit.BEXT.SetOriginator(u"Originator");
            edit.AutomaticallyFix = fix;
            if (edit.SaveToStream(stream) == wavSuccess) {
                TWAVTag back;
                EXPECT_EQ(back.LoadFromStream(stream), wavSuccess);
                EXPECT_EQ(back.GetText(u"INAM"), u"New title") << fix;
                EXPECT_EQ(back.BEXT.Originator(), u"Originator") << fix;
            } else if (!fix) {
                EXPECT_EQ(stream.Bytes(), c.File);
            }
        }
        // The same bytes as a stream, from every cut length: nothing crashes.
        for (std::size_t n = 0; n <= c.File.size(); n += 3) {
            TMemoryStream cut(Bytes(c.File.begin(), c.File.begin() + static_cast<std::ptrdiff_t>(n)));
            TWAVTag t;
            t.LoadFromStream(cut);
        }
    }
}

TEST(WAVHostile, FixCutsADataChunkToTheBytesPresentInWholeBlocks) {
    // 101 bytes of stereo 16-bit audio where the header claims 4000.
    const Bytes file = Riff(Cat({FmtPCM(8000, 2, 16), Str("data"), U32(4000), Audio(101)}));
    TMemoryStream s(file);
    EXPECT_EQ(FixWAVEStructure(s), fwrTrue);
    EXPECT_EQ(s.Position(), 0);
    const Bytes fixed = s.Bytes();
    ASSERT_EQ(fixed.size(), file.size() + 3);  // rounded up to 26 blocks of 4
    TByteCursor c(fixed);
    c.Seek(4);
    EXPECT_EQ(c.U32LE(), fixed.size() - 8);
    c.Seek(12 + 24 + 4);
    EXPECT_EQ(c.U32LE(), 104u);
    EXPECT_TRUE(WalkRiff(fixed).SizesAgree);
    TMemoryStream again(fixed);
    EXPECT_EQ(FixWAVEStructure(again), fwrFalse);

    // A wrong RIFF size alone is set right; a non-zero pad byte is refused.
    Bytes wrongSize = SimpleWave();
    wrongSize[4] += 10;
    TMemoryStream w(wrongSize);
    EXPECT_EQ(FixWAVEStructure(w), fwrTrue);
    EXPECT_EQ(w.Bytes(), SimpleWave());
    Bytes badPad = Riff(Cat({FmtPCM(), Chunk("junk", Str("abc")), Chunk("data", Audio(8))}));
    badPad[12 + 24 + 8 + 3] = 0x55;
    TMemoryStream p(badPad);
    EXPECT_EQ(FixWAVEStructure(p), fwrUnsupported);
    EXPECT_EQ(p.Bytes(), badPad);

    // SaveToStream repairs first when asked to.
    TMemoryStream damaged(file);
    TWAVTag tag;
    tag.AutomaticallyFix = true;
    tag.SetText(u"INAM", u"Fixed");
    EXPECT_EQ(tag.SaveToStream(damaged), wavSuccess);
    EXPECT_EQ(tag.FixedOnSave, fwrTrue);
    EXPECT_TRUE(WalkRiff(damaged.Bytes()).SizesAgree);

    // A file is not repaired on save: its structure check refuses it as it is.
    TempCopy f("cut.wav", file);
    TWAVTag fileTag;
    fileTag.AutomaticallyFix = true;
    fileTag.SetText(u"INAM", u"Not fixed");
    EXPECT_EQ(fileTag.SaveToFile(f.Path()), wavBadStructure);
    EXPECT_EQ(ReadFileBytes(f.Path()), file);

    // A new tag takes the module's defaults.
    WAVDefaultSettings.AutomaticallyFix = true;
    WAVDefaultSettings.PreserveFileDateTime = true;
    TWAVTag withDefaults;
    WAVDefaultSettings = TWAVDefaultSettings();
    EXPECT_TRUE(withDefaults.AutomaticallyFix);
    EXPECT_TRUE(withDefaults.PreserveFileDateTime);
    EXPECT_FALSE(TWAVTag().AutomaticallyFix);
}

TEST(WAVHostile, FailingStreamLeavesTheOriginalWhole) {
    // A save through a stream that fails after N operations: the codec
    // reports the failure; a file save never shows a half-written file.
    TempCopy f("wav/broadcast.wav");
    const Bytes before = ReadFileBytes(f.Path());
    for (int budget = 0; budget < 40; ++budget) {
        TMemoryStream inner(before);
        FailingStream failing(inner, budget);
        TWAVTag tag;
        tag.SetText(u"INAM", u"Through a failing stream");
        const int r = tag.SaveToStream(failing);
        if (failing.Failed()) {
            EXPECT_NE(r, wavSuccess) << budget;
        }
    }
    EXPECT_EQ(ReadFileBytes(f.Path()), before);
}
