// The start-up update check and the new-version dialog on the offscreen
// platform, against a loopback update server of the test's own.
#include "app/core/Translation.h"
#include "app/ui/NewVersionForm.h"
#include "../LoopbackHttpServer.h"
#include "../SigningKey.h"
#include "UiTests.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

namespace {

// A reply that keeps each default of TReply except the body; callers set status, length or pacing
// on the copy they get.
loopback::TReply Text(const std::string& body) {
    loopback::TReply reply;
    reply.Body = body;
    return reply;
}

// Serves the update pages from its own fields, which Answer reads anew at each request, so a test
// can change Version or Installer between two runs without a new server. The handler holds this,
// so the object must stay where it was built. Server is declared last: it starts after the fields
// it reads exist and goes before they do.
struct TUpdateServer {
    std::string Version = "26/20\n";
    std::string Changes = "Faster loading\n\n<b>New</b> cover view\n";
    QByteArray Installer;
    QByteArray Signature;
    bool InstallerLength = true;
    int ChunkDelayMs = 5;
    loopback::TServer Server{[this](const loopback::TRequest& r) { return Answer(r); }};

    loopback::TReply Answer(const loopback::TRequest& request) {
        const std::string target = request.Target();
        if (target == "/download/version/Corvanel-version.html") return Text(Version);
        if (target == "/download/version/Corvanel-changes.html") return Text(Changes);
        if (target == "/download/Corvanel.exe") {
            loopback::TReply reply = Text(Installer.toStdString());
            reply.ContentLength = InstallerLength;
            // In 8 KiB chunks the default 120 KiB installer goes out in 15 pieces, so even a short
            // delay per chunk spreads the transfer out enough for timers to watch it.
            reply.ChunkBytes = 8 * 1024;
            reply.ChunkDelayMs = ChunkDelayMs;
            return reply;
        }
        if (target == "/download/Corvanel.exe.sig") return Text(Signature.toStdString());
        // Any other target gets a 404, so a wrongly built address shows up as a failed request and
        // not as an empty page.
        loopback::TReply missing;
        missing.Status = 404;
        missing.Reason = "Not Found";
        return missing;
    }
};

// The dialog with the installer's start, the messages and the web site recorded.
class TTestDialog : public TfrmNewVersion {
public:
    using TfrmNewVersion::TfrmNewVersion;
    QStringList Launched;
    QList<QByteArray> LaunchedBytes;
    QStringList Errors;
    int WebsiteOpened = 0;

protected:
    // Reads the file during the call, the moment at which a real installer would start. A file
    // that can't be opened adds an empty entry, so Launched and LaunchedBytes keep matching
    // indexes. Returning true reports a successful start to the dialog.
    bool LaunchInstaller(const QString& fileName) override {
        Launched << fileName;
        QFile file(fileName);
        LaunchedBytes << (file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray());
        return true;
    }
    void ShowErrorMessage(const QString& text) override { Errors << text; }
    void OpenWebsite() override { ++WebsiteOpened; }
};

// Gives the same bytes for the same size on each call. The i / 97 term keeps the pattern from
// simply repeating after 256 bytes: index 0 holds 0, but index 256 holds 3328 + 2, masked to 2, so
// a lost or swapped block spoils the comparison.
QByteArray InstallerBytes(int size) {
    QByteArray bytes(size, '\0');
    for (int i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 13 + i / 97) & 0xFF);
    return bytes;
}

}  // namespace

