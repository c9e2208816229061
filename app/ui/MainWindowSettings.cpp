// The main window's settings file "set.ini": window, panels, columns and
// the last folder.
#include "app/ui/MainWindow.h"

#include "app/core/AppPaths.h"
#include "app/core/FileList.h"
#include "app/core/IniFile.h"

#include <QHeaderView>
#include <QSplitter>
#include <QStandardPaths>
#include <QTimer>
#include <QTreeWidget>

#include <algorithm>
#include <cmath>

namespace {
// Shares of the list panel's width given to the nine columns on first start.
constexpr std::array<int, kFileColumnCount> kDefaultColumnPercents = {18, 20, 15, 10, 8, 10, 7, 7, 5};
// Bounds applied to sizes read from "set.ini", which may have been edited by hand.
constexpr int kMinWindowSide = 200;
constexpr int kMaxStoredSize = 100000;

const QString kMain = QStringLiteral("Main");
const QString kCols = QStringLiteral("Cols");
}  // namespace

// ---------------------------------------------------------------------------
// Settings

QString TFrmMain::GetSettingsFileName() { return SettingsFolder() + QStringLiteral("/set.ini"); }

void TFrmMain::LoadSettings() {
    const TIniFile ini(GetSettingsFileName());
    // 0 is normal, 1 minimised and 2 maximised, as SaveSettings writes them.
    const int state = ini.ReadInteger(kMain, QStringLiteral("WindowState"), 0);
    // A stored minimised state (1) is not applied.
    if (state == 2) setWindowState(windowState() | Qt::WindowMaximized);
    // Tested after the stored state is applied: a window about to be maximised keeps its own
    // geometry.
    if (!(windowState() & (Qt::WindowMaximized | Qt::WindowMinimized | Qt::WindowFullScreen))) {
        const QRect g = geometry();
        // A missing key falls back to the present size, and a stored width of 50 becomes 200.
        const int w = std::clamp(ini.ReadInteger(kMain, QStringLiteral("Width"), g.width()), kMinWindowSide, kMaxStoredSize);
        const int h = std::clamp(ini.ReadInteger(kMain, QStringLiteral("Height"), g.height()), kMinWindowSide, kMaxStoredSize);
        // Negative positions are allowed, since a screen to the left of or above the main one has
        // them.
        const int x = std::clamp(ini.ReadInteger(kMain, QStringLiteral("Left"), g.x()), -kMaxStoredSize, kMaxStoredSize);
        const int y = std::clamp(ini.ReadInteger(kMain, QStringLiteral("Top"), g.y()), -kMaxStoredSize, kMaxStoredSize);
        setGeometry(x, y, w, h);
    }
    const QString folder = ini.ReadString(kMain, QStringLiteral("Folder"), QString());

    // The panels are not laid out yet: their designed widths are the defaults.
    const int left = std::clamp(ini.ReadInteger(kMain, QStringLiteral("pnlLeftWidth"), SidePanelWidth), 0, kMaxStoredSize);
    const int right = std::clamp(ini.ReadInteger(kMain, QStringLiteral("pnlRightWidth"), SidePanelWidth), 0, kMaxStoredSize);
    // A window 1200 wide with side panels of 250 each leaves 700 for the centre; one 600 wide
    // would leave 100, so 200 is asked for instead.
    const int centre = std::max(200, geometry().width() - left - right);
    FSplitter->setSizes({left, centre, right});

    // W0 stands for the whole set: without it showEvent arranges the default widths, with it any
    // other missing column keeps its present width.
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
    // Minimised is tested first because a window can carry both flags; one minimised from
    // maximised is stored as 1 and does not open maximised.
    const int state = (states & Qt::WindowMinimized) ? 1 : (states & Qt::WindowMaximized) ? 2 : 0;
    ini.WriteInteger(kMain, QStringLiteral("WindowState"), state);
    // Only a normal window writes its geometry, so the size of a maximised one never replaces the
    // normal size stored earlier.
    if (state == 0) {
        const QRect g = geometry();
        ini.WriteInteger(kMain, QStringLiteral("Left"), g.x());
        ini.WriteInteger(kMain, QStringLiteral("Top"), g.y());
        ini.WriteInteger(kMain, QStringLiteral("Width"), g.width());
        ini.WriteInteger(kMain, QStringLiteral("Height"), g.height());
    }
    // Empty when no folder is selected; LoadSettings then turns to the music folder.
    ini.WriteString(kMain, QStringLiteral("Folder"), SelectedFolder());
    for (int i = 0; i < lvFiles->columnCount(); ++i)
        ini.WriteInteger(kCols, QStringLiteral("W%1").arg(i), lvFiles->columnWidth(i));
    ini.WriteInteger(kMain, QStringLiteral("pnlLeftWidth"), pnlLeft->width());
    ini.WriteInteger(kMain, QStringLiteral("pnlRightWidth"), pnlRight->width());
    ini.UpdateFile();
}

// The shares add up to 100. In a panel 850 wide the first column gets 153, and the third, at 15
// percent, 127.5 rounded to 128.
void TFrmMain::InitDefaultColumnWidths() {
    if (lvFiles->columnCount() != kFileColumnCount) return;
    const int width = pnlCenter->width();
    for (int i = 0; i < kFileColumnCount; ++i)
        lvFiles->setColumnWidth(i, static_cast<int>(std::lround(width * kDefaultColumnPercents[i] / 100.0)));
}

void TFrmMain::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    if (FNeedInitDefaultColumnWidths) {
        // The window can be shown more than once; clearing the flag keeps a later show from
        // overwriting widths the user has set.
        FNeedInitDefaultColumnWidths = false;
        // After the maximised window has its final size.
        QTimer::singleShot(0, this, &TFrmMain::InitDefaultColumnWidths);
    }
}

