#include "app/models/ics_zone.h"

#include "app/models/ics_text.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <mutex>

namespace tivomer::ics {

std::optional<RawTime> parseTimeValue(std::string_view value)
{
    const std::string_view v = trim(value);
    const std::size_t size = v.size();
    if (size != 8 && size != 9 && size != 13 && size != 14 && size != 15 && size != 16)
        return std::nullopt;
    // Two digits as a number, or -1.
    auto two = [&](std::size_t at) {
        const unsigned a = unsigned(v[at]) - '0';
        const unsigned b = unsigned(v[at + 1]) - '0';
        return a <= 9 && b <= 9 ? int(a * 10 + b) : -1;
    };
    const int y1 = two(0), y2 = two(2), mo = two(4), d = two(6);
    if ((y1 | y2 | mo | d) < 0)
        return std::nullopt;
    const int y = y1 * 100 + y2;
    RawTime t;
    if (size == 8) {
        t.date = true;
        t.wall = wallFromFields(y, mo, d, 0, 0, 0);
        return t;
    }
    if (v[8] != 'T' || size < 13)
        return std::nullopt;
    const int h = two(9), mi = two(11);
    if ((h | mi) < 0)
        return std::nullopt;
    int sec = 0;
    std::size_t pos = 13;
    if (size >= 15 && isDigit(v[13])) {
        sec = two(13);
        if (sec < 0)
            return std::nullopt;
        pos = 15;
    }
    if (pos < size) {
        if (v[pos] != 'Z' || pos + 1 != size)
            return std::nullopt;
        t.utc = true;
    }
    t.wall = wallFromFields(y, mo, d, h, mi, sec);
    return t;
}

std::optional<int> parseUtcOffset(std::string_view text)
{
    const std::string_view v = trim(text);
    if ((v.size() != 5 && v.size() != 7) || (v[0] != '+' && v[0] != '-'))
        return std::nullopt;
    int parts[3] = {0, 0, 0};
    for (std::size_t i = 1; i < v.size(); ++i)
        if (!isDigit(v[i]))
            return std::nullopt;
    parts[0] = (v[1] - '0') * 10 + (v[2] - '0');
    parts[1] = (v[3] - '0') * 10 + (v[4] - '0');
    if (v.size() == 7)
        parts[2] = (v[5] - '0') * 10 + (v[6] - '0');
    const int secs = std::min(parts[0] * 3600 + parts[1] * 60 + parts[2], 24 * 3600);
    return v[0] == '-' ? -secs : secs;
}

QDate dateOfWall(std::int64_t wall)
{
    return QDate::fromJulianDay(floorDiv(wall, kDay) + 2440588);
}

QDateTime localDateTimeOfWall(std::int64_t wall)
{
    const std::int64_t secs = floorMod(wall, kDay);
    return QDateTime(dateOfWall(wall), QTime(int(secs / 3600), int(secs / 60 % 60), int(secs % 60)),
                     Qt::LocalTime);
}

QDateTime fixedOffsetDateTime(std::int64_t wall, std::int64_t utc)
{
    // From the instant: the same date-time as from its fields, without the calendar arithmetic.
    return QDateTime::fromSecsSinceEpoch(utc, Qt::OffsetFromUTC, int(wall - utc));
}

std::int64_t wallOfDateTime(const QDateTime& dt)
{
    const QTime t = dt.time();
    return (dt.date().toJulianDay() - 2440588) * kDay + t.hour() * 3600 + t.minute() * 60 + t.second();
}

int localOffsetAtUtc(std::int64_t utc)
{
#ifdef _WIN32
    return QDateTime::fromSecsSinceEpoch(utc, Qt::LocalTime).offsetFromUtc();
#else
    const std::time_t t = std::time_t(utc);
    std::tm tm{};
    if (!localtime_r(&t, &tm))
        return 0;
    return int(tm.tm_gmtoff);
#endif
}

std::int64_t Zone::utcFromWallAsked(std::int64_t wall) const
{
    const int before = offsetAtUtc(wall - kDay);
    const int after = offsetAtUtc(wall + kDay);
    if (before == after && offsetAtUtc(wall - before) == before)
        return wall - before;
    const std::int64_t u1 = wall - before;
    const std::int64_t u2 = wall - after;
    const bool v1 = offsetAtUtc(u1) == before;
    const bool v2 = offsetAtUtc(u2) == after;
    if (v1 && v2)
        return std::min(u1, u2);
    if (v2 && !v1)
        return u2;
    return u1;
}

namespace {

class UtcZone final : public Zone
{
public:
    UtcZone() : Zone(Kind::Utc) { lookup(0); }

protected:
    int lookup(std::int64_t) const override
    {
        return remember(std::numeric_limits<std::int64_t>::min() / 2, std::numeric_limits<std::int64_t>::max() / 2,
                        0);
    }
};

// A stretch of time over which the computer's zone keeps one offset.
struct Stretch
{
    std::int64_t from = 0;
    std::int64_t to = 0; // exclusive
    int offset = 0;
};

bool stretchBefore(std::int64_t u, const Stretch& s)
{
    return u < s.from;
}

// The C library answers slowly and takes a lock, so each stretch of one offset is found once
// (day by day, then to the second) and kept for the process: every parse asks about the same
// years, and one stretch costs hundreds of calls. The answers belong to one TZ setting (the
// one the C library works with after tzset); when it changes, they go.
class LocalStretches final
{
public:
    static LocalStretches& instance()
    {
        static LocalStretches shared;
        return shared;
    }

