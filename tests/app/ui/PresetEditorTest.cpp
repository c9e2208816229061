// The preset editors on the offscreen platform: the preset list and its
// default, one preset's actions, and the "Edit Action" dialog.
#include "app/core/AppPaths.h"
#include "app/core/Translation.h"
#include "app/ui/PresetEditor.h"
#include "UiTests.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <deque>

namespace {

// An unreadable file and an empty one both give an empty array, so a comparison with expected
// content fails in the test instead of stopping here.
QByteArray FileBytes(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The defaults give an unused source of Title and empty texts, the same values TakeAction hands
// back for a kind that does not use them. That lets whole actions be compared with ==.
TTagAction MakeAction(TTagActionKind kind, TTagField target, TTagField source = tfTitle, const char* search = "",
                      const char* replace = "") {
    TTagAction a;
    a.Kind = kind;
    a.TargetField = target;
    a.SourceField = source;
    a.SearchText = QString::fromUtf8(search);
    a.ReplaceText = QString::fromUtf8(replace);
    return a;
}

// The preset list with the preset editor and the messages answered by the test.
class TTestPresetEditor : public TFrmPresetEditor {
public:
    using TFrmPresetEditor::TFrmPresetEditor;
    // One scripted run: Ok false stands for Cancel, and then Name and Actions are ignored.
    struct TEdit {
        bool Ok;
        QString Name;
        TTagActions Actions;
    };
    std::deque<TEdit> Edits;  // each preset editor run takes the next
    QStringList EditedNames;   // the names each run was opened with
    QStringList Warnings, Questions;
    bool Yes = true;

protected:
    // Stands in for the modal editor. The offered name is logged before the queue is looked at, so
    // EditedNames also counts cancelled runs. With an empty queue the run counts as cancelled, and
    // on a cancel neither reference is written.
    bool EditPreset(QString& name, TTagActions& actions) override {
        EditedNames << name;
        if (Edits.empty()) return false;
        // Copied, not referenced, because pop_front destroys the queued element.
        const TEdit e = Edits.front();
        Edits.pop_front();
        if (!e.Ok) return false;
        name = e.Name;
        actions = e.Actions;
        return true;
    }
    bool Confirm(const QString& text) override {
        Questions << text;
        return Yes;
    }
    void Warn(const QString& text) override { Warnings << text; }
};

// The actions editor with its "Edit Action" dialog and messages scripted. The list handling and
// TakeResult are those of the base class.
class TTestActionsEditor : public TFrmPresetActionsEditor {
public:
    using TFrmPresetActionsEditor::TFrmPresetActionsEditor;
    std::deque<std::optional<TTagAction>> Answers;  // each action dialog takes the next; none: Cancel
    QList<TTagAction> Shown;                         // what each action dialog was opened with
    QStringList Warnings, Questions;
    bool Yes = true;

protected:
    // Shown gets the action as it was passed in, before an answer overwrites it.
    bool EditAction(TTagAction& action) override {
        Shown << action;
        // An empty queue and a queued nullopt both cancel, but the nullopt is used up. With
        // {nullopt, X} the first edit is cancelled and the second returns X.
        if (Answers.empty() || !Answers.front()) {
            if (!Answers.empty()) Answers.pop_front();
            return false;
        }
        action = *Answers.front();
        Answers.pop_front();
        return true;
    }
    bool Confirm(const QString& text) override {
        Questions << text;
        return Yes;
    }
    void Warn(const QString& text) override { Warnings << text; }
};

// Only the warning is replaced, so TakeAction and the OK button run the dialog's own code without
// a message box blocking the test.
class TTestEditAction : public TFrmEditAction {
public:
    using TFrmEditAction::TFrmEditAction;
    QStringList Warnings;

protected:
    void Warn(const QString& text) override { Warnings << text; }
};

QStringList Rows(const QListWidget* lb) {
    QStringList rows;
    for (int i = 0; i < lb->count(); ++i) rows << lb->item(i)->text();
    return rows;
}

}  // namespace

class PresetEditorTest : public QObject {
    Q_OBJECT

private:
    // Replaced in init() before each test function. Dropping the old QTemporaryDir removes its
    // directory, so no preset file is carried from one test to the next.
    std::unique_ptr<QTemporaryDir> FDir;
    QString FFile;

