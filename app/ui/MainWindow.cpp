/*
 * Builds the main window: actions, menus, tool bar, three panels and status bar, then joins their
 * signals to the window's handlers. Widgets are created without texts; one translation pass fills
 * them in and runs again after a language change, so it needs the whole window to exist. Handlers
 * reach the user through small dialog methods that wrap Qt's message boxes, file dialogs and
 * desktop services. Rows found by a folder scan wait in a pending list that a timer empties into
 * the file list, and the destructor frees what is left there. Closing is refused while edited tags
 * cannot be settled.
 */
#include "app/ui/MainWindow.h"

#include "app/core/AppPaths.h"
#include "app/core/FileList.h"
#include "app/core/IniFile.h"
#include "app/core/MakerInfo.h"
#include "app/core/Translation.h"
#include "app/ui/CoverView.h"
#include "app/ui/ErrorReportForm.h"
#include "app/ui/FileListView.h"
#include "app/ui/PresetEditor.h"

#include <QAction>
#include <QActionGroup>
#include <QBuffer>
#include <QComboBox>
#include <QDate>
#include <QDesktopServices>
#include <QCloseEvent>
#include <QEvent>
#include <QFile>
#include <QFileDialog>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSortFilterProxyModel>
#include <QSplitter>
#include <QStandardPaths>
#include <QStatusBar>
#include <QStyle>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QTreeView>
#include <QTreeWidget>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// Height of the whole cover panel, its two buttons included; the picture gets what the buttons
// leave.
constexpr int kCoverPanelHeight = 200;
// Rows and the progress text of a running scan reach the list in batches this
// often: appending rows one by one relays out the whole list each time.
constexpr int kListUpdateInterval = 100;  // ms

// Hides folders named like archives (.zip, .rar), which some systems show as folders.
class TFolderFilter : public QSortFilterProxyModel {
public:
    using QSortFilterProxyModel::QSortFilterProxyModel;

protected:
    // The test looks only at the text from the last dot on, in lower case: "Songs.ZIP" gives
    // ".zip" and is hidden, "Live.zip.old" gives ".old" and stays, and a name without a dot stays.
    // A hidden folder takes its subfolders out of the tree with it.
    bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override {
        // Row and parent are in the source model's terms, so the index must come from
        // sourceModel() and not from this proxy.
        const QModelIndex index = sourceModel()->index(sourceRow, 0, sourceParent);
        const QString name = index.data(Qt::DisplayRole).toString();
        const qsizetype dot = name.lastIndexOf(u'.');
        if (dot < 0) return true;
        const QString ext = name.mid(dot).toLower();
        return ext != u".zip" && ext != u".rar";
    }
};

// Makes a label owned by its parent. It has no text yet; ApplyTranslation sets it, so a label made
// here stays blank until it is added there too.
QLabel* MakeLabel(const QString& name, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setObjectName(name);
    return label;
}

}  // namespace

// The order of the steps matters. Menus and tool bar use actions made by CreateActions, the column
// set-up needs the list made by CreatePanels, and the update timer must exist before LoadSettings,
// which can already start a scan. A null tagService is allowed.
TFrmMain::TFrmMain(std::shared_ptr<ITagService> tagService, QWidget* parent)
    : QMainWindow(parent), FTagService(std::move(tagService)) {
    setObjectName(QStringLiteral("FrmMain"));
    setWindowTitle(ApplicationTitle + u' ' + ApplicationVersion);
    EnsureSettingsFolder();
    // Tests the member and not the parameter, which is empty after the move. A caller that passes
    // no service gets a TTagService.
    if (!FTagService) FTagService = std::make_shared<TTagService>();

    CreateActions();
    CreateMenus();
    CreateToolBar();
    CreatePanels();
    CreateStatusBar();
    CreateAutoTagCommands();
    // CreatePanels splits the same 1100 pixels among its panels, so the two numbers belong
    // together.
    resize(1100, 700);

    FListUpdateTimer = new QTimer(this);
    // One start gives one flush; later rows need the timer started again. An idle window therefore
    // has no timer running.
    FListUpdateTimer->setSingleShot(true);
    FListUpdateTimer->setInterval(kListUpdateInterval);
    connect(FListUpdateTimer, &QTimer::timeout, this, &TFrmMain::FlushPendingRows);

    // File name, ascending. Set ahead of LoadSettings so that a scan started there finds a valid
    // sort column and direction.
    FSortColumn = 0;
    FSortAsc = true;
    SetupFileColumns();

    // Settings (selecting the stored folder starts the first scan); a first
    // start opens maximised.
    LoadSettings();
    // OR-ing the flag in keeps the other window state bits as they are.
    if (FNeedInitDefaultColumnWidths) setWindowState(windowState() | Qt::WindowMaximized);

    // The presets; a file that cannot be written does not stop the window.
    FPresetStore = std::make_unique<TActionPresetStore>(PresetsFileName());
    // KeptAsideFileName is asked only after this call. The zero timer then holds the message back
    // until the event loop runs, so no modal box opens in the middle of the constructor.
    FPresetStore->Load();
    // Once the window is there to own the message.
    if (!FPresetStore->KeptAsideFileName().isEmpty())
        QTimer::singleShot(0, this, &TFrmMain::ReportPresetFileKeptAside);
    // The store has to exist by now. The translation comes after both menus, as it is the step
    // that gives the window its texts.
    BuildQuickActionsMenu();
    BuildLanguageMenu();
    ApplyTranslation();
    // With a file already selected the panel is left alone; clearing it then would wipe the values
    // on show.
    if (GetSelectedFiles().isEmpty()) ClearEditingPanel();
}

TFrmMain::~TFrmMain() {
    // Comes first, while the members and child widgets are all alive. The widgets themselves go
    // later, in the base class destructor.
    SaveSettings();
    // The scan ends before the window's parts go; its queued reports are dropped.
    FScanner.reset();
    // Rows found by the scan but not yet put into the list belong to nobody else.
    qDeleteAll(FPendingRows);
    // Leaves no dangling pointers behind for anything that runs during the rest of the
    // destruction.
    FPendingRows.clear();
}

