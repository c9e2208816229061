// The main window on the offscreen platform: listing, columns, sorting,
// filtering, selection display, row colours, settings and language.
#include "app/core/AppPaths.h"
#include "app/core/FileList.h"
#include "app/core/Translation.h"
#include "app/ui/AppStyle.h"
#include "app/ui/CoverView.h"
#include "app/ui/FileListView.h"
#include "app/ui/MainWindow.h"
#include "UiTests.h"
#include "tests/support/AppTestSupport.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QSignalSpy>
#include <QSortFilterProxyModel>
#include <QSplitter>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeView>
#include <QTreeWidget>

#include <cmath>

using testsupport::TWindowSandbox;

namespace {

// init() copies the music folder below this path into the sandbox, so tests change copies and not
// the fixtures; cover.jpg is read in place.
const QString kFixtures = QStringLiteral(CORVANEL_FIXTURES_DIR "/app");

// Records by file name, standing in for the tag library's reading.
class TFakeTagService : public ITagService {
public:
    // Keyed by bare file name, so files of the same name in different folders share one record.
    // Tests adjust the entries before they open a window.
    QHash<QString, TAudioTag> Records;
    bool LoadTag(const QString& fileName, TAudioTag& tag) override {
        // The reset comes before the lookup, so a failed load leaves none of the caller's earlier
        // values in the tag.
        tag = TAudioTag();
        const auto it = Records.constFind(FileNameOfPath(fileName));
        if (it == Records.constEnd()) {
            FLastError = QStringLiteral("Vantrel load error: 2");
            return false;
        }
        tag = *it;
        // The records hold no path of their own; the requested one is filled in on the copy, and
        // the entry in Records stays as it was.
        tag.FileName = fileName;
        return true;
    }
    // Saving always fails here: this service serves tests of display and scanning, not of edits.
    bool SaveTag(const TAudioTag&) override { return false; }
    QString GetLastError() const override { return FLastError; }
    void SetTransactional(bool) override {}
    bool GetTransactional() const override { return true; }

private:
    // Set by a failed load and not cleared by a later success, so it is meaningful only right
    // after LoadTag returned false.
    QString FLastError;
};

// The texts are decoded as UTF-8; the fields not passed in keep the defaults of TAudioTag.
TAudioTag Record(const char* title, const char* artist, const char* album, int seconds) {
    TAudioTag t;
    t.Title = QString::fromUtf8(title);
    t.Artist = QString::fromUtf8(artist);
    t.Album = QString::fromUtf8(album);
    t.DurationSec = seconds;
    return t;
}

// The values are picked to tell right from nearly right. 599 and 600 seconds read 9:59 and 10:00,
// which sort wrongly as text; Abc, abc and ABC differ only in letter case; the artist Heartbeat
// contains "beat" although its file name does not; Song has an empty album. Changing one of them
// affects several tests.
std::shared_ptr<TFakeTagService> FixtureRecords() {
    auto service = std::make_shared<TFakeTagService>();
    TAudioTag beat = Record("Beat One", "Alpha", "Abc", 599);
    beat.AlbumArtist = QStringLiteral("Various");
    beat.Year = QStringLiteral("1987");
    beat.Track = QStringLiteral("1/4");
    beat.Genre = QStringLiteral("Pop");
    // The line break is CR LF on purpose: showsOneSelectedFile expects the comment field to give
    // it back as a single LF.
    beat.Comment = QStringLiteral("first\r\nsecond");
    QFile cover(kFixtures + QStringLiteral("/cover.jpg"));
    // If the picture cannot be opened the record simply has none, and showsOneSelectedFile then
    // fails at its check for a cover.
    if (cover.open(QIODevice::ReadOnly)) {
        beat.CoverData = cover.readAll();
        beat.CoverMime = QStringLiteral("image/jpeg");
    }
    service->Records.insert(QStringLiteral("beat one.mp3"), beat);
    service->Records.insert(QStringLiteral("calm.mp3"), Record("calm water", "Heartbeat", "abc", 600));
    service->Records.insert(QStringLiteral("Song.MP3"), Record("Song", "Alpha", "", 3725));
    service->Records.insert(QStringLiteral("deep.mp3"), Record("deep", "Gamma", "ABC", 61));
    return service;
}

// Copies depth first and stops at the first failure, leaving what was copied so far. QFile::copy
// does not overwrite, so the target must not already hold files of the same names.
bool CopyTree(const QString& from, const QString& to) {
    QDir().mkpath(to);
    for (const QFileInfo& e : QDir(from).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot)) {
        const QString target = to + u'/' + e.fileName();
        if (e.isDir() ? !CopyTree(e.filePath(), target) : !QFile::copy(e.filePath(), target)) return false;
    }
    return true;
}

