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
