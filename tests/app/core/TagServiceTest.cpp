// The tag service: the copies between a container and a record, the file
// type, and the save's backup handling with injected library results.
#include "app/core/AppPaths.h"
#include "taglib/core/MappingHelpers.h"
#include "app/core/TagService.h"
#include "support/AppTestSupport.h"
#include "support/TestSupport.h"
#include "platform/rtl/ByteCursor.h"
#include "taglib/core/Tags.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>

#include <sys/stat.h>
#include <unistd.h>

using namespace testsupport;
namespace fs = std::filesystem;

namespace {

QString Q(const fs::path& p) { return FromPath(p); }

TMemoryStream StreamOf(std::vector<std::uint8_t> bytes) { return TMemoryStream(std::move(bytes)); }

// A record with every editable field set.
TAudioTag FullRecord(const QString& fileName) {
    TAudioTag t;
    t.FileName = fileName;
    int i = 0;
    // Fields get "value 0", "value 1" and so on in table order. SuccessRemovesTheBackup expects
    // "value 0" as the title, so it relies on Title being the first entry. No picture is set, but
    // the texts alone make the record non-empty, which sends SaveTag down its writing route.
    for (const TEditableField& f : EditableFields) t.*f.Member = QStringLiteral("value %1").arg(i++);
    return t;
}

}  // namespace

TEST(AudioFileType, ByExtension) {
    // The match ignores letter case and uses only the last extension of the file name: a dot in a
    // folder name doesn't count, and "a.mp3.txt" isn't an MP3. Extensions that aren't listed, such
    // as opus, give aftUnknown.
    const std::pair<const char*, TAudioFileType> cases[] = {
        {"/m/a.mp3", aftMP3},  {"/m/a.MP3", aftMP3},   {"/m/a.flac", aftFLAC}, {"/m/a.m4a", aftMP4},
        {"/m/a.mp4", aftMP4},  {"/m/a.wma", aftWMA},   {"/m/a.ogg", aftOGG},   {"/m/a.oga", aftOGG},
        {"/m/a.ape", aftAPE},  {"/m/a.WaV", aftWAV},   {"/m/a.opus", aftUnknown}, {"/m/a", aftUnknown},
        {"/m.mp3/a", aftUnknown}, {"/m/a.mp3.txt", aftUnknown},
    };
    for (const auto& [name, type] : cases) EXPECT_EQ(AudioFileTypeFromExtension(QString::fromUtf8(name)), type) << name;
}

TEST(AudioTagEmpty, BlanksAndPicture) {
    TAudioTag t;
    EXPECT_TRUE(IsAudioTagEmpty(t));
    // Spaces, tabs and line breaks alone count as empty, while "x" between blanks below does not.
    t.Title = QStringLiteral(" \t\r\n");
    t.CoverMime = QStringLiteral("image/png");  // the MIME type alone does not count
    EXPECT_TRUE(IsAudioTagEmpty(t));
    t.Lyrics = QStringLiteral(" x ");
    EXPECT_FALSE(IsAudioTagEmpty(t));
    // The text goes away again so that the picture's bytes are the only thing making the record
    // non-empty.
    t.Lyrics.clear();
    t.CoverData = QByteArray("\x89PNG", 4);
    EXPECT_FALSE(IsAudioTagEmpty(t));
}

TEST(TagsToAudioTag, FirstNonEmptyNameWins) {
    TTags tags;
    AddItem(tags, u"TITLE", u"Song");
    // There is no YEAR item, so DATE is used, cut to "1987".
    AddItem(tags, u"DATE", u"1987-05-01");
    AddItem(tags, u"TRACK", u"7");
    // An item that exists but is empty must not win: Disc has to come from DISC, giving "2/3".
    AddItem(tags, u"DISCNUMBER", u"");
    AddItem(tags, u"DISC", u"2/3");
    AddItem(tags, u"ORIGARTIST", u"First");
    AddItem(tags, u"UNSYNCEDLYRICS", u"la\r\nla");
    AddItem(tags, u"ALBUMARTIST", u"Various");
    TAudioTag t;
    // Set beforehand to show that filling the record resets the mark, since it now equals the
    // container.
    t.Modified = true;
    TagsToAudioTag(tags, t);
    EXPECT_EQ(t.Title, u"Song");
    EXPECT_EQ(t.Year, u"1987");
    EXPECT_EQ(t.Track, u"7");
    EXPECT_EQ(t.Disc, u"2/3");
    EXPECT_EQ(t.OrigArtist, u"First");
    EXPECT_EQ(t.Lyrics, u"la\r\nla");
    EXPECT_EQ(t.AlbumArtist, u"Various");
    EXPECT_TRUE(t.Artist.isEmpty());
    // Nothing was loaded from a file, so there is no play time to take over and the duration is 0.
    EXPECT_EQ(t.DurationSec, 0);
    EXPECT_FALSE(t.Modified);
}

TEST(TagsToAudioTag, YearIsCutToFourCharactersOnlyWhenLonger) {
    // Only length matters: "19871" becomes "1987", "99" stays short and "abc" isn't rejected for
    // lacking digits.
    const std::pair<const char16_t*, const char*> cases[] = {{u"99", "99"}, {u"1987", "1987"}, {u"19871", "1987"},
                                                              {u"abc", "abc"}};
    for (const auto& [stored, shown] : cases) {
        TTags tags;
        AddItem(tags, u"YEAR", stored);
        // YEAR takes precedence, so DATE must not show up even when YEAR is as short as "99".
        AddItem(tags, u"DATE", u"2001");
        TAudioTag t;
        TagsToAudioTag(tags, t);
        EXPECT_EQ(t.Year, QString::fromUtf8(shown));
    }
}

