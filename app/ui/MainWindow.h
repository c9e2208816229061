// The application's main window: folder tree, file list, editing panel,
// menus, tool bar and status bar. Its code lies beside this header by
// concern: building and translation (MainWindow.cpp), the settings file
// (MainWindowSettings.cpp), folder tree, scans and the list
// (MainWindowList.cpp), selection, editing and saving (MainWindowEditing.cpp),
// file and folder commands (MainWindowFileCommands.cpp), quick actions
// (MainWindowQuickActions.cpp) and the online lookup (MainWindowAutoTag.cpp).
#pragma once

#include "app/core/ActionPresetStore.h"
#include "app/core/AutoTagService.h"
#include "app/core/AudioTag.h"
#include "app/core/ErrorReport.h"
#include "app/core/FileScanner.h"
#include "app/core/TagEditing.h"
#include "app/core/TagService.h"
#include "app/ui/TagFieldTable.h"

#include <QHash>
#include <QMainWindow>
#include <QStringList>

#include <array>
#include <memory>

class QAction;
class QActionGroup;
class QComboBox;
class QFileIconProvider;
class QFileSystemModel;
class QLabel;
class QLineEdit;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QSortFilterProxyModel;
class QSplitter;
class QTimer;
class QToolBar;
class QTreeView;
class QTreeWidget;
class QTreeWidgetItem;
class TCoverView;

class TFrmMain : public QMainWindow {
    Q_OBJECT
public:
    enum class TAnswer { Yes, No, Cancel };

    // The tag service defaults to a new TTagService.
    explicit TFrmMain(std::shared_ptr<ITagService> tagService = nullptr, QWidget* parent = nullptr);
    // Saves the settings and stops a running scan.
    ~TFrmMain() override;

    // --- folders and scans ---
    // Stops a running scan, empties the list and the cache, and walks Folder.
    void StartScan(const QString& folder);
    // The folder selected in the tree (empty when none).
    QString SelectedFolder() const;
    // Selects a folder in the tree, which starts its scan. False when the
    // folder does not exist (the tree stays as it is).
    bool SetSelectedFolder(const QString& folder);
    bool ScanRunning() const;

    // --- list and records ---
    QStringList GetSelectedFiles() const;
    bool TryGetCachedTag(const QString& path, TAudioTag& tag) const;
    QTreeWidgetItem* FindListItem(const QString& path) const;
    void UpdateListItem(QTreeWidgetItem* row, const TAudioTag& tag);
    void RebuildFileList();
    void ClearFileList(bool clearCache);
    // Rewrites the rows of the selected files and shows them again.
    void RefreshSelection();
    QString CurrentFile() const { return FCurrentFile; }

    // --- editing, saving and undo ---
    // Save: applies pending edits to the selection, then writes every
    // modified record; failures are shown in the error report.
    void btnSaveClick();
    // Undo: puts the newest snapshot's records back and saves them.
    void ActionUndoExecute();
    // Remove tags: after a confirmation, empties the selected records and saves.
    void btnRemoveTagClick();
    // Load Cover: a picture file chosen by the user becomes the pending cover.
    void btnLoadCoverClick();
    // Clear (the cover): the pending cover is no picture at all.
    void btnClearCoverClick();
    // Play: the first selected file, through the desktop's default handler.
    void ToolButton3Click();
    // The editors hold edits that are not yet applied to the records.
    bool TagsAreChanged() const { return fTagsAreChanged; }
    qsizetype UndoCount() const { return FUndoStack.Count(); }

    // --- file and folder commands ---
    // Rename (one file, from a typed name) or Tag to Name (the selected files,
    // from a pattern of tag fields), as told by the control that sent it.
    void btnRenameFileClick(QObject* sender);
    void btnCopyFileToClick();
    void btnMoveFileToClick();
    void btnDeleteFileClick();
    void btnNewFolderClick();
    void btnRenameFolderClick();

    // --- quick actions ---
    // Runs a preset (the default one for the button, Ctrl+Q and the context
    // menu's item; the named one for a menu item) or opens the preset editor.
    void btnQuickActionsClick(QObject* sender);
    void ActionQuickActionExecute();
    TActionPresetStore* PresetStore() const { return FPresetStore.get(); }

    // --- online lookup ---
    // Auto-Tag: fills title, artist, album, album artist and year of the
    // selected files from the online database, one pick per file, then saves.
    void ToolButton1Click();

    // --- texts ---
    void ShowStatus(const QString& text);
    QString StatusText() const;
    void ApplyTranslation();
    QString AboutText() const;

    // --- settings ---
    static QString GetSettingsFileName();
    void LoadSettings();
    void SaveSettings();
    void InitDefaultColumnWidths();

signals:
    // A scan reported its end (rows now in the list).
    void ScanFinished(int rowCount);

protected:
    void showEvent(QShowEvent* event) override;
    // Unsaved edits are saved, dropped or keep the window open, as the user answers.
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

