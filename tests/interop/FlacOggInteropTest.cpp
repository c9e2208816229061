// FLAC, Ogg FLAC, Vorbis, Opus and Theora files saved by the library and
// checked by independent tools: flac -t, ogginfo, oggz-validate, metaflac,
// vorbiscomment and mutagen see our items, and the audio packets are the
// same as before (ffmpeg framemd5). The other way round, tags written by
// mutagen are read by the library.
#include "taglib/core/Tags.h"
#include "taglib/containers/Ogg.h"
#include "taglib/core/MappingHelpers.h"

#include "platform/rtl/Text.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <sstream>

using namespace testsupport;
namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

namespace {

const char kTitle[] = "Interop Title \xC3\xA4\xE6\x97\xA5";
const char kArtist[] = "Interop Artist";

std::string FrameMD5(const fs::path& p) {
    int status = -1;
    const std::string out =
        RunCommand("ffmpeg -v error -i " + ShellQuote(p.string()) + " -map 0:a -c copy -f framemd5 -", &status);
    EXPECT_EQ(status, 0) << out;
    std::string packets;
    std::istringstream lines(out);
    std::string line;
    // Side data (the demuxer's copy of the comment header) is not audio.
    while (std::getline(lines, line))
        if (!line.empty() && line[0] != '#') packets += line.substr(0, line.find(", S=")) + "\n";
    return packets;
}

// mutagen's view: "KEY=value" lines for the title and artist, and the number
// of pictures.
std::string Mutagen(const fs::path& p) {
    const char* script = R"(
import sys, mutagen
f = mutagen.File(sys.argv[1])
tags = f.tags
print('TITLE=' + '|'.join(tags.get('title', [])))
print('ARTIST=' + '|'.join(tags.get('artist', [])))
pics = len(getattr(f, 'pictures', [])) + len(tags.get('metadata_block_picture', []))
print('PICTURES=%d' % pics)
print('LENGTH=%.2f' % f.info.length)
)";
    int status = -1;
    const std::string out = RunPython(script, {p.string()}, &status);
    EXPECT_EQ(status, 0) << out;
    return out;
}

void CheckWithTools(const fs::path& p, const std::string& md5, int pictures) {
    const std::string ext = p.extension().string();
    int status = -1;
    std::string out;
    if (ext == ".flac" || ext == ".oga") {
        out = RunCommand("flac -t -s " + ShellQuote(p.string()) + " 2>&1", &status);
        EXPECT_EQ(status, 0) << "flac -t: " << out;
    }
    if (ext != ".flac") {
        out = RunCommand("ogginfo " + ShellQuote(p.string()) + " 2>&1", &status);
        EXPECT_EQ(status, 0) << out;
        EXPECT_EQ(out.find("WARNING"), std::string::npos) << out;
        EXPECT_EQ(out.find("ERROR"), std::string::npos) << out;
        if (ToolAvailable("oggz-validate")) {
            out = RunCommand("oggz-validate " + ShellQuote(p.string()) + " 2>&1", &status);
            EXPECT_EQ(status, 0) << out;
        }
    }
    if (ext == ".flac") {
        out = RunCommand("metaflac --list --block-type=VORBIS_COMMENT " + ShellQuote(p.string()), &status);
        EXPECT_EQ(status, 0);
        EXPECT_NE(out.find(std::string("TITLE=") + kTitle), std::string::npos) << out;
    }
    if (ext == ".ogg") {
        out = RunCommand("vorbiscomment -l " + ShellQuote(p.string()), &status);
        EXPECT_EQ(status, 0);
        EXPECT_NE(out.find(std::string("TITLE=") + kTitle), std::string::npos) << out;
    }
    const std::string m = Mutagen(p);
    EXPECT_NE(m.find(std::string("TITLE=") + kTitle + "\n"), std::string::npos) << m;
    EXPECT_NE(m.find(std::string("ARTIST=") + kArtist + "\n"), std::string::npos) << m;
    // mutagen shows no pictures of Ogg FLAC streams.
    if (ext != ".oga") {
        EXPECT_NE(m.find("PICTURES=" + std::to_string(pictures) + "\n"), std::string::npos) << m;
    }
    EXPECT_EQ(FrameMD5(p), md5);
}

// A JPEG-looking picture of n bytes.
Bytes BigPicture(std::size_t n) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i * 131 + (i >> 8));
    b[0] = 0xFF;
    b[1] = 0xD8;
    return b;
}

class FlacOggInterop : public ::testing::TestWithParam<const char*> {};

}  // namespace