// ---------------------------------------------------------------------------
// Building the window

void TFrmMain::CreateActions() {
    // Makes an action owned by the window, with an icon and an object name. Text and tool tip stay
    // empty until ApplyTranslation.
    const auto action = [this](QStyle::StandardPixmap icon, const char* name) {
        auto* a = new QAction(style()->standardIcon(icon), QString(), this);
        a->setObjectName(QString::fromLatin1(name));
        return a;
    };
    btnNewFolder = action(QStyle::SP_FileDialogNewFolder, "btnNewFolder");
    connect(btnNewFolder, &QAction::triggered, this, &TFrmMain::btnNewFolderClick);
    btnRenameFolder = action(QStyle::SP_DirIcon, "btnRenameFolder");
    connect(btnRenameFolder, &QAction::triggered, this, &TFrmMain::btnRenameFolderClick);
    btnQuickActions = action(QStyle::SP_CommandLink, "btnQuickActions");
    connect(btnQuickActions, &QAction::triggered, this, [this] { btnQuickActionsClick(btnQuickActions); });
    btnRenameFile = action(QStyle::SP_FileIcon, "btnRenameFile");
    // This button and btnTagToFileName share one handler, which gets the triggered action as its
    // argument and can tell the two apart by it. A lambda is needed because triggered passes a
    // checked flag and not the sender.
    connect(btnRenameFile, &QAction::triggered, this, [this] { btnRenameFileClick(btnRenameFile); });
    btnTagToFileName = action(QStyle::SP_FileDialogListView, "btnTagToFileName");
    connect(btnTagToFileName, &QAction::triggered, this, [this] { btnRenameFileClick(btnTagToFileName); });
    btnCopyFileTo = action(QStyle::SP_FileLinkIcon, "btnCopyFileTo");
    connect(btnCopyFileTo, &QAction::triggered, this, &TFrmMain::btnCopyFileToClick);
    btnMoveFileTo = action(QStyle::SP_ArrowForward, "btnMoveFileTo");
    connect(btnMoveFileTo, &QAction::triggered, this, &TFrmMain::btnMoveFileToClick);
    btnDeleteFile = action(QStyle::SP_TrashIcon, "btnDeleteFile");
    connect(btnDeleteFile, &QAction::triggered, this, &TFrmMain::btnDeleteFileClick);
    // Ctrl+Q runs the default preset.
    ActionQuickAction = new QAction(this);
    ActionQuickAction->setObjectName(QStringLiteral("ActionQuickAction"));
    ActionQuickAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    // The key works while this window is active, whichever of its widgets has the focus.
    ActionQuickAction->setShortcutContext(Qt::WindowShortcut);
    connect(ActionQuickAction, &QAction::triggered, this, &TFrmMain::ActionQuickActionExecute);
    // The action is in no menu and on no tool bar. Being a child of the window is not enough for a
    // shortcut: without this call Ctrl+Q would do nothing.
    addAction(ActionQuickAction);

    btnRescan = new QAction(style()->standardIcon(QStyle::SP_BrowserReload), QString(), this);
    btnRescan->setObjectName(QStringLiteral("btnRescan"));
    connect(btnRescan, &QAction::triggered, this, &TFrmMain::btnRescanClick);

    ToolButton3 = new QAction(style()->standardIcon(QStyle::SP_MediaPlay), QString(), this);
    ToolButton3->setObjectName(QStringLiteral("ToolButton3"));
    connect(ToolButton3, &QAction::triggered, this, &TFrmMain::ToolButton3Click);

    btnSave = new QAction(style()->standardIcon(QStyle::SP_DialogSaveButton), QString(), this);
    btnSave->setObjectName(QStringLiteral("btnSave"));
    connect(btnSave, &QAction::triggered, this, &TFrmMain::btnSaveClick);

    // The Undo button and menu item run the undo action.
    ActionUndo = new QAction(this);
    ActionUndo->setObjectName(QStringLiteral("ActionUndo"));
    connect(ActionUndo, &QAction::triggered, this, &TFrmMain::ActionUndoExecute);
    btnUndo = new QAction(style()->standardIcon(QStyle::SP_ArrowBack), QString(), this);
    btnUndo->setObjectName(QStringLiteral("btnUndo"));
    // The button forwards to ActionUndo instead of calling the handler, as UndoTag1 does in the
    // menu, so both go through the one action.
    connect(btnUndo, &QAction::triggered, ActionUndo, &QAction::trigger);

    btnRemoveTag = new QAction(style()->standardIcon(QStyle::SP_DialogDiscardButton), QString(), this);
    btnRemoveTag->setObjectName(QStringLiteral("btnRemoveTag"));
    connect(btnRemoveTag, &QAction::triggered, this, &TFrmMain::btnRemoveTagClick);

    ToolButton2 = new QAction(style()->standardIcon(QStyle::SP_MessageBoxInformation), QString(), this);
    ToolButton2->setObjectName(QStringLiteral("ToolButton2"));
    connect(ToolButton2, &QAction::triggered, this, &TFrmMain::ToolButton2Click);
}

