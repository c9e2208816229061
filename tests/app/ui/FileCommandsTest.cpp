// The main window's file and folder commands and quick actions on the
// offscreen platform, on real files in a temporary folder.
#include "app/core/ActionPresetStore.h"
#include "app/core/FileList.h"
#include "app/core/Translation.h"
#include "app/ui/MainWindow.h"
#include "UiFixtures.h"
#include "UiTests.h"

#include <QAction>
#include <QHeaderView>
#include <QDateTime>
#include <QDir>
#include <QMenu>
#include <QPlainTextEdit>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QToolButton>
#include <QTreeView>

namespace {

// Opening with WriteOnly empties an existing file first, so the bytes given are the whole content
// afterwards. The QFile closes when it goes out of scope, so the data is on disk for the caller's
// next step. A failed QVERIFY leaves only this helper: the test is marked failed, but its caller
// runs on.
void WriteFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// Folders are left out, and so are files whose name starts with a dot on Unix, since neither is
// asked for in the filter. QDir::Name sorts by case, so capitals come first: "New Name.MP3" stands
// before "beat one.mp3" in the expected lists.
QStringList Names(const QString& folder) { return QDir(folder).entryList(QDir::Files, QDir::Name); }

}  // namespace

// Qt Test calls init() before and cleanup() after each of the other private slots, so no test
// depends on what another did to the files, the tags or the settings. Messages, questions and
// prompts end up in lists on TTestWindow, and the answers are set there beforehand, so no dialog
// waits for a user.
class FileCommandsTest : public QObject {
    Q_OBJECT

private:
    // Root of the settings: XDG_CONFIG_HOME points here, and set.ini and the preset file lie in
    // its Corvanel subfolder.
    std::unique_ptr<QTemporaryDir> FConfig;
    // Holds the music folder and, beside it, the targets of copies and moves. Those lie outside
    // the scanned folder, so files put there do not show up in the list.
    std::unique_ptr<QTemporaryDir> FData;
    QString FMusic;
    // Shared with the window, so a test can set tags in Stored before the window opens and read
    // there what was saved. Stored is keyed by the bare file name: sub/deep.mp3 is found under
    // "deep.mp3".
    std::shared_ptr<TMemoryTagService> FService;

    QString Path(const QString& name) const { return FMusic + u'/' + name; }

    // Writes the settings, builds the window on them and waits until the first scan has ended, so
    // callers find a filled list. A null result means that the settings could not be written or
    // that no scan ended within ten seconds; a caller must check it before using the window.
    std::unique_ptr<TTestWindow> OpenWindow() {
        QDir().mkpath(FConfig->path() + QStringLiteral("/Corvanel"));
        QFile settings(FConfig->path() + QStringLiteral("/Corvanel/set.ini"));
        if (!settings.open(QIODevice::WriteOnly)) return nullptr;
        settings.write(QStringLiteral("[Main]\nFolder=%1\nWidth=1200\nHeight=760\n[Cols]\nW0=150\n").arg(FMusic).toUtf8());
        settings.close();
        auto window = std::make_unique<TTestWindow>(FService);
        // The spy has to exist before show(), or a scan that ends early would be missed and the
        // wait below would run into its limit.
        QSignalSpy finished(window.get(), &TFrmMain::ScanFinished);
        window->resize(1200, 760);
        window->show();
        if (!QTest::qWaitFor([&] { return finished.count() > 0; }, 10000)) return nullptr;
        // In file-name order, so that selections number the files predictably
        // (the first click on the sorted column reverses it).
        List(window.get())->header()->sectionClicked(colFile);
        // The order ignores letter case: beat one, calm, deep, Song. The numbers that %num% gives
        // in the rename test rest on it.
        List(window.get())->header()->sectionClicked(colFile);
        return window;
    }

    // Runs a command that leads to a new scan and waits for its end. The spy is set up before the
    // command, so a scan that finishes inside the command counts too. The result is false after
    // ten seconds without a signal. A QVERIFY inside the lambda leaves only the lambda, so the
    // result here must be checked as well.
    bool Rescanned(TFrmMain* window, const std::function<void()>& command) {
        QSignalSpy finished(window, &TFrmMain::ScanFinished);
        command();
        return QTest::qWaitFor([&] { return finished.count() > 0; }, 10000);
    }