TEST_P(FlacOggInterop, SavedFilesPassTheToolsAndKeepTheirAudio) {
    TempCopy file(std::string("flacogg/") + GetParam());
    const std::string md5 = FrameMD5(file.Path());
    ASSERT_FALSE(md5.empty());
    const std::u16string title = U16(kTitle);

    // Items and a small picture.
    {
        TTags tags;
        ASSERT_EQ(tags.LoadFromFile(file.Path()), 0);
        ASSERT_TRUE(tags.Loaded);
        tags.SetText(u"TITLE", title);
        tags.Clear(u"ARTIST");
        AddItem(tags, u"ARTIST", U16(kArtist));
        tags.DeleteAllCoverArts();
        ASSERT_NE(tags.AddCoverArt(u"front", FixturePath("flacogg/cover.jpg")), nullptr);
        tags.CoverArts[0]->CoverType = 3;
        ASSERT_EQ(tags.SaveToFile(file.Path()), 0);
        SCOPED_TRACE("small picture");
        CheckWithTools(file.Path(), md5, 1);
    }
    // A picture of 100 KB: header pages and blocks grow past any padding.
    {
        TTags tags;
        ASSERT_EQ(tags.LoadFromFile(file.Path()), 0);
        EXPECT_EQ(tags.GetText(u"TITLE"), title);
        TMemoryStream big(BigPicture(100 * 1024));
        ASSERT_NE(tags.AddCoverArt(u"big", big, u"image/jpeg"), nullptr);
        ASSERT_EQ(tags.SaveToFile(file.Path()), 0);
        SCOPED_TRACE("100 KB picture");
        CheckWithTools(file.Path(), md5, 2);
    }
    // Back to no picture; a second save of the same items changes nothing.
    {
        TTags tags;
        ASSERT_EQ(tags.LoadFromFile(file.Path()), 0);
        ASSERT_EQ(tags.CoverArtCount(), 2);
        EXPECT_EQ(tags.CoverArts[1]->Stream.Bytes(), BigPicture(100 * 1024));
        tags.DeleteAllCoverArts();
        ASSERT_EQ(tags.SaveToFile(file.Path()), 0);
        SCOPED_TRACE("no picture");
        CheckWithTools(file.Path(), md5, 0);
        const Bytes once = ReadFileBytes(file.Path());
        TTags again;
        ASSERT_EQ(again.LoadFromFile(file.Path()), 0);
        ASSERT_EQ(again.SaveToFile(file.Path()), 0);
        EXPECT_EQ(ReadFileBytes(file.Path()), once);
    }
    // Removal leaves a valid file with no items.
    {
        ASSERT_EQ(RemoveTagFromFile(file.Path(), ttAutomatic), 0);
        TTags tags;
        ASSERT_EQ(tags.LoadFromFile(file.Path()), 0);
        EXPECT_EQ(tags.GetText(u"TITLE"), u"");
        EXPECT_EQ(FrameMD5(file.Path()), md5);
    }
}

INSTANTIATE_TEST_SUITE_P(Files, FlacOggInterop,
                         ::testing::Values("tagged.flac", "blocks.flac", "nopad.flac", "id3v2.flac", "oggflac.oga",
                                           "vorbis.ogg", "opus.opus", "theora_vorbis.ogv"),
                         [](const auto& info) {
                             std::string name = info.param;
                             for (auto& c : name)
                                 if (c == '.') c = '_';
                             return name;
                         });

TEST(FlacOggInterop, MutagenTagsAreRead) {
    const char* script = R"(
import sys, base64, mutagen
from mutagen.flac import Picture
f = mutagen.File(sys.argv[1])
f.tags['TITLE'] = ['From Mutagen']
f.tags['ARTIST'] = ['One', 'Two']
f.tags['TRACKNUMBER'] = ['7/9']
pic = Picture()
pic.type = 4
pic.mime = 'image/png'
pic.desc = 'Back'
pic.data = open(sys.argv[2], 'rb').read()
if hasattr(f, 'add_picture'):
    f.clear_pictures()
    f.add_picture(pic)
else:
    f.tags['METADATA_BLOCK_PICTURE'] = [base64.b64encode(pic.write()).decode('ascii')]
f.save()
)";
    for (const char* fixture : {"flacogg/plain.flac", "flacogg/vorbis.ogg", "flacogg/opus.opus"}) {
        SCOPED_TRACE(fixture);
        TempCopy file(fixture);
        int status = -1;
        const std::string out =
            RunPython(script, {file.Path().string(), FixturePath("flacogg/cover.png").string()}, &status);
        ASSERT_EQ(status, 0) << out;
        TTags tags;
        ASSERT_EQ(tags.LoadFromFile(file.Path()), 0);
        EXPECT_EQ(tags.GetText(u"TITLE"), u"From Mutagen");
        EXPECT_EQ(tags.TypeCount(u"ARTIST"), 2);
        EXPECT_EQ(tags.GetText(u"TRACKNUMBER"), u"7");
        EXPECT_EQ(tags.GetText(u"TOTALTRACKS"), u"9");
        ASSERT_EQ(tags.CoverArtCount(), 1);
        EXPECT_EQ(tags.CoverArts[0]->CoverType, 4u);
        EXPECT_EQ(tags.CoverArts[0]->Description, u"Back");
        EXPECT_EQ(tags.CoverArts[0]->Stream.Bytes(), ReadFileBytes(FixturePath("flacogg/cover.png")));
    }
}

