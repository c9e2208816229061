// The codec's own frames: bit rate, count, sample cache, album colours, and
// the 80-bit float format they use.
#include "ID3v2TestBytes.h"
#include "platform/rtl/Text.h"
#include "taglib/id3ape/ID3v2.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <clocale>
#include <cmath>
#include <cstring>
#include <limits>

using namespace id3test;

namespace {

Bytes PayloadOf(const TID3v2Frame& f) { return Bytes(f.Payload().begin(), f.Payload().end()); }

// The conversion yields a ten-byte array; it is copied into Bytes so the tests can join it with
// other pieces through Cat and compare it with a whole payload.
Bytes Ext(long double v) {
    const auto a = ExtendedToBytes80(v);
    return Bytes(a.begin(), a.end());
}

// Ten bytes are copied without looking at the size, so the argument must hold at least ten; a
// shorter one would be read past its end.
long double FromBytes(const Bytes& b) {
    std::array<std::uint8_t, 10> a{};
    std::copy_n(b.begin(), 10, a.begin());
    return Bytes80ToExtended(a);
}

}  // namespace

TEST(ID3v2FrameCustom, ExtendedFloatKnownValues) {
    // Bytes 0 to 7 hold the little-endian mantissa with its leading 1 stored, bytes 8 and 9 the
    // sign bit and the exponent plus 16383. 128 is 2^7, so the exponent field is 16383 + 7 =
    // 0x4006, stored as 06 40. 0.75 is 1.5 times 2^-1: mantissa C0 at the top, exponent 0x3FFE.
    const std::pair<long double, Bytes> cases[] = {
        {0.0L, B({0, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x00})},
        {-0.0L, B({0, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x80})},
        {1.0L, B({0, 0, 0, 0, 0, 0, 0, 0x80, 0xFF, 0x3F})},
        {128.0L, B({0, 0, 0, 0, 0, 0, 0, 0x80, 0x06, 0x40})},
        {-2.0L, B({0, 0, 0, 0, 0, 0, 0, 0x80, 0x00, 0xC0})},
        {0.75L, B({0, 0, 0, 0, 0, 0, 0, 0xC0, 0xFE, 0x3F})},
        {std::numeric_limits<long double>::infinity(), B({0, 0, 0, 0, 0, 0, 0, 0x80, 0xFF, 0x7F})},
        {-std::numeric_limits<long double>::infinity(), B({0, 0, 0, 0, 0, 0, 0, 0x80, 0xFF, 0xFF})},
    };
    for (const auto& [value, bytes] : cases) {
        EXPECT_EQ(Ext(value), bytes) << static_cast<double>(value);
        const long double back = FromBytes(bytes);
        EXPECT_EQ(back, value);
        // 0.0 and -0.0 compare equal, so the comparison above would miss a lost sign; signbit
        // tells them apart.
        EXPECT_EQ(std::signbit(back), std::signbit(value));
    }
    // NaN is unequal even to itself, so the round trip is checked with isnan and the exact bytes
    // separately.
    EXPECT_TRUE(std::isnan(FromBytes(Ext(std::numeric_limits<long double>::quiet_NaN()))));
    EXPECT_EQ(Ext(std::numeric_limits<long double>::quiet_NaN()), B({0, 0, 0, 0, 0, 0, 0, 0xC0, 0xFF, 0x7F}));
    // A denormal of the 80-bit format: the smallest one, 2^-16445.
    EXPECT_EQ(FromBytes(B({1, 0, 0, 0, 0, 0, 0, 0, 0, 0})), std::ldexp(1.0L, -16445));
}

TEST(ID3v2FrameCustom, ExtendedFloatMatchesTheNativeFormatWhereThereIsOne) {
    // The next loop compares raw memory, which makes sense only where long double has a 64-bit
    // mantissa and a 15-bit exponent.
    if (std::numeric_limits<long double>::digits != 64 || std::numeric_limits<long double>::max_exponent != 16384)
        GTEST_SKIP() << "long double is not the 80-bit format here";
    const long double values[] = {3.141592653589793238L, -1e-300L, 1e4000L, -6.02214076e23L,
                                  std::numeric_limits<long double>::denorm_min(), std::numeric_limits<long double>::min(),
                                  std::numeric_limits<long double>::max(), 12345678901234567890.0L, 0.1L};
    for (long double v : values) {
        Bytes native(10);
        // sizeof(long double) is usually 12 or 16 here; the bytes after the tenth are padding with
        // no defined content and must stay out of the comparison.
        std::memcpy(native.data(), &v, 10);
        EXPECT_EQ(Ext(v), native) << static_cast<double>(v);
        EXPECT_EQ(FromBytes(native), v);
    }
}