TEST(TagsToAudioTag, OnlyTheFirstCoverArtWithBytesIsTaken) {
    const std::vector<std::uint8_t> jpeg = {0xFF, 0xD8, 0xFF, 0xE0, 1, 2, 3};
    {
        TTags tags;
        auto s2 = StreamOf({1, 2});
        // Added first on purpose: the name decides, not the position, and "cover ART 1" matches
        // regardless of letter case.
        tags.AddCoverArt(u"Cover art 2", s2, u"image/png");
        auto s1 = StreamOf(jpeg);
        tags.AddCoverArt(u"cover ART 1", s1, u"image/jpeg");
        TAudioTag t;
        TagsToAudioTag(tags, t);
        EXPECT_EQ(t.CoverMime, u"image/jpeg");
        EXPECT_EQ(t.CoverData, QByteArray(reinterpret_cast<const char*>(jpeg.data()), qsizetype(jpeg.size())));
    }
    {
        // No picture of that name, or one without bytes: no picture.
        TTags tags;
        // A picture numbered 2 isn't taken as a substitute for an unusable first one.
        auto s2 = StreamOf(jpeg);
        tags.AddCoverArt(u"Cover art 2", s2, u"image/jpeg");
        TMemoryStream empty;
        tags.AddCoverArt(u"Cover art 1", empty, u"image/jpeg");
        TAudioTag t;
        // Stale values that must be cleared; otherwise a record used again would show the picture
        // of another file.
        t.CoverMime = QStringLiteral("old");
        t.CoverData = QByteArray("old");
        TagsToAudioTag(tags, t);
        EXPECT_TRUE(t.CoverMime.isEmpty());
        EXPECT_TRUE(t.CoverData.isEmpty());
    }
    {
        // Pictures named after their item (Ogg comments, APEv2 items): the first.
        TTags tags;
        // Here no name follows the "Cover art" numbering, so position decides and the JPEG, added
        // first, is taken.
        auto s1 = StreamOf(jpeg);
        tags.AddCoverArt(u"METADATA_BLOCK_PICTURE", s1, u"image/jpeg");
        auto s2 = StreamOf({1, 2});
        tags.AddCoverArt(u"METADATA_BLOCK_PICTURE", s2, u"image/png");
        TAudioTag t;
        TagsToAudioTag(tags, t);
        EXPECT_EQ(t.CoverMime, u"image/jpeg");
        EXPECT_EQ(t.CoverData, QByteArray(reinterpret_cast<const char*>(jpeg.data()), qsizetype(jpeg.size())));
    }
}

TEST(AudioTagToTags, WritesTheSixteenNamesAndReplacesPictures) {
    TTags tags;
    // The track is stored under a fallback name only, which makes it the value the record is
    // compared with.
    AddItem(tags, u"TRACK", u"7");
    AddItem(tags, u"TITLE", u"Old");
    AddItem(tags, u"ARTIST", u"Gone");
    AddItem(tags, u"MOOD", u"calm");
    auto a = StreamOf({1});
    auto b = StreamOf({2});
    // Two pictures that both differ from the record's cover, so the replacement has to remove both
    // and add one.
    tags.AddCoverArt(u"Cover art 1", a, u"image/png");
    tags.AddCoverArt(u"Cover art 2", b, u"image/png");

    TAudioTag t;
    t.Title = QStringLiteral("New");
    t.Track = QStringLiteral("7");
    t.Year = QStringLiteral("1999");
    t.Lyrics = QStringLiteral("line 1\r\nline 2");
    t.CoverMime = QStringLiteral("image/jpeg");
    // The length is passed so that exactly these three bytes become the picture, without relying
    // on a terminating zero.
    t.CoverData = QByteArray("\xFF\xD8\xFF", 3);
    AudioTagToTags(tags, t);

    EXPECT_EQ(tags.GetText(u"TITLE"), u"New");
    // The track shown is the file's own (from TRACK): unchanged, so not written.
    EXPECT_EQ(tags.Exists(u"TRACKNUMBER"), -1);
    EXPECT_EQ(tags.GetText(u"TRACK"), u"7");  // fallback names are neither written nor deleted
    EXPECT_EQ(tags.GetText(u"YEAR"), u"1999");
    EXPECT_EQ(tags.GetText(u"LYRICS"), u"line 1\r\nline 2");
    EXPECT_EQ(tags.Exists(u"ARTIST"), -1);  // an empty field deletes the item
    EXPECT_EQ(tags.GetText(u"MOOD"), u"calm");
    ASSERT_EQ(tags.CoverArtCount(), 1);
    EXPECT_EQ(tags.CoverArts[0]->Name, u"Cover art 1");
    EXPECT_EQ(tags.CoverArts[0]->MIMEType, u"image/jpeg");
    EXPECT_EQ(tags.CoverArts[0]->Stream.Bytes(), (std::vector<std::uint8_t>{0xFF, 0xD8, 0xFF}));

    // CoverMime stays set on purpose: missing bytes alone decide that the pictures are removed.
    t.CoverData.clear();
    AudioTagToTags(tags, t);
    EXPECT_EQ(tags.CoverArtCount(), 0);
}

