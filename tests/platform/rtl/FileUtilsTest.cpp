#include "platform/rtl/FileUtils.h"

#include "platform/rtl/Text.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>

#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

using namespace testsupport;

TEST(FileUtils, ExistsDeleteAndRenameThatRefusesToOverwrite) {
    TempDir dir;
    WriteFileBytes(dir / "a", BytesOf("a"));
    WriteFileBytes(dir / "b", BytesOf("b"));
    EXPECT_TRUE(FileExists(dir / "a"));
    EXPECT_FALSE(FileExists(dir.Path()));
    EXPECT_TRUE(DirectoryExists(dir.Path()));
    EXPECT_FALSE(RenameFile(dir / "a", dir / "b"));
    EXPECT_EQ(ReadFileBytes(dir / "b"), BytesOf("b"));
    EXPECT_TRUE(RenameFile(dir / "a", dir / "c"));
    EXPECT_FALSE(FileExists(dir / "a"));
    EXPECT_TRUE(ReplaceFile(dir / "c", dir / "b"));
    EXPECT_EQ(ReadFileBytes(dir / "b"), BytesOf("a"));
    EXPECT_TRUE(DeleteFile(dir / "b"));
    EXPECT_FALSE(DeleteFile(dir / "b"));
}

TEST(FileUtils, ReadOnlyIsTheOwnerWriteBit) {
    TempDir dir;
    WriteFileBytes(dir / "a", BytesOf("a"));
    EXPECT_FALSE(FileIsReadOnly(dir / "a"));
    ASSERT_TRUE(SetFileReadOnly(dir / "a", true));
    EXPECT_TRUE(FileIsReadOnly(dir / "a"));
    ASSERT_TRUE(SetFileReadOnly(dir / "a", false));
    EXPECT_FALSE(FileIsReadOnly(dir / "a"));
}

TEST(FileUtils, ModificationTimeKeepsNanoseconds) {
    TempDir dir;
    WriteFileBytes(dir / "a", BytesOf("a"));
    const timespec t{1600000000, 123456789};
    ASSERT_TRUE(SetFileModificationTime(dir / "a", t));
    const auto got = GetFileModificationTime(dir / "a");
    ASSERT_TRUE(got);
    EXPECT_EQ(got->tv_sec, t.tv_sec);
    EXPECT_EQ(got->tv_nsec, t.tv_nsec);
    EXPECT_FALSE(GetFileModificationTime(dir / "missing"));
}

TEST(FileUtils, TempFilesAreUniqueAndBesideTheFile) {
    TempDir dir;
    auto a = CreateTempFileBeside(dir / "song.mp3");
    auto b = CreateTempFileBeside(dir / "song.mp3");
    EXPECT_NE(a->FileName(), b->FileName());
    EXPECT_EQ(a->FileName().parent_path(), dir.Path());
    EXPECT_THROW(CreateTempFileBeside(dir / "no-such-folder" / "x"), EFOpenError);
}