TEST(ID3v2FrameCustom, BitRateFromTextAndValue) {
    TID3v2Tag tag;
    ASSERT_TRUE(tag.SetSEBR(u"SEBR", u"~128"));
    // The payload is the ten-byte float followed by the bare text, with neither an encoding byte
    // nor a terminator. The number after "~" is parsed and stored as the float.
    EXPECT_EQ(PayloadOf(*tag.Frame(0)), Cat({Ext(128), B("~128")}));
    EXPECT_EQ(tag.GetSEBR(u"SEBR"), 128.0L);
    EXPECT_EQ(tag.GetSEBRString(0), u"~128");

    ASSERT_TRUE(tag.SetSEBR(0, u"VBR 128"));
    // Without a leading "~" the text is not parsed, so the stored value is 0 although the text
    // contains 128.
    EXPECT_EQ(PayloadOf(*tag.Frame(0)), Cat({Ext(0), B("VBR 128")}));
    EXPECT_EQ(tag.GetSEBR(0), 0.0L);

    // A zero value consults a "~" text; texts that are no finite number give 0.
    const std::pair<const char*, long double> texts[] = {
        {"~192.5", 192.5L}, {"~192,5", 192.5L}, {"~ 64 ", 64.0L}, {"~+8", 8.0L}, {"~abc", 0.0L},
        {"~1e99999", 0.0L}, {"~inf", 0.0L},   {"~nan", 0.0L},    {"~", 0.0L},    {"128", 0.0L},
    };
    for (const auto& [text, expected] : texts) {
        // Writing the payload directly pairs a zero float with a text, a combination that makes
        // the getter parse the text itself. Both "." and "," pass as decimal separator, and blanks
        // around the number are ignored.
        tag.Frame(0)->SetPayload(Cat({Ext(0), B(text)}));
        EXPECT_EQ(tag.GetSEBR(0), expected) << text;
    }
    tag.Frame(0)->SetPayload(Cat({Ext(0), B("~1"), {0}, B("2")}));
    // The zero byte inside the text is dropped and does not end it, so "~1", 0, "2" reads as
    // "~12".
    EXPECT_EQ(tag.GetSEBRString(0), u"~12");
    EXPECT_EQ(tag.GetSEBR(u"XXXX"), 0.0L);
    EXPECT_EQ(tag.FrameCount(), 1);
}

TEST(ID3v2FrameCustom, BitRateValueIsWrittenWithAPointWhateverTheLocale) {
    // Under a locale whose decimal separator is a comma, where one is installed.
    const char* saved = std::setlocale(LC_ALL, nullptr);
    // The pointer from setlocale may be invalidated by the next call, so the name is copied before
    // the locale changes.
    const std::string previous = saved ? saved : "C";
    // The loop stops at the first locale that is installed; with none of them the test still runs,
    // under the locale already set.
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8"})
        if (std::setlocale(LC_ALL, name)) break;
    TID3v2Tag tag;
    const bool written = tag.SetSEBR(u"SEBR", 128.5L);
    const Bytes payload = PayloadOf(*tag.Frame(0));
    // The locale is process-wide and a failing ASSERT leaves the function at once, so it is
    // restored before the first check; otherwise later tests would inherit it.
    std::setlocale(LC_ALL, previous.c_str());
    ASSERT_TRUE(written);
    EXPECT_EQ(payload, Cat({Ext(128.5L), B("128.5")}));
    EXPECT_EQ(tag.GetSEBR(0), 128.5L);

    // Values that are no number are stored as such, never converted to integers.
    ASSERT_TRUE(tag.SetSEBR(0, std::numeric_limits<long double>::quiet_NaN()));
    EXPECT_TRUE(std::isnan(tag.GetSEBR(0)));
    ASSERT_TRUE(tag.SetSEBR(0, -std::numeric_limits<long double>::infinity()));
    EXPECT_EQ(tag.GetSEBR(0), -std::numeric_limits<long double>::infinity());
    EXPECT_EQ(tag.GetSEBRString(0), u"-inf");
}

TEST(ID3v2FrameCustom, Count) {
    TID3v2Tag tag;
    const int index = tag.AddFrame(u"SEFC");
    EXPECT_EQ(tag.GetSEFC(index), -1) << "empty";
    // 5000000000 does not fit in 32 bits, so a narrower type anywhere on the way would change it.
    ASSERT_TRUE(tag.SetSEFC(index, 5000000000));
    EXPECT_EQ(PayloadOf(*tag.Frame(index)), Cat({{0}, B("5000000000")}));
    EXPECT_EQ(tag.GetSEFC(index), 5000000000);
    ASSERT_TRUE(tag.SetSEFC(index, -42));
    EXPECT_EQ(tag.GetSEFC(index), -42);
    // Encoding bytes 0 and 1 are read, UTF-16 without a mark as little-endian. Digits beyond the
    // 64-bit range or followed by other characters give 0, while encoding 2 gives -1, the same
    // result as an empty or missing frame.
    const std::pair<Bytes, std::int64_t> reads[] = {
        {Cat({{1}, StringToUtf16LEBytes(u"123")}), 123},
        {Cat({{0}, B("99999999999999999999")}), 0},
        {Cat({{0}, B("12x")}), 0},
        {Cat({{2}, B("12")}), -1},
    };
    for (const auto& [payload, expected] : reads) {
        tag.Frame(index)->SetPayload(payload);
        EXPECT_EQ(tag.GetSEFC(index), expected);
    }
    EXPECT_EQ(tag.GetSEFC(7), -1);
}

