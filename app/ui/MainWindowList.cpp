// The main window: folder tree, scans, the file list, its filter and sorting.
#include "app/ui/MainWindow.h"

#include "app/core/FileList.h"
#include "app/core/Translation.h"
#include "app/ui/FileListView.h"

#include <QDir>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QSortFilterProxyModel>
#include <QTimer>
#include <QTreeView>
#include <QTreeWidget>

#include <utility>

// ---------------------------------------------------------------------------
// Folder tree and scans

QString TFrmMain::SelectedFolder() const {
    const QModelIndex current = JamShellTree1->currentIndex();
    if (!current.isValid()) return QString();
    // The tree shows the filter proxy, so its index has to be mapped back before the folder model
    // can give a path for it.
    return FFolderModel->filePath(FFolderFilter->mapToSource(current));
}

// Returns false, with the tree unchanged, when the folder is empty, does not exist or is kept out
// by the filter; btnRenameFolderClick then starts the scan itself.
bool TFrmMain::SetSelectedFolder(const QString& folder) {
    if (folder.isEmpty() || !QFileInfo(folder).isDir()) return false;
    const QModelIndex source = FFolderModel->index(QDir::cleanPath(QFileInfo(folder).absoluteFilePath()));
    const QModelIndex index = FFolderFilter->mapFromSource(source);
    if (!index.isValid()) return false;
    // Opens the ancestors from the nearest upwards; the folder itself is not expanded.
    for (QModelIndex p = index.parent(); p.isValid(); p = p.parent()) JamShellTree1->expand(p);
    JamShellTree1->setCurrentIndex(index);
    JamShellTree1->scrollTo(index, QAbstractItemView::PositionAtCenter);
    FRevealFolder = FFolderModel->filePath(source);
    return true;
}

void TFrmMain::JamShellTree1SelectionChanged() {
    // Putting the old folder back below changes the selection again; without this flag the user
    // would be asked a second time about the same edits.
    if (FRevertingFolder) return;
    // The list still shows the folder the edits were made in: Cancel takes
    // the tree back to it.
    if (!ResolveUnsavedEdits()) {
        // FScanFolder is the folder of the last scan started. If the tree no longer has it, the
        // new selection stays while the list keeps the old files.
        const QModelIndex scanned = FFolderFilter->mapFromSource(FFolderModel->index(FScanFolder));
        if (scanned.isValid()) {
            FRevertingFolder = true;
            JamShellTree1->setCurrentIndex(scanned);
            FRevertingFolder = false;
        }
        return;
    }
    StartScan(SelectedFolder());
}

void TFrmMain::btnRescanClick() {
    // The scan empties the tag cache, so unsaved edits have to be settled before it.
    if (!ResolveUnsavedEdits()) return;
    StartScan(SelectedFolder());
}

void TFrmMain::ShowFoldersTree1Click(bool checked) { pnlLeft->setVisible(checked); }

bool TFrmMain::ScanRunning() const { return FScanner && !FScanner->Finished(); }

// Drops every cached record, edited ones included, so callers settle unsaved edits first. An empty
// folder name returns before anything is cleared.
void TFrmMain::StartScan(const QString& folder) {
    if (folder.isEmpty()) return;
    FScanFolder = folder;
    // A message meant to outlast the scan must be set after this call, as btnMoveFileToClick does.
    FStatusAfterScan.clear();
    // Stopping waits only for the walk itself; its queued reports are dropped.
    FScanner.reset();
    ClearFileList(true);
    ClearEditingPanel();
    FScanner = std::make_unique<TFileScanner>(
        folder, this, [this](const QString& fileName) { ScannerFileFound(fileName); }, [this] { ScannerFinished(); });
    FScanner->Start();
}

// Each file found goes into the cache, even one the filter hides, so that RebuildFileList can show
// it later without reading the file again.
void TFrmMain::ScannerFileFound(const QString& fileName) {
    TAudioTag tag;
    if (!FTagService->LoadTag(fileName, tag)) {
        // Discards whatever a failed load may have filled in.
        tag = TAudioTag();
        tag.FileName = fileName;  // listed with empty fields
    }
    // Tested before the insert, which would make the path look known and keep it out of the order
    // list.
    if (!FTagCache.contains(fileName)) FCacheOrder.append(fileName);
    FTagCache.insert(fileName, tag);
    if (!MatchesFilter(tag, FileNameOfPath(fileName), FFilterText)) {
        ShowScanProgress(TranslateText(QStringLiteral("Scanned: ")) + fileName);
        return;
    }
    // The row belongs to FPendingRows until FlushPendingRows hands it to the tree.
    FPendingRows.append(MakeListRow(fileName, tag));
    ShowScanProgress(TranslateText(QStringLiteral("Loaded: ")) + fileName);
}

void TFrmMain::ShowScanProgress(const QString& text) {
    FPendingStatus = text;
    // Starting a running timer again would put off its timeout with each file found, and a fast
    // scan would hold back the rows.
    if (!FListUpdateTimer->isActive()) FListUpdateTimer->start();
}

void TFrmMain::FlushPendingRows() {
    FListUpdateTimer->stop();
    if (!FPendingRows.isEmpty()) {
        lvFiles->addTopLevelItems(FPendingRows);
        // The tree owns the rows now; left in this list they would be deleted a second time by
        // ClearFileList.
        FPendingRows.clear();
    }
    if (!FPendingStatus.isEmpty()) ShowStatus(FPendingStatus);
}