TEST(FileUtils, AtomicWriteReplacesOrLeavesOriginalUntouched) {
    TempDir dir;
    const auto p = dir / "song.mp3";
    WriteFileBytes(p, BytesOf("original"));
    ::chmod(p.c_str(), 0640);

    EXPECT_THROW(WriteFileAtomically(p,
                                     [](TStream& s) {
                                         s.WriteBuffer("partial", 7);
                                         throw EWriteError("disk full");
                                     }),
                 EWriteError);
    EXPECT_EQ(ReadFileBytes(p), BytesOf("original"));
    EXPECT_EQ(ListFolder(dir.Path()), std::vector<std::string>{"song.mp3"});

    WriteFileAtomically(p, [](TStream& s) { s.WriteBuffer("new", 3); });
    EXPECT_EQ(ReadFileBytes(p), BytesOf("new"));
    EXPECT_EQ(ListFolder(dir.Path()), std::vector<std::string>{"song.mp3"});
    struct stat st {};
    ASSERT_EQ(::stat(p.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);

    const mode_t mask = ::umask(022);
    WriteFileAtomically(dir / "fresh", [](TStream& s) { s.WriteBuffer("x", 1); });
    ::umask(mask);
    ASSERT_EQ(::stat((dir / "fresh").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
}

TEST(FileUtils, ResizeRegionMatchesAModelOnRandomEdits) {
    std::mt19937 rng(42);
    std::vector<std::uint8_t> model;
    TMemoryStream stream;
    for (int i = 0; i < 3000; ++i) model.push_back(static_cast<std::uint8_t>(rng()));
    stream.WriteBytes(model);
    for (int round = 0; round < 200; ++round) {
        const auto size = static_cast<std::int64_t>(model.size());
        const std::int64_t offset = size ? static_cast<std::int64_t>(rng() % (size + 1)) : 0;
        const std::int64_t oldLen = static_cast<std::int64_t>(rng() % (size - offset + 1));
        const std::int64_t newLen = static_cast<std::int64_t>(rng() % 5000);
        std::vector<std::uint8_t> fill(static_cast<std::size_t>(newLen));
        for (auto& b : fill) b = static_cast<std::uint8_t>(rng());
        ResizeStreamRegion(stream, offset, oldLen, newLen);
        stream.SetPosition(offset);
        stream.WriteBytes(fill);
        model.erase(model.begin() + offset, model.begin() + offset + oldLen);
        model.insert(model.begin() + offset, fill.begin(), fill.end());
        if (model.size() > 20000) {  // keep the sizes moving both ways
            ResizeStreamRegion(stream, 0, 15000, 0);
            model.erase(model.begin(), model.begin() + 15000);
        }
        ASSERT_EQ(stream.Bytes(), model) << "round " << round;
    }
    EXPECT_THROW(ResizeStreamRegion(stream, stream.Size(), 1, 0), EReadError);
}

TEST(FileUtils, ResizeRegionMovesTailsLongerThanOneBlock) {
    std::vector<std::uint8_t> model(static_cast<std::size_t>(TStream::CopyBlockSize * 2 + 12345));
    for (std::size_t i = 0; i < model.size(); ++i) model[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
    TMemoryStream stream(model);
    ResizeStreamRegion(stream, 10, 5, 300);
    model.erase(model.begin() + 10, model.begin() + 15);
    model.insert(model.begin() + 10, 300, 0);
    stream.SetPosition(10);
    stream.WriteBytes(std::vector<std::uint8_t>(300, 0));
    ASSERT_EQ(stream.Bytes(), model);
    ResizeStreamRegion(stream, 10, 300, 1);
    model.erase(model.begin() + 10, model.begin() + 309);
    ASSERT_EQ(stream.Bytes(), model);
}

// ---------------------------------------------------------------------------
// What a rewrite keeps of the file it replaces

namespace {
ino_t InodeOf(const std::filesystem::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0);
    return st.st_ino;
}
void WriteNew(const std::filesystem::path& p) {
    WriteFileAtomically(p, [](TStream& s) { s.WriteBuffer("new content", 11); });
}

// A group of the process's other than the one its new files get, when it
// is in one; else that one.
gid_t AnotherGroupOfTheProcess() {
    std::vector<gid_t> groups(static_cast<std::size_t>(std::max(::getgroups(0, nullptr), 0)));
    groups.resize(static_cast<std::size_t>(std::max(::getgroups(static_cast<int>(groups.size()), groups.data()), 0)));
    for (gid_t g : groups)
        if (g != ::getegid()) return g;
    return ::getegid();
}

// Rewrites the file and checks that the new one has the old one's owner,
// group, mode (set-id bits too) and attributes.
void ExpectRewriteKeepsIdentity(const std::filesystem::path& p) {
    const bool attributes = ::setxattr(p.c_str(), "user.rating", "5", 1, 0) == 0;
    struct stat before {};
    ASSERT_EQ(::stat(p.c_str(), &before), 0);

    WriteNew(p);
    struct stat st {};
    ASSERT_EQ(::stat(p.c_str(), &st), 0);
    EXPECT_NE(st.st_ino, before.st_ino) << "a file with one name is replaced by a new one";
    EXPECT_EQ(ReadFileBytes(p), BytesOf("new content"));
    EXPECT_EQ(st.st_uid, before.st_uid);
    EXPECT_EQ(st.st_gid, before.st_gid);
    EXPECT_EQ(st.st_mode & 07777, before.st_mode & 07777);
    if (attributes) {
        char value[8] = {};
        EXPECT_EQ(::getxattr(p.c_str(), "user.rating", value, sizeof value), 1);
        EXPECT_EQ(value[0], '5');
    }
}
}  // namespace

TEST(FileUtils, RewriteThroughALinkReplacesItsTarget) {
    TempDir dir;
    std::filesystem::create_directory(dir / "music");
    WriteFileBytes(dir / "music" / "song.mp3", BytesOf("old"));
    std::filesystem::create_symlink("music/song.mp3", dir / "link.mp3");
    WriteNew(dir / "link.mp3");
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "link.mp3"));
    EXPECT_EQ(ReadFileBytes(dir / "music" / "song.mp3"), BytesOf("new content"));
    EXPECT_EQ(ListFolder(dir / "music"), std::vector<std::string>{"song.mp3"});
}

TEST(FileUtils, RewriteOfAFileWithSeveralNamesReachesEveryName) {
    TempDir dir;
    WriteFileBytes(dir / "a.mp3", BytesOf("old old old old"));
    std::filesystem::create_hard_link(dir / "a.mp3", dir / "b.mp3");
    const ino_t inode = InodeOf(dir / "a.mp3");
    WriteNew(dir / "a.mp3");
    EXPECT_EQ(ReadFileBytes(dir / "a.mp3"), BytesOf("new content"));
    EXPECT_EQ(ReadFileBytes(dir / "b.mp3"), BytesOf("new content"));
    EXPECT_EQ(InodeOf(dir / "a.mp3"), inode);
    EXPECT_EQ(ListFolder(dir.Path()), (std::vector<std::string>{"a.mp3", "b.mp3"}));
}

// Any user: the process's own file, in another of its groups where it is in
// one, with set-id bits, which the change of owner and group on the new file
// clears and its mode then restores.
TEST(FileUtils, RewriteKeepsOwnerGroupModeAndAttributes) {
    TempDir dir;
    const auto p = dir / "song.mp3";
    WriteFileBytes(p, BytesOf("old"));
    ASSERT_EQ(::chown(p.c_str(), ::geteuid(), AnotherGroupOfTheProcess()), 0);
    ASSERT_EQ(::chmod(p.c_str(), 06750), 0);
    struct stat st {};
    ASSERT_EQ(::stat(p.c_str(), &st), 0);
    ASSERT_EQ(st.st_mode & 07777, 06750u);
    ExpectRewriteKeepsIdentity(p);
}

// Root only: a file of another user and group keeps them, and its set-id bits.
TEST(FileUtils, RewriteKeepsAnotherUsersOwnerAndGroup) {
    TempDir dir;
    const auto p = dir / "song.mp3";
    WriteFileBytes(p, BytesOf("old"));
    if (::chown(p.c_str(), 1234, 5678) != 0)
        GTEST_SKIP() << "giving a file to another user needs root (chown: " << std::strerror(errno) << ")";
    ASSERT_EQ(::chmod(p.c_str(), 06750), 0);
    ExpectRewriteKeepsIdentity(p);
}

// Write permission comes from the file, not from its folder: a user who may
// write the folder but not the file can neither rewrite nor write in place.
TEST(FileUtils, FileTheProcessMayNotWriteIsRefused) {
    TempDir dir(TempDir::EveryUser);
    const auto p = dir / "song.mp3";
    WriteFileBytes(p, BytesOf("old"));
    const TCheckRun run = RunWithoutWriteAccess(p, [&] {
        int failures = 0;
        try {
            WriteNew(p);
            failures |= 1;
        } catch (const EFileNotWritable&) {
        }
        try {
            OpenFileForWriting(p);
            failures |= 2;
        } catch (const EFileNotWritable&) {
        }
        return failures;
    });
    if (!run.SkipReason.empty()) GTEST_SKIP() << run.SkipReason;
    EXPECT_EQ(run.Failures, 0) << "1: rewritten, 2: opened for writing";
    EXPECT_EQ(ReadFileBytes(p), BytesOf("old"));
    EXPECT_EQ(ListFolder(dir.Path()), std::vector<std::string>{"song.mp3"});
}

TEST(FileUtils, StaleTempFilesOfTheFileAreRemoved) {
    TempDir dir;
    const auto p = dir / "song.mp3";
    WriteFileBytes(p, BytesOf("old"));
    // Left by killed saves of this file, and files that only look alike.
    WriteFileBytes(dir / ".song.mp3.tagsave-a1b2c3", BytesOf("stale"));
    WriteFileBytes(dir / ".other.mp3.tagsave-a1b2c3", BytesOf("another file's"));
    WriteFileBytes(dir / ".song.mp3.tagsave-abc", BytesOf("not ours"));
    // A save running meanwhile holds its lock.
    auto running = CreateTempFileBeside(p);
    const std::string runningName = running->FileName().filename().string();
    EXPECT_TRUE(IsTempFileNameOf(p, runningName));

    WriteNew(p);
    std::vector<std::string> kept = {".other.mp3.tagsave-a1b2c3", ".song.mp3.tagsave-abc", runningName, "song.mp3"};
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(ListFolder(dir.Path()), kept);
}

// A copy over a linked file that was cut short is finished by the next save
// from the complete new version kept beside it.
TEST(FileUtils, CutShortCopyIsFinishedByTheNextSave) {
    TempDir dir;
    const auto p = dir / "song.mp3";
    WriteFileBytes(p, BytesOf("new conOLD BYTES LEFT"));
    std::filesystem::create_hard_link(p, dir / "other.mp3");
    WriteFileBytes(dir / ".song.mp3.tagsave-x1y2z3-resume", BytesOf("new content"));
    RemoveStaleTempFiles(p);
    EXPECT_EQ(ReadFileBytes(dir / "other.mp3"), BytesOf("new content"));
    EXPECT_EQ(ListFolder(dir.Path()), (std::vector<std::string>{"other.mp3", "song.mp3"}));
}

// Names of 240 to 255 bytes (ASCII, and characters of two and three bytes)
// get temporary and resume names within the 255 bytes a folder entry may
// have; the next save finds and clears them as for any other name, and two
// long names that begin alike have names of their own.
TEST(FileUtils, TemporaryNamesOfLongNamesStayWithinTheNameLimit) {
    const std::string start(200, 'a');
    const std::string names[] = {std::string(240, 'n') + ".mp3", std::string(251, 'n') + ".mp3",
                                 start + std::string(27, 'x') + "\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4.mp3",
                                 start + "\xE2\x82\xAC" + std::string(48, 'y') + ".mp3"};
    for (const std::string& name : names) {
        SCOPED_TRACE(name.size());
        ASSERT_LE(name.size(), 255u);
        TempDir dir;
        const auto p = dir / name;
        WriteFileBytes(p, BytesOf("old"));
        auto temp = CreateTempFileBeside(p);
        const std::string tempName = temp->FileName().filename().string();
        EXPECT_LE(tempName.size() + 7, 255u);
        EXPECT_TRUE(IsTempFileNameOf(p, tempName));
        EXPECT_TRUE(IsTempFileNameOf(p, tempName + "-resume"));
        // No cut inside a character: the name is valid UTF-8 up to its hash.
        EXPECT_EQ(Utf16ToUtf8(Utf8ToUtf16(tempName)), tempName);
        temp.reset();
        // A killed save's files are cleared by the next one.
        WriteFileBytes(dir / (tempName + "-resume"), BytesOf("new"));
        std::filesystem::create_hard_link(p, dir / "second.mp3");
        RemoveStaleTempFiles(p);
        EXPECT_EQ(ReadFileBytes(dir / "second.mp3"), BytesOf("new"));
        WriteNew(p);
        // Copied over both names, through a resume name within the limit.
        EXPECT_EQ(ListFolder(dir.Path()), (std::vector<std::string>{name, "second.mp3"}));
        EXPECT_EQ(ReadFileBytes(dir / "second.mp3"), BytesOf("new content"));
    }
    TempDir dir;
    const auto a = dir / (start + std::string(54, 'a'));
    const auto b = dir / (start + std::string(54, 'b'));
    WriteFileBytes(a, BytesOf("a"));
    EXPECT_FALSE(IsTempFileNameOf(b, CreateTempFileBeside(a)->FileName().filename().string()));
    // A short name that reads like a long one's temporary part is another file.
    const std::string prefix = CreateTempFileBeside(a)->FileName().filename().string();
    const auto lookalike = dir / prefix.substr(1, prefix.find(".tagsave=") - 1);
    EXPECT_FALSE(IsTempFileNameOf(lookalike, prefix));
}

TEST(FileName, CopiesShareOnePathAndAssignmentsStayApart) {
    const std::filesystem::path p = "/music/album one/01 track.mp3";
    TFileName a(p);
    TFileName b = a;
    EXPECT_EQ(&a.Path(), &b.Path());  // shared, not copied
    EXPECT_EQ(b, p);
    EXPECT_EQ(b.Path().filename(), "01 track.mp3");
    EXPECT_EQ(b.string(), p.string());

    // Giving one copy a new name or clearing it leaves the others as they were.
    b = std::filesystem::path("/other.flac");
    EXPECT_EQ(a, p);
    EXPECT_EQ(b, std::filesystem::path("/other.flac"));
    EXPECT_FALSE(a == b);
    TFileName c = a;
    ClearFileName(c);
    EXPECT_TRUE(c.empty());
    EXPECT_EQ(c, std::filesystem::path());
    EXPECT_EQ(a, p);

    // An empty path holds nothing; a default name is that empty path.
    TFileName d(std::filesystem::path{});
    EXPECT_TRUE(d.empty());
    EXPECT_EQ(d, TFileName());
    EXPECT_TRUE(static_cast<const std::filesystem::path&>(TFileName()).empty());
}
