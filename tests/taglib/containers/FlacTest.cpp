// The FLAC codec: reading the blocks, the writer's paths (in place, rewrite,
// Ogg FLAC), and what it does with damaged or hostile files.
#include "taglib/containers/Flac.h"

#include "platform/rtl/ByteCursor.h"
#include "platform/rtl/FileUtils.h"
#include "platform/rtl/Text.h"
#include "support/SafetyChecks.h"
#include "support/TestSupport.h"
#include "taglib/containers/FileLikeStream.h"
#include "taglib/containers/OggPages.h"
#include "taglib/containers/VorbisComments.h"
#include "taglib/id3ape/StreamHelpers.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

using namespace testsupport;
namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

namespace {

struct TBlock {
    int Type;
    bool Last;
    std::uint32_t Length;
};

// The block list of a native FLAC file (behind an optional leading tag), read
// independently of the codec; the audio offset in *audio.
std::vector<TBlock> BlockList(const Bytes& file, std::size_t start = 0, std::size_t* audio = nullptr) {
    std::vector<TBlock> out;
    TByteCursor c(file);
    c.Seek(start);
    EXPECT_EQ(c.TakeString(4), "fLaC");
    for (;;) {
        const std::uint8_t head = c.U8();
        const std::uint32_t length = c.U24BE();
        out.push_back({head & 0x7F, (head & 0x80) != 0, length});
        c.Skip(length);
        if (head & 0x80) break;
    }
    if (audio) *audio = c.Position();
    return out;
}

Bytes AudioOf(const Bytes& file, std::size_t start = 0) {
    std::size_t audio = 0;
    BlockList(file, start, &audio);
    return Bytes(file.begin() + static_cast<std::ptrdiff_t>(audio), file.end());
}

std::vector<int> Types(const std::vector<TBlock>& blocks) {
    std::vector<int> t;
    for (const auto& b : blocks) t.push_back(b.Type);
    return t;
}

// A native stream built by hand: STREAMINFO (with the given total samples)
// and the given blocks, then a few audio bytes.
Bytes MakeFlac(const std::vector<std::pair<int, Bytes>>& blocks, std::uint64_t samples = 4000,
               bool lastFlagOnLast = true) {
    TByteBuilder b;
    b.Bytes(std::string_view("fLaC"));
    b.U8(blocks.empty() && lastFlagOnLast ? 0x80 : 0).U24BE(34);
    b.U16BE(4096).U16BE(4096).U24BE(0).U24BE(0);
    // 8000 Hz, 1 channel, 16 bits, 36-bit sample count.
    const std::uint64_t packed = (std::uint64_t(8000) << 44) | (std::uint64_t(0) << 41) | (std::uint64_t(15) << 36) |
                                 (samples & 0xFFFFFFFFFull);
    b.U64BE(packed);
    b.Fill(0xAB, 16);
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        const bool last = lastFlagOnLast && i + 1 == blocks.size();
        b.U8(static_cast<std::uint8_t>((last ? 0x80 : 0) | blocks[i].first))
            .U24BE(static_cast<std::uint32_t>(blocks[i].second.size()))
            .Bytes(blocks[i].second);
    }
    b.Bytes(std::string_view("\xFF\xF8 audio frames here"));
    return b.Release();
}

Bytes Comment(const std::vector<std::string>& items, const std::string& vendor = "test vendor") {
    TByteBuilder b;
    b.U32LE(static_cast<std::uint32_t>(vendor.size())).Bytes(vendor);
    b.U32LE(static_cast<std::uint32_t>(items.size()));
    for (const auto& i : items) b.U32LE(static_cast<std::uint32_t>(i.size())).Bytes(i);
    return b.Release();
}

}  // namespace

TEST(Flac, ReadsItemsPicturesAndStreamInfo) {
    TFlacTag tag;
    ASSERT_EQ(tag.LoadFromFile(FixturePath("flacogg/tagged.flac")), 0);
    EXPECT_TRUE(tag.Loaded);
    EXPECT_EQ(tag.StreamType, fstNativeFlac);
    EXPECT_EQ(tag.GetText(u"title"), u"Flac Title");
    TStringList artists;
    ASSERT_TRUE(tag.GetMultipleValues(u"ARTIST", artists));
    EXPECT_EQ(artists.Items(), (std::vector<std::u16string>{u"First", u"Second"}));
    EXPECT_EQ(tag.GetText(u"TRACKNUMBER"), u"3/12");
    // A TAB reads as a space.
    EXPECT_EQ(tag.GetText(u"COMMENT"), u"a b");
    EXPECT_EQ(tag.SampleRate(), 8000);
    EXPECT_EQ(tag.Channels(), 1);
    EXPECT_EQ(tag.BitsPerSample(), 16);
    EXPECT_EQ(tag.SampleCount(), 4000);
    EXPECT_DOUBLE_EQ(tag.Playtime(), 0.5);
    EXPECT_GT(tag.Bitrate(), 0);
    EXPECT_EQ(tag.ChannelMode(), u"Mono");
    EXPECT_EQ(tag.FPadding, 1000);
    EXPECT_TRUE(tag.FPaddingLast);
    EXPECT_FALSE(tag.FPaddingFragments);
    ASSERT_EQ(tag.CoverArtCount(), 1);
    TMemoryStream picture;
    TFlacTagCoverArtInfo info;
    ASSERT_TRUE(tag.GetCoverArt(0, picture, info));
    EXPECT_EQ(info.PictureType, 3u);
    EXPECT_EQ(info.MIMEType, u"image/jpeg");
    EXPECT_EQ(info.Description, u"Front");
    EXPECT_EQ(picture.Bytes(), ReadFileBytes(FixturePath("flacogg/cover.jpg")));
    EXPECT_EQ(tag.AudioOffset() + tag.AudioSize(), tag.FileSize());
}

TEST(Flac, LeadingID3v2TagMovesTheAudioOffset) {
    TFlacTag plain, behind;
    ASSERT_EQ(plain.LoadFromFile(FixturePath("flacogg/plain.flac")), 0);
    ASSERT_EQ(behind.LoadFromFile(FixturePath("flacogg/id3v2.flac")), 0);
    EXPECT_EQ(behind.AudioOffset(), plain.AudioOffset() + 1000);
    EXPECT_EQ(behind.VendorString, plain.VendorString);
}

TEST(Flac, UnknownAndReservedBlocksAreKept) {
    TFlacTag tag;
    ASSERT_EQ(tag.LoadFromFile(FixturePath("flacogg/blocks.flac")), 0);
    EXPECT_TRUE(tag.FPaddingFragments);
    std::vector<int> raw;
    for (const auto& b : tag.aMetaBlockOther) raw.push_back(b.BlockType);
    // APPLICATION, the first PADDING (kept as the padding), reserved type 9,
    // SEEKTABLE, a second PADDING.
    EXPECT_EQ(raw, (std::vector<int>{2, 9, 3, 1}));
    EXPECT_EQ(tag.GetText(u"TITLE"), u"Flac Title");
}

TEST(Flac, SampleCountIsReadWholeAndZeroMeansUnknown) {
    const std::uint64_t big = 0x123456789ull;  // beyond 32 bits
    TMemoryStream s(MakeFlac({{4, Comment({"A=1"})}}, big));
    TFlacTag tag;
    ASSERT_EQ(tag.LoadFromStream(s), 0);
    EXPECT_EQ(tag.SampleCount(), static_cast<std::int64_t>(big));

    // No sample count: the stream is still valid, there is no play time and
    // no bit rate, and a rewrite copies the audio from behind the metadata.
    TempCopy file("zero.flac", MakeFlac({{4, Comment({"A=1"})}, {1, Bytes(10)}}, 0));
    const Bytes audio = AudioOf(ReadFileBytes(file.Path()));
    ASSERT_EQ(tag.LoadFromFile(file.Path()), 0);
    EXPECT_TRUE(tag.Valid());
    EXPECT_EQ(tag.Playtime(), 0.0);
    EXPECT_EQ(tag.Bitrate(), 0);
    tag.ForceReWrite = true;
    tag.SetText(u"B", u"2");
    ASSERT_EQ(tag.SaveToFile(file.Path()), 0);
    EXPECT_EQ(AudioOf(ReadFileBytes(file.Path())), audio);
}