// Qt Test runs init and cleanup around each test slot, so the server and the temp folder are new
// each time, while FKey lives as long as the object and signs for all tests. All tests but
// downloadWaitsAsLongAsDataKeepsComing go through RunStartup, which returns whether the program
// may go on.
class UpdateDialogTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> FTemp;
    QByteArray FOldTemp;
    signing::TKey FKey;
    std::unique_ptr<TUpdateServer> FServer;
    // What the last run showed.
    QStringList FShown;                    // caption, message, buttons as first shown
    bool FDialogCreated = false;

    // Needs init to have run, since the base address belongs to the current FServer. The public
    // key is the partner of FKey: what FKey signed passes the check, and what another key signed
    // does not.
    TUpdateSettings Settings() const {
        TUpdateSettings settings = DefaultUpdateSettings();
        settings.BaseAddress = QString::fromStdString(FServer->Server.Base());
        settings.AllowLoopbackHttp = true;
        settings.PublicKey = FKey.PublicKeyBase64();
        return settings;
    }

    // Runs the start-up step; Act gets the shown dialog (called from the event loop).
    bool RunStartup(const std::function<void(TTestDialog*)>& act) {
        // Cleared first, so a run without a dialog doesn't leave the values of an earlier run to
        // be compared.
        FDialogCreated = false;
        FShown.clear();
        TTestDialog* raw = nullptr;
        // The start-up check returns only after the dialog is finished, so the test has to act
        // from inside its event loop. This timer does that, polling every 20 ms until there is a
        // dialog to drive.
        QTimer driver;
        driver.setInterval(20);
        connect(&driver, &QTimer::timeout, this, [&] {
            // raw stays null until the factory below has run, and the dialog is ready for clicks
            // once it is the active modal widget; earlier ticks just wait.
            if (!raw || !raw->isVisible() || QApplication::activeModalWidget() != raw) return;
            // Stopped before act, because a download started there runs events too, and a further
            // tick would call act a second time on the same dialog.
            driver.stop();
            // Taken before act because captions change later, for example btCancel to Abort during
            // a download. Tests read the list by index: 1 is the message, 2 the update button, 3
            // the cancel button.
            FShown << raw->windowTitle() << raw->Label1->text() << raw->btUpdateNow->text() << raw->btCancel->text()
                   << QString::number(raw->Label1->textFormat());
            act(raw);
        });
        driver.start();
        const bool goOn = RunStartupUpdateCheck(Settings(), [&](const TUpdateSettings& s, const TNewVersionInfo& info) {
            FDialogCreated = true;
            auto dialog = std::make_unique<TTestDialog>(s, info);
            // Only borrowed: the returned unique_ptr owns the dialog, so tests copy what they need
            // out of it inside act.
            raw = dialog.get();
            return dialog;
        });
        return goOn;
    }

