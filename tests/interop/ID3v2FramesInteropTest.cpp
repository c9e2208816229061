// ID3v2 frame payloads against mutagen: every frame kind mutagen writes reads
// back with the right fields through our accessors, and every frame kind we
// write reads back in mutagen with the fields we gave.
#include "platform/rtl/DateTime.h"
#include "platform/rtl/Text.h"
#include "support/TestSupport.h"
#include "taglib/id3ape/ID3v2.h"

#include <gtest/gtest.h>

#include <sstream>

using namespace testsupport;

namespace {

using Bytes = std::vector<std::uint8_t>;

// The picture of the fixtures (make.py).
Bytes FixturePicture() {
    // Gives 72 bytes: the eight of the PNG signature, then 0 to 63. The zeros and the CR LF pair
    // show up any reader that stops at a zero byte or alters line ends.
    Bytes out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    for (int i = 0; i < 64; ++i) out.push_back(static_cast<std::uint8_t>(i));
    return out;
}

// One JSON line per frame, sorted; the frames as stored (no translation).
const char* kMutagenDump = R"PY(
import json, sys
from mutagen.id3 import ID3

def describe(f):
    fid = f.FrameID
    if fid in ("TIPL", "TMCL"):
        return [fid, int(f.encoding), f.people]
    if fid == "TXXX":
        return [fid, int(f.encoding), f.desc, [str(t) for t in f.text]]
    if fid == "COMM":
        return [fid, int(f.encoding), f.lang, f.desc, [str(t) for t in f.text]]
    if fid == "USLT":
        return [fid, int(f.encoding), f.lang, f.desc, f.text]
    if fid == "WXXX":
        return [fid, int(f.encoding), f.desc, f.url]
    if fid.startswith("W"):
        return [fid, f.url]
    if fid == "APIC":
        return [fid, int(f.encoding), f.mime, int(f.type), f.desc, f.data.hex()]
    if fid == "POPM":
        return [fid, f.email, f.rating, getattr(f, "count", None)]
    if fid == "PCNT":
        return [fid, f.count]
    if fid == "UFID":
        return [fid, f.owner, f.data.hex()]
    if fid == "USER":
        return [fid, int(f.encoding), f.lang, f.text]
    if fid == "GEOB":
        return [fid, int(f.encoding), f.mime, f.filename, f.desc, f.data.hex()]
    if fid == "OWNE":
        return [fid, int(f.encoding), f.price, f.date, f.seller]
    if fid.startswith("T"):
        return [fid, int(f.encoding), [str(t) for t in f.text]]
    return [fid]

tags = ID3(sys.argv[1], translate=False)
print("version=2.%d" % tags.version[1])
for line in sorted(json.dumps(describe(f), ensure_ascii=False) for f in tags.values()):
    print(line)
)PY";

// Writes two lower-case digits per byte, high half first, to match what Python's bytes.hex()
// prints in the dump: {1, 2} becomes "0102" and 0xFF becomes "ff".
std::string Hex(const Bytes& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (auto b : bytes) {
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 15]);
    }
    return out;
}

bool MutagenPresent() { return ToolAvailable("/usr/bin/python3"); }

// Reads exactly three characters, so the code must be at least that long. Anything after the third
// is ignored.
TLanguageID Lang(const char* code) { return {std::uint8_t(code[0]), std::uint8_t(code[1]), std::uint8_t(code[2])}; }

// Turns literals into owned strings, so that comparing with Items() compares text and not
// pointers.
std::vector<std::u16string> Lines(std::initializer_list<const char16_t*> lines) {
    return std::vector<std::u16string>(lines.begin(), lines.end());
}

}  // namespace

