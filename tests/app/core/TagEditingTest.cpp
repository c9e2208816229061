// The editing rules without widgets: pending edits with the placeholder,
// the cover change, undo snapshots, saving the modified records (with the
// library's results injected) and the error report's text.
#include "app/core/AppPaths.h"
#include "app/core/FileList.h"
#include "app/core/TagEditing.h"
#include "app/core/TagService.h"
#include "support/AppTestSupport.h"
#include "support/TestSupport.h"
#include "taglib/core/Tags.h"

#include <gtest/gtest.h>

#include <QFile>

#include <filesystem>
#include <functional>

using namespace testsupport;
namespace fs = std::filesystem;

namespace {

// Edits that keep every field: the panel of several files that all differ.
TPendingEdits KeepEverything() {
    TPendingEdits edits;
    // A field holding KeepPlaceholder makes ApplyPendingEdits leave the record's own value alone,
    // while an empty text would clear it. Tests start from this state and overwrite only the
    // entries they want to change.
    edits.Texts.fill(KeepPlaceholder);
    return edits;
}

// Finds a field's slot by comparing member pointers, so tests can name a field without depending
// on the order of EditableFields. The same index is used for TPendingEdits::Texts, which must stay
// parallel to that table. A member that isn't in the table also yields 0, the first slot, so pass
// listed members only.
std::size_t FieldIndex(QString TAudioTag::*member) {
    for (std::size_t i = 0; i < EditableFields.size(); ++i)
        if (EditableFields[i].Member == member) return i;
    return 0;
}

TAudioTag Record(const QString& path, const char* title, const char* album) {
    // Only path, title and album are set. FileType isn't derived from the path, and Modified keeps
    // its default, so a later true value comes from the code under test.
    TAudioTag t;
    t.FileName = path;
    t.Title = QString::fromUtf8(title);
    t.Album = QString::fromUtf8(album);
    return t;
}

}  // namespace

// The three titles differ, so a value copied from one record into another would show. The albums
// differ too, by letter case or by being empty, yet all must end up as the one new text.
TEST(PendingEdits, PlaceholderKeepsEachRecordsOwnValue) {
    QList<TAudioTag> records = {Record("/m/a.mp3", "A", "Old"), Record("/m/b.mp3", "B", "old"),
                                Record("/m/c.mp3", "C", "")};
    // The line break inside the comment must come through unchanged, since a kept field isn't
    // rewritten or normalised.
    records[1].Comment = QStringLiteral("keep me\r\nplease");
    TPendingEdits edits = KeepEverything();
    edits.Texts[FieldIndex(&TAudioTag::Album)] = QStringLiteral("New Album");
    edits.Texts[FieldIndex(&TAudioTag::Genre)] = QString();  // emptied by the user
    edits.Texts[FieldIndex(&TAudioTag::Year)] = QStringLiteral(" 1999 ");  // taken as it stands
    for (TAudioTag& r : records) {
        // Genre needs a value first; otherwise an empty result wouldn't prove that the empty text
        // cleared it.
        r.Genre = QStringLiteral("Pop");
        const TAudioTag before = r;
        ApplyPendingEdits(edits, r);
        EXPECT_TRUE(r.Modified);
        EXPECT_EQ(r.Album, u"New Album");
        EXPECT_TRUE(r.Genre.isEmpty());
        EXPECT_EQ(r.Year, u" 1999 ");
        EXPECT_EQ(r.Title, before.Title);
        EXPECT_EQ(r.Comment, before.Comment);
        EXPECT_EQ(r.FileName, before.FileName);
    }
    // The placeholder is recognised exactly, letter case included.
    QString field = QStringLiteral("x");
    // In capitals the word is ordinary text and replaces "x". The real placeholder then leaves the
    // field alone, so the result of the first call is still there after the second.
    AssignUnlessKeep(QStringLiteral("<KEEP>"), field);
    EXPECT_EQ(field, u"<KEEP>");
    AssignUnlessKeep(KeepPlaceholder, field);
    EXPECT_EQ(field, u"<KEEP>");
}