// Gives the texts in the order the rows are shown, which is what the sorting tests compare. Tests
// that care only about which files are listed sort the result first.
QStringList ColumnTexts(QTreeWidget* list, int column) {
    QStringList texts;
    for (int i = 0; i < list->topLevelItemCount(); ++i) texts << list->topLevelItem(i)->text(column);
    return texts;
}

// The match on column 0 is exact, including letter case: "Song.MP3" is found, "song.mp3" is not.
// Returns null when no row has the name.
QTreeWidgetItem* RowNamed(QTreeWidget* list, const QString& name) {
    for (int i = 0; i < list->topLevelItemCount(); ++i)
        if (list->topLevelItem(i)->text(0) == name) return list->topLevelItem(i);
    return nullptr;
}

void ClickHeader(QTreeWidget* list, int column) {
    QHeaderView* header = list->header();
    // The point is the middle of the section, away from the edges where a press would start
    // resizing the column. It is in viewport coordinates, so the column has to be scrolled into
    // view.
    const QPoint at(header->sectionViewportPosition(column) + header->sectionSize(column) / 2, header->height() / 2);
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, at);
}

// Replaces the selection rather than adding to it. Each name must be in the list at that moment,
// because the row found is used directly.
void SelectRows(QTreeWidget* list, const QStringList& names) {
    list->clearSelection();
    for (const QString& name : names) RowNamed(list, name)->setSelected(true);
}

}  // namespace

// Each test gets a fresh sandbox and steers the window from outside: it writes set.ini, constructs
// a window that reads it, waits for ScanFinished and then inspects widgets found by their object
// names. Renaming a widget therefore breaks these tests even if the window looks the same. Most
// windows use the fake service, so the expected texts come from FixtureRecords() and not from the
// files.
class MainWindowTest : public QObject {
    Q_OBJECT

private:
    // Holds the music, settings and data folders of the running test. Windows are locals of the
    // test functions, so they are destroyed, and write their settings, before cleanup() resets it.
    TWindowSandbox FSandbox;

    QString SettingsFile() const { return FSandbox.Config->path() + QStringLiteral("/Corvanel/set.ini"); }

    // Replaces the whole file, so keys left out of the text are absent for the next window. A
    // failing QVERIFY returns only from this helper: the test is marked as failed but its caller
    // runs on.
    void WriteSettings(const QString& text) {
        QDir().mkpath(FSandbox.Config->path() + QStringLiteral("/Corvanel"));
        QFile f(SettingsFile());
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(text.toUtf8());
    }

    // A window on the music folder, shown, with its first scan finished.
    std::unique_ptr<TFrmMain> OpenWindow(std::shared_ptr<ITagService> service, const QString& folder) {
        // Must precede the constructor, which already takes the folder, geometry and column widths
        // from this file.
        WriteSettings(QStringLiteral("[Main]\nFolder=%1\nWidth=1200\nHeight=760\n[Cols]\nW0=150\n").arg(folder));
        auto window = std::make_unique<TFrmMain>(std::move(service));
        // The spy is attached before show() and before events are processed, so the end of the
        // first scan cannot slip past unseen.
        QSignalSpy finished(window.get(), &TFrmMain::ScanFinished);
        window->show();
        // Null after ten seconds without a finished scan; callers check the pointer before using
        // the window.
        if (!QTest::qWaitFor([&] { return finished.count() > 0; }, 10000)) return nullptr;
        return window;
    }

    static QTreeWidget* List(TFrmMain* w) { return w->findChild<QTreeWidget*>(QStringLiteral("lvFiles")); }
    static QComboBox* Combo(TFrmMain* w, const char* name) { return w->findChild<QComboBox*>(QString::fromLatin1(name)); }

private slots:
    void init() {
        // Every test starts in the base language.
        QVERIFY(FSandbox.Create());
        // Gives four files: three in the music folder itself and deep.mp3 in its subfolder "sub".
        QVERIFY(CopyTree(kFixtures + QStringLiteral("/music"), FSandbox.Music));
    }

    void cleanup() { FSandbox.Reset(); }