TEST(ID3v2FramesInterop, FramesWrittenByMutagenReadBack) {
    if (!MutagenPresent()) GTEST_SKIP() << "mutagen missing";
    for (const char* name : {"id3v2frames/frames24.id3", "id3v2frames/frames23.id3"}) {
        SCOPED_TRACE(name);
        // Searches the whole path, folder included, so "24" may occur only in the name of the 2.4
        // fixture. The flag picks the expected value wherever the two versions differ.
        const bool v24 = std::string(name).find("24") != std::string::npos;
        TempCopy file(name);
        TID3v2Tag tag;
        // A failed ASSERT leaves the whole test function, so if the first fixture does not load,
        // the second is not tried.
        ASSERT_EQ(tag.LoadFromFile(file.Path()), id3v2Success);
        ASSERT_EQ(tag.MajorVersion, v24 ? 4 : 3);

        // Text in each encoding (2.3 holds encodings 0 and 1 only).
        EXPECT_EQ(tag.GetText(u"TIT2"), u"Latin Caf\u00e9");
        EXPECT_EQ(tag.GetText(u"TPE1"), u"\u03a9mega \u2713");
        EXPECT_EQ(tag.GetText(u"TALB"), u"\u0392eta Album");
        EXPECT_EQ(tag.GetText(u"TCOM"), u"\u00dcn\u00efcode Composer");
        TStringList values;
        ASSERT_TRUE(tag.GetTextMultiple(u"TPE2", values));
        // The 2.4 fixture gives three separate values. The 2.3 one gives a single string joined
        // with slashes, and the reader is expected to return it whole, not split it.
        EXPECT_EQ(values.Items(), v24 ? Lines({u"One", u"Two", u"Three"}) : Lines({u"One/Two/Three"}));
        EXPECT_EQ(tag.GetTime(u"TDRC"), EncodeDateTime(2024, 3, 5, 7, 8, 9, 0));

        // This variable is an out-parameter shared by several calls below, so each check of it has
        // to come right after its own call, before the next call overwrites it.
        std::u16string description;
        ASSERT_TRUE(tag.GetUserDefinedTextInformationMultiple(u"TXXX", description, values));
        EXPECT_EQ(description, u"MOOD");
        EXPECT_EQ(values.Items(), v24 ? Lines({u"calm", u"quiet"}) : Lines({u"calm/quiet"}));
        // The stored description is "MOOD", so finding it as "mood" with false means letter case
        // is ignored. The single-string form joins separate values with CR LF, while the 2.3 value
        // has nothing to join and keeps its slash.
        EXPECT_EQ(tag.GetUserDefinedTextInformation(u"mood", false), v24 ? u"calm\r\nquiet" : u"calm/quiet");

        TLanguageID language{};
        EXPECT_EQ(tag.GetContent(u"COMM", language, description), u"Kommentar \u00e4");
        EXPECT_EQ(language, Lang("deu"));
        EXPECT_EQ(description, u"note");
        // The bare line feed inside the lyrics is expected back as it is, not widened to CR LF.
        EXPECT_EQ(tag.GetLyrics(u"USLT", language, description), u"Line one\nLine two");
        EXPECT_EQ(language, Lang("eng"));
        EXPECT_EQ(description, u"lyr");

        EXPECT_EQ(tag.GetURL(u"WOAR"), u"http://example.com/artist");
        EXPECT_EQ(tag.GetUserDefinedURLLink(u"WXXX", description), u"http://example.com/shop");
        EXPECT_EQ(description, u"Shop \u2713");

        TMemoryStream picture;
        std::u16string mime;
        // Starts at a value that no picture type byte can give, so the check for 3, the front
        // cover, proves that the call filled it in.
        int type = -1;
        ASSERT_TRUE(tag.GetCoverPictureStream(u"APIC", picture, mime, description, type));
        EXPECT_EQ(picture.Bytes(), FixturePicture());
        EXPECT_EQ(mime, u"image/png");
        EXPECT_EQ(description, u"Front \u2713");
        EXPECT_EQ(type, 3);

        std::u16string email;
        std::uint8_t rating = 0;
        std::uint32_t counter = 0;
        // This accessor takes the frame that FrameExists found, where the others here take an
        // identifier. A rating of 196 would turn negative if read as a signed byte, and 1234567 is
        // 0x12D687, so the counter needs three bytes read high byte first.
        ASSERT_TRUE(tag.GetPopularimeter(tag.FrameExists(u"POPM"), email, rating, counter));
        EXPECT_EQ(email, u"rater@example.com");
        EXPECT_EQ(rating, 196);
        EXPECT_EQ(counter, 1234567u);
        EXPECT_EQ(tag.GetPlayCount(u"PCNT"), 42u);

        std::u16string owner;
        EXPECT_EQ(tag.GetUFID(u"UFID", owner), u"abc-123");
        EXPECT_EQ(owner, u"http://musicbrainz.org");

        // Each pair comes back as one "key=value" item. The list still holds the TXXX values from
        // above, so the call must replace its content and not append to it.
        ASSERT_TRUE(tag.GetListFrame(u"TIPL", values));
        EXPECT_EQ(values.Items(), Lines({u"producer=P. Person", u"mix=M. Mixer"}));
        ASSERT_TRUE(tag.GetListFrame(u"TMCL", values));
        EXPECT_EQ(values.Items(), Lines({u"guitar=G. Player"}));

        EXPECT_EQ(tag.GetUSER(u"USER", language), u"Terms \u2713");
        EXPECT_EQ(language, Lang("eng"));

        std::u16string file_name;
        // The parentheses round the expected bytes are needed: braces do not shield commas from
        // the preprocessor, which would otherwise see extra macro arguments.
        EXPECT_EQ(tag.GetGEOB(u"GEOB", mime, file_name, description), (Bytes{0, 1, 2, 0xFF}));
        EXPECT_EQ(mime, u"application/octet-stream");
        EXPECT_EQ(file_name, u"data.bin");
        EXPECT_EQ(description, u"Object \u2713");

        std::u16string price, date, seller;
        // With a string for the date, the call returns the eight digits as text. The next test
        // passes a TDateTime instead and gets a decoded date.
        ASSERT_TRUE(tag.GetOWNE(u"OWNE", price, date, seller));
        EXPECT_EQ(price, u"USD9.99");
        EXPECT_EQ(date, u"20240305");
        EXPECT_EQ(seller, u"Shop \u2713");

        std::uint16_t start = 0, length = 0;
        EXPECT_EQ(tag.GetAENC(u"AENC", owner, start, length), (Bytes{5, 6}));
        EXPECT_EQ(owner, u"owner@example.com");
        EXPECT_EQ(start, 16);
        EXPECT_EQ(length, 32);

        // The accented letter checks that the bytes of the packet are decoded into text and not
        // copied over one by one.
        EXPECT_EQ(tag.GetXMP(u"PRIV"), u"<x:xmpmeta>\u00e9</x:xmpmeta>");

        // Every frame of the fixture passes the frame check.
        for (int i = 0; i < static_cast<int>(tag.FrameCount()); ++i)
            EXPECT_TRUE(tag.CheckValidFrame(i).Empty()) << U8(FrameIDToString(tag.Frame(i)->ID));
    }
}