void TFrmMain::CreateMenus() {
    // Menus and items start with empty titles, which ApplyTranslation fills. The Undo item
    // connects to ActionUndo, so CreateActions must have run before.
    Folder1 = menuBar()->addMenu(QString());
    Folder1->setObjectName(QStringLiteral("Folder1"));
    RescanFolder1 = Folder1->addAction(QString(), this, &TFrmMain::btnRescanClick);
    RescanFolder1->setObjectName(QStringLiteral("RescanFolder1"));
    Folder1->addSeparator();
    NewFolder1 = Folder1->addAction(QString(), this, &TFrmMain::btnNewFolderClick);
    NewFolder1->setObjectName(QStringLiteral("NewFolder1"));
    RenameFolder1 = Folder1->addAction(QString(), this, &TFrmMain::btnRenameFolderClick);
    RenameFolder1->setObjectName(QStringLiteral("RenameFolder1"));

    // Adds an item that hands itself to its handler as the sender. The lambda captures the action
    // and the handler by value because the connection outlives this method; a reference to either
    // would dangle.
    const auto item = [this](QMenu* menu, const char* name, auto handler) {
        QAction* a = menu->addAction(QString());
        a->setObjectName(QString::fromLatin1(name));
        connect(a, &QAction::triggered, this, [this, a, handler] { handler(a); });
        return a;
    };
    const auto rename = [this](QObject* sender) { btnRenameFileClick(sender); };
    // Copy, move and remove have no use for the sender; they take it only to fit the helper's
    // call.
    const auto copy = [this](QObject*) { btnCopyFileToClick(); };
    const auto move = [this](QObject*) { btnMoveFileToClick(); };
    const auto remove = [this](QObject*) { btnDeleteFileClick(); };
    File1 = menuBar()->addMenu(QString());
    File1->setObjectName(QStringLiteral("File1"));
    RenameFile2 = item(File1, "RenameFile2", rename);
    // Shortcuts sit on the menu bar's items, and their twins in PopupMenu1 have none. Qt treats a
    // key shared by two active actions as ambiguous and triggers neither.
    RenameFile2->setShortcut(QKeySequence(Qt::Key_F2));
    TagToName2 = item(File1, "TagToName2", rename);
    File1->addSeparator();
    CopyFiles2 = item(File1, "CopyFiles2", copy);
    MoveFiles2 = item(File1, "MoveFiles2", move);
    DeleteFiles2 = item(File1, "DeleteFiles2", remove);

    Tags1 = menuBar()->addMenu(QString());
    Tags1->setObjectName(QStringLiteral("Tags1"));
    SaveTag1 = Tags1->addAction(QString(), this, &TFrmMain::btnSaveClick);
    SaveTag1->setObjectName(QStringLiteral("SaveTag1"));
    SaveTag1->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_S));
    Remove1 = Tags1->addAction(QString(), this, &TFrmMain::btnRemoveTagClick);
    Remove1->setObjectName(QStringLiteral("Remove1"));
    Remove1->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_R));
    UndoTag1 = Tags1->addAction(QString(), ActionUndo, &QAction::trigger);
    UndoTag1->setObjectName(QStringLiteral("UndoTag1"));
    // While a text editor has the focus, Qt lets it take Ctrl+Z for its own typing, so the key
    // reaches this item only when the focus is elsewhere, such as in the file list.
    UndoTag1->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Z));
    Tags1->addSeparator();
    QuickAction2 = Tags1->addMenu(QString());
    QuickAction2->setObjectName(QStringLiteral("QuickAction2"));

    // A free-standing menu, owned by the window but not part of the menu bar. The list's context
    // menu signal is handled in ShowFileContextMenu.
    PopupMenu1 = new QMenu(this);
    PopupMenu1->setObjectName(QStringLiteral("PopupMenu1"));
    Play1 = PopupMenu1->addAction(QString(), this, &TFrmMain::ToolButton3Click);
    Play1->setObjectName(QStringLiteral("Play1"));
    PopupMenu1->addSeparator();
    RemoveTags1 = PopupMenu1->addAction(QString(), this, &TFrmMain::btnRemoveTagClick);
    RemoveTags1->setObjectName(QStringLiteral("RemoveTags1"));
    QuickAction1 = item(PopupMenu1, "QuickAction1", [this](QObject* sender) { btnQuickActionsClick(sender); });
    PopupMenu1->addSeparator();
    RenameFile1 = item(PopupMenu1, "RenameFile1", rename);
    agtoName1 = item(PopupMenu1, "agtoName1", rename);
    PopupMenu1->addSeparator();
    CopyFiles1 = item(PopupMenu1, "CopyFiles1", copy);
    MoveFiles1 = item(PopupMenu1, "MoveFiles1", move);
    DeleteFiles1 = item(PopupMenu1, "DeleteFiles1", remove);

    View1 = menuBar()->addMenu(QString());
    View1->setObjectName(QStringLiteral("View1"));
    ShowFoldersTree1 = View1->addAction(QString());
    ShowFoldersTree1->setObjectName(QStringLiteral("ShowFoldersTree1"));
    ShowFoldersTree1->setCheckable(true);
    ShowFoldersTree1->setChecked(true);
    // Connected to triggered and not to toggled: a setChecked call from code changes the mark
    // without running the handler.
    connect(ShowFoldersTree1, &QAction::triggered, this, &TFrmMain::ShowFoldersTree1Click);
    View1->addSeparator();
    mmLanguage = View1->addMenu(QString());
    mmLanguage->setObjectName(QStringLiteral("mmLanguage"));
    FLanguageGroup = new QActionGroup(this);
    FLanguageGroup->setExclusive(true);
    // One connection serves all languages. BuildLanguageMenu adds the items to the group later,
    // and the signal brings the chosen one along.
    connect(FLanguageGroup, &QActionGroup::triggered, this, &TFrmMain::LanguageMenuClick);

    Help1 = menuBar()->addMenu(QString());
    Help1->setObjectName(QStringLiteral("Help1"));
    utorial1 = Help1->addAction(QString(), this, &TFrmMain::utorial1Click);
    utorial1->setObjectName(QStringLiteral("utorial1"));
    Help1->addSeparator();
    ContactUs1 = Help1->addAction(QString(), this, &TFrmMain::ContactUs1Click);
    ContactUs1->setObjectName(QStringLiteral("ContactUs1"));
    VisitWebsite1 = Help1->addAction(QString(), this, &TFrmMain::VisitWebsite1Click);
    VisitWebsite1->setObjectName(QStringLiteral("VisitWebsite1"));
    Help1->addSeparator();
    About1 = Help1->addAction(QString(), this, &TFrmMain::ToolButton2Click);
    About1->setObjectName(QStringLiteral("About1"));
}