    // init() creates the directory but no file, so the first Load in a test finds nothing at FFile
    // and the store holds the three built-in presets. The editors get a raw pointer to the store,
    // so declare it before them to have it outlive them.
    std::unique_ptr<TActionPresetStore> BuiltIns() {
        auto store = std::make_unique<TActionPresetStore>(FFile);
        store->Load();
        return store;
    }
    // Reads the name straight from the bytes on disk, so a test sees what was saved and not what
    // the store remembers.
    QString LastPresetInFile() const {
        const QByteArray bytes = FileBytes(FFile);
        // 14 is the length of the searched text, from the quote before lastPreset to the one that
        // opens the value. This relies on JSON written without spaces after the colon, and the
        // value ends at the next quote, so a name with an escaped quote would come back cut.
        const qsizetype from = bytes.indexOf("\"lastPreset\":\"") + 14;
        return QString::fromUtf8(bytes.mid(from, bytes.indexOf('"', from) - from));
    }

private slots:
    void init() {
        FDir = std::make_unique<QTemporaryDir>();
        QVERIFY(FDir->isValid());
        FFile = FDir->path() + QStringLiteral("/QuickActionPresets.json");
        // The tests compare English texts, so the language is set again for each of them;
        // textsAreInTheShippedTable loads German.
        LoadTranslationFrom(QString(), QString(), QStringLiteral("en"));
    }

    void describesActions() {
        // The last case casts numbers outside both enums: kind 9 is described as Trim spaces and
        // field 12 as Title, so a bad value still gives a readable row.
        const std::pair<TTagAction, const char*> cases[] = {
            {MakeAction(takTrimSpaces, tfTitle), "Trim spaces -> Title"},
            {MakeAction(takCopyField, tfArtist, tfAlbum), "Copy field -> Artist (from Album)"},
            {MakeAction(takReplaceText, tfTitle, tfTitle, "_", " "), "Replace text -> Title (\"_\" => \" \")"},
            {MakeAction(takCollapseSpaces, tfComment), "Collapse spaces -> Comment"},
            {MakeAction(static_cast<TTagActionKind>(9), static_cast<TTagField>(12)), "Trim spaces -> Title"},
        };
        for (const auto& [action, text] : cases) QCOMPARE(DescribeAction(action), QString::fromUtf8(text));
        // Index to kind and back must give the same index for 0 to 6. A shuffled order would pass
        // this too, so the next lines pin two of the positions.
        for (int i = 0; i < 7; ++i) QCOMPARE(ComboIndexOfActionKind(ActionKindOfComboIndex(i)), i);
        QCOMPARE(ActionKindOfComboIndex(1), takCollapseSpaces);
        QCOMPARE(ActionKindOfComboIndex(6), takCopyField);
        // Indexes on either side of the range fall back to Trim spaces; -1 is what a QComboBox
        // reports when nothing is selected.
        QCOMPARE(ActionKindOfComboIndex(7), takTrimSpaces);
        QCOMPARE(ActionKindOfComboIndex(-1), takTrimSpaces);
    }

    void presetListKeepsOneDefault() {
        auto store = BuiltIns();
        TTestPresetEditor editor(nullptr, store.get());
        // findChild goes by object name, so renaming a widget in the editor makes this null and
        // the test crashes on first use.
        auto* lb = editor.findChild<QListWidget*>(QStringLiteral("lb"));
        auto* chk = editor.findChild<QCheckBox*>(QStringLiteral("chkDefault"));
        QCOMPARE(editor.windowTitle(), QStringLiteral("Preset Editor"));
        QCOMPARE(Rows(lb), (QStringList{"Quick Clean", "Title Case (Title/Artist/Album)", "Scene Cleanup (_ . to space)"}));
        QCOMPARE(lb->currentRow(), 0);
        QVERIFY(chk->isChecked());

        // Unchecking the default's box leaves it checked and the default as it was.
        editor.show();
        // A check box reacts to clicks on its indicator and label, not on its whole width. A point
        // 5 pixels from the left edge hits it however wide the layout makes the box; the centre
        // might not.
        QTest::mouseClick(chk, Qt::LeftButton, {}, QPoint(5, chk->height() / 2));
        QVERIFY(chk->isChecked());
        QCOMPARE(store->FLastPresetName, QStringLiteral("Quick Clean"));

        // Another row becomes the default at once, and the file says so.
        QTest::mouseClick(lb->viewport(), Qt::LeftButton, {}, lb->visualItemRect(lb->item(2)).center());
        QCOMPARE(lb->currentRow(), 2);
        QVERIFY(chk->isChecked());
        QCOMPARE(store->FLastPresetName, QStringLiteral("Scene Cleanup (_ . to space)"));
        QCOMPARE(LastPresetInFile(), QStringLiteral("Scene Cleanup (_ . to space)"));
    }

