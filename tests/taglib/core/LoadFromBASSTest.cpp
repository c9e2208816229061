#include "taglib/core/Tags.h"

#include "platform/rtl/Base64.h"
#include "platform/rtl/ByteCursor.h"
#include "support/TestSupport.h"

#include <dlfcn.h>

#include <gtest/gtest.h>

#include <cstring>

using namespace testsupport;

namespace {

// Engine::Set files each block under this channel, so loading from any other number finds none of
// them.
constexpr std::uint32_t kChannel = 7;

bool EngineLoaded() {
    // RTLD_NOLOAD gives a handle only if the library is already in the process, so the check
    // itself does not load it.
    void* h = dlopen("libbass.so", RTLD_NOW | RTLD_NOLOAD);
    // Even this dlopen adds a reference, which would keep the library in the process if it were
    // not given back.
    if (h) dlclose(h);
    return h != nullptr;
}

// Loads a stand-in library of the engine's name for the test's length, as a
// host that plays audio would have.
class Engine {
public:
    explicit Engine(const char* path) : FHandle(dlopen(path, RTLD_NOW | RTLD_LOCAL)) {
        // Without a handle the lookups are skipped, since dlsym can take a null handle as "search
        // the whole process". The test sees the failure through Loaded().
        if (!FHandle) return;
        // dlsym gives null for a name the library lacks. Only FReset is checked before its call,
        // so Set and Asked need a library that exports their functions.
        FSet = reinterpret_cast<decltype(FSet)>(dlsym(FHandle, "FakeBassSetBlock"));
        FReset = reinterpret_cast<decltype(FReset)>(dlsym(FHandle, "FakeBassReset"));
        FAsked = reinterpret_cast<decltype(FAsked)>(dlsym(FHandle, "FakeBassAsked"));
    }
    ~Engine() {
        // The reset has to come before dlclose, as FReset points into the library's code.
        if (FReset) FReset();
        if (FHandle) dlclose(FHandle);
    }
    bool Loaded() const { return FHandle != nullptr; }
    // Callers mostly pass temporaries, whose bytes are gone once the statement ends, before the
    // load asks for them.
    void Set(std::uint32_t type, const std::vector<std::uint8_t>& block) { FSet(kChannel, type, block.data(), block.size()); }
    std::vector<std::uint32_t> Asked() const {
        std::vector<std::uint32_t> types(64);
        // The returned count is capped at the room offered: 19 leaves 19 entries, while 70 would
        // leave 64 and not add zeros that nobody asked for.
        types.resize(std::min<std::size_t>(FAsked(types.data(), types.size()), types.size()));
        return types;
    }

private:
    void* FHandle;
    void (*FSet)(std::uint32_t, std::uint32_t, const void*, std::size_t) = nullptr;
    void (*FReset)() = nullptr;
    std::size_t (*FAsked)(std::uint32_t*, std::size_t) = nullptr;
};

// Zero-terminated texts ended by an empty one.
std::vector<std::uint8_t> List(std::initializer_list<std::string> entries) {
    std::vector<std::uint8_t> b;
    // {"A=1", "B=2"} becomes A=1, 0, B=2, 0, 0. An empty string among the entries would look like
    // the end of the list.
    for (const auto& e : entries) {
        b.insert(b.end(), e.begin(), e.end());
        b.push_back(0);
    }
    b.push_back(0);
    return b;
}

std::vector<std::uint8_t> Text(const std::string& text) {
    std::vector<std::uint8_t> b(text.begin(), text.end());
    b.push_back(0);
    return b;
}

std::vector<std::uint8_t> ID3v1Block(const std::string& title, const std::string& artist) {
    std::vector<std::uint8_t> b(128, 0);
    std::memcpy(b.data(), "TAG", 3);
    // The title field is bytes 3 to 32 and the artist field starts at 33. Nothing is clipped here,
    // so texts must stay within 30 bytes.
    std::memcpy(b.data() + 3, title.data(), title.size());
    std::memcpy(b.data() + 33, artist.data(), artist.size());
    // Genre 255 means that none is set.
    b[127] = 255;
    return b;
}

std::vector<std::uint8_t> ID3v2Block(const std::string& title) {
    TByteBuilder frame;
    // The extra byte in the size is the text encoding, 0 for Latin-1. "v2 title" has 8 bytes, so
    // the frame size is 9.
    frame.Bytes("TIT2").U32BE(static_cast<std::uint32_t>(title.size() + 1)).U16BE(0).U8(0).Bytes(title);
    const auto frames = frame.Release();
    TByteBuilder tag;
    // Version 2.3 stores frame sizes as plain big-endian numbers but the tag size as sync-safe,
    // and the tag size leaves out its own 10-byte header.
    tag.Bytes("ID3").U8(3).U8(0).U8(0).SyncSafe32(static_cast<std::uint32_t>(frames.size())).Bytes(frames);
    return tag.Release();
}

std::string PictureEntry(const std::vector<std::uint8_t>& picture) {
    TByteBuilder b;
    const std::string mime = "image/png", description = "front";
    // A FLAC picture block: type 3 is the front cover, and each text follows its own 32-bit
    // length.
    b.U32BE(3).U32BE(static_cast<std::uint32_t>(mime.size())).Bytes(mime);
    b.U32BE(static_cast<std::uint32_t>(description.size())).Bytes(description);
    // Width, height, colour depth and palette size are fixed numbers, not taken from the picture
    // passed in.
    b.U32BE(1).U32BE(1).U32BE(24).U32BE(0).U32BE(static_cast<std::uint32_t>(picture.size())).Bytes(picture);
    return "METADATA_BLOCK_PICTURE=" + Base64Encode(b.Release());
}

}  // namespace