void TFrmMain::CreateToolBar() {
    ToolBar1 = addToolBar(QStringLiteral("ToolBar1"));
    ToolBar1->setObjectName(QStringLiteral("ToolBar1"));
    ToolBar1->setMovable(false);
    ToolBar1->setIconSize(QSize(24, 24));
    // The texts given to the actions are thus not drawn on the buttons; the user sees them as tool
    // tips.
    ToolBar1->setToolButtonStyle(Qt::ToolButtonIconOnly);
    ToolBar1->addAction(btnNewFolder);
    ToolBar1->addAction(btnRenameFolder);
    ToolBar1->addAction(btnRescan);
    ToolBar1->addSeparator();
    ToolBar1->addAction(ToolButton3);
    ToolBar1->addAction(btnSave);
    ToolBar1->addAction(btnUndo);
    ToolBar1->addAction(btnRemoveTag);
    ToolBar1->addAction(btnQuickActions);
    // A click runs the default preset; the arrow opens the menu of presets.
    if (auto* button = qobject_cast<QToolButton*>(ToolBar1->widgetForAction(btnQuickActions)))
        button->setPopupMode(QToolButton::MenuButtonPopup);
    ToolBar1->addSeparator();
    ToolBar1->addAction(btnRenameFile);
    ToolBar1->addAction(btnTagToFileName);
    ToolBar1->addAction(btnCopyFileTo);
    ToolBar1->addAction(btnMoveFileTo);
    ToolBar1->addAction(btnDeleteFile);
    ToolBar1->addSeparator();
    ToolBar1->addAction(ToolButton2);
    // Runs at the end, when the undo action, its button and its menu item have all been made.
    UpdateUndoEnabled();
}

