// The main window's editing on the offscreen platform: pending edits and the
// placeholder, saving, undo, removing tags, the cover picture, Play, the
// question asked when the selection changes, and the error report.
#include "app/core/FileList.h"
#include "app/core/Translation.h"
#include "app/ui/AppStyle.h"
#include "app/ui/CoverView.h"
#include "app/ui/ErrorReportForm.h"
#include "app/ui/MainWindow.h"
#include "app/ui/TagFieldTable.h"
#include "UiFixtures.h"
#include "UiTests.h"
#include "tests/support/AppTestSupport.h"

#include <QAction>
#include <QClipboard>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>


using testsupport::TWindowSandbox;

// Drives the main window through its own widgets and actions. The audio files are real copies,
// since the window scans the folder and notices missing files, while in most tests the tags come
// from an in-memory service. That service is also the record: Saved lists what was written, Stored
// holds the current tags and Fail makes chosen files refuse. A test opens the window, clicks rows,
// types or triggers actions, then compares the service with what the window shows.
class EditingTest : public QObject {
    Q_OBJECT

private:
    TWindowSandbox FSandbox;
    // Shared with the window, so a test can read the stored tags or set failures while the window
    // is using the same object. It must be created before OpenWindow passes it on.
    std::shared_ptr<TMemoryTagService> FService;

    // deep.mp3 is the one copy in a subfolder. Tests name it as the list does, without the folder,
    // and this puts the folder back.
    QString Path(const char* name) const {
        return QString::fromUtf8(name) == u"deep.mp3" ? FSandbox.Music + QStringLiteral("/sub/deep.mp3")
                                                     : FSandbox.Music + u'/' + QString::fromUtf8(name);
    }

    // A window of the given class on the music folder, shown, its scan finished.
    template <class TWindow = TTestWindow>
    std::unique_ptr<TWindow> OpenWindow() {
        // The settings have to be on disk before the window is built, as they name the folder it
        // scans. TTestWindow, the default class, records questions and messages and answers by
        // itself; the tests of real question boxes ask for TFrmMain instead. Null is returned if
        // the settings cannot be opened or no scan ends within 10 seconds.
        QDir().mkpath(FSandbox.Config->path() + QStringLiteral("/Corvanel"));
        QFile settings(FSandbox.Config->path() + QStringLiteral("/Corvanel/set.ini"));
        if (!settings.open(QIODevice::WriteOnly)) return nullptr;
        settings.write(QStringLiteral("[Main]\nFolder=%1\nWidth=1200\nHeight=760\n[Cols]\nW0=150\n").arg(FSandbox.Music).toUtf8());
        settings.close();
        auto window = std::make_unique<TWindow>(FService);
        // Connected before show, because a scan that ended before the spy existed would never be
        // counted and the wait would run out.
        QSignalSpy finished(window.get(), &TFrmMain::ScanFinished);
        window->resize(1200, 760);
        window->show();
        if (!QTest::qWaitFor([&] { return finished.count() > 0; }, 10000)) return nullptr;
        return window;
    }

    // These helpers return null for an unknown object name, so a control renamed in the window
    // fails at run time and not in the build.
    static QTreeWidget* List(TFrmMain* w) { return w->findChild<QTreeWidget*>(QStringLiteral("lvFiles")); }
    static QComboBox* Combo(TFrmMain* w, const char* name) { return w->findChild<QComboBox*>(QString::fromLatin1(name)); }
    static QAction* Action(TFrmMain* w, const char* name) { return w->findChild<QAction*>(QString::fromLatin1(name)); }
    static TCoverView* Cover(TFrmMain* w) { return w->findChild<TCoverView*>(QStringLiteral("imgCover")); }

private slots:
    void init() {
        QVERIFY(FSandbox.Create());
        // QFile::copy does not create folders, so the subfolder has to exist before the files are
        // copied.
        QDir().mkpath(FSandbox.Music + QStringLiteral("/sub"));
        for (const char* name : {"beat one.mp3", "calm.mp3", "Song.MP3", "sub/deep.mp3"})
            QVERIFY(QFile::copy(kFixtures + QStringLiteral("/music/") + QString::fromUtf8(name),
                                FSandbox.Music + u'/' + QString::fromUtf8(name)));
        // A new set of tags for each test, so nothing saved or made to fail in one test reaches
        // the next.
        FService = FixtureService();
    }

    void cleanup() {
        FService.reset();
        FSandbox.Reset();
    }