    void listsTheFolderWithItsColumns() {
        // The real tag service is used here, so the cached file type checked at the end comes from
        // reading an actual file.
        auto window = OpenWindow(std::make_shared<TTagService>(), FSandbox.Music);
        QVERIFY(window);
        QTreeWidget* list = List(window.get());
        QCOMPARE(list->columnCount(), 9);
        QStringList titles;
        for (int c = 0; c < 9; ++c) titles << list->headerItem()->text(c);
        QCOMPARE(titles, (QStringList{"File", "Directory", "Title", "Artist", "Album Artist", "Album", "Duration",
                                      "Year", "Track"}));
        QStringList names = ColumnTexts(list, colFile);
        // The order in which a scan finds files is not part of the check. The sort goes by
        // character code, which puts "Song.MP3" before the lower-case names.
        names.sort();
        QCOMPARE(names, (QStringList{"Song.MP3", "beat one.mp3", "calm.mp3", "deep.mp3"}));
        QCOMPARE(RowNamed(list, "beat one.mp3")->text(colDirectory), FSandbox.Music);
        QCOMPARE(RowNamed(list, "deep.mp3")->text(colDirectory), FSandbox.Music + QStringLiteral("/sub"));
        // The full path is kept as item data on column 0, apart from the name and directory texts
        // that the user sees.
        QCOMPARE(RowNamed(list, "deep.mp3")->data(0, TFileListItem::PathRole).toString(),
                 FSandbox.Music + QStringLiteral("/sub/deep.mp3"));
        QCOMPARE(window->StatusText(), QStringLiteral("Loaded 4 files."));
        QCOMPARE(window->SelectedFolder(), FSandbox.Music);
        TAudioTag cached;
        QVERIFY(window->TryGetCachedTag(FSandbox.Music + QStringLiteral("/calm.mp3"), cached));
        QCOMPARE(cached.FileType, aftMP3);
    }

    void showsTheRecordsFields() {
        // When set, the variable names the image file to write. The style has to be applied before
        // the window is built, and being application-wide it stays in effect for later tests of
        // the same run.
        const QByteArray shot = qgetenv("CORVANEL_SCREENSHOT");
        if (!shot.isEmpty()) ApplyCornflowerBlueStyle(*qApp);
        auto window = OpenWindow(FixtureRecords(), FSandbox.Music);
        QVERIFY(window);
        QTreeWidget* list = List(window.get());
        const QTreeWidgetItem* beat = RowNamed(list, "beat one.mp3");
        QVERIFY(beat);
        const QStringList expected = {"beat one.mp3", FSandbox.Music, "Beat One", "Alpha", "Various", "Abc", "9:59", "1987", "1/4"};
        for (int c = 0; c < 9; ++c) QCOMPARE(beat->text(c), expected[c]);
        // 3725 seconds are 62 minutes and 5 seconds: minutes run past 59 instead of turning into
        // hours.
        QCOMPARE(RowNamed(list, "Song.MP3")->text(colDuration), QStringLiteral("62:05"));

        // A picture of the window, in the program's style, for a person to look at.
        if (!shot.isEmpty()) {
            window->resize(1200, 760);
            SelectRows(list, {"beat one.mp3"});
            QTest::qWait(300);
            QVERIFY(window->grab().save(QString::fromLocal8Bit(shot)));
        }
    }

    void filesWhoseTagsFailAreListedWithEmptyFields() {
        auto service = FixtureRecords();
        // Without a record LoadTag returns false for this file, yet the file must still get its
        // row.
        service->Records.remove(QStringLiteral("calm.mp3"));
        auto window = OpenWindow(service, FSandbox.Music);
        QVERIFY(window);
        const QTreeWidgetItem* calm = RowNamed(List(window.get()), "calm.mp3");
        QVERIFY(calm);
        QCOMPARE(calm->text(colDirectory), FSandbox.Music);
        // The loop runs over the column numbers from title to track, which includes the duration:
        // a file that could not be read shows an empty one, not a zero time.
        for (int c = colTitle; c <= colTrack; ++c) QVERIFY(calm->text(c).isEmpty());
    }

