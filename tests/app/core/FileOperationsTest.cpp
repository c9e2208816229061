// File and folder operations on a temporary folder: collisions, copies onto
// the file itself, links and link loops.
#include "app/core/AppPaths.h"
#include "app/core/FileOperations.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using testsupport::BytesOf;
using testsupport::ReadFileBytes;
using testsupport::TempDir;
using testsupport::WriteFileBytes;
namespace fs = std::filesystem;

namespace {
// Runs the move, copy, delete and folder functions on real files and checks both the returned bool
// and what is left on disk. Each test builds its own TempDir, so none depends on files left by
// another. Paths are put together as fs::path and go through Q, because the functions under test
// take QString. Within a test the steps build on each other: files and folders made for one check
// often serve as obstacle or source for a later one.
QString Q(const fs::path& p) { return FromPath(p); }
}  // namespace

TEST(FileOperations, MoveNeverReplaces) {
    TempDir dir;
    WriteFileBytes(dir / "a.mp3", BytesOf("aaa"));
    WriteFileBytes(dir / "b.mp3", BytesOf("bbb"));
    QString error;
    EXPECT_FALSE(MoveFileNoReplace(Q(dir / "a.mp3"), Q(dir / "b.mp3"), error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_EQ(ReadFileBytes(dir / "a.mp3"), BytesOf("aaa"));
    EXPECT_EQ(ReadFileBytes(dir / "b.mp3"), BytesOf("bbb"));

    fs::create_directory(dir / "sub");
    // The same source moves now, which shows that the refusal above left it usable.
    ASSERT_TRUE(MoveFileNoReplace(Q(dir / "a.mp3"), Q(dir / "sub" / "a.mp3"), error)) << error.toStdString();
    EXPECT_FALSE(fs::exists(dir / "a.mp3"));
    EXPECT_EQ(ReadFileBytes(dir / "sub" / "a.mp3"), BytesOf("aaa"));

    // Missing source, a folder, a pipe: refused without waiting.
    EXPECT_FALSE(MoveFileNoReplace(Q(dir / "gone.mp3"), Q(dir / "x.mp3"), error));
    // "sub" exists by now, so this refusal is about it being a folder and not about a missing
    // source.
    EXPECT_FALSE(MoveFileNoReplace(Q(dir / "sub"), Q(dir / "sub2"), error));
    // Opening a pipe for reading blocks until a writer appears, and there is none here. A move
    // that opened its source before checking the type would hang the test.
    ASSERT_EQ(::mkfifo((dir / "pipe.mp3").c_str(), 0600), 0);
    EXPECT_FALSE(MoveFileNoReplace(Q(dir / "pipe.mp3"), Q(dir / "x.mp3"), error));
    EXPECT_FALSE(fs::exists(dir / "x.mp3"));
}

// A plain rename cannot cross file systems, so here a move has to copy the bytes and then remove
// the source. That path needs its own check that nothing is replaced and no partial copy stays.
TEST(FileOperations, MoveAndCopyAcrossFileSystemsNeverReplace) {
    // /dev/shm is a memory file system on Linux; the temporary folder usually is not.
    if (!fs::is_directory("/dev/shm")) GTEST_SKIP() << "no /dev/shm";
    TempDir dir;
    // An array and not a pointer to a literal, since mkdtemp writes the chosen name over the six X
    // characters.
    char pattern[] = "/dev/shm/corvanel-move-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const fs::path other = pattern;
    struct stat a {}, b {};
    ::stat(dir.Path().c_str(), &a);
    ::stat(other.c_str(), &b);
    // Equal device numbers mean that a rename would work and the copying path would not be
    // reached. The folder is removed first because GTEST_SKIP returns from the test at once.
    if (a.st_dev == b.st_dev) {
        fs::remove_all(other);
        GTEST_SKIP() << "same file system";
    }
    WriteFileBytes(dir / "a.mp3", BytesOf("across"));
    ::chmod((dir / "a.mp3").c_str(), 0640);
    WriteFileBytes(other / "taken.mp3", BytesOf("old"));
    QString error;
    EXPECT_FALSE(MoveFileNoReplace(Q(dir / "a.mp3"), Q(other / "taken.mp3"), error));
    EXPECT_EQ(ReadFileBytes(other / "taken.mp3"), BytesOf("old"));
    EXPECT_TRUE(fs::exists(dir / "a.mp3"));
    EXPECT_EQ(testsupport::ListFolder(other), std::vector<std::string>{"taken.mp3"});  // no copy left behind
    // A copy onto the same name there is refused the same way.
    WriteFileBytes(dir / "taken.mp3", BytesOf("new"));
    // CopyFileInto takes a folder and keeps the source's name, so the target here is "taken.mp3"
    // in the other folder.
    EXPECT_FALSE(CopyFileInto(Q(dir / "taken.mp3"), Q(other), error));
    EXPECT_EQ(error, QStringLiteral("A file of that name already exists."));
    EXPECT_EQ(ReadFileBytes(other / "taken.mp3"), BytesOf("old"));
    EXPECT_EQ(testsupport::ListFolder(other), std::vector<std::string>{"taken.mp3"});
    ASSERT_TRUE(MoveFileNoReplace(Q(dir / "a.mp3"), Q(other / "a.mp3"), error)) << error.toStdString();
    EXPECT_FALSE(fs::exists(dir / "a.mp3"));
    EXPECT_EQ(ReadFileBytes(other / "a.mp3"), BytesOf("across"));
    struct stat st {};
    ::stat((other / "a.mp3").c_str(), &st);
    // The mask drops the file type bits: a regular file with mode 0100640 gives 0640. The mode has
    // to be carried over explicitly, as a newly created file gets its own.
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    // This folder came from mkdtemp and has no TempDir to remove it.
    fs::remove_all(other);
}

TEST(FileOperations, CopyNeverReplacesAndNeverOntoItself) {
    TempDir dir;
    fs::create_directory(dir / "to");
    WriteFileBytes(dir / "a.mp3", BytesOf("new bytes"));
    WriteFileBytes(dir / "b.mp3", BytesOf("bee"));
    ::chmod((dir / "b.mp3").c_str(), 0640);
    WriteFileBytes(dir / "to" / "a.mp3", BytesOf("old"));
    QString error;
    EXPECT_FALSE(CopyFileInto(Q(dir / "a.mp3"), Q(dir / "to"), error));
    EXPECT_EQ(error, QStringLiteral("A file of that name already exists."));
    EXPECT_EQ(ReadFileBytes(dir / "to" / "a.mp3"), BytesOf("old"));
    // Not even a dangling link is replaced.
    fs::create_symlink("nowhere", dir / "to" / "b.mp3");
    // A test for existence that follows links calls this name free, because the link's target is
    // missing. The link itself has to be looked at.
    EXPECT_FALSE(CopyFileInto(Q(dir / "b.mp3"), Q(dir / "to"), error));
    EXPECT_TRUE(fs::is_symlink(dir / "to" / "b.mp3"));
    fs::remove(dir / "to" / "b.mp3");
    // With the link gone the same call succeeds, so the link was the only obstacle.
    ASSERT_TRUE(CopyFileInto(Q(dir / "b.mp3"), Q(dir / "to"), error)) << error.toStdString();
    EXPECT_EQ(ReadFileBytes(dir / "to" / "b.mp3"), BytesOf("bee"));
    struct stat original {}, copy {};
    ::stat((dir / "b.mp3").c_str(), &original);
    ::stat((dir / "to" / "b.mp3").c_str(), &copy);
    EXPECT_EQ(copy.st_mode & 0777, 0640u);
    // The copy keeps the source's modification time, compared down to the nanosecond.
    EXPECT_EQ(copy.st_mtim.tv_sec, original.st_mtim.tv_sec);
    EXPECT_EQ(copy.st_mtim.tv_nsec, original.st_mtim.tv_nsec);
    EXPECT_EQ(testsupport::ListFolder(dir / "to"), (std::vector<std::string>{"a.mp3", "b.mp3"}));  // no copy left behind

    // Into its own folder, directly or through a link to the folder or to the file.
    EXPECT_FALSE(CopyFileInto(Q(dir / "a.mp3"), Q(dir.Path()), error));
    // The name is also taken in this case, so the check for the same file has to win over the
    // "already exists" answer.
    EXPECT_EQ(error, QStringLiteral("A file cannot be copied onto itself."));
    // The link leads back to the folder it lies in, so "same/a.mp3" and "a.mp3" are one file under
    // two paths. Comparing the path texts would not notice.
    fs::create_directory_symlink(dir.Path(), dir / "same");
    EXPECT_FALSE(CopyFileInto(Q(dir / "a.mp3"), Q(dir / "same"), error));
    fs::create_directory(dir / "links");
    // Writing through this link would truncate the source while it is being read. The byte check
    // below covers all three attempts.
    fs::create_symlink(dir / "a.mp3", dir / "links" / "a.mp3");
    EXPECT_FALSE(CopyFileInto(Q(dir / "a.mp3"), Q(dir / "links"), error));
    EXPECT_EQ(ReadFileBytes(dir / "a.mp3"), BytesOf("new bytes"));

    // A link loop where the copy would go, or as the file to copy.
    fs::create_directory(dir / "loop");
    // The link names itself, so resolving it fails with a loop error and not with "not found".
    // That failure must not be taken for a free name.
    fs::create_symlink("a.mp3", dir / "loop" / "a.mp3");
    EXPECT_FALSE(CopyFileInto(Q(dir / "a.mp3"), Q(dir / "loop"), error));
    EXPECT_FALSE(error.isEmpty());
    fs::create_symlink("self.mp3", dir / "self.mp3");
    EXPECT_FALSE(CopyFileInto(Q(dir / "self.mp3"), Q(dir / "to"), error));
    EXPECT_FALSE(MoveFileNoReplace(Q(dir / "self.mp3"), Q(dir / "to" / "self.mp3"), error));
    // A missing target folder is an error; the copy does not create it.
    EXPECT_FALSE(CopyFileInto(Q(dir / "a.mp3"), Q(dir / "missing"), error));
}

TEST(FileOperations, DeleteAndFolders) {
    TempDir dir;
    WriteFileBytes(dir / "a.mp3", BytesOf("a"));
    fs::create_symlink(dir / "a.mp3", dir / "link.mp3");
    QString error;
    EXPECT_TRUE(DeleteFileForGood(Q(dir / "link.mp3"), error));  // the link, not its target
    EXPECT_TRUE(fs::exists(dir / "a.mp3"));
    EXPECT_TRUE(DeleteFileForGood(Q(dir / "a.mp3"), error));
    // A missing file counts as success, since the wanted state is already reached.
    EXPECT_TRUE(DeleteFileForGood(Q(dir / "a.mp3"), error));  // already gone
    fs::create_directory(dir / "folder");
    EXPECT_FALSE(DeleteFileForGood(Q(dir / "folder"), error));

    // Neither level exists yet, so the missing parent "n1" is created as well.
    EXPECT_TRUE(CreateFolder(Q(dir / "n1" / "n2"), error));
    EXPECT_TRUE(fs::is_directory(dir / "n1" / "n2"));
    WriteFileBytes(dir / "plain", BytesOf("x"));
    // "plain" is a regular file, so no folder can be made below it.
    EXPECT_FALSE(CreateFolder(Q(dir / "plain" / "sub"), error));
    EXPECT_FALSE(error.isEmpty());

    WriteFileBytes(dir / "folder" / "keep.mp3", BytesOf("k"));
    EXPECT_FALSE(RenameFolder(Q(dir / "folder"), Q(dir / "n1"), error));  // never over another folder
    EXPECT_TRUE(fs::exists(dir / "n1" / "n2"));
    EXPECT_TRUE(RenameFolder(Q(dir / "folder"), Q(dir / "renamed"), error));
    EXPECT_EQ(ReadFileBytes(dir / "renamed" / "keep.mp3"), BytesOf("k"));
}
