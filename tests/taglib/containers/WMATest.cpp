/*
 * Loads WMA tags from sample files, edits them, saves them and reads them back into a fresh tag,
 * so that what is compared came from the file and not from memory. Where the tag does not show an
 * attribute, the file is opened with TAsfMetadataEditor and its attributes are read directly. The
 * result codes are provoked by replacing functions in the global runtime that WMARuntime returns;
 * it is shared by the tests of the process, so ResetWMARuntime has to put it back. WMAReadOnlyHook
 * is global in the same way and is cleared by the test that sets it.
 */
#include "taglib/containers/WMA.h"

#include "platform/rtl/FileUtils.h"
#include "platform/rtl/Text.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sys/stat.h>

using namespace testsupport;

namespace {

// Restores the runtime seams after a test that replaced them.
struct RuntimeGuard {
    // Runs on every way out of a test, also when a failed ASSERT returns early, so a replaced
    // function cannot reach the next test.
    ~RuntimeGuard() { ResetWMARuntime(); }
};

// Gives a borrowed pointer: the frame stays owned by the tag. A negative index from FrameExists
// means the name is absent and gives null, so use the result directly only for names that must be
// there.
TWMATagFrame* Named(TWMATag& tag, std::u16string_view name) {
    const int i = tag.FrameExists(name);
    return i < 0 ? nullptr : tag.Frames[static_cast<std::size_t>(i)].get();
}

// A stream that is not a memory stream, its bytes kept in a vector.
class TByteStream : public TStream {
public:
    std::int64_t Read(void* buffer, std::int64_t count) override { return FBytes.Read(buffer, count); }
    std::int64_t Write(const void* buffer, std::int64_t count) override { return FBytes.Write(buffer, count); }
    std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override { return FBytes.Seek(offset, origin); }
    void SetSize(std::int64_t newSize) override { FBytes.SetSize(newSize); }
    // Returns a copy, so the bytes can still be compared after the stream has gone out of scope.
    std::vector<std::uint8_t> Data() const { return FBytes.Bytes(); }

private:
    // A member and not a base class: a cast from TStream to TMemoryStream must fail here, or the
    // tag would not take the path for other streams.
    TMemoryStream FBytes;
};

}  // namespace

TEST(WMATag, LoadsTypedAttributesPicturesAndCodec) {
    TempCopy file("wma/mutagen.wma");
    TWMATag tag;
    ASSERT_EQ(tag.LoadFromFile(file.Path()), wmaOK);
    EXPECT_TRUE(tag.Loaded);
    EXPECT_EQ(tag.FileSize(), static_cast<std::int64_t>(std::filesystem::file_size(file.Path())));
    EXPECT_EQ(tag.GetText(u"title"), u"Mutagen Title");  // names compare without case
    EXPECT_EQ(tag.GetText(u"WM/AlbumTitle"), u"Album ü");
    EXPECT_EQ(tag.GetInteger(u"WM/SharedUserRating"), 50);
    EXPECT_EQ(tag.GetText(u"WM/Playcount"), u"1234567890123");
    EXPECT_EQ(tag.GetInteger(u"WM/BeatsPerMinute"), 120);
    // The text form of a GUID shows its first three fields as little-endian numbers and the last
    // eight bytes in order, so the bytes 00 01 02 to 0F read as
    // 03020100-0504-0706-0809-0A0B0C0D0E0F.
    EXPECT_EQ(tag.GetText(u"WM/MediaClassPrimaryID"), u"{03020100-0504-0706-0809-0A0B0C0D0E0F}");
    EXPECT_EQ(Named(tag, u"WM/Lyrics")->Language, 1);
    EXPECT_TRUE(tag.HasAudio());
    EXPECT_FALSE(tag.HasVideo());
    // The tolerance accepts 400 to 600, so the test does not depend on how the length is rounded.
    EXPECT_NEAR(static_cast<double>(tag.Duration()), 500, 100);
    EXPECT_EQ(tag.BitRate(), 32);
    EXPECT_FALSE(tag.CodecInfo().empty());

    ASSERT_EQ(tag.CoverArtCount(), 2);
    TMemoryStream picture;
    std::u16string mime, description;
    std::uint8_t type = 0;
    // In the order mutagen gave them (and lists them): the large one second,
    // though its object comes first in the file.
    ASSERT_TRUE(tag.GetCoverArtFromFrame(tag.GetFrameIndexOfCoverArtIndex(1), picture, mime, type, description));
    EXPECT_EQ(mime, u"image/png");
    EXPECT_EQ(description, u"back");
    EXPECT_EQ(type, 4);
    // More than the 65535 bytes that a 16-bit length can express, so the size also shows that the
    // length was not cut: 70008 would become 4472.
    EXPECT_EQ(picture.Size(), 70008);
    // The stream is handed back at its start, so a caller can read the picture without seeking
    // first.
    EXPECT_EQ(picture.Position(), 0);
    std::uint32_t size = 0;
    ASSERT_TRUE(tag.GetCoverArtInfo(tag.GetFrameIndexOfCoverArtIndex(0), mime, type, description, size));
    EXPECT_EQ(mime, u"image/jpeg");
    EXPECT_EQ(size, 206u);
}