    void sortsByEveryColumn() {
        auto window = OpenWindow(FixtureRecords(), FSandbox.Music);
        QVERIFY(window);
        QTreeWidget* list = List(window.get());
        ClickHeader(list, colTitle);
        // Letter case is ignored: by character code "Song" would come before "calm water". The
        // second click on the same header reverses the order.
        QCOMPARE(ColumnTexts(list, colTitle), (QStringList{"Beat One", "calm water", "deep", "Song"}));
        ClickHeader(list, colTitle);
        QCOMPARE(ColumnTexts(list, colTitle), (QStringList{"Song", "deep", "calm water", "Beat One"}));
        ClickHeader(list, colDuration);
        // Ordered by length of time. Compared as text, the order would be 10:00, 1:01, 62:05,
        // 9:59.
        QCOMPARE(ColumnTexts(list, colDuration), (QStringList{"1:01", "9:59", "10:00", "62:05"}));
        ClickHeader(list, colDuration);
        QCOMPARE(ColumnTexts(list, colDuration), (QStringList{"62:05", "10:00", "9:59", "1:01"}));
        ClickHeader(list, colFile);
        QCOMPARE(ColumnTexts(list, colFile), (QStringList{"beat one.mp3", "calm.mp3", "deep.mp3", "Song.MP3"}));
        // Column 0 is sorted ascending now; each other column's first click sorts ascending.
        for (int c = 1; c < 9; ++c) {
            ClickHeader(list, c);
            // Neighbours may compare as equal, since two files share the artist Alpha and three
            // albums differ only in case. The loop starts at column 1 because another click on
            // column 0 would turn it to descending.
            const QStringList texts = ColumnTexts(list, c);
            for (qsizetype i = 1; i < texts.size(); ++i)
                QVERIFY2(CompareFileColumn(c, texts[i - 1], texts[i]) <= 0, qPrintable(QString::number(c)));
        }
    }

    void filtersByNameTitleArtistAndAlbum() {
        auto records = FixtureRecords();
        // Changed before the window opens, so the first scan already caches this album.
        records->Records[QStringLiteral("calm.mp3")].Album = QStringLiteral("Gr\u00F6\u00DFe");
        auto window = OpenWindow(records, FSandbox.Music);
        QVERIFY(window);
        QTreeWidget* list = List(window.get());
        auto* filter = window->findChild<QLineEdit*>(QStringLiteral("edtFilter"));
        // The leading blanks and the capitals must not matter to the match.
        QTest::keyClicks(filter, QStringLiteral("  BEAT"));
        QStringList names = ColumnTexts(list, colFile);
        names.sort();
        QCOMPARE(names, (QStringList{"beat one.mp3", "calm.mp3"}));  // file name; artist Heartbeat
        filter->clear();
        QCOMPARE(list->topLevelItemCount(), 4);
        QTest::keyClicks(filter, QStringLiteral("gamma"));
        QCOMPARE(ColumnTexts(list, colFile), QStringList{"deep.mp3"});
        // Letter case of every script (typed as pasted text: key clicks know only ASCII).
        for (const QString& typed : {QStringLiteral("gr\u00F6\u00DFe"), QStringLiteral("GR\u00D6\u00DFE"),
                                     QStringLiteral("GR\u00D6SSE")}) {
            // The last spelling has SS where the album has one sharp s, so comparing character by
            // character in lower case would miss it; the two only meet when a single letter may
            // fold into two.
            filter->setText(typed);
            QCOMPARE(ColumnTexts(list, colFile), QStringList{"calm.mp3"});
        }

        // Files scanned while the filter hides them are cached, not listed.
        filter->clear();
        // The filter is in place before the scan starts, so three of the four files arrive while
        // it hides them. Clearing it afterwards must bring them up without another scan.
        QTest::keyClicks(filter, QStringLiteral("song"));
        QSignalSpy finished(window.get(), &TFrmMain::ScanFinished);
        window->StartScan(FSandbox.Music);
        QVERIFY(QTest::qWaitFor([&] { return finished.count() > 0; }, 10000));
        QCOMPARE(ColumnTexts(list, colFile), QStringList{"Song.MP3"});
        filter->clear();
        QCOMPARE(list->topLevelItemCount(), 4);
    }

