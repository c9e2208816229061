// The main window's Auto-Tag command: each selected file's artist and title
// are looked up in the online database, the user picks a match, and the
// picked recording and its release fill the record; then everything is saved.
#include "app/ui/MainWindow.h"

#include "app/core/IniFile.h"
#include "app/core/Translation.h"
#include "app/ui/AutoTagPickForm.h"

#include <QAction>
#include <QFileInfo>
#include <QLabel>
#include <QMenu>
#include <QStyle>
#include <QToolBar>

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

    const TLookupSettings settings = ReadLookupSettings(TIniFile(GetSettingsFileName()));
    {
        TAutoTagService service(settings);
        for (const QString& path : paths) {
            const auto it = FTagCache.find(path);
            if (it == FTagCache.end()) continue;
            TAudioTag tag = *it;
            const QString fileName = QFileInfo(path).fileName();
            if (tag.Artist.trimmed().isEmpty() || tag.Title.trimmed().isEmpty()) {
                ShowInformation(TranslateText(QStringLiteral("Need at least Artist and Title to auto-tag:")) +
                                QStringLiteral("\r\n") + fileName);
                continue;
            }
            ShowStatus(TranslateText(QStringLiteral("Searching MusicBrainz: ")) + tag.Artist + QStringLiteral(" - ") +
                       tag.Title);
            StatusBar1->repaint();
            const TAutoTagResult result = service.SearchRecording(tag.Artist, tag.Title, tag.Album);
            if (result.Candidates.isEmpty()) {
                if (!service.LastError().isEmpty())
                    ShowWarning(TranslateText(QStringLiteral("MusicBrainz service is currently unavailable. Try again in a minute.")) +
                                QStringLiteral("\r\n") + service.LastError());
                else
                    ShowInformation(TranslateText(QStringLiteral("No matches found for:")) + QStringLiteral("\r\n") +
                                    tag.Artist + QStringLiteral(" - ") + tag.Title);
                continue;
            }
            TMBReleaseCandidate pick;
            if (!ExecuteAutoTagPick(path, result.Candidates, pick)) continue;
            if (!pick.Title.trimmed().isEmpty()) tag.Title = pick.Title;
            if (!pick.Artist.trimmed().isEmpty()) tag.Artist = pick.Artist;
            if (!pick.Album.trimmed().isEmpty()) tag.Album = pick.Album;
            QString albumArtist, year;
            // A failed release lookup keeps what the recording gave.
            if (service.GetReleaseDetails(pick.ReleaseId, albumArtist, year)) {
                if (!albumArtist.trimmed().isEmpty()) tag.AlbumArtist = albumArtist;
                if (!year.trimmed().isEmpty()) tag.Year = year;
            }
            tag.Modified = true;
            // The record may have gone while the pick window was open (a rescan).
            const auto current = FTagCache.find(path);
            if (current == FTagCache.end()) continue;
            *current = tag;
            UpdateListItem(FindListItem(path), tag);
            ShowStatus(TranslateText(QStringLiteral("Auto-tag applied: ")) + fileName);
        }
    }
    btnSaveClick();
    RefreshSelection();
}
