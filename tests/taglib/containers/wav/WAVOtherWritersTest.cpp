// WAV files as other software writes them (ffmpeg, mutagen, and the chunk
// spellings of TagLib, kid3 and broadcast tools put in by the fixture
// scripts), loaded, edited, saved and stripped through TTags, and read back by
// mutagen, ffprobe and exiftool with the audio compared after every change.
#include "support/TestSupport.h"
#include "WAVTestFiles.h"

#include "platform/rtl/Text.h"
#include "taglib/core/ResultCodes.h"
#include "taglib/core/Tags.h"

#include <gtest/gtest.h>

using namespace testsupport;
using namespace wavtest;

namespace {

// The top-level chunks of a RIFF or RF64 file: id and data.
std::vector<std::pair<std::string, Bytes>> TopChunks(const Bytes& file) {
    std::vector<std::pair<std::string, Bytes>> out;
    TByteCursor c(file);
    c.Seek(12);
    std::uint64_t ds64Data = 0;
    while (c.Remaining() >= 8) {
        const std::string id = c.TakeString(4);
        std::uint64_t size = c.U32LE();
        if (id == "ds64" && size >= 16) {
            TByteCursor ds64(c.Rest());
            ds64.Skip(8);
            ds64Data = ds64.U64LE();
        }
        if (id == "data" && size == 0xFFFFFFFF) size = ds64Data;
        size = std::min<std::uint64_t>(size, c.Remaining());
        out.emplace_back(id, c.TakeVector(static_cast<std::size_t>(size)));
        if ((size & 1) && c.Remaining() > 0) c.Skip(1);
    }
    return out;
}

int CountChunks(const Bytes& file, const std::string& id) {
    int n = 0;
    for (const auto& [name, data] : TopChunks(file))
        if (name == id) ++n;
    return n;
}

// The INFO items of a file: id and data bytes (with a terminator, without a pad).
std::vector<std::pair<std::string, Bytes>> InfoItems(const Bytes& file) {
    std::vector<std::pair<std::string, Bytes>> out;
    for (const auto& [id, data] : TopChunks(file)) {
        if (id != "LIST" || data.size() < 4 || std::string(data.begin(), data.begin() + 4) != "INFO") continue;
        TByteCursor c(data);
        c.Skip(4);
        while (c.Remaining() >= 8) {
            const std::string item = c.TakeString(4);
            const std::uint32_t size = c.U32LE();
            out.emplace_back(item, c.TakeVector(size));
            if ((size & 1) && c.Remaining() > 0) c.Skip(1);
        }
    }
    return out;
}

Bytes InfoItem(const Bytes& file, const std::string& id) {
    for (const auto& [name, data] : InfoItems(file))
        if (name == id) return data;
    return {};
}

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// mutagen's view of the ID3v2 chunk: "frame=value" lines, pictures as their
// MIME type and size, or "none".
std::string MutagenWave(const std::filesystem::path& file) {
    return RunMutagen(
        "import sys\nfrom mutagen.wave import WAVE\n"
        "w = WAVE(sys.argv[1])\n"
        "if w.tags is None: print('none')\n"
        "else:\n"
        "    for k in sorted(w.tags.keys()):\n"
        "        f = w.tags[k]\n"
        "        print(k + '=' + (f.mime + ' %d' % len(f.data) if k.startswith('APIC') else str(f)))\n",
        file);
}

}  // namespace

