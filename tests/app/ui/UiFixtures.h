// What the window tests share: a tag service in memory, the main window with
// its dialogs answered by the test, and ways to select rows and type as a
// user does.
#pragma once

#include "app/core/FileList.h"
#include "app/core/TagService.h"
#include "app/ui/MainWindow.h"

#include <QComboBox>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QTest>
#include <QTreeWidget>

#include <functional>
#include <memory>

namespace uitest {

inline const QString kFixtures = QStringLiteral(CORVANEL_FIXTURES_DIR "/app");

inline QByteArray FileBytes(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The files' tags as a tag service would find them: loads give the stored
// record, saves store it (failing for the paths in Fail), so that a test can
// look at what each file would hold.
class TMemoryTagService : public ITagService {
public:
    QHash<QString, TAudioTag> Stored;  // by file name
    QHash<QString, QString> Fail;      // file name -> error text
    QStringList Saved;                 // file names in save order

    bool LoadTag(const QString& fileName, TAudioTag& tag) override {
        tag = Stored.value(FileNameOfPath(fileName));
        tag.FileName = fileName;
        tag.Modified = false;
        return true;
    }
    bool SaveTag(const TAudioTag& tag) override {
        const QString name = FileNameOfPath(tag.FileName);
        if (!QFileInfo::exists(tag.FileName)) {
            FLastError = QStringLiteral("File not found.");
            return false;
        }
        if (Fail.contains(name)) {
            FLastError = Fail.value(name);
            return false;
        }
        TAudioTag written = tag;
        written.Modified = false;
        Stored.insert(name, written);
        Saved << name;
        return true;
    }
    QString GetLastError() const override { return FLastError; }
    void SetTransactional(bool) override {}
    bool GetTransactional() const override { return true; }

private:
    QString FLastError;
};

inline std::shared_ptr<TMemoryTagService> FixtureService() {
    auto service = std::make_shared<TMemoryTagService>();
    const auto add = [&](const char* name, const char* title, const char* artist, const char* album) {
        TAudioTag t;
        t.Title = QString::fromUtf8(title);
        t.Artist = QString::fromUtf8(artist);
        t.Album = QString::fromUtf8(album);
        t.Genre = QStringLiteral("Pop");
        service->Stored.insert(QString::fromUtf8(name), t);
    };
    add("beat one.mp3", "Beat One", "Alpha", "Abc");
    add("calm.mp3", "calm water", "Heartbeat", "abc");
    add("Song.MP3", "Song", "Alpha", "");
    add("deep.mp3", "deep", "Gamma", "ABC");
    service->Stored["beat one.mp3"].CoverData = FileBytes(kFixtures + QStringLiteral("/cover.jpg"));
    service->Stored["beat one.mp3"].CoverMime = QStringLiteral("image/jpeg");
    service->Stored["calm.mp3"].CoverData = FileBytes(kFixtures + QStringLiteral("/cover.png"));
    service->Stored["calm.mp3"].CoverMime = QStringLiteral("image/png");
    return service;
}

// The main window with its dialogs answered by the test.
class TTestWindow : public TFrmMain {
public:
    using TFrmMain::TFrmMain;

    QStringList Questions, Informations, Errors, Opened;
    QList<TAnswer> DefaultAnswers;  // of each Yes/No question
    QList<QList<TErrorItem>> Reports;
    std::function<bool(const QString&)> Answer = [](const QString&) { return true; };
    TAnswer CloseAnswer = TAnswer::Cancel;
    QString CoverFile;
    bool OpenSucceeds = true;
    QStringList Warnings;
    // The text-input dialog: each call takes the next answer (nothing: Cancel).
    QStringList Inputs;
    QStringList Prompts;  // title and prompt of each call
    QString Folder;       // the folder picker's answer
    std::function<void()> PresetEditor = [] {};
    int PresetEditorRuns = 0;

protected:
    bool AskYesNo(const QString& text, TAnswer defaultAnswer) override {
        Questions << text;
        DefaultAnswers << defaultAnswer;
        return Answer(text);
    }
    TAnswer AskYesNoCancel(const QString& text) override {
        Questions << text;
        return CloseAnswer;
    }
    void ShowInformation(const QString& text) override { Informations << text; }
    void ShowError(const QString& text) override { Errors << text; }
    QString ChooseCoverFile() override { return CoverFile; }
    void ShowErrorReport(const QList<TErrorItem>& errors) override { Reports << errors; }
    bool OpenWithDesktop(const QString& path) override {
        Opened << path;
        return OpenSucceeds;
    }
    void ShowWarning(const QString& text) override { Warnings << text; }
    bool InputQuery(const QString& title, const QString& prompt, QString& value) override {
        Prompts << title + u'|' + prompt + u'|' + value;
        if (Inputs.isEmpty()) return false;
        value = Inputs.takeFirst();
        return true;
    }
    QString ChooseFolder(const QString& caption) override {
        Prompts << caption;
        return Folder;
    }
    void ExecutePresetEditor() override {
        ++PresetEditorRuns;
        PresetEditor();
    }
};

inline QTreeWidgetItem* RowNamed(QTreeWidget* list, const QString& name) {
    for (int i = 0; i < list->topLevelItemCount(); ++i)
        if (list->topLevelItem(i)->text(0) == name) return list->topLevelItem(i);
    return nullptr;
}

// Selects the rows as a user does: a click on the first, Ctrl+clicks on the others.
inline void ClickRows(QTreeWidget* list, const QStringList& names) {
    for (qsizetype i = 0; i < names.size(); ++i) {
        QTreeWidgetItem* row = RowNamed(list, names[i]);
        QVERIFY2(row, qPrintable(names[i]));
        const QPoint at = list->visualItemRect(row).center();
        QTest::mouseClick(list->viewport(), Qt::LeftButton, i == 0 ? Qt::NoModifier : Qt::ControlModifier, at);
    }
}

// Types into an editor as a user does: the old text selected and replaced.
inline void TypeInto(QComboBox* combo, const QString& text) {
    combo->lineEdit()->selectAll();
    if (text.isEmpty())
        QTest::keyClick(combo->lineEdit(), Qt::Key_Delete);
    else
        QTest::keyClicks(combo->lineEdit(), text);
}

}  // namespace uitest

using namespace uitest;
