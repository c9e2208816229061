// Times saving many selected MP3 files from the main window through the real
// tag service and tag library, and checks that no audio was rewritten: each
// file whose new tag fits its old tag's padding keeps its place on the disk
// (same inode, same size) and its audio bytes.
//   bench_save [file count] [audio copies]   (defaults 1000 and 100; offscreen)
#include "app/core/AppPaths.h"
#include "bench/app/BenchCorpus.h"
#include "app/core/TagEditing.h"
#include "app/core/TagService.h"
#include "app/ui/MainWindow.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTreeWidget>

#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <string>

using namespace benchcorpus;

namespace {


// Bytes this process has handed to write calls so far.
long long WrittenBytes() {
    // The file holds pairs such as "wchar: 1234", and the key read by >> keeps its colon. The
    // counter covers the whole process, including bytes that so far only reached the page cache,
    // so callers use the difference of two readings.
    std::ifstream io("/proc/self/io");
    std::string key;
    long long value = 0;
    while (io >> key >> value)
        if (key == "wchar:") return value;
    // Without /proc/self/io both readings are -1 and their difference is 0.
    return -1;
}

// The main window with the error report counted instead of shown.
class TBenchWindow : public TFrmMain {
public:
    using TFrmMain::TFrmMain;
    qsizetype Errors = 0;
    QString FirstError;

protected:
    // Adds up over several reports but keeps only the first message, as file name and text, for
    // the summary printed at the end.
    void ShowErrorReport(const QList<TErrorItem>& errors) override {
        Errors += errors.size();
        if (FirstError.isEmpty() && !errors.isEmpty()) FirstError = errors.first().FileName + u' ' + errors.first().Message;
    }
};

struct TFileState {
    ino_t Inode = 0;
    qint64 Size = 0;
};

// A failed stat gives inode 0 and size 0, which does not match the state recorded for an existing
// file with content.
TFileState StateOf(const QString& path) {
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) return {};
    return {st.st_ino, static_cast<qint64>(st.st_size)};
}

}  // namespace

