// The main window: the display of the selected files, pending edits,
// saving, undo, removing tags, the cover picture and Play.
#include "app/ui/MainWindow.h"

#include "app/core/FileList.h"
#include "app/core/Translation.h"
#include "app/ui/CoverView.h"

#include <QBuffer>
#include <QComboBox>
#include <QFile>
#include <QFileInfo>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTreeWidget>

#include <algorithm>

// ---------------------------------------------------------------------------
// Selection display

void TFrmMain::lvFilesSelectItem() {
    const QStringList paths = GetSelectedFiles();
    // Pending edits belong to the files shown so far: whatever moved the
    // selection (mouse, keyboard, the filter), the user decides their fate.
    if (fTagsAreChanged && !FAskingToSave && paths != FShownPaths) AskToSavePendingEdits();
    fTagsAreChanged = false;
    // Only now, after the question: AskToSavePendingEdits applies the edits to the files in
    // FShownPaths, so an earlier assignment would send them to the new selection.
    FShownPaths = paths;
    if (paths.size() == 1) {
        TAudioTag tag;
        if (TryGetCachedTag(paths.first(), tag)) ShowSingleTag(tag);
    } else if (paths.size() > 1) {
        ShowMultipleTags(paths);
    } else {
        // The early return keeps the panel disabled; falling through would enable the editors
        // again with no file behind them.
        ClearEditingPanel();
        return;
    }
    pnlTagFields->setEnabled(true);
    btnLoadCover->setEnabled(true);
    btnClearCover->setEnabled(true);
}

void TFrmMain::ClearEditingPanel() {
    // Setting the editors from code is not an edit: while this flag is up, TagFieldChanged leaves
    // fTagsAreChanged alone.
    FUpdatingControls = true;
    for (const TFieldEditor& editor : FEditors) {
        // This empties the drop-down list left by a multiple selection; SetEditorText below resets
        // only the text and the current index.
        if (editor.Combo) editor.Combo->clear();
        SetEditorText(editor, QString());
    }
    imgCover->Clear();
    FUpdatingControls = false;
    FCoverEdit = TCoverEdit::Unchanged;
    FLoadedCoverData.clear();
    FLoadedCoverMime.clear();
    FCurrentFile.clear();
    FShownPaths.clear();
    fTagsAreChanged = false;
    // Nothing typed here could reach a file.
    pnlTagFields->setEnabled(false);
    btnLoadCover->setEnabled(false);
    btnClearCover->setEnabled(false);
}

// Redraws from the records in FTagCache and reads nothing from disk. Unlike lvFilesSelectItem it
// asks no question and does not enable the panel, so callers settle pending edits themselves.
void TFrmMain::RefreshSelection() {
    const QStringList paths = GetSelectedFiles();
    FShownPaths = paths;
    for (const QString& path : paths) {
        TAudioTag tag;
        if (TryGetCachedTag(path, tag)) UpdateListItem(FindListItem(path), tag);
    }
    if (paths.size() == 1) {
        TAudioTag tag;
        if (TryGetCachedTag(paths.first(), tag)) ShowSingleTag(tag);
    } else if (paths.size() > 1) {
        ShowMultipleTags(paths);
    } else {
        ClearEditingPanel();
    }
}

// The callers raise FUpdatingControls around this, since new text in a control would otherwise
// count as an edit. The current index is reset first so that no list entry stays selected, and
// then the text is set, whether or not the list contains it.
void TFrmMain::SetEditorText(const TFieldEditor& editor, const QString& text) {
    if (editor.Combo) {
        editor.Combo->setCurrentIndex(-1);
        editor.Combo->setEditText(text);
    } else {
        editor.Memo->setPlainText(text);
    }
}

void TFrmMain::ShowCoverArt(const TAudioTag& tag) {
    // Cleared first so that a record without a picture does not keep showing the previous file's
    // cover.
    imgCover->Clear();
    if (!tag.CoverData.isEmpty()) imgCover->ShowPicture(tag.CoverData);
}

