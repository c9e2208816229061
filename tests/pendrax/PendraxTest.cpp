/*
 * Drives the handle-based Vantrel functions the way a calling program would, and checks the
 * results with independent readers where it can. A typical test creates an instance, loads a
 * temporary copy of a fixture, edits items, covers or chapters through the handle, saves, and then
 * reads the file with mutagen, plain Python or a fresh instance. Fixtures loaded straight from
 * their own path are read but never saved to. Most calls report failure by value: 0 for yes/no
 * calls and counts, -1 for indexes, tagsUnknownError for loads and saves. The tests share no
 * state, so they can run in any order.
 */
#include "pendrax/Pendrax.h"
#include "pendrax/RecordLayout.h"

#include "support/TestSupport.h"
#include "platform/rtl/Text.h"
#include "taglib/core/TagTypes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <sys/mman.h>
#include <sys/stat.h>

using namespace testsupport;

namespace {

// Packed record fields are read by value: gtest would bind references to them.
template <class T>
T Val(T value) {
    return value;
}

// Null and empty texts both come out as an empty string here, so a test that must tell them apart
// compares the raw pointer instead, through Val for record fields. The copy also keeps the text
// independent of later calls on the instance.
std::u16string Str(VantrelText text) { return text ? std::u16string(text) : std::u16string(); }

// The result owns the text whose c_str() goes into the calls, so tests keep it in a named local
// when a path is used more than once. A temporary is enough within a single call expression.
std::u16string PathText(const std::filesystem::path& p) { return U16(p.string()); }

// One instance, freed at the end of the test.
struct Instance {
    VantrelHandle h = Vantrel_Create();
    // The result of the free is dropped, so tests that check what Vantrel_Free returns manage bare
    // handles themselves.
    ~Instance() { Vantrel_Free(h); }
};

// Prints one "key = value" line per ID3 frame, sorted by key. In mutagen the key of a picture or
// chapter frame includes its description or element ID, which is why tests search for "APIC:Again"
// or "CHAP:ch1". mutagen raises an error when the file has no ID3 tag, so this suits files that
// have just been tagged.
std::string MutagenDump(const std::filesystem::path& p) {
    return RunPython("import mutagen.id3, sys\n"
                     "t = mutagen.id3.ID3(sys.argv[1])\n"
                     "for k in sorted(t.keys()): print(k, '=', t[k])\n",
                     {p.string()});
}

TEST(Pendrax, HandlesAreCheckedNilAndStaleOnesRefused) {
    const VantrelHandle h = Vantrel_Create();
    ASSERT_NE(h, nullptr);
    // Created while the first handle is still live, so the two must differ, and there is a
    // bystander to show that calls with bad handles do not reach another instance.
    const VantrelHandle other = Vantrel_Create();
    EXPECT_NE(h, other);
    EXPECT_EQ(Vantrel_Free(h), 1);
    EXPECT_EQ(Vantrel_Free(h), 0);  // stale
    EXPECT_EQ(Vantrel_Free(nullptr), 0);

    // Three kinds of bad handle: null, one already freed, and a number that never was a handle. No
    // instance may be created between the free above and this loop, since a new one could be given
    // the old value and make h valid again.
    for (VantrelHandle bad : {VantrelHandle{}, h, reinterpret_cast<VantrelHandle>(0x12345)}) {
        EXPECT_EQ(Vantrel_Load(bad, u"x.mp3", ttAutomatic, -1), tagsUnknownError);
        EXPECT_EQ(Vantrel_Save(bad, u"x.mp3", ttAutomatic), tagsUnknownError);
        EXPECT_EQ(Vantrel_TagCount(bad, ttAutomatic), 0);
        EXPECT_EQ(Vantrel_SetTag(bad, u"TITLE", u"x", ttAutomatic), 0);
        EXPECT_EQ(Vantrel_AddTag(bad, u"TITLE", u"x", ttAutomatic), -1);
        const VantrelText text = Vantrel_GetTag(bad, u"TITLE", ttAutomatic);
        ASSERT_NE(text, nullptr);  // an empty text, never nil
        EXPECT_EQ(Str(text), u"");
        TCoverArtRec art{};
        EXPECT_EQ(Vantrel_GetCoverArt(bad, ttAutomatic, 0, &art), 0);
        EXPECT_EQ(Vantrel_Loaded(bad), 0);
    }
    // The other instance is untouched by the stale calls.
    EXPECT_EQ(Vantrel_AddTag(other, u"TITLE", u"kept", ttAutomatic), 0);
    EXPECT_EQ(Str(Vantrel_GetTag(other, u"TITLE", ttAutomatic)), u"kept");
    EXPECT_EQ(Vantrel_Free(other), 1);
}

// Takes one MP3 through the whole round: load, list, edit, save, then a check by mutagen and by a
// second instance. The item count taken before the edits is used later as the expected index of
// the added item, so the steps must keep their order.
TEST(Pendrax, LoadsReadsEditsAndSavesAnMP3) {
    TempCopy file("mp3/mutagen23.mp3");
    Instance in;
    const std::u16string name = PathText(file.Path());
    ASSERT_EQ(Vantrel_Load(in.h, name.c_str(), ttAutomatic, -1), 0);
    EXPECT_EQ(Vantrel_Loaded(in.h), 1);
    EXPECT_EQ(Str(Vantrel_GetTag(in.h, u"TITLE", ttAutomatic)), u"Sine Caf\u00e9");
    // The lower-case name finds the item stored as ALBUM, so a lookup by name does not depend on
    // case.
    EXPECT_EQ(Str(Vantrel_GetTag(in.h, u"album", ttAutomatic)), u"The Album");
    EXPECT_EQ(Vantrel_CoverArtCount(in.h, ttAutomatic), 2);
    const int count = Vantrel_TagCount(in.h, ttAutomatic);
    ASSERT_GT(count, 5);

    // Walk every item through the record of each width.
    bool sawTitle = false;
    for (int i = 0; i < count; ++i) {
        // The tag type passed to Vantrel_GetTagByIndexEx decides which record layout is filled in,
        // so it must match the struct behind the pointer: TTagItemExRec for ttAutomatic,
        // TTagItemRec for ttAPEv2, TMP4TagItemRec for ttMP4. It does not filter the items here:
        // each index of this MP3 answers under the three types.
        TTagItemExRec ex{};
        ASSERT_EQ(Vantrel_GetTagByIndexEx(in.h, i, ttAutomatic, &ex), 1);
        ASSERT_NE(Val(ex.Name), nullptr);
        ASSERT_NE(Val(ex.Value), nullptr);
        // ValueSize is in bytes and includes the two-byte terminator: "The Album" has 9
        // characters, so its size is (9 + 1) * 2 = 20.
        EXPECT_EQ(Val(ex.ValueSize), (Str(ex.Value).size() + 1) * 2);
        if (Str(ex.Name) == u"TITLE") sawTitle = true;
        TTagItemRec plain{};
        ASSERT_EQ(Vantrel_GetTagByIndexEx(in.h, i, ttAPEv2, &plain), 1);
        TMP4TagItemRec mp4{};
        ASSERT_EQ(Vantrel_GetTagByIndexEx(in.h, i, ttMP4, &mp4), 1);
        // No MP4 atom holds an MP3's items.
        EXPECT_EQ(Str(mp4.NameValue), u"");
        EXPECT_EQ(Str(mp4.MeanValue), u"");
        EXPECT_EQ(Val(mp4.DataType), -1);
    }
    EXPECT_TRUE(sawTitle);
    // Valid indexes run from 0 to count - 1, so both count itself and -1 are refused.
    TTagItemExRec beyond{};
    EXPECT_EQ(Vantrel_GetTagByIndexEx(in.h, count, ttAutomatic, &beyond), 0);
    EXPECT_EQ(Vantrel_GetTagByIndexEx(in.h, -1, ttAutomatic, &beyond), 0);

    EXPECT_EQ(Vantrel_SetTag(in.h, u"TITLE", u"Neuer Titel \u00e4\u20ac", ttAutomatic), 1);
    const int added = Vantrel_AddTag(in.h, u"PUBLISHER", u"Label", ttAutomatic);
    // New items go to the end, so the index returned equals the old count. This holds because the
    // SetTag before it changed the existing TITLE instead of adding a second one.
    EXPECT_EQ(added, count);
    EXPECT_EQ(Vantrel_DeleteTag(in.h, u"ALBUM", ttAutomatic), 1);
    EXPECT_EQ(Vantrel_DeleteTag(in.h, u"ALBUM", ttAutomatic), 0);
    ASSERT_EQ(Vantrel_Save(in.h, name.c_str(), ttAutomatic), 0);

    const std::string dump = MutagenDump(file.Path());
    // The expected text is UTF-8, as Python prints it: C3 A4 for the a with dots and E2 82 AC for
    // the euro sign. The euro sign has no place in Latin-1, so a save that stored the title in
    // that encoding would fail here.
    EXPECT_NE(dump.find("TIT2 = Neuer Titel \xC3\xA4\xE2\x82\xAC"), std::string::npos) << dump;
    EXPECT_NE(dump.find("TPUB = Label"), std::string::npos) << dump;
    EXPECT_EQ(dump.find("TALB"), std::string::npos) << dump;

    // A fresh instance reads back what was written.
    Instance again;
    ASSERT_EQ(Vantrel_Load(again.h, name.c_str(), ttAutomatic, -1), 0);
    EXPECT_EQ(Str(Vantrel_GetTag(again.h, u"TITLE", ttAutomatic)), u"Neuer Titel \u00e4\u20ac");
}

TEST(Pendrax, NilTextsCountAsEmpty) {
    Instance in;
    // A null value still creates an item, at index 0 of the empty instance. That differs from
    // SetTag further down, where a null value deletes the item.
    EXPECT_EQ(Vantrel_AddTag(in.h, u"COMMENT", nullptr, ttAutomatic), 0);
    EXPECT_EQ(Str(Vantrel_GetTag(in.h, u"COMMENT", ttAutomatic)), u"");
    EXPECT_EQ(Vantrel_AddTag(in.h, nullptr, u"x", ttAutomatic), -1);  // an item needs a name
    // SetTag on a name that does not exist yet creates the item, which gives the next line
    // something to delete.
    EXPECT_EQ(Vantrel_SetTag(in.h, u"TITLE", u"t", ttAutomatic), 1);
    EXPECT_EQ(Vantrel_SetTag(in.h, u"TITLE", nullptr, ttAutomatic), 1);  // empty deletes
    EXPECT_EQ(Str(Vantrel_GetTag(in.h, u"TITLE", ttAutomatic)), u"");
    EXPECT_EQ(Str(Vantrel_GetTag(in.h, nullptr, ttAutomatic)), u"");
    EXPECT_NE(Vantrel_Load(in.h, nullptr, ttAutomatic, -1), tagsSuccess);  // no file of that name
    EXPECT_EQ(Vantrel_GetAudioFormat(nullptr), 0);
}

TEST(Pendrax, TagTypesOutsideTheRangeAreRefused) {
    Instance in;
    Vantrel_AddTag(in.h, u"TITLE", u"x", ttAutomatic);
    // Two values below the range and two above it. Each call must refuse them before acting: the
    // record keeps its null Name, and Load and RemoveTag answer tagsUnknownError.
    for (std::int32_t tagType : {0, 13, -1, 1000}) {
        TTagItemRec rec{};
        EXPECT_EQ(Vantrel_GetTagByIndexEx(in.h, 0, tagType, &rec), 0) << tagType;
        EXPECT_EQ(Val(rec.Name), nullptr);
        EXPECT_EQ(Vantrel_SetTag(in.h, u"TITLE", u"y", tagType), 0) << tagType;
        EXPECT_EQ(Vantrel_Load(in.h, u"x", tagType, -1), tagsUnknownError) << tagType;
        EXPECT_EQ(Vantrel_RemoveTag(u"x", tagType), tagsUnknownError) << tagType;
    }
    // Still the first value, so neither the refused SetTag calls nor the refused loads changed or
    // cleared what the instance held.
    EXPECT_EQ(Str(Vantrel_GetTag(in.h, u"TITLE", ttAutomatic)), u"x");
}

TEST(Pendrax, RecordSizesAreValidated) {
    Instance in;
    // Without a terminator, code that looked for one instead of trusting the size would read past
    // the end of the array.
    const char16_t unterminated[3] = {u'a', u'b', u'c'};
    struct Case {
        VantrelText value;
        std::uint32_t size;
        VantrelBool expected;
        std::u16string stored;
    };
    // Sizes are bytes including the terminator, and the last 16-bit unit is taken as the
    // terminator whatever it holds. Thus 8 bytes of "abc" store 8 / 2 - 1 = 3 characters, while 6
    // bytes of the unterminated array store 6 / 2 - 1 = 2, "ab". Size 0 is refused with a value
    // pointer but accepted with a null one, as an empty value.
    const Case cases[] = {
        {u"abc", 8, 1, u"abc"},
        {unterminated, 6, 1, u"ab"},  // read no further than the stated size
        {u"abc", 3, 0, u""},          // odd
        {u"abc", 0, 0, u""},          // no room for the terminator
        {nullptr, 0, 1, u""},
    };
    for (const Case& c : cases) {
        TTagItemExRec rec{};
        rec.Name = u"NOTE";
        rec.Value = c.value;
        rec.ValueSize = c.size;
        rec.Language = u"eng";
        EXPECT_EQ(Vantrel_SetTagEx(in.h, ttAutomatic, &rec), c.expected) << c.size;
        if (c.expected) {
            TTagItemExRec back{};
            back.Name = u"NOTE";
            // The record's Name is the input that selects the item; the other fields are filled
            // in. The null value of the last case is read back too, with its language, so SetTagEx
            // keeps an item with an empty value where SetTag would delete it.
            ASSERT_EQ(Vantrel_GetTagEx(in.h, ttAutomatic, &back), 1);
            EXPECT_EQ(Str(back.Value), c.stored);
            EXPECT_EQ(Str(back.Language), u"eng");
            EXPECT_EQ(Val(back.Description), nullptr);  // nil when empty
        }
    }
    TTagItemExRec badKind{};
    badKind.Name = u"X";
    badKind.ExtTagType = 7;
    EXPECT_EQ(Vantrel_SetTagEx(in.h, ttAutomatic, &badKind), 0);
    EXPECT_EQ(Vantrel_SetTagEx(in.h, ttAutomatic, nullptr), 0);

    // A freeform MP4 record travels under its own name.
    TMP4TagItemRec mp4{};
    mp4.Name = u"----";
    mp4.NameValue = u"MOOD";
    mp4.MeanValue = u"com.apple.iTunes";
    mp4.Value = u"calm";
    // Four characters and the terminator: (4 + 1) * 2 = 10 bytes.
    mp4.ValueSize = 10;
    EXPECT_EQ(Vantrel_SetTagEx(in.h, ttMP4, &mp4), 1);
    EXPECT_EQ(Str(Vantrel_GetTag(in.h, u"MOOD", ttAutomatic)), u"calm");

    TCoverArtRec art{};
    art.DataSize = 10;  // no data behind it
    EXPECT_EQ(Vantrel_AddCoverArt(in.h, ttAutomatic, &art), -1);
    art.DataSize = -1;
    EXPECT_EQ(Vantrel_AddCoverArt(in.h, ttAutomatic, &art), -1);
    const std::uint8_t bytes[4] = {1, 2, 3, 4};
    art.Data = bytes;
    art.DataSize = 4;
    art.CoverType = 21;  // beyond the picture types
    EXPECT_EQ(Vantrel_AddCoverArt(in.h, ttAutomatic, &art), -1);
    art.CoverType = 3;
    // Index 0 shows that the three refused records before it left no cover behind. Each of them
    // broke one rule: a size without data, a negative size, and a cover type above the last one.
    EXPECT_EQ(Vantrel_AddCoverArt(in.h, ttAutomatic, &art), 0);
    EXPECT_EQ(Vantrel_CoverArtCount(in.h, ttAutomatic), 1);

    TTagDataRec data{};
    data.Name = u"ODD";
    data.Data = bytes;
    // Text data must be whole 16-bit units, so 3 bytes are refused and 4 accepted. Unlike the
    // Value of an item record it carries no terminator. Index -1 is accepted here, though
    // Vantrel_GetTagByIndexEx refuses it.
    data.DataSize = 3;
    data.DataType = kVantrelDataTypeText;
    EXPECT_EQ(Vantrel_SetTagData(in.h, -1, ttAutomatic, &data), 0);
    data.DataSize = 4;
    EXPECT_EQ(Vantrel_SetTagData(in.h, -1, ttAutomatic, &data), 1);
    EXPECT_EQ(Vantrel_SetTagLoadPriority(in.h, nullptr, 9), 0);
    // A priority list must have its full nine entries. This one has two, and the call before it
    // states nine but passes null. The list in ConfigAndTagDataRoundTrip is one that is accepted.
    const std::int32_t shortList[2] = {5, 2};
    EXPECT_EQ(Vantrel_SetTagLoadPriority(in.h, shortList, 2), 0);
}

TEST(Pendrax, CoverArtsGoInAndOut) {
    TempCopy file("mp3/base.mp3");
    const std::u16string name = PathText(file.Path());
    const std::u16string jpeg = PathText(FixturePath("mp3/cover.jpg"));
    const auto jpegBytes = ReadFileBytes(FixturePath("mp3/cover.jpg"));
    {
        Instance in;
        ASSERT_EQ(Vantrel_Load(in.h, name.c_str(), ttAutomatic, -1), 0);
        EXPECT_EQ(Vantrel_AddTag(in.h, u"TITLE", u"With cover", ttAutomatic), 0);
        // The expected results are cover indexes. The missing file gives -1 and adds nothing, and
        // the third call has the same cover type 3 with the replace flag, so it takes the place of
        // the first cover at index 0 and the count stays 1.
        EXPECT_EQ(Vantrel_AddCoverArtFromFileAutomatic(in.h, ttAutomatic, jpeg.c_str(), u"front", u"Front", 3, 0), 0);
        EXPECT_EQ(Vantrel_AddCoverArtFromFileAutomatic(in.h, ttAutomatic, u"/no/such.jpg", u"x", u"", 3, 0), -1);
        EXPECT_EQ(Vantrel_AddCoverArtFromFileAutomatic(in.h, ttAutomatic, jpeg.c_str(), u"f2", u"Again", 3,
                                                       kVantrelReplaceSameCoverType),
                  0);
        EXPECT_EQ(Vantrel_CoverArtCount(in.h, ttAutomatic), 1);
        ASSERT_EQ(Vantrel_Save(in.h, name.c_str(), ttAutomatic), 0);
    }
    const std::string dump = MutagenDump(file.Path());
    EXPECT_NE(dump.find("APIC:Again"), std::string::npos) << dump;
    EXPECT_NE(dump.find("image/jpeg"), std::string::npos) << dump;

    Instance in;
    ASSERT_EQ(Vantrel_Load(in.h, name.c_str(), ttAutomatic, -1), 0);
    ASSERT_EQ(Vantrel_CoverArtCount(in.h, ttAutomatic), 1);
    TCoverArtRec art{};
    ASSERT_EQ(Vantrel_GetCoverArt(in.h, ttAutomatic, 0, &art), 1);
    // The sizes must agree before memcmp runs, since it reads jpegBytes.size() bytes from both
    // sides. That is why this check is an ASSERT and not an EXPECT.
    ASSERT_EQ(Val(art.DataSize), static_cast<std::int64_t>(jpegBytes.size()));
    EXPECT_EQ(std::memcmp(art.Data, jpegBytes.data(), jpegBytes.size()), 0);
    EXPECT_EQ(Str(art.Description), u"Again");
    EXPECT_EQ(Str(art.MIMEType), u"image/jpeg");
    EXPECT_EQ(Val(art.CoverType), 3u);
    EXPECT_EQ(Vantrel_GetCoverArt(in.h, ttAutomatic, 1, &art), 0);

    TempDir dir;
    const std::u16string out = PathText(dir / "out.jpg");
    ASSERT_EQ(Vantrel_GetCoverArtToFile(in.h, ttAutomatic, 0, out.c_str()), 1);
    EXPECT_EQ(ReadFileBytes(dir / "out.jpg"), jpegBytes);
    // The last argument 0 forbids overwriting, and the call above has just created the file, so
    // this one must fail.
    EXPECT_EQ(Vantrel_GetCoverArtToFileEx(in.h, ttAutomatic, 0, out.c_str(), 0), 0);  // exists, no overwrite
    EXPECT_EQ(Vantrel_DeleteCoverArt(in.h, ttAutomatic, 0), 1);
    EXPECT_EQ(Vantrel_DeleteCoverArt(in.h, ttAutomatic, 0), 0);
}

// The inode number tells how a save was done. Writing into the existing file keeps the number,
// while putting a newly written file in its place changes it. A failed stat gives 0.
ino_t InodeOf(const std::filesystem::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 ? st.st_ino : 0;
}

// Every path that writes a file beside the original (a rewrite, a cover
// written out, a removal) under names beyond ASCII and in a deep folder; the
// same cases run through the automation server under Wine
// (tests/automation/file_names_under_wine.sh).
TEST(Pendrax, NamesBeyondASCIIAreSavedRewrittenExtractedAndStripped) {
    struct TCase {
        const char* What;
        std::string Folder;  // below the test's folder
        std::string Stem;
        bool Stale = true;  // a stale temporary file of the plain form lies beside it
    };
    // The last case works out as 222 letters + 4 UTF-8 bytes for U+1D11E + 10 for " long name" + 4
    // for ".mp3" = 240 bytes. The plain temporary name adds a leading dot and the 15 bytes of
    // ".tagsave-a1b2c3", making 256, one more than the 255 a folder entry usually allows. Such a
    // stale file could not be created, so Stale is false there.
    const TCase cases[] = {
        {"accents", "", "caf\u00e9"},
        {"Japanese", "", "\u65e5\u672c\u8a9e\u306e\u540d\u524d"},
        {"outside the BMP", "", "\U0001D11E clef \U0001F3B5"},
        {"a path of over 300 characters", std::string(150, 'a') + "/" + std::string(150, 'b'), "deep caf\u00e9"},
        // Its temporary names are cut to fit a folder entry, right in front of
        // the character outside the BMP.
        {"a name of 240 bytes", "", std::string(222, 'x') + "\U0001D11E long name", false},
    };
    // The untagged audio: after the tag is removed at the end of each case, the song must match
    // these bytes exactly.
    const auto base = ReadFileBytes(FixturePath("mp3/base.mp3"));
    // A cover larger than the tag's padding: the save writes a new file.
    std::vector<std::uint8_t> cover = Concat({{0xFF, 0xD8, 0xFF, 0xE0}, SequenceBytes(16 * 1024)});
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        TempDir dir;
        const auto folder = dir.Path() / c.Folder;
        std::filesystem::create_directories(folder);
        const auto song = folder / (c.Stem + ".mp3");
        const std::u16string name = PathText(song);
        if (!c.Folder.empty()) {
            EXPECT_GT(name.size(), 300u);
        }
        std::filesystem::copy_file(FixturePath("mp3/mutagen23.mp3"), song);
        // Left by a killed save of this file.
        const auto stale = folder / ("." + c.Stem + ".mp3.tagsave-a1b2c3");
        if (c.Stale) WriteFileBytes(stale, BytesOf("stale"));

        Instance in;
        ASSERT_EQ(Vantrel_Load(in.h, name.c_str(), ttAutomatic, -1), 0);
        ASSERT_EQ(Vantrel_SetTag(in.h, u"TITLE", u"In place", ttAutomatic), 1);
        // Taken before the first save and compared twice. The short title fits in the space the
        // tag already has, so that save must keep the inode; the big cover does not fit, so the
        // later save must change it.
        const ino_t before = InodeOf(song);
        EXPECT_EQ(Vantrel_Save(in.h, name.c_str(), ttAutomatic), 0);
        EXPECT_EQ(InodeOf(song), before);
        // The in-place save needs no new file of its own, yet the leftover of the earlier save
        // must be gone once it returns.
        if (c.Stale) {
            EXPECT_FALSE(std::filesystem::exists(stale));
        }

        TCoverArtRec rec{};
        rec.Name = u"big";
        rec.Data = cover.data();
        rec.DataSize = static_cast<std::int64_t>(cover.size());
        rec.Description = u"Big";
        rec.CoverType = 3;
        rec.MIMEType = u"image/jpeg";
        rec.PictureFormat = tpfJPEG;
        // The fixture already holds two covers, so the new one is not at index 0. The returned
        // index is kept for the extractions below.
        const std::int32_t index = Vantrel_AddCoverArt(in.h, ttAutomatic, &rec);
        ASSERT_GE(index, 0);
        EXPECT_EQ(Vantrel_Save(in.h, name.c_str(), ttAutomatic), 0);
        EXPECT_NE(InodeOf(song), before);
        const std::string dump = MutagenDump(song);
        EXPECT_NE(dump.find("TIT2 = In place"), std::string::npos) << dump;
        EXPECT_NE(dump.find("APIC:Big"), std::string::npos) << dump;

        const auto picture = folder / (c.Stem + ".jpg");
        EXPECT_EQ(Vantrel_GetCoverArtToFile(in.h, ttAutomatic, index, PathText(picture).c_str()), 1);
        EXPECT_EQ(ReadFileBytes(picture), cover);
        // A read-only file is not replaced, as a save would not replace it.
        const auto readOnly = folder / (c.Stem + " (read-only).jpg");
        WriteFileBytes(readOnly, BytesOf("kept"));
        std::filesystem::permissions(readOnly, std::filesystem::perms::owner_read | std::filesystem::perms::group_read |
                                                   std::filesystem::perms::others_read);
        // Cleared first, so that the EACCES checked below can only come from this extraction. The
        // folder itself is writable, and replacing a file by renaming needs only the folder's
        // permission, so the refusal has to come from looking at the file's own mode.
        errno = 0;
        EXPECT_EQ(Vantrel_GetCoverArtToFile(in.h, ttAutomatic, index, PathText(readOnly).c_str()), 0);
        EXPECT_EQ(errno, EACCES);
        EXPECT_EQ(ReadFileBytes(readOnly), BytesOf("kept"));

        EXPECT_EQ(Vantrel_RemoveTag(name.c_str(), ttAutomatic), 0);
        EXPECT_EQ(ReadFileBytes(song), base);
        // The song, the extracted picture and the read-only file are what may remain. Any
        // temporary file left by the saves, the extractions or the removal would make the folder
        // listing differ.
        std::vector<std::string> left = {picture.filename().string(), readOnly.filename().string(),
                                         song.filename().string()};
        std::sort(left.begin(), left.end());
        EXPECT_EQ(ListFolder(folder), left);
    }
}