    void editsOneFieldOfSeveralFilesWithThePlaceholder() {
        auto window = OpenWindow();
        QVERIFY(window);
        ClickRows(List(window.get()), {"beat one.mp3", "calm.mp3", "deep.mp3"});
        // The titles of the three files differ, so the editor shows the placeholder. Showing it
        // must not count as an edit, and a field left on it must not be written.
        QCOMPARE(Combo(window.get(), "edtTitle")->currentText(), KeepPlaceholder);
        QVERIFY(!window->TagsAreChanged());
        TypeInto(Combo(window.get(), "edtAlbum"), QStringLiteral("New Album"));
        TypeInto(Combo(window.get(), "edtGenre"), QString());  // emptied: deleted in every file
        QVERIFY(window->TagsAreChanged());
        Action(window.get(), "btnSave")->trigger();

        QCOMPARE(window->StatusText(), QStringLiteral("Saved tags to 3 files. Errors: 0"));
        QVERIFY(window->Reports.isEmpty());
        QVERIFY(!window->TagsAreChanged());
        // The order in which the files are saved is not part of what is tested, so the names are
        // sorted first.
        QStringList saved = FService->Saved;
        saved.sort();
        QCOMPARE(saved, (QStringList{"beat one.mp3", "calm.mp3", "deep.mp3"}));
        // A second, untouched set of the same tags supplies the values from before the save.
        const TMemoryTagService fresh = *FixtureService();
        for (const char* name : {"beat one.mp3", "calm.mp3", "deep.mp3"}) {
            const TAudioTag& now = FService->Stored[name];
            const TAudioTag& before = fresh.Stored[name];
            QCOMPARE(now.Album, QStringLiteral("New Album"));
            QVERIFY(now.Genre.isEmpty());
            // Title and artist were left alone, one of them on the placeholder. If the placeholder
            // were written as text, this comparison would show it.
            QCOMPARE(now.Title, before.Title);
            QCOMPARE(now.Artist, before.Artist);
            // Each file keeps its own picture, bytes and MIME type as they were.
            QCOMPARE(now.CoverData, before.CoverData);
            QCOMPARE(now.CoverMime, before.CoverMime);
        }
        // Song.MP3 was not selected and must not receive the new album.
        QCOMPARE(FService->Stored["Song.MP3"].Album, QString());
        QCOMPARE(RowNamed(List(window.get()), "calm.mp3")->text(colAlbum), QStringLiteral("New Album"));
        // One save of three files makes one undo step, so the single trigger below has to restore
        // all three.
        QCOMPARE(window->UndoCount(), 1);

        // Undo right after the save writes the former fields back.
        Action(window.get(), "btnUndo")->trigger();
        for (const char* name : {"beat one.mp3", "calm.mp3", "deep.mp3"}) {
            QCOMPARE(FService->Stored[name].Album, fresh.Stored[name].Album);
            QCOMPARE(FService->Stored[name].Genre, QStringLiteral("Pop"));
        }
        QCOMPARE(window->StatusText(), QStringLiteral("Saved tags to 3 files. Errors: 0"));
        // Undo must also refresh the editors and the list rows. Checking the stored tags alone
        // would miss a window that still shows the undone values.
        QCOMPARE(Combo(window.get(), "edtGenre")->currentText(), QStringLiteral("Pop"));
        QCOMPARE(RowNamed(List(window.get()), "calm.mp3")->text(colAlbum), QStringLiteral("abc"));
        QVERIFY(!Action(window.get(), "btnUndo")->isEnabled());
    }

    void oneFileKeepsItsUnchangedPicture() {
        auto window = OpenWindow();
        QVERIFY(window);
        ClickRows(List(window.get()), {"calm.mp3"});
        QVERIFY(Cover(window.get())->HasPicture());
        TypeInto(Combo(window.get(), "edtTitle"), QStringLiteral("Calm"));
        // Sent as Ctrl+S to the window, so the shortcut is tested along with the save.
        QTest::keyClick(window.get(), Qt::Key_S, Qt::ControlModifier);
        QCOMPARE(FService->Saved, QStringList{"calm.mp3"});
        QCOMPARE(FService->Stored["calm.mp3"].Title, QStringLiteral("Calm"));
        // Written back as it was read: PNG bytes, labelled PNG.
        QCOMPARE(FService->Stored["calm.mp3"].CoverData, FileBytes(kFixtures + QStringLiteral("/cover.png")));
        QCOMPARE(FService->Stored["calm.mp3"].CoverMime, QStringLiteral("image/png"));
    }

    void thirtyUndosAndNoMore() {
        auto window = OpenWindow();
        QVERIFY(window);
        ClickRows(List(window.get()), {"Song.MP3"});
        QAction* undo = Action(window.get(), "btnUndo");
        QVERIFY(!undo->isEnabled());
        // There is room for 30 undo steps, so the 31st save pushes out the oldest one. Each step
        // holds the state before its save: the one of save 2 holds track 1, the one of save 31
        // holds track 30. The state before save 1 can no longer be reached.
        for (int i = 1; i <= 31; ++i) {
            TypeInto(Combo(window.get(), "edtTrack"), QString::number(i));
            window->btnSaveClick();
        }
        QCOMPARE(FService->Stored["Song.MP3"].Track, QStringLiteral("31"));
        QCOMPARE(window->UndoCount(), 30);
        // Counts down with the restored tracks, 30 first and 1 last, which takes exactly the 30
        // steps that were kept.
        for (int i = 30; i >= 1; --i) {
            QVERIFY(undo->isEnabled());
            undo->trigger();
            // The snapshot of save i+1 holds track i.
            QCOMPARE(FService->Stored["Song.MP3"].Track, QString::number(i));
        }
        QVERIFY(!undo->isEnabled());
        // The whole list of saves is kept for comparison, so even a save that wrote the same
        // values again would be noticed.
        const QStringList saves = FService->Saved;
        Action(window.get(), "ActionUndo")->trigger();  // nothing left: nothing happens
        QCOMPARE(FService->Saved, saves);
        QCOMPARE(FService->Stored["Song.MP3"].Track, QStringLiteral("1"));
    }

    void selectionChangeAsksAboutPendingEdits() {
        auto window = OpenWindow();
        QVERIFY(window);
        QTreeWidget* list = List(window.get());
        const QString question = QStringLiteral("Do you want to save the tag changes?");

        // Mouse, answered Yes: the edits go to the file they were made for.
        ClickRows(list, {"Song.MP3"});
        TypeInto(Combo(window.get(), "edtTitle"), QStringLiteral("Edited by mouse"));
        ClickRows(list, {"calm.mp3"});
        // No Answer has been set yet, and the test window then says yes. Questions keeps growing
        // through the test, so later checks expect the earlier entries too.
        QCOMPARE(window->Questions, QStringList{question});
        QCOMPARE(FService->Saved, QStringList{"Song.MP3"});
        QCOMPARE(FService->Stored["Song.MP3"].Title, QStringLiteral("Edited by mouse"));
        QCOMPARE(FService->Stored["calm.mp3"].Title, QStringLiteral("calm water"));
        QCOMPARE(Combo(window.get(), "edtTitle")->currentText(), QStringLiteral("calm water"));
        QVERIFY(!window->TagsAreChanged());

        // Keyboard, answered No: the same question; the edits are dropped.
        window->Answer = [](const QString&) { return false; };
        TypeInto(Combo(window.get(), "edtTitle"), QStringLiteral("Edited by keyboard"));
        list->setFocus();
        const QTreeWidgetItem* before = list->currentItem();
        // Moves away from the current row in whichever direction has a neighbour: Down from the
        // first row, Up from any other. The test therefore does not depend on how the list is
        // sorted.
        QTest::keyClick(list, list->indexOfTopLevelItem(list->currentItem()) == 0 ? Qt::Key_Down : Qt::Key_Up);
        // Makes sure that the key really moved the current row; otherwise the check on the
        // question would say nothing about the keyboard.
        QVERIFY(list->currentItem() != before);
        QCOMPARE(window->Questions, (QStringList{question, question}));
        QCOMPARE(FService->Saved, QStringList{"Song.MP3"});
        QCOMPARE(FService->Stored["calm.mp3"].Title, QStringLiteral("calm water"));
        QVERIFY(!window->TagsAreChanged());

        // Without pending edits nothing is asked.
        ClickRows(list, {"deep.mp3"});
        QCOMPARE(window->Questions.size(), 2);
    }