void TFrmMain::ShowSingleTag(const TAudioTag& tag) {
    FUpdatingControls = true;
    // A cover that was loaded or cleared but not applied belonged to the earlier display and is
    // dropped here.
    FCoverEdit = TCoverEdit::Unchanged;
    FLoadedCoverData.clear();
    for (const TFieldEditor& editor : FEditors) SetEditorText(editor, tag.*editor.Member);
    ShowCoverArt(tag);
    FUpdatingControls = false;
    // Set only when exactly one file is shown; ShowMultipleTags and ClearEditingPanel leave it
    // empty.
    FCurrentFile = tag.FileName;
}

void TFrmMain::ShowMultipleTags(const QStringList& paths) {
    FUpdatingControls = true;
    FCoverEdit = TCoverEdit::Unchanged;
    FLoadedCoverData.clear();
    imgCover->Clear();
    FCurrentFile.clear();
    QList<TAudioTag> records;
    for (const QString& path : paths) {
        const auto it = FTagCache.constFind(path);
        // Files without a cached record are left out, so the lists and common values below come
        // only from the records found.
        if (it != FTagCache.constEnd()) records.append(*it);
    }
    if (records.isEmpty()) {
        for (const TFieldEditor& editor : FEditors) SetEditorText(editor, QString());
        FUpdatingControls = false;
        return;
    }
    for (const TFieldEditor& editor : FEditors) {
        if (editor.Combo) {
            editor.Combo->clear();
            // Filling an empty combo box makes its first entry current, so SetEditorText has to
            // run after this. The other way round, the first file's value would replace the common
            // one.
            editor.Combo->addItems(DistinctFieldValues(records, editor.Member));
        }
        SetEditorText(editor, CommonFieldValue(records, editor.Member));
    }
    FUpdatingControls = false;
}

// ---------------------------------------------------------------------------
// Editing, saving and undo

void TFrmMain::TagFieldChanged() {
    if (!FUpdatingControls) fTagsAreChanged = true;
}

TPendingEdits TFrmMain::PendingEdits() const {
    TPendingEdits edits;
    // Texts runs parallel to EditableFields, while FEditors may have another order or lack a
    // field. Editors are therefore matched by the record member they edit, not by position.
    for (std::size_t i = 0; i < EditableFields.size(); ++i) {
        const auto editor = std::find_if(FEditors.begin(), FEditors.end(), [&](const TFieldEditor& e) {
            return e.Member == EditableFields[i].Member;
        });
        if (editor == FEditors.end()) {
            // An empty text here would look the same as a field the user has emptied.
            edits.Texts[i] = KeepPlaceholder;
            continue;
        }
        // The memos give their lines joined by CR LF.
        edits.Texts[i] = editor->Combo ? editor->Combo->currentText()
                                       : editor->Memo->toPlainText().replace(u'\n', QStringLiteral("\r\n"));
    }
    edits.Cover = FCoverEdit;
    edits.CoverData = FLoadedCoverData;
    edits.CoverMime = FLoadedCoverMime;
    return edits;
}

// Takes the selection as it is at this moment. The save questions pass FShownPaths to
// ApplyEditsToFiles instead, because the selection may already have moved.
void TFrmMain::ApplyEditsToSelection() { ApplyEditsToFiles(GetSelectedFiles()); }

void TFrmMain::ApplyEditsToFiles(const QStringList& paths) {
    if (paths.isEmpty()) return;  // the edits stay pending
    // Has to come before the loop, which changes the cached records in place; a later snapshot
    // would hold the edited values.
    PushUndoSnapshot(paths);
    const TPendingEdits edits = PendingEdits();
    for (const QString& path : paths) {
        // find gives access to the cached record itself without adding one; operator[] would
        // insert an empty record for an unknown path.
        const auto it = FTagCache.find(path);
        if (it == FTagCache.end()) continue;
        ApplyPendingEdits(edits, *it);
        UpdateListItem(FindListItem(path), *it);
    }
    // btnSaveClick tests this flag; left set, it would apply the editors a second time, and to the
    // current selection.
    fTagsAreChanged = false;
    // The records hold the picture now.
    FCoverEdit = TCoverEdit::Unchanged;
    FLoadedCoverData.clear();
    FLoadedCoverMime.clear();
}

