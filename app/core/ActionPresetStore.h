// Named lists of quick actions (presets) and the default one, kept in the
// JSON file "QuickActionPresets.json" in the settings folder.
#pragma once

#include "app/core/Actions.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <memory>
#include <vector>

class TActionPreset {
public:
    QString Name;
    TTagActions Actions;  // run in order
};

class TActionPresetStore {
public:
    explicit TActionPresetStore(QString fileName);

    int PresetCount() const { return static_cast<int>(FPresets.size()); }
    // The index must be valid.
    TActionPreset* PresetByIndex(int index) const { return FPresets[static_cast<std::size_t>(index)].get(); }
    // Letter case ignored; none when absent.
    TActionPreset* FindByName(const QString& name) const;
    // The store takes ownership; none is ignored.
    void AddPreset(std::unique_ptr<TActionPreset> preset);
    // An index outside the list is ignored.
    void DeletePresetByIndex(int index);

    // Reads the file. A missing, malformed or empty file is replaced by the
    // built-in presets, written at once; a file that held anything is first
    // kept aside under a new name (KeptAsideFileName). Never fails: a write
    // error then leaves LastError set and the built-ins in memory.
    void Load();
    // Writes the file as a whole under a temporary name renamed over it;
    // false with LastError set when it could not be written.
    bool Save();
    // Replaces every preset by the built-in ones; "Quick Clean" becomes the default.
    void CreateDefaultPresets();

    const QString& FileName() const { return FFileName; }
    QString FLastPresetName;  // the default preset, run by Ctrl+Q
    const QString& LastError() const { return FLastError; }
    // Where Load put a file it could not use (empty when it did not).
    const QString& KeptAsideFileName() const { return FKeptAside; }
    // The file's bytes for the store as it is.
    QByteArray ToJson() const;

private:
    QString FFileName;
    std::vector<std::unique_ptr<TActionPreset>> FPresets;
    QString FLastError;
    QString FKeptAside;
};

// The preset file's full path in the settings folder.
QString PresetsFileName();

// Reading caps: a larger file is not a preset file.
constexpr qint64 kMaxPresetFileSize = 16 * 1024 * 1024;

// The kinds and fields as the file names them; reading trims and ignores
// letter case, an unknown kind gives takTrimSpaces, an unknown field tfTitle.
QString ActionKindToText(TTagActionKind kind);
TTagActionKind TextToActionKind(const QString& text);
QString TagFieldToText(TTagField field);
TTagField TextToTagField(const QString& text);

// One preset as the file writes it: {"name":...,"actions":[...]}.
QByteArray PresetToJson(const TActionPreset& preset);
// One preset read from an element of "presets".
TActionPreset PresetFromJson(const QJsonObject& object);
// A string as the file writes it: quoted, only ASCII, upper-case \u escapes,
// the slash escaped.
QByteArray JsonQuote(const QString& text);