    void showsOneSelectedFile() {
        auto window = OpenWindow(FixtureRecords(), FSandbox.Music);
        QVERIFY(window);
        QTreeWidget* list = List(window.get());
        SelectRows(list, {"beat one.mp3"});
        QCOMPARE(window->CurrentFile(), FSandbox.Music + QStringLiteral("/beat one.mp3"));
        QCOMPARE(Combo(window.get(), "edtTitle")->currentText(), QStringLiteral("Beat One"));
        QCOMPARE(Combo(window.get(), "edtTrack")->currentText(), QStringLiteral("1/4"));
        QCOMPARE(Combo(window.get(), "edtAlbumArtist")->currentText(), QStringLiteral("Various"));
        QCOMPARE(window->findChild<QPlainTextEdit*>(QStringLiteral("memComment"))->toPlainText(),
                 QStringLiteral("first\nsecond"));
        auto* cover = window->findChild<TCoverView*>(QStringLiteral("imgCover"));
        auto* placeholder = window->findChild<QLabel*>(QStringLiteral("VirtualImage1"));
        QVERIFY(cover->HasPicture());
        QCOMPARE(cover->Picture().size(), QSize(16, 16));
        // isHidden() tells whether the label itself was hidden, whatever the state of its parents.
        // Picture and placeholder take turns: exactly one of them is shown in each of the two
        // selections here.
        QVERIFY(placeholder->isHidden());

        SelectRows(list, {"calm.mp3"});
        QCOMPARE(Combo(window.get(), "edtTitle")->currentText(), QStringLiteral("calm water"));
        QVERIFY(!cover->HasPicture());
        QVERIFY(!placeholder->isHidden());

        list->clearSelection();
        QVERIFY(window->CurrentFile().isEmpty());
    }

    void showsTheCommonValueOfSeveralFiles() {
        auto window = OpenWindow(FixtureRecords(), FSandbox.Music);
        QVERIFY(window);
        QTreeWidget* list = List(window.get());
        SelectRows(list, {"beat one.mp3", "calm.mp3", "deep.mp3"});
        // A current file exists only while exactly one row is selected; with none or with several
        // it is empty.
        QVERIFY(window->CurrentFile().isEmpty());
        QComboBox* album = Combo(window.get(), "edtAlbum");
        QComboBox* artist = Combo(window.get(), "edtArtist");
        QComboBox* title = Combo(window.get(), "edtTitle");
        // Abc, abc and ABC count as one common value. The check lowers the text because it does
        // not prescribe which file's spelling is shown.
        QCOMPARE(album->currentText().toLower(), QStringLiteral("abc"));  // letter case ignored
        QCOMPARE(title->currentText(), KeepPlaceholder);
        QCOMPARE(Combo(window.get(), "edtYear")->currentText(), KeepPlaceholder);
        QCOMPARE(window->findChild<QPlainTextEdit*>(QStringLiteral("memComment"))->toPlainText(), KeepPlaceholder);
        // Only one of the three files has a picture, so there is no common one to show.
        QVERIFY(!window->findChild<TCoverView*>(QStringLiteral("imgCover"))->HasPicture());

        SelectRows(list, {"beat one.mp3", "calm.mp3", "Song.MP3", "deep.mp3"});
        QCOMPARE(album->currentText(), KeepPlaceholder);  // one album is empty
        QStringList artists;
        for (int i = 0; i < artist->count(); ++i) artists << artist->itemText(i);
        artists.sort();
        // Each distinct value is offered once: Alpha belongs to two of the four files, and the
        // placeholder is not among the entries.
        QCOMPARE(artists, (QStringList{"Alpha", "Gamma", "Heartbeat"}));
        // The field is empty in all four records. That is a common value, so the text is empty
        // rather than the placeholder, and an empty value is not offered as an entry.
        QCOMPARE(Combo(window.get(), "edtBPM")->count(), 0);
        QCOMPARE(Combo(window.get(), "edtBPM")->currentText(), QString());
    }

    void drawsRowsInTheListsColours() {
        auto window = OpenWindow(FixtureRecords(), FSandbox.Music);
        QVERIFY(window);
        QTreeWidget* list = List(window.get());
        // Grabs the viewport anew on each call, so a changed selection is seen. The pixel is taken
        // at the row's middle height, dx pixels right of the column's left edge. Layout units are
        // used as image pixels, which holds at a device pixel ratio of 1.
        const auto pixelAt = [&](int row, int column, int dx) {
            const QImage image = list->viewport()->grab().toImage();
            const QRect r = list->visualItemRect(list->topLevelItem(row));
            const int x = list->header()->sectionViewportPosition(column) + dx;
            return QColor(image.pixel(x, r.center().y()));
        };
        // Column 1's text starts 6 pixels in: 2 pixels in is background.
        QCOMPARE(pixelAt(0, colDirectory, 2), FileListColors::EvenRow);
        // Shading follows the position in the list, counted from 0, so the second row is the odd
        // one.
        QCOMPARE(pixelAt(1, colDirectory, 2), FileListColors::OddRow);
        QCOMPARE(pixelAt(2, colDirectory, 2), FileListColors::EvenRow);
        // The grid line at each column's right edge.
        QCOMPARE(pixelAt(1, colDirectory, list->header()->sectionSize(colDirectory) - 1), FileListColors::GridLine);
        SelectRows(list, {list->topLevelItem(1)->text(colFile)});
        // The selection colour replaces the odd row's shade, while the row above keeps its own.
        QCOMPARE(pixelAt(1, colDirectory, 2), FileListColors::Selected);
        QCOMPARE(pixelAt(0, colDirectory, 2), FileListColors::EvenRow);
    }

