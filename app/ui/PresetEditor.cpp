/*
 * Lets the user maintain presets of tag actions through three modal dialogs, each opened from the
 * one before: the preset list, one preset's name and actions, and a single action. Data goes down
 * as copies and comes back only after OK, through TakeAction and TakeResult; TFrmPresetEditor
 * alone writes to the store and saves it. The rows of both lists serve directly as indexes into
 * FActions or the store, so a change there must be followed by a refresh before a row is used
 * again. The free functions at the top supply the captions, the widgets and the mapping between
 * combo box rows and enumeration values.
 */
#include "app/ui/PresetEditor.h"

#include "app/core/AppPaths.h"
#include "app/core/Translation.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

#include <array>

namespace {

// Indexed by the TTagField value, and also the row order of the field combo boxes, so the order
// here must follow the enumeration.
const std::array<const char*, 7> kFieldCaptions = {"Title", "Artist", "Album", "Year", "Track", "Genre", "Comment"};
// Indexed by the TTagActionKind value, not by the combo box row: "Collapse spaces" stands last
// here, but kComboKinds puts its kind in row 1.
const std::array<const char*, 7> kKindCaptions = {"Trim spaces", "Upper case",   "Lower case",     "Title case",
                                                  "Replace text", "Copy field", "Collapse spaces"};
// The kind combo box's order differs from the enumeration's.
const std::array<TTagActionKind, 7> kComboKinds = {takTrimSpaces, takCollapseSpaces, takUpperCase, takLowerCase,
                                                   takTitleCase,  takReplaceText,    takCopyField};

// Subtracts the widget's own centre from the centre of the usable screen area. For an area of 1920
// x 1040 at the origin and a 420 x 240 dialog this is (959, 519) - (209, 119), so the dialog moves
// to (750, 400). The size must be final before the call, which is why the constructors call it
// last. Without a screen the widget stays where it is.
void CentreOnScreen(QWidget* w) {
    if (const QScreen* s = w->screen() ? w->screen() : QGuiApplication::primaryScreen())
        w->move(s->availableGeometry().center() - w->rect().center());
}

// The caption is looked up for translation, while the name stays fixed as the object name. An
// empty rectangle will do for a button that a layout places afterwards.
QPushButton* MakeButton(QWidget* parent, const char* name, const char* text, QRect at) {
    auto* b = new QPushButton(TranslateText(QString::fromLatin1(text)), parent);
    b->setObjectName(QString::fromLatin1(name));
    b->setGeometry(at);
    // Push buttons in a QDialog are auto-default otherwise, and Enter could then press whichever
    // has the focus instead of the one marked with setDefault().
    b->setAutoDefault(false);
    return b;
}

QComboBox* FieldCombo(QWidget* parent, const char* name, QRect at, TTagField value) {
    auto* c = new QComboBox(parent);
    c->setObjectName(QString::fromLatin1(name));
    for (const char* caption : kFieldCaptions) c->addItem(QString::fromLatin1(caption));
    c->setGeometry(at);
    // The row equals the enumeration value, which FieldOfIndex relies on for the way back. A value
    // beyond tfComment selects the first row.
    c->setCurrentIndex(value <= tfComment ? value : 0);
    return c;
}

// Also covers -1, the index of a combo box without a selection, which gives tfTitle.
TTagField FieldOfIndex(int index) { return index >= 0 && index <= tfComment ? static_cast<TTagField>(index) : tfTitle; }

void ShowWarning(QWidget* owner, const QString& text) {
    QMessageBox::warning(owner, ApplicationTitle, text, QMessageBox::Ok);
}

// The editors ask only before deleting: No is the default.
bool AskYesNo(QWidget* owner, const QString& text) {
    // Any answer but Yes counts as a refusal, including closing the box.
    return QMessageBox::question(owner, ApplicationTitle, text, QMessageBox::Yes | QMessageBox::No, QMessageBox::No) ==
           QMessageBox::Yes;
}

}  // namespace

