// The preset store: the file's exact bytes, reading odd JSON, and the
// built-in presets taking the place of a file that cannot be used.
#include "app/core/ActionPresetStore.h"
#include "app/core/AppPaths.h"
#include "support/TestSupport.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>

#include <gtest/gtest.h>

#include <sys/stat.h>

using testsupport::TempDir;
namespace fs = std::filesystem;

namespace {

// Drives TActionPresetStore through real files in temporary folders and compares what it writes
// byte for byte with text built here. The helpers read and write whole files and spell out the
// expected JSON without using the store's own writer, so a change of format shows up as a
// difference. The tests go from the normal round trip over odd but readable input to files that
// must be set aside, and end with writes that fail. ReadAll gives the same empty result for a
// missing file and an empty one, so tests that care check for existence separately.
QByteArray ReadAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// ASSERT_TRUE needs a function returning void and leaves only this one: after a failed open the
// calling test goes on. The bytes are on disk on return, since the QFile closes as it goes out of
// scope.
void WriteAll(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// The arguments go in unescaped, so they must hold nothing that JSON would escape. The source is
// "Title" for every action, including kinds that do not copy a field.
QByteArray Action(const char* kind, const char* target, const char* search = "", const char* replace = "") {
    return QByteArray("{\"kind\":\"") + kind + "\",\"target\":\"" + target + "\",\"source\":\"Title\",\"search\":\"" +
           search + "\",\"replace\":\"" + replace + "\"}";
}

// The file the built-in presets give, written out by hand.
QByteArray BuiltInFile() {
    // Each of the 7 fields gets a trim and then a collapse action, which makes the 14 actions
    // expected of the first preset.
    QByteArray clean;
    for (const char* f : {"Title", "Artist", "Album", "Year", "Track", "Genre", "Comment"}) {
        if (!clean.isEmpty()) clean += ',';
        clean += Action("TrimSpaces", f) + ',' + Action("CollapseSpaces", f);
    }
    // The file starts with a UTF-8 byte-order mark, and the slashes in preset names are written as
    // \/.
    return "\xEF\xBB\xBF{\"lastPreset\":\"Quick Clean\",\"presets\":["
           "{\"name\":\"Quick Clean\",\"actions\":[" + clean + "]},"
           "{\"name\":\"Title Case (Title\\/Artist\\/Album)\",\"actions\":[" +
           Action("TitleCase", "Title") + ',' + Action("TitleCase", "Artist") + ',' + Action("TitleCase", "Album") + "]},"
           "{\"name\":\"Scene Cleanup (_ . to space)\",\"actions\":[" +
           Action("ReplaceText", "Title", "_", " ") + ',' + Action("ReplaceText", "Title", ".", " ") + "]}]}";
}

}  // namespace

TEST(ActionPresetStore, NoFileGivesTheBuiltInsByteForByte) {
    TempDir dir;
    const QString file = FromPath(dir / "QuickActionPresets.json");
    TActionPresetStore store(file);
    // With no file there, Load both fills the store and writes the file that is compared below.
    store.Load();
    ASSERT_EQ(store.PresetCount(), 3);
    EXPECT_EQ(store.PresetByIndex(0)->Actions.size(), 14);
    EXPECT_EQ(store.PresetByIndex(1)->Actions.size(), 3);
    EXPECT_EQ(store.PresetByIndex(2)->Actions.size(), 2);
    EXPECT_EQ(store.FLastPresetName, QStringLiteral("Quick Clean"));
    EXPECT_EQ(ReadAll(file), BuiltInFile());
    EXPECT_TRUE(store.KeptAsideFileName().isEmpty());

    // Read back, the same store; written again, the same bytes.
    TActionPresetStore again(file);
    // Goes through the reader this time: the bytes can only match if reading loses nothing and
    // keeps the order of presets and actions.
    again.Load();
    EXPECT_EQ(again.ToJson(), BuiltInFile());
    ASSERT_TRUE(again.Save());
    EXPECT_EQ(ReadAll(file), BuiltInFile());
}

TEST(ActionPresetStore, WritesOnlyAscii) {
    EXPECT_EQ(JsonQuote(QStringLiteral("a\"b\\c/d")), QByteArray(R"("a\"b\\c\/d")"));
    EXPECT_EQ(JsonQuote(QStringLiteral("\b\t\n\f\r\x01\x1F\x7F")), QByteArray("\"\\b\\t\\n\\f\\r\\u0001\\u001F\x7F\""));
    EXPECT_EQ(JsonQuote(QString::fromUtf8("\u00E9\u20AC\xF0\x9F\x8E\xB5")), QByteArray(R"("\u00E9\u20AC\uD83C\uDFB5")"));

    TempDir dir;
    const QString file = FromPath(dir / "p.json");
    TActionPresetStore store(file);
    auto preset = std::make_unique<TActionPreset>();
    preset->Name = QString::fromUtf8("Caf\u00E9 \"1/2\"");
    TTagAction copy;
    copy.Kind = takCopyField;
    copy.TargetField = tfComment;
    copy.SourceField = tfGenre;
    preset->Actions = {copy};
    store.AddPreset(std::move(preset));
    // A null preset must be ignored: the expected file below holds just one.
    store.AddPreset(nullptr);
    store.FLastPresetName = QString::fromUtf8("Caf\u00E9 \"1/2\"");
    ASSERT_TRUE(store.Save());
    EXPECT_EQ(ReadAll(file), QByteArray("\xEF\xBB\xBF{\"lastPreset\":\"Caf\\u00E9 \\\"1\\/2\\\"\",\"presets\":[{\"name\":"
                                        "\"Caf\\u00E9 \\\"1\\/2\\\"\",\"actions\":[{\"kind\":\"CopyField\",\"target\":"
                                        "\"Comment\",\"source\":\"Genre\",\"search\":\"\",\"replace\":\"\"}]}]}"));
    TActionPresetStore back(file);
    back.Load();
    ASSERT_EQ(back.PresetCount(), 1);
    EXPECT_EQ(back.PresetByIndex(0)->Name, QString::fromUtf8("Caf\u00E9 \"1/2\""));
    EXPECT_EQ(back.PresetByIndex(0)->Actions, TTagActions{copy});
}

TEST(ActionPresetStore, ReadsOddJson) {
    TempDir dir;
    const QString file = FromPath(dir / "p.json");
    // No BOM; members of the wrong kind; unknown kinds; numbers and booleans as text.
    WriteAll(file, R"({"lastPreset":"nothing","presets":[
        {"name":"Odd","actions":[
            {"kind":"  uppercase ","target":"artist"},
            {"kind":"Shout","target":"Nowhere","source":null},
            {"kind":"ReplaceText","target":null,"search":12,"replace":true},
            {"kind":"copyfield","target":"Genre","source":" COMMENT ","search":{},"replace":[1]},
            5, null, "text"
        ]},
        {"name":""},
        {"name":null,"actions":[]},
        {"name":42},
        {"name":"NoActions","actions":{"kind":"TrimSpaces"}},
        [1,2], "x", 7
    ]})");
    // Kept to show later that Load left a readable file alone, however odd its contents.
    const QByteArray before = ReadAll(file);
    TActionPresetStore store(file);
    store.Load();
    // Left over are "Odd", 42 and "NoActions". Presets with an empty or null name are dropped, and
    // so are entries that are not objects.
    ASSERT_EQ(store.PresetCount(), 3);
    const TActionPreset* odd = store.PresetByIndex(0);
    // Entries that are not objects keep their place in an action list, unlike in the preset list:
    // 4 objects and 3 others make 7.
    ASSERT_EQ(odd->Actions.size(), 7);
    // Names of kinds and fields are matched without regard to case or surrounding spaces; unknown
    // ones fall back to TrimSpaces and Title, as the next action shows.
    EXPECT_EQ(odd->Actions[0].Kind, takUpperCase);
    EXPECT_EQ(odd->Actions[0].TargetField, tfArtist);
    EXPECT_EQ(odd->Actions[1].Kind, takTrimSpaces);
    EXPECT_EQ(odd->Actions[1].TargetField, tfTitle);
    EXPECT_EQ(odd->Actions[2].Kind, takReplaceText);
    EXPECT_EQ(odd->Actions[2].SearchText, QStringLiteral("12"));
    EXPECT_EQ(odd->Actions[2].ReplaceText, QStringLiteral("true"));
    EXPECT_EQ(odd->Actions[3].Kind, takCopyField);
    EXPECT_EQ(odd->Actions[3].SourceField, tfComment);
    // Numbers and booleans turn into text, but an object has no text form here and gives an empty
    // string.
    EXPECT_EQ(odd->Actions[3].SearchText, QString());
    for (int i = 4; i < 7; ++i) EXPECT_EQ(odd->Actions[i], TTagAction());  // not objects: the zero action
    EXPECT_EQ(store.PresetByIndex(1)->Name, QStringLiteral("42"));
    // The preset's "actions" is an object instead of an array; the preset stays, with no actions.
    EXPECT_TRUE(store.PresetByIndex(2)->Actions.isEmpty());
    // An unknown default names the first preset; the file is not rewritten.
    EXPECT_EQ(store.FLastPresetName, QStringLiteral("Odd"));
    EXPECT_EQ(ReadAll(file), before);
    EXPECT_EQ(store.FindByName(QStringLiteral("noactions")), store.PresetByIndex(2));
    EXPECT_EQ(store.FindByName(QStringLiteral("none")), nullptr);
    // Indexes outside the list, 7 and -1, must change nothing.
    store.DeletePresetByIndex(7);
    store.DeletePresetByIndex(-1);
    EXPECT_EQ(store.PresetCount(), 3);
    store.DeletePresetByIndex(1);
    EXPECT_EQ(store.PresetByIndex(1)->Name, QStringLiteral("NoActions"));
}