// Runs six passes, two versions by three encodings. Each builds a fresh tag, saves it, compares
// mutagen's view of the file as one string, then loads the file again with our reader.
TEST(ID3v2FramesInterop, FramesWeWriteReadBackInMutagen) {
    if (!MutagenPresent()) GTEST_SKIP() << "mutagen missing";
    // Holds 0xFF followed by 0xE0, which looks like an MPEG sync and is the kind of pair that
    // ID3v2 unsynchronisation rewrites, so the picture must survive that as well as its zero byte.
    const Bytes picture = {0xFF, 0xD8, 0xFF, 0xE0, 0, 0x10, 0xFF, 0xD9};
    for (TID3v2SaveVersion version : {sfid3v23, sfid3v24}) {
        for (TID3v2TextEncoding encoding : {teUnicode, teUTF8, teANSI}) {
            const bool v24 = version == sfid3v24;
            SCOPED_TRACE("version 2." + std::string(v24 ? "4" : "3") + ", encoding " + std::to_string(encoding));
            // The ANSI code page cannot hold every character.
            const std::u16string extra = encoding == teANSI ? u"\u00e9" : u"\u00e9 \u2713";
            // The dump is printed with ensure_ascii off, so accented letters arrive as raw UTF-8
            // and not as JSON escapes.
            const std::string extra8 = U8(extra);
            // 2.3 holds UTF-8 frames as UTF-16.
            const int written = encoding == teUnicode ? 1 : encoding == teANSI ? 0 : v24 ? 3 : 1;
            // This digit goes into the expected lines of frames whose encoding the test chooses.
            // For teUTF8 it is 3 in a 2.4 tag and 1 in a 2.3 tag. USER, GEOB and OWNE are given no
            // encoding and are expected as 1 in all six passes.
            const std::string enc = std::to_string(written);

            TempDir dir;
            const auto path = dir / "tag.id3";
            TID3v2Tag tag;
            // The picture setter has no encoding parameter, so the choice is made on the tag
            // before the APIC frame is filled.
            tag.APICTextEncodingToWrite = encoding;
            ASSERT_TRUE(tag.SetText(u"TIT2", u"Title " + extra, encoding));
            // The dump is expected to list two values in both versions, so a 2.3 save has to keep
            // them apart and not join them with a slash as the 2.3 fixture does.
            ASSERT_TRUE(tag.SetTextMultiple(u"TPE1", TStringList{u"A " + extra, u"B"}, encoding));
            ASSERT_TRUE(tag.SetTXXXByDescriptionMultiple(u"MOOD " + extra, TStringList{u"calm", u"quiet"}, encoding));
            ASSERT_TRUE(tag.SetContent(u"COMM", u"Comment " + extra, Lang("eng"), u"d", encoding));
            ASSERT_TRUE(tag.SetContent(u"USLT", u"Line 1\r\nLine 2", Lang("deu"), u"", encoding));
            ASSERT_TRUE(tag.SetURL(u"WOAR", u"http://example.com/artist"));
            ASSERT_TRUE(tag.SetUserDefinedURLLinkByDescription(u"Shop " + extra, u"http://example.com/shop", encoding));
            TMemoryStream pictureStream(picture);
            ASSERT_TRUE(tag.SetCoverPictureFromStream(tag.AddFrame(u"APIC"), u"Cover " + extra, pictureStream,
                                                      u"image/jpeg", 3));
            ASSERT_TRUE(tag.SetPopularimeter(tag.AddFrame(u"POPM"), u"me@example.com", 128, 77));
            ASSERT_TRUE(tag.SetPlayCount(u"PCNT", 1234));
            ASSERT_TRUE(tag.SetUFID(u"UFID", u"http://musicbrainz.org", u"id-42"));
            // The part before the equals sign becomes the role and the rest the name, so "mix=M"
            // shows up in mutagen as the pair "mix" and "M".
            ASSERT_TRUE(tag.SetListFrame(u"TIPL", TStringList{u"producer=P " + extra, u"mix=M"}, encoding));
            ASSERT_TRUE(tag.SetUSER(u"USER", Lang("eng"), u"Terms \u2713"));
            ASSERT_TRUE(tag.SetGEOB(u"GEOB", u"text/plain", u"f\u2713.txt", u"Obj \u2713", Bytes{1, 2}));
            // A year below 1000 checks the zero padding: the stored date must have eight digits,
            // "09870605".
            ASSERT_TRUE(tag.SetOWNE(u"OWNE", u"EUR1", EncodeDate(987, 6, 5), u"Seller \u2713"));
            // Set after all the frames are filled, so whatever depends on the version, such as
            // turning UTF-8 text into UTF-16 for 2.3, can only be settled from here on.
            tag.WriteVersion = version;
            ASSERT_EQ(tag.SaveToFile(path), id3v2Success);

            // The script sorts its lines, so these follow the order of the identifiers and not the
            // order of the calls above. A new frame needs its line at its sorted place, and a
            // frame that is missing or extra fails the comparison.
            const std::string expected =
                "version=2." + std::string(v24 ? "4" : "3") + "\n" +
                "[\"APIC\", " + enc + ", \"image/jpeg\", 3, \"Cover " + extra8 + "\", \"" + Hex(picture) + "\"]\n" +
                "[\"COMM\", " + enc + ", \"eng\", \"d\", [\"Comment " + extra8 + "\"]]\n" +
                "[\"GEOB\", 1, \"text/plain\", \"f\u2713.txt\", \"Obj \u2713\", \"0102\"]\n" +
                "[\"OWNE\", 1, \"EUR1\", \"09870605\", \"Seller \u2713\"]\n" +
                "[\"PCNT\", 1234]\n" +
                "[\"POPM\", \"me@example.com\", 128, 77]\n" +
                "[\"TIPL\", " + enc + ", [[\"producer\", \"P " + extra8 + "\"], [\"mix\", \"M\"]]]\n" +
                "[\"TIT2\", " + enc + ", [\"Title " + extra8 + "\"]]\n" +
                "[\"TPE1\", " + enc + ", [\"A " + extra8 + "\", \"B\"]]\n" +
                "[\"TXXX\", " + enc + ", \"MOOD " + extra8 + "\", [\"calm\", \"quiet\"]]\n" +
                "[\"UFID\", \"http://musicbrainz.org\", \"" + Hex(Bytes{'i', 'd', '-', '4', '2'}) + "\"]\n" +
                "[\"USER\", 1, \"eng\", \"Terms \u2713\"]\n" +
                "[\"USLT\", " + enc + ", \"deu\", \"\", \"Line 1\\r\\nLine 2\"]\n" +
                "[\"WOAR\", \"http://example.com/artist\"]\n" +
                "[\"WXXX\", " + enc + ", \"Shop " + extra8 + "\", \"http://example.com/shop\"]\n";
            EXPECT_EQ(RunMutagen(kMutagenDump, path), expected);

            // Our own reader agrees with what mutagen saw.
            TID3v2Tag back;
            ASSERT_EQ(back.LoadFromFile(path), id3v2Success);
            EXPECT_EQ(back.GetText(u"TIT2"), u"Title " + extra);
            std::u16string description;
            EXPECT_EQ(back.GetUserDefinedURLLink(u"WXXX", description), u"http://example.com/shop");
            EXPECT_EQ(description, u"Shop " + extra);
            TDateTime when = 0;
            std::u16string price, seller;
            // The TDateTime argument makes the reader parse "09870605" back into a date, closing
            // the round trip for the padded year.
            ASSERT_TRUE(back.GetOWNE(u"OWNE", price, when, seller));
            EXPECT_EQ(when, EncodeDate(987, 6, 5));
            EXPECT_EQ(seller, u"Seller \u2713");
        }
    }
}

