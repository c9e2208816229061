// Files whose names take up to the file system's 255 bytes, edited and saved
// through the main window with the real tag service: the names the library
// writes a new file under and the editor's backups must fit beside them, and
// neither may stay behind. Values are read back with mutagen, the audio with
// ffmpeg.
#include "app/core/AppPaths.h"
#include "app/core/TagService.h"
#include "app/ui/MainWindow.h"
#include "UiFixtures.h"
#include "UiTests.h"
#include "platform/rtl/FileUtils.h"
#include "tests/support/AppTestSupport.h"

#include <QAction>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTest>
#include <QTreeWidget>

#include <array>

using testsupport::TWindowSandbox;

namespace {

// A file of the folder: a copy of a fixture under a name of exactly Bytes
// bytes in UTF-8: Lead times the letter, then Piece, then "z" up to the
// extension. The library cuts temporary names of long files after 223 bytes,
// the editor its backup names after 230; a multi-byte Piece at 220-231 lies
// across those cuts.
struct TLongName {
    const char* Tag;
    const char* Fixture;  // below tests/fixtures
    char Letter;
    int Lead;
    const char* Piece;  // UTF-8
    int Bytes;
    const char* Extension;
};

const std::array<TLongName, 5> kNames = {{
    {"mp3, 240 bytes", "app/music/beat one.mp3", 'a', 10, "", 240, ".mp3"},
    {"mp3, 248 bytes, 3-byte characters at both cuts", "app/music/calm.mp3", 'b', 222,
     "\u20AC\u20AC\u20AC\u20AC\u20AC\u20AC", 248, ".mp3"},
    {"mp3, 255 bytes, 4-byte characters at both cuts", "app/music/Song.MP3", 'c', 220,
     "\U0001F3B5\U0001F3B5\U0001F3B5", 255, ".mp3"},
    {"flac, 248 bytes, 2-byte characters at the backup's cut", "flacogg/tagged.flac", 'd', 223,
     "\u00E4\u00E4\u00E4\u00E4\u00E4\u00E4\u00E4\u00E4", 248, ".flac"},
    {"ogg, 255 bytes", "flacogg/vorbis.ogg", 'e', 10, "", 255, ".ogg"},
}};

QString NameOf(const TLongName& n) {
    const QByteArray start = QByteArray(n.Lead, n.Letter) + QByteArray(n.Piece);
    const QByteArray extension(n.Extension);
    return QString::fromUtf8(start + QByteArray(n.Bytes - start.size() - extension.size(), 'z') + extension);
}

// Runs a program; its standard output, or a null string when it failed.
QString Run(const QString& program, const QStringList& args) {
    QProcess process;
    process.start(program, args);
    if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        qWarning("%s failed: %s", qPrintable(program), process.readAllStandardError().constData());
        return QString();
    }
    return QString::fromUtf8(process.readAllStandardOutput());
}

// The title, artist, comments and pictures (MIME type and MD5 of the bytes)
// of an MP3, FLAC or Ogg Vorbis file as mutagen reads them, one per line.
QString MutagenValues(const QString& path) {
    return Run(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), QStringLiteral(R"PY(
import base64, hashlib, sys, mutagen, mutagen.id3
from mutagen.flac import Picture
f = mutagen.File(sys.argv[1])
tags = f.tags
lines = []
if isinstance(tags, mutagen.id3.ID3):
    for key, frame in (("title", "TIT2"), ("artist", "TPE1")):
        lines += [key + "=" + str(t) for t in (tags[frame].text if frame in tags else [])]
    lines += ["comment=" + str(t) for c in tags.getall("COMM") for t in c.text]
    pictures = [(p.mime, p.data) for p in tags.getall("APIC")]
else:
    for key in ("title", "artist", "comment"):
        lines += [key + "=" + v for v in tags.get(key, [])]
    pictures = [(p.mime, p.data) for p in getattr(f, "pictures", [])]
    pictures += [(p.mime, p.data) for p in (Picture(base64.b64decode(v)) for v in tags.get("metadata_block_picture", []))]
lines += ["picture=%s|%s" % (mime, hashlib.md5(data).hexdigest()) for mime, data in pictures]
print("\n".join(lines))
)PY"),
                                                         path});
}

