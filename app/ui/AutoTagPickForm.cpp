/*
 * Builds the dialog's widgets in the constructor and lets ExecutePick refill and run it for each
 * set of candidates. A row carries the index of its candidate, and after the dialog is accepted
 * that index leads back to the copy kept in FCandidates. FormShow sets the translated texts; it
 * runs in the constructor and at each show, so a change of language between two shows is picked
 * up. A double click on a row and the OK button both end in accept.
 */
#include "app/ui/AutoTagPickForm.h"

#include "app/core/Translation.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QShowEvent>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace {
constexpr int kPanelHeight = 41;
const char* const kColumns[] = {"Score", "Title", "Artist", "Album"};
// Widths in pixels, index for index with kColumns; the loops in the constructor count on four
// entries in both. Their sum, 60 + 250 + 200 + 250 = 760, is the base of the wanted window width.
constexpr int kColumnWidths[] = {60, 250, 200, 250};
}  // namespace

TFrmAutoTagPick::TFrmAutoTagPick(QWidget* owner) : QDialog(owner) {
    setObjectName(QStringLiteral("FrmAutoTagPick"));
    resize(522, 356);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    Panel2 = new QWidget(this);
    Panel2->setObjectName(QStringLiteral("Panel2"));
    Panel2->setMinimumHeight(kPanelHeight);
    auto* top = new QHBoxLayout(Panel2);
    top->setContentsMargins(8, 4, 8, 4);
    Label1 = new QLabel(Panel2);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setWordWrap(true);
    // File names and service texts are shown as they are, never as markup.
    Label1->setTextFormat(Qt::PlainText);
    top->addWidget(Label1);
    layout->addWidget(Panel2);

    lv = new QTreeWidget(this);
    lv->setObjectName(QStringLiteral("lv"));
    lv->setRootIsDecorated(false);
    lv->setSelectionBehavior(QAbstractItemView::SelectRows);
    lv->setSelectionMode(QAbstractItemView::SingleSelection);
    lv->setEditTriggers(QAbstractItemView::NoEditTriggers);
    lv->setAllColumnsShowFocus(true);
    lv->setColumnCount(4);
    QStringList titles;
    for (const char* title : kColumns) titles << TranslateText(QString::fromLatin1(title));
    lv->setHeaderLabels(titles);
    for (int i = 0; i < 4; ++i) lv->setColumnWidth(i, kColumnWidths[i]);
    // The selection stays visible when the list loses the focus.
    QPalette palette = lv->palette();
    palette.setColor(QPalette::Inactive, QPalette::Highlight, palette.color(QPalette::Active, QPalette::Highlight));
    palette.setColor(QPalette::Inactive, QPalette::HighlightedText, palette.color(QPalette::Active, QPalette::HighlightedText));
    lv->setPalette(palette);
    connect(lv, &QTreeWidget::itemDoubleClicked, this, &TFrmAutoTagPick::lvDblClick);
    layout->addWidget(lv, 1);

    Panel1 = new QWidget(this);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    Panel1->setMinimumHeight(kPanelHeight);
    auto* bottom = new QHBoxLayout(Panel1);
    bottom->setContentsMargins(8, 8, 8, 8);
    bottom->addStretch(1);
    btnOK = new QPushButton(Panel1);
    btnOK->setObjectName(QStringLiteral("btnOK"));
    btnOK->setDefault(true);
    connect(btnOK, &QPushButton::clicked, this, &QDialog::accept);
    btnCancel = new QPushButton(Panel1);
    btnCancel->setObjectName(QStringLiteral("btnCancel"));
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
    bottom->addWidget(btnOK);
    bottom->addWidget(btnCancel);
    layout->addWidget(Panel1);
    // Must come after lv, btnOK and btnCancel are created, since it writes to all three.
    FormShow();

    // Wide enough for every column where the screen allows; otherwise the
    // list scrolls sideways to the last one.
    int columns = 0;
    for (int width : kColumnWidths) columns += width;
    // Frame and vertical scroll bar are added to the 760, so that a list long enough to need the
    // bar does not lose part of its last column.
    int wanted = columns + 2 * lv->frameWidth() + lv->verticalScrollBar()->sizeHint().width();
    if (const QScreen* screen = owner ? owner->screen() : QGuiApplication::primaryScreen())
        wanted = std::min(wanted, screen->availableGeometry().width());
    lv->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // This can only widen the window: on a screen 1920 wide the 522 grows to 760 plus frame and
    // bar, on one 700 wide it stops at 700.
    resize(std::max(width(), wanted), height());
}

// Texts and position are set before the window becomes visible. The owner may be a widget inside
// the main window, hence window() for the centre; without an owner no move is made.
void TFrmAutoTagPick::showEvent(QShowEvent* event) {
    FormShow();
    // Centred on the main window.
    if (parentWidget()) move(parentWidget()->window()->frameGeometry().center() - rect().center());
    QDialog::showEvent(event);
}

void TFrmAutoTagPick::FormShow() {
    QStringList titles;
    for (const char* title : kColumns) titles << TranslateText(QString::fromLatin1(title));
    lv->setHeaderLabels(titles);
    btnOK->setText(TranslateText(QStringLiteral("OK")));
    btnCancel->setText(TranslateText(QStringLiteral("Cancel")));
    setWindowTitle(TranslateText(QStringLiteral("Results from Online Database")));
}

void TFrmAutoTagPick::lvDblClick() {
    // OK is disabled when there are no candidates, and a double click must obey the same rule.
    if (btnOK->isEnabled()) accept();
}

bool TFrmAutoTagPick::ExecutePick(const QList<TMBReleaseCandidate>& candidates, TMBReleaseCandidate& pick) {
    // Reset first, so that a false return leaves a default-constructed pick and not an earlier
    // choice.
    pick = {};
    FCandidates = candidates;
    lv->clear();
    for (qsizetype i = 0; i < candidates.size(); ++i) {
        const TMBReleaseCandidate& c = candidates[i];
        // Created with lv as its parent, the row appends itself to the list and belongs to it;
        // clear() above deletes the rows of the previous run.
        auto* row = new QTreeWidgetItem(lv, {QString::number(c.Score), c.Title, c.Artist, c.Album});
        row->setData(0, Qt::UserRole, static_cast<int>(i));
    }
    btnOK->setEnabled(!candidates.isEmpty());
    // The best match is chosen unless the user picks another.
    if (lv->topLevelItemCount() > 0) lv->setCurrentItem(lv->topLevelItem(0));
    if (exec() != QDialog::Accepted) return false;
    const QList<QTreeWidgetItem*> selected = lv->selectedItems();
    // Ctrl and click can deselect the row even in single selection, so OK may arrive with nothing
    // selected; that counts as no pick.
    if (selected.isEmpty()) return false;
    const int index = selected.first()->data(0, Qt::UserRole).toInt();
    if (index < 0 || index >= FCandidates.size()) return false;
    pick = FCandidates[index];
    return true;
}