    void closingWithPendingEditsAsks() {
        auto window = OpenWindow();
        QVERIFY(window);
        const QString question = QStringLiteral("Do you want to save the tag changes?");
        QVERIFY(window->close());  // nothing pending: no question
        QVERIFY(window->Questions.isEmpty());
        // A closed window is only hidden, since the pointer still owns it, so show brings the same
        // window back for the next case.
        window->show();

        // Cancel keeps the window and the edits.
        ClickRows(List(window.get()), {"Song.MP3"});
        TypeInto(Combo(window.get(), "edtTitle"), QStringLiteral("Closing"));
        // Questions about closing, rescanning and changing the folder take a three-way answer from
        // CloseAnswer. The yes or no function in Answer serves the other questions.
        window->CloseAnswer = TTestWindow::TAnswer::Cancel;
        QVERIFY(!window->close());
        QCOMPARE(window->Questions, QStringList{question});
        QVERIFY(window->isVisible());
        QVERIFY(window->TagsAreChanged());
        QVERIFY(FService->Saved.isEmpty());

        // Yes saves them to the file they were made for, then closes.
        window->CloseAnswer = TTestWindow::TAnswer::Yes;
        QVERIFY(window->close());
        QCOMPARE(FService->Saved, QStringList{"Song.MP3"});
        QCOMPARE(FService->Stored["Song.MP3"].Title, QStringLiteral("Closing"));

        // No drops them and closes.
        window->show();
        TypeInto(Combo(window.get(), "edtTitle"), QStringLiteral("Dropped"));
        window->CloseAnswer = TTestWindow::TAnswer::No;
        QVERIFY(window->close());
        // The list of saves still has its one entry, so closing with No wrote nothing at all.
        QCOMPARE(FService->Saved, QStringList{"Song.MP3"});
        QCOMPARE(FService->Stored["Song.MP3"].Title, QStringLiteral("Closing"));

        // A record whose save failed is an unsaved edit too; answered Yes and
        // failing again, the window stays open.
        window->show();
        // Fail maps a file name to the error text that saving this file gives until the entry is
        // removed.
        FService->Fail.insert(QStringLiteral("Song.MP3"), QStringLiteral("Vantrel save error: 6"));
        TypeInto(Combo(window.get(), "edtTitle"), QStringLiteral("Fails"));
        window->btnSaveClick();
        QCOMPARE(window->Reports.size(), 1);
        // After the failed save the edit sits in the record and no longer in the editors, so
        // TagsAreChanged is false. Closing must therefore look at the modified records as well, or
        // the edit would be lost without a question.
        QVERIFY(!window->TagsAreChanged());
        window->CloseAnswer = TTestWindow::TAnswer::Yes;
        QVERIFY(!window->close());
        // The second report shows that closing tried the save again and did not rely on the first
        // result.
        QCOMPARE(window->Reports.size(), 2);
        FService->Fail.clear();
        // The answer is still Yes and the failure is gone, so this time the save succeeds and the
        // window may close.
        QVERIFY(window->close());
        QCOMPARE(FService->Stored["Song.MP3"].Title, QStringLiteral("Fails"));
    }

    void rescanAndFolderChangeAskAboutUnsavedEdits() {
        auto window = OpenWindow();
        QVERIFY(window);
        const QString question = QStringLiteral("Do you want to save the tag changes?");
        // Starts a rescan and reports whether it ended. Each call has a spy of its own, so a scan
        // from an earlier step cannot be counted for this one, and one that ends before trigger
        // returns is counted too.
        const auto rescan = [&] {
            QSignalSpy finished(window.get(), &TFrmMain::ScanFinished);
            Action(window.get(), "btnRescan")->trigger();
            return finished.count() > 0 || QTest::qWaitFor([&] { return finished.count() > 0; }, 10000);
        };
        QVERIFY(rescan());  // nothing pending: no question
        QVERIFY(window->Questions.isEmpty());

        // Cancel: no scan, the edits stay in the panel.
        ClickRows(List(window.get()), {"Song.MP3"});
        TypeInto(Combo(window.get(), "edtTitle"), QStringLiteral("Before rescan"));
        window->CloseAnswer = TTestWindow::TAnswer::Cancel;
        QSignalSpy finished(window.get(), &TFrmMain::ScanFinished);
        Action(window.get(), "RescanFolder1")->trigger();
        QCOMPARE(window->Questions, QStringList{question});
        // A scan would have emptied the list and the panel at once.
        QCOMPARE(List(window.get())->topLevelItemCount(), 4);
        // Gives a scan that was started by mistake the time to report, so that the count of 0
        // below means something.
        QTest::qWait(50);
        QCOMPARE(finished.count(), 0);
        QVERIFY(window->TagsAreChanged());
        QCOMPARE(Combo(window.get(), "edtTitle")->currentText(), QStringLiteral("Before rescan"));

        // Yes: saved to the file they were made for, then the folder is read again.
        window->CloseAnswer = TTestWindow::TAnswer::Yes;
        QVERIFY(rescan());
        QCOMPARE(FService->Saved, QStringList{"Song.MP3"});
        QCOMPARE(RowNamed(List(window.get()), "Song.MP3")->text(colTitle), QStringLiteral("Before rescan"));

        // No: dropped.
        ClickRows(List(window.get()), {"Song.MP3"});
        TypeInto(Combo(window.get(), "edtTitle"), QStringLiteral("Dropped"));
        window->CloseAnswer = TTestWindow::TAnswer::No;
        QVERIFY(rescan());
        QCOMPARE(FService->Saved, QStringList{"Song.MP3"});
        QCOMPARE(RowNamed(List(window.get()), "Song.MP3")->text(colTitle), QStringLiteral("Before rescan"));

        // Another folder, Cancel: the tree goes back and the list stays.
        ClickRows(List(window.get()), {"Song.MP3"});
        TypeInto(Combo(window.get(), "edtTitle"), QStringLiteral("Before the folder change"));
        window->CloseAnswer = TTestWindow::TAnswer::Cancel;
        window->SetSelectedFolder(FSandbox.Music + QStringLiteral("/sub"));
        // Three rescans with pending edits and this folder change make four questions. The very
        // first rescan had nothing pending and asked none.
        QCOMPARE(window->Questions.size(), 4);
        // The folder tree has already moved when the question comes up, so Cancel has to put it
        // back; otherwise tree and list would show different folders.
        QCOMPARE(window->SelectedFolder(), FSandbox.Music);
        QVERIFY(RowNamed(List(window.get()), "Song.MP3"));
        QVERIFY(window->TagsAreChanged());
        // Yes: saved, then the other folder is read.
        window->CloseAnswer = TTestWindow::TAnswer::Yes;
        QSignalSpy switched(window.get(), &TFrmMain::ScanFinished);
        // The cancelled change left the edits in place, so the same call, now answered with Yes,
        // saves them before the list is replaced. Song.MP3 is not in the new folder and could not
        // be saved from there.
        window->SetSelectedFolder(FSandbox.Music + QStringLiteral("/sub"));
        QVERIFY(QTest::qWaitFor([&] { return switched.count() > 0; }, 10000));
        QCOMPARE(FService->Stored["Song.MP3"].Title, QStringLiteral("Before the folder change"));
        QCOMPARE(window->SelectedFolder(), FSandbox.Music + QStringLiteral("/sub"));
        QCOMPARE(List(window.get())->topLevelItemCount(), 1);
    }

