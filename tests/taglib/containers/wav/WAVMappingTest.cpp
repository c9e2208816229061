// The WAV mapping: INFO identifiers to and from generic items, the bext and
// cart pseudo items, and WAV files loaded, merged and saved through TTags.
#include "support/TestSupport.h"
#include "WAVTestFiles.h"

#include "platform/rtl/Text.h"
#include "taglib/core/ResultCodes.h"
#include "taglib/core/Tags.h"

#include <gtest/gtest.h>

#include <fstream>

using namespace testsupport;
using namespace wavtest;

namespace {

std::vector<std::u16string> Values(const TTags& tags, std::u16string_view name) {
    std::vector<std::u16string> out;
    for (const auto& t : tags.Tags)
        if (SameTextAscii(t->Name, name)) out.push_back(t->Value);
    return out;
}

// The INFO list, bext and cart chunks that a save puts behind the header.
Bytes TagChunks(const Bytes& file) {
    TByteCursor c(file);
    c.Seek(file.size() > 4 && file[0] == 'R' && file[1] == 'F' && file[2] == '6' ? 12 + 8 + 28 : 12);
    const std::size_t start = c.Position();
    while (c.Remaining() >= 8) {
        const std::string id = c.TakeString(4);
        const std::uint32_t size = c.U32LE();
        if (id != "LIST" && id != "bext" && id != "cart") {
            return Bytes(file.begin() + static_cast<std::ptrdiff_t>(start),
                         file.begin() + static_cast<std::ptrdiff_t>(c.Position() - 8));
        }
        c.Skip(size + (size & 1));
    }
    return {};
}

}  // namespace

TEST(WAVMapping, NameMaps) {
    EXPECT_EQ(WAVInfoIDToTagName(u"IPRD"), u"ALBUM");
    EXPECT_EQ(WAVInfoIDToTagName(u"IALB"), u"ALBUM");
    EXPECT_EQ(WAVInfoIDToTagName(u"itrk"), u"TRACKNUMBER");
    EXPECT_EQ(WAVInfoIDToTagName(u"iprd"), u"");
    EXPECT_EQ(TagNameToWAVInfoID(u"album"), u"IPRD");
    EXPECT_EQ(TagNameToWAVInfoID(u"Copyright"), u"ICOP");
    EXPECT_EQ(TagNameToWAVInfoID(u"track"), u"ITRK");
    EXPECT_EQ(TagNameToWAVInfoID(u"archival location"), u"IARL");
    EXPECT_EQ(TagNameToWAVInfoID(u"TOTALTRACKS"), u"");
}

TEST(WAVMapping, LoadsInfoBextAndCartItems) {
    TTags tags;
    ASSERT_EQ(tags.LoadFromFile(FixturePath("wav/broadcast.wav")), tagsSuccess);
    EXPECT_EQ(tags.GetText(u"TITLE"), u"Hello");
    EXPECT_EQ(tags.GetText(u"TRACKNUMBER"), u"5");
    EXPECT_EQ(tags.GetText(u"TOTALTRACKS"), u"10");
    EXPECT_EQ(Values(tags, u"ALBUM"), (std::vector<std::u16string>{u"Album one", u"Album two"}));
    EXPECT_EQ(tags.GetText(u"ENCODERTOOL"), u"make-chunks");
    EXPECT_EQ(tags.GetText(u"BEXT Description"), u"Broadcast description");
    EXPECT_EQ(tags.GetText(u"BEXT TimeReference"), u"4147200000");
    EXPECT_EQ(tags.GetText(u"BEXT LoudnessValue"), u"65535");
    EXPECT_EQ(tags.GetText(u"BEXT Version"), u"2");
    EXPECT_EQ(tags.GetText(u"BEXT CodingHistory"), u"A=PCM,F=8000\r\n");
    int cartItems = 0;
    for (const auto& t : tags.Tags)
        if (t->Name.starts_with(u"CART ")) ++cartItems;
    EXPECT_EQ(cartItems, 27);  // 15 texts, level, 8 timers, URL, reserved, tag text
    EXPECT_EQ(tags.GetText(u"CART PostTimer0"), u"SEC1 1500");
    EXPECT_EQ(tags.GetText(u"CART PostTimer1"), u" 0");
    EXPECT_EQ(tags.GetText(u"CART LevelReference"), u"32768");
    EXPECT_EQ(tags.GetText(u"CART URL"), u"http://example.org/cart");
    EXPECT_EQ(tags.GetText(u"CART Reserved"), u"");

    // With only pictures asked for, WAV items are not merged.
    TTags pictures;
    pictures.OnlyParseCoverArts = true;
    ASSERT_EQ(pictures.LoadFromFile(FixturePath("wav/broadcast.wav")), tagsSuccess);
    EXPECT_EQ(pictures.Count(), 0);
}