TEST(WMATag, EveryTypeRoundTripsThroughASave) {
    TempCopy file("wma/plain.wma");
    TWMATag tag;
    ASSERT_EQ(tag.LoadFromFile(file.Path()), wmaOK);
    tag.SetText(u"Title", u"Saved Title");
    // The top bit is set on purpose: a DWORD widened with its sign would come back negative
    // instead of as 0xDEADBEEF. The WORD 0xBEEF below tests the same for 16 bits, and the eight
    // different bytes of the QWORD would show swapped halves.
    tag.SetInteger(u"WM/Dword", 0xDEADBEEF, WMT_TYPE_DWORD);
    tag.SetInteger(u"WM/Qword", 0x0102030405060708LL, WMT_TYPE_QWORD);
    tag.SetInteger(u"WM/Word", 0xBEEF, WMT_TYPE_WORD);
    tag.SetInteger(u"WM/Bool", 1, WMT_TYPE_BOOL);
    std::array<std::uint8_t, 16> guid{};
    // Sixteen different bytes, A0 to AF, so that a swapped field or byte shows in the comparison.
    for (std::size_t i = 0; i < guid.size(); ++i) guid[i] = static_cast<std::uint8_t>(0xA0 + i);
    tag.AddFrame(u"WM/Guid")->SetAsGUID(guid);
    TStringList roles;
    roles.Add(u"producer=Someone");
    roles.Add(u"engineer=Other");
    tag.SetList(u"WM/TIPL", roles);
    // Larger than a 16-bit length allows, so the save must store this picture in a form with wider
    // lengths.
    std::vector<std::uint8_t> big(100000);
    // The pattern repeats only after 256 bytes, because 7 is odd, so a shifted or lost piece
    // changes the bytes compared below.
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<std::uint8_t>(i * 7);
    // The first two bytes are made the start marker of a JPEG, to agree with the type given to
    // AddCoverArtFrame.
    big[0] = 0xFF;
    big[1] = 0xD8;
    TMemoryStream bigStream(big);
    ASSERT_GE(tag.AddCoverArtFrame(&bigStream, u"image/jpeg", 3, u"front ü"), 0);
    ASSERT_EQ(tag.SaveToFile(file.Path()), wmaOK);

    TWMATag back;
    ASSERT_EQ(back.LoadFromFile(file.Path()), wmaOK);
    EXPECT_EQ(back.GetText(u"Title"), u"Saved Title");
    EXPECT_EQ(back.GetInteger(u"WM/Dword"), 0xDEADBEEF);
    EXPECT_EQ(back.GetInteger(u"WM/Qword"), 0x0102030405060708LL);
    EXPECT_EQ(back.GetInteger(u"WM/Word"), 0xBEEF);
    // The format is compared too, since a value of 1 would read the same if it had been stored as
    // a DWORD.
    EXPECT_EQ(Named(back, u"WM/Bool")->Format, WMT_TYPE_BOOL);
    EXPECT_EQ(back.GetInteger(u"WM/Bool"), 1);
    std::array<std::uint8_t, 16> guidBack{};
    ASSERT_TRUE(Named(back, u"WM/Guid")->GetAsGUID(guidBack));
    EXPECT_EQ(guidBack, guid);
    TStringList rolesBack;
    ASSERT_TRUE(back.GetList(u"WM/TIPL", rolesBack));
    EXPECT_EQ(rolesBack.Items(), roles.Items());
    ASSERT_EQ(back.CoverArtCount(), 1);
    TMemoryStream picture;
    std::u16string mime, description;
    std::uint8_t type = 0;
    ASSERT_TRUE(back.GetCoverArtFromFrame(back.GetFrameIndexOfCoverArtIndex(0), picture, mime, type, description));
    EXPECT_EQ(picture.Bytes(), big);
    EXPECT_EQ(description, u"front ü");
    EXPECT_EQ(type, 3);
    // The technical attributes came back computed, not written.
    EXPECT_TRUE(back.HasAudio());

    // Saving what was loaded changes nothing.
    const auto saved = ReadFileBytes(file.Path());
    // The tag was loaded from this very file and not edited, so the comparison is byte for byte: a
    // changed order or padding would fail it.
    ASSERT_EQ(back.SaveToFile(file.Path()), wmaOK);
    EXPECT_EQ(ReadFileBytes(file.Path()), saved);
}