// The MP4 record of an item: the name, mean and data type of the atom that
// holds it (tag type 10: of its Xtra entry).
TEST(Pendrax, MP4RecordsCarryTheAtomsNameMeanAndDataType) {
    TempCopy file("mp4/mutagen.m4a");
    // The two freeform atoms are written by mutagen, so the names, means and data types expected
    // below do not depend on our own writer. MP4FreeForm uses data type 1 (UTF-8 text) unless told
    // otherwise; the second atom asks for 0.
    RunPython("import sys\n"
              "from mutagen.mp4 import MP4, MP4FreeForm\n"
              "f = MP4(sys.argv[1])\n"
              "f['----:com.apple.iTunes:MYFREE'] = [MP4FreeForm(b'Free value')]\n"
              "f['----:org.example:OTHERMEAN'] = [MP4FreeForm(b'\\x00\\x01', dataformat=0)]\n"
              "f.save()\n",
              {file.Path().string()});
    Instance in;
    const std::u16string name = PathText(file.Path());
    ASSERT_EQ(Vantrel_Load(in.h, name.c_str(), ttMP4, -1), 0);
    ASSERT_GE(Vantrel_AddTag(in.h, u"NEWFREE", u"not saved yet", ttMP4), 0);
    ASSERT_GE(Vantrel_AddTag(in.h, u"COMPOSER", u"not saved yet", ttMP4), 0);
    struct TExpected {
        std::u16string NameValue, MeanValue;
        std::int32_t DataType;
    };
    // Ordinary atoms such as the title have a data type but no name or mean; those two are filled
    // for freeform atoms only. Items added since the load show -1, as the record describes the
    // atom in the file and not the one a save would write.
    const std::vector<std::pair<std::u16string, TExpected>> expected = {
        {u"TITLE", {u"", u"", 1}},
        {u"TRACKNUMBER", {u"", u"", 0}},
        {u"MOOD", {u"MOOD", u"com.apple.iTunes", 1}},
        {u"MYFREE", {u"MYFREE", u"com.apple.iTunes", 1}},
        {u"OTHERMEAN", {u"OTHERMEAN", u"org.example", 0}},
        // Not in the file: no atom holds them yet.
        {u"NEWFREE", {u"", u"", -1}},
        {u"COMPOSER", {u"", u"", -1}},
    };
    std::vector<std::u16string> seen;
    for (std::int32_t i = 0; i < Vantrel_TagCount(in.h, ttMP4); ++i) {
        TMP4TagItemRec rec{};
        ASSERT_EQ(Vantrel_GetTagByIndexEx(in.h, i, ttMP4, &rec), 1);
        const std::u16string itemName = Str(rec.Name);
        for (const auto& [item, want] : expected) {
            // The fixture has items beyond this table, so unknown names are skipped. The size
            // check after the loop catches an expected item that never turned up.
            if (item != itemName) continue;
            SCOPED_TRACE(U8(itemName));
            EXPECT_EQ(Str(rec.NameValue), want.NameValue);
            EXPECT_EQ(Str(rec.MeanValue), want.MeanValue);
            EXPECT_EQ(Val(rec.DataType), want.DataType);
            seen.push_back(itemName);
        }
    }
    EXPECT_EQ(seen.size(), expected.size());

    // Tag type 10 reads the Xtra entry an item came from.
    TempCopy xtra("mp4/xtra.m4a");
    const std::u16string xtraName = PathText(xtra.Path());
    ASSERT_EQ(Vantrel_Load(in.h, xtraName.c_str(), ttMP4Xtra, -1), 0);
    bool producer = false;
    for (std::int32_t i = 0; i < Vantrel_TagCount(in.h, ttMP4Xtra); ++i) {
        TMP4TagItemRec rec{};
        ASSERT_EQ(Vantrel_GetTagByIndexEx(in.h, i, ttMP4Xtra, &rec), 1);
        if (Str(rec.Name) != u"Producer") continue;
        producer = true;
        EXPECT_EQ(Str(rec.Value), u"Xtra Producer");
        // The item is listed as "Producer", while NameValue gives the name the entry has in the
        // file, with its "WM/" prefix.
        EXPECT_EQ(Str(rec.NameValue), u"WM/Producer");
        EXPECT_EQ(Str(rec.MeanValue), u"");
        EXPECT_EQ(Val(rec.DataType), 8);  // the Xtra entry's text type
    }
    // Without this flag the test would pass even if the loop never met the item.
    EXPECT_TRUE(producer);
}