    // The window's dialogs, one place each, so that tests can answer them.
    // A question with Yes and No: true for Yes. Return presses the default
    // button (No for a question whose Yes cannot be undone).
    virtual bool AskYesNo(const QString& text, TAnswer defaultAnswer = TAnswer::Yes);
    // A question with Yes, No and Cancel.
    virtual TAnswer AskYesNoCancel(const QString& text);
    virtual void ShowInformation(const QString& text);
    virtual void ShowError(const QString& text);
    // The picture file to load as cover; empty when none was chosen.
    virtual QString ChooseCoverFile();
    // The failures of a save, in the modal error report.
    virtual void ShowErrorReport(const QList<TErrorItem>& errors);
    // Opens a file with the desktop's default handler; false when that failed.
    virtual bool OpenWithDesktop(const QString& path);
    virtual void ShowWarning(const QString& text);
    // The text-input dialog: false for Cancel.
    virtual bool InputQuery(const QString& title, const QString& prompt, QString& value);
    // The folder picker; empty when cancelled.
    virtual QString ChooseFolder(const QString& caption);
    // The preset editor on the window's store.
    virtual void ExecutePresetEditor();
    // The pick window for one file's matches: true with Pick set when one was chosen.
    virtual bool ExecuteAutoTagPick(const QString& path, const QList<TMBReleaseCandidate>& candidates,
                                    TMBReleaseCandidate& pick);

private:
    // The designed width of the folder and editing panels.
    static constexpr int SidePanelWidth = 275;

    // One editable field's controls, made from its row of TagFieldControls.
    struct TFieldEditor {
        const TTagFieldControl* Field = nullptr;
        QString TAudioTag::*Member = nullptr;
        QLabel* Label = nullptr;
        QComboBox* Combo = nullptr;  // one of the two is set
        QPlainTextEdit* Memo = nullptr;
    };

    void CreateActions();
    void CreateMenus();
    void CreateToolBar();
    void CreatePanels();
    void CreateFieldEditors(QWidget* panel);
    void CreateStatusBar();
    void SetupFileColumns();
    void BuildLanguageMenu();

    void ScannerFileFound(const QString& fileName);
    void ScannerFinished();
    // A row for the list (not yet in it), registered under its path.
    QTreeWidgetItem* MakeListRow(const QString& path, const TAudioTag& tag);
    // The scan's progress text, shown with the next batch of rows.
    void ShowScanProgress(const QString& text);
    // Puts the rows found since the last batch into the list.
    void FlushPendingRows();
    QIcon FileIcon(const QString& path);

    // Pending edits.
    void TagFieldChanged();
    TPendingEdits PendingEdits() const;
    void ApplyEditsToSelection();
    // Applies the pending edits to the files' cached records (with a snapshot first).
    void ApplyEditsToFiles(const QStringList& paths);
    // Asked when the selection changes while edits are pending.
    void AskToSavePendingEdits();
    // A mouse press on the list, before it changes the selection.
    void lvFilesMouseActivate();
    // True while the editors or the records hold changes not yet written.
    bool HasUnsavedEdits() const;
    // Empties the editors and the cover and disables them: no file is selected.
    void ClearEditingPanel();
    void PushUndoSnapshot();
    void PushUndoSnapshot(const QStringList& paths);
    void UpdateUndoEnabled();
    void ShowFileContextMenu(const QPoint& at);

    void ShowSingleTag(const TAudioTag& tag);
    void ShowMultipleTags(const QStringList& paths);
    void ShowCoverArt(const TAudioTag& tag);
    void SetEditorText(const TFieldEditor& editor, const QString& text);

    // File commands.
    void RenameSingleFile(const QString& path);
    void RenameFromPattern(const QStringList& paths);
    // A file now lives under a new path: its record, row and the editors follow.
    void FileRenamed(const QString& oldPath, const QString& newPath);
    // Before the records are read again or left behind: unsaved edits are
    // saved (Yes), dropped (No) or kept with the command not run (Cancel).
    // False for Cancel, and for a save that left records unwritten.
    bool ResolveUnsavedEdits();

    // Online lookup.
    void CreateAutoTagCommands();
    void ApplyAutoTagTranslation();

    // Quick actions.
    void BuildQuickActionsMenu();
    QAction* AddPresetMenuItem(QMenu* menu, const QString& caption, int tag, const QString& presetName);
    void ApplyPresetToSelection(const TTagActions& actions);
    void SavePresetStore();
    // Tells the user where a preset file that could not be read was put.
    void ReportPresetFileKeptAside();

    // Handlers.
    void JamShellTree1SelectionChanged();
    void edtFilterChange(const QString& text);
    void ShowFoldersTree1Click(bool checked);
    void btnRescanClick();
    void lvFilesColumnClick(int column);
    void lvFilesSelectItem();
    void LanguageMenuClick(QAction* item);
    void utorial1Click();
    void ContactUs1Click();
    void VisitWebsite1Click();
    void ToolButton2Click();