// Comment packets that end exactly where a page ends (4335 bytes, 17 full
// segments and a closing lacing value of 0), and one byte either side.
TEST(FlacOggInterop, CommentPacketsEndingAtAPageBoundary) {
    for (const char* fixture : {"vorbis.ogg", "opus.opus", "oggflac.oga"}) {
        for (const int delta : {-1, 0, 1}) {
            SCOPED_TRACE(std::string(fixture) + " " + std::to_string(delta));
            TempCopy file(std::string("flacogg/") + fixture);
            const std::string md5 = FrameMD5(file.Path());
            const bool flac = std::string(fixture).ends_with(".oga");
            std::size_t size = 0;
            std::u16string fill;
            auto prepare = [&](TTags& tags) {
                EXPECT_EQ(tags.LoadFromFile(file.Path()), 0);
                AddItem(tags, u"FILL", fill);
                tags.SetText(u"TITLE", U16(kTitle));
                tags.Clear(u"ARTIST");
                AddItem(tags, u"ARTIST", U16(kArtist));
                tags.DeleteAllCoverArts();
            };
            auto packetSize = [&]() -> std::size_t {
                TTags t;
                prepare(t);
                if (flac) {
                    t.PrepareFlacTag();
                    return static_cast<std::size_t>(t.FlacTag.CalculateVorbisCommentsSize()) + 4;
                }
                t.PrepareOggVorbisAndOpusTag();
                return t.OggVorbisAndOpusTag.BuildTag(0).size();
            };
            // Each filler character adds one byte to the packet (an empty
            // item would not be written at all).
            fill.assign(1, u'f');
            const std::size_t base = packetSize();
            ASSERT_LT(base, 4334u);
            fill.assign(4335 + delta - base + 1, u'f');
            size = packetSize();
            ASSERT_EQ(size, static_cast<std::size_t>(4335 + delta));
            TTags tags;
            prepare(tags);
            ASSERT_EQ(tags.SaveToFile(file.Path()), 0);
            CheckWithTools(file.Path(), md5, 0);
            TTags back;
            ASSERT_EQ(back.LoadFromFile(file.Path()), 0);
            EXPECT_EQ(back.GetText(u"FILL"), fill);
        }
    }
}

namespace {

// A native FLAC file's metadata blocks (type, body) and the frames behind them.
struct TFlacLayout {
    std::vector<std::pair<int, Bytes>> Blocks;
    Bytes Frames;
};

TFlacLayout Layout(const Bytes& file) {
    TFlacLayout l;
    std::size_t pos = 4;
    for (;;) {
        const std::uint8_t head = file.at(pos);
        const std::size_t length =
            std::size_t(file.at(pos + 1)) << 16 | std::size_t(file.at(pos + 2)) << 8 | file.at(pos + 3);
        l.Blocks.emplace_back(head & 0x7F, Bytes(file.begin() + static_cast<std::ptrdiff_t>(pos + 4),
                                                 file.begin() + static_cast<std::ptrdiff_t>(pos + 4 + length)));
        pos += 4 + length;
        if (head & 0x80) break;
    }
    l.Frames.assign(file.begin() + static_cast<std::ptrdiff_t>(pos), file.end());
    return l;
}

// The file again, the last block's stated length `excess` bytes too long.
Bytes Build(const TFlacLayout& l, std::size_t excess) {
    Bytes out = BytesOf("fLaC");
    for (std::size_t i = 0; i < l.Blocks.size(); ++i) {
        const bool last = i + 1 == l.Blocks.size();
        const std::size_t length = l.Blocks[i].second.size() + (last ? excess : 0);
        out.push_back(static_cast<std::uint8_t>((last ? 0x80 : 0) | l.Blocks[i].first));
        for (int shift = 16; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(length >> shift));
        out.insert(out.end(), l.Blocks[i].second.begin(), l.Blocks[i].second.end());
    }
    out.insert(out.end(), l.Frames.begin(), l.Frames.end());
    return out;
}

}  // namespace