void TFrmMain::CreatePanels() {
    // Builds the three panels side by side. CreateFieldEditors fills the right one, which has to
    // be the scroll area's widget by then.
    FSplitter = new QSplitter(Qt::Horizontal, this);
    FSplitter->setObjectName(QStringLiteral("SplitterLeft"));
    // A panel can be dragged down to its minimum width but not to nothing.
    FSplitter->setChildrenCollapsible(false);
    setCentralWidget(FSplitter);

    // Left: filter, folder tree, cover.
    pnlLeft = new QWidget(FSplitter);
    pnlLeft->setObjectName(QStringLiteral("pnlLeft"));
    auto* left = new QVBoxLayout(pnlLeft);
    left->setContentsMargins(4, 4, 0, 4);
    left->setSpacing(4);
    auto* pnlFilter = new QWidget(pnlLeft);
    pnlFilter->setObjectName(QStringLiteral("pnlFilter"));
    auto* filterRow = new QHBoxLayout(pnlFilter);
    filterRow->setContentsMargins(0, 0, 0, 0);
    lblFilter = MakeLabel(QStringLiteral("lblFilter"), pnlFilter);
    edtFilter = new QLineEdit(pnlFilter);
    edtFilter->setObjectName(QStringLiteral("edtFilter"));
    edtFilter->setClearButtonEnabled(true);
    lblFilter->setBuddy(edtFilter);
    filterRow->addWidget(lblFilter);
    filterRow->addWidget(edtFilter, 1);
    connect(edtFilter, &QLineEdit::textChanged, this, &TFrmMain::edtFilterChange);
    left->addWidget(pnlFilter);

    FFolderModel = new QFileSystemModel(this);
    // Folders only, hidden ones included, without "." and "..". The Drives flag keeps the drive
    // letters on Windows.
    FFolderModel->setFilter(QDir::AllDirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::Drives);
    // Starts the model's reading of the file system, which goes on in the background. It does not
    // narrow the view, which still shows the tree from its top.
    FFolderModel->setRootPath(QStringLiteral("/"));
    FFolderFilter = new TFolderFilter(this);
    FFolderFilter->setSourceModel(FFolderModel);
    JamShellTree1 = new QTreeView(pnlLeft);
    JamShellTree1->setObjectName(QStringLiteral("JamShellTree1"));
    // The tree's indexes belong to the proxy. Code that asks FFolderModel about one must map it to
    // the source first, and map the other way before selecting.
    JamShellTree1->setModel(FFolderFilter);
    JamShellTree1->setHeaderHidden(true);
    // Column 0 holds the name; the size, type and date columns after it are hidden.
    for (int c = 1; c < FFolderModel->columnCount(); ++c) JamShellTree1->hideColumn(c);
    JamShellTree1->setSelectionBehavior(QAbstractItemView::SelectRows);
    JamShellTree1->setSelectionMode(QAbstractItemView::SingleSelection);
    JamShellTree1->setEditTriggers(QAbstractItemView::NoEditTriggers);
    JamShellTree1->setUniformRowHeights(true);
    // Must follow setModel, which gives the view a new selection model. Setting another model
    // later would lose this connection.
    connect(JamShellTree1->selectionModel(), &QItemSelectionModel::currentChanged, this,
            &TFrmMain::JamShellTree1SelectionChanged);
    // The folders above a selection fill in the background; once the folder
    // holding it is read, the selection is scrolled into view again.
    connect(FFolderModel, &QFileSystemModel::directoryLoaded, this, [this](const QString& path) {
        // Empty means that no selection waits to be shown, so folders read while the user browses
        // do not move the tree.
        if (FRevealFolder.isEmpty()) return;
        JamShellTree1->scrollTo(JamShellTree1->currentIndex(), QAbstractItemView::PositionAtCenter);
        // Cleared after the scroll, so the last awaited folder still brings the selection into
        // view. Loads of other folders scroll too but leave the wait in place.
        if (path == FolderOfPath(FRevealFolder)) FRevealFolder.clear();
    });
    left->addWidget(JamShellTree1, 1);

    auto* pnlCover = new QWidget(pnlLeft);
    pnlCover->setObjectName(QStringLiteral("pnlCover"));
    pnlCover->setFixedHeight(kCoverPanelHeight);
    auto* coverLayout = new QVBoxLayout(pnlCover);
    coverLayout->setContentsMargins(0, 0, 0, 0);
    imgCover = new TCoverView(pnlCover);
    imgCover->setObjectName(QStringLiteral("imgCover"));
    coverLayout->addWidget(imgCover, 1);
    auto* coverButtons = new QHBoxLayout;
    btnLoadCover = new QPushButton(pnlCover);
    btnLoadCover->setObjectName(QStringLiteral("btnLoadCover"));
    btnClearCover = new QPushButton(pnlCover);
    btnClearCover->setObjectName(QStringLiteral("btnClearCover"));
    coverButtons->addWidget(btnLoadCover, 1);
    coverButtons->addWidget(btnClearCover, 1);
    coverLayout->addLayout(coverButtons);
    connect(btnLoadCover, &QPushButton::clicked, this, &TFrmMain::btnLoadCoverClick);
    connect(btnClearCover, &QPushButton::clicked, this, &TFrmMain::btnClearCoverClick);
    left->addWidget(pnlCover);

    // Centre: the file list.
    pnlCenter = new QWidget(FSplitter);
    pnlCenter->setObjectName(QStringLiteral("pnlCenter"));
    auto* center = new QVBoxLayout(pnlCenter);
    center->setContentsMargins(0, 4, 0, 4);
    lvFiles = new QTreeWidget(pnlCenter);
    lvFiles->setObjectName(QStringLiteral("lvFiles"));
    // These settings turn the tree widget into a flat table: no branch marks, no indent, no
    // expanding. Uniform row heights let Qt measure one row instead of all, which counts in a long
    // list.
    lvFiles->setRootIsDecorated(false);
    lvFiles->setIndentation(0);
    lvFiles->setUniformRowHeights(true);
    lvFiles->setItemsExpandable(false);
    lvFiles->setSelectionMode(QAbstractItemView::ExtendedSelection);
    lvFiles->setSelectionBehavior(QAbstractItemView::SelectRows);
    lvFiles->setEditTriggers(QAbstractItemView::NoEditTriggers);
    lvFiles->setAllColumnsShowFocus(true);
    // The delegate paints the row backgrounds itself, by row parity and selection.
    lvFiles->setAlternatingRowColors(false);
    lvFiles->setSortingEnabled(false);  // rows are sorted once per header click
    lvFiles->setIconSize(QSize(16, 16));
    // A view does not own its delegate, so the list is given as the parent to have it deleted with
    // the list.
    lvFiles->setItemDelegate(new TFileRowDelegate(lvFiles));
    lvFiles->header()->setSectionsClickable(true);
    // Columns keep their places, so the position on screen and the column number used for sorting
    // stay the same.
    lvFiles->header()->setSectionsMovable(false);
    lvFiles->header()->setStretchLastSection(false);
    connect(lvFiles->header(), &QHeaderView::sectionClicked, this, &TFrmMain::lvFilesColumnClick);
    connect(lvFiles, &QTreeWidget::itemSelectionChanged, this, &TFrmMain::lvFilesSelectItem);
    lvFiles->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(lvFiles, &QWidget::customContextMenuRequested, this, &TFrmMain::ShowFileContextMenu);
    // Mouse presses go to the viewport and not to the list itself, so the filter has to sit there.
    // eventFilter compares with this same object.
    lvFiles->viewport()->installEventFilter(this);
    center->addWidget(lvFiles);

    // Right: the editing panel.
    auto* scroll = new QScrollArea(FSplitter);
    scroll->setObjectName(QStringLiteral("pnlRight"));
    // The panel follows the area's width and height. Once the editors' minimum heights no longer
    // fit, it scrolls instead of squeezing them.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    pnlRight = scroll;
    pnlTagFields = new QWidget(scroll);
    pnlTagFields->setObjectName(QStringLiteral("pnlTagFields"));
    scroll->setWidget(pnlTagFields);
    CreateFieldEditors(pnlTagFields);

    // The widgets already joined the splitter when they were created as its children. Adding them
    // again moves them into this order, and the stretch factors below count on indexes 0, 1 and 2.
    FSplitter->addWidget(pnlLeft);
    FSplitter->addWidget(pnlCenter);
    FSplitter->addWidget(scroll);
    FSplitter->setStretchFactor(0, 0);
    // Only the centre takes part in a change of the window's width; the side panels keep theirs.
    FSplitter->setStretchFactor(1, 1);
    FSplitter->setStretchFactor(2, 0);
    // The centre gets what two side panels leave of the window's first width of 1100. The splitter
    // scales the numbers if the real width differs.
    FSplitter->setSizes({SidePanelWidth, 1100 - 2 * SidePanelWidth, SidePanelWidth});
}