namespace {
struct TWriterRow {
    const char* Name;
    const char* Fixture;
    std::size_t AddBytes;   // text added to a new item
    bool ForceReWrite;
    bool InPlace;           // the file keeps its size
    std::vector<int> Blocks;  // block types afterwards
};
}  // namespace

TEST(FlacWriter, Paths) {
    const TWriterRow rows[] = {
        // The new comment fits the old comment and padding.
        {"InPlace", "flacogg/tagged.flac", 50, false, true, {0, 6, 3, 4, 1}},
        {"GrowsPastPadding", "flacogg/tagged.flac", 2000, false, false, {0, 6, 3, 4, 1}},
        {"NoPadding", "flacogg/nopad.flac", 1, false, false, {0, 6, 3, 4, 1}},
        {"Forced", "flacogg/tagged.flac", 1, true, false, {0, 6, 3, 4, 1}},
        // Several padding blocks become one; APPLICATION, the reserved type
        // and SEEKTABLE stay.
        {"SeveralPaddings", "flacogg/blocks.flac", 10, false, true, {0, 6, 2, 9, 3, 4, 1}},
        {"LeadingID3v2", "flacogg/id3v2.flac", 10, false, true, {0, 3, 4, 1}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Name);
        TempCopy file(row.Fixture);
        const Bytes before = ReadFileBytes(file.Path());
        const std::size_t start = std::string(row.Fixture).find("id3v2") != std::string::npos ? 1000 : 0;
        const Bytes audio = AudioOf(before, start);

        TFlacTag tag;
        ASSERT_EQ(tag.LoadFromFile(file.Path()), 0);
        tag.AddTextTag(u"Added", std::u16string(row.AddBytes, u'x'));
        tag.ForceReWrite = row.ForceReWrite;
        tag.PaddingSizeToWrite = 300;
        ASSERT_EQ(tag.SaveToFile(file.Path()), 0);

        const Bytes after = ReadFileBytes(file.Path());
        EXPECT_EQ(after.size() == before.size(), row.InPlace);
        EXPECT_TRUE(std::equal(before.begin(), before.begin() + static_cast<std::ptrdiff_t>(start), after.begin()));
        EXPECT_EQ(AudioOf(after, start), audio);
        const auto blocks = BlockList(after, start);
        EXPECT_EQ(Types(blocks), row.Blocks);
        EXPECT_TRUE(blocks.back().Last);
        if (!row.InPlace) {
            EXPECT_EQ(blocks.back().Length, 300u);
        }

        TFlacTag back;
        ASSERT_EQ(back.LoadFromFile(file.Path()), 0);
        EXPECT_EQ(back.GetText(u"ADDED"), std::u16string(row.AddBytes, u'x'));
        EXPECT_EQ(back.Count(), tag.Count());
        EXPECT_EQ(back.CoverArtCount(), tag.CoverArtCount());
        EXPECT_EQ(back.aMetaBlockOther.size(), tag.aMetaBlockOther.size() - (tag.FPaddingFragments ? 1 : 0));

        // Saving again changes nothing.
        ASSERT_EQ(back.SaveToFile(file.Path()), 0);
        EXPECT_EQ(ReadFileBytes(file.Path()), after);
    }
}

TEST(FlacWriter, InPlaceShrinksThePaddingByWhatTheCommentGrew) {
    TempCopy file("flacogg/tagged.flac");
    TFlacTag tag;
    ASSERT_EQ(tag.LoadFromFile(file.Path()), 0);
    const std::int64_t oldComment = tag.FTagSize;
    // 4 length bytes + "X=" + 44 characters.
    tag.AddTextTag(u"X", std::u16string(44, u'y'));
    ASSERT_EQ(tag.SaveToFile(file.Path()), 0);
    TFlacTag back;
    ASSERT_EQ(back.LoadFromFile(file.Path()), 0);
    EXPECT_EQ(back.FTagSize, oldComment + 50);
    EXPECT_EQ(back.FPadding, 950);
}

TEST(FlacWriter, EmptyItemsVendorAndNameCase) {
    TMemoryStream s(MakeFlac({{4, Comment({}, "")}, {1, Bytes(100)}}));
    TFlacTag tag;
    ASSERT_EQ(tag.LoadFromStream(s), 0);
    tag.AddTextTag(u"Title", u"T");
    tag.AddTag(u"EMPTY");
    tag.UpperCaseFieldNamesToWrite = false;
    ASSERT_EQ(tag.SaveToStream(s), 0);
    TFlacTag back;
    ASSERT_EQ(back.LoadFromStream(s), 0);
    EXPECT_EQ(back.VendorString, u"reference libFLAC 1.1.0 20030126");
    ASSERT_EQ(back.Count(), 1);
    // Names are upper-cased on reading; the bytes keep the writer's case.
    const auto& bytes = s.Bytes();
    const std::string text(bytes.begin(), bytes.end());
    EXPECT_NE(text.find("Title=T"), std::string::npos);
    EXPECT_EQ(text.find("EMPTY"), std::string::npos);
}

TEST(Flac, AnEmptyTextAddsNoItem) {
    TFlacTag tag;
    ASSERT_EQ(tag.AddTextTag(u"A", u"a"), 0);
    // The new item would be deleted again as its empty text is set.
    EXPECT_EQ(tag.AddTextTag(u"EMPTY", u""), -1);
    EXPECT_EQ(tag.AddTextTag(u"B", u"b"), 1);
    ASSERT_EQ(tag.Count(), 2);
    EXPECT_EQ(tag.Tags[1]->Name, u"B");
}

TEST(FlacWriter, RemovalKeepsVendorAndOtherBlocks) {
    TempCopy file("flacogg/blocks.flac");
    const Bytes audio = AudioOf(ReadFileBytes(file.Path()));
    ASSERT_EQ(RemoveFlacTagFromFile(file.Path(), 0, false), 0);
    const Bytes after = ReadFileBytes(file.Path());
    EXPECT_EQ(AudioOf(after), audio);
    const auto blocks = BlockList(after);
    EXPECT_EQ(Types(blocks), (std::vector<int>{0, 2, 9, 3, 4, 1}));
    EXPECT_EQ(blocks.back().Length, 0u);
    TFlacTag back;
    ASSERT_EQ(back.LoadFromFile(file.Path()), 0);
    EXPECT_EQ(back.Count(), 0);
    EXPECT_FALSE(back.VendorString.empty());
    EXPECT_NE(back.VendorString, u"reference libFLAC 1.1.0 20030126");
}

TEST(FlacWriter, RefusalsLeaveTheFileAlone) {
    // A missing file is not created.
    TempDir dir;
    TFlacTag tag;
    tag.AddTextTag(u"TITLE", u"x");
    EXPECT_EQ(tag.SaveToFile(dir / "missing.flac"), 4);
    EXPECT_FALSE(fs::exists(dir / "missing.flac"));

    // Read-only without a hook.
    TempCopy ro("flacogg/tagged.flac");
    const Bytes before = ReadFileBytes(ro.Path());
    SetFileReadOnly(ro.Path(), true);
    EXPECT_EQ(tag.SaveToFile(ro.Path()), 10);
    EXPECT_EQ(ReadFileBytes(ro.Path()), before);

    // A block longer than its 24-bit length can say.
    TempCopy big("flacogg/tagged.flac");
    TFlacTag huge;
    ASSERT_EQ(huge.LoadFromFile(big.Path()), 0);
    huge.AddTextTag(u"HUGE", std::u16string(17 * 1024 * 1024, u'h'));
    EXPECT_EQ(huge.SaveToFile(big.Path()), flacTooLarge);
    EXPECT_EQ(ReadFileBytes(big.Path()), before);
    EXPECT_EQ(ListFolder(big.Path().parent_path()), (std::vector<std::string>{"tagged.flac"}));

    // Not FLAC: the stream's save says so, as the file's does.
    TMemoryStream mp3(ReadFileBytes(FixturePath("mp3/base.mp3")));
    const Bytes mp3Before = mp3.Bytes();
    EXPECT_EQ(tag.SaveToStream(mp3), flacNotFlac);
    EXPECT_EQ(mp3.Bytes(), mp3Before);
    TFlacTag probe;
    EXPECT_EQ(probe.LoadFromFile(FixturePath("flacogg/vorbis.ogg")), 7);
    EXPECT_EQ(probe.LoadFromFile(FixturePath("mp3/base.mp3")), 8);
}