    void newScanReplacesTheRunningOne() {
        const QString big = FSandbox.Data->path() + QStringLiteral("/big");
        QDir().mkpath(big);
        // None of the names f0.mp3 to f299.mp3 has a record, so their tags fail to load but the
        // files are listed all the same. The number keeps the scan going long enough to be
        // interrupted after five rows.
        for (int i = 0; i < 300; ++i) QFile::copy(FSandbox.Music + QStringLiteral("/calm.mp3"), big + QStringLiteral("/f%1.mp3").arg(i));
        auto window = OpenWindow(FixtureRecords(), FSandbox.Music);
        QVERIFY(window);
        QTreeWidget* list = List(window.get());
        // Created after OpenWindow has returned, so the end of the first scan is not counted.
        QSignalSpy finished(window.get(), &TFrmMain::ScanFinished);
        window->StartScan(big);
        QVERIFY(QTest::qWaitFor([&] { return list->topLevelItemCount() >= 5; }, 10000));
        QVERIFY(window->ScanRunning());
        window->StartScan(FSandbox.Music + QStringLiteral("/sub"));
        QVERIFY(QTest::qWaitFor([&] { return finished.count() > 0; }, 10000));
        // Leaves time for a late signal or late rows of the stopped scan to arrive; without the
        // pause the count of 1 would prove little.
        QTest::qWait(100);
        QCOMPARE(finished.count(), 1);  // the stopped scan's end is not reported
        QCOMPARE(ColumnTexts(list, colFile), QStringList{"deep.mp3"});

        // Closing the window during a scan stops it.
        window->StartScan(big);
        QVERIFY(QTest::qWaitFor([&] { return list->topLevelItemCount() >= 5; }, 10000));
        QElapsedTimer timer;
        timer.start();
        // Destroys the window in mid-scan; the destructor has to return within the five seconds
        // allowed below.
        window.reset();
        QVERIFY(timer.elapsed() < 5000);
    }

    void settingsSurviveARestart() {
        const QString sub = FSandbox.Music + QStringLiteral("/sub");
        {
            auto window = OpenWindow(FixtureRecords(), FSandbox.Music);
            QVERIFY(window);
            window->setGeometry(40, 50, 1000, 640);
            QTest::qWait(50);
            QTreeWidget* list = List(window.get());
            // Widths of 60, 65 and so on up to 100, all different, so a mix-up of columns would
            // show after the restart.
            for (int c = 0; c < 9; ++c) list->setColumnWidth(c, 60 + 5 * c);
            // The three sizes add up to the window's width of 1000.
            window->findChild<QSplitter*>()->setSizes({230, 470, 300});
            QSignalSpy finished(window.get(), &TFrmMain::ScanFinished);
            // Choosing a folder starts a scan by itself, which is why the spy is set up first.
            // When the block ends the window is destroyed, and that writes the settings read
            // below.
            QVERIFY(window->SetSelectedFolder(sub));
            QVERIFY(QTest::qWaitFor([&] { return finished.count() > 0; }, 10000));
        }
        QFile file(SettingsFile());
        QVERIFY(file.open(QIODevice::ReadOnly));
        QStringList keys;
        // Reduces each line to its key, or to the section header as it stands. The comparison
        // below covers the order of the keys too, so a new setting has to be added there in its
        // place.
        for (const QByteArray& line : file.readAll().split('\n'))
            if (!line.isEmpty()) keys << QString::fromUtf8(line.contains('=') ? line.left(line.indexOf('=')) : line);
        QCOMPARE(keys, (QStringList{"[Main]", "Folder", "Width", "Height", "WindowState", "Left", "Top", "pnlLeftWidth",
                                    "pnlRightWidth", "[Cols]", "W0", "W1", "W2", "W3", "W4", "W5", "W6", "W7", "W8"}));

        // Folder, geometry and column widths are checked before show(), so the constructor alone
        // must restore them. The panel widths follow after show(), once the layout has run.
        TFrmMain window(FixtureRecords());
        QCOMPARE(window.SelectedFolder(), sub);
        QCOMPARE(window.geometry(), QRect(40, 50, 1000, 640));
        QTreeWidget* list = List(&window);
        for (int c = 0; c < 9; ++c) QCOMPARE(list->columnWidth(c), 60 + 5 * c);
        window.show();
        QTest::qWait(50);
        QCOMPARE(window.findChild<QWidget*>(QStringLiteral("pnlLeft"))->width(), 230);
        QCOMPARE(window.findChild<QWidget*>(QStringLiteral("pnlRight"))->width(), 300);
        QVERIFY(!(window.windowState() & Qt::WindowMaximized));
    }

