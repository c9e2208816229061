#include "app/ui/MainWindow.h"

#include "app/core/AppPaths.h"
#include "app/core/FileList.h"
#include "app/core/IniFile.h"
#include "app/core/MakerInfo.h"
#include "app/core/Translation.h"
#include "app/ui/CoverView.h"
#include "app/ui/FileListView.h"

#include <QAction>
#include <QActionGroup>
#include <QComboBox>
#include <QDate>
#include <QDesktopServices>
#include <QEvent>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QSortFilterProxyModel>
#include <QSplitter>
#include <QStandardPaths>
#include <QStatusBar>
#include <QStyle>
#include <QTimer>
#include <QToolBar>
#include <QTreeView>
#include <QTreeWidget>
#include <QUrl>
#include <QVBoxLayout>

namespace {

constexpr int kSidePanelWidth = 275;
constexpr int kCoverPanelHeight = 200;
// Shares of the list panel's width given to the nine columns on first start.
constexpr std::array<int, kFileColumnCount> kDefaultColumnPercents = {18, 20, 15, 10, 8, 10, 7, 7, 5};
// Rows and the progress text of a running scan reach the list in batches this
// often: appending rows one by one relays out the whole list each time.
constexpr int kListUpdateInterval = 100;  // ms
// Bounds applied to sizes read from "set.ini", which may have been edited by hand.
constexpr int kMinWindowSide = 200;
constexpr int kMaxStoredSize = 100000;

const QString kMain = QStringLiteral("Main");
const QString kCols = QStringLiteral("Cols");

// Hides folders named like archives (.zip, .rar), which some systems show as folders.
class TFolderFilter : public QSortFilterProxyModel {
public:
    using QSortFilterProxyModel::QSortFilterProxyModel;

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override {
        const QModelIndex index = sourceModel()->index(sourceRow, 0, sourceParent);
        const QString name = index.data(Qt::DisplayRole).toString();
        const qsizetype dot = name.lastIndexOf(u'.');
        if (dot < 0) return true;
        const QString ext = name.mid(dot).toLower();
        return ext != u".zip" && ext != u".rar";
    }
};

QLabel* MakeLabel(const QString& name, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setObjectName(name);
    return label;
}

}  // namespace

TFrmMain::TFrmMain(std::shared_ptr<ITagService> tagService, QWidget* parent)
    : QMainWindow(parent), FTagService(std::move(tagService)) {
    setObjectName(QStringLiteral("FrmMain"));
    setWindowTitle(ApplicationTitle + u' ' + ApplicationVersion);
    EnsureSettingsFolder();
    if (!FTagService) FTagService = std::make_shared<TTagService>();

    CreateActions();
    CreateMenus();
    CreateToolBar();
    CreatePanels();
    CreateStatusBar();
    resize(1100, 700);

    FListUpdateTimer = new QTimer(this);
    FListUpdateTimer->setSingleShot(true);
    FListUpdateTimer->setInterval(kListUpdateInterval);
    connect(FListUpdateTimer, &QTimer::timeout, this, &TFrmMain::FlushPendingRows);

    FSortColumn = 0;
    FSortAsc = true;
    SetupFileColumns();

    // Settings (selecting the stored folder starts the first scan); a first
    // start opens maximised.
    LoadSettings();
    if (FNeedInitDefaultColumnWidths) setWindowState(windowState() | Qt::WindowMaximized);

    BuildLanguageMenu();
    ApplyTranslation();
}

TFrmMain::~TFrmMain() {
    SaveSettings();
    // The scan ends before the window's parts go; its queued reports are dropped.
    FScanner.reset();
}

// ---------------------------------------------------------------------------
// Building the window

void TFrmMain::CreateActions() {
    btnRescan = new QAction(style()->standardIcon(QStyle::SP_BrowserReload), QString(), this);
    btnRescan->setObjectName(QStringLiteral("btnRescan"));
    connect(btnRescan, &QAction::triggered, this, &TFrmMain::btnRescanClick);

    ToolButton2 = new QAction(style()->standardIcon(QStyle::SP_MessageBoxInformation), QString(), this);
    ToolButton2->setObjectName(QStringLiteral("ToolButton2"));
    connect(ToolButton2, &QAction::triggered, this, &TFrmMain::ToolButton2Click);
}

