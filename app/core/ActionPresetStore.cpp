/*
 * Holds named presets in memory and moves them to and from a JSON file. Reading runs from Load
 * through PresetFromJson and ActionFromJson, which fetch members with MemberText and put a default
 * in place of what is absent or unknown. Writing runs from Save through ToJson and PresetToJson,
 * with JsonQuote escaping the strings. Two name tables tie the enumerations to the words in the
 * file, in both directions. Load fills the list and settles the default preset's name; later
 * changes reach the disk only through Save.
 */
#include "app/core/ActionPresetStore.h"

#include "app/core/AppPaths.h"
#include "platform/rtl/FileUtils.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QJsonValue>
#include <QSaveFile>

#include <array>
#include <cerrno>
#include <cmath>
#include <optional>

namespace {

// Indexed by TTagActionKind: an entry's position is its enumeration value, so both orders must
// stay the same. The words are stored in saved files, and one renamed here would read back from an
// older file as takTrimSpaces.
const std::array<QLatin1StringView, 7> kKindTexts = {
    QLatin1StringView("TrimSpaces"), QLatin1StringView("UpperCase"),   QLatin1StringView("LowerCase"),
    QLatin1StringView("TitleCase"),  QLatin1StringView("ReplaceText"), QLatin1StringView("CopyField"),
    QLatin1StringView("CollapseSpaces")};
// Position is the TTagField value here too: "Year" at index 3 is tfYear.
const std::array<QLatin1StringView, 7> kFieldTexts = {
    QLatin1StringView("Title"), QLatin1StringView("Artist"), QLatin1StringView("Album"),  QLatin1StringView("Year"),
    QLatin1StringView("Track"), QLatin1StringView("Genre"),  QLatin1StringView("Comment")};

// A member as text: a string as it is, a number or true/false as its JSON
// text; null, an object, an array or no member at all give nothing.
std::optional<QString> MemberText(const QJsonObject& object, QLatin1StringView name) {
    const QJsonValue value = object.value(name);
    switch (value.type()) {
        case QJsonValue::String: return value.toString();
        case QJsonValue::Bool: return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
        case QJsonValue::Double: {
            const double d = value.toDouble();
            // Whole numbers as integers, others in their shortest form.
            if (d == static_cast<double>(static_cast<qint64>(d)) && std::abs(d) < 1e15)
                return QString::number(static_cast<qint64>(d));
            // 2.5 gives "2.5", while 5.0 has already left above as "5".
            return QString::number(d, 'g', QLocale::FloatingPointShortest);
        }
        default: return std::nullopt;
    }
}

TTagAction ActionFromJson(const QJsonObject& object) {
    TTagAction action;
    // An absent member and an unknown word end alike: without "kind" the text is empty, matches no
    // table entry and becomes takTrimSpaces. The search and replace texts are not trimmed, so a
    // single blank survives as a replacement.
    action.Kind = TextToActionKind(MemberText(object, QLatin1StringView("kind")).value_or(QString()));
    action.TargetField = TextToTagField(MemberText(object, QLatin1StringView("target")).value_or(QStringLiteral("Title")));
    action.SourceField = TextToTagField(MemberText(object, QLatin1StringView("source")).value_or(QStringLiteral("Title")));
    action.SearchText = MemberText(object, QLatin1StringView("search")).value_or(QString());
    action.ReplaceText = MemberText(object, QLatin1StringView("replace")).value_or(QString());
    return action;
}

// SourceField keeps its default, so a takCopyField action built here would copy from Title.
TTagAction MakeAction(TTagActionKind kind, TTagField target, const QString& search = {}, const QString& replace = {}) {
    TTagAction a;
    a.Kind = kind;
    a.TargetField = target;
    a.SearchText = search;
    a.ReplaceText = replace;
    return a;
}

}  // namespace

QString ActionKindToText(TTagActionKind kind) {
    // The enumeration's base type is unsigned, so the upper bound is the only check needed before
    // indexing.
    return kind < kKindTexts.size() ? QString(kKindTexts[kind]) : QString(kKindTexts[takTrimSpaces]);
}

TTagActionKind TextToActionKind(const QString& text) {
    const QString t = text.trimmed();
    // The index found is the enumeration value: " uppercase " is trimmed, matches entry 1 and
    // gives takUpperCase.
    for (std::size_t i = 0; i < kKindTexts.size(); ++i)
        if (t.compare(kKindTexts[i], Qt::CaseInsensitive) == 0) return static_cast<TTagActionKind>(i);
    return takTrimSpaces;
}

QString TagFieldToText(TTagField field) {
    return field < kFieldTexts.size() ? QString(kFieldTexts[field]) : QString(kFieldTexts[tfTitle]);
}

