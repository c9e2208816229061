// The folder scanner: what it reports, in which order, and how it stops.
#include "app/core/AppPaths.h"
#include "app/core/FileScanner.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <sys/stat.h>

#include <filesystem>

using namespace testsupport;
namespace fs = std::filesystem;

namespace {

// The scanner hands over through the event loop of the receiver's thread.
QCoreApplication& App() {
    static int argc = 1;
    static char name[] = "app_core_tests";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app = QCoreApplication::instance() ? nullptr : new QCoreApplication(argc, argv);
    (void)app;
    return *QCoreApplication::instance();
}

struct TReports {
    QStringList Files;
    int Finished = 0;
    qsizetype FilesAtFinish = -1;
};

// Runs the event loop until the condition holds or the time is up.
bool ProcessUntil(const std::function<bool()>& done, int milliseconds = 10000) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > milliseconds) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

void Touch(const fs::path& p) { WriteFileBytes(p, BytesOf("x")); }

TReports Scan(const fs::path& root) {
    App();
    QObject receiver;
    TReports r;
    TFileScanner scanner(
        FromPath(root), &receiver, [&](const QString& f) { r.Files << f; },
        [&] {
            ++r.Finished;
            r.FilesAtFinish = r.Files.size();
        });
    scanner.Start();
    EXPECT_TRUE(ProcessUntil([&] { return r.Finished > 0; }));
    scanner.WaitFor();
    EXPECT_TRUE(scanner.Finished());
    QCoreApplication::processEvents();
    // The end comes after every file.
    EXPECT_EQ(r.FilesAtFinish, r.Files.size());
    return r;
}

}  // namespace

TEST(FileScanner, IsAudioFile) {
    for (const char* yes : {"a.mp3", "Song.MP3", "a.flac", "a.ogg", "a.ape", "a.m4a", "a.wma", "a.WAV", "/x.y/a.mp3"})
        EXPECT_TRUE(TFileScanner::IsAudioFile(QString::fromUtf8(yes))) << yes;
    for (const char* no : {"clip.mp4", "a.oga", "a.opus", "a.aiff", "mp3", "a.mp3.part", "/x.mp3/a", ".mp3x"})
        EXPECT_FALSE(TFileScanner::IsAudioFile(QString::fromUtf8(no))) << no;
}

TEST(FileScanner, WalksSubfoldersButNoLinkLoops) {
    TempDir dir;
    const fs::path root = dir / "root";
    fs::create_directories(root / "sub" / "deeper");
    fs::create_directories(root / "empty");
    fs::create_directories(root / ".hidden");
    Touch(root / "a.mp3");
    Touch(root / "Song.MP3");
    Touch(root / "clip.mp4");
    Touch(root / "notes.txt");
    Touch(root / "sub" / "b.flac");
    Touch(root / "sub" / "deeper" / "c.wav");
    Touch(root / ".hidden" / "d.ogg");
    // A loop back to the root, a link to the parent, and a link to a file.
    fs::create_directory_symlink(root, root / "sub" / "loop");
    fs::create_directory_symlink(dir.Path(), root / "up.mp3");
    fs::create_symlink(root / "a.mp3", root / "linked.m4a");
    fs::create_symlink(root / "missing.mp3", root / "dangling.mp3");
    ASSERT_EQ(::mkfifo((root / "pipe.mp3").c_str(), 0600), 0);

    const TReports r = Scan(root);
    QStringList got = r.Files;
    got.sort();
    const QString base = FromPath(root);
    QStringList expected = {base + "/.hidden/d.ogg", base + "/Song.MP3",          base + "/a.mp3",
                            base + "/linked.m4a",    base + "/sub/b.flac", base + "/sub/deeper/c.wav"};
    expected.sort();
    EXPECT_EQ(got, expected);
    EXPECT_EQ(r.Finished, 1);

    // Depth first: a folder's files come together, its subfolder's files right after it when it is walked.
    const qsizetype b = r.Files.indexOf(base + "/sub/b.flac");
    const qsizetype c = r.Files.indexOf(base + "/sub/deeper/c.wav");
    ASSERT_GE(b, 0);
    ASSERT_GE(c, 0);
    EXPECT_EQ(std::abs(c - b), 1);
}

TEST(FileScanner, EmptyAndMissingFoldersReportOnlyTheEnd) {
    TempDir dir;
    for (const fs::path& root : {dir.Path(), dir / "missing"}) {
        const TReports r = Scan(root);
        EXPECT_TRUE(r.Files.isEmpty());
        EXPECT_EQ(r.Finished, 1);
    }
}

TEST(FileScanner, OneFileInFlight) {
    App();
    TempDir dir;
    for (int i = 0; i < 20; ++i) Touch(dir / ("f" + std::to_string(i) + ".mp3"));
    QObject receiver;
    int files = 0;
    TFileScanner scanner(FromPath(dir.Path()), &receiver, [&](const QString&) { ++files; }, {});
    scanner.Start();
    // Without an event loop the worker waits on its first report.
    QThread::msleep(200);
    EXPECT_FALSE(scanner.Finished());
    // Each round of the loop hands over the one file posted.
    ASSERT_TRUE(ProcessUntil([&] { return scanner.Finished(); }));
    EXPECT_EQ(files, 20);
}

TEST(FileScanner, TerminateFromTheCallbackStopsBeforeTheNextEntry) {
    App();
    TempDir dir;
    fs::create_directories(dir / "deep" / "er");
    for (int i = 0; i < 50; ++i) Touch(dir / "deep" / "er" / ("f" + std::to_string(i) + ".mp3"));
    QObject receiver;
    int files = 0;
    int finished = 0;
    std::unique_ptr<TFileScanner> scanner;
    scanner = std::make_unique<TFileScanner>(
        FromPath(dir.Path()), &receiver,
        [&](const QString&) {
            ++files;
            // The owner starts another scan from inside a report: the running
            // one is stopped and destroyed right here, without a deadlock.
            scanner.reset();
        },
        [&] { ++finished; });
    scanner->Start();
    ASSERT_TRUE(ProcessUntil([&] { return !scanner; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(files, 1);
    EXPECT_EQ(finished, 0);  // the end of a stopped scan is dropped, not delivered
}

TEST(FileScanner, StoppingWithReportsQueuedDoesNotWaitForTheLoop) {
    App();
    TempDir dir;
    for (int i = 0; i < 10; ++i) Touch(dir / ("f" + std::to_string(i) + ".mp3"));
    QObject receiver;
    int files = 0;
    auto scanner = std::make_unique<TFileScanner>(FromPath(dir.Path()), &receiver, [&](const QString&) { ++files; },
                                                  [&] { ++files; });
    scanner->Start();
    QThread::msleep(100);  // the first report is queued and the worker waits
    QElapsedTimer timer;
    timer.start();
    scanner.reset();  // terminate and wait, with no event processed meanwhile
    EXPECT_LT(timer.elapsed(), 2000);
    QCoreApplication::processEvents();
    EXPECT_EQ(files, 0);
}

TEST(FileScanner, ReceiverGoneBeforeTheQueuedReportRuns) {
    App();
    TempDir dir;
    Touch(dir / "a.mp3");
    int files = 0;
    auto receiver = std::make_unique<QObject>();
    auto scanner = std::make_unique<TFileScanner>(FromPath(dir.Path()), receiver.get(), [&](const QString&) { ++files; },
                                                  [] {});
    scanner->Start();
    QThread::msleep(100);
    scanner.reset();
    receiver.reset();
    QCoreApplication::processEvents();
    EXPECT_EQ(files, 0);
}
