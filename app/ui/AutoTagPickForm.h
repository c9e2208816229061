// The pick window of the Auto-Tag command: the service's matches for one
// file, of which the user picks one.
#pragma once

#include "app/core/AutoTagService.h"

#include <QDialog>
#include <QList>

class QLabel;
class QPushButton;
class QTreeWidget;
class QWidget;

class TFrmAutoTagPick : public QDialog {
    Q_OBJECT
public:
    explicit TFrmAutoTagPick(QWidget* owner);

    // Shows the candidates modally; true with Pick set when the user closed
    // the window with OK on a selected row.
    bool ExecutePick(const QList<TMBReleaseCandidate>& candidates, TMBReleaseCandidate& pick);

    QLabel* Label1 = nullptr;
    QTreeWidget* lv = nullptr;
    QPushButton* btnOK = nullptr;
    QPushButton* btnCancel = nullptr;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void FormShow();
    void lvDblClick();

    QWidget* Panel1 = nullptr;
    QWidget* Panel2 = nullptr;
    QList<TMBReleaseCandidate> FCandidates;
};
