// The main window's Auto-Tag command: each selected file's artist and title
// are looked up in the online database, the user picks a match, and the
// picked recording and its release fill the record; then everything is saved.
#include "app/ui/MainWindow.h"

#include "app/core/AppPaths.h"
#include "app/core/IniFile.h"
#include "app/core/Translation.h"
#include "app/ui/AutoTagPickForm.h"

#include <QAction>
#include <QFileInfo>
#include <QLabel>
#include <QMenu>
#include <QProgressDialog>
#include <QStyle>
#include <QToolBar>

#include <functional>

namespace {
// Inserts Action into Owner's actions right after After (at the end when After is missing).
void InsertAfter(QWidget* owner, QAction* after, QAction* action) {
    const QList<QAction*> actions = owner->actions();
    const qsizetype at = actions.indexOf(after);
    if (at < 0 || at + 1 >= actions.size())
        owner->addAction(action);
    else
        owner->insertAction(actions[at + 1], action);
}
}  // namespace

void TFrmMain::CreateAutoTagCommands() {
    const auto make = [this](const char* name) {
        auto* a = new QAction(style()->standardIcon(QStyle::SP_DriveNetIcon), QString(), this);
        a->setObjectName(QString::fromLatin1(name));
        connect(a, &QAction::triggered, this, &TFrmMain::ToolButton1Click);
        return a;
    };
    ToolButton1 = make("ToolButton1");
    InsertAfter(ToolBar1, btnQuickActions, ToolButton1);
    AutoTag1 = make("AutoTag1");
    InsertAfter(Tags1, UndoTag1, AutoTag1);
    AutoTag2 = make("AutoTag2");
    InsertAfter(PopupMenu1, QuickAction1, AutoTag2);
}

void TFrmMain::ApplyAutoTagTranslation() {
    const QString caption = TranslateText(QStringLiteral("Auto-Tag (MusicBrainz)"));
    for (QAction* a : {ToolButton1, AutoTag1, AutoTag2}) {
        a->setText(caption);
        a->setToolTip(caption);
    }
}

bool TFrmMain::ExecuteAutoTagPick(const QString& path, const QList<TMBReleaseCandidate>& candidates,
                                  TMBReleaseCandidate& pick) {
    TFrmAutoTagPick dialog(this);
    dialog.Label1->setText(TranslateFormat(QStringLiteral("Results for %s"), {path}));
    return dialog.ExecutePick(candidates, pick);
}

void TFrmMain::ToolButton1Click() {
    const QStringList paths = GetSelectedFiles();
    if (paths.isEmpty()) return;
    // Edits waiting in the editors are applied first: the save at the end
    // would otherwise write them over the looked-up values.
    if (fTagsAreChanged)
        ApplyEditsToFiles(paths);  // takes the snapshot
    else
        PushUndoSnapshot(paths);

    // The window keeps running while the service is asked; this dialog holds
    // off other commands and offers the way out.
    QProgressDialog progress(this);
    progress.setObjectName(QStringLiteral("AutoTagProgress"));
    progress.setWindowTitle(ApplicationTitle);
    progress.setWindowModality(Qt::WindowModal);
    progress.setCancelButtonText(TranslateText(QStringLiteral("Cancel")));
    progress.setAutoClose(false);
    progress.setAutoReset(false);
    progress.setMinimumDuration(0);
    progress.setRange(0, static_cast<int>(paths.size()));
    bool cancelled = false;
    connect(&progress, &QProgressDialog::canceled, this, [&cancelled] { cancelled = true; });
    // Other dialogs of the command are shown without it.
    const auto aside = [&progress](const std::function<void()>& dialog) {
        progress.hide();
        dialog();
        progress.show();
    };
    const QString unavailable = TranslateText(QStringLiteral("MusicBrainz service is currently unavailable. Try again in a minute."));

    const TLookupSettings settings = ReadLookupSettings(TIniFile(GetSettingsFileName()));
    {
        TAutoTagService service(settings);
        service.SetCancelCheck([&cancelled] { return cancelled; });
        progress.show();
        for (qsizetype i = 0; i < paths.size() && !cancelled; ++i) {
            const QString& path = paths[i];
            progress.setValue(static_cast<int>(i));
            const auto it = FTagCache.find(path);
            if (it == FTagCache.end()) continue;
            TAudioTag tag = *it;
            const QString fileName = QFileInfo(path).fileName();
            if (tag.Artist.trimmed().isEmpty() || tag.Title.trimmed().isEmpty()) {
                aside([&] {
                    ShowInformation(TranslateText(QStringLiteral("Need at least Artist and Title to auto-tag:")) +
                                    QStringLiteral("\r\n") + fileName);
                });
                continue;
            }
            const QString searching =
                TranslateText(QStringLiteral("Searching MusicBrainz: ")) + tag.Artist + QStringLiteral(" - ") + tag.Title;
            ShowStatus(searching);
            progress.setLabelText(searching);
            const TAutoTagResult result = service.SearchRecording(tag.Artist, tag.Title, tag.Album);
            if (service.WasCancelled()) break;
            if (result.Candidates.isEmpty()) {
                if (!service.LastError().isEmpty())
                    aside([&] { ShowWarning(unavailable + QStringLiteral("\r\n") + fileName + QStringLiteral("\r\n") + service.LastError()); });
                else
                    aside([&] {
                        ShowInformation(TranslateText(QStringLiteral("No matches found for:")) + QStringLiteral("\r\n") +
                                        tag.Artist + QStringLiteral(" - ") + tag.Title);
                    });
                continue;
            }
            TMBReleaseCandidate pick;
            bool picked = false;
            aside([&] { picked = ExecuteAutoTagPick(path, result.Candidates, pick); });
            if (!picked) continue;
            QString albumArtist, year;
            // Like a failed search, a failed release lookup leaves the file as it was.
            if (!pick.ReleaseId.trimmed().isEmpty() && !service.GetReleaseDetails(pick.ReleaseId, albumArtist, year)) {
                if (service.WasCancelled()) break;
                aside([&] { ShowWarning(unavailable + QStringLiteral("\r\n") + fileName + QStringLiteral("\r\n") + service.LastError()); });
                continue;
            }
            if (!pick.Title.trimmed().isEmpty()) tag.Title = pick.Title;
            if (!pick.Artist.trimmed().isEmpty()) tag.Artist = pick.Artist;
            if (!pick.Album.trimmed().isEmpty()) tag.Album = pick.Album;
            if (!albumArtist.trimmed().isEmpty()) tag.AlbumArtist = albumArtist;
            if (!year.trimmed().isEmpty()) tag.Year = year;
            tag.Modified = true;
            // The record may have gone while the pick window was open (a rescan).
            const auto current = FTagCache.find(path);
            if (current == FTagCache.end()) continue;
            *current = tag;
            UpdateListItem(FindListItem(path), tag);
            ShowStatus(TranslateText(QStringLiteral("Auto-tag applied: ")) + fileName);
        }
    }
    progress.hide();
    // What was looked up before a cancel is kept and saved.
    btnSaveClick();
    if (cancelled) ShowStatus(TranslateText(QStringLiteral("Auto-Tag was cancelled.")) + u' ' + StatusText());
    RefreshSelection();
}