void TFrmMain::CreateFieldEditors(QWidget* panel) {
    // Builds one label and one editor for each entry of TagFieldControls. Entry i of FEditors
    // belongs to entry i of the table, so FEditors needs at least as many places.
    auto* fields = new QVBoxLayout(panel);
    fields->setContentsMargins(6, 4, 6, 4);
    fields->setSpacing(3);
    // Neighbours of one place share a layout, opened by the first of them.
    QHBoxLayout* row = nullptr;
    QGridLayout* columns = nullptr;
    QFormLayout* form = nullptr;
    int column = 0;
    TFieldPlace previous = TFieldPlace::Stacked;
    for (std::size_t i = 0; i < TagFieldControls.size(); ++i) {
        const TTagFieldControl& field = TagFieldControls[i];
        TFieldEditor& editor = FEditors[i];
        // Points into the table instead of copying; ApplyTranslation later reads the caption
        // through it.
        editor.Field = &field;
        editor.Member = field.Member;
        editor.Label = MakeLabel(QString::fromLatin1(field.LabelName), panel);
        QWidget* widget = nullptr;
        // Each field gets either a Memo or a Combo. Code that reads an editor must look at which
        // of the two it has.
        if (field.Memo) {
            editor.Memo = new QPlainTextEdit(panel);
            editor.Memo->setMinimumHeight(field.MinHeight);
            // Tab moves on to the next field instead of putting a tab character into the text.
            editor.Memo->setTabChangesFocus(true);
            // Like editTextChanged below, this signal comes for changes made by code as well as
            // for typing, so filling the panel also calls TagFieldChanged.
            connect(editor.Memo, &QPlainTextEdit::textChanged, this, &TFrmMain::TagFieldChanged);
            widget = editor.Memo;
        } else {
            editor.Combo = new QComboBox(panel);
            editor.Combo->setEditable(true);
            // Pressing Enter does not add the typed text to the drop-down list.
            editor.Combo->setInsertPolicy(QComboBox::NoInsert);
            // The width asked for comes from the four characters set below and not from the
            // longest entry, so a long entry cannot widen the panel.
            editor.Combo->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
            editor.Combo->setMinimumContentsLength(4);
            connect(editor.Combo, &QComboBox::editTextChanged, this, &TFrmMain::TagFieldChanged);
            widget = editor.Combo;
        }
        widget->setObjectName(QString::fromLatin1(field.EditorName));
        editor.Label->setBuddy(widget);

        // A run of neighbours with the same place shares one container. Row, Row, Stacked, Row
        // opens at the first, third and fourth field, so the last one gets a new line of its own.
        // This also means that row, columns and form are set before their first use.
        const bool opens = i == 0 || field.Place != previous;
        previous = field.Place;
        switch (field.Place) {
            case TFieldPlace::Row:
                if (opens) {
                    row = new QHBoxLayout;
                    fields->addLayout(row);
                } else {
                    // Sets a field apart from the one before it on the same line.
                    row->addSpacing(8);
                }
                row->addWidget(editor.Label);
                row->addWidget(widget, field.Stretch);
                break;
            case TFieldPlace::Stacked:
                // A little air above a memo, except at the very top of the panel.
                if (field.Memo && i > 0) fields->addSpacing(4);
                fields->addWidget(editor.Label);
                fields->addWidget(widget, field.Stretch);
                break;
            case TFieldPlace::Columns: {
                if (opens) {
                    columns = new QGridLayout;
                    columns->setContentsMargins(0, 0, 0, 0);
                    columns->setVerticalSpacing(3);
                    fields->addLayout(columns);
                    // Each run counts from 0 again. Three fields take columns 0, 1 and 2, with the
                    // labels in grid row 0 and the editors below them in row 1.
                    column = 0;
                }
                columns->addWidget(editor.Label, 0, column);
                columns->addWidget(widget, 1, column);
                columns->setColumnStretch(column, field.Stretch);
                ++column;
                break;
            }
            case TFieldPlace::Form:
                if (opens) {
                    fields->addSpacing(4);
                    form = new QFormLayout;
                    form->setContentsMargins(0, 0, 0, 0);
                    form->setVerticalSpacing(3);
                    // Set by hand because the default depends on the platform's style, and some
                    // styles keep the fields at their preferred width.
                    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
                    fields->addLayout(form);
                }
                form->addRow(editor.Label, widget);
                break;
        }
    }
}

void TFrmMain::CreateStatusBar() {
    StatusBar1 = new QLabel(this);
    StatusBar1->setObjectName(QStringLiteral("StatusBar1"));
    // File names in the text are shown as written, even when they look like markup.
    StatusBar1->setTextFormat(Qt::PlainText);
    // Without this a label asks for the width of its whole text, and a long message would keep the
    // window from being made narrower.
    StatusBar1->setMinimumWidth(1);
    statusBar()->addWidget(StatusBar1, 1);
    statusBar()->setSizeGripEnabled(true);

    lbHomepageURL = new QLabel(this);
    lbHomepageURL->setObjectName(QStringLiteral("lbHomepageURL"));
    lbHomepageURL->setTextFormat(Qt::PlainText);
    lbHomepageURL->setText(MakerWebsiteDisplay());
    lbHomepageURL->setCursor(Qt::PointingHandCursor);
    lbHomepageURL->setContentsMargins(0, 0, 15, 0);
    // Works on a copy of the palette. The label draws its text in the WindowText colour, so that
    // role takes the link colour.
    QPalette palette = lbHomepageURL->palette();
    palette.setColor(QPalette::WindowText, palette.color(QPalette::Link));
    lbHomepageURL->setPalette(palette);
    // A QLabel has no signal for hovering or for a plain click; eventFilter handles both.
    lbHomepageURL->installEventFilter(this);
    // A permanent widget stays at the right end and is not covered by temporary status messages.
    statusBar()->addPermanentWidget(lbHomepageURL);
}

void TFrmMain::SetupFileColumns() {
    lvFiles->setColumnCount(kFileColumnCount);
    // The titles go in untranslated here; ApplyTranslation replaces them.
    lvFiles->setHeaderLabels(FileColumnTitles());
    lvFiles->header()->setSortIndicatorShown(false);
}

void TFrmMain::BuildLanguageMenu() {
    // Meant to run once: a second call would add the languages again. The names come straight from
    // the table, so ApplyTranslation leaves them alone.
    const TTranslationTable& table = TranslationTable();
    for (qsizetype i = 0; i < table.size(); ++i) {
        QAction* item = mmLanguage->addAction(table[i][0]);
        item->setCheckable(true);
        // The row number in the table; LanguageMenuClick passes it on to SelectLanguage.
        item->setData(static_cast<int>(i));
        item->setChecked(i == CurrentLanguageIndex());
        FLanguageGroup->addAction(item);
    }
}

// ---------------------------------------------------------------------------
// Texts

