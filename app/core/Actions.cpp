/*
 * Runs lists of text operations on a record's fields. ApplyTagActions reads a field through
 * GetTagField, transforms the copy and stores it through SetTagField, so each action sees what the
 * earlier ones left.
 */
#include "app/core/Actions.h"

namespace {

bool IsKnownField(TTagField field) { return field <= tfComment; }

// Characters with codes 32 and below count as blanks, as in trimming.
bool IsBlank(QChar c) { return c.unicode() <= 32; }

// Differs from QString::trimmed, which also strips U+00A0 but leaves control characters such as
// U+0001. Text made only of blanks gives an empty string.
QString TrimBlanks(const QString& text) {
    qsizetype first = 0;
    qsizetype last = text.size();
    while (first < last && IsBlank(text[first])) ++first;
    while (last > first && IsBlank(text[last - 1])) --last;
    return text.mid(first, last - first);
}

}  // namespace

QString GetTagField(const TAudioTag& tag, TTagField field) {
    // The check is needed because TagFieldRef answers an unknown field with Title.
    return IsKnownField(field) ? TagFieldRef(tag, field) : QString();
}

void SetTagField(TAudioTag& tag, TTagField field, const QString& value) {
    if (IsKnownField(field)) TagFieldRef(tag, field) = value;
}

QString CollapseWhitespace(const QString& text) {
    QString result;
    result.reserve(text.size());
    bool blank = false;
    for (const QChar c : text) {
        if (IsBlank(c)) {
            blank = true;
            continue;
        }
        // A blank is written only once a later character follows, so none appears at either end: "
        // a \t b " gives "a b".
        if (blank && !result.isEmpty()) result += u' ';
        blank = false;
        result += c;
    }
    return result;
}

void ApplyTagActions(TAudioTag& tag, const TTagActions& actions) {
    for (const TTagAction& a : actions) {
        if (a.Kind == takCopyField) {
            SetTagField(tag, a.TargetField, GetTagField(tag, a.SourceField));
            continue;
        }
        QString value = GetTagField(tag, a.TargetField);
        switch (a.Kind) {
            case takTrimSpaces: value = TrimBlanks(value); break;
            case takUpperCase: value = UpperCaseText(value); break;
            case takLowerCase: value = LowerCaseText(value); break;
            case takTitleCase: value = TitleCaseText(value); break;
            case takReplaceText:
                // QString::replace with an empty search text would insert the replacement around
                // every character.
                if (!a.SearchText.isEmpty()) value.replace(a.SearchText, a.ReplaceText, Qt::CaseSensitive);
                break;
            case takCollapseSpaces: value = CollapseWhitespace(value); break;
            default: continue;  // a kind outside the enumeration does nothing
        }
        SetTagField(tag, a.TargetField, value);
    }
}
