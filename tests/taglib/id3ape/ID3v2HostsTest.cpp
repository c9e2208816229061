// ID3v2 tags inside WAVE, RF64, AIFF/AIFC, DSF and DSDIFF files: adding,
// growing, shrinking and removing them, against mutagen and ffmpeg, on
// hostile files and under failing writes.
#include "HostStructure.h"

#include "platform/rtl/ByteCursor.h"
#include "support/SafetyChecks.h"
#include "support/TestSupport.h"
#include "taglib/id3ape/ID3v2.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

using namespace testsupport;
using hosttest::StructureFault;
namespace fs = std::filesystem;

namespace {

// The independent readers of the tag in each kind of host.
enum TReader { rMutagen = 1, rFfprobe = 2, rExiftool = 4 };

struct THostRow {
    const char* Fixture;
    TSourceFileType Kind;
    int Readers;
    const char* Title;   // the fixture's own tag title; empty: none
};

const THostRow kHosts[] = {
    {"hosts/wav_odd_id3.wav", sftWAVE, rMutagen | rFfprobe | rExiftool, "Odd chunks"},
    {"hosts/rf64.wav", sftRF64, rExiftool, ""},
    {"hosts/aiff.aiff", sftAIFF, rMutagen | rFfprobe | rExiftool, ""},
    {"hosts/aifc.aifc", sftAIFF, rMutagen | rFfprobe | rExiftool, ""},
    {"hosts/dsf.dsf", sftDSF, rMutagen | rFfprobe, ""},
    {"hosts/dsdiff.dff", sftDFF, rMutagen, ""},
};

void PrintTo(const THostRow& row, std::ostream* os) { *os << row.Fixture; }

std::string TitleOf(const fs::path& p, TSourceFileType* kind = nullptr) {
    TID3v2Tag tag;
    const int result = tag.LoadFromFile(p);
    if (kind) *kind = tag.SourceFileType();
    if (result != id3v2Success) return "<" + std::to_string(result) + ">";
    return Utf16ToUtf8(tag.GetText(u"TIT2"));
}

int SaveTitle(const fs::path& p, const std::u16string& title, std::size_t extra = 0) {
    TID3v2Tag tag;
    tag.LoadFromFile(p);
    tag.SetText(u"TIT2", title, teUTF8);
    tag.DeleteFrame(u"TXXX");
    if (extra) tag.SetUserDefinedTextInformation(u"TXXX", u"bulk", std::u16string(extra, u'x'), teUTF8);
    return tag.SaveToFile(p);
}

std::string FfprobeTitle(const fs::path& p) {
    return RunCommand("ffprobe -v error -show_entries format_tags=title -of csv=p=0 " + ShellQuote(p.string()));
}

std::string ExiftoolTitle(const fs::path& p) { return RunCommand("exiftool -s3 -ID3:Title " + ShellQuote(p.string())); }

std::string MutagenTitle(const fs::path& p) {
    return RunMutagen(
        "import sys, mutagen\n"
        "f = mutagen.File(sys.argv[1])\n"
        "t = f.tags.get('TIT2') if f is not None and f.tags is not None else None\n"
        "print(t.text[0] if t else '<none>')\n",
        p);
}

class HostRoundTrip : public ::testing::TestWithParam<THostRow> {};

}  // namespace