TEST(FlacWriter, AFailedRewriteKeepsTheOldFile) {
    TempCopy file("flacogg/tagged.flac");
    const Bytes before = ReadFileBytes(file.Path());
    TFlacTag tag;
    ASSERT_EQ(tag.LoadFromFile(file.Path()), 0);
    tag.AddTextTag(u"GROW", std::u16string(5000, u'g'));
    {
        // The new file cannot grow beyond a few bytes: the write fails.
        FileSizeLimit limit(100);
        EXPECT_EQ(tag.SaveToFile(file.Path()), 6);
    }
    EXPECT_EQ(ReadFileBytes(file.Path()), before);
    EXPECT_EQ(ListFolder(file.Path().parent_path()), (std::vector<std::string>{"tagged.flac"}));
}

namespace {
// A process of its own that holds the file's advisory lock, as a save
// running in another program does, until it is let go.
class TLockHolder {
public:
    explicit TLockHolder(const fs::path& file) {
        int locked[2], release[2];
        if (::pipe(locked) != 0 || ::pipe(release) != 0) throw std::runtime_error("pipe");
        FPid = ::fork();
        if (FPid < 0) throw std::runtime_error("fork");
        if (FPid == 0) {
            ::close(locked[0]);
            ::close(release[1]);
            const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
            const char ok = fd >= 0 && ::flock(fd, LOCK_EX) == 0 ? 1 : 0;
            char end = 0;
            if (::write(locked[1], &ok, 1) == 1) (void)!::read(release[0], &end, 1);
            ::_exit(0);
        }
        ::close(locked[1]);
        ::close(release[0]);
        char ok = 0;
        FHolding = ::read(locked[0], &ok, 1) == 1 && ok == 1;
        ::close(locked[0]);
        FRelease = release[1];
    }
    ~TLockHolder() { Release(); }
    bool Holding() const { return FHolding; }
    // Returns once the process, and with it the lock, is gone.
    void Release() {
        if (FRelease < 0) return;
        ::close(FRelease);
        FRelease = -1;
        int status = 0;
        ::waitpid(FPid, &status, 0);
    }

private:
    pid_t FPid = -1;
    int FRelease = -1;
    bool FHolding = false;
};

// Sets FileLockWait for a scope.
class TLockWait {
public:
    explicit TLockWait(std::chrono::milliseconds wait) : FOld(FileLockWait) { FileLockWait = wait; }
    ~TLockWait() { FileLockWait = FOld; }

private:
    std::chrono::milliseconds FOld;
};
}  // namespace

// While another process holds the file's lock longer than FileLockWait, a
// save (in place or rewritten, native or Ogg FLAC) and a removal give 9 and
// leave the file as it was; once the lock is let go within the wait, the
// save waits for it and writes.
TEST(FlacWriter, FileLockedByAnotherWriterGivesNineAndKeepsTheFile) {
    struct TRow {
        const char* Name;
        const char* Fixture;
        std::size_t AddBytes;  // 10 fits the padding, 6000 does not
        bool Remove;
    };
    const TRow rows[] = {
        {"NativeInPlace", "flacogg/tagged.flac", 10, false},
        {"NativeRewrite", "flacogg/tagged.flac", 6000, false},
        {"OggFlacRewrite", "flacogg/oggflac.oga", 6000, false},
        {"Removal", "flacogg/tagged.flac", 0, true},
    };
    for (const TRow& row : rows) {
        SCOPED_TRACE(row.Name);
        TempCopy file(row.Fixture);
        const Bytes before = ReadFileBytes(file.Path());
        const std::vector<std::string> names = ListFolder(file.Path().parent_path());
        TFlacTag tag;
        ASSERT_EQ(tag.LoadFromFile(file.Path()), 0);
        tag.AddTextTag(u"ADDED", std::u16string(row.AddBytes, u'a'));
        auto save = [&] { return row.Remove ? RemoveFlacTagFromFile(file.Path(), 100, false) : tag.SaveToFile(file.Path()); };

        TLockHolder holder(file.Path());
        ASSERT_TRUE(holder.Holding());
        {
            TLockWait wait(std::chrono::milliseconds(30));
            EXPECT_EQ(save(), flacNoExclusiveAccess);
        }
        EXPECT_EQ(ReadFileBytes(file.Path()), before);
        EXPECT_EQ(ListFolder(file.Path().parent_path()), names);

        TLockWait wait(std::chrono::seconds(10));
        std::thread release([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            holder.Release();
        });
        EXPECT_EQ(save(), flacSuccess);
        release.join();
        TFlacTag back;
        ASSERT_EQ(back.LoadFromFile(file.Path()), 0);
        EXPECT_EQ(back.GetText(u"ADDED"), std::u16string(row.AddBytes, u'a'));
        EXPECT_EQ(back.Count(), row.Remove ? 0 : tag.Count());
    }
}

TEST(FlacWriter, OggFlacInPlaceAndRewrite) {
    TempCopy file("flacogg/oggflac.oga");
    const Bytes before = ReadFileBytes(file.Path());
    TFlacTag tag;
    ASSERT_EQ(tag.LoadFromFile(file.Path()), 0);
    EXPECT_EQ(tag.StreamType, fstOggFlac);
    EXPECT_EQ(tag.GetText(u"TITLE"), u"Ogg Flac Title");
    const std::int64_t audioOffset = tag.AudioOffset();
    const Bytes audio(before.begin() + audioOffset, before.end());

    // A small change: the padding packet takes up the difference.
    tag.SetText(u"TITLE", u"Changed");
    ASSERT_EQ(tag.SaveToFile(file.Path()), 0);
    Bytes after = ReadFileBytes(file.Path());
    EXPECT_EQ(after.size(), before.size());
    EXPECT_TRUE(std::equal(audio.begin(), audio.end(), after.begin() + audioOffset));

    // A picture larger than the padding: rewritten, pages renumbered.
    TFlacTag grow;
    ASSERT_EQ(grow.LoadFromFile(file.Path()), 0);
    EXPECT_EQ(grow.GetText(u"TITLE"), u"Changed");
    TMemoryStream picture(Bytes(6000, 0x5A));
    grow.AddMetaDataCoverArt(nullptr, 0);
    TFlacTagCoverArtInfo info;
    info.PictureType = 3;
    info.MIMEType = u"image/png";
    ASSERT_TRUE(grow.SetCoverArt(0, picture, info));
    ASSERT_EQ(grow.SaveToFile(file.Path()), 0);
    TFlacTag back;
    ASSERT_EQ(back.LoadFromFile(file.Path()), 0);
    EXPECT_EQ(back.CoverArtCount(), 1);
    EXPECT_EQ(back.GetText(u"TITLE"), u"Changed");
    after = ReadFileBytes(file.Path());
    EXPECT_GT(after.size(), before.size());
    // The audio pages keep their bodies; only numbers and checksums change.
    EXPECT_EQ(after.size() - back.AudioOffset(), audio.size());
}

