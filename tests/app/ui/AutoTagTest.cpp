// The Auto-Tag command and its pick window on the offscreen platform,
// against a loopback server of the test's own, saving real MP3 copies.
#include "app/core/Translation.h"
#include "app/ui/AutoTagPickForm.h"
#include "app/ui/MainWindow.h"
#include "../LoopbackHttpServer.h"
#include "UiFixtures.h"
#include "UiTests.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QToolBar>
#include <QProcess>
#include <QProgressDialog>
#include <QScrollBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>

namespace {

// The two ids are both data in the search answer and the keys by which TwoCandidates recognises a
// release lookup, so they must differ from each other and must not occur in a search query.
const char* const kReleaseOne = "11111111-1111-4111-8111-111111111111";
const char* const kReleaseTwo = "22222222-2222-4222-8222-222222222222";

loopback::TReply Json(const std::string& body) {
    loopback::TReply reply;
    reply.Body = body;
    reply.Headers = {"Content-Type: application/json"};
    return reply;
}

// Two matches for any search; the second release has a date and an album
// artist, whose credits come (as from the service) only when asked for.
loopback::TReply TwoCandidates(const loopback::TRequest& request) {
    // The target alone decides the answer. A target that names one of the two releases is a
    // lookup, anything else counts as a search, so the release checks have to come before the last
    // return.
    const std::string target = request.Target();
    // Without the inc parameter this reply holds just the date, so a test that expects Album
    // Artist Two fails as soon as the lookup stops asking for credits.
    if (target.find(kReleaseTwo) != std::string::npos)
        return Json(target.find("inc=artist-credits") == std::string::npos
                        ? R"({"date":"2004-03-01"})"
                        : R"({"date":"2004-03-01","artist-credit":[{"artist":{"name":"Album Artist Two"}}]})");
    if (target.find(kReleaseOne) != std::string::npos) return Json(R"({"date":"1999"})");
    // The raw string is closed around each id so that the constants can be joined in. The pick
    // window test expects its rows in the order given here, score 100 before score 90.
    return Json(std::string(R"({"recordings":[
        {"id":"r1","score":100,"title":"Title One","artist-credit":[{"artist":{"name":"Artist One"}}],
         "releases":[{"id":")") + kReleaseOne + R"(","title":"Album One"}]},
        {"id":"r2","score":90,"title":"Title Two","artist-credit":[{"artist":{"name":"Artist Two"}}],
         "releases":[{"id":")" + kReleaseTwo + R"(","title":"Album Two"}]}]})");
}

// The tags of a file as mutagen reads them: "TIT2=...", one per line.
QStringList MutagenFrames(const QString& path) {
    // A separate process reads the file, so the check does not rest on the tag code under test.
    // The path is an argument of its own and reaches the script as sys.argv[1], which is why the
    // blank in "beat one.mp3" needs no quoting.
    QProcess python;
    python.start(QStringLiteral("/usr/bin/python3"),
                 {QStringLiteral("-c"),
                  QStringLiteral("import sys, mutagen.id3\n"
                                 "t = mutagen.id3.ID3(sys.argv[1])\n"
                                 "for k in ('TIT2','TPE1','TALB','TPE2','TYER','TDRC'):\n"
                                 "    if k in t: print(k + '=' + str(t[k].text[0]))\n"),
                  path});
    // A start that fails or a run of more than 30 seconds gives an empty list. So does a script
    // that stops before it prints, because the exit code is not looked at; the caller then sees
    // missing frames.
    if (!python.waitForFinished(30000)) return {};
    return QString::fromUtf8(python.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
}

// The window with the pick answered by a function when one is set.
class TAutoTagWindow : public TTestWindow {
public:
    using TTestWindow::TTestWindow;
    // Left empty, the call goes on to the base class and the real pick window can open. A function
    // set here replaces that window: it returns true after filling the last parameter, or false
    // for a cancelled pick.
    std::function<bool(const QString&, const QList<TMBReleaseCandidate>&, TMBReleaseCandidate&)> Pick;
    // Goes up before the answer is worked out, so a refused pick counts as well. A value of 0
    // proves that no choice was ever offered.
    int Picks = 0;

protected:
    bool ExecuteAutoTagPick(const QString& path, const QList<TMBReleaseCandidate>& candidates,
                            TMBReleaseCandidate& pick) override {
        ++Picks;
        if (Pick) return Pick(path, candidates, pick);
        return TTestWindow::ExecuteAutoTagPick(path, candidates, pick);
    }
};

}  // namespace

