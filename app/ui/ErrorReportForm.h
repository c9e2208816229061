// The error report: the files a batch of saves could not write, one row
// each with the reason, and a command that copies the list as text.
#pragma once

#include "app/core/ErrorReport.h"

#include <QDialog>
#include <QList>

class QPushButton;
class QTreeWidget;

class TFrmErrorReport : public QDialog {
    Q_OBJECT
public:
    explicit TFrmErrorReport(QWidget* owner = nullptr);

    // Lists the failures, one row each, in the given order.
    void LoadErrors(const QList<TErrorItem>& errors);
    // The rows as text: file name, a tab, the message and CR LF per row.
    QString RowsText() const;

    void btnCopyClick();
    void btnCloseClick();

protected:
    void showEvent(QShowEvent* event) override;

private:
    QTreeWidget* lvErrors;
    QPushButton* btnCopy;
    QPushButton* btnClose;
};

// Shows the failures in a modal error report owned by owner.
void ShowErrorReport(const QList<TErrorItem>& errors, QWidget* owner);
