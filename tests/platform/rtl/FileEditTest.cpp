// One change of a file by one writer at a time: the lock that saves take,
// the checks before bytes are written over the file, and what a failed read
// leaves on record.
#include "platform/rtl/EditStream.h"
#include "platform/rtl/FileUtils.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <thread>

using namespace testsupport;
namespace fs = std::filesystem;

namespace {

// Sets FileLockWait for one test.
struct TLockWait {
    explicit TLockWait(std::chrono::milliseconds wait) : FOld(FileLockWait) { FileLockWait = wait; }
    ~TLockWait() { FileLockWait = FOld; }
    std::chrono::milliseconds FOld;
};

// An edit of the file that writes "NEW" over its bytes 10 to 12.
void ChangeInPlace(TEditStream& edit) {
    edit.SetPosition(10);
    edit.WriteBuffer("NEW", 3);
}

// Another writer's byte, written in place without the lock.
void WriteByteAt(const fs::path& p, off_t at) {
    const int fd = ::open(p.c_str(), O_WRONLY);
    EXPECT_EQ(::pwrite(fd, "x", 1, at), 1);
    ::close(fd);
}

}  // namespace

TEST(FileEdit, ALockedFileWaitsForItsWriterAndGivesUpAfterTheWait) {
    TempDir dir;
    const fs::path song = dir / "song.mp3";
    WriteFileBytes(song, FakeAudio(100));
    auto held = OpenFileLocked(song);
    {
        TLockWait wait(std::chrono::milliseconds(30));
        const auto start = std::chrono::steady_clock::now();
        EXPECT_THROW(OpenFileLocked(song), EFileLocked);
        EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(30));
    }
    // Let go while the next one waits: it gets the lock.
    TLockWait wait(std::chrono::seconds(10));
    std::thread writer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        held.reset();
    });
    auto next = OpenFileLocked(song);
    writer.join();
    EXPECT_EQ(IdentityOf(*next), IdentityOf(song));
}

// A writer that renames a new version over the name while another waits:
// the one waiting locks the new version, not the old file it first opened.
TEST(FileEdit, ALockedFileIsTheOneTheNameLeadsToOnceTheLockIsGranted) {
    TempDir dir;
    const fs::path song = dir / "song.mp3";
    WriteFileBytes(song, BytesOf("old"));
    auto held = OpenFileLocked(song);
    const auto old = IdentityOf(*held);
    TLockWait wait(std::chrono::seconds(10));
    std::thread writer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        WriteFileAtomically(song, [](TStream& out) { out.WriteBuffer("new", 3); });
        held.reset();
    });
    auto next = OpenFileLocked(song);
    writer.join();
    EXPECT_NE(IdentityOf(*next), old);
    EXPECT_EQ(IdentityOf(*next), IdentityOf(song));
    EXPECT_EQ(next->ReadBytes(3), BytesOf("new"));
}

// Bytes are written in place only into the file the edit was planned on, at
// its size, over the bytes it planned on; otherwise nothing is written.
TEST(FileEdit, AnInPlaceWriteFindsTheFileAsPlannedOrWritesNothing) {
    const auto original = FakeAudio(100);
    struct TCase {
        const char* Name;
        // What another writer does between the plan and the write.
        void (*Meddle)(const fs::path&);
        bool Written;
    };
    const TCase cases[] = {
        {"nobody", [](const fs::path&) {}, true},
        {"another byte elsewhere", [](const fs::path& p) { WriteByteAt(p, 50); }, true},
        {"the bytes to be written over", [](const fs::path& p) { WriteByteAt(p, 11); }, false},
        {"the size", [](const fs::path& p) { fs::resize_file(p, 101); }, false},
        {"a new file under the name",
         [](const fs::path& p) {
             const auto bytes = ReadFileBytes(p);
             WriteFileBytes(p.string() + ".new", bytes);
             fs::rename(p.string() + ".new", p);
         },
         false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TempDir dir;
        const fs::path song = dir / "song.mp3";
        WriteFileBytes(song, original);
        TFileStream base(song, TFileMode::fmOpenRead);
        TEditStream edit(base);
        ChangeInPlace(edit);
        c.Meddle(song);
        const auto meddled = ReadFileBytes(song);
        if (c.Written) {
            ApplyFileEdit(song, edit);
            auto expected = meddled;
            std::copy_n("NEW", 3, expected.begin() + 10);
            EXPECT_EQ(ReadFileBytes(song), expected);
        } else {
            EXPECT_THROW(ApplyFileEdit(song, edit), EFileChanged);
            EXPECT_EQ(ReadFileBytes(song), meddled);
        }
        EXPECT_EQ(ListFolder(dir.Path()), std::vector<std::string>{"song.mp3"});
    }
}

// A new version is not renamed over another file that took the name.
TEST(FileEdit, ARewriteOfAReplacedFileWritesNothing) {
    TempDir dir;
    const fs::path song = dir / "song.mp3";
    WriteFileBytes(song, FakeAudio(100));
    TFileStream base(song, TFileMode::fmOpenRead);
    TEditStream edit(base);
    ResizeStreamRegion(edit, 0, 10, 20);
    WriteFileBytes(dir / "other", BytesOf("another file"));
    fs::rename(dir / "other", song);
    EXPECT_THROW(ApplyFileEdit(song, edit), EFileChanged);
    EXPECT_EQ(ReadFileBytes(song), BytesOf("another file"));
    EXPECT_EQ(ListFolder(dir.Path()), std::vector<std::string>{"song.mp3"});
}

TEST(FileEdit, AFailedReadStaysOnRecord) {
    TempDir dir;
    const fs::path song = dir / "song.mp3";
    WriteFileBytes(song, FakeAudio(100));
    // A descriptor that may not read fails every read.
    TFileStream file(::open(song.c_str(), O_WRONLY), song);
    EXPECT_EQ(file.ReadErrno(), 0);
    std::uint8_t byte = 0;
    EXPECT_THROW(file.Read(&byte, 1), EReadError);
    EXPECT_EQ(file.ReadErrno(), EBADF);
}