TTagField TextToTagField(const QString& text) {
    const QString t = text.trimmed();
    for (std::size_t i = 0; i < kFieldTexts.size(); ++i)
        if (t.compare(kFieldTexts[i], Qt::CaseInsensitive) == 0) return static_cast<TTagField>(i);
    return tfTitle;
}

QByteArray JsonQuote(const QString& text) {
    QByteArray out;
    out.reserve(text.size() + 2);
    out += '"';
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        switch (u) {
            case u'"': out += "\\\""; break;
            case u'\\': out += "\\\\"; break;
            case u'/': out += "\\/"; break;
            case u'\b': out += "\\b"; break;
            case u'\t': out += "\\t"; break;
            case u'\n': out += "\\n"; break;
            case u'\f': out += "\\f"; break;
            case u'\r': out += "\\r"; break;
            default:
                if (u < 32 || u > 127)
                    out += "\\u" + QByteArray::number(u, 16).toUpper().rightJustified(4, '0');
                else
                    out += static_cast<char>(u);
        }
    }
    out += '"';
    return out;
}

// Writes all five members whatever the kind, so texts or a source field that the kind does not use
// still survive saving and loading.
QByteArray PresetToJson(const TActionPreset& preset) {
    QByteArray out = "{\"name\":" + JsonQuote(preset.Name) + ",\"actions\":[";
    for (qsizetype i = 0; i < preset.Actions.size(); ++i) {
        const TTagAction& a = preset.Actions[i];
        if (i > 0) out += ',';
        out += "{\"kind\":" + JsonQuote(ActionKindToText(a.Kind)) + ",\"target\":" + JsonQuote(TagFieldToText(a.TargetField)) +
               ",\"source\":" + JsonQuote(TagFieldToText(a.SourceField)) + ",\"search\":" + JsonQuote(a.SearchText) +
               ",\"replace\":" + JsonQuote(a.ReplaceText) + '}';
    }
    out += "]}";
    return out;
}

TActionPreset PresetFromJson(const QJsonObject& object) {
    TActionPreset preset;
    preset.Name = MemberText(object, QLatin1StringView("name")).value_or(QString());
    const QJsonValue actions = object.value(QLatin1StringView("actions"));
    if (actions.isArray()) {
        // An element that is not an object becomes the default action (trim Title) instead of
        // being dropped, so the other actions keep their positions. Without an "actions" array the
        // preset has no actions.
        for (const QJsonValue& element : actions.toArray())
            preset.Actions.append(element.isObject() ? ActionFromJson(element.toObject()) : TTagAction());
    }
    return preset;
}

QString PresetsFileName() { return SettingsFolder() + QStringLiteral("/QuickActionPresets.json"); }

TActionPresetStore::TActionPresetStore(QString fileName) : FFileName(std::move(fileName)) {}

// With duplicate names the first preset in the list wins. The pointer stays owned by the store: it
// survives AddPreset, since the vector moves only the unique_ptrs, but not the preset's deletion,
// Load or CreateDefaultPresets.
TActionPreset* TActionPresetStore::FindByName(const QString& name) const {
    for (const auto& p : FPresets)
        if (p->Name.compare(name, Qt::CaseInsensitive) == 0) return p.get();
    return nullptr;
}

void TActionPresetStore::AddPreset(std::unique_ptr<TActionPreset> preset) {
    if (preset) FPresets.push_back(std::move(preset));
}

void TActionPresetStore::DeletePresetByIndex(int index) {
    if (index < 0 || index >= PresetCount()) return;
    // Destroys the preset and moves later ones down by one index. FLastPresetName is left as it
    // is, even when it names the deleted preset.
    FPresets.erase(FPresets.begin() + index);
}

void TActionPresetStore::CreateDefaultPresets() {
    FPresets.clear();
    auto clean = std::make_unique<TActionPreset>();
    clean->Name = QStringLiteral("Quick Clean");
    // Two actions for each of seven fields, fourteen in all.
    for (TTagField f : {tfTitle, tfArtist, tfAlbum, tfYear, tfTrack, tfGenre, tfComment}) {
        clean->Actions.append(MakeAction(takTrimSpaces, f));
        clean->Actions.append(MakeAction(takCollapseSpaces, f));
    }
    auto title = std::make_unique<TActionPreset>();
    title->Name = QStringLiteral("Title Case (Title/Artist/Album)");
    for (TTagField f : {tfTitle, tfArtist, tfAlbum}) title->Actions.append(MakeAction(takTitleCase, f));
    auto scene = std::make_unique<TActionPreset>();
    scene->Name = QStringLiteral("Scene Cleanup (_ . to space)");
    // The two replacements run one after the other on Title alone: "a_b.c" becomes "a b.c", then
    // "a b c".
    scene->Actions.append(MakeAction(takReplaceText, tfTitle, QStringLiteral("_"), QStringLiteral(" ")));
    scene->Actions.append(MakeAction(takReplaceText, tfTitle, QStringLiteral("."), QStringLiteral(" ")));
    FPresets.push_back(std::move(clean));
    FPresets.push_back(std::move(title));
    FPresets.push_back(std::move(scene));
    // Has to equal the name given to the first preset above, or FindByName would not find the
    // default.
    FLastPresetName = QStringLiteral("Quick Clean");
}

