/*
 * Parses INI text into an ordered list of sections and entries, answers lookups from that list and
 * turns it back into text. The constructor does all the reading; later writes change memory alone
 * until UpdateFile puts the result of ToBytes on disk. Lines that are not name=value are kept as
 * entries with an empty key, so comments and blank lines survive a load and save in their places.
 * Readers and WriteString share FindSection, so both settle on the same section when a name occurs
 * twice.
 */
#include "app/core/IniFile.h"

#include "platform/rtl/Text.h"

#include <QFile>
#include <QSaveFile>

namespace {
// Section and key names compare without regard to the case of ASCII letters.
bool SameName(const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) == 0; }
}  // namespace

TIniFile::TIniFile(QString fileName) : FFileName(std::move(fileName)) {
    // The nameless section must exist before parsing: FSections.back() needs a target for lines
    // before the first header, and FindSection and ToBytes treat index 0 as that section.
    FSections.push_back({});
    if (FFileName.isEmpty()) return;
    QFile file(FFileName);
    if (!file.open(QIODevice::ReadOnly)) return;
    QString text = QString::fromUtf8(file.readAll());
    // Left in place, the byte order mark would hide a "[" at the start of the first line and its
    // header would be missed. ToBytes does not write the mark back.
    if (text.startsWith(QChar(0xFEFF))) text.remove(0, 1);
    const QStringList lines = text.split(u'\n');
    for (qsizetype i = 0; i < lines.size(); ++i) {
        QString line = lines[i];
        if (line.endsWith(u'\r')) line.chop(1);
        // The split leaves one empty piece after a final line break.
        if (i == lines.size() - 1 && line.isEmpty()) break;
        const QString trimmed = line.trimmed();
        if (trimmed.startsWith(u'[') && trimmed.endsWith(u']')) {
            FSections.push_back({trimmed.mid(1, trimmed.size() - 2).trimmed(), {}});
            continue;
        }
        // The first "=" splits the line, so "a=b=c" gives key "a" and value "b=c". A line such as
        // "=x" has no name and is kept whole.
        const qsizetype eq = line.indexOf(u'=');
        if (eq > 0 && !trimmed.startsWith(u';') && !line.left(eq).trimmed().isEmpty())
            FSections.back().Entries.push_back({line.left(eq).trimmed(), line.mid(eq + 1).trimmed()});
        else
            FSections.back().Entries.push_back({QString(), line});
    }
}

const TIniFile::TSection* TIniFile::FindSection(const QString& section) const {
    // Starts at 1 because the lines before the first header belong to no named section. The first
    // match wins; a repeated header is kept and written back, but its entries are not found by
    // name.
    for (std::size_t i = 1; i < FSections.size(); ++i)
        if (SameName(FSections[i].Name, section)) return &FSections[i];
    return nullptr;
}

const TIniFile::TEntry* TIniFile::Find(const QString& section, const QString& key) const {
    const TSection* s = FindSection(section);
    if (!s) return nullptr;
    for (const TEntry& e : s->Entries)
        if (!e.Key.isEmpty() && SameName(e.Key, key)) return &e;
    return nullptr;
}

bool TIniFile::SectionExists(const QString& section) const { return FindSection(section) != nullptr; }

bool TIniFile::ValueExists(const QString& section, const QString& key) const { return Find(section, key) != nullptr; }

// A key that is present with nothing after "=" yields an empty string, not def.
QString TIniFile::ReadString(const QString& section, const QString& key, const QString& def) const {
    const TEntry* e = Find(section, key);
    return e ? e->Value : def;
}

int TIniFile::ReadInteger(const QString& section, const QString& key, int def) const {
    const TEntry* e = Find(section, key);
    if (!e) return def;
    const auto value = TryStrToInt(e->Value.toStdU16String());
    return value ? *value : def;
}

void TIniFile::WriteString(const QString& section, const QString& key, const QString& value) {
    // Line breaks would split the entry; they become blanks.
    QString v = value;
    v.replace(u'\r', u' ').replace(u'\n', u' ');
    // The cast is sound because this method is not const and the section lies in this object's own
    // FSections.
    TSection* s = const_cast<TSection*>(FindSection(section));
    if (!s) {
        FSections.push_back({section, {}});
        s = &FSections.back();
    }
    // Changes the first match, the same entry Find returns, so a later read sees the new value
    // even when the key is repeated further down.
    for (TEntry& e : s->Entries) {
        if (!e.Key.isEmpty() && SameName(e.Key, key)) {
            e.Value = v;
            return;
        }
    }
    s->Entries.push_back({key, v});
}

void TIniFile::WriteInteger(const QString& section, const QString& key, int value) {
    WriteString(section, key, QString::number(value));
}

QByteArray TIniFile::ToBytes() const {
    QString text;
    for (std::size_t i = 0; i < FSections.size(); ++i) {
        const TSection& s = FSections[i];
        // The section at index 0 gets no header; writing "[]" would turn its lines into a section
        // of their own on the next load.
        if (i > 0) text += u'[' + s.Name + QStringLiteral("]\n");
        for (const TEntry& e : s.Entries) text += (e.Key.isEmpty() ? e.Value : e.Key + u'=' + e.Value) + u'\n';
    }
    return text.toUtf8();
}

bool TIniFile::UpdateFile() const {
    if (FFileName.isEmpty()) return false;
    QSaveFile file(FFileName);
    if (!file.open(QIODevice::WriteOnly)) return false;
    const QByteArray bytes = ToBytes();
    if (file.write(bytes) != bytes.size()) {
        file.cancelWriting();
        return false;
    }
    // The old file is replaced at this point and not before, so the earlier returns leave it as it
    // was.
    return file.commit();
}