QString TagFieldCaption(TTagField field) {
    return QString::fromLatin1(kFieldCaptions[field < kFieldCaptions.size() ? field : 0]);
}

QString ActionKindCaption(TTagActionKind kind) {
    return QString::fromLatin1(kKindCaptions[kind < kKindCaptions.size() ? kind : 0]);
}

// The source field and the two texts appear only for the kinds that use them. The user's texts are
// joined on as they are, so a percent sign in them is not taken for a placeholder.
QString DescribeAction(const TTagAction& action) {
    QString text = ActionKindCaption(action.Kind) + QStringLiteral(" -> ") + TagFieldCaption(action.TargetField);
    if (action.Kind == takCopyField) text += QStringLiteral(" (from ") + TagFieldCaption(action.SourceField) + u')';
    if (action.Kind == takReplaceText)
        text += QStringLiteral(" (\"") + action.SearchText + QStringLiteral("\" => \"") + action.ReplaceText +
                QStringLiteral("\")");
    return text;
}

TTagActionKind ActionKindOfComboIndex(int index) {
    return index >= 0 && index < static_cast<int>(kComboKinds.size()) ? kComboKinds[static_cast<std::size_t>(index)]
                                                                      : takTrimSpaces;
}

// Searches kComboKinds, so the two directions cannot disagree: takUpperCase gives row 2, and row 2
// gives takUpperCase. A new kind must be added to that table; otherwise an action of that kind
// would open as row 0, and OK would turn it into takTrimSpaces.
int ComboIndexOfActionKind(TTagActionKind kind) {
    for (std::size_t i = 0; i < kComboKinds.size(); ++i)
        if (kComboKinds[i] == kind) return static_cast<int>(i);
    return 0;
}

// ---------------------------------------------------------------------------
// Edit Action

TActionEditVisibilityHelper::TActionEditVisibilityHelper(QComboBox* kind, QLabel* lblSource, QComboBox* cbSource,
                                                         QLabel* lblSearch, QLineEdit* edtSearch, QLabel* lblReplace,
                                                         QLineEdit* edtReplace)
    : cbKind(kind), lblSource(lblSource), cbSource(cbSource), lblSearch(lblSearch), edtSearch(edtSearch),
      lblReplace(lblReplace), edtReplace(edtReplace) {}

// Works from the current row alone, so it can be called at any time. Hidden boxes keep their
// contents, and switching to another kind and back loses nothing that was typed.
void TActionEditVisibilityHelper::UpdateVisibility() {
    const TTagActionKind kind = ActionKindOfComboIndex(cbKind->currentIndex());
    lblSource->setVisible(kind == takCopyField);
    cbSource->setVisible(kind == takCopyField);
    // The casts give the braced list a single element type, as labels and line edits are different
    // classes.
    for (QWidget* w : {static_cast<QWidget*>(lblSearch), static_cast<QWidget*>(edtSearch),
                       static_cast<QWidget*>(lblReplace), static_cast<QWidget*>(edtReplace)})
        w->setVisible(kind == takReplaceText);
}