TEST(PendingEdits, CoverIsReplacedOrClearedOnlyWhenAsked) {
    const QByteArray png = FixtureBytes("app/cover.png");
    const QByteArray jpeg = FixtureBytes("app/cover.jpg");
    // With an empty fixture, a loaded picture and a cleared one would look the same and the checks
    // below would prove nothing.
    ASSERT_FALSE(png.isEmpty());
    ASSERT_FALSE(jpeg.isEmpty());
    TAudioTag withPng = Record("/m/a.mp3", "A", "");
    withPng.CoverData = png;
    withPng.CoverMime = QStringLiteral("image/png");
    TAudioTag withOddMime = Record("/m/b.mp3", "B", "");
    withOddMime.CoverData = jpeg;
    withOddMime.CoverMime = QStringLiteral("image/jpg");  // as another program wrote it
    TAudioTag without = Record("/m/c.mp3", "C", "");

    // Unchanged: each keeps its own bytes and MIME type, untouched.
    for (TAudioTag* r : {&withPng, &withOddMime, &without}) {
        // Working on a copy leaves the original available for comparison and for the second half
        // of the test.
        TAudioTag copy = *r;
        ApplyPendingEdits(KeepEverything(), copy);
        EXPECT_EQ(copy.CoverData, r->CoverData);
        EXPECT_EQ(copy.CoverMime, r->CoverMime);
    }

    TPendingEdits loaded = KeepEverything();
    loaded.Cover = TCoverEdit::Loaded;
    loaded.CoverData = jpeg;
    // The MIME type comes from the bytes, and the edit carries it along with them.
    // ApplyPendingEdits must set both, or a record that held the PNG would end up with JPEG bytes
    // labelled as PNG.
    loaded.CoverMime = PictureMimeType(jpeg);
    TPendingEdits cleared = KeepEverything();
    cleared.Cover = TCoverEdit::Cleared;
    // The loop variable is a copy, and both edits hit the same copy in turn: first a picture
    // replaces or fills the cover, then clearing removes it. Starting with and without a picture
    // covers both cases.
    for (TAudioTag r : {withPng, without}) {
        ApplyPendingEdits(loaded, r);
        EXPECT_EQ(r.CoverData, jpeg);
        EXPECT_EQ(r.CoverMime, u"image/jpeg");
        ApplyPendingEdits(cleared, r);
        EXPECT_TRUE(r.CoverData.isEmpty());
        EXPECT_TRUE(r.CoverMime.isEmpty());
    }
}

TEST(PendingEdits, ClearTagFieldsEmptiesFieldsAndPicture) {
    TAudioTag t;
    t.FileName = QStringLiteral("/m/a.mp3");
    t.FileType = aftMP3;
    t.DurationSec = 61;
    // Walks the table through member pointers, so a field added to EditableFields is covered here
    // without changing the test.
    for (const TEditableField& f : EditableFields) t.*f.Member = QStringLiteral("v");
    t.CoverData = FixtureBytes("app/cover.jpg");
    t.CoverMime = QStringLiteral("image/jpeg");
    ClearTagFields(t);
    // IsAudioTagEmpty ignores the MIME type, so that needs its own check on the next line.
    EXPECT_TRUE(IsAudioTagEmpty(t));
    EXPECT_TRUE(t.CoverMime.isEmpty());
    EXPECT_TRUE(t.Modified);
    // Path and duration describe the file rather than its tag, so clearing must not touch them.
    EXPECT_EQ(t.FileName, u"/m/a.mp3");
    EXPECT_EQ(t.DurationSec, 61);
}

TEST(PictureMimeType, ByContent) {
    EXPECT_EQ(PictureMimeType(FixtureBytes("app/cover.jpg")), u"image/jpeg");
    EXPECT_EQ(PictureMimeType(FixtureBytes("app/cover.png")), u"image/png");
    // The length is passed explicitly because the data holds zero bytes, at which the constructor
    // for plain C strings would stop.
    EXPECT_EQ(PictureMimeType(QByteArray("BM\x3e\0\0\0", 6)), u"image/bmp");
    EXPECT_EQ(PictureMimeType(QByteArray("GIF89a")), u"image/gif");
    // Unrecognised or missing content gives an empty type, not a generic one.
    EXPECT_TRUE(PictureMimeType(QByteArray("text")).isEmpty());
    EXPECT_TRUE(PictureMimeType(QByteArray()).isEmpty());
}

