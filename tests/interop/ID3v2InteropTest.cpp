// ID3v2 tags against independent tools: tags written by mutagen load with
// the right frames; tags we write read back in mutagen and ffprobe.
#include "platform/rtl/Text.h"
#include "support/TestSupport.h"
#include "taglib/id3ape/ID3v2.h"
#include "taglib/id3ape/StreamHelpers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

using namespace testsupport;

namespace {

// One line per top-level frame, in a form both sides can produce.
const char* kMutagenDump = R"PY(
import sys
from mutagen.id3 import ID3

def text(f):
    return "/".join(str(t) for t in f.text)

def describe(f):
    fid = f.FrameID
    if fid == "TXXX":
        return "TXXX=" + f.desc + "=" + text(f)
    if fid == "COMM":
        return "COMM=" + f.lang + ":" + f.desc + "=" + text(f)
    if fid == "APIC":
        return "APIC=%s|%d|%s|%d" % (f.mime, f.type, f.desc, len(f.data))
    if fid == "CHAP":
        subs = ";".join(sorted(describe(s) for s in f.sub_frames.values()))
        return "CHAP=%s|%d|%d|%d|%d|[%s]" % (f.element_id, f.start_time, f.end_time, f.start_offset, f.end_offset, subs)
    if fid == "CTOC":
        subs = ";".join(sorted(describe(s) for s in f.sub_frames.values()))
        return "CTOC=%s|%d|%s|[%s]" % (f.element_id, int(f.flags), ",".join(f.child_element_ids), subs)
    if fid.startswith("T"):
        return fid + "=" + text(f)
    return fid + "=?"

tags = ID3(sys.argv[1])
print("version=2.%d" % tags.version[1])
for line in sorted(describe(f) for f in tags.values()):
    sys.stdout.write(line + "\n")
)PY";

// Describe passes one bigEndian flag to every encoded read of a frame, so a later string starts
// with what an earlier one left there. Without a flag the default is null, as for the Latin-1 MIME
// type.
std::u16string ReadString(TStream& s, std::uint8_t encoding, bool* bigEndian = nullptr) {
    std::u16string text;
    ReadEncodedString(s, encoding, bigEndian, text);
    return text;
}

// Declared early because the two functions call each other: a chapter describes its sub-frames,
// and each of those is described like a top-level frame.
std::string Describe(TID3v2Frame& f);

// Sorted like the script's sub-frames, so the stored order cannot make two dumps differ. An empty
// list gives "[]", one title gives "[TIT2=First]".
std::string DescribeSubFrames(TID3v2Frames& list) {
    std::vector<std::string> lines;
    for (auto& sub : list.Frames)
        if (sub->Stream.Size() > 0) lines.push_back(Describe(*sub));
    std::sort(lines.begin(), lines.end());
    std::string out;
    for (const auto& l : lines) out += (out.empty() ? "" : ";") + l;
    return "[" + out + "]";
}

// Must produce, character for character, what describe() in the script prints for the same frame.
// It moves the position of the frame's stream, hence the rewind first, which also lets a frame be
// described twice.
std::string Describe(TID3v2Frame& f) {
    const std::string id = U8(FrameIDToString(f.ID));
    TStream& s = f.Stream;
    s.SetPosition(0);
    // Chapter frames are told by class and printed from their parsed fields. They have to be
    // handled before ReadTextEncoding below, because their payload does not begin with an encoding
    // byte.
    if (auto* chap = dynamic_cast<TID3v2FrameCHAP*>(&f)) {
        std::ostringstream o;
        o << "CHAP=" << U8(chap->ElementID) << "|" << chap->StartTime << "|" << chap->EndTime << "|"
          << chap->StartOffset << "|" << chap->EndOffset << "|" << DescribeSubFrames(*chap->SubFrames);
        return o.str();
    }
    if (auto* ctoc = dynamic_cast<TID3v2FrameCTOC*>(&f)) {
        std::string children;
        // Children keep their stored order and are not sorted, here and in the script, so a
        // changed chapter order shows up as a difference.
        for (const auto& c : ctoc->ChildElementIDs) children += (children.empty() ? "" : ",") + U8(c);
        return "CTOC=" + U8(ctoc->ElementID) + "|" + std::to_string(ctoc->CTOCFlags) + "|" + children + "|" +
               DescribeSubFrames(*ctoc->SubFrames);
    }
    // Takes the first payload byte for every remaining frame, even those that end up as "=?",
    // where it goes unused.
    const std::uint8_t enc = ReadTextEncoding(s);
    bool be = false;
    if (id == "APIC") {
        // The MIME type is Latin-1 whatever the frame's encoding byte says, so 0 is passed here;
        // only the description follows enc.
        const auto mime = ReadString(s, 0);
        std::uint8_t type = s.ReadU8();
        const auto desc = ReadString(s, enc, &be);
        // Remaining() is the picture size only because MIME type, type byte and description have
        // been read by now. The script prints len(f.data) in the same place.
        return "APIC=" + U8(mime) + "|" + std::to_string(type) + "|" + U8(desc) + "|" + std::to_string(s.Remaining());
    }
    if (id == "COMM") {
        // The language is three bytes without a terminator; the fourth, zeroed element ends the
        // string.
        char lang[4] = {};
        s.ReadBuffer(lang, 3);
        // Read in a statement of its own, so that the description is surely taken from the stream
        // before the comment text.
        const auto desc = ReadString(s, enc, &be);
        return "COMM=" + std::string(lang) + ":" + U8(desc) + "=" + U8(ReadString(s, enc, &be));
    }
    std::string values;
    std::string prefix = id + "=";
    // The description comes before the values in the payload, so it goes into the prefix and the
    // loop below sees values only.
    if (id == "TXXX") prefix += U8(ReadString(s, enc, &be)) + "=";
    if (id[0] != 'T') return id + "=?";
    // A flag rather than a test for empty values: an empty first value followed by "B" must give
    // "/B", as the script's join does.
    bool first = true;
    while (s.Remaining() > 0) {
        values += (first ? "" : "/") + U8(ReadString(s, enc, &be));
        first = false;
    }
    return prefix + values;
}