    void vanishedFolderLeavesTheTreeAsItIs() {
        // The folder "gone" is never created. The window must come up with nothing selected, no
        // scan and an empty list, instead of picking some other folder.
        WriteSettings(QStringLiteral("[Main]\nFolder=%1/gone\n[Cols]\nW0=100\n").arg(FSandbox.Data->path()));
        TFrmMain window(FixtureRecords());
        window.show();
        QTest::qWait(100);
        QVERIFY(window.SelectedFolder().isEmpty());
        QVERIFY(!window.ScanRunning());
        QCOMPARE(List(&window)->topLevelItemCount(), 0);
        QVERIFY(!window.SetSelectedFolder(FSandbox.Data->path() + QStringLiteral("/gone")));
    }

    void firstStartIsMaximisedWithDefaultColumnWidths() {
        // No settings are written here and the sandbox is new, so the window finds no set.ini.
        TFrmMain window(FixtureRecords());
        QVERIFY(window.windowState() & Qt::WindowMaximized);
        window.show();
        QTreeWidget* list = List(&window);
        const int width = window.findChild<QWidget*>(QStringLiteral("pnlCenter"))->width();
        // Shares of the centre panel's width, adding up to 100: at 1000 pixels the first column
        // gets 180 and the last 50.
        const int percents[] = {18, 20, 15, 10, 8, 10, 7, 7, 5};
        // The widths are awaited because they need not be set yet when show() returns. Column 0
        // serves as the sign that they are.
        QVERIFY(QTest::qWaitFor([&] { return list->columnWidth(0) == std::lround(width * 0.18); }, 5000));
        for (int c = 0; c < 9; ++c) QCOMPARE(list->columnWidth(c), int(std::lround(width * percents[c] / 100.0)));
    }

    void minimisedWindowStoresNoPosition() {
        {
            // Any stored settings will do; with none, the window would start maximised.
            WriteSettings(QStringLiteral("[Cols]\nW0=100\n"));
            TFrmMain window(FixtureRecords());
            window.show();
            window.setWindowState(Qt::WindowMinimized);
        }
        QFile file(SettingsFile());
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray text = file.readAll();
        // The state itself is still written when minimised; only position and size are left out.
        QVERIFY(text.contains("WindowState=1\n"));
        QVERIFY(!text.contains("\nLeft="));
        // The newline in the search text matters: "Width=" alone would also match the end of
        // pnlLeftWidth and pnlRightWidth.
        QVERIFY(!text.contains("\nWidth="));
        TFrmMain window(FixtureRecords());
        QVERIFY(!(window.windowState() & (Qt::WindowMinimized | Qt::WindowMaximized)));
    }

    void archiveFoldersAreNotShown() {
        const QString parent = FSandbox.Data->path() + QStringLiteral("/tree");
        // All four are folders. The ending decides, in either letter case: "backup.RAR" is hidden,
        // while "live.rar.d" has .rar only in the middle and stays.
        for (const char* name : {"music.zip", "backup.RAR", "albums", "live.rar.d"})
            QDir().mkpath(parent + u'/' + QString::fromLatin1(name));
        auto window = OpenWindow(FixtureRecords(), parent);
        QVERIFY(window);
        auto* tree = window->findChild<QTreeView*>(QStringLiteral("JamShellTree1"));
        // Rows move while the folder model fills: a persistent index follows them.
        const QPersistentModelIndex current(tree->currentIndex());
        QVERIFY(current.isValid());
        tree->expand(current);
        QStringList shown;
        QVERIFY(QTest::qWaitFor(
            [&] {
                shown.clear();
                for (int r = 0; r < tree->model()->rowCount(current); ++r)
                    shown << tree->model()->index(r, 0, current).data().toString();
                return shown.size() >= 2;
            },
            5000));
        // Two rows are enough to end the wait above. The pause lets an archive folder that loads
        // later turn up as well, and the rows are then read afresh.
        QTest::qWait(200);
        shown.clear();
        for (int r = 0; r < tree->model()->rowCount(current); ++r) shown << tree->model()->index(r, 0, current).data().toString();
        shown.sort();
        QCOMPARE(shown, (QStringList{"albums", "live.rar.d"}));
    }