    // Called as a parse begins.
    void follow()
    {
#ifdef _WIN32
        _tzset();
#else
        tzset();
#endif
        const char* tz = std::getenv("TZ");
        const std::lock_guard lock(_mutex);
        if ((tz != nullptr) != _tzSet || (tz && _tz != tz)) {
            _tzSet = tz != nullptr;
            _tz = tz ? tz : "";
            _known.clear();
        }
    }

    Stretch at(std::int64_t utc)
    {
        const std::lock_guard lock(_mutex);
        auto it = std::upper_bound(_known.begin(), _known.end(), utc, stretchBefore);
        if (it != _known.begin() && utc < std::prev(it)->to)
            return *std::prev(it);
        if (_known.size() >= kMaxStretches)
            _known.clear();
        const Stretch found = find(utc);
        _known.insert(std::upper_bound(_known.begin(), _known.end(), found.from, stretchBefore), found);
        return found;
    }

private:
    static constexpr int kReachDays = 200;
    static constexpr std::size_t kMaxStretches = 4096;

    static Stretch find(std::int64_t t)
    {
        const int offset = localOffsetAtUtc(t);
        auto edge = [&](std::int64_t same, std::int64_t other) {
            while (same - other > 1 || other - same > 1) {
                const std::int64_t mid = same + (other - same) / 2;
                (localOffsetAtUtc(mid) == offset ? same : other) = mid;
            }
            return other;
        };
        std::int64_t lo = t;
        int steps = 0;
        while (steps < kReachDays && localOffsetAtUtc(lo - kDay) == offset) {
            lo -= kDay;
            ++steps;
        }
        const std::int64_t from = steps < kReachDays ? edge(lo, lo - kDay) + 1 : lo;
        std::int64_t hi = t;
        steps = 0;
        while (steps < kReachDays && localOffsetAtUtc(hi + kDay) == offset) {
            hi += kDay;
            ++steps;
        }
        const std::int64_t to = steps < kReachDays ? edge(hi, hi + kDay) : hi + 1;
        return Stretch{from, to, offset};
    }

