// The small reads with which a load finds out which formats a file holds take
// the bytes its stream already holds; every answer, and the position each
// leaves, must be what a read through any other stream gives.
#include "taglib/id3ape/StreamHelpers.h"

#include "taglib/containers/Flac.h"
#include "taglib/containers/MP4.h"
#include "taglib/containers/Ogg.h"
#include "taglib/containers/WAV.h"
#include "taglib/core/Detection.h"
#include "taglib/id3ape/EndTags.h"
#include "taglib/id3ape/ID3v2.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace testsupport;

namespace {

using TBytes = std::vector<std::uint8_t>;

TBytes Filler(std::size_t n, std::uint8_t seed) {
    TBytes v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(seed + i * 13 + i / 7);
    return v;
}

// An ID3v2.3 header whose size field says `body` (syncsafe) and `body` bytes of
// padding behind it; `claimed` overrides the four size bytes.
TBytes Tag(std::uint32_t body, const TBytes& claimed = {}) {
    TBytes t = {'I', 'D', '3', 3, 0, 0};
    t.reserve(10 + body);
    if (claimed.empty()) {
        for (int shift = 21; shift >= 0; shift -= 7) t.push_back(static_cast<std::uint8_t>((body >> shift) & 0x7F));
    } else {
        t.insert(t.end(), claimed.begin(), claimed.end());
    }
    t.resize(t.size() + body, 0);
    return t;
}

// What each format's first bytes look like, with a little behind them.
std::vector<std::pair<std::string, TBytes>> Magics() {
    const TBytes asf = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                        0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
    return {
        {"none", {}},
        {"riff", Concat({BytesOf("RIFF"), {36, 0, 0, 0}, BytesOf("WAVEfmt ")})},
        {"rf64", Concat({BytesOf("RF64"), {0xFF, 0xFF, 0xFF, 0xFF}, BytesOf("WAVEds64")})},
        {"ogg", Concat({BytesOf("OggS"), {0, 2}, TBytes(20, 0), {1, 19}, BytesOf("OpusHead")})},
        {"flac", Concat({BytesOf("fLaC"), {0x80, 0, 0, 34}})},
        {"mp4", Concat({{0, 0, 0, 20}, BytesOf("ftypM4A "), {0, 0, 0, 0}, BytesOf("M4A ")})},
        {"aiff", Concat({BytesOf("FORM"), {0, 0, 0, 4}, BytesOf("AIFF")})},
        {"dsf", Concat({BytesOf("DSD "), {28, 0, 0, 0, 0, 0, 0, 0}})},
        {"dff", Concat({BytesOf("FRM8"), TBytes(8, 0), BytesOf("DSD ")})},
        {"mpeg", Concat({{0xFF, 0xFB, 0x90, 0x00}, TBytes(413, 0), {0xFF, 0xFB, 0x90, 0x00}})},
        {"asf", asf},
        {"junk", BytesOf("JUNKJUNKJUNK")},
    };
}

struct TCase {
    std::string Name;
    TBytes Bytes;
};

std::vector<TCase> Cases() {
    std::vector<TCase> cases;
    // Tiny files: every length up to a header and a little more.
    const TBytes id3 = Tag(2);
    for (std::size_t n = 0; n <= 12; ++n) {
        cases.push_back({"tiny_id3_" + std::to_string(n), TBytes(id3.begin(), id3.begin() + std::min(n, id3.size()))});
        const TBytes flac = Concat({BytesOf("fLaC"), Filler(12, 3)});
        cases.push_back({"tiny_flac_" + std::to_string(n), TBytes(flac.begin(), flac.begin() + n)});
    }
    for (const auto& [name, magic] : Magics()) {
        const TBytes audio = Filler(3000, 11);
        cases.push_back({"bare_" + name, Concat({magic, audio})});
        // A small tag, one that ends behind the first block, and one whose
        // end lies among the file's last bytes.
        cases.push_back({"tag_" + name, Concat({Tag(100), magic, audio})});
        cases.push_back({"bigtag_" + name, Concat({Tag(5000), magic, audio})});
        cases.push_back({"endtag_" + name, Concat({Tag(9000), magic, Filler(40, 5)})});
        // Damaged sizes: past the end, top bits set, exactly the whole file.
        cases.push_back({"longtag_" + name, Concat({Tag(100, {0x00, 0x7F, 0x7F, 0x7F}), magic, audio})});
        cases.push_back({"highbits_" + name, Concat({Tag(100, {0xFF, 0xFF, 0xFF, 0xFF}), magic, audio})});
        TBytes version = Concat({Tag(100), magic, audio});
        version[3] = 5;
        cases.push_back({"version_" + name, version});
        const TBytes whole = Concat({Tag(static_cast<std::uint32_t>(magic.size())), magic});
        cases.push_back({"wholetag_" + name, whole});
    }
    return cases;
}

// Everything the probes answer on one stream, in one order, twice (the second
// round finds the blocks filled), as text to compare; with the position each
// leaves unless `positions` is off (readers look at memory where it lies and
// leave the position alone).
std::vector<std::string> Answers(TStream& s, const TBytes& bytes, bool positions = true) {
    std::vector<std::string> out;
    auto note = [&](const std::string& what, std::int64_t value) {
        out.push_back(what + "=" + std::to_string(value) + (positions ? "@" + std::to_string(s.Position()) : ""));
    };
    const auto size = static_cast<std::int64_t>(bytes.size());
    for (int round = 0; round < 2; ++round) {
        note("leading", GetLeadingID3v2TagSize(s));
        const std::int64_t h = GetLeadingID3v2TagSize(s);
        note("leading-again", h);
        for (const std::int64_t at : {std::int64_t{0}, std::int64_t{3}, h, h + 4, size - 4, size - 1, size, size + 1}) {
            for (const std::int64_t count : {0, 1, 3, 4, 10, 16}) {
                s.SetPosition(0);
                TBytes got(static_cast<std::size_t>(count), 0xEE);
                const bool ok = ReadExactAt(s, at, got.data(), count);
                std::string text = "exact " + std::to_string(at) + "+" + std::to_string(count);
                if (ok) text += " " + std::string(got.begin(), got.end());
                note(text, ok);
                if (at >= 0 && at <= size) {
                    s.SetPosition(at);
                    TBytes zero(static_cast<std::size_t>(count), 0xEE);
                    const std::int64_t n = ReadZeroFilled(s, zero.data(), count);
                    note("zero " + std::to_string(at) + "+" + std::to_string(count) + " " +
                             std::string(zero.begin(), zero.end()),
                         n);
                }
            }
        }
        for (const char* magic : {"RIFF", "OggS", "fLaC", "ID3", "FORM"}) {
            s.SetPosition(0);
            note(std::string("equal ") + magic, BytesAtEqual(s, h, magic));
        }
        s.SetPosition(0);
        note("detect", DetectAudioFormat(s));
        {
            TID3v2Tag tag;
            s.SetPosition(0);
            // Unbuffered: a buffer in front of the other streams would move
            // their positions otherwise.
            note("id3v2", tag.LoadFromStream(s, false));
            note("id3v2 type", static_cast<int>(tag.SourceFileType()));
            note("id3v2 loaded", tag.Loaded);
            note("id3v2 size", tag.Size);
        }
        {
            TFlacTag tag;
            s.SetPosition(0);
            note("flac", tag.LoadFromStream(s, true));
            note("flac loaded", tag.Loaded);
        }
        {
            TMP4Tag tag;
            s.SetPosition(0);
            note("mp4", tag.LoadFromStream(s, true));
            note("mp4 valid", tag.Valid());
        }
        {
            TOpusTag tag;
            s.SetPosition(0);
            note("ogg", tag.LoadFromStream(s));
            note("ogg id3v2", tag.Info.ID3v2Size);
        }
        {
            TWAVTag tag;
            s.SetPosition(0);
            note("wav", tag.LoadFromStream(s));
            note("wav loaded", tag.Loaded);
        }
    }
    return out;
}

// The first answer that differs, or "" when none does.
std::string FirstDifference(const std::vector<std::string>& got, const std::vector<std::string>& expected) {
    for (std::size_t i = 0; i < std::min(got.size(), expected.size()); ++i)
        if (got[i] != expected[i]) return got[i] + " instead of " + expected[i];
    return got.size() == expected.size() ? "" : "a different number of answers";
}

}  // namespace

