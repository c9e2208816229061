// Quick actions: small text operations on seven fields of a record (trim,
// collapse spaces, change case, replace text, copy one field into another).
#pragma once

#include "app/core/AudioTag.h"
#include "app/core/TextCase.h"

#include <QList>
#include <QString>

#include <cstdint>

enum TTagActionKind : std::uint8_t {
    takTrimSpaces,
    takUpperCase,
    takLowerCase,
    takTitleCase,
    takReplaceText,
    takCopyField,
    takCollapseSpaces,
};

// One action; the default value trims the spaces of Title.
struct TTagAction {
    TTagActionKind Kind = takTrimSpaces;
    TTagField TargetField = tfTitle;
    TTagField SourceField = tfTitle;  // takCopyField only
    QString SearchText;               // takReplaceText only
    QString ReplaceText;

    bool operator==(const TTagAction&) const = default;
};
using TTagActions = QList<TTagAction>;

// The selected field; empty for a value outside the enumeration.
QString GetTagField(const TAudioTag& tag, TTagField field);
// Sets the selected field; nothing for a value outside the enumeration.
void SetTagField(TAudioTag& tag, TTagField field, const QString& value);
// Every run of characters with codes 32 and below becomes one blank; blanks
// at both ends are removed.
QString CollapseWhitespace(const QString& text);
// Runs the actions on the record, in order.
void ApplyTagActions(TAudioTag& tag, const TTagActions& actions);