    void panelIsEmptyAndDisabledWithoutSelection() {
        auto window = OpenWindow();
        QVERIFY(window);
        auto* panel = window->findChild<QWidget*>(QStringLiteral("pnlTagFields"));
        QVERIFY(!panel->isEnabled());
        ClickRows(List(window.get()), {"beat one.mp3"});
        QVERIFY(panel->isEnabled());
        QCOMPARE(Combo(window.get(), "edtTitle")->currentText(), QStringLiteral("Beat One"));
        QVERIFY(Cover(window.get())->HasPicture());

        QSignalSpy finished(window.get(), &TFrmMain::ScanFinished);
        // No edits are pending, so the rescan asks nothing. It drops the selection, and the panel
        // must follow without a click by the user.
        Action(window.get(), "btnRescan")->trigger();
        QVERIFY(QTest::qWaitFor([&] { return finished.count() > 0; }, 10000));
        QVERIFY(window->GetSelectedFiles().isEmpty());
        QVERIFY(!panel->isEnabled());
        QVERIFY(!window->findChild<QPushButton*>(QStringLiteral("btnLoadCover"))->isEnabled());
        // Goes through the window's own table of editors, so a field added there is checked
        // without a change here. Memo fields are plain text editors, the others combo boxes.
        for (const TTagFieldControl& field : TagFieldControls) {
            if (field.Memo)
                QCOMPARE(window->findChild<QPlainTextEdit*>(QString::fromLatin1(field.EditorName))->toPlainText(), QString());
            else
                QCOMPARE(Combo(window.get(), field.EditorName)->currentText(), QString());
        }
        QVERIFY(!Cover(window.get())->HasPicture());
        QVERIFY(window->CurrentFile().isEmpty());
        // Called directly, past any disabled button, to show that a save with no file selected
        // does nothing.
        window->btnSaveClick();
        QVERIFY(FService->Saved.isEmpty());

        // A filter that hides the selected row also leaves nothing to edit.
        ClickRows(List(window.get()), {"calm.mp3"});
        QVERIFY(panel->isEnabled());
        // The filter text does not match calm.mp3. Its row disappears, and the panel must not go
        // on editing a file the user cannot see.
        QTest::keyClicks(window->findChild<QLineEdit*>(QStringLiteral("edtFilter")), QStringLiteral("deep"));
        QVERIFY(!panel->isEnabled());
        QCOMPARE(Combo(window.get(), "edtTitle")->currentText(), QString());
    }

    void clickOnTheShownRowAsksAboutPendingEdits() {
        auto window = OpenWindow();
        QVERIFY(window);
        QTreeWidget* list = List(window.get());
        const QString question = QStringLiteral("Do you want to save the tag changes?");
        ClickRows(list, {"Song.MP3"});
        TypeInto(Combo(window.get(), "edtTitle"), QStringLiteral("Kept"));

        // Yes: applied and saved, though the selection stays.
        ClickRows(list, {"Song.MP3"});
        QCOMPARE(window->Questions, QStringList{question});
        QCOMPARE(FService->Saved, QStringList{"Song.MP3"});
        QCOMPARE(FService->Stored["Song.MP3"].Title, QStringLiteral("Kept"));
        QVERIFY(!window->TagsAreChanged());

        // No: dropped, and the editors show the record again.
        window->Answer = [](const QString&) { return false; };
        TypeInto(Combo(window.get(), "edtTitle"), QStringLiteral("Dropped"));
        ClickRows(list, {"Song.MP3"});
        QCOMPARE(window->Questions.size(), 2);
        QVERIFY(!window->TagsAreChanged());
        QCOMPARE(Combo(window.get(), "edtTitle")->currentText(), QStringLiteral("Kept"));
        // A later edit of another field does not carry the dropped text along.
        TypeInto(Combo(window.get(), "edtArtist"), QStringLiteral("New Artist"));
        // The save writes the record with its one new field. Had the title editor kept its text,
        // Dropped would have been saved along with the artist.
        window->btnSaveClick();
        QCOMPARE(FService->Stored["Song.MP3"].Title, QStringLiteral("Kept"));
        QCOMPARE(FService->Stored["Song.MP3"].Artist, QStringLiteral("New Artist"));

        // Without pending edits a click asks nothing.
        ClickRows(list, {"Song.MP3"});
        QCOMPARE(window->Questions.size(), 2);
    }

