// Saving and removal: the padding rule, the atoms written, refusals that leave
// the file as it was, temporary files, the read-only hook and the file date.
#include "MP4TestFiles.h"
#include "support/SafetyChecks.h"
#include "support/TestSupport.h"
#include "taglib/containers/MP4.h"

#include "platform/rtl/FileUtils.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace mp4test;
using namespace testsupport;

namespace {

// The two items most tests start from. The artist name is split into two literals because a hex
// escape takes every hex digit that follows: in one piece the A of ART would become part of the
// escape, while the n of nam ends it by itself.
Bytes Items() { return Cat({TextItem("\xA9nam", "Title"), TextItem("\xA9" "ART", "Artist")}); }

// TopLevel lists the atoms as "name@offset", so "moov@8" yields 8. The "@" in the prefix rules out
// longer names that begin the same way, and the first match wins. A missing atom gives -1, which
// must not go on to SizeAt: its cast to size_t would make a huge index of it.
std::int64_t Where(const Bytes& file, const std::string& name) {
    for (const auto& e : TopLevel(file))
        if (e.rfind(name + "@", 0) == 0) return std::stoll(e.substr(name.size() + 1));
    return -1;
}

// Size of the top-level atom that starts at `at`.
std::uint32_t SizeAt(const Bytes& file, std::int64_t at) { return TByteCursor(file).U32BEAt(static_cast<std::size_t>(at)); }

// Counts matches in the raw bytes, not in parsed atoms, so the same letters inside a payload would
// count too. The search resumes one byte behind each hit, so overlapping matches are counted as
// well.
std::size_t Occurrences(const Bytes& file, const std::string& what) {
    std::size_t n = 0;
    for (auto it = file.begin(); (it = std::search(it, file.end(), what.begin(), what.end())) != file.end(); ++it) ++n;
    return n;
}

// The moov size a tag gets without padding when saved into `file`.
std::uint32_t NewMoovSize(const Bytes& file, TMP4Tag& tag) {
    TMemoryStream stream(file);
    const auto padding = tag.PaddingToWrite;
    // With no padding the moov measures just what its atoms need. The caller's value is put back
    // below because the same tag is saved again afterwards.
    tag.PaddingToWrite = 0;
    // EXPECT and not ASSERT: a fatal assertion expands to a plain return, which does not compile
    // in a function with a result.
    EXPECT_EQ(tag.SaveToStream(stream, true, false), mp4Success);
    tag.PaddingToWrite = padding;
    return SizeAt(stream.Bytes(), Where(stream.Bytes(), "moov"));
}

}  // namespace

// For each gap, the test measures the padless size n of the new moov, builds a file whose room is
// n + gap, saves, and derives from the gap which of two outcomes must follow. Room that fits
// exactly or leaves at least 10 bytes is reused and nothing moves; a rest of 1 to 9 bytes forces a
// rewrite with the padding the tag asks for.
TEST(MP4Writer, PaddingRuleReusesTheOldRoomOnlyFromTenBytesOn) {
    const Built base = Build({"b", {"moov", "mdat"}}, MetaWithItems(Items()));
    const std::uint32_t oldMoov = SizeAt(base.File, Where(base.File, "moov"));
    for (std::int64_t gap : {0, 5, 9, 10, 2000}) {
        SCOPED_TRACE(gap);
        TMP4Tag tag;
        TMemoryStream probe(base.File);
        ASSERT_EQ(tag.LoadFromStream(probe, true), mp4Success);
        // The long album makes the new moov larger than the old one, so that even with gap 0 there
        // is a free atom to build between moov and mdat.
        tag.SetText(u"\u00A9alb", std::u16string(100, u'a'));
        const std::uint32_t n = NewMoovSize(base.File, tag);
        // A file whose moov and the free atom behind it give room n + gap.
        const std::int64_t freeSize = static_cast<std::int64_t>(n) + gap - oldMoov;
        // An atom cannot be smaller than its 8-byte header. As an example, with n = 500, an old
        // moov of 400 and gap 10, the free atom gets 110 bytes and the room is 400 + 110 = 510,
        // which is n + 10.
        ASSERT_GE(freeSize, 8);
        // Same atoms and items as in the base file: the free size was worked out from the base
        // moov, so the moov here has to come out at the same size.
        const Built built = Build({"f", {"moov", "free:" + std::to_string(freeSize), "mdat"}}, MetaWithItems(Items()));
        TempCopy copy("pad.m4a", built.File);
        // Differs from all the gaps, so the moov size checked below tells reused room from freshly
        // written padding.
        tag.PaddingToWrite = 512;
        ASSERT_EQ(tag.SaveToFile(copy.Path(), true), mp4Success);
        const Bytes saved = ReadFileBytes(copy.Path());
        EXPECT_TRUE(ChunksIntact(saved, built.Markers));
        // Gaps 5 and 9 are the rewrites. 9 and 10 stand on the two sides of the limit.
        const bool inPlace = gap == 0 || gap >= 10;
        EXPECT_EQ(saved.size() == built.File.size(), inPlace);
        EXPECT_EQ(Where(saved, "mdat") == Where(built.File, "mdat"), inPlace);
        // In place the moov takes over the whole room, free atom included: gap 2000 gives n + 2000
        // and not n + 512. After a rewrite just the requested 512 bytes come on top of n.
        EXPECT_EQ(SizeAt(saved, Where(saved, "moov")), inPlace ? n + gap : n + 512);
        TMemoryStream again(saved);
        TMP4Tag back;
        ASSERT_EQ(back.LoadFromStream(again, true), mp4Success);
        EXPECT_EQ(back.GetText(u"\u00A9alb"), std::u16string(100, u'a'));
    }
}