// In place only while the other blocks keep their size: a picture of
// another size rewrites the file, however much padding there is.
TEST(FlacWriter, APictureOfAnotherSizeRewritesTheFile) {
    for (const int grow : {0, 10, -10}) {
        SCOPED_TRACE(grow);
        TempCopy file("flacogg/tagged.flac");
        const Bytes before = ReadFileBytes(file.Path());
        TFlacTag tag;
        ASSERT_EQ(tag.LoadFromFile(file.Path()), 0);
        TFlacTagCoverArtInfo info;
        TMemoryStream old;
        ASSERT_TRUE(tag.GetCoverArt(0, old, info));
        Bytes bytes = old.Bytes();
        bytes.resize(static_cast<std::size_t>(static_cast<int>(bytes.size()) + grow), 0x55);
        bytes[10] ^= 0xFF;
        TMemoryStream picture(bytes);
        ASSERT_TRUE(tag.SetCoverArt(0, picture, info));
        tag.PaddingSizeToWrite = 300;
        ASSERT_EQ(tag.SaveToFile(file.Path()), 0);
        const Bytes after = ReadFileBytes(file.Path());
        EXPECT_EQ(AudioOf(after), AudioOf(before));
        EXPECT_EQ(BlockList(after).back().Length, grow == 0 ? 1000u : 300u);
        TFlacTag back;
        ASSERT_EQ(back.LoadFromFile(file.Path()), 0);
        TMemoryStream got;
        ASSERT_TRUE(back.GetCoverArt(0, got, info));
        EXPECT_EQ(got.Bytes(), bytes);
    }
}

// The padding packet that keeps Ogg FLAC header pages as long as before
// holds a padding block of one byte at least: where only an empty one would
// fit, the file is rewritten.
TEST(FlacWriter, OggFlacPaddingPacketOfOneByteAtLeast) {
    const Bytes original = ReadFileBytes(FixturePath("flacogg/oggflac.oga"));
    auto wrapped = [](std::int64_t n) { return TOGGStream::CalculateWrappedStreamSize(n); };
    // The bytes the header pages leave for the padding packet's pages, with a
    // comment of `fill` more characters.
    auto left = [&](std::size_t fill) {
        TMemoryStream s(original);
        TFlacTag tag;
        EXPECT_EQ(tag.LoadFromStream(s), 0);
        tag.AddTextTag(u"FILL", std::u16string(fill, u'f'));
        std::int64_t pages = wrapped(4 + tag.CalculateVorbisCommentsSize());
        for (const auto& b : tag.aMetaBlockOther)
            if (b.BlockType != 1) pages += wrapped(4 + static_cast<std::int64_t>(b.Data.size()));
        return tag.AudioOffset() - 79 - pages;
    };
    for (const std::int64_t room : {wrapped(4), wrapped(5)}) {
        SCOPED_TRACE(room);
        std::size_t fill = 1;
        while (fill < 2000 && left(fill) > room) ++fill;
        ASSERT_EQ(left(fill), room);
        TempCopy file("x.oga", original);
        TFlacTag tag;
        ASSERT_EQ(tag.LoadFromFile(file.Path()), 0);
        tag.AddTextTag(u"FILL", std::u16string(fill, u'f'));
        ASSERT_EQ(tag.SaveToFile(file.Path()), 0);
        // Five bytes: a padding block of one byte, written in place.
        EXPECT_EQ(ReadFileBytes(file.Path()).size() == original.size(), room == wrapped(5));
        TFlacTag back;
        ASSERT_EQ(back.LoadFromFile(file.Path()), 0);
        EXPECT_EQ(back.GetText(u"FILL"), std::u16string(fill, u'f'));
    }
}

TEST(Flac, HostileInput) {
    const Bytes good = MakeFlac({{4, Comment({"TITLE=x", "ARTIST=y"})}, {6, Bytes(40, 1)}, {1, Bytes(50)}});
    struct TRow {
        const char* Name;
        Bytes Data;
        int Load;
    };
    auto patched = [&](std::size_t at, std::initializer_list<std::uint8_t> bytes) {
        Bytes b = good;
        std::size_t i = at;
        for (auto v : bytes) b[i++] = v;
        return b;
    };
    const std::size_t commentHeader = 4 + 38;
    const TRow rows[] = {
        {"Empty", {}, 4},
        {"OnlyMarker", BytesOf("fLaC"), 8},
        {"CutInStreamInfo", Bytes(good.begin(), good.begin() + 20), 8},
        {"CutInBlocks", Bytes(good.begin(), good.begin() + 60), 8},
        {"BlockLongerThanFile", patched(commentHeader + 1, {0xFF, 0xFF, 0xFF}), 8},
        {"NoLastBlock", MakeFlac({{4, Comment({"A=1"})}}, 4000, false), 8},
        // Type 127 is invalid in FLAC: not a stream to write over (a walk
        // that ended there would leave no audio offset to keep the audio from).
        {"InvalidType127", patched(commentHeader, {0x7F}), 8},
        {"StreamInfoOnly", MakeFlac({}), 1},
        // A comment block that claims more than it holds keeps what it read.
        {"ItemCountHuge", patched(commentHeader + 4 + 4 + 11, {0xFF, 0xFF, 0xFF, 0x7F}), 0},
        {"ItemLengthHuge", patched(commentHeader + 4 + 4 + 11 + 4, {0xFF, 0xFF, 0xFF, 0xFF}), 0},
        {"VendorLengthHuge", patched(commentHeader + 4, {0xFF, 0xFF, 0xFF, 0xFF}), 0},
        {"StreamInfoTooShort", patched(4, {0x00, 0x00, 0x00, 0x10}), 8},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Name);
        TMemoryStream s(row.Data);
        TFlacTag tag;
        EXPECT_EQ(tag.LoadFromStream(s), row.Load);
        for (int i = 0; i < tag.CoverArtCount(); ++i) {
            TMemoryStream picture;
            TFlacTagCoverArtInfo info;
            tag.GetCoverArt(i, picture, info);
        }
        // A damaged file is never written.
        TMemoryStream target(row.Data);
        tag.AddTextTag(u"NEW", u"v");
        const int saved = tag.SaveToStream(target);
        if (row.Load != 0 && row.Load != 1) {
            EXPECT_NE(saved, 0);
            EXPECT_EQ(target.Bytes(), row.Data);
        }
    }
}

TEST(Flac, PictureLengthsAreChecked) {
    TByteBuilder p;
    p.U32BE(3).U32BE(10).Bytes(std::string_view("image/png"));  // MIME length 10, only 9 bytes follow
    TMemoryStream s(MakeFlac({{6, p.Release()}, {1, Bytes(10)}}));
    TFlacTag tag;
    ASSERT_EQ(tag.LoadFromStream(s), 0);
    ASSERT_EQ(tag.CoverArtCount(), 1);
    TMemoryStream picture;
    TFlacTagCoverArtInfo info;
    tag.GetCoverArt(0, picture, info);
    EXPECT_EQ(picture.Size(), 0);

    // A data length of 0 gives no bytes, not the block.
    TByteBuilder q;
    q.U32BE(3).U32BE(0).U32BE(0).U32BE(1).U32BE(1).U32BE(24).U32BE(0).U32BE(0);
    TMemoryStream t(MakeFlac({{6, q.Release()}, {1, Bytes(10)}}));
    ASSERT_EQ(tag.LoadFromStream(t), 0);
    TMemoryStream empty;
    ASSERT_TRUE(tag.GetCoverArt(0, empty, info));
    EXPECT_EQ(empty.Size(), 0);
}