TEST(AudioTagToTags, LeavesWhatTheRecordDidNotChange) {
    TTags tags;
    AddItem(tags, u"TITLE", u"Old");
    AddItem(tags, u"YEAR", u"1987-05-01");
    auto front = StreamOf({0x89, 'P', 'N', 'G'});
    auto back = StreamOf({0xFF, 0xD8, 0xFF});
    tags.AddCoverArt(u"Cover art 1", front, u"image/png");
    tags.AddCoverArt(u"Cover art 2", back, u"image/jpeg");

    TAudioTag t;
    // The record is read from this same container, so each value in it equals what the container
    // shows. AudioTagToTags relies on that comparison to find what was changed.
    TagsToAudioTag(tags, t);
    ASSERT_EQ(t.Year, u"1987");
    t.Title = QStringLiteral("New");
    AudioTagToTags(tags, t);

    EXPECT_EQ(tags.GetText(u"TITLE"), u"New");
    // The record holds "1987" and the item, once cut, shows "1987" too, so the full date isn't
    // overwritten.
    EXPECT_EQ(tags.GetText(u"YEAR"), u"1987-05-01");
    // The record knows only the first picture. As its cover still equals that one, the second must
    // not be dropped.
    EXPECT_EQ(tags.CoverArtCount(), 2);

    // "1988" differs from the shown "1987", so the whole text is replaced and the old month and
    // day go with it.
    t.Year = QStringLiteral("1988");
    AudioTagToTags(tags, t);
    EXPECT_EQ(tags.GetText(u"YEAR"), u"1988");
}

TEST(RoundPlayTime, HalfwayToEvenAndNonFiniteToZero) {
    // Halves go to the even neighbour: 2.5 gives 2 and 3.5 gives 4. Negative values, NaN, infinity
    // and values too large for an int, such as 1e12, give 0, so that no out-of-range conversion
    // takes place.
    const std::pair<double, int> cases[] = {
        {2.5, 2}, {3.5, 4}, {2.4999, 2}, {0.0, 0}, {-3.0, 0},
        {std::numeric_limits<double>::quiet_NaN(), 0}, {std::numeric_limits<double>::infinity(), 0},
        {1e12, 0}, {245.2, 245},
    };
    for (const auto& [seconds, expected] : cases) EXPECT_EQ(RoundPlayTime(seconds), expected) << seconds;
}

// ---------------------------------------------------------------------------
// Loading and saving with the library's results injected.

namespace {

// A temporary folder with one real MP3 and the path where its backup is expected. Members are
// initialised in the order of declaration, so Dir must stay first: File and Backup are built from
// it. Original holds the bytes the file starts with, for checking restores.
struct TServiceFile {
    TempDir Dir;
    fs::path File = Dir / "song.mp3";
    fs::path Backup = Dir / "song.mp3.lmx_bak";
    std::vector<std::uint8_t> Original = ReadFileBytes(FixturePath("app/music/beat one.mp3"));
    TServiceFile() { WriteFileBytes(File, Original); }
};

// Stands in for a save that breaks off halfway and leaves the file unusable.
void Damage(const fs::path& file) { WriteFileBytes(file, BytesOf("garbage")); }

}  // namespace

TEST(TagServiceLoad, MissingFileAndLibraryFailure) {
    TScriptedService service;
    // Every text field is filled so that anything left over from before a failed load would show.
    TAudioTag t = FullRecord(QStringLiteral("x"));
    EXPECT_FALSE(service.LoadTag(QStringLiteral("/nonexistent/a.mp3"), t));
    EXPECT_EQ(service.GetLastError(), u"File not found.");
    // A failed load leaves a completely blank record, without even the path that was asked for.
    EXPECT_EQ(t, TAudioTag());

    TServiceFile f;
    service.OnLoad = [](TTags& tags, const fs::path&) {
        // The title is added before the failure is reported, to show that nothing from a failed
        // load reaches the record.
        AddItem(tags, u"TITLE", u"ignored");
        return 8;
    };
    t = FullRecord(QStringLiteral("x"));
    EXPECT_FALSE(service.LoadTag(Q(f.File), t));
    EXPECT_EQ(service.GetLastError(), u"Vantrel load error: 8");
    EXPECT_EQ(t, TAudioTag());
}

TEST(TagServiceLoad, FillsTheRecordFromTheContainer) {
    TServiceFile f;
    TScriptedService service;
    service.OnLoad = [](TTags& tags, const fs::path&) {
        // Both flags must be set before the library reads the file, since duration and picture
        // depend on them.
        EXPECT_TRUE(tags.ParseAudioAttributes);
        EXPECT_TRUE(tags.ParseCoverArts);
        AddItem(tags, u"ARTIST", u"Alpha");
        return 0;
    };
    // The script supplies only the artist; path and file type have to come from the service
    // itself, the type from the extension.
    TAudioTag t;
    ASSERT_TRUE(service.LoadTag(Q(f.File), t));
    EXPECT_TRUE(service.GetLastError().isEmpty());
    EXPECT_EQ(t.FileName, Q(f.File));
    EXPECT_EQ(t.FileType, aftMP3);
    EXPECT_EQ(t.Artist, u"Alpha");
}

TEST(TagServiceLoad, RealFileLoadsThroughTheLibrary) {
    TServiceFile f;
    TTagService service;
    TAudioTag t;
    ASSERT_TRUE(service.LoadTag(Q(f.File), t)) << service.GetLastError().toStdString();
    EXPECT_EQ(t.FileName, Q(f.File));
    EXPECT_EQ(t.FileType, aftMP3);
    // A freshly loaded record matches the file, so it must not be marked for saving.
    EXPECT_FALSE(t.Modified);
}

