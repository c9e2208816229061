/*
 * Changes the letter case of texts by Unicode's rules. Upper and lower case go through the
 * platform layer's string functions, while folding and title case call ICU directly through one
 * helper that manages the output buffer. Title casing walks the text by code points, copies what
 * lies between words unchanged and hands each whole word to a helper that joins a title-cased
 * first character to a lower-cased rest. No state is kept between calls.
 */
#include "app/core/TextCase.h"

#include "platform/rtl/Text.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include <algorithm>

namespace {

QString ToQString(const std::u16string& s) { return QString::fromStdU16String(s); }

bool IsAscii(const QString& text) {
    return std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 0x80; });
}

// One ICU string function into a buffer that grows until it fits.
template <class TFunction>
QString IcuConvert(const QString& text, TFunction convert) {
    if (text.isEmpty()) return text;
    // Case mapping can lengthen a text ("ß" folds to "ss"), so a little room is added to spare
    // most short texts the second attempt.
    QString out(text.size() + 8, Qt::Uninitialized);
    for (int attempt = 0; attempt < 2; ++attempt) {
        UErrorCode err = U_ZERO_ERROR;
        const int32_t n = convert(reinterpret_cast<UChar*>(out.data()), static_cast<int32_t>(out.size()),
                                  reinterpret_cast<const UChar*>(text.constData()), static_cast<int32_t>(text.size()), &err);
        // On overflow ICU returns the length it needs, so the second attempt has a buffer of
        // exactly that size.
        if (err == U_BUFFER_OVERFLOW_ERROR) {
            out.resize(n);
            continue;
        }
        // U_FAILURE ignores warnings, among them the one for a result that fills the buffer with
        // no room for a terminator, which an exactly sized second attempt produces.
        if (U_FAILURE(err)) return text;
        out.resize(n);
        return out;
    }
    return text;
}

// Digits belong to words so that "2nd" is one word starting with "2"; otherwise it would become
// "2Nd".
bool IsWordCharacter(char32_t c) { return u_isalpha(c) || u_charType(c) == U_DECIMAL_DIGIT_NUMBER; }

bool IsMark(char32_t c) {
    const int8_t type = u_charType(c);
    return type == U_NON_SPACING_MARK || type == U_COMBINING_SPACING_MARK || type == U_ENCLOSING_MARK;
}

bool IsApostrophe(char32_t c) { return c == U'\'' || c == U'\u2019'; }

char32_t CodePointAt(const QString& text, qsizetype i, qsizetype& length) {
    const QChar c = text[i];
    // An unpaired surrogate is returned as it stands with length 1, so loops over a text move
    // forward even on malformed input.
    if (c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
        length = 2;
        return QChar::surrogateToUcs4(c, text[i + 1]);
    }
    length = 1;
    return c.unicode();
}

// The word: its first code point in title case, the rest in lower case (the
// whole word lower-cased at once, so that a final sigma is seen as one).
QString TitleCaseWord(const QString& word) {
    qsizetype firstLength = 0;
    CodePointAt(word, 0, firstLength);
    const QString first = word.left(firstLength);
    const QString title = IcuConvert(first, [](UChar* d, int32_t dn, const UChar* s, int32_t sn, UErrorCode* e) {
        return u_strToTitle(d, dn, s, sn, nullptr, "", e);
    });
    const QString lowerFirst = LowerCaseText(first);
    const QString lowerWord = LowerCaseText(word);
    // The first character is cut off by its lower-case length, which may differ from its original
    // one: "İ" is one unit but becomes two in Unicode's full lower-casing, and cutting one would
    // leave a stray dot mark.
    return title + lowerWord.mid(lowerWord.startsWith(lowerFirst) ? lowerFirst.size() : firstLength);
}

}  // namespace

QString UpperCaseText(const QString& text) { return ToQString(AnsiUpperCase(text.toStdU16String())); }

QString LowerCaseText(const QString& text) { return ToQString(AnsiLowerCase(text.toStdU16String())); }

QString FoldCaseText(const QString& text) {
    // For ASCII, folding and lower-casing give the same result, so ICU is not needed.
    if (IsAscii(text)) return text.toLower();
    return IcuConvert(text, [](UChar* d, int32_t dn, const UChar* s, int32_t sn, UErrorCode* e) {
        return u_strFoldCase(d, dn, s, sn, U_FOLD_CASE_DEFAULT, e);
    });
}

QString TitleCaseText(const QString& text) {
    QString result;
    result.reserve(text.size());
    qsizetype i = 0;
    while (i < text.size()) {
        qsizetype length = 0;
        const char32_t c = CodePointAt(text, i, length);
        if (!IsWordCharacter(c)) {
            result += text.mid(i, length);
            i += length;
            continue;
        }
        qsizetype end = i + length;
        while (end < text.size()) {
            qsizetype n = 0;
            const char32_t next = CodePointAt(text, end, n);
            if (IsWordCharacter(next) || IsMark(next)) {
                end += n;
                continue;
            }
            // An apostrophe with a letter behind it stays inside the word.
            qsizetype m = 0;
            // Only the apostrophe is taken here; the letter behind it is taken on the next pass.
            // In "90's" the word runs to the end, but in "a'5" it stops after "a", because a digit
            // does not count.
            if (IsApostrophe(next) && end + n < text.size() && u_isalpha(CodePointAt(text, end + n, m))) {
                end += n;
                continue;
            }
            break;
        }
        result += TitleCaseWord(text.mid(i, end - i));
        i = end;
    }
    return result;
}
