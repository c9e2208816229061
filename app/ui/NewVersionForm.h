// The new-version dialog of the start-up update check: the message with the
// list of changes, Update Now (download, verify, start the installer) and
// Skip, or Exit when the update is required.
#pragma once

#include "app/core/UpdateCheck.h"

#include <QDialog>

#include <functional>
#include <memory>

class QLabel;
class QProgressBar;
class QPushButton;

class TfrmNewVersion : public QDialog {
    Q_OBJECT
public:
    TfrmNewVersion(TUpdateSettings settings, TNewVersionInfo info, QWidget* parent = nullptr);

    // 1 when start-up may go on, 0 when the program must end.
    int Tag = 1;
    bool UpdateRequired() const { return FInfo.UpdateRequired; }
    bool Downloading() const { return FDownloading; }

    QLabel* Label1 = nullptr;
    QProgressBar* ProgressBar1 = nullptr;
    QPushButton* btUpdateNow = nullptr;
    QPushButton* btCancel = nullptr;

    void btUpdateNowClick();
    void btCancelClick();

protected:
    void showEvent(QShowEvent* event) override;
    // Every way of closing comes here: a required update not taken ends the program.
    void done(int result) override;

    // Starts the verified installer; false when it could not be started.
    virtual bool LaunchInstaller(const QString& fileName);
    virtual void ShowErrorMessage(const QString& text);
    // Opens the maker's web site for a manual download.
    virtual void OpenWebsite();

private:
    void FormShow();
    void DownloadWork(qint64 received, qint64 total);

    TUpdateSettings FSettings;
    TNewVersionInfo FInfo;
    bool FDownloading = false;
    bool FDownloadCancelled = false;
    bool FInstallerStarted = false;
};

using TNewVersionDialogFactory =
    std::function<std::unique_ptr<TfrmNewVersion>(const TUpdateSettings&, const TNewVersionInfo&)>;

// The start-up step: checks for a new version and, when there is one, shows
// the dialog modally. False when the program must end (a required update
// was refused, or an installer was started).
bool RunStartupUpdateCheck(const TUpdateSettings& settings, const TNewVersionDialogFactory& makeDialog = {});
