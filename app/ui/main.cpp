// Corvanel's start-up: the application object, its style and title, the
// translation, the update check, then the main window and the message loop.
#include "app/core/AppPaths.h"
#include "app/core/IniFile.h"
#include "app/core/Translation.h"
#include "app/ui/AppStyle.h"
#include "app/ui/MainWindow.h"
#include "app/ui/NewVersionForm.h"

#include <QApplication>
#include <QMessageBox>

int main(int argc, char** argv) {
    // The program takes no command-line options: Qt is shown the program name only.
    int qtArgc = argc > 0 ? 1 : 0;
    char* qtArgv[] = {argc > 0 ? argv[0] : nullptr, nullptr};
    QApplication app(qtArgc, qtArgv);

    if (!ApplyCornflowerBlueStyle(app))
        QMessageBox::critical(nullptr, QString(), QStringLiteral("The visual style could not be set."));
    QApplication::setApplicationName(ApplicationTitle);
    LoadTranslation();
    // A required update not taken, or an installer started, ends the program here.
    if (!RunStartupUpdateCheck(ReadUpdateSettings(TIniFile(TFrmMain::GetSettingsFileName())))) return 0;

    TFrmMain window;
    window.show();
    return app.exec();
}