TFrmEditAction::TFrmEditAction(QWidget* owner, const TTagAction& action) : QDialog(owner) {
    setObjectName(QStringLiteral("FrmEditAction"));
    setWindowTitle(TranslateText(QStringLiteral("Edit Action")));
    setFixedSize(420, 240);
    // Every box has its label, in the column of the labels below.
    lblKind = new QLabel(TranslateText(QStringLiteral("Action:")), this);
    lblKind->setObjectName(QStringLiteral("lblKind"));
    lblKind->setGeometry(12, 16, 100, 18);
    cbKind = new QComboBox(this);
    cbKind->setObjectName(QStringLiteral("cbKind"));
    // Filled in kComboKinds order, because ActionKindOfComboIndex translates the row through that
    // table.
    for (TTagActionKind kind : kComboKinds) cbKind->addItem(ActionKindCaption(kind));
    cbKind->setGeometry(120, 12, 288, 24);
    cbKind->setCurrentIndex(ComboIndexOfActionKind(action.Kind));
    lblKind->setBuddy(cbKind);
    lblTarget = new QLabel(TranslateText(QStringLiteral("Field:")), this);
    lblTarget->setObjectName(QStringLiteral("lblTarget"));
    lblTarget->setGeometry(12, 52, 100, 18);
    cbTarget = FieldCombo(this, "cbTarget", QRect(120, 48, 288, 24), action.TargetField);
    lblTarget->setBuddy(cbTarget);
    lblSource = new QLabel(TranslateText(QStringLiteral("Source field:")), this);
    lblSource->setObjectName(QStringLiteral("lblSource"));
    lblSource->setGeometry(12, 84, 120, 18);
    cbSource = FieldCombo(this, "cbSource", QRect(120, 80, 288, 24), action.SourceField);
    lblSource->setBuddy(cbSource);
    lblSearch = new QLabel(TranslateText(QStringLiteral("Search:")), this);
    lblSearch->setObjectName(QStringLiteral("lblSearch"));
    lblSearch->setGeometry(12, 116, 80, 18);
    edtSearch = new QLineEdit(action.SearchText, this);
    edtSearch->setObjectName(QStringLiteral("edtSearch"));
    edtSearch->setGeometry(120, 112, 288, 24);
    lblSearch->setBuddy(edtSearch);
    lblReplace = new QLabel(TranslateText(QStringLiteral("Replace:")), this);
    lblReplace->setObjectName(QStringLiteral("lblReplace"));
    lblReplace->setGeometry(12, 148, 80, 18);
    edtReplace = new QLineEdit(action.ReplaceText, this);
    edtReplace->setObjectName(QStringLiteral("edtReplace"));
    edtReplace->setGeometry(120, 144, 288, 24);
    lblReplace->setBuddy(edtReplace);
    QPushButton* ok = MakeButton(this, "btnOK", "OK", QRect(248, 192, 75, 28));
    ok->setDefault(true);
    QPushButton* cancel = MakeButton(this, "btnCancel", "Cancel", QRect(333, 192, 75, 28));
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    FVisibility = std::make_unique<TActionEditVisibilityHelper>(cbKind, lblSource, cbSource, lblSearch, edtSearch,
                                                                lblReplace, edtReplace);
    // The starting kind was selected before the signal was connected, so the first update has to
    // be made by hand.
    FVisibility->UpdateVisibility();
    connect(cbKind, &QComboBox::currentIndexChanged, this, [this] { FVisibility->KindChange(); });
    CentreOnScreen(this);
}

TFrmEditAction::~TFrmEditAction() = default;

// Reads the widgets into a local action and copies it out only at the end, so the caller's action
// is untouched when the result is false.
bool TFrmEditAction::TakeAction(TTagAction& action) {
    TTagAction result;
    result.Kind = ActionKindOfComboIndex(cbKind->currentIndex());
    result.TargetField = FieldOfIndex(cbTarget->currentIndex());
    // What the chosen kind does not use is left at a neutral value. If a Replace text action is
    // changed to Upper case, its old search and replace texts are still in the hidden boxes but do
    // not get into the result.
    result.SourceField = result.Kind == takCopyField ? FieldOfIndex(cbSource->currentIndex()) : tfTitle;
    if (result.Kind == takReplaceText) {
        result.SearchText = edtSearch->text();
        result.ReplaceText = edtReplace->text();
        // A blank is a text to search for (double blanks to one, say).
        if (result.SearchText.isEmpty()) {
            Warn(TranslateText(QStringLiteral("Search text cannot be empty for \"Replace text\".")));
            return false;
        }
    }
    action = result;
    return true;
}

