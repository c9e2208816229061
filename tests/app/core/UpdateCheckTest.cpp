// The update check and the installer's download against a loopback server
// of the test's own, and the installer's signature.
#include "app/core/UpdateCheck.h"
#include "../LoopbackHttpServer.h"
#include "../SigningKey.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <chrono>

namespace {

// Qt allows one application object per process, so an existing one is reused and otherwise one is
// made on the first call. It keeps references to argc and argv, which is why these are static. The
// object is never deleted, so it lasts through all tests.
QCoreApplication& App() {
    static int argc = 1;
    static char name[] = "app_core_tests";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app = QCoreApplication::instance() ? nullptr : new QCoreApplication(argc, argv);
    (void)app;
    return *QCoreApplication::instance();
}

loopback::TReply Text(const std::string& body) {
    loopback::TReply reply;
    reply.Body = body;
    return reply;
}

// Serves the version page, the changes and a signed installer.
struct TUpdateServer {
    // The newest version, a slash, then the oldest version that may still be used, both as whole
    // numbers: 26 stands for 2.6.
    std::string Version = "26/20\r\n";
    std::string Changes = "Faster loading\r\n\r\nNew cover view\r\n\r\n";
    QByteArray Installer;
    QByteArray Signature;
    bool InstallerLength = true;
    int ChunkDelayMs = 5;  // so that progress is seen before the end
    // Declared last so that it is built after the fields Answer reads and destroyed before them.
    // The handler holds this, so the struct must stay where it was built.
    loopback::TServer Server{[this](const loopback::TRequest& r) { return Answer(r); }};

    // Reads the fields when a request comes in, so a test can change Version or Signature between
    // calls without a new server. A target not listed here gets a 404.
    loopback::TReply Answer(const loopback::TRequest& request) {
        const std::string target = request.Target();
        if (target == "/download/version/Corvanel-version.html") return Text(Version);
        if (target == "/download/version/Corvanel-changes.html") return Text(Changes);
        if (target == "/download/Corvanel.exe") {
            loopback::TReply reply = Text(Installer.toStdString());
            reply.ContentLength = InstallerLength;
            // At 16 KiB a piece, the 200 KiB installer goes out in 13 pieces, so progress can be
            // reported several times before the end.
            reply.ChunkBytes = 16 * 1024;
            reply.ChunkDelayMs = ChunkDelayMs;
            return reply;
        }
        if (target == "/download/Corvanel.exe.sig") return Text(Signature.toStdString());
        loopback::TReply missing;
        missing.Status = 404;
        missing.Reason = "Not Found";
        return missing;
    }

    TUpdateSettings Settings(const QString& publicKey = {}) const {
        TUpdateSettings settings = DefaultUpdateSettings();
        settings.BaseAddress = QString::fromStdString(Server.Base());
        settings.AllowLoopbackHttp = true;
        // Without a key the built-in one stays in place, which the download test uses to have a
        // good signature refused.
        if (!publicKey.isEmpty()) settings.PublicKey = publicKey;
        return settings;
    }
};

QByteArray InstallerBytes(int size) {
    QByteArray bytes;
    bytes.reserve(size);
    // The content is the same on each run. Adding i / 251 keeps the pattern from repeating every
    // 256 bytes: byte 0 is 0, but byte 256 is (1792 + 1) & 0xFF = 1. A block that is lost or out
    // of place therefore shows up in the comparison.
    for (int i = 0; i < size; ++i) bytes.append(static_cast<char>((i * 7 + i / 251) & 0xFF));
    return bytes;
}

QStringList LeftoverInstallers(const QString& folder) {
    return QDir(folder).entryList({QStringLiteral("qel_update*")}, QDir::Files);
}

}  // namespace

TEST(UpdateCheck, VersionLinesAndTexts) {
    int latest = 0, required = 0;
    EXPECT_TRUE(ParseVersionLine(QStringLiteral("26/20"), latest, required));
    EXPECT_EQ(latest, 26);
    EXPECT_EQ(required, 20);
    // Both sides must be whole, non-negative numbers that fit an int, with nothing after them.
    // "26/2x" fails on its last letter and 99999999999 on its size.
    for (const char* bad : {"2620", "a/20", "26/", "/20", "26/2x", "-1/20", "", "99999999999/1"})
        EXPECT_FALSE(ParseVersionLine(QString::fromLatin1(bad), latest, required)) << bad;
    // The last digit goes behind the point, so 26 gives "2.6" and 100 gives "10.0".
    EXPECT_EQ(VersionText(26), QStringLiteral("2.6"));
    EXPECT_EQ(VersionText(100), QStringLiteral("10.0"));
    // The built-in settings speak HTTPS and carry the maker's key.
    const TUpdateSettings defaults = DefaultUpdateSettings();
    EXPECT_TRUE(defaults.BaseAddress.startsWith(QStringLiteral("https://")));
    EXPECT_FALSE(defaults.PublicKey.isEmpty());
    EXPECT_FALSE(defaults.AllowLoopbackHttp);
}