    void realQuestionBoxCanBeAnswered() {
        // The window's own dialog, answered by clicking No in it.
        auto window = OpenWindow<TFrmMain>();
        QVERIFY(window);
        QTreeWidget* list = List(window.get());
        ClickRows(list, {"Song.MP3"});
        TypeInto(Combo(window.get(), "edtTitle"), QStringLiteral("never saved"));
        QVERIFY(window->TagsAreChanged());
        QString asked;
        // The click on another row does not return until the box is closed, so the answer has to
        // come from a timer that the box's own event loop serves.
        QTimer answer;
        answer.setInterval(20);
        connect(&answer, &QTimer::timeout, [&] {
            QWidget* modal = QApplication::activeModalWidget();
            // QMessageBox is itself a QDialog, so it has to be tested first; in the other order
            // the general branch would take the box and no text would be read.
            if (auto* box = qobject_cast<QMessageBox*>(modal)) {
                asked = box->text();
                box->button(QMessageBox::No)->click();
            } else if (auto* other = qobject_cast<QDialog*>(modal)) {
                other->reject();  // never left waiting for an answer
            }
        });
        answer.start();
        ClickRows(list, {"calm.mp3"});
        // Stopped as soon as the click has returned, so that no later tick can close some other
        // window.
        answer.stop();
        QCOMPARE(asked, QStringLiteral("Do you want to save the tag changes?"));
        QVERIFY(FService->Saved.isEmpty());
        QVERIFY(!window->TagsAreChanged());
        QCOMPARE(Combo(window.get(), "edtTitle")->currentText(), QStringLiteral("calm water"));
    }

    void deleteQuestionDefaultsToNo() {
        // The window's own question box: Return presses its default, No.
        auto window = OpenWindow<TFrmMain>();
        QVERIFY(window);
        ClickRows(List(window.get()), {"Song.MP3"});
        QString asked, defaultButton;
        QTimer answer;
        answer.setInterval(20);
        connect(&answer, &QTimer::timeout, [&] {
            QWidget* modal = QApplication::activeModalWidget();
            if (auto* box = qobject_cast<QMessageBox*>(modal)) {
                asked = box->text();
                // Read while the box still exists. If no default button is set, the text stays
                // empty and the comparison below fails without a null pointer being used.
                defaultButton = box->defaultButton() ? box->defaultButton()->text() : QString();
                // Return is sent without choosing a button, so what happens next depends on the
                // default alone. If that were Yes, the file would be gone from the disk.
                QTest::keyClick(box, Qt::Key_Return);
            } else if (auto* other = qobject_cast<QDialog*>(modal)) {
                other->reject();
            }
        });
        answer.start();
        Action(window.get(), "btnDeleteFile")->trigger();
        answer.stop();
        QCOMPARE(asked, QStringLiteral("Delete 1 selected file(s)? This cannot be undone."));
        // The ampersand that marks the shortcut letter is removed, so "&No" and "No" both pass.
        QCOMPARE(defaultButton.remove(u'&'), QStringLiteral("No"));
        QVERIFY(QFile::exists(Path("Song.MP3")));
        QVERIFY(RowNamed(List(window.get()), "Song.MP3"));
    }

    void removeTagsClearsTheSelectionAndIgnoresStaleEdits() {
        auto window = OpenWindow();
        QVERIFY(window);
        QTreeWidget* list = List(window.get());
        Action(window.get(), "btnRemoveTag")->trigger();
        QCOMPARE(window->Informations,
                 QStringList{QStringLiteral("Please select one or more files whose tags you want to clear.")});

        ClickRows(list, {"beat one.mp3", "calm.mp3"});
        // Leaves an unsaved title in the editor. If removing tags first applied pending edits, or
        // applied them afterwards, this text would end up in files that should be empty.
        TypeInto(Combo(window.get(), "edtTitle"), QStringLiteral("stale text"));
        window->Answer = [](const QString&) { return false; };
        Action(window.get(), "btnRemoveTag")->trigger();
        QCOMPARE(window->Questions, QStringList{QStringLiteral("Clear all editable tag fields for 2 file(s) and save?")});
        // Answered No, the command must stop before it writes anything, the pending title
        // included.
        QVERIFY(FService->Saved.isEmpty());

        window->Answer = [](const QString&) { return true; };
        // btnRemoveTag, RemoveTags1 and Remove1 are separate actions for one command, and this
        // test goes through each of them.
        Action(window.get(), "RemoveTags1")->trigger();
        QStringList saved = FService->Saved;
        saved.sort();
        QCOMPARE(saved, (QStringList{"beat one.mp3", "calm.mp3"}));
        for (const char* name : {"beat one.mp3", "calm.mp3"}) QVERIFY(IsAudioTagEmpty(FService->Stored[name]));
        QCOMPARE(FService->Stored["Song.MP3"].Title, QStringLiteral("Song"));
        QCOMPARE(window->StatusText(), QStringLiteral("Tags removed from 2 file(s). Errors: 0"));
        // The editor has to be empty as well: the stale text is dropped, not kept as a pending
        // edit of the cleared files.
        QCOMPARE(Combo(window.get(), "edtTitle")->currentText(), QString());
        QCOMPARE(Combo(window.get(), "edtArtist")->currentText(), QString());
        QVERIFY(!Cover(window.get())->HasPicture());
        QCOMPARE(RowNamed(list, "calm.mp3")->text(colTitle), QString());

        // Undo brings both back, pictures included.
        Action(window.get(), "UndoTag1")->trigger();
        // Both files were cleared in one step, so one undo has to restore them together with their
        // picture data and MIME types.
        QCOMPARE(FService->Stored["calm.mp3"].Title, QStringLiteral("calm water"));
        QCOMPARE(FService->Stored["calm.mp3"].CoverMime, QStringLiteral("image/png"));
        QCOMPARE(FService->Stored["beat one.mp3"].CoverData, FileBytes(kFixtures + QStringLiteral("/cover.jpg")));

        // A file that could not be written is counted as an error, not as done.
        FService->Fail.insert(QStringLiteral("calm.mp3"), QStringLiteral("Vantrel remove error: 6"));
        Action(window.get(), "Remove1")->trigger();
        // Both files are still selected. beat one.mp3 is cleared and calm.mp3 refuses, so the
        // counts are 1 and 1, not 2 and 1.
        QCOMPARE(window->StatusText(), QStringLiteral("Tags removed from 1 file(s). Errors: 1"));
        QCOMPARE(window->Reports.size(), 1);
    }

