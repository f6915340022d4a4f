#pragma once

#include "app/models/ics_civil.h"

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

// Time zones for the iCalendar reader and rewriter: each turns a wall time (ics_civil.h) into
// UTC and back.
namespace tivomer::ics {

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
    int offsetAtUtc(std::int64_t utc) const
    {
        if (utc >= _spanFrom && utc < _spanTo)
            return _spanOffset;
        return lookup(utc);
    }
    // Skipped wall times (spring forward) take the offset before the gap; repeated ones
    // (fall back) the earlier instant.
    std::int64_t utcFromWall(std::int64_t wall) const
    {
        // Inside one stretch of a single offset, two days wide around the wall time, the
        // general rule below can only give this answer.
        const std::int64_t u = wall - _spanOffset;
        if (wall - kDay >= _spanFrom && wall + kDay < _spanTo && u >= _spanFrom && u < _spanTo)
            return u;
        return utcFromWallAsked(wall);
    }
    std::int64_t wallFromUtc(std::int64_t utc) const { return utc + offsetAtUtc(utc); }

protected:
    // The offset at an instant outside the remembered stretch; it remembers the stretch around
    // that instant over which the offset holds ([from, to) in UTC), or a stretch of one second.
    virtual int lookup(std::int64_t utc) const = 0;
    int remember(std::int64_t from, std::int64_t to, int offset) const
    {
        _spanFrom = from;
        _spanTo = to;
        _spanOffset = offset;
        return offset;
    }

private:
    std::int64_t utcFromWallAsked(std::int64_t wall) const;

    Kind _kind;
    // Every lookup of a feed lands in a few stretches; the last one answers most calls.
    mutable std::int64_t _spanFrom = 0;
    mutable std::int64_t _spanTo = 0;
    mutable int _spanOffset = 0;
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
// else is taken as the computer's own zone, like a floating time. Names compare as normalTzid
// gives them.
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