TEST(WMATag, StringsDropTheirClosingZeroAndListsReadBothSeparators) {
    TWMATag tag;
    TWMATagFrame* f = tag.AddFrame(u"WM/Text");
    ASSERT_TRUE(f->SetText(u"abc"));
    EXPECT_EQ(f->Value().size(), 8u);  // three units and a zero
    EXPECT_EQ(f->GetText(), u"abc");
    // A list written as text with CR LF (as the mapping writes it) reads as pairs.
    f->SetText(u"role\r\nperson\r\n\r\n \r\n");
    TStringList list;
    ASSERT_TRUE(f->GetList(list));
    // The text splits into four lines: role, person, an empty one and one with a single space. The
    // first two join as name and value, the blank two give no entry, so the count is 1 and not 2.
    ASSERT_EQ(list.Count(), 1);
    EXPECT_EQ(list.Items()[0], u"role=person");
    f->SetInteger(5, WMT_TYPE_DWORD);
    EXPECT_FALSE(f->GetList(list));
    // A string type cannot take an integer. The refusal also empties the frame, so the 5 stored
    // just before is gone.
    EXPECT_FALSE(f->SetInteger(5, WMT_TYPE_STRING));
    EXPECT_TRUE(f->Value().empty());
    // A value too short for its type reads as 0.
    f->Format = WMT_TYPE_QWORD;
    // The refused call left the stream empty, so the value is now exactly two bytes long where a
    // QWORD needs eight.
    f->Stream.WriteBytes({1, 2});
    EXPECT_EQ(f->GetInteger(), 0);
}

TEST(WMATag, RatingNormalisedTo255RoundTripsUnchanged) {
    TempCopy file("wma/mutagen.wma");
    // Both ends of the scale, their neighbours and two values between them. One file copy serves
    // all rounds, so each round first writes its own rating.
    for (const std::int64_t stored : {0LL, 1LL, 25LL, 50LL, 98LL, 99LL}) {
        SCOPED_TRACE(stored);
        {
            // This tag leaves the normalising off, so the number goes into the file as given.
            TWMATag tag;
            ASSERT_EQ(tag.LoadFromFile(file.Path()), wmaOK);
            tag.SetInteger(u"WM/SharedUserRating", stored, WMT_TYPE_DWORD);
            ASSERT_EQ(tag.SaveToFile(file.Path()), wmaOK);
        }
        TWMATag tag;
        tag.NormalizeRatingTo255 = true;
        ASSERT_EQ(tag.LoadFromFile(file.Path()), wmaOK);
        // The scale 0 to 99 is stretched to 0 to 255 and rounded: 1 gives 2.58 and so 3, 25 gives
        // 64, 50 gives 128.79 and so 129, 99 gives 255.
        EXPECT_EQ(tag.GetInteger(u"WM/SharedUserRating"), std::llround(stored * 255.0 / 99.0));
        ASSERT_EQ(tag.SaveToFile(file.Path()), wmaOK);
        TWMATag raw;
        ASSERT_EQ(raw.LoadFromFile(file.Path()), wmaOK);
        // Read without normalising, the file must hold the old number again. Each step of the
        // stored scale is about 2.58 wide on the larger one, so rounding loses nothing: 129 * 99 /
        // 255 is 50.08 and rounds back to 50.
        EXPECT_EQ(raw.GetInteger(u"WM/SharedUserRating"), stored);
    }
}