    void addEditAndDeletePresets() {
        auto store = BuiltIns();
        TTestPresetEditor editor(nullptr, store.get());
        auto* lb = editor.findChild<QListWidget*>(QStringLiteral("lb"));
        const TTagActions upper = {MakeAction(takUpperCase, tfArtist)};

        // A name taken in other letter case is refused; a cancelled editor adds nothing.
        editor.Edits = {{true, QStringLiteral("quick clean"), upper}, {false, {}, {}}};
        editor.btnAddClick();
        editor.btnAddClick();
        QCOMPARE(editor.EditedNames, (QStringList{"New Preset", "New Preset"}));
        QCOMPARE(editor.Warnings, QStringList{QStringLiteral("A preset with this name already exists.")});
        QCOMPARE(store->PresetCount(), 3);

        editor.Edits = {{true, QStringLiteral("Shout"), upper}};
        editor.btnAddClick();
        QCOMPARE(Rows(lb).last(), QStringLiteral("Shout"));
        QCOMPARE(lb->currentRow(), 3);
        // The lookup ignores letter case too: "shout" finds "Shout".
        QCOMPARE(store->FindByName(QStringLiteral("shout"))->Actions, upper);
        // Checks that Add has already written the file. The text stops after the target, so the
        // fields behind it may change without breaking this.
        QVERIFY(FileBytes(FFile).contains("{\"name\":\"Shout\",\"actions\":[{\"kind\":\"UpperCase\",\"target\":\"Artist\""));
        // Selected after Add, it is the default now.
        QCOMPARE(store->FLastPresetName, QStringLiteral("Shout"));

        // Renaming to its own name in other letter case is allowed, to another's is not.
        editor.Edits = {{true, QStringLiteral("SHOUT"), upper}, {true, QStringLiteral("Quick Clean"), {}}};
        editor.btnEditClick();
        QCOMPARE(editor.EditedNames.last(), QStringLiteral("Shout"));
        QCOMPARE(store->PresetByIndex(3)->Name, QStringLiteral("SHOUT"));
        QCOMPARE(store->FLastPresetName, QStringLiteral("SHOUT"));  // follows the renamed default
        editor.btnEditClick();
        // The count includes the warning from the refused Add above.
        QCOMPARE(editor.Warnings.size(), 2);
        // Still the old actions, not the empty list, so the refused edit changed nothing.
        QCOMPARE(store->PresetByIndex(3)->Actions, upper);

        // Deleting every preset brings back the built-ins, Quick Clean the default.
        editor.Yes = false;
        editor.btnDeleteClick();
        QCOMPARE(editor.Questions, QStringList{QStringLiteral("Delete preset \"SHOUT\"?")});
        QCOMPARE(store->PresetCount(), 4);
        editor.Yes = true;
        // Exactly four rounds: the count goes 4, 3, 2, 1, and the last deletion empties the list,
        // which refills it with the three built-ins. A fifth round would delete one of those.
        for (int i = 0; i < 4; ++i) {
            lb->setCurrentRow(0);
            editor.btnDeleteClick();
        }
        QCOMPARE(store->PresetCount(), 3);
        QCOMPARE(Rows(lb).first(), QStringLiteral("Quick Clean"));
        QCOMPARE(store->FLastPresetName, QStringLiteral("Quick Clean"));
        QCOMPARE(LastPresetInFile(), QStringLiteral("Quick Clean"));
        // The preset returns with its full set of actions, not just its name.
        QCOMPARE(store->PresetByIndex(0)->Actions.size(), 14);
    }

