#include "taglib/core/Tags.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

using namespace testsupport;

namespace {

// Tags written by mutagen into a copy of a corpus file: names every mapping
// splits or keeps in atoms of their own (track and disc pairs, MP4 genre
// numbers, media kind and store country) and a user-defined text.
const char* kTagScript = R"PY(
import sys, mutagen
from mutagen.id3 import ID3, TIT2, TPE1, TALB, TRCK, TPOS, TCON, TXXX, COMM
from mutagen.apev2 import APEv2
kind, path = sys.argv[1], sys.argv[2]
if kind in ("id3v23", "id3v24", "id3v1"):
    t = ID3()
    for f in (TIT2(encoding=3, text="T"), TPE1(encoding=3, text="A"), TALB(encoding=3, text="B"),
              TRCK(encoding=3, text="3/12"), TPOS(encoding=3, text="1/2"), TCON(encoding=3, text="Rock"),
              TXXX(encoding=3, desc="MOOD2", text="calm"), COMM(encoding=3, lang="eng", desc="", text="c")):
        t.add(f)
    t.save(path, v2_version=3 if kind == "id3v23" else 4, v1=2 if kind == "id3v1" else 0)
elif kind == "apev2":
    t = APEv2()
    t.update({"Title": "T", "Artist": "A", "Track": "3/12", "Disc": "1/2", "Genre": "Rock", "MOOD2": "calm"})
    t.save(path)
elif kind == "vorbis":
    f = mutagen.File(path)
    f.tags.update({"TITLE": "T", "ARTIST": "A", "TRACKNUMBER": "3/12", "DISCNUMBER": "1/2", "GENRE": "Rock",
                   "MOOD2": "calm"})
    f.save()
elif kind == "vorbistrack":
    f = mutagen.File(path)
    f.tags.update({"TITLE": "T", "ARTIST": "A", "TRACK": "5/9", "MOOD2": "calm"})
    f.save()
elif kind == "mp4":
    from mutagen.mp4 import MP4, MP4FreeForm
    f = MP4(path)
    f.tags["\xa9nam"] = ["T"]; f.tags["\xa9gen"] = ["Rock"]; f.tags["\xa9ART"] = ["A"]; f.tags["trkn"] = [(3, 12)]; f.tags["disk"] = [(1, 2)]
    f.tags["stik"] = [1]; f.tags["sfID"] = [143441]
    f.tags["----:com.apple.iTunes:MOOD2"] = [MP4FreeForm(b"calm")]
    f.save()
elif kind == "riffinfo":
    import struct
    data = open(path, "rb").read()
    items = [(b"INAM", "T"), (b"IART", "A"), (b"IALB", "B"), (b"IPRD", "B"), (b"ICOP", "C"), (b"BCPR", "C"),
             (b"ITRK", "3/12"), (b"itrk", "3/12"), (b"IGNR", "Rock")]
    body = b"INFO"
    for key, text in items:
        raw = text.encode() + b"\0"
        body += key + struct.pack("<I", len(raw)) + raw + (b"\0" if len(raw) % 2 else b"")
    data += b"LIST" + struct.pack("<I", len(body)) + body
    data = data[:4] + struct.pack("<I", len(data) - 8) + data[8:]
    open(path, "wb").write(data)
elif kind == "asf":
    f = mutagen.File(path)
    f.tags.update({"Title": "T", "Author": "A", "WM/TrackNumber": "3/12", "WM/PartOfSet": "1/2",
                   "WM/Genre": "Rock", "WM/Mood": "calm"})
    f.save()
)PY";

struct Row {
    const char* kind;
    const char* fixture;
};