// Uses TakeAction only as a check here and throws the action away; EditActionDialog calls it again
// after the dialog has closed.
void TFrmEditAction::accept() {
    TTagAction action;
    if (!TakeAction(action)) {
        // An empty search text is the one reason for a refusal, and its box is visible then
        // because the kind is takReplaceText.
        edtSearch->setFocus();
        return;
    }
    QDialog::accept();
}

void TFrmEditAction::Warn(const QString& text) { ShowWarning(this, text); }

bool EditActionDialog(QWidget* owner, TTagAction& action) {
    TFrmEditAction dialog(owner, action);
    if (dialog.exec() != QDialog::Accepted) return false;
    // The dialog object still exists after exec(), so its widgets can be read. They hold what
    // accept() has just checked.
    return dialog.TakeAction(action);
}

// ---------------------------------------------------------------------------
// Preset actions

TFrmPresetActionsEditor::TFrmPresetActionsEditor(QWidget* owner, const QString& presetName, const TTagActions& actions)
    : QDialog(owner), FActions(actions) {
    setObjectName(QStringLiteral("FrmPresetActionsEditor"));
    setWindowTitle(TranslateText(QStringLiteral("Preset Actions")));
    resize(720, 440);

    auto* top = new QWidget(this);
    // The children of this strip are placed by fixed coordinates and give it no size hint, so the
    // height must be set here. The same goes for the width of the button column.
    top->setFixedHeight(44);
    auto* nameLabel = new QLabel(TranslateText(QStringLiteral("Preset name:")), top);
    nameLabel->setGeometry(10, 14, 78, 18);
    edtName = new QLineEdit(presetName, top);
    edtName->setObjectName(QStringLiteral("edtName"));
    edtName->setGeometry(90, 10, 520, 24);

    auto* right = new QWidget(this);
    right->setFixedWidth(170);
    btnAdd = MakeButton(right, "btnAdd", "Add...", QRect(10, 12, 150, 28));
    btnEdit = MakeButton(right, "btnEdit", "Edit...", QRect(10, 46, 150, 28));
    btnDelete = MakeButton(right, "btnDelete", "Delete", QRect(10, 80, 150, 28));
    btnUp = MakeButton(right, "btnUp", "Move up", QRect(10, 128, 150, 28));
    btnDown = MakeButton(right, "btnDown", "Move down", QRect(10, 162, 150, 28));

    auto* bottom = new QWidget(this);
    bottom->setFixedHeight(48);
    auto* buttons = new QHBoxLayout(bottom);
    buttons->setContentsMargins(0, 10, 20, 10);
    buttons->setSpacing(10);
    buttons->addStretch(1);
    // Placed by the layout, hence the empty rectangle and the fixed sizes below.
    btnOK = MakeButton(bottom, "btnOK", "OK", QRect());
    btnCancel = MakeButton(bottom, "btnCancel", "Cancel", QRect());
    btnOK->setFixedSize(75, 28);
    btnCancel->setFixedSize(75, 28);
    btnOK->setDefault(true);
    buttons->addWidget(btnOK, 0, Qt::AlignTop);
    buttons->addWidget(btnCancel, 0, Qt::AlignTop);

    lb = new QListWidget(this);
    lb->setObjectName(QStringLiteral("lb"));
    auto* middle = new QHBoxLayout;
    middle->setContentsMargins(0, 0, 0, 0);
    middle->addWidget(lb, 1);
    middle->addWidget(right);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(top);
    layout->addLayout(middle, 1);
    layout->addWidget(bottom);

    connect(btnAdd, &QPushButton::clicked, this, &TFrmPresetActionsEditor::btnAddClick);
    connect(btnEdit, &QPushButton::clicked, this, &TFrmPresetActionsEditor::btnEditClick);
    connect(btnDelete, &QPushButton::clicked, this, &TFrmPresetActionsEditor::btnDeleteClick);
    connect(btnUp, &QPushButton::clicked, this, &TFrmPresetActionsEditor::btnUpClick);
    connect(btnDown, &QPushButton::clicked, this, &TFrmPresetActionsEditor::btnDownClick);
    connect(btnOK, &QPushButton::clicked, this, &QDialog::accept);
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
    // -1 fills the list without selecting a row.
    RefreshActionList(-1);
    CentreOnScreen(this);
}

