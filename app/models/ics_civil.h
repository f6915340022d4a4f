#pragma once

#include <cstdint>

// Civil time arithmetic for the iCalendar reader, its recurrence rules and its zones. A "wall"
// time is seconds since 1970-01-01 00:00 counted on the calendar of some zone without any
// offset, so days and months can be stepped with plain integer arithmetic.
namespace tivomer::ics {

constexpr std::int64_t kDay = 86400;

constexpr std::int64_t floorDiv(std::int64_t a, std::int64_t b)
{
    return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}
constexpr std::int64_t floorMod(std::int64_t a, std::int64_t b)
{
    return a - floorDiv(a, b) * b;
}

// Days since 1970-01-01 of a proleptic Gregorian date; month 1..12.
constexpr std::int64_t daysFromCivil(std::int64_t y, int m, int d)
{
    y -= m <= 2;
    const std::int64_t era = floorDiv(y, 400);
    const std::int64_t yoe = y - era * 400;
    const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

struct Civil
{
    std::int64_t year = 1970;
    int month = 1;
    int day = 1;
};

constexpr Civil civilFromDays(std::int64_t z)
{
    z += 719468;
    const std::int64_t era = floorDiv(z, 146097);
    const std::int64_t doe = z - era * 146097;
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    const int d = int(doy - (153 * mp + 2) / 5 + 1);
    const int m = int(mp < 10 ? mp + 3 : mp - 9);
    return Civil{yoe + era * 400 + (m <= 2), m, d};
}

constexpr bool isLeapYear(std::int64_t y)
{
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}
constexpr int daysInMonth(std::int64_t y, int m)
{
    constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && isLeapYear(y) ? 29 : kDays[m - 1];
}
// 1 = Monday .. 7 = Sunday.
constexpr int weekdayOfDays(std::int64_t days)
{
    return int(floorMod(days + 3, 7)) + 1;
}

// Months and days out of range roll over, as ordinary calendar arithmetic does.
constexpr std::int64_t wallFromFields(std::int64_t y, std::int64_t mo, std::int64_t d, std::int64_t h,
                                      std::int64_t mi, std::int64_t s)
{
    if (mo < 1 || mo > 12) {
        y += floorDiv(mo - 1, 12);
        mo = floorMod(mo - 1, 12) + 1;
    }
    return (daysFromCivil(y, int(mo), 1) + d - 1) * kDay + h * 3600 + mi * 60 + s;
}

// The n-th weekday (1 = Monday) of a month: n >= 1 from the start, n <= 0 from the end (-1 the
// last); 0 when it falls outside the month.
constexpr int nthWeekday(std::int64_t year, int month, int n, int code)
{
    const int last = daysInMonth(year, month);
    if (n >= 1) {
        const int first = weekdayOfDays(daysFromCivil(year, month, 1));
        const std::int64_t day = 1 + (code - first + 7) % 7 + 7 * std::int64_t(n - 1);
        return day <= last ? int(day) : 0;
    }
    const int lastWd = weekdayOfDays(daysFromCivil(year, month, last));
    const std::int64_t day = last - (lastWd - code + 7) % 7 + 7 * std::int64_t(n + 1);
    return day >= 1 && day <= last ? int(day) : 0;
}

} // namespace tivomer::ics