namespace {

// A PICTURE block body holding `size` picture bytes made from `seed`.
Bytes PictureBlock(std::size_t size, std::uint8_t seed) {
    TByteBuilder b;
    b.U32BE(3).U32BE(9).Bytes(std::string_view("image/png")).U32BE(5).Bytes(std::string_view("Cover"));
    b.U32BE(10).U32BE(20).U32BE(24).U32BE(0).U32BE(static_cast<std::uint32_t>(size));
    for (std::size_t i = 0; i < size; ++i) b.U8(static_cast<std::uint8_t>(seed + i * 7));
    return b.Release();
}

// What a load gives, in a form two loads can be compared by.
struct TFlacLoad {
    int Result = 0;
    std::vector<std::u16string> Items;
    std::vector<Bytes> Pictures;
    std::vector<std::u16string> PictureTexts;
    std::u16string Vendor;
    std::vector<std::int64_t> Layout;
    std::vector<Bytes> OtherBlocks;
    bool operator==(const TFlacLoad&) const = default;
};

TFlacLoad DescribeLoad(TFlacTag& tag, int result) {
    TFlacLoad out;
    out.Result = result;
    for (const auto& t : tag.Tags) out.Items.push_back(t->Name + u"=" + t->GetText());
    for (int i = 0; i < tag.CoverArtCount(); ++i) {
        TMemoryStream picture;
        TFlacTagCoverArtInfo info;
        tag.GetCoverArt(i, picture, info);
        out.Pictures.push_back(picture.Bytes());
        out.PictureTexts.push_back(info.MIMEType + u"|" + info.Description);
    }
    out.Vendor = tag.VendorString;
    out.Layout = {tag.AudioOffset(), tag.VCOffset(), tag.FPadding, tag.FPaddingIndex, tag.FVorbisIndex,
                  tag.FMetaBlocksSize, tag.FTagSize, tag.SampleCount(), tag.Bitrate(), tag.FExists};
    for (const auto& b : tag.aMetaBlockOther) out.OtherBlocks.push_back(b.Data);
    return out;
}

TFlacLoad LoadFlacFrom(TStream& stream) {
    TFlacTag tag;
    const int result = tag.LoadFromStream(stream);
    return DescribeLoad(tag, result);
}

Bytes WithLeadingTag(const Bytes& flac, std::size_t tagSize) {
    Bytes out = {'I', 'D', '3', 3, 0, 0, 0, 0, static_cast<std::uint8_t>((tagSize - 10) >> 7),
                 static_cast<std::uint8_t>((tagSize - 10) & 0x7F)};
    out.resize(tagSize, 0);
    out.insert(out.end(), flac.begin(), flac.end());
    return out;
}

}  // namespace

// A file stream is read through a window with look-ahead; a stream in memory
// is looked at where it lies. Both give the same load, at the window's edges
// too.
TEST(Flac, ReadThroughTheWindowGivesWhatMemoryGives) {
    const Bytes comment = Comment({"TITLE=Window", "ARTIST=a", "ARTIST=b"});
    const Bytes usual = MakeFlac({{4, comment}, {6, PictureBlock(3000, 1)}, {1, Bytes(500)}});
    std::vector<std::pair<std::string, Bytes>> rows = {
        {"Usual", usual},
        {"SeveralPicturesLargeAndSmall",
         MakeFlac({{6, PictureBlock(70000, 2)}, {4, comment}, {6, PictureBlock(10, 3)}, {6, PictureBlock(5000, 4)},
                   {1, Bytes(50)}})},
        {"CommentLargerThanTheLookAhead", MakeFlac({{4, Comment({"LYRICS=" + std::string(6000, 'l')})}, {1, Bytes(9)}})},
        {"PictureIsTheLastBlock", MakeFlac({{4, comment}, {6, PictureBlock(20000, 5)}})},
        {"OtherBlocksAndPaddingFragments",
         MakeFlac({{2, Bytes(3000, 7)}, {1, Bytes(10)}, {3, Bytes(18, 8)}, {1, Bytes(20)}, {4, comment}})},
        {"LeadingID3v2Tag", WithLeadingTag(usual, 700)},
        {"TruncatedPictureBlock", Bytes(usual.begin(), usual.begin() + 42 + 4 + static_cast<std::ptrdiff_t>(comment.size()) + 4 + 1500)},
        {"CutBeforeABlockHeader", Bytes(usual.begin(), usual.begin() + 42 + 4 + static_cast<std::ptrdiff_t>(comment.size()) + 2)},
    };
    // The next header lies across the end of a window, at every offset: the
    // first one behind STREAMINFO, or the one a file stream's first block ends.
    for (std::uint32_t length = 490; length <= 1040; ++length)
        if (length < 530 || length > 960)
            rows.push_back({"HeaderAtTheWindowEdge" + std::to_string(length),
                            MakeFlac({{2, Bytes(length, 9)}, {4, comment}, {6, PictureBlock(100, 6)}, {1, Bytes(5)}})});
    for (const auto& [name, bytes] : rows) {
        SCOPED_TRACE(name);
        TMemoryStream memory(bytes);
        TFileLikeStream file(bytes), pieces(bytes, 100);
        const TFlacLoad fromMemory = LoadFlacFrom(memory);
        EXPECT_EQ(LoadFlacFrom(file), fromMemory);
        EXPECT_EQ(LoadFlacFrom(pieces), fromMemory);
        if (name.rfind("Truncated", 0) == 0 || name.rfind("Cut", 0) == 0) EXPECT_EQ(fromMemory.Result, flacNotFlac);
        else EXPECT_EQ(fromMemory.Result, flacSuccess);
    }
    // The fields themselves, once.
    TMemoryStream s(rows[1].second);
    const TFlacLoad several = LoadFlacFrom(s);
    ASSERT_EQ(several.Pictures.size(), 3u);
    EXPECT_EQ(several.Pictures[0].size(), 70000u);
    EXPECT_EQ(several.Pictures[1].size(), 10u);
    const Bytes third = PictureBlock(5000, 4);
    EXPECT_EQ(several.Pictures[2], Bytes(third.end() - 5000, third.end()));
    EXPECT_EQ(several.PictureTexts[2], u"image/png|Cover");
    EXPECT_EQ(several.Items, (std::vector<std::u16string>{u"TITLE=Window", u"ARTIST=a", u"ARTIST=b"}));
}

// The metadata is read once, in few requests, and the audio behind it not at all.
TEST(Flac, MetadataIsReadOnceInFewRequests) {
    Bytes bytes = MakeFlac({{4, Comment({"TITLE=t"})}, {6, PictureBlock(60000, 1)}, {1, Bytes(4000)}});
    const std::size_t metadataEnd = bytes.size() - std::string_view("\xFF\xF8 audio frames here").size();
    bytes.resize(bytes.size() + 500000, 0x5A);
    TFileLikeStream file(bytes);
    TFlacTag tag;
    ASSERT_EQ(tag.LoadFromStream(file), flacSuccess);
    ASSERT_EQ(tag.CoverArtCount(), 1);
    EXPECT_LE(file.Reads, 4);
    EXPECT_LT(file.BytesRead, static_cast<std::int64_t>(metadataEnd));
    EXPECT_EQ(tag.AudioOffset(), static_cast<std::int64_t>(metadataEnd));
}