// Compares the whole output with bytes put together by hand, so any change to the default layout
// shows up here: an ftyp of nothing but its header, then moov, udta and meta with handler, items
// and padding.
TEST(MP4Writer, EmptyStreamGetsFtypAndACompleteMoov) {
    TMemoryStream stream;
    TMP4Tag tag;
    tag.SetText(u"\u00A9nam", u"T");
    ASSERT_EQ(tag.SaveToStream(stream, true, true), mp4Success);
    const Bytes& out = stream.Bytes();
    EXPECT_EQ(TopLevel(out), (std::vector<std::string>{"ftyp@0", "moov@8"}));
    EXPECT_EQ(SizeAt(out, 0), 8u);
    const Bytes ilst = Atom("ilst", TextItem("\xA9nam", "T"));
    // 0x21 is 33, the length of the entire atom: 8 bytes of header, 8 zeros, the 8 letters
    // "mdirappl" and 9 more zeros.
    const Bytes hdlr = {0, 0, 0, 0x21, 'h', 'd', 'l', 'r', 0, 0, 0, 0, 0, 0, 0, 0, 'm',
                        'd', 'i', 'r', 'a', 'p', 'p', 'l', 0, 0, 0, 0, 0, 0, 0, 0, 0};
    // The four zeros stand in front of the children of meta and belong to no child. The free atom
    // has 4096 bytes in all, 8 of them its header, which is the padding a tag writes when
    // PaddingToWrite was not set.
    const Bytes meta = Atom("meta", Cat({Bytes(4, 0), hdlr, ilst, Atom("free", Bytes(4096 - 8, 0))}));
    EXPECT_EQ(Bytes(out.begin() + 8, out.end()), Atom("moov", Atom("udta", meta)));
}

// Goes through a meta made by the shared helper and one built here without a handler. Both must
// end with exactly one, so the writer may neither double an existing handler nor leave out a
// missing one.
TEST(MP4Writer, HandlerAddedOnlyWhenMetaHasNone) {
    const Bytes withoutHandler = Atom("udta", Atom("meta", Cat({Bytes(4, 0), Atom("ilst", Items())})));
    for (const Bytes& udta : {MetaWithItems(Items()), withoutHandler}) {
        const Built built = Build({"h", {"mdat", "moov"}}, udta);
        TMemoryStream stream(built.File);
        TMP4Tag tag;
        ASSERT_EQ(tag.LoadFromStream(stream, true), mp4Success);
        ASSERT_EQ(tag.SaveToStream(stream, true, false), mp4Success);
        // The count covers the whole file, not just the meta atom, so the builder must not put a
        // handler of its own elsewhere.
        EXPECT_EQ(Occurrences(stream.Bytes(), "hdlr"), 1u);
        EXPECT_EQ(Occurrences(stream.Bytes(), "mdirappl"), 1u);
    }
}

