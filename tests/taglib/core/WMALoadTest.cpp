// A WMA load reads the ASF header object once, from the load's one open
// file, and gives the same attributes and pictures whatever the header's
// edges look like.
#include "taglib/core/Detection.h"
#include "taglib/core/Tags.h"

#include "platform/asf/AsfHeader.h"
#include "platform/rtl/ByteCursor.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <sys/inotify.h>
#include <unistd.h>

using namespace testsupport;

namespace {

// Opens of the file while `run` runs, as inotify reports them. Reads and
// closes are watched too, so that two opens in a row are not merged into one
// event.
template <typename F>
int OpensDuring(const std::filesystem::path& p, F&& run) {
    const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    EXPECT_GE(fd, 0);
    if (fd < 0) return -1;
    EXPECT_GE(::inotify_add_watch(fd, p.c_str(), IN_OPEN | IN_ACCESS | IN_CLOSE_NOWRITE), 0);
    run();
    int opens = 0;
    alignas(inotify_event) char buffer[8192];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) break;
        for (ssize_t at = 0; at < n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            if (event->mask & IN_OPEN) ++opens;
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
    ::close(fd);
    return opens;
}

std::uint64_t BytesReadByLoad(const std::filesystem::path& p, TTags& tags) {
    const std::uint64_t before = BytesReadSoFar();
    EXPECT_EQ(tags.LoadFromFile(p), 0);
    return BytesReadSoFar() - before;
}

std::vector<std::uint8_t> Utf16Z(std::u16string_view text) {
    TByteBuilder b;
    for (const char16_t ch : text) b.U16LE(ch);
    b.U16LE(0);
    return b.Release();
}

std::vector<std::uint8_t> Object(const TAsfGuid& id, const std::vector<std::uint8_t>& body) {
    TByteBuilder b;
    b.Bytes(id.Bytes.data(), 16).U64LE(body.size() + 24).Bytes(body);
    return b.Release();
}

struct TRecord {
    std::u16string Name;
    std::uint16_t Type;
    std::vector<std::uint8_t> Value;
};

std::vector<std::uint8_t> ExtendedContent(const std::vector<TRecord>& records) {
    TByteBuilder b;
    b.U16LE(static_cast<std::uint16_t>(records.size()));
    for (const auto& r : records) {
        const auto name = Utf16Z(r.Name);
        b.U16LE(static_cast<std::uint16_t>(name.size())).Bytes(name);
        b.U16LE(r.Type).U16LE(static_cast<std::uint16_t>(r.Value.size())).Bytes(r.Value);
    }
    return Object(AsfGuids::ExtendedContentDescription, b.Release());
}

// A header object holding the given children, then a small data object.
std::vector<std::uint8_t> AsfFile(const std::vector<std::vector<std::uint8_t>>& children) {
    std::size_t size = 30;
    for (const auto& c : children) size += c.size();
    TByteBuilder b;
    b.Bytes(AsfGuids::Header.Bytes.data(), 16).U64LE(size).U32LE(static_cast<std::uint32_t>(children.size()));
    b.U8(1).U8(2);
    for (const auto& c : children) b.Bytes(c);
    b.Bytes(Object(AsfGuids::Data, std::vector<std::uint8_t>(26, 0)));
    return b.Release();
}

// A picture value in the file's form.
std::vector<std::uint8_t> PictureValue(std::uint8_t type, std::u16string_view mime, std::u16string_view description,
                                       const std::vector<std::uint8_t>& data, std::uint32_t claimedLength) {
    TByteBuilder b;
    b.U8(type).U32LE(claimedLength).Bytes(Utf16Z(mime)).Bytes(Utf16Z(description)).Bytes(data);
    return b.Release();
}

// Picture bytes that hold no 0xFF, so that no frame sync is found in them.
std::vector<std::uint8_t> PictureData(std::size_t n) {
    std::vector<std::uint8_t> data(n);
    for (std::size_t i = 0; i < n; ++i) data[i] = static_cast<std::uint8_t>((i * 7) & 0x7F);
    return data;
}

}  // namespace

