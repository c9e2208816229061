#include "platform/rtl/EditStream.h"

#include "platform/rtl/FileUtils.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <random>

using namespace testsupport;

namespace {
std::vector<std::uint8_t> ContentOf(TEditStream& edit) {
    TMemoryStream out;
    edit.WriteTo(out);
    std::vector<std::uint8_t> read(static_cast<std::size_t>(edit.Size()));
    edit.SetPosition(0);
    if (!read.empty()) edit.ReadBuffer(read.data(), edit.Size());
    EXPECT_EQ(read, out.Bytes());
    return out.Bytes();
}
}  // namespace

// Random writes, resizes and moved regions give what the same edits give on
// a memory stream, and the base is never touched.
TEST(EditStream, MatchesAMemoryStreamOnRandomEdits) {
    std::mt19937 rng(7);
    std::vector<std::uint8_t> original(5000);
    for (auto& b : original) b = static_cast<std::uint8_t>(rng());
    TMemoryStream base(original);
    TMemoryStream model(original);
    TEditStream edit(base);
    for (int round = 0; round < 300; ++round) {
        const std::int64_t size = model.Size();
        const std::int64_t at = static_cast<std::int64_t>(rng() % (size + 20));
        std::vector<std::uint8_t> bytes(rng() % 300);
        for (auto& b : bytes) b = static_cast<std::uint8_t>(rng());
        switch (rng() % 3) {
            case 0:  // a write, possibly past the end
                for (TStream* s : {static_cast<TStream*>(&model), static_cast<TStream*>(&edit)}) {
                    s->SetPosition(at);
                    s->WriteBytes(bytes);
                }
                break;
            case 1: {  // a region grows or shrinks
                const std::int64_t offset = std::min(at, size);
                const std::int64_t oldLength = static_cast<std::int64_t>(rng() % (size - offset + 1));
                const auto newLength = static_cast<std::int64_t>(bytes.size());
                for (TStream* s : {static_cast<TStream*>(&model), static_cast<TStream*>(&edit)}) {
                    ResizeStreamRegion(*s, offset, oldLength, newLength);
                    s->SetPosition(offset);
                    s->WriteBytes(bytes);
                }
                break;
            }
            default:  // a cut or an extension
                model.SetSize(at);
                edit.SetSize(at);
        }
        ASSERT_EQ(edit.Size(), model.Size()) << "round " << round;
        ASSERT_EQ(ContentOf(edit), model.Bytes()) << "round " << round;
    }
    EXPECT_EQ(base.Bytes(), original);
}

TEST(EditStream, TellsInPlaceChangesFromMovesAndCuts) {
    const std::vector<std::uint8_t> original = FakeAudio(1000);
    struct TCase {
        const char* Name;
        void (*Change)(TEditStream&);
        bool Modified, InPlace, Truncation;
    };
    const TCase cases[] = {
        {"nothing", [](TEditStream&) {}, false, true, false},
        {"overwrite", [](TEditStream& e) { e.SetPosition(10); e.WriteBuffer("abc", 3); }, true, true, false},
        {"cut", [](TEditStream& e) { e.SetSize(900); }, true, false, true},
        {"cut and write", [](TEditStream& e) { e.SetSize(900); e.SetPosition(0); e.WriteBuffer("x", 1); }, true,
         false, false},
        {"grow at the end", [](TEditStream& e) { e.SetSize(1100); }, true, false, false},
        {"grow at the start", [](TEditStream& e) { ResizeStreamRegion(e, 0, 10, 20); }, true, false, false},
        {"same size, moved", [](TEditStream& e) { ResizeStreamRegion(e, 0, 10, 20); e.SetSize(1000); }, true, false,
         false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TMemoryStream base(original);
        TEditStream edit(base);
        c.Change(edit);
        EXPECT_EQ(edit.Modified(), c.Modified);
        EXPECT_EQ(edit.FitsInPlace(), c.InPlace);
        EXPECT_EQ(edit.IsTruncation(), c.Truncation);
    }
}

// A new version built from the edit keeps what it copies where it lies: a
// large file's kept bytes stay in the base, and only the new ones are held.
TEST(EditStream, RebuildTakesCopiedBytesWhereTheyLie) {
    const std::vector<std::uint8_t> original = FakeAudio(3 << 20);
    TMemoryStream base(original);
    TEditStream edit(base);
    edit.SetPosition(0);
    edit.WriteBuffer("head", 4);
    edit.Rebuild([](TStream& source, TStream& out) {
        source.SetPosition(0);
        out.CopyFrom(source, 4);
        out.WriteBuffer("inserted", 8);
        out.CopyFrom(source, source.Size() - 4);
        // Appended bytes run on in one piece.
        for (int i = 0; i < 1000; ++i) out.WriteBuffer("p", 1);
    });
    std::vector<std::uint8_t> expected = BytesOf("head");
    const auto inserted = BytesOf("inserted");
    expected.insert(expected.end(), inserted.begin(), inserted.end());
    expected.insert(expected.end(), original.begin() + 4, original.end());
    expected.insert(expected.end(), 1000, 'p');
    EXPECT_EQ(ContentOf(edit), expected);
    std::int64_t held = 0;
    for (const auto& piece : edit.Pieces())
        if (piece.BaseOffset < 0) held += piece.Length;
    EXPECT_EQ(held, 4 + 8 + 1000);
    EXPECT_LE(edit.Pieces().size(), 4u);
    // Every byte may have moved: nothing can be checked in place.
    EXPECT_FALSE(edit.OriginalsKept());
    EXPECT_EQ(base.Bytes(), original);
}

// The base's bytes an edit writes over or cuts are kept as they were, up to
// a limit past which none are.
TEST(EditStream, KeepsTheBytesItReplaces) {
    const std::vector<std::uint8_t> original = SequenceBytes(1000);
    TMemoryStream base(original);
    TEditStream edit(base);
    edit.SetPosition(10);
    edit.WriteBuffer("abc", 3);
    edit.SetPosition(11);
    edit.WriteBuffer("zzz", 3);  // partly over new bytes
    edit.SetSize(990);
    ASSERT_TRUE(edit.OriginalsKept());
    std::vector<std::pair<std::int64_t, std::vector<std::uint8_t>>> kept;
    for (const auto& o : edit.Originals()) kept.emplace_back(o.Offset, o.Bytes);
    const std::vector<std::pair<std::int64_t, std::vector<std::uint8_t>>> expected = {
        {10, {original.begin() + 10, original.begin() + 13}},
        {13, {original.begin() + 13, original.begin() + 14}},
        {990, {original.begin() + 990, original.end()}},
    };
    EXPECT_EQ(kept, expected);

    TMemoryStream large(std::vector<std::uint8_t>(TEditStream::OriginalsLimit + 1));
    TEditStream whole(large);
    whole.SetSize(0);
    EXPECT_FALSE(whole.OriginalsKept());
    EXPECT_TRUE(whole.Originals().empty());
}
