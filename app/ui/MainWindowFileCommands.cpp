// The main window's file and folder commands: rename, Tag to Name, copy,
// move and delete the selected files; new folder and rename folder.
#include "app/ui/MainWindow.h"

#include "app/core/FileList.h"
#include "app/core/FileOperations.h"
#include "app/core/NamePattern.h"
#include "app/core/Translation.h"
#include "app/ui/FileListView.h"

#include <QAction>
#include <QDir>
#include <QFileInfo>
#include <QTreeWidget>

#include <algorithm>

namespace {

// True when renaming from one path to the other changes nothing: the same
// name, or one that differs only in letter case on a file system that
// ignores case (where both lead to the same file). On others a change of
// letter case is a rename.
bool RenameChangesNothing(const QString& from, const QString& to) {
    const QString a = QDir::cleanPath(from), b = QDir::cleanPath(to);
    if (a == b) return true;
    return a.compare(b, Qt::CaseInsensitive) == 0 && IsSameFile(a, b);
}

QString JoinPath(const QString& folder, const QString& name) {
    return folder.endsWith(u'/') ? folder + name : folder + u'/' + name;
}

}  // namespace

void TFrmMain::btnRenameFileClick(QObject* sender) {
    const QStringList selection = GetSelectedFiles();
    if (selection.isEmpty()) {
        ShowInformation(TranslateText(QStringLiteral("Please select one or more files to rename.")));
        return;
    }
    const bool single = sender == btnRenameFile || sender == RenameFile1 || sender == RenameFile2;
    const bool pattern = sender == btnTagToFileName || sender == agtoName1 || sender == TagToName2;
    if (single) {
        if (selection.size() > 1) {
            ShowInformation(TranslateText(QStringLiteral("Please select one file to rename.")));
            return;
        }
        RenameSingleFile(selection.first());
    } else if (pattern) {
        RenameFromPattern(selection);
    }
}

void TFrmMain::RenameSingleFile(const QString& path) {
    QString name = FileNameOfPath(path);
    if (!InputQuery(TranslateText(QStringLiteral("Rename file")), TranslateText(QStringLiteral("Enter new file name:")), name))
        return;
    // Trailing blanks would become part of the extension, leading dots hide the file.
    name = TidyFileName(name);
    if (name.isEmpty()) return;
    if (FileExtension(name).isEmpty()) name += FileExtension(FileNameOfPath(path));
    // A typed name never reaches another folder.
    if (!IsSafeFileName(name)) {
        ShowError(TranslateText(QStringLiteral("The name is not allowed: ")) + name);
        return;
    }
    const QString newPath = JoinPath(FolderOfPath(path), name);
    if (RenameChangesNothing(path, newPath)) return;
    QString error;
    if (!MoveFileNoReplace(path, newPath, error)) {
        ShowError(TranslateText(QStringLiteral("Failed to rename file.")) + u'\n' + error);
        return;
    }
    FileRenamed(path, newPath);
    ShowStatus(TranslateText(QStringLiteral("Renamed: ")) + newPath);
}

void TFrmMain::RenameFromPattern(const QStringList& paths) {
    QString pattern = DefaultNamePattern;
    if (!InputQuery(TranslateText(QStringLiteral("Batch rename")),
                    TranslateText(QStringLiteral("Enter pattern (use %artist%, %title%, %album%, %track%, %year%, %genre%, %albumartist%, %composer%, %num%):")),
                    pattern) ||
        pattern.trimmed().isEmpty())
        return;
    // The names come from the fields as the panel shows them, as for the
    // quick actions; the records keep these edits for the next save.
    if (fTagsAreChanged) ApplyEditsToFiles(paths);
    int renamed = 0;
    int number = 0;
    QStringList skipped;  // "path: why", for the files that keep their names
    for (const QString& path : paths) {
        ++number;  // skipped files count too
        TAudioTag tag;
        if (!TryGetCachedTag(path, tag)) continue;
        const QString name = FitFileName(ExpandNamePattern(pattern, tag, number), FileExtension(FileNameOfPath(path)));
        if (name.isEmpty()) {
            skipped << path + QStringLiteral(": ") + TranslateText(QStringLiteral("The pattern gives no name."));
            continue;
        }
        const QString newPath = JoinPath(FolderOfPath(path), name);
        if (RenameChangesNothing(path, newPath)) continue;
        // The move itself refuses an existing target: no check that a file
        // could slip in after.
        QString error;
        if (!MoveFileNoReplace(path, newPath, error)) {
            skipped << path + QStringLiteral(": ") + error;
            continue;
        }
        FileRenamed(path, newPath);
        ++renamed;
    }
    ShowStatus(TranslateFormat(QStringLiteral("Renamed %d file(s)."), {renamed}));
    if (!skipped.isEmpty())
        ShowWarning(TranslateFormat(QStringLiteral("%d file(s) were not renamed:"), {static_cast<int>(skipped.size())}) +
                    u'\n' + skipped.join(u'\n'));
}