void TActionPresetStore::Load() {
    FPresets.clear();
    FLastPresetName.clear();
    FKeptAside.clear();
    QFile file(FFileName);
    // The file holds something that the built-ins would replace.
    bool held = QFileInfo::exists(FFileName);
    if (file.open(QIODevice::ReadOnly)) {
        // An empty file has nothing to keep, so it may be written over. A file that exists but
        // cannot be opened leaves held true.
        held = file.size() > 0;
        // A larger file is not read at all; the list stays empty and the file is put aside like a
        // malformed one.
        if (file.size() <= kMaxPresetFileSize) {
            QByteArray bytes = file.read(kMaxPresetFileSize);
            if (bytes.startsWith("\xEF\xBB\xBF")) bytes.remove(0, 3);
            QJsonParseError parsed{};
            const QJsonDocument doc = QJsonDocument::fromJson(bytes, &parsed);
            if (parsed.error == QJsonParseError::NoError && doc.isObject()) {
                const QJsonObject root = doc.object();
                FLastPresetName = MemberText(root, QLatin1StringView("lastPreset")).value_or(QString());
                const QJsonValue presets = root.value(QLatin1StringView("presets"));
                if (presets.isArray()) {
                    for (const QJsonValue& element : presets.toArray()) {
                        if (!element.isObject()) continue;
                        auto preset = std::make_unique<TActionPreset>(PresetFromJson(element.toObject()));
                        // Presets without a name are dropped, as nothing could find them by name.
                        // If that leaves the list empty, even well-formed JSON is treated as
                        // unusable.
                        if (!preset->Name.isEmpty()) FPresets.push_back(std::move(preset));
                    }
                }
            }
        }
        file.close();
    }
    if (!FPresets.empty()) {
        // A default name that no loaded preset carries falls back to the first preset. The change
        // is in memory only, until the next Save.
        if (FLastPresetName.isEmpty() || !FindByName(FLastPresetName)) FLastPresetName = FPresets.front()->Name;
        return;
    }
    // What could not be used is kept for the user before the built-ins take its place.
    if (held) {
        // Tries ".bad", then ".bad1" up to ".bad999". EEXIST means the name is taken and the next
        // is tried; another error would not go away with a new name, so it ends the loop.
        for (int n = 0; n < 1000 && FKeptAside.isEmpty(); ++n) {
            const QString aside = FFileName + (n == 0 ? QStringLiteral(".bad") : QStringLiteral(".bad%1").arg(n));
            if (RenameFile(ToPath(FFileName), ToPath(aside))) FKeptAside = aside;
            else if (errno != EEXIST) break;
        }
        if (FKeptAside.isEmpty()) {
            // Returning before Save matters twice: Save would replace the file that could not be
            // moved, and it would clear this message.
            FLastError = QStringLiteral("Cannot keep the unreadable preset file aside: ") + FFileName;
            CreateDefaultPresets();
            return;  // not written over
        }
    }
    CreateDefaultPresets();
    // The result is not checked, since a failure leaves its text in FLastError and the built-ins
    // stay usable in memory.
    Save();
}

QByteArray TActionPresetStore::ToJson() const {
    // Begins with the UTF-8 byte order mark, which Load strips before parsing.
    QByteArray out = "\xEF\xBB\xBF{\"lastPreset\":" + JsonQuote(FLastPresetName) + ",\"presets\":[";
    for (std::size_t i = 0; i < FPresets.size(); ++i) {
        if (i > 0) out += ',';
        out += PresetToJson(*FPresets[i]);
    }
    out += "]}";
    return out;
}

bool TActionPresetStore::Save() {
    FLastError.clear();
    QSaveFile file(FFileName);
    const QByteArray bytes = ToJson();
    // The steps run in order and stop at the first failure. Until commit succeeds the old file
    // stays untouched, so a full disk cannot leave half a preset list. The folder must already
    // exist, as QSaveFile does not create it.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        // Taken before cancelWriting, while it still describes the step that failed.
        FLastError = file.errorString();
        file.cancelWriting();
        return false;
    }
    return true;
}