TEST(ProbeHeldBytes, EveryProbeAnswersAsThroughAnyOtherStream) {
    for (const TCase& c : Cases()) {
        SCOPED_TRACE(c.Name);
        TempCopy f("f.bin", c.Bytes);
        TFileStream plain(f.Path(), TFileMode::fmOpenRead);
        const std::vector<std::string> expected = Answers(plain, c.Bytes);
        TMemoryStream memory(c.Bytes);
        TFileStream plainAgain(f.Path(), TFileMode::fmOpenRead);
        EXPECT_EQ(FirstDifference(Answers(memory, c.Bytes, false), Answers(plainAgain, c.Bytes, false)), "");
        // The load's stream: once fresh, once with its blocks filled the way a
        // load fills them (the end first, then the start).
        TLoadFileStream load(f.Path());
        EXPECT_EQ(FirstDifference(Answers(load, c.Bytes), expected), "");
        TLoadFileStream warmed(f.Path());
        std::uint8_t b[4];
        if (!c.Bytes.empty()) {
            ReadExactAt(warmed, static_cast<std::int64_t>(c.Bytes.size()) - 1, b, 1);
            ReadExactAt(warmed, 0, b, 1);
        }
        EXPECT_EQ(FirstDifference(Answers(warmed, c.Bytes), expected), "");
    }
}

TEST(ProbeHeldBytes, TakeHeldHandsOutTheFilesBytesOrNothing) {
    const TBytes data = Concat({Tag(6000), BytesOf("fLaC"), Filler(20000, 9)});
    TempCopy f("f.bin", data);
    TLoadFileStream s(f.Path());
    const auto size = static_cast<std::int64_t>(data.size());
    // Nothing is held before a read.
    EXPECT_EQ(s.TakeHeld(0, 4), nullptr);
    std::uint8_t b[16];
    ASSERT_TRUE(ReadExactAt(s, 0, b, 16));
    ASSERT_TRUE(ReadExactAt(s, 6010, b, 16));
    ASSERT_TRUE(ReadExactAt(s, size - 16, b, 16));
    int held = 0;
    for (std::int64_t at : {std::int64_t{-1}, std::int64_t{0}, std::int64_t{2040}, std::int64_t{2047}, std::int64_t{6010},
                            std::int64_t{12000}, size - 600, size - 4, size - 1, size, size + 5}) {
        for (std::int64_t count : {-1, 0, 1, 4, 9, 4095, 4096}) {
            s.SetPosition(7);
            const std::uint8_t* p = s.TakeHeld(at, count);
            if (!p) {
                EXPECT_EQ(s.Position(), 7) << at << "+" << count;
                continue;
            }
            ++held;
            ASSERT_TRUE(at >= 0 && count > 0 && at + count <= size) << at << "+" << count;
            EXPECT_TRUE(std::equal(p, p + count, data.begin() + at)) << at << "+" << count;
            EXPECT_EQ(s.Position(), at + count);
        }
    }
    // The head, the window behind the tag and the end block each served some.
    EXPECT_GE(held, 10);
}