TEST(Pendrax, SaveToMemoryHandsOutTheNewBytes) {
    const auto source = ReadFileBytes(FixturePath("mp3/base.mp3"));
    Instance in;
    ASSERT_EQ(Vantrel_LoadFromMemory(in.h, source.data(), static_cast<std::int64_t>(source.size()), ttAutomatic, -1),
              0);
    Vantrel_SetTag(in.h, u"TITLE", u"In memory", ttAutomatic);
    const void* data = nullptr;
    std::int64_t size = 0;
    std::int32_t result = -1;
    // Besides the bytes and their size, the call returns a save handle, which is freed separately
    // from the instance. The test frees it after its last use of data, which the second load and
    // the removal below still read.
    void* saved = Vantrel_SaveToMemoryEx(in.h, source.data(), static_cast<std::int64_t>(source.size()), ttAutomatic,
                                         &data, &size, &result);
    ASSERT_NE(saved, nullptr);
    EXPECT_EQ(result, 0);
    ASSERT_GT(size, static_cast<std::int64_t>(source.size()));
    const auto* p = static_cast<const std::uint8_t*>(data);
    TempCopy copy("saved.mp3", std::vector<std::uint8_t>(p, p + size));
    EXPECT_NE(MutagenDump(copy.Path()).find("TIT2 = In memory"), std::string::npos);

    Instance back;
    ASSERT_EQ(Vantrel_LoadFromMemory(back.h, data, size, ttAutomatic, -1), 0);
    EXPECT_EQ(Str(Vantrel_GetTag(back.h, u"TITLE", ttAutomatic)), u"In memory");

    // Removal in memory gives the bytes without the tag.
    const void* stripped = nullptr;
    std::int64_t strippedSize = 0;
    void* removed = Vantrel_RemoveTagFromMemory(data, size, ttAutomatic, &stripped, &strippedSize, &result);
    ASSERT_NE(removed, nullptr);
    const auto* q = static_cast<const std::uint8_t*>(stripped);
    // The base file has no tag, so adding one and removing it again must give back the source byte
    // for byte.
    EXPECT_EQ(std::vector<std::uint8_t>(q, q + strippedSize), source);

    EXPECT_EQ(Vantrel_FreeSaveHandle(saved), 1);
    EXPECT_EQ(Vantrel_FreeSaveHandle(saved), 0);  // stale
    EXPECT_EQ(Vantrel_FreeSaveHandle(removed), 1);
    EXPECT_EQ(Vantrel_FreeSaveHandle(nullptr), 0);
    // Save handles and instance handles are kept apart. The refused call leaves the instance
    // alive, as its destructor still has to free it. A negative source size then makes the save
    // return null.
    EXPECT_EQ(Vantrel_FreeSaveHandle(in.h), 0);  // an instance is no save handle
    EXPECT_EQ(Vantrel_SaveToMemory(in.h, source.data(), -5, ttAutomatic, &data, &size), nullptr);
}

