// Generated MP3 files for the editor's benchmarks: the fixture's audio behind
// an ID3v2.3 tag with the usual text frames.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

namespace benchcorpus {

inline QByteArray SyncSafe(quint32 n) {
    QByteArray b(4, 0);
    for (int i = 3; i >= 0; --i, n >>= 7) b[i] = char(n & 0x7F);
    return b;
}

inline QByteArray TextFrame(const char* id, const QString& text) {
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

// Tag number i, with `padding` zero bytes behind its frames.
inline QByteArray Id3v2Tag(int i, int padding) {
    QByteArray frames = TextFrame("TIT2", QStringLiteral("Title %1").arg(i)) +
                        TextFrame("TPE1", QStringLiteral("Artist %1").arg(i % 50)) +
                        TextFrame("TALB", QStringLiteral("Album %1").arg(i % 200)) +
                        TextFrame("TRCK", QStringLiteral("%1/12").arg(i % 12 + 1)) +
                        TextFrame("TYER", QStringLiteral("%1").arg(1960 + i % 60)) +
                        TextFrame("TCON", QStringLiteral("Pop"));
    frames += QByteArray(padding, '\0');
    return QByteArray("ID3\x03\x00\x00", 6) + SyncSafe(quint32(frames.size())) + frames;
}

inline qsizetype LeadingTagSize(const QByteArray& bytes) {
    if (bytes.size() < 10 || !bytes.startsWith("ID3")) return 0;
    const auto b = [&](int i) { return quint32(quint8(bytes[i])); };
    return 10 + qsizetype((b(6) << 21) | (b(7) << 14) | (b(8) << 7) | b(9));
}

// The fixture's audio frames without their leading tag; empty when missing.
inline QByteArray FixtureAudio() {
    QFile f(QStringLiteral(CORVANEL_FIXTURES_DIR "/app/music/beat one.mp3"));
    if (!f.open(QIODevice::ReadOnly)) return {};
    const QByteArray bytes = f.readAll();
    return bytes.mid(LeadingTagSize(bytes));
}

}  // namespace benchcorpus