// One unknown atom sits on each level the writer rebuilds: in moov, in udta and in meta. The free
// atoms beside them are not checked, since padding may be dropped or resized.
TEST(MP4Writer, UnknownAtomsAreKeptByteForByte) {
    const Bytes keep1 = Atom("abcd", Str("moov child"));
    const Bytes keep2 = Atom("chpl", Str("udta child"));
    const Bytes keep3 = Atom("keys", Str("meta child"));
    const Bytes udta = Atom("udta", Cat({keep2, Atom("meta", Cat({Bytes(4, 0), keep3, Atom("ilst", Items()),
                                                                    Atom("free", Bytes(30, 0))})),
                                         Atom("free", Bytes(10, 0))}));
    Built built = Build({"k", {"mdat", "moov"}}, Cat({udta, keep1}));
    TMemoryStream stream(built.File);
    TMP4Tag tag;
    ASSERT_EQ(tag.LoadFromStream(stream, true), mp4Success);
    ASSERT_EQ(tag.SaveToStream(stream, true, false), mp4Success);
    // The search string is the complete atom with its size field, so a changed length or a second
    // copy fails the test just as a lost atom does.
    for (const Bytes& kept : {keep1, keep2, keep3})
        EXPECT_EQ(Occurrences(stream.Bytes(), std::string(kept.begin(), kept.end())), 1u);
}

// An empty stream is given an ftyp, but one that already holds something else is not: a lone mdat
// is refused and keeps its bytes, and so is a file that starts with an ID3 header.
TEST(MP4Writer, NotMP4IsLeftAlone) {
    const Bytes bytes = Atom("mdat", Bytes(50, 7));
    TMemoryStream stream(bytes);
    TMP4Tag tag;
    tag.SetText(u"\u00A9nam", u"T");
    EXPECT_EQ(tag.SaveToStream(stream, true, true), mp4NotMP4);
    EXPECT_EQ(stream.Bytes(), bytes);
    TempCopy copy("x.mp3", Str("ID3\x03\0\0\0\0\0\0 not mp4"));
    EXPECT_EQ(tag.SaveToFile(copy.Path(), true), mp4NotMP4);
    EXPECT_EQ(ReadFileBytes(copy.Path()), Str("ID3\x03\0\0\0\0\0\0 not mp4"));
}

// Saves that would move media data the offsets of which cannot be repaired
// are refused before anything is written.
TEST(MP4Writer, RefusalsLeaveTheFileAsItWas) {
    // Overwrites the table's name and body in place and returns the damaged file. The body has to
    // be as long as the builder's own, which is 20 bytes for three 32-bit entries: 4 of version
    // and flags, 4 of count and 3 * 4 of offsets. A longer one would run into the atom behind it.
    auto withTable = [](const std::string& name, const Bytes& tableBody) {
        Built b = Build({"r", {"moov", "mdat"}}, MetaWithItems(Items()));
        // Swap the builder's table for the given one (same size keeps every size right).
        const std::string stco = "stco";
        auto at = std::search(b.File.begin(), b.File.end(), stco.begin(), stco.end());
        std::copy(name.begin(), name.end(), at);
        std::copy(tableBody.begin(), tableBody.end(), at + 4);
        return b.File;
    };
    TByteBuilder tooMany;  // claims more entries than it holds
    // The count says 4, but only the three entries 1, 2 and 3 follow.
    tooMany.U32BE(0).U32BE(4).U32BE(1).U32BE(2).U32BE(3);
    TByteBuilder co64TooMany;
    // Also 20 bytes: the count of 3 would need 24 bytes of 64-bit offsets, while 12 are there.
    co64TooMany.U32BE(0).U32BE(3).U64BE(1).U32BE(0);
    // The chunk table of this file is in order. What stands in the way is the moof appended behind
    // the media data, which makes the layout one the writer does not shift.
    Built fragmented = Build({"frag", {"moov", "mdat"}}, MetaWithItems(Items()));
    const Bytes moof = Atom("moof", Atom("mfhd", Bytes(8, 0)));
    fragmented.File.insert(fragmented.File.end(), moof.begin(), moof.end());

    struct Case {
        const char* Name;
        Bytes File;
        int Result;
    } cases[] = {
        {"stco count beyond its table", withTable("stco", tooMany.Release()), mp4ChunkOffset32Failed},
        {"co64 count beyond its table", withTable("co64", co64TooMany.Release()), mp4ChunkOffset64Failed},
        {"fragmented", fragmented.File, mp4LayoutRefused},
    };
    // Each file is tried through SaveToFile and through SaveToStream, which must agree on the
    // result code and leave the input as it was.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TempCopy copy("refused.m4a", c.File);
        TMP4Tag tag;
        // The damage is in the layout and not in the metadata, so loading succeeds and the refusal
        // has to come from the save.
        ASSERT_EQ(tag.LoadFromFile(copy.Path()), mp4Success);
        // 500 letters need more room than the old moov has, so the media data would have to move.
        tag.SetText(u"\u00A9alb", std::u16string(500, u'z'));
        EXPECT_EQ(tag.SaveToFile(copy.Path(), true), c.Result);
        EXPECT_EQ(ReadFileBytes(copy.Path()), c.File);
        // The folder holds the refused file alone, so no temporary file is left behind either.
        EXPECT_EQ(ListFolder(copy.Path().parent_path()), std::vector<std::string>{"refused.m4a"});
        TMemoryStream stream(c.File);
        EXPECT_EQ(tag.SaveToStream(stream, true, true), c.Result);
        EXPECT_EQ(stream.Bytes(), c.File);
    }
    // What fits in place is written even into a fragmented file: nothing moves.
    TempCopy copy("frag.m4a", fragmented.File);
    TMP4Tag tag;
    ASSERT_EQ(tag.LoadFromFile(copy.Path()), mp4Success);
    // Dropping an item makes the tag smaller than its old room, so the save needs no offsets
    // repaired.
    tag.DeleteAtom(u"\u00A9ART");
    ASSERT_EQ(tag.SaveToFile(copy.Path(), true), mp4Success);
    EXPECT_EQ(ReadFileBytes(copy.Path()).size(), fragmented.File.size());
}

