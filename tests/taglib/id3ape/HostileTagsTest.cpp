// Hostile tags are held to what the format and the file can hold: the
// inflation of compressed ID3v2 frames has a total per tag, APEv2 sizes and
// counts are checked before anything is read, and keys that other readers
// refuse are not written.
#include "taglib/core/Tags.h"

#include "ID3v2TestBytes.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <unistd.h>

using namespace id3test;
using namespace testsupport;

namespace {

constexpr std::uint32_t kMiB = 1u << 20;

// A version 2.3 frame whose data is compressed, with its decompressed size.
Bytes Compressed23(std::string_view id, const Bytes& plain, const Bytes& packed) {
    return Frame23(id, packed, 0x0080, BE32(static_cast<std::uint32_t>(plain.size())));
}

Bytes PayloadOf(const TID3v2Frame& f) { return Bytes(f.Payload().begin(), f.Payload().end()); }

// How many bytes of the frames (and their sub-frames) were inflated, and how
// many frames are still compressed.
void CountInflated(const TID3v2Frames& list, std::uint64_t& inflated, int& stillCompressed, std::uint32_t plainSize) {
    for (const auto& f : list.Frames) {
        if (f->Compressed) ++stillCompressed;
        else if (f->Payload().size() == plainSize) inflated += plainSize;
        if (const auto* sub = dynamic_cast<const TID3v2FrameWithSubFrames*>(f.get()))
            CountInflated(*sub->SubFrames, inflated, stillCompressed, plainSize);
    }
}

Bytes APEv2Block(std::uint32_t size, std::uint32_t count, std::uint32_t flags) {
    Bytes b = BytesOf("APETAGEX");
    for (const std::uint32_t v : {2000u, size, count, flags})
        for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    b.resize(32, 0);
    return b;
}

}  // namespace

// 70 frames of 1 MiB each, zeros packed to about a kilobyte: inflated one by
// one they pass any per-frame limit, together they stop at the tag's.
TEST(HostileTags, InflationStopsAtTheTotalPerTag) {
    const Bytes plain(kMiB, 0);
    const Bytes packed = Zlib(plain);
    const Bytes title = Cat({{0}, Bytes(kMiB - 1, 'A')});
    const Bytes packedTitle = Zlib(title);
    Bytes top, nested;
    for (int i = 0; i < 70; ++i) top = Cat({top, Compressed23("PRIV", plain, packed)});
    for (int i = 0; i < 70; ++i) nested = Cat({nested, Compressed23("PRIV", plain, packed)});
    const Bytes chap = Frame23("CHAP", Cat({B("ch1"), {0}, Bytes(16, 0), nested}));

    struct TCase {
        const char* Name;
        Bytes Body;
    };
    const TCase cases[] = {
        {"top level", Cat({top, Compressed23("TIT2", title, packedTitle)})},
        {"in a chapter", Cat({chap, Compressed23("TIT2", title, packedTitle)})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const Bytes file = Cat({Tag(3, 0, c.Body), FakeAudio(1000)});
        TTags tags;
        // Twice: each load starts with the whole allowance.
        for (int load = 0; load < 2; ++load) {
            ASSERT_EQ(tags.LoadFromMemory(file.data(), static_cast<std::int64_t>(file.size())), 0);
            std::uint64_t inflated = 0;
            int stillCompressed = 0;
            CountInflated(tags.ID3v2Tag, inflated, stillCompressed, kMiB);
            EXPECT_EQ(inflated, TID3v2Tag::kMaxInflatedTagSize);
            EXPECT_EQ(stillCompressed, 70 + 1 - static_cast<int>(TID3v2Tag::kMaxInflatedTagSize / kMiB));
            // The title beyond the limit keeps its packed bytes and is not
            // shown as text.
            const TID3v2Frame& last = *tags.ID3v2Tag.Frames.back();
            EXPECT_TRUE(last.Compressed);
            EXPECT_EQ(PayloadOf(last), packedTitle);
            EXPECT_EQ(tags.Exists(u"TITLE"), -1);
        }
    }
}

TEST(HostileTags, APEv2FooterClaimingFourGiBInASparseFile) {
    TempDir dir;
    const auto p = dir / "sparse.mp3";
    constexpr std::int64_t kFileSize = 5ll << 30;
    {
        TFileStream f(p, TFileMode::fmCreate);
        ASSERT_EQ(::ftruncate(f.Handle(), kFileSize - 32), 0);
        f.Seek(0, TSeekOrigin::soEnd);
        const Bytes footer = APEv2Block(0xFFFFFFF0u, 65535, 0x80000000u);
        f.WriteBuffer(footer.data(), static_cast<std::int64_t>(footer.size()));
    }
    const auto start = std::chrono::steady_clock::now();
    TAPEv2Tag ape;
    EXPECT_EQ(ape.LoadFromFile(p), 7);
    EXPECT_EQ(ape.Count(), 0);
    TTags tags;
    tags.LoadFromFile(p);
    EXPECT_EQ(tags.Count(), 0);
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 5.0);
}

TEST(HostileTags, APEv2CountBeyondWhatTheBytesHold) {
    // Two items, a count of a million: the two are read, the tag is damaged.
    const Bytes items = Cat({{1, 0, 0, 0, 0, 0, 0, 0}, B("Title"), {0}, B("a"), {1, 0, 0, 0, 0, 0, 0, 0}, B("Artist"), {0}, B("b")});
    const auto size = static_cast<std::uint32_t>(items.size() + 32);
    TMemoryStream s(Cat({FakeAudio(100), APEv2Block(size, 1'000'000, 0xA0000000u), items,
                         APEv2Block(size, 1'000'000, 0x80000000u)}));
    TAPEv2Tag ape;
    EXPECT_EQ(ape.LoadFromStream(s), 7);
    EXPECT_EQ(ape.Count(), 2);
}

TEST(HostileTags, APEv2KeysOtherReadersRefuseAreNotWritten) {
    const std::u16string longest(255, u'k');
    const std::u16string tooLong(256, u'k');
    TAPEv2Tag tag;
    for (const std::u16string& key : std::vector<std::u16string>{u"A", u"Title", u"tag", u"ID3", u"OggS", u"mp+", longest,
                                                                  tooLong, u"K\u00e9y", u"Tab\tKey", u"Id3v1 Comment"})
        tag.AddTextFrame(key, u"value");
    TMemoryStream s(FakeAudio(100));
    ASSERT_EQ(tag.SaveToStream(s), 0);
    EXPECT_EQ(tag.SkippedKeys, (std::vector<std::u16string>{u"A", u"tag", u"ID3", u"OggS", u"mp+", tooLong, u"K\u00e9y",
                                                             u"Tab\tKey"}));
    TAPEv2Tag back;
    ASSERT_EQ(back.LoadFromStream(s), 0);
    ASSERT_EQ(back.Count(), 3);
    EXPECT_EQ(back.Frames[0]->Name, u"Title");
    EXPECT_EQ(back.Frames[1]->Name, longest);
    EXPECT_EQ(back.Frames[2]->Name, u"Id3v1 Comment");

    // Nothing left to write: the old tag goes, as for a tag without items.
    TAPEv2Tag none;
    none.AddTextFrame(u"X", u"value");
    ASSERT_EQ(none.SaveToStream(s), 0);
    EXPECT_EQ(none.SkippedKeys, std::vector<std::u16string>{u"X"});
    EXPECT_EQ(s.Bytes(), FakeAudio(100));
}
