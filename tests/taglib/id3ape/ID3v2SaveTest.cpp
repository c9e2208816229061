// Writing ID3v2 tags into files and streams.
#include "ID3v2TestBytes.h"
#include "platform/rtl/FileUtils.h"
#include "platform/rtl/Text.h"
#include "support/TestSupport.h"
#include "taglib/id3ape/ID3v2.h"
#include "taglib/id3ape/StreamHelpers.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace id3test;
using testsupport::ListFolder;
using testsupport::ReadFileBytes;
using testsupport::TempCopy;
using testsupport::WriteFileBytes;

namespace {

// Copies the payload into a plain byte vector, so it can be compared with expected bytes and stays
// as it was when the frame is changed later.
Bytes PayloadOf(const TID3v2Frame& f) { return Bytes(f.Payload().begin(), f.Payload().end()); }

Bytes Audio(std::size_t n) {
    Bytes out(n);
    // 31 is odd, so the low byte runs through 256 different values before it repeats. A shift of
    // the audio by fewer than 256 bytes therefore shows up in a comparison.
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(i * 31 + 7);
    out[0] = 0xFF;
    out[1] = 0xFB;
    return out;
}

// A tag whose frames are `textSize` bytes of TIT2 data in total.
void FillTag(TID3v2Tag& tag, std::size_t textSize) {
    // The first byte is the text encoding (0, Latin-1) and counts towards textSize, which must be
    // at least 1 or the subtraction wraps. On disk the frame header and the tag header add 10
    // bytes each: textSize 2980 gives a 3000 byte tag before padding.
    tag.AddFrameEx(u"TIT2")->SetPayload(Cat({{0}, Bytes(textSize - 1, 't')}));
}

// Total length of the tag at the start of the file. The size field in bytes 6 to 9 holds 7 bits
// per byte and leaves out the 10 byte header, which is added back here. A footer is not counted,
// and the file must have at least 10 bytes.
std::uint32_t HeaderSize(const Bytes& file) {
    std::uint32_t size = 0;
    DecodeSyncSafeInteger(file.data() + 6, 4, size);
    return size + 10;
}

// Everything behind the tag according to its own size field. A wrong size in the header or stray
// bytes between tag and audio both make a comparison with the original audio fail.
Bytes Tail(const Bytes& file) { return Bytes(file.begin() + HeaderSize(file), file.end()); }

}  // namespace

TEST(ID3v2Save, NothingToSaveLeavesTheFileAlone) {
    const Bytes original = Cat({Tag(3, 0, Frame23("TIT2", Text("A"))), Audio(100)});
    TempCopy file("a.mp3", original);
    // This tag object has no frames at all, which is not taken as a request to delete the tag in
    // the file. The next test shows the case that is.
    TID3v2Tag tag;
    EXPECT_EQ(tag.SaveToFile(file.Path()), id3v2NothingToSave);
    EXPECT_EQ(ReadFileBytes(file.Path()), original);
}

TEST(ID3v2Save, FramesWithoutDataRemoveTheTag) {
    const Bytes audio = Audio(100);
    // The tag carries 30 bytes of padding, so removing it has to drop the padding along with the
    // frame, or zeros would be left in front of the audio.
    TempCopy file("a.mp3", Cat({Tag(3, 0, Frame23("TIT2", Text("A")), 30), audio}));
    TID3v2Tag tag;
    // One frame exists but has no payload. That makes the save a removal instead of the "nothing
    // to save" result of a tag without frames.
    tag.AddFrame(u"TIT2");
    EXPECT_EQ(tag.SaveToFile(file.Path()), id3v2Success);
    EXPECT_EQ(ReadFileBytes(file.Path()), audio);
    // Nothing left to remove.
    EXPECT_EQ(tag.SaveToFile(file.Path()), id3v2NothingToSave);
    // The path treats the audio file as a folder, so it can't be opened whatever the permissions
    // are.
    EXPECT_EQ(RemoveID3v2FromFile(file.Path() / "missing", false), id3v2CannotOpen);

    TMemoryStream stream(Cat({Tag(4, 0, Frame24("TIT2", Text("A"))), audio}));
    EXPECT_EQ(tag.SaveToStream(stream), id3v2Success);
    EXPECT_EQ(stream.Bytes(), audio);
    EXPECT_EQ(stream.Position(), 0);
}