// The checksums of the file's audio packets without their side data (which
// carries an Ogg stream's comment header): equal while the audio is untouched.
QString AudioChecksums(const QString& path) {
    const QString out = Run(QStringLiteral("ffmpeg"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"),
                                                       path, QStringLiteral("-map"), QStringLiteral("0:a"),
                                                       QStringLiteral("-c"), QStringLiteral("copy"), QStringLiteral("-f"),
                                                       QStringLiteral("framemd5"), QStringLiteral("-")});
    QStringList packets;
    for (const QString& line : out.split(u'\n', Qt::SkipEmptyParts))
        if (!line.startsWith(u'#')) packets << line.left(line.indexOf(QStringLiteral(", S=")));
    return packets.join(u'\n');
}

// The lines of the title and the artist: what the edits leave alone.
QStringList TitleAndArtist(const QString& values) {
    QStringList kept;
    for (const QString& line : values.split(u'\n', Qt::SkipEmptyParts))
        if (line.startsWith(QStringLiteral("title=")) || line.startsWith(QStringLiteral("artist="))) kept << line;
    return kept;
}

}  // namespace

class LongFileNamesTest : public QObject {
    Q_OBJECT

private:
    TWindowSandbox FSandbox;
    QString FCover;  // a picture too large for any file's padding

    QString Path(const QString& name) const { return FSandbox.Music + u'/' + name; }
    QStringList FolderNames() const {
        QStringList names = QDir(FSandbox.Music).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        names.sort();
        return names;
    }
    static QStringList AllNames() {
        QStringList names;
        for (const TLongName& n : kNames) names << NameOf(n);
        names.sort();
        return names;
    }

    std::unique_ptr<TTestWindow> OpenWindow() {
        QDir().mkpath(FSandbox.Config->path() + QStringLiteral("/Corvanel"));
        QFile settings(FSandbox.Config->path() + QStringLiteral("/Corvanel/set.ini"));
        if (!settings.open(QIODevice::WriteOnly)) return nullptr;
        settings.write(QStringLiteral("[Main]\nFolder=%1\nWidth=1200\nHeight=760\n[Cols]\nW0=150\n").arg(FSandbox.Music).toUtf8());
        settings.close();
        auto window = std::make_unique<TTestWindow>(std::make_shared<TTagService>());
        QSignalSpy finished(window.get(), &TFrmMain::ScanFinished);
        window->resize(1200, 760);
        window->show();
        if (!QTest::qWaitFor([&] { return finished.count() > 0; }, 10000)) return nullptr;
        return window;
    }

    // Saves as a user does and checks what the window says.
    static void Save(TTestWindow& window) {
        QTest::keyClick(&window, Qt::Key_S, Qt::ControlModifier);
        QVERIFY2(window.Reports.isEmpty(), qPrintable(window.Reports.value(0).value(0).Message));
        QCOMPARE(window.StatusText(), QStringLiteral("Saved tags to 1 files. Errors: 0"));
        QVERIFY(!window.TagsAreChanged());
    }

