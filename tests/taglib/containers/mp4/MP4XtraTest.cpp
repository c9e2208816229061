// The Xtra atom: its entries and values, their text forms, the bytes it is
// written as, and the mirror between freeform items and Xtra entries.
#include "MP4TestFiles.h"
#include "support/TestSupport.h"
#include "taglib/containers/MP4.h"

#include "platform/rtl/Text.h"

#include <gtest/gtest.h>

#include <ctime>
#include <memory>

using namespace mp4test;

namespace {

// Values that need a terminator carry it in the string they pass. They give an explicit length, as
// in u16string(u"x\0", 2), because a string made from a bare literal would stop at the first zero.
Bytes Utf16LE(const std::u16string& s) { return StringToUtf16LEBytes(s); }

// One entry of an Xtra body.
Bytes Entry(const std::string& name, const std::vector<std::pair<std::uint16_t, Bytes>>& values) {
    TByteBuilder b;
    // The fixed 12 bytes are the entry's own size, the name length and the value count, 4 each.
    // Every value adds 6 for its size and type. "Small" with a one-byte value comes to 12 + 5 + 6
    // + 1 = 24.
    std::size_t total = 12 + name.size();
    for (const auto& v : values) total += 6 + v.second.size();
    b.U32BE(static_cast<std::uint32_t>(total)).U32BE(static_cast<std::uint32_t>(name.size())).Bytes(name);
    b.U32BE(static_cast<std::uint32_t>(values.size()));
    // A value's size counts its own 4 bytes and the 2 of the type, so one byte of data is written
    // with size 7. Sizes and types are big-endian, while the numbers inside the data come from LE
    // and are little-endian.
    for (const auto& v : values) b.U32BE(static_cast<std::uint32_t>(v.second.size() + 6)).U16BE(v.first).Bytes(v.second);
    return b.Release();
}

Bytes LE(std::uint64_t v, std::size_t width) {
    TByteBuilder b;
    b.ULE(v, width);
    return b.Release();
}

// Expects the body without the 8-byte atom header; whoever starts from a complete atom has to cut
// that off first.
std::unique_ptr<TMP4Tag> Loaded(const Bytes& xtraBody) {
    auto tag = std::make_unique<TMP4Tag>();
    tag->LoadXtra(TByteCursor(xtraBody));
    return tag;
}

}  // namespace

// One body with several kinds of value is loaded, then each is asked for as text. A value of a
// type with no text form is described by its length, as the 5 bytes of "Blob" are.
TEST(MP4Xtra, EntriesAndTheirTextForms) {
    TGUID guid;
    guid.D1 = 0x01020304;
    guid.D2 = 0x0506;
    guid.D3 = 0x0708;
    guid.D4 = {9, 10, 11, 12, 13, 14, 15, 16};
    TByteBuilder guidBytes;
    // The first three fields are stored little-endian and the last eight bytes in order. The text
    // form prints each field with its high digits first, hence 01020304 and not 04030201.
    guidBytes.U32LE(guid.D1).U16LE(guid.D2).U16LE(guid.D3).Bytes(guid.D4.data(), 8);
    const Bytes body = Cat({
        Entry("WM/Category", {{8, Utf16LE(std::u16string(u"Rock\0", 5))}, {8, Utf16LE(u"Live")}}),
        Entry("WM/SharedUserRating", {{19, LE(99, 8)}}),
        Entry("Small", {{19, LE(7, 1)}}),
        Entry("Wide", {{19, LE(0xFFFFFFFFFFFFFFFEull, 8)}}),
        Entry("WM/WMContentID", {{72, guidBytes.Release()}}),
        Entry("Blob", {{99, Bytes(5, 1)}}),
    });
    auto loaded = Loaded(body);
    TMP4Tag& tag = *loaded;
    ASSERT_EQ(tag.Xtras.size(), 6u);
    EXPECT_EQ(tag.GetTextXtra(u"WM/Category", true), u"Rock;Live");
    // An entry with two values has no single text, so asking without the joining flag yields an
    // empty string and not the first value.
    EXPECT_EQ(tag.GetTextXtra(u"WM/Category", false), u"");
    // The text lookup ignores the case of the name, while XtraCount leaves that to its second
    // argument. XtraCount also counts entries and not values: the two values of this one make 1.
    EXPECT_EQ(tag.GetTextXtra(u"wm/category", true), u"Rock;Live");
    EXPECT_EQ(tag.XtraCount(u"wm/category", false), 0u);
    EXPECT_EQ(tag.XtraCount(u"WM/Category", true), 1u);
    EXPECT_EQ(tag.GetTextXtra(u"WM/SharedUserRating", false), u"99");
    EXPECT_EQ(tag.GetTextXtra(u"Small", false), u"7");
    // Eight-byte integers are read as signed, so all bits set but the lowest is -2.
    EXPECT_EQ(tag.GetTextXtra(u"Wide", false), u"-2");
    EXPECT_EQ(tag.GetTextXtra(u"WM/WMContentID", false), u"{01020304-0506-0708-090A-0B0C0D0E0F10}");
    TGUID read;
    EXPECT_TRUE(tag.GetGUIDXtra(u"WM/WMContentID", read));
    EXPECT_EQ(read, guid);
    EXPECT_EQ(StringToGUID(u"{01020304-0506-0708-090a-0b0c0d0e0f10}"), guid);
    EXPECT_EQ(tag.GetTextXtra(u"Blob", false), u"5 bytes");
}

