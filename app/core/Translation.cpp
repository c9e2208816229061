/*
 * Loads a table of interface texts, looks texts up in it and fills their placeholders. One shared
 * state holds the table, the current language and an index from base text to row; loading rebuilds
 * it, and selecting a language changes only the index and code. A lookup goes from the base text
 * to its row and from there to the same row of the current language, and falls back to the text
 * itself when a step fails. The placeholder scanner serves both the comparison of a translation
 * with its source and the formatting, so the two agree on what a placeholder is.
 */
#include "app/core/Translation.h"

#include "app/core/AppPaths.h"
#include "app/core/IniFile.h"
#include "platform/rtl/Text.h"

#include <QCoreApplication>
#include <QFile>
#include <QHash>

namespace {

const QString kSettingSection = QStringLiteral("Language");
const QString kSettingKey = QStringLiteral("CurrentLanguage");

// Index 0 means the base language, also while the table is empty. The code may name a language the
// table lacks: it is then kept while the index stays 0, so saving the setting does not lose the
// user's choice.
struct TTranslationState {
    QString CurrentLanguageCode;
    TTranslationTable Table;
    int CurrentLanguageIndex = 0;
    QHash<QString, int> BaseRows;  // base text -> its first row
    std::function<void(const QString&)> Observer;
};

TTranslationState& State() {
    // Built on first use, so it exists even when a text is translated during static initialisation
    // elsewhere.
    static TTranslationState state;
    return state;
}

// Lines as the platform's string list splits text: at CR LF, LF or CR; a
// final line break ends the last line and adds none.
QStringList SplitLines(const QString& text) {
    QStringList lines;
    QString current;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c == u'\r' || c == u'\n') {
            lines.append(current);
            current.clear();
            // CR LF is one break. Counting it as two would add empty lines and shift the rows of
            // every language.
            if (c == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') ++i;
        } else {
            current.append(c);
        }
    }
    if (!current.isEmpty()) lines.append(current);
    return lines;
}

// One placeholder at format[i] (which is '%'): its length, and its conversion
// letter (0 for "%%", or when the text there is no placeholder).
struct TPlaceholder {
    // A failed scan returns these defaults, so the caller steps over the "%" alone and treats what
    // follows as ordinary text.
    qsizetype Length = 1;
    char16_t Conversion = 0;
    bool LeftAlign = false;
    int Width = -1;
    int Precision = -1;
    bool Literal = false;  // "%%"
};

// Reads "%", an optional "-", a width, a "." with precision, and a letter. "%-5.2s" gives
// LeftAlign, Width 5, Precision 2, Conversion "s" and Length 6.
TPlaceholder ScanPlaceholder(const QString& format, qsizetype i) {
    TPlaceholder p;
    qsizetype j = i + 1;
    if (j < format.size() && format[j] == u'%') {
        p.Length = 2;
        p.Literal = true;
        return p;
    }
    if (j < format.size() && format[j] == u'-') {
        p.LeftAlign = true;
        ++j;
    }
    // Widths and precisions are capped so that a hostile table cannot ask for
    // huge strings.
    constexpr int kMaxWidth = 64;
    const auto number = [&](int& out) {
        int value = 0;
        bool any = false;
        // isDigit also accepts digits of other scripts, for which subtracting "0" would give
        // nonsense, hence the limit to ASCII.
        while (j < format.size() && format[j].isDigit() && format[j].unicode() < 128) {
            // Capping at each digit also keeps the value from overflowing, however long the
            // number: "999" goes 9, 64, 64.
            value = std::min(value * 10 + (format[j].unicode() - u'0'), kMaxWidth);
            any = true;
            ++j;
        }
        if (any) out = value;
        return any;
    };
    number(p.Width);
    if (j < format.size() && format[j] == u'.') {
        ++j;
        if (!number(p.Precision)) return TPlaceholder{};
    }
    if (j < format.size()) {
        // Capital letters are accepted too, so "%D" is handled as "%d".
        const char16_t c = format[j].toLower().unicode();
        if (c == u'd' || c == u'u' || c == u'x' || c == u's') {
            p.Conversion = c;
            p.Length = j - i + 1;
            return p;
        }
    }
    return TPlaceholder{};
}

}  // namespace

