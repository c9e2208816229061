/*
 * These tests open small WMA fixtures through TAsfMetadataEditor and check what it lists, which
 * changes it accepts and what Flush leaves on disk. Tests that save work on a TempCopy, then
 * reopen the path with a new editor, so the result is read from the file and not from memory. The
 * helpers turn attribute values into comparable numbers or read header fields straight from the
 * raw bytes, independently of the editor. Further tests feed damaged headers and picture blocks
 * that must be refused, and compare indexed views with the plain list. The last one exercises name
 * decoding on TAsfRecordView alone, without a file.
 */
#include "platform/asf/MetadataEditor.h"

#include "platform/rtl/ByteCursor.h"
#include "platform/rtl/Text.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

using namespace testsupport;

namespace {

// Collects the list of stream 0 by asking for the count and then for each index below it. A failed
// read is reported but does not stop the loop, so the entry stays default-constructed and later
// indices keep their positions.
std::vector<TWMAttribute> Attributes(const TAsfMetadataEditor& editor) {
    std::uint16_t count = 0;
    EXPECT_TRUE(editor.GetAttributeCount(0, count));
    std::vector<TWMAttribute> out(count);
    for (std::uint16_t i = 0; i < count; ++i) EXPECT_TRUE(editor.GetAttributeByIndex(0, i, out[i]));
    return out;
}

// Gives the first entry with that name, or null when there is none. The pointer goes into the
// caller's vector, so that vector must outlive it and must not be resized meanwhile.
const TWMAttribute* Find(const std::vector<TWMAttribute>& list, std::u16string_view name) {
    for (const auto& a : list)
        if (a.Name == name) return &a;
    return nullptr;
}

// Reads the whole value as one little-endian integer whose width is the value's own size, so the
// same helper serves WORD, DWORD, QWORD and the four-byte BOOL.
std::uint64_t Number(const TWMAttribute& a) {
    TByteCursor c(a.Value);
    return c.ULE(a.Value.size());
}

// Appends one zero UTF-16 unit, because string values carry their terminator: "x" becomes four
// bytes, and "image/png" becomes 9 * 2 + 2 = 20.
std::vector<std::uint8_t> Utf16Z(std::u16string_view text) {
    auto b = StringToUtf16LEBytes(text);
    b.push_back(0);
    b.push_back(0);
    return b;
}

// The ASF header object opens with a 16-byte GUID, and its 64-bit size follows at offset 16.
std::uint64_t HeaderSize(const std::filesystem::path& p) {
    const auto bytes = ReadFileBytes(p);
    return TByteCursor(bytes).U64LEAt(16);
}

// The parser gets exactly the bytes the header declares as its own, without the audio data behind
// them.
std::uint64_t FilePropertiesSizeField(const std::filesystem::path& p) {
    const auto bytes = ReadFileBytes(p);
    TAsfHeader h;
    h.Parse(std::span(bytes).first(static_cast<std::size_t>(TByteCursor(bytes).U64LEAt(16))));
    return h.FileSizeField;
}

}  // namespace

