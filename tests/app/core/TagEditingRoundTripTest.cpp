// Edit, save, undo and remove sequences through the real tag service and tag
// library on copies of MP3 fixtures, checked by loading the files again and,
// where it matters, with mutagen and the audio's checksum.
#include "app/core/AppPaths.h"
#include "app/core/FileList.h"
#include "app/core/TagEditing.h"
#include "app/core/TagService.h"
#include "platform/rtl/FileUtils.h"
#include "support/AppTestSupport.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QFile>

#include <filesystem>

using namespace testsupport;
namespace fs = std::filesystem;

namespace {

// Edits tags of copied MP3 files in memory, saves them and reads the files again to see what
// reached the disk. TFolder holds the shared state: Cache has the records as edited, Order the
// file sequence and Undo the snapshots. Control runs from a snapshot through the edit of cached
// records to Save, and undo goes the same way back, restoring the records and saving again.
// FieldIndex finds the slot of a tag field in EditableFields, which is also its slot in the Texts
// of the pending edits.
std::size_t FieldIndex(QString TAudioTag::*member) {
    for (std::size_t i = 0; i < EditableFields.size(); ++i)
        if (EditableFields[i].Member == member) return i;
    return 0;
}

// Starts with every text set to the placeholder, so a test names only the fields it changes.
// Leaving a text empty instead would delete that field from the files.
TPendingEdits KeepEverything() {
    TPendingEdits edits;
    edits.Texts.fill(KeepPlaceholder);
    return edits;
}

// The fixture folder copied to a temporary folder and loaded as the main
// window loads it: one record per file, in scan order.
struct TFolder {
    // As the first member it is destroyed last, after the service and the records that refer to
    // its files.
    TempDir Dir;
    TTagService Service;
    // Tags by path, as edited so far. They can differ from the files until Save runs.
    TTagCache Cache;
    QStringList Order;
    TUndoStack Undo;

    // Uses EXPECT because gtest's ASSERT macros return from the function and cannot be used in a
    // constructor.
    TFolder() {
        for (const char* name : {"beat one.mp3", "calm.mp3", "Song.MP3"}) {
            fs::copy_file(FixturePath(std::string("app/music/") + name), Dir / name);
            const QString path = FromPath(Dir / name);
            TAudioTag tag;
            EXPECT_TRUE(Service.LoadTag(path, tag)) << Service.GetLastError().toStdString();
            Cache.insert(path, tag);
            Order << path;
        }
    }
    QString Path(const char* name) const { return FromPath(Dir / name); }
    // Reads from disk and leaves Cache alone. A test that wants to go on from the saved state has
    // to store the result in Cache itself.
    TAudioTag Reload(const char* name) {
        TAudioTag tag;
        EXPECT_TRUE(Service.LoadTag(Path(name), tag)) << Service.GetLastError().toStdString();
        return tag;
    }
    // What the window's Apply does: a snapshot, then the edits on each record.
    void Apply(const TPendingEdits& edits, const QStringList& paths) {
        // Has to come before the loop: the snapshot is taken from Cache, and afterwards it would
        // hold the edited values and undo nothing.
        Undo.Push(MakeUndoItem(paths, Cache));
        for (const QString& p : paths) ApplyPendingEdits(edits, Cache[p]);
    }
    // Hands over all records, but the report counts only those that were written: with two of the
    // three edited, Saved is 2.
    TSaveReport Save() { return SaveModifiedRecords(Service, Cache, Order); }
    // Restoring changes only the records in memory; the save is what brings the old values back to
    // the files.
    TSaveReport UndoAndSave() {
        const auto item = Undo.Pop();
        EXPECT_TRUE(item);
        // EXPECT does not stop the function, so the condition keeps an empty result from being
        // dereferenced.
        if (item) RestoreUndoItem(*item, Cache, Order);
        return Save();
    }
};

}  // namespace