    void loadsAndClearsTheCover() {
        auto window = OpenWindow();
        QVERIFY(window);
        QTreeWidget* list = List(window.get());
        auto* placeholder = window->findChild<QLabel*>(QStringLiteral("VirtualImage1"));
        auto* load = window->findChild<QPushButton*>(QStringLiteral("btnLoadCover"));
        auto* clear = window->findChild<QPushButton*>(QStringLiteral("btnClearCover"));

        // A loaded PNG is stored as its own bytes, labelled PNG.
        ClickRows(list, {"Song.MP3", "deep.mp3"});
        // The test window takes the picture's path from CoverFile, so no file dialog has to be
        // answered after the click.
        window->CoverFile = kFixtures + QStringLiteral("/cover.png");
        load->click();
        QVERIFY(Cover(window.get())->HasPicture());
        // The label and the cover view take turns: the label is hidden while there is a picture
        // and comes back when it is cleared.
        QVERIFY(placeholder->isHidden());
        QVERIFY(window->TagsAreChanged());
        // Nothing has been saved yet, so loading a cover adds an undo step of its own.
        QCOMPARE(window->UndoCount(), 1);
        window->btnSaveClick();
        for (const char* name : {"Song.MP3", "deep.mp3"}) {
            // Comparing with the bytes of the file shows that the picture is stored as it is, not
            // decoded and encoded again.
            QCOMPARE(FService->Stored[name].CoverData, FileBytes(window->CoverFile));
            QCOMPARE(FService->Stored[name].CoverMime, QStringLiteral("image/png"));
        }

        // A bitmap keeps its bytes and is labelled as what it is.
        const QString bmp = FSandbox.Data->path() + QStringLiteral("/cover.bmp");
        QImage image(8, 6, QImage::Format_RGB32);
        image.fill(Qt::red);
        QVERIFY(image.save(bmp, "BMP"));
        ClickRows(list, {"Song.MP3"});
        window->CoverFile = bmp;
        load->click();
        window->btnSaveClick();
        QCOMPARE(FService->Stored["Song.MP3"].CoverData, FileBytes(bmp));
        // The label has to follow the picture that was loaded; the file already carried image/png
        // from the step before, and that value must not stay behind.
        QCOMPARE(FService->Stored["Song.MP3"].CoverMime, QStringLiteral("image/bmp"));

        // Something that is no picture: an error, and the view and records stay.
        const QString junk = FSandbox.Data->path() + QStringLiteral("/junk.jpg");
        QFile f(junk);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // A JPEG also starts with the bytes FF D8, so a check of the name or of the first two
        // bytes would accept this file; only real decoding turns it down. The blank after \xD8
        // ends the hex escape.
        f.write("\xFF\xD8 not really a picture");
        f.close();
        window->CoverFile = junk;
        load->click();
        QCOMPARE(window->Errors, QStringList{QStringLiteral("The picture could not be loaded:\n") + junk});
        QVERIFY(Cover(window.get())->HasPicture());
        // A picture that failed to load must not leave a pending edit, or the next save would
        // write a change the user never made.
        QVERIFY(!window->TagsAreChanged());

        // Clear removes the picture of the selected file only.
        clear->click();
        QVERIFY(!Cover(window.get())->HasPicture());
        QVERIFY(!placeholder->isHidden());
        QVERIFY(window->TagsAreChanged());
        window->btnSaveClick();
        QVERIFY(FService->Stored["Song.MP3"].CoverData.isEmpty());
        QVERIFY(FService->Stored["Song.MP3"].CoverMime.isEmpty());
        // deep.mp3 got the same picture earlier but is not selected now, so clearing must leave it
        // alone.
        QCOMPARE(FService->Stored["deep.mp3"].CoverMime, QStringLiteral("image/png"));
    }

    void batchWithFailuresFillsTheErrorReport() {
        auto window = OpenWindow();
        QVERIFY(window);
        QTreeWidget* list = List(window.get());
        FService->Fail.insert(QStringLiteral("calm.mp3"), QStringLiteral("Vantrel save error: 6"));
        // Removed after the scan, so the row and its record still exist and the save is the first
        // to meet the missing file.
        QVERIFY(QFile::remove(Path("deep.mp3")));
        // All four files are selected: one refuses, one is missing and two succeed, which gives
        // the counts of 2 and 2 below.
        list->selectAll();
        TypeInto(Combo(window.get(), "edtComposer"), QStringLiteral("Someone"));
        window->btnSaveClick();

        QCOMPARE(window->StatusText(), QStringLiteral("Saved tags to 2 files. Errors: 2"));
        QCOMPARE(window->Reports.size(), 1);
        QList<TErrorItem> report = window->Reports.first();
        // The report follows the order of saving, so it is sorted by file name before the
        // comparison.
        std::sort(report.begin(), report.end(), [](const TErrorItem& a, const TErrorItem& b) { return a.FileName < b.FileName; });
        QCOMPARE(report, (QList<TErrorItem>{{Path("calm.mp3"), "Vantrel save error: 6"}, {Path("deep.mp3"), "File not found."}}));
        QCOMPARE(FService->Stored["beat one.mp3"].Composer, QStringLiteral("Someone"));
        QCOMPARE(FService->Stored["Song.MP3"].Composer, QStringLiteral("Someone"));

        // The failures stay modified and are tried again by the next save.
        FService->Fail.clear();
        window->btnSaveClick();
        // Only the two failed records are tried again. calm.mp3 now succeeds and deep.mp3 is still
        // missing, hence 1 and 1; the two files saved before are not counted a second time.
        QCOMPARE(window->StatusText(), QStringLiteral("Saved tags to 1 files. Errors: 1"));
        QCOMPARE(window->Reports.last(), (QList<TErrorItem>{{Path("deep.mp3"), "File not found."}}));
        QCOMPARE(FService->Stored["calm.mp3"].Composer, QStringLiteral("Someone"));
    }

