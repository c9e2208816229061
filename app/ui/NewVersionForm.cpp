/*
 * Asks the user at start-up about a newer version, fetches the installer and starts it.
 * RunStartupUpdateCheck shows the dialog modally and turns its Tag into the answer whether the
 * program goes on. The download runs inside btUpdateNowClick, which passes DownloadInstaller two
 * callbacks: one moves the progress bar, the other reads FDownloadCancelled. While FDownloading is
 * set, Abort and closing the window only raise that flag, and the click handler closes the dialog
 * itself once the download has returned.
 */
#include "app/ui/NewVersionForm.h"

#include "app/core/AppPaths.h"
#include "app/core/MakerInfo.h"
#include "app/core/Translation.h"

#include <QApplication>
#include <QDesktopServices>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QUrl>
#include <QVBoxLayout>

TfrmNewVersion::TfrmNewVersion(TUpdateSettings settings, TNewVersionInfo info, QWidget* parent)
    : QDialog(parent), FSettings(std::move(settings)), FInfo(std::move(info)) {
    setObjectName(QStringLiteral("frmNewVersion"));
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);

    auto* layout = new QVBoxLayout(this);
    auto* top = new QHBoxLayout;
    auto* picture = new QLabel(this);
    picture->setObjectName(QStringLiteral("Image1"));
    picture->setPixmap(style()->standardIcon(QStyle::SP_BrowserReload).pixmap(48, 48));
    picture->setAlignment(Qt::AlignTop | Qt::AlignHCenter);
    picture->setFixedWidth(74);
    top->addWidget(picture);
    Label1 = new QLabel(this);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setWordWrap(true);
    // The message holds the server's list of changes: shown as it is, never as markup.
    Label1->setTextFormat(Qt::PlainText);
    Label1->setMinimumSize(287, 91);
    Label1->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    top->addWidget(Label1, 1);
    layout->addLayout(top, 1);

    ProgressBar1 = new QProgressBar(this);
    ProgressBar1->setObjectName(QStringLiteral("ProgressBar1"));
    ProgressBar1->setRange(0, 100);
    ProgressBar1->setMinimumWidth(369);
    ProgressBar1->hide();
    layout->addWidget(ProgressBar1);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    btUpdateNow = new QPushButton(this);
    btUpdateNow->setObjectName(QStringLiteral("btUpdateNow"));
    btUpdateNow->setMinimumSize(100, 25);
    btUpdateNow->setDefault(true);
    connect(btUpdateNow, &QPushButton::clicked, this, &TfrmNewVersion::btUpdateNowClick);
    btCancel = new QPushButton(this);
    btCancel->setObjectName(QStringLiteral("btCancel"));
    btCancel->setMinimumSize(75, 25);
    connect(btCancel, &QPushButton::clicked, this, &TfrmNewVersion::btCancelClick);
    buttons->addWidget(btUpdateNow);
    buttons->addWidget(btCancel);
    layout->addLayout(buttons);
    resize(411, 172);
    FormShow();
}

void TfrmNewVersion::showEvent(QShowEvent* event) {
    FormShow();
    QDialog::showEvent(event);
}

void TfrmNewVersion::FormShow() {
    Tag = 1;
    setWindowTitle(u' ' + ApplicationTitle);
    btUpdateNow->setText(TranslateText(QStringLiteral("Update Now")));
    btCancel->setText(FInfo.UpdateRequired ? TranslateText(QStringLiteral("Exit")) : TranslateText(QStringLiteral("Skip")));
    Label1->setText(FInfo.NewVersionMessage);
}

void TfrmNewVersion::done(int result) {
    // Closing while the download runs is an Abort.
    if (FDownloading) {
        // btUpdateNowClick is still running and its callbacks use this dialog, so the close is
        // refused: returning without QDialog::done() keeps the modal loop going.
        FDownloadCancelled = true;
        return;
    }
    // Tag has to be settled before QDialog::done() ends the modal loop. An optional update that
    // was skipped leaves it at 1.
    if (FInfo.UpdateRequired || FInstallerStarted) Tag = 0;
    QDialog::done(result);
}