TEST(TagEditingRoundTrip, EditSeveralFilesSaveReloadAndUndo) {
    TFolder folder;
    // Taken before the first save as the reference. Rewriting a tag may change the file's size,
    // but the audio frames must stay the same.
    const std::string audio = AudioFrameChecksums(folder.Dir / "calm.mp3");
    const QStringList three = folder.Order;

    TPendingEdits edits = KeepEverything();
    edits.Texts[FieldIndex(&TAudioTag::Album)] = QStringLiteral("Gr\u00FC\u00DFe");
    edits.Texts[FieldIndex(&TAudioTag::Composer)] = QStringLiteral("Someone");
    edits.Texts[FieldIndex(&TAudioTag::Year)] = QString();  // emptied: deleted from every file
    folder.Apply(edits, three);
    TSaveReport report = folder.Save();
    EXPECT_EQ(report.Saved, 3);
    EXPECT_TRUE(report.Errors.isEmpty()) << report.Errors.value(0).Message.toStdString();

    const std::pair<const char*, const char*> titles[] = {{"beat one.mp3", "Beat One"}, {"calm.mp3", "calm water"}, {"Song.MP3", "Song"}};
    for (const auto& [name, title] : titles) {
        SCOPED_TRACE(name);
        const TAudioTag t = folder.Reload(name);
        EXPECT_EQ(t.Title, QString::fromUtf8(title));  // "<keep>" left each file's own title
        EXPECT_EQ(t.Album, QStringLiteral("Gr\u00FC\u00DFe"));
        EXPECT_EQ(t.Composer, u"Someone");
        EXPECT_TRUE(t.Year.isEmpty());
        // Once a save has succeeded, no backup may remain beside the file.
        EXPECT_FALSE(fs::exists(folder.Dir / (std::string(name) + ".lmx_bak")));
    }
    // Mutagen is an independent reader, so it shows a mistake that the service makes alike in
    // writing and reading. TALB, TCOM and TIT2 are the ID3 frames for album, composer and title.
    const std::string seen = MutagenFrameValues(folder.Dir / "calm.mp3");
    // The literal is split before the "e" because a hex escape takes in all hex digits that
    // follow, and "\x9Fe" would be read as one number.
    EXPECT_NE(seen.find("TALB=Gr\xC3\xBC\xC3\x9F" "e"), std::string::npos) << seen;
    EXPECT_NE(seen.find("TCOM=Someone"), std::string::npos) << seen;
    EXPECT_NE(seen.find("TIT2=calm water"), std::string::npos) << seen;
    EXPECT_EQ(AudioFrameChecksums(folder.Dir / "calm.mp3"), audio);

    // Undo writes the former fields back.
    report = folder.UndoAndSave();
    EXPECT_EQ(report.Saved, 3);
    const TAudioTag calm = folder.Reload("calm.mp3");
    EXPECT_EQ(calm.Album, u"abc");
    EXPECT_EQ(calm.Year, u"1990");
    // The field was empty before the edit, so undo has to remove the composer again and not only
    // put old texts back.
    EXPECT_TRUE(calm.Composer.isEmpty());
    EXPECT_EQ(folder.Reload("Song.MP3").Album, u"");
    EXPECT_EQ(AudioFrameChecksums(folder.Dir / "calm.mp3"), audio);
}

TEST(TagEditingRoundTrip, UnchangedPicturesKeepTheirBytesAndType) {
    TFolder folder;
    const QByteArray png = FixtureBytes("app/cover.png");
    const QByteArray jpeg = FixtureBytes("app/cover.jpg");
    // Load a PNG on one file and a JPEG on another.
    TPendingEdits loadPng = KeepEverything();
    loadPng.Cover = TCoverEdit::Loaded;
    loadPng.CoverData = png;
    // The type is worked out from the picture's bytes and must be set together with them.
    loadPng.CoverMime = PictureMimeType(png);
    folder.Apply(loadPng, {folder.Path("calm.mp3")});
    // The copy keeps the Loaded state and the placeholders, so only the bytes and their type need
    // replacing.
    TPendingEdits loadJpeg = loadPng;
    loadJpeg.CoverData = jpeg;
    loadJpeg.CoverMime = PictureMimeType(jpeg);
    folder.Apply(loadJpeg, {folder.Path("Song.MP3")});
    ASSERT_EQ(folder.Save().Saved, 2);

    // Reloaded, then both edited together without touching the pictures.
    for (const char* name : {"calm.mp3", "Song.MP3"}) folder.Cache[folder.Path(name)] = folder.Reload(name);
    TPendingEdits edits = KeepEverything();
    // One set of edits now goes to two files with different pictures. Only the genre may change;
    // neither picture may spread to the other file.
    edits.Texts[FieldIndex(&TAudioTag::Genre)] = QStringLiteral("Jazz");
    folder.Apply(edits, {folder.Path("calm.mp3"), folder.Path("Song.MP3")});
    ASSERT_EQ(folder.Save().Saved, 2);

    const TAudioTag calm = folder.Reload("calm.mp3");
    EXPECT_EQ(calm.Genre, u"Jazz");
    // Equal bytes show that the picture was not encoded again on its way through load and save.
    EXPECT_EQ(calm.CoverData, png);
    EXPECT_EQ(calm.CoverMime, u"image/png");
    const TAudioTag song = folder.Reload("Song.MP3");
    EXPECT_EQ(song.CoverData, jpeg);
    EXPECT_EQ(song.CoverMime, u"image/jpeg");
    EXPECT_NE(MutagenFrameValues(folder.Dir / "calm.mp3").find("APIC=image/png"), std::string::npos);

    // Cleared: the picture goes, the other file keeps its own.
    TPendingEdits clear = KeepEverything();
    clear.Cover = TCoverEdit::Cleared;
    folder.Apply(clear, {folder.Path("calm.mp3")});
    ASSERT_EQ(folder.Save().Saved, 1);
    EXPECT_TRUE(folder.Reload("calm.mp3").CoverData.isEmpty());
    // The frame itself has to be gone, not merely empty.
    EXPECT_EQ(MutagenFrameValues(folder.Dir / "calm.mp3").find("APIC="), std::string::npos);
    EXPECT_EQ(folder.Reload("Song.MP3").CoverData, jpeg);
}