    void savesRealFilesThroughTheTagLibrary() {
        // The real tag service on the copies: edit two files, save, reload, undo.
        FService.reset();
        QDir().mkpath(FSandbox.Config->path() + QStringLiteral("/Corvanel"));
        QFile settings(FSandbox.Config->path() + QStringLiteral("/Corvanel/set.ini"));
        QVERIFY(settings.open(QIODevice::WriteOnly));
        settings.write(QStringLiteral("[Main]\nFolder=%1\n[Cols]\nW0=150\n").arg(FSandbox.Music).toUtf8());
        settings.close();
        auto service = std::make_shared<TTagService>();
        TTestWindow window(service);
        QSignalSpy finished(&window, &TFrmMain::ScanFinished);
        window.resize(1200, 760);
        window.show();
        QVERIFY(QTest::qWaitFor([&] { return finished.count() > 0; }, 10000));
        QTreeWidget* list = List(&window);
        ClickRows(list, {"beat one.mp3", "calm.mp3"});
        QCOMPARE(Combo(&window, "edtTitle")->currentText(), KeepPlaceholder);
        TypeInto(Combo(&window, "edtAlbum"), QStringLiteral("Window Album"));
        Action(&window, "btnSave")->trigger();
        QCOMPARE(window.StatusText(), QStringLiteral("Saved tags to 2 files. Errors: 0"));
        const auto reload = [&](const char* name) {
            TAudioTag t;
            // A new service for each read, so the values come from the file and not from anything
            // the window's service may have kept.
            TTagService fresh;
            // On failure QVERIFY uses a return without a value, which does not compile in a lambda
            // that returns a tag. The inner lambda returns nothing and takes that return; a failed
            // load then gives back t as it is.
            [&] { QVERIFY(fresh.LoadTag(Path(name), t)); }();
            return t;
        };
        QCOMPARE(reload("beat one.mp3").Album, QStringLiteral("Window Album"));
        QCOMPARE(reload("beat one.mp3").Title, QStringLiteral("Beat One"));
        QCOMPARE(reload("calm.mp3").Album, QStringLiteral("Window Album"));
        QCOMPARE(reload("calm.mp3").Title, QStringLiteral("calm water"));
        // Undo has to write to the files too: the reads below see the former albums on disk, "Abc"
        // and "abc", each with its own spelling.
        Action(&window, "btnUndo")->trigger();
        QCOMPARE(reload("beat one.mp3").Album, QStringLiteral("Abc"));
        QCOMPARE(reload("calm.mp3").Album, QStringLiteral("abc"));
        QVERIFY(window.Reports.isEmpty());
    }

    void playsTheFirstSelectedFile() {
        auto window = OpenWindow();
        QVERIFY(window);
        QTreeWidget* list = List(window.get());
        QAction* play = Action(window.get(), "ToolButton3");
        play->trigger();
        QCOMPARE(window->Informations, QStringList{QStringLiteral("Please select an audio file first.")});

        ClickRows(list, {"calm.mp3", "Song.MP3"});
        // The first file is the first in the window's own order, not the first one clicked, so the
        // expected path is taken from the window.
        const QString first = window->GetSelectedFiles().first();
        play->trigger();
        QCOMPARE(window->Opened, QStringList{first});
        QVERIFY(window->Errors.isEmpty());

        // Makes the start of playback fail after the file was found, which leads to a different
        // message than a missing file.
        window->OpenSucceeds = false;
        Action(window.get(), "Play1")->trigger();
        QCOMPARE(window->Errors, QStringList{QStringLiteral("Unable to start playback for:\n") + first});

        QVERIFY(QFile::remove(first));
        play->trigger();
        QCOMPARE(window->Errors.last(), QStringLiteral("File not found:\n") + first);
        // Two entries: the start that worked and the one that failed. The missing file was noticed
        // before a start was tried, so it adds none.
        QCOMPARE(window->Opened.size(), 2);
    }

    void errorReportCopiesItsRowsToTheClipboard() {
        QClipboard* clipboard = QGuiApplication::clipboard();
        // A known text makes an unwanted copy visible, even one that would only empty the
        // clipboard.
        clipboard->setText(QStringLiteral("before"));
        TFrmErrorReport report;
        auto* copy = report.findChild<QPushButton*>(QStringLiteral("btnCopy"));
        auto* rows = report.findChild<QTreeWidget*>(QStringLiteral("lvErrors"));
        QCOMPARE(report.windowTitle(), QStringLiteral("Tag Writing Errors"));
        QCOMPARE(rows->headerItem()->text(0), QStringLiteral("File"));
        QCOMPARE(rows->headerItem()->text(1), QStringLiteral("Error"));

        // An empty list leaves the clipboard alone.
        report.show();
        QTest::mouseClick(copy, Qt::LeftButton);
        QCOMPARE(clipboard->text(), QStringLiteral("before"));

        // The rows are given out of alphabetical order, and one message contains a tab, so that
        // sorting or cleaning the text would show in the checks.
        report.LoadErrors({{"/m/b.mp3", "Vantrel save error: 7"}, {"/m/a.mp3", "odd\tmessage"}, {"/m/c.mp3", "File not found."}});
        QCOMPARE(rows->topLevelItemCount(), 3);
        QCOMPARE(rows->topLevelItem(0)->text(0), QStringLiteral("/m/b.mp3"));
        QCOMPARE(rows->topLevelItem(1)->text(1), QStringLiteral("odd\tmessage"));
        QTest::mouseClick(copy, Qt::LeftButton);
        // Each row becomes file, tab, message and CR LF, the last one included. The tab inside the
        // message is copied as it is, so that line has two tabs.
        QCOMPARE(clipboard->text(), QStringLiteral("/m/b.mp3\tVantrel save error: 7\r\n/m/a.mp3\todd\tmessage\r\n"
                                                   "/m/c.mp3\tFile not found.\r\n"));

        const QByteArray shots = qgetenv("CORVANEL_SCREENSHOT_DIR");
        // The picture is saved only when the variable names a folder; in a normal run this step
        // and the change of style are left out.
        if (!shots.isEmpty()) {
            ApplyCornflowerBlueStyle(*qApp);
            QTest::qWait(100);
            QVERIFY(report.grab().save(QString::fromLocal8Bit(shots) + QStringLiteral("/error-report.png")));
        }

        // Close ends the modal window.
        bool closed = false;
        // ShowErrorReport does not return before its window is closed, so the Close button is
        // clicked from a timer. The flag proves that the click ended it and not the fallback for
        // other dialogs.
        QTimer close;
        close.setInterval(20);
        connect(&close, &QTimer::timeout, [&] {
            QWidget* modal = QApplication::activeModalWidget();
            if (auto* shown = qobject_cast<TFrmErrorReport*>(modal)) {
                shown->findChild<QPushButton*>(QStringLiteral("btnClose"))->click();
                closed = true;
            } else if (auto* other = qobject_cast<QDialog*>(modal)) {
                other->reject();
            }
        });
        close.start();
        ShowErrorReport({{"/m/a.mp3", "x"}}, nullptr);
        close.stop();
        QVERIFY(closed);
    }