// Runs the command from the action to the saved tags. A test creates its server first, because
// OpenWindow writes the server's address into the settings, then selects rows and triggers the
// action. Afterwards it compares the server's request log, the messages the window recorded and
// the tags in the cache, the service or the file.
class AutoTagTest : public QObject {
    Q_OBJECT

private:
    // Settings and music live in two separate temporary folders. A QTemporaryDir removes its
    // folder when it is destroyed, which cleanup brings about by resetting the pointers.
    std::unique_ptr<QTemporaryDir> FConfig;
    std::unique_ptr<QTemporaryDir> FData;
    QString FMusic;

    QString Path(const QString& name) const { return FMusic + u'/' + name; }
    // Widgets and actions are found by object name. A name changed in the window does not break
    // the build; it turns up here as a null pointer at run time.
    static QTreeWidget* List(TFrmMain* w) { return w->findChild<QTreeWidget*>(QStringLiteral("lvFiles")); }
    static QAction* Action(TFrmMain* w, const char* name) { return w->findChild<QAction*>(QString::fromLatin1(name)); }
    // Replaces the selection by marking the items directly, without mouse events. The check macros
    // return from this function only, so after a failure in here the calling test still runs on.
    static void Select(TFrmMain* w, const QStringList& names) {
        List(w)->clearSelection();
        for (const QString& name : names) {
            QTreeWidgetItem* row = RowNamed(List(w), name);
            QVERIFY2(row, qPrintable(name));
            row->setSelected(true);
        }
        // Asks the window, not the list, for the selection. A name passed twice would fail here,
        // as two names would stand against one selected file.
        QCOMPARE(w->GetSelectedFiles().size(), names.size());
    }