void TFrmMain::AskToSavePendingEdits() {
    // Saving or showing a dialog may move the selection again; while this is set, neither
    // lvFilesSelectItem nor lvFilesMouseActivate asks a second time.
    FAskingToSave = true;
    const bool save = AskYesNo(TranslateText(QStringLiteral("Do you want to save the tag changes?")));
    if (save) {
        // To the files the edits were made for, not to the new selection.
        ApplyEditsToFiles(FShownPaths);
        // ApplyEditsToFiles returns with the flag still set when its list is empty. Cleared here,
        // the flag cannot make btnSaveClick apply the edits to the new selection.
        fTagsAreChanged = false;
        btnSaveClick();
    }
    fTagsAreChanged = false;
    FAskingToSave = false;
}

void TFrmMain::lvFilesMouseActivate() {
    // Asked before the press moves the selection, so the lvFilesSelectItem that may follow finds
    // no pending edits and stays silent.
    if (!fTagsAreChanged || FAskingToSave) return;
    FAskingToSave = true;
    if (AskYesNo(TranslateText(QStringLiteral("Do you want to save the tag changes?")))) {
        ApplyEditsToFiles(FShownPaths);
        fTagsAreChanged = false;
        btnSaveClick();
    } else {
        fTagsAreChanged = false;
        // A click on the row already shown changes no selection: without a
        // new display the dropped texts would stay in the editors and be
        // applied with the next edit.
        const bool updating = FUpdatingControls;
        FUpdatingControls = true;
        RefreshSelection();
        FUpdatingControls = updating;
    }
    FAskingToSave = false;
}

bool TFrmMain::HasUnsavedEdits() const {
    if (fTagsAreChanged) return true;
    // Looks through the whole cache, not just the selection, because applied edits can wait in
    // records of files no longer selected.
    return std::any_of(FTagCache.cbegin(), FTagCache.cend(), [](const TAudioTag& tag) { return tag.Modified; });
}

void TFrmMain::btnSaveClick() {
    if (fTagsAreChanged) ApplyEditsToSelection();
    const TSaveReport report = SaveModifiedRecords(*FTagService, FTagCache, FCacheOrder);
    // Replaces any earlier status text, so a command with its own result must call ShowStatus
    // after btnSaveClick, as btnRemoveTagClick does.
    ShowStatus(TranslateFormat(QStringLiteral("Saved tags to %d files. Errors: %d"),
                               {report.Saved, static_cast<int>(report.Errors.size())}));
    if (!report.Errors.isEmpty()) ShowErrorReport(report.Errors);
}

void TFrmMain::PushUndoSnapshot() { PushUndoSnapshot(GetSelectedFiles()); }

void TFrmMain::PushUndoSnapshot(const QStringList& paths) {
    // Without files there is nothing to restore, and an empty snapshot would enable Undo for a
    // step that does nothing.
    if (paths.isEmpty()) return;
    FUndoStack.Push(MakeUndoItem(paths, FTagCache));
    UpdateUndoEnabled();
}

void TFrmMain::UpdateUndoEnabled() {
    const bool enabled = !FUndoStack.IsEmpty();
    for (QAction* a : {btnUndo, UndoTag1, ActionUndo})
        if (a) a->setEnabled(enabled);
}

void TFrmMain::ActionUndoExecute() {
    const std::optional<TUndoItem> item = FUndoStack.Pop();
    if (!item) return;
    RestoreUndoItem(*item, FTagCache, FCacheOrder);
    for (const QString& path : item->Files) UpdateListItem(FindListItem(path), FTagCache.value(path));
    RefreshSelection();
    UpdateUndoEnabled();
    // Must precede the save: with the flag still set, btnSaveClick would push a new snapshot and
    // apply the editors to the records just restored.
    fTagsAreChanged = false;
    // The restored fields reach the files at once.
    btnSaveClick();
}