// A last metadata block whose stated length runs into the audio frames (the
// padding of a padded file, or whatever block comes last in a file without
// padding): every save and removal keeps the frames whole from their real
// start, and leaves a file flac -t accepts.
TEST(FlacOggInterop, BlockLengthRunningIntoTheFramesKeepsEveryFrame) {
    struct TCase {
        const char* Name;
        const char* Fixture;
        // Keeps the first `keep` blocks and adds `add` as the last (none: type < 0).
        std::size_t Keep;
        int AddType;
        std::size_t Excess;
    };
    const std::size_t all = 99;
    const TCase cases[] = {
        {"padding +64", "flacogg/tagged.flac", all, -1, 64},
        {"picture +64", "flacogg/nopad.flac", all, -1, 64},
        {"comment +64", "flacogg/noise.flac", all, -1, 64},
        {"comment +5000", "flacogg/noise.flac", all, -1, 5000},
        {"STREAMINFO alone +64", "flacogg/noise.flac", 1, -1, 64},
        {"APPLICATION +64", "flacogg/noise.flac", all, 2, 64},
        {"APPLICATION +5000", "flacogg/noise.flac", all, 2, 5000},
    };
    struct TStep {
        const char* Name;
        std::function<int(const fs::path&)> Run;
        bool Saves;
    };
    const TStep steps[] = {
        {"container save",
         [](const fs::path& p) {
             TTags tags;
             if (tags.LoadFromFile(p) != 0) return -1;
             tags.SetText(u"TITLE", U16(kTitle));
             return tags.SaveToFile(p);
         },
         true},
        {"codec save",
         [](const fs::path& p) {
             TFlacTag tag;
             // 1: STREAMINFO is the only block.
             if (const int loaded = tag.LoadFromFile(p); loaded != 0 && loaded != 1) return -1;
             tag.SetText(u"TITLE", U16(kTitle));
             return tag.SaveToFile(p);
         },
         true},
        {"removal of every tag", [](const fs::path& p) { return RemoveTagFromFile(p, ttAutomatic); }, false},
        {"codec removal", [](const fs::path& p) { return RemoveFlacTagFromFile(p, 0, false); }, false},
    };
    for (const TCase& c : cases) {
        TFlacLayout layout = Layout(ReadFileBytes(FixturePath(c.Fixture)));
        layout.Blocks.resize(std::min(c.Keep, layout.Blocks.size()));
        if (c.AddType >= 0) layout.Blocks.emplace_back(c.AddType, BytesOf("appl and its own data"));
        ASSERT_GT(layout.Frames.size(), c.Excess + 100) << c.Name;
        TempCopy clean("clean.flac", Build(layout, 0));
        const std::string md5 = FrameMD5(clean.Path());
        ASSERT_FALSE(md5.empty());
        for (const TStep& step : steps) {
            SCOPED_TRACE(std::string(c.Name) + ", " + step.Name);
            TempCopy f("damaged.flac", Build(layout, c.Excess));
            ASSERT_EQ(step.Run(f.Path()), 0);
            const Bytes after = ReadFileBytes(f.Path());
            EXPECT_NE(std::search(after.begin(), after.end(), layout.Frames.begin(), layout.Frames.end()), after.end());
            EXPECT_EQ(Layout(after).Frames, layout.Frames);
            int status = -1;
            const std::string out = RunCommand("flac -t -s " + ShellQuote(f.Path().string()) + " 2>&1", &status);
            EXPECT_EQ(status, 0) << out;
            EXPECT_EQ(FrameMD5(f.Path()), md5);
            TTags back;
            ASSERT_EQ(back.LoadFromFile(f.Path()), 0);
            EXPECT_EQ(back.GetText(u"TITLE"), step.Saves ? U16(kTitle) : u"");
        }
    }
    // A length that runs past the end of the file leaves no block to trust:
    // the saves refuse, the file stays as it was.
    const TFlacLayout noise = Layout(ReadFileBytes(FixturePath("flacogg/noise.flac")));
    for (const TStep& step : steps) {
        if (!step.Saves) continue;
        SCOPED_TRACE(std::string("past the end, ") + step.Name);
        const Bytes damaged = Build(noise, noise.Frames.size() + 100);
        TempCopy f("damaged.flac", damaged);
        EXPECT_NE(step.Run(f.Path()), 0);
        EXPECT_EQ(ReadFileBytes(f.Path()), damaged);
    }
}