TEST(WAVMapping, PrepareWritesInfoAndPseudoItems) {
    TTags tags;
    tags.Add(u"Album")->Value = u"The album";
    tags.Add(u"copyright")->Value = u"(c) us";
    tags.Add(u"ARTIST")->Value = u"One";
    tags.Add(u"ARTIST")->Value = u"Two";
    tags.Add(u"TRACKNUMBER")->Value = u"5";
    tags.Add(u"TOTALTRACKS")->Value = u"10";
    tags.Add(u"UNKNOWN FIELD")->Value = u"not written";
    tags.Add(u"BEXT TimeReference")->Value = u"4147200000";
    tags.Add(u"BEXT LoudnessValue")->Value = u"65535";
    tags.Add(u"bext description")->Value = u"Desc";
    tags.Add(u"CART PostTimer3")->Value = u"SEC1 1500";
    tags.Add(u"CART PostTimer5")->Value = u"77";
    tags.Add(u"CART PostTimer6")->Value = u"MRK  800 ";  // usage "MRK " as a load writes it
    tags.Add(u"CART Title")->Value = u"Cart title";
    tags.Add(u"CART LevelReference")->Value = u"not a number";
    tags.Add(u"TIPL")->Value = u"producer=Someone\r\nengineer=Other\r\n";
    tags.PrepareWAVTag();
    const TWAVTag& wav = tags.WAVTag;
    EXPECT_EQ(wav.GetText(u"IPRD"), u"The album");
    EXPECT_EQ(wav.GetText(u"ICOP"), u"(c) us");
    EXPECT_EQ(wav.GetText(u"IART"), u"One, Two");
    EXPECT_EQ(wav.FrameTypeCount(u"IART"), 1);
    EXPECT_EQ(wav.GetText(u"ITRK"), u"5/10");
    EXPECT_EQ(wav.Count(), 5);  // IPRD ICOP IART ITRK TIPL
    EXPECT_EQ(wav.BEXT.TimeReference(), 4147200000ull);
    EXPECT_EQ(wav.BEXT.LoudnessValue(), 65535);
    EXPECT_EQ(wav.BEXT.Description(), u"Desc");
    TCART_TIMER t;
    wav.CART.GetPostTimer(3, t);
    EXPECT_EQ(t.Usage, u"SEC1");
    EXPECT_EQ(t.Value, 1500u);
    wav.CART.GetPostTimer(5, t);
    EXPECT_EQ(t.Usage, u"");
    EXPECT_EQ(t.Value, 77u);
    wav.CART.GetPostTimer(6, t);
    EXPECT_EQ(t.Usage, u"MRK ");
    EXPECT_EQ(t.Value, 800u);
    EXPECT_EQ(wav.CART.LevelReference(), 0u);
    TStringList roles;
    ASSERT_TRUE(wav.GetList(u"TIPL", roles));
    EXPECT_EQ(roles.Items(), (std::vector<std::u16string>{u"producer=Someone", u"engineer=Other"}));
}