void TfrmNewVersion::btCancelClick() {
    if (FDownloading)
        FDownloadCancelled = true;
    else
        reject();
}

void TfrmNewVersion::DownloadWork(qint64 received, qint64 total) {
    // Multiplying before dividing keeps the fraction: 3,000,000 of 12,000,000 bytes gives 25,
    // where dividing first would give 0. A total of 0 or less leaves the bar as it is.
    if (total > 0 && received >= 0) ProgressBar1->setValue(static_cast<int>(received * 100 / total));
}

void TfrmNewVersion::btUpdateNowClick() {
    FDownloadCancelled = false;
    // Set before processEvents(), so that a click or a close delivered there already counts as an
    // abort.
    FDownloading = true;
    btCancel->setText(TranslateText(QStringLiteral("Abort")));
    btUpdateNow->setEnabled(false);
    ProgressBar1->setValue(0);
    ProgressBar1->show();
    // Lets the bar and the Abort caption be painted before the download call starts.
    QApplication::processEvents();

    TDownloadCallbacks callbacks;
    callbacks.Progress = [this](qint64 received, qint64 total) { DownloadWork(received, total); };
    callbacks.Cancelled = [this] { return FDownloadCancelled; };
    const TDownloadOutcome outcome = DownloadInstaller(FSettings, callbacks);
    // Must be cleared before accept() below, because done() refuses to close while it is set.
    FDownloading = false;

    QString error;
    // The first test that applies gives the message, so LaunchInstaller() is tried only for a
    // completed download whose file exists.
    if (outcome.Cancelled)
        error = TranslateText(QStringLiteral("Download is cancelled. Please download manually."));
    else if (!outcome.Ok)
        error = outcome.Error;
    else if (!QFileInfo::exists(outcome.FileName))
        error = TranslateText(QStringLiteral("Cannot find downloaded file."));
    else if (!LaunchInstaller(outcome.FileName))
        error = TranslateText(QStringLiteral("The installer could not be started:")) + u' ' + outcome.FileName;
    else
        FInstallerStarted = true;

    if (!error.isEmpty()) {
        ShowErrorMessage(TranslateText(QStringLiteral("Failed to download update. Please download manually on website.")) +
                         QStringLiteral("\r\n\r\n") + error);
        OpenWebsite();
        // An optional update that failed lets the program start as usual.
        btCancel->setText(FInfo.UpdateRequired ? TranslateText(QStringLiteral("Exit"))
                                               : TranslateText(QStringLiteral("Skip")));
        btUpdateNow->setEnabled(true);
        ProgressBar1->hide();
    }
    // Reached after a failure too: done() then gives Tag 0 for a required update and leaves 1 for
    // an optional one.
    accept();
}

// True means that the desktop accepted the request to open the file, not that the installation
// succeeded.
bool TfrmNewVersion::LaunchInstaller(const QString& fileName) {
    return QDesktopServices::openUrl(QUrl::fromLocalFile(fileName));
}

void TfrmNewVersion::ShowErrorMessage(const QString& text) {
    QMessageBox box(QMessageBox::Critical, ApplicationTitle, text, QMessageBox::Ok, this);
    // The text can carry a file name or a download error, which must not be read as markup.
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

void TfrmNewVersion::OpenWebsite() { QDesktopServices::openUrl(QUrl(MakerWebsite())); }

bool RunStartupUpdateCheck(const TUpdateSettings& settings, const TNewVersionDialogFactory& makeDialog) {
    TNewVersionInfo info;
    if (!CheckForNewVersion(settings, info)) return true;
    // The default argument is an empty factory and gives the standard dialog; a caller can pass
    // one that builds a subclass.
    std::unique_ptr<TfrmNewVersion> dialog =
        makeDialog ? makeDialog(settings, info) : std::make_unique<TfrmNewVersion>(settings, info);
    dialog->exec();
    return dialog->Tag != 0;
}
