// The platform's date-time: days since 30 December 1899 as a double, the
// fraction being the time of day.
#pragma once

#include <cstdint>
#include <optional>

using TDateTime = double;

struct TDateParts {
    int Year = 0, Month = 0, Day = 0;
    int Hour = 0, Minute = 0, Second = 0, MilliSecond = 0;
};

bool IsLeapYear(int year);
// 0 when month is outside 1..12.
int DaysInAMonth(int year, int month);
// nullopt when a part is out of range (year 1..9999).
std::optional<TDateTime> TryEncodeDate(int year, int month, int day);
std::optional<TDateTime> TryEncodeTime(int hour, int minute, int second, int milliSecond);
// Throws std::invalid_argument on an invalid date.
TDateTime EncodeDate(int year, int month, int day);
TDateTime EncodeDateTime(int year, int month, int day, int hour, int minute, int second, int milliSecond);
// Parts of a date-time; a NaN, infinite or out-of-range value gives nullopt.
std::optional<TDateParts> TryDecodeDateTime(TDateTime value);
// The current local time.
TDateTime Now();