TEST(TagServiceSave, SuccessRemovesTheBackup) {
    // The service treats 3 as success just like 0, so the backup has to go in both cases.
    for (int result : {0, 3}) {
        TServiceFile f;
        TScriptedService service;
        bool backupDuringSave = false;
        service.OnSave = [&](TTags& tags, const fs::path&) {
            // Compared inside the callback, because the backup must be complete before the library
            // starts writing and is gone again once SaveTag returns.
            backupDuringSave = ReadFileBytes(f.Backup) == f.Original;
            EXPECT_EQ(tags.GetText(u"TITLE"), u"value 0");
            return result;
        };
        EXPECT_TRUE(service.SaveTag(FullRecord(Q(f.File)))) << service.GetLastError().toStdString();
        EXPECT_TRUE(backupDuringSave);
        EXPECT_FALSE(fs::exists(f.Backup));
        // Saving loads the file's current tag once and applies the record to it, which is how
        // items the record doesn't know survive.
        EXPECT_EQ(service.Loads, 1);
        EXPECT_EQ(service.Removes, 0);
    }
}

TEST(TagServiceSave, FreshLoadKeepsOtherItems) {
    TServiceFile f;
    TScriptedService service;
    // Plays the tag as it is in the file at the time of saving: one item the record changes, one
    // it shows unchanged and one it has no field for.
    service.OnLoad = [](TTags& tags, const fs::path&) {
        AddItem(tags, u"TRACK", u"7");
        AddItem(tags, u"TITLE", u"Old title");
        AddItem(tags, u"MOOD", u"calm");
        return 0;
    };
    service.OnSave = [](TTags& tags, const fs::path&) {
        EXPECT_EQ(tags.Exists(u"TITLE"), -1);  // cleared in the record
        EXPECT_EQ(tags.Exists(u"TRACKNUMBER"), -1);  // unchanged: the file's TRACK stays
        EXPECT_EQ(tags.GetText(u"TRACK"), u"7");
        EXPECT_EQ(tags.GetText(u"MOOD"), u"calm");
        return 0;
    };
    TAudioTag t;
    t.FileName = Q(f.File);
    // Equals the value under TRACK, so the service must not add a TRACKNUMBER item beside it.
    t.Track = QStringLiteral("7");
    EXPECT_TRUE(service.SaveTag(t));
    // The checks on the container sit inside the callback, so this proves that they ran.
    EXPECT_EQ(service.Saves, 1);
}

TEST(TagServiceSave, EmptyRecordRemovesAllTags) {
    // As with saving, 0 and 3 both count as success; 5 becomes a message that names the removal as
    // the step that failed.
    const std::pair<int, const char*> cases[] = {{0, ""}, {3, ""}, {5, "Vantrel remove error: 5"}};
    for (const auto& [result, message] : cases) {
        TServiceFile f;
        TScriptedService service;
        // The value is copied into r because a structured binding can't be captured by name before
        // C++20.
        service.OnRemove = [r = result](const fs::path&) { return r; };
        TAudioTag t;
        t.FileName = Q(f.File);
        // Blank text and a MIME type without a picture still count as an empty record, so this
        // must lead to removal.
        t.Title = QStringLiteral("   ");
        t.CoverMime = QStringLiteral("image/jpeg");
        EXPECT_EQ(service.SaveTag(t), result != 5);
        EXPECT_EQ(service.GetLastError(), QString::fromUtf8(message));
        EXPECT_EQ(service.Removes, 1);
        EXPECT_EQ(service.Saves, 0);
        // Removing all tags needs nothing from the old container, so it isn't loaded first.
        EXPECT_EQ(service.Loads, 0);
    }
}