    std::mutex _mutex;
    bool _tzSet = false;
    std::string _tz;
    std::vector<Stretch> _known;
};

// The computer's zone for one parse: what it has asked so far, without the shared lock.
class LocalZone final : public Zone
{
public:
    LocalZone() : Zone(Kind::Local) { LocalStretches::instance().follow(); }

protected:
    int lookup(std::int64_t utc) const override
    {
        auto it = std::upper_bound(_known.begin(), _known.end(), utc, stretchBefore);
        if (it != _known.begin() && utc < std::prev(it)->to)
            return remember(std::prev(it)->from, std::prev(it)->to, std::prev(it)->offset);
        const Stretch found = LocalStretches::instance().at(utc);
        _known.insert(std::upper_bound(_known.begin(), _known.end(), found.from, stretchBefore), found);
        return remember(found.from, found.to, found.offset);
    }

private:
    mutable std::vector<Stretch> _known;
};

std::int64_t yearOfUtc(std::int64_t utc)
{
    return civilFromDays(floorDiv(utc, kDay)).year;
}

struct Transitions
{
    int startOffset = 0;
    std::vector<std::pair<std::int64_t, int>> changes; // instant, offset from then on
};

// Qt's zone database, asked once per year that the text touches.
class QtZone final : public Zone
{
public:
    explicit QtZone(QTimeZone tz) : Zone(Kind::Other), _tz(std::move(tz)) {}

protected:
    int lookup(std::int64_t utc) const override
    {
        // Events of a feed jump between years and zones: each stretch found is kept.
        auto known = std::upper_bound(_stretches.begin(), _stretches.end(), utc, stretchBefore);
        if (known != _stretches.begin() && utc < std::prev(known)->to)
            return remember(std::prev(known)->from, std::prev(known)->to, std::prev(known)->offset);
        // Outside these years only counting and far-off limits need offsets, never shown times.
        const std::int64_t year = std::clamp<std::int64_t>(yearOfUtc(utc), 1900, 2200);
        auto it = _years.find(int(year));
        if (it == _years.end())
            it = _years.emplace(int(year), load(int(year))).first;
        const Transitions& t = it->second;
        auto next = std::upper_bound(t.changes.begin(), t.changes.end(), utc,
                                     [](std::int64_t u, const auto& c) { return u < c.first; });
        const int offset = next == t.changes.begin() ? t.startOffset : std::prev(next)->second;
        if (year != yearOfUtc(utc))
            return remember(utc, utc + 1, offset);
        const Stretch found{next == t.changes.begin() ? daysFromCivil(year, 1, 1) * kDay : std::prev(next)->first,
                            next == t.changes.end() ? daysFromCivil(year + 1, 1, 1) * kDay : next->first, offset};
        // Stretches of two years may begin at one change; they then hold one offset.
        auto at = std::upper_bound(_stretches.begin(), _stretches.end(), found.from, stretchBefore);
        if (at != _stretches.begin() && std::prev(at)->from == found.from)
            std::prev(at)->to = std::max(std::prev(at)->to, found.to);
        else if (_stretches.size() < kMaxKnown)
            _stretches.insert(at, found);
        return remember(found.from, found.to, found.offset);
    }

private:
    Transitions load(int year) const
    {
        Transitions t;
        const std::int64_t from = daysFromCivil(year, 1, 1) * kDay - kDay;
        const std::int64_t to = daysFromCivil(year + 1, 1, 1) * kDay + kDay;
        t.startOffset = _tz.offsetFromUtc(QDateTime::fromSecsSinceEpoch(from, Qt::UTC));
        const auto list = _tz.transitions(QDateTime::fromSecsSinceEpoch(from + 1, Qt::UTC),
                                          QDateTime::fromSecsSinceEpoch(to, Qt::UTC));
        for (const auto& change : list)
            t.changes.emplace_back(change.atUtc.toSecsSinceEpoch(), change.offsetFromUtc);
        return t;
    }

    static constexpr std::size_t kMaxKnown = 4096;

