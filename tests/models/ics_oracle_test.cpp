// Our own expansion of repeat rules against libical's recurrence iterator, over the same
// window, for generated rules inside the subset the reader reads; events with extra dates
// (RDATE) against libical's walk of the whole recurrence set.
//
// Intended differences, kept out of the generator and tested in the reader's own tables:
// - BYDAY without an ordinal in a MONTHLY rule is the first such weekday here, every one in RFC 5545.
// - An UNTIL date with a timed start includes that whole day here; libical stops at its midnight.
// - EXDATE as a date removes only a start at 00:00 here (keys carry hour and minute).
// - Rules here stop after 5000 periods; the generator stays well inside that.
// - DTSTART not matching its own BYDAY or BYMONTHDAY is undefined in RFC 5545; starts are generated in step.
// - libical's walk always yields DTSTART, even past an UNTIL; extra dates go only with COUNT or no end.
// - libical 3.0's walk reads an RDATE with a TZID as UTC; a zoned event's extra dates are written
//   in UTC (the reader's tables check RDATE with a TZID).
#include "app/models/ics_reader.h"
#include "ics_test_support.h"
#include "tests/support/ics_zones.h"

#include <QTimeZone>
#include <gtest/gtest.h>
#include <libical/ical.h>
#include <random>
#include <set>

using namespace tivomer;
using namespace tivomer::testing;

namespace {

struct Generated
{
    QString rule;
    QDate startDate;
    std::optional<QTime> startTime; // none: all-day
    bool hasCount = false;
};

const char* const kDays[] = {"MO", "TU", "WE", "TH", "FR", "SA", "SU"};

Generated generate(std::mt19937& rng, bool longHistory, bool zoned, bool open)
{
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    Generated g;
    const int freq = pick(0, 3);
    const int interval = pick(0, 3) == 0 ? 0 : pick(1, 4); // 0: not written
    const int startYear = longHistory ? pick(1995, 2005) : pick(2019, 2026);
    g.startDate = QDate(startYear, pick(1, 12), 1).addDays(pick(0, 30));
    if (pick(0, 9) == 0)
        g.startDate = QDate(4 * pick(499, 506), 2, 29);
    if (zoned || pick(0, 2) != 0) {
        // not at 02:xx in a zone: the oracle's own conversion of skipped and repeated wall
        // times differs from RFC 5545, which the reader's tables check instead
        int hour = pick(0, 23);
        if (zoned && hour == 2)
            hour = 14;
        g.startTime = QTime(hour, pick(0, 3) * 15);
    }

    static const char* const kFreq[] = {"DAILY", "WEEKLY", "MONTHLY", "YEARLY"};
    QStringList parts{QStringLiteral("FREQ=") + kFreq[freq]};
    if (interval)
        parts << QStringLiteral("INTERVAL=%1").arg(interval);
    const int wd = g.startDate.dayOfWeek();
    if (freq == 0 && pick(0, 2) == 0) {
        // a daily rule filtered by weekdays, the start's among them
        QStringList days{kDays[wd - 1]};
        for (int d = 1; d <= 7; ++d)
            if (d != wd && pick(0, 1) == 0)
                days << kDays[d - 1];
        parts << QStringLiteral("BYDAY=") + days.join(QLatin1Char(','));
    } else if (freq == 1 && pick(0, 2) != 0) {
        QStringList days{kDays[wd - 1]};
        for (int d = 1; d <= 7; ++d)
            if (d != wd && pick(0, 2) == 0)
                days << kDays[d - 1];
        parts << QStringLiteral("BYDAY=") + days.join(QLatin1Char(','));
    } else if (freq == 2) {
        const int form = pick(0, 2);
        const int dim = g.startDate.daysInMonth();
        if (form == 1) {
            QStringList days{QString::number(pick(0, 1) ? g.startDate.day() : g.startDate.day() - dim - 1)};
            for (int k = pick(0, 3); k > 0; --k)
                days << QString::number(pick(0, 1) ? pick(1, 31) : -pick(1, 31));
            parts << QStringLiteral("BYMONTHDAY=") + days.join(QLatin1Char(','));
        } else if (form == 2) {
            const int nth = (g.startDate.day() - 1) / 7 + 1;
            const int fromEnd = -((dim - g.startDate.day()) / 7 + 1);
            QStringList days{QString::number(pick(0, 1) ? nth : fromEnd) + kDays[wd - 1]};
            for (int k = pick(0, 2); k > 0; --k)
                days << QString::number(pick(0, 1) ? pick(1, 4) : -pick(1, 2)) + kDays[pick(0, 6)];
            parts << QStringLiteral("BYDAY=") + days.join(QLatin1Char(','));
        }
    }
    const int end = pick(0, 2);
    if (open) {
        // no end: long-running series met only inside the window
    } else if (longHistory || end == 0) {
        g.hasCount = true;
        parts << QStringLiteral("COUNT=%1").arg(longHistory ? pick(100, 12000) : pick(1, 300));
    } else if (end == 1 && !zoned) {
        const QDate until = g.startDate.addDays(pick(0, 1500));
        if (g.startTime)
            parts << QStringLiteral("UNTIL=") + until.toString(QStringLiteral("yyyyMMdd")) +
                         QTime(pick(0, 23), pick(0, 59)).toString(QStringLiteral("'T'HHmm'00Z'"));
        else
            parts << QStringLiteral("UNTIL=") + until.toString(QStringLiteral("yyyyMMdd"));
    }
    g.rule = parts.join(QLatin1Char(';'));
    return g;
}

QString icsTime(const QDate& d, const std::optional<QTime>& t)
{
    return d.toString(QStringLiteral("yyyyMMdd")) +
           (t ? t->toString(QStringLiteral("'T'HHmmss")) : QString());
}

// libical's starts in the rule's own wall clock, in [from, to) of that clock widened by a day
// each side (callers compare exact instants).
std::vector<icaltimetype> libicalStarts(const Generated& g, const QDate& lo, const QDate& hi)
{
    const QByteArray rule = g.rule.toUtf8();
    const QByteArray start = icsTime(g.startDate, g.startTime).toUtf8();
    icalrecurrencetype recur = icalrecurrencetype_from_string(rule.constData());
    icaltimetype dtstart = icaltime_from_string(start.constData());
    icalrecur_iterator* it = icalrecur_iterator_new(recur, dtstart);
    std::vector<icaltimetype> out;
    if (!it)
        return out;
    for (int guard = 0; guard < 20000; ++guard) {
        const icaltimetype t = icalrecur_iterator_next(it);
        if (icaltime_is_null_time(t))
            break;
        const QDate d(t.year, t.month, t.day);
        if (d >= hi)
            break;
        if (d >= lo)
            out.push_back(t);
    }
    icalrecur_iterator_free(it);
    return out;
}

QDateTime wallTime(const QDate& d, const QTime& t, const QTimeZone* zone)
{
    return zone ? QDateTime(d, t, *zone) : QDateTime(d, t, Qt::LocalTime);
}

void collectSpan(icalcomponent*, struct icaltime_span* span, void* data)
{
    static_cast<std::set<qint64>*>(data)->insert(qint64(span->start));
}

// Every start libical's walk of the event's recurrence set (DTSTART, RRULE, RDATE, EXDATE)
// gives between the two dates, as instants.
std::set<qint64> libicalWalk(const QByteArray& text, const QDate& lo, const QDate& hi)
{
    std::set<qint64> out;
    icalcomponent* root = icalparser_parse_string(text.constData());
    if (!root)
        return out;
    icalcomponent* event = icalcomponent_get_first_component(root, ICAL_VEVENT_COMPONENT);
    icaltimetype from = icaltime_null_time(), to = icaltime_null_time();
    from.year = lo.year(), from.month = lo.month(), from.day = lo.day();
    to.year = hi.year(), to.month = hi.month(), to.day = hi.day();
    from.zone = to.zone = icaltimezone_get_utc_timezone();
    if (event)
        icalcomponent_foreach_recurrence(event, from, to, collectSpan, &out);
    icalcomponent_free(root);
    return out;
}

} // namespace