// An Ogg stream of a codec the library does not read (Speex, from ffmpeg):
// no save puts another format's tag in front of its pages or behind them;
// it is refused (10, the wrong kind of file) with the file as it was, under
// any extension, and the file still passes ogginfo with its audio.
TEST(FlacOggInterop, OggOfAnotherCodecIsRefusedAndLeftAlone) {
    const Bytes original = ReadFileBytes(FixturePath("flacogg/speex.ogg"));
    const std::string md5 = FrameMD5(FixturePath("flacogg/speex.ogg"));
    ASSERT_FALSE(md5.empty());
    for (const char* name : {"speex.ogg", "speex.spx", "speex.oga", "speex.mp3"}) {
        SCOPED_TRACE(name);
        TempCopy f(name, original);
        TTags tags;
        ASSERT_EQ(tags.LoadFromFile(f.Path()), 0);
        tags.SetText(u"TITLE", u"New Title");
        EXPECT_EQ(tags.SaveToFile(f.Path()), static_cast<int>(tagsWrongKind));
        EXPECT_EQ(ReadFileBytes(f.Path()), original);
        TMemoryStream stream(original);
        EXPECT_EQ(tags.SaveToStream(stream, true, ttAutomatic), static_cast<int>(tagsWrongKind));
        EXPECT_EQ(stream.Bytes(), original);
        EXPECT_EQ(RemoveTagFromFile(f.Path(), ttAutomatic), 0);
        EXPECT_EQ(ReadFileBytes(f.Path()), original);
    }
    int status = -1;
    TempCopy f("speex.ogg", original);
    const std::string out = RunCommand("ogginfo " + ShellQuote(f.Path().string()) + " 2>&1", &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_EQ(
        RunMutagen("import sys, mutagen\nf = mutagen.File(sys.argv[1])\nprint(type(f).__name__, f.tags['title'])\n",
                   f.Path()),
        "OggSpeex ['Speex Title']\n");
    EXPECT_EQ(FrameMD5(f.Path()), md5);
}

// A setup header of exactly 254 x 255 bytes behind a comment header of one
// lacing value fills the second page; it closes with a value of 0 on a page
// of its own. A save without a change keeps the file as it is, and one that
// grows the comment writes the closing page again: ogginfo reads the headers
// as framed, ffmpeg decodes the same audio, and a second save works.
TEST(FlacOggInterop, SetupHeaderFillingItsPageExactly) {
    TempCopy file("flacogg/setup_boundary.ogg");
    const Bytes original = ReadFileBytes(file.Path());
    const std::string md5 = FrameMD5(file.Path());
    ASSERT_FALSE(md5.empty());
    auto check = [&](const char* step) {
        SCOPED_TRACE(step);
        int status = -1;
        const std::string out = RunCommand("ogginfo " + ShellQuote(file.Path().string()) + " 2>&1", &status);
        EXPECT_EQ(status, 0) << out;
        EXPECT_EQ(out.find("WARNING"), std::string::npos) << out;
        EXPECT_EQ(out.find("ERROR"), std::string::npos) << out;
        const std::string decoded =
            RunCommand("ffmpeg -v error -i " + ShellQuote(file.Path().string()) + " -f null - 2>&1", &status);
        EXPECT_EQ(status, 0) << decoded;
        EXPECT_EQ(decoded, "");
        EXPECT_EQ(FrameMD5(file.Path()), md5);
    };
    {
        TTags tags;
        ASSERT_EQ(tags.LoadFromFile(file.Path()), 0);
        ASSERT_EQ(tags.SaveToFile(file.Path()), 0);
        EXPECT_EQ(ReadFileBytes(file.Path()), original);
    }
    for (const char* title : {"Setup Boundary, longer", "Setup Boundary, longer still"}) {
        TTags tags;
        ASSERT_EQ(tags.LoadFromFile(file.Path()), 0);
        tags.SetText(u"TITLE", U16(title));
        ASSERT_EQ(tags.SaveToFile(file.Path()), 0);
        check(title);
        TTags back;
        ASSERT_EQ(back.LoadFromFile(file.Path()), 0);
        EXPECT_EQ(back.GetText(u"TITLE"), U16(title));
    }
    ASSERT_EQ(RemoveTagFromFile(file.Path(), ttAutomatic), 0);
    check("removal");
}

namespace {
// The Vorbis comment packet as mutagen's page reader joins it: its framing
// byte, the bytes behind it and whether they are all zero, and the size of
// the setup packet behind it.
std::string VorbisPadding(const fs::path& p) {
    return RunMutagen(R"(
import sys
from mutagen.ogg import OggPage
packets = []
with open(sys.argv[1], 'rb') as f:
    while len(packets) < 4:
        try:
            page = OggPage(f)
        except EOFError:
            break
        for i, data in enumerate(page.packets):
            if i == 0 and page.continued:
                packets[-1] += data
            else:
                packets.append(data)
c = packets[1]
assert c[:7] == b'\x03vorbis'
pos = 7
pos += 4 + int.from_bytes(c[pos:pos + 4], 'little')
count = int.from_bytes(c[pos:pos + 4], 'little')
pos += 4
for _ in range(count):
    pos += 4 + int.from_bytes(c[pos:pos + 4], 'little')
rest = c[pos + 1:]
print('FRAMING=%d PADDING=%d ZEROS=%s SETUP=%d' % (c[pos], len(rest), rest == bytes(len(rest)), len(packets[2])))
)",
                      p);
}
}  // namespace