// TagLib and kid3 spell the tag chunk "ID3 ": it is read, written where it
// is under its own spelling, and removed.
TEST(WAVOtherWriters, UpperCaseID3ChunkIsReadUpdatedAndRemoved) {
    TempCopy f("wav/id3-upper.wav");
    const std::string audio = AudioFrameChecksums(f.Path());
    {
        TTags tags;
        ASSERT_EQ(tags.LoadFromFile(f.Path()), tagsSuccess);
        ASSERT_TRUE(tags.ID3v2Tag.Loaded);
        EXPECT_EQ(tags.GetText(u"TITLE"), u"Upper title");
        EXPECT_EQ(tags.GetText(u"ARTIST"), u"Upper artist");
        ASSERT_EQ(tags.CoverArtCount(), 1);
        tags.SetText(u"TITLE", u"Saved over the upper chunk");
        ASSERT_EQ(tags.SaveToFile(f.Path()), tagsSuccess);
    }
    Bytes bytes = ReadFileBytes(f.Path());
    EXPECT_EQ(CountChunks(bytes, "ID3 "), 1);
    EXPECT_EQ(CountChunks(bytes, "id3 "), 0);
    EXPECT_TRUE(WalkRiff(bytes).SizesAgree);
    EXPECT_EQ(AudioFrameChecksums(f.Path()), audio);
    const std::string id3 = MutagenWave(f.Path());
    EXPECT_TRUE(Has(id3, "TIT2=Saved over the upper chunk")) << id3;
    EXPECT_TRUE(Has(id3, "TPE1=Upper artist")) << id3;
    EXPECT_TRUE(Has(id3, "image/png 94")) << id3;
    EXPECT_TRUE(Has(FfprobeFormatTags(f.Path()), "title=Saved over the upper chunk"));

    // A save with nothing changed rewrites the chunk where it is.
    {
        TTags again;
        ASSERT_EQ(again.LoadFromFile(f.Path()), tagsSuccess);
        ASSERT_EQ(again.SaveToFile(f.Path()), tagsSuccess);
    }
    EXPECT_EQ(ReadFileBytes(f.Path()), bytes);

    ASSERT_EQ(RemoveTagFromFile(f.Path(), ttAutomatic), tagsSuccess);
    bytes = ReadFileBytes(f.Path());
    EXPECT_EQ(CountChunks(bytes, "ID3 "), 0);
    EXPECT_TRUE(WalkRiff(bytes).SizesAgree);
    EXPECT_EQ(MutagenWave(f.Path()), "none\n");
    EXPECT_EQ(AudioFrameChecksums(f.Path()), audio);
    TTags gone;
    ASSERT_EQ(gone.LoadFromFile(f.Path()), tagsSuccess);
    EXPECT_EQ(gone.GetText(u"TITLE"), u"");
    EXPECT_EQ(gone.CoverArtCount(), 0);
}

// An untagged WAVE or RF64 file given a picture and items that INFO has no
// place for: they go into an "id3 " chunk beside the INFO list, and all of
// them are there on reload. A WAVE file with only an INFO list gets the chunk
// alike when it is given such items.
TEST(WAVOtherWriters, NothingGivenToAWaveFileIsDropped) {
    const Bytes cover = ReadFileBytes(FixturePath("mp3/cover.jpg"));
    for (const char* name : {"wav/pcm16.wav", "wav/rf64-plain.wav", "wav/ffmpeg-info.wav"}) {
        SCOPED_TRACE(name);
        TempCopy f(name);
        const std::string audio = AudioFrameChecksums(f.Path());
        {
            TTags tags;
            ASSERT_EQ(tags.LoadFromFile(f.Path()), tagsSuccess);
            tags.SetText(u"TITLE", u"Given title");
            tags.SetText(u"DISCNUMBER", u"2");
            tags.SetText(u"ALBUMARTIST", u"Given album artist");
            tags.SetText(u"DATE", u"2021");
            TMemoryStream picture(cover);
            ASSERT_NE(tags.AddCoverArt(u"Cover", picture, u"image/jpeg"), nullptr);
            ASSERT_EQ(tags.SaveToFile(f.Path()), tagsSuccess);
        }
        const Bytes bytes = ReadFileBytes(f.Path());
        EXPECT_EQ(CountChunks(bytes, "id3 "), 1);
        EXPECT_EQ(AudioFrameChecksums(f.Path()), audio);
        TTags back;
        ASSERT_EQ(back.LoadFromFile(f.Path()), tagsSuccess);
        EXPECT_EQ(back.GetText(u"TITLE"), u"Given title");
        EXPECT_EQ(back.GetText(u"DISCNUMBER"), u"2");
        EXPECT_EQ(back.GetText(u"ALBUMARTIST"), u"Given album artist");
        EXPECT_EQ(back.GetText(u"YEAR"), u"2021");
        ASSERT_EQ(back.CoverArtCount(), 1);
        EXPECT_EQ(back.CoverArts[0]->Stream.Bytes(), cover);
        // exiftool reads the ID3v2 chunk of RIFF and RF64 files; ffprobe
        // shows the INFO list alone when a file has one.
        const std::string exif = RunCommand("exiftool -a -G1 -ID3:all " + ShellQuote(f.Str()));
        EXPECT_TRUE(Has(exif, "Given album artist")) << exif;
        EXPECT_TRUE(Has(exif, "Part Of Set                     : 2")) << exif;
        EXPECT_TRUE(Has(exif, "Binary data " + std::to_string(cover.size()) + " bytes")) << exif;
        EXPECT_TRUE(Has(FfprobeFormatTags(f.Path()), "title=Given title"));
        if (std::string(name) != "wav/rf64-plain.wav") {
            const std::string id3 = MutagenWave(f.Path());
            EXPECT_TRUE(Has(id3, "TPE2=Given album artist")) << id3;
            EXPECT_TRUE(Has(id3, "image/jpeg " + std::to_string(cover.size()))) << id3;
        }

        // Stripped, the file holds its audio and no tag chunk.
        ASSERT_EQ(RemoveTagFromFile(f.Path(), ttAutomatic), tagsSuccess);
        EXPECT_EQ(CountChunks(ReadFileBytes(f.Path()), "id3 "), 0);
        EXPECT_EQ(CountChunks(ReadFileBytes(f.Path()), "LIST"), 0);
        EXPECT_EQ(AudioFrameChecksums(f.Path()), audio);
    }
}