void TFrmMain::ApplyTranslation() {
    // Each text is looked up from its English original and not from what is on screen, so this can
    // run again after every change of language. A new menu item, button or label needs a line here
    // or it stays blank.
    Folder1->setTitle(TranslateText(QStringLiteral("Folder")));
    RescanFolder1->setText(TranslateText(QStringLiteral("Rescan")));
    NewFolder1->setText(TranslateText(QStringLiteral("New...")));
    RenameFolder1->setText(TranslateText(QStringLiteral("Rename...")));
    File1->setTitle(TranslateText(QStringLiteral("File")));
    RenameFile2->setText(TranslateText(QStringLiteral("Rename...")));
    TagToName2->setText(TranslateText(QStringLiteral("Tag to Name...")));
    CopyFiles2->setText(TranslateText(QStringLiteral("Copy File(s)...")));
    MoveFiles2->setText(TranslateText(QStringLiteral("Move File(s)...")));
    DeleteFiles2->setText(TranslateText(QStringLiteral("Delete File(s)...")));
    Tags1->setTitle(TranslateText(QStringLiteral("Tags")));
    SaveTag1->setText(TranslateText(QStringLiteral("Save")));
    Remove1->setText(TranslateText(QStringLiteral("Remove")));
    UndoTag1->setText(TranslateText(QStringLiteral("Undo")));
    // The shortcut is written into the title because it belongs to ActionQuickAction, and a
    // submenu does not show a key of its own.
    QuickAction2->setTitle(TranslateText(QStringLiteral("Quick Action")) + QStringLiteral(" [Ctrl+Q]"));
    View1->setTitle(TranslateText(QStringLiteral("View")));
    ShowFoldersTree1->setText(TranslateText(QStringLiteral("Show Folders Tree")));
    mmLanguage->setTitle(TranslateText(QStringLiteral("Language")));
    Help1->setTitle(TranslateText(QStringLiteral("Help")));
    utorial1->setText(TranslateText(QStringLiteral("Tutorial")));
    ContactUs1->setText(TranslateText(QStringLiteral("Contact Us")));
    VisitWebsite1->setText(TranslateText(QStringLiteral("Visit Website")));
    About1->setText(TranslateText(QStringLiteral("About...")));

    btnRescan->setText(TranslateText(QStringLiteral("Rescan")));
    btnRescan->setToolTip(TranslateText(QStringLiteral("Rescan")));
    // The text and the tool tip of these buttons are the same.
    const std::pair<QAction*, const char*> hints[] = {
        {btnNewFolder, "New folder..."},         {btnRenameFolder, "Rename..."},
        {ToolButton3, "Play Audio"},             {btnSave, "Save Tags"},
        {btnUndo, "Undo"},                       {btnRemoveTag, "Remove Tags"},
        {btnQuickActions, "Quick Action"},       {btnRenameFile, "Rename File..."},
        {btnTagToFileName, "Tag to Name..."},    {btnCopyFileTo, "Copy File(s)..."},
        {btnMoveFileTo, "Move File(s)..."},      {btnDeleteFile, "Delete File(s)..."}};
    for (const auto& [button, hint] : hints) {
        button->setText(TranslateText(QString::fromLatin1(hint)));
        button->setToolTip(TranslateText(QString::fromLatin1(hint)));
    }
    Play1->setText(TranslateText(QStringLiteral("Play")));
    RemoveTags1->setText(TranslateText(QStringLiteral("Remove Tags")));
    QuickAction1->setText(TranslateText(QStringLiteral("Quick Action")));
    RenameFile1->setText(TranslateText(QStringLiteral("Rename File...")));
    agtoName1->setText(TranslateText(QStringLiteral("Tag to Name...")));
    CopyFiles1->setText(TranslateText(QStringLiteral("Copy File(s)...")));
    MoveFiles1->setText(TranslateText(QStringLiteral("Move File(s)...")));
    DeleteFiles1->setText(TranslateText(QStringLiteral("Delete File(s)...")));
    ToolButton2->setText(TranslateText(QStringLiteral("About...")));
    ToolButton2->setToolTip(TranslateText(QStringLiteral("About...")));
    ApplyAutoTagTranslation();

    lblFilter->setText(TranslateText(QStringLiteral("Filter:")));
    btnLoadCover->setText(TranslateText(QStringLiteral("Load Cover")));
    btnClearCover->setText(TranslateText(QStringLiteral("Clear")));
    // Relies on CreateFieldEditors having set Field and Label in each entry.
    for (const TFieldEditor& editor : FEditors) editor.Label->setText(TranslateText(QString::fromLatin1(editor.Field->Caption)));

    QStringList titles;
    for (const QString& title : FileColumnTitles()) titles << TranslateText(title);
    lvFiles->setHeaderLabels(titles);

    // The start-up text follows the language until the first real message.
    if (FStatusIsReady) {
        ShowStatus(u' ' + TranslateText(QStringLiteral("Ready")));
        // ShowStatus has just cleared the flag. Without setting it again, the next change of
        // language would leave "Ready" in the old one.
        FStatusIsReady = true;
    }
}

QString TFrmMain::AboutText() const {
    // Put together at each call, so it follows the current language and takes the year from the
    // system clock. The empty strings become blank lines.
    QStringList lines;
    lines << ApplicationTitle;
    lines << TranslateText(QStringLiteral("Version:")) + u' ' + ApplicationVersion;
    lines << QString();
    lines << TranslateText(QStringLiteral("Website:")) + u' ' + MakerWebsiteDisplay();
    lines << QString();
    lines << TranslateText(QStringLiteral("This program is provided as it is, without any warranty."));
    lines << TranslateText(QStringLiteral("You use it at your own risk."));
    lines << TranslateText(QStringLiteral("Keep copies of your music files before you change their tags."));
    lines << TranslateText(QStringLiteral("The program reads and writes tags with its own tag library."));
    lines << QString() << QString();
    lines << QStringLiteral("\u00A9 %1 %2. ").arg(QDate::currentDate().year()).arg(MakerName()) +
                 TranslateText(QStringLiteral("All rights reserved."));
    return lines.join(u'\n');
}

void TFrmMain::ShowStatus(const QString& text) {
    // Any message ends the start-up state. Dropping the pending text as well keeps an older one,
    // still waiting for the timer, from replacing this message a moment later.
    FStatusIsReady = false;
    FPendingStatus.clear();
    StatusBar1->setText(text);
}

QString TFrmMain::StatusText() const { return StatusBar1->text(); }

