// The failures of a batch of saves, as the error report lists them.
#pragma once

#include <QList>
#include <QString>

// One file that could not be written, with the tag service's reason.
struct TErrorItem {
    QString FileName;
    QString Message;

    bool operator==(const TErrorItem&) const = default;
};

// The report as plain text: per row its file name, a tab, its message and
// CR LF, in the given order. Tabs and line breaks inside a message stay as
// they are.
QString ErrorReportText(const QList<TErrorItem>& errors);