TEST(WMATag, EmptyAttributesAndLanguagesSurviveASave) {
    TempCopy file("wma/mutagen.wma");
    {
        // The inner scope destroys this editor before the tag opens the same file.
        TAsfMetadataEditor editor;
        ASSERT_TRUE(editor.Open(file.Path()));
        std::uint16_t index = 0;
        ASSERT_TRUE(editor.AddAttribute(0, u"WM/EmptyOne", index, WMT_TYPE_BINARY, 0, {}));
        ASSERT_TRUE(editor.Flush());
    }
    TWMATag tag;
    ASSERT_EQ(tag.LoadFromFile(file.Path()), wmaOK);
    // An attribute without a value gets no frame, so the tag does not know of it when it saves.
    EXPECT_LT(tag.FrameExists(u"WM/EmptyOne"), 0);
    tag.SetText(u"Title", u"Changed");
    ASSERT_EQ(tag.SaveToFile(file.Path()), wmaOK);

    TAsfMetadataEditor editor;
    ASSERT_TRUE(editor.Open(file.Path()));
    // A save must therefore not delete what the tag has no frame for: the attribute is still
    // there, and only once.
    EXPECT_EQ(editor.GetAttributeIndices(0, u"WM/EmptyOne").size(), 1u);
    TWMAttribute lyrics;
    const auto indices = editor.GetAttributeIndices(0, u"WM/Lyrics");
    ASSERT_EQ(indices.size(), 1u);
    ASSERT_TRUE(editor.GetAttributeByIndex(0, indices[0], lyrics));
    // The language index has to come through a save that changed only the title, and not fall back
    // to 0.
    EXPECT_EQ(lyrics.Language, 1);
}