    static QTreeWidget* List(TFrmMain* w) { return w->findChild<QTreeWidget*>(QStringLiteral("lvFiles")); }
    static QComboBox* Combo(TFrmMain* w, const char* name) { return w->findChild<QComboBox*>(QString::fromLatin1(name)); }
    // Looks an action up by its object name and gives null when there is none. One command can
    // have several actions, such as btnTagToFileName, agtoName1 and TagToName2, and the tests
    // trigger different ones so that more than one way to the command is covered.
    static QAction* Action(TFrmMain* w, const char* name) { return w->findChild<QAction*>(QString::fromLatin1(name)); }

private slots:
    void init() {
        FConfig = std::make_unique<QTemporaryDir>();
        FData = std::make_unique<QTemporaryDir>();
        QVERIFY(FConfig->isValid() && FData->isValid());
        // Must come before any window is built, since the settings are looked up under this
        // folder. The variable holds for the whole process, which is why each test sets it to its
        // own new folder.
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(FConfig->path()));
        FMusic = FData->path() + QStringLiteral("/music");
        QDir().mkpath(FMusic + QStringLiteral("/sub"));
        // The tests rename, move and delete, so they work on copies and leave the fixtures as they
        // are. Three files lie at the top and one in sub, which gives four rows after a scan of
        // the whole tree.
        for (const char* name : {"beat one.mp3", "calm.mp3", "Song.MP3", "sub/deep.mp3"})
            QVERIFY(QFile::copy(kFixtures + QStringLiteral("/music/") + QString::fromUtf8(name),
                                FMusic + u'/' + QString::fromUtf8(name)));
        FService = FixtureService();
        // The translation and its observer are not part of the test object and last from one test
        // to the next. The test of the shipped table changes both, so they are put back here even
        // if that test stopped halfway.
        LoadTranslationFrom(QString(), QString(), QStringLiteral("en"));
        SetTranslationObserver({});
    }

    void cleanup() {
        // The windows are local to the tests and gone by now, so this drops the fixture's own hold
        // on the service. Resetting a QTemporaryDir deletes the folder with everything in it.
        FService.reset();
        FConfig.reset();
        FData.reset();
    }

    void tagToNameRenamesFromThePattern() {
        // The titles are picked for what they do to a file name: a plain one, one with a folder
        // separator, one whose new name will be taken, and one of dots only.
        FService->Stored["beat one.mp3"].Title = QStringLiteral("A");
        FService->Stored["calm.mp3"].Title = QStringLiteral("B/C");
        FService->Stored["Song.MP3"].Title = QStringLiteral("D");
        FService->Stored["deep.mp3"].Title = QStringLiteral("..");
        auto window = OpenWindow();
        QVERIFY(window);
        QTreeWidget* list = List(window.get());
        // Nothing is selected yet, so the command has to stop at its hint and must not ask for a
        // pattern.
        Action(window.get(), "btnTagToFileName")->trigger();
        QCOMPARE(window->Informations, QStringList{QStringLiteral("Please select one or more files to rename.")});

        // A file of the third name is there already: it is neither replaced nor renamed over.
        WriteFile(Path(QStringLiteral("04 D.MP3")), "someone else's file");
        // With "%num% %title%" the numbers follow the selection: beat one gives "01 A", calm gives
        // "02 B_C" as the slash becomes an underscore, deep gives "03 .." which is trimmed to
        // "03", and Song gives "04 D", which is taken. The file that fails still uses up its
        // number.
        ClickRows(list, {"beat one.mp3", "calm.mp3", "deep.mp3", "Song.MP3"});
        window->Inputs = {QStringLiteral("%num% %title%")};
        Action(window.get(), "agtoName1")->trigger();
        QCOMPARE(window->Prompts.last(),
                 QStringLiteral("Batch rename|Enter pattern (use %artist%, %title%, %album%, %track%, %year%, %genre%, %albumartist%, %composer%, %num%):|"
                                "%artist% - %title%"));
        QCOMPARE(Names(FMusic), (QStringList{"01 A.mp3", "02 B_C.mp3", "04 D.MP3", "Song.MP3"}));
        QCOMPARE(Names(FMusic + QStringLiteral("/sub")), QStringList{"03.mp3"});  // ".." names no folder
        QCOMPARE(FileBytes(Path(QStringLiteral("04 D.MP3"))), QByteArray("someone else's file"));
        QCOMPARE(window->StatusText(), QStringLiteral("Renamed 3 file(s)."));
        // The file left out is named, with the reason.
        QCOMPARE(window->Warnings, QStringList{QStringLiteral("1 file(s) were not renamed:\n") + Path(QStringLiteral("Song.MP3")) +
                                               QStringLiteral(": A file of that name already exists.")});
        QVERIFY(RowNamed(list, "02 B_C.mp3"));
        QVERIFY(!RowNamed(list, "calm.mp3"));
        // All four stay selected: the three renamed files under their new paths and Song.MP3 under
        // its old one.
        QCOMPARE(window->GetSelectedFiles().size(), 4);

        // The renamed records follow their files and are not marked modified.
        window->btnSaveClick();
        // Zero files written shows that a rename alone does not count as a tag change.
        QCOMPARE(window->StatusText(), QStringLiteral("Saved tags to 0 files. Errors: 0"));
        ClickRows(list, {"02 B_C.mp3"});
        QCOMPARE(Combo(window.get(), "edtTitle")->currentText(), QStringLiteral("B/C"));
        QCOMPARE(window->CurrentFile(), Path(QStringLiteral("02 B_C.mp3")));
        // An edit made after the rename must be saved under the new name. Had the window kept the
        // old path, the album would not turn up under "02 B_C.mp3".
        TypeInto(Combo(window.get(), "edtAlbum"), QStringLiteral("Moved along"));
        window->btnSaveClick();
        QCOMPARE(FService->Stored["02 B_C.mp3"].Album, QStringLiteral("Moved along"));

        // A pattern that gives no name for a file says so.
        ClickRows(list, {"Song.MP3"});
        window->Inputs = {QStringLiteral("%album%")};
        Action(window.get(), "TagToName2")->trigger();
        QCOMPARE(window->StatusText(), QStringLiteral("Renamed 0 file(s)."));
        QCOMPARE(window->Warnings.last(), QStringLiteral("1 file(s) were not renamed:\n") + Path(QStringLiteral("Song.MP3")) +
                                              QStringLiteral(": The pattern gives no name."));

        // The panel's pending edits are applied first; a name that would
        // start with a dot is trimmed, so the file stays visible.
        TypeInto(Combo(window.get(), "edtArtist"), QStringLiteral(".."));
        TypeInto(Combo(window.get(), "edtTitle"), QString());
        // Artist ".." and an empty title give ".. - ". Trimming dots and blanks at the front and
        // the blank at the end leaves "-", and the extension is put back: "-.MP3".
        window->Inputs = {QStringLiteral("%artist% - %title%")};
        Action(window.get(), "btnTagToFileName")->trigger();
        QCOMPARE(window->StatusText(), QStringLiteral("Renamed 1 file(s)."));
        QVERIFY(Names(FMusic).contains(QStringLiteral("-.MP3")));
        // The panel has no open edits any more, because they were taken over before the names were
        // built. The checks after the save show that they reached the service under the new name.
        QVERIFY(!window->TagsAreChanged());
        window->btnSaveClick();
        QCOMPARE(FService->Stored["-.MP3"].Artist, QStringLiteral(".."));
        QCOMPARE(FService->Stored["-.MP3"].Title, QString());
    }

    void renameOneFile() {
        auto window = OpenWindow();
        QVERIFY(window);
        QTreeWidget* list = List(window.get());
        ClickRows(list, {"calm.mp3", "Song.MP3"});
        window->Inputs = {QStringLiteral("x")};
        Action(window.get(), "btnRenameFile")->trigger();
        QCOMPARE(window->Informations, QStringList{QStringLiteral("Please select one file to rename.")});
        // The answer is still waiting, so with two files selected no prompt was shown.
        QCOMPARE(window->Inputs.size(), 1);

        // Pending edits travel with the renamed file.
        ClickRows(list, {"Song.MP3"});
        TypeInto(Combo(window.get(), "edtTitle"), QStringLiteral("Renamed Song"));
        // The answer has no extension, so the one of the file is kept, letter case included: "New
        // Name" becomes "New Name.MP3".
        window->Inputs = {QStringLiteral("New Name")};
        // The key goes to the window instead of the action being triggered, so the F2 shortcut is
        // covered as well.
        QTest::keyClick(window.get(), Qt::Key_F2);
        QCOMPARE(window->Prompts.last(), QStringLiteral("Rename file|Enter new file name:|Song.MP3"));
        QCOMPARE(Names(FMusic), (QStringList{"New Name.MP3", "beat one.mp3", "calm.mp3"}));
        QCOMPARE(window->StatusText(), QStringLiteral("Renamed: ") + Path(QStringLiteral("New Name.MP3")));
        QCOMPARE(window->CurrentFile(), Path(QStringLiteral("New Name.MP3")));
        // The row keeps the full path of its file under this role, and it has to change together
        // with the visible name.
        QCOMPARE(RowNamed(list, "New Name.MP3")->data(0, Qt::UserRole + 1).toString(), Path(QStringLiteral("New Name.MP3")));
        // The rename must neither save nor drop the typed title. The save that follows writes one
        // file, under its new name.
        QVERIFY(window->TagsAreChanged());
        window->btnSaveClick();
        QCOMPARE(FService->Saved, QStringList{"New Name.MP3"});
        QCOMPARE(FService->Stored["New Name.MP3"].Title, QStringLiteral("Renamed Song"));
        // Undo finds the file under its new name.
        Action(window.get(), "btnUndo")->trigger();
        QVERIFY(window->Reports.isEmpty());
        QCOMPARE(FService->Stored["New Name.MP3"].Title, QStringLiteral("Song"));
        QCOMPARE(RowNamed(list, "New Name.MP3")->text(colTitle), QStringLiteral("Song"));
        // A snapshot taken before a rename follows the file too.
        TypeInto(Combo(window.get(), "edtTitle"), QStringLiteral("Again"));
        window->btnSaveClick();
        window->Inputs = {QStringLiteral("Third")};
        // The save before this line took its snapshot as "New Name.MP3". After the rename to
        // "Third.MP3" the undo has to write to the new path, and an empty Reports list shows that
        // it found the file.
        Action(window.get(), "RenameFile2")->trigger();
        Action(window.get(), "btnUndo")->trigger();
        QVERIFY(window->Reports.isEmpty());
        QCOMPARE(FService->Stored["Third.MP3"].Title, QStringLiteral("Song"));
        // Back to the earlier name, which the checks below start from.
        window->Inputs = {QStringLiteral("New Name")};
        Action(window.get(), "RenameFile2")->trigger();

        // Onto another file: refused with the reason, both kept. Into another
        // folder or with a name ending in a dot: not allowed. Blanks or dots
        // only: nothing.
        ClickRows(list, {"New Name.MP3"});
        const QByteArray calm = FileBytes(Path(QStringLiteral("calm.mp3")));
        // One answer is used for each trigger in the loop. "calm.mp3" is taken. "../escaped" loses
        // its leading dots and, with the extension added, is refused as "/escaped.MP3" for its
        // separator. "dots." is refused for its end. The last two are trimmed to nothing and pass
        // without a message, so five tries give three errors.
        window->Inputs = {QStringLiteral("calm.mp3"), QStringLiteral("../escaped"), QStringLiteral("dots."),
                          QStringLiteral("   "), QStringLiteral(" ... ")};
        for (int i = 0; i < 5; ++i) Action(window.get(), "RenameFile1")->trigger();
        QCOMPARE(window->Errors, (QStringList{QStringLiteral("Failed to rename file.\nA file of that name already exists."),
                                              QStringLiteral("The name is not allowed: /escaped.MP3"),
                                              QStringLiteral("The name is not allowed: dots.")}));
        QCOMPARE(Names(FMusic), (QStringList{"New Name.MP3", "beat one.mp3", "calm.mp3"}));
        // The folder above the music folder holds no file, so "../escaped" did not get out.
        QCOMPARE(Names(FData->path()), QStringList{});
        QCOMPARE(FileBytes(Path(QStringLiteral("calm.mp3"))), calm);

        // A trailing blank and leading dots are trimmed: the name keeps its
        // extension and the file stays in the list after a rescan.
        window->Inputs = {QStringLiteral(" .Renamed Two.mp3 ")};
        // The typed ".mp3" counts as the extension and takes the place of ".MP3"; no second one is
        // added.
        Action(window.get(), "RenameFile1")->trigger();
        QCOMPARE(Names(FMusic), (QStringList{"Renamed Two.mp3", "beat one.mp3", "calm.mp3"}));
        // A new scan reads the names from disk, so a file hidden by a leading dot would be missing
        // from the list now.
        QVERIFY(Rescanned(window.get(), [&] { Action(window.get(), "btnRescan")->trigger(); }));
        QVERIFY(RowNamed(list, "Renamed Two.mp3"));

        // Letter case only: a rename where the file system tells cases apart.
        const bool caseSensitive = !QFileInfo::exists(Path(QStringLiteral("RENAMED TWO.MP3")));
        ClickRows(list, {"Renamed Two.mp3"});
        window->Inputs = {QStringLiteral("RENAMED TWO.MP3")};
        Action(window.get(), "RenameFile2")->trigger();
        // Where the file system ignores case, the old spelling stays in the listing. In both cases
        // the error count below is still three, so the attempt is not reported as a clash with
        // another file.
        QCOMPARE(Names(FMusic).contains(QStringLiteral("RENAMED TWO.MP3")), caseSensitive);
        QCOMPARE(window->Errors.size(), 3);
    }

    void copyMoveAndDelete() {
        auto window = OpenWindow();
        QVERIFY(window);
        QTreeWidget* list = List(window.get());
        const QString out = FData->path() + QStringLiteral("/out");
        QVERIFY(QDir().mkpath(out));
        Action(window.get(), "btnCopyFileTo")->trigger();
        QCOMPARE(window->Informations.last(), QStringLiteral("Please select one or more files to copy."));

        // Copy: into another folder, then into their own (refused, counted as no copy).
        ClickRows(list, {"beat one.mp3", "calm.mp3"});
        // Folder is the answer to the question for a target. It stays set until it is changed, so
        // the second copy below goes to the same place.
        window->Folder = out;
        Action(window.get(), "CopyFiles2")->trigger();
        QCOMPARE(Names(out), (QStringList{"beat one.mp3", "calm.mp3"}));
        QCOMPARE(window->StatusText(), QStringLiteral("Copied 2 file(s) to ") + out + u'/');
        // Onto a different file of the same name: skipped and named, never replaced.
        WriteFile(out + QStringLiteral("/calm.mp3"), "someone else's file");
        // With one name free and the other taken by a different file, a single command shows both
        // results: beat one is copied, calm is refused, and the status counts one.
        QVERIFY(QFile::remove(out + QStringLiteral("/beat one.mp3")));
        Action(window.get(), "CopyFiles2")->trigger();
        QCOMPARE(window->Errors, QStringList{QStringLiteral("Failed to copy \"") + Path(QStringLiteral("calm.mp3")) +
                                            QStringLiteral("\": A file of that name already exists.")});
        QCOMPARE(FileBytes(out + QStringLiteral("/calm.mp3")), QByteArray("someone else's file"));
        QCOMPARE(FileBytes(out + QStringLiteral("/beat one.mp3")), FileBytes(Path(QStringLiteral("beat one.mp3"))));
        QCOMPARE(window->StatusText(), QStringLiteral("Copied 1 file(s) to ") + out + u'/');
        QCOMPARE(Names(out), (QStringList{"beat one.mp3", "calm.mp3"}));
        // Puts a true copy of calm.mp3 back in the target. It is the reference for the check below
        // that copying onto itself left the original as it was.
        QVERIFY(QFile::remove(out + QStringLiteral("/calm.mp3")));
        QVERIFY(QFile::copy(Path(QStringLiteral("calm.mp3")), out + QStringLiteral("/calm.mp3")));
        // Errors only grows, so it is emptied to count what the next command reports: one refusal
        // for each of the two files.
        window->Errors.clear();
        window->Folder = FMusic;
        Action(window.get(), "CopyFiles1")->trigger();
        QCOMPARE(window->Errors.size(), 2);
        QCOMPARE(window->Errors.first(), QStringLiteral("Failed to copy \"") + Path(QStringLiteral("beat one.mp3")) +
                                             QStringLiteral("\": A file cannot be copied onto itself."));
        QCOMPARE(window->StatusText(), QStringLiteral("Copied 0 file(s) to ") + FMusic + u'/');
        QCOMPARE(FileBytes(Path(QStringLiteral("calm.mp3"))), FileBytes(out + QStringLiteral("/calm.mp3")));

        // Move: calm.mp3 is in the way there and stays; Song.MP3 moves. The
        // pending edit is asked about before the folder is read again.
        window->Errors.clear();
        WriteFile(out + QStringLiteral("/calm.mp3"), "keep me");
        ClickRows(list, {"calm.mp3", "Song.MP3"});
        // Two files are selected, so the composer belongs to both. Whether both get it is checked
        // after the move, although only one of them moves.
        TypeInto(Combo(window.get(), "edtComposer"), QStringLiteral("Before the move"));
        window->Folder = out;
        // Cancel: nothing moves.
        window->CloseAnswer = TTestWindow::TAnswer::Cancel;
        Action(window.get(), "btnMoveFileTo")->trigger();
        QCOMPARE(window->Questions.last(), QStringLiteral("Do you want to save the tag changes?"));
        QCOMPARE(Names(FMusic), (QStringList{"Song.MP3", "beat one.mp3", "calm.mp3"}));
        QVERIFY(window->TagsAreChanged());
        window->CloseAnswer = TTestWindow::TAnswer::Yes;
        // The order matters: the edits are saved while the files are still at their old paths,
        // then the files move, then the folder is read again. The wait is for that last step, as
        // the list is checked below.
        QVERIFY(Rescanned(window.get(), [&] { Action(window.get(), "btnMoveFileTo")->trigger(); }));
        QCOMPARE(window->Errors.size(), 1);
        QVERIFY(window->Errors.first().startsWith(QStringLiteral("Failed to move \"") + Path(QStringLiteral("calm.mp3"))));
        QCOMPARE(FileBytes(out + QStringLiteral("/calm.mp3")), QByteArray("keep me"));
        QCOMPARE(Names(FMusic), (QStringList{"beat one.mp3", "calm.mp3"}));
        QVERIFY(Names(out).contains(QStringLiteral("Song.MP3")));
        // The move's result stays when the folder has been read again.
        QCOMPARE(window->StatusText(), QStringLiteral("Moved 1 file(s) to ") + out);
        QCOMPARE(window->Questions.last(), QStringLiteral("Do you want to save the tag changes?"));
        QCOMPARE(FService->Stored["Song.MP3"].Composer, QStringLiteral("Before the move"));  // saved before it moved
        QCOMPARE(FService->Stored["calm.mp3"].Composer, QStringLiteral("Before the move"));
        QVERIFY(!RowNamed(list, "Song.MP3"));
        // Left are beat one, calm and deep. The target folder lies outside the music folder, so
        // the moved file is not found again.
        QCOMPARE(list->topLevelItemCount(), 3);

        // Delete the file shown alone: gone from disk, list and editors.
        ClickRows(list, {"deep.mp3"});
        // The first answer is no, and the file must survive it. The button offered first is No as
        // well, so pressing Enter by habit deletes nothing.
        window->Answer = [](const QString&) { return false; };
        Action(window.get(), "DeleteFiles1")->trigger();
        QCOMPARE(window->Questions.last(), QStringLiteral("Delete 1 selected file(s)? This cannot be undone."));
        QCOMPARE(window->DefaultAnswers.last(), TTestWindow::TAnswer::No);
        QVERIFY(QFile::exists(FMusic + QStringLiteral("/sub/deep.mp3")));
        window->Answer = [](const QString&) { return true; };
        Action(window.get(), "btnDeleteFile")->trigger();
        QVERIFY(!QFile::exists(FMusic + QStringLiteral("/sub/deep.mp3")));
        QVERIFY(!RowNamed(list, "deep.mp3"));
        QCOMPARE(window->StatusText(), QStringLiteral("Deleted 1 file(s)."));
        // The deleted file was the one shown. Its values must leave the editors and the panel must
        // be disabled, so that nothing can be typed for a file that is gone.
        QCOMPARE(Combo(window.get(), "edtTitle")->currentText(), QString());
        QVERIFY(window->CurrentFile().isEmpty());
        QVERIFY(!window->findChild<QWidget*>(QStringLiteral("pnlTagFields"))->isEnabled());
    }

    void newAndRenamedFolders() {
        auto window = OpenWindow();
        QVERIFY(window);
        // A file of the name is no folder: the creation says why it failed.
        WriteFile(Path(QStringLiteral("a file")), "x");
        // One answer for each trigger: " .Fresh " is trimmed and created, "sub" exists already,
        // "../outside" is refused as "/outside", blanks do nothing, and "a file" meets a plain
        // file. That makes one folder, one hint and two errors.
        window->Inputs = {QStringLiteral(" .Fresh "), QStringLiteral("sub"), QStringLiteral("../outside"),
                          QStringLiteral("  "), QStringLiteral("a file")};
        for (int i = 0; i < 5; ++i) Action(window.get(), "btnNewFolder")->trigger();
        QCOMPARE(window->Prompts.first(), QStringLiteral("New folder|Folder name:|New Folder"));
        QVERIFY(QFileInfo(FMusic + QStringLiteral("/Fresh")).isDir());
        QCOMPARE(window->Informations, QStringList{QStringLiteral("Folder already exists.")});
        QCOMPARE(window->Errors, (QStringList{QStringLiteral("The name is not allowed: /outside"),
                                              QStringLiteral("A file of that name already exists.")}));
        QVERIFY(!QFileInfo::exists(FData->path() + QStringLiteral("/outside")));
        // The four tries after the first leave the status text alone, so it still names the folder
        // that was created.
        QCOMPARE(window->StatusText(), QStringLiteral("Created folder: ") + FMusic + QStringLiteral("/Fresh"));

        // Rename the selected folder; to an existing folder's name it is
        // refused, onto a file it fails and says why.
        QVERIFY(Rescanned(window.get(), [&] { QVERIFY(window->SetSelectedFolder(FMusic + QStringLiteral("/sub"))); }));
        WriteFile(Path(QStringLiteral("a file")), "x");
        window->Inputs = {QStringLiteral("Fresh"), QStringLiteral("a file")};
        Action(window.get(), "RenameFolder1")->trigger();
        Action(window.get(), "RenameFolder1")->trigger();
        QCOMPARE(window->Informations.last(), QStringLiteral("Folder already exists."));
        QCOMPARE(window->Errors.last(), QStringLiteral("Failed to rename folder:\nA file of that name already exists."));
        QCOMPARE(FileBytes(Path(QStringLiteral("a file"))), QByteArray("x"));
        QVERIFY(QFileInfo(FMusic + QStringLiteral("/sub/deep.mp3")).exists());
        // Letter case only: renamed where the file system tells cases apart.
        const bool caseSensitive = !QFileInfo::exists(FMusic + QStringLiteral("/SUB"));
        window->Inputs = {QStringLiteral("SUB")};
        // A scan is waited for only where the rename takes place. Elsewhere the wait would use up
        // its ten seconds and fail.
        if (caseSensitive)
            QVERIFY(Rescanned(window.get(), [&] { Action(window.get(), "RenameFolder1")->trigger(); }));
        else
            Action(window.get(), "RenameFolder1")->trigger();
        QCOMPARE(QDir(FMusic).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name),
                 (QStringList{"Fresh", caseSensitive ? "SUB" : "sub"}));
        // Edits not yet written are asked about first; Cancel renames nothing.
        ClickRows(List(window.get()), {"deep.mp3"});
        TypeInto(Combo(window.get(), "edtTitle"), QStringLiteral("Before the folder rename"));
        window->Inputs = {QStringLiteral("renamed")};
        window->CloseAnswer = TTestWindow::TAnswer::Cancel;
        // The answer Cancel must stop the command before it touches the disk: the folder keeps its
        // name and the typed title is still pending.
        Action(window.get(), "btnRenameFolder")->trigger();
        QCOMPARE(window->Questions.last(), QStringLiteral("Do you want to save the tag changes?"));
        QVERIFY(!QFileInfo::exists(FMusic + QStringLiteral("/renamed")));
        QVERIFY(window->TagsAreChanged());
        window->CloseAnswer = TTestWindow::TAnswer::Yes;
        // Set again so that the second try has its answer, whether or not the cancelled one used
        // it up.
        window->Inputs = {QStringLiteral("renamed")};
        QVERIFY(Rescanned(window.get(), [&] { Action(window.get(), "btnRenameFolder")->trigger(); }));
        QVERIFY(QFileInfo(FMusic + QStringLiteral("/renamed/deep.mp3")).exists());
        QCOMPARE(FService->Stored["deep.mp3"].Title, QStringLiteral("Before the folder rename"));
        // The selection moves to the folder's new path. The scan that follows lists deep.mp3 from
        // there, and no row is selected after it.
        QCOMPARE(window->SelectedFolder(), FMusic + QStringLiteral("/renamed"));
        QVERIFY(RowNamed(List(window.get()), "deep.mp3"));
        QCOMPARE(window->GetSelectedFiles(), QStringList{});
    }

    void quickActionsRunPresets() {
        // Each value serves one check below: runs of blanks and a tab for Quick Clean, an
        // underscore and a dot for Scene Cleanup, an apostrophe, a hyphen and accents for Title
        // Case, and a sharp s for upper case.
        FService->Stored["calm.mp3"].Title = QStringLiteral("  calm \t  water ");
        FService->Stored["Song.MP3"].Title = QStringLiteral("My_Song.Remix");
        FService->Stored["deep.mp3"].Title = QStringLiteral("don't STOP \u00C9COLE-gr\u00F6\u00DFe");
        FService->Stored["beat one.mp3"].Album = QStringLiteral("stra\u00DFe \u00E0");
        auto window = OpenWindow();
        QVERIFY(window);
        QTreeWidget* list = List(window.get());
        const QString presetFile = FConfig->path() + QStringLiteral("/Corvanel/QuickActionPresets.json");
        // The settings folder is new for each test, so the file can only come from opening the
        // window.
        QVERIFY(QFile::exists(presetFile));

        // The menus list the presets, the default one first in bold, then the editor.
        QAction* button = Action(window.get(), "btnQuickActions");
        QMenu* menu = button->menu();
        QVERIFY(menu);
        QCOMPARE(menu->objectName(), QStringLiteral("pmQuickActions"));
        QStringList captions;
        for (QAction* a : menu->actions()) captions << (a->isSeparator() ? QStringLiteral("-") : a->text());
        QCOMPARE(captions, (QStringList{"Quick Clean", "Title Case (Title/Artist/Album)", "Scene Cleanup (_ . to space)",
                                        "-", "Preset Editor..."}));
        QVERIFY(menu->actions()[0]->font().bold());
        QVERIFY(!menu->actions()[1]->font().bold());
        auto* tags = window->findChild<QMenu*>(QStringLiteral("QuickAction2"));
        // Three presets, a separator and the editor. The tests below pick entries by index: 1 is
        // Title Case, 2 is Scene Cleanup and the last one opens the editor.
        QCOMPARE(tags->actions().size(), 5);

        // Ctrl+Q runs the default preset on the selection and saves.
        ClickRows(list, {"calm.mp3"});
        QTest::keyClick(window.get(), Qt::Key_Q, Qt::ControlModifier);
        // The outer blanks go and the run of blank, tab and blanks inside becomes a single space.
        // The editor below must show the new value too, not only the service.
        QCOMPARE(FService->Stored["calm.mp3"].Title, QStringLiteral("calm water"));
        QCOMPARE(Combo(window.get(), "edtTitle")->currentText(), QStringLiteral("calm water"));
        QCOMPARE(window->StatusText(), QStringLiteral("Saved tags to 1 files. Errors: 0"));
        QCOMPARE(window->UndoCount(), 1);

        // A menu item runs its preset, which becomes the default.
        ClickRows(list, {"Song.MP3"});
        tags->actions()[2]->trigger();
        QCOMPARE(FService->Stored["Song.MP3"].Title, QStringLiteral("My Song Remix"));
        QCOMPARE(window->PresetStore()->FLastPresetName, QStringLiteral("Scene Cleanup (_ . to space)"));
        // The new default is written to the preset file at once, not just kept in memory.
        QVERIFY(FileBytes(presetFile).contains("\"lastPreset\":\"Scene Cleanup (_ . to space)\""));
        QVERIFY(button->menu()->actions()[2]->font().bold());
        QVERIFY(!button->menu()->actions()[0]->font().bold());

        // Title case for every script; an apostrophe inside a word starts none.
        ClickRows(list, {"deep.mp3"});
        tags->actions()[1]->trigger();
        // The first letter of each word is raised and the rest lowered, so "STOP" becomes "Stop".
        // The hyphen starts a new word and the apostrophe does not: "Don't", not "Don'T".
        QCOMPARE(FService->Stored["deep.mp3"].Title, QStringLiteral("Don't Stop \u00C9cole-Gr\u00F6\u00DFe"));
        ClickRows(list, {"Song.MP3"});

        // Pending edits are kept and the preset runs on them.
        TypeInto(Combo(window.get(), "edtArtist"), QStringLiteral("  typed__artist "));
        // Running Title Case made that preset the default, so Quick Clean is set back here. It
        // takes off the outer blanks and leaves the two underscores, which Scene Cleanup would
        // have replaced.
        window->PresetStore()->FLastPresetName = QStringLiteral("Quick Clean");
        Action(window.get(), "QuickAction1")->trigger();
        QCOMPARE(FService->Stored["Song.MP3"].Artist, QStringLiteral("typed__artist"));
        // One snapshot for the command: undo brings back the state before it.
        Action(window.get(), "btnUndo")->trigger();
        // Artist goes back to its value before the typing, since the typed edit and the preset
        // share one step. The title keeps what the earlier command gave it, so just one step was
        // undone.
        QCOMPARE(FService->Stored["Song.MP3"].Artist, QStringLiteral("Alpha"));
        QCOMPARE(FService->Stored["Song.MP3"].Title, QStringLiteral("My Song Remix"));

        // A default that names no preset, and a preset without actions.
        window->PresetStore()->FLastPresetName = QStringLiteral("Gone");
        Action(window.get(), "ActionQuickAction")->trigger();
        QCOMPARE(window->Warnings, QStringList{QStringLiteral("Preset not found: Gone")});
        auto empty = std::make_unique<TActionPreset>();
        empty->Name = QStringLiteral("Empty");
        // The store takes ownership; the local pointer is null after the move.
        window->PresetStore()->AddPreset(std::move(empty));
        // The preset is called "Empty" and is still found, so the lookup ignores letter case. The
        // message repeats the name as it was asked for.
        window->PresetStore()->FLastPresetName = QStringLiteral("empty");
        Action(window.get(), "ActionQuickAction")->trigger();
        QCOMPARE(window->Informations.last(), QStringLiteral("Preset has no actions: empty"));

        // The editor entry opens the editor, then the store is read again from its file.
        window->PresetEditor = [&] {
            // Plays the part of a user who saves in the editor: the file now holds a single
            // preset, which is also named as the default.
            WriteFile(presetFile, "{\"lastPreset\":\"Only\",\"presets\":[{\"name\":\"Only\",\"actions\":"
                                  "[{\"kind\":\"UpperCase\",\"target\":\"Album\"}]}]}");
        };
        tags->actions().last()->trigger();
        QCOMPARE(window->PresetEditorRuns, 1);
        QCOMPARE(window->PresetStore()->PresetCount(), 1);
        // The same menu object is filled anew, so the pointer taken at the start can still be
        // used.
        QCOMPARE(tags->actions().size(), 3);  // Only, a separator, the editor
        ClickRows(list, {"beat one.mp3"});
        QTest::keyClick(window.get(), Qt::Key_Q, Qt::ControlModifier);
        // The sharp s has no single capital here and becomes "SS", so the text grows from eight to
        // nine characters.
        QCOMPARE(FService->Stored["beat one.mp3"].Album, QStringLiteral("STRASSE \u00C0"));
    }

    // OpenWindow() always hands over the fixture service, which would not show what happens to the
    // files themselves. This test therefore sets up its own window with the same steps.
    void quickActionsWriteOnlyTheFilesTheyChange() {
        // The real tag service: files whose fields Quick Clean leaves as they
        // are keep every byte and their modification time.
        QDir().mkpath(FConfig->path() + QStringLiteral("/Corvanel"));
        QFile settings(FConfig->path() + QStringLiteral("/Corvanel/set.ini"));
        QVERIFY(settings.open(QIODevice::WriteOnly));
        settings.write(QStringLiteral("[Main]\nFolder=%1\n[Cols]\nW0=150\n").arg(FMusic).toUtf8());
        settings.close();
        TTestWindow window(std::make_shared<TTagService>());
        QSignalSpy finished(&window, &TFrmMain::ScanFinished);
        window.resize(1200, 760);
        window.show();
        QVERIFY(QTest::qWaitFor([&] { return finished.count() > 0; }, 10000));
        ClickRows(List(&window), {"calm.mp3"});
        TypeInto(Combo(&window, "edtArtist"), QStringLiteral("  Heart   beat "));
        // Saves the blanks as typed, so calm.mp3 is the one file that Quick Clean has something to
        // do for. This save is also the first of the two undo steps counted at the end.
        window.btnSaveClick();

        const QStringList clean = {"beat one.mp3", "Song.MP3", "sub/deep.mp3"};
        QHash<QString, QByteArray> bytes;
        QHash<QString, QDateTime> times;
        for (const QString& name : clean) {
            // An earlier time, so that a rewrite could not go unseen within one clock tick.
            QFile file(Path(name));
            // ReadWrite keeps the content, where WriteOnly would empty the file. The file has to
            // be open for setFileTime() to work.
            QVERIFY(file.open(QIODevice::ReadWrite));
            QVERIFY(file.setFileTime(QDateTime::currentDateTimeUtc().addDays(-3), QFileDevice::FileModificationTime));
            file.close();
            bytes.insert(name, FileBytes(Path(name)));
            // The time is read back from disk and not taken from the value set, as a file system
            // may store it more coarsely.
            times.insert(name, QFileInfo(Path(name)).lastModified());
        }
        List(&window)->selectAll();
        QCOMPARE(window.GetSelectedFiles().size(), 4);
        window.PresetStore()->FLastPresetName = QStringLiteral("Quick Clean");
        Action(&window, "ActionQuickAction")->trigger();
        // Four files are selected and one is written. The loop below then shows that the other
        // three were not rewritten with equal content either.
        QCOMPARE(window.StatusText(), QStringLiteral("Saved tags to 1 files. Errors: 0"));
        for (const QString& name : clean) {
            QCOMPARE(FileBytes(Path(name)), bytes.value(name));
            QCOMPARE(QFileInfo(Path(name)).lastModified(), times.value(name));
        }
        TAudioTag back;
        // A new service has to read the tag from the file, so the value cannot come from something
        // the window's service remembers.
        TTagService fresh;
        QVERIFY(fresh.LoadTag(Path(QStringLiteral("calm.mp3")), back));
        QCOMPARE(back.Artist, QStringLiteral("Heart beat"));
        // The command is still one undo step for the whole selection.
        QCOMPARE(window.UndoCount(), 2);
    }

    void unreadablePresetFileIsReportedOnce() {
        const QString presetFile = FConfig->path() + QStringLiteral("/Corvanel/QuickActionPresets.json");
        QDir().mkpath(FConfig->path() + QStringLiteral("/Corvanel"));
        // Written before the window is built, so that its first reading of the presets meets
        // broken JSON.
        WriteFile(presetFile, "{\"presets\": [broken");
        auto window = OpenWindow();
        QVERIFY(window);
        // Lets the event loop run for a moment, so that a second message would be seen if one were
        // on its way.
        QTest::qWait(20);
        const auto told = [&](const QString& aside) {
            return QStringLiteral("The preset file could not be read. It was kept as:\n") + aside +
                   QStringLiteral("\nThe built-in presets take its place.");
        };
        QCOMPARE(window->Warnings, QStringList{told(presetFile + QStringLiteral(".bad"))});
        // The file kept aside has the unreadable bytes unchanged, so a user can still repair it by
        // hand.
        QCOMPARE(FileBytes(presetFile + QStringLiteral(".bad")), QByteArray("{\"presets\": [broken"));
        QCOMPARE(window->PresetStore()->PresetCount(), 3);

        // Read again after the preset editor: a good file says nothing, a
        // broken one is kept aside under the next free name and told once.
        QMenu* tags = window->findChild<QMenu*>(QStringLiteral("QuickAction2"));
        tags->actions().last()->trigger();
        QCOMPARE(window->Warnings.size(), 1);
        // "not json" is broken again, and ".bad" is taken by now. The second file goes to ".bad1",
        // so the first one is not overwritten.
        window->PresetEditor = [&] { WriteFile(presetFile, "not json"); };
        tags->actions().last()->trigger();
        QTest::qWait(20);
        QCOMPARE(window->Warnings, (QStringList{told(presetFile + QStringLiteral(".bad")), told(presetFile + QStringLiteral(".bad1"))}));
    }

    void windowOpensWhenThePresetFileCannotBeWritten() {
        // The settings folder is a plain file: nothing can be written under it.
        WriteFile(FConfig->path() + QStringLiteral("/Corvanel"), "not a folder");
        FService->Stored["Song.MP3"].Title = QStringLiteral(" Song ");  // something for Quick Clean to change
        // OpenWindow() cannot be used: it would fail to write set.ini below a plain file and
        // return null. So there is no stored folder either, and the scan is started by hand
        // further down.
        TTestWindow window(FService);
        QCOMPARE(window.PresetStore()->PresetCount(), 3);
        // The built-in presets are there although writing them failed; the reason can be read from
        // the store.
        QVERIFY(!window.PresetStore()->LastError().isEmpty());
        window.resize(1200, 760);
        window.show();
        QVERIFY(Rescanned(&window, [&] { window.StartScan(FMusic); }));
        RowNamed(List(&window), QStringLiteral("Song.MP3"))->setSelected(true);
        QCOMPARE(window.GetSelectedFiles().size(), 1);
        Action(&window, "ActionQuickAction")->trigger();
        // The failed write of the preset file is told once and does not stop the command: the
        // status below shows that the cleaned tag was still saved.
        QCOMPARE(window.Errors.size(), 1);
        QVERIFY(window.Errors.first().startsWith(QStringLiteral("The preset file could not be written:\n")));
        QCOMPARE(window.StatusText(), QStringLiteral("Saved tags to 1 files. Errors: 0"));
    }

    void everyCommandTextIsInTheShippedTable() {
        QStringList asked;
        // Collects every text that is looked up. It is set before the window is built, so that the
        // captions of menus and actions are included.
        SetTranslationObserver([&](const QString& text) { asked << text; });
        LoadTranslationFrom(QStringLiteral(CORVANEL_SOURCE_DIR "/app/transl.dt"), QString(), QStringLiteral("fr"));
        {
            // The inner block destroys the window before the observer is removed and the collected
            // texts are checked.
            auto window = OpenWindow();
            QVERIFY(window);
            // With no file selected, each of these commands looks up its own hint.
            for (const char* name : {"btnRenameFile", "btnTagToFileName", "btnCopyFileTo", "btnMoveFileTo", "btnDeleteFile"})
                Action(window.get(), name)->trigger();
            ClickRows(List(window.get()), {"calm.mp3", "Song.MP3"});
            Action(window.get(), "btnRenameFile")->trigger();
            // The files' own folder as the target makes both copy and move fail for them, which
            // brings out the two failure texts. The move still ends in a new scan, so it is waited
            // for below.
            window->Folder = FMusic;
            window->Inputs = {QStringLiteral("%title%")};
            Action(window.get(), "btnTagToFileName")->trigger();
            Action(window.get(), "btnCopyFileTo")->trigger();
            window->Answer = [](const QString&) { return false; };
            Action(window.get(), "btnDeleteFile")->trigger();
            QVERIFY(Rescanned(window.get(), [&] { Action(window.get(), "btnMoveFileTo")->trigger(); }));
            ClickRows(List(window.get()), {"beat one.mp3"});
            // The five answers go to two file renames, two new folders and one folder rename, in
            // that order. They lead to the texts for a name that is not allowed, for a failed
            // rename and, as "Fresh" is asked for twice, for a folder that exists.
            window->Inputs = {QStringLiteral("x/y"), QStringLiteral("calm water.mp3"), QStringLiteral("Fresh"), QStringLiteral("Fresh"),
                              QStringLiteral("..")};
            Action(window.get(), "btnRenameFile")->trigger();
            Action(window.get(), "btnRenameFile")->trigger();
            Action(window.get(), "btnNewFolder")->trigger();
            Action(window.get(), "btnNewFolder")->trigger();
            Action(window.get(), "btnRenameFolder")->trigger();
            window->PresetStore()->FLastPresetName = QStringLiteral("none");
            Action(window.get(), "ActionQuickAction")->trigger();
            // One message is compared in full, which shows that the French texts are really in use
            // and that the name is filled in.
            QCOMPARE(window->Warnings, QStringList{QStringLiteral("Pr\u00E9r\u00E9glage introuvable : none")});
        }
        SetTranslationObserver({});
        // The first column holds the base texts that the code asks for. An empty table gives an
        // empty list here, so the checks below would fail and not crash.
        const QStringList base = TranslationTable().value(0);
        asked.removeDuplicates();
        // Makes sure that the run above reached the commands. Without this, the next loop could
        // pass simply because few texts were asked for.
        for (const char* text : {"Please select one file to rename.", "Failed to copy ", "Failed to move \"",
                                 "Delete %d selected file(s)? This cannot be undone.", "Folder already exists.",
                                 "The name is not allowed: ", "Failed to rename file.", "Preset Editor...", "Quick Action"})
            QVERIFY2(asked.contains(QString::fromUtf8(text)), text);
        // Stops at the first text that is not in the table and prints it. New command texts are
        // covered without touching this test, as long as the run above leads to them.
        for (const QString& text : asked) QVERIFY2(base.contains(text), qPrintable(QStringLiteral("missing: \"%1\"").arg(text)));
    }
};

// The class is declared in a .cpp file with Q_OBJECT, so the .moc file has to be included after
// it; without that the meta-object code for the slots would not be compiled in.
CORVANEL_UI_TEST(FileCommandsTest)
#include "FileCommandsTest.moc"