bool TFrmPresetActionsEditor::ExecuteEditor(QWidget* owner, QString& presetName, TTagActions& actions) {
    TFrmPresetActionsEditor editor(owner, presetName, actions);
    if (editor.exec() != QDialog::Accepted) return false;
    // The name is checked only now, after the editor has closed.
    return editor.TakeResult(presetName, actions);
}

bool TFrmPresetActionsEditor::TakeResult(QString& presetName, TTagActions& actions) {
    // "  Rock " becomes "Rock", and a name made of blanks alone counts as empty.
    presetName = edtName->text().trimmed();
    if (presetName.isEmpty()) {
        Warn(TranslateText(QStringLiteral("Preset name cannot be empty.")));
        return false;
    }
    actions = FActions;
    return true;
}

// Rebuilds the rows from FActions. Clearing loses the current row, so the caller passes the one to
// select; an index outside the list selects nothing.
void TFrmPresetActionsEditor::RefreshActionList(int select) {
    lb->clear();
    // The const view keeps the loop from detaching the implicitly shared list.
    for (const TTagAction& a : std::as_const(FActions)) lb->addItem(DescribeAction(a));
    if (select >= 0 && select < lb->count()) lb->setCurrentRow(select);
}

void TFrmPresetActionsEditor::btnAddClick() {
    TTagAction action;
    if (!EditAction(action)) return;
    FActions.append(action);
    // The new action is the last one: with four actions after the append, row 3 is selected.
    RefreshActionList(static_cast<int>(FActions.size()) - 1);
}

void TFrmPresetActionsEditor::btnEditClick() {
    const int row = lb->currentRow();
    if (row < 0 || row >= FActions.size()) return;
    // The dialog works on a copy, so Cancel leaves the list unchanged.
    TTagAction action = FActions[row];
    if (!EditAction(action)) return;
    FActions[row] = action;
    RefreshActionList(row);
}

void TFrmPresetActionsEditor::btnDeleteClick() {
    const int row = lb->currentRow();
    if (row < 0 || row >= FActions.size()) return;
    if (!Confirm(TranslateText(QStringLiteral("Delete selected action?")))) return;
    FActions.removeAt(row);
    // Selects the action that moved into the gap, or the new last one. Deleting row 2 of three
    // gives min(2, 1) = 1; deleting the only action gives min(0, -1) = -1, which selects nothing.
    RefreshActionList(std::min(row, static_cast<int>(FActions.size()) - 1));
}

void TFrmPresetActionsEditor::btnUpClick() { MoveSelected(-1); }
void TFrmPresetActionsEditor::btnDownClick() { MoveSelected(1); }

void TFrmPresetActionsEditor::MoveSelected(int delta) {
    const int row = lb->currentRow();
    const int to = row + delta;
    // Both rows need checking. Moving row 0 up gives -1, and without a current row (-1) moving
    // down would give the valid looking target 0.
    if (row < 0 || row >= FActions.size() || to < 0 || to >= FActions.size()) return;
    FActions.swapItemsAt(row, to);
    // The selection follows the moved action, so repeated clicks carry it further.
    RefreshActionList(to);
}

bool TFrmPresetActionsEditor::EditAction(TTagAction& action) { return EditActionDialog(this, action); }
bool TFrmPresetActionsEditor::Confirm(const QString& text) { return AskYesNo(this, text); }
void TFrmPresetActionsEditor::Warn(const QString& text) { ShowWarning(this, text); }

// ---------------------------------------------------------------------------
// Preset list