// Each comment's name and text as they are read: names upper-cased (ASCII
// letters only), values decoded, control bytes as spaces, bad UTF-8 replaced.
TEST(Flac, CommentItemsAreReadAsWritten) {
    const Bytes comment = Comment({"title=Hello", "NOEQUALS", "", "Empty=", "=nameless", "a=b=c",
                                   "t\xC3\xAFtle=x", "mixed_Case{z~=v", "BAD=\xC3(", "CTL=a\tb\r\nc\x01\x7F",
                                   "UTF=\xC3\xA9\x02\xE2\x82\xAC", "NAME\xFF=v", "LAST=end"},
                                  "vendor \xC3\xA9");
    const std::vector<std::u16string> expected = {
        u"TITLE=Hello",   u"EMPTY=",        u"=nameless", u"A=b=c",           u"T\u00EFTLE=x",
        u"MIXED_CASE{Z~=v", u"BAD=\uFFFD(", u"CTL=a b\r\nc \x7F", u"UTF=\u00E9 \u20AC", u"NAME\uFFFD=v",
        u"LAST=end"};
    const Bytes bytes = MakeFlac({{4, comment}, {6, PictureBlock(100, 1)}, {1, Bytes(20)}});
    TMemoryStream memory(bytes);
    TFileLikeStream file(bytes);
    for (TStream* stream : {static_cast<TStream*>(&memory), static_cast<TStream*>(&file)}) {
        const TFlacLoad load = LoadFlacFrom(*stream);
        ASSERT_EQ(load.Result, flacSuccess);
        EXPECT_EQ(load.Items, expected);
        EXPECT_EQ(load.Vendor, u"vendor \u00E9");
    }
    TFlacTag tag;
    memory.SetPosition(0);
    ASSERT_EQ(tag.LoadFromStream(memory), flacSuccess);
    for (const auto& t : tag.Tags) EXPECT_EQ(t->Format, vcfText);
    // The empty value is an item of its own, kept as no bytes.
    EXPECT_EQ(tag.Tags[1]->Stream.Size(), 0);
    EXPECT_EQ(tag.Tags[7]->CalculateTotalFrameSize(), 12);  // "CTL=" and 8 value bytes
}

