// Our own expansion of repeat rules against libical's recurrence iterator, over the same
// window, for generated rules inside the subset the reader reads.
//
// Intended differences, kept out of the generator and tested in the reader's own tables:
// - BYDAY without an ordinal in a MONTHLY rule is the first such weekday here, every one in RFC 5545.
// - An UNTIL date with a timed start includes that whole day here; libical stops at its midnight.
// - EXDATE as a date removes only a start at 00:00 here (keys carry hour and minute).
// - Rules here stop after 5000 periods; the generator stays well inside that.
// - DTSTART not matching its own BYDAY or BYMONTHDAY is undefined in RFC 5545; starts are generated in step.
#include "app/models/ics_reader.h"
#include "ics_test_support.h"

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
    if (freq == 1 && pick(0, 2) != 0) {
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

} // namespace

TEST(IcsOracle, ExpansionMatchesLibical)
{
    std::mt19937 rng(20250307);
    const QTimeZone berlin("Europe/Berlin");
    int compared = 0, occurrences = 0, failures = 0;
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
        std::set<qint64> got;
        for (const auto& e : parseIcs(singleEvent(props), from, to))
            got.insert(QDateTime(e.day, QTime(e.startMinute.value_or(0) / 60, e.startMinute.value_or(0) % 60),
                                 Qt::LocalTime)
                           .toSecsSinceEpoch());
        ++compared;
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
}
