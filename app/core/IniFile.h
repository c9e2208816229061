// A small INI file in memory: sections of name=value lines read from a file,
// changed in place (existing keys keep their position, new keys are added at
// the end of their section) and written back atomically.
#pragma once

#include <QString>

#include <vector>

class TIniFile {
public:
    // Reads the file when it exists; a missing or unreadable file is empty.
    explicit TIniFile(QString fileName);

    const QString& FileName() const { return FFileName; }
    bool SectionExists(const QString& section) const;
    bool ValueExists(const QString& section, const QString& key) const;
    QString ReadString(const QString& section, const QString& key, const QString& def) const;
    // The value as a decimal (or $-hex) integer; def when missing or not a number.
    int ReadInteger(const QString& section, const QString& key, int def) const;
    void WriteString(const QString& section, const QString& key, const QString& value);
    void WriteInteger(const QString& section, const QString& key, int value);
    // The whole file in UTF-8.
    QByteArray ToBytes() const;
    // Writes the file under a temporary name and renames it over the old one.
    // False when it could not be written (the old file is then untouched).
    bool UpdateFile() const;

private:
    struct TEntry {
        QString Key;    // empty for a line kept as it stands (comment, blank)
        QString Value;  // the value, or the whole kept line
    };
    struct TSection {
        QString Name;
        std::vector<TEntry> Entries;
    };
    const TSection* FindSection(const QString& section) const;
    const TEntry* Find(const QString& section, const QString& key) const;

    QString FFileName;
    std::vector<TSection> FSections;  // a nameless first section holds lines before any header
};