TEST(MP4Writer, OffsetsThatOutgrow32BitsTurnTheTablesIntoCo64) {
    // The table holds offsets just below 4 GiB that the move pushes past it.
    Built built = Build({"o", {"moov", "mdat"}}, MetaWithItems(Items()));
    const std::string stco = "stco";
    auto at = std::search(built.File.begin(), built.File.end(), stco.begin(), stco.end());
    ASSERT_NE(at, built.File.end());
    TByteBuilder high;
    // The body of the builder's table with new offsets: version and flags, a count of 3, then the
    // entries. The third offset stays within 32 bits after the move, but it shares a table with
    // the other two and is widened with them.
    high.U32BE(0).U32BE(3).U32BE(0xFFFFFFF0u).U32BE(0xFFFFFFF8u).U32BE(0x80000000u);
    std::copy(high.Data().begin(), high.Data().end(), at + 4);
    // Held as 64-bit values so that the expected sums below do not wrap: 0xFFFFFFF0 moved by 0x20
    // is 0x100000010.
    const std::uint64_t before[] = {0xFFFFFFF0u, 0xFFFFFFF8u, 0x80000000u};
    TempCopy copy("wide.m4a", built.File);
    TMP4Tag tag;
    ASSERT_EQ(tag.LoadFromFile(copy.Path()), mp4Success);
    tag.SetText(u"\u00A9alb", std::u16string(500, u'z'));
    ASSERT_EQ(tag.SaveToFile(copy.Path(), true), mp4Success);
    const Bytes saved = ReadFileBytes(copy.Path());
    EXPECT_EQ(Occurrences(saved, "stco"), 0u);
    EXPECT_EQ(Occurrences(saved, "co64"), 1u);
    // The distance is taken from the saved file, so it includes the growth of the table itself:
    // three entries going from 4 to 8 bytes add 12 bytes in front of the media data. Offsets
    // corrected by the growth of the tag alone would be 12 short.
    const std::int64_t moved = Where(saved, "mdat") - Where(built.File, "mdat");
    ASSERT_GT(moved, 0);
    const auto offsets = ChunkOffsets(saved);
    ASSERT_EQ(offsets.size(), 3u);
    // The offsets point far outside this small file, so the arithmetic is compared here and not
    // the media bytes behind them.
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(offsets[i], before[i] + static_cast<std::uint64_t>(moved));
    TMP4Tag back;
    ASSERT_EQ(back.LoadFromFile(copy.Path()), mp4Success);
    EXPECT_EQ(back.GetText(u"\u00A9alb"), std::u16string(500, u'z'));
}