TEST(ID3v2FramesInterop, TextInEveryEncodingReadsBackInMutagen) {
    if (!MutagenPresent()) GTEST_SKIP() << "mutagen missing";
    // Encodings 2 and 3 written by hand (2.4 only), next to our setters' 0 and 1.
    TempDir dir;
    const auto path = dir / "tag.id3";
    TID3v2Tag tag;
    // The first byte is the encoding, 0 for Latin-1, in which 0xE9 is the accented e. The last
    // zero ends the string and must not appear in the text read back.
    tag.AddFrameEx(u"TIT2")->SetPayload(Bytes{0, 'C', 'a', 'f', 0xE9, 0});
    ASSERT_TRUE(tag.SetText(u"TPE1", u"\u03a9 \u2713", teUnicode));
    // Encoding 2 is big-endian UTF-16 without a byte order mark, so the capital beta, U+0392, is
    // stored as 03 92.
    const Bytes be = StringToUtf16BEBytes(u"\u0392eta");
    Bytes talb = {2};
    talb.insert(talb.end(), be.begin(), be.end());
    // Characters are two bytes wide here, so the terminator is two zero bytes.
    talb.insert(talb.end(), {0, 0});
    tag.AddFrameEx(u"TALB")->SetPayload(talb);
    // The note sign lies above U+FFFF: two UTF-16 units in memory but one four-byte UTF-8 sequence
    // in the file. Converting each unit by itself would fail the comparison.
    ASSERT_TRUE(tag.SetText(u"TCOM", u"\U0001F3B5 \u00fc", teUTF8));
    tag.WriteVersion = sfid3v24;
    ASSERT_EQ(tag.SaveToFile(path), id3v2Success);
    EXPECT_EQ(RunMutagen(kMutagenDump, path),
              "version=2.4\n"
              "[\"TALB\", 2, [\"\u0392eta\"]]\n"
              "[\"TCOM\", 3, [\"\U0001F3B5 \u00fc\"]]\n"
              "[\"TIT2\", 0, [\"Caf\u00e9\"]]\n"
              "[\"TPE1\", 1, [\"\u03a9 \u2713\"]]\n");
    // Reads the hand-made payloads with our own reader too, so encodings 0, 2 and 3 are checked
    // from both sides.
    TID3v2Tag back;
    ASSERT_EQ(back.LoadFromFile(path), id3v2Success);
    EXPECT_EQ(back.GetText(u"TALB"), u"\u0392eta");
    EXPECT_EQ(back.GetText(u"TCOM"), u"\U0001F3B5 \u00fc");
    EXPECT_EQ(back.GetText(u"TIT2"), u"Caf\u00e9");
}