TEST(MP4Xtra, FileTimeIsLocalTime) {
    // 1970-01-01 00:00 UTC as a FILETIME count.
    const Bytes body = Entry("WM/EncodingTime", {{21, LE(116444736000000000ull, 8)}});
    auto loaded = Loaded(body);
    TMP4Tag& tag = *loaded;
    TDateTime value = 0;
    ASSERT_TRUE(tag.GetFileTimeXtra(u"WM/EncodingTime", value));
    const std::time_t epoch = 0;
    std::tm local{};
    localtime_r(&epoch, &local);
    // The expected date is built from the machine's own time zone, so the test holds wherever it
    // runs.
    EXPECT_NEAR(value, EncodeDateTime(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, 0, 0),
                1e-9);
    // And back to the same count, to the millisecond.
    TMP4Tag other;
    // TDateTime counts in days, so 1.5 / 86400 is one and a half seconds. In FILETIME units of 100
    // ns that is 15000000, the amount added to the count below.
    ASSERT_TRUE(other.SetFileTimeXtra(u"WM/EncodingTime", value + 1.5 / 86400.0));
    EXPECT_EQ(other.Xtras[0]->Properties[0]->Data, LE(116444736000000000ull + 15000000ull, 8));
    // A date of 0 stands for no date and removes the entry instead of storing a zero.
    EXPECT_TRUE(other.SetFileTimeXtra(u"WM/EncodingTime", 0));
    EXPECT_TRUE(other.Xtras.empty());
}

TEST(MP4Xtra, WrittenBytes) {
    TMP4Tag tag;
    // With the last argument true the text is split at the semicolon into two values, and each is
    // written with its own terminator.
    tag.SetTextXtra(u"WM/Category", u"a;b", true);
    TMP4Xtra* terminated = tag.AddXtra(u"T");
    // This value already ends in a zero, so the writer must not add a second one.
    terminated->AddProperty()->PropType = 8;
    terminated->Properties[0]->Data = Utf16LE(std::u16string(u"x\0", 2));
    // An entry with nothing but an empty text is left out of the atom, which is why the expected
    // bytes do not mention it.
    tag.AddXtra(u"Empty")->AddProperty()->SetText(u"");
    const Bytes expected = Atom("Xtra", Cat({Entry("WM/Category", {{8, Utf16LE(std::u16string(u"a\0", 2))},
                                                                    {8, Utf16LE(std::u16string(u"b\0", 2))}}),
                                             Entry("T", {{8, Utf16LE(std::u16string(u"x\0", 2))}})}));
    EXPECT_EQ(tag.CreateXtraAtom(), expected);
    EXPECT_EQ(Loaded(Bytes(expected.begin() + 8, expected.end()))->GetTextXtra(u"T", false), u"x");

    // When no entry is worth writing the result is empty, not an atom with an empty body.
    TMP4Tag emptyOnly;
    emptyOnly.AddXtra(u"Empty")->AddProperty()->SetText(u"");
    EXPECT_TRUE(emptyOnly.CreateXtraAtom().empty());
}