// A tag that was not read completely must not replace the one in the file, because the save would
// lose whatever was left unread. The first half gets there through damage, the second through an
// option.
TEST(MP4Writer, DamagedMetadataOrSkippedPicturesAreNotWrittenOver) {
    // The second item holds a child smaller than its header.
    const Bytes broken = Atom("\xA9" "alb", Cat({Bytes{0, 0, 0, 4}, Str("data")}));
    const Built built = Build({"d", {"moov", "mdat"}}, MetaWithItems(Cat({TextItem("\xA9nam", "T"), broken})));
    TempCopy copy("damaged.m4a", built.File);
    TMP4Tag tag;
    // The error code does not mean an empty tag: items read before the damage stay available, and
    // PartlyRead marks the state that blocks the save.
    EXPECT_EQ(tag.LoadFromFile(copy.Path()), mp4ReadError);
    EXPECT_TRUE(tag.PartlyRead());
    EXPECT_EQ(tag.GetText(u"\u00A9nam"), u"T");
    EXPECT_EQ(tag.SaveToFile(copy.Path(), false), mp4ReadError);
    EXPECT_EQ(ReadFileBytes(copy.Path()), built.File);

    const Built covers = Build({"c", {"moov", "mdat"}}, MetaWithItems(Cat({Items(), Item("covr", 13, Bytes(64, 1))})));
    TempCopy coverCopy("covers.m4a", covers.File);
    TMP4Tag noPictures;
    // The load itself succeeds, since skipping pictures was asked for. Only the save is refused,
    // because it would drop the cover.
    noPictures.ParseCoverArts = false;
    ASSERT_EQ(noPictures.LoadFromFile(coverCopy.Path()), mp4Success);
    EXPECT_EQ(noPictures.SaveToFile(coverCopy.Path(), false), mp4ReadError);
    EXPECT_EQ(ReadFileBytes(coverCopy.Path()), covers.File);
    // Deleting the pictures by name settles what is to become of them, so nothing unread stands in
    // the way any more and the same tag can be saved.
    noPictures.DeleteAtom(u"covr");
    EXPECT_EQ(noPictures.SaveToFile(coverCopy.Path(), false), mp4Success);
}

TEST(MP4Writer, FailedRewriteKeepsTheOldBytesAndNoTemporaryFile) {
    const Built built = Build({"m", {"moov", "mdat"}}, MetaWithItems(Items()));
    TempCopy copy("full.m4a", built.File);
    TMP4Tag tag;
    ASSERT_EQ(tag.LoadFromFile(copy.Path()), mp4Success);
    tag.SetText(u"\u00A9alb", std::u16string(2000, u'q'));
    {
        // The limit allows 100 bytes more than the old file while the new text alone needs 2000,
        // so the write fails. It applies to this block only: the same tag has to be saved with
        // success further down.
        FileSizeLimit limit(built.File.size() + 100);
        EXPECT_EQ(tag.SaveToFile(copy.Path(), true), mp4WriteError);
    }
    EXPECT_EQ(ReadFileBytes(copy.Path()), built.File);
    EXPECT_EQ(ListFolder(copy.Path().parent_path()), std::vector<std::string>{"full.m4a"});
    ASSERT_EQ(tag.SaveToFile(copy.Path(), true), mp4Success);
    EXPECT_EQ(ListFolder(copy.Path().parent_path()), std::vector<std::string>{"full.m4a"});
}

// Both ways of saving have to restore the date. 20 letters fit into the 300 spare bytes and are
// written in place, 900 do not and force a rewrite.
TEST(MP4Writer, ModificationTimeKeptExactlyWhenAsked) {
    for (bool rewrite : {false, true}) {
        const Built built = Build({"t", {"moov", "free:300", "mdat"}}, MetaWithItems(Items()));
        TempCopy copy("time.m4a", built.File);
        // The nanosecond part is not a round number, so a date restored to the second or
        // microsecond would be noticed.
        const timespec stamp{1600000000, 123456789};
        ASSERT_TRUE(SetFileModificationTime(copy.Path(), stamp));
        TMP4Tag tag;
        ASSERT_EQ(tag.LoadFromFile(copy.Path()), mp4Success);
        tag.PreserveFileDateTime = true;
        tag.SetText(u"\u00A9alb", std::u16string(rewrite ? 900 : 20, u'd'));
        ASSERT_EQ(tag.SaveToFile(copy.Path(), true), mp4Success);
        // Confirms that the intended way was taken: the file keeps its size exactly when it was
        // written in place.
        EXPECT_EQ(ReadFileBytes(copy.Path()).size() == built.File.size(), !rewrite);
        const auto after = GetFileModificationTime(copy.Path());
        ASSERT_TRUE(after);
        EXPECT_EQ(after->tv_sec, stamp.tv_sec);
        EXPECT_EQ(after->tv_nsec, stamp.tv_nsec);
    }
}