TEST(ID3v2Save, InPlaceWhenTheNewTagFitsWithinThePadding) {
    const Bytes audio = Audio(5000);
    // Old tag: 4106 bytes in all. New tag without padding: 3000 bytes.
    TempCopy file("a.mp3", Cat({Tag(3, 0, Frame23("TIT2", Text("old")), 4096 - 14), audio}));
    // 10 bytes of tag header, 10 of frame header, 4 of text (encoding byte and "old") and 4082 of
    // padding make 4106.
    ASSERT_EQ(HeaderSize(ReadFileBytes(file.Path())), 4106u);
    TID3v2Tag tag;
    ASSERT_EQ(tag.LoadFromFile(file.Path()), id3v2Success);
    // Drops the loaded frame, so the 3000 byte calculation covers the new TIT2 only.
    tag.Clear();
    FillTag(tag, 3000 - 20);
    ASSERT_EQ(tag.CalculateTagSize(0), 3000u);
    ASSERT_EQ(tag.SaveToFile(file.Path()), id3v2Success);
    const Bytes after = ReadFileBytes(file.Path());
    EXPECT_EQ(after.size(), 4106 + audio.size());
    EXPECT_EQ(HeaderSize(after), 4106u);
    // The tag keeps its old extent and the remainder becomes padding: 4106 - 3000 = 1106. The
    // audio does not have to move.
    EXPECT_EQ(tag.PaddingSize, 1106u);
    EXPECT_EQ(Tail(after), audio);

    // Saving again gives the same file.
    ASSERT_EQ(tag.SaveToFile(file.Path()), id3v2Success);
    EXPECT_EQ(ReadFileBytes(file.Path()), after);
}

TEST(ID3v2Save, RewriteWhenTooMuchWouldBeLeftOver) {
    const Bytes audio = Audio(5000);
    // 10 + 10 + 4 + 9976 bytes make an old tag of exactly 10000 bytes. Reusing it for a 3000 byte
    // tag would leave 7000 bytes of padding.
    TempCopy file("a.mp3", Cat({Tag(3, 0, Frame23("TIT2", Text("old")), 10000 - 24), audio}));
    ASSERT_EQ(HeaderSize(ReadFileBytes(file.Path())), 10000u);
    TID3v2Tag tag;
    FillTag(tag, 3000 - 20);
    ASSERT_EQ(tag.SaveToFile(file.Path()), id3v2Success);
    const Bytes after = ReadFileBytes(file.Path());
    // A rewrite uses the default padding of 4096 instead of the old extent, so the tag shrinks
    // from 10000 to 7096 bytes.
    EXPECT_EQ(HeaderSize(after), 3000u + 4096u);
    EXPECT_EQ(Tail(after), audio);
    // The audio file must be the only entry left in its folder, so a rewrite may not leave a
    // second file behind.
    EXPECT_EQ(ListFolder(file.Path().parent_path()), std::vector<std::string>{"a.mp3"});
}

TEST(ID3v2Save, FileWithoutTagGetsOneInFront) {
    const Bytes audio = Audio(3000);
    TempCopy file("a.mp3", audio);
    ::chmod(file.Path().c_str(), 0640);
    TID3v2Tag tag;
    EXPECT_EQ(tag.LoadFromFile(file.Path()), id3v2NoTag);
    FillTag(tag, 50);
    ASSERT_EQ(tag.SaveToFile(file.Path()), id3v2Success);
    const Bytes after = ReadFileBytes(file.Path());
    // Tag header 10, frame 60 (10 byte header and 50 bytes of text), default padding 4096, then
    // the untouched audio.
    EXPECT_EQ(after.size(), 10 + 60 + 4096 + audio.size());
    EXPECT_EQ(Tail(after), audio);
    struct stat st {};
    ASSERT_EQ(::stat(file.Path().c_str(), &st), 0);
    // The permission bits have to survive the save, even though the whole content moves to make
    // room for the tag.
    EXPECT_EQ(st.st_mode & 0777, 0640u);

    TID3v2Tag again;
    ASSERT_EQ(again.LoadFromFile(file.Path()), id3v2Success);
    EXPECT_EQ(again.MajorVersion, 3);
    ASSERT_EQ(again.FrameCount(), 1);
    EXPECT_EQ(PayloadOf(*again.Frames[0]), PayloadOf(*tag.Frames[0]));
}

TEST(ID3v2Save, Version22IsWrittenAs23WithoutUnconvertedFrames) {
    const Bytes audio = Audio(100);
    TempCopy file("a.mp3", Cat({Tag(2, 0, Cat({Frame22("TT2", Text("T")), Frame22("XYZ", B("raw"))})), audio}));
    TID3v2Tag tag;
    ASSERT_EQ(tag.LoadFromFile(file.Path()), id3v2Success);
    // Both frames are kept in memory, including XYZ, which has no converted form. It is dropped
    // only when the tag is written.
    ASSERT_EQ(tag.FrameCount(), 2);
    ASSERT_EQ(tag.SaveToFile(file.Path()), id3v2Success);
    const Bytes after = ReadFileBytes(file.Path());
    EXPECT_EQ(after[3], 3);
    // The old tag (27 bytes) holds the new one (22 bytes): written in place.
    const Bytes expected = Cat({Tag(3, 0, Frame23("TIT2", Text("T")), 5), audio});
    EXPECT_EQ(after, expected);
}