void TFrmMain::CreateMenus() {
    Folder1 = menuBar()->addMenu(QString());
    Folder1->setObjectName(QStringLiteral("Folder1"));
    RescanFolder1 = Folder1->addAction(QString(), this, &TFrmMain::btnRescanClick);
    RescanFolder1->setObjectName(QStringLiteral("RescanFolder1"));

    View1 = menuBar()->addMenu(QString());
    View1->setObjectName(QStringLiteral("View1"));
    ShowFoldersTree1 = View1->addAction(QString());
    ShowFoldersTree1->setObjectName(QStringLiteral("ShowFoldersTree1"));
    ShowFoldersTree1->setCheckable(true);
    ShowFoldersTree1->setChecked(true);
    connect(ShowFoldersTree1, &QAction::triggered, this, &TFrmMain::ShowFoldersTree1Click);
    View1->addSeparator();
    mmLanguage = View1->addMenu(QString());
    mmLanguage->setObjectName(QStringLiteral("mmLanguage"));
    FLanguageGroup = new QActionGroup(this);
    FLanguageGroup->setExclusive(true);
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
    ToolBar1->setToolButtonStyle(Qt::ToolButtonIconOnly);
    ToolBar1->addAction(btnRescan);
    ToolBar1->addSeparator();
    ToolBar1->addAction(ToolButton2);
}