TEST(TagEditingRoundTrip, RemoveThenUndo) {
    TFolder folder;
    const std::string audio = AudioFrameChecksums(folder.Dir / "beat one.mp3");
    const QStringList two = {folder.Path("beat one.mp3"), folder.Path("calm.mp3")};
    // ClearTagFields works directly on the records and bypasses Apply, so the snapshot is pushed
    // by hand, again before the change.
    folder.Undo.Push(MakeUndoItem(two, folder.Cache));
    for (const QString& p : two) ClearTagFields(folder.Cache[p]);
    TSaveReport report = folder.Save();
    EXPECT_EQ(report.Saved, 2);
    EXPECT_TRUE(report.Errors.isEmpty()) << report.Errors.value(0).Message.toStdString();
    // An empty result means that mutagen finds no frame left in the file.
    EXPECT_EQ(MutagenFrameValues(folder.Dir / "beat one.mp3"), "");
    EXPECT_TRUE(IsAudioTagEmpty(folder.Reload("calm.mp3")));
    // This file was not in the list and keeps its tag.
    EXPECT_EQ(folder.Reload("Song.MP3").Title, u"Song");
    EXPECT_EQ(AudioFrameChecksums(folder.Dir / "beat one.mp3"), audio);

    report = folder.UndoAndSave();
    EXPECT_EQ(report.Saved, 2);
    EXPECT_EQ(folder.Reload("beat one.mp3").Title, u"Beat One");
    EXPECT_EQ(folder.Reload("calm.mp3").Artist, u"Beta");
    EXPECT_EQ(AudioFrameChecksums(folder.Dir / "beat one.mp3"), audio);
}

TEST(TagEditingRoundTrip, BatchWithAReadOnlyAndAVanishedFileSavesTheOthers) {
    TFolder folder;
    const fs::path locked = folder.Dir / "calm.mp3";
    const auto lockedBytes = ReadFileBytes(locked);
    ASSERT_TRUE(SetFileReadOnly(locked, true));
    // Removed after loading, so its record is still in Cache and the save will try to write it.
    fs::remove(folder.Dir / "Song.MP3");

    TPendingEdits edits = KeepEverything();
    edits.Texts[FieldIndex(&TAudioTag::Title)] = QStringLiteral("Same Title");
    folder.Apply(edits, folder.Order);
    const TSaveReport report = folder.Save();

    // A failing file does not end the batch: of three edited records one is saved and two are
    // reported.
    EXPECT_EQ(report.Saved, 1);
    // ASSERT, because the lines below index both entries.
    ASSERT_EQ(report.Errors.size(), 2);
    EXPECT_EQ(report.Errors[0].FileName, folder.Path("calm.mp3"));
    EXPECT_TRUE(report.Errors[0].Message.startsWith(QStringLiteral("Vantrel save error: "))) << report.Errors[0].Message.toStdString();
    // Errors come in the sequence of Order, so "calm.mp3" precedes "Song.MP3". The outer
    // parentheses keep the comma within the braces from splitting the macro's arguments.
    EXPECT_EQ(report.Errors[1], (TErrorItem{folder.Path("Song.MP3"), "File not found."}));
    EXPECT_EQ(folder.Reload("beat one.mp3").Title, u"Same Title");
    // The refused file is as it was, still read-only, with no backup left beside it.
    EXPECT_EQ(ReadFileBytes(locked), lockedBytes);
    EXPECT_TRUE(FileIsReadOnly(locked));
    EXPECT_EQ(ListFolder(folder.Dir.Path()), (std::vector<std::string>{"beat one.mp3", "calm.mp3"}));
    SetFileReadOnly(locked, false);
}
