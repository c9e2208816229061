// Times the main window listing a folder of tagged MP3 files through the real
// tag service, and how long the window's event loop is kept waiting meanwhile.
//   bench_listing [file count]   (default 5000; runs on the offscreen platform)
#include "bench/app/BenchCorpus.h"
#include "app/core/FileList.h"
#include "app/ui/MainWindow.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeWidget>

#include <cstdio>

using namespace benchcorpus;

// Exits with 0 only when the window listed as many rows as files were generated; the measured
// times do not affect the result.
int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    const int count = argc > 1 ? std::max(1, atoi(argv[1])) : 5000;
    QTemporaryDir config;
    QTemporaryDir data;
    // Set before the application object exists, so that settings looked up under this path come
    // from an empty temporary folder.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
    // Qt sees only the program name, not the file count. QApplication keeps a reference to this
    // variable, so it must outlive app.
    int qtArgc = 1;
    QApplication app(qtArgc, argv);

    const QByteArray audio = FixtureAudio();
    if (audio.isEmpty()) {
        std::fprintf(stderr, "fixture missing\n");
        return 1;
    }
    const QString folder = data.path() + QStringLiteral("/music");
    QDir().mkpath(folder);
    for (int i = 0; i < count; ++i) {
        // Five digits with leading zeros, so 7 becomes "00007 track.mp3".
        QFile f(folder + QStringLiteral("/%1 track.mp3").arg(i, 5, 10, QChar(u'0')));
        if (!f.open(QIODevice::WriteOnly) || f.write(Id3v2Tag(i, 1024) + audio) < 0) return 1;
    }

    TFrmMain window;
    window.show();
    QTreeWidget* list = window.findChild<QTreeWidget*>(QStringLiteral("lvFiles"));

    // The longest wait of a 10 ms timer tells how long the loop was blocked.
    QElapsedTimer sinceTick;
    // Includes the timer's own interval: an idle loop gives about 10, while a block of 250 ms
    // shows as 250 or slightly more.
    qint64 longestGap = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        longestGap = std::max(longestGap, sinceTick.restart());
    });

    QElapsedTimer timer;
    int rows = -1;
    QObject::connect(&window, &TFrmMain::ScanFinished, [&](int n) {
        rows = n;
        app.quit();
    });
    // Deferred until app.exec() runs, because a quit() issued before the loop starts would be lost
    // and the program would then wait on. sinceTick must start before the ticker, whose handler
    // restarts it.
    QTimer::singleShot(0, [&] {
        sinceTick.start();
        ticker.start(10);
        timer.start();
        window.StartScan(folder);
    });
    app.exec();
    const double seconds = double(timer.nsecsElapsed()) / 1e9;
    ticker.stop();

    QElapsedTimer step;
    step.start();
    list->sortItems(colTitle, Qt::AscendingOrder);
    const qint64 sortMs = step.elapsed();
    step.restart();
    list->selectAll();
    const qint64 selectMs = step.elapsed();

    std::printf("files: %d, listed: %d\n", count, rows);
    // The lower bound keeps the division defined if the clock shows no time passed.
    std::printf("listing: %.3f s (%.0f files/s)\n", seconds, rows / std::max(seconds, 1e-9));
    std::printf("longest event-loop wait during the scan: %lld ms\n", static_cast<long long>(longestGap));
    std::printf("sort by title: %lld ms, select all (shared values): %lld ms\n", static_cast<long long>(sortMs),
                static_cast<long long>(selectMs));
    return rows == count ? 0 : 1;
}
