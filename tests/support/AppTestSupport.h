// Set-up shared by the editor's tests: fixture bytes as Qt sees them, a tag
// service whose library results a test scripts, and the sandbox of settings
// and music folders that every window test starts from. Header-only, so that
// the window tests need not link the GoogleTest support library.
#pragma once

#include "app/core/AppPaths.h"
#include "app/core/TagService.h"
#include "app/core/Translation.h"
#include "taglib/core/Tags.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <filesystem>
#include <functional>
#include <memory>

namespace testsupport {

#ifdef CORVANEL_FIXTURES_DIR
// The bytes of a fixture (tests/fixtures/<name>); empty when it cannot be read.
inline QByteArray FixtureBytes(const char* name) {
    QFile f(FromPath(std::filesystem::path(CORVANEL_FIXTURES_DIR) / name));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}
#endif

// A tag service whose library calls return what the test scripts, counting
// each call.
class TScriptedService : public TTagService {
public:
    std::function<int(TTags&, const std::filesystem::path&)> OnLoad = [](TTags&, const std::filesystem::path&) {
        return 0;
    };
    std::function<int(TTags&, const std::filesystem::path&)> OnSave = [](TTags&, const std::filesystem::path&) {
        return 0;
    };
    std::function<int(const std::filesystem::path&)> OnRemove = [](const std::filesystem::path&) { return 0; };
    int Loads = 0, Saves = 0, Removes = 0;

protected:
    int LoadTags(TTags& tags, const std::filesystem::path& f) override {
        ++Loads;
        return OnLoad(tags, f);
    }
    int SaveTags(TTags& tags, const std::filesystem::path& f) override {
        ++Saves;
        return OnSave(tags, f);
    }
    int RemoveTags(const std::filesystem::path& f) override {
        ++Removes;
        return OnRemove(f);
    }
};

// A fresh settings folder (XDG_CONFIG_HOME points at it), an empty music
// folder and the base language: where every window test starts.
class TWindowSandbox {
public:
    // False when a temporary folder could not be made.
    bool Create() {
        Config = std::make_unique<QTemporaryDir>();
        Data = std::make_unique<QTemporaryDir>();
        if (!Config->isValid() || !Data->isValid()) return false;
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(Config->path()));
        Music = Data->path() + QStringLiteral("/music");
        if (!QDir().mkpath(Music)) return false;
        LoadTranslationFrom(QString(), QString(), QStringLiteral("en"));
        SetTranslationObserver({});
        return true;
    }
    void Reset() {
        Config.reset();
        Data.reset();
    }

    std::unique_ptr<QTemporaryDir> Config;
    std::unique_ptr<QTemporaryDir> Data;
    QString Music;
};

}  // namespace testsupport