    void presetActionsEditor() {
        // Kept const as the reference for what must stay unchanged after a cancelled edit and a
        // refused OK.
        const TTagActions start = {MakeAction(takTrimSpaces, tfTitle), MakeAction(takCopyField, tfArtist, tfAlbum)};
        TTestActionsEditor editor(nullptr, QStringLiteral("Mine"), start);
        auto* lb = editor.findChild<QListWidget*>(QStringLiteral("lb"));
        auto* name = editor.findChild<QLineEdit*>(QStringLiteral("edtName"));
        QCOMPARE(editor.windowTitle(), QStringLiteral("Preset Actions"));
        QCOMPARE(name->text(), QStringLiteral("Mine"));
        QCOMPARE(Rows(lb), (QStringList{"Trim spaces -> Title", "Copy field -> Artist (from Album)"}));

        // Add opens the dialog on the zero action and selects the new last row.
        editor.Answers = {MakeAction(takReplaceText, tfTitle, tfTitle, "_", " ")};
        editor.btnAddClick();
        QCOMPARE(editor.Shown.last(), TTagAction());
        QCOMPARE(lb->currentRow(), 2);
        // Edit works on a copy; Cancel keeps the action.
        editor.Answers = {std::nullopt, MakeAction(takLowerCase, tfGenre)};
        // Add left the selection on row 2, and Edit works on the current row.
        lb->setCurrentRow(0);
        editor.btnEditClick();
        QCOMPARE(editor.Actions()[0], start[0]);
        editor.btnEditClick();
        QCOMPARE(editor.Actions()[0], MakeAction(takLowerCase, tfGenre));
        QCOMPARE(lb->currentRow(), 0);

        // Moves at the ends do nothing; otherwise the action goes with the selection.
        editor.btnUpClick();
        QCOMPARE(editor.Actions()[0], MakeAction(takLowerCase, tfGenre));
        // The rows are now Copy field, Lower case, Replace text, with the selection on row 1 along
        // with the moved action.
        editor.btnDownClick();
        QCOMPARE(lb->currentRow(), 1);
        QCOMPARE(editor.Actions()[1], MakeAction(takLowerCase, tfGenre));
        lb->setCurrentRow(2);
        editor.btnDownClick();
        QCOMPARE(lb->currentRow(), 2);
        QCOMPARE(editor.Actions()[2].Kind, takReplaceText);

        // Delete asks; the same position stays selected, or the last row.
        editor.btnDeleteClick();
        QCOMPARE(editor.Questions, QStringList{QStringLiteral("Delete selected action?")});
        QCOMPARE(editor.Actions().size(), 2);
        QCOMPARE(lb->currentRow(), 1);

        // OK with a blank name: the name comes back empty and nothing is taken.
        QString taken = QStringLiteral("old");
        TTagActions actions = start;
        name->setText(QStringLiteral("   "));
        QVERIFY(!editor.TakeResult(taken, actions));
        QCOMPARE(taken, QString());
        QCOMPARE(actions, start);
        QCOMPARE(editor.Warnings, QStringList{QStringLiteral("Preset name cannot be empty.")});
        // Blanks at both ends are trimmed from the name, and this time the edited list is handed
        // over with it.
        name->setText(QStringLiteral("  Renamed "));
        QVERIFY(editor.TakeResult(taken, actions));
        QCOMPARE(taken, QStringLiteral("Renamed"));
        QCOMPARE(actions, editor.Actions());
    }