void TFrmMain::btnRemoveTagClick() {
    const QStringList paths = GetSelectedFiles();
    if (paths.isEmpty()) {
        ShowInformation(TranslateText(QStringLiteral("Please select one or more files whose tags you want to clear.")));
        return;
    }
    if (!AskYesNo(TranslateFormat(QStringLiteral("Clear all editable tag fields for %d file(s) and save?"),
                                  {static_cast<int>(paths.size())})))
        return;
    // Taken after the confirmation, so answering No leaves the undo stack as it was.
    PushUndoSnapshot(paths);
    for (const QString& path : paths) {
        const auto it = FTagCache.find(path);
        if (it == FTagCache.end()) continue;
        ClearTagFields(*it);
        UpdateListItem(FindListItem(path), *it);
    }
    // Pending edits were made to the fields just cleared: applied now, they
    // would write the old texts back into the emptied records.
    fTagsAreChanged = false;
    FCoverEdit = TCoverEdit::Unchanged;
    btnSaveClick();
    RefreshSelection();
    // Written now: the status says how many files lost their tags.
    int removed = 0, failed = 0;
    for (const QString& path : paths) {
        const auto it = FTagCache.constFind(path);
        if (it == FTagCache.constEnd()) continue;
        // A record still marked Modified after the save counts as not written. With three files of
        // which one stays marked, removed is 2 and failed is 1.
        ++(it->Modified ? failed : removed);
    }
    // Takes the place of btnSaveClick's text, whose numbers may include modified files outside
    // this selection.
    ShowStatus(TranslateFormat(QStringLiteral("Tags removed from %d file(s). Errors: %d"), {removed, failed}));
}

void TFrmMain::btnLoadCoverClick() {
    const QString fileName = ChooseCoverFile();
    if (fileName.isEmpty()) return;
    const QString failed = TranslateText(QStringLiteral("The picture could not be loaded:")) + u'\n' + fileName;
    QFile file(fileName);
    // The size is tested before readAll, so an oversized file is never read into memory; a file of
    // exactly the limit is accepted.
    if (!file.open(QIODevice::ReadOnly) || file.size() > kMaxCoverFileSize) {
        ShowError(failed);
        return;
    }
    QByteArray bytes = file.readAll();
    // An unreadable picture leaves the view as it was.
    const QImage picture = TCoverView::DecodePicture(bytes);
    if (picture.isNull()) {
        ShowError(failed);
        return;
    }
    // The file's own bytes are stored, not a re-encoded copy; a kind the
    // tags cannot label is stored as PNG.
    QString mime = PictureMimeType(bytes);
    if (mime.isEmpty()) {
        // QBuffer writes over the array from its start without shortening it, so old bytes could
        // remain behind a shorter PNG.
        bytes.clear();
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        if (!picture.save(&buffer, "PNG")) {
            ShowError(failed);
            return;
        }
        mime = QStringLiteral("image/png");
    }
    // Everything that can fail lies above, so a failed load changes neither the view nor the
    // pending cover.
    imgCover->ShowImage(picture);
    PushUndoSnapshot();
    // The records are not touched yet: the picture waits in these fields until ApplyEditsToFiles
    // passes it on through PendingEdits.
    FCoverEdit = TCoverEdit::Loaded;
    FLoadedCoverData = bytes;
    FLoadedCoverMime = mime;
    fTagsAreChanged = true;
}

void TFrmMain::btnClearCoverClick() {
    imgCover->Clear();
    PushUndoSnapshot();
    // The loaded bytes are empty both here and when nothing was changed; only this value tells a
    // removed cover from an untouched one. An empty view proves nothing either, as
    // ShowMultipleTags clears it too.
    FCoverEdit = TCoverEdit::Cleared;
    FLoadedCoverData.clear();
    FLoadedCoverMime.clear();
    fTagsAreChanged = true;
}

void TFrmMain::ToolButton3Click() {
    const QStringList paths = GetSelectedFiles();
    if (paths.isEmpty()) {
        ShowInformation(TranslateText(QStringLiteral("Please select an audio file first.")));
        return;
    }
    const QString& path = paths.first();
    // The list can be older than the folder's contents, so a file that has since gone gets its own
    // message instead of a playback error.
    if (!QFileInfo::exists(path)) {
        ShowError(TranslateText(QStringLiteral("File not found:")) + u'\n' + path);
        return;
    }
    if (!OpenWithDesktop(path)) ShowError(TranslateText(QStringLiteral("Unable to start playback for:")) + u'\n' + path);
}

// The position is relative to the list's viewport, not to the whole widget with its header, so it
// is mapped from there.
void TFrmMain::ShowFileContextMenu(const QPoint& at) { PopupMenu1->popup(lvFiles->viewport()->mapToGlobal(at)); }