TEST(UndoStack, KeepsTheNewestThirty) {
    TUndoStack stack;
    EXPECT_TRUE(stack.IsEmpty());
    EXPECT_FALSE(stack.Pop());
    // Pushes 31 snapshots, one more than the stack holds, so the one for "/m/1.mp3" falls out.
    for (int i = 1; i <= 31; ++i) stack.Push({{QStringLiteral("/m/%1.mp3").arg(i)}, {TAudioTag()}});
    EXPECT_EQ(stack.Count(), 30);
    // Pop returns the newest first: 31 down to 2 makes exactly 30 items.
    for (int i = 31; i >= 2; --i) {
        const auto item = stack.Pop();
        ASSERT_TRUE(item);
        EXPECT_EQ(item->Files, QStringList{QStringLiteral("/m/%1.mp3").arg(i)});
    }
    EXPECT_TRUE(stack.IsEmpty());
    EXPECT_FALSE(stack.Pop());  // the first snapshot was dropped
}

TEST(UndoStack, SnapshotRestoresRecordsByPath) {
    TTagCache cache;
    QStringList order = {"/m/a.mp3", "/m/b.mp3"};
    cache.insert("/m/a.mp3", Record("/m/a.mp3", "A", "X"));
    cache.insert("/m/b.mp3", Record("/m/b.mp3", "B", "Y"));
    // One path is cached and one isn't. Tags runs parallel to Files, so the uncached path still
    // needs an entry.
    const TUndoItem item = MakeUndoItem({"/m/b.mp3", "/other/c.mp3"}, cache);
    ASSERT_EQ(item.Tags.size(), 2);
    EXPECT_EQ(item.Tags[0].Title, u"B");
    EXPECT_EQ(item.Tags[1], TAudioTag());  // not cached: the blank record

    cache["/m/b.mp3"].Title = QStringLiteral("changed");
    // This record isn't part of the snapshot, so restoring must not bring it back into the cache
    // or the order.
    cache.remove("/m/a.mp3");
    order.removeOne("/m/a.mp3");
    RestoreUndoItem(item, cache, order);
    EXPECT_EQ(cache["/m/b.mp3"].Title, u"B");
    // Restored records are marked modified although the snapshot was taken from an unmodified one,
    // because SaveModifiedRecords writes only marked records.
    EXPECT_TRUE(cache["/m/b.mp3"].Modified);
    EXPECT_TRUE(cache["/other/c.mp3"].Modified);
    // The blank record goes into the cache as it is; its path exists only as the key.
    EXPECT_TRUE(cache["/other/c.mp3"].FileName.isEmpty());
    // A restored path that the list lacks is appended, while one already there isn't added twice.
    EXPECT_EQ(order, (QStringList{"/m/b.mp3", "/other/c.mp3"}));
}

TEST(ErrorReport, TextHasOneTabSeparatedLinePerFailure) {
    EXPECT_TRUE(ErrorReportText({}).isEmpty());
    const QList<TErrorItem> errors = {{"/m/a.mp3", "File not found."}, {"/m/b.mp3", "odd\tmessage"},
                                      {"/m/c.mp3", "Vantrel save error: 7"}};
    // A tab inside a message isn't escaped, and the last line ends with CR LF like the others.
    EXPECT_EQ(ErrorReportText(errors),
              u"/m/a.mp3\tFile not found.\r\n/m/b.mp3\todd\tmessage\r\n/m/c.mp3\tVantrel save error: 7\r\n");
}

// ---------------------------------------------------------------------------
// Saving a batch through the tag service with the library's results injected.

namespace {

// What one save handed to the library.
struct TWritten {
    std::u16string Title, Album;
    std::u16string CoverMime;
    std::vector<std::uint8_t> Cover;
};

}  // namespace