// A WAVE file whose INFO items hold all it is given gets no ID3v2 chunk.
TEST(WAVOtherWriters, InfoAloneTakesWhatItCanHold) {
    TempCopy f("wav/ffmpeg-info.wav");
    TTags tags;
    ASSERT_EQ(tags.LoadFromFile(f.Path()), tagsSuccess);
    tags.SetText(u"TITLE", u"Only INFO");
    tags.SetText(u"TOTALTRACKS", u"12");
    tags.SetText(u"BEXT Description", u"A bext chunk is a WAV chunk");
    ASSERT_EQ(tags.SaveToFile(f.Path()), tagsSuccess);
    const Bytes bytes = ReadFileBytes(f.Path());
    EXPECT_EQ(CountChunks(bytes, "id3 "), 0);
    EXPECT_EQ(CountChunks(bytes, "bext"), 1);
    EXPECT_EQ(InfoItem(bytes, "IPRT"), BytesOf(std::string("7/12\0", 5)));
}

// ffmpeg writes UTF-8 texts and the track as IPRT; other editors write ITRK
// with a total. A save that edits another item keeps every untouched text's
// bytes, the IPRT spelling and the totals; a new text that the code page
// cannot hold is written as UTF-8.
TEST(WAVOtherWriters, InfoKeepsWhatItRead) {
    struct Case {
        const char* Fixture;
        const char* TrackID;
    };
    for (const Case c : {Case{"wav/ffmpeg-utf8.wav", "IPRT"}, Case{"wav/itrk-total.wav", "ITRK"}}) {
        SCOPED_TRACE(c.Fixture);
        TempCopy f(c.Fixture);
        const std::string audio = AudioFrameChecksums(f.Path());
        const Bytes before = ReadFileBytes(f.Path());
        {
            TTags tags;
            ASSERT_EQ(tags.LoadFromFile(f.Path()), tagsSuccess);
            EXPECT_EQ(tags.GetText(u"TITLE"), u"\u65E5\u672C\u8A9E\u306E\u30BF\u30A4\u30C8\u30EB");
            EXPECT_EQ(tags.GetText(u"ALBUM"), u"Alb\u00FCm");
            EXPECT_EQ(tags.GetText(u"TRACKNUMBER"), u"02");
            EXPECT_EQ(tags.GetText(u"TOTALTRACKS"), u"10");
            tags.SetText(u"ARTIST", u"Edited artist");
            tags.SetText(u"COMMENT", u"\u30B3\u30E1\u30F3\u30C8");
            ASSERT_EQ(tags.SaveToFile(f.Path()), tagsSuccess);
        }
        const Bytes after = ReadFileBytes(f.Path());
        EXPECT_EQ(CountChunks(after, "id3 "), 0);
        for (const char* id : {"INAM", "IPRD"}) EXPECT_EQ(InfoItem(after, id), InfoItem(before, id)) << id;
        EXPECT_EQ(InfoItem(after, c.TrackID), BytesOf(std::string("02/10\0", 6)));
        EXPECT_EQ(InfoItem(after, "ICMT"), BytesOf("\xE3\x82\xB3\xE3\x83\xA1\xE3\x83\xB3\xE3\x83\x88" + std::string(1, '\0')));
        EXPECT_EQ(AudioFrameChecksums(f.Path()), audio);
        const std::string probe = FfprobeFormatTags(f.Path());
        EXPECT_TRUE(Has(probe, "title=\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x81\xAE\xE3\x82\xBF\xE3\x82\xA4\xE3\x83\x88\xE3\x83\xAB"))
            << probe;
        EXPECT_TRUE(Has(probe, "album=Alb\xC3\xBCm")) << probe;
        EXPECT_TRUE(Has(probe, "track=02/10")) << probe;
        EXPECT_TRUE(Has(probe, "comment=\xE3\x82\xB3\xE3\x83\xA1\xE3\x83\xB3\xE3\x83\x88")) << probe;
        EXPECT_TRUE(Has(probe, "artist=Edited artist")) << probe;
        TTags back;
        ASSERT_EQ(back.LoadFromFile(f.Path()), tagsSuccess);
        EXPECT_EQ(back.GetText(u"TOTALTRACKS"), u"10");
        EXPECT_EQ(back.TypeCount(u"TRACKNUMBER"), 1);
    }
    // exiftool reads ITRK (not ffmpeg's IPRT) with its total.
    TempCopy itrk("wav/itrk-total.wav");
    {
        TTags tags;
        ASSERT_EQ(tags.LoadFromFile(itrk.Path()), tagsSuccess);
        tags.SetText(u"TITLE", u"Plain");
        ASSERT_EQ(tags.SaveToFile(itrk.Path()), tagsSuccess);
    }
    const std::string exif = RunCommand("exiftool -RIFF:TrackNumber -RIFF:Title " + ShellQuote(itrk.Str()));
    EXPECT_TRUE(Has(exif, "02/10")) << exif;
    EXPECT_TRUE(Has(exif, "Plain")) << exif;
}