void TFrmMain::FileRenamed(const QString& oldPath, const QString& newPath) {
    // The record keeps its Modified flag: the file's tags did not change.
    const auto it = FTagCache.find(oldPath);
    if (it != FTagCache.end()) {
        TAudioTag record = *it;
        FTagCache.erase(it);
        record.FileName = newPath;
        FTagCache.insert(newPath, record);
        const qsizetype at = FCacheOrder.indexOf(oldPath);
        if (at >= 0) FCacheOrder[at] = newPath;
    }
    if (QTreeWidgetItem* row = FRowOfPath.take(oldPath)) {
        row->setData(0, TFileListItem::PathRole, newPath);
        row->setText(colFile, FileNameOfPath(newPath));
        row->setText(colDirectory, FolderOfPath(newPath));
        FRowOfPath.insert(newPath, row);
    }
    if (FCurrentFile == oldPath) FCurrentFile = newPath;
    FUndoStack.RenamePath(oldPath, newPath);
    for (QString& shown : FShownPaths)
        if (shown == oldPath) shown = newPath;
}

void TFrmMain::btnCopyFileToClick() {
    const QStringList selection = GetSelectedFiles();
    if (selection.isEmpty()) {
        ShowInformation(TranslateText(QStringLiteral("Please select one or more files to copy.")));
        return;
    }
    const QString folder = ChooseFolder(TranslateText(QStringLiteral("Copy to folder")));
    if (folder.isEmpty()) return;
    int copied = 0;
    for (const QString& path : selection) {
        QString error;
        if (CopyFileInto(path, folder, error))
            ++copied;
        else
            ShowError(TranslateText(QStringLiteral("Failed to copy ")) + u'"' + path + QStringLiteral("\": ") + error);
    }
    ShowStatus(TranslateFormat(QStringLiteral("Copied %d file(s) to %s"), {copied, JoinPath(folder, QString())}));
}

void TFrmMain::btnMoveFileToClick() {
    const QStringList selection = GetSelectedFiles();
    if (selection.isEmpty()) {
        ShowInformation(TranslateText(QStringLiteral("Please select one or more files to move.")));
        return;
    }
    const QString folder = ChooseFolder(TranslateText(QStringLiteral("Move to folder")));
    if (folder.isEmpty()) return;
    // The scan that follows empties the cache: edits not yet written are
    // saved or dropped first, as the user decides, or nothing moves.
    if (!ResolveUnsavedEdits()) return;
    int moved = 0;
    for (const QString& path : selection) {
        const QString target = JoinPath(folder, FileNameOfPath(path));
        QString error;
        if (!MoveFileNoReplace(path, target, error)) {
            ShowError(TranslateText(QStringLiteral("Failed to move \"")) + path + QStringLiteral("\": ") + error);
            continue;
        }
        FileRenamed(path, target);
        ++moved;
    }
    StartScan(SelectedFolder());
    // The result stays when the scan that follows ends.
    FStatusAfterScan = TranslateFormat(QStringLiteral("Moved %d file(s) to %s"), {moved, folder});
    ShowStatus(FStatusAfterScan);
}