// Stored ratings run from 0 to 99 and are shown on a scale up to 255. The pairs fit stored * 255 /
// 99, rounded: 50 gives 128.8, shown as 129, and 1 gives 2.6, shown as 3.
TEST(MP4Xtra, RatingRoundTripsThroughTheMirrorUnchanged) {
    struct Case {
        std::int64_t Stored;
        std::u16string Read;
    } cases[] = {{99, u"255"}, {50, u"129"}, {0, u"0"}, {1, u"3"}};
    for (const auto& c : cases) {
        TMP4Tag tag;
        tag.SetIntegerXtra(u"WM/SharedUserRating", c.Stored);
        EXPECT_EQ(tag.GetCommon(u"RATING", u"com.apple.iTunes"), c.Read);
    }
    // Every stored value survives read, write, read, write.
    for (std::int64_t v = 0; v <= 99; ++v) {
        TMP4Tag tag;
        tag.SetIntegerXtra(u"WM/SharedUserRating", v);
        // Several rounds, because a rounding error that shifts the value a little each time could
        // go unnoticed after one.
        for (int round = 0; round < 3; ++round) {
            const std::u16string shown = tag.GetCommon(u"SharedUserRating", u"com.apple.iTunes");
            ASSERT_TRUE(tag.SetCommon(u"SharedUserRating", u"com.apple.iTunes", shown));
        }
        std::int64_t now = -1;
        ASSERT_TRUE(tag.GetIntegerXtra(u"WM/SharedUserRating", now));
        EXPECT_EQ(now, v);
    }
    TMP4Tag tag;
    // Only the number behind the equals sign is used: 128 * 99 / 255 is 49.7, stored as 50. RATING
    // and SharedUserRating both lead to this one entry.
    tag.SetCommon(u"RATING", u"com.apple.iTunes", u"Someone=128");
    std::int64_t stored = -1;
    tag.GetIntegerXtra(u"WM/SharedUserRating", stored);
    EXPECT_EQ(stored, 50);
}