TEST(ID3v2FrameCustom, SampleCache) {
    TID3v2Tag tag;
    const int index = tag.AddFrame(u"SESC");
    const TID3v2SampleCache samples = {1, 2, 3, 0x55, 0x55, 9};
    ASSERT_TRUE(tag.SetSampleCache(index, samples, 6));
    TID3v2Frame& f = *tag.Frame(index);
    EXPECT_TRUE(f.Compressed);
    EXPECT_TRUE(f.DataLengthIndicator);
    std::uint8_t version = 0;
    int channels = 0;
    EXPECT_EQ(tag.GetSampleCache(index, false, version, channels), samples);
    EXPECT_EQ(version, 2);
    EXPECT_EQ(channels, 6);
    // The header is four 0x55 bytes, the version, a 32-bit little-endian length of what follows in
    // the header, and the channel count. With length 4 the samples start at 9 + 4 = 13.
    EXPECT_EQ(PayloadOf(f), Cat({{0x55, 0x55, 0x55, 0x55, 2, 4, 0, 0, 0, 6, 0, 0, 0}, samples}));

    const struct {
        const char* name;
        Bytes payload;
        TID3v2SampleCache samples;
        std::uint8_t version;
        int channels;
    } reads[] = {
        {"no marker", B({1, 2, 3}), {1, 2, 3}, 1, 2},
        {"version 3", B({0x55, 0x55, 0x55, 0x55, 3, 8, 0, 0, 0, 7, 7}), {7, 7}, 3, 2},
        {"longer header", B({0x55, 0x55, 0x55, 0x55, 2, 6, 0, 0, 0, 1, 0, 0, 0, 0xAA, 0xBB, 5}), {5}, 2, 1},
        {"header beyond the payload", B({0x55, 0x55, 0x55, 0x55, 2, 0xFF, 0xFF, 0xFF, 0xFF, 1, 0, 0, 0, 5}), {}, 2, 1},
        {"truncated header", B({0x55, 0x55, 0x55, 0x55, 2, 4}), {}, 2, 2},
    };
    for (const auto& r : reads) {
        f.SetPayload(r.payload);
        EXPECT_EQ(tag.GetSampleCache(index, false, version, channels), r.samples) << r.name;
        EXPECT_EQ(version, r.version) << r.name;
        EXPECT_EQ(channels, r.channels) << r.name;
    }

    // Forced decompression of a payload stored compressed without the flag.
    const Bytes plain = B({0x55, 0x55, 0x55, 0x55, 2, 4, 0, 0, 0, 2, 0, 0, 0, 8, 9});
    uLongf n = compressBound(static_cast<uLong>(plain.size()));
    Bytes packed(n);
    ASSERT_EQ(compress2(packed.data(), &n, plain.data(), static_cast<uLong>(plain.size()), 9), Z_OK);
    // compress2 takes the buffer capacity in n and returns the packed length in it; the unused
    // tail is cut off before the bytes become a payload.
    packed.resize(n);
    f.SetPayload(packed);
    EXPECT_EQ(tag.GetSampleCache(index, true, version, channels), B({8, 9}));
    // The previous read left 2 here, so the reset makes an untouched version recognisable.
    version = 0;
    EXPECT_TRUE(tag.GetSampleCache(9, false, version, channels).empty());
    EXPECT_EQ(version, 0) << "an index outside the list changes nothing";
}

TEST(ID3v2FrameCustom, AlbumColors) {
    TID3v2Tag tag;
    // Non-zero start values show that a failed lookup leaves the outputs alone and adds no frame.
    std::uint32_t title = 1, text = 2;
    EXPECT_FALSE(tag.GetAlbumColors(u"SECO", title, text));
    EXPECT_EQ(tag.FrameCount(), 0);
    EXPECT_EQ(title, 1u);
    ASSERT_TRUE(tag.SetAlbumColors(u"SECO", 0x11223344, 0xAABBCCDD));
    // Title colour first, then text colour, each as four little-endian bytes.
    EXPECT_EQ(PayloadOf(*tag.Frame(0)), B({0x44, 0x33, 0x22, 0x11, 0xDD, 0xCC, 0xBB, 0xAA}));
    ASSERT_TRUE(tag.GetAlbumColors(u"SECO", title, text));
    EXPECT_EQ(title, 0x11223344u);
    EXPECT_EQ(text, 0xAABBCCDDu);
    // Two colours need eight bytes; with five the read is refused as a whole, and the title stays
    // 0 although its four bytes are present.
    tag.Frame(0)->SetPayload(B({1, 2, 3, 4, 5}));
    title = text = 0;
    EXPECT_FALSE(tag.GetAlbumColors(0, title, text));
    EXPECT_EQ(title, 0u);
}