// ---------------------------------------------------------------------------
// Dialogs

bool TFrmMain::AskYesNo(const QString& text, TAnswer defaultAnswer) {
    // Any defaultAnswer other than No makes Yes the default button. Esc or closing the box counts
    // as No in either case, since Qt takes the single No button as the way out.
    return QMessageBox::question(this, ApplicationTitle, text, QMessageBox::Yes | QMessageBox::No,
                                 defaultAnswer == TAnswer::No ? QMessageBox::No : QMessageBox::Yes) == QMessageBox::Yes;
}

TFrmMain::TAnswer TFrmMain::AskYesNoCancel(const QString& text) {
    switch (QMessageBox::question(this, ApplicationTitle, text, QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel,
                                  QMessageBox::Yes)) {
        case QMessageBox::Yes: return TAnswer::Yes;
        case QMessageBox::No: return TAnswer::No;
        // Reached by the Cancel button as well as by Esc and by closing the box.
        default: return TAnswer::Cancel;
    }
}

namespace {
// File names and texts from servers are shown as they are, never as markup.
void ShowPlainMessage(QWidget* owner, QMessageBox::Icon icon, const QString& text) {
    // Built by hand because the static QMessageBox functions leave the text format on automatic
    // detection. The box lives on the stack, and exec returns once it is closed.
    QMessageBox box(icon, ApplicationTitle, text, QMessageBox::Ok, owner);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}
}  // namespace

void TFrmMain::ShowWarning(const QString& text) { ShowPlainMessage(this, QMessageBox::Warning, text); }

bool TFrmMain::InputQuery(const QString& title, const QString& prompt, QString& value) {
    // On entry value is the text offered for editing. It changes only on OK, where it may come
    // back empty; on Cancel the caller's text is untouched.
    bool ok = false;
    const QString text = QInputDialog::getText(this, title, prompt, QLineEdit::Normal, value, &ok);
    if (ok) value = text;
    return ok;
}

QString TFrmMain::ChooseFolder(const QString& caption) {
    // Opens at the selected folder and returns an empty string if the user cancels.
    return QFileDialog::getExistingDirectory(this, caption, SelectedFolder());
}

// The editor gets a plain pointer; the window remains the owner of the store.
void TFrmMain::ExecutePresetEditor() { TFrmPresetEditor::ExecuteEditor(this, FPresetStore.get()); }

void TFrmMain::ShowInformation(const QString& text) { ShowPlainMessage(this, QMessageBox::Information, text); }

void TFrmMain::ShowError(const QString& text) { ShowPlainMessage(this, QMessageBox::Critical, text); }

QString TFrmMain::ChooseCoverFile() {
    // Returns an empty string on Cancel. The patterns are added after the translation, so no
    // translated text can alter which files are offered.
    return QFileDialog::getOpenFileName(this, TranslateText(QStringLiteral("Load Cover")), QString(),
                                        TranslateText(QStringLiteral("Images")) +
                                            QStringLiteral(" (*.jpg *.jpeg *.png *.bmp)"));
}

// The leading :: picks the free function; without it the name would mean this method, which takes
// different arguments.
void TFrmMain::ShowErrorReport(const QList<TErrorItem>& errors) { ::ShowErrorReport(errors, this); }

// fromLocalFile keeps characters such as # and % as parts of the name, where parsing the path as
// an address would give them a meaning. The result tells whether the request could be passed on.
bool TFrmMain::OpenWithDesktop(const QString& path) { return QDesktopServices::openUrl(QUrl::fromLocalFile(path)); }

// ---------------------------------------------------------------------------
// Language and Help

void TFrmMain::LanguageMenuClick(QAction* item) {
    // Takes the mark off every item, then puts it on the chosen one below.
    for (QAction* a : mmLanguage->actions()) a->setChecked(false);
    // Must come before the steps below: the setting is saved and the texts are looked up for the
    // language that is current by then.
    SelectLanguage(item->data().toInt());
    item->setChecked(true);
    SaveLanguageSetting();
    ApplyTranslation();
    BuildQuickActionsMenu();  // its "Preset Editor..." item
}

void TFrmMain::utorial1Click() { QDesktopServices::openUrl(QUrl(TutorialAddress())); }
void TFrmMain::ContactUs1Click() { QDesktopServices::openUrl(QUrl(ContactAddress())); }
void TFrmMain::VisitWebsite1Click() { QDesktopServices::openUrl(QUrl(MakerWebsite())); }

void TFrmMain::ToolButton2Click() { QMessageBox::information(this, ApplicationTitle, AboutText(), QMessageBox::Ok); }

void TFrmMain::closeEvent(QCloseEvent* event) {
    // Files that could not be written keep the window open with their
    // records; the next close asks again.
    if (!ResolveUnsavedEdits()) {
        // An ignored close event keeps the window open.
        event->ignore();
        return;
    }
    // The settings are not written here; the destructor does that.
    QMainWindow::closeEvent(event);
}

bool TFrmMain::eventFilter(QObject* watched, QEvent* event) {
    // The list is activated by a mouse press before the press moves its selection.
    if (watched == lvFiles->viewport() && event->type() == QEvent::MouseButtonPress) lvFilesMouseActivate();
    if (watched == lbHomepageURL) {
        // A copy of the label's font, which has to be set back to take effect. Entering underlines
        // the address and leaving removes the line.
        QFont font = lbHomepageURL->font();
        switch (event->type()) {
            case QEvent::Enter:
                font.setUnderline(true);
                lbHomepageURL->setFont(font);
                break;
            case QEvent::Leave:
                font.setUnderline(false);
                lbHomepageURL->setFont(font);
                break;
            case QEvent::MouseButtonRelease:
                VisitWebsite1Click();
                // The release ends here and does not reach the label; entering and leaving go on
                // to the base class.
                return true;
            default: break;
        }
    }
    // The list's mouse press passes through here as well, so the list still selects as usual after
    // lvFilesMouseActivate.
    return QMainWindow::eventFilter(watched, event);
}