TEST(MP4Xtra, MirrorOfFreeformItems) {
    TMP4Tag tag;
    // Several values for Category; one text for the rest.
    ASSERT_TRUE(tag.SetCommon(u"Category", u"com.apple.iTunes", u"Rock;Live"));
    EXPECT_EQ(tag.FindAtomXtra(u"WM/Category")->Properties.size(), 2u);
    ASSERT_TRUE(tag.SetCommon(u"WRITTEN_BY", u"com.apple.iTunes", u"Ann"));
    EXPECT_EQ(tag.GetTextXtra(u"WM/Writer", false), u"Ann");
    ASSERT_TRUE(tag.SetCommon(u"WMContentID", u"com.apple.iTunes", u"{01020304-0506-0708-090A-0B0C0D0E0F10}"));
    EXPECT_EQ(tag.GetTextXtra(u"WM/WMContentID", false), u"{01020304-0506-0708-090A-0B0C0D0E0F10}");
    // Text that cannot be turned into the kind of value the entry holds raises an exception and is
    // not stored as plain text.
    EXPECT_THROW(tag.SetCommon(u"WMContentID", u"com.apple.iTunes", u"not a guid"), std::invalid_argument);

    // The Xtra value wins when reading, unless the freeform value has priority.
    tag.FindAtomXtra(u"WM/Writer")->SetText(u"Bob", false);
    EXPECT_EQ(tag.GetCommon(u"Writer", u"com.apple.iTunes"), u"Bob");
    // The two reads below show both sides of this setting: a freeform item that exists now wins,
    // and where there is none the Xtra value is still used.
    tag.XtraPriority = mp4epCommonHasPriority;
    // No freeform item "Writer" (it was written as WRITTEN_BY): the Xtra value fills in.
    EXPECT_EQ(tag.GetCommon(u"Writer", u"com.apple.iTunes"), u"Bob");
    EXPECT_EQ(tag.GetCommon(u"WRITTEN_BY", u"com.apple.iTunes"), u"Ann");

    // An empty value deletes both the freeform item and the mirrored entry,
    // whatever kind the entry is.
    for (const char16_t* name : {u"Category", u"WRITTEN_BY", u"WMContentID"}) {
        EXPECT_TRUE(tag.SetCommon(name, u"com.apple.iTunes", u""));
        EXPECT_EQ(tag.FindAtomCommon(u"----", name, u"com.apple.iTunes"), nullptr);
    }
    EXPECT_EQ(tag.FindAtomXtra(u"WM/Category"), nullptr);
    EXPECT_EQ(tag.FindAtomXtra(u"WM/Writer"), nullptr);
    EXPECT_EQ(tag.FindAtomXtra(u"WM/WMContentID"), nullptr);

    // In this mode a name with an Xtra counterpart gets no freeform item. A name without one is
    // still written as freeform, since its value would otherwise be lost.
    TMP4Tag justXtra;
    justXtra.XtraUsageConversion = mp4eucWriteJustXtra;
    EXPECT_TRUE(justXtra.SetCommon(u"Mood", u"com.apple.iTunes", u"Calm"));
    EXPECT_EQ(justXtra.FindAtom(u"----"), nullptr);
    EXPECT_TRUE(justXtra.SetCommon(u"NotMirrored", u"com.apple.iTunes", u"x"));
    EXPECT_NE(justXtra.FindAtom(u"----"), nullptr);
}

TEST(MP4Xtra, SavedAndLoadedWithTheFile) {
    testsupport::TempCopy copy("mp4/xtra.m4a");
    TMP4Tag tag;
    ASSERT_EQ(tag.LoadFromFile(copy.Path()), mp4Success);
    EXPECT_EQ(tag.GetTextXtra(u"WM/Category", true), u"Rock");
    EXPECT_EQ(tag.GetTextXtra(u"WM/Producer", false), u"Xtra Producer");
    EXPECT_EQ(tag.GetTextXtra(u"WM/SharedUserRating", false), u"50");
    tag.SetTextXtra(u"WM/Mood", u"Calm", false);
    ASSERT_EQ(tag.SaveToFile(copy.Path(), true), mp4Success);

    TMP4Tag back;
    ASSERT_EQ(back.LoadFromFile(copy.Path()), mp4Success);
    EXPECT_EQ(back.GetTextXtra(u"WM/Category", true), u"Rock");
    EXPECT_EQ(back.GetTextXtra(u"WM/Mood", false), u"Calm");
    EXPECT_EQ(back.GetTextXtra(u"WM/SharedUserRating", false), u"50");

    // Loaded without Xtra: the save drops the atom.
    TMP4Tag noXtra;
    // Has to be set before loading, because it decides what the load reads.
    noXtra.ParseXtra = false;
    ASSERT_EQ(noXtra.LoadFromFile(copy.Path()), mp4Success);
    EXPECT_TRUE(noXtra.Xtras.empty());
    ASSERT_EQ(noXtra.SaveToFile(copy.Path(), true), mp4Success);
    // Read with the default settings, so the empty list means that the atom has left the file, not
    // that it was skipped again.
    TMP4Tag gone;
    ASSERT_EQ(gone.LoadFromFile(copy.Path()), mp4Success);
    EXPECT_TRUE(gone.Xtras.empty());
}