// A WAVE file with bext, cart and an "id3 " chunk: a save without edits
// writes the bext and cart items into their chunks only, not also as user
// texts of the ID3v2 tag, and the next load shows the same items.
TEST(WAVOtherWriters, BextAndCartItemsStayInTheirChunks) {
    TempCopy f("wav/bext-cart-id3.wav");
    const std::string audio = AudioFrameChecksums(f.Path());
    std::vector<std::u16string> items;
    {
        TTags tags;
        ASSERT_EQ(tags.LoadFromFile(f.Path()), tagsSuccess);
        ASSERT_TRUE(tags.ID3v2Tag.Loaded);
        for (const auto& t : tags.Tags) items.push_back(t->Name + u"=" + t->Value);
        EXPECT_EQ(tags.GetText(u"BEXT Description"), u"Bext description");
        EXPECT_EQ(tags.GetText(u"CART Title"), u"Cart title");
        ASSERT_EQ(tags.SaveToFile(f.Path()), tagsSuccess);
    }
    EXPECT_EQ(AudioFrameChecksums(f.Path()), audio);
    const std::string id3 = MutagenWave(f.Path());
    EXPECT_FALSE(Has(id3, "TXXX")) << id3;
    EXPECT_TRUE(Has(id3, "TIT2=Id3 title")) << id3;
    TTags back;
    ASSERT_EQ(back.LoadFromFile(f.Path()), tagsSuccess);
    std::vector<std::u16string> again;
    for (const auto& t : back.Tags) again.push_back(t->Name + u"=" + t->Value);
    EXPECT_EQ(again, items);
    const std::string exif = RunCommand("exiftool -RIFF:Description -RIFF:Originator " + ShellQuote(f.Str()));
    EXPECT_TRUE(Has(exif, "Bext description")) << exif;
    EXPECT_TRUE(Has(exif, "Bext originator")) << exif;

    // An edited bext item goes into the chunk, and only there.
    back.SetText(u"BEXT Originator", u"Edited originator");
    ASSERT_EQ(back.SaveToFile(f.Path()), tagsSuccess);
    EXPECT_FALSE(Has(MutagenWave(f.Path()), "TXXX"));
    EXPECT_TRUE(Has(RunCommand("exiftool -RIFF:Originator " + ShellQuote(f.Str())), "Edited originator"));
    EXPECT_EQ(AudioFrameChecksums(f.Path()), audio);

    // A file with only an ID3v2 chunk given a bext item gets a bext chunk.
    TempCopy upper("wav/id3-upper.wav");
    TTags tags;
    ASSERT_EQ(tags.LoadFromFile(upper.Path()), tagsSuccess);
    tags.SetText(u"BEXT Description", u"Given description");
    ASSERT_EQ(tags.SaveToFile(upper.Path()), tagsSuccess);
    EXPECT_EQ(CountChunks(ReadFileBytes(upper.Path()), "bext"), 1);
    EXPECT_FALSE(Has(MutagenWave(upper.Path()), "TXXX"));
    TTags given;
    ASSERT_EQ(given.LoadFromFile(upper.Path()), tagsSuccess);
    EXPECT_EQ(given.GetText(u"BEXT Description"), u"Given description");
    EXPECT_EQ(given.TypeCount(u"BEXT Description"), 1);
}