// Add (or replace), grow, shrink, save again, remove: after each step every
// size field agrees with the bytes, the audio packets are those of the
// original, and we and the independent readers of that host (mutagen,
// ffprobe, exiftool) read the tag just written.
TEST_P(HostRoundTrip, AddGrowShrinkRemoveKeepAudioAndSizes) {
    const THostRow& row = GetParam();
    TempCopy file(row.Fixture);
    const auto original = ReadFileBytes(file.Path());
    const std::string audio = AudioFrameChecksums(file.Path());
    ASSERT_FALSE(audio.empty());
    TSourceFileType kind = sftUnknown;
    EXPECT_EQ(TitleOf(file.Path(), &kind), *row.Title ? row.Title : "<1>");
    EXPECT_EQ(kind, row.Kind);

    struct TStep {
        const char* Name;
        const char16_t* Title;
        std::size_t Extra;
    };
    std::int64_t shrunkSize = 0;
    for (const TStep& step : {TStep{"add", u"First title", 0}, TStep{"grow", u"Grown title", 20000},
                              TStep{"shrink", u"Short", 0}, TStep{"again", u"Short", 0}}) {
        SCOPED_TRACE(step.Name);
        ASSERT_EQ(SaveTitle(file.Path(), step.Title, step.Extra), id3v2Success);
        const auto bytes = ReadFileBytes(file.Path());
        EXPECT_EQ(StructureFault(bytes), "");
        EXPECT_EQ(AudioFrameChecksums(file.Path()), audio);
        EXPECT_EQ(TitleOf(file.Path(), &kind), Utf16ToUtf8(step.Title));
        EXPECT_EQ(kind, row.Kind);
        const std::string line = Utf16ToUtf8(step.Title) + "\n";
        if (row.Readers & rMutagen) {
            EXPECT_EQ(MutagenTitle(file.Path()), line);
        }
        if (row.Readers & rFfprobe) {
            EXPECT_EQ(FfprobeTitle(file.Path()), line);
        }
        if (row.Readers & rExiftool) {
            EXPECT_EQ(ExiftoolTitle(file.Path()), line);
        }
        // A second save of the same tag does not grow the file.
        if (std::string(step.Name) == "shrink") shrunkSize = static_cast<std::int64_t>(bytes.size());
        if (std::string(step.Name) == "again") {
            EXPECT_EQ(static_cast<std::int64_t>(bytes.size()), shrunkSize);
        }
    }

    ASSERT_EQ(RemoveID3v2FromFile(file.Path(), false), id3v2Success);
    const auto removed = ReadFileBytes(file.Path());
    EXPECT_EQ(StructureFault(removed), "");
    EXPECT_EQ(AudioFrameChecksums(file.Path()), audio);
    EXPECT_EQ(TitleOf(file.Path()), "<1>");
    if (row.Readers & rMutagen) {
        EXPECT_EQ(MutagenTitle(file.Path()), "<none>\n");
    }
    if (row.Readers & rExiftool) {
        EXPECT_EQ(ExiftoolTitle(file.Path()), "");
    }
    // A file that had no tag is as it was.
    if (!*row.Title) {
        EXPECT_EQ(removed, original);
    }
    EXPECT_EQ(RemoveID3v2FromFile(file.Path(), false), id3v2NothingToSave);
    EXPECT_EQ(ReadFileBytes(file.Path()), removed);
}

// The same through a caller's stream.
TEST_P(HostRoundTrip, StreamSaveAndRemoval) {
    const THostRow& row = GetParam();
    TMemoryStream stream(ReadFileBytes(FixturePath(row.Fixture)));
    TID3v2Tag tag;
    tag.SetText(u"TIT2", u"Streamed", teUTF8);
    tag.SetUserDefinedTextInformation(u"TXXX", u"bulk", std::u16string(5000, u'y'), teUTF8);
    ASSERT_EQ(tag.SaveToStream(stream), id3v2Success);
    EXPECT_EQ(StructureFault(stream.Bytes()), "");
    TID3v2Tag back;
    ASSERT_EQ(back.LoadFromStream(stream), id3v2Success);
    EXPECT_EQ(back.GetText(u"TIT2"), u"Streamed");
    EXPECT_EQ(back.SourceFileType(), row.Kind);
    ASSERT_EQ(RemoveID3v2FromStream(stream), id3v2Success);
    EXPECT_EQ(StructureFault(stream.Bytes()), "");
    TID3v2Tag none;
    EXPECT_EQ(none.LoadFromStream(stream), id3v2NoTag);
}

