/*
 * Exercises the memory and file streams through the reads, writes, seeks and resizes they have in
 * common. Values written in one call are read back, or compared byte by byte, in another, which
 * pins the byte order. Each stream has a single position that these calls move, so the order of
 * the steps in a test matters. In the create and resize test, each earlier stream goes out of
 * scope before the same path is opened in another mode.
 */
#include "platform/rtl/Stream.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

using testsupport::TempDir;

TEST(MemoryStream, GrowsReadsSeeksAndTruncates) {
    TMemoryStream m;
    m.WriteU32BE(0x01020304);
    m.WriteU16LE(0x0605);
    EXPECT_EQ(m.Size(), 6);
    m.SetPosition(0);
    EXPECT_EQ(m.ReadU32BE(), 0x01020304u);
    EXPECT_EQ(m.ReadU16LE(), 0x0605u);
    // The typed reads throw when the bytes run out, while the plain Read below answers 0.
    EXPECT_THROW(m.ReadU8(), EReadError);
    m.Seek(10, TSeekOrigin::soBeginning);  // past the end is allowed
    std::uint8_t b;
    EXPECT_EQ(m.Read(&b, 1), 0);
    // The failed read left the position at 10, so this one byte makes the size 11.
    m.WriteU8(7);  // writing there fills the gap
    EXPECT_EQ(m.Size(), 11);
    m.SetSize(3);
    // The position was 11 and is pulled back to the new end.
    EXPECT_EQ(m.Position(), 3);
    EXPECT_EQ(m.Bytes(), (std::vector<std::uint8_t>{1, 2, 3}));
}

TEST(MemoryStream, CopyFromZeroMeansWholeSource) {
    TMemoryStream src(std::vector<std::uint8_t>{1, 2, 3, 4});
    src.SetPosition(3);
    TMemoryStream dst;
    // A count of 0 rewinds the source first: its position of 3 would otherwise leave one byte.
    EXPECT_EQ(dst.CopyFrom(src, 0), 4);
    EXPECT_EQ(dst.Bytes(), src.Bytes());
    src.SetPosition(2);
    // From position 2 only two bytes remain of the five asked for.
    EXPECT_THROW(dst.CopyFrom(src, 5), EReadError);
}

TEST(FileStream, CreateReadWriteResize) {
    TempDir dir;
    const auto p = dir / "f.bin";
    {
        TFileStream f(p, TFileMode::fmCreate);
        f.WriteU64LE(0x1122334455667788ULL);
        f.Flush();
    }
    {
        TFileStream f(p, TFileMode::fmOpenReadWrite);
        EXPECT_EQ(f.Size(), 8);
        EXPECT_EQ(f.ReadU64LE(), 0x1122334455667788ULL);
        f.SetSize(4);
        EXPECT_EQ(f.Size(), 4);
        EXPECT_EQ(f.Position(), 4);
    }
    TFileStream r(p, TFileMode::fmOpenRead);
    std::uint8_t b = 1;
    EXPECT_THROW(r.Write(&b, 1), EWriteError);
    // The name as given, with its parts; errors name the file.
    EXPECT_EQ(r.FileName(), p);
    EXPECT_EQ(r.FileName().filename(), "f.bin");
    // Equal addresses show that a stored path is returned by reference, not a fresh copy.
    EXPECT_EQ(&r.FileName(), &r.FileName());
    try {
        r.Seek(-1, TSeekOrigin::soBeginning);
        FAIL();
    } catch (const EStreamError& e) {
        EXPECT_NE(std::string(e.what()).find(p.string()), std::string::npos) << e.what();
    }
}

TEST(FileStream, OpenErrorsCarryErrno) {
    TempDir dir;
    try {
        TFileStream f(dir / "missing", TFileMode::fmOpenRead);
        FAIL();
    } catch (const EFOpenError& e) {
        EXPECT_EQ(e.Errno, ENOENT);
    }
    EXPECT_THROW(TFileStream(dir.Path(), TFileMode::fmOpenRead), EFOpenError);
}
