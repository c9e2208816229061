/*
 * Checks the genre table both ways, from index to name and from text to index. Text that matches
 * nothing falls back to 12, Other.
 */
#include "taglib/id3ape/Genres.h"

#include <gtest/gtest.h>

TEST(Genres, ListRunsFromBluesToPsybient) {
    EXPECT_EQ(GenreName(0), u"Blues");
    EXPECT_EQ(GenreName(12), u"Other");
    EXPECT_EQ(GenreName(67), u"Psychedelic");
    EXPECT_EQ(GenreName(191), u"Psybient");
    EXPECT_EQ(GenreName(192), u"");
}

// Names match exactly, so rock, ROCK and a leading space all give 12. Numbers count up to 255, and
// $10 is read as hexadecimal 16.
TEST(Genres, TextToIndex) {
    struct Case {
        std::u16string text;
        int index;
    } cases[] = {
        {u"Rock", 17},       {u"rock", 12},  {u"ROCK", 12}, {u" Rock", 12},
        {u"Psychadelic", 67}, {u"psychadelic", 12}, {u"Psychedelic", 67},
        {u"67", 67},         {u"-1", 12},    {u"", 12},     {u"255", 255},
        {u"200", 200},       {u"300", 12},   {u"$10", 16},  {u"Psybient", 191},
    };
    for (const auto& c : cases) EXPECT_EQ(StringToGenreIndex(c.text), c.index);
}

TEST(Genres, IndexToText) {
    EXPECT_EQ(GenreIndexToString(255), u"");
    EXPECT_EQ(GenreIndexToStringOrOther(255), u"Other");
    EXPECT_EQ(GenreIndexToString(200), u"200");
    EXPECT_EQ(GenreIndexToStringOrOther(200), u"Other");
    EXPECT_EQ(GenreIndexToString(191), u"Psybient");
    EXPECT_EQ(GenreIndexToStringOrOther(191), u"Psybient");
    // The round trip would also fail if two indexes shared a name.
    for (int i = 0; i < kGenreCount; ++i)
        EXPECT_EQ(StringToGenreIndex(GenreIndexToString(static_cast<std::uint8_t>(i))), i);
}