TFrmPresetEditor::TFrmPresetEditor(QWidget* owner, TActionPresetStore* store) : QDialog(owner), FStore(store) {
    // The dialog keeps only the pointer to the store, which must be valid and outlive it.
    setObjectName(QStringLiteral("FrmPresetEditor"));
    setWindowTitle(TranslateText(QStringLiteral("Preset Editor")));
    resize(600, 380);
    lb = new QListWidget(this);
    lb->setObjectName(QStringLiteral("lb"));
    auto* right = new QWidget(this);
    right->setFixedWidth(200);
    chkDefault = new QCheckBox(TranslateText(QStringLiteral("Default (button click)")), right);
    chkDefault->setObjectName(QStringLiteral("chkDefault"));
    chkDefault->setGeometry(10, 12, 180, 24);
    btnAdd = MakeButton(right, "btnAdd", "Add...", QRect(10, 60, 180, 28));
    btnEdit = MakeButton(right, "btnEdit", "Edit...", QRect(10, 94, 180, 28));
    btnDelete = MakeButton(right, "btnDelete", "Delete", QRect(10, 128, 180, 28));
    btnClose = MakeButton(right, "btnClose", "Close", QRect(10, 300, 180, 28));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(lb, 1);
    layout->addWidget(right);

    connect(lb, &QListWidget::currentRowChanged, this, &TFrmPresetEditor::UpdateDefaultCheck);
    // A click on the row that is already current changes no row, so it needs this second signal to
    // bring the check box up to date.
    connect(lb, &QListWidget::itemClicked, this, &TFrmPresetEditor::UpdateDefaultCheck);
    // A change made by the program runs the handler just as a click does.
    connect(chkDefault, &QCheckBox::toggled, this, &TFrmPresetEditor::chkDefaultClick);
    connect(btnAdd, &QPushButton::clicked, this, &TFrmPresetEditor::btnAddClick);
    connect(btnEdit, &QPushButton::clicked, this, &TFrmPresetEditor::btnEditClick);
    connect(btnDelete, &QPushButton::clicked, this, &TFrmPresetEditor::btnDeleteClick);
    connect(btnClose, &QPushButton::clicked, this, &QDialog::accept);
    RefreshPresetList();
    CentreOnScreen(this);
}

// Changes reach the store while the dialog is open, so there is no OK or Cancel to report and the
// result of exec() is not used.
bool TFrmPresetEditor::ExecuteEditor(QWidget* owner, TActionPresetStore* store) {
    TFrmPresetEditor editor(owner, store);
    editor.exec();
    return true;
}

void TFrmPresetEditor::RefreshPresetList(int select) {
    {
        // Clearing and filling can move the current row. Without the blocker UpdateDefaultCheck
        // would run on a half-filled list. The inner scope ends the blocking once the rows are
        // complete.
        const QSignalBlocker block(lb);
        lb->clear();
        for (int i = 0; i < FStore->PresetCount(); ++i) lb->addItem(FStore->PresetByIndex(i)->Name);
    }
    // A negative index asks for the row of the default preset, compared without regard to case. If
    // none matches, row 0 is taken.
    if (select < 0) {
        select = 0;
        for (int i = 0; i < FStore->PresetCount(); ++i)
            if (FStore->PresetByIndex(i)->Name.compare(FStore->FLastPresetName, Qt::CaseInsensitive) == 0) {
                select = i;
                break;
            }
    }
    // Guards against an empty list, where even row 0 does not exist.
    if (select < lb->count()) {
        const QSignalBlocker block(lb);
        lb->setCurrentRow(select);
    }
    // Called directly because the signals that normally lead here were blocked above.
    UpdateDefaultCheck();
}

void TFrmPresetEditor::UpdateDefaultCheck() {
    const QListWidgetItem* item = lb->currentItem();
    chkDefault->setChecked(item && item->text().compare(FStore->FLastPresetName, Qt::CaseInsensitive) == 0);
}

void TFrmPresetEditor::chkDefaultClick() {
    const QListWidgetItem* item = lb->currentItem();
    // Without a current row there is no preset to make the default.
    if (!item) return;
    if (chkDefault->isChecked()) {
        FStore->FLastPresetName = item->text();
        SaveStore();
    } else {
        // A default cannot be removed, only replaced.
        chkDefault->setChecked(true);
    }
}