TEST(LoadFromBASS, WithoutTheEngineNothingIsLoaded) {
    // A library left open by an earlier test would change the result, so the test stops here if
    // there is one.
    ASSERT_FALSE(EngineLoaded());
    TTags tags;
    // An item from before shows that even a failing load empties the object.
    tags.SetText(u"OLD", u"x");
    EXPECT_EQ(tags.LoadFromBASS(kChannel), 11);
    EXPECT_EQ(tags.Count(), 0);
    EXPECT_FALSE(tags.Loaded);
}

TEST(LoadFromBASS, EngineWithoutTheTagFunction) {
    Engine engine(FAKE_BASS_NOENTRY_PATH);
    ASSERT_TRUE(engine.Loaded());
    TTags tags;
    // An engine that is present but unusable gives 12, apart from the 11 for no engine at all.
    EXPECT_EQ(tags.LoadFromBASS(kChannel), 12);
    EXPECT_EQ(tags.Count(), 0);
}

TEST(LoadFromBASS, EveryBlockTypeInItsOrder) {
    Engine engine(FAKE_BASS_PATH);
    ASSERT_TRUE(engine.Loaded());
    engine.Set(0, ID3v1Block("v1 title", "v1 artist"));
    engine.Set(1, ID3v2Block("v2 title"));
    // Only the first entry has a usable name. The other two must survive whole under a general
    // name.
    engine.Set(2, List({"TITLE=ogg title", "a line without a name", "=no name either"}));
    engine.Set(3, List({"HTTP/1.1 200 OK", "Server=x"}));
    engine.Set(4, List({"icy-name=Radio"}));
    engine.Set(5, Text("StreamTitle='Song';"));
    engine.Set(6, List({"ALBUM=ape album", "TITLE=ape title"}));
    engine.Set(7, List({"COMPOSER=mp4 composer"}));
    engine.Set(10, Text("lyrics block"));
    engine.Set(13, List({"MFKEY=mf"}));
    engine.Set(0x100, List({"IGNR=Jazz", "ICMT=info comment"}));
    // The fixed part of a bext chunk is 602 bytes, with the description at its start. The coding
    // history follows it.
    std::vector<std::uint8_t> bext(602, 0);
    std::memcpy(bext.data(), "bext description", 16);
    const auto history = Text("A=PCM,F=48000");
    bext.insert(bext.end(), history.begin(), history.end());
    engine.Set(0x101, bext);
    // The cart layout is alike: a 4-byte version, the title at offset 4, and the free tag text
    // after 2048 fixed bytes.
    std::vector<std::uint8_t> cart(2048, 0);
    std::memcpy(cart.data(), "0101", 4);
    std::memcpy(cart.data() + 4, "cart title", 10);
    const auto tagText = Text("cart tag text");
    cart.insert(cart.end(), tagText.begin(), tagText.end());
    engine.Set(0x102, cart);
    engine.Set(0x103, Text("disp text"));
    engine.Set(0x10000, Text("module name"));
    engine.Set(8, List({"WM/Publisher=wma publisher"}));
    TByteBuilder dsd;
    // Year, month, day, hour and minute, two unused 16-bit fields, then the text's length and its
    // 5 bytes.
    dsd.U16LE(2021).U8(5).U8(3).U8(9).U8(7).U16LE(0).U16LE(0).U32LE(5).Bytes("notes");
    engine.Set(0x13100, dsd.Release());
    engine.Set(0x13000, Text("dsd artist"));
    engine.Set(0x13001, Text("dsd title"));

    TTags tags;
    ASSERT_EQ(tags.LoadFromBASS(kChannel), 0);
    EXPECT_TRUE(tags.Loaded);
    const std::vector<std::uint32_t> order = {0,     1,     2,     3,       4, 5, 6, 7, 10, 13, 0x100, 0x101, 0x102,
                                              0x103, 0x10000, 8, 0x13100, 0x13000, 0x13001};
    // The order matters because blocks can replace or add to what earlier ones left. Type 8 is
    // asked for after 0x10000, and the three DSD types come last.
    EXPECT_EQ(engine.Asked(), order);

    // The ID3v2 title replaces the ones added from the lists; ID3v1 below it.
    EXPECT_EQ(tags.GetText(u"TITLE"), u"v2 title");
    // Blocks 0, 1, 2 and 6 all carry a title, yet a single item may remain.
    EXPECT_EQ(tags.TypeCount(u"TITLE"), 1);
    EXPECT_EQ(tags.GetText(u"ARTIST"), u"v1 artist");
    EXPECT_EQ(tags.GetText(u"ALBUM"), u"ape album");
    TStringList ogg;
    tags.GetMultipleList(u"OGG TAG", ogg);
    ASSERT_EQ(ogg.Count(), 2);
    EXPECT_EQ(ogg[0], u"a line without a name");
    EXPECT_EQ(ogg[1], u"=no name either");
    EXPECT_EQ(tags.GetText(u"Server"), u"x");
    EXPECT_EQ(tags.GetText(u"HTTP TAG"), u"HTTP/1.1 200 OK");
    EXPECT_EQ(tags.GetText(u"icy-name"), u"Radio");
    // One text, read as a list of one entry: named by what stands before "=".
    EXPECT_EQ(tags.GetText(u"StreamTitle"), u"'Song';");
    EXPECT_EQ(tags.GetText(u"COMPOSER"), u"mp4 composer");
    EXPECT_EQ(tags.GetText(u"LYRICS3 TAG"), u"lyrics block");
    EXPECT_EQ(tags.GetText(u"MFKEY"), u"mf");
    EXPECT_EQ(tags.GetText(u"RIFF DISP TAG"), u"disp text");
    EXPECT_EQ(tags.GetText(u"MOD MUSIC NAME"), u"module name");
    EXPECT_EQ(tags.GetText(u"WM/Publisher"), u"wma publisher");
    // The numbers are joined without leading zeros.
    EXPECT_EQ(tags.GetText(u"RECORDINGDATE"), u"2021-5-3 9:7");
    // The WAV fields replace the DSD comment of the same name.
    EXPECT_EQ(tags.GetText(u"COMMENT"), u"info comment");
    EXPECT_EQ(tags.TypeCount(u"COMMENT"), 1);
    // The RIFF INFO block makes the WAV codec loaded: its fields, bext and
    // cart are merged.
    EXPECT_TRUE(tags.WAVTag.Loaded);
    EXPECT_EQ(tags.WAVTag.GetText(u"IGNR"), u"Jazz");
    EXPECT_EQ(tags.GetText(u"GENRE"), u"Jazz");
    EXPECT_TRUE(tags.WAVTag.BEXT.Loaded);
    EXPECT_EQ(tags.WAVTag.BEXT.Description(), u"bext description");
    EXPECT_EQ(tags.WAVTag.BEXT.CodingHistory(), u"A=PCM,F=48000");
    EXPECT_TRUE(tags.WAVTag.CART.Loaded);
    EXPECT_EQ(tags.WAVTag.CART.TagText(), u"cart tag text");
    EXPECT_EQ(tags.GetText(u"BEXT Description"), u"bext description");
    EXPECT_EQ(tags.GetText(u"CART TagText"), u"cart tag text");
}