TEST(TagServiceSave, LibraryFailuresRestoreTheFileAndDropTheBackup) {
    struct TCase {
        const char* Name;
        // Receives the file's path because some cases have to damage or delete the real file
        // during the save.
        std::function<void(TScriptedService&, const fs::path&)> Arrange;
        const char* Message;
    };
    const TCase cases[] = {
        {"load fails", [](TScriptedService& s, const fs::path&) { s.OnLoad = [](TTags&, const fs::path&) { return 2; }; },
         "Vantrel load error: 2"},
        {"save fails after damage",
         [](TScriptedService& s, const fs::path& file) {
             // The path is captured by value, as the callback runs after Arrange has returned.
             s.OnSave = [file](TTags&, const fs::path&) {
                 Damage(file);
                 return 7;
             };
         },
         "Vantrel save error: 7"},
        {"save throws after damage",
         [](TScriptedService& s, const fs::path& file) {
             // The return type is spelled out because the body only throws; it would otherwise be
             // deduced as void.
             s.OnSave = [file](TTags&, const fs::path&) -> int {
                 Damage(file);
                 // An exception must be handled like an error code: the file is restored, and the
                 // exception's text becomes the error without a prefix.
                 throw EWriteError("No space left on device");
             };
         },
         "No space left on device"},
        {"file deleted by the save",
         [](TScriptedService& s, const fs::path& file) {
             s.OnSave = [file](TTags&, const fs::path&) {
                 // Here nothing is left to overwrite, so the restore has to create the file again
                 // from the backup.
                 fs::remove(file);
                 return 7;
             };
         },
         "Vantrel save error: 7"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // Each case gets its own folder, so no file or backup carries over from the previous one.
        TServiceFile f;
        TScriptedService service;
        c.Arrange(service, f.File);
        EXPECT_FALSE(service.SaveTag(FullRecord(Q(f.File))));
        EXPECT_EQ(service.GetLastError(), QString::fromUtf8(c.Message));
        EXPECT_EQ(ReadFileBytes(f.File), f.Original);
        // The file holds its former bytes again: the backup is no longer needed.
        EXPECT_FALSE(fs::exists(f.Backup));
        EXPECT_EQ(ListFolder(f.Dir.Path()), std::vector<std::string>{"song.mp3"});
    }
}

TEST(TagServiceSave, FailedSaveWhoseRestoreSucceededDoesNotLockTheFile) {
    TServiceFile f;
    TScriptedService service;
    int attempt = 0;
    service.OnSave = [&](TTags&, const fs::path& file) {
        // The first attempt damages the file and fails; the second succeeds with recognisable
        // content.
        if (++attempt == 1) {
            Damage(file);
            return 7;
        }
        WriteFileBytes(file, BytesOf("saved"));
        return 0;
    };
    EXPECT_FALSE(service.SaveTag(FullRecord(Q(f.File))));
    EXPECT_EQ(service.GetLastError(), u"Vantrel save error: 7");
    // A backup left over from the first attempt would make this save fail with "a backup from an
    // earlier save is in the way".
    EXPECT_TRUE(service.SaveTag(FullRecord(Q(f.File)))) << service.GetLastError().toStdString();
    EXPECT_EQ(ReadFileBytes(f.File), BytesOf("saved"));
    EXPECT_FALSE(fs::exists(f.Backup));
}

TEST(TagServiceSave, UntouchedFileIsNotRewrittenByTheRestore) {
    TServiceFile f;
    // The same file stays in place, not a copy renamed over it.
    const auto mode = fs::status(f.File).permissions();
    struct stat before {};
    ASSERT_EQ(::stat(f.File.c_str(), &before), 0);
    TScriptedService service;
    // Fails without touching the file, so there is nothing to restore and the file should stay the
    // very same one.
    service.OnSave = [](TTags&, const fs::path&) { return 4; };
    EXPECT_FALSE(service.SaveTag(FullRecord(Q(f.File))));
    struct stat after {};
    ASSERT_EQ(::stat(f.File.c_str(), &after), 0);
    // A copy renamed over the file would have the same bytes but another inode, so comparing
    // contents wouldn't notice it.
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(fs::status(f.File).permissions(), mode);
    EXPECT_FALSE(fs::exists(f.Backup));
}

TEST(TagServiceSave, FailedRestoreNamesTheBackup) {
    TServiceFile f;
    TScriptedService service;
    service.OnSave = [&](TTags&, const fs::path&) {
        Damage(f.File);
        // The backup can no longer be read back.
        fs::rename(f.Backup, f.Dir / "moved");
        // A folder under the backup's name keeps the name taken but can't be read as a file, so
        // the restore fails after the file was damaged.
        fs::create_directory(f.Backup);
        return 7;
    };
    EXPECT_FALSE(service.SaveTag(FullRecord(Q(f.File))));
    const QString error = service.GetLastError();
    // The message holds both failures, first the library's and then the restore's, and ends with
    // the path where the user can find the former file.
    EXPECT_TRUE(error.startsWith(QStringLiteral("Vantrel save error: 7 Restoring the backup failed"))) << error.toStdString();
    EXPECT_TRUE(error.endsWith(QStringLiteral("the former file is kept in: ") + Q(f.Backup))) << error.toStdString();
    // What is kept may be the only good copy: it stays, and later saves refuse to touch it.
    EXPECT_TRUE(fs::exists(f.Backup));
    // From here on the library would succeed, so the next failure can come only from what occupies
    // the backup's name.
    service.OnSave = [](TTags&, const fs::path&) { return 0; };
    EXPECT_FALSE(service.SaveTag(FullRecord(Q(f.File))));
    EXPECT_EQ(service.GetLastError(),
              QStringLiteral("Backup failed: a backup from an earlier save is in the way: ") + Q(f.Backup));
}

TEST(TagServiceSave, BackupFromAnEarlierSaveIsNeverOverwritten) {
    TServiceFile f;
    const auto earlier = BytesOf("the only intact copy");
    WriteFileBytes(f.Backup, earlier);
    TScriptedService service;
    EXPECT_FALSE(service.SaveTag(FullRecord(Q(f.File))));
    EXPECT_EQ(service.GetLastError(),
              QStringLiteral("Backup failed: a backup from an earlier save is in the way: ") + Q(f.Backup));
    EXPECT_EQ(ReadFileBytes(f.Backup), earlier);
    EXPECT_EQ(ReadFileBytes(f.File), f.Original);
    // The check for an old backup comes before any library call, so neither the file nor the old
    // backup is at risk.
    EXPECT_EQ(service.Loads + service.Saves + service.Removes, 0);

    // A dangling link in its place counts as well.
    fs::remove(f.Backup);
    // A check that follows links would report this name as free, because the target doesn't exist.
    // The link itself has to be looked at.
    fs::create_symlink(f.Dir / "nowhere", f.Backup);
    EXPECT_FALSE(service.SaveTag(FullRecord(Q(f.File))));
    EXPECT_TRUE(service.GetLastError().startsWith(QStringLiteral("Backup failed: ")));
}

TEST(TagServiceSave, BackupCopyFailureWritesNothing) {
    // A folder where no file can be created, whoever runs the test.
    const fs::path file = "/proc/self/status";
    // Without /proc the service would report a missing file, not a failed copy, so the test would
    // check something else.
    if (!fs::is_regular_file(file)) GTEST_SKIP() << "no /proc";
    TScriptedService service;
    EXPECT_FALSE(service.SaveTag(FullRecord(Q(file))));
    EXPECT_TRUE(service.GetLastError().startsWith(QStringLiteral("Backup failed: "))) << service.GetLastError().toStdString();
    // A reason has to follow the prefix, whatever the system's wording is.
    EXPECT_GT(service.GetLastError().size(), QStringLiteral("Backup failed: ").size());
    EXPECT_EQ(service.Loads + service.Saves + service.Removes, 0);
}

namespace {
// The fixture with room in its tag, so that a shorter title is written in place.
void WriteSongWithRoom(const fs::path& file) {
    WriteFileBytes(file, ReadFileBytes(FixturePath("app/music/beat one.mp3")));
    int status = 0;
    // Rewrites the tag as ID3v2.3 with 1024 bytes of padding after its frames, which is the room a
    // later edit can use.
    RunCommand("/usr/bin/python3 -c 'import sys, mutagen.id3 as i; t = i.ID3(sys.argv[1]); "
               "t.save(v2_version=3, padding=lambda info: 1024)' " + ShellQuote(file.string()), &status);
    // ASSERT_EQ works only in a function that returns void, so the helper can't hand the status
    // back as its result.
    ASSERT_EQ(status, 0);
}
}  // namespace

// A copy keeps the file's mode: the backup of a read-only file is still
// made and flushed, so that the library, not the backup, decides whether
// the file can be saved.
TEST(TagServiceSave, BackupOfAFileItsOwnerMayNotWriteIsMade) {
    TempDir dir(TempDir::EveryUser);
    const fs::path file = dir / "song.mp3";
    const fs::path backup = dir / "song.mp3.lmx_bak";
    WriteFileBytes(file, BytesOf("audio"));
    // The unprivileged user must be able to create and delete the backup, which takes write access
    // to the folder, not to the file.
    ASSERT_EQ(::chmod(dir.Path().c_str(), 0777), 0);
    ASSERT_EQ(::chmod(file.c_str(), 0444), 0);
    // Root isn't bound by mode bits, so the read-only mode has an effect only for an unprivileged
    // user.
    const TCheckRun run = RunUnprivileged([&] {
        TScriptedService service;
        bool backupDuringSave = false;
        service.OnSave = [&](TTags&, const fs::path&) {
            backupDuringSave = ReadFileBytes(backup) == BytesOf("audio");
            return 0;
        };
        // The result is a set of bits: 1 for a failed save, 2 for a missing backup, 3 for both,
        // and 0 when all went well.
        return (service.SaveTag(FullRecord(Q(file))) ? 0 : 1) | (backupDuringSave ? 0 : 2);
    });
    if (!run.SkipReason.empty()) GTEST_SKIP() << run.SkipReason;
    EXPECT_EQ(run.Failures, 0) << "1: the save failed, 2: no backup while saving";
    EXPECT_EQ(ListFolder(dir.Path()), std::vector<std::string>{"song.mp3"});
}

// The backup has the file's mode but belongs to the process that makes it:
// a file the process may not write gets a copy that it may not write
// either. The library, not the backup, refuses the save, and the file and
// its folder are as before.
TEST(TagServiceSave, ReadOnlyFileIsRefusedByTheLibrary) {
    TempDir dir(TempDir::EveryUser);
    const fs::path file = dir / "song.mp3";
    WriteSongWithRoom(file);
    // Read after the padding was added, since that changed the fixture's bytes.
    const auto before = ReadFileBytes(file);
    ASSERT_EQ(::chmod(dir.Path().c_str(), 0777), 0);
    ASSERT_EQ(::chmod(file.c_str(), 0444), 0);
    const TCheckRun run = RunUnprivileged([&] {
        TTagService service;
        TAudioTag t;
        // Mode 0444 still allows reading, so a load that fails here means a broken setup and the
        // test ends early.
        if (!service.LoadTag(Q(file), t)) return 1;
        t.Title = QStringLiteral("T");
        const bool saved = service.SaveTag(t);
        // Checks for the library's own code, because a refused backup would also make the save
        // fail but with another message.
        const bool byTheLibrary =
            service.GetLastError() == QStringLiteral("Vantrel save error: %1").arg(int(tagsNoExclusiveAccess));
        return (saved ? 2 : 0) | (byTheLibrary ? 0 : 4);
    });
    if (!run.SkipReason.empty()) GTEST_SKIP() << run.SkipReason;
    EXPECT_EQ(run.Failures, 0) << "1: not loaded, 2: saved, 4: not refused by the library";
    EXPECT_EQ(ReadFileBytes(file), before);
    EXPECT_EQ(ListFolder(dir.Path()), std::vector<std::string>{"song.mp3"});
}

// A file of another user that the saving user may write through its group:
// the backup, the saving user's own with the file's mode, is made, and the
// save goes through with the file's owner, group and mode kept.
TEST(TagServiceSave, FileSharedThroughItsGroupIsSavedWithABackup) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root: only root can give a file to another user, and the file the saving user may "
                        "write through its group must not be its own";
    TempDir dir(TempDir::EveryUser);
    const fs::path file = dir / "song.mp3";
    const fs::path backup = dir / "song.mp3.lmx_bak";
    WriteSongWithRoom(file);
    const auto before = ReadFileBytes(file);
    constexpr uid_t kOwner = 1;  // neither root nor the saving user
    ASSERT_EQ(::chmod(dir.Path().c_str(), 0777), 0);
    // The file goes to another owner but to the unprivileged user's group, so only the group's
    // write bit in 0664 lets the save through.
    ASSERT_EQ(::chown(file.c_str(), kOwner, UnprivilegedId), 0);
    ASSERT_EQ(::chmod(file.c_str(), 0664), 0);
    const TCheckRun run = RunUnprivileged([&] {
        TScriptedService service;
        // The callbacks pass the calls on to the real library. The scripted service is used only
        // to look at the backup in the middle of a real save.
        service.OnLoad = [](TTags& tags, const fs::path& f) { return tags.LoadFromFile(f); };
        bool backupDuringSave = false;
        service.OnSave = [&](TTags& tags, const fs::path& f) {
            backupDuringSave = ReadFileBytes(backup) == before;
            return tags.SaveToFile(f, ttAutomatic);
        };
        TAudioTag t;
        if (!service.LoadTag(Q(file), t)) return 1;
        t.Title = QStringLiteral("T");
        return (service.SaveTag(t) ? 0 : 2) | (backupDuringSave ? 0 : 4);
    });
    if (!run.SkipReason.empty()) GTEST_SKIP() << run.SkipReason;
    EXPECT_EQ(run.Failures, 0) << "1: not loaded, 2: not saved, 4: no backup while saving";
    TTagService service;
    TAudioTag back;
    ASSERT_TRUE(service.LoadTag(Q(file), back)) << service.GetLastError().toStdString();
    EXPECT_EQ(back.Title, u"T");
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    // An unprivileged process can't give a file to another user, so a kept owner shows that the
    // file was written in place and not replaced by a new one.
    EXPECT_EQ(st.st_uid, kOwner);
    EXPECT_EQ(st.st_gid, UnprivilegedId);
    // The mask drops the file type bits and keeps the permission and special bits.
    EXPECT_EQ(st.st_mode & 07777, 0664u);
    EXPECT_EQ(ListFolder(dir.Path()), std::vector<std::string>{"song.mp3"});
}