TEST(ID3v2Save, WriteVersion24UsesSyncsafeSizesAndFrameExtras) {
    TID3v2Tag tag;
    auto* f = tag.AddFrameEx(u"TIT2");
    // The payload is 200 bytes because sizes below 128 look the same in both versions. 200 is
    // stored as 00 00 01 48 in 2.4 and as 00 00 00 C8 in 2.3.
    f->SetPayload(Cat({{0}, Bytes(199, 'x')}));
    auto* g = tag.AddFrameEx(u"PRIV");
    g->SetPayload(B("data"));
    // Setting the flags only marks the frame. The payload is not encrypted by this, and "data"
    // appears unchanged in both expected tags.
    g->GroupingIdentity = g->Encrypted = true;
    g->GroupIdentifier = 0x11;
    g->EncryptionMethod = 0x22;
    tag.WriteVersion = sfid3v24;
    // Without padding the output can be compared byte for byte with a tag built by hand.
    tag.PaddingToWrite = 0;
    TMemoryStream stream(Audio(10));
    ASSERT_EQ(tag.SaveToStream(stream), id3v2Success);
    EXPECT_EQ(stream.Position(), 0);
    // In 2.4 the flag word 0x0044 combines grouping (0x40) and encryption (0x04), and the group
    // byte comes before the method byte. In 2.3 the same two flags are 0x20 and 0x40, which gives
    // 0x0060 and the opposite byte order.
    const Bytes expected = Cat({Tag(4, 0, Cat({Frame24("TIT2", Cat({{0}, Bytes(199, 'x')})),
                                               Frame24("PRIV", B("data"), 0x0044, B({0x11, 0x22}))})),
                                Audio(10)});
    EXPECT_EQ(stream.Bytes(), expected);
    // 4 payload bytes and the 2 extra bytes; the 10 byte frame header is not included.
    EXPECT_EQ(tag.FullFrameSize(1), 6u);

    // The same frame in 2.3: encryption byte first, then the group.
    tag.WriteVersion = sfid3v23;
    TMemoryStream v3;
    ASSERT_EQ(tag.SaveToStream(v3), id3v2Success);
    const Bytes expected3 = Tag(3, 0, Cat({Frame23("TIT2", Cat({{0}, Bytes(199, 'x')})),
                                           Frame23("PRIV", B("data"), 0x0060, B({0x22, 0x11}))}));
    EXPECT_EQ(v3.Bytes(), expected3);
}

TEST(ID3v2Save, DataLengthBytesOf23OnlyWithCompression) {
    // A 2.4 frame with a data length indicator but no compression loses the
    // indicator in 2.3; a compressed one keeps its decompressed size.
    const Bytes text = Text("hello");
    TID3v2Tag tag;
    ASSERT_EQ(tag.AddFrame(u"TIT2"), 0);
    tag.Frames[0]->SetPayload(text);
    tag.Frames[0]->DataLengthIndicator = true;
    // Deliberately not the real length: Text("hello") has 6 bytes with its encoding byte. The 2.4
    // output below must contain 6, so the value is worked out again on saving and not copied from
    // this field.
    tag.Frames[0]->DataLengthIndicatorValue = 5;
    auto* c = tag.AddFrameEx(u"TPE1");
    c->SetPayload(Cat({{0}, Bytes(100, 'c')}));
    ASSERT_TRUE(c->Compress());
    // Taken after compression and before saving, so both versions are checked to store these same
    // compressed bytes.
    const Bytes compressed = PayloadOf(*c);
    tag.WriteVersion = sfid3v23;
    tag.PaddingToWrite = 0;
    TMemoryStream out;
    ASSERT_EQ(tag.SaveToStream(out), id3v2Success);
    EXPECT_EQ(tag.FullFrameSize(0), text.size());
    // The compressed frame has flag 0x0080 and a plain big-endian size of 101, the encoding byte
    // and 100 characters before compression. TIT2 has neither a flag nor extra bytes.
    const Bytes expected = Tag(3, 0, Cat({Frame23("TIT2", text), Frame23("TPE1", compressed, 0x0080, BE32(101))}));
    EXPECT_EQ(out.Bytes(), expected);

    // In 2.4 the indicator states the real length.
    tag.WriteVersion = sfid3v24;
    TMemoryStream out4;
    ASSERT_EQ(tag.SaveToStream(out4), id3v2Success);
    // 0x0009 is compression (0x08) together with the data length indicator (0x01). Here the length
    // is a syncsafe integer, unlike the plain one in 2.3.
    const Bytes expected4 = Tag(4, 0, Cat({Frame24("TIT2", text, 0x0001, SyncSafe(static_cast<std::uint32_t>(text.size()))),
                                           Frame24("TPE1", compressed, 0x0009, SyncSafe(101))}));
    EXPECT_EQ(out4.Bytes(), expected4);

    TID3v2Tag back;
    TMemoryStream in(out4.Bytes());
    ASSERT_EQ(back.LoadFromStream(in), id3v2Success);
    ASSERT_TRUE(back.DeCompressAllFrames());
    EXPECT_EQ(PayloadOf(*back.Frames[1]), Cat({{0}, Bytes(100, 'c')}));
}