// Names are split off and upper-cased in one pass where they are short and
// ASCII: the result is that of splitting first and decoding the name after.
TEST(Flac, CommentNamesSplitAsTheGeneralPathSplitsThem) {
    const std::string a63(63, 'a'), b64(64, 'b'), c65(65, 'c');
    const std::vector<std::string> items = {
        "title=Hello", "TITLE=Hello", "Title=x", "NOEQUALS", "", "=", "=nameless", "Empty=", "a=b=c",
        "mixed_Case{z~`@[=v", "t\xC3\xAFtle=x", "NAME\xFF=v", "\xC3(=bad", "caf\xC3\xA9=\xC3\xA9",
        "x\x01\x7F=ctl", a63 + "=v", b64 + "=v", c65 + "=v", a63 + "\xC3\xA9=v", b64, c65,
        "azAZ09_ -=v"};
    for (const auto& text : items) {
        SCOPED_TRACE(text);
        const std::span<const std::uint8_t> item(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
        std::span<const std::uint8_t> name, value, fastValue;
        const bool split = SplitVorbisComment(item, name, value);
        const auto fast = SplitVorbisCommentName(item, fastValue);
        ASSERT_EQ(fast.has_value(), split);
        if (!split) continue;
        EXPECT_EQ(*fast, UpperCaseAscii(Utf8ToUtf16(name)));
        EXPECT_EQ(fastValue.data(), value.data());
        EXPECT_EQ(fastValue.size(), value.size());
    }
}

// Values are looked at eight bytes at a time, the last eight overlapping the
// ones before: a byte that is not plain ASCII text is found wherever it lies,
// and the text is what decoding the value with control bytes as spaces gives.
TEST(Flac, CommentTextsOfEveryLengthAndSpecialBytePosition) {
    std::vector<std::string> items;
    for (std::size_t length = 1; length <= 20; ++length)
        for (std::size_t at = 0; at < length; ++at)
            for (const char special : {'\x01', '\t', '\r', '\x7F', '\xC3', '\xE9'}) {
                std::string value(length, 'a');
                value[at] = special;
                items.push_back("V=" + value);
            }
    for (std::size_t length = 0; length <= 20; ++length) items.push_back("V=" + std::string(length, 'b'));
    TMemoryStream memory(MakeFlac({{4, Comment(items)}, {1, Bytes(20)}}));
    TFlacTag tag;
    ASSERT_EQ(tag.LoadFromStream(memory), flacSuccess);
    ASSERT_EQ(tag.Count(), static_cast<int>(items.size()));
    for (std::size_t i = 0; i < items.size(); ++i) {
        std::string cleaned = items[i].substr(2);
        for (auto& c : cleaned)
            if (static_cast<unsigned char>(c) < 0x20 && c != '\r' && c != '\n') c = ' ';
        SCOPED_TRACE(i);
        EXPECT_EQ(tag.Tags[i]->GetText(), Utf8ToUtf16(cleaned));
    }
}

// A stream that claims more bytes than it delivers: a picture whose body the
// read cannot fill ends the load, and no block of it is left behind.
TEST(Flac, APictureReadCutShortLeavesNoBlock) {
    class TClaimingStream : public TFileLikeStream {
    public:
        TClaimingStream(Bytes bytes, std::int64_t claimed) : TFileLikeStream(std::move(bytes)), FClaimed(claimed) {}
        std::int64_t GetSize() override { return FClaimed; }

    private:
        std::int64_t FClaimed;
    };
    const Bytes first = PictureBlock(100, 1), second = PictureBlock(4000, 2);
    const Bytes whole = MakeFlac({{4, Comment({"A=1"})}, {6, first}, {6, second}, {1, Bytes(20)}});
    TClaimingStream stream(Bytes(whole.begin(), whole.end() - 1000), static_cast<std::int64_t>(whole.size()));
    TFlacTag tag;
    EXPECT_EQ(tag.LoadFromStream(stream), flacUnexpected);
    ASSERT_EQ(tag.CoverArtCount(), 1);
    TFlacTagCoverArtInfo info;
    std::vector<std::uint8_t> picture;
    ASSERT_TRUE(tag.GetCoverArtInfo(0, info, &picture));
    EXPECT_EQ(picture, Bytes(first.end() - 100, first.end()));
    EXPECT_EQ(info.MIMEType, u"image/png");
    EXPECT_FALSE(tag.GetCoverArtInfo(1, info));
    EXPECT_TRUE(info.MIMEType.empty());
}

// The picture's fields come with a pointer into the stored block, no copy.
TEST(Flac, CoverArtInfoPointerPointsIntoTheStoredBlock) {
    const Bytes picture = PictureBlock(300, 7);
    TFileLikeStream stream(MakeFlac({{4, Comment({"A=1"})}, {6, picture}, {1, Bytes(20)}}));
    TFlacTag tag;
    ASSERT_EQ(tag.LoadFromStream(stream), flacSuccess);
    TFlacTagCoverArtInfo info;
    ASSERT_TRUE(tag.GetCoverArtInfoPointer(0, info));
    const auto& block = tag.MetaBlocksCoverArts[0].Data;
    ASSERT_EQ(info.SizeOfPictureData, 300u);
    EXPECT_EQ(info.PictureData, block.data() + block.size() - 300);
    EXPECT_TRUE(std::equal(info.PictureData, info.PictureData + 300, picture.end() - 300));
    EXPECT_EQ(info.MIMEType, u"image/png");
    EXPECT_FALSE(tag.GetCoverArtInfoPointer(1, info));
    EXPECT_EQ(info.PictureData, nullptr);
}

// The last comment ends at the block's last byte, or claims one byte more:
// then it and what follows it are dropped, never read from the next block.
TEST(Flac, CommentLengthsAreHeldToTheBlock) {
    const Bytes whole = Comment({"A=1", "B=22"});
    const Bytes cut(whole.begin(), whole.end() - 1);
    const Bytes noVendor = {0, 0, 0};
    Bytes countOnly = Comment({});
    countOnly[countOnly.size() - 4] = 2;  // two items announced, none there
    struct TRow {
        const char* Name;
        Bytes Block;
        std::vector<std::u16string> Items;
        std::u16string Vendor;
    } rows[] = {
        {"LastItemEndsTheBlock", whole, {u"A=1", u"B=22"}, u"test vendor"},
        {"LastItemOneBytePastTheBlock", cut, {u"A=1"}, u"test vendor"},
        {"CountBeyondTheItems", countOnly, {}, u"test vendor"},
        {"BlockShorterThanTheVendorLength", noVendor, {}, u""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Name);
        // Another block follows, whose bytes would read as a length and an item.
        Bytes next = Comment({"X=from the next block"});
        next.insert(next.end(), 20, 'Z');
        const Bytes bytes = MakeFlac({{4, row.Block}, {2, next}, {1, Bytes(20)}});
        TMemoryStream memory(bytes);
        TFileLikeStream file(bytes, 100);
        for (TStream* stream : {static_cast<TStream*>(&memory), static_cast<TStream*>(&file)}) {
            const TFlacLoad load = LoadFlacFrom(*stream);
            EXPECT_EQ(load.Result, flacSuccess);
            EXPECT_EQ(load.Items, row.Items);
            EXPECT_EQ(load.Vendor, row.Vendor);
            ASSERT_EQ(load.OtherBlocks.size(), 1u);
            EXPECT_EQ(load.OtherBlocks[0], next);
        }
    }
}

// A picture's MIME type reads as Latin-1 and its description as UTF-8, the
// same on every look, and shorter texts after a change replace longer ones.
TEST(Flac, PictureTextsAreReadAsWritten) {
    auto block = [](std::string_view mime, std::string_view description) {
        TByteBuilder b;
        b.U32BE(4).U32BE(static_cast<std::uint32_t>(mime.size())).Bytes(mime);
        b.U32BE(static_cast<std::uint32_t>(description.size())).Bytes(description);
        b.U32BE(1).U32BE(2).U32BE(24).U32BE(0).U32BE(3).Bytes(std::string_view("abc"));
        return b.Release();
    };
    const Bytes bytes = MakeFlac({{6, block("image/\xE9", "D\xC3\xBCsseldorf \xE2\x82\xAC")},
                                  {6, block("image/png", "bad \xFF")},
                                  {6, block("image/gif", "Plain")},
                                  {1, Bytes(10)}});
    TMemoryStream s(bytes);
    TFlacTag tag;
    ASSERT_EQ(tag.LoadFromStream(s), flacSuccess);
    ASSERT_EQ(tag.CoverArtCount(), 3);
    const std::pair<std::u16string, std::u16string> expected[] = {
        {u"image/\u00E9", u"D\u00FCsseldorf \u20AC"}, {u"image/png", u"bad \uFFFD"}, {u"image/gif", u"Plain"}};
    for (int look = 0; look < 2; ++look) {
        for (int i = 0; i < 3; ++i) {
            SCOPED_TRACE(i);
            TMemoryStream picture;
            TFlacTagCoverArtInfo info;
            ASSERT_TRUE(tag.GetCoverArt(i, picture, info));
            EXPECT_EQ(info.MIMEType, expected[i].first);
            EXPECT_EQ(info.Description, expected[i].second);
            EXPECT_EQ(info.PictureType, 4u);
            EXPECT_EQ(picture.Bytes(), BytesOf("abc"));
            // The stored block carries the same fields from its read on.
            const TFlacTagCoverArtInfo& stored = tag.MetaBlocksCoverArts[static_cast<std::size_t>(i)].CoverArtInfo;
            EXPECT_EQ(stored.MIMEType, expected[i].first);
            EXPECT_EQ(stored.Description, expected[i].second);
            EXPECT_EQ(stored.PictureType, 4u);
            EXPECT_EQ(stored.SizeOfPictureData, 3u);
        }
    }
    TFlacTagCoverArtInfo info;
    ASSERT_TRUE(tag.GetCoverArtInfo(0, info));
    info.MIMEType = u"x/y";
    info.Description = u"d";
    TMemoryStream data(BytesOf("12345"));
    ASSERT_TRUE(tag.SetCoverArt(0, data, info));
    TFlacTagCoverArtInfo back;
    std::vector<std::uint8_t> pictureBytes;
    ASSERT_TRUE(tag.GetCoverArtInfo(0, back, &pictureBytes));
    EXPECT_EQ(back.MIMEType, u"x/y");
    EXPECT_EQ(back.Description, u"d");
    EXPECT_EQ(pictureBytes, BytesOf("12345"));
    EXPECT_EQ(tag.MetaBlocksCoverArts[0].CoverArtInfo.MIMEType, u"x/y");
    EXPECT_EQ(tag.MetaBlocksCoverArts[0].CoverArtInfo.SizeOfPictureData, 5u);
    TFlacTag copy;
    ASSERT_TRUE(copy.Assign(tag));
    EXPECT_EQ(copy.MetaBlocksCoverArts[2].CoverArtInfo.MIMEType, u"image/gif");
}

// The values of one block lie in one buffer: changing, writing to or copying
// one comment leaves the others as they were read, and a save writes them.
TEST(Flac, CommentsOfOneBlockChangeIndependently) {
    TempDir dir;
    const fs::path path = dir.Path() / "shared.flac";
    WriteFileBytes(path, MakeFlac({{4, Comment({"A=first value", "B=second value", "C=third value"})}, {1, Bytes(400)}}));
    TFlacTag tag;
    ASSERT_EQ(tag.LoadFromFile(path), flacSuccess);
    ASSERT_EQ(tag.Count(), 3);
    tag.Tags[0]->SetText(u"changed");
    tag.Tags[1]->Stream.SetPosition(0);
    tag.Tags[1]->Stream.WriteBuffer("S", 1);
    TVorbisComment copy(nullptr);
    copy.Assign(tag.Tags[2].get());
    tag.Tags[2]->Clear();
    EXPECT_EQ(tag.Tags[0]->GetText(), u"changed");
    EXPECT_EQ(tag.Tags[1]->GetText(), u"Second value");
    EXPECT_EQ(tag.Tags[2]->GetText(), u"");
    EXPECT_EQ(copy.GetText(), u"third value");
    tag.Tags[2]->SetText(u"third again");
    ASSERT_EQ(tag.SaveToFile(path), flacSuccess);
    TFlacTag back;
    ASSERT_EQ(back.LoadFromFile(path), flacSuccess);
    std::vector<std::u16string> items;
    for (const auto& t : back.Tags) items.push_back(t->Name + u"=" + t->GetText());
    EXPECT_EQ(items, (std::vector<std::u16string>{u"A=changed", u"B=Second value", u"C=third again"}));
}

// A file's metadata is read into buffers that the comment values and pictures
// taken out of them share. Loads through every kind of file stream give what
// a load from memory gives: blocks that end at a buffer's edge or just behind
// it, sizes and counts beyond the bytes there, a leading ID3v2 tag.
TEST(Flac, SharedReadBuffersGiveWhatMemoryGives) {
    // The first read behind STREAMINFO takes a block header and 512 bytes more.
    constexpr std::size_t kFirstRead = 4 + 512;
    const Bytes comment = Comment({"TITLE=Buffers", "ARTIST=Someone", "DATE=2001"});
    auto commentOfLength = [](std::size_t length) {
        Bytes c = Comment({"PAD=" + std::string(length - 4 - 11 - 4 - 4 - 4, 'p')});
        EXPECT_EQ(c.size(), length);
        return c;
    };
    Bytes countBeyond = Comment({"A=1", "B=2"});
    TByteBuilder huge;
    huge.U32LE(0xFFFFFFFF);
    std::copy(huge.Data().begin(), huge.Data().end(), countBeyond.begin() + 4 + 11);
    Bytes pictureTooLong = PictureBlock(300, 4);
    pictureTooLong[pictureTooLong.size() - 300 - 1] += 1;  // the data length claims one byte more
    const Bytes large = MakeFlac({{4, comment}, {6, PictureBlock(9000, 1)}, {2, Bytes(100, 3)}, {1, Bytes(600)}});
    Bytes claimsMore = MakeFlac({{4, comment}, {2, Bytes(300, 5)}});
    claimsMore.resize(claimsMore.size() - std::string_view("\xFF\xF8 audio frames here").size() - 10);
    std::vector<std::pair<std::string, Bytes>> rows = {
        {"CommentsAndSmallPictureInOneRead", MakeFlac({{4, comment}, {6, PictureBlock(200, 2)}, {1, Bytes(50)}})},
        {"LargePictureThenBlocksInItsLookAhead", large},
        {"LargePictureThenABlockJustPastItsLookAhead",
         MakeFlac({{6, PictureBlock(9000, 6)}, {1, Bytes(508)}, {2, Bytes(40, 7)}, {4, comment}})},
        {"PictureFirstThenComments", MakeFlac({{6, PictureBlock(100, 8)}, {4, comment}, {6, PictureBlock(6000, 9)}})},
        {"CommentsInTheLookAheadOfALargePicture", MakeFlac({{6, PictureBlock(9000, 12)}, {4, comment}, {1, Bytes(10)}})},
        {"LargeOtherBlockThenComments", MakeFlac({{3, Bytes(20000, 13)}, {4, comment}, {6, PictureBlock(30, 14)}})},
        {"LargeCommentBlockThenSmallPicture",
         MakeFlac({{4, Comment({"LYRICS=" + std::string(6000, 'l'), "TITLE=t"})}, {6, PictureBlock(50, 15)}, {1, Bytes(7)}})},
        {"CommentCountBeyondTheBytes", MakeFlac({{4, countBeyond}, {6, PictureBlock(50, 10)}})},
        {"PictureDataLengthPastItsBlock", MakeFlac({{4, comment}, {6, pictureTooLong}, {1, Bytes(20)}})},
        {"BlockClaimsMoreThanTheFile", claimsMore},
        {"CutInsideALargePicture", Bytes(large.begin(), large.begin() + 42 + 4 + static_cast<std::ptrdiff_t>(comment.size()) + 4 + 5000)},
        {"ID3v2InFront", WithLeadingTag(large, 3000)},
    };
    // The comment block ends at the first read's end, one byte in front of
    // it or one behind it; a picture that fits the read or not comes next.
    for (const std::size_t shift : {0, 1, 2, 3, 4, 5})
        for (const std::size_t picture : {20, 2000}) {
            const std::size_t length = kFirstRead - 4 - 3 + shift;
            rows.push_back({"CommentEndsAtTheReadsEdge" + std::to_string(shift) + "_" + std::to_string(picture),
                            MakeFlac({{4, commentOfLength(length)}, {6, PictureBlock(picture, 11)}, {1, Bytes(30)}})});
        }
    TempDir dir;
    for (const auto& [name, bytes] : rows) {
        SCOPED_TRACE(name);
        TMemoryStream memory(bytes);
        const TFlacLoad fromMemory = LoadFlacFrom(memory);
        TFileLikeStream whole(bytes), pieces(bytes, 333);
        EXPECT_EQ(LoadFlacFrom(whole), fromMemory);
        EXPECT_EQ(LoadFlacFrom(pieces), fromMemory);
        const fs::path path = dir.Path() / (name + ".flac");
        WriteFileBytes(path, bytes);
        TFlacTag fromFile;
        const int result = fromFile.LoadFromFile(path);
        EXPECT_EQ(DescribeLoad(fromFile, result), fromMemory);
        TLoadFileStream stream(path);
        TFlacTag fromLoadStream;
        const int loadResult = fromLoadStream.LoadFromOpenFile(stream, path);
        EXPECT_EQ(DescribeLoad(fromLoadStream, loadResult), fromMemory);
        const bool damaged = name.rfind("Block", 0) == 0 || name.rfind("Cut", 0) == 0;
        EXPECT_EQ(fromMemory.Result, damaged ? flacNotFlac : flacSuccess);
    }
    // What the rows are about, looked at once.
    TMemoryStream countStream(rows[7].second);
    EXPECT_EQ(LoadFlacFrom(countStream).Items, (std::vector<std::u16string>{u"A=1", u"B=2"}));
    TFlacTag tooLong;
    TMemoryStream tooLongStream(rows[8].second);
    ASSERT_EQ(tooLong.LoadFromStream(tooLongStream), flacSuccess);
    ASSERT_EQ(tooLong.CoverArtCount(), 1);
    TFlacTagCoverArtInfo info;
    ASSERT_TRUE(tooLong.GetCoverArtInfo(0, info));
    EXPECT_EQ(info.PictureData, nullptr);
    EXPECT_EQ(info.MIMEType, u"");
    TMemoryStream edge(rows.back().second);
    const TFlacLoad edgeLoad = LoadFlacFrom(edge);
    ASSERT_EQ(edgeLoad.Pictures.size(), 1u);
    EXPECT_EQ(edgeLoad.Pictures[0].size(), 2000u);
}

// Comment values and pictures that share a read buffer outlive the tag they
// came from and each other, change independently, and a save after such a
// load writes what a save after a load from memory writes.
TEST(Flac, SharedReadBuffersOutliveTheLoadAndSaveAsRead) {
    TempDir dir;
    const Bytes small = PictureBlock(150, 1), large = PictureBlock(7000, 2);
    const Bytes bytes = MakeFlac({{4, Comment({"TITLE=kept", "ALBUM=also kept"})}, {6, small}, {6, large}, {1, Bytes(100)}});
    const fs::path path = dir.Path() / "shared.flac";
    WriteFileBytes(path, bytes);
    TMemoryStream smallPicture, largePicture;
    TVorbisComment title(nullptr);
    {
        TFlacTag tag;
        ASSERT_EQ(tag.LoadFromFile(path), flacSuccess);
        TFlacTagCoverArtInfo info;
        ASSERT_TRUE(tag.GetCoverArt(0, smallPicture, info));
        ASSERT_TRUE(tag.GetCoverArt(1, largePicture, info));
        EXPECT_TRUE(smallPicture.SharesBuffer());
        title.Assign(tag.Tags[0].get());
        // Writing to one picture changes neither the block nor the comments.
        smallPicture.SetPosition(0);
        smallPicture.WriteBuffer("XY", 2);
        tag.DeleteCoverArt(1);
        EXPECT_EQ(tag.Tags[1]->GetText(), u"also kept");
        TFlacTagCoverArtInfo again;
        std::vector<std::uint8_t> blockPicture;
        ASSERT_TRUE(tag.GetCoverArtInfo(0, again, &blockPicture));
        EXPECT_EQ(blockPicture, Bytes(small.end() - 150, small.end()));
        // Loaded again, the tag lets go of the first load's buffers.
        ASSERT_EQ(tag.LoadFromFile(path), flacSuccess);
        EXPECT_EQ(tag.Tags[0]->GetText(), u"kept");
    }
    Bytes expectedSmall(small.end() - 150, small.end());
    expectedSmall[0] = 'X';
    expectedSmall[1] = 'Y';
    EXPECT_EQ(smallPicture.Bytes(), expectedSmall);
    EXPECT_EQ(largePicture.Bytes(), Bytes(large.end() - 7000, large.end()));
    EXPECT_EQ(title.GetText(), u"kept");

    TMemoryStream memory(bytes);
    TFlacTag fromMemory, fromFile;
    ASSERT_EQ(fromMemory.LoadFromStream(memory), flacSuccess);
    ASSERT_EQ(fromFile.LoadFromFile(path), flacSuccess);
    for (TFlacTag* tag : {&fromMemory, &fromFile}) {
        tag->SetText(u"ARTIST", u"added");
        tag->ForceReWrite = true;
    }
    TMemoryStream savedFromMemory(bytes), savedFromFile(bytes);
    ASSERT_EQ(fromMemory.SaveToStream(savedFromMemory), flacSuccess);
    ASSERT_EQ(fromFile.SaveToStream(savedFromFile), flacSuccess);
    EXPECT_EQ(savedFromFile.Bytes(), savedFromMemory.Bytes());
    savedFromFile.SetPosition(0);
    const TFlacLoad back = LoadFlacFrom(savedFromFile);
    EXPECT_EQ(back.Items, (std::vector<std::u16string>{u"TITLE=kept", u"ALBUM=also kept", u"ARTIST=added"}));
    ASSERT_EQ(back.Pictures.size(), 2u);
    EXPECT_EQ(back.Pictures[1], Bytes(large.end() - 7000, large.end()));
}