TEST(ActionPresetStore, UnusableFileIsKeptAsideBeforeTheBuiltIns) {
    // In order: no JSON, a root that is not an object, an empty list, a list whose only preset has
    // no name, a list of the wrong type, JSON cut off behind a byte-order mark, and an empty file.
    const QByteArray cases[] = {
        "not json at all", "[1,2,3]", "{\"presets\":[]}", "{\"presets\":[{\"name\":\"\"}]}", "{\"presets\":\"x\"}",
        "\xEF\xBB\xBF{\"presets\":[{\"name\":\"x\"", "",
    };
    // Every case gets a folder of its own, so a .bad file from one cannot affect the name chosen
    // in the next.
    for (const QByteArray& bytes : cases) {
        TempDir dir;
        const QString file = FromPath(dir / "QuickActionPresets.json");
        WriteAll(file, bytes);
        TActionPresetStore store(file);
        store.Load();
        EXPECT_EQ(store.PresetCount(), 3) << bytes.constData();
        EXPECT_EQ(ReadAll(file), BuiltInFile()) << bytes.constData();
        if (bytes.isEmpty()) {
            // Nothing to keep.
            EXPECT_TRUE(store.KeptAsideFileName().isEmpty());
            EXPECT_FALSE(QFile::exists(file + QStringLiteral(".bad")));
            continue;
        }
        EXPECT_EQ(store.KeptAsideFileName(), file + QStringLiteral(".bad")) << bytes.constData();
        // The unusable bytes must survive unchanged, so that the user's presets can still be
        // recovered by hand.
        EXPECT_EQ(ReadAll(file + QStringLiteral(".bad")), bytes);
    }
    // An earlier kept file is not replaced.
    TempDir dir;
    const QString file = FromPath(dir / "QuickActionPresets.json");
    // With .bad already taken, the next file set aside must get the name .bad1, and both contents
    // must remain.
    WriteAll(file + QStringLiteral(".bad"), "first");
    WriteAll(file, "second");
    TActionPresetStore store(file);
    store.Load();
    EXPECT_EQ(ReadAll(file + QStringLiteral(".bad")), QByteArray("first"));
    EXPECT_EQ(ReadAll(file + QStringLiteral(".bad1")), QByteArray("second"));
    EXPECT_EQ(ReadAll(file), BuiltInFile());
}