TEST(UpdateCheck, DecidesFromTheVersionPage) {
    App();
    TUpdateServer server;
    TNewVersionInfo info;
    struct TCase {
        const char* Version;
        bool Shown;
        bool Required;
    };
    // These rows fit a program whose own version is 25: 25 is not newer, 26 is, and a required
    // version of 26 rules the running one out. When the program's version goes up, the numbers
    // here have to go up with it. Lines after the first are ignored, and an unreadable line shows
    // nothing.
    for (const TCase& c : {TCase{"25/20\n", false, false}, TCase{"26/20\r\nignored\r\n", true, false},
                           TCase{"26/26", true, true}, TCase{"2620\n", false, false}, TCase{"x/y", false, false}}) {
        server.Version = c.Version;
        EXPECT_EQ(CheckForNewVersion(server.Settings(), info), c.Shown) << c.Version;
        // The same info is used for all rows, so this also checks that old results are cleared:
        // "2620" follows a row that set UpdateRequired and must bring it back to false.
        EXPECT_EQ(info.UpdateRequired, c.Required) << c.Version;
    }
    server.Version = "26/20";
    ASSERT_TRUE(CheckForNewVersion(server.Settings(), info));
    // The blank lines of the changes page are dropped and each remaining line ends in one CR LF.
    EXPECT_EQ(info.NewVersionMessage,
              QStringLiteral("The new version 2.6 is available\r\n\r\nWhat's new:\r\nFaster loading\r\nNew cover view\r\n"));
    server.Version = "27/26";
    ASSERT_TRUE(CheckForNewVersion(server.Settings(), info));
    EXPECT_EQ(info.NewVersionMessage,
              QStringLiteral("This version of the software is out of date. You must download the current version 2.7 "
                             "to continue using the software.\r\n\r\nWhat's new:\r\nFaster loading\r\nNew cover view\r\n"));
    // The list runs over all calls so far, in order. The first call was the 25/20 row, which shows
    // nothing, so the second entry says that the changes page is asked for even when there is no
    // newer version.
    const auto requests = server.Server.Requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.front().Line(), "GET /download/version/Corvanel-version.html HTTP/1.1");
    EXPECT_EQ(requests[1].Line(), "GET /download/version/Corvanel-changes.html HTTP/1.1");
    EXPECT_EQ(requests.front().Header("User-Agent"), "Mozilla/4.0 (compatible; MyApp)");
}

TEST(UpdateCheck, FailuresAreSilentAndQuick) {
    App();
    TNewVersionInfo info;
    // A stalled server: the start waits no longer than the check's budget.
    {
        loopback::TReply stall;
        // Far longer than the 4 seconds allowed below, so a check that waited for the answer would
        // fail the test. The budget of 1500 ms leaves 2.5 seconds to spare for a slow machine.
        stall.StallMs = 20000;
        loopback::TServer server([&](const loopback::TRequest&) { return stall; });
        TUpdateSettings settings = DefaultUpdateSettings();
        settings.BaseAddress = QString::fromStdString(server.Base());
        settings.AllowLoopbackHttp = true;
        // Limits the whole check, not one request, as the version page and the changes are fetched
        // separately.
        settings.CheckTotalTimeoutMs = 1500;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(CheckForNewVersion(settings, info));
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(4000));
    }
    // Nothing listens.
    int closedPort = 0;
    {
        // Started just to be given a port. The server is gone at the end of the block, which
        // leaves a port number with no listener behind it.
        loopback::TServer server([](const loopback::TRequest&) { return loopback::TReply{}; });
        closedPort = server.Port();
    }
    TUpdateSettings settings = DefaultUpdateSettings();
    settings.BaseAddress = QStringLiteral("http://127.0.0.1:%1").arg(closedPort);
    settings.AllowLoopbackHttp = true;
    EXPECT_FALSE(CheckForNewVersion(settings, info));
    // Plain HTTP to anything but the loopback is never asked.
    settings.BaseAddress = QStringLiteral("http://update.example.invalid");
    // AllowLoopbackHttp is still true here, but it admits plain HTTP for the loopback address
    // alone.
    EXPECT_FALSE(CheckForNewVersion(settings, info));
}

