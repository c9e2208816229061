#include "platform/rtl/FileUtils.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <random>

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
