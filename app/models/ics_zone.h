#pragma once

#include <QByteArrayView>
#include <QDateTime>
#include <QTimeZone>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

// Civil time arithmetic and time zones for the iCalendar reader and rewriter. A "wall" time is
// seconds since 1970-01-01 00:00 counted on the calendar of some zone without any offset, so
// days and months can be stepped with plain integer arithmetic; a zone turns it into UTC.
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
    y += floorDiv(mo - 1, 12);
    mo = floorMod(mo - 1, 12) + 1;
    return (daysFromCivil(y, int(mo), 1) + d - 1) * kDay + h * 3600 + mi * 60 + s;
}

QDate dateOfWall(std::int64_t wall);
QDateTime localDateTimeOfWall(std::int64_t wall);
// The same local wall time held with its offset: no time-zone lookup when made or read.
QDateTime fixedOffsetDateTime(std::int64_t wall, std::int64_t utc);
std::int64_t wallOfDateTime(const QDateTime& local); // its wall-clock fields, any spec

// Offsets of the computer's zone, as the C library sees it after tzset().
int localOffsetAtUtc(std::int64_t utc);

class Zone
{
public:
    enum class Kind
    {
        Local,
        Utc,
        Other
    };
    explicit Zone(Kind kind) : _kind(kind) {}
    virtual ~Zone() = default;
    Zone(const Zone&) = delete;
    Zone& operator=(const Zone&) = delete;

    Kind kind() const { return _kind; }
    virtual int offsetAtUtc(std::int64_t utc) const = 0;
    // Skipped wall times (spring forward) take the offset before the gap; repeated ones
    // (fall back) the earlier instant.
    std::int64_t utcFromWall(std::int64_t wall) const;
    std::int64_t wallFromUtc(std::int64_t utc) const { return utc + offsetAtUtc(utc); }

private:
    Kind _kind;
};

// One VTIMEZONE's observances, enough to give the offset at any instant.
struct TzObservance
{
    std::int64_t start = 0; // wall time in the offset before it
    int offsetFrom = 0;
    int offsetTo = 0;
    bool yearly = false;
    int byMonth = 0;   // 0: the start's month
    int byDayN = 0;    // 0: no ordinal
    int byDayCode = 0; // 0: no weekday
    std::vector<int> byMonthDay;
    std::optional<std::int64_t> untilUtc;
    std::vector<std::int64_t> dates; // RDATE wall times
};

struct TzDefinition
{
    std::string tzid;
    std::vector<TzObservance> observances;
};

// Collects VTIMEZONE components from content lines fed one by one (name upper-cased).
class TzCollector final
{
public:
    // Returns true when the line belonged to a VTIMEZONE.
    bool feed(std::string_view name, std::string_view params, std::string_view value);
    std::vector<TzDefinition> take() { return std::move(_done); }

private:
    bool _inZone = false;
    bool _inObservance = false;
    int _depth = 0;
    TzDefinition _current;
    TzObservance _obs;
    std::vector<TzDefinition> _done;
};

// The zones one text refers to, resolved by TZID: "UTC", "Etc/UTC" and "GMT" are UTC; then Qt's
// zone database by IANA name, then by Windows name; then a VTIMEZONE of the text; anything
// else is taken as the computer's own zone, like a floating time.
class Zones final
{
public:
    Zones();
    ~Zones();
    explicit Zones(std::vector<TzDefinition> definitions);
    Zones(Zones&&) noexcept;
    Zones& operator=(Zones&&) noexcept;

    static Zones fromText(QByteArrayView utf8);

    const Zone& local() const { return *_local; }
    const Zone& utc() const { return *_utc; }
    const Zone& resolve(std::string_view tzid) const;

private:
    std::unique_ptr<Zone> _local;
    std::unique_ptr<Zone> _utc;
    std::vector<TzDefinition> _definitions;
    mutable std::unordered_map<std::string, std::unique_ptr<Zone>> _named;
};

// An iCalendar UTC offset such as "+0100" or "-053000", in seconds.
std::optional<int> parseUtcOffset(std::string_view text);

} // namespace tivomer::ics
