// The application's main window: folder tree, file list, editing panel,
// menus, tool bar and status bar; the settings file "set.ini"; the folder
// scans; the display of the selected files.
#pragma once

#include "app/core/AudioTag.h"
#include "app/core/FileScanner.h"
#include "app/core/TagService.h"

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
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct TFieldEditor {
        QString TAudioTag::*Member;
        QComboBox* Combo;       // one of the two is set
        QPlainTextEdit* Memo;
    };

    void CreateActions();
    void CreateMenus();
    void CreateToolBar();
    void CreatePanels();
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

    void ShowSingleTag(const TAudioTag& tag);
    void ShowMultipleTags(const QStringList& paths);
    void ShowCoverArt(const TAudioTag& tag);
    void SetEditorText(const TFieldEditor& editor, const QString& text);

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
    QAction* btnRescan = nullptr;
    QAction* ToolButton2 = nullptr;
    QMenu* Folder1 = nullptr;
    QAction* RescanFolder1 = nullptr;
    QMenu* View1 = nullptr;
    QAction* ShowFoldersTree1 = nullptr;
    QMenu* mmLanguage = nullptr;
    QActionGroup* FLanguageGroup = nullptr;
    QMenu* Help1 = nullptr;
    QAction* utorial1 = nullptr;
    QAction* ContactUs1 = nullptr;
    QAction* VisitWebsite1 = nullptr;
    QAction* About1 = nullptr;

    QSplitter* FSplitter = nullptr;
    QWidget* pnlLeft = nullptr;
    QLabel* lblFilter = nullptr;
    QLineEdit* edtFilter = nullptr;
    QTreeView* JamShellTree1 = nullptr;
    QFileSystemModel* FFolderModel = nullptr;
    QSortFilterProxyModel* FFolderFilter = nullptr;
    TCoverView* imgCover = nullptr;
    QWidget* pnlCenter = nullptr;
    QTreeWidget* lvFiles = nullptr;
    QWidget* pnlRight = nullptr;
    QLabel* lblTitle = nullptr;
    QLabel* lblArtist = nullptr;
    QLabel* lblAlbum = nullptr;
    QLabel* lblYear = nullptr;
    QLabel* lblTrack = nullptr;
    QLabel* lblGenre = nullptr;
    QLabel* lblComment = nullptr;
    QLabel* lblDisc = nullptr;
    QLabel* lblAlbumArtist = nullptr;
    QLabel* lblComposer = nullptr;
    QLabel* lblOrigArtist = nullptr;
    QLabel* lblCopyright = nullptr;
    QLabel* lblURL = nullptr;
    QLabel* lblBPM = nullptr;
    QLabel* lblEncodedBy = nullptr;
    QLabel* lblLyrics = nullptr;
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
    QString FFilterText;
    bool FUpdatingControls = false;
    bool fTagsAreChanged = false;
    bool FNeedInitDefaultColumnWidths = false;
    bool FStatusIsReady = true;  // the status bar still shows " Ready"
};