std::optional<TTranslationTable> ParseTranslationTable(const QByteArray& bytes) {
    QByteArray data = bytes;
    if (data.startsWith("\xEF\xBB\xBF")) data.remove(0, 3);
    const QStringList lines = SplitLines(QString::fromUtf8(data));
    if (lines.isEmpty()) return std::nullopt;
    const auto count = TryStrToInt(lines[0].toStdU16String());
    if (!count || *count < 1 || *count > kMaxTranslationLanguages) return std::nullopt;
    const qsizetype n = *count;
    // The division drops an incomplete last row: with 3 languages and 11 lines, the 10 after the
    // count give 3 rows, and the last line is ignored.
    const qsizetype rows = (lines.size() - 1) / n;
    // Every language needs at least its display name and its code.
    if (rows < 2) return std::nullopt;
    TTranslationTable table(n);
    for (qsizetype i = 0; i < n; ++i) {
        table[i].reserve(rows);
        // The rows are interleaved by language: with 3 languages, row 2 of language 1 is at
        // lines[1 + 2 * 3 + 1], which is lines[8].
        for (qsizetype r = 0; r < rows; ++r) table[i].append(lines[1 + r * n + i]);
    }
    return table;
}

void LoadTranslationFrom(const QString& tableFileName, const QString& settingFileName, const QString& defaultCode) {
    TTranslationState& s = State();
    s.CurrentLanguageCode = defaultCode;
    const TIniFile setting(settingFileName);
    if (setting.ValueExists(kSettingSection, kSettingKey))
        s.CurrentLanguageCode = setting.ReadString(kSettingSection, kSettingKey, defaultCode);

    // The old table is dropped before the new one is opened, so each early return below leaves an
    // empty table and index 0, with which TranslateText returns its argument.
    s.Table.clear();
    s.BaseRows.clear();
    s.CurrentLanguageIndex = 0;
    if (tableFileName.isEmpty()) return;
    QFile file(tableFileName);
    if (!file.open(QIODevice::ReadOnly)) return;
    std::optional<TTranslationTable> table = ParseTranslationTable(file.readAll());
    if (!table) return;
    s.Table = std::move(*table);
    const QStringList& base = s.Table[0];
    // Runs backwards because insert replaces an earlier entry: for a text in rows 5 and 9, row 5
    // is inserted last and stays.
    for (qsizetype r = base.size() - 1; r >= 0; --r) s.BaseRows.insert(base[r], static_cast<int>(r));
    for (qsizetype i = 0; i < s.Table.size(); ++i) {
        // Row 1 exists for every language, since ParseTranslationTable refuses tables with fewer
        // than two rows. The first matching code wins.
        if (s.Table[i][1].compare(s.CurrentLanguageCode, Qt::CaseInsensitive) == 0) {
            s.CurrentLanguageIndex = static_cast<int>(i);
            break;
        }
    }
}

void LoadTranslation() {
    LoadTranslationFrom(QCoreApplication::applicationDirPath() + QStringLiteral("/transl.dt"), LanguageSettingFileName(),
                        DefaultLanguageCode());
}

QString TranslateText(const QString& text) {
    const TTranslationState& s = State();
    // Called before any early return, so the observer also sees texts shown in the base language
    // or absent from the table.
    if (s.Observer) s.Observer(text);
    if (s.CurrentLanguageIndex <= 0 || s.CurrentLanguageIndex >= s.Table.size()) return text;
    const auto row = s.BaseRows.constFind(text);
    if (row == s.BaseRows.constEnd()) return text;
    const QStringList& language = s.Table[s.CurrentLanguageIndex];
    if (*row >= language.size()) return text;
    const QString& translated = language[*row];
    if (translated.isEmpty()) return text;
    // A translation that asks for other arguments than the text would be
    // filled wrongly (or not at all): the text is used instead.
    if (text.contains(u'%') || translated.contains(u'%')) {
        // The order of the letters counts, because FormatText hands out arguments by position: "%d
        // of %s" gives "ds" and "%s: %d" gives "sd", so such a translation is refused. Widths and
        // precisions may differ.
        if (PlaceholderSignature(text) != PlaceholderSignature(translated)) return text;
    }
    return translated;
}

QString TranslateFormat(const QString& format, const QVariantList& args) { return FormatText(TranslateText(format), args); }

QString PlaceholderSignature(const QString& format) {
    QString signature;
    for (qsizetype i = 0; i < format.size();) {
        if (format[i] != u'%') {
            ++i;
            continue;
        }
        const TPlaceholder p = ScanPlaceholder(format, i);
        // "%u" counts as "%d" because FormatText fills both alike. "%%" takes no argument and
        // leaves no letter.
        if (p.Conversion) signature += QChar(p.Conversion == u'u' ? u'd' : p.Conversion);
        i += p.Length;
    }
    return signature;
}