    // Controls, named as the window's parts.
    QToolBar* ToolBar1 = nullptr;
    QAction* btnNewFolder = nullptr;
    QAction* btnRenameFolder = nullptr;
    QAction* btnRescan = nullptr;
    QAction* btnQuickActions = nullptr;
    QAction* btnRenameFile = nullptr;
    QAction* btnTagToFileName = nullptr;
    QAction* btnCopyFileTo = nullptr;
    QAction* btnMoveFileTo = nullptr;
    QAction* btnDeleteFile = nullptr;
    QAction* ActionQuickAction = nullptr;
    QAction* ToolButton3 = nullptr;
    QAction* btnSave = nullptr;
    QAction* btnUndo = nullptr;
    QAction* btnRemoveTag = nullptr;
    QAction* ToolButton2 = nullptr;
    QAction* ActionUndo = nullptr;
    QMenu* Folder1 = nullptr;
    QAction* RescanFolder1 = nullptr;
    QAction* NewFolder1 = nullptr;
    QAction* RenameFolder1 = nullptr;
    QMenu* File1 = nullptr;
    QAction* RenameFile2 = nullptr;
    QAction* TagToName2 = nullptr;
    QAction* CopyFiles2 = nullptr;
    QAction* MoveFiles2 = nullptr;
    QAction* DeleteFiles2 = nullptr;
    QMenu* QuickAction2 = nullptr;
    QMenu* Tags1 = nullptr;
    QAction* SaveTag1 = nullptr;
    QAction* Remove1 = nullptr;
    QAction* UndoTag1 = nullptr;
    QMenu* PopupMenu1 = nullptr;
    QAction* Play1 = nullptr;
    QAction* RemoveTags1 = nullptr;
    QAction* QuickAction1 = nullptr;
    QAction* RenameFile1 = nullptr;
    QAction* agtoName1 = nullptr;
    QAction* CopyFiles1 = nullptr;
    QAction* MoveFiles1 = nullptr;
    QAction* DeleteFiles1 = nullptr;
    QMenu* pmQuickActions = nullptr;
    QMenu* View1 = nullptr;
    QAction* ShowFoldersTree1 = nullptr;
    QMenu* mmLanguage = nullptr;
    QActionGroup* FLanguageGroup = nullptr;
    QMenu* Help1 = nullptr;
    QAction* utorial1 = nullptr;
    QAction* ContactUs1 = nullptr;
    QAction* VisitWebsite1 = nullptr;
    QAction* About1 = nullptr;
    QAction* ToolButton1 = nullptr;  // Auto-Tag: tool bar, Tags menu (AutoTag1), context menu (AutoTag2)
    QAction* AutoTag1 = nullptr;
    QAction* AutoTag2 = nullptr;

    QSplitter* FSplitter = nullptr;
    QWidget* pnlLeft = nullptr;
    QLabel* lblFilter = nullptr;
    QLineEdit* edtFilter = nullptr;
    QTreeView* JamShellTree1 = nullptr;
    QFileSystemModel* FFolderModel = nullptr;
    QSortFilterProxyModel* FFolderFilter = nullptr;
    TCoverView* imgCover = nullptr;
    QPushButton* btnLoadCover = nullptr;
    QPushButton* btnClearCover = nullptr;
    QWidget* pnlCenter = nullptr;
    QTreeWidget* lvFiles = nullptr;
    QWidget* pnlRight = nullptr;
    QWidget* pnlTagFields = nullptr;
    std::array<TFieldEditor, 16> FEditors{};
    QLabel* StatusBar1 = nullptr;
    QLabel* lbHomepageURL = nullptr;

    // State.
    int FSortColumn = 0;
    bool FSortAsc = true;
    std::shared_ptr<ITagService> FTagService;
    QHash<QString, TAudioTag> FTagCache;
    QStringList FCacheOrder;  // the cache's enumeration order: first scanned first
    QHash<QString, QTreeWidgetItem*> FRowOfPath;
    QHash<QString, QIcon> FIconOfSuffix;  // the file icons, by lower-cased extension
    std::unique_ptr<QFileIconProvider> FIconProvider;
    QList<QTreeWidgetItem*> FPendingRows;  // found by the scan, not yet in the list
    QString FPendingStatus;
    QTimer* FListUpdateTimer = nullptr;
    std::unique_ptr<TFileScanner> FScanner;
    QString FCurrentFile;
    QString FRevealFolder;  // selected by the program; scrolled into view while the tree fills
    QString FScanFolder;    // the folder whose files the list holds
    QString FStatusAfterScan;  // a command's result, shown again when its scan ends
    bool FRevertingFolder = false;  // the tree goes back to FScanFolder
    QString FFilterText;
    bool FUpdatingControls = false;
    bool fTagsAreChanged = false;
    QStringList FShownPaths;  // the files whose fields the editors show
    bool FAskingToSave = false;
    // The cover change waiting in the panel, with the loaded picture's bytes.
    TCoverEdit FCoverEdit = TCoverEdit::Unchanged;
    QByteArray FLoadedCoverData;
    QString FLoadedCoverMime;
    TUndoStack FUndoStack;
    bool FNeedInitDefaultColumnWidths = false;
    std::unique_ptr<TActionPresetStore> FPresetStore;
    bool FStatusIsReady = true;  // the status bar still shows " Ready"
};