TEST(ID3v2Save, TextOf24IsWrittenAs23CanHoldIt) {
    // One frame for each layout that conversion must handle: several values, a language code
    // before the text, big-endian text, Latin-1, and text followed by binary data or by a URL.
    const Bytes body = Cat({
        Frame24("TIT2", Cat({{3}, B("Caf\xC3\xA9"), {0}, B("Zwei")})),        // UTF-8, two values
        Frame24("COMM", Cat({{3}, B("eng"), B("d"), {0}, B("\xE2\x82\xAC")})),  // UTF-8 comment
        Frame24("TPE1", Cat({{2}, {0, 'A', 0, 0}})),                           // UTF-16BE
        Frame24("TALB", Cat({{0}, B("latin")})),                               // kept as it is
        Frame24("APIC", Cat({{3}, B("image/png"), {0, 3}, B("\xC3\xA9"), {0}, B({0xFF, 0xD8})})),
        Frame24("WXXX", Cat({{3}, B("d\xC3\xA9"), {0}, B("http://x")})),
    });
    TID3v2Tag tag;
    TMemoryStream in(Tag(4, 0, body));
    ASSERT_EQ(tag.LoadFromStream(in), id3v2Success);
    tag.WriteVersion = sfid3v23;
    tag.PaddingToWrite = 0;
    TMemoryStream out;
    ASSERT_EQ(tag.SaveToStream(out), id3v2Success);
    // UTF-8 becomes encoding 1, little-endian UTF-16, and each string gets its own byte order
    // mark, including the second TIT2 value. The euro sign E2 82 AC turns into AC 20. TPE1 keeps
    // its byte order and only gains the mark FE FF. Language, MIME type, picture type, image bytes
    // and URL are not converted.
    const Bytes expected = Tag(3, 0, Cat({
        Frame23("TIT2", Cat({{1, 0xFF, 0xFE, 'C', 0, 'a', 0, 'f', 0, 0xE9, 0, 0, 0, 0xFF, 0xFE, 'Z', 0, 'w', 0, 'e', 0, 'i', 0}})),
        Frame23("COMM", Cat({{1}, B("eng"), {0xFF, 0xFE, 'd', 0, 0, 0, 0xFF, 0xFE, 0xAC, 0x20}})),
        Frame23("TPE1", Cat({{1, 0xFE, 0xFF, 0, 'A', 0, 0}})),
        Frame23("TALB", Cat({{0}, B("latin")})),
        Frame23("APIC", Cat({{1}, B("image/png"), {0, 3, 0xFF, 0xFE, 0xE9, 0, 0, 0, 0xFF, 0xD8}})),
        Frame23("WXXX", Cat({{1, 0xFF, 0xFE, 'd', 0, 0xE9, 0, 0, 0}, B("http://x")})),
    }));
    EXPECT_EQ(out.Bytes(), expected);
    // The frames in memory are unchanged: saving as 2.4 again gives the input.
    tag.WriteVersion = sfid3v24;
    TMemoryStream again;
    ASSERT_EQ(tag.SaveToStream(again), id3v2Success);
    // Had saving as 2.3 converted the frames themselves, this output would contain UTF-16 text
    // instead of the original encodings.
    EXPECT_EQ(again.Bytes(), Tag(4, 0, body));
}

