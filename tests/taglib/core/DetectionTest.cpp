/*
 * Checks that audio format detection names the right kind for real files, cut files and byte
 * strings built by hand. The first group of tests runs DetectAudioFormat as a whole, by path or by
 * stream, against kCorpus and small tables of leading bytes. The second group calls the single
 * header probes at a given offset, changing one field at a time to find where each probe starts to
 * refuse. Both groups build input with the same helpers: Prefix cuts, Concat joins and ID3v2Tag
 * makes a tag to put in front. The tests share only constant data, so they can run in any order.
 */
#include "taglib/core/Detection.h"
#include "taglib/core/FormatProbes.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <vector>

using namespace testsupport;

namespace {

// One row per fixture. Several tests loop over the whole table, so a new row is also tried behind
// a tag and cut short.
struct TCorpusCase {
    const char* File;
    // One of the daf constants. dafUnknown is a real expectation here: detection must refuse that
    // file, not guess.
    int Kind;
};

// Every file of the shared corpus and the kind it holds. WMA (ASF) is of no
// kind that detection knows.
const TCorpusCase kCorpus[] = {
    {"aifc.aifc", dafAIFC},
    {"aiff.aiff", dafAIFF},
    {"dsdiff.dff", dafDSDIFF},
    {"dsf.dsf", dafDSF},
    {"flac.flac", dafFlac},
    {"monkeys.ape", dafMonkeysAudio},
    {"mp3_id3v2.mp3", dafMPEG},
    {"mp3_plain.mp3", dafMPEG},
    {"mp4_aac.m4a", dafMP4},
    {"mp4_alac.m4a", dafMP4},
    // Before SV7 a Musepack stream starts without the mark that detection
    // looks for.
    {"musepack_sv4.mpc", dafUnknown},
    {"musepack_sv5.mpc", dafUnknown},
    {"musepack_sv7.mpc", dafMusepack},
    {"musepack_sv8.mpc", dafMusepack},
    {"ogg_flac.oga", dafOggFlac},
    {"ogg_theora.ogv", dafOggTheora},
    {"ogg_vorbis.ogg", dafOggVorbis},
    {"optimfrog.ofr", dafOptimFROG},
    {"opus.opus", dafOggOpus},
    {"rf64.wav", dafRF64},
    {"wav.wav", dafRIFFWAVE},
    {"wav_id3v2.wav", dafRIFFWAVE},
    {"wavpack.wv", dafWavPack},
    {"wavpack_dsd.wv", dafWavPack},
    {"wma.wma", dafUnknown},
};

std::string Corpus(const std::string& name) { return "formats/" + name; }

std::vector<std::uint8_t> CorpusBytes(const std::string& name) { return ReadFileBytes(FixturePath(Corpus(name))); }

// Goes through the stream overload with a fresh stream, so no read position carries over between
// cases.
int DetectBytes(const std::vector<std::uint8_t>& bytes) {
    TMemoryStream stream(bytes);
    return DetectAudioFormat(stream);
}

// Takes the first part by value, so the caller's vector stays unchanged and calls can be nested.
std::vector<std::uint8_t> Concat(std::vector<std::uint8_t> a, const std::vector<std::uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// An ID3v2.3 tag with one TIT2 frame and some padding; extra bytes, when
// given, end up inside the tag's padding area.
std::vector<std::uint8_t> ID3v2Tag(const std::vector<std::uint8_t>& inside = {}) {
    std::vector<std::uint8_t> frames = BytesOf("TIT2");
    // The length is given because the text starts with a zero byte, the encoding mark; without it
    // the string would end there and be empty.
    const std::vector<std::uint8_t> text = BytesOf(std::string("\0Title", 6));
    // Completes the ten-byte frame header: a big-endian size and two flag bytes. Only the last
    // size byte is filled, which is enough for the 6 bytes of text.
    frames.insert(frames.end(), {0, 0, 0, static_cast<std::uint8_t>(text.size()), 0, 0});
    frames.insert(frames.end(), text.begin(), text.end());
    // Placed behind the frame's payload and not counted in its size, so the extra bytes belong to
    // the tag but to no frame.
    frames.insert(frames.end(), inside.begin(), inside.end());
    frames.resize(frames.size() + 40, 0);
    // The tag size leaves out the tag's own ten-byte header. Without extra bytes it is 10 + 6 + 40
    // = 56, and the whole tag is 66 bytes long.
    const std::uint32_t n = static_cast<std::uint32_t>(frames.size());
    // The size is stored with 7 bits per byte, so the top bit of each size byte stays clear. 56
    // becomes 0, 0, 0, 56; a size of 200 would become 0, 0, 1, 72.
    std::vector<std::uint8_t> tag = {'I', 'D', '3', 3, 0, 0, static_cast<std::uint8_t>(n >> 21 & 0x7F),
                                     static_cast<std::uint8_t>(n >> 14 & 0x7F), static_cast<std::uint8_t>(n >> 7 & 0x7F),
                                     static_cast<std::uint8_t>(n & 0x7F)};
    return Concat(tag, frames);
}

// A length beyond the end gives the whole input, so callers need not check the size first.
std::vector<std::uint8_t> Prefix(const std::vector<std::uint8_t>& bytes, std::size_t n) {
    return {bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(std::min(n, bytes.size()))};
}

}  // namespace

TEST(Detection, CorpusFilesAndStreams) {
    for (const auto& c : kCorpus) {
        SCOPED_TRACE(c.File);
        EXPECT_EQ(DetectAudioFormat(FixturePath(Corpus(c.File))), c.Kind);
        // The stream overload starts from the beginning wherever the stream is.
        TMemoryStream stream(CorpusBytes(c.File));
        // At the end nothing is left to read, so a detection that went on from the current
        // position would miss the kind.
        stream.Seek(0, TSeekOrigin::soEnd);
        EXPECT_EQ(DetectAudioFormat(stream), c.Kind);
    }
}

TEST(Detection, CorpusTableCoversEveryFixture) {
    std::set<std::string> listed;
    for (const auto& c : kCorpus) listed.insert(c.File);
    // A fixture added to the folder without a row in kCorpus fails here; the two names left out
    // are scripts, not audio.
    for (const auto& name : ListFolder(FixturePath("formats"))) {
        if (name == "make.sh" || name == "make_headers.py") continue;
        EXPECT_TRUE(listed.count(name)) << name << " has no expected kind";
    }
}

TEST(Detection, LeadingID3v2TagIsSkippedForEveryKind) {
    const auto tag = ID3v2Tag();
    for (const auto& c : kCorpus) {
        SCOPED_TRACE(c.File);
        const auto bytes = CorpusBytes(c.File);
        // Only one leading tag is skipped; these files carry theirs already.
        if (bytes.size() >= 3 && bytes[0] == 'I' && bytes[1] == 'D' && bytes[2] == '3') continue;
        // Files of unknown kind must stay unknown behind the tag as well.
        EXPECT_EQ(DetectBytes(Concat(tag, bytes)), c.Kind);
    }
    // The corpus files whose tag was written by an independent tool.
    const auto mp3 = CorpusBytes("mp3_id3v2.mp3");
    // Makes sure the fixture really starts with a tag; otherwise its result in the corpus test
    // would say nothing about skipping one.
    ASSERT_EQ(std::string(mp3.begin(), mp3.begin() + 3), "ID3");
    EXPECT_EQ(DetectAudioFormat(FixturePath(Corpus("wav_id3v2.wav"))), dafRIFFWAVE);
}

TEST(Detection, FilesThatCannotBeReadAreUnknown) {
    EXPECT_EQ(DetectAudioFormat(std::filesystem::path("/nonexistent/folder/x.mp3")), dafUnknown);
    TempDir dir;
    EXPECT_EQ(DetectAudioFormat(dir.Path()), dafUnknown);
    // Unlike the two paths above, this is a regular file, only without any bytes.
    TempCopy empty("empty.mp3", {});
    EXPECT_EQ(DetectAudioFormat(empty.Path()), dafUnknown);
}

TEST(Detection, StreamErrorsGiveUnknownAndNeverEscape) {
    const auto bytes = CorpusBytes("ogg_vorbis.ogg");
    bool sawFullResult = false;
    // Raises the budget by one each round, so the failure moves through the detection step by step
    // until a run gets by without one.
    for (int budget = 0; budget < 40; ++budget) {
        TMemoryStream inner(bytes);
        FailingStream failing(inner, budget, true);
        // No kind has to match this start value: if the call threw, the check of the two allowed
        // kinds would fail too.
        int kind = -1;
        EXPECT_NO_THROW(kind = DetectAudioFormat(failing));
        EXPECT_TRUE(kind == dafUnknown || kind == dafOggVorbis) << kind;
        // Without a failure there is no excuse for dafUnknown, so the full answer is required.
        if (!failing.Failed()) {
            EXPECT_EQ(kind, dafOggVorbis);
            sawFullResult = true;
        }
    }
    // Guards the loop itself: if 40 budgets were too few to finish, the check for the right kind
    // would never have run.
    EXPECT_TRUE(sawFullResult);
}

TEST(Detection, TestsMatchOnlyOnBytesThatArePresent) {
    const auto opus = CorpusBytes("opus.opus");
    const auto vorbis = CorpusBytes("ogg_vorbis.ogg");
    const auto theora = CorpusBytes("ogg_theora.ogv");
    const auto oggFlac = CorpusBytes("ogg_flac.oga");
    const auto wavpack = CorpusBytes("wavpack.wv");
    const auto sv8 = CorpusBytes("musepack_sv8.mpc");
    // Stands for the 8-byte size after "FRM8", which puts the form type at offset 12. After "FORM"
    // the size has 4 bytes and the type is at offset 8.
    const std::vector<std::uint8_t> zeros8(8, 0);
    // Many rows come in pairs, one byte too short and just long enough. The Ogg packets start at
    // offset 28, behind a 27-byte page header and one segment length. An Opus head takes 19 bytes,
    // so 46 bytes are unknown and 47 are Opus; the Ogg FLAC magic takes 5, so the step is from 32
    // to 33.
    struct TCase {
        const char* Name;
        std::vector<std::uint8_t> Bytes;
        int Kind;
    } cases[] = {
        {"empty", {}, dafUnknown},
        {"RIF", BytesOf("RIF"), dafUnknown},
        {"RIFF alone", BytesOf("RIFF"), dafRIFFWAVE},
        {"RF6", BytesOf("RF6"), dafUnknown},
        {"MA", BytesOf("MA"), dafUnknown},
        {"MAC", BytesOf("MAC"), dafMonkeysAudio},
        {"OFR without its space", BytesOf("OFR"), dafUnknown},
        {"MP", BytesOf("MP"), dafUnknown},
        {"fLa", BytesOf("fLa"), dafUnknown},
        {"DSD without its space", BytesOf("DSD"), dafUnknown},
        {"FRM8, DSD cut", Concat(Concat(BytesOf("FRM8"), zeros8), BytesOf("DSD")), dafUnknown},
        {"FRM8, DSD", Concat(Concat(BytesOf("FRM8"), zeros8), BytesOf("DSD ")), dafDSDIFF},
        {"FRM8, other form", Concat(Concat(BytesOf("FRM8"), zeros8), BytesOf("DST ")), dafUnknown},
        {"FORM, AIF", Concat(Concat(BytesOf("FORM"), {0, 0, 0, 4}), BytesOf("AIF")), dafUnknown},
        {"FORM, AIFF", Concat(Concat(BytesOf("FORM"), {0, 0, 0, 4}), BytesOf("AIFF")), dafAIFF},
        {"FORM, 8SVX", Concat(Concat(BytesOf("FORM"), {0, 0, 0, 4}), BytesOf("8SVX")), dafUnknown},
        {"box type cut", Concat({0, 0, 0, 0}, BytesOf("fty")), dafUnknown},
        {"ftyp with any size", Concat({0xFF, 0xFF, 0xFF, 0xFF}, BytesOf("ftyp")), dafMP4},
        {"Ogg FLAC cut in its magic", Prefix(oggFlac, 32), dafUnknown},
        {"Ogg FLAC magic", Prefix(oggFlac, 33), dafOggFlac},
        {"Opus head cut", Prefix(opus, 28 + 18), dafUnknown},
        {"Opus head whole", Prefix(opus, 28 + 19), dafOggOpus},
        {"Vorbis header cut", Prefix(vorbis, 28 + 29), dafUnknown},
        {"Vorbis header whole", Prefix(vorbis, 28 + 30), dafOggVorbis},
        {"Theora header cut", Prefix(theora, 28 + 41), dafUnknown},
        {"Theora header whole", Prefix(theora, 28 + 42), dafOggTheora},
        {"Ogg page header cut", Prefix(opus, 26), dafUnknown},
        {"WavPack header cut", Prefix(wavpack, 31), dafUnknown},
        {"WavPack header whole", Prefix(wavpack, 32), dafWavPack},
        {"Musepack SV8 magic", Prefix(sv8, 4), dafMusepack},
        {"lone 0xFF", {0xFF}, dafUnknown},
        {"frame sync", {0xFF, 0xFB}, dafMPEG},
        {"sync behind 0xFF padding", {0xFF, 0xFF, 0xFB, 0x90}, dafMPEG},
        {"sync byte 0xF8 is not taken", {0xFF, 0xF8, 0, 0}, dafUnknown},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(DetectBytes(c.Bytes), c.Kind);
    }
}

TEST(Detection, EverySecondByteOfTheSyncTable) {
    for (int second = 0; second < 256; ++second) {
        // Just these eight values count as a sync after 0xFF. Others that also have the top bits
        // set, such as 0xF8 or 0xFF, must not.
        const bool sync = second == 0xF9 || second == 0xFA || second == 0xFB || second == 0xFC || second == 0xFD ||
                          second == 0xF2 || second == 0xF3 || second == 0xE3;
        // The zeros around the pair match no magic and form no second sync, so the result depends
        // on the tested byte alone.
        std::vector<std::uint8_t> bytes(64, 0);
        bytes[10] = 0xFF;
        bytes[11] = static_cast<std::uint8_t>(second);
        EXPECT_EQ(DetectBytes(bytes), sync ? dafMPEG : dafUnknown) << second;
    }
}

TEST(Detection, RandomBytesWithAnEarlySyncAreMPEG) {
    // The fixed seed gives the same bytes on every run, so a failure can be repeated.
    std::mt19937 random(20240611);
    std::vector<std::uint8_t> noise(4096);
    for (auto& b : noise) b = static_cast<std::uint8_t>(random() % 255);  // never 0xFF
    // Without any 0xFF there can be no sync, so noise alone must stay unknown.
    EXPECT_EQ(DetectBytes(noise), dafUnknown);
    auto withSync = noise;
    withSync[37] = 0xFF;
    withSync[38] = 0xFB;
    EXPECT_EQ(DetectBytes(withSync), dafMPEG);
}

TEST(Detection, SyncScanIsBoundedAndStartsBehindTheTag) {
    // Puts a single sync at the offset into otherwise silent data; the offset must be at most 2998
    // for both bytes to fit.
    auto at = [](std::size_t offset) {
        std::vector<std::uint8_t> bytes(3000, 0);
        bytes[offset] = 0xFF;
        bytes[offset + 1] = 0xFB;
        return bytes;
    };
    // 1024 is the last offset at which a sync may start and still be found; 1025 is the first one
    // too far.
    EXPECT_EQ(DetectBytes(at(1024)), dafMPEG);
    EXPECT_EQ(DetectBytes(at(1025)), dafUnknown);
    EXPECT_EQ(DetectBytes(at(2000)), dafUnknown);
    // The window is counted from the end of a leading tag.
    const auto tag = ID3v2Tag();
    // With the 66-byte tag in front the sync lies at 1090 in the stream. A window counted from the
    // start of the stream would miss it.
    EXPECT_EQ(DetectBytes(Concat(tag, at(1024))), dafMPEG);
    EXPECT_EQ(DetectBytes(Concat(tag, at(1025))), dafUnknown);
    // A sync inside the tag is not audio.
    EXPECT_EQ(DetectBytes(Concat(ID3v2Tag({0xFF, 0xFB, 0x90, 0x00}), std::vector<std::uint8_t>(100, 0))),
              dafUnknown);
    // Nor is the tag taken for the audio behind it.
    EXPECT_EQ(DetectBytes(Concat(ID3v2Tag(BytesOf("RIFF")), BytesOf("fLaC"))), dafFlac);
}

TEST(Detection, CorpusPrefixesNeverMisreport) {
    // Any prefix of a file is either recognised as the file's kind or
    // unknown (or MPEG, where a prefix of compressed data holds a sync).
    for (const auto& c : kCorpus) {
        const auto bytes = CorpusBytes(c.File);
        // Starts at the empty prefix. The longest header in the cut table above, Theora's, is
        // whole at 70 bytes, so 200 goes well past it.
        for (std::size_t n = 0; n <= std::min<std::size_t>(bytes.size(), 200); ++n) {
            const int kind = DetectBytes(Prefix(bytes, n));
            EXPECT_TRUE(kind == c.Kind || kind == dafUnknown || kind == dafMPEG)
                << c.File << " cut at " << n << " gave " << kind;
        }
    }
}

// --- the header probes on their own ---

TEST(FormatProbes, OggFirstPacket) {
    // Ogg FLAC is unknown to this probe although DetectAudioFormat reports it, so detection must
    // recognise it by other means than this result.
    struct TCase {
        const char* File;
        int Kind;
    } cases[] = {{"opus.opus", dafOggOpus},
                 {"ogg_vorbis.ogg", dafOggVorbis},
                 {"ogg_theora.ogv", dafOggTheora},
                 {"ogg_flac.oga", dafUnknown},
                 {"flac.flac", dafUnknown}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.File);
        TMemoryStream s(CorpusBytes(c.File));
        EXPECT_EQ(ProbeOggFirstPacket(s, 0), c.Kind);
    }
    const auto opus = CorpusBytes("opus.opus");
    // Each call changes one byte in a new copy of the file, so the changes do not add up.
    auto changed = [&](std::size_t index, std::uint8_t value) {
        auto b = opus;
        b[index] = value;
        TMemoryStream s(b);
        return ProbeOggFirstPacket(s, 0);
    };
    EXPECT_EQ(changed(4, 1), dafUnknown);   // unknown page version
    EXPECT_EQ(changed(26, 0), dafUnknown);  // no segments
    EXPECT_EQ(changed(27, 18), dafUnknown); // packet shorter than an Opus head
    // The first byte of the packet, so the magic is compared with regard to case.
    EXPECT_EQ(changed(28, 'o'), dafUnknown);
    // Behind other bytes, at the given offset.
    TMemoryStream shifted(Concat(std::vector<std::uint8_t>(17, 0xAA), opus));
    // The offset argument decides where the probe looks: the same stream gives Opus at 17 and
    // nothing at 0, where the filler bytes are.
    EXPECT_EQ(ProbeOggFirstPacket(shifted, 17), dafOggOpus);
    EXPECT_EQ(ProbeOggFirstPacket(shifted, 0), dafUnknown);
}