TEST(Pendrax, RemoveTagAndAudioFormatWorkOnFileNames) {
    TempCopy file("mp3/mutagen24.mp3");
    const std::u16string name = PathText(file.Path());
    EXPECT_EQ(Vantrel_GetAudioFormat(name.c_str()), 4);  // MPEG
    EXPECT_EQ(Vantrel_RemoveTag(name.c_str(), ttAutomatic), 0);
    EXPECT_EQ(ReadFileBytes(file.Path()), ReadFileBytes(FixturePath("mp3/base.mp3")));
    const auto bytes = ReadFileBytes(FixturePath("mp3/base.mp3"));
    EXPECT_EQ(Vantrel_GetAudioFormatMemory(bytes.data(), static_cast<std::int64_t>(bytes.size())), 4);
    EXPECT_EQ(Vantrel_GetAudioFormatMemory(nullptr, 100), 0);
}

TEST(Pendrax, ConfigAndTagDataRoundTrip) {
    Instance in;
    // Both values are set and read back, so at least one of the two calls really changes the
    // setting, whatever its default is.
    EXPECT_EQ(Vantrel_SetConfig(in.h, vcParseCoverArts, 0), 1);
    EXPECT_EQ(Vantrel_GetConfig(in.h, vcParseCoverArts), 0);
    EXPECT_EQ(Vantrel_SetConfig(in.h, vcParseCoverArts, 1), 1);
    EXPECT_EQ(Vantrel_GetConfig(in.h, vcParseCoverArts), 1);
    EXPECT_EQ(Vantrel_SetConfig(in.h, 99, 1), 0);
    // An unknown option reads as -1, which sets it apart from a known option that is switched off
    // and reads as 0.
    EXPECT_EQ(Vantrel_GetConfig(in.h, 99), -1);

    Vantrel_AddTag(in.h, u"ARTIST", u"Ab", ttAutomatic);
    TTagDataRec rec{};
    ASSERT_EQ(Vantrel_GetTagData(in.h, 0, ttAutomatic, &rec), 1);
    EXPECT_EQ(Str(rec.Name), u"ARTIST");
    // Two characters of two bytes each. DataSize leaves out the terminator, whereas ValueSize in
    // the item records counts it.
    ASSERT_EQ(Val(rec.DataSize), 4);
    EXPECT_EQ(std::memcmp(rec.Data, u"Ab", 4), 0);
    EXPECT_EQ(Val(rec.DataType), kVantrelDataTypeText);

    const std::int32_t priority[9] = {5, 2, 3, 4, 6, 7, 8, 9, 10};
    EXPECT_EQ(Vantrel_SetTagLoadPriority(in.h, priority, 9), 1);
    EXPECT_EQ(Vantrel_GetAudioAttribute(in.h, 99), 0.0);
}