TEST(LoadFromBASS, TextsPicturesAndUnmergedBext) {
    Engine engine(FAKE_BASS_PATH);
    ASSERT_TRUE(engine.Loaded());
    const auto png = ReadFileBytes(FixturePath("mp3/cover.png"));
    // Latin-1 bytes are no UTF-8: read in the ANSI code page.
    engine.Set(2, List({"TITLE=Caf\xE9", "ARTIST=Caf\xC3\xA9", PictureEntry(png),
                        "METADATA_BLOCK_PICTURE=not base64 !", "METADATA_BLOCK_PICTURE=QUJD"}));
    // A lone FC byte is invalid UTF-8 too, so this text takes the same fallback as the first
    // title.
    engine.Set(0x13000, Text("D\xFCsseldorf"));
    engine.Set(5, Text("no name here"));
    TByteBuilder dsd;
    dsd.U16LE(2021).U8(5).U8(3).U8(9).U8(7).U16LE(0).U16LE(0).U32LE(5).Bytes("n\xF6tes");
    engine.Set(0x13100, dsd.Release());
    std::vector<std::uint8_t> bext(602, 0);
    std::memcpy(bext.data(), "alone", 5);
    bext.push_back(0);
    engine.Set(0x101, bext);

    TTags tags;
    ASSERT_EQ(tags.LoadFromBASS(kChannel), 0);
    // The single byte E9 and the UTF-8 pair C3 A9 must end as the same letter.
    EXPECT_EQ(tags.GetText(u"TITLE"), u"Caf\u00E9");
    EXPECT_EQ(tags.GetText(u"ARTIST"), u"Caf\u00E9");
    TStringList artists;
    tags.GetMultipleList(u"ARTIST", artists);
    // The DSD artist is added beside the list's ARTIST, so it is looked for among all values of
    // that name.
    EXPECT_TRUE(TTags::ItemAlreadyOnList(artists, u"D\u00FCsseldorf"));
    EXPECT_EQ(tags.GetText(u"META TAG"), u"no name here");
    EXPECT_EQ(tags.GetText(u"RECORDINGDATE"), u"2021-5-3 9:7");
    EXPECT_EQ(tags.GetText(u"COMMENT"), u"n\u00F6tes");
    // Only the picture that decodes.
    ASSERT_EQ(tags.CoverArtCount(), 1);
    // Of the three picture entries, one is not base64 and one decodes to 3 bytes, too few even for
    // the 4-byte picture type.
    const TCoverArt& c = *tags.CoverArts[0];
    EXPECT_EQ(c.Name, u"Cover art 1");
    EXPECT_EQ(c.MIMEType, u"image/png");
    EXPECT_EQ(c.PictureFormat, tpfPNG);
    EXPECT_EQ(c.CoverType, 3u);
    EXPECT_EQ(c.Description, u"front");
    EXPECT_EQ(c.Stream.Bytes(), png);
    // Broadcast data alone: read, but the WAV codec counts as not loaded.
    EXPECT_TRUE(tags.WAVTag.BEXT.Loaded);
    EXPECT_FALSE(tags.WAVTag.Loaded);
    // No 0x100 block was set, so the bext fields stay in the codec and are not merged into the
    // items.
    EXPECT_EQ(tags.Exists(u"BEXT Description"), -1);
}

TEST(LoadFromBASS, OtherChannelHasNoBlocks) {
    Engine engine(FAKE_BASS_PATH);
    ASSERT_TRUE(engine.Loaded());
    engine.Set(2, List({"TITLE=x"}));
    TTags tags;
    // A channel without blocks is no error: the result is 0, with nothing loaded.
    ASSERT_EQ(tags.LoadFromBASS(kChannel + 1), 0);
    EXPECT_EQ(tags.Count(), 0);
    EXPECT_FALSE(tags.Loaded);
}