TEST(WMALoad, OpensTheFileOnceAndReadsTheHeaderNotTheAudio) {
    const auto fixture = ReadFileBytes(FixturePath("wma/mutagen.wma"));
    const std::uint64_t headerSize = TByteCursor(fixture).U64LEAt(16);
    TempCopy shortFile("short.wma", fixture);
    TempCopy longFile("long.wma", Concat({fixture, FakeAudio(2 * 1024 * 1024)}));

    TTags tags;
    const int opens = OpensDuring(longFile.Path(), [&] { ASSERT_EQ(tags.LoadFromFile(longFile.Path()), 0); });
    EXPECT_EQ(opens, 1);
    ASSERT_TRUE(tags.WMATag.Loaded);
    EXPECT_EQ(tags.GetText(u"TITLE"), u"Mutagen Title");
    EXPECT_EQ(tags.CoverArtCount(), 2);
    EXPECT_EQ(tags.WMATag.FileName, longFile.Path());
    EXPECT_EQ(tags.WMATag.FileSize(), static_cast<std::int64_t>(std::filesystem::file_size(longFile.Path())));

    TTags shortTags, longTags;
    const std::uint64_t shortRead = BytesReadByLoad(shortFile.Path(), shortTags);
    const std::uint64_t longRead = BytesReadByLoad(longFile.Path(), longTags);
    // A few digits of the counter file may differ between the two readings.
    EXPECT_LT(longRead, shortRead + 64);
    EXPECT_LT(longRead, headerSize + 16384);
    EXPECT_GE(longRead, headerSize);
}

TEST(WMALoad, APictureThatEndsTheHeaderIsReadWhole) {
    const auto data = PictureData(3000);
    const auto picture = PictureValue(3, u"image/jpeg", u"last", data, static_cast<std::uint32_t>(data.size()));
    // The picture's last byte is the header's last byte.
    const auto bytes = AsfFile({ExtendedContent({{u"WM/AlbumTitle", 0, Utf16Z(u"Edge")}, {u"WM/Picture", 1, picture}})});
    ASSERT_EQ(TByteCursor(bytes).U64LEAt(16), bytes.size() - 50);
    TempCopy file("edge.wma", bytes);

    TTags tags;
    ASSERT_EQ(tags.LoadFromFile(file.Path()), 0);
    ASSERT_TRUE(tags.WMATag.Loaded);
    EXPECT_EQ(tags.GetText(u"ALBUM"), u"Edge");
    ASSERT_EQ(tags.CoverArtCount(), 1);
    EXPECT_EQ(tags.CoverArts[0]->Stream.Bytes(), data);
    EXPECT_EQ(tags.CoverArts[0]->MIMEType, u"image/jpeg");
    EXPECT_EQ(tags.CoverArts[0]->Description, u"last");
    EXPECT_EQ(tags.CoverArts[0]->CoverType, 3u);

    // The frame's value is the runtime's block, as the editor hands it out.
    const int index = tags.WMATag.GetFrameIndexOfCoverArtIndex(0);
    ASSERT_GE(index, 0);
    const auto value = tags.WMATag.Frames[static_cast<std::size_t>(index)]->Value();
    EXPECT_EQ(std::vector<std::uint8_t>(value.begin(), value.end()), WMPictureFromFile(picture));

    // A picture whose length runs one byte past the header is kept as its
    // bytes, and gives no cover art.
    const auto lying = PictureValue(3, u"image/jpeg", u"last", data, static_cast<std::uint32_t>(data.size() + 1));
    TempCopy lyingFile("lying.wma", AsfFile({ExtendedContent({{u"WM/Picture", 1, lying}})}));
    TTags lyingTags;
    ASSERT_EQ(lyingTags.LoadFromFile(lyingFile.Path()), 0);
    ASSERT_TRUE(lyingTags.WMATag.Loaded);
    EXPECT_EQ(lyingTags.CoverArtCount(), 0);
    const int lyingIndex = lyingTags.WMATag.FrameExists(u"WM/Picture");
    ASSERT_GE(lyingIndex, 0);
    const auto kept = lyingTags.WMATag.Frames[static_cast<std::size_t>(lyingIndex)]->Value();
    EXPECT_EQ(std::vector<std::uint8_t>(kept.begin(), kept.end()), lying);
}

