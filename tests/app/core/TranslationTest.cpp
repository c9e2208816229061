// The translation table "transl.dt", the language choice and TranslateText.
#include "app/core/AppPaths.h"
#include "app/core/IniFile.h"
#include "app/core/Translation.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QFile>

using namespace testsupport;

namespace {

// Takes the text up to its first zero byte, so a table with a zero byte inside it can't be written
// with this helper.
QByteArray Raw(const char* text) { return QByteArray(text); }

// Writes a table and a language setting and loads them.
struct TTranslationFiles {
    // Must stay the first member: members are initialised in declaration order, and both paths
    // below are built from it.
    TempDir Dir;
    QString Table = FromPath(Dir / "transl.dt");
    QString Setting = FromPath(Dir / "language.ini");

    // Writes the files first and loads last, since the loader reads what was just written. With a
    // null savedCode no setting file is written, which leaves the choice to systemCode.
    // ASSERT_TRUE works only in a function returning void, and on failure it leaves just this
    // method, not the calling test.
    void Load(const char* table, const char* savedCode, const char* systemCode) {
        WriteFileBytes(Dir / "transl.dt", BytesOf(table));
        if (savedCode) {
            TIniFile ini(Setting);
            ini.WriteString(QStringLiteral("Language"), QStringLiteral("CurrentLanguage"), QString::fromUtf8(savedCode));
            ASSERT_TRUE(ini.UpdateFile());
        }
        // The result is kept outside this struct and read back through free functions such as
        // CurrentLanguageIndex, so each load replaces what an earlier test selected.
        LoadTranslationFrom(Table, Setting, QString::fromUtf8(systemCode));
    }
};

// After the count, the lines come in groups of three, one line per language in the same order:
// names, codes, then texts. The place in the group is the language index, so 1 is German and 2 is
// Dutch. Two groups are odd on purpose: the Dutch "Loaded" text has %s for %d, and the German text
// for "Empty" is blank. Tests below depend on both.
const char* const kThreeLanguages =
    "3\n"
    "English\nDeutsch\nNederlands\n"
    "en\nde\nnl\n"
    "File\nDatei\nBestand\n"
    "Loaded %d files.\n%d Dateien geladen.\n%s bestanden geladen.\n"
    "Empty\n\nLeeg\n";

}  // namespace

TEST(TranslationTable, Parsing) {
    struct TCase {
        const char* Name;
        QByteArray Bytes;
        int Languages;  // -1: malformed
        // Counts the name and code groups as well as the texts, so two languages with a single
        // text, "File", make 3 rows.
        int Rows;
    };
    // Rows are the complete groups after the count. In the dropped group case seven lines follow a
    // count of 2, giving three pairs, and the lone "Help" is left out. Blank lines count as texts:
    // eight lines with two blank ones give 4 rows. The literal is split after \xA7 because a hex
    // escape takes in every hex digit that follows, and the "a" of "ais" is one.
    const TCase cases[] = {
        {"two languages", Raw("2\nEnglish\nFran\xC3\xA7" "ais\nen\nfr\nFile\nFichier\n"), 2, 3},
        {"BOM and CR LF", Raw("\xEF\xBB\xBF" "2\r\nEnglish\r\nDeutsch\r\nen\r\nde\r\n"), 2, 2},
        {"incomplete last group dropped", Raw("2\nEnglish\nDeutsch\nen\nde\nFile\nDatei\nHelp\n"), 2, 3},
        {"no final line break", Raw("1\nEnglish\nen"), 1, 2},
        {"blank texts kept", Raw("2\nEnglish\nDeutsch\nen\nde\n\n\nHelp\nHilfe\n"), 2, 4},
        {"count with leading blanks", Raw("  2\nEnglish\nDeutsch\nen\nde\n"), 2, 2},
        {"count zero", Raw("0\nEnglish\nen\n"), -1, 0},
        {"count negative", Raw("-2\nEnglish\nDeutsch\nen\nde\n"), -1, 0},
        {"count absurd", Raw("2147483647\nEnglish\nen\n"), -1, 0},
        {"count above the cap", Raw("201\nEnglish\nen\n"), -1, 0},
        {"count too large to read", Raw("99999999999999999999\nEnglish\nen\n"), -1, 0},
        {"count not a number", Raw("two\nEnglish\nen\n"), -1, 0},
        {"empty file", Raw(""), -1, 0},
        {"names without codes", Raw("2\nEnglish\nDeutsch\nen\n"), -1, 0},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const auto table = ParseTranslationTable(c.Bytes);
        if (c.Languages < 0) {
            // A malformed table is reported as an empty optional, not as an empty list, and there
            // is nothing further to look at.
            EXPECT_FALSE(table.has_value());
            continue;
        }
        ASSERT_TRUE(table.has_value());
        ASSERT_EQ(table->size(), c.Languages);
        // All languages have equally many rows, so a row number found in one language can be used
        // in another.
        for (const QStringList& language : *table) EXPECT_EQ(language.size(), c.Rows);
    }
    // Pins down the layout: the outer index is the language and the inner one the row, with name
    // at 0, code at 1 and texts from 2. It also shows that the bytes are read as UTF-8.
    const auto table = ParseTranslationTable(Raw("2\nEnglish\nFran\xC3\xA7" "ais\nen\nfr\nFile\nFichier\n"));
    EXPECT_EQ((*table)[1], (QStringList{QStringLiteral("Fran\u00E7ais"), QStringLiteral("fr"), QStringLiteral("Fichier")}));
}