TEST(ID3v2Save, UnsynchronisedTagsAreWrittenInTheirVersionsScheme) {
    // FF E0 looks like a frame sync and needs a zero byte in between. The last FF is an edge case:
    // in 2.3 the next frame's identifier follows it, while in 2.4 it ends the data being
    // processed.
    const Bytes data = B({0, 'A', 0xFF, 0xE0, 0xFF});
    TID3v2Tag tag;
    tag.AddFrameEx(u"TIT2")->SetPayload(data);
    tag.AddFrameEx(u"TPE1")->SetPayload(Text("b"));
    tag.PaddingToWrite = 0;
    ASSERT_TRUE(tag.ApplyUnsynchronisationOnAllFrames());
    TMemoryStream v3;
    ASSERT_EQ(tag.SaveToStream(v3), id3v2Success);
    // 2.3: the whole body, headers included, unsynchronised after building.
    const Bytes plain3 = Cat({Frame23("TIT2", data), Frame23("TPE1", Text("b"))});
    EXPECT_EQ(v3.Bytes(), Tag(3, 0x80, ApplyUnsynchronisationToBytes(plain3)));

    tag.WriteVersion = sfid3v24;
    TMemoryStream v4;
    ASSERT_EQ(tag.SaveToStream(v4), id3v2Success);
    const Bytes stored = ApplyUnsynchronisationToBytes(data);
    // In 2.4 each frame is processed alone, its size counts the stored bytes and flag 0x0002 marks
    // it. TPE1 has the flag too, although none of its bytes needed changing.
    EXPECT_EQ(v4.Bytes(), Tag(4, 0x80, Cat({Frame24("TIT2", stored, 0x0002), Frame24("TPE1", Text("b"), 0x0002)})));

    // Both schemes must lead back to the same plain payload when read.
    for (const TMemoryStream* written : {&v3, &v4}) {
        TID3v2Tag back;
        TMemoryStream in(written->Bytes());
        ASSERT_EQ(back.LoadFromStream(in), id3v2Success);
        ASSERT_EQ(back.FrameCount(), 2);
        EXPECT_EQ(PayloadOf(*back.Frames[0]), data);
    }
}

TEST(ID3v2Save, TagsOverTheHeaderLimitAreRefused) {
    TID3v2Tag tag;
    auto* f = tag.AddFrameEx(u"APIC");
    // The payload alone already fills the largest allowed body, so the 10 bytes of frame header
    // push the tag over the limit.
    f->Stream.SetSize(TID3v2Tag::kMaxTagBodySize);
    const Bytes original = Audio(100);
    TempCopy file("a.mp3", original);
    EXPECT_EQ(tag.SaveToFile(file.Path()), id3v2TooLarge);
    EXPECT_EQ(ReadFileBytes(file.Path()), original);
    TMemoryStream stream(original);
    EXPECT_EQ(tag.SaveToStream(stream), id3v2TooLarge);
    EXPECT_EQ(stream.Bytes(), original);

    // Frames that fit leave less room for padding, never an oversized header.
    f->Stream.SetSize(TID3v2Tag::kMaxTagBodySize - 20);
    TMemoryStream fits;
    ASSERT_EQ(tag.SaveToStream(fits), id3v2Success);
    // The frame takes the maximum less 10 bytes, so padding is cut from 4096 to 10 and the body
    // ends exactly at the limit.
    EXPECT_EQ(HeaderSize(fits.Bytes()), TID3v2Tag::kMaxTagBodySize + 10);
}

TEST(ID3v2Save, PartlyReadTagsAreNotSavedOverUnlessAccepted) {
    Bytes broken = Frame23("TPE1", Text("B"));
    // This is the top byte of the frame's size, which now claims about 2 GB. Reading can't get
    // past this frame, so the intact TALB behind it is lost as well.
    broken[4] = 0x7F;  // over-long
    const Bytes original = Cat({Tag(3, 0, Cat({Frame23("TIT2", Text("A")), broken, Frame23("TALB", Text("C"))})), Audio(50)});
    TempCopy file("a.mp3", original);
    TID3v2Tag tag;
    ASSERT_EQ(tag.LoadFromFile(file.Path()), id3v2PartlyRead);
    EXPECT_EQ(tag.SourceFileName, file.Path());
    EXPECT_TRUE(tag.PartlyRead());
    tag.Frames[0]->SetPayload(Text("new"));
    EXPECT_EQ(tag.SaveToFile(file.Path()), id3v2PartlyRead);
    EXPECT_EQ(ReadFileBytes(file.Path()), original);
    // The refusal depends on how the tag was loaded and not on the target, so a stream that was
    // never read from is refused too.
    TMemoryStream stream(original);
    EXPECT_EQ(tag.SaveToStream(stream), id3v2PartlyRead);
    EXPECT_EQ(stream.Bytes(), original);

    // The caller now accepts losing what was not read. The save then writes TIT2 alone, and TPE1
    // and TALB are gone from the file.
    tag.AcceptPartialRead();
    EXPECT_FALSE(tag.PartlyRead());
    ASSERT_EQ(tag.SaveToFile(file.Path()), id3v2Success);
    TID3v2Tag back;
    ASSERT_EQ(back.LoadFromFile(file.Path()), id3v2Success);
    EXPECT_EQ(back.FrameCount(), 1);
    EXPECT_EQ(PayloadOf(*back.Frames[0]), Text("new"));
}