// A Vorbis comment header rewritten with padding on carries the padding asked
// for behind its framing byte, also when the setup header is longer than a
// page (where 4335 minus its size would be a padding below 0), and 4335 minus
// the setup header's size when the old room was too large to fill and a
// page's end cuts the setup header. mutagen reads the items, its page reader
// finds the padding as zero bytes and the setup header whole, ogginfo and
// ffmpeg find nothing wrong, and the audio packets are unchanged.
TEST(FlacOggInterop, VorbisRewriteWithPaddingOnKeepsAPaddingThatCanBeWritten) {
    struct TRow {
        const char* Name;
        const char* Fixture;
        std::size_t FirstFill;  // 0: the file as it is, else a first save grows the header
        std::size_t Fill;
        std::int32_t Padding;
        std::size_t Written;  // zero bytes behind the framing byte
    };
    const TRow rows[] = {
        {"grown", "vorbis.ogg", 0, 5000, 300, 300},
        {"grown, setup header above a page", "setup_boundary.ogg", 0, 3000, 300, 300},
        {"shrunk, setup header cut by a page's end", "vorbis.ogg", 8000, 3000, 100, 4335 - 2476},
        {"shrunk, setup header above a page", "setup_boundary.ogg", 8000, 100, 100, 100},
    };
    for (const TRow& row : rows) {
        SCOPED_TRACE(row.Name);
        TempCopy file(std::string("flacogg/") + row.Fixture);
        const std::string md5 = FrameMD5(file.Path());
        ASSERT_FALSE(md5.empty());
        TOpusTag original;
        ASSERT_EQ(original.LoadFromFile(file.Path()), 0);
        const Bytes setup = original.VorbisData;
        if (row.FirstFill > 0) {
            original.SetText(u"FILL", std::u16string(row.FirstFill, u'f'));
            ASSERT_EQ(original.SaveToFile(file.Path()), 0);
        }
        {
            TOpusTag tag;
            ASSERT_EQ(tag.LoadFromFile(file.Path()), 0);
            tag.SetText(u"TITLE", U16(kTitle));
            tag.SetText(u"ARTIST", U16(kArtist));
            tag.SetText(u"FILL", std::u16string(row.Fill, u'f'));
            tag.WritePadding = true;
            tag.PaddingSizeToWrite = row.Padding;
            ASSERT_EQ(tag.SaveToFile(file.Path()), 0);
        }
        EXPECT_EQ(VorbisPadding(file.Path()), "FRAMING=1 PADDING=" + std::to_string(row.Written) +
                                                  " ZEROS=True SETUP=" + std::to_string(setup.size()) + "\n");
        CheckWithTools(file.Path(), md5, 0);
        int status = -1;
        const std::string decoded =
            RunCommand("ffmpeg -v error -i " + ShellQuote(file.Path().string()) + " -f null - 2>&1", &status);
        EXPECT_EQ(status, 0) << decoded;
        EXPECT_EQ(decoded, "");
        TOpusTag back;
        ASSERT_EQ(back.LoadFromFile(file.Path()), 0);
        EXPECT_EQ(back.GetText(u"FILL"), std::u16string(row.Fill, u'f'));
        EXPECT_EQ(back.VorbisData, setup);
    }
}

namespace {
// mutagen's view of a FLAC or Ogg FLAC file's pictures: those of PICTURE
// blocks (native FLAC only) and those of METADATA_BLOCK_PICTURE comments, as
// "type mime desc bytes" lines.
std::string MutagenPictures(const fs::path& p) {
    return RunMutagen(R"(
import sys, base64, mutagen
from mutagen.flac import Picture
f = mutagen.File(sys.argv[1])
for pic in getattr(f, 'pictures', []):
    print('block', pic.type, pic.mime, pic.desc, len(pic.data))
for text in f.tags.get('metadata_block_picture', []):
    pic = Picture(base64.b64decode(text))
    print('comment', pic.type, pic.mime, pic.desc, len(pic.data))
)",
                      p);
}
}  // namespace