TEST(TagServiceSave, BackupNamesOfLongFileNamesFitTheNameLimit) {
    TempDir dir;
    // Takes the part after the last slash in its encoded form, because the file system's limit
    // counts bytes and not characters.
    const auto nameOf = [](const QString& path) { return QFile::encodeName(path.mid(path.lastIndexOf(u'/') + 1)); };
    // 247 bytes still take the suffix as they are; longer names are cut,
    // also between multi-byte characters, and marked.
    const QString ascii255 = QString(251, u'a') + QStringLiteral(".mp3");
    // 125 characters of 2 bytes make 250, and "b.mp3" adds 5, which gives 255 bytes.
    const QString umlauts255 = QString(125, QChar(0xE4)) + QStringLiteral("b.mp3");                    // 2-byte characters
    // 62 characters of 4 bytes make 248, and "b.mp3" brings the name to 253 bytes, still over the
    // 247 that leave room for the suffix.
    const QString emoji255 = QString::fromUcs4(U"\U0001F3B5").repeated(62) + QStringLiteral("b.mp3");  // 4-byte characters
    // Shares its first 250 letters with ascii255 and differs from the next one on, behind the
    // point where a name has to be cut.
    const QString sameStart = QString(250, u'a') + QStringLiteral("b.mp3");
    // The longest name that isn't cut: 243 letters plus ".mp3" are 247 bytes, and the 8 bytes of
    // ".lmx_bak" fill the limit of 255 exactly.
    EXPECT_EQ(TTagService::BackupFileName(Q(dir / (std::string(243, 'a') + ".mp3"))),
              Q(dir / (std::string(243, 'a') + ".mp3.lmx_bak")));
    // The first name has 248 bytes, one too many for the plain suffix, so it is the shortest that
    // must be cut.
    for (const QString& name : {QString(QString(244, u'a') + QStringLiteral(".mp3")), ascii255, umlauts255, emoji255}) {
        SCOPED_TRACE(name.toStdString());
        const QString backup = TTagService::BackupFileName(Q(dir.Path()) + u'/' + name);
        EXPECT_TRUE(backup.startsWith(Q(dir.Path()) + u'/'));
        EXPECT_TRUE(backup.endsWith(QStringLiteral(".lmx_bak")));
        EXPECT_LE(nameOf(backup).size(), 255);
        EXPECT_EQ(TTagService::BackupFileName(Q(dir.Path()) + u'/' + name), backup);  // found again by every save
    }
    // Cutting alone would give both files the same backup name, and the backup of one would then
    // block saving the other.
    EXPECT_NE(TTagService::BackupFileName(Q(dir.Path()) + u'/' + ascii255),
              TTagService::BackupFileName(Q(dir.Path()) + u'/' + sameStart));
}