TEST(UpdateDownload, KeepsOnlyAVerifiedInstallerUnderAUniqueName) {
    App();
    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    const QByteArray oldTemp = qgetenv("TMPDIR");
    // Sends the downloads to a folder of the test's own, so that the count of leftovers at the end
    // is not disturbed by other files. The old value is put back at the end because this folder is
    // removed with the test.
    qputenv("TMPDIR", QFile::encodeName(temp.path()));

    signing::TKey key, otherKey;
    TUpdateServer server;
    server.Installer = InstallerBytes(200 * 1024);
    // The signature covers the exact bytes, so it has to be made again whenever Installer changes,
    // as it is before the cancelled download.
    server.Signature = key.Sign(server.Installer);
    ASSERT_EQ(server.Signature.size(), 64);

    QStringList paths;
    for (const bool withLength : {true, false}) {
        server.InstallerLength = withLength;
        qint64 lastReceived = 0;
        QList<qint64> totals;
        TDownloadCallbacks callbacks;
        callbacks.Progress = [&](qint64 received, qint64 total) {
            lastReceived = received;
            // The last report is left out because the total may be known by then even without a
            // Content-Length.
            if (received < server.Installer.size()) totals << total;
        };
        const TDownloadOutcome outcome = DownloadInstaller(server.Settings(key.PublicKeyBase64()), callbacks);
        ASSERT_TRUE(outcome.Ok) << outcome.Error.toStdString();
        QFile file(outcome.FileName);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.readAll(), server.Installer);
        EXPECT_EQ(lastReceived, server.Installer.size());
        // Before the end the total is known only from a Content-Length.
        ASSERT_FALSE(totals.isEmpty());
        // A total of -1 means that the size is not known yet.
        for (const qint64 total : totals) EXPECT_EQ(total, withLength ? server.Installer.size() : -1);
        paths << outcome.FileName;
    }
    // Both files must still exist at this point. Had the first been removed inside the loop, its
    // name would have been free again and the comparison would say little. They are removed
    // afterwards so that they don't count as leftovers.
    EXPECT_NE(paths[0], paths[1]);
    for (const QString& path : paths) QFile::remove(path);

    // A signature of another key, a damaged one, or none at all: nothing is kept.
    for (const QByteArray& signature : {otherKey.Sign(server.Installer), QByteArray(64, '\0'), QByteArray()}) {
        // The installer stays the same throughout this loop, so the signature alone decides the
        // outcome.
        server.Signature = signature;
        const TDownloadOutcome outcome = DownloadInstaller(server.Settings(key.PublicKeyBase64()), {});
        EXPECT_FALSE(outcome.Ok);
        EXPECT_TRUE(outcome.FileName.isEmpty());
        EXPECT_FALSE(outcome.Error.isEmpty());
    }
    // The built-in key is not the test's key.
    server.Signature = key.Sign(server.Installer);
    // The signature is right for the test's key, so the refusal comes from the key in the
    // settings.
    EXPECT_FALSE(DownloadInstaller(server.Settings(), {}).Ok);

    // Cancelled half-way.
    server.Installer = InstallerBytes(400 * 1024);
    // 400 KiB makes 25 pieces, and at 20 ms each the transfer takes about half a second, which
    // leaves time for the cancel to take effect before the last piece.
    server.ChunkDelayMs = 20;
    server.Signature = key.Sign(server.Installer);
    TDownloadCallbacks cancel;
    qint64 seen = 0;
    cancel.Progress = [&](qint64 received, qint64) { seen = received; };
    // Turns true with the first progress report that has any bytes, so the download is stopped
    // after it has begun and not before.
    cancel.Cancelled = [&] { return seen > 0; };
    const TDownloadOutcome cancelled = DownloadInstaller(server.Settings(key.PublicKeyBase64()), cancel);
    EXPECT_FALSE(cancelled.Ok);
    // Ok is false after a failure too; this flag is what tells a cancelled download from a failed
    // one.
    EXPECT_TRUE(cancelled.Cancelled);
    EXPECT_LT(seen, server.Installer.size());

    // The two good files were removed above, so anything found here was left by a refused or
    // cancelled download.
    EXPECT_EQ(LeftoverInstallers(temp.path()), QStringList());
    qputenv("TMPDIR", oldTemp);
}