TEST(WAVMapping, DeleteEmptiesFieldsOfEveryKind) {
    TTags tags;
    ASSERT_EQ(tags.LoadFromFile(FixturePath("wav/broadcast.wav")), tagsSuccess);
    ASSERT_TRUE(tags.Delete(u"TITLE"));
    EXPECT_EQ(tags.WAVTag.FrameExists(u"INAM"), -1);
    ASSERT_TRUE(tags.Delete(u"BEXT Description"));
    EXPECT_EQ(tags.WAVTag.BEXT.Description(), u"");
    ASSERT_TRUE(tags.Delete(u"CART PostTimer0"));
    TCART_TIMER t;
    tags.WAVTag.CART.GetPostTimer(0, t);
    EXPECT_EQ(t.Value, 0u);
    ASSERT_TRUE(tags.Delete(u"CART Artist"));
    EXPECT_EQ(tags.WAVTag.CART.Artist(), u"");
}

// Load, merge, edit, save through the container, and reload: what ffprobe
// and we read back is what was saved, and the audio is the same.
TEST(WAVMapping, ContainerSaveAndReload) {
    for (const char* name : {"wav/broadcast.wav", "wav/ffmpeg-info.wav", "wav/rf64.wav"}) {
        SCOPED_TRACE(name);
        TempCopy f(name);
        const std::string audio = AudioFrameChecksums(f.Path());
        {
            TTags tags;
            ASSERT_EQ(tags.LoadFromFile(f.Path()), tagsSuccess);
            tags.SetText(u"TITLE", u"Container title");
            tags.SetText(u"ARTIST", u"Container artist");
            tags.SetText(u"TRACKNUMBER", u"3");
            tags.SetText(u"TIPL", u"mix=Someone\r\n");
            tags.SetText(u"BEXT Originator", u"Container originator");
            tags.SetText(u"CART PostTimer2", u"SEG 123");
            ASSERT_EQ(tags.SaveToFile(f.Path()), tagsSuccess);
        }
        EXPECT_EQ(AudioFrameChecksums(f.Path()), audio);
        EXPECT_TRUE(WalkRiff(ReadFileBytes(f.Path())).SizesAgree);
        TTags back;
        ASSERT_EQ(back.LoadFromFile(f.Path()), tagsSuccess);
        EXPECT_EQ(back.GetText(u"TITLE"), u"Container title");
        EXPECT_EQ(back.GetText(u"ARTIST"), u"Container artist");
        EXPECT_EQ(back.GetText(u"TRACKNUMBER"), u"3");
        EXPECT_EQ(back.GetText(u"TIPL"), u"mix=Someone\r\n");
        EXPECT_EQ(back.GetText(u"BEXT Originator"), u"Container originator");
        EXPECT_EQ(back.GetText(u"CART PostTimer2"), u"SEG 123");
        int status = -1;
        const std::string probe = RunCommand(
            "ffprobe -v error -show_entries format_tags -of default=noprint_wrappers=1 " + ShellQuote(f.Str()), &status);
        EXPECT_TRUE(probe.find("title=Container title") != std::string::npos) << probe;

        // A second save of the reloaded tags writes the same tag chunks (the
        // "id3 " chunk of broadcast.wav belongs to the ID3v2 codec).
        const Bytes once = TagChunks(ReadFileBytes(f.Path()));
        ASSERT_EQ(back.SaveToFile(f.Path()), tagsSuccess);
        EXPECT_EQ(TagChunks(ReadFileBytes(f.Path())), once);

        // Removing every tag takes the WAV chunks out with the rest.
        ASSERT_EQ(RemoveTagFromFile(f.Path(), ttAutomatic), tagsSuccess);
        EXPECT_EQ(AudioFrameChecksums(f.Path()), audio);
        TTags gone;
        gone.LoadFromFile(f.Path());
        EXPECT_EQ(gone.GetText(u"TITLE"), u"");
        EXPECT_EQ(gone.GetText(u"BEXT Originator"), u"");
    }
}