    QTimeZone _tz;
    mutable std::unordered_map<int, Transitions> _years;
    mutable std::vector<Stretch> _stretches; // sorted by start, apart
};

// The offsets that a VTIMEZONE describes.
class DefinedZone final : public Zone
{
public:
    explicit DefinedZone(const TzDefinition& def) : Zone(Kind::Other), _def(def)
    {
        for (const auto& o : _def.observances) {
            addOnset(o, o.start);
            for (std::int64_t d : o.dates)
                addOnset(o, d);
        }
        std::sort(_fixed.begin(), _fixed.end());
    }

protected:
    int lookup(std::int64_t utc) const override
    {
        const std::int64_t actualYear = yearOfUtc(utc);
        const std::int64_t year = std::clamp<std::int64_t>(actualYear, -9999, 99999);
        auto it = _years.find(year);
        if (it == _years.end())
            it = _years.emplace(year, load(year)).first;
        const auto& onsets = it->second;
        auto pos = std::upper_bound(onsets.begin(), onsets.end(), utc,
                                    [](std::int64_t u, const auto& c) { return u < c.first; });
        const int offset = pos != onsets.begin()
                               ? std::prev(pos)->second
                               : (_fixed.empty() ? (_def.observances.empty() ? 0 : _def.observances.front().offsetFrom)
                                                 : _firstOffsetFrom);
        if (year != actualYear)
            return remember(utc, utc + 1, offset);
        // The onsets listed for a year answer only within that year.
        const std::int64_t yearFrom = daysFromCivil(year, 1, 1) * kDay;
        const std::int64_t yearTo = daysFromCivil(year + 1, 1, 1) * kDay;
        return remember(pos != onsets.begin() ? std::max(std::prev(pos)->first, yearFrom) : yearFrom,
                        pos != onsets.end() ? std::min(pos->first, yearTo) : yearTo, offset);
    }

private:
    void addOnset(const TzObservance& o, std::int64_t wall)
    {
        const std::int64_t utc = wall - o.offsetFrom;
        if (_fixed.empty() || utc < _fixed.front().first)
            _firstOffsetFrom = o.offsetFrom;
        _fixed.emplace_back(utc, o.offsetTo);
    }

    static std::optional<std::int64_t> onsetIn(const TzObservance& o, std::int64_t year)
    {
        const Civil start = civilFromDays(floorDiv(o.start, kDay));
        const int month = o.byMonth >= 1 && o.byMonth <= 12 ? o.byMonth : start.month;
        int day = 0;
        if (o.byDayCode) {
            if (o.byDayN != 0) {
                day = nthWeekday(year, month, o.byDayN, o.byDayCode);
            } else {
                for (int md : o.byMonthDay)
                    if (md >= 1 && md <= daysInMonth(year, month) &&
                        weekdayOfDays(daysFromCivil(year, month, md)) == o.byDayCode &&
                        (day == 0 || md < day))
                        day = md;
                if (o.byMonthDay.empty())
                    day = nthWeekday(year, month, 1, o.byDayCode);
            }
        } else {
            day = o.byMonthDay.empty() ? start.day : o.byMonthDay.front();
            if (day < 1 || day > daysInMonth(year, month))
                day = 0;
        }
        if (day == 0)
            return std::nullopt;
        const std::int64_t wall = daysFromCivil(year, month, day) * kDay + floorMod(o.start, kDay);
        if (wall < o.start || (o.untilUtc && wall - o.offsetFrom > *o.untilUtc))
            return std::nullopt;
        return wall - o.offsetFrom;
    }

    std::vector<std::pair<std::int64_t, int>> load(std::int64_t year) const
    {
        std::vector<std::pair<std::int64_t, int>> onsets = _fixed;
        for (const auto& o : _def.observances) {
            if (!o.yearly)
                continue;
            std::int64_t last = year;
            if (o.untilUtc)
                last = std::min(last, yearOfUtc(*o.untilUtc) + 1);
            for (std::int64_t y = last - 1; y <= last; ++y)
                if (auto u = onsetIn(o, y))
                    onsets.emplace_back(*u, o.offsetTo);
        }
        std::sort(onsets.begin(), onsets.end());
        return onsets;
    }