    void windowWithPendingEdits() {
        const QByteArray shots = qgetenv("CORVANEL_SCREENSHOT_DIR");
        // This function only makes a picture to look at, so without a target folder it is skipped
        // and not counted as passed.
        if (shots.isEmpty()) QSKIP("only when CORVANEL_SCREENSHOT_DIR names a folder for the picture");
        // Applied before the window is built, so that the picture shows the window in the
        // program's own style.
        ApplyCornflowerBlueStyle(*qApp);
        auto window = OpenWindow();
        QVERIFY(window);
        ClickRows(List(window.get()), {"beat one.mp3", "calm.mp3", "deep.mp3"});
        TypeInto(Combo(window.get(), "edtAlbum"), QStringLiteral("Greatest Hits"));
        TypeInto(Combo(window.get(), "edtYear"), QStringLiteral("1999"));
        window->CoverFile = kFixtures + QStringLiteral("/cover.png");
        window->findChild<QPushButton*>(QStringLiteral("btnLoadCover"))->click();
        QVERIFY(window->TagsAreChanged());
        // Lets the event loop run for a moment, so that layout and painting are done before the
        // window is grabbed.
        QTest::qWait(300);
        QVERIFY(window->grab().save(QString::fromLocal8Bit(shots) + QStringLiteral("/pending-edits.png")));
    }

    void everyTextIsInTheShippedTable() {
        QStringList asked;
        // Set before the table is loaded and the window is built, so that the texts asked for
        // during construction are recorded as well.
        SetTranslationObserver([&](const QString& text) { asked << text; });
        LoadTranslationFrom(QStringLiteral(CORVANEL_SOURCE_DIR "/app/transl.dt"), QString(), QStringLiteral("de"));
        {
            auto window = OpenWindow();
            QVERIFY(window);
            QTreeWidget* list = List(window.get());
            // The steps from here on lead into as many messages as possible, since the observer
            // sees only texts that are really asked for: no selection, the save question, a failed
            // start, a missing picture and a file that has gone.
            Action(window.get(), "ToolButton3")->trigger();
            Action(window.get(), "btnRemoveTag")->trigger();
            ClickRows(list, {"Song.MP3"});
            TypeInto(Combo(window.get(), "edtTitle"), QStringLiteral("x"));
            ClickRows(list, {"calm.mp3"});
            window->OpenSucceeds = false;
            Action(window.get(), "ToolButton3")->trigger();
            window->CoverFile = FSandbox.Data->path() + QStringLiteral("/missing.png");
            window->findChild<QPushButton*>(QStringLiteral("btnLoadCover"))->click();
            // Deleted while its row is selected, so that both playing it and removing its tags run
            // into the missing file.
            QVERIFY(QFile::remove(Path("calm.mp3")));
            Action(window.get(), "ToolButton3")->trigger();
            Action(window.get(), "btnRemoveTag")->trigger();
            // The German sentence holds the numbers, so the text is looked up with its markers and
            // the counts are put in afterwards. Translating the finished sentence would find no
            // entry.
            QCOMPARE(window->StatusText(), QStringLiteral("Tags aus 0 Datei(en) entfernt. Fehler: 1"));  // the file is gone
            // The error report is not translated.
            TFrmErrorReport report;
            QCOMPARE(report.windowTitle(), QStringLiteral("Tag Writing Errors"));
            QCOMPARE(report.findChild<QPushButton*>(QStringLiteral("btnCopy"))->text(), QStringLiteral("Copy"));
        }
        // Removed while asked still exists, as the observer adds to it by reference. The window is
        // already destroyed by then.
        SetTranslationObserver({});
        const QStringList base = TranslationTable().value(0);
        asked.removeDuplicates();
        // These texts must have been asked for. Without this check the loop below would also pass
        // if the observer had recorded nothing.
        for (const char* text : {"Do you want to save the tag changes?", "Saved tags to %d files. Errors: %d",
                                 "Clear all editable tag fields for %d file(s) and save?", "Unable to start playback for:",
                                 "The picture could not be loaded:", "Save Tags", "Load Cover"})
            QVERIFY2(asked.contains(QString::fromUtf8(text)), text);
        // Any text the window asked for must stand in row 0 of the table. If it does not, the
        // failure message quotes the missing text.
        for (const QString& text : asked) QVERIFY2(base.contains(text), qPrintable(QStringLiteral("missing: \"%1\"").arg(text)));
    }
};

CORVANEL_UI_TEST(EditingTest)
#include "EditingTest.moc"
