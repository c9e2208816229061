/*
 * Builds the whole report as one string in memory; an empty list gives an empty text.
 */
#include "app/core/ErrorReport.h"

QString ErrorReportText(const QList<TErrorItem>& errors) {
    QString text;
    for (const TErrorItem& e : errors) text += e.FileName + u'\t' + e.Message + QStringLiteral("\r\n");
    return text;
}
