// Where an ID3v2 tag really ends when its header's size is not true: saves
// and removals keep every byte behind the frames and zero padding, and refuse
// (file unchanged) where nothing tells the end.
#include "ID3v2TestBytes.h"
#include "taglib/id3ape/ID3v2.h"
#include "taglib/id3ape/ID3v2Frames.h"

#include <gtest/gtest.h>

using namespace id3test;
using namespace testsupport;

namespace {

// Stand-in audio that starts with an MPEG frame sync.
Bytes Audio() { return Cat({B({0xFF, 0xFB, 0x90, 0x64}), FakeAudio(3000)}); }

Bytes Frames23() { return Cat({Frame23("TIT2", Text("Title")), Frame23("TALB", Text("Album"))}); }

// A tag header stating `claimedBody` bytes in front of `body`.
Bytes Claiming(int major, std::uint8_t flags, std::uint32_t claimedBody, const Bytes& body) {
    return Cat({B("ID3"), {std::uint8_t(major), 0, flags}, SyncSafe(claimedBody), body});
}

bool EndsWith(const Bytes& bytes, const Bytes& tail) {
    return bytes.size() >= tail.size() && std::equal(tail.begin(), tail.end(), bytes.end() - static_cast<std::ptrdiff_t>(tail.size()));
}

struct TExtentCase {
    const char* Name;
    Bytes File;
    // The bytes behind the tag's real end; empty when it cannot be told.
    Bytes Kept;
};

std::vector<TExtentCase> Cases() {
    const Bytes frames = Frames23();
    const Bytes padded = Cat({frames, Bytes(300, 0)});
    // Unsynchronisation inserts a zero after the FF of this title.
    const Bytes syncTitle = Frame23("TIT2", Cat({Text("A"), B({0xFF, 0xE0, 'B'})}));
    const Bytes unsynced = ApplyUnsynchronisationToBytes(Cat({syncTitle, Bytes(50, 0)}));
    const Bytes overlong = Frame23("TIT2", Cat({Text("x"), Bytes(400, 'x')}));
    return {
        {"claim beyond the file", Cat({Claiming(3, 0, 1000000, padded), Audio()}), Audio()},
        {"claim into the audio", Cat({Claiming(3, 0, static_cast<std::uint32_t>(padded.size()) + 2000, padded), Audio()}), Audio()},
        {"2.4 without padding", Cat({Claiming(4, 0, static_cast<std::uint32_t>(frames.size()) + 2000,
                                              Cat({Frame24("TIT2", Text("T")), Frame24("TALB", Text("A"))})),
                                     Audio()}),
         Audio()},
        {"2.3 unsynchronised", Cat({Claiming(3, 0x80, static_cast<std::uint32_t>(unsynced.size()) + 2000, unsynced), Audio()}),
         Audio()},
        {"honest size, audio behind zero bytes", Cat({Claiming(3, 0, static_cast<std::uint32_t>(padded.size()), padded), Bytes(7, 0), Audio()}),
         Cat({Bytes(7, 0), Audio()})},
        // A frame reaching past the tag: only the audio at the stated end
        // confirms the size.
        {"frame past the stated end, audio there", Cat({Claiming(3, 0, 100, Bytes(overlong.begin(), overlong.begin() + 100)), Audio()}),
         Audio()},
        {"frame past the stated end, no audio there",
         Cat({Claiming(3, 0, 100, Bytes(overlong.begin(), overlong.begin() + 100)), B("junk"), Audio()}), {}},
        {"frame past the end of a truncated file", Claiming(3, 0, 100000, Bytes(overlong.begin(), overlong.begin() + 200)), {}},
        {"unknown version, audio at its end", Cat({Claiming(5, 0, 20, Bytes(20, 'z')), Audio()}), Audio()},
        {"unknown version claiming into the audio", Cat({Claiming(5, 0, 2000, Bytes(20, 'z')), Audio()}), {}},
    };
}

}  // namespace

TEST(ID3v2Extent, RemovalKeepsEverythingBehindTheRealEndOrRefuses) {
    for (const auto& c : Cases()) {
        SCOPED_TRACE(c.Name);
        TempCopy f("a.mp3", c.File);
        const int result = RemoveID3v2FromFile(f.Path(), false);
        const Bytes after = ReadFileBytes(f.Path());
        if (c.Kept.empty()) {
            EXPECT_EQ(result, id3v2PartlyRead);
            EXPECT_EQ(after, c.File);
        } else {
            EXPECT_EQ(result, id3v2Success);
            EXPECT_EQ(after, c.Kept);
        }

        TMemoryStream stream(c.File);
        const int streamResult = RemoveID3v2FromStream(stream);
        EXPECT_EQ(streamResult, result);
        EXPECT_EQ(stream.Bytes(), after);
    }
}

TEST(ID3v2Extent, SaveKeepsEverythingBehindTheRealEndOrRefuses) {
    for (const auto& c : Cases()) {
        SCOPED_TRACE(c.Name);
        TID3v2Tag tag;
        tag.SetText(u"TIT2", u"New title", teUnicode);
        TempCopy f("a.mp3", c.File);
        const int result = tag.SaveToFile(f.Path(), false);
        const Bytes after = ReadFileBytes(f.Path());
        TMemoryStream stream(c.File);
        const int streamResult = tag.SaveToStream(stream, false);
        EXPECT_EQ(streamResult, result);
        EXPECT_EQ(stream.Bytes(), after);
        if (c.Kept.empty()) {
            EXPECT_EQ(result, id3v2PartlyRead);
            EXPECT_EQ(after, c.File);
            continue;
        }
        ASSERT_EQ(result, id3v2Success);
        EXPECT_TRUE(EndsWith(after, c.Kept));
        TID3v2Tag reread;
        ASSERT_EQ(reread.LoadFromFile(f.Path(), false), id3v2Success);
        EXPECT_EQ(reread.GetText(u"TIT2"), u"New title");
        // The new tag and what was kept, nothing else.
        EXPECT_EQ(after.size(), reread.Size + c.Kept.size());
    }
}