// The exit code depends on the checks, not on the times: 0 needs every file of the first save in
// place with its audio intact, the reload to show the edit, and no error in either save.
int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    const int count = argc > 1 ? std::max(1, atoi(argv[1])) : 1000;
    const int copies = argc > 2 ? std::max(1, atoi(argv[2])) : 100;
    QTemporaryDir config;
    // Created under the working directory, so the times are those of its file system and not of
    // the system's temporary folder.
    QTemporaryDir data(QDir::currentPath() + QStringLiteral("/bench-save-XXXXXX"));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
    int qtArgc = 1;
    QApplication app(qtArgc, argv);

    const QByteArray frames = FixtureAudio();
    if (frames.isEmpty()) {
        std::fprintf(stderr, "fixture missing\n");
        return 1;
    }
    const QByteArray audio = frames.repeated(copies);
    const QString folder = data.path() + QStringLiteral("/music");
    QDir().mkpath(folder);
    QStringList paths;
    QList<TFileState> before;
    for (int i = 0; i < count; ++i) {
        const QString path = folder + QStringLiteral("/%1 track.mp3").arg(i, 5, 10, QChar(u'0'));
        QFile f(path);
        // "Saved Album" has 11 characters against 7 to 9 for "Album 0" to "Album 199", so the edit
        // adds far less than the 2048 bytes of padding.
        if (!f.open(QIODevice::WriteOnly) || f.write(Id3v2Tag(i, 2048) + audio) < 0) return 1;
        // Closing flushes the buffered bytes; otherwise StateOf could record a size that is too
        // small.
        f.close();
        paths << path;
        before << StateOf(path);
    }

    TBenchWindow window;
    window.show();
    // Relies on ScanFinished arriving after StartScan has returned, since quit() has no effect on
    // a loop that is not yet running.
    QEventLoop scanning;
    QObject::connect(&window, &TFrmMain::ScanFinished, &scanning, &QEventLoop::quit);
    window.StartScan(folder);
    scanning.exec();
    auto* list = window.findChild<QTreeWidget*>(QStringLiteral("lvFiles"));
    list->selectAll();
    window.findChild<QComboBox*>(QStringLiteral("edtAlbum"))->lineEdit()->setText(QStringLiteral("Saved Album"));
    // setText emits textChanged but not textEdited, so this confirms that the window noticed the
    // edit before the save is timed.
    if (!window.TagsAreChanged()) return 1;

    const long long writtenBefore = WrittenBytes();
    QElapsedTimer timer;
    timer.start();
    // Time and byte count are taken as soon as this returns, so they cover the save only as long
    // as it runs to its end inside the call.
    window.btnSaveClick();
    const double seconds = double(timer.nsecsElapsed()) / 1e9;
    const long long written = WrittenBytes() - writtenBefore;

    // In place: same inode, same size, and the audio after the tag untouched.
    int inPlace = 0, audioIntact = 0;
    for (int i = 0; i < count; ++i) {
        const TFileState now = StateOf(paths[i]);
        // Replacing a file by a renamed copy would change its inode, and growing its tag would
        // change its size.
        if (now.Inode == before[i].Inode && now.Size == before[i].Size) ++inPlace;
        QFile f(paths[i]);
        if (!f.open(QIODevice::ReadOnly)) continue;
        const QByteArray bytes = f.readAll();
        // The second test rules out stray bytes between tag and audio. File 0 starts with a
        // 10-byte header, 99 bytes of frames and 2048 of padding, so its audio begins at 2157 and
        // must still do so when the size is unchanged.
        if (bytes.endsWith(audio) && LeadingTagSize(bytes) + audio.size() == bytes.size()) ++audioIntact;
    }
    TAudioTag check;
    TTagService service;
    // A separate service reads the file again, so the edit must have reached the file and not just
    // the window's records.
    const bool reloaded = service.LoadTag(paths.last(), check) && check.Album == u"Saved Album";

    std::printf("files: %d of %lld bytes each (audio %lld bytes)\n", count, static_cast<long long>(before.first().Size),
                static_cast<long long>(audio.size()));
    std::printf("save from the window (with the backup copy): %.3f s, %.2f ms per file (%.0f files/s)\n", seconds,
                seconds * 1000 / count, count / std::max(seconds, 1e-9));
    std::printf("bytes written: %lld (%lld per file; the backup copy is one whole file)\n", written, written / count);
    std::printf("errors: %lld%s%s\n", static_cast<long long>(window.Errors), window.FirstError.isEmpty() ? "" : ", first: ",
                qPrintable(window.FirstError));
    std::printf("written in place: %d, audio intact: %d, reload sees the edit: %s\n", inPlace, audioIntact,
                reloaded ? "yes" : "no");

    // The same save without the backup copy: what the tag writes cost alone.
    TTagCache cache;
    QStringList order;
    for (const QString& path : std::as_const(paths)) {
        TAudioTag tag;
        if (!service.LoadTag(path, tag)) continue;
        // Differs from the album saved before, so this pass has a real change to write as well.
        tag.Album = QStringLiteral("Second Album");
        // Set by hand because the record is changed directly here, without the window's editors.
        tag.Modified = true;
        cache.insert(path, tag);
        order << path;
    }
    service.SetTransactional(false);
    const long long written2Before = WrittenBytes();
    // Loading and preparing the records lies before this point, so the second time covers the
    // saving alone.
    timer.restart();
    const TSaveReport report = SaveModifiedRecords(service, cache, order);
    const double seconds2 = double(timer.nsecsElapsed()) / 1e9;
    const long long written2 = WrittenBytes() - written2Before;
    std::printf("save without the backup copy: %.3f s, %.2f ms per file; %lld bytes written (%lld per file); errors: %lld\n",
                seconds2, seconds2 * 1000 / count, written2, written2 / std::max(count, 1),
                static_cast<long long>(report.Errors.size()));

    const bool ok = window.Errors == 0 && inPlace == count && audioIntact == count && reloaded && report.Errors.isEmpty();
    return ok ? 0 : 1;
}