private slots:
    void init() {
        FTemp = std::make_unique<QTemporaryDir>();
        QVERIFY(FTemp->isValid());
        FOldTemp = qgetenv("TMPDIR");
        // Qt takes its temp path from TMPDIR on Unix, so the installer is downloaded into FTemp,
        // where the tests can look for files left behind.
        qputenv("TMPDIR", QFile::encodeName(FTemp->path()));
        FServer = std::make_unique<TUpdateServer>();
        FServer->Installer = InstallerBytes(120 * 1024);
        // The signature covers exactly these bytes; a test that replaces Installer must sign
        // again.
        FServer->Signature = FKey.Sign(FServer->Installer);
        LoadTranslationFrom(QString(), QString(), QStringLiteral("en"));
    }
    void cleanup() {
        // The server stops first, and TMPDIR is pointed away from the folder before FTemp deletes
        // it.
        FServer.reset();
        qputenv("TMPDIR", FOldTemp);
        FTemp.reset();
    }

    void noUpdateShowsNoDialog() {
        // The page holds the newest version, a slash and the oldest one still allowed. 25/20
        // offers nothing new, 26/20 gives an optional update and 26/26 a required one, which fits
        // a program that counts itself as 25.
        FServer->Version = "25/20";
        QVERIFY(RunStartup([](TTestDialog*) {}));
        QVERIFY(!FDialogCreated);
        // Nor does a page without a slash.
        FServer->Version = "26";
        QVERIFY(RunStartup([](TTestDialog*) {}));
        QVERIFY(!FDialogCreated);
    }

    void optionalUpdateCanBeSkipped() {
        QVERIFY(RunStartup([](TTestDialog* d) { d->btCancel->click(); }));
        // 26 is shown as 2.6, the blank line of the change list is dropped and each line ends in
        // CR LF. The last entry insists on plain text, without which the label could render the
        // server's bold tag.
        QCOMPARE(FShown, (QStringList{" Corvanel",
                                      "The new version 2.6 is available\r\n\r\nWhat's new:\r\nFaster loading\r\n<b>New</b> cover view\r\n",
                                      "Update Now", "Skip", QString::number(Qt::PlainText)}));
        // Closed with the window's close box: start-up goes on too.
        QVERIFY(RunStartup([](TTestDialog* d) { d->close(); }));
    }

    void requiredUpdateRefusedEndsTheProgram() {
        FServer->Version = "26/26";
        QVERIFY(!RunStartup([](TTestDialog* d) { d->btCancel->click(); }));
        QCOMPARE(FShown.value(3), QStringLiteral("Exit"));
        QVERIFY(FShown.value(1).startsWith(QStringLiteral("This version of the software is out of date. You must download "
                                                          "the current version 2.6 to continue using the software.")));
        QVERIFY(!RunStartup([](TTestDialog* d) { d->close(); }));
    }

    void goodDownloadStartsTheVerifiedInstaller() {
        QStringList paths;
        for (const bool withLength : {true, false}) {
            FServer->InstallerLength = withLength;
            int progressSeen = 0;
            const bool goOn = RunStartup([&](TTestDialog* d) {
                // A child of the dialog, so it ends with it. It keeps the highest value the bar
                // shows while the click below is still downloading.
                QTimer* watch = new QTimer(d);
                connect(watch, &QTimer::timeout, d, [&, d] { progressSeen = std::max(progressSeen, d->ProgressBar1->value()); });
                watch->start(5);
                // click returns only after the download has ended, so its results can be compared
                // on the very next lines.
                d->btUpdateNow->click();
                QCOMPARE(d->Launched.size(), 1);
                QCOMPARE(d->LaunchedBytes.first(), FServer->Installer);
                QVERIFY(d->Errors.isEmpty());
                paths << d->Launched.first();
            });
            QVERIFY(!goOn);  // an installer was started: the program ends
            // Without a stated length there is no total to measure progress against, so only the
            // first round asks for it.
            if (withLength) QVERIFY(progressSeen > 0);
        }
        QCOMPARE(paths.size(), 2);
        QVERIFY(paths[0] != paths[1]);
        for (const QString& path : paths) {
            QCOMPARE(QFileInfo(path).absolutePath(), QDir(FTemp->path()).absolutePath());
            QVERIFY(QFileInfo(path).fileName().startsWith(QStringLiteral("qel_update-")));
        }
    }

    void badSignatureRunsNothing() {
        // A proper signature over the right bytes, but from a key whose public half is not in the
        // settings, so the key alone causes the refusal.
        signing::TKey other;
        FServer->Signature = other.Sign(FServer->Installer);
        QStringList launched, errors;
        int website = 0;
        const auto act = [&](TTestDialog* d) {
            d->btUpdateNow->click();
            launched = d->Launched;
            errors = d->Errors;
            website = d->WebsiteOpened;
        };
        // An optional update that failed: the program starts as usual.
        QVERIFY(RunStartup(act));
        QVERIFY(launched.isEmpty());
        QCOMPARE(errors.size(), 1);
        QVERIFY(errors.first().startsWith(
            QStringLiteral("Failed to download update. Please download manually on website.\r\n\r\nThe installer's signature is not valid")));
        QCOMPARE(website, 1);
        // A required one ends the program.
        FServer->Version = "26/26";
        QVERIFY(!RunStartup(act));
        QVERIFY(launched.isEmpty());
        QCOMPARE(QDir(FTemp->path()).entryList({QStringLiteral("qel_update*")}, QDir::Files), QStringList());
    }

    void downloadWaitsAsLongAsDataKeepsComing() {
        // The server pauses mid-transfer longer than the check may wait for a
        // page: the download has its own silence limit.
        FServer->Installer = InstallerBytes(16 * 1024);
        FServer->Signature = FKey.Sign(FServer->Installer);
        // 16 KiB make two chunks, and the 700 ms delay is more than twice the 300 ms page limit. A
        // download limit of 60000 ms waits the pause out; one of 300 ms ends in the time-out
        // message.
        FServer->ChunkDelayMs = 700;
        struct TCase {
            int DownloadLimitMs;
            bool Started;
        };
        for (const TCase c : {TCase{60000, true}, TCase{300, false}}) {
            TUpdateSettings settings = Settings();
            settings.ResponseTimeoutMs = 300;
            settings.DownloadResponseTimeoutMs = c.DownloadLimitMs;
            QStringList launched, errors;
            TTestDialog dialog(settings, TNewVersionInfo{false, QStringLiteral("2.6"), {}, QStringLiteral("new")});
            dialog.show();
            dialog.btUpdateNow->click();
            QCOMPARE(dialog.Launched.size(), c.Started ? 1 : 0);
            if (c.Started) {
                QCOMPARE(dialog.LaunchedBytes.first(), FServer->Installer);
                QVERIFY(dialog.Errors.isEmpty());
            } else {
                QCOMPARE(dialog.Errors.size(), 1);
                QVERIFY2(dialog.Errors.first().contains(QStringLiteral("did not answer in time")), qPrintable(dialog.Errors.first()));
            }
        }
    }

    void abortStopsTheDownload() {
        // 600 KiB in 8 KiB chunks are 75 pieces, about 2.2 seconds at 30 ms each, which gives the
        // 10 ms timer time to catch the transfer in the middle.
        FServer->Installer = InstallerBytes(600 * 1024);
        FServer->Signature = FKey.Sign(FServer->Installer);
        FServer->ChunkDelayMs = 30;
        QStringList launched, errors;
        QString abortCaption;
        FServer->Version = "26/26";
        const bool goOn = RunStartup([&](TTestDialog* d) {
            QTimer* abort = new QTimer(d);
            connect(abort, &QTimer::timeout, d, [&, d, abort] {
                // Waits until some data has arrived, so that the abort hits a running transfer and
                // there is a partial file to remove.
                if (d->ProgressBar1->value() <= 0) return;
                abort->stop();
                abortCaption = d->btCancel->text();
                d->btCancel->click();
            });
            abort->start(10);
            d->btUpdateNow->click();
            launched = d->Launched;
            errors = d->Errors;
        });
        QVERIFY(!goOn);
        QCOMPARE(abortCaption, QStringLiteral("Abort"));
        QVERIFY(launched.isEmpty());
        QCOMPARE(errors, QStringList{QStringLiteral("Failed to download update. Please download manually on website.\r\n\r\n"
                                                    "Download is cancelled. Please download manually.")});
        QCOMPARE(QDir(FTemp->path()).entryList({QStringLiteral("qel_update*")}, QDir::Files), QStringList());
    }

    void everyTextIsInTheShippedTable() {
        QStringList asked;
        // The observer refers to the local list, so it has to be taken off again before this
        // function ends.
        SetTranslationObserver([&](const QString& text) { asked << text; });
        LoadTranslationFrom(QStringLiteral(CORVANEL_SOURCE_DIR "/app/transl.dt"), QString(), QStringLiteral("fr"));
        // Not a signature by FKey, so the update fails and the error text is asked for as well;
        // being optional, it still lets start-up go on.
        FServer->Signature = QByteArray(64, 'x');
        QVERIFY(RunStartup([](TTestDialog* d) { d->btUpdateNow->click(); }));
        QCOMPARE(FShown.value(2), QStringLiteral("Mettre \u00E0 jour"));
        FServer->Version = "26/26";
        QVERIFY(!RunStartup([](TTestDialog* d) { d->btCancel->click(); }));
        SetTranslationObserver({});
        const QStringList base = TranslationTable().value(0);
        asked.removeDuplicates();
        // Makes sure the runs really reached these texts; otherwise the loop below could pass on a
        // list that is nearly empty.
        for (const char* text : {"Update Now", "Skip", "Exit", "Abort", "What's new:", "The new version %s is available",
                                 "Failed to download update. Please download manually on website."})
            QVERIFY2(asked.contains(QString::fromUtf8(text)), text);
        for (const QString& text : asked) QVERIFY2(base.contains(text), qPrintable(QStringLiteral("missing: \"%1\"").arg(text)));
        LoadTranslationFrom(QString(), QString(), QStringLiteral("en"));
    }
};

// Runs during static initialisation and stores only a factory; the test object is made when the
// factory is called.
CORVANEL_UI_TEST(UpdateDialogTest)
#include "UpdateDialogTest.moc"