    static void TypeComment(TTestWindow& window, const QString& text) {
        auto* memo = window.findChild<QPlainTextEdit*>(QStringLiteral("memComment"));
        QVERIFY(memo);
        memo->setFocus();
        QTest::keyClick(memo, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(memo, text);
        QCOMPARE(memo->toPlainText(), text);
    }

private slots:
    void init() {
        QVERIFY(FSandbox.Create());
        for (const TLongName& n : kNames) {
            const QString name = NameOf(n);
            QCOMPARE(QFile::encodeName(name).size(), n.Bytes);
            QVERIFY2(QFile::copy(QStringLiteral(CORVANEL_FIXTURES_DIR "/") + QString::fromUtf8(n.Fixture), Path(name)),
                     n.Tag);
        }
        // Noise does not compress: some 27 KB of PNG.
        QImage noise(96, 96, QImage::Format_RGB32);
        QRandomGenerator random(7);
        for (int y = 0; y < noise.height(); ++y)
            for (int x = 0; x < noise.width(); ++x) noise.setPixel(x, y, random.generate() | 0xFF000000u);
        FCover = FSandbox.Data->path() + QStringLiteral("/noise.png");
        QVERIFY(noise.save(FCover, "PNG"));
    }

    void cleanup() { FSandbox.Reset(); }

    void savesFilesWithNamesUpToTheNameLimit_data() {
        QTest::addColumn<int>("index");
        for (int i = 0; i < static_cast<int>(kNames.size()); ++i) QTest::newRow(kNames[i].Tag) << i;
    }

    void savesFilesWithNamesUpToTheNameLimit() {
        QFETCH(int, index);
        const QString name = NameOf(kNames[index]);
        const QString file = Path(name);
        QCOMPARE(FolderNames(), AllNames());
        const QString audio = AudioChecksums(file);
        QVERIFY(!audio.isEmpty());
        const QString before = MutagenValues(file);
        const QStringList kept = TitleAndArtist(before);
        QVERIFY2(!kept.isEmpty(), qPrintable(before));
        QHash<QString, QByteArray> others;
        for (const QString& other : AllNames())
            if (other != name) others.insert(other, FileBytes(Path(other)));
        const qint64 sizeBefore = QFileInfo(file).size();

        auto window = OpenWindow();
        QVERIFY(window);
        ClickRows(window->findChild<QTreeWidget*>(QStringLiteral("lvFiles")), {name});
        if (QTest::currentTestFailed()) return;
        QCOMPARE(window->GetSelectedFiles(), QStringList{file});

        // A temporary file that a killed save left behind goes with the next save.
        CreateTempFileBeside(ToPath(file)).reset();
        QCOMPARE(FolderNames().size(), AllNames().size() + 1);

        // The tag grows beyond the file's padding: a picture and a long comment.
        window->CoverFile = FCover;
        QTest::mouseClick(window->findChild<QPushButton*>(QStringLiteral("btnLoadCover")), Qt::LeftButton);
        const QString longComment = QStringLiteral("Sleeve notes, all of them typed in. ").repeated(8);
        TypeComment(*window, longComment);
        if (QTest::currentTestFailed()) return;
        Save(*window);
        if (QTest::currentTestFailed()) return;
        QVERIFY2(QFileInfo(file).size() > sizeBefore + QFileInfo(FCover).size(), "the tag did not grow");
        const QString coverMd5 = QString::fromLatin1(QCryptographicHash::hash(FileBytes(FCover), QCryptographicHash::Md5).toHex());
        QStringList grown = kept;
        grown << QStringLiteral("comment=") + longComment << QStringLiteral("picture=image/png|") + coverMd5;
        QCOMPARE(MutagenValues(file).split(u'\n', Qt::SkipEmptyParts), grown);
        QCOMPARE(AudioChecksums(file), audio);
        QCOMPARE(FolderNames(), AllNames());

        // And shrinks again: no picture, a short comment.
        QTest::mouseClick(window->findChild<QPushButton*>(QStringLiteral("btnClearCover")), Qt::LeftButton);
        TypeComment(*window, QStringLiteral("Short"));
        if (QTest::currentTestFailed()) return;
        Save(*window);
        if (QTest::currentTestFailed()) return;
        QCOMPARE(MutagenValues(file).split(u'\n', Qt::SkipEmptyParts), kept + QStringList{QStringLiteral("comment=Short")});
        QCOMPARE(AudioChecksums(file), audio);
        QCOMPARE(FolderNames(), AllNames());
        for (auto it = others.cbegin(); it != others.cend(); ++it) QVERIFY2(FileBytes(Path(it.key())) == it.value(), qPrintable(it.key()));
    }
};

CORVANEL_UI_TEST(LongFileNamesTest)
#include "LongFileNamesTest.moc"
