#pragma once

#include "app/models/ics_civil.h"
#include "app/models/ics_text.h"
#include "app/models/ics_zone.h"

#include <QString>
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

// The subset of recurrence rules the reader expands itself: DAILY, WEEKLY, MONTHLY and YEARLY
// with INTERVAL, COUNT, UNTIL, BYDAY (DAILY and WEEKLY: weekdays; MONTHLY: nth weekdays) and
// BYMONTHDAY (MONTHLY). Work per rule is bounded by a fixed number
// of periods and by the window's end, whatever the rule says.
namespace tivomer::ics {

constexpr std::int64_t kMaxPeriods = 5000;

struct Rule
{
    enum class Freq
    {
        None,
        Daily,
        Weekly,
        Monthly,
        Yearly
    };
    Freq freq = Freq::None;     // the FREQ value matched exactly
    Freq codeFreq = Freq::None; // the FREQ value upper-cased, for the repeat code
    bool intervalIsOne = true;
    std::int64_t interval = 1; // clamped to 1..1000
    std::optional<std::int64_t> count;
    std::optional<RawTime> until;
    bool hasByDay = false;
    std::vector<int> weekCodes;           // distinct weekdays of the BYDAY entries
    std::vector<std::pair<int, int>> nth; // distinct (n, weekday) of entries like "-1FR"
    bool hasMonthDays = false;
    std::vector<int> monthDays; // distinct, as written (out-of-range ones never match)
};

Rule parseRule(std::string_view value);
QString repeatCodeOf(const Rule& rule);

struct ExpandWindow
{
    std::int64_t fromLocal; // local wall time from which occurrences matter (the jump ahead)
    std::int64_t toLocal;   // local wall time at which expansion stops
    const Zone* local;
};

// Calls onStart(localWall, utc) for each start of the rule in ascending order, beginning with the
// start itself when the rule produces it. `start` is the wall time in `zone`; the utc argument
// is only meaningful when the zone is not the local one.
template <typename Emit>
void expandRule(std::int64_t start, const Zone& zone, const Rule& r, const ExpandWindow& w, Emit&& onStart)
{
    using Freq = Rule::Freq;
    const bool localZone = zone.kind() == Zone::Kind::Local;
    const Zone& local = *w.local;
    const std::int64_t startDay = floorDiv(start, kDay);
    const std::int64_t tod = start - startDay * kDay;
    const int startWd = weekdayOfDays(startDay);
    const Civil sc = civilFromDays(startDay);
    // A daily rule's BYDAY keeps only the days it names.
    unsigned dayMask = 0;
    for (int code : r.weekCodes)
        dayMask |= 1u << code;
    auto dailyKeeps = [&](std::int64_t day) { return !r.hasByDay || (dayMask >> weekdayOfDays(day) & 1u); };

    if (r.freq == Freq::None) {
        const std::int64_t utc = localZone ? 0 : zone.utcFromWall(start);
        onStart(localZone ? start : local.wallFromUtc(utc), utc);
        return;
    }
    const std::int64_t interval = r.interval;

    // The window in the source zone's wall time. Offsets stay within a day, so candidates more
    // than two days away from an edge are decided without asking the zone.
    constexpr std::int64_t kMargin = 2 * kDay;
    const std::int64_t fromSrc = localZone ? w.fromLocal : zone.wallFromUtc(local.utcFromWall(w.fromLocal));
    const std::int64_t toSrc = localZone ? w.toLocal : zone.wallFromUtc(local.utcFromWall(w.toLocal));

    std::int64_t first = 0;
    std::int64_t passed = 0;
    if ((r.freq == Freq::Daily || r.freq == Freq::Weekly) && fromSrc > start) {
        const std::int64_t d = floorDiv(fromSrc, kDay) - startDay;
        const std::int64_t periods =
            r.freq == Freq::Daily ? d / interval : (d + startWd - 1) / (7 * interval);
        first = periods - 1 >= 1 ? periods - 1 : 0;
        if (first >= 1) {
            if (r.freq == Freq::Daily && r.hasByDay) {
                // The weekdays of the days stepped over repeat every 7 periods.
                std::int64_t perCycle = 0, inPart = 0;
                for (std::int64_t k = 0; k < 7; ++k) {
                    const bool kept = dailyKeeps(startDay + interval * k);
                    perCycle += kept;
                    inPart += kept && k < first % 7;
                }
                passed = first / 7 * perCycle + inPart;
            } else if (r.freq == Freq::Daily || r.weekCodes.empty()) {
                passed = first;
            } else {
                const auto later = std::count_if(r.weekCodes.begin(), r.weekCodes.end(),
                                                 [&](int c) { return c >= startWd; });
                passed = later + (periods - 2) * std::int64_t(r.weekCodes.size());
            }
        }
    }

    // Monthly and yearly periods are counted from the start (a rule older than the limit yields
    // nothing); without COUNT nothing before the window needs visiting.
    std::int64_t lastPeriod = first + kMaxPeriods;
    if (r.freq == Freq::Monthly || r.freq == Freq::Yearly) {
        lastPeriod = kMaxPeriods;
        if (!r.count && fromSrc > start) {
            const Civil fc = civilFromDays(floorDiv(fromSrc, kDay));
            const std::int64_t diff = r.freq == Freq::Monthly
                                          ? ((fc.year - sc.year) * 12 + fc.month - sc.month) / interval
                                          : (fc.year - sc.year) / interval;
            first = std::max<std::int64_t>(0, diff - 1);
        }
    }

    std::int64_t results = 0;
    std::int64_t candidates[80];
    std::int64_t untilLimit = 0; // source wall time from which an occurrence is past a date UNTIL
    if (r.until && r.until->date)
        untilLimit = (floorDiv(r.until->wall, kDay) + 1) * kDay;

    struct Placed
    {
        std::int64_t local;
        std::int64_t utc;
    };
    auto place = [&](std::int64_t t) -> Placed {
        if (localZone)
            return {t, 0};
        const std::int64_t utc = zone.utcFromWall(t);
        return {local.wallFromUtc(utc), utc};
    };
    auto pastEnd = [&](std::int64_t t) {
        if (t < toSrc - kMargin)
            return false;
        if (t >= toSrc + kMargin)
            return true;
        return place(t).local >= w.toLocal;
    };
    auto pastUntil = [&](std::int64_t t) {
        if (!r.until)
            return false;
        if (!r.until->utc)
            return r.until->date ? t >= untilLimit : t > r.until->wall;
        if (t + kMargin < r.until->wall)
            return false;
        if (t - kMargin > r.until->wall)
            return true;
        return zone.utcFromWall(t) > r.until->wall;
    };
    auto isDone = [&](std::int64_t t) {
        return pastEnd(t) || pastUntil(t) || (r.count && passed + results >= *r.count);
    };

    for (std::int64_t i = first; i < lastPeriod; ++i) {
        int n = 0;
        switch (r.freq) {
        case Freq::Daily:
            if (dailyKeeps(startDay + interval * i))
                candidates[n++] = startDay + interval * i;
            break;
        case Freq::Weekly:
            if (r.hasByDay) {
                const std::int64_t monday = startDay - (startWd - 1) + 7 * interval * i;
                for (int code : r.weekCodes)
                    candidates[n++] = monday + code - 1;
            } else {
                candidates[n++] = startDay + 7 * interval * i;
            }
            break;
        case Freq::Monthly: {
            const std::int64_t index = sc.year * 12 + (sc.month - 1) + interval * i;
            const std::int64_t y = floorDiv(index, 12);
            const int m = int(floorMod(index, 12)) + 1;
            const int dim = daysInMonth(y, m);
            const std::int64_t firstOfMonth = daysFromCivil(y, m, 1);
            if (!r.hasByDay) {
                auto add = [&](int md) {
                    if (md < 0)
                        md = md + dim + 1;
                    if (md >= 1 && md <= dim)
                        candidates[n++] = firstOfMonth + md - 1;
                };
                if (r.hasMonthDays)
                    for (int md : r.monthDays)
                        add(md);
                else
                    add(sc.day);
            } else {
                for (const auto& [nn, code] : r.nth)
                    if (int day = nthWeekday(y, m, nn, code))
                        candidates[n++] = firstOfMonth + day - 1;
            }
            break;
        }
        case Freq::Yearly: {
            const std::int64_t y = sc.year + interval * i;
            if (sc.day <= daysInMonth(y, sc.month))
                candidates[n++] = daysFromCivil(y, sc.month, sc.day);
            break;
        }
        case Freq::None:
            break;
        }
        std::sort(candidates, candidates + n);
        n = int(std::unique(candidates, candidates + n) - candidates);
        for (int k = 0; k < n; ++k) {
            const std::int64_t t = candidates[k] * kDay + tod;
            if (t < start)
                continue;
            if (isDone(t))
                return;
            ++results;
            if (t >= fromSrc - kMargin) {
                const Placed p = place(t);
                onStart(p.local, p.utc);
            }
        }
        if (n > 0 && isDone(candidates[n - 1] * kDay + tod))
            return;
    }
}

} // namespace tivomer::ics