// IALB is read as ALBUM beside IPRD but never written: a save puts both
// values into IPRD and drops IALB, so the next load does not merge them again.
TEST(WAVMapping, ReadOnlyAliasesDoNotGrowOnEverySave) {
    TempCopy f("wav/broadcast.wav");
    for (int round = 0; round < 3; ++round) {
        TTags tags;
        ASSERT_EQ(tags.LoadFromFile(f.Path()), tagsSuccess);
        if (round > 0) {
            EXPECT_EQ(Values(tags, u"ALBUM"), std::vector<std::u16string>{u"Album one, Album two"});
            EXPECT_EQ(tags.WAVTag.FrameExists(u"IALB"), -1);
        }
        ASSERT_EQ(tags.SaveToFile(f.Path()), tagsSuccess);
    }
}

// A WAV file with both an "id3 " chunk (written by mutagen) and an INFO list:
// both load, the WAV items win the merge, and one save writes both formats in
// their chunks, read back by mutagen and ffprobe, with the audio unchanged.
TEST(WAVMapping, ID3v2ChunkAndInfoListInOneSave) {
    TempCopy f("wav/ffmpeg-info.wav");
    const std::string audio = AudioFrameChecksums(f.Path());
    RunMutagen("import sys\nfrom mutagen.wave import WAVE\nfrom mutagen.id3 import TIT2, TCOM\n"
               "w = WAVE(sys.argv[1])\nw.add_tags()\nw.tags.add(TIT2(encoding=3, text='Mutagen title'))\n"
               "w.tags.add(TCOM(encoding=3, text='Mutagen composer'))\nw.save()\n",
               f.Path());
    {
        TTags tags;
        ASSERT_EQ(tags.LoadFromFile(f.Path()), tagsSuccess);
        ASSERT_TRUE(tags.ID3v2Tag.Loaded);
        ASSERT_TRUE(tags.WAVTag.Loaded);
        EXPECT_EQ(tags.GetText(u"TITLE"), u"Ffmpeg Title");  // WAV before ID3v2
        EXPECT_EQ(tags.GetText(u"COMPOSER"), u"Mutagen composer");
        tags.SetText(u"TITLE", u"Both formats");
        ASSERT_EQ(tags.SaveToFile(f.Path()), tagsSuccess);
    }
    EXPECT_EQ(AudioFrameChecksums(f.Path()), audio);
    EXPECT_TRUE(WalkRiff(ReadFileBytes(f.Path())).SizesAgree);
    const std::string id3 = RunMutagen("import sys\nfrom mutagen.wave import WAVE\n"
                                       "w = WAVE(sys.argv[1])\nprint(w.tags['TIT2'].text[0]); print(w.tags['TCOM'].text[0])\n",
                                       f.Path());
    EXPECT_EQ(id3, "Both formats\nMutagen composer\n");
    int status = -1;
    const std::string probe = RunCommand(
        "ffprobe -v error -show_entries format_tags -of default=noprint_wrappers=1 " + ShellQuote(f.Str()), &status);
    EXPECT_TRUE(probe.find("title=Both formats") != std::string::npos) << probe;

    // A second save keeps the INFO list as it is (the ID3v2 frames may come
    // in another order, which is the ID3v2 mapping's business).
    auto infoList = [](const Bytes& file) {
        TByteCursor c(file);
        c.Seek(12);
        EXPECT_EQ(c.TakeString(4), "LIST");
        return c.TakeVector(c.U32LE());
    };
    const Bytes once = infoList(ReadFileBytes(f.Path()));
    TTags again;
    ASSERT_EQ(again.LoadFromFile(f.Path()), tagsSuccess);
    ASSERT_EQ(again.SaveToFile(f.Path()), tagsSuccess);
    EXPECT_EQ(infoList(ReadFileBytes(f.Path())), once);
    EXPECT_TRUE(WalkRiff(ReadFileBytes(f.Path())).SizesAgree);
}