INSTANTIATE_TEST_SUITE_P(Hosts, HostRoundTrip, ::testing::ValuesIn(kHosts), [](const auto& info) {
    std::string name = fs::path(info.param.Fixture).filename().string();
    for (char& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return name;
});

// mutagen writes its tag into each host it knows; we read it and write ours
// over it, and mutagen reads ours.
TEST(ID3v2Hosts, MutagenTagsReadAndReplaced) {
    for (const char* fixture : {"hosts/wav_odd_id3.wav", "hosts/aiff.aiff", "hosts/aifc.aifc", "hosts/dsf.dsf",
                                "hosts/dsdiff.dff"}) {
        SCOPED_TRACE(fixture);
        TempCopy file(fixture);
        const std::string audio = AudioFrameChecksums(file.Path());
        RunMutagen(
            "import sys, mutagen\n"
            "from mutagen.id3 import TIT2, TPE1\n"
            "f = mutagen.File(sys.argv[1])\n"
            "if f.tags is None: f.add_tags()\n"
            "f.tags.delall('TIT2')\n"
            "f.tags.add(TIT2(encoding=3, text='From mutagen'))\n"
            "f.tags.add(TPE1(encoding=1, text='Artist \\u00e9'))\n"
            "f.save()\n",
            file.Path());
        TID3v2Tag tag;
        ASSERT_EQ(tag.LoadFromFile(file.Path()), id3v2Success);
        EXPECT_EQ(tag.GetText(u"TIT2"), u"From mutagen");
        EXPECT_EQ(tag.GetText(u"TPE1"), u"Artist \u00e9");
        tag.SetText(u"TIT2", std::u16string(3000, u'z'), teUTF8);
        ASSERT_EQ(tag.SaveToFile(file.Path()), id3v2Success);
        EXPECT_EQ(StructureFault(ReadFileBytes(file.Path())), "");
        EXPECT_EQ(MutagenTitle(file.Path()), std::string(3000, 'z') + "\n");
        EXPECT_EQ(AudioFrameChecksums(file.Path()), audio);
    }
}

// --- hand-made hosts ------------------------------------------------------------

namespace {

std::vector<std::uint8_t> Id3(const std::string& title, std::uint32_t padding = 0) {
    TByteBuilder frame;
    frame.Bytes("TIT2").U32BE(static_cast<std::uint32_t>(title.size() + 1)).U16BE(0).U8(0).Bytes(title);
    TByteBuilder tag;
    tag.Bytes("ID3").U8(3).U8(0).U8(0).SyncSafe32(static_cast<std::uint32_t>(frame.Size() + padding));
    tag.Bytes(frame.Data()).Fill(0, padding);
    return tag.Release();
}

// A RIFF WAVE of the given chunks (each: id, data), sizes and pads filled in.
std::vector<std::uint8_t> Wave(const std::vector<std::pair<std::string, std::vector<std::uint8_t>>>& chunks,
                               std::int64_t riffSizeDelta = 0) {
    TByteBuilder b;
    b.Bytes("RIFF").U32LE(0).Bytes("WAVE");
    for (const auto& [id, data] : chunks) {
        b.Bytes(id).U32LE(static_cast<std::uint32_t>(data.size())).Bytes(data);
        if (data.size() & 1) b.U8(0);
    }
    b.PatchU32LE(4, static_cast<std::uint32_t>(static_cast<std::int64_t>(b.Size()) - 8 + riffSizeDelta));
    return b.Release();
}

std::vector<std::uint8_t> Fmt16() {
    TByteBuilder f;
    f.U16LE(1).U16LE(1).U32LE(8000).U32LE(16000).U16LE(2).U16LE(16);
    return f.Release();
}

std::vector<std::uint8_t> Dsf(std::uint64_t pointer, const std::vector<std::uint8_t>& tail) {
    TByteBuilder b;
    const std::vector<std::uint8_t> dsd(64, 0x69);
    b.Bytes("DSD ").U64LE(28).U64LE(0).U64LE(pointer);
    b.Bytes("fmt ").U64LE(52).U32LE(1).U32LE(0).U32LE(1).U32LE(1).U32LE(2822400).U32LE(1).U64LE(512).U32LE(64).U32LE(0);
    b.Bytes("data").U64LE(12 + dsd.size()).Bytes(dsd).Bytes(tail);
    b.PatchU64LE(12, b.Size());
    return b.Release();
}

std::vector<std::uint8_t> Dff(const std::vector<std::pair<std::string, std::pair<std::uint64_t, std::vector<std::uint8_t>>>>& chunks) {
    TByteBuilder b;
    b.Bytes("FRM8").U64BE(0).Bytes("DSD ");
    for (const auto& [id, sized] : chunks) b.Bytes(id).U64BE(sized.first).Bytes(sized.second);
    b.PatchU64BE(4, b.Size() - 12);
    return b.Release();
}

int SaveInto(TMemoryStream& stream, const std::u16string& title) {
    TID3v2Tag tag;
    tag.SetText(u"TIT2", title, teUTF8);
    return tag.SaveToStream(stream);
}

}  // namespace

// Files whose sizes or pointers lie: loading reads what it safely can, and a
// save or removal that cannot be done safely is refused with the bytes kept
// (never a tag in front of the host, never a cut beyond the tag's room).
TEST(ID3v2Hosts, HostileHostsAreRefusedUntouched) {
    const auto tag = Id3("Lying");
    auto withLie = [](std::vector<std::uint8_t> b, std::size_t at, std::uint32_t v) {
        b[at] = static_cast<std::uint8_t>(v);
        b[at + 1] = static_cast<std::uint8_t>(v >> 8);
        b[at + 2] = static_cast<std::uint8_t>(v >> 16);
        b[at + 3] = static_cast<std::uint8_t>(v >> 24);
        return b;
    };
    const auto goodWave = Wave({{"fmt ", Fmt16()}, {"data", std::vector<std::uint8_t>(100, 1)}, {"id3 ", tag}});
    const std::size_t dataSizeAt = 12 + 8 + 16 + 4;
    const std::size_t id3SizeAt = 12 + 8 + 16 + 8 + 100 + 4;
    // A 64-bit size whose low 32 bits would give a small, fitting chunk.
    TByteBuilder wide;
    wide.U64BE(0x100000000ull + tag.size());
    struct TCase {
        const char* Name;
        std::vector<std::uint8_t> Bytes;
        int Load;
        int Save;
        int Remove;
    };
    std::vector<TCase> cases = {
        {"data chunk past the end", withLie(goodWave, dataSizeAt, 5000), id3v2NoTag, id3v2HostNotFit, id3v2NothingToSave},
        {"tag chunk past the end", withLie(goodWave, id3SizeAt, 5000), id3v2Success, id3v2HostNotFit, id3v2HostNotFit},
        {"RIFF of another form",
         [] {
             auto b = Wave({{"avih", std::vector<std::uint8_t>(8, 0)}});
             std::copy_n("AVI ", 4, b.begin() + 8);
             return b;
         }(),
         id3v2NoTag, id3v2HostNotFit, id3v2NothingToSave},
        {"RF64 without ds64",
         [] {
             auto b = Wave({{"fmt ", Fmt16()}, {"data", std::vector<std::uint8_t>(10, 1)}});
             std::copy_n("RF64\xFF\xFF\xFF\xFF", 8, b.begin());
             return b;
         }(),
         id3v2NoTag, id3v2HostNotFit, id3v2NothingToSave},
        {"RIFF size of 0", Wave({{"fmt ", Fmt16()}}, -28), id3v2NoTag, id3v2HostNotFit, id3v2NothingToSave},
        {"RIFF size near 4 GB", Wave({{"fmt ", Fmt16()}}, 0xFFFFFFF0 - 24), id3v2NoTag, id3v2SizeOverflow,
         id3v2NothingToSave},
        {"DSF pointer beyond the file", Dsf(100000, {}), id3v2NoTag, id3v2HostNotFit, id3v2NothingToSave},
        {"DSF pointer into the audio", Dsf(100, {}), id3v2NoTag, id3v2HostNotFit, id3v2NothingToSave},
        {"DSF tag larger than the file",
         [&] {
             auto t = Id3("Big");
             t[6] = 0x7F;  // claims about 256 MB
             return Dsf(28 + 52 + 12 + 64, t);
         }(),
         id3v2Success, id3v2HostNotFit, id3v2HostNotFit},
        {"DSDIFF tag chunk over 4 GB", Dff({{"ID3 ", {0x100000000ull + tag.size(), tag}}}), id3v2Success,
         id3v2HostNotFit, id3v2HostNotFit},
        {"DSDIFF chunk size near 2^64", Dff({{"DSD ", {0xFFFFFFFFFFFFFFF0ull, std::vector<std::uint8_t>(16, 0)}}}),
         id3v2NoTag, id3v2HostNotFit, id3v2NothingToSave},
        {"DSDIFF DST chunk size near 2^63", Dff({{"DST ", {0x7FFFFFFFFFFFFFF0ull, std::vector<std::uint8_t>(16, 0)}}}),
         id3v2NoTag, id3v2HostNotFit, id3v2NothingToSave},
        {"truncated DSF header", std::vector<std::uint8_t>{'D', 'S', 'D', ' ', 28, 0}, id3v2NoTag, id3v2HostNotFit,
         id3v2NothingToSave},
    };
    for (auto& tc : cases) {
        SCOPED_TRACE(tc.Name);
        {
            TMemoryStream s(tc.Bytes);
            TID3v2Tag loaded;
            EXPECT_EQ(loaded.LoadFromStream(s), tc.Load);
        }
        {
            TMemoryStream s(tc.Bytes);
            EXPECT_EQ(SaveInto(s, u"New"), tc.Save);
            EXPECT_EQ(s.Bytes(), tc.Bytes);
        }
        {
            TMemoryStream s(tc.Bytes);
            EXPECT_EQ(RemoveID3v2FromStream(s), tc.Remove);
            if (tc.Remove != id3v2Success) {
                EXPECT_EQ(s.Bytes(), tc.Bytes);
            }
        }
        {
            // The file route refuses alike and leaves the file as it was.
            TempCopy f("host.bin", tc.Bytes);
            TID3v2Tag t;
            t.SetText(u"TIT2", u"New", teUTF8);
            EXPECT_EQ(t.SaveToFile(f.Path()), tc.Save);
            EXPECT_EQ(ReadFileBytes(f.Path()), tc.Bytes);
        }
    }
}

// A tag chunk that holds no tag is reused, so the saved tag is the one a
// load finds and saving again does not add a chunk; an "ID32" chunk is
// replaced under its own name.
TEST(ID3v2Hosts, EmptyTagChunkIsReusedAndID32KeepsItsName) {
    const auto empty = Wave({{"fmt ", Fmt16()}, {"id3 ", std::vector<std::uint8_t>(6, 0)},
                             {"data", std::vector<std::uint8_t>(40, 1)}});
    TMemoryStream s(empty);
    ASSERT_EQ(SaveInto(s, u"Reused"), id3v2Success);
    EXPECT_EQ(StructureFault(s.Bytes()), "");
    const auto once = s.Bytes();
    TID3v2Tag back;
    ASSERT_EQ(back.LoadFromStream(s), id3v2Success);
    EXPECT_EQ(back.GetText(u"TIT2"), u"Reused");
    ASSERT_EQ(SaveInto(s, u"Reused"), id3v2Success);
    EXPECT_EQ(s.Bytes(), once);
    // One tag chunk only.
    const std::string text(once.begin(), once.end());
    EXPECT_EQ(text.find("id3 "), text.rfind("id3 "));

    TMemoryStream named(Wave({{"fmt ", Fmt16()}, {"ID32", Id3("Old")}}));
    ASSERT_EQ(SaveInto(named, std::u16string(100, u'n')), id3v2Success);
    const std::string after(named.Bytes().begin(), named.Bytes().end());
    EXPECT_NE(after.find("ID32"), std::string::npos);
    EXPECT_EQ(after.find("id3 "), std::string::npos);
    EXPECT_EQ(StructureFault(named.Bytes()), "");
}

// The pad byte an odd last chunk lacks is written before the new chunk and
// counted in the form size (AIFF and WAVE alike); a tag that fits its chunk
// is written in place and never beyond the chunk.
TEST(ID3v2Hosts, MissingPadByteIsAddedAndInPlaceWritesStayInTheChunk) {
    TByteBuilder aiff;
    aiff.Bytes("FORM").U32BE(0).Bytes("AIFF").Bytes("COMM").U32BE(18).Fill(0, 18).Bytes("SSND").U32BE(9).Fill(7, 9);
    aiff.PatchU32BE(4, static_cast<std::uint32_t>(aiff.Size() - 8));
    TMemoryStream s(aiff.Release());
    ASSERT_EQ(SaveInto(s, u"Padded"), id3v2Success);
    EXPECT_EQ(StructureFault(s.Bytes()), "");
    TID3v2Tag back;
    ASSERT_EQ(back.LoadFromStream(s), id3v2Success);
    EXPECT_EQ(back.GetText(u"TIT2"), u"Padded");

    // A tag chunk followed by another chunk: rewriting in place leaves the
    // following chunk's bytes alone.
    auto roomy = Id3("Roomy", 200);
    const auto before = Wave({{"fmt ", Fmt16()}, {"id3 ", roomy}, {"zzzz", {1, 2, 3}}});
    TMemoryStream w(before);
    ASSERT_EQ(SaveInto(w, u"Fits"), id3v2Success);
    ASSERT_EQ(w.Size(), static_cast<std::int64_t>(before.size()));
    EXPECT_TRUE(std::equal(before.end() - 12, before.end(), w.Bytes().end() - 12));
    EXPECT_EQ(StructureFault(w.Bytes()), "");
}

// DSF: a file without metadata gets the tag at its old end, the pointer and
// total size set; removing it restores the file exactly. DSDIFF: an odd tag
// keeps its exact size with one pad byte.
TEST(ID3v2Hosts, DsfPointerAndDsdiffOddTag) {
    const auto dsf = Dsf(0, {});
    TMemoryStream s(dsf);
    ASSERT_EQ(SaveInto(s, u"D"), id3v2Success);
    TByteCursor c(s.Bytes());
    EXPECT_EQ(c.U64LEAt(20), dsf.size());
    EXPECT_EQ(c.U64LEAt(12), s.Bytes().size());
    EXPECT_EQ(StructureFault(s.Bytes()), "");
    ASSERT_EQ(RemoveID3v2FromStream(s), id3v2Success);
    EXPECT_EQ(s.Bytes(), dsf);

    const auto dff = Dff({{"DSD ", {4, {1, 2, 3, 4}}}});
    std::set<std::uint64_t> parities;
    for (const std::u16string title : {u"ab", u"abc"}) {
        TMemoryStream d(dff);
        TID3v2Tag tag;
        tag.SetText(u"TIT2", title, teANSI);
        ASSERT_EQ(tag.SaveToStream(d), id3v2Success);
        EXPECT_EQ(StructureFault(d.Bytes()), "");
        TByteCursor dc(d.Bytes());
        const std::uint64_t tagSize = dc.U64BEAt(16 + 12 + 4 + 4);
        EXPECT_EQ(tagSize, tag.CalculateTagSize(0));
        parities.insert(tagSize & 1);
        EXPECT_EQ(dc.U64BEAt(4), 4 + 12 + 4 + 12 + tagSize + (tagSize & 1));
    }
    EXPECT_EQ(parities.size(), 2u);
}

// A save into a file builds the change first and puts it in place once: when
// the new file cannot be written (a full disk), the old bytes stay and the
// failure is reported.
TEST(ID3v2Hosts, FailedWritesKeepTheOriginal) {
    for (const char* fixture : {"hosts/wav_odd_id3.wav", "hosts/dsf.dsf", "hosts/dsdiff.dff", "hosts/aiff.aiff"}) {
        SCOPED_TRACE(fixture);
        TempCopy file(fixture);
        const auto original = ReadFileBytes(file.Path());
        TID3v2Tag tag;
        tag.LoadFromFile(file.Path());
        tag.SetText(u"TIT2", std::u16string(50000, u'g'), teUTF8);
        int result = 0;
        {
            FileSizeLimit limit(original.size() + 1000);
            result = tag.SaveToFile(file.Path());
        }
        EXPECT_NE(result, id3v2Success);
        EXPECT_EQ(ReadFileBytes(file.Path()), original);
        EXPECT_EQ(ListFolder(file.Path().parent_path()), std::vector<std::string>{file.Path().filename().string()});
    }
}

// A tag chunk in front of the sound data: growing it moves the audio behind
// it unchanged (in blocks, never the whole tail in memory), through a file
// and through a caller's file stream.
TEST(ID3v2Hosts, TagChunkInFrontOfTheAudioMovesItIntact) {
    std::vector<std::uint8_t> dsd(3 << 20);
    for (std::size_t i = 0; i < dsd.size(); ++i) dsd[i] = static_cast<std::uint8_t>(i * 7 + (i >> 12));
    const auto tag = Id3("Front");
    const auto dff = Dff({{"ID3 ", {tag.size(), tag}}, {"DSD ", {dsd.size(), dsd}}});
    for (const bool viaStream : {false, true}) {
        SCOPED_TRACE(viaStream ? "stream" : "file");
        TempCopy file("front.dff", dff);
        TID3v2Tag grown;
        grown.SetText(u"TIT2", std::u16string(4000, u'f'), teUTF8);
        if (viaStream) {
            TFileStream stream(file.Path(), TFileMode::fmOpenReadWrite);
            ASSERT_EQ(grown.SaveToStream(stream), id3v2Success);
        } else {
            ASSERT_EQ(grown.SaveToFile(file.Path()), id3v2Success);
        }
        const auto bytes = ReadFileBytes(file.Path());
        EXPECT_EQ(StructureFault(bytes), "");
        ASSERT_GE(bytes.size(), dsd.size());
        EXPECT_TRUE(std::equal(dsd.begin(), dsd.end(), bytes.end() - static_cast<std::ptrdiff_t>(dsd.size())));
        EXPECT_EQ(TitleOf(file.Path()), std::string(4000, 'f'));
    }
}

// Where no host is recognised, BeginningSearchLength bytes are searched for
// "ID3", also across the blocks the search reads.
TEST(ID3v2Hosts, BeginningSearchFindsATagBehindJunk) {
    for (const std::size_t junk : {std::size_t{5}, std::size_t{65535}, std::size_t{65536 + 1}}) {
        SCOPED_TRACE(junk);
        const auto bytes = Concat({std::vector<std::uint8_t>(junk, 'j'), Id3("Searched")});
        TMemoryStream s(bytes);
        TID3v2Tag tag;
        tag.BeginningSearchLength = static_cast<std::uint32_t>(junk + 3);
        EXPECT_EQ(tag.LoadFromStream(s), id3v2Success);
        EXPECT_EQ(tag.GetText(u"TIT2"), u"Searched");
        EXPECT_EQ(tag.Position(), static_cast<std::int64_t>(junk));
        TID3v2Tag shortSearch;
        shortSearch.BeginningSearchLength = static_cast<std::uint32_t>(junk + 2);
        TMemoryStream again(bytes);
        EXPECT_EQ(shortSearch.LoadFromStream(again), id3v2NoTag);
    }
}


// Loading a tag and the properties reads the headers and the tag, never the
// audio: the cost does not grow with the audio's size.
TEST(ID3v2Hosts, LoadingReadsHeadersAndTagOnly) {
    const std::vector<std::uint8_t> audio(8 << 20, 0x55);
    const auto tag = Id3("Cheap");
    TByteBuilder aiff;
    aiff.Bytes("FORM").U32BE(0).Bytes("AIFF").Bytes("COMM").U32BE(18).U16BE(1).U32BE(4194304).U16BE(16);
    aiff.Bytes(std::vector<std::uint8_t>{0x40, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0});
    aiff.Bytes("SSND").U32BE(static_cast<std::uint32_t>(audio.size())).Bytes(audio);
    aiff.Bytes("ID3 ").U32BE(static_cast<std::uint32_t>(tag.size())).Bytes(tag).U8(0);
    aiff.PatchU32BE(4, static_cast<std::uint32_t>(aiff.Size() - 8));
    TByteBuilder prop;
    prop.Bytes("SND ").Bytes("FS  ").U64BE(4).U32BE(2822400).Bytes("CHNL").U64BE(2).U16BE(2);
    const std::vector<std::pair<const char*, std::vector<std::uint8_t>>> files = {
        {"WAVE", Wave({{"fmt ", Fmt16()}, {"data", audio}, {"id3 ", tag}})},
        {"AIFF", aiff.Release()},
        {"DSDIFF", Dff({{"PROP", {prop.Size(), prop.Data()}}, {"DSD ", {audio.size(), audio}}, {"ID3 ", {tag.size(), tag}}})},
    };
    for (const auto& [name, bytes] : files) {
        SCOPED_TRACE(name);
        TMemoryStream inner(bytes);
        CountingStream counting(inner);
        TID3v2Tag loaded;
        ASSERT_EQ(loaded.LoadFromStream(counting), id3v2Success);
        EXPECT_EQ(loaded.GetText(u"TIT2"), u"Cheap");
        // A DSDIFF file's play time is its DFFInfo's.
        EXPECT_GT(loaded.SourceFileType() == sftDFF ? loaded.DFFInfo.PlayTime : loaded.PlayTime(), 0);
        EXPECT_LT(counting.BytesRead, 32 * 1024);
    }
}