void TFrmPresetEditor::btnAddClick() {
    QString name = QStringLiteral("New Preset");
    TTagActions actions;
    if (!EditPreset(name, actions)) return;
    // Checked before anything is created, so a name already in use leaves the store unchanged.
    if (FStore->FindByName(name)) {
        Warn(TranslateText(QStringLiteral("A preset with this name already exists.")));
        return;
    }
    auto preset = std::make_unique<TActionPreset>();
    preset->Name = name;
    preset->Actions = actions;
    // The store takes over ownership here; the local pointer is empty afterwards.
    FStore->AddPreset(std::move(preset));
    SaveStore();
    RefreshPresetList(FStore->PresetCount() - 1);
}

void TFrmPresetEditor::btnEditClick() {
    const int row = lb->currentRow();
    if (row < 0 || row >= FStore->PresetCount()) return;
    TActionPreset* preset = FStore->PresetByIndex(row);
    // Name and actions are edited as copies. The preset in the store changes only after OK and the
    // check for duplicates.
    QString name = preset->Name;
    TTagActions actions = preset->Actions;
    if (!EditPreset(name, actions)) return;
    const TActionPreset* other = FStore->FindByName(name);
    // A change of case alone, such as "Rock" to "ROCK", is allowed, since the preset would
    // otherwise collide with itself. "Rock" to "Jazz" is refused when another preset is called
    // "Jazz".
    if (name.compare(preset->Name, Qt::CaseInsensitive) != 0 && other && other != preset) {
        Warn(TranslateText(QStringLiteral("A preset with this name already exists.")));
        return;
    }
    // Has to come before the preset is renamed, because it compares the old name. It lets the
    // default follow the preset to its new name.
    if (preset->Name.compare(FStore->FLastPresetName, Qt::CaseInsensitive) == 0) FStore->FLastPresetName = name;
    preset->Name = name;
    preset->Actions = actions;
    SaveStore();
    RefreshPresetList(row);
}

void TFrmPresetEditor::btnDeleteClick() {
    const int row = lb->currentRow();
    if (row < 0 || row >= FStore->PresetCount()) return;
    // Copied, since the preset is gone from the store by the time the name is compared with the
    // default.
    const QString name = FStore->PresetByIndex(row)->Name;
    if (!Confirm(FormatText(TranslateText(QStringLiteral("Delete preset \"%s\"?")), {name}))) return;
    FStore->DeletePresetByIndex(row);
    // If the default was deleted, the first remaining preset takes its place, or an empty name
    // when none is left.
    if (name.compare(FStore->FLastPresetName, Qt::CaseInsensitive) == 0)
        FStore->FLastPresetName = FStore->PresetCount() > 0 ? FStore->PresetByIndex(0)->Name : QString();
    // Deleting the last preset brings back the built-in ones, and this happens before saving so
    // that the file receives them.
    if (FStore->PresetCount() == 0) FStore->CreateDefaultPresets();
    SaveStore();
    // Without an argument the row of the default preset is selected.
    RefreshPresetList();
}

// A failed save only warns. The change stays in memory, and the next change tries to write the
// file again.
void TFrmPresetEditor::SaveStore() {
    if (!FStore->Save())
        Warn(TranslateText(QStringLiteral("The preset file could not be written:")) + u'\n' + FStore->FileName() + u'\n' +
             FStore->LastError());
}

// The callers pass local variables, because presetName can be overwritten even when the result is
// false.
bool TFrmPresetEditor::EditPreset(QString& presetName, TTagActions& actions) {
    return TFrmPresetActionsEditor::ExecuteEditor(this, presetName, actions);
}
bool TFrmPresetEditor::Confirm(const QString& text) { return AskYesNo(this, text); }
void TFrmPresetEditor::Warn(const QString& text) { ShowWarning(this, text); }
