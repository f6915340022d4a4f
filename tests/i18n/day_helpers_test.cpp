#include "app/i18n/entry_labels.h"
#include "app/models/entry.h"
#include "i18n_test_support.h"

#include <QTimeZone>
#include <gtest/gtest.h>

namespace tivomer {

using namespace Qt::StringLiterals;

namespace {

TEST(DayHelpers, DayKeysArePadded)
{
    const std::pair<QDate, QString> cases[] = {
        {QDate(2025, 3, 7), u"2025-03-07"_s},
        {QDate(25, 3, 7), u"0025-03-07"_s},
        {QDate(2025, 12, 31), u"2025-12-31"_s},
        {QDate(1, 1, 1), u"0001-01-01"_s},
        {QDate(2024, 2, 29), u"2024-02-29"_s},
    };
    for (const auto& [date, key] : cases)
        EXPECT_EQ(dayKey(date), key);
}

TEST(DayHelpers, NextDayRollsOver)
{
    const std::pair<QDate, QDate> cases[] = {
        {QDate(2025, 3, 7), QDate(2025, 3, 8)},   {QDate(2025, 1, 31), QDate(2025, 2, 1)},
        {QDate(2024, 2, 28), QDate(2024, 2, 29)}, {QDate(2025, 2, 28), QDate(2025, 3, 1)},
        {QDate(2025, 12, 31), QDate(2026, 1, 1)}, {QDate(2025, 3, 29), QDate(2025, 3, 30)},
    };
    for (const auto& [day, next] : cases)
        EXPECT_EQ(nextDay(day), next) << dayKey(day).toStdString();
}

TEST(DayHelpers, DaysBetweenCountsCalendarDays)
{
    EXPECT_EQ(daysBetween(QDate(2025, 3, 5), QDate(2025, 3, 5)), 0);
    EXPECT_EQ(daysBetween(QDate(2025, 3, 5), QDate(2025, 3, 6)), 1);
    EXPECT_EQ(daysBetween(QDate(2025, 3, 6), QDate(2025, 3, 5)), -1);
    EXPECT_EQ(daysBetween(QDate(2024, 2, 28), QDate(2024, 3, 1)), 2);
    EXPECT_EQ(daysBetween(QDate(2025, 2, 28), QDate(2025, 3, 1)), 1);
    EXPECT_EQ(daysBetween(QDate(2024, 1, 1), QDate(2025, 1, 1)), 366);
    EXPECT_EQ(daysBetween(QDate(2025, 12, 31), QDate(2024, 12, 31)), -365);
}

struct DstCase
{
    const char* zone;
    QDate from;
    QTime fromTime;
    QDate to;
    QTime toTime;
    qint64 days;
};

TEST(DayHelpers, ClockChangesNeverShiftADay)
{
    const DstCase cases[] = {
        // Berlin springs forward on 2025-03-30 and falls back on 2025-10-26.
        {"Europe/Berlin", {2025, 3, 29}, {0, 0}, {2025, 3, 31}, {0, 0}, 2},     // 47 hours apart
        {"Europe/Berlin", {2025, 3, 29}, {23, 30}, {2025, 3, 30}, {23, 30}, 1}, // 23 hours apart
        {"Europe/Berlin", {2025, 3, 30}, {0, 30}, {2025, 3, 30}, {23, 59}, 0},
        {"Europe/Berlin", {2025, 10, 26}, {0, 0}, {2025, 10, 26}, {23, 59}, 0}, // 24 h 59 min apart
        {"Europe/Berlin", {2025, 10, 25}, {0, 0}, {2025, 10, 27}, {0, 0}, 2},   // 49 hours apart
        {"Europe/Berlin", {2025, 10, 27}, {0, 0}, {2025, 10, 25}, {23, 0}, -2},
        // New York springs forward on 2025-03-09 and falls back on 2025-11-02.
        {"America/New_York", {2025, 3, 8}, {23, 30}, {2025, 3, 9}, {23, 30}, 1},
        {"America/New_York", {2025, 3, 8}, {0, 0}, {2025, 3, 10}, {0, 0}, 2},
        {"America/New_York", {2025, 11, 2}, {0, 0}, {2025, 11, 2}, {23, 59}, 0},
        {"America/New_York", {2025, 11, 1}, {23, 30}, {2025, 11, 3}, {0, 30}, 2},
        {"America/New_York", {2025, 11, 3}, {0, 30}, {2025, 11, 1}, {23, 30}, -2},
    };
    for (const DstCase& c : cases) {
        const ScopedTimeZone zone(c.zone);
        const QDateTime a(c.from, c.fromTime, Qt::LocalTime);
        const QDateTime b(c.to, c.toTime, Qt::LocalTime);
        SCOPED_TRACE(std::string(c.zone) + " " + a.toString(Qt::ISODate).toStdString() + " .. " +
                     b.toString(Qt::ISODate).toStdString());
        ASSERT_EQ(a.date(), c.from);
        ASSERT_EQ(b.date(), c.to);
        EXPECT_EQ(dateOnly(UtcInstant::fromDateTime(a)), c.from);
        EXPECT_EQ(dateOnly(UtcInstant::fromDateTime(b)), c.to);
        EXPECT_EQ(daysBetween(dateOnly(UtcInstant::fromDateTime(a)), dateOnly(UtcInstant::fromDateTime(b))), c.days);
    }
}

TEST(DayHelpers, DateOnlyTakesTheLocalDate)
{
    // 23:30 UTC on 29 March is already 30 March in Berlin and still 29 March in New York.
    const QDateTime utc(QDate(2025, 3, 29), QTime(23, 30), Qt::UTC);
    const UtcInstant instant = UtcInstant::fromDateTime(utc);
    {
        const ScopedTimeZone zone("Europe/Berlin");
        EXPECT_EQ(dateOnly(instant), QDate(2025, 3, 30));
    }
    {
        const ScopedTimeZone zone("America/New_York");
        EXPECT_EQ(dateOnly(instant), QDate(2025, 3, 29));
        // One microsecond before local midnight stays on the earlier day.
        const UtcInstant beforeMidnight =
            UtcInstant::fromDateTime(QDateTime(QDate(2025, 3, 30), QTime(0, 0), Qt::LocalTime)).addMicros(-1);
        EXPECT_EQ(dateOnly(beforeMidnight), QDate(2025, 3, 29));
        EXPECT_EQ(dateOnly(beforeMidnight.addMicros(1)), QDate(2025, 3, 30));
    }
}

TEST(DayHelpers, MinuteTexts)
{
    const std::tuple<int, QString, QString> cases[] = {
        {0, u"00:00"_s, u"0:00"_s},     {5, u"00:05"_s, u"0:05"_s},     {60, u"01:00"_s, u"1:00"_s},
        {545, u"09:05"_s, u"9:05"_s},   {600, u"10:00"_s, u"10:00"_s},  {809, u"13:29"_s, u"13:29"_s},
        {1439, u"23:59"_s, u"23:59"_s}, {1440, u"24:00"_s, u"24:00"_s},
    };
    for (const auto& [minute, full, shortText] : cases) {
        EXPECT_EQ(formatMinute(minute), full) << minute;
        EXPECT_EQ(shortMinute(minute), shortText) << minute;
    }
}

TEST(DayHelpers, DdayCountsFromTheLocalToday)
{
    const ScopedTimeZone zone("America/New_York");
    // 03:00 UTC on 5 March is 22:00 on 4 March in New York: today is the 4th.
    const ScopedClock clock(UtcInstant::fromDateTime(QDateTime(QDate(2025, 3, 5), QTime(3, 0), Qt::UTC)));
    ASSERT_EQ(dateOnly(UtcInstant::now()), QDate(2025, 3, 4));
    const std::pair<QDate, QString> cases[] = {
        {QDate(2025, 3, 4), u"D-day"_s},   {QDate(2025, 3, 5), u"D-1"_s},    {QDate(2025, 3, 3), u"D+1"_s},
        {QDate(2025, 4, 3), u"D-30"_s},    {QDate(2024, 3, 4), u"D+365"_s},  {QDate(2026, 3, 4), u"D-365"_s},
        {QDate(2025, 3, 11), u"D-7"_s},    // across the clock change of 9 March
    };
    for (const auto& [day, label] : cases)
        EXPECT_EQ(ddayLabel(day), label) << dayKey(day).toStdString();
}

TEST(DayHelpers, TodayTurnsAtLocalMidnight)
{
    const ScopedTimeZone zone("Europe/Berlin");
    const QDateTime midnight(QDate(2025, 3, 30), QTime(0, 0), Qt::LocalTime);
    {
        const ScopedClock clock(UtcInstant::fromDateTime(midnight).addMicros(-1));
        EXPECT_EQ(dateOnly(UtcInstant::now()), QDate(2025, 3, 29));
        EXPECT_EQ(ddayLabel(QDate(2025, 3, 30)), u"D-1"_s);
    }
    {
        const ScopedClock clock(UtcInstant::fromDateTime(midnight));
        EXPECT_EQ(dateOnly(UtcInstant::now()), QDate(2025, 3, 30));
        EXPECT_EQ(ddayLabel(QDate(2025, 3, 30)), u"D-day"_s);
        EXPECT_EQ(ddayLabel(QDate(2025, 3, 29)), u"D+1"_s);
    }
}

} // namespace
} // namespace tivomer
