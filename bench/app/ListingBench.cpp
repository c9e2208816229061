// Times the main window listing a folder of tagged MP3 files through the real
// tag service, and how long the window's event loop is kept waiting meanwhile.
//   bench_listing [file count]   (default 5000; runs on the offscreen platform)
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

namespace {

QByteArray SyncSafe(quint32 n) {
    QByteArray b(4, 0);
    for (int i = 3; i >= 0; --i, n >>= 7) b[i] = char(n & 0x7F);
    return b;
}

QByteArray TextFrame(const char* id, const QString& text) {
    const QByteArray body = QByteArray(1, '\0') + text.toLatin1();  // ISO-8859-1
    QByteArray frame(id, 4);
    const quint32 size = quint32(body.size());
    frame += char(size >> 24);
    frame += char(size >> 16);
    frame += char(size >> 8);
    frame += char(size);
    frame += QByteArray(2, '\0');
    return frame + body;
}

// An ID3v2.3 tag with the usual text frames and some padding.
QByteArray Id3v2Tag(int i) {
    QByteArray frames = TextFrame("TIT2", QStringLiteral("Title %1").arg(i)) +
                        TextFrame("TPE1", QStringLiteral("Artist %1").arg(i % 50)) +
                        TextFrame("TALB", QStringLiteral("Album %1").arg(i % 200)) +
                        TextFrame("TRCK", QStringLiteral("%1/12").arg(i % 12 + 1)) +
                        TextFrame("TYER", QStringLiteral("%1").arg(1960 + i % 60)) +
                        TextFrame("TCON", QStringLiteral("Pop"));
    frames += QByteArray(1024, '\0');
    return QByteArray("ID3\x03\x00\x00", 6) + SyncSafe(quint32(frames.size())) + frames;
}

// The fixture's audio without its leading tag.
QByteArray FixtureAudio() {
    QFile f(QStringLiteral(CORVANEL_FIXTURES_DIR "/app/music/beat one.mp3"));
    if (!f.open(QIODevice::ReadOnly)) return {};
    const QByteArray bytes = f.readAll();
    if (bytes.size() < 10 || !bytes.startsWith("ID3")) return bytes;
    const auto b = [&](int i) { return quint32(quint8(bytes[i])); };
    const quint32 size = (b(6) << 21) | (b(7) << 14) | (b(8) << 7) | b(9);
    return bytes.mid(10 + qsizetype(size));
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    const int count = argc > 1 ? std::max(1, atoi(argv[1])) : 5000;
    QTemporaryDir config;
    QTemporaryDir data;
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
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
        QFile f(folder + QStringLiteral("/%1 track.mp3").arg(i, 5, 10, QChar(u'0')));
        if (!f.open(QIODevice::WriteOnly) || f.write(Id3v2Tag(i) + audio) < 0) return 1;
    }

    TFrmMain window;
    window.show();
    QTreeWidget* list = window.findChild<QTreeWidget*>(QStringLiteral("lvFiles"));

    // The longest wait of a 10 ms timer tells how long the loop was blocked.
    QElapsedTimer sinceTick;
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
    std::printf("listing: %.3f s (%.0f files/s)\n", seconds, rows / std::max(seconds, 1e-9));
    std::printf("longest event-loop wait during the scan: %lld ms\n", static_cast<long long>(longestGap));
    std::printf("sort by title: %lld ms, select all (shared values): %lld ms\n", static_cast<long long>(sortMs),
                static_cast<long long>(selectMs));
    return rows == count ? 0 : 1;
}