// Top-level counterpart of the script's output: a version line, then the sorted frames, each ended
// by a newline. Frames without data or with an ID that IsValidFrameID4 refuses are left out.
std::string OurDump(TID3v2Tag& tag) {
    std::vector<std::string> lines;
    for (auto& f : tag.Frames)
        if (IsValidFrameID4(f->ID) && f->Stream.Size() > 0) lines.push_back(Describe(*f));
    // std::string compares bytes and Python compares code points; for UTF-8 both give the same
    // order, so non-ASCII text sorts alike on both sides.
    std::sort(lines.begin(), lines.end());
    // A loaded 2.2 tag is printed as 2.3; the load test rewrites mutagen's version line to match.
    std::string out = "version=2." + std::to_string(tag.MajorVersion == 2 ? 3 : tag.MajorVersion) + "\n";
    for (const auto& l : lines) out += l + "\n";
    return out;
}

// Encoding byte 1, a little-endian byte order mark, then the text without a terminator: "A"
// becomes 01 FF FE 41 00.
std::vector<std::uint8_t> Utf16Text(std::u16string_view text) {
    std::vector<std::uint8_t> out = {1, 0xFF, 0xFE};
    const auto le = StringToUtf16LEBytes(text);
    out.insert(out.end(), le.begin(), le.end());
    return out;
}

// Encoding byte 0, then the bytes unchanged. The argument has to be Latin-1 already; UTF-8 beyond
// ASCII would be read as several characters.
std::vector<std::uint8_t> Latin1(std::string_view text) {
    std::vector<std::uint8_t> out = {0};
    out.insert(out.end(), text.begin(), text.end());
    return out;
}

// Each test here asks this first, so a machine without the tools reports a skip and not a failure.
bool ToolsPresent() { return ToolAvailable("/usr/bin/python3") && ToolAvailable("ffprobe") && ToolAvailable("ffmpeg"); }

}  // namespace

TEST(ID3v2Interop, TagsWrittenByMutagenLoadWithTheSameFrames) {
    if (!ToolsPresent()) GTEST_SKIP() << "mutagen or ffmpeg missing";
    for (const char* name : {"id3v2/mutagen23.mp3", "id3v2/mutagen24.mp3", "id3v2/mutagen23_unsync.mp3",
                             "id3v2/mutagen24_unsync.mp3", "id3v2/v22.mp3"}) {
        TempCopy file(name);
        TID3v2Tag tag;
        ASSERT_EQ(tag.LoadFromFile(file.Path()), id3v2Success) << name;
        EXPECT_FALSE(tag.Error()) << name;
        // Describe reads the frame streams directly, so they have to hold plain payloads before
        // the dump is made.
        ASSERT_TRUE(tag.DeCompressAllFrames());
        std::string ours = OurDump(tag);
        std::string theirs = RunMutagen(kMutagenDump, file.Path());
        if (std::string(name) == "id3v2/v22.mp3") {
            // mutagen reports the version read; ours is kept until saving.
            theirs.replace(0, theirs.find('\n'), "version=2.3");
            // Looked up directly, because OurDump lists only frames whose ID passes
            // IsValidFrameID4.
            EXPECT_EQ(tag.FrameExists(u"ZZZ"), 4);
        }
        EXPECT_EQ(ours, theirs) << name;
        // Equal dumps would also result if both sides lacked the chapter, so its line is demanded
        // literally. 4294967295 is 0xFFFFFFFF, and the brackets hold the chapter's own title.
        if (std::string(name) != "id3v2/v22.mp3") {
            EXPECT_NE(ours.find("CHAP=ch1|0|500|4294967295|4294967295|[TIT2=First]"), std::string::npos)
                << name << "\n" << ours;
        }
    }
}