    const TzDefinition& _def;
    std::vector<std::pair<std::int64_t, int>> _fixed;
    int _firstOffsetFrom = 0;
    mutable std::unordered_map<std::int64_t, std::vector<std::pair<std::int64_t, int>>> _years;
};

bool isSafeZoneId(std::string_view id)
{
    if (id.empty() || id.size() > 100 || id.front() == '/' || id.find("..") != std::string_view::npos)
        return false;
    for (char c : id) {
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || isDigit(c) || c == '_' ||
                        c == '-' || c == '+' || c == '/' || c == '.' || c == ':';
        if (!ok)
            return false;
    }
    return true;
}

constexpr std::size_t kMaxDefinitions = 64;
constexpr std::size_t kMaxObservances = 32;
constexpr std::size_t kMaxDates = 400;
constexpr std::size_t kMaxNamedZones = 256;

int weekdayCodeAnyCase(std::string_view two)
{
    static constexpr std::string_view kCodes[] = {"MO", "TU", "WE", "TH", "FR", "SA", "SU"};
    for (int i = 0; i < 7; ++i)
        if (equalsUpper(two, kCodes[i]))
            return i + 1;
    return 0;
}

} // namespace

bool TzCollector::feed(std::string_view name, std::string_view params, std::string_view value)
{
    (void)params;
    if (!_inZone) {
        if (equalsUpper(name, "BEGIN") && equalsUpper(trim(value), "VTIMEZONE")) {
            _inZone = true;
            _depth = 0;
            _current = TzDefinition{};
            return true;
        }
        return false;
    }
    if (equalsUpper(name, "BEGIN")) {
        if (_depth == 0 && (equalsUpper(trim(value), "STANDARD") || equalsUpper(trim(value), "DAYLIGHT"))) {
            _inObservance = true;
            _obs = TzObservance{};
        }
        ++_depth;
        return true;
    }
    if (equalsUpper(name, "END")) {
        if (_depth == 0) {
            _inZone = false;
            if (!_current.tzid.empty() && _done.size() < kMaxDefinitions)
                _done.push_back(std::move(_current));
            return true;
        }
        --_depth;
        if (_depth == 0 && _inObservance) {
            _inObservance = false;
            if (_current.observances.size() < kMaxObservances)
                _current.observances.push_back(std::move(_obs));
        }
        return true;
    }
    if (_depth == 0) {
        if (equalsUpper(name, "TZID")) {
            std::string scratch;
            _current.tzid = std::string(normalTzid(value, scratch));
        }
        return true;
    }
    if (!_inObservance || _depth != 1)
        return true;
    if (equalsUpper(name, "DTSTART")) {
        if (auto t = parseTimeValue(value))
            _obs.start = t->wall;
    } else if (equalsUpper(name, "TZOFFSETFROM")) {
        if (auto o = parseUtcOffset(value))
            _obs.offsetFrom = *o;
    } else if (equalsUpper(name, "TZOFFSETTO")) {
        if (auto o = parseUtcOffset(value))
            _obs.offsetTo = *o;
    } else if (equalsUpper(name, "RDATE")) {
        std::size_t pos = 0;
        while (pos <= value.size() && _obs.dates.size() < kMaxDates) {
            std::size_t comma = value.find(',', pos);
            if (comma == std::string_view::npos)
                comma = value.size();
            if (auto t = parseTimeValue(value.substr(pos, comma - pos)))
                _obs.dates.push_back(t->wall);
            pos = comma + 1;
        }
    } else if (equalsUpper(name, "RRULE")) {
        std::size_t pos = 0;
        while (pos <= value.size()) {
            std::size_t semi = value.find(';', pos);
            if (semi == std::string_view::npos)
                semi = value.size();
            const std::string_view piece = value.substr(pos, semi - pos);
            pos = semi + 1;
            const std::size_t eq = piece.find('=');
            if (eq == std::string_view::npos)
                continue;
            const std::string_view key = trim(piece.substr(0, eq));
            const std::string_view val = trim(piece.substr(eq + 1));
            if (equalsUpper(key, "FREQ")) {
                _obs.yearly = equalsUpper(val, "YEARLY");
            } else if (equalsUpper(key, "BYMONTH")) {
                _obs.byMonth = int(parseInteger(val.substr(0, val.find(','))).value_or(0));
            } else if (equalsUpper(key, "BYDAY")) {
                const std::string_view first = trim(val.substr(0, val.find(',')));
                if (first.size() >= 2) {
                    _obs.byDayCode = weekdayCodeAnyCase(first.substr(first.size() - 2));
                    const std::string_view n = first.substr(0, first.size() - 2);
                    _obs.byDayN =
                        n.empty() ? 0 : int(std::clamp<std::int64_t>(parseInteger(n).value_or(0), -5, 5));
                }
            } else if (equalsUpper(key, "BYMONTHDAY")) {
                std::size_t p = 0;
                while (p <= val.size() && _obs.byMonthDay.size() < 31) {
                    std::size_t c = val.find(',', p);
                    if (c == std::string_view::npos)
                        c = val.size();
                    if (auto n = parseInteger(val.substr(p, c - p)))
                        _obs.byMonthDay.push_back(int(std::clamp<std::int64_t>(*n, -31, 31)));
                    p = c + 1;
                }
            } else if (equalsUpper(key, "UNTIL")) {
                if (auto t = parseTimeValue(val))
                    _obs.untilUtc = t->utc ? t->wall : t->wall - _obs.offsetFrom;
            }
        }
    }
    return true;
}

Zones::Zones() : _local(std::make_unique<LocalZone>()), _utc(std::make_unique<UtcZone>()) {}
Zones::Zones(std::vector<TzDefinition> definitions) : Zones()
{
    _definitions = std::move(definitions);
}
Zones::~Zones() = default;
Zones::Zones(Zones&&) noexcept = default;
Zones& Zones::operator=(Zones&&) noexcept = default;

Zones Zones::fromText(QByteArrayView utf8)
{
    TzCollector collector;
    std::string scratch;
    forEachUnfoldedLine(std::string_view(utf8.data(), std::size_t(utf8.size())), scratch,
                        [&](std::string_view line, std::string_view) {
                            Prop p;
                            if (splitProp(line, p))
                                collector.feed(p.name, p.params, p.value);
                        });
    return Zones(collector.take());
}

const Zone& Zones::resolve(std::string_view written) const
{
    std::string scratch;
    const std::string_view tzid = normalTzid(written, scratch);
    if (tzid == "UTC" || tzid == "Etc/UTC" || tzid == "GMT")
        return *_utc;
    std::string key(tzid);
    if (auto it = _named.find(key); it != _named.end())
        return it->second ? *it->second : *_local;
    std::unique_ptr<Zone> zone;
    const QByteArray id(tzid.data(), qsizetype(tzid.size()));
    if (isSafeZoneId(tzid)) {
        QTimeZone tz(id);
        if (tz.isValid())
            zone = std::make_unique<QtZone>(std::move(tz));
    }
    if (!zone) {
        const QByteArray iana = QTimeZone::windowsIdToDefaultIanaId(id);
        if (!iana.isEmpty()) {
            QTimeZone tz(iana);
            if (tz.isValid())
                zone = std::make_unique<QtZone>(std::move(tz));
        }
    }
    if (!zone) {
        for (const auto& def : _definitions)
            if (def.tzid == tzid && !def.observances.empty()) {
                zone = std::make_unique<DefinedZone>(def);
                break;
            }
    }
    if (_named.size() >= kMaxNamedZones)
        return *_local;
    const Zone* result = zone.get();
    _named.emplace(std::move(key), std::move(zone));
    return result ? *result : *_local;
}

} // namespace tivomer::ics