TEST(Pendrax, ChaptersAreAddedFoundAndDeleted) {
    TempCopy file("mp3/base.mp3");
    const std::u16string name = PathText(file.Path());
    {
        Instance in;
        ASSERT_EQ(Vantrel_Load(in.h, name.c_str(), ttAutomatic, -1), 0);
        Vantrel_AddTag(in.h, u"TITLE", u"Chaptered", ttAutomatic);
        EXPECT_GE(Vantrel_AddChapter(in.h, u"ch1", 0, 500, u"Intro"), 0);
        EXPECT_GE(Vantrel_AddChapter(in.h, u"ch2", 500, 1000, nullptr), 0);
        // Element IDs are unique within a tag: adding a second "ch1" fails, and so does renaming
        // "ch2" to "ch1" below. Renaming to the unused "outro" works, and mutagen must then find
        // the chapter under that name.
        EXPECT_EQ(Vantrel_AddChapter(in.h, u"ch1", 0, 1, nullptr), -1);  // taken
        EXPECT_GE(Vantrel_FindChapterElementID(in.h, u"ch2"), 0);
        EXPECT_EQ(Vantrel_SetChapterElementID(in.h, u"ch2", u"ch1"), 0);
        EXPECT_EQ(Vantrel_SetChapterElementID(in.h, u"ch2", u"outro"), 1);
        ASSERT_EQ(Vantrel_Save(in.h, name.c_str(), ttAutomatic), 0);
    }
    const std::string dump = MutagenDump(file.Path());
    EXPECT_NE(dump.find("CHAP:ch1"), std::string::npos) << dump;
    EXPECT_NE(dump.find("CHAP:outro"), std::string::npos) << dump;

    Instance in;
    ASSERT_EQ(Vantrel_Load(in.h, name.c_str(), ttAutomatic, -1), 0);
    TChapterRec rec{};
    ASSERT_EQ(Vantrel_GetChapter(in.h, 0, &rec), 1);
    EXPECT_EQ(Str(rec.ElementID), u"ch1");
    EXPECT_EQ(Val(rec.EndTime), 500u);
    EXPECT_EQ(Str(rec.Title), u"Intro");
    // With a chapter as context, frame searches look among that chapter's own frames, where its
    // title "Intro" is at index 0. A null ID goes back to the frames of the tag itself.
    EXPECT_EQ(Vantrel_SetFramesContext(in.h, u"ch1"), 1);
    EXPECT_EQ(Vantrel_FindFrame(in.h, u"TIT2"), 0);
    EXPECT_EQ(Vantrel_SetFramesContext(in.h, nullptr), 1);
    const int rootTitle = Vantrel_FindFrame(in.h, u"TIT2");
    // The tag's own title must not be at index 0, or the check after the reload could not tell the
    // tag's frames from the chapter's, where TIT2 is at 0.
    EXPECT_GT(rootTitle, 0);
    EXPECT_EQ(Vantrel_SetFramesContext(in.h, u"ch1"), 1);
    // Reloading frees the chapter the context points into: the context goes back to the tag.
    ASSERT_EQ(Vantrel_Load(in.h, name.c_str(), ttAutomatic, -1), 0);
    EXPECT_EQ(Vantrel_FindFrame(in.h, u"TIT2"), rootTitle);
    EXPECT_EQ(Vantrel_DeleteChapter(in.h, u"ch1"), 1);
    EXPECT_EQ(Vantrel_DeleteChapter(in.h, u"ch1"), 0);
    // One of the two chapters has been deleted, so index 0 is the last valid one.
    EXPECT_EQ(Vantrel_GetChapter(in.h, 1, &rec), 0);
}