TEST(SaveModifiedRecords, BatchWithFailuresSavesTheOthers) {
    TempDir dir;
    const QByteArray png = FixtureBytes("app/cover.png");
    TTagCache cache;
    QStringList order;
    // The position in this list is the index into order used below: 0 a, 1 gone, 2 b, 3 locked, 4
    // untouched.
    for (const char* name : {"a.mp3", "gone.mp3", "b.mp3", "locked.mp3", "untouched.mp3"}) {
        const QString path = FromPath(dir / name);
        WriteFileBytes(dir / name, BytesOf("audio"));
        TAudioTag t = Record(path, name, "Old");
        t.CoverData = png;
        t.CoverMime = QStringLiteral("image/png");
        cache.insert(path, t);
        order << path;
    }
    fs::remove(dir / "gone.mp3");

    // Three selected files edited at once: only the album changes.
    TPendingEdits edits = KeepEverything();
    edits.Texts[FieldIndex(&TAudioTag::Album)] = QStringLiteral("New");
    // Marks the records at 0 to 3 as modified and leaves the one at 4 alone, so the save has to
    // skip it.
    for (const QString& path : {order[0], order[1], order[2], order[3]}) ApplyPendingEdits(edits, cache[path]);

    TScriptedService service;
    std::map<std::string, TWritten> written;
    service.OnSave = [&](TTags& tags, const fs::path& f) {
        if (f.filename() == "locked.mp3") return 5;  // the library refuses the file
        TWritten w{tags.GetText(u"TITLE"), tags.GetText(u"ALBUM"), {}, {}};
        // The picture is recorded only when there is exactly one; with none or several, the
        // comparison with the PNG below fails.
        if (tags.CoverArtCount() == 1) {
            w.CoverMime = tags.CoverArts[0]->MIMEType;
            w.Cover = tags.CoverArts[0]->Stream.Bytes();
        }
        written[f.filename().string()] = w;
        return 0;
    };
    const TSaveReport report = SaveModifiedRecords(service, cache, order);

    EXPECT_EQ(report.Saved, 2);
    ASSERT_EQ(report.Errors.size(), 2);
    // Errors come in the list's order, so the missing file precedes the refused one, and the save
    // goes on after each.
    EXPECT_EQ(report.Errors[0], (TErrorItem{order[1], "File not found."}));
    EXPECT_EQ(report.Errors[1], (TErrorItem{order[3], "Vantrel save error: 5"}));
    // This must stop the test on a mismatch, because the lookup by name below would insert a blank
    // entry for a missing file.
    ASSERT_EQ(written.size(), 2u);  // the unmodified record is not written
    for (const char* name : {"a.mp3", "b.mp3"}) {
        const TWritten& w = written[name];
        EXPECT_EQ(w.Title, QString::fromUtf8(name).toStdU16String());
        EXPECT_EQ(w.Album, u"New");
        // The picture nobody changed goes back as it was: PNG bytes labelled PNG.
        EXPECT_EQ(w.CoverMime, u"image/png");
        EXPECT_EQ(w.Cover, std::vector<std::uint8_t>(png.begin(), png.end()));
    }
    // Only a successful save clears the mark; the failed records keep theirs and their edits.
    EXPECT_FALSE(cache[order[0]].Modified);
    EXPECT_TRUE(cache[order[1]].Modified);
    EXPECT_FALSE(cache[order[2]].Modified);
    EXPECT_TRUE(cache[order[3]].Modified);  // kept for another try
    EXPECT_FALSE(cache[order[4]].Modified);
    // No backup is left beside any file.
    EXPECT_EQ(ListFolder(dir.Path()), (std::vector<std::string>{"a.mp3", "b.mp3", "locked.mp3", "untouched.mp3"}));

    // Nothing is modified any more but the failures: a second save retries only those.
    written.clear();
    const TSaveReport again = SaveModifiedRecords(service, cache, order);
    // The script is unchanged, so both failures repeat. The refusal returns before anything is
    // recorded, which leaves written empty.
    EXPECT_EQ(again.Saved, 0);
    EXPECT_EQ(again.Errors.size(), 2);
    EXPECT_TRUE(written.empty());
}