// A cover kept as a METADATA_BLOCK_PICTURE comment (mutagen, like kid3 and
// TagLib, writes Ogg FLAC covers so) is a picture, not a text item; replacing
// it replaces that comment, deleting it deletes it, and a save that does not
// touch it keeps it once. A load without pictures and a save keep it too.
TEST(FlacOggInterop, PictureCommentsOfFlacAndOggFlac) {
    const Bytes png = ReadFileBytes(FixturePath("flacogg/cover.png"));
    const Bytes jpg = ReadFileBytes(FixturePath("flacogg/cover.jpg"));
    for (const char* fixture : {"flacogg/oggflac_picture.oga", "flacogg/flac_picture_comment.flac"}) {
        SCOPED_TRACE(fixture);
        const bool ogg = std::string(fixture).ends_with(".oga");
        TempCopy file(fixture);
        const std::string md5 = FrameMD5(file.Path());
        auto checkFile = [&](const std::string& pictures) {
            EXPECT_EQ(MutagenPictures(file.Path()), pictures);
            int status = -1;
            const std::string out = RunCommand("flac -t -s " + ShellQuote(file.Path().string()) + " 2>&1", &status);
            EXPECT_EQ(status, 0) << out;
            if (ogg) {
                const std::string info = RunCommand("ogginfo " + ShellQuote(file.Path().string()) + " 2>&1", &status);
                EXPECT_EQ(status, 0) << info;
            }
            EXPECT_EQ(FrameMD5(file.Path()), md5);
        };
        {
            TTags tags;
            ASSERT_EQ(tags.LoadFromFile(file.Path()), 0);
            EXPECT_EQ(tags.Exists(u"METADATA_BLOCK_PICTURE"), -1);
            EXPECT_EQ(tags.GetText(u"TITLE"), u"Picture Comment");
            ASSERT_EQ(tags.CoverArtCount(), 1);
            const TCoverArt& c = *tags.CoverArts[0];
            EXPECT_EQ(c.Name, u"METADATA_BLOCK_PICTURE");
            EXPECT_EQ(c.CoverType, 3u);
            EXPECT_EQ(c.MIMEType, u"image/png");
            EXPECT_EQ(c.Description, u"Front");
            EXPECT_EQ(c.Width, 8u);
            EXPECT_EQ(c.PictureFormat, tpfPNG);
            EXPECT_EQ(c.Stream.Bytes(), png);
            // A title save touches the picture not.
            tags.SetText(u"TITLE", U16(kTitle));
            ASSERT_EQ(tags.SaveToFile(file.Path()), 0);
            checkFile("comment 3 image/png Front " + std::to_string(png.size()) + "\n");
        }
        {
            TTags tags;
            tags.ParseCoverArts = false;
            ASSERT_EQ(tags.LoadFromFile(file.Path()), 0);
            EXPECT_EQ(tags.CoverArtCount(), 0);
            tags.SetText(u"ARTIST", U16(kArtist));
            ASSERT_EQ(tags.SaveToFile(file.Path()), 0);
            checkFile("comment 3 image/png Front " + std::to_string(png.size()) + "\n");
        }
        {
            // The cover replaced.
            TTags tags;
            ASSERT_EQ(tags.LoadFromFile(file.Path()), 0);
            tags.DeleteAllCoverArts();
            TCoverArt* back = tags.AddCoverArt(u"back", FixturePath("flacogg/cover.jpg"));
            ASSERT_NE(back, nullptr);
            back->CoverType = 4;
            back->Description = u"Back";
            ASSERT_EQ(tags.SaveToFile(file.Path()), 0);
            checkFile("comment 4 image/jpeg Back " + std::to_string(jpg.size()) + "\n");
            TTags again;
            ASSERT_EQ(again.LoadFromFile(file.Path()), 0);
            ASSERT_EQ(again.CoverArtCount(), 1);
            EXPECT_EQ(again.CoverArts[0]->Stream.Bytes(), jpg);
            EXPECT_EQ(again.GetText(u"TITLE"), U16(kTitle));
            EXPECT_EQ(again.GetText(u"ARTIST"), U16(kArtist));
        }
        {
            // ...and deleted.
            TTags tags;
            ASSERT_EQ(tags.LoadFromFile(file.Path()), 0);
            tags.DeleteAllCoverArts();
            ASSERT_EQ(tags.SaveToFile(file.Path()), 0);
            checkFile("");
        }
        ASSERT_EQ(RemoveTagFromFile(file.Path(), ttAutomatic), 0);
        checkFile("");
    }
}

// A load without pictures keeps the file's pictures through a save, PICTURE
// blocks and Ogg comment pictures alike.
TEST(FlacOggInterop, SaveWithoutParsedPicturesKeepsThem) {
    for (const char* fixture : {"flacogg/tagged.flac", "flacogg/opus.opus"}) {
        SCOPED_TRACE(fixture);
        TempCopy file(fixture);
        TTags loaded;
        ASSERT_EQ(loaded.LoadFromFile(file.Path()), 0);
        ASSERT_EQ(loaded.CoverArtCount(), 1);
        TTags tags;
        tags.ParseCoverArts = false;
        ASSERT_EQ(tags.LoadFromFile(file.Path()), 0);
        tags.SetText(u"TITLE", U16(kTitle));
        ASSERT_EQ(tags.SaveToFile(file.Path()), 0);
        TTags back;
        ASSERT_EQ(back.LoadFromFile(file.Path()), 0);
        EXPECT_EQ(back.GetText(u"TITLE"), U16(kTitle));
        ASSERT_EQ(back.CoverArtCount(), 1);
        EXPECT_EQ(back.CoverArts[0]->Stream.Bytes(), loaded.CoverArts[0]->Stream.Bytes());
    }
}

