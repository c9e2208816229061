/*
 * Shows failed saves as a two-column list in a modal dialog. ShowErrorReport builds the dialog,
 * fills it and waits until it is closed. The rows are the only store: LoadErrors puts the strings
 * into them and the Copy button reads them back through RowsText, so the copied text follows what
 * the list holds.
 */
#include "app/ui/ErrorReportForm.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QScreen>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace {
constexpr int kDesignedWidth = 600;
constexpr int kDesignedHeight = 300;
constexpr int kListHeight = 260;
constexpr QSize kButtonSize(75, 25);
}  // namespace

// The report's texts are not translated.
TFrmErrorReport::TFrmErrorReport(QWidget* owner)
    : QDialog(owner), lvErrors(new QTreeWidget(this)), btnCopy(new QPushButton(this)), btnClose(new QPushButton(this)) {
    setObjectName(QStringLiteral("FrmErrorReport"));
    setWindowTitle(QStringLiteral("Tag Writing Errors"));
    setModal(true);

    lvErrors->setObjectName(QStringLiteral("lvErrors"));
    lvErrors->setRootIsDecorated(false);
    lvErrors->setIndentation(0);
    // The list takes the height of the first row for all the others, which saves measuring each
    // row of a long report.
    lvErrors->setUniformRowHeights(true);
    lvErrors->setSelectionBehavior(QAbstractItemView::SelectRows);
    lvErrors->setSelectionMode(QAbstractItemView::SingleSelection);
    lvErrors->setEditTriggers(QAbstractItemView::NoEditTriggers);
    lvErrors->setAllColumnsShowFocus(true);
    lvErrors->setColumnCount(2);
    lvErrors->setHeaderLabels({QStringLiteral("File"), QStringLiteral("Error")});
    lvErrors->header()->setStretchLastSection(true);
    // Half of 260, so the user can make the window lower than its designed height.
    lvErrors->setMinimumHeight(kListHeight / 2);

    btnCopy->setObjectName(QStringLiteral("btnCopy"));
    btnCopy->setText(QStringLiteral("Copy"));
    btnCopy->setMinimumSize(kButtonSize);
    // Otherwise Copy would become the default button while it has the focus; Close is to keep that
    // role.
    btnCopy->setAutoDefault(false);
    btnClose->setObjectName(QStringLiteral("btnClose"));
    btnClose->setText(QStringLiteral("Close"));
    btnClose->setMinimumSize(kButtonSize);
    btnClose->setDefault(true);
    connect(btnCopy, &QPushButton::clicked, this, &TFrmErrorReport::btnCopyClick);
    connect(btnClose, &QPushButton::clicked, this, &TFrmErrorReport::btnCloseClick);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 5, 7);
    layout->setSpacing(8);
    layout->addWidget(lvErrors, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(btnCopy);
    buttons->addWidget(btnClose);
    layout->addLayout(buttons);
    resize(kDesignedWidth, kDesignedHeight);
}

void TFrmErrorReport::LoadErrors(const QList<TErrorItem>& errors) {
    lvErrors->setUpdatesEnabled(false);
    lvErrors->clear();
    QList<QTreeWidgetItem*> rows;
    rows.reserve(errors.size());
    // The rows start without a parent; addTopLevelItems hands them to lvErrors in one step, and
    // the list deletes them at the next clear() or when it is destroyed itself.
    for (const TErrorItem& e : errors) rows.append(new QTreeWidgetItem(QStringList{e.FileName, e.Message}));
    lvErrors->addTopLevelItems(rows);
    lvErrors->resizeColumnToContents(0);
    // The content's width plus 12, held between 120 and 300: a column measured at 80 gets 120, one
    // at 400 gets 300, so long paths still leave room for the message.
    lvErrors->setColumnWidth(0, std::clamp(lvErrors->columnWidth(0) + 12, kDesignedWidth / 5, kDesignedWidth / 2));
    lvErrors->setUpdatesEnabled(true);
}

QString TFrmErrorReport::RowsText() const {
    // Rebuilt from the cells in displayed order; ErrorReportText does the formatting.
    QList<TErrorItem> rows;
    for (int i = 0; i < lvErrors->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* row = lvErrors->topLevelItem(i);
        rows.append({row->text(0), row->text(1)});
    }
    return ErrorReportText(rows);
}

void TFrmErrorReport::btnCopyClick() {
    const QString text = RowsText();
    // An empty list leaves the clipboard alone.
    if (!text.isEmpty()) QGuiApplication::clipboard()->setText(text);
}

void TFrmErrorReport::btnCloseClick() { close(); }

void TFrmErrorReport::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Centred on the screen, not on the owner.
    if (const QScreen* s = screen()) move(s->availableGeometry().center() - rect().center());
}

void ShowErrorReport(const QList<TErrorItem>& errors, QWidget* owner) {
    TFrmErrorReport report(owner);
    report.LoadErrors(errors);
    // Returns only once the window is closed, which is why the report can live on the stack.
    report.exec();
}