void TFrmMain::CreatePanels() {
    FSplitter = new QSplitter(Qt::Horizontal, this);
    FSplitter->setObjectName(QStringLiteral("SplitterLeft"));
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
    FFolderModel->setFilter(QDir::AllDirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::Drives);
    FFolderModel->setRootPath(QStringLiteral("/"));
    FFolderFilter = new TFolderFilter(this);
    FFolderFilter->setSourceModel(FFolderModel);
    JamShellTree1 = new QTreeView(pnlLeft);
    JamShellTree1->setObjectName(QStringLiteral("JamShellTree1"));
    JamShellTree1->setModel(FFolderFilter);
    JamShellTree1->setHeaderHidden(true);
    for (int c = 1; c < FFolderModel->columnCount(); ++c) JamShellTree1->hideColumn(c);
    JamShellTree1->setSelectionBehavior(QAbstractItemView::SelectRows);
    JamShellTree1->setSelectionMode(QAbstractItemView::SingleSelection);
    JamShellTree1->setEditTriggers(QAbstractItemView::NoEditTriggers);
    JamShellTree1->setUniformRowHeights(true);
    connect(JamShellTree1->selectionModel(), &QItemSelectionModel::currentChanged, this,
            &TFrmMain::JamShellTree1SelectionChanged);
    // The folders above a selection fill in the background; once the folder
    // holding it is read, the selection is scrolled into view again.
    connect(FFolderModel, &QFileSystemModel::directoryLoaded, this, [this](const QString& path) {
        if (FRevealFolder.isEmpty()) return;
        JamShellTree1->scrollTo(JamShellTree1->currentIndex(), QAbstractItemView::PositionAtCenter);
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
    coverLayout->addWidget(imgCover);
    left->addWidget(pnlCover);

    // Centre: the file list.
    pnlCenter = new QWidget(FSplitter);
    pnlCenter->setObjectName(QStringLiteral("pnlCenter"));
    auto* center = new QVBoxLayout(pnlCenter);
    center->setContentsMargins(0, 4, 0, 4);
    lvFiles = new QTreeWidget(pnlCenter);
    lvFiles->setObjectName(QStringLiteral("lvFiles"));
    lvFiles->setRootIsDecorated(false);
    lvFiles->setIndentation(0);
    lvFiles->setUniformRowHeights(true);
    lvFiles->setItemsExpandable(false);
    lvFiles->setSelectionMode(QAbstractItemView::ExtendedSelection);
    lvFiles->setSelectionBehavior(QAbstractItemView::SelectRows);
    lvFiles->setEditTriggers(QAbstractItemView::NoEditTriggers);
    lvFiles->setAllColumnsShowFocus(true);
    lvFiles->setAlternatingRowColors(false);
    lvFiles->setSortingEnabled(false);  // rows are sorted once per header click
    lvFiles->setIconSize(QSize(16, 16));
    lvFiles->setItemDelegate(new TFileRowDelegate(lvFiles));
    lvFiles->header()->setSectionsClickable(true);
    lvFiles->header()->setSectionsMovable(false);
    lvFiles->header()->setStretchLastSection(false);
    connect(lvFiles->header(), &QHeaderView::sectionClicked, this, &TFrmMain::lvFilesColumnClick);
    connect(lvFiles, &QTreeWidget::itemSelectionChanged, this, &TFrmMain::lvFilesSelectItem);
    center->addWidget(lvFiles);

    // Right: the editing panel.
    auto* scroll = new QScrollArea(FSplitter);
    scroll->setObjectName(QStringLiteral("pnlRight"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    pnlRight = scroll;
    auto* pnlTagFields = new QWidget(scroll);
    pnlTagFields->setObjectName(QStringLiteral("pnlTagFields"));
    scroll->setWidget(pnlTagFields);

    const auto combo = [&](const char* name) {
        auto* c = new QComboBox(pnlTagFields);
        c->setObjectName(QString::fromLatin1(name));
        c->setEditable(true);
        c->setInsertPolicy(QComboBox::NoInsert);
        c->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
        c->setMinimumContentsLength(4);
        return c;
    };
    const auto memo = [&](const char* name, int height) {
        auto* m = new QPlainTextEdit(pnlTagFields);
        m->setObjectName(QString::fromLatin1(name));
        m->setMinimumHeight(height);
        m->setTabChangesFocus(true);
        return m;
    };
    QComboBox* edtTrack = combo("edtTrack");
    QComboBox* edtDisc = combo("edtDisc");
    QComboBox* edtTitle = combo("edtTitle");
    QComboBox* edtArtist = combo("edtArtist");
    QComboBox* edtAlbum = combo("edtAlbum");
    QComboBox* edtYear = combo("edtYear");
    QComboBox* edtGenre = combo("edtGenre");
    QComboBox* edtAlbumArtist = combo("edtAlbumArtist");
    QComboBox* edtComposer = combo("edtComposer");
    QComboBox* edtOrigArtist = combo("edtOrigArtist");
    QComboBox* edtCopyright = combo("edtCopyright");
    QComboBox* edtURL = combo("edtURL");
    QComboBox* edtEncodedBy = combo("edtEncodedBy");
    QComboBox* edtBPM = combo("edtBPM");
    QPlainTextEdit* memComment = memo("memComment", 56);
    QPlainTextEdit* memLyrics = memo("memLyrics", 90);

    lblTitle = MakeLabel(QStringLiteral("lblTitle"), pnlTagFields);
    lblArtist = MakeLabel(QStringLiteral("lblArtist"), pnlTagFields);
    lblAlbum = MakeLabel(QStringLiteral("lblAlbum"), pnlTagFields);
    lblYear = MakeLabel(QStringLiteral("lblYear"), pnlTagFields);
    lblTrack = MakeLabel(QStringLiteral("lblTrack"), pnlTagFields);
    lblGenre = MakeLabel(QStringLiteral("lblGenre"), pnlTagFields);
    lblComment = MakeLabel(QStringLiteral("lblComment"), pnlTagFields);
    lblDisc = MakeLabel(QStringLiteral("lblDisc"), pnlTagFields);
    lblAlbumArtist = MakeLabel(QStringLiteral("lblAlbumArtist"), pnlTagFields);
    lblComposer = MakeLabel(QStringLiteral("lblComposer"), pnlTagFields);
    lblOrigArtist = MakeLabel(QStringLiteral("lblOrigArtist"), pnlTagFields);
    lblCopyright = MakeLabel(QStringLiteral("lblCopyright"), pnlTagFields);
    lblURL = MakeLabel(QStringLiteral("lblURL"), pnlTagFields);
    lblBPM = MakeLabel(QStringLiteral("lblBPM"), pnlTagFields);
    lblEncodedBy = MakeLabel(QStringLiteral("lblEncodedBy"), pnlTagFields);
    lblLyrics = MakeLabel(QStringLiteral("lblLyrics"), pnlTagFields);

    auto* fields = new QVBoxLayout(pnlTagFields);
    fields->setContentsMargins(6, 4, 6, 4);
    fields->setSpacing(3);
    auto* numbers = new QHBoxLayout;
    numbers->addWidget(lblTrack);
    numbers->addWidget(edtTrack, 1);
    numbers->addSpacing(8);
    numbers->addWidget(lblDisc);
    numbers->addWidget(edtDisc, 1);
    fields->addLayout(numbers);
    for (auto [label, editor] : {std::pair<QLabel*, QWidget*>{lblTitle, edtTitle}, {lblArtist, edtArtist},
                                 {lblAlbum, edtAlbum}}) {
        fields->addWidget(label);
        fields->addWidget(editor);
    }
    auto* yearGenre = new QGridLayout;
    yearGenre->setContentsMargins(0, 0, 0, 0);
    yearGenre->setVerticalSpacing(3);
    yearGenre->addWidget(lblYear, 0, 0);
    yearGenre->addWidget(lblGenre, 0, 1);
    yearGenre->addWidget(edtYear, 1, 0);
    yearGenre->addWidget(edtGenre, 1, 1);
    yearGenre->setColumnStretch(0, 1);
    yearGenre->setColumnStretch(1, 3);
    fields->addLayout(yearGenre);
    fields->addWidget(lblComment);
    fields->addWidget(memComment);
    fields->addSpacing(4);
    auto* more = new QFormLayout;
    more->setContentsMargins(0, 0, 0, 0);
    more->setVerticalSpacing(3);
    more->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    more->addRow(lblAlbumArtist, edtAlbumArtist);
    more->addRow(lblComposer, edtComposer);
    more->addRow(lblOrigArtist, edtOrigArtist);
    more->addRow(lblCopyright, edtCopyright);
    more->addRow(lblURL, edtURL);
    more->addRow(lblEncodedBy, edtEncodedBy);
    more->addRow(lblBPM, edtBPM);
    fields->addLayout(more);
    fields->addSpacing(4);
    fields->addWidget(lblLyrics);
    fields->addWidget(memLyrics, 1);

    FEditors = {{
        {&TAudioTag::Title, edtTitle, nullptr},
        {&TAudioTag::Artist, edtArtist, nullptr},
        {&TAudioTag::Album, edtAlbum, nullptr},
        {&TAudioTag::Year, edtYear, nullptr},
        {&TAudioTag::Track, edtTrack, nullptr},
        {&TAudioTag::Genre, edtGenre, nullptr},
        {&TAudioTag::Comment, nullptr, memComment},
        {&TAudioTag::Disc, edtDisc, nullptr},
        {&TAudioTag::BPM, edtBPM, nullptr},
        {&TAudioTag::AlbumArtist, edtAlbumArtist, nullptr},
        {&TAudioTag::Composer, edtComposer, nullptr},
        {&TAudioTag::OrigArtist, edtOrigArtist, nullptr},
        {&TAudioTag::Copyright, edtCopyright, nullptr},
        {&TAudioTag::URL, edtURL, nullptr},
        {&TAudioTag::EncodedBy, edtEncodedBy, nullptr},
        {&TAudioTag::Lyrics, nullptr, memLyrics},
    }};

    FSplitter->addWidget(pnlLeft);
    FSplitter->addWidget(pnlCenter);
    FSplitter->addWidget(scroll);
    FSplitter->setStretchFactor(0, 0);
    FSplitter->setStretchFactor(1, 1);
    FSplitter->setStretchFactor(2, 0);
    FSplitter->setSizes({kSidePanelWidth, 1100 - 2 * kSidePanelWidth, kSidePanelWidth});
}

void TFrmMain::CreateStatusBar() {
    StatusBar1 = new QLabel(this);
    StatusBar1->setObjectName(QStringLiteral("StatusBar1"));
    StatusBar1->setTextFormat(Qt::PlainText);
    StatusBar1->setMinimumWidth(1);
    statusBar()->addWidget(StatusBar1, 1);
    statusBar()->setSizeGripEnabled(true);

    lbHomepageURL = new QLabel(this);
    lbHomepageURL->setObjectName(QStringLiteral("lbHomepageURL"));
    lbHomepageURL->setTextFormat(Qt::PlainText);
    lbHomepageURL->setText(MakerWebsiteDisplay());
    lbHomepageURL->setCursor(Qt::PointingHandCursor);
    lbHomepageURL->setContentsMargins(0, 0, 15, 0);
    QPalette palette = lbHomepageURL->palette();
    palette.setColor(QPalette::WindowText, palette.color(QPalette::Link));
    lbHomepageURL->setPalette(palette);
    lbHomepageURL->installEventFilter(this);
    statusBar()->addPermanentWidget(lbHomepageURL);
}

void TFrmMain::SetupFileColumns() {
    lvFiles->setColumnCount(kFileColumnCount);
    lvFiles->setHeaderLabels(FileColumnTitles());
    lvFiles->header()->setSortIndicatorShown(false);
}

void TFrmMain::BuildLanguageMenu() {
    const TTranslationTable& table = TranslationTable();
    for (qsizetype i = 0; i < table.size(); ++i) {
        QAction* item = mmLanguage->addAction(table[i][0]);
        item->setCheckable(true);
        item->setData(static_cast<int>(i));
        item->setChecked(i == CurrentLanguageIndex());
        FLanguageGroup->addAction(item);
    }
}

// ---------------------------------------------------------------------------
// Texts

void TFrmMain::ApplyTranslation() {
    Folder1->setTitle(TranslateText(QStringLiteral("Folder")));
    RescanFolder1->setText(TranslateText(QStringLiteral("Rescan")));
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
    ToolButton2->setText(TranslateText(QStringLiteral("About...")));
    ToolButton2->setToolTip(TranslateText(QStringLiteral("About...")));

    lblFilter->setText(TranslateText(QStringLiteral("Filter:")));
    lblTrack->setText(TranslateText(QStringLiteral("Track:")));
    lblDisc->setText(TranslateText(QStringLiteral("Disk:")));
    lblTitle->setText(TranslateText(QStringLiteral("Title")));
    lblArtist->setText(TranslateText(QStringLiteral("Artist")));
    lblAlbum->setText(TranslateText(QStringLiteral("Album")));
    lblYear->setText(TranslateText(QStringLiteral("Year")));
    lblGenre->setText(TranslateText(QStringLiteral("Genre")));
    lblComment->setText(TranslateText(QStringLiteral("Comment")));
    lblAlbumArtist->setText(TranslateText(QStringLiteral("Album Artist:")));
    lblComposer->setText(TranslateText(QStringLiteral("Composer:")));
    lblOrigArtist->setText(TranslateText(QStringLiteral("Orig.Artist:")));
    lblCopyright->setText(TranslateText(QStringLiteral("Copyright:")));
    lblURL->setText(TranslateText(QStringLiteral("URL:")));
    lblEncodedBy->setText(TranslateText(QStringLiteral("Encoded By:")));
    lblBPM->setText(TranslateText(QStringLiteral("BPM:")));
    lblLyrics->setText(TranslateText(QStringLiteral("Lyrics:")));

    QStringList titles;
    for (const QString& title : FileColumnTitles()) titles << TranslateText(title);
    lvFiles->setHeaderLabels(titles);

    // The start-up text follows the language until the first real message.
    if (FStatusIsReady) {
        ShowStatus(u' ' + TranslateText(QStringLiteral("Ready")));
        FStatusIsReady = true;
    }
}

QString TFrmMain::AboutText() const {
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
    FStatusIsReady = false;
    FPendingStatus.clear();
    StatusBar1->setText(text);
}

QString TFrmMain::StatusText() const { return StatusBar1->text(); }

// ---------------------------------------------------------------------------
// Settings

QString TFrmMain::GetSettingsFileName() { return SettingsFolder() + QStringLiteral("/set.ini"); }

void TFrmMain::LoadSettings() {
    const TIniFile ini(GetSettingsFileName());
    const int state = ini.ReadInteger(kMain, QStringLiteral("WindowState"), 0);
    // A stored minimised state (1) is not applied.
    if (state == 2) setWindowState(windowState() | Qt::WindowMaximized);
    if (!(windowState() & (Qt::WindowMaximized | Qt::WindowMinimized | Qt::WindowFullScreen))) {
        const QRect g = geometry();
        const int w = std::clamp(ini.ReadInteger(kMain, QStringLiteral("Width"), g.width()), kMinWindowSide, kMaxStoredSize);
        const int h = std::clamp(ini.ReadInteger(kMain, QStringLiteral("Height"), g.height()), kMinWindowSide, kMaxStoredSize);
        const int x = std::clamp(ini.ReadInteger(kMain, QStringLiteral("Left"), g.x()), -kMaxStoredSize, kMaxStoredSize);
        const int y = std::clamp(ini.ReadInteger(kMain, QStringLiteral("Top"), g.y()), -kMaxStoredSize, kMaxStoredSize);
        setGeometry(x, y, w, h);
    }
    const QString folder = ini.ReadString(kMain, QStringLiteral("Folder"), QString());

    // The panels are not laid out yet: their designed widths are the defaults.
    const int left = std::clamp(ini.ReadInteger(kMain, QStringLiteral("pnlLeftWidth"), kSidePanelWidth), 0, kMaxStoredSize);
    const int right = std::clamp(ini.ReadInteger(kMain, QStringLiteral("pnlRightWidth"), kSidePanelWidth), 0, kMaxStoredSize);
    const int centre = std::max(200, geometry().width() - left - right);
    FSplitter->setSizes({left, centre, right});

    FNeedInitDefaultColumnWidths = !ini.ValueExists(kCols, QStringLiteral("W0"));
    if (!FNeedInitDefaultColumnWidths) {
        for (int i = 0; i < lvFiles->columnCount(); ++i) {
            const int width = ini.ReadInteger(kCols, QStringLiteral("W%1").arg(i), lvFiles->columnWidth(i));
            lvFiles->setColumnWidth(i, std::clamp(width, 0, kMaxStoredSize));
        }
    }

    if (!folder.isEmpty())
        SetSelectedFolder(folder);  // a vanished folder leaves the tree as it is
    else
        SetSelectedFolder(QStandardPaths::writableLocation(QStandardPaths::MusicLocation));
}

void TFrmMain::SaveSettings() {
    TIniFile ini(GetSettingsFileName());
    const Qt::WindowStates states = windowState();
    const int state = (states & Qt::WindowMinimized) ? 1 : (states & Qt::WindowMaximized) ? 2 : 0;
    ini.WriteInteger(kMain, QStringLiteral("WindowState"), state);
    if (state == 0) {
        const QRect g = geometry();
        ini.WriteInteger(kMain, QStringLiteral("Left"), g.x());
        ini.WriteInteger(kMain, QStringLiteral("Top"), g.y());
        ini.WriteInteger(kMain, QStringLiteral("Width"), g.width());
        ini.WriteInteger(kMain, QStringLiteral("Height"), g.height());
    }
    ini.WriteString(kMain, QStringLiteral("Folder"), SelectedFolder());
    for (int i = 0; i < lvFiles->columnCount(); ++i)
        ini.WriteInteger(kCols, QStringLiteral("W%1").arg(i), lvFiles->columnWidth(i));
    ini.WriteInteger(kMain, QStringLiteral("pnlLeftWidth"), pnlLeft->width());
    ini.WriteInteger(kMain, QStringLiteral("pnlRightWidth"), pnlRight->width());
    ini.UpdateFile();
}

void TFrmMain::InitDefaultColumnWidths() {
    if (lvFiles->columnCount() != kFileColumnCount) return;
    const int width = pnlCenter->width();
    for (int i = 0; i < kFileColumnCount; ++i)
        lvFiles->setColumnWidth(i, static_cast<int>(std::lround(width * kDefaultColumnPercents[i] / 100.0)));
}

void TFrmMain::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    if (FNeedInitDefaultColumnWidths) {
        FNeedInitDefaultColumnWidths = false;
        // After the maximised window has its final size.
        QTimer::singleShot(0, this, &TFrmMain::InitDefaultColumnWidths);
    }
}

// ---------------------------------------------------------------------------
// Folder tree and scans

QString TFrmMain::SelectedFolder() const {
    const QModelIndex current = JamShellTree1->currentIndex();
    if (!current.isValid()) return QString();
    return FFolderModel->filePath(FFolderFilter->mapToSource(current));
}

bool TFrmMain::SetSelectedFolder(const QString& folder) {
    if (folder.isEmpty() || !QFileInfo(folder).isDir()) return false;
    const QModelIndex source = FFolderModel->index(QDir::cleanPath(QFileInfo(folder).absoluteFilePath()));
    const QModelIndex index = FFolderFilter->mapFromSource(source);
    if (!index.isValid()) return false;
    for (QModelIndex p = index.parent(); p.isValid(); p = p.parent()) JamShellTree1->expand(p);
    JamShellTree1->setCurrentIndex(index);
    JamShellTree1->scrollTo(index, QAbstractItemView::PositionAtCenter);
    FRevealFolder = FFolderModel->filePath(source);
    return true;
}

void TFrmMain::JamShellTree1SelectionChanged() {
    // Pending edits are dropped without a question.
    fTagsAreChanged = false;
    StartScan(SelectedFolder());
}

void TFrmMain::btnRescanClick() { StartScan(SelectedFolder()); }

void TFrmMain::ShowFoldersTree1Click(bool checked) { pnlLeft->setVisible(checked); }

bool TFrmMain::ScanRunning() const { return FScanner && !FScanner->Finished(); }

void TFrmMain::StartScan(const QString& folder) {
    if (folder.isEmpty()) return;
    // Stopping waits only for the walk itself; its queued reports are dropped.
    FScanner.reset();
    ClearFileList(true);
    FScanner = std::make_unique<TFileScanner>(
        folder, this, [this](const QString& fileName) { ScannerFileFound(fileName); }, [this] { ScannerFinished(); });
    FScanner->Start();
}

void TFrmMain::ScannerFileFound(const QString& fileName) {
    TAudioTag tag;
    if (!FTagService->LoadTag(fileName, tag)) {
        tag = TAudioTag();
        tag.FileName = fileName;  // listed with empty fields
    }
    if (!FTagCache.contains(fileName)) FCacheOrder.append(fileName);
    FTagCache.insert(fileName, tag);
    if (!MatchesFilter(tag, FileNameOfPath(fileName), FFilterText)) {
        ShowScanProgress(TranslateText(QStringLiteral("Scanned: ")) + fileName);
        return;
    }
    FPendingRows.append(MakeListRow(fileName, tag));
    ShowScanProgress(TranslateText(QStringLiteral("Loaded: ")) + fileName);
}

void TFrmMain::ShowScanProgress(const QString& text) {
    FPendingStatus = text;
    if (!FListUpdateTimer->isActive()) FListUpdateTimer->start();
}

void TFrmMain::FlushPendingRows() {
    FListUpdateTimer->stop();
    if (!FPendingRows.isEmpty()) {
        lvFiles->addTopLevelItems(FPendingRows);
        FPendingRows.clear();
    }
    if (!FPendingStatus.isEmpty()) ShowStatus(FPendingStatus);
}

void TFrmMain::ScannerFinished() {
    FlushPendingRows();
    const int rows = lvFiles->topLevelItemCount();
    ShowStatus(TranslateFormat(QStringLiteral("Loaded %d files."), {rows}));
    emit ScanFinished(rows);
}

// ---------------------------------------------------------------------------
// The list

QIcon TFrmMain::FileIcon(const QString& path) {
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
    for (int i = 0; i < texts.size(); ++i) row->setText(i + 1, texts[i]);
    FRowOfPath.insert(path, row);
    return row;
}

void TFrmMain::ClearFileList(bool clearCache) {
    FListUpdateTimer->stop();
    qDeleteAll(FPendingRows);
    FPendingRows.clear();
    FPendingStatus.clear();
    {
        const QSignalBlocker block(lvFiles);
        lvFiles->clear();
    }
    FRowOfPath.clear();
    if (clearCache) {
        FTagCache.clear();
        FCacheOrder.clear();
        FCurrentFile.clear();
    }
}

void TFrmMain::RebuildFileList() {
    ClearFileList(false);
    QList<QTreeWidgetItem*> rows;
    for (const QString& path : std::as_const(FCacheOrder)) {
        const TAudioTag& tag = FTagCache[path];
        if (MatchesFilter(tag, FileNameOfPath(path), FFilterText)) rows.append(MakeListRow(path, tag));
    }
    const QSignalBlocker block(lvFiles);
    lvFiles->addTopLevelItems(rows);
}

void TFrmMain::edtFilterChange(const QString& text) {
    FFilterText = LowerCaseAscii(text.trimmed());
    RebuildFileList();
    lvFilesSelectItem();
}

bool TFrmMain::TryGetCachedTag(const QString& path, TAudioTag& tag) const {
    const auto it = FTagCache.constFind(path);
    if (it == FTagCache.constEnd()) return false;
    tag = *it;
    return true;
}

QTreeWidgetItem* TFrmMain::FindListItem(const QString& path) const { return FRowOfPath.value(path, nullptr); }

void TFrmMain::UpdateListItem(QTreeWidgetItem* row, const TAudioTag& tag) {
    if (!row) return;
    const QStringList texts = FileRowTexts(row->data(0, TFileListItem::PathRole).toString(), tag);
    // Caption and folder stay; the tag columns are rewritten.
    for (int i = 1; i < texts.size(); ++i) row->setText(i + 1, texts[i]);
}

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

// ---------------------------------------------------------------------------
// Selection display

void TFrmMain::lvFilesSelectItem() {
    // Pending edits are dropped without a question.
    fTagsAreChanged = false;
    const QStringList paths = GetSelectedFiles();
    if (paths.size() == 1) {
        TAudioTag tag;
        if (TryGetCachedTag(paths.first(), tag)) ShowSingleTag(tag);
    } else if (paths.size() > 1) {
        ShowMultipleTags(paths);
    } else {
        FCurrentFile.clear();
    }
}

void TFrmMain::RefreshSelection() {
    const QStringList paths = GetSelectedFiles();
    for (const QString& path : paths) {
        TAudioTag tag;
        if (TryGetCachedTag(path, tag)) UpdateListItem(FindListItem(path), tag);
    }
    if (paths.size() == 1) {
        TAudioTag tag;
        if (TryGetCachedTag(paths.first(), tag)) ShowSingleTag(tag);
    } else if (paths.size() > 1) {
        ShowMultipleTags(paths);
    }
}

void TFrmMain::SetEditorText(const TFieldEditor& editor, const QString& text) {
    if (editor.Combo) {
        editor.Combo->setCurrentIndex(-1);
        editor.Combo->setEditText(text);
    } else {
        editor.Memo->setPlainText(text);
    }
}

void TFrmMain::ShowCoverArt(const TAudioTag& tag) {
    imgCover->Clear();
    if (!tag.CoverData.isEmpty()) imgCover->ShowPicture(tag.CoverData);
}

void TFrmMain::ShowSingleTag(const TAudioTag& tag) {
    FUpdatingControls = true;
    for (const TFieldEditor& editor : FEditors) SetEditorText(editor, tag.*editor.Member);
    ShowCoverArt(tag);
    FUpdatingControls = false;
    FCurrentFile = tag.FileName;
}

void TFrmMain::ShowMultipleTags(const QStringList& paths) {
    FUpdatingControls = true;
    imgCover->Clear();
    FCurrentFile.clear();
    QList<TAudioTag> records;
    for (const QString& path : paths) {
        const auto it = FTagCache.constFind(path);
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
            editor.Combo->addItems(DistinctFieldValues(records, editor.Member));
        }
        SetEditorText(editor, CommonFieldValue(records, editor.Member));
    }
    FUpdatingControls = false;
}

// ---------------------------------------------------------------------------
// Language and Help

void TFrmMain::LanguageMenuClick(QAction* item) {
    for (QAction* a : mmLanguage->actions()) a->setChecked(false);
    SelectLanguage(item->data().toInt());
    item->setChecked(true);
    SaveLanguageSetting();
    ApplyTranslation();
}

void TFrmMain::utorial1Click() { QDesktopServices::openUrl(QUrl(TutorialAddress())); }
void TFrmMain::ContactUs1Click() { QDesktopServices::openUrl(QUrl(ContactAddress())); }
void TFrmMain::VisitWebsite1Click() { QDesktopServices::openUrl(QUrl(MakerWebsite())); }

void TFrmMain::ToolButton2Click() { QMessageBox::information(this, ApplicationTitle, AboutText(), QMessageBox::Ok); }

bool TFrmMain::eventFilter(QObject* watched, QEvent* event) {
    if (watched == lbHomepageURL) {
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
                return true;
            default: break;
        }
    }
    return QMainWindow::eventFilter(watched, event);
}
