/*
 * Converts between calendar parts and a day count held in a double, with the time of day as its
 * fraction. Encoding checks the parts, turns the date into a day number counted from year 1 and
 * shifts it by kDelta; decoding undoes the shift and peels off leap-year cycles. The Try forms
 * report bad input with nullopt, and the throwing forms are built on them.
 */
#include "platform/rtl/DateTime.h"

#include <cmath>
#include <ctime>
#include <stdexcept>

namespace {
// Day number of 30 December 1899 counted from 1 January 0001 (day 1).
constexpr std::int64_t kDelta = 693594;

std::int64_t DayNumber(int y, int m, int d) {
    // Days before this date from 1 January 0001, proleptic Gregorian.
    std::int64_t days = d;
    for (int i = 1; i < m; ++i) days += DaysInAMonth(y, i);
    // The py completed years give 365 days each plus their leap days. For 1 January 1900, py is
    // 1899: 693135 + 474 - 18 + 4 + 1 = 693596, and less kDelta that is day 2.
    const std::int64_t py = y - 1;
    return days + py * 365 + py / 4 - py / 100 + py / 400;
}
}  // namespace

bool IsLeapYear(int year) { return (year % 4 == 0) && (year % 100 != 0 || year % 400 == 0); }

int DaysInAMonth(int year, int month) {
    static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12) return 0;
    return kDays[month - 1] + (month == 2 && IsLeapYear(year) ? 1 : 0);
}

std::optional<TDateTime> TryEncodeDate(int year, int month, int day) {
    if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 || day > DaysInAMonth(year, month))
        return std::nullopt;
    return static_cast<TDateTime>(DayNumber(year, month, day) - kDelta);
}

std::optional<TDateTime> TryEncodeTime(int hour, int minute, int second, int milliSecond) {
    if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59 || milliSecond < 0 ||
        milliSecond > 999)
        return std::nullopt;
    return (hour * 3600000.0 + minute * 60000.0 + second * 1000.0 + milliSecond) / 86400000.0;
}

TDateTime EncodeDate(int year, int month, int day) {
    const auto d = TryEncodeDate(year, month, day);
    if (!d) throw std::invalid_argument("Invalid argument to date encode");
    return *d;
}

// 29 December 1899 at 06:00 encodes as -1.25: day -1 with a quarter day taken away.
TDateTime EncodeDateTime(int year, int month, int day, int hour, int minute, int second, int milliSecond) {
    const auto t = TryEncodeTime(hour, minute, second, milliSecond);
    if (!t) throw std::invalid_argument("Invalid argument to time encode");
    // Before the epoch the time is subtracted: the fraction's magnitude is the time.
    const TDateTime d = EncodeDate(year, month, day);
    return d < 0 ? d - *t : d + *t;
}

std::optional<TDateParts> TryDecodeDateTime(TDateTime value) {
    if (!std::isfinite(value)) return std::nullopt;
    // Valid range: 1 January 0001 .. 31 December 9999.
    if (value < -693593.0 || value >= 2958466.0) return std::nullopt;
    // The day is the integer part; the time is the fraction's magnitude (the
    // platform's rule for dates before 1899 too).
    std::int64_t dayPart = static_cast<std::int64_t>(std::trunc(value));
    // Many times have no exact double, so cutting off instead of rounding could lose a millisecond
    // that was encoded.
    std::int64_t ms = std::llround(std::fabs(value - std::trunc(value)) * 86400000.0);
    if (ms >= 86400000) {
        ms = 0;
        dayPart += value < 0 ? -1 : 1;
    }
    std::int64_t n = dayPart + kDelta;  // days since 1 January 0001, day 1
    TDateParts p;
    int y = 1;
    // 400-, 100-, 4- and 1-year cycles.
    std::int64_t d = n - 1;
    y += static_cast<int>(d / 146097) * 400;
    d %= 146097;
    std::int64_t c = d / 36524;
    // The last day of a 400-year cycle would otherwise land in a fifth century. For 31 December
    // 2000, d is 146096 and c comes out as 4; held at 3, it leaves 36524 days and the year ends as
    // 2000.
    if (c == 4) c = 3;
    y += static_cast<int>(c) * 100;
    d -= c * 36524;
    y += static_cast<int>(d / 1461) * 4;
    d %= 1461;
    std::int64_t yy = d / 365;
    // Likewise the last day of a leap year, day 1460 of its cycle counted from 0, must stay in the
    // fourth year.
    if (yy == 4) yy = 3;
    y += static_cast<int>(yy);
    d -= yy * 365;
    int m = 1;
    while (d >= DaysInAMonth(y, m)) {
        d -= DaysInAMonth(y, m);
        ++m;
    }
    p.Year = y;
    p.Month = m;
    p.Day = static_cast<int>(d) + 1;
    p.Hour = static_cast<int>(ms / 3600000);
    p.Minute = static_cast<int>(ms / 60000 % 60);
    p.Second = static_cast<int>(ms / 1000 % 60);
    p.MilliSecond = static_cast<int>(ms % 1000);
    return p;
}

TDateTime Now() {
    const std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    return EncodeDateTime(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, 0);
}