TEST(AsfMetadataEditor, ReportsTechnicalAndStoredAttributes) {
    TempCopy file("wma/mutagen.wma");
    TAsfMetadataEditor editor;
    ASSERT_TRUE(editor.Open(file.Path())) << editor.LastError();
    const auto list = Attributes(editor);

    ASSERT_NE(Find(list, u"Duration"), nullptr);
    // Duration counts units of 100 nanoseconds, so dividing by 1e7 gives seconds; about 5,000,000
    // is expected for this half-second file.
    EXPECT_NEAR(static_cast<double>(Number(*Find(list, u"Duration"))) / 1e7, 0.5, 0.1);
    EXPECT_EQ(Number(*Find(list, u"HasAudio")), 1u);
    EXPECT_EQ(Number(*Find(list, u"HasVideo")), 0u);
    // The file's own size field, which mutagen leaves as ffmpeg wrote it.
    EXPECT_GT(Number(*Find(list, u"FileSize")), 0u);
    EXPECT_GT(Number(*Find(list, u"Bitrate")), 0u);

    // Every on-disk type arrives as the runtime's type, BOOL as four bytes.
    struct Case { std::u16string_view name; WMT_ATTR_DATATYPE type; std::size_t size; std::uint64_t value; };
    const Case cases[] = {
        {u"WM/SharedUserRating", WMT_TYPE_DWORD, 4, 50},
        {u"WM/Playcount", WMT_TYPE_QWORD, 8, 1234567890123ULL},
        {u"WM/BeatsPerMinute", WMT_TYPE_WORD, 2, 120},
        {u"IsVBRFlag", WMT_TYPE_BOOL, 4, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(U8(c.name));
        const TWMAttribute* a = Find(list, c.name);
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->Type, c.type);
        EXPECT_EQ(a->Value.size(), c.size);
        EXPECT_EQ(Number(*a), c.value);
    }
    const TWMAttribute* guid = Find(list, u"WM/MediaClassPrimaryID");
    ASSERT_NE(guid, nullptr);
    EXPECT_EQ(guid->Type, WMT_TYPE_GUID);
    EXPECT_EQ(guid->Value.size(), 16u);
    const TWMAttribute* lyrics = Find(list, u"WM/Lyrics");
    ASSERT_NE(lyrics, nullptr);
    EXPECT_EQ(lyrics->Language, 1);
    // The terminator is part of the value. Building a u16string from a literal drops it, so it has
    // to be added back for the comparison.
    EXPECT_EQ(Utf16LEBytesToString(lyrics->Value), std::u16string(u"Les paroles") + u'\0');
    EXPECT_EQ(Utf16LEBytesToString(Find(list, u"Title")->Value), std::u16string(u"Mutagen Title") + u'\0');

    std::u16string name, description;
    ASSERT_TRUE(editor.GetCodecInfo(0, name, description));
    EXPECT_FALSE(name.empty());
    // Taking them hands out the same texts once; an index past the list gives nothing.
    std::u16string takenName, takenDescription;
    ASSERT_TRUE(editor.TakeCodecInfo(0, takenName, takenDescription));
    EXPECT_EQ(takenName, name);
    EXPECT_EQ(takenDescription, description);
    // The list's size is the first index past its end, the smallest one that must fail.
    EXPECT_FALSE(editor.TakeCodecInfo(static_cast<std::uint32_t>(editor.Header().Codecs.size()), takenName, takenDescription));
    EXPECT_EQ(editor.GetAttributeIndices(0xFFFF, u"WM/Picture").size(), 2u);
}

TEST(AsfMetadataEditor, PicturesConvertBetweenFileAndRuntimeForm) {
    TempCopy file("wma/mutagen.wma");
    TAsfMetadataEditor editor;
    ASSERT_TRUE(editor.Open(file.Path()));
    // These pointers refer to elements of the list below, so the list must stay unchanged while
    // they are used.
    std::vector<const TWMAttribute*> pictures;
    const auto list = Attributes(editor);
    for (const auto& a : list)
        if (a.Name == u"WM/Picture") pictures.push_back(&a);
    ASSERT_EQ(pictures.size(), 2u);
    // The large one (only the Metadata Library holds it) last.
    if (pictures[0]->Value.size() > pictures[1]->Value.size()) std::swap(pictures[0], pictures[1]);
    // The runtime's block: MIME address, type, description address, length, data address.
    TByteCursor c(pictures[1]->Value);
    // The fixed fields take 4 + 1 + 4 + 4 + 4 = 17 bytes, so the MIME text, placed right behind
    // them, starts at offset 17. Addresses here are offsets from the start of the block.
    EXPECT_EQ(c.U32LE(), 17u);
    EXPECT_EQ(c.U8(), 4);
    const std::uint32_t descriptionAt = c.U32LE();
    EXPECT_EQ(c.U32LE(), 70008u);
    const std::uint32_t dataAt = c.U32LE();
    // The description follows the terminated MIME text: 17 + 20 = 37.
    EXPECT_EQ(descriptionAt, 17u + Utf16Z(u"image/png").size());
    // The picture data closes the block, with nothing after it. Its first byte, 0x89, is the start
    // of the PNG signature.
    EXPECT_EQ(dataAt + 70008u, pictures[1]->Value.size());
    EXPECT_EQ(pictures[1]->Value[dataAt], 0x89);

    // And back: the file form is what mutagen wrote.
    const auto fileForm = WMPictureToFile(pictures[1]->Value);
    EXPECT_EQ(WMPictureFromFile(fileForm), pictures[1]->Value);
    // The file form has no addresses: one byte of type, four of length, both terminated texts,
    // then the data. That is 5 + 20 + 10 + 70008 = 70043 bytes, 12 fewer than the runtime form
    // with its three addresses.
    EXPECT_EQ(fileForm.size(), 5 + Utf16Z(u"image/png").size() + Utf16Z(u"back").size() + 70008u);
}