const Row kRows[] = {
    {"id3v23", "formats/mp3_plain.mp3"}, {"id3v24", "formats/mp3_plain.mp3"}, {"id3v1", "formats/mp3_plain.mp3"},
    {"apev2", "formats/mp3_plain.mp3"},  {"vorbis", "formats/flac.flac"},     {"vorbis", "formats/ogg_vorbis.ogg"},
    {"vorbis", "formats/opus.opus"},     {"vorbistrack", "formats/flac.flac"},     {"mp4", "formats/mp4_aac.m4a"},      {"asf", "formats/wma.wma"},
    {"riffinfo", "formats/wav.wav"},
};

void Tag(const Row& row, const std::filesystem::path& file) {
    int status = 0;
    RunPython(kTagScript, {row.kind, file.string()}, &status);
    ASSERT_EQ(status, 0);
}

// The packet checksums without side data (an Ogg stream's first packet
// carries its comments there).
std::string AudioOnly(const std::string& checksums) {
    std::string out;
    std::size_t start = 0;
    while (start < checksums.size()) {
        std::size_t end = checksums.find('\n', start);
        if (end == std::string::npos) end = checksums.size();
        const std::string line = checksums.substr(start, end - start);
        out += line.substr(0, line.find(", S=")) + "\n";
        start = end + 1;
    }
    return out;
}

// Names stored in one field with the deleted one: a format that holds a
// total only beside its number (APEv2 "n/m") loses the total with it, and
// MP4 keeps the store country and its code in one atom.
bool Partners(std::u16string_view deleted, std::u16string_view other) {
    auto is = [](std::u16string_view a, std::u16string_view b) { return SameTextAscii(a, b); };
    return (is(deleted, u"TRACKNUMBER") && is(other, u"TOTALTRACKS")) ||
           (is(deleted, u"DISCNUMBER") && is(other, u"TOTALDISCS")) ||
           (is(deleted, u"ITUNESCOUNTRYID") && is(other, u"PURCHASECOUNTRY")) ||
           (is(deleted, u"PURCHASECOUNTRY") && is(other, u"ITUNESCOUNTRYID"));
}

std::string Names(const TTags& tags) {
    std::string names;
    for (const auto& t : tags.Tags) names += U8(t->Name) + "=" + U8(t->Value) + " ";
    return names;
}

}  // namespace

TEST(Deletion, EveryDeletedItemStaysGoneAfterSaveAndReload) {
    // All but the title: a tag left without any field is a case of its own
    // for some codecs (nothing to write).
    for (const Row& row : kRows) {
        SCOPED_TRACE(std::string(row.kind) + " " + row.fixture);
        TempCopy copy(row.fixture);
        Tag(row, copy.Path());
        TTags tags;
        ASSERT_EQ(tags.LoadFromFile(copy.Path()), 0);
        ASSERT_GE(tags.Count(), 4) << Names(tags);
        const std::string audio = AudioOnly(AudioFrameChecksums(copy.Path()));
        for (int i = tags.Count() - 1; i >= 0; --i)
            if (!SameTextAscii(tags.Tags[static_cast<std::size_t>(i)]->Name, u"TITLE")) {
                ASSERT_TRUE(tags.Delete(i));
            }
        ASSERT_EQ(tags.Count(), 1);
        const int saved = tags.SaveToFile(copy.Path());
        EXPECT_TRUE(saved == 0 || saved == 3) << saved;
        TTags back;
        ASSERT_EQ(back.LoadFromFile(copy.Path()), 0);
        // The ID3v1 writer stores an empty genre as 12 ("Other").
        if (std::string(row.kind) == "id3v1" && back.GetText(u"GENRE") == u"Other") back.Remove(back.Exists(u"GENRE"));
        ASSERT_EQ(back.Count(), 1) << Names(back);
        EXPECT_EQ(back.GetText(u"TITLE"), u"T");
        EXPECT_EQ(AudioOnly(AudioFrameChecksums(copy.Path())), audio);
    }
}