// INFO items of every kind of text (ASCII, UTF-8, ANSI, cut at a zero,
// empty, odd lengths, unmapped, a pair list) beside an "id3 " chunk whose
// items the WAV items replace: the items, the frames' bytes and positions,
// and what a later edit and save write.
TEST(WAVMapping, InfoItemsMergeAsTheyStandInTheFile) {
    auto id3Frame = [](const std::string& id, const std::string& text) {
        TByteBuilder b;
        b.Bytes(id).U32BE(static_cast<std::uint32_t>(text.size() + 1)).U16BE(0).U8(0).Bytes(text);
        return b.Release();
    };
    const Bytes frames = Cat({id3Frame("TRCK", "3/12"), id3Frame("TPE1", "ID3 artist"), id3Frame("TCOM", "ID3 composer")});
    TByteBuilder id3;
    const auto n = static_cast<std::uint32_t>(frames.size());
    id3.Bytes("ID3").U8(3).U8(0).U8(0).U8(n >> 21 & 0x7F).U8(n >> 14 & 0x7F).U8(n >> 7 & 0x7F).U8(n & 0x7F).Bytes(
        std::span<const std::uint8_t>(frames));
    const std::vector<std::pair<std::string, Bytes>> info = {
        {"INAM", Str(std::string("Plain title\0", 12))},
        {"IART", Str(std::string("Mot\xC3\xB6rhead\0", 11))},
        {"ICMT", Str(std::string("Caf\xE9\0", 5))},
        {"IGNR", Str(std::string("Rock\0junk", 9))},
        {"ICOP", {}},
        {"ITRK", Str(std::string("1/14\0", 5))},
        {"IPRD", Str(std::string("Album one\0", 10))},
        {"IALB", Str(std::string("Album two\0", 10))},
        {"ISFT", Str("tool")},
        {"XXXX", Str(std::string("unmapped\0", 9))},
        {"TIPL", Str(std::string("mix\r\nSomeone\r\n\0", 15))},
    };
    TempCopy f("items.wav", Riff(Cat({FmtPCM(), InfoList(info), Chunk("id3 ", id3.Release()), Chunk("data", Audio(400))})));
    TTags tags;
    ASSERT_EQ(tags.LoadFromFile(f.Path()), tagsSuccess);
    ASSERT_TRUE(tags.ID3v2Tag.Loaded);
    std::vector<std::u16string> items;
    for (const auto& t : tags.Tags) items.push_back(t->Name + u"=" + t->Value);
    EXPECT_EQ(items, (std::vector<std::u16string>{
                         u"COMPOSER=ID3 composer", u"TITLE=Plain title", u"ARTIST=Mot\u00F6rhead", u"COMMENT=Caf\u00E9",
                         u"GENRE=Rock", u"COPYRIGHT=", u"TRACKNUMBER=1", u"TOTALTRACKS=14", u"ALBUM=Album one",
                         u"ALBUM=Album two", u"ENCODERTOOL=tool", u"TIPL=mix=Someone\r\n"}));

    TWAVTag& wav = tags.WAVTag;
    ASSERT_EQ(wav.Count(), static_cast<int>(info.size()));
    std::int64_t total = 0;
    for (std::size_t i = 0; i < info.size(); ++i) {
        TWAVTagFrame& frame = *wav.Frames[i];
        EXPECT_EQ(frame.Name, U16(info[i].first));
        EXPECT_EQ(frame.Format, ffText);
        EXPECT_EQ(frame.Stream.Bytes(), info[i].second) << i;
        EXPECT_EQ(frame.Stream.Position(), frame.Stream.Size()) << i;
        total += static_cast<std::int64_t>(8 + info[i].second.size() + (info[i].second.size() & 1));
    }
    EXPECT_EQ(wav.CalculateTotalFramesSize(), total);
    EXPECT_EQ(wav.GetText(u"IGNR"), u"Rock");
    TStringList roles;
    ASSERT_TRUE(wav.GetList(u"TIPL", roles));
    EXPECT_EQ(roles.Items(), std::vector<std::u16string>{u"mix=Someone"});

    // A write goes behind the bytes, and changes no other item.
    wav.Frames[0]->Stream.WriteBuffer("!", 1);
    EXPECT_EQ(wav.Frames[0]->Stream.Bytes(), Str(std::string("Plain title\0!", 13)));
    wav.Frames[1]->SetText(u"Other");
    EXPECT_EQ(wav.Frames[2]->Stream.Bytes(), info[2].second);
    EXPECT_EQ(wav.GetText(u"IART"), u"Other");
    TWAVTag copy;
    ASSERT_TRUE(copy.Assign(wav));
    EXPECT_EQ(copy.GetText(u"ICMT"), u"Caf\u00E9");

    // A save after an edit writes the items back and reads back the same.
    tags.SetText(u"TITLE", u"New title");
    ASSERT_EQ(tags.SaveToFile(f.Path()), tagsSuccess);
    TTags back;
    ASSERT_EQ(back.LoadFromFile(f.Path()), tagsSuccess);
    EXPECT_EQ(back.GetText(u"TITLE"), u"New title");
    EXPECT_EQ(back.GetText(u"ARTIST"), u"Mot\u00F6rhead");
    EXPECT_EQ(back.GetText(u"COMMENT"), u"Caf\u00E9");
    EXPECT_EQ(back.GetText(u"TRACKNUMBER"), u"1");
    EXPECT_EQ(back.GetText(u"TOTALTRACKS"), u"14");
    EXPECT_EQ(back.WAVTag.GetText(u"XXXX"), u"unmapped");
    EXPECT_TRUE(WalkRiff(ReadFileBytes(f.Path())).SizesAgree);
}