// Without a hook, or with an answer other than 1 or 2, the file stays closed to writing. Answer 1
// writes and leaves the file writable, answer 2 writes and makes it read-only again.
TEST(MP4Writer, ReadOnlyFilesAskTheHook) {
    const Built built = Build({"ro", {"moov", "mdat"}}, MetaWithItems(Items()));
    struct Case {
        bool HookSet;
        int Answer;
        int Result;
        bool ReadOnlyAfter;
    } cases[] = {{false, 0, mp4CannotOpen, true}, {true, 0, mp4CannotOpen, true}, {true, 5, mp4CannotOpen, true},
                 {true, 1, mp4Success, false},    {true, 2, mp4Success, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Answer);
        TempCopy copy("ro.m4a", built.File);
        ASSERT_TRUE(SetFileReadOnly(copy.Path(), true));
        if (c.HookSet) MP4ReadOnlyHook = [&](const std::filesystem::path&, int, int& answer) { answer = c.Answer; };
        TMP4Tag tag;
        ASSERT_EQ(tag.LoadFromFile(copy.Path()), mp4Success);
        tag.SetText(u"\u00A9nam", u"New");
        EXPECT_EQ(tag.SaveToFile(copy.Path(), false), c.Result);
        // The hook is global and its lambda refers to this pass's case, so it has to be cleared
        // before the loop moves on; the case without a hook and later tests rely on that too.
        MP4ReadOnlyHook = nullptr;
        EXPECT_EQ(FileIsReadOnly(copy.Path()), c.ReadOnlyAfter);
        // The new title differs from the old one, so a successful save must change the bytes and a
        // refused one must not.
        EXPECT_EQ(ReadFileBytes(copy.Path()) == built.File, c.Result != mp4Success);
    }
}

// The same call is made with its two keep arguments set and then cleared. Set, they leave two
// items of the tag; cleared, the file has no tag at all and its Xtra entries are gone as well.
TEST(MP4Writer, RemovalKeepsOnlyTheGaplessAndToolItems) {
    TempCopy copy("mp4/mutagen.m4a");
    ASSERT_EQ(RemoveMP4TagFromFile(copy.Path(), false, true, true, 0, false), mp4Success);
    TMP4Tag tag;
    ASSERT_EQ(tag.LoadFromFile(copy.Path()), mp4Success);
    ASSERT_EQ(tag.Count(), 2);
    EXPECT_EQ(tag.GetText(u"\u00A9too"), u"mutagen");
    EXPECT_EQ(tag.GetCommon(u"iTunSMPB", u"com.apple.iTunes"), u" 00000000 00000840 000001C0 0000000000005AC0");
    EXPECT_EQ(tag.CoverArtCount(), 0);

    TempCopy xtra("mp4/xtra.m4a");
    ASSERT_EQ(RemoveMP4TagFromFile(xtra.Path(), false, false, false, 0, false), mp4Success);
    TMP4Tag empty;
    EXPECT_EQ(empty.LoadFromFile(xtra.Path()), mp4NoTag);
    EXPECT_TRUE(empty.Xtras.empty());
    EXPECT_EQ(RemoveMP4TagFromFile("/nonexistent.m4a", false, true, true, 0, false), mp4CannotOpen);
}