TEST(Translation, LanguageChoice) {
    struct TCase {
        const char* Name;
        // Null means that Load writes no setting file, so System decides.
        const char* Saved;
        const char* System;
        int Index;
        // The code is expected back as it was given, even where the index falls back. "DE" finds
        // index 1 but stays "DE", and "xx" gives index 0 but stays "xx".
        const char* Code;
    };
    const TCase cases[] = {
        {"system language", nullptr, "nl", 2, "nl"},
        {"saved setting wins", "de", "nl", 1, "de"},
        {"letter case ignored", "DE", "en", 1, "DE"},
        {"unknown saved code", "xx", "nl", 0, "xx"},
        {"unknown system code", nullptr, "jp", 0, "jp"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // A new set of files per case keeps a setting saved for one row from deciding the next
        // one.
        TTranslationFiles files;
        files.Load(kThreeLanguages, c.Saved, c.System);
        EXPECT_EQ(CurrentLanguageIndex(), c.Index);
        EXPECT_EQ(CurrentLanguageCode(), QString::fromUtf8(c.Code));
        EXPECT_EQ(TranslationTable().size(), 3);
    }
}

TEST(Translation, MissingOrMalformedFileRunsInTheBaseLanguage) {
    // The cast is needed because the elements of a braced list must all deduce to one type, and a
    // bare nullptr would not deduce to const char*.
    for (const char* table : {static_cast<const char*>(nullptr), "0\nEnglish\nen\n", "-5\n", "x\n"}) {
        TTranslationFiles files;
        // For the null entry nothing is written, so Table names a file that doesn't exist.
        if (table)
            files.Load(table, nullptr, "de");
        else
            LoadTranslationFrom(files.Table, files.Setting, QStringLiteral("de"));
        // The system code "de" has no effect without a usable table: the index is 0 and texts come
        // back as they were passed in.
        EXPECT_EQ(CurrentLanguageIndex(), 0);
        EXPECT_TRUE(TranslationTable().isEmpty());
        EXPECT_EQ(TranslateText(QStringLiteral("File")), u"File");
    }
}

TEST(Translation, TranslateText) {
    TTranslationFiles files;
    files.Load(kThreeLanguages, "de", "en");
    EXPECT_EQ(TranslateText(QStringLiteral("File")), u"Datei");
    EXPECT_EQ(TranslateText(QStringLiteral("file")), u"file");  // letter case counts
    EXPECT_EQ(TranslateText(QStringLiteral("Unknown")), u"Unknown");
    EXPECT_EQ(TranslateText(QStringLiteral("Empty")), u"Empty");  // empty translation
    // The text is translated before its placeholders are filled, so 12 ends up in the German
    // wording.
    EXPECT_EQ(TranslateFormat(QStringLiteral("Loaded %d files."), {12}), u"12 Dateien geladen.");

    // The Dutch row asks for a string where the text has a number.
    SelectLanguage(2);
    EXPECT_EQ(CurrentLanguageCode(), u"nl");
    EXPECT_EQ(TranslateText(QStringLiteral("File")), u"Bestand");
    // %s in the translation doesn't match %d in the base text, so the base text is used instead.
    // The number given to TranslateFormat below then still meets a %d.
    EXPECT_EQ(TranslateText(QStringLiteral("Loaded %d files.")), u"Loaded %d files.");
    EXPECT_EQ(TranslateFormat(QStringLiteral("Loaded %d files."), {3}), u"Loaded 3 files.");

    SelectLanguage(7);  // out of range: ignored
    // The table has indexes 0 to 2, so 7 leaves the Dutch choice standing.
    EXPECT_EQ(CurrentLanguageIndex(), 2);
    SelectLanguage(0);
    EXPECT_EQ(TranslateText(QStringLiteral("File")), u"File");
}

TEST(Translation, SavedSettingIsReadAtTheNextStart) {
    TempDir config;
    // Set before anything is saved, so that the setting file lands in the temporary folder and not
    // in the user's own configuration.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(FromPath(config.Path())));
    TTranslationFiles files;
    // No saved code and the system language "en" give index 0, so a later index 1 can't come from
    // this load.
    files.Load(kThreeLanguages, nullptr, "en");
    SelectLanguage(1);
    SaveLanguageSetting();
    EXPECT_TRUE(QFile::exists(LanguageSettingFileName()));
    EXPECT_TRUE(LanguageSettingFileName().startsWith(FromPath(config.Path()) + QStringLiteral("/Corvanel/")));
    // Loading again plays the part of the next start. The system code is still "en", so index 1
    // can only come from the saved file.
    LoadTranslationFrom(files.Table, LanguageSettingFileName(), QStringLiteral("en"));
    EXPECT_EQ(CurrentLanguageIndex(), 1);
    qunsetenv("XDG_CONFIG_HOME");
}

TEST(Translation, FormatText) {
    struct TCase {
        const char* Format;
        QVariantList Args;
        const char* Result;
    };
    // Precision pads with zeros and leaves the sign out of the count, so -4 and 5 give "-4:05". A
    // placeholder without an argument, an unsupported one such as %n and a lone percent sign stay
    // in the text as they are. The smallest 64-bit number is included because its positive
    // counterpart doesn't fit the type, so negating it would overflow.
    const TCase cases[] = {
        {"Loaded %d files.", {5}, "Loaded 5 files."},
        {"%d:%.2d", {4, 5}, "4:05"},
        {"%d:%.2d", {-4, 5}, "-4:05"},
        {"%s and %s", {QStringLiteral("a"), QStringLiteral("b")}, "a and b"},
        {"100%% sure", {}, "100% sure"},
        {"50% off", {}, "50% off"},
        {"[%5d|%-5s]", {42, QStringLiteral("ab")}, "[   42|ab   ]"},
        {"%x", {255}, "FF"},
        {"%d of %d", {1}, "1 of %d"},
        {"%n %p", {1, 2}, "%n %p"},
        {"%.3s", {QStringLiteral("abcdef")}, "abc"},
        {"%d", {QStringLiteral("text")}, "text"},
        {"%d", {std::numeric_limits<qlonglong>::min()}, "-9223372036854775808"},
        {"trailing %", {1}, "trailing %"},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(FormatText(QString::fromUtf8(c.Format), c.Args), QString::fromUtf8(c.Result)) << c.Format;
    // Widths from a hostile table are capped.
    EXPECT_LE(FormatText(QStringLiteral("%999999999d"), {1}).size(), 64);
    // One letter per placeholder, in order: %d gives d, %s gives s, %% gives nothing, %.2d gives d
    // without its precision, and %u counts as d. Together that is "dsdd".
    EXPECT_EQ(PlaceholderSignature(QStringLiteral("%d of %s, 100%% %.2d %u")), u"dsdd");
}

TEST(Translation, LanguageCodes) {
    // These are the codes used in the table's second row, not always the ISO ones: Chinese is
    // "cn", Japanese "jp" and Korean "kr". Swedish stands for a language without a code of its
    // own, which gets "en".
    const std::pair<QLocale::Language, const char*> cases[] = {
        {QLocale::Arabic, "ar"},  {QLocale::Chinese, "cn"}, {QLocale::Czech, "cs"},   {QLocale::German, "de"},
        {QLocale::Greek, "el"},   {QLocale::Spanish, "es"}, {QLocale::French, "fr"},  {QLocale::Hungarian, "hu"},
        {QLocale::Italian, "it"}, {QLocale::Japanese, "jp"}, {QLocale::Korean, "kr"}, {QLocale::Dutch, "nl"},
        {QLocale::Polish, "pl"},  {QLocale::Portuguese, "pt"}, {QLocale::Turkish, "tr"}, {QLocale::English, "en"},
        {QLocale::Swedish, "en"},
    };
    for (const auto& [language, code] : cases) EXPECT_EQ(LanguageCodeFor(language), QString::fromUtf8(code));
}

TEST(Translation, ShippedTableIsComplete) {
    // CORVANEL_SOURCE_DIR must be defined by the build as a string literal, since it is joined to
    // the path at compile time.
    QFile file(QStringLiteral(CORVANEL_SOURCE_DIR "/app/transl.dt"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const auto table = ParseTranslationTable(file.readAll());
    ASSERT_TRUE(table.has_value());
    ASSERT_GE(table->size(), 3);
    QStringList codes;
    for (const QStringList& language : *table) {
        // Must hold before the loop below, which uses the same row number in this language and in
        // the base language.
        ASSERT_EQ(language.size(), (*table)[0].size());
        codes << language[1];
        for (qsizetype r = 0; r < language.size(); ++r) {
            EXPECT_FALSE(language[r].isEmpty()) << language[1].toStdString() << " row " << r;
            // A translation with other placeholders would not be shown, as with the Dutch row
            // above, so a mismatch here means a text that stays in the base language.
            EXPECT_EQ(PlaceholderSignature(language[r]), PlaceholderSignature((*table)[0][r]))
                << language[r].toStdString();
            // A leading or trailing blank of the base text is kept in each translation.
            EXPECT_EQ(language[r].endsWith(u' '), (*table)[0][r].endsWith(u' ')) << language[r].toStdString();
        }
    }
    EXPECT_EQ(codes.first(), u"en");
    // removeDuplicates returns how many entries it removed, so 0 means that no code occurs twice.
    // A repeated code would make the choice by code ambiguous.
    EXPECT_EQ(codes.removeDuplicates(), 0);
}