// Removing every tag from an empty or foreign file leaves it as it was.
TEST(WAVMapping, RemovalLeavesFilesOfOtherKindsAlone) {
    TempCopy empty("empty.wav", Bytes{});
    RemoveTagFromFile(empty.Path(), ttAutomatic);
    EXPECT_EQ(ReadFileBytes(empty.Path()), Bytes{});
    EXPECT_EQ(RemoveTagFromFile(empty.Path(), ttWAV), tagsWrongKind);
    EXPECT_EQ(ReadFileBytes(empty.Path()), Bytes{});
    const Bytes text = Str("plain text, no audio at all");
    TempCopy other("other.wav", text);
    EXPECT_EQ(RemoveTagFromFile(other.Path(), ttAutomatic), tagsSuccess);
    EXPECT_EQ(ReadFileBytes(other.Path()), text);
}

// A container load of a WAV file reads its chunk headers and tag chunks, not
// its audio: the bytes read do not grow with the data chunk.
TEST(WAVMapping, LoadReadsNoAudio) {
    auto bytesRead = [] {
        std::ifstream io("/proc/self/io");
        std::string key;
        std::uint64_t value = 0;
        while (io >> key >> value)
            if (key == "rchar:") return value;
        return std::uint64_t{0};
    };
    const Bytes tags = Cat({InfoList({{"INAM", Str("Title\0")}}), Chunk("junk", Bytes(100, 1))});
    TempCopy shortFile("short.wav", SimpleWave(tags, 4000));
    TempCopy longFile("long.wav", SimpleWave(tags, 4000000));
    auto load = [&](const std::filesystem::path& p) {
        TTags t;
        const std::uint64_t before = bytesRead();
        EXPECT_EQ(t.LoadFromFile(p), tagsSuccess);
        const std::uint64_t after = bytesRead();
        EXPECT_EQ(t.GetText(u"TITLE"), u"Title");
        return after - before;
    };
    const std::uint64_t shortRead = load(shortFile.Path());
    const std::uint64_t longRead = load(longFile.Path());
    EXPECT_LT(longRead, shortRead + 4096);
    EXPECT_LT(longRead, 256u * 1024);
}