TEST(ID3v2Interop, TagsWeWriteReadBackInMutagenAndFfprobe) {
    if (!ToolsPresent()) GTEST_SKIP() << "mutagen or ffmpeg missing";
    for (TID3v2SaveVersion version : {sfid3v23, sfid3v24}) {
        TempCopy file("id3v2/sine.mp3");
        // Taken before anything is written; the comparison after the save shows that adding a tag
        // left the audio frames alone.
        const std::string audioBefore = AudioFrameChecksums(file.Path());
        TID3v2Tag tag;
        // The fixture must start without a tag: the expected dump below is complete, so a frame
        // already there would break it.
        ASSERT_EQ(tag.LoadFromFile(file.Path()), id3v2NoTag);
        // The check mark does not exist in Latin-1, so this title needs UTF-16. In the UTF-8
        // output its last two characters are C3 A9 and E2 9C 93.
        tag.AddFrameEx(u"TIT2")->SetPayload(Utf16Text(u"Written Title \u00e9\u2713"));
        tag.AddFrameEx(u"TPE1")->SetPayload(Latin1("Our Artist"));
        // Encoding 1, language "eng", then a byte order mark and 00 00 for an empty description.
        // The text that follows has a byte order mark of its own.
        std::vector<std::uint8_t> comm = {1, 'e', 'n', 'g', 0xFF, 0xFE, 0, 0, 0xFF, 0xFE};
        const auto text = StringToUtf16LEBytes(u"Some comment");
        comm.insert(comm.end(), text.begin(), text.end());
        tag.AddFrameEx(u"COMM")->SetPayload(comm);
        std::vector<std::uint8_t> apic = {0};
        for (char c : std::string("image/jpeg")) apic.push_back(static_cast<std::uint8_t>(c));
        // The first 0 ends the MIME type, 3 is the picture type, 'c' and 0 are the description.
        // Eight data bytes remain, hence "|8" in the expected line.
        apic.insert(apic.end(), {0, 3, 'c', 0, 0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 0xFF, 0xD9});
        tag.AddFrameEx(u"APIC")->SetPayload(apic);
        // The cast relies on AddFrameEx creating the class that belongs to the ID; the same holds
        // for CHAP below.
        auto* ctoc = static_cast<TID3v2FrameCTOC*>(tag.AddFrameEx(u"CTOC"));
        ctoc->ElementID = u"toc";
        // Both bits set give the 3 in "CTOC=toc|3|".
        ctoc->SetFlagBits(true, true);
        for (int i = 1; i <= 2; ++i) {
            auto* chap = static_cast<TID3v2FrameCHAP*>(tag.AddFrameEx(u"CHAP"));
            // The first pass makes c1 from 0 to 500, the second c2 from 500 to 1000.
            chap->ElementID = u"c" + IntToStr(i);
            chap->StartTime = (i - 1) * 500;
            chap->EndTime = i * 500;
            chap->StartOffset = chap->EndOffset = 0xFFFFFFFF;
            // Added to the chapter's own list, so it appears inside the brackets and does not
            // clash with the tag's TIT2.
            chap->SubFrames->AddFrameEx(u"TIT2")->SetPayload(Utf16Text(u"Chapter " + IntToStr(i)));
            ASSERT_TRUE(ctoc->AddChapter(chap->ElementID));
        }
        // Has to follow the last change to a field: the chapter frames were filled through members
        // and not through SetPayload.
        tag.SetAllFrameDataStreams();
        tag.WriteVersion = version;
        ASSERT_EQ(tag.SaveToFile(file.Path()), id3v2Success);

        const std::string v = version == sfid3v23 ? "3" : "4";
        // Sorted as both dumps sort, and the same for both versions except for the first line.
        const std::string expected = "version=2." + v +
                                     "\n"
                                     "APIC=image/jpeg|3|c|8\n"
                                     "CHAP=c1|0|500|4294967295|4294967295|[TIT2=Chapter 1]\n"
                                     "CHAP=c2|500|1000|4294967295|4294967295|[TIT2=Chapter 2]\n"
                                     "COMM=eng:=Some comment\n"
                                     "CTOC=toc|3|c1,c2|[]\n"
                                     "TIT2=Written Title \xC3\xA9\xE2\x9C\x93\n"
                                     "TPE1=Our Artist\n";
        EXPECT_EQ(RunMutagen(kMutagenDump, file.Path()), expected) << v;

        // Starts at -1, so the check for 0 cannot pass unless the command has really set it.
        int status = -1;
        const std::string probe = RunCommand(
            "ffprobe -v error -show_entries format_tags=title,artist -of default=noprint_wrappers=1 " +
                ShellQuote(file.Path().string()) + " 2>/dev/null",
            &status);
        EXPECT_EQ(status, 0);
        EXPECT_NE(probe.find("TAG:title=Written Title \xC3\xA9\xE2\x9C\x93"), std::string::npos) << probe;
        EXPECT_NE(probe.find("TAG:artist=Our Artist"), std::string::npos) << probe;
        EXPECT_EQ(AudioFrameChecksums(file.Path()), audioBefore);

        // Our own reader agrees, and a second save in place changes nothing.
        TID3v2Tag back;
        ASSERT_EQ(back.LoadFromFile(file.Path()), id3v2Success);
        EXPECT_EQ(OurDump(back), expected);
        // Read between the two saves. WriteVersion is not set on this second tag, so equal bytes
        // also mean that the loaded version was kept.
        const auto bytes = ReadFileBytes(file.Path());
        back.SetAllFrameDataStreams();
        ASSERT_EQ(back.SaveToFile(file.Path()), id3v2Success);
        EXPECT_EQ(ReadFileBytes(file.Path()), bytes);
    }
}