void TFrmMain::ScannerFinished() {
    // Flushed first so that the count includes the last rows. It counts rows, not files: 120 files
    // found with 30 passing the filter give 30.
    FlushPendingRows();
    const int rows = lvFiles->topLevelItemCount();
    if (FStatusAfterScan.isEmpty())
        ShowStatus(TranslateFormat(QStringLiteral("Loaded %d files."), {rows}));
    else
        ShowStatus(std::exchange(FStatusAfterScan, QString()));
    emit ScanFinished(rows);
}

// ---------------------------------------------------------------------------
// The list

QIcon TFrmMain::FileIcon(const QString& path) {
    // One icon serves all files of a suffix, taken from the first one met: "a.mp3" and "b.MP3"
    // share the entry "mp3".
    const QString suffix = QFileInfo(path).suffix().toLower();
    auto it = FIconOfSuffix.constFind(suffix);
    if (it != FIconOfSuffix.constEnd()) return *it;
    if (!FIconProvider) FIconProvider = std::make_unique<QFileIconProvider>();
    const QIcon icon = FIconProvider->icon(QFileInfo(path));
    FIconOfSuffix.insert(suffix, icon);
    return icon;
}

QTreeWidgetItem* TFrmMain::MakeListRow(const QString& path, const TAudioTag& tag) {
    auto* row = new TFileListItem(path);
    row->setText(colFile, FileNameOfPath(path));
    row->setIcon(colFile, FileIcon(path));
    const QStringList texts = FileRowTexts(path, tag);
    // Column 0 holds the caption, so texts[0], the folder, goes to column 1.
    for (int i = 0; i < texts.size(); ++i) row->setText(i + 1, texts[i]);
    FRowOfPath.insert(path, row);
    return row;
}

void TFrmMain::ClearFileList(bool clearCache) {
    FListUpdateTimer->stop();
    // Pending rows are not in the tree yet, so its clear() would not free them.
    qDeleteAll(FPendingRows);
    FPendingRows.clear();
    FPendingStatus.clear();
    {
        const QSignalBlocker block(lvFiles);
        lvFiles->clear();
    }
    // The rows these pointers led to are deleted by now.
    FRowOfPath.clear();
    if (clearCache) {
        FTagCache.clear();
        FCacheOrder.clear();
        FCurrentFile.clear();
        FShownPaths.clear();
    }
}

// Rows still pending are dropped too, but their records are in the cache, so they are made anew
// here if they pass the filter.
void TFrmMain::RebuildFileList() {
    ClearFileList(false);
    QList<QTreeWidgetItem*> rows;
    for (const QString& path : std::as_const(FCacheOrder)) {
        // Relies on FCacheOrder and FTagCache holding the same paths; [] would add an empty record
        // for one that is missing.
        const TAudioTag& tag = FTagCache[path];
        if (MatchesFilter(tag, FileNameOfPath(path), FFilterText)) rows.append(MakeListRow(path, tag));
    }
    const QSignalBlocker block(lvFiles);
    lvFiles->addTopLevelItems(rows);
}

void TFrmMain::edtFilterChange(const QString& text) {
    FFilterText = FoldCaseText(text.trimmed());
    RebuildFileList();
    // The rows were replaced with the list's signals blocked, so the selection handler is called
    // by hand.
    lvFilesSelectItem();
}

bool TFrmMain::TryGetCachedTag(const QString& path, TAudioTag& tag) const {
    const auto it = FTagCache.constFind(path);
    if (it == FTagCache.constEnd()) return false;
    tag = *it;
    return true;
}

// Null for a file the filter hides; UpdateListItem accepts that.
QTreeWidgetItem* TFrmMain::FindListItem(const QString& path) const { return FRowOfPath.value(path, nullptr); }

void TFrmMain::UpdateListItem(QTreeWidgetItem* row, const TAudioTag& tag) {
    if (!row) return;
    const QStringList texts = FileRowTexts(row->data(0, TFileListItem::PathRole).toString(), tag);
    // Caption and folder stay; the tag columns are rewritten.
    for (int i = 1; i < texts.size(); ++i) row->setText(i + 1, texts[i]);
}

// Walks the rows from top to bottom, so the paths come in the order shown; RenameFromPattern
// numbers the files by it.
QStringList TFrmMain::GetSelectedFiles() const {
    QStringList paths;
    for (int i = 0; i < lvFiles->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* row = lvFiles->topLevelItem(i);
        if (!row->isSelected()) continue;
        const QString path = row->data(0, TFileListItem::PathRole).toString();
        if (!path.isEmpty()) paths << path;
    }
    return paths;
}

void TFrmMain::lvFilesColumnClick(int column) {
    // Rows still waiting would otherwise be left out of the sort.
    FlushPendingRows();
    if (column == FSortColumn)
        FSortAsc = !FSortAsc;
    else {
        FSortColumn = column;
        FSortAsc = true;
    }
    lvFiles->sortItems(FSortColumn, FSortAsc ? Qt::AscendingOrder : Qt::DescendingOrder);
    lvFiles->header()->setSortIndicatorShown(true);
    lvFiles->header()->setSortIndicator(FSortColumn, FSortAsc ? Qt::AscendingOrder : Qt::DescendingOrder);
}

