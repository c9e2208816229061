// The main window's quick actions: the menus of presets, running a preset on
// the selected files, and the preset editor.
#include "app/ui/MainWindow.h"

#include "app/core/Translation.h"

#include <QAction>
#include <QMenu>

namespace {
// Menus take "&" as the mark of an accelerator key; preset names show it as it is.
QString MenuCaption(const QString& text) { return QString(text).replace(u'&', QStringLiteral("&&")); }
const char* const kPresetName = "presetName";
}  // namespace

QAction* TFrmMain::AddPresetMenuItem(QMenu* menu, const QString& caption, int tag, const QString& presetName) {
    QAction* item = menu->addAction(MenuCaption(caption));
    item->setData(tag);
    item->setProperty(kPresetName, presetName);
    connect(item, &QAction::triggered, this, [this, item] { btnQuickActionsClick(item); });
    return item;
}

void TFrmMain::BuildQuickActionsMenu() {
    // The old menus may be showing the item that asked for this rebuild.
    if (pmQuickActions) pmQuickActions->deleteLater();
    pmQuickActions = new QMenu(this);
    pmQuickActions->setObjectName(QStringLiteral("pmQuickActions"));
    for (int i = 0; i < FPresetStore->PresetCount(); ++i) {
        const QString name = FPresetStore->PresetByIndex(i)->Name;
        QAction* item = AddPresetMenuItem(pmQuickActions, name, 1, name);
        if (name.compare(FPresetStore->FLastPresetName, Qt::CaseInsensitive) == 0) {
            pmQuickActions->setDefaultAction(item);
            QFont bold = item->font();
            bold.setBold(true);
            item->setFont(bold);
        }
    }
    pmQuickActions->addSeparator();
    AddPresetMenuItem(pmQuickActions, TranslateText(QStringLiteral("Preset Editor...")), 2, QString());
    btnQuickActions->setMenu(pmQuickActions);

    // The Tags menu gets copies (without the default's mark).
    // clear() deletes the menu's own separators; the copies belong to the window.
    QList<QAction*> copies = QuickAction2->actions();
    copies.removeIf([this](const QAction* a) { return a->parent() != this; });
    QuickAction2->clear();
    for (QAction* a : copies) a->deleteLater();
    for (QAction* source : pmQuickActions->actions()) {
        if (source->isSeparator()) {
            QuickAction2->addSeparator();
            continue;
        }
        auto* copy = new QAction(source->text(), this);
        copy->setData(source->data());
        copy->setProperty(kPresetName, source->property(kPresetName));
        copy->setEnabled(source->isEnabled());
        copy->setCheckable(source->isCheckable());
        copy->setChecked(source->isChecked());
        copy->setShortcut(source->shortcut());
        copy->setIcon(source->icon());
        connect(copy, &QAction::triggered, this, [this, copy] { btnQuickActionsClick(copy); });
        QuickAction2->addAction(copy);
    }
}

void TFrmMain::ActionQuickActionExecute() { btnQuickActionsClick(ActionQuickAction); }

void TFrmMain::btnQuickActionsClick(QObject* sender) {
    if (!FPresetStore) return;
    QString name;
    auto* item = qobject_cast<QAction*>(sender);
    if (item && item != QuickAction1 && item != btnQuickActions && item != ActionQuickAction) {
        const int tag = item->data().toInt();
        if (tag == 2) {
            ExecutePresetEditor();
            FPresetStore->Load();
            ReportPresetFileKeptAside();
            BuildQuickActionsMenu();
            return;
        }
        if (tag == 1) name = item->property(kPresetName).toString();
    } else {
        name = FPresetStore->FLastPresetName;
    }
    name = name.trimmed();
    if (name.isEmpty()) return;
    const TActionPreset* preset = FPresetStore->FindByName(name);
    if (!preset) {
        ShowWarning(TranslateText(QStringLiteral("Preset not found: ")) + name);
        return;
    }
    if (preset->Actions.isEmpty()) {
        ShowInformation(TranslateText(QStringLiteral("Preset has no actions: ")) + name);
        return;
    }
    ApplyPresetToSelection(preset->Actions);
    FPresetStore->FLastPresetName = name;
    SavePresetStore();
    BuildQuickActionsMenu();
    btnSaveClick();
}

void TFrmMain::ApplyPresetToSelection(const TTagActions& actions) {
    const QStringList paths = GetSelectedFiles();
    if (paths.isEmpty()) return;
    // Edits waiting in the editors are applied first and the preset runs on
    // them; otherwise the display that follows would throw them away.
    if (fTagsAreChanged)
        ApplyEditsToFiles(paths);  // takes the snapshot
    else
        PushUndoSnapshot(paths);
    for (const QString& path : paths) {
        const auto it = FTagCache.find(path);
        if (it == FTagCache.end()) continue;
        // A record the actions leave as it was is not written again.
        TAudioTag changed = *it;
        ApplyTagActions(changed, actions);
        if (changed == *it) continue;
        changed.Modified = true;
        *it = changed;
    }
    RefreshSelection();
}

void TFrmMain::ReportPresetFileKeptAside() {
    const QString aside = FPresetStore->KeptAsideFileName();
    if (aside.isEmpty()) return;
    ShowWarning(TranslateText(QStringLiteral("The preset file could not be read. It was kept as:")) + u'\n' + aside +
                u'\n' + TranslateText(QStringLiteral("The built-in presets take its place.")));
}

void TFrmMain::SavePresetStore() {
    if (!FPresetStore->Save())
        ShowError(TranslateText(QStringLiteral("The preset file could not be written:")) + u'\n' + FPresetStore->FileName() +
                  u'\n' + FPresetStore->LastError());
}