TEST(WMALoad, HeadersThatDoNotFitTheFileLoadNothing) {
    const auto good = AsfFile({ExtendedContent({{u"WM/AlbumTitle", 0, Utf16Z(u"Album")},
                                                {u"WM/Picture", 1, PictureValue(3, u"image/png", u"", PictureData(500), 500)}})});
    const std::uint64_t headerSize = TByteCursor(good).U64LEAt(16);
    auto withSize = [&](std::uint64_t size) {
        auto copy = good;
        TByteBuilder b;
        b.U64LE(size);
        std::copy(b.Data().begin(), b.Data().end(), copy.begin() + 16);
        return copy;
    };
    auto cut = [&](std::size_t n) { return std::vector<std::uint8_t>(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(n)); };
    struct TCase {
        const char* Name;
        std::vector<std::uint8_t> Bytes;
        bool Loads;
    };
    const TCase cases[] = {
        {"as made", good, true},
        {"header object is the whole file", cut(headerSize), true},
        {"header object cut short by the file's end", cut(headerSize - 1), false},
        {"header object cut in its picture", cut(headerSize - 200), false},
        {"header size one byte past the file", withSize(good.size() + 1), false},
        {"header size far past the file", withSize(std::uint64_t{1} << 40), false},
        {"header size below its own fields", withSize(29), false},
        {"header size ends inside a child", withSize(headerSize - 1), false},
        {"only the first bytes of the header", cut(29), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TempCopy file("hostile.wma", c.Bytes);
        TTags tags;
        ASSERT_EQ(tags.LoadFromFile(file.Path()), 0);
        EXPECT_EQ(tags.WMATag.Loaded, c.Loads);
        EXPECT_EQ(tags.GetText(u"ALBUM"), c.Loads ? u"Album" : u"");
        EXPECT_EQ(tags.CoverArtCount(), c.Loads ? 1 : 0);
        TWMATag byName;
        EXPECT_EQ(byName.LoadFromFile(file.Path()), c.Loads ? wmaOK : wmaNoHeaderInfo);
        EXPECT_EQ(ReadFileBytes(file.Path()), c.Bytes);
    }
}

namespace {

// A Metadata object (inside a Header Extension) with records of stream 0.
std::vector<std::uint8_t> MetadataExtension(const std::vector<TRecord>& records) {
    TByteBuilder m;
    m.U16LE(static_cast<std::uint16_t>(records.size()));
    for (const auto& r : records) {
        const auto name = Utf16Z(r.Name);
        m.U16LE(0).U16LE(0).U16LE(static_cast<std::uint16_t>(name.size())).U16LE(r.Type);
        m.U32LE(static_cast<std::uint32_t>(r.Value.size())).Bytes(name).Bytes(r.Value);
    }
    const auto metadata = Object(AsfGuids::Metadata, m.Release());
    TByteBuilder e;
    e.Bytes(AsfGuids::HeaderExtensionReserved.Bytes.data(), 16).U16LE(6);
    e.U32LE(static_cast<std::uint32_t>(metadata.size())).Bytes(metadata);
    return Object(AsfGuids::HeaderExtension, e.Release());
}

}  // namespace

TEST(WMALoad, ValuesReadWhereTheyLieMatchTheirBytesAtEveryEdge) {
    // Odd lengths, zero units inside a text, an empty text, a two-byte BOOL,
    // and a text whose last byte is the header's last byte.
    const auto bytes = AsfFile({
        MetadataExtension({{u"WM/IsCompilation", 2, Bytes{1, 0}}, {u"WM/Odd", 1, Bytes{7, 8, 9}}}),
        ExtendedContent({
            {u"WM/Composer", 0, Bytes{'A', 0, 0, 0, 'B', 0, 0, 0}},
            {u"WM/Conductor", 0, Bytes{'C', 0, 'D'}},
            {u"WM/Mood", 0, {}},
            {u"WM/Publisher", 0, Utf16Z(u"")},
            {u"WM/Genre", 0, Utf16Z(u"Edge of the header")},
        }),
    });
    ASSERT_EQ(TByteCursor(bytes).U64LEAt(16), bytes.size() - 50);
    TempCopy file("values.wma", bytes);

    TTags tags;
    ASSERT_EQ(tags.LoadFromFile(file.Path()), 0);
    ASSERT_TRUE(tags.WMATag.Loaded);
    EXPECT_EQ(tags.GetText(u"COMPOSER"), u"AB");
    EXPECT_EQ(tags.GetText(u"CONDUCTOR"), u"C");
    EXPECT_EQ(tags.GetText(u"GENRE"), u"Edge of the header");
    EXPECT_EQ(tags.GetText(u"WM/IsCompilation"), u"1");
    EXPECT_EQ(tags.Exists(u"WM/Mood"), -1);
    EXPECT_EQ(tags.GetText(u"PUBLISHER"), u"");

    struct TExpected {
        std::u16string_view Name;
        WMT_ATTR_DATATYPE Type;
        std::vector<std::uint8_t> Value;
    };
    const TExpected expected[] = {
        {u"WM/IsCompilation", WMT_TYPE_BOOL, Bytes{1, 0, 0, 0}},
        {u"WM/Odd", WMT_TYPE_BINARY, Bytes{7, 8, 9}},
        {u"WM/Composer", WMT_TYPE_STRING, Bytes{'A', 0, 0, 0, 'B', 0, 0, 0}},
        {u"WM/Conductor", WMT_TYPE_STRING, Bytes{'C', 0, 'D'}},
        {u"WM/Publisher", WMT_TYPE_STRING, Bytes{0, 0}},
        {u"WM/Genre", WMT_TYPE_STRING, Utf16Z(u"Edge of the header")},
    };
    const TWMATag& wma = tags.WMATag;
    for (const auto& e : expected) {
        SCOPED_TRACE(U8(e.Name));
        const int i = wma.FrameExists(e.Name);
        ASSERT_GE(i, 0);
        TWMATagFrame& f = *wma.Frames[static_cast<std::size_t>(i)];
        EXPECT_EQ(f.Format, e.Type);
        const auto value = f.Value();
        EXPECT_EQ(std::vector<std::uint8_t>(value.begin(), value.end()), e.Value);
        EXPECT_EQ(f.ValueSize(), e.Value.size());
        // The stream stands at the value's end, ready for more bytes.
        EXPECT_EQ(f.Stream.Position(), static_cast<std::int64_t>(e.Value.size()));
    }
    // The empty value gives no frame; the technical values are there.
    EXPECT_EQ(wma.FrameExists(u"WM/Mood"), -1);
    EXPECT_EQ(wma.GetInteger(u"HasAudio"), 0);
    EXPECT_EQ(wma.GetInteger(u"FileSize"), 0);

    // A change to one value leaves the others and the file's bytes alone.
    TWMATag& editable = tags.WMATag;
    TWMATagFrame& genre = *editable.Frames[static_cast<std::size_t>(editable.FrameExists(u"WM/Genre"))];
    genre.Stream.WriteBytes({'!', 0});
    EXPECT_EQ(genre.GetText(), u"Edge of the header!");
    ASSERT_TRUE(genre.SetText(u"Other"));
    EXPECT_EQ(tags.WMATag.GetText(u"WM/Composer"), u"AB");
    EXPECT_EQ(ReadFileBytes(file.Path()), bytes);

    // What a save writes reads back the same, the values kept apart.
    TWMATag copy;
    ASSERT_TRUE(copy.Assign(tags.WMATag));
    ASSERT_EQ(tags.WMATag.SaveToFile(file.Path()), wmaOK);
    TTags back;
    ASSERT_EQ(back.LoadFromFile(file.Path()), 0);
    EXPECT_EQ(back.GetText(u"GENRE"), u"Other");
    EXPECT_EQ(back.GetText(u"COMPOSER"), u"AB");
    EXPECT_EQ(back.GetText(u"CONDUCTOR"), u"C");
    EXPECT_EQ(back.GetText(u"WM/IsCompilation"), u"1");
    // Texts are written without their odd last byte; other values as they were.
    for (const auto& name : {u"WM/Odd", u"WM/IsCompilation"}) {
        SCOPED_TRACE(U8(name));
        const int i = back.WMATag.FrameExists(name);
        const int j = copy.FrameExists(name);
        ASSERT_GE(i, 0);
        ASSERT_GE(j, 0);
        const auto a = back.WMATag.Frames[static_cast<std::size_t>(i)]->Value();
        const auto b = copy.Frames[static_cast<std::size_t>(j)]->Value();
        EXPECT_EQ(std::vector<std::uint8_t>(a.begin(), a.end()), std::vector<std::uint8_t>(b.begin(), b.end()));
    }
}

// Bytes of an ASF header that look like an MPEG frame header (a binary
// attribute, a random file id) do not make the file MPEG audio.
TEST(WMALoad, FrameSyncBytesInTheHeaderDoNotHideTheAttributes) {
    const std::vector<std::uint8_t> syncLike{0xFF, 0xFB, 0x90, 0x64, 0xFF, 0xFB, 0x90, 0x64};
    const auto bytes = AsfFile({ExtendedContent({{u"WM/MCDI", 1, syncLike}, {u"WM/AlbumTitle", 0, Utf16Z(u"Sync")}})});
    TempCopy file("sync.wma", bytes);
    EXPECT_EQ(DetectAudioFormat(file.Path()), dafUnknown);

    TTags tags;
    ASSERT_EQ(tags.LoadFromFile(file.Path()), 0);
    ASSERT_TRUE(tags.WMATag.Loaded);
    EXPECT_EQ(tags.GetText(u"ALBUM"), u"Sync");
}

// The runtime counts attributes in 16 bits, but a header's objects may hold
// more: they all load (a save, which the objects could not hold, refuses
// with the count's result and leaves the file as it was).
TEST(WMALoad, MoreAttributesThanA16BitCountAllLoad) {
    auto extended = [](int from, int count) {
        std::vector<TRecord> records;
        for (int i = from; i < from + count; ++i) {
            const std::string name = "Key" + std::to_string(i);
            records.push_back({std::u16string(name.begin(), name.end()), 0, Utf16Z(u"v")});
        }
        return ExtendedContent(records);
    };
    TempCopy file("many.wma", AsfFile({extended(0, 40000), extended(40000, 30000)}));
    TWMATag tag;
    ASSERT_EQ(tag.LoadFromFile(file.Path()), wmaOK);
    // Beside the technical attributes the editor reports.
    EXPECT_EQ(std::count_if(tag.Frames.begin(), tag.Frames.end(), [](const auto& f) { return f->Name.starts_with(u"Key"); }),
              70000);
    EXPECT_EQ(tag.Frames.back()->Name, u"Key69999");
    TTags tags;
    ASSERT_EQ(tags.LoadFromFile(file.Path()), tagsSuccess);
    EXPECT_EQ(tags.Count(), 70000);
    EXPECT_EQ(tags.GetText(u"Key65536"), u"v");

    const auto before = ReadFileBytes(file.Path());
    tags.SetText(u"TITLE", u"t");
    EXPECT_EQ(tags.SaveToFile(file.Path()), tagsWMAAttributeCountFailed);
    EXPECT_TRUE(ReadFileBytes(file.Path()) == before);
}