TEST(Pendrax, ConcurrentInstancesStayApart) {
    std::vector<std::thread> threads;
    // One counter per thread, allocated before any thread starts, so the threads write to separate
    // elements and need no lock. The counters are read only after the joins. Elements of a
    // std::vector<bool> share storage and could not be used this way.
    std::vector<int> ok(8, 0);
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([t, &ok] {
            for (int i = 0; i < 50; ++i) {
                const VantrelHandle h = Vantrel_Create();
                // Each thread has its own text, "va" to "vh", so a value leaking from one instance
                // into another would be noticed. The thread number is captured by value because
                // the loop variable goes on changing.
                const std::u16string value = u"v" + std::u16string(1, static_cast<char16_t>(u'a' + t));
                Vantrel_SetTag(h, u"TITLE", value.c_str(), ttAutomatic);
                if (Str(Vantrel_GetTag(h, u"TITLE", ttAutomatic)) == value && Vantrel_Free(h) == 1) ++ok[t];
            }
        });
    }
    for (auto& t : threads) t.join();
    for (int t = 0; t < 8; ++t) EXPECT_EQ(ok[t], 50);
}

// The parameter type accepts exactly four characters plus the terminator, so shorter codes are
// padded with a space, as in "MRK ". "SEC1" is the bytes 53 45 43 31 and gives 0x31434553 on a
// little-endian machine.
std::uint32_t FourCC(const char (&id)[5]) {
    std::uint32_t n = 0;
    std::memcpy(&n, id, 4);  // file order, read as a little-endian number
    return n;
}