TEST(ID3v2Save, ReadOnlyFilesAndTheHook) {
    const Bytes original = Audio(100);
    TempCopy file("a.mp3", original);
    ASSERT_TRUE(SetFileReadOnly(file.Path(), true));
    TID3v2Tag tag;
    FillTag(tag, 20);
    // Without a hook a read-only file is refused straight away.
    EXPECT_EQ(tag.SaveToFile(file.Path()), id3v2ReadOnly);
    EXPECT_EQ(ReadFileBytes(file.Path()), original);

    // The hook is global and captures local variables by reference. The destructor clears it even
    // when an ASSERT leaves the test early, so no later test calls into a dead frame.
    struct HookReset {
        ~HookReset() { ID3v2ReadOnlyHook = nullptr; }
    } reset;
    int calls = 0;
    // 0 refuses the save, 2 writes and leaves the file read-only again, 1 writes and leaves it
    // writable. 0 has to come first, because its check compares with the original content and the
    // other two change the file.
    for (int answer : {0, 2, 1}) {
        ID3v2ReadOnlyHook = [&](const std::filesystem::path& name, int arg, int& action) {
            EXPECT_EQ(name, file.Path());
            EXPECT_EQ(arg, 0);
            ++calls;
            action = answer;
        };
        // Gives each round the same starting state, whatever the previous answer left behind.
        ASSERT_TRUE(SetFileReadOnly(file.Path(), true));
        const int result = tag.SaveToFile(file.Path());
        if (answer == 0) {
            EXPECT_EQ(result, id3v2ReadOnly);
            EXPECT_EQ(ReadFileBytes(file.Path()), original);
        } else {
            EXPECT_EQ(result, id3v2Success);
            EXPECT_EQ(FileIsReadOnly(file.Path()), answer == 2);
        }
    }
    // The hook is asked exactly once for each save.
    EXPECT_EQ(calls, 3);
}

TEST(ID3v2Save, PreservesTheModificationTimeWhenAsked) {
    TempCopy file("a.mp3", Audio(100));
    timespec old{};
    old.tv_sec = 1000000000;
    // A fraction of a second is included so that restoring whole seconds only would be noticed.
    old.tv_nsec = 123456789;
    ASSERT_TRUE(SetFileModificationTime(file.Path(), old));
    TID3v2Tag tag;
    tag.PreserveFileDateTime = true;
    FillTag(tag, 20);
    ASSERT_EQ(tag.SaveToFile(file.Path()), id3v2Success);
    const auto now = GetFileModificationTime(file.Path());
    ASSERT_TRUE(now.has_value());
    EXPECT_EQ(now->tv_sec, old.tv_sec);
    EXPECT_EQ(now->tv_nsec, old.tv_nsec);
}

TEST(ID3v2Save, StreamWithoutTagGetsOneInFront) {
    const Bytes frame = Audio(417);
    TMemoryStream stream(frame);
    // The starting position must not matter: the tag goes to the front of the stream and not to
    // offset 100.
    stream.SetPosition(100);
    TID3v2Tag tag;
    FillTag(tag, 10);
    ASSERT_EQ(tag.SaveToStream(stream), id3v2Success);
    EXPECT_EQ(stream.Position(), 0);
    EXPECT_EQ(HeaderSize(stream.Bytes()), 10u + 20u + 4096u);
    EXPECT_EQ(Tail(stream.Bytes()), frame);
}

namespace {

// Fails the new file of a rewrite after a number of operations.
class TFailingRewriteTag : public TID3v2Tag {
public:
    // Number of operations the wrapped stream allows before it fails; 0 leaves room for none.
    int Budget = 0;
    // True once the injected failure has happened, which tells it apart from an exception with
    // another cause.
    bool Failed = false;

protected:
    // Passes the work to the base class with a failing wrapper in place of the output stream, so
    // the real rewrite code runs up to the chosen point.
    void WriteRewrite(TStream& out, const std::vector<std::uint8_t>& tag, TStream* rest) override {
        testsupport::FailingStream failing(out, Budget);
        try {
            TID3v2Tag::WriteRewrite(failing, tag, rest);
        } catch (...) {
            // The wrapper is destroyed as the exception leaves this scope, so its state has to be
            // copied out first.
            Failed = failing.Failed();
            // The exception must travel on, because SaveToFile has to see it to report a write
            // error and clean up.
            throw;
        }
    }
};

}  // namespace