TEST(ActionPresetStore, FileOverTheSizeCapIsNotReadIntoMemory) {
    // A valid file's start, then zeros up to one byte past the cap (sparse on disk).
    TempDir dir;
    const QString file = FromPath(dir / "QuickActionPresets.json");
    // The start names a preset "Big", so the checks below can tell the built-ins (3 presets,
    // "Quick Clean") from anything read out of this file.
    WriteAll(file, "{\"lastPreset\":\"Big\",\"presets\":[{\"name\":\"Big\"}]}");
    QFile big(file);
    ASSERT_TRUE(big.resize(kMaxPresetFileSize + 1));
    TActionPresetStore store(file);
    store.Load();
    EXPECT_EQ(store.PresetCount(), 3);
    EXPECT_EQ(store.FLastPresetName, QStringLiteral("Quick Clean"));
    EXPECT_EQ(store.KeptAsideFileName(), file + QStringLiteral(".bad"));
    // The full size shows that the file was set aside whole, not cut at the cap.
    EXPECT_EQ(QFileInfo(file + QStringLiteral(".bad")).size(), kMaxPresetFileSize + 1);
}

TEST(ActionPresetStore, WriteErrorsAreReportedNotThrown) {
    TempDir dir;
    // The parent folder does not exist, so the file cannot be created there.
    const QString file = FromPath(dir / "missing folder" / "QuickActionPresets.json");
    TActionPresetStore store(file);
    store.Load();  // cannot write: the built-ins stay in memory
    EXPECT_EQ(store.PresetCount(), 3);
    EXPECT_FALSE(store.LastError().isEmpty());
    EXPECT_FALSE(store.Save());

}

