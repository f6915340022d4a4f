// Checks the expansion of repeating entries against libical's RRULE iterator, the reference
// implementation of RFC 5545 recurrence.
//
// The equivalent rule of each repeat is FREQ=DAILY, FREQ=WEEKLY, FREQ=MONTHLY or FREQ=YEARLY with
// DTSTART the entry's day as a DATE value. RFC 5545 ignores dates that do not exist (the 31st of a
// 30-day month, 29 February of a common year), which is exactly the skipping rule of monthly and
// yearly entries, so the two must agree date for date. Differences that are intended:
//  - an entry without repeat is not expanded at all (libical would give its DTSTART): not compared;
//  - occurrences are only asked for within [from, to); libical is read from DTSTART and cut to the
//    same window.
// Any other difference is a fault of one side and fails the test.

#include "app/models/entry.h"
#include "tests/support/qt_printers.h"

#include <QList>
#include <gtest/gtest.h>
#include <libical/ical.h>
#include <random>

namespace {

using namespace tivomer;
using namespace Qt::StringLiterals;

const char* ruleOf(Repeat r)
{
    switch (r) {
    case Repeat::daily:
        return "FREQ=DAILY";
    case Repeat::weekly:
        return "FREQ=WEEKLY";
    case Repeat::monthly:
        return "FREQ=MONTHLY";
    case Repeat::yearly:
        return "FREQ=YEARLY";
    case Repeat::none:
        break;
    }
    return "";
}

QList<QDate> libicalOccurrences(Repeat repeat, QDate first, QDate from, QDate to)
{
    const icalrecurrencetype rule = icalrecurrencetype_from_string(ruleOf(repeat));
    const icaltimetype start = icaltime_from_string(first.toString(u"yyyyMMdd"_s).toLatin1().constData());
    EXPECT_TRUE(start.is_date);
    icalrecur_iterator* it = icalrecur_iterator_new(rule, start);
    EXPECT_NE(it, nullptr);
    QList<QDate> out;
    if (!it)
        return out;
    // A bound far above any window here, so a runaway iterator fails instead of hanging.
    for (int guard = 0; guard < 200000; ++guard) {
        const icaltimetype t = icalrecur_iterator_next(it);
        if (icaltime_is_null_time(t))
            break;
        const QDate d(t.year, t.month, t.day);
        if (d >= to)
            break;
        if (d >= from)
            out.append(d);
    }
    icalrecur_iterator_free(it);
    return out;
}

std::string describe(Repeat r, QDate first, QDate from, QDate to)
{
    return (r.code() + u" from "_s + dayKey(first) + u" in ["_s + dayKey(from) + u", "_s + dayKey(to) + u")"_s)
        .toStdString();
}

TEST(OccurrencesOracle, AgreesWithLibicalOnGeneratedCases)
{
    // First days at the ends of months, where the skipping matters, around the leap years 2024 and
    // 2028, the common century year 2100 and the year before it.
    QList<QDate> firsts;
    for (int year : {2023, 2024, 2027, 2028, 2099, 2100}) {
        for (int month : {1, 2, 3, 4, 8, 11, 12}) {
            for (int day : {28, 29, 30, 31}) {
                const QDate d(year, month, day);
                if (d.isValid())
                    firsts.append(d);
            }
        }
    }
    firsts << QDate(2096, 2, 29) << QDate(2024, 6, 15) << QDate(2028, 1, 1);

    std::mt19937 random(20240229); // fixed seed: the same cases on every run
    const auto between = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random); };

    int compared = 0, nonEmpty = 0;
    for (Repeat repeat : {Repeat::daily, Repeat::weekly, Repeat::monthly, Repeat::yearly}) {
        // Long enough for a yearly 29 February to cross 2100 (eight years without one).
        const int maxLength = repeat == Repeat::yearly ? 3500 : (repeat == Repeat::monthly ? 800 : 120);
        for (const QDate& first : firsts) {
            const Entry entry({.id = u"oracle"_s, .day = first, .repeat = repeat});
            struct Window
            {
                QDate from, to;
            };
            const int length = between(1, maxLength);
            const int lateOffset = between(30, repeat == Repeat::yearly ? 3000 : 1500);
            const Window windows[] = {
                {first.addDays(-length - between(1, 60)), first.addDays(-between(0, 1))}, // before the first day
                {first.addDays(-between(0, 40)), first.addDays(length)},                  // over the first day
                {first, first.addDays(1)},                                                 // just the first day
                {first.addDays(between(1, 40)), first.addDays(between(41, 40 + maxLength))}, // inside
                {first.addDays(lateOffset), first.addDays(lateOffset + length)},          // long after
                {first.addMonths(between(1, 30)).addDays(-first.day() + 1),                 // from a first of the month
                 first.addMonths(between(31, 60))},
            };
            for (const Window& w : windows) {
                const QList<QDate> ours = entry.occurrencesBetween(w.from, w.to).toList();
                const QList<QDate> theirs = libicalOccurrences(repeat, first, w.from, w.to);
                EXPECT_EQ(ours, theirs) << describe(repeat, first, w.from, w.to);
                ++compared;
                nonEmpty += !theirs.isEmpty();
            }
        }
    }
    EXPECT_GT(compared, 600);
    EXPECT_GT(nonEmpty, compared / 2); // the windows mostly hold occurrences, so agreement means something
}

TEST(OccurrencesOracle, AgreesOnTheSkippingCornerCases)
{
    struct Case
    {
        Repeat repeat;
        QDate first, from, to;
    } cases[] = {
        {Repeat::monthly, QDate(2025, 1, 31), QDate(2025, 2, 1), QDate(2026, 2, 1)},
        {Repeat::monthly, QDate(2024, 1, 30), QDate(2024, 1, 1), QDate(2025, 1, 1)},
        {Repeat::monthly, QDate(2024, 1, 29), QDate(2024, 1, 1), QDate(2029, 1, 1)},
        {Repeat::monthly, QDate(2099, 12, 29), QDate(2100, 1, 1), QDate(2101, 1, 1)},
        {Repeat::yearly, QDate(2024, 2, 29), QDate(2024, 2, 29), QDate(2110, 1, 1)},
        {Repeat::yearly, QDate(2096, 2, 29), QDate(2100, 1, 1), QDate(2105, 1, 1)},
        {Repeat::yearly, QDate(2023, 12, 31), QDate(2024, 1, 1), QDate(2030, 1, 1)},
    };
    for (const auto& c : cases) {
        const Entry entry({.id = u"oracle"_s, .day = c.first, .repeat = c.repeat});
        const QList<QDate> theirs = libicalOccurrences(c.repeat, c.first, c.from, c.to);
        EXPECT_FALSE(theirs.isEmpty()) << describe(c.repeat, c.first, c.from, c.to);
        EXPECT_EQ(entry.occurrencesBetween(c.from, c.to).toList(), theirs) << describe(c.repeat, c.first, c.from, c.to);
    }
}

} // namespace