TEST(Deletion, EachNameAloneLeavesTheOthers) {
    // One item at a time: the one deleted is gone after a reload, every
    // other item is there as it was.
    for (const Row& row : kRows) {
        SCOPED_TRACE(std::string(row.kind) + " " + row.fixture);
        TempCopy original(row.fixture);
        Tag(row, original.Path());
        TTags loaded;
        ASSERT_EQ(loaded.LoadFromFile(original.Path()), 0);
        for (int i = 0; i < loaded.Count(); ++i) {
            const std::u16string name = loaded.Tags[static_cast<std::size_t>(i)]->Name;
            SCOPED_TRACE(U8(name));
            TempCopy copy("x" + original.Path().extension().string(), ReadFileBytes(original.Path()));
            TTags tags;
            ASSERT_EQ(tags.LoadFromFile(copy.Path()), 0);
            const int index = tags.Exists(name);
            ASSERT_GE(index, 0);
            ASSERT_TRUE(tags.Delete(index));
            // The store country and its code load from one MP4 atom: the one
            // left would write it back.
            for (const char16_t* twin : {u"ITUNESCOUNTRYID", u"PURCHASECOUNTRY"}) {
                if (Partners(name, twin) && tags.Exists(twin) >= 0) {
                    ASSERT_TRUE(tags.Delete(tags.Exists(twin)));
                }
            }
            const int saved = tags.SaveToFile(copy.Path());
            EXPECT_TRUE(saved == 0 || saved == 3) << saved;
            TTags back;
            ASSERT_EQ(back.LoadFromFile(copy.Path()), 0);
            // The ID3v1 writer stores an empty genre as 12 ("Other").
            if (std::string(row.kind) == "id3v1" && name == u"GENRE") continue;
            EXPECT_EQ(back.TypeCount(name), loaded.TypeCount(name) - 1) << Names(loaded) << " -> " << Names(back);
            for (const auto& other : loaded.Tags) {
                // The WAV mapping writes no track total back (ITRK takes the
                // number alone), whatever was deleted.
                if (std::string(row.kind) == "riffinfo" && other->Name == u"TOTALTRACKS") continue;
                if (!SameTextAscii(other->Name, name) && !Partners(name, other->Name)) {
                    EXPECT_EQ(back.GetText(other->Name), loaded.GetText(other->Name))
                        << U8(other->Name) << ": " << Names(loaded) << " -> " << Names(back);
                }
            }
        }
    }
}

TEST(Deletion, UserTextCopiedThroughAssignStillDeletesItsFrame) {
    TempCopy copy("formats/mp3_plain.mp3");
    Tag(kRows[0], copy.Path());
    TTags loaded;
    ASSERT_EQ(loaded.LoadFromFile(copy.Path()), 0);
    ASSERT_EQ(loaded.Tag(u"MOOD2")->ExtTagType, ettTXXX);
    TTags tags;
    ASSERT_TRUE(tags.Assign(loaded));
    ASSERT_TRUE(tags.Delete(u"MOOD2"));
    EXPECT_EQ(tags.ID3v2Tag.FrameExists(u"TXXX"), -1);
    ASSERT_EQ(tags.SaveToFile(copy.Path()), 0);
    TTags back;
    ASSERT_EQ(back.LoadFromFile(copy.Path()), 0);
    EXPECT_EQ(back.Exists(u"MOOD2"), -1);
    EXPECT_EQ(back.GetText(u"TITLE"), u"T");
    // mutagen agrees that the frame is gone.
    EXPECT_EQ(MutagenFrameValues(copy.Path()).find("TXXX"), std::string::npos);
}