TEST(IcsOracle, ExpansionMatchesLibical)
{
    std::mt19937 rng(20250307);
    const QTimeZone berlin("Europe/Berlin");
    int compared = 0, occurrences = 0, failures = 0, withExtraDates = 0, dailyFiltered = 0;
    for (int n = 0; n < 3000; ++n) {
        const bool longHistory = n % 10 == 0;
        const bool zoned = n % 3 == 1;
        const Generated g = generate(rng, longHistory, zoned, longHistory && n % 20 == 0);
        LocalZoneScope local(zoned ? "Asia/Seoul" : "UTC");
        const QDate fromDay(std::uniform_int_distribution<int>(2020, 2026)(rng),
                            std::uniform_int_distribution<int>(1, 12)(rng), 1);
        const QDateTime from(fromDay, QTime(0, 0), Qt::LocalTime);
        const QDateTime to(fromDay.addMonths(std::uniform_int_distribution<int>(6, 30)(rng)), QTime(0, 0),
                           Qt::LocalTime);

        // libical expands in the rule's wall clock; an instant in the local zone decides the window.
        std::set<qint64> expected;
        std::vector<icaltimetype> all = libicalStarts(g, fromDay.addDays(-2), to.date().addDays(2));
        for (const auto& t : all) {
            const QDateTime wall = wallTime(QDate(t.year, t.month, t.day),
                                            g.startTime ? QTime(t.hour, t.minute, t.second) : QTime(0, 0),
                                            zoned ? &berlin : nullptr);
            const QDateTime localStart = wall.toLocalTime();
            if (localStart.date() >= from.date() && localStart.date() < to.date())
                expected.insert(localStart.toSecsSinceEpoch());
        }
        // one exception date in the rule's own form must take out exactly that start
        QString exdate;
        if (!expected.empty() && std::uniform_int_distribution<int>(0, 2)(rng) == 0) {
            const auto& t = all[std::size_t(std::uniform_int_distribution<int>(0, int(all.size()) - 1)(rng))];
            const QDateTime wall =
                wallTime(QDate(t.year, t.month, t.day), g.startTime ? QTime(t.hour, t.minute) : QTime(0, 0),
                         zoned ? &berlin : nullptr);
            expected.erase(wall.toLocalTime().toSecsSinceEpoch());
            exdate = (zoned         ? QStringLiteral("EXDATE;TZID=Europe/Berlin:")
                      : g.startTime ? QStringLiteral("EXDATE:")
                                    : QStringLiteral("EXDATE;VALUE=DATE:")) +
                     icsTime(wall.date(), g.startTime ? std::optional<QTime>(wall.time()) : std::nullopt);
        }

        QStringList props{(zoned         ? QStringLiteral("DTSTART;TZID=Europe/Berlin:")
                           : g.startTime ? QStringLiteral("DTSTART:")
                                         : QStringLiteral("DTSTART;VALUE=DATE:")) +
                              icsTime(g.startDate, g.startTime),
                          QStringLiteral("RRULE:") + g.rule};
        if (!exdate.isEmpty())
            props << exdate;
        QByteArray text = singleEvent(props);

        // Extra dates after the start, some inside the window, in the start's own form; then
        // libical walks the whole set instead.
        const bool withDates = n % 4 == 3 && (g.hasCount || !g.rule.contains(QLatin1String("UNTIL")));
        if (withDates) {
            auto pickDay = [&](const QDate& lo, const QDate& hi) {
                return lo.addDays(std::uniform_int_distribution<qint64>(0, std::max<qint64>(0, lo.daysTo(hi)))(rng));
            };
            const QDate first = std::max(g.startDate.addDays(1), fromDay.addDays(-20));
            QStringList dates;
            for (int k = std::uniform_int_distribution<int>(1, 4)(rng); k > 0; --k) {
                const QDate d = pickDay(first, to.date().addDays(20));
                std::optional<QTime> t = g.startTime;
                if (t && std::uniform_int_distribution<int>(0, 1)(rng)) {
                    t = QTime(std::uniform_int_distribution<int>(0, 23)(rng), 30);
                    if (zoned && t->hour() == 2)
                        t = QTime(15, 30);
                }
                if (zoned) // as UTC: see above
                    dates << QDateTime(d, *t, berlin).toUTC().toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'"));
                else
                    dates << icsTime(d, t);
            }
            props << (zoned || g.startTime ? QStringLiteral("RDATE:") : QStringLiteral("RDATE;VALUE=DATE:")) +
                         dates.join(QLatin1Char(','));
            QStringList lines;
            if (zoned)
                lines << kBerlinVTimezone;
            lines << QStringLiteral("BEGIN:VEVENT") << QStringLiteral("UID:u1") << props
                  << QStringLiteral("END:VEVENT");
            text = calendar(lines);
            expected.clear();
            for (qint64 t : libicalWalk(text, fromDay.addDays(-2), to.date().addDays(2))) {
                const QDate localDay = QDateTime::fromSecsSinceEpoch(t, Qt::LocalTime).date();
                if (localDay >= from.date() && localDay < to.date())
                    expected.insert(t);
            }
            ++withExtraDates;
        }

        std::set<qint64> got;
        for (const auto& e : parseIcs(text, from, to))
            got.insert(QDateTime(e.day, QTime(e.startMinute.value_or(0) / 60, e.startMinute.value_or(0) % 60),
                                 Qt::LocalTime)
                           .toSecsSinceEpoch());
        ++compared;
        if (g.rule.startsWith(QLatin1String("FREQ=DAILY")) && g.rule.contains(QLatin1String("BYDAY")))
            ++dailyFiltered;
        occurrences += int(expected.size());
        if (got != expected && ++failures <= 10) {
            std::vector<qint64> missing, extra;
            std::set_difference(expected.begin(), expected.end(), got.begin(), got.end(),
                                std::back_inserter(missing));
            std::set_difference(got.begin(), got.end(), expected.begin(), expected.end(),
                                std::back_inserter(extra));
            auto show = [](const std::vector<qint64>& v) {
                QStringList s;
                for (std::size_t i = 0; i < v.size() && i < 3; ++i)
                    s << QDateTime::fromSecsSinceEpoch(v[i], Qt::LocalTime).toString(Qt::ISODate);
                return s.join(QLatin1Char(' ')).toStdString();
            };
            ADD_FAILURE() << props.join(QLatin1String(" | ")).toStdString() << " window "
                          << from.toString(Qt::ISODate).toStdString() << ".."
                          << to.toString(Qt::ISODate).toStdString() << "\n missing " << missing.size() << ": "
                          << show(missing) << "\n extra " << extra.size() << ": " << show(extra);
        }
    }
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(compared, 3000);
    EXPECT_GT(occurrences, 30000); // the comparison really covers occurrences, not empty sets
    EXPECT_GT(withExtraDates, 400);
    EXPECT_GT(dailyFiltered, 150);
}