TEST(AsfMetadataEditor, TechnicalAttributesAndBadValuesAreRefused) {
    TempCopy file("wma/plain.wma");
    TAsfMetadataEditor editor;
    ASSERT_TRUE(editor.Open(file.Path()));
    std::uint16_t index = 0;
    const auto value = Utf16Z(u"x");
    EXPECT_FALSE(editor.AddAttribute(0, u"Duration", index, WMT_TYPE_STRING, 0, value));
    EXPECT_FALSE(editor.AddAttribute(0, u"", index, WMT_TYPE_STRING, 0, value));
    EXPECT_FALSE(editor.AddAttribute(0, u"X", index, WMT_TYPE_UNKNOWN, 0, value));
    // A DWORD needs exactly four bytes; three are refused although the name and type are
    // acceptable.
    EXPECT_FALSE(editor.AddAttribute(0, u"X", index, WMT_TYPE_DWORD, 0, std::vector<std::uint8_t>{1, 2, 3}));
    // Read as the runtime's block, this declares 0xFFFF = 65535 bytes of data at address 0, while
    // the whole block is only 19 bytes long.
    const std::uint8_t badPicture[] = {0, 0, 0, 0, 3, 0, 0, 0, 0, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_FALSE(editor.AddAttribute(0, u"WM/Picture", index, WMT_TYPE_BINARY, 0, badPicture));
    EXPECT_FALSE(editor.DeleteAttribute(0, 0));  // Duration comes first
    std::uint16_t count = 0;
    ASSERT_TRUE(editor.GetAttributeCount(0, count));
    // Valid indices run from 0 to count - 1, so count itself is the first one out of range.
    EXPECT_FALSE(editor.DeleteAttribute(0, count));
}

TEST(AsfMetadataEditor, FlushWritesInPlaceWhenThePaddingTakesIt) {
    TempCopy file("wma/plain.wma");
    // First save: the file has no padding, so the header is rewritten with some.
    {
        // The inner scope ends this editor before the file is measured and opened again.
        TAsfMetadataEditor editor;
        ASSERT_TRUE(editor.Open(file.Path()));
        std::uint16_t index = 0;
        ASSERT_TRUE(editor.AddAttribute(0, u"WM/Composer", index, WMT_TYPE_STRING, 0, Utf16Z(u"First")));
        ASSERT_TRUE(editor.Flush()) << editor.LastError();
    }
    // Size and header length after the first save are the baseline for the second one.
    const auto size = std::filesystem::file_size(file.Path());
    const auto header = HeaderSize(file.Path());
    // The size stored in the File Properties object has to follow the rewrite, or it would
    // disagree with the real file length.
    EXPECT_EQ(FilePropertiesSizeField(file.Path()), size);
    // Second save: small growth fits the padding; the audio stays where it was.
    TAsfMetadataEditor editor;
    ASSERT_TRUE(editor.Open(file.Path()));
    std::uint16_t index = 0;
    const std::uint32_t dword = 7;
    // The value is passed as the integer's bytes in memory, which match the expected little-endian
    // form on a little-endian host.
    ASSERT_TRUE(editor.AddAttribute(0, u"WM/Counter", index, WMT_TYPE_DWORD, 0,
                                    std::span(reinterpret_cast<const std::uint8_t*>(&dword), 4)));
    ASSERT_TRUE(editor.AddAttribute(0, u"WM/Flag", index, WMT_TYPE_BOOL, 2, std::vector<std::uint8_t>{1, 0, 0, 0}));
    ASSERT_TRUE(editor.Flush()) << editor.LastError();
    // Neither the file nor the header may change length: the new records take their room from the
    // padding, so whatever follows the header keeps its offset.
    EXPECT_EQ(std::filesystem::file_size(file.Path()), size);
    EXPECT_EQ(HeaderSize(file.Path()), header);

    TAsfMetadataEditor again;
    ASSERT_TRUE(again.Open(file.Path()));
    const auto list = Attributes(again);
    ASSERT_NE(Find(list, u"WM/Composer"), nullptr);
    ASSERT_NE(Find(list, u"WM/Counter"), nullptr);
    EXPECT_EQ(Number(*Find(list, u"WM/Counter")), 7u);
    // A language-tagged BOOL goes to the Metadata Library (two bytes on disk)
    // and comes back as four.
    const TWMAttribute* flag = Find(list, u"WM/Flag");
    ASSERT_NE(flag, nullptr);
    EXPECT_EQ(flag->Type, WMT_TYPE_BOOL);
    EXPECT_EQ(flag->Language, 2);
    EXPECT_EQ(flag->Value, (std::vector<std::uint8_t>{1, 0, 0, 0}));
}

TEST(AsfMetadataEditor, HostileHeadersAreRefusedWithoutCrashing) {
    const auto good = ReadFileBytes(FixturePath("wma/mutagen.wma"));
    const std::uint64_t headerSize = TByteCursor(good).U64LEAt(16);
    // Overwrites bytes at an offset in a fresh copy, so the cases do not affect one another and
    // the length stays that of the good file.
    auto patched = [&](std::size_t at, std::vector<std::uint8_t> bytes) {
        auto copy = good;
        std::copy(bytes.begin(), bytes.end(), copy.begin() + static_cast<std::ptrdiff_t>(at));
        return copy;
    };
    auto le64 = [](std::uint64_t v) { TByteBuilder b; b.U64LE(v); return b.Release(); };
    struct Case { const char* name; std::vector<std::uint8_t> bytes; };
    // The header's fixed part is 16 + 8 + 4 + 2 = 30 bytes, so the first object starts at 30 and
    // its size field lies at 30 + 16 = 46. A size of zero matters because a walk that advances by
    // the object size would never move on.
    std::vector<Case> cases = {
        {"empty", {}},
        {"header only", std::vector<std::uint8_t>(good.begin(), good.begin() + 30)},
        {"header size beyond the file", patched(16, le64(good.size() + 1))},
        {"header size below its own fields", patched(16, le64(10))},
        {"first object size beyond the header", patched(30 + 16, le64(headerSize))},
        {"first object size zero", patched(30 + 16, le64(0))},
        {"truncated in the middle", std::vector<std::uint8_t>(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(headerSize / 2))},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempCopy file("hostile.wma", c.bytes);
        TAsfMetadataEditor editor;
        EXPECT_FALSE(editor.Open(file.Path()));
        // After a failed Open the editor must also refuse to list and to save, and the file must
        // keep its exact bytes.
        std::uint16_t count = 0;
        EXPECT_FALSE(editor.GetAttributeCount(0, count));
        EXPECT_FALSE(editor.Flush());
        EXPECT_EQ(ReadFileBytes(file.Path()), c.bytes);
    }
    // Every truncation of the header fails cleanly.
    for (std::size_t n = 0; n < headerSize; n += 97) {
        TempCopy file("cut.wma", std::vector<std::uint8_t>(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(n)));
        TAsfMetadataEditor editor;
        EXPECT_FALSE(editor.Open(file.Path())) << n;
    }
}

TEST(AsfMetadataEditor, PictureValuesWithLyingLengthsAreRefused) {
    // Type 3, a declared length of 255, the MIME text "a", an empty description, and then only two
    // bytes of data.
    const std::vector<std::uint8_t> shortData = {3, 0xFF, 0, 0, 0, 'a', 0, 0, 0, 0, 0, 1, 2};
    EXPECT_THROW(WMPictureFromFile(shortData), EReadError);
    // The MIME text "ab" runs to the end of the block without a zero unit to close it.
    const std::vector<std::uint8_t> unterminated = {3, 0, 0, 0, 0, 'a', 0, 'b', 0};
    EXPECT_THROW(WMPictureFromFile(unterminated), EReadError);
    // Sixteen bytes are one short of the 17 that the runtime's fixed fields need.
    EXPECT_THROW(WMPictureToFile(std::vector<std::uint8_t>(16, 0)), EReadError);
}

TEST(AsfMetadataEditor, ReadingAndEditingListTheSameAttributes) {
    TempCopy file("wma/mutagen.wma");
    // An ASSERT inside this lambda leaves only the lambda. Checking the sizes first keeps b[i] in
    // range.
    auto same = [](const std::vector<TWMAttribute>& a, const std::vector<TWMAttribute>& b) {
        ASSERT_EQ(a.size(), b.size());
        for (std::size_t i = 0; i < a.size(); ++i) {
            SCOPED_TRACE(U8(a[i].Name));
            EXPECT_EQ(a[i].Name, b[i].Name);
            EXPECT_EQ(a[i].Type, b[i].Type);
            EXPECT_EQ(a[i].Language, b[i].Language);
            EXPECT_EQ(a[i].Value, b[i].Value);
        }
    };
    TAsfMetadataEditor editor;
    ASSERT_TRUE(editor.Open(file.Path()));
    const auto read = Attributes(editor);
    ASSERT_GT(read.size(), 9u);

    // The views hand out the same values, a picture in the file's form.
    for (std::uint16_t i = 0; i < read.size(); ++i) {
        TWMAttributeView view;
        ASSERT_TRUE(editor.GetAttributeView(0, i, view));
        EXPECT_EQ(view.Name, read[i].Name);
        EXPECT_EQ(view.Type, read[i].Type);
        EXPECT_EQ(view.Language, read[i].Language);
        const std::vector<std::uint8_t> value(view.Value.begin(), view.Value.end());
        // A view flagged FilePicture holds the file's form, so it is converted before being
        // compared with the runtime form from the list.
        EXPECT_EQ(view.FilePicture ? WMPictureFromFile(value) : value, read[i].Value) << i;
    }
    TWMAttributeView beyond;
    EXPECT_FALSE(editor.GetAttributeView(0, static_cast<std::uint16_t>(read.size()), beyond));

    // A refused change parses the records for editing: the list stays as it was.
    EXPECT_FALSE(editor.DeleteAttribute(0, static_cast<std::uint16_t>(read.size())));
    same(read, Attributes(editor));

    // An open stream, wherever it stands, gives the same as the name.
    TFileStream stream(file.Path(), TFileMode::fmOpenRead);
    // Position 100 lies away from the start, so Open would misread the header if it began at the
    // stream's current position.
    stream.SetPosition(100);
    TAsfMetadataEditor fromStream;
    // The path goes in beside the stream because Flush later saves to it.
    ASSERT_TRUE(fromStream.Open(stream, file.Path()));
    same(read, Attributes(fromStream));
    // ...and saves to that name.
    std::uint16_t index = 0;
    ASSERT_TRUE(fromStream.AddAttribute(0, u"WM/Mood", index, WMT_TYPE_STRING, 0, Utf16Z(u"Calm")));
    ASSERT_TRUE(fromStream.Flush());
    TAsfMetadataEditor back;
    ASSERT_TRUE(back.Open(file.Path()));
    EXPECT_EQ(back.GetAttributeIndices(0, u"WM/Mood").size(), 1u);
}

TEST(AsfMetadataEditor, ViewsAreTheSameInAnyOrderOfAsking) {
    TempCopy file("wma/mutagen.wma");
    TAsfMetadataEditor editor;
    ASSERT_TRUE(editor.Open(file.Path()));
    const auto read = Attributes(editor);
    // Nine technical attributes come first, so more than nine guarantees a stored one and keeps
    // the fixed indices below valid.
    ASSERT_GT(read.size(), 9u);
    const auto count = static_cast<std::uint16_t>(read.size());
    // Attribute i of stream 0 is the one the list in order gave.
    auto check = [&](std::uint16_t i) {
        TWMAttributeView view;
        ASSERT_TRUE(editor.GetAttributeView(0, i, view));
        EXPECT_EQ(view.Name, read[i].Name) << i;
        const std::vector<std::uint8_t> value(view.Value.begin(), view.Value.end());
        EXPECT_EQ(view.FilePicture ? WMPictureFromFile(value) : value, read[i].Value) << i;
    };
    // Backwards, forwards with gaps, twice the same, and the whole list of
    // any stream between two of stream 0.
    for (std::uint16_t i = count; i-- > 0;) check(i);
    for (std::uint16_t i = 0; i < count; i += 3) check(i);
    check(5);
    check(5);
    check(4);
    std::uint16_t any = 0;
    ASSERT_TRUE(editor.GetAttributeCount(0xFFFF, any));
    std::vector<std::u16string> anyNames;
    for (std::uint16_t i = 0; i < any; ++i) {
        TWMAttributeView view;
        ASSERT_TRUE(editor.GetAttributeView(0xFFFF, i, view));
        anyNames.push_back(view.Name);
        // Asks stream 0 from its end while the other list moves forward, so consecutive requests
        // alternate both stream and direction. With a count of 20, i = 0 checks 19 and i = 1
        // checks 18; the remainder keeps the index in range.
        check(static_cast<std::uint16_t>(count - 1 - i % count));
    }
    // Stream 0xFFFF has no technical attributes: its list is the stored one.
    ASSERT_EQ(anyNames.size() + 9, read.size());
    // Entry i of the 0xFFFF list matches entry i + 9 of stream 0, past the technical ones.
    for (std::size_t i = 0; i < anyNames.size(); ++i) EXPECT_EQ(anyNames[i], read[i + 9].Name);
    TWMAttributeView beyond;
    EXPECT_FALSE(editor.GetAttributeView(0, count, beyond));
    EXPECT_FALSE(editor.GetAttributeView(0xFFFF, any, beyond));
    // Refused requests must not disturb later valid ones.
    check(0);
    // A stream without attributes has none, asked after the others.
    EXPECT_FALSE(editor.GetAttributeView(3, 0, beyond));
    check(static_cast<std::uint16_t>(count - 1));
}

TEST(AsfRecordView, NamesDecodeWithoutTheirClosingZeros) {
    // Zeros at the end are left out, zeros inside stay; an odd last byte is
    // not a unit; the room of the string is reused from one name to the next.
    struct TCase {
        std::vector<std::uint8_t> Bytes;
        std::u16string Name;
    };
    // Trimming works on whole units, not bytes: {0, 1, 0, 0, 1} gives U+0100, whose low byte is
    // zero, then drops a zero unit and the odd byte. The surrogate pair D83C DFB5 passes through
    // as two units. The "a\0b" case states its length, since the literal alone would end at the
    // inner zero.
    const TCase cases[] = {
        {{}, u""},
        {{0, 0}, u""},
        {{0, 0, 0, 0}, u""},
        {{'A', 0, 0, 0}, u"A"},
        {{'W', 0, 'M', 0, '/', 0, 0xAC, 0x20, 0x3C, 0xD8, 0xB5, 0xDF, 0, 0}, u"WM/\u20AC\xD83C\xDFB5"},
        {{'a', 0, 0, 0, 'b', 0, 0, 0}, std::u16string(u"a\0b", 3)},
        {{'L', 0, 'o', 0, 'n', 0, 'g', 0, 'e', 0, 'r', 0, ' ', 0, 'n', 0, 'a', 0, 'm', 0, 'e', 0, 0, 0, 0x7F}, u"Longer name"},
        {{0, 1, 0, 0, 1}, u"\u0100"},
    };
    // The starting text is longer than every expected name, so characters left over from an
    // earlier decode would show up in the comparison.
    std::u16string out = u"left from before, longer than any";
    for (const TCase& c : cases) {
        TAsfRecordView view;
        view.NameBytes = c.Bytes;
        view.DecodeName(out);
        EXPECT_EQ(out, c.Name) << c.Bytes.size();
    }
    TAsfRecordView fixed;
    // When both are set, FixedName wins over NameBytes, which here hold a different, decodable
    // name.
    fixed.FixedName = u"Title";
    fixed.NameBytes = cases[4].Bytes;
    fixed.DecodeName(out);
    EXPECT_EQ(out, u"Title");
}