TEST(TagServiceSave, FileWithA255ByteNameSavesAndItsBackupIsFoundAndCleanedUp) {
    TServiceFile f;
    // 125 "ä" (250 bytes) and ".mp3": 254 bytes; one more letter makes 255.
    std::string name;
    for (int i = 0; i < 125; ++i) name += "\xC3\xA4";
    name += "x.mp3";
    ASSERT_EQ(name.size(), 255u);
    const fs::path longFile = f.Dir / name;
    // With room in its tag (padding), as taggers leave it.
    int status = 0;
    // The padding is added while the file still has its short name; the rename comes afterwards.
    RunCommand("/usr/bin/python3 -c 'import sys, mutagen.id3 as i; t = i.ID3(sys.argv[1]); "
               "t.save(v2_version=3, padding=lambda info: 1024)' " + ShellQuote(f.File.string()), &status);
    ASSERT_EQ(status, 0);
    fs::rename(f.File, longFile);
    // The name has to come from the service, since the plain suffix would exceed the limit and the
    // name is shortened.
    const fs::path backup = ToPath(TTagService::BackupFileName(Q(longFile)));

    // Through the library: the title shrinks (in place) and the file keeps its audio.
    TTagService service;
    TAudioTag t;
    ASSERT_TRUE(service.LoadTag(Q(longFile), t)) << service.GetLastError().toStdString();
    t.Title = QStringLiteral("T");
    ASSERT_TRUE(service.SaveTag(t)) << service.GetLastError().toStdString();
    TAudioTag back;
    ASSERT_TRUE(service.LoadTag(Q(longFile), back));
    EXPECT_EQ(back.Title, u"T");
    // Exactly one entry under the full name: neither a backup nor a temporary file stays behind.
    EXPECT_EQ(ListFolder(f.Dir.Path()), std::vector<std::string>{name});

    // A failed save removes the backup it made.
    const auto saved = ReadFileBytes(longFile);
    TScriptedService failing;
    bool backupSeen = false;
    failing.OnSave = [&](TTags&, const fs::path&) {
        // Looks under the computed name during the save, which shows that SaveTag and
        // BackupFileName agree on the shortened form.
        backupSeen = ReadFileBytes(backup) == saved;
        return 7;
    };
    EXPECT_FALSE(failing.SaveTag(FullRecord(Q(longFile))));
    EXPECT_TRUE(backupSeen);
    EXPECT_EQ(ReadFileBytes(longFile), saved);
    EXPECT_EQ(ListFolder(f.Dir.Path()), std::vector<std::string>{name});

    // A backup left by an earlier save is found under the same name.
    WriteFileBytes(backup, BytesOf("the only intact copy"));
    // This is the service and record that saved successfully above, so only the planted backup can
    // be the reason for the failure.
    EXPECT_FALSE(service.SaveTag(t));
    EXPECT_EQ(service.GetLastError(),
              QStringLiteral("Backup failed: a backup from an earlier save is in the way: ") + Q(backup));
}