TEST(FormatProbes, WavPackBlockHeader) {
    const auto wv = CorpusBytes("wavpack.wv");
    // Overwrites as many bytes as the value has, starting at the index; they must lie within the
    // file, as the copy does not grow it.
    auto with = [&](std::size_t index, std::vector<std::uint8_t> value) {
        auto b = wv;
        std::copy(value.begin(), value.end(), b.begin() + static_cast<std::ptrdiff_t>(index));
        TMemoryStream s(b);
        return IsWavPackBlockHeader(s, 0);
    };
    // Numbers are little-endian. The version at offset 8 is accepted from 0x0402 to 0x0410, and
    // both ends are tried with their outer neighbours. The block size at offset 4 does not count
    // the first 8 bytes, so a bare 32-byte header gives 24, the smallest valid value. The last row
    // is 0x01000001, more than 16 MiB.
    struct TCase {
        const char* Name;
        std::size_t Index;
        std::vector<std::uint8_t> Value;
        bool Valid;
    } cases[] = {
        {"as written", 0, {'w'}, true},
        {"magic", 3, {'K'}, false},
        {"oldest version", 8, {0x02, 0x04}, true},
        {"newest version", 8, {0x10, 0x04}, true},
        {"version too old", 8, {0x01, 0x04}, false},
        {"version too new", 8, {0x11, 0x04}, false},
        {"block smaller than its header", 4, {23, 0, 0, 0}, false},
        {"smallest block", 4, {24, 0, 0, 0}, true},
        {"block size out of reach", 4, {0x01, 0x00, 0x00, 0x01}, false},
    };
    for (const auto& c : cases) EXPECT_EQ(with(c.Index, c.Value), c.Valid) << c.Name;
    // One byte less than the 32 of a whole header.
    TMemoryStream cut(Prefix(wv, 31));
    EXPECT_FALSE(IsWavPackBlockHeader(cut, 0));
    TMemoryStream shifted(Concat(ID3v2Tag(), wv));
    EXPECT_TRUE(IsWavPackBlockHeader(shifted, static_cast<std::int64_t>(ID3v2Tag().size())));
}