    void editActionDialog() {
        TTestEditAction dialog(nullptr, MakeAction(takCopyField, tfComment, tfGenre));
        auto* kind = dialog.findChild<QComboBox*>(QStringLiteral("cbKind"));
        auto* source = dialog.findChild<QComboBox*>(QStringLiteral("cbSource"));
        auto* search = dialog.findChild<QLineEdit*>(QStringLiteral("edtSearch"));
        auto* replace = dialog.findChild<QLineEdit*>(QStringLiteral("edtReplace"));
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Edit Action"));
        QCOMPARE(dialog.size(), QSize(420, 240));
        QCOMPARE(kind->count(), 7);
        QCOMPARE(kind->itemText(1), QStringLiteral("Collapse spaces"));
        QCOMPARE(kind->currentIndex(), 6);
        // Each box has its label.
        for (QWidget* box : std::initializer_list<QWidget*>{kind, dialog.findChild<QComboBox*>(QStringLiteral("cbTarget")), source,
                                                           search, replace}) {
            bool labelled = false;
            for (const QLabel* label : dialog.findChildren<QLabel*>()) labelled = labelled || label->buddy() == box;
            QVERIFY2(labelled, qPrintable(box->objectName()));
        }
        QCOMPARE(dialog.findChild<QLabel*>(QStringLiteral("lblKind"))->text(), QStringLiteral("Action:"));
        QCOMPARE(dialog.findChild<QLabel*>(QStringLiteral("lblTarget"))->text(), QStringLiteral("Field:"));
        // isHidden and not isVisible: the dialog has not been shown yet, so isVisible would be
        // false for each child, while isHidden reflects what the dialog itself hid.
        QVERIFY(!source->isHidden());
        QVERIFY(search->isHidden());
        TTagAction action;
        QVERIFY(dialog.TakeAction(action));
        QCOMPARE(action, MakeAction(takCopyField, tfComment, tfGenre));

        // Replace text: the search and replace edits show, the source goes.
        kind->setCurrentIndex(5);
        QVERIFY(source->isHidden());
        QVERIFY(!search->isHidden() && !replace->isHidden());
        replace->setText(QStringLiteral("x"));
        // Reset so that the comparison after the refused TakeAction shows it left the argument
        // alone.
        action = TTagAction();
        QVERIFY(!dialog.TakeAction(action));
        QCOMPARE(dialog.Warnings, QStringList{QStringLiteral("Search text cannot be empty for \"Replace text\".")});
        QCOMPARE(action, TTagAction());
        // OK on it keeps the dialog open with what was typed.
        dialog.show();
        QTest::mouseClick(dialog.findChild<QPushButton*>(QStringLiteral("btnOK")), Qt::LeftButton);
        QVERIFY(dialog.isVisible());
        QCOMPARE(dialog.result(), int(QDialog::Rejected));
        QCOMPARE(replace->text(), QStringLiteral("x"));
        // One warning came from the direct TakeAction call, the other from the OK click, so OK
        // runs the same check.
        QCOMPARE(dialog.Warnings.size(), 2);
        // A blank is a text to search for.
        search->setText(QStringLiteral("  "));
        QVERIFY(dialog.TakeAction(action));
        // The dialog was opened with Genre as source, yet the result has Title, because Replace
        // text does not use a source.
        QCOMPARE(action, MakeAction(takReplaceText, tfComment, tfTitle, "  ", "x"));  // unused source: Title
        QTest::mouseClick(dialog.findChild<QPushButton*>(QStringLiteral("btnOK")), Qt::LeftButton);
        QVERIFY(!dialog.isVisible());
        QCOMPARE(dialog.result(), int(QDialog::Accepted));

        // Other kinds drop the texts they do not use.
        kind->setCurrentIndex(2);
        QVERIFY(dialog.TakeAction(action));
        QCOMPARE(action, MakeAction(takUpperCase, tfComment));
    }