// A size 0 runs to the end of the file only on the last top-level atom. Where
// it stands anywhere else (its "end" would swallow the media data or hide the
// moov), saves and removals refuse and the file stays as it was; an open
// atom behind the moov is kept byte for byte and never taken as free room.
TEST(MP4Writer, SizeZeroRunsToTheEndOnlyOnTheLastAtom) {
    // Takes the file by value, so the shared originals stay usable for the other cases. Only the
    // four size bytes are cleared; name and body stay in place.
    auto zeroAt = [](Bytes file, const std::string& name) {
        const std::int64_t at = Where(file, name);
        std::fill_n(file.begin() + at, 4, 0);
        return file;
    };
    const Built moovFirst = Build({"mf", {"moov", "free:64", "mdat"}}, MetaWithItems(Items()));
    const Built moovLast = Build({"ml", {"mdat", "moov"}}, MetaWithItems(Items()));
    // A moov of size 0 whose body holds the media data and no chunk table.
    const Bytes untracked = Cat({Atom("ftyp", Str("M4A \0\0\0\0")), Bytes{0, 0, 0, 0}, Str("moov"), MetaWithItems(Items()),
                                 Atom("mdat", Bytes(64, 7))});
    // Written holds the verdict for saving and for removal alike. Markers are what the chunk
    // offsets must still lead to afterwards; the case without tables has none.
    struct Case {
        const char* Name;
        Bytes File;
        std::vector<std::string> Markers;
        bool Written;
    } cases[] = {
        {"moov of size 0 before mdat", zeroAt(moovFirst.File, "moov"), moovFirst.Markers, false},
        {"moov of size 0 holding mdat, no tables", untracked, {}, false},
        {"mdat of size 0 before moov", zeroAt(moovLast.File, "mdat"), moovLast.Markers, false},
        {"ftyp of size 0", zeroAt(moovFirst.File, "ftyp"), moovFirst.Markers, false},
        {"free of size 0 between moov and mdat", zeroAt(moovFirst.File, "free"), moovFirst.Markers, true},
        {"mdat of size 0 last", Build({"z", {"moov", "mdat"}, false, true}, MetaWithItems(Items())).File,
         moovFirst.Markers, true},
        {"moov of size 0 last", zeroAt(moovLast.File, "moov"), moovLast.Markers, true},
    };
    for (const auto& c : cases) {
        for (bool keepPadding : {false, true}) {
            // The short text can fit into existing room, the 700 letters cannot, so each layout is
            // tried both with and without moving data.
            for (const std::string& text : {std::string("short"), std::string(700, 'L')}) {
                SCOPED_TRACE(std::string(c.Name) + (keepPadding ? ", keeping padding" : "") + ", " +
                             std::to_string(text.size()));
                TempCopy copy("zero.m4a", c.File);
                TMP4Tag tag;
                // The result is left open on purpose, since what counts for the refused layouts is
                // what the save does.
                tag.LoadFromFile(copy.Path());
                tag.SetText(u"\u00A9alb", Utf8ToUtf16(text));
                const int saved = tag.SaveToFile(copy.Path(), keepPadding);
                TMemoryStream stream(c.File);
                // The stream gets the same input as the file did, so both ways must give the same
                // code and the same bytes.
                EXPECT_EQ(tag.SaveToStream(stream, true, keepPadding), saved);
                EXPECT_EQ(stream.Bytes(), ReadFileBytes(copy.Path()));
                if (!c.Written) {
                    EXPECT_EQ(saved, mp4ReadError);
                    EXPECT_TRUE(ReadFileBytes(copy.Path()) == c.File);
                    continue;
                }
                ASSERT_EQ(saved, mp4Success);
                std::string why;
                EXPECT_TRUE(ChunksIntact(ReadFileBytes(copy.Path()), c.Markers, &why)) << why;
                TMP4Tag back;
                ASSERT_EQ(back.LoadFromFile(copy.Path()), mp4Success);
                EXPECT_EQ(back.GetText(u"\u00A9alb"), Utf8ToUtf16(text));
            }
        }
        SCOPED_TRACE(c.Name);
        // A new copy, because the ones above have already been saved to. Removal has to accept and
        // refuse the same layouts as saving does.
        TempCopy removed("zero.m4a", c.File);
        EXPECT_EQ(RemoveMP4TagFromFile(removed.Path(), false, true, true, 0, false) == mp4Success, c.Written);
        if (!c.Written) EXPECT_TRUE(ReadFileBytes(removed.Path()) == c.File);
        else EXPECT_TRUE(ChunksIntact(ReadFileBytes(removed.Path()), c.Markers));
    }
}
