// The preset editors: the list of presets (TFrmPresetEditor), one preset's
// name and actions (TFrmPresetActionsEditor) and the "Edit Action" dialog.
// Their questions and warnings, and the dialogs they open, go through
// virtual calls so that tests can answer them.
#pragma once

#include "app/core/ActionPresetStore.h"
#include "app/core/Actions.h"

#include <QDialog>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;

// Display captions (not translated); a value outside the enumeration shows
// as the first caption.
QString TagFieldCaption(TTagField field);
QString ActionKindCaption(TTagActionKind kind);
// One line per action: "Trim spaces -> Title", "Copy field -> Artist (from
// Album)", "Replace text -> Title ("_" => " ")".
QString DescribeAction(const TTagAction& action);
// The kinds in the order of the kind combo box, and back; other indexes give
// takTrimSpaces, other kinds index 0.
TTagActionKind ActionKindOfComboIndex(int index);
int ComboIndexOfActionKind(TTagActionKind kind);

// Shows the source field only for takCopyField, search and replace only for
// takReplaceText.
class TActionEditVisibilityHelper {
public:
    TActionEditVisibilityHelper(QComboBox* kind, QLabel* lblSource, QComboBox* cbSource, QLabel* lblSearch,
                                QLineEdit* edtSearch, QLabel* lblReplace, QLineEdit* edtReplace);
    void UpdateVisibility();
    void KindChange() { UpdateVisibility(); }

private:
    QComboBox* cbKind;
    QLabel* lblSource;
    QComboBox* cbSource;
    QLabel* lblSearch;
    QLineEdit* edtSearch;
    QLabel* lblReplace;
    QLineEdit* edtReplace;
};

// The "Edit Action" dialog for one action.
class TFrmEditAction : public QDialog {
    Q_OBJECT
public:
    TFrmEditAction(QWidget* owner, const TTagAction& action);
    ~TFrmEditAction() override;
    // The action the dialog shows, as OK takes it; false (with the warning)
    // for a Replace text without a search text (a blank is one).
    bool TakeAction(TTagAction& action);
    // OK: closes only with a valid action; otherwise the warning is shown and
    // the dialog stays open with what was typed.
    void accept() override;

protected:
    virtual void Warn(const QString& text);

private:
    QLabel* lblKind;
    QComboBox* cbKind;
    QLabel* lblTarget;
    QComboBox* cbTarget;
    QLabel* lblSource;
    QComboBox* cbSource;
    QLabel* lblSearch;
    QLineEdit* edtSearch;
    QLabel* lblReplace;
    QLineEdit* edtReplace;
    std::unique_ptr<TActionEditVisibilityHelper> FVisibility;
};

// Shows the dialog modally; on OK with a valid action, Action takes it and
// the result is true.
bool EditActionDialog(QWidget* owner, TTagAction& action);

// One preset's name and actions, edited on a copy.
class TFrmPresetActionsEditor : public QDialog {
    Q_OBJECT
public:
    TFrmPresetActionsEditor(QWidget* owner, const QString& presetName, const TTagActions& actions);
    // Shows the editor modally. PresetName receives the trimmed name whenever
    // OK was pressed; true (and Actions replaced) when the name is not empty.
    static bool ExecuteEditor(QWidget* owner, QString& presetName, TTagActions& actions);
    // What OK gives: the trimmed name into presetName; false with a warning
    // when it is empty, else the working copy into actions.
    bool TakeResult(QString& presetName, TTagActions& actions);

    const TTagActions& Actions() const { return FActions; }
    void RefreshActionList(int select);
    void btnAddClick();
    void btnEditClick();
    void btnDeleteClick();
    void btnUpClick();
    void btnDownClick();

protected:
    virtual bool EditAction(TTagAction& action);
    virtual bool Confirm(const QString& text);
    virtual void Warn(const QString& text);

private:
    void MoveSelected(int delta);

    QLineEdit* edtName;
    QListWidget* lb;
    QPushButton* btnAdd;
    QPushButton* btnEdit;
    QPushButton* btnDelete;
    QPushButton* btnUp;
    QPushButton* btnDown;
    QPushButton* btnOK;
    QPushButton* btnCancel;
    TTagActions FActions;
};

// The list of presets; every change is saved to the store's file at once.
class TFrmPresetEditor : public QDialog {
    Q_OBJECT
public:
    TFrmPresetEditor(QWidget* owner, TActionPresetStore* store);
    // Shows the list modally; always true.
    static bool ExecuteEditor(QWidget* owner, TActionPresetStore* store);

    void RefreshPresetList(int select = -1);
    void UpdateDefaultCheck();
    void chkDefaultClick();
    void btnAddClick();
    void btnEditClick();
    void btnDeleteClick();

protected:
    // The preset editor on a name and a copy of the actions.
    virtual bool EditPreset(QString& presetName, TTagActions& actions);
    virtual bool Confirm(const QString& text);
    virtual void Warn(const QString& text);

private:
    void SaveStore();

    TActionPresetStore* FStore;
    QListWidget* lb;
    QPushButton* btnAdd;
    QPushButton* btnEdit;
    QPushButton* btnDelete;
    QPushButton* btnClose;
    QCheckBox* chkDefault;
};
