#include "platform/rtl/Base64.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::vector<std::uint8_t> Bytes(std::string_view s) { return {s.begin(), s.end()}; }

std::string Decoded(std::string_view text, bool* ok = nullptr) {
    std::vector<std::uint8_t> out;
    const bool result = Base64Decode(text, out);
    if (ok) *ok = result;
    return {out.begin(), out.end()};
}

}  // namespace

// The test vectors of RFC 4648, section 10.
TEST(Base64, StandardVectorsBothWays) {
    const std::pair<std::string_view, std::string_view> vectors[] = {
        {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
    };
    for (const auto& [plain, encoded] : vectors) {
        SCOPED_TRACE(std::string(plain));
        EXPECT_EQ(Base64Encode(Bytes(plain)), encoded);
        bool ok = false;
        EXPECT_EQ(Decoded(encoded, &ok), plain);
        EXPECT_TRUE(ok);
    }
}

TEST(Base64, EveryByteValueRoundTrips) {
    std::vector<std::uint8_t> all(256);
    for (int i = 0; i < 256; ++i) all[i] = static_cast<std::uint8_t>(i);
    for (std::size_t len : {254u, 255u, 256u}) {
        const std::vector<std::uint8_t> part(all.begin(), all.begin() + len);
        const std::string text = Base64Encode(part);
        EXPECT_EQ(text.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="),
                  std::string::npos);
        std::vector<std::uint8_t> back;
        ASSERT_TRUE(Base64Decode(text, back));
        EXPECT_EQ(back, part);
    }
}

TEST(Base64, LineBreaksSpacesAndStrayBytesAreSkipped) {
    EXPECT_EQ(Decoded("Zm9v\r\nYmFy"), "foobar");
    EXPECT_EQ(Decoded("  Zm 9v Ym\tFy \n"), "foobar");
    EXPECT_EQ(Decoded("Zm9v\x01YmFy\xff"), "foobar");
    // Texts joined after their padding decode group by group.
    EXPECT_EQ(Decoded("Zg==Zm8="), "ffo");
    // A last group without its padding.
    EXPECT_EQ(Decoded("Zm9vYg"), "foob");
    EXPECT_EQ(Decoded("Zm9vYmE"), "fooba");
}

TEST(Base64, MalformedTextIsRejectedAndLeavesNothing) {
    const std::string_view bad[] = {
        "Z",          // a lone character cannot make a byte
        "Zm9vY",      // the same after whole groups
        "=Zm9",       // padding first
        "Z=m9",       // padding second
        "Zm=v",       // data behind the padding
        "Zg===",      // a stray padding character left over
        "==",
    };
    for (const auto text : bad) {
        SCOPED_TRACE(std::string(text));
        std::vector<std::uint8_t> out = {1, 2, 3};
        EXPECT_FALSE(Base64Decode(text, out));
        EXPECT_TRUE(out.empty());
    }
    // Nothing of the alphabet at all is an empty result, not an error.
    bool ok = false;
    EXPECT_EQ(Decoded("\r\n \t", &ok), "");
    EXPECT_TRUE(ok);
}

// Long texts are decoded sixteen characters at a time where the machine can;
// a stray character, a line break or padding anywhere in them gives the same
// result as byte by byte.
TEST(Base64, LongTextsWithOddCharactersAnywhere) {
    std::vector<std::uint8_t> plain(90);
    for (std::size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<std::uint8_t>(i * 37 + 11);
    const std::string text = Base64Encode(plain);  // 120 characters, no padding
    ASSERT_EQ(text.size(), 120u);
    for (std::size_t at = 0; at <= text.size(); ++at) {
        SCOPED_TRACE(at);
        for (const char odd : {'\n', ' ', '\x80', '\xff', '@', '-'}) {
            std::string t = text;
            t.insert(t.begin() + static_cast<std::ptrdiff_t>(at), odd);
            std::vector<std::uint8_t> out;
            ASSERT_TRUE(Base64Decode(t, out));
            EXPECT_EQ(out, plain);
        }
        // One "=" put into a whole text leaves a malformed group or a lone
        // character behind it, wherever it stands.
        std::string padded = text;
        padded.insert(padded.begin() + static_cast<std::ptrdiff_t>(at), '=');
        std::vector<std::uint8_t> out = {1};
        EXPECT_FALSE(Base64Decode(padded, out));
        EXPECT_TRUE(out.empty());
    }
    // Every prefix length of a long text, around the block size.
    for (std::size_t n = 0; n <= plain.size(); ++n) {
        const std::vector<std::uint8_t> part(plain.begin(), plain.begin() + static_cast<std::ptrdiff_t>(n));
        std::vector<std::uint8_t> out;
        ASSERT_TRUE(Base64Decode(Base64Encode(part), out));
        EXPECT_EQ(out, part) << n;
    }
}
