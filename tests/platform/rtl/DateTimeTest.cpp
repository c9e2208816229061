/*
 * Checks the calendar rules and the conversion between date parts and day numbers held in a
 * double, including input that is no valid date.
 */
#include "platform/rtl/DateTime.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

TEST(DateTime, LeapYearsAndMonthLengths) {
    EXPECT_TRUE(IsLeapYear(2000));
    EXPECT_TRUE(IsLeapYear(2024));
    // Divisible by 100 but not by 400.
    EXPECT_FALSE(IsLeapYear(1900));
    EXPECT_FALSE(IsLeapYear(2023));
    EXPECT_EQ(DaysInAMonth(2024, 2), 29);
    EXPECT_EQ(DaysInAMonth(2023, 2), 28);
    EXPECT_EQ(DaysInAMonth(2023, 13), 0);
}

TEST(DateTime, EncodesOnThePlatformEpoch) {
    EXPECT_EQ(EncodeDate(1899, 12, 30), 0.0);
    // Day 0 is 30 December 1899, so 31 December is 1 and this is 2.
    EXPECT_EQ(EncodeDate(1900, 1, 1), 2.0);
    EXPECT_EQ(EncodeDate(2000, 1, 1), 36526.0);
    EXPECT_FALSE(TryEncodeDate(2023, 2, 29));
    EXPECT_FALSE(TryEncodeDate(0, 1, 1));
    EXPECT_TRUE(TryEncodeDate(9999, 12, 31));
}

TEST(DateTime, DecodeRoundTripsAndRejectsNonFinite) {
    // Years 1 and 1600 lie before day 0, so negative values must decode correctly too.
    for (int y : {1, 1600, 1899, 1900, 2000, 2023, 2024, 9999}) {
        for (int m : {1, 2, 12}) {
            const int d = DaysInAMonth(y, m);
            const auto parts = TryDecodeDateTime(EncodeDateTime(y, m, d, 13, 45, 30, 250));
            ASSERT_TRUE(parts);
            EXPECT_EQ(parts->Year, y);
            EXPECT_EQ(parts->Month, m);
            EXPECT_EQ(parts->Day, d);
            EXPECT_EQ(parts->Hour, 13);
            EXPECT_EQ(parts->Minute, 45);
            EXPECT_EQ(parts->Second, 30);
            EXPECT_EQ(parts->MilliSecond, 250);
        }
    }
    EXPECT_FALSE(TryDecodeDateTime(std::numeric_limits<double>::quiet_NaN()));
    EXPECT_FALSE(TryDecodeDateTime(std::numeric_limits<double>::infinity()));
    // Finite, but far beyond any date, so it is refused like the others.
    EXPECT_FALSE(TryDecodeDateTime(1e300));
}