    void languageMenuSwitchesTheTexts() {
        // The code "xx" is not in the table, so the base language is chosen.
        LoadTranslationFrom(QStringLiteral(CORVANEL_SOURCE_DIR "/app/transl.dt"), LanguageSettingFileName(),
                            QStringLiteral("xx"));
        auto window = OpenWindow(FixtureRecords(), FSandbox.Music);
        QVERIFY(window);
        auto* language = window->findChild<QMenu*>(QStringLiteral("mmLanguage"));
        QCOMPARE(language->actions().size(), 3);
        QVERIFY(language->actions()[0]->isChecked());  // unknown code: the base language
        QCOMPARE(language->actions()[1]->text(), QStringLiteral("Deutsch"));
        // The texts of the open window must change at once, without a restart.
        language->actions()[1]->trigger();
        QVERIFY(language->actions()[1]->isChecked());
        QVERIFY(!language->actions()[0]->isChecked());
        QCOMPARE(window->findChild<QMenu*>(QStringLiteral("Folder1"))->title(), QStringLiteral("Ordner"));
        QCOMPARE(List(window.get())->headerItem()->text(colFile), QStringLiteral("Datei"));
        QCOMPARE(window->findChild<QLabel*>(QStringLiteral("lblArtist"))->text(), QStringLiteral("Interpret"));
        QVERIFY(window->AboutText().contains(QStringLiteral("Alle Rechte vorbehalten.")));
        QCOMPARE(window->findChild<QAction*>(QStringLiteral("btnQuickActions"))->menu()->actions().last()->text(),
                 QStringLiteral("Voreinstellungen..."));

        // In effect at the next start.
        LoadTranslationFrom(QStringLiteral(CORVANEL_SOURCE_DIR "/app/transl.dt"), LanguageSettingFileName(),
                            QStringLiteral("fr"));
        // The choice stored by the menu wins over the code "fr" passed in.
        QCOMPARE(CurrentLanguageCode(), QStringLiteral("de"));
        TFrmMain next(FixtureRecords());
        QCOMPARE(next.findChild<QMenu*>(QStringLiteral("Help1"))->title(), QStringLiteral("Hilfe"));
    }

    void everyTextIsInTheShippedTable() {
        QStringList asked;
        // The observer writes into the local list by reference, so it has to be taken off while
        // that list still exists.
        SetTranslationObserver([&](const QString& text) { asked << text; });
        LoadTranslationFrom(QStringLiteral(CORVANEL_SOURCE_DIR "/app/transl.dt"), QString(), QStringLiteral("fr"));
        {
            auto window = OpenWindow(FixtureRecords(), FSandbox.Music);
            QVERIFY(window);
            auto* filter = window->findChild<QLineEdit*>(QStringLiteral("edtFilter"));
            QTest::keyClicks(filter, QStringLiteral("song"));
            QSignalSpy finished(window.get(), &TFrmMain::ScanFinished);
            window->StartScan(FSandbox.Music);
            QVERIFY(QTest::qWaitFor([&] { return finished.count() > 0; }, 10000));
            // The count is of listed files: the filter lets one of the four through.
            QCOMPARE(window->StatusText(), QStringLiteral("1 fichiers charg\u00E9s."));
            window->AboutText();
        }
        SetTranslationObserver({});
        const QStringList base = TranslationTable().value(0);
        asked.removeDuplicates();
        // Guards against passing for nothing: if the observer saw few texts or none, the loop
        // below would have little to check.
        QVERIFY(asked.size() > 40);
        for (const QString& text : asked) QVERIFY2(base.contains(text), qPrintable(QStringLiteral("missing: \"%1\"").arg(text)));
    }
};

// The .moc include after this line is needed because the Q_OBJECT class is defined in a .cpp file
// and not in a header.
CORVANEL_UI_TEST(MainWindowTest)
#include "MainWindowTest.moc"