TEST(ID3v2Save, AFailedRewriteLeavesTheOriginalAndNoTemporaryFile) {
    // Three and a half copy blocks of audio behind the old tag.
    const Bytes original = Cat({Tag(3, 0, Frame23("TIT2", Text("old")), 100), Audio(3 * 1024 * 1024 + 512 * 1024)});
    TempCopy file("song.mp3", original);
    int failures = 0;
    // Moves the failure one operation further each time until a rewrite gets through, so each
    // point of failure is tried once. Rounds can share the file because a failed one must leave it
    // unchanged.
    for (int budget = 0;; ++budget) {
        TFailingRewriteTag tag;
        tag.Budget = budget;
        // The new tag needs 8020 bytes and the old one has 124 (10 + 10 + 4 + 100), so each round
        // takes the rewrite path.
        FillTag(tag, 8000);  // too big for the old tag: a rewrite
        const int result = tag.SaveToFile(file.Path());
        EXPECT_EQ(ListFolder(file.Path().parent_path()), std::vector<std::string>{"song.mp3"}) << budget;
        if (result == id3v2Success) {
            EXPECT_FALSE(tag.Failed);
            const Bytes after = ReadFileBytes(file.Path());
            EXPECT_EQ(Tail(after), Bytes(original.begin() + HeaderSize(original), original.end()));
            break;
        }
        ++failures;
        EXPECT_TRUE(tag.Failed) << budget;
        EXPECT_EQ(result, id3v2WriteError) << budget;
        ASSERT_EQ(ReadFileBytes(file.Path()), original) << budget;
        // Stops the test if saving never succeeds, as the loop has no other limit.
        ASSERT_LT(budget, 100);
    }
    // Shows that the rewrite consists of several operations, so failures in the middle were
    // covered and not just one at the start.
    EXPECT_GE(failures, 4);
}

TEST(ID3v2Save, SaveTagToStreamRefusesOtherVersions) {
    TID3v2Tag tag;
    FillTag(tag, 10);
    tag.MajorVersion = 5;
    TMemoryStream s;
    EXPECT_EQ(tag.SaveTagToStream(s, 0), id3v2UnsupportedVersion);
    tag.MajorVersion = 2;
    // The second argument is the padding. Version 2 is accepted but raised to 3, as 2.2 tags are
    // not written.
    EXPECT_EQ(tag.SaveTagToStream(s, 5), id3v2Success);
    EXPECT_EQ(tag.MajorVersion, 3);
    EXPECT_EQ(s.Size(), 10 + 20 + 5);
    // Payload bytes only: the 10 byte frame header counts in the stream size above but not here.
    EXPECT_EQ(tag.CalculateTotalFramesSize(), 10);
}

TEST(ID3v2Tag, AssignCopiesFramesAndChapters) {
    TID3v2Tag source;
    source.AddFrameEx(u"TIT2")->SetPayload(Text("T"));
    for (const char16_t* id : {u"ch1", u"ch2"}) {
        // The cast relies on AddFrameEx creating the chapter class for this identifier.
        auto* chap = static_cast<TID3v2FrameCHAP*>(source.AddFrameEx(u"CHAP"));
        chap->ElementID = id;
        chap->EndTime = 5000;
        chap->SubFrames->AddFrameEx(u"TIT2")->SetPayload(Text(U8(id)));
    }
    // Comes after the chapter fields are filled in and before the copy, so the payloads compared
    // below belong to the finished chapters.
    source.SetAllFrameDataStreams();
    source.MajorVersion = 4;
    source.PaddingToWrite = 77;
    TID3v2Tag copy;
    ASSERT_TRUE(copy.Assign(source));
    ASSERT_EQ(copy.FrameCount(), 3);
    EXPECT_EQ(copy.MajorVersion, 4);
    EXPECT_EQ(copy.PaddingToWrite, 77u);
    // The copy must keep the frame's derived class; a plain frame would lose the chapter fields
    // and the nested frames.
    auto* chap = dynamic_cast<TID3v2FrameCHAP*>(copy.Frames[2].get());
    ASSERT_NE(chap, nullptr);
    EXPECT_EQ(chap->ElementID, u"ch2");
    EXPECT_EQ(chap->EndTime, 5000u);
    ASSERT_EQ(chap->SubFrames->FrameCount(), 1);
    // The nested frame must be a separate object, or editing the copy would change the source.
    EXPECT_NE(chap->SubFrames->Frames[0].get(), static_cast<TID3v2FrameCHAP*>(source.Frames[2].get())->SubFrames->Frames[0].get());
    EXPECT_EQ(PayloadOf(*chap->SubFrames->Frames[0]), Text("ch2"));
    EXPECT_EQ(PayloadOf(*chap), PayloadOf(*source.Frames[2]));
    TMemoryStream a, b;
    ASSERT_EQ(source.SaveToStream(a), id3v2Success);
    ASSERT_EQ(copy.SaveToStream(b), id3v2Success);
    EXPECT_EQ(a.Bytes(), b.Bytes());
}