TEST(WMATag, ResultCodes) {
    TempDir dir;
    TWMATag tag;
    EXPECT_EQ(tag.LoadFromFile(dir / "missing.wma"), wmaNotFound);
    EXPECT_EQ(tag.FileSize(), -1);
    // Saving does not create a missing file; the next check makes sure that none was left behind.
    EXPECT_EQ(tag.SaveToFile(dir / "missing.wma"), wmaNotFound);
    EXPECT_FALSE(FileExists(dir / "missing.wma"));

    TempCopy file("wma/plain.wma");
    const auto before = ReadFileBytes(file.Path());
    // Declared before the first replacement, so its destructor covers every change made below.
    RuntimeGuard guard;
    // One change to the runtime and the code that both loading and saving must then return.
    struct Case { const char* name; std::function<void(TWMARuntime&)> change; int expected; };
    // An editor whose header interface is missing, and one whose count fails.
    struct NoHeaderInfo : TAsfMetadataEditor {
        bool HasHeaderInfo() const override { return false; }
    };
    struct NoCount : TAsfMetadataEditor {
        bool GetAttributeCount(std::uint16_t, std::uint16_t&) const override { return false; }
    };
    // These editors inherit all other steps from the real one, so exactly one step fails and the
    // code can be tied to it.
    struct FailingAdd : TAsfMetadataEditor {
        bool AddAttribute(std::uint16_t, std::u16string_view, std::uint16_t&, WMT_ATTR_DATATYPE, std::uint16_t,
                          std::span<const std::uint8_t>) override { return false; }
    };
    struct FailingFlush : TAsfMetadataEditor {
        bool Flush() override { return false; }
    };
    const Case cases[] = {
        {"library missing", [](TWMARuntime& r) { r.LoadLibrary = [] { return false; }; }, wmaRuntimeMissing},
        {"no entry point", [](TWMARuntime& r) { r.HasCreateEditor = [] { return false; }; }, wmaNotFound},
        {"no editor", [](TWMARuntime& r) { r.CreateEditor = [] { return nullptr; }; }, wmaEditorFailed},
        {"no header info", [](TWMARuntime& r) { r.CreateEditor = [] { return std::make_unique<NoHeaderInfo>(); }; }, wmaNoHeaderInfo},
        {"count fails", [](TWMARuntime& r) { r.CreateEditor = [] { return std::make_unique<NoCount>(); }; }, wmaCountFailed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from the original functions, otherwise the failure of the case before
        // would still be in place and hide this one.
        ResetWMARuntime();
        c.change(WMARuntime());
        TWMATag t;
        EXPECT_EQ(t.LoadFromFile(file.Path()), c.expected);
        // The title is set although loading failed, so that there is something to write. The save
        // must still stop with the same code and leave the file as it was.
        t.SetText(u"Title", u"X");
        EXPECT_EQ(t.SaveToFile(file.Path()), c.expected);
        EXPECT_EQ(ReadFileBytes(file.Path()), before);
    }
    // A refused attribute and a failed flush are failures, and nothing is written.
    ResetWMARuntime();
    // Loaded while the runtime is still whole, so the failures below belong to the save alone.
    TWMATag loaded;
    ASSERT_EQ(loaded.LoadFromFile(file.Path()), wmaOK);
    loaded.SetText(u"Title", u"Changed");
    WMARuntime().CreateEditor = [] { return std::make_unique<FailingAdd>(); };
    EXPECT_EQ(loaded.SaveToFile(file.Path()), wmaAddFailed);
    // Replaces the editor above: attributes are accepted again and only the last step, the flush,
    // fails.
    WMARuntime().CreateEditor = [] { return std::make_unique<FailingFlush>(); };
    EXPECT_EQ(loaded.SaveToFile(file.Path()), wmaUnexpected);
    EXPECT_EQ(ReadFileBytes(file.Path()), before);
}

TEST(WMATag, ReadOnlyFileIsRefusedUnlessTheHookAllows) {
    TempCopy file("wma/plain.wma");
    const auto before = ReadFileBytes(file.Path());
    ASSERT_TRUE(SetFileReadOnly(file.Path(), true));
    TWMATag tag;
    // Set read-only before this, the file must still load; only saving is refused.
    ASSERT_EQ(tag.LoadFromFile(file.Path()), wmaOK);
    tag.SetText(u"Title", u"Changed");
    EXPECT_EQ(tag.SaveToFile(file.Path()), wmaReadOnly);
    EXPECT_EQ(ReadFileBytes(file.Path()), before);

    // The hook answers through its reference parameter, and 2 lets the save go on.
    WMAReadOnlyHook = [](const std::filesystem::path&, int, int& action) { action = 2; };
    const int result = tag.SaveToFile(file.Path());
    // Cleared before the result is checked, so a failing check cannot leave the hook set for other
    // tests.
    WMAReadOnlyHook = nullptr;
    EXPECT_EQ(result, wmaOK);
    // The save had to write to the file, yet afterwards the file is read-only again.
    EXPECT_TRUE(FileIsReadOnly(file.Path()));
    TWMATag back;
    ASSERT_EQ(back.LoadFromFile(file.Path()), wmaOK);
    EXPECT_EQ(back.GetText(u"Title"), u"Changed");
}

TEST(WMATag, LoadFromAnOpenFileGivesTheEditorsAttributes) {
    TempCopy file("wma/mutagen.wma");
    TFileStream stream(file.Path(), TFileMode::fmOpenRead);
    // An odd starting position: loading must seek for itself and not rely on where the caller left
    // the stream.
    stream.SetPosition(7);
    TWMATag tag;
    ASSERT_EQ(tag.LoadFromOpenFile(stream, file.Path()), wmaOK);
    EXPECT_EQ(tag.FileName, file.Path());
    EXPECT_EQ(tag.FileSize(), static_cast<std::int64_t>(std::filesystem::file_size(file.Path())));
    EXPECT_FALSE(tag.CodecInfo().empty());

    // Every non-empty attribute in order, values in the runtime's form.
    TAsfMetadataEditor editor;
    ASSERT_TRUE(editor.Open(file.Path()));
    std::uint16_t count = 0;
    ASSERT_TRUE(editor.GetAttributeCount(0, count));
    std::size_t frame = 0;
    for (std::uint16_t i = 0; i < count; ++i) {
        TWMAttribute a;
        ASSERT_TRUE(editor.GetAttributeByIndex(0, i, a));
        // Empty attributes have no frame, so the frame number advances only for the others and can
        // fall behind the attribute index.
        if (a.Value.empty()) continue;
        ASSERT_LT(frame, tag.Frames.size());
        const TWMATagFrame& f = *tag.Frames[frame++];
        SCOPED_TRACE(U8(a.Name));
        EXPECT_EQ(f.Name, a.Name);
        EXPECT_EQ(f.Format, a.Type);
        EXPECT_EQ(f.Language, a.Language);
        EXPECT_EQ(std::vector<std::uint8_t>(f.Value().begin(), f.Value().end()), a.Value);
    }
    // Catches frames in the tag that match no attribute of the file.
    EXPECT_EQ(frame, tag.Frames.size());

    // A picture held where it was read answers as a copied one does.
    TWMATag copied;
    ASSERT_EQ(copied.LoadFromFile(file.Path()), wmaOK);
    TWMATag assigned;
    ASSERT_TRUE(assigned.Assign(copied));
    for (const TWMATag* t : {&copied, &assigned}) {
        const int index = t->GetFrameIndexOfCoverArtIndex(1);
        std::uint8_t type = 0;
        const std::uint8_t *data = nullptr, *description = nullptr, *mime = nullptr;
        std::int32_t size = 0;
        ASSERT_TRUE(t->GetCoverArtInfoPointer(index, type, data, size, description, mime));
        EXPECT_EQ(size, 70008);
        EXPECT_EQ(type, 4);
        TMemoryStream picture;
        std::u16string mimeType, text;
        ASSERT_TRUE(t->GetCoverArtFromFrame(index, picture, mimeType, type, text));
        // The pointer belongs to the tag, so its bytes are compared while the tag is alive.
        EXPECT_EQ(picture.Bytes(), std::vector<std::uint8_t>(data, data + size));
        EXPECT_EQ(mimeType, u"image/png");
    }
    // Sizes match the built blocks, and asking for them builds none.
    EXPECT_EQ(copied.CalculateTagSize(), tag.CalculateTagSize());
    EXPECT_EQ(assigned.CalculateTagSize(), tag.CalculateTagSize());
    // This holds even after the pointer and stream calls in the loop above, not just after the
    // size was calculated.
    EXPECT_TRUE(copied.Frames[static_cast<std::size_t>(copied.GetFrameIndexOfCoverArtIndex(1))]->HoldsFilePicture());

    // The picture taken into a memory stream looks at the loaded header's
    // bytes: the same bytes, outliving the tag, and a change stays its own.
    {
        // Filled and moved to position 5 beforehand, to show that the old content is replaced and
        // the position set back to 0.
        TMemoryStream shared(std::vector<std::uint8_t>(10, 1));
        shared.SetPosition(5);
        TMemoryStream copiedOut;
        std::vector<std::uint8_t> expected;
        {
            // Destroyed at the end of this block, while shared and copiedOut are checked after it.
            TWMATag loaded;
            ASSERT_EQ(loaded.LoadFromFile(file.Path()), wmaOK);
            const int index = loaded.GetFrameIndexOfCoverArtIndex(1);
            std::u16string mimeType, text;
            std::uint8_t type = 0;
            ASSERT_TRUE(loaded.GetCoverArtFromFrame(index, shared, mimeType, type, text));
            EXPECT_TRUE(shared.SharesBuffer());
            EXPECT_EQ(shared.Position(), 0);
            EXPECT_EQ(mimeType, u"image/png");
            TByteStream bytes;  // not a memory stream: copied
            ASSERT_TRUE(loaded.GetCoverArtFromFrame(index, bytes, mimeType, type, text));
            EXPECT_EQ(bytes.Position(), 0);
            expected = bytes.Data();
            // The order matters: the shared stream is written first and the picture taken again
            // afterwards. If the write had reached the common bytes, copiedOut would start with x.
            shared.SetPosition(0);
            shared.WriteBuffer("x", 1);
            ASSERT_TRUE(loaded.GetCoverArtFromFrame(index, copiedOut, mimeType, type, text));
        }
        ASSERT_EQ(expected.size(), 70008u);
        EXPECT_EQ(copiedOut.Bytes(), expected);
        expected[0] = 'x';
        EXPECT_EQ(shared.Bytes(), expected);
    }

    // A stream that is not an ASF file loads nothing.
    TMemoryStream notAsf(std::vector<std::uint8_t>(4096, 0x30));
    TWMATag none;
    // The path names a good WMA file, but the bytes of the stream decide.
    EXPECT_EQ(none.LoadFromOpenFile(notAsf, file.Path()), wmaNoHeaderInfo);
    EXPECT_FALSE(none.Loaded);
    EXPECT_EQ(none.Count(), 0);
}
