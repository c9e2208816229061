/*
 * Checks loads that find nothing to load: 5 for a missing file or an empty stream, 2 for memory
 * without an address or a positive length, and 0 for readable data that holds no known tag.
 */
#include "taglib/core/Tags.h"
#include "taglib/core/MappingHelpers.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

using namespace testsupport;

TEST(Loading, MissingFileEmptyStreamAndNoMemory) {
    TTags t;
    // Gives the failing load an item to clear.
    AddItem(t, u"A", u"1");
    EXPECT_EQ(t.LoadFromFile("/nonexistent/x.mp3"), 5);
    EXPECT_EQ(t.Count(), 0);
    EXPECT_TRUE(t.FileName.empty());
    EXPECT_FALSE(t.Loaded);

    TMemoryStream empty;
    EXPECT_EQ(t.LoadFromStream(empty, true), 5);

    const std::uint8_t block[4] = {1, 2, 3, 4};
    EXPECT_EQ(t.LoadFromMemory(nullptr, 4), 2);
    EXPECT_EQ(t.LoadFromMemory(block, 0), 2);
    EXPECT_EQ(t.LoadFromMemory(block, -1), 2);
}

TEST(Loading, FileWithoutKnownTagsLoadsNothing) {
    TempCopy f("noise.bin", std::vector<std::uint8_t>(4096, 0x55));
    TTags t;
    EXPECT_EQ(t.LoadFromFile(f.Path()), 0);
    EXPECT_FALSE(t.Loaded);
    EXPECT_EQ(t.Count(), 0);
    EXPECT_EQ(t.CoverArtCount(), 0);
    EXPECT_EQ(t.FileName, f.Path());

    const auto bytes = ReadFileBytes(f.Path());
    EXPECT_EQ(t.LoadFromMemory(bytes.data(), static_cast<std::int64_t>(bytes.size())), 0);
    // The memory load must also drop the name left by the file load before it.
    EXPECT_TRUE(t.FileName.empty());
    EXPECT_FALSE(t.Loaded);
}