TEST(ID3v2Save, SkippedPicturesAreNotLostBySaving) {
    const Bytes picture(300, 0x5A);
    const Bytes original = Cat({Tag(3, 0, Cat({Frame23("TIT2", Text("A")), Frame23("APIC", picture)})), Audio(50)});
    TempCopy file("a.mp3", original);
    TID3v2Tag tag;
    // Has to be set before loading, since it decides whether the picture data is read.
    tag.ParseCoverArts = false;
    ASSERT_EQ(tag.LoadFromFile(file.Path()), id3v2Success);
    // Loading reports success, yet the frame remembers that its data was left out. Saving relies
    // on this to avoid writing an empty picture.
    ASSERT_TRUE(tag.Frames[1]->DataSkipped());
    tag.Frames[0]->SetPayload(Text("B"));
    EXPECT_EQ(tag.SaveToFile(file.Path()), id3v2PartlyRead);
    // Nor does emptying the rest remove the tag with the picture in it.
    tag.Frames[0]->ClearPayload();
    EXPECT_EQ(tag.SaveToFile(file.Path()), id3v2PartlyRead);
    EXPECT_EQ(ReadFileBytes(file.Path()), original);

    // Once the caller deletes the picture frame, the save goes ahead.
    tag.Frames[0]->SetPayload(Text("B"));
    tag.DeleteAllCoverArts();
    ASSERT_EQ(tag.SaveToFile(file.Path()), id3v2Success);
    TID3v2Tag back;
    ASSERT_EQ(back.LoadFromFile(file.Path()), id3v2Success);
    EXPECT_EQ(back.FrameCount(), 1);
}

TEST(ID3v2FrameList, LoadFrameReadsOneFrameAtATime) {
    TID3v2Tag tag;
    // No tag header is read here, so the version has to be set by hand to tell LoadFrame which
    // frame layout to expect.
    tag.MajorVersion = 4;
    TMemoryStream s(Cat({Frame24("TIT2", Text("A")), Frame24("TPE1", Text("B")), Bytes(4, 0)}));
    EXPECT_TRUE(tag.LoadFrame(s));
    EXPECT_TRUE(tag.LoadFrame(s));
    EXPECT_FALSE(tag.LoadFrame(s));  // padding
    ASSERT_EQ(tag.FrameCount(), 2);
    EXPECT_EQ(PayloadOf(*tag.Frames[1]), Text("B"));

    // Identifier read by the caller, the rest by LoadFrameData.
    TMemoryStream t(Frame24("TALB", Text("C")));
    // Skips the four identifier bytes, leaving the stream at the size field where LoadFrameData
    // starts.
    t.SetPosition(4);
    const int index = tag.AddFrame(u"TALB");
    EXPECT_TRUE(tag.LoadFrameData(t, index));
    EXPECT_EQ(PayloadOf(*tag.Frames[static_cast<std::size_t>(index)]), Text("C"));
    // An index outside the list is reported as a failure.
    EXPECT_FALSE(tag.LoadFrameData(t, 99));
}

TEST(ID3v2Save, TheFooterOfAnOldTagGoesWithIt) {
    const Bytes audio = Audio(200);
    const Bytes body = Frame24("TIT2", Text("A"));
    Bytes withFooter = Tag(4, 0x10, body);
    // The 10 byte footer repeats the header with "3DI" as its mark. The size in both covers the 12
    // byte body only, so the old tag really takes up 10 + 12 + 10 = 32 bytes.
    const Bytes footer = Cat({B("3DI"), {4, 0, 0x10}, SyncSafe(static_cast<std::uint32_t>(body.size()))});
    withFooter = Cat({withFooter, footer, audio});
    {
        TempCopy file("a.mp3", withFooter);
        TID3v2Tag tag;
        ASSERT_EQ(tag.LoadFromFile(file.Path()), id3v2Success);
        EXPECT_TRUE(tag.FooterPresent);
        tag.Frames[0]->SetPayload(Cat({{0}, Bytes(100, 'b')}));  // larger: a rewrite
        ASSERT_EQ(tag.SaveToFile(file.Path()), id3v2Success);
        const Bytes after = ReadFileBytes(file.Path());
        // The new tag is written without a footer, so the flag announcing one must be cleared as
        // well.
        EXPECT_EQ(after[5] & 0x10, 0);
        // If the old tag's length were taken from its size field alone, the ten footer bytes would
        // still stand in front of the audio here.
        EXPECT_EQ(Tail(after), audio);
    }
    {
        TempCopy file("a.mp3", withFooter);
        EXPECT_EQ(RemoveID3v2FromFile(file.Path(), false), id3v2Success);
        EXPECT_EQ(ReadFileBytes(file.Path()), audio);
    }
}