TEST(TagServiceSave, VanishedFileFailsWithoutBackup) {
    TempDir dir;
    TScriptedService service;
    EXPECT_FALSE(service.SaveTag(FullRecord(Q(dir / "gone.mp3"))));
    EXPECT_EQ(service.GetLastError(), u"File not found.");
    // The missing file is noticed before a backup is attempted, so the folder stays empty.
    EXPECT_TRUE(ListFolder(dir.Path()).empty());
}

TEST(TagServiceSave, WithoutTransactionNoBackupIsMade) {
    TServiceFile f;
    TScriptedService service;
    service.SetTransactional(false);
    EXPECT_FALSE(service.GetTransactional());
    // Starts as true, so the check below passes only if the callback ran and found no backup.
    bool backupSeen = true;
    service.OnSave = [&](TTags&, const fs::path&) {
        backupSeen = fs::exists(f.Backup);
        // The failure adds the second half of the check: no backup may turn up on the way out
        // either.
        return 7;
    };
    EXPECT_FALSE(service.SaveTag(FullRecord(Q(f.File))));
    EXPECT_FALSE(backupSeen);
    EXPECT_FALSE(fs::exists(f.Backup));
}

TEST(TagServiceSave, TransactionalByDefault) {
    TTagService service;
    // Backups are on unless a caller switches them off through SetTransactional.
    EXPECT_TRUE(service.GetTransactional());
    EXPECT_EQ(TTagService::BackupFileName(QStringLiteral("/m/a.mp3")), u"/m/a.mp3.lmx_bak");
}

TEST(TagService, DurationOfEveryListedKind) {
    // 2.4 s of audio in each kind the folder scanner lists; Monkey's Audio
    // as a header of 2.4 s of mono 16-bit samples at 8000 Hz.
    TempDir dir;
    const std::pair<const char*, const char*> kinds[] = {
        {"a.mp3", "-c:a libmp3lame -b:a 32k"}, {"a.flac", "-c:a flac"}, {"a.ogg", "-c:a libvorbis"},
        {"a.m4a", "-c:a aac -b:a 32k"},        {"a.wma", "-c:a wmav2"},  {"a.wav", "-c:a pcm_s16le"},
    };
    for (const auto& [name, codec] : kinds) {
        int status = 0;
        RunCommand("ffmpeg -nostdin -v error -y -f lavfi -i sine=d=2.4:r=8000 " + std::string(codec) + " " +
                       ShellQuote((dir / name).string()),
                   &status);
        ASSERT_EQ(status, 0) << name;
    }
    TByteBuilder ape;
    // The first part of the header has to be 52 bytes long, as its own size field says: 4 for the
    // mark, two 16-bit and seven 32-bit numbers make 36, and the 16 filler bytes complete it. The
    // 24 stored next is the size of the second part.
    ape.Bytes("MAC ").U16LE(3990).U16LE(0).U32LE(52).U32LE(24).U32LE(0).U32LE(0).U32LE(0).U32LE(0).U32LE(0);
    ape.Fill(0, 16);
    // The second part adds up to the announced 24 bytes. Its 19200 samples at 8000 per second give
    // 2.4 s; the 400 bytes behind it are only filler.
    ape.U16LE(2000).U16LE(0).U32LE(19200).U32LE(19200).U32LE(1).U16LE(16).U16LE(1).U32LE(8000).Fill(0x55, 400);
    WriteFileBytes(dir / "a.ape", ape.Release());

    TTagService service;
    for (const char* name : {"a.mp3", "a.flac", "a.ogg", "a.m4a", "a.wma", "a.wav", "a.ape"}) {
        SCOPED_TRACE(name);
        TAudioTag t;
        ASSERT_TRUE(service.LoadTag(Q(dir / name), t)) << service.GetLastError().toStdString();
        // 2.4 s rounds to 2, and so does anything below 2.5, which leaves room for the little
        // silence that lossy encoders may add.
        EXPECT_EQ(t.DurationSec, 2);
    }
}