QString FormatText(const QString& format, const QVariantList& args) {
    QString out;
    qsizetype next = 0;
    for (qsizetype i = 0; i < format.size();) {
        if (format[i] != u'%') {
            out += format[i++];
            continue;
        }
        const TPlaceholder p = ScanPlaceholder(format, i);
        if (p.Literal) {
            out += u'%';
        } else if (!p.Conversion || next >= args.size()) {
            // No argument is used up here. For an unknown kind such as "%q" Length is 1, so "%" is
            // copied now and "q" by the next pass.
            out += format.mid(i, p.Length);
        } else {
            const QVariant& arg = args[next++];
            QString value;
            if (p.Conversion == u's') {
                value = arg.toString();
                // Cut before the width is applied, so "%5.2s" with "abc" gives "ab" after three
                // spaces.
                if (p.Precision >= 0) value.truncate(p.Precision);
            } else {
                bool ok = false;
                const qlonglong n = arg.toLongLong(&ok);
                if (!ok) {
                    // An argument that is not a whole number is shown as its text; the precision
                    // is not applied to it, but the width is.
                    value = arg.toString();
                } else {
                    // The magnitude in unsigned arithmetic: -n overflows for the smallest value.
                    const qulonglong magnitude = n < 0 ? 0ULL - static_cast<qulonglong>(n) : static_cast<qulonglong>(n);
                    // Hexadecimal shows the 64-bit two's complement pattern without a sign, so -1
                    // gives sixteen "F"s.
                    value = p.Conversion == u'x' ? QString::number(static_cast<qulonglong>(n), 16).toUpper()
                                                 : QString::number(magnitude);
                    // The precision is the least number of digits.
                    if (p.Precision > value.size()) value = QString(p.Precision - value.size(), u'0') + value;
                    // The sign comes after the zero padding, since the precision counts digits
                    // only: -5 with "%.3d" becomes "005", then "-005".
                    if (n < 0 && p.Conversion != u'x') value.prepend(u'-');
                }
            }
            // The width only pads and never cuts: 42 with "%5d" gets three spaces in front, with
            // "%-5d" three behind.
            if (p.Width > value.size())
                value = p.LeftAlign ? value.leftJustified(p.Width) : value.rightJustified(p.Width);
            out += value;
        }
        i += p.Length;
    }
    return out;
}

QString LanguageCodeFor(QLocale::Language language) {
    switch (language) {
        case QLocale::Arabic: return QStringLiteral("ar");
        case QLocale::Chinese: return QStringLiteral("cn");
        case QLocale::Czech: return QStringLiteral("cs");
        case QLocale::German: return QStringLiteral("de");
        case QLocale::Greek: return QStringLiteral("el");
        case QLocale::Spanish: return QStringLiteral("es");
        case QLocale::French: return QStringLiteral("fr");
        case QLocale::Hungarian: return QStringLiteral("hu");
        case QLocale::Italian: return QStringLiteral("it");
        case QLocale::Japanese: return QStringLiteral("jp");
        case QLocale::Korean: return QStringLiteral("kr");
        case QLocale::Dutch: return QStringLiteral("nl");
        case QLocale::Polish: return QStringLiteral("pl");
        case QLocale::Portuguese: return QStringLiteral("pt");
        case QLocale::Turkish: return QStringLiteral("tr");
        default: return QStringLiteral("en");
    }
}

QString DefaultLanguageCode() {
    // The language of the user interface (LC_MESSAGES) rather than of formats.
    const QStringList ui = QLocale::system().uiLanguages();
    // The first entry is the user's preferred language; the system locale itself serves when the
    // list is empty.
    const QLocale locale = ui.isEmpty() ? QLocale::system() : QLocale(ui.first());
    return LanguageCodeFor(locale.language());
}

QString LanguageSettingFileName() { return SettingsFolder() + QStringLiteral("/language.ini"); }

// Stores the code rather than the index, so the choice still holds with a table that lists its
// languages in another order.
void SaveLanguageSetting() {
    EnsureSettingsFolder();
    TIniFile setting(LanguageSettingFileName());
    setting.WriteString(kSettingSection, kSettingKey, State().CurrentLanguageCode);
    setting.UpdateFile();
}

const TTranslationTable& TranslationTable() { return State().Table; }
int CurrentLanguageIndex() { return State().CurrentLanguageIndex; }
QString CurrentLanguageCode() { return State().CurrentLanguageCode; }

// Changes the state in memory only; SaveLanguageSetting makes the choice last. BaseRows needs no
// rebuilding, as it is keyed by the base language's texts.
void SelectLanguage(int index) {
    TTranslationState& s = State();
    if (index < 0 || index >= s.Table.size()) return;
    s.CurrentLanguageIndex = index;
    s.CurrentLanguageCode = s.Table[index][1];
}

// An empty function switches the observer off.
void SetTranslationObserver(std::function<void(const QString&)> observer) { State().Observer = std::move(observer); }