TEST(FormatProbes, MusepackHeaders) {
    const auto sv8 = CorpusBytes("musepack_sv8.mpc");
    const auto sv7 = CorpusBytes("musepack_sv7.mpc");
    auto probe = [](const std::vector<std::uint8_t>& b) {
        TMemoryStream s(b);
        return IsMusepackHeader(s, 0);
    };
    // Takes and returns the bytes by value, so changes can be nested, as in the row that clears
    // both profile and encoder.
    auto changed = [](std::vector<std::uint8_t> b, std::size_t index, std::uint8_t value) {
        b[index] = value;
        return b;
    };
    // The stream header packet of the SV8 file: "MPCK" "SH", a one-byte size,
    // 4 CRC bytes, version 8 at offset 11.
    ASSERT_EQ(sv8[11], 8);
    // A size byte with its top bit set announces another one. Ten of them in a row must be
    // refused, although the zeros that follow would end the number; those zeros also keep the
    // input from being merely too short.
    std::vector<std::uint8_t> longSize = BytesOf("MPCKSH");
    longSize.insert(longSize.end(), 10, 0x80);
    longSize.resize(64, 0);
    // For SV8 the packet size also counts the key and the size byte, so 5 cannot cover the CRC and
    // version. For SV7 only the low half of byte 3 is the version: 0x17 passes and 0x06 does not.
    // Byte 10 holds the profile and byte 27 the encoder; one of them may be zero, but not both.
    struct TCase {
        const char* Name;
        std::vector<std::uint8_t> Bytes;
        bool Valid;
    } cases[] = {
        {"SV8 as written", sv8, true},
        {"SV8 of another version", changed(sv8, 11, 7), false},
        {"SV8 without stream header", changed(sv8, 5, 'E'), false},
        {"SV8 packet too small for its fields", changed(sv8, 6, 5), false},
        {"SV8 size that never ends", longSize, false},
        {"SV8 cut before the version", Prefix(sv8, 11), false},
        {"SV8 cut behind the version", Prefix(sv8, 12), true},
        {"SV7 as written", sv7, true},
        {"SV7.1", changed(sv7, 3, 0x17), true},
        {"SV7 of another version", changed(sv7, 3, 0x06), false},
        {"SV7 without profile or encoder", changed(changed(sv7, 10, 0x00), 27, 0), false},
        {"SV7 with an encoder only", changed(sv7, 10, 0x00), true},
        {"SV7 with a profile only", changed(sv7, 27, 0), true},
        {"SV7 cut", Prefix(sv7, 31), false},
        {"other", BytesOf("MPC+0000000000000000000000000000000"), false},
    };
    for (const auto& c : cases) EXPECT_EQ(probe(c.Bytes), c.Valid) << c.Name;
}