TEST(ID3v2Interop, Version24TagsSavedAs23ReadBackInMutagen) {
    if (!ToolsPresent()) GTEST_SKIP() << "mutagen or ffmpeg missing";
    for (const char* name : {"id3v2/mutagen24.mp3", "id3v2/mutagen24_unsync.mp3"}) {
        TempCopy file(name);
        // The reference is mutagen's view before our save. Only its version line is replaced
        // later, so every frame has to survive the change of version.
        std::string before = RunMutagen(kMutagenDump, file.Path());
        TID3v2Tag tag;
        ASSERT_EQ(tag.LoadFromFile(file.Path()), id3v2Success);
        tag.SetAllFrameDataStreams();
        tag.WriteVersion = sfid3v23;
        ASSERT_EQ(tag.SaveToFile(file.Path()), id3v2Success);
        before.replace(0, before.find('\n'), "version=2.3");
        // The script joins values with "/", so a list of values and one text that already holds
        // the slashes print the same line.
        EXPECT_EQ(RunMutagen(kMutagenDump, file.Path()), before) << name;
        int status = -1;
        const std::string probe = RunCommand("ffprobe -v error -show_entries format_tags=title -of default=noprint_wrappers=1 " +
                                                 ShellQuote(file.Path().string()) + " 2>/dev/null",
                                             &status);
        EXPECT_NE(probe.find("TAG:title=Sine Caf\xC3\xA9"), std::string::npos) << probe;
    }
}

TEST(ID3v2Interop, Version23TagsSavedAs24ReadBackInMutagen) {
    if (!ToolsPresent()) GTEST_SKIP() << "mutagen or ffmpeg missing";
    // The last name covers the longest step, from a 2.2 tag straight to 2.4.
    for (const char* name : {"id3v2/mutagen23.mp3", "id3v2/mutagen23_unsync.mp3", "id3v2/v22.mp3"}) {
        TempCopy file(name);
        std::string before = RunMutagen(kMutagenDump, file.Path());
        TID3v2Tag tag;
        ASSERT_EQ(tag.LoadFromFile(file.Path()), id3v2Success);
        tag.SetAllFrameDataStreams();
        tag.WriteVersion = sfid3v24;
        ASSERT_EQ(tag.SaveToFile(file.Path()), id3v2Success);
        // Replaces up to the first newline and keeps it, so the frame lines stay as mutagen
        // printed them.
        before.replace(0, before.find('\n'), "version=2.4");
        EXPECT_EQ(RunMutagen(kMutagenDump, file.Path()), before) << name;
    }
}