    // Writes the settings, shows the window and waits up to 10 seconds for its first scan. Null
    // means that the settings could not be opened or the scan did not end, so callers check the
    // result first. The default service writes to the music copies; tests that look at Saved or
    // Stored pass a FixtureService and keep their own pointer to it.
    std::unique_ptr<TAutoTagWindow> OpenWindow(const loopback::TServer& server,
                                               std::shared_ptr<ITagService> service = std::make_shared<TTagService>()) {
        QDir().mkpath(FConfig->path() + QStringLiteral("/Corvanel"));
        QFile settings(FConfig->path() + QStringLiteral("/Corvanel/set.ini"));
        if (!settings.open(QIODevice::WriteOnly)) return nullptr;
        // Both markers are filled by a single arg call, so a percent sign followed by a digit in
        // the folder path cannot be mistaken for the second marker.
        settings.write(QStringLiteral("[Main]\nFolder=%1\nWidth=1200\nHeight=760\n[Online]\nMusicBrainzAddress=%2\n"
                                      "AllowLoopbackHttp=1\nContact=tests@example.org\nResponseTimeoutMs=800\n")
                           .arg(FMusic, QString::fromStdString(server.Base()))
                           .toUtf8());
        // Closing flushes the QFile buffer, so the whole text is on disk before the window is
        // built and reads it.
        settings.close();
        auto window = std::make_unique<TAutoTagWindow>(std::move(service));
        // The spy is in place before the window is shown, so a scan that ends early is still
        // counted and the wait below returns at once.
        QSignalSpy finished(window.get(), &TFrmMain::ScanFinished);
        window->resize(1200, 760);
        window->show();
        if (!QTest::qWaitFor([&] { return finished.count() > 0; }, 10000)) return nullptr;
        return window;
    }

private slots:
    void init() {
        FConfig = std::make_unique<QTemporaryDir>();
        FData = std::make_unique<QTemporaryDir>();
        QVERIFY(FConfig->isValid() && FData->isValid());
        // Set before any window exists, so that the settings are looked up in the temporary folder
        // and not in the user's own configuration. The path below it must match the one OpenWindow
        // writes.
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(FConfig->path()));
        FMusic = FData->path() + QStringLiteral("/music");
        QDir().mkpath(FMusic);
        // Copies are used because the tests with the real tag service write into the files.
        // Song.MP3 with its capital extension also has to be found by the scan, since a later test
        // selects its row.
        for (const char* name : {"beat one.mp3", "calm.mp3", "Song.MP3"})
            QVERIFY(QFile::copy(kFixtures + QStringLiteral("/music/") + QString::fromUtf8(name),
                                Path(QString::fromUtf8(name))));
        // The translation table is shared by the whole process, and one of the tests loads German.
        // Loading English here gives each test the same start, whatever ran before it.
        LoadTranslationFrom(QString(), QString(), QStringLiteral("en"));
    }

    // Runs after a failed test too. The windows are locals of the test functions and are already
    // destroyed when the folders go.
    void cleanup() {
        FData.reset();
        FConfig.reset();
    }

    void commandsAreInTheToolBarAndMenus() {
        loopback::TServer server(TwoCandidates);
        auto window = OpenWindow(server);
        QVERIFY(window);
        // Three separate QAction objects carry the same command, so a changed label has to reach
        // all of them and each is looked for in its own bar or menu.
        for (const char* name : {"ToolButton1", "AutoTag1", "AutoTag2"})
            QCOMPARE(Action(window.get(), name)->text(), QStringLiteral("Auto-Tag (MusicBrainz)"));
        QVERIFY(window->findChild<QToolBar*>(QStringLiteral("ToolBar1"))->actions().contains(Action(window.get(), "ToolButton1")));
        QVERIFY(window->findChild<QMenu*>(QStringLiteral("Tags1"))->actions().contains(Action(window.get(), "AutoTag1")));
        QVERIFY(window->findChild<QMenu*>(QStringLiteral("PopupMenu1"))->actions().contains(Action(window.get(), "AutoTag2")));
        // Nothing selected: nothing is asked.
        Action(window.get(), "AutoTag1")->trigger();
        // The command has run to its end when trigger returns, so the request log can be checked
        // without waiting.
        QVERIFY(server.Requests().empty());
    }

    void secondCandidatePickedFillsAndSavesTheFile() {
        loopback::TServer server(TwoCandidates);
        auto window = OpenWindow(server);
        QVERIFY(window);
        Select(window.get(), {"beat one.mp3"});

        // The real pick window: the second row is chosen and OK pressed.
        QStringList seen;
        // The command does not return while the pick window is open, so the window is operated
        // from a timer that its own event loop keeps firing. The timer must be started before the
        // action is triggered.
        QTimer driver;
        driver.setInterval(20);
        connect(&driver, &QTimer::timeout, this, [&] {
            auto* pick = qobject_cast<TFrmAutoTagPick*>(QApplication::activeModalWidget());
            if (!pick || !pick->isVisible()) return;
            // Stopped before anything else, so that no further tick can act on the window while
            // the clicks below are handled.
            driver.stop();
            // The findings are collected and compared after the command has returned. A check that
            // failed in here would only leave the lambda, and the window would stay open with
            // nobody to close it.
            seen << pick->windowTitle() << pick->Label1->text();
            for (int i = 0; i < pick->lv->topLevelItemCount(); ++i) {
                const QTreeWidgetItem* row = pick->lv->topLevelItem(i);
                seen << row->text(0) + u'|' + row->text(1) + u'|' + row->text(2) + u'|' + row->text(3);
            }
            seen << QString::number(pick->btnOK->isEnabled());
            // The first match is chosen; every column is in view or within the side scroll.
            seen << QString::number(pick->lv->currentItem() == pick->lv->topLevelItem(0) &&
                                    pick->lv->topLevelItem(0)->isSelected());
            const QHeaderView* header = pick->lv->header();
            // The right edge of the last column is its position plus its width. With position 600
            // and width 200 the edge is 800, so a viewport of 700 needs a scroll range of at least
            // 100.
            const int last = header->sectionPosition(3) + header->sectionSize(3);
            seen << QString::number(last <= pick->lv->viewport()->width() + pick->lv->horizontalScrollBar()->maximum());
            // The first row was preselected, so moving to the second one shows that the chosen
            // row, and not the default, is what gets saved.
            pick->lv->setCurrentItem(pick->lv->topLevelItem(1));
            QTest::mouseClick(pick->btnOK, Qt::LeftButton);
        });
        driver.start();
        Action(window.get(), "ToolButton1")->trigger();

        // Title and label come first, then one line per candidate. The three closing "1" entries
        // stand for OK being enabled, the first row being current and selected, and the last
        // column being reachable.
        QCOMPARE(seen, (QStringList{"Results from Online Database", "Results for " + Path("beat one.mp3"),
                                    "100|Title One|Artist One|Album One", "90|Title Two|Artist Two|Album Two", "1",
                                    "1", "1"}));
        const auto requests = server.Requests();
        QCOMPARE(requests.size(), std::size_t(2));
        // The query comes from the tags already in the file. Decoded, with %3A as colon, %22 as
        // quote and plus as blank, it reads artist:"Alpha" AND recording:"Beat One" AND
        // release:"Abc".
        QCOMPARE(QString::fromStdString(requests[0].Line()),
                 QStringLiteral("GET /ws/2/recording/?fmt=json&limit=25&query=artist%3A%22Alpha%22+AND+recording%3A%22Beat+One%22"
                                "+AND+release%3A%22Abc%22 HTTP/1.1"));
        // Only the picked release is looked up, and its credits are requested by name. The first
        // candidate costs no request.
        QCOMPARE(QString::fromStdString(requests[1].Line()),
                 QStringLiteral("GET /ws/2/release/%1?fmt=json&inc=artist-credits HTTP/1.1").arg(QString::fromLatin1(kReleaseTwo)));
        QVERIFY(QString::fromStdString(requests[0].Header("User-Agent")).endsWith(QStringLiteral("contact: tests@example.org)")));

        QCOMPARE(window->StatusText(), QStringLiteral("Saved tags to 1 files. Errors: 0"));
        TAudioTag record;
        QVERIFY(window->TryGetCachedTag(Path("beat one.mp3"), record));
        // The cached record must no longer be marked as modified, or the window would still treat
        // the saved values as unsaved.
        QVERIFY(!record.Modified);
        QCOMPARE(record.Title, QStringLiteral("Title Two"));
        QCOMPARE(record.AlbumArtist, QStringLiteral("Album Artist Two"));
        // The release date 2004-03-01 arrives in the editor as its year alone.
        QCOMPARE(window->findChild<QComboBox*>(QStringLiteral("edtYear"))->currentText(), QStringLiteral("2004"));
        const QStringList frames = MutagenFrames(Path("beat one.mp3"));
        for (const char* frame : {"TIT2=Title Two", "TPE1=Artist Two", "TALB=Album Two", "TPE2=Album Artist Two"})
            QVERIFY2(frames.contains(QString::fromLatin1(frame)), qPrintable(frames.join(u',')));
        // The year may stand under either name: TYER is the year frame of ID3v2.3 and TDRC the
        // recording time of ID3v2.4, and mutagen converts older frames on loading by default.
        QVERIFY2(frames.contains(QStringLiteral("TYER=2004")) || frames.contains(QStringLiteral("TDRC=2004")),
                 qPrintable(frames.join(u',')));
        // The other files were not touched, and Undo brings the old fields back.
        QCOMPARE(window->UndoCount(), 1);
    }

    void twoFilesAreAtLeastTheIntervalApart() {
        loopback::TServer server(TwoCandidates);
        auto window = OpenWindow(server, FixtureService());
        QVERIFY(window);
        Select(window.get(), {"beat one.mp3", "calm.mp3"});
        // Answering by function keeps the time spent in a dialog out of the gaps measured below.
        window->Pick = [](const QString&, const QList<TMBReleaseCandidate>& candidates, TMBReleaseCandidate& pick) {
            pick = candidates.first();
            return true;
        };
        Action(window.get(), "ToolButton1")->trigger();
        QCOMPARE(window->Picks, 2);
        const auto requests = server.Requests();
        QCOMPARE(requests.size(), std::size_t(4));
        // Two files with a search and a lookup each make four requests, so i runs over three gaps:
        // within the first file, between the files and within the second. The interval holds
        // between any two requests in a row, not just between files.
        for (std::size_t i = 1; i < requests.size(); ++i)
            QVERIFY2(requests[i].Arrived - requests[i - 1].Arrived >= std::chrono::milliseconds(kAutoTagMinIntervalMs),
                     qPrintable(QString::number(i)));
        TAudioTag record;
        QVERIFY(window->TryGetCachedTag(Path("calm.mp3"), record));
        QCOMPARE(record.Title, QStringLiteral("Title One"));
        QCOMPARE(record.Year, QStringLiteral("1999"));
    }

    void pendingEditsAreKeptWithTheLookedUpValues() {
        // Applied before the lookup: the save at its end writes both, and
        // neither the edits nor the looked-up fields are lost.
        loopback::TServer server(TwoCandidates);
        auto service = FixtureService();
        auto window = OpenWindow(server, service);
        QVERIFY(window);
        Select(window.get(), {"calm.mp3"});
        // Composer is not part of the server's replies and must survive the lookup, while the
        // typed title is used for the search and then replaced by Title Two.
        TypeInto(window->findChild<QComboBox*>(QStringLiteral("edtComposer")), QStringLiteral("Typed Composer"));
        TypeInto(window->findChild<QComboBox*>(QStringLiteral("edtTitle")), QStringLiteral("Typed Title"));
        window->Pick = [](const QString&, const QList<TMBReleaseCandidate>& candidates, TMBReleaseCandidate& pick) {
            pick = candidates[1];
            return true;
        };
        Action(window.get(), "ToolButton1")->trigger();
        QCOMPARE(server.Requests().size(), std::size_t(2));
        // The typed title in the query proves that the edits were applied before the search was
        // built, not merely before the save.
        QVERIFY(QString::fromStdString(server.Requests().front().Target()).contains(QStringLiteral("Typed+Title")));
        // One entry means that typed and looked-up values went out in a single save.
        QCOMPARE(service->Saved, QStringList{"calm.mp3"});
        QCOMPARE(service->Stored["calm.mp3"].Composer, QStringLiteral("Typed Composer"));
        QCOMPARE(service->Stored["calm.mp3"].Title, QStringLiteral("Title Two"));
        QCOMPARE(service->Stored["calm.mp3"].AlbumArtist, QStringLiteral("Album Artist Two"));
        QVERIFY(!window->TagsAreChanged());
    }

    void failuresAreReportedAndSkipped() {
        // 503 for the first file, no matches for the second, no title for the third.
        loopback::TServer server([](const loopback::TRequest& request) {
            // The first file is recognised by its artist in the query, so the server does not
            // depend on the order in which the files are handled.
            if (request.Target().find("Alpha") != std::string::npos) {
                loopback::TReply busy;
                busy.Status = 503;
                // The markup in the reason must come out in the warning exactly as sent; the
                // comparison below would notice tags that were dropped or escaped.
                busy.Reason = "Service <b>Unavailable</b>";
                return busy;
            }
            return Json(R"({"recordings":[]})");
        });
        auto service = FixtureService();
        // Two blanks count as no title. The file is refused before anything is sent, which is why
        // three files lead to only two requests.
        service->Stored["Song.MP3"].Title = QStringLiteral("  ");
        service->Stored["calm.mp3"].Artist = QStringLiteral("Heartbeat");
        auto window = OpenWindow(server, service);
        QVERIFY(window);
        Select(window.get(), {"beat one.mp3", "calm.mp3", "Song.MP3"});
        Action(window.get(), "AutoTag2")->trigger();
        QCOMPARE(window->Picks, 0);
        QCOMPARE(window->Warnings,
                 QStringList{QStringLiteral("MusicBrainz service is currently unavailable. Try again in a minute.\r\n"
                                            "beat one.mp3\r\nHTTP 503: Service <b>Unavailable</b>")});
        // Sorting makes the comparison independent of the order in which the files are handled.
        QStringList informations = window->Informations;
        informations.sort();
        QCOMPARE(informations, (QStringList{QStringLiteral("Need at least Artist and Title to auto-tag:\r\nSong.MP3"),
                                            QStringLiteral("No matches found for:\r\nHeartbeat - calm water")}));
        QCOMPARE(server.Requests().size(), std::size_t(2));
        QVERIFY(service->Saved.isEmpty());

        // A cancelled pick leaves the file as it was.
        window->Pick = [](const QString&, const QList<TMBReleaseCandidate>&, TMBReleaseCandidate&) { return false; };
        loopback::TServer matches(TwoCandidates);
        QFile settings(FConfig->path() + QStringLiteral("/Corvanel/set.ini"));
        QVERIFY(settings.open(QIODevice::WriteOnly));
        // Rewriting the settings is enough to move the open window to another server, because the
        // command goes by the address that is on file when it is triggered.
        settings.write(QStringLiteral("[Online]\nMusicBrainzAddress=%1\nAllowLoopbackHttp=1\n")
                           .arg(QString::fromStdString(matches.Base()))
                           .toUtf8());
        settings.close();
        Select(window.get(), {"calm.mp3"});
        Action(window.get(), "AutoTag2")->trigger();
        QCOMPARE(window->Picks, 1);
        TAudioTag record;
        QVERIFY(window->TryGetCachedTag(Path("calm.mp3"), record));
        QCOMPARE(record.Title, QStringLiteral("calm water"));
        // The search is the only request: a refused pick is not followed by a release lookup.
        QCOMPARE(matches.Requests().size(), std::size_t(1));

        // A failed release lookup is reported like a failed search and
        // leaves the file as it was.
        loopback::TServer failing([](const loopback::TRequest& request) {
            // Searches still get the two usual matches, so the failure comes after the pick, when
            // values of the chosen candidate are already at hand.
            if (request.Target().find("/ws/2/release/") == std::string::npos) return TwoCandidates(request);
            loopback::TReply broken;
            broken.Status = 500;
            broken.Reason = "Internal Server Error";
            return broken;
        });
        QVERIFY(settings.open(QIODevice::WriteOnly));
        settings.write(QStringLiteral("[Online]\nMusicBrainzAddress=%1\nAllowLoopbackHttp=1\n")
                           .arg(QString::fromStdString(failing.Base()))
                           .toUtf8());
        settings.close();
        window->Pick = [](const QString&, const QList<TMBReleaseCandidate>& candidates, TMBReleaseCandidate& pick) {
            pick = candidates.first();
            return true;
        };
        Action(window.get(), "AutoTag2")->trigger();
        // The 503 warning from the start of the test is still in the list, so only the last entry
        // is compared. calm.mp3 is still the selected file.
        QCOMPARE(window->Warnings.last(), QStringLiteral("MusicBrainz service is currently unavailable. Try again in a minute.\r\n"
                                                         "calm.mp3\r\nHTTP 500: Internal Server Error"));
        QVERIFY(window->TryGetCachedTag(Path("calm.mp3"), record));
        QCOMPARE(record.Title, QStringLiteral("calm water"));
        QVERIFY(service->Saved.isEmpty());
    }

    void stalledServerCanBeCancelled() {
        // The server takes the search and never answers.
        loopback::TServer server([](const loopback::TRequest&) {
            loopback::TReply stalled;
            stalled.StallMs = 30000;
            return stalled;
        });
        auto service = FixtureService();
        auto window = OpenWindow(server, service);
        QVERIFY(window);
        QFile settings(FConfig->path() + QStringLiteral("/Corvanel/set.ini"));
        QVERIFY(settings.open(QIODevice::WriteOnly));
        // Raises the response timeout from the 800 ms of OpenWindow to 30000 ms. The server stalls
        // for just as long, so within the five seconds allowed below only the Cancel button can
        // end the wait.
        settings.write(QStringLiteral("[Online]\nMusicBrainzAddress=%1\nAllowLoopbackHttp=1\nResponseTimeoutMs=30000\n")
                           .arg(QString::fromStdString(server.Base()))
                           .toUtf8());
        settings.close();
        Select(window.get(), {"beat one.mp3", "calm.mp3"});

        // While the request waits, the window runs: its progress window is
        // shown, and its Cancel button is clicked.
        QString label;
        QTimer driver;
        driver.setInterval(20);
        connect(&driver, &QTimer::timeout, this, [&] {
            auto* progress = window->findChild<QProgressDialog*>(QStringLiteral("AutoTagProgress"));
            // Waiting until the server has logged a request makes sure that Cancel is clicked
            // while a reply is outstanding, not before the search was sent.
            if (!progress || !progress->isVisible() || server.Requests().empty()) return;
            driver.stop();
            label = progress->labelText();
            QPushButton* cancel = progress->findChild<QPushButton*>();
            QVERIFY(cancel);
            QTest::mouseClick(cancel, Qt::LeftButton);
        });
        driver.start();
        const auto start = std::chrono::steady_clock::now();
        Action(window.get(), "ToolButton1")->trigger();
        QVERIFY(std::chrono::steady_clock::now() - start < std::chrono::seconds(5));
        // Which file comes first depends on the order of the list, so the expected label follows
        // the first selected file.
        QCOMPARE(label, QStringLiteral("Searching MusicBrainz: ") + (window->GetSelectedFiles().first().endsWith("calm.mp3")
                                                                         ? QStringLiteral("Heartbeat - calm water")
                                                                         : QStringLiteral("Alpha - Beat One")));
        QCOMPARE(server.Requests().size(), std::size_t(1));  // the second file is not looked up
        QVERIFY(window->Warnings.isEmpty());
        QCOMPARE(window->StatusText(), QStringLiteral("Auto-Tag was cancelled. Saved tags to 0 files. Errors: 0"));
        QVERIFY(service->Saved.isEmpty());
        // findChild also finds hidden children, so this asks for the progress window to be
        // destroyed, not just hidden.
        QVERIFY(!window->findChild<QProgressDialog*>(QStringLiteral("AutoTagProgress")));
    }

    void everyTextIsInTheShippedTable() {
        QStringList asked;
        SetTranslationObserver([&](const QString& text) { asked << text; });
        // Loaded after the observer is set and before the window is built, so that texts asked for
        // during construction are recorded and shown in German.
        LoadTranslationFrom(QStringLiteral(CORVANEL_SOURCE_DIR "/app/transl.dt"), QString(), QStringLiteral("de"));
        {
            loopback::TServer server(TwoCandidates);
            auto window = OpenWindow(server, FixtureService());
            QVERIFY(window);
            QCOMPARE(Action(window.get(), "ToolButton1")->text(), QStringLiteral("Auto-Tag (MusicBrainz)"));
            Select(window.get(), {"beat one.mp3"});
            QString title, cancel;
            QTimer driver;
            driver.setInterval(20);
            connect(&driver, &QTimer::timeout, this, [&] {
                auto* pick = qobject_cast<TFrmAutoTagPick*>(QApplication::activeModalWidget());
                if (!pick || !pick->isVisible()) return;
                driver.stop();
                title = pick->windowTitle();
                cancel = pick->btnCancel->text();
                pick->reject();
            });
            driver.start();
            Action(window.get(), "ToolButton1")->trigger();
            QCOMPARE(title, QStringLiteral("Ergebnisse aus der Online-Datenbank"));
            QCOMPARE(cancel, QStringLiteral("Abbrechen"));
        }
        // The observer writes to asked by reference, so it is removed while the list still exists.
        SetTranslationObserver({});
        const QStringList base = TranslationTable().value(0);
        // Keeps the loop below from passing on an empty list: these texts must have been asked for
        // during the run.
        for (const char* text : {"Auto-Tag (MusicBrainz)", "Score", "Results from Online Database", "Results for %s",
                                 "Searching MusicBrainz: "})
            QVERIFY2(asked.contains(QString::fromUtf8(text)), text);
        asked.removeDuplicates();
        for (const QString& text : asked) QVERIFY2(base.contains(text), qPrintable(QStringLiteral("missing: \"%1\"").arg(text)));
        LoadTranslationFrom(QString(), QString(), QStringLiteral("en"));
    }
};

// The class with Q_OBJECT is defined in a .cpp file, so the moc output has to be included after
// it, at the end of the file.
CORVANEL_UI_TEST(AutoTagTest)
#include "AutoTagTest.moc"
