// The INI file behind "set.ini" and the language setting.
#include "app/core/AppPaths.h"
#include "app/core/IniFile.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

using namespace testsupport;

// Reads a small INI file, changes values through TIniFile and compares the exact bytes on disk
// after UpdateFile. Reads take a default that comes back when the file, the key or a usable number
// is missing. UpdateFile tells by its result whether the file could be written.
TEST(IniFile, ReadsWritesAndKeepsOrder) {
    TempDir dir;
    const auto path = dir / "set.ini";
    WriteFileBytes(path, BytesOf("; kept comment\r\n[Main]\r\nFolder = /music/a=b \r\nwidth=12\r\nOther=x\r\n\r\n[Cols]\r\nW0=junk\r\nW1=$10\r\n"));
    TIniFile ini(FromPath(path));
    // Section and key match in any case. The line splits at the first "=", so the value keeps its
    // own, and the blanks around it go.
    EXPECT_EQ(ini.ReadString(QStringLiteral("main"), QStringLiteral("FOLDER"), QString()), u"/music/a=b");
    EXPECT_EQ(ini.ReadInteger(QStringLiteral("Main"), QStringLiteral("Width"), 7), 12);
    EXPECT_EQ(ini.ReadInteger(QStringLiteral("Cols"), QStringLiteral("W0"), 7), 7);
    // A leading "$" marks hexadecimal: $10 is 16.
    EXPECT_EQ(ini.ReadInteger(QStringLiteral("Cols"), QStringLiteral("W1"), 7), 16);
    EXPECT_EQ(ini.ReadInteger(QStringLiteral("Cols"), QStringLiteral("W2"), 7), 7);
    EXPECT_TRUE(ini.ValueExists(QStringLiteral("Cols"), QStringLiteral("W0")));
    EXPECT_FALSE(ini.ValueExists(QStringLiteral("Nope"), QStringLiteral("W0")));

    ini.WriteInteger(QStringLiteral("Main"), QStringLiteral("WindowState"), 2);
    ini.WriteInteger(QStringLiteral("Main"), QStringLiteral("Width"), 640);
    ini.WriteString(QStringLiteral("New"), QStringLiteral("Key"), QStringLiteral("two\nlines"));
    ASSERT_TRUE(ini.UpdateFile());
    // "width" keeps its spelling, the new key goes to the end of its section after the blank line,
    // and the line break in a value becomes a blank so that it stays one entry.
    EXPECT_EQ(ReadFileBytes(path), BytesOf("; kept comment\n[Main]\nFolder=/music/a=b\nwidth=640\nOther=x\n\nWindowState=2\n"
                                           "[Cols]\nW0=junk\nW1=$10\n[New]\nKey=two lines\n"));
    EXPECT_EQ(ListFolder(dir.Path()), std::vector<std::string>{"set.ini"});
}

TEST(IniFile, MissingFileAndUnwritablePlace) {
    TempDir dir;
    TIniFile missing(FromPath(dir / "none.ini"));
    EXPECT_EQ(missing.ReadInteger(QStringLiteral("Main"), QStringLiteral("Left"), -3), -3);
    missing.WriteString(QStringLiteral("Main"), QStringLiteral("Folder"), QStringLiteral("/\u00E9t\u00E9"));
    ASSERT_TRUE(missing.UpdateFile());
    // A second object reads the value back from disk.
    EXPECT_EQ(TIniFile(FromPath(dir / "none.ini")).ReadString(QStringLiteral("Main"), QStringLiteral("Folder"), QString()),
              QStringLiteral("/\u00E9t\u00E9"));

    TIniFile nowhere(FromPath(dir / "no" / "such" / "folder.ini"));
    nowhere.WriteInteger(QStringLiteral("Main"), QStringLiteral("Left"), 1);
    EXPECT_FALSE(nowhere.UpdateFile());
}
