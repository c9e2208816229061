// The user interface's translation: a table of texts per language read from
// "transl.dt" beside the program, the chosen language kept in a small
// settings file, and TranslateText, through which every user-visible text
// passes.
#pragma once

#include <QList>
#include <QLocale>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>
#include <optional>

// More languages than this in line 0 of the table mark the file as malformed.
constexpr int kMaxTranslationLanguages = 200;

// One list of rows per language; row 0 is the display name, row 1 the code,
// the rest the texts. Language 0 is the base language.
using TTranslationTable = QList<QStringList>;

// The table in the bytes of a "transl.dt" file (UTF-8, optional BOM): line 0
// holds the number of languages N, line (r - 1) * N + i row r of language i.
// Nothing when the file is malformed: line 0 not a number, N below 1 or above
// kMaxTranslationLanguages, or too few lines for each language's name and code.
std::optional<TTranslationTable> ParseTranslationTable(const QByteArray& bytes);

// Chooses the language (the saved setting, else DefaultLanguageCode) and
// loads "transl.dt" from the program's folder. A missing or malformed file
// leaves the base language in effect; nothing is shown.
void LoadTranslation();
// The same with the files and the system's language given.
void LoadTranslationFrom(const QString& tableFileName, const QString& settingFileName,
                         const QString& defaultCode);

// The text in the chosen language, or text itself (no language chosen, no
// such text, an empty translation, or a translation whose placeholders are
// not those of text).
QString TranslateText(const QString& text);
// TranslateText of a format, then its placeholders filled (FormatText).
QString TranslateFormat(const QString& format, const QVariantList& args);

// Fills the placeholders %d, %u, %x, %s (with optional "-", width and
// ".precision") and %% from args in order. A placeholder without an
// argument, or one of a kind not listed, stays as it is written.
QString FormatText(const QString& format, const QVariantList& args);
// The conversion letters of a format's placeholders, in order ("%d of %s" gives "ds").
QString PlaceholderSignature(const QString& format);

// Two-letter code of the system's user-interface language.
QString DefaultLanguageCode();
// The code for a language ("nl" for Dutch; "cn", "jp", "kr" as the table
// writes them); "en" for languages the table does not name.
QString LanguageCodeFor(QLocale::Language language);

// Writes CurrentLanguageCode to the language setting file (creating it and its
// folder when missing); failures are silent.
void SaveLanguageSetting();
// The language setting file in the per-user settings folder.
QString LanguageSettingFileName();

// The translation state.
const TTranslationTable& TranslationTable();
int CurrentLanguageIndex();
QString CurrentLanguageCode();
// Makes language `index` of the table the current one (its code included).
// Out-of-range indexes are ignored.
void SelectLanguage(int index);

// Every text passed to TranslateText is also handed to this observer while it
// is set (for checking that the shipped table covers the windows' texts).
void SetTranslationObserver(std::function<void(const QString&)> observer);