    void realDialogsOpenAndClose() {
        // The class functions show their dialogs modally; here they are answered
        // through their own buttons, and the warning box through its OK.
        QStringList seen;
        // ExecuteEditor blocks in its own event loop, so the answers have to come from a timer
        // that fires inside that loop. It must be started before the first call, or the dialog
        // would wait forever.
        QTimer answer;
        answer.setInterval(20);
        connect(&answer, &QTimer::timeout, [&] {
            QWidget* modal = QApplication::activeModalWidget();
            // The message box is tested first because QMessageBox is a QDialog too, and the last
            // branch would reject it without logging its text.
            if (auto* box = qobject_cast<QMessageBox*>(modal)) {
                seen << box->text();
                box->button(QMessageBox::Ok)->click();
            } else if (modal && modal->objectName() == u"FrmPresetActionsEditor") {
                seen << modal->objectName();
                modal->findChild<QLineEdit*>(QStringLiteral("edtName"))->clear();
                modal->findChild<QPushButton*>(QStringLiteral("btnOK"))->click();
            } else if (modal && modal->objectName() == u"FrmPresetEditor") {
                seen << modal->objectName();
                modal->findChild<QPushButton*>(QStringLiteral("btnClose"))->click();
            } else if (auto* other = qobject_cast<QDialog*>(modal)) {
                other->reject();
            }
        });
        answer.start();
        QString name = QStringLiteral("Mine");
        TTagActions actions = {MakeAction(takTitleCase, tfAlbum)};
        // False because the timer clears the name before clicking OK. As with TakeResult, the name
        // comes back empty and the actions are untouched.
        QVERIFY(!TFrmPresetActionsEditor::ExecuteEditor(nullptr, name, actions));
        QCOMPARE(name, QString());
        QCOMPARE(actions, TTagActions{MakeAction(takTitleCase, tfAlbum)});
        auto store = BuiltIns();
        QVERIFY(TFrmPresetEditor::ExecuteEditor(nullptr, store.get()));
        answer.stop();
        // Each entry appears once. An actions editor still open after its warning would be logged
        // again on the next tick, so the blank name ends this dialog, while the "Edit Action"
        // dialog stays open on a refused OK.
        QCOMPARE(seen, (QStringList{"FrmPresetActionsEditor", "Preset name cannot be empty.", "FrmPresetEditor"}));
    }

    // Walks the three editors through their questions and warnings while an observer collects the
    // texts asked for, then looks each one up in the shipped table.
    void textsAreInTheShippedTable() {
        QStringList asked;
        // The lambda holds a reference to asked, so the observer is taken off again below, before
        // the list goes out of scope.
        SetTranslationObserver([&](const QString& text) { asked << text; });
        LoadTranslationFrom(QStringLiteral(CORVANEL_SOURCE_DIR "/app/transl.dt"), QString(), QStringLiteral("de"));
        {
            auto store = BuiltIns();
            TTestPresetEditor list(nullptr, store.get());
            // With No as the answer, Delete asks for its question text but keeps the preset.
            list.Yes = false;
            list.btnDeleteClick();
            list.Edits = {{true, QStringLiteral("Quick Clean"), {}}};
            list.btnAddClick();
            TTestActionsEditor actions(nullptr, QString(), {MakeAction(takTrimSpaces, tfTitle)});
            actions.Yes = false;
            actions.findChild<QListWidget*>(QStringLiteral("lb"))->setCurrentRow(0);
            actions.btnDeleteClick();
            QString name;
            TTagActions taken;
            // The editor was opened without a name, so this takes the refusing path and asks for
            // the warning text. The Replace text action below has no search text for the same
            // reason.
            actions.TakeResult(name, taken);
            TTestEditAction edit(nullptr, MakeAction(takReplaceText, tfTitle));
            TTagAction action;
            edit.TakeAction(action);
            QCOMPARE(edit.windowTitle(), QStringLiteral("Aktion bearbeiten"));
        }
        SetTranslationObserver({});
        // Copied while the shipped table is still loaded; the next line loads another translation.
        const QStringList base = TranslationTable().value(0);
        LoadTranslationFrom(QString(), QString(), QStringLiteral("en"));
        asked.removeDuplicates();
        // Makes sure the walk above really reached these texts. Without this, a walk that asked
        // for nothing would pass the loop below. The delete question is listed with its %s, as it
        // is looked up before the name is filled in.
        for (const char* text : {"Preset Editor", "Default (button click)", "Delete preset \"%s\"?", "Delete selected action?",
                                 "Preset name cannot be empty.", "Search text cannot be empty for \"Replace text\"."})
            QVERIFY2(asked.contains(QString::fromUtf8(text)), text);
        // QVERIFY2 leaves the function at the first failure, so one missing text is reported per
        // run.
        for (const QString& text : asked)
            QVERIFY2(base.contains(text), qPrintable(QStringLiteral("missing: \"%1\"").arg(text)));
    }
};

// The .moc include after this is needed because a Q_OBJECT class is defined in a .cpp file;
// without it the class's meta object would be missing at link time.
CORVANEL_UI_TEST(PresetEditorTest)
#include "PresetEditorTest.moc"