bool TFrmMain::ResolveUnsavedEdits() {
    if (!HasUnsavedEdits()) return true;
    switch (AskYesNoCancel(TranslateText(QStringLiteral("Do you want to save the tag changes?")))) {
        case TAnswer::Cancel: return false;
        case TAnswer::No:
            fTagsAreChanged = false;
            return true;
        case TAnswer::Yes: break;
    }
    // To the files the edits were made for.
    if (fTagsAreChanged) ApplyEditsToFiles(FShownPaths);
    fTagsAreChanged = false;
    btnSaveClick();
    return std::none_of(FTagCache.cbegin(), FTagCache.cend(), [](const TAudioTag& t) { return t.Modified; });
}

void TFrmMain::btnDeleteFileClick() {
    const QStringList selection = GetSelectedFiles();
    if (selection.isEmpty()) {
        ShowInformation(TranslateText(QStringLiteral("Please select one or more files to delete.")));
        return;
    }
    if (!AskYesNo(TranslateFormat(QStringLiteral("Delete %d selected file(s)? This cannot be undone."),
                                  {static_cast<int>(selection.size())}),
                  TAnswer::No))
        return;
    int deleted = 0;
    bool shownDeleted = false;
    {
        const QSignalBlocker block(lvFiles);
        for (const QString& path : selection) {
            QString error;
            if (!DeleteFileForGood(path, error)) {
                ShowError(TranslateText(QStringLiteral("Failed to delete \"")) + path + QStringLiteral("\": ") + error);
                continue;
            }
            ++deleted;
            FTagCache.remove(path);
            FCacheOrder.removeAll(path);
            if (QTreeWidgetItem* row = FRowOfPath.take(path)) {
                FPendingRows.removeAll(row);
                delete row;
            }
            if (FShownPaths.contains(path)) shownDeleted = true;
        }
    }
    // Edits made for a file that is gone have nowhere to go.
    if (shownDeleted) fTagsAreChanged = false;
    lvFilesSelectItem();
    ShowStatus(TranslateFormat(QStringLiteral("Deleted %d file(s)."), {deleted}));
}

void TFrmMain::btnNewFolderClick() {
    const QString parent = SelectedFolder();
    if (parent.isEmpty()) return;
    QString name = TranslateText(QStringLiteral("New Folder"));
    if (!InputQuery(TranslateText(QStringLiteral("New folder")), TranslateText(QStringLiteral("Folder name:")), name))
        return;
    name = TidyFileName(name);
    if (name.isEmpty()) return;
    if (!IsSafeFileName(name)) {
        ShowError(TranslateText(QStringLiteral("The name is not allowed: ")) + name);
        return;
    }
    const QString path = JoinPath(parent, name);
    // A file of that name is no folder: creating one then fails and says why.
    if (QFileInfo(path).isDir()) {
        ShowInformation(TranslateText(QStringLiteral("Folder already exists.")));
        return;
    }
    QString error;
    if (!CreateFolder(path, error)) {
        ShowError(error);
        return;
    }
    ShowStatus(TranslateText(QStringLiteral("Created folder: ")) + path);
}

void TFrmMain::btnRenameFolderClick() {
    const QString folder = SelectedFolder();
    if (folder.isEmpty()) return;
    const QFileInfo info(folder);
    const QString parent = info.path();  // the root is its own parent
    QString name = info.fileName();
    if (!InputQuery(TranslateText(QStringLiteral("Rename folder")), TranslateText(QStringLiteral("Folder name:")), name))
        return;
    name = TidyFileName(name);
    if (name.isEmpty()) return;
    if (!IsSafeFileName(name)) {
        ShowError(TranslateText(QStringLiteral("The name is not allowed: ")) + name);
        return;
    }
    const QString newPath = JoinPath(parent, name);
    if (RenameChangesNothing(folder, newPath)) return;
    // A file of that name is no folder: the rename refuses it and says why.
    if (QFileInfo(newPath).isDir()) {
        ShowInformation(TranslateText(QStringLiteral("Folder already exists.")));
        return;
    }
    // The records of the folder's files are left behind with their old paths.
    if (!ResolveUnsavedEdits()) return;
    QString error;
    if (!RenameFolder(folder, newPath, error)) {
        ShowError(TranslateText(QStringLiteral("Failed to rename folder:")) + u'\n' + error);
        return;
    }
    ShowStatus(TranslateText(QStringLiteral("Renamed folder: ")) + newPath);
    if (!SetSelectedFolder(newPath)) StartScan(newPath);
}