// The eight cart post timers as mutagen-free Python reads them from the file.
std::string CartTimersOf(const std::filesystem::path& p) {
    // Walks the RIFF chunks from offset 12, just past the "RIFF", size and "WAVE" fields, and
    // steps over the pad byte after a chunk of odd size. The timers fill bytes 684 to 747 of the
    // cart chunk: 64 bytes, eight slots of a four-byte usage and a four-byte value. Zero bytes are
    // stripped from the usage, so an empty slot prints as "=0".
    return RunPython("import struct, sys\n"
                     "d = open(sys.argv[1], 'rb').read(); i = 12\n"
                     "while i + 8 <= len(d):\n"
                     "    cid, n = d[i:i+4], struct.unpack('<I', d[i+4:i+8])[0]\n"
                     "    if cid == b'cart':\n"
                     "        t = d[i+8+684:i+8+748]\n"
                     "        print(' '.join('%s=%d' % (t[k:k+4].rstrip(b'\\0').decode(), struct.unpack('<I', t[k+4:k+8])[0])\n"
                     "                       for k in range(0, 64, 8)))\n"
                     "    i += 8 + n + (n & 1)\n",
                     {p.string()});
}

TEST(Pendrax, CartPostTimersAreReadSetAndCleared) {
    TempCopy file("wav/broadcast.wav");
    const std::u16string name = PathText(file.Path());
    Instance in;
    ASSERT_EQ(Vantrel_Load(in.h, name.c_str(), ttAutomatic, -1), 0);
    struct Case {
        std::int32_t Index;
        VantrelBool Found;
        std::uint32_t Usage, Value;
    };
    // There are eight slots, 0 to 7. An empty one, such as slot 1, still counts as found and gives
    // zeros; only an index outside the slots is refused.
    for (const Case& c : {Case{0, 1, FourCC("SEC1"), 1500}, Case{1, 1, 0, 0}, Case{3, 1, FourCC("MRK "), 800},
                          Case{7, 1, FourCC("EOD "), 2000}, Case{8, 0, 0, 0}, Case{-1, 0, 0, 0}}) {
        // Starting from 7 shows that the zeros expected for slot 1 were written by the call and
        // were not there before.
        std::uint32_t usage = 7, value = 7;
        EXPECT_EQ(Vantrel_GetCARTPostTimer(in.h, c.Index, &usage, &value), c.Found) << c.Index;
        if (!c.Found) continue;
        EXPECT_EQ(usage, c.Usage) << c.Index;
        EXPECT_EQ(value, c.Value) << c.Index;
    }
    EXPECT_EQ(Vantrel_GetCARTPostTimer(in.h, 0, nullptr, nullptr), 0);
    EXPECT_EQ(Vantrel_SetCARTPostTimer(in.h, 8, FourCC("CUE1"), 1), 0);

    ASSERT_EQ(Vantrel_SetCARTPostTimer(in.h, 1, FourCC("CUE1"), 42), 1);
    ASSERT_EQ(Vantrel_Save(in.h, name.c_str(), ttAutomatic), 0);
    // The new timer takes slot 1 and the others keep their places, with slot 2 still empty between
    // them.
    EXPECT_EQ(CartTimersOf(file.Path()), "SEC1=1500 CUE1=42 =0 MRK =800 =0 =0 =0 EOD =2000\n");

    ASSERT_EQ(Vantrel_ClearCARTPostTimer(in.h), 1);
    std::uint32_t usage = 7, value = 7;
    ASSERT_EQ(Vantrel_GetCARTPostTimer(in.h, 0, &usage, &value), 1);
    EXPECT_EQ(usage, 0u);
    EXPECT_EQ(value, 0u);
    ASSERT_EQ(Vantrel_Save(in.h, name.c_str(), ttAutomatic), 0);
    EXPECT_EQ(CartTimersOf(file.Path()), "=0 =0 =0 =0 =0 =0 =0 =0\n");
    // The cart's text fields stay.
    Instance again;
    ASSERT_EQ(Vantrel_Load(again.h, name.c_str(), ttAutomatic, -1), 0);
    EXPECT_EQ(Str(Vantrel_GetTag(again.h, u"CART Title", ttAutomatic)), u"Cart title");

    // A file without a cart chunk has no timers to give.
    TempCopy plain("wav/pcm16.wav");
    const std::u16string plainName = PathText(plain.Path());
    Instance none;
    ASSERT_EQ(Vantrel_Load(none.h, plainName.c_str(), ttAutomatic, -1), 0);
    EXPECT_EQ(Vantrel_GetCARTPostTimer(none.h, 0, &usage, &value), 0);
}

TEST(Pendrax, WaveEventsComeOutInPagesOfTheirOwn) {
    TempCopy file("wav/broadcast.wav");
    const std::u16string name = PathText(file.Path());
    Instance in;
    ASSERT_EQ(Vantrel_Load(in.h, name.c_str(), ttAutomatic, -1), 0);
    struct Case {
        std::int32_t Index;
        std::int32_t Result;
        std::uint16_t EventID;
        std::uint64_t Offset;
        std::string Bookmark;
    };
    // This call returns 0 for success and 1 for failure, the reverse of the yes/no calls in the
    // other tests. The bookmark is built with an explicit length of 6 because its terminator is
    // part of the stored data and would otherwise be dropped.
    for (const Case& c : {Case{0, 0, 4, 1000, std::string("mark1\0", 6)}, Case{1, 0, 1, 1500, ""},
                          Case{2, 1, 0, 0, ""}, Case{-1, 1, 0, 0, ""}}) {
        TWaveEventRec rec;
        // Filled with a non-zero pattern so that the zeros and nulls expected for a bad index must
        // have been written by the call itself.
        std::memset(&rec, 0xAB, sizeof rec);
        EXPECT_EQ(Vantrel_GetWAVEVNT(in.h, c.Index, &rec), c.Result) << c.Index;
        EXPECT_EQ(Val(rec.EventID), c.EventID) << c.Index;
        EXPECT_EQ(Val(rec.AudioStreamOffset), c.Offset) << c.Index;
        EXPECT_EQ(Val(rec.StreamNumber), c.Result == 0 ? 1u : 0u) << c.Index;
        EXPECT_EQ(Val(rec.TokenData), nullptr);
        EXPECT_EQ(Val(rec.TokenDataSize), 0u);
        ASSERT_EQ(Val(rec.BookmarkSize), c.Bookmark.size()) << c.Index;
        if (c.Bookmark.empty()) {
            EXPECT_EQ(Val(rec.Bookmark), nullptr);
            continue;
        }
        ASSERT_NE(Val(rec.Bookmark), nullptr);
        EXPECT_EQ(std::string(static_cast<const char*>(Val(rec.Bookmark)), rec.BookmarkSize), c.Bookmark);
        EXPECT_EQ(Val(rec.wParam), c.Bookmark.size());
        // The bookmark lies in a memory mapping of its own, which the caller releases with munmap.
        // munmap fails on an address that is not page-aligned, so the 0 also confirms how the
        // memory was allocated. The release has to come after the last read of the bookmark.
        EXPECT_EQ(munmap(Val(rec.Bookmark), rec.BookmarkSize), 0);
    }
    EXPECT_EQ(Vantrel_GetWAVEVNT(in.h, 0, nullptr), 1);
    EXPECT_EQ(Vantrel_GetWAVEVNT(nullptr, 0, nullptr), 1);
}