// ffmpeg writes Ogg FLAC with a STREAMINFO sample count of 0: the count and
// the play time come from the last page's granule position, as ffprobe and
// mutagen take them. Saves and removals keep the audio.
TEST(FlacOggInterop, OggFlacWithoutSampleCountTakesTheLastGranule) {
    TempCopy file("flacogg/ffmpeg_flac.oga");
    int status = -1;
    const std::string probed = RunCommand(
        "ffprobe -v error -show_entries format=duration -of default=nw=1:nk=1 " + ShellQuote(file.Path().string()),
        &status);
    ASSERT_EQ(status, 0);
    const double duration = std::stod(probed);
    ASSERT_GT(duration, 0.4);
    EXPECT_EQ(RunMutagen("import sys, mutagen\nprint('%.3f' % mutagen.File(sys.argv[1]).info.length)\n", file.Path()),
              "0.500\n");
    const std::string md5 = FrameMD5(file.Path());

    TFlacTag flac;
    ASSERT_EQ(flac.LoadFromFile(file.Path()), 0);
    ASSERT_EQ(flac.StreamType, fstOggFlac);
    EXPECT_EQ(flac.SampleCount(), 4000);
    EXPECT_NEAR(flac.Playtime(), duration, duration / 100);
    EXPECT_GT(flac.Bitrate(), 0);
    TTags tags;
    ASSERT_EQ(tags.LoadFromFile(file.Path()), 0);
    EXPECT_EQ(tags.GetText(u"TITLE"), u"FFmpeg Ogg Flac");
    EXPECT_NEAR(tags.SourceAudioAttributes->PlayTime(), duration, duration / 100);
    EXPECT_EQ(tags.SourceAudioAttributes->SampleCount(), 4000);

    tags.SetText(u"TITLE", U16(kTitle));
    ASSERT_EQ(tags.SaveToFile(file.Path()), 0);
    EXPECT_EQ(FrameMD5(file.Path()), md5);
    EXPECT_EQ(RunMutagen("import sys, mutagen\nprint(mutagen.File(sys.argv[1]).tags['title'][0])\n", file.Path()),
              std::string(kTitle) + "\n");
    TFlacTag again;
    ASSERT_EQ(again.LoadFromFile(file.Path()), 0);
    EXPECT_EQ(again.SampleCount(), 4000);
    ASSERT_EQ(RemoveTagFromFile(file.Path(), ttAutomatic), 0);
    EXPECT_EQ(FrameMD5(file.Path()), md5);
}

namespace {
// The title as ffprobe (of the audio stream, not a cover's description) and
// as mutagen read it ("" when there is none).
std::string ProbedTitle(const fs::path& p) {
    int status = -1;
    std::string out = RunCommand(
        "ffprobe -v error -select_streams a:0 -show_entries format_tags=title:stream_tags=title -of "
        "default=nw=1:nk=1 " +
            ShellQuote(p.string()),
        &status);
    EXPECT_EQ(status, 0) << out;
    return out.substr(0, out.find('\n'));
}
std::string MutagenTitle(const fs::path& p) {
    std::string out = RunMutagen(
        "import sys, mutagen\nt = mutagen.File(sys.argv[1]).tags\nprint('|'.join(t.get('title', [])) if t else '')\n",
        p);
    return out.substr(0, out.find('\n'));
}
// ogginfo's warnings and errors, one line each.
std::string OggInfoComplaints(const fs::path& p) {
    std::istringstream in(RunCommand("ogginfo " + ShellQuote(p.string()) + " 2>&1"));
    std::string complaints;
    for (std::string line; std::getline(in, line);)
        if (line.find("WARNING") != std::string::npos || line.find("ERROR") != std::string::npos)
            complaints += line + "\n";
    return complaints;
}

class WritersFixtures : public ::testing::TestWithParam<const char*> {};
}  // namespace

// The files other writers made for these cases (metaflac, vorbiscomment,
// flac, oggenc with a byte edit, ffmpeg, mutagen): a title saved is what
// ffprobe and mutagen read, a removal leaves no title, ogginfo finds nothing
// new to complain about, and the audio packets stay the same throughout.
TEST_P(WritersFixtures, SaveAndRemovalReadBackByThePeers) {
    TempCopy file(std::string("flacogg/") + GetParam());
    const bool ogg = !file.Path().string().ends_with(".flac");
    const std::string md5 = FrameMD5(file.Path());
    ASSERT_FALSE(md5.empty());
    const std::string complaints = ogg ? OggInfoComplaints(file.Path()) : "";
    for (const bool remove : {false, true}) {
        SCOPED_TRACE(remove ? "removal" : "save");
        if (remove) {
            ASSERT_EQ(RemoveTagFromFile(file.Path(), ttAutomatic), 0);
        } else {
            TTags tags;
            ASSERT_EQ(tags.LoadFromFile(file.Path()), 0);
            tags.SetText(u"TITLE", U16(kTitle));
            ASSERT_EQ(tags.SaveToFile(file.Path()), 0);
        }
        const std::string title = remove ? "" : kTitle;
        EXPECT_EQ(ProbedTitle(file.Path()), title);
        EXPECT_EQ(MutagenTitle(file.Path()), title);
        if (ogg) {
            EXPECT_EQ(OggInfoComplaints(file.Path()), complaints);
        } else {
            int status = -1;
            const std::string out = RunCommand("flac -t -s " + ShellQuote(file.Path().string()) + " 2>&1", &status);
            EXPECT_EQ(status, 0) << out;
        }
        EXPECT_EQ(FrameMD5(file.Path()), md5);
    }
}

INSTANTIATE_TEST_SUITE_P(Files, WritersFixtures,
                         ::testing::Values("track_total.flac", "track_total.ogg", "noise.flac", "setup_boundary.ogg",
                                           "oggflac_picture.oga", "flac_picture_comment.flac", "ffmpeg_flac.oga",
                                           "id3_track.flac"),
                         [](const auto& info) {
                             std::string name = info.param;
                             for (auto& c : name)
                                 if (c == '.') c = '_';
                             return name;
                         });