TEST(Deletion, MP4GenreStoredAsNumberGoesWithItsItem) {
    TempCopy copy("formats/mp4_aac.m4a");
    {
        TTags tags;
        ASSERT_EQ(tags.LoadFromFile(copy.Path()), 0);
        tags.SetText(u"GENRE", u"Rock");
        tags.SetText(u"TITLE", u"T");
        ASSERT_EQ(tags.SaveToFile(copy.Path()), 0);
    }
    TTags tags;
    ASSERT_EQ(tags.LoadFromFile(copy.Path()), 0);
    ASSERT_EQ(tags.GetText(u"GENRE"), u"Rock");
    // A genre of the list is stored as its number.
    ASSERT_NE(tags.MP4Tag.FindAtom(u"gnre"), nullptr);
    ASSERT_TRUE(tags.Delete(tags.Exists(u"GENRE")));
    EXPECT_EQ(tags.MP4Tag.FindAtom(u"gnre"), nullptr);
    EXPECT_EQ(tags.MP4Tag.FindAtom(u"\u00A9gen"), nullptr);
    ASSERT_EQ(tags.SaveToFile(copy.Path()), 0);
    TTags back;
    ASSERT_EQ(back.LoadFromFile(copy.Path()), 0);
    EXPECT_EQ(back.Exists(u"GENRE"), -1);
    EXPECT_EQ(back.GetText(u"TITLE"), u"T");
    EXPECT_EQ(RunMutagen("import sys, mutagen\nprint('gnre' in mutagen.File(sys.argv[1]).tags)\n", copy.Path()), "False\n");
}

// metaflac and vorbiscomment keep a track comment "/12" as given: a total
// without a number. Deleting the total leaves that comment no number, so it
// goes, out of the list the deletion walks.
TEST(Deletion, TotalOfATrackCommentWithoutNumberDeletesTheComment) {
    for (const char* fixture : {"flacogg/track_total.flac", "flacogg/track_total.ogg"}) {
        SCOPED_TRACE(fixture);
        TempCopy copy(fixture);
        const std::string audio = AudioOnly(AudioFrameChecksums(copy.Path()));
        TTags tags;
        ASSERT_EQ(tags.LoadFromFile(copy.Path()), 0);
        ASSERT_EQ(tags.GetText(u"TOTALTRACKS"), u"12") << Names(tags);
        ASSERT_TRUE(tags.Delete(tags.Exists(u"TOTALTRACKS")));
        const auto comments = [&] {
            std::vector<std::u16string> names;
            for (const auto& c : tags.FlacTag.Tags) names.push_back(c->Name);
            for (const auto& c : tags.OggVorbisAndOpusTag.Frames) names.push_back(c->Name);
            return names;
        }();
        EXPECT_EQ(comments, (std::vector<std::u16string>{u"TITLE", u"ARTIST"}));
        ASSERT_EQ(tags.SaveToFile(copy.Path()), 0);
        TTags back;
        ASSERT_EQ(back.LoadFromFile(copy.Path()), 0);
        EXPECT_EQ(back.Exists(u"TOTALTRACKS"), -1) << Names(back);
        EXPECT_EQ(back.Exists(u"TRACKNUMBER"), -1) << Names(back);
        EXPECT_EQ(back.GetText(u"TITLE"), u"t");
        EXPECT_EQ(back.GetText(u"ARTIST"), u"a");
        EXPECT_EQ(
            RunMutagen("import sys, mutagen\nprint(sorted(mutagen.File(sys.argv[1]).tags.keys()))\n", copy.Path()),
            "['artist', 'title']\n");
        EXPECT_EQ(AudioOnly(AudioFrameChecksums(copy.Path())), audio);
    }
}

// Every item of the file deleted one after another, the track pair's halves
// among them, each time out of the comment lists.
TEST(Deletion, EveryItemOfATrackPairFileDeletedInTurn) {
    for (const char* fixture :
         {"flacogg/track_total.flac", "flacogg/track_total.ogg", "flacogg/tagged.flac", "flacogg/vorbis.ogg"}) {
        SCOPED_TRACE(fixture);
        TTags tags;
        ASSERT_EQ(tags.LoadFromFile(FixturePath(fixture)), 0);
        while (tags.Count() > 0) ASSERT_TRUE(tags.Delete(0)) << Names(tags);
        EXPECT_EQ(tags.FlacTag.Count() + tags.OggVorbisAndOpusTag.Count(), 0);
    }
}