// The old file stays whole when a write fails half way: the folder refuses
// new files (to root too, through a child that drops to another user).
TEST(ActionPresetStore, FailedWriteKeepsTheOldFile) {
    TempDir dir(TempDir::EveryUser);
    const QString good = FromPath(dir / "QuickActionPresets.json");
    // A temporary store writes the built-in file, which serves as the old file from here on.
    TActionPresetStore(good).Load();
    const QByteArray before = ReadAll(good);
    ASSERT_FALSE(before.isEmpty());
    // The other user must be able to read the file, or the store in the child could not load it.
    ASSERT_EQ(::chmod(good.toLocal8Bit().constData(), 0644), 0);
    // Mode 0555 lets the folder be entered and listed, but no file in it created, renamed or
    // removed. No assertion stands between here and the chmod that undoes it, so the folder cannot
    // be left locked.
    ASSERT_EQ(::chmod(dir.Path().c_str(), 0555), 0);
    const testsupport::TCheckRun run = testsupport::RunUnprivileged([&] {
        TActionPresetStore store(good);
        store.Load();
        // Differs from the saved "Quick Clean", so a write that did get through would change the
        // bytes.
        store.FLastPresetName = QStringLiteral("Scene Cleanup (_ . to space)");
        // The result packs the three checks into bits, with 0 for success: 5, for example, means
        // that Save claimed success and the file changed.
        return (store.Save() ? 1 : 0) | (store.LastError().isEmpty() ? 2 : 0) | (ReadAll(good) == before ? 0 : 4);
    });
    ::chmod(dir.Path().c_str(), 0700);
    // Skips only after the folder is writable again, so that its contents can be removed.
    if (!run.SkipReason.empty()) GTEST_SKIP() << run.SkipReason;
    EXPECT_EQ(run.Failures, 0) << "1: saved, 2: no error text, 4: the old file changed";
    EXPECT_EQ(ReadAll(good), before);
}