TEST(Pendrax, AudioAttributesOfAWAVFile) {
    Instance in;
    const std::u16string name = PathText(FixturePath("wav/broadcast.wav"));
    ASSERT_EQ(Vantrel_Load(in.h, name.c_str(), ttAutomatic, -1), 0);
    // What Python's wave module reads: 1 channel, 8000 Hz, 16 bits, 2000 frames.
    EXPECT_EQ(RunPython("import wave, sys\nw = wave.open(sys.argv[1])\n"
                        "print(w.getnchannels(), w.getframerate(), w.getsampwidth() * 8, w.getnframes())\n",
                        {FixturePath("wav/broadcast.wav").string()}),
              "1 8000 16 2000\n");
    TAudioAttributesRec rec;
    std::memset(&rec, 0xAB, sizeof rec);
    ASSERT_EQ(Vantrel_GetAudioAttributes(in.h, &rec), 1);
    EXPECT_EQ(Val(rec.Channels), 1u);
    EXPECT_EQ(Val(rec.SampleRate), 8000u);
    EXPECT_EQ(Val(rec.BitsPerSample), 16u);
    EXPECT_EQ(Val(rec.SampleCount), 2000);
    // In kbit/s: 8000 samples * 16 bits * 1 channel = 128000 bits per second. The play time is
    // 2000 / 8000 = 0.25 seconds.
    EXPECT_EQ(Val(rec.BitRate), 128u);
    EXPECT_DOUBLE_EQ(Val(rec.PlayTime), 0.25);
    struct Case {
        std::int32_t Attribute;
        double Value;
    };
    for (const Case& c : {Case{vaaPlayTime, 0.25}, Case{vaaBitRate, 128}, Case{vaaSampleRate, 8000},
                          Case{vaaChannels, 1}, Case{vaaBitsPerSample, 16}, Case{vaaSampleCount, 2000}})
        EXPECT_DOUBLE_EQ(Vantrel_GetAudioAttribute(in.h, c.Attribute), c.Value) << c.Attribute;
    EXPECT_EQ(Vantrel_GetAudioAttributes(in.h, nullptr), 0);
}

// The repair returns 0 for a file that needs none, 1 when it corrected sizes, and 2 for a file
// that is not WAVE; a file that cannot be opened gives tagsUnknownError. Audio that was cut off
// cannot come back, so for that case the sizes must shrink to what is there.
TEST(Pendrax, FixWAVEFileRepairsSizesInPlace) {
    const auto original = ReadFileBytes(FixturePath("wav/pcm16.wav"));
    ASSERT_GT(original.size(), 100u);
    auto wrongRiff = original;
    // Byte 4 is the lowest byte of the little-endian RIFF size, and flipping bit 0x10 moves the
    // size by 16 in one direction or the other. No other byte changes, so the repaired file must
    // equal the original.
    wrongRiff[4] ^= 0x10;  // RIFF size off by 16
    auto cut = original;
    cut.resize(cut.size() - 10);  // data chunk claims 10 bytes more than there are
    struct Case {
        const char* Name;
        std::vector<std::uint8_t> Bytes;
        std::int32_t Result;
    };
    for (const Case& c : {Case{"intact.wav", original, 0}, Case{"riff.wav", wrongRiff, 1}, Case{"cut.wav", cut, 1},
                          Case{"notwave.wav", ReadFileBytes(FixturePath("mp3/base.mp3")), 2}}) {
        TempCopy file(c.Name, c.Bytes);
        const std::u16string name = PathText(file.Path());
        EXPECT_EQ(Vantrel_FixWAVEFile(name.c_str()), c.Result) << c.Name;
        if (c.Result == 2) continue;
        // ffprobe reads the repaired file's full length without complaint.
        int status = 0;
        // ffprobe reports problems on its error stream and can still exit with 0, so that stream
        // is merged into the captured output and must be empty as well.
        const std::string errors = RunCommand("ffprobe -v error -i '" + file.Path().string() + "' 2>&1", &status);
        EXPECT_EQ(status, 0) << c.Name;
        EXPECT_EQ(errors, "") << c.Name;
        if (c.Bytes == wrongRiff) {
            EXPECT_EQ(ReadFileBytes(file.Path()), original);
        }
        if (c.Bytes == cut) {
            // A second run finds consistent sizes, which shows that the first repair was written
            // to the file and was complete.
            EXPECT_EQ(Vantrel_FixWAVEFile(name.c_str()), 0);  // nothing left to repair
        }
    }
    EXPECT_EQ(Vantrel_FixWAVEFile(u"/nonexistent/none.wav"), tagsUnknownError);
    EXPECT_EQ(Vantrel_FixWAVEFile(nullptr), tagsUnknownError);
}

TEST(Pendrax, VorbisVendorTexts) {
    struct Case {
        const char* Fixture;
        std::int32_t TagType;
        std::u16string Vendor;
    };
    // ttAutomatic must give the same vendor as the container's own tag type. ID3v2 has no vendor
    // text, so reading it gives an empty text and setting it is refused.
    for (const Case& c : {Case{"flacogg/vorbis.ogg", ttOpusVorbis, u"Xiph.Org libVorbis I 20200704 (Reducing Environment)"},
                          Case{"flacogg/vorbis.ogg", ttAutomatic, u"Xiph.Org libVorbis I 20200704 (Reducing Environment)"},
                          Case{"flacogg/plain.flac", ttFlac, u"reference libFLAC 1.4.2 20221022"},
                          Case{"flacogg/plain.flac", ttAutomatic, u"reference libFLAC 1.4.2 20221022"}}) {
        Instance in;
        const std::u16string name = PathText(FixturePath(c.Fixture));
        ASSERT_EQ(Vantrel_Load(in.h, name.c_str(), ttAutomatic, -1), 0) << c.Fixture;
        EXPECT_EQ(Str(Vantrel_GetVendor(in.h, c.TagType)), c.Vendor) << c.Fixture;
        EXPECT_EQ(Str(Vantrel_GetVendor(in.h, ttID3v2)), u"") << c.Fixture;
        EXPECT_EQ(Vantrel_SetVendor(in.h, ttID3v2, u"x"), 0);
        // The new vendor is read back from the instance and never saved, so the fixtures can be
        // loaded from their own path without a temporary copy.
        ASSERT_EQ(Vantrel_SetVendor(in.h, c.TagType, u"Pendrax vendor"), 1);
        EXPECT_EQ(Str(Vantrel_GetVendor(in.h, c.TagType)), u"Pendrax vendor");
    }
    EXPECT_EQ(Str(Vantrel_GetVendor(nullptr, ttFlac)), u"");
}

TEST(Pendrax, LoadFromBASSWithoutTheEngine) {
    Instance in;
    Vantrel_AddTag(in.h, u"TITLE", u"before", ttAutomatic);
    // With the BASS library not loaded, the call reports exactly that, and the instance does not
    // count as loaded. A null handle gets tagsUnknownError instead, so the handle is checked
    // before the library.
    EXPECT_EQ(Vantrel_LoadFromBASS(in.h, 1), tagsBASSNotLoaded);
    EXPECT_EQ(Vantrel_Loaded(in.h), 0);
    EXPECT_EQ(Vantrel_LoadFromBASS(nullptr, 1), tagsUnknownError);
}

}  // namespace
