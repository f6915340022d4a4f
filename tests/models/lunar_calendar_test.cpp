#include "app/models/lunar_calendar.h"

#include <QFile>
#include <QString>
#include <QTextStream>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <ctime>
#include <optional>
#include <stdexcept>
#include <string>

namespace tivomer {

struct LunarCalendarProbe {
    static QList<LunarMonth> monthsOfSui(int year) { return LunarCalendar::_monthsOfSui(year); }
    static QDate winterSolstice(int year) { return LunarCalendar::_winterSolstice(year); }
    static QDate kstDateOf(double jd) { return LunarCalendar::_kstDateOf(jd); }
    static double jdOfKstMidnight(QDate date) { return LunarCalendar::_jdOfKstMidnight(date); }
};

namespace {

QDate d(int y, int m, int day) { return QDate(y, m, day); }

struct ReferenceMonth {
    LunarMonth month;
    int line = 0;
};

QList<ReferenceMonth> readReference()
{
    QList<ReferenceMonth> months;
    QFile file(QStringLiteral(TIVOMER_FIXTURES_DIR "/lunar/months_1912_2050.txt"));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        ADD_FAILURE() << "cannot open " << file.fileName().toStdString();
        return months;
    }
    QTextStream in(&file);
    int lineNo = 0;
    while (!in.atEnd()) {
        const QString line = in.readLine().trimmed();
        ++lineNo;
        if (line.isEmpty() || line.startsWith(u'#'))
            continue;
        const QStringList f = line.split(u' ', Qt::SkipEmptyParts);
        if (f.size() != 4) {
            ADD_FAILURE() << "bad fixture line " << lineNo << ": " << line.toStdString();
            continue;
        }
        const LunarMonth m{f[0].toInt(), f[1].toInt(), f[2] == u"1", QDate::fromString(f[3], Qt::ISODate)};
        EXPECT_TRUE(m.start.isValid()) << "line " << lineNo;
        months.append({m, lineNo});
    }
    return months;
}

std::string describe(const LunarMonth& m)
{
    return QStringLiteral("%1.%2%3 from %4")
        .arg(m.year)
        .arg(m.month)
        .arg(m.leap ? QStringLiteral(" (leap)") : QString())
        .arg(m.start.toString(Qt::ISODate))
        .toStdString();
}

class ScopedTimeZone final {
public:
    explicit ScopedTimeZone(const char* zone)
    {
        if (const char* old = std::getenv("TZ"))
            _old = old;
        setenv("TZ", zone, 1);
        tzset();
    }
    ~ScopedTimeZone()
    {
        if (_old)
            setenv("TZ", _old->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    ScopedTimeZone(const ScopedTimeZone&) = delete;
    ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

private:
    std::optional<std::string> _old;
};

TEST(LunarCalendar, SolarOfKnownDates)
{
    struct Case {
        int year, month, day;
        QDate solar;
    };
    const Case cases[] = {
        {2025, 1, 1, d(2025, 1, 29)},  {2024, 8, 15, d(2024, 9, 17)}, {2025, 4, 8, d(2025, 5, 5)},
        {2026, 1, 1, d(2026, 2, 17)},  {2028, 8, 15, d(2028, 10, 3)},
        // the ordinary month after a leap month, never the leap month itself
        {2025, 6, 1, d(2025, 6, 25)},  {2025, 7, 1, d(2025, 8, 23)},  {2023, 2, 1, d(2023, 2, 20)},
        {2020, 4, 1, d(2020, 4, 23)},  {2020, 5, 1, d(2020, 6, 21)},
        // month 11 and 12 of a lunar year live in the span of the next year
        {2033, 11, 1, d(2033, 11, 22)}, {2033, 12, 1, d(2034, 1, 20)}, {2024, 12, 1, d(2024, 12, 31)},
        // day counts run on past the month's end, and back before its start
        {2025, 1, 31, d(2025, 2, 28)}, {2025, 1, 0, d(2025, 1, 28)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(LunarCalendar::solarOf(c.year, c.month, c.day), c.solar)
            << c.year << "." << c.month << "." << c.day;
    }
}

TEST(LunarCalendar, LeapMonths)
{
    struct Case {
        int span;
        LunarMonth leap;
        int monthCount;
    };
    const Case cases[] = {
        {2023, {2023, 2, true, d(2023, 3, 22)}, 13},
        {2025, {2025, 6, true, d(2025, 7, 25)}, 13},
        {2020, {2020, 4, true, d(2020, 5, 23)}, 13},
        {2034, {2033, 11, true, d(2033, 12, 22)}, 13},
    };
    for (const Case& c : cases) {
        const QList<LunarMonth> months = LunarCalendarProbe::monthsOfSui(c.span);
        ASSERT_EQ(months.size(), c.monthCount) << c.span;
        qsizetype leaps = 0;
        for (qsizetype i = 0; i < months.size(); ++i) {
            if (!months[i].leap)
                continue;
            ++leaps;
            EXPECT_EQ(months[i], c.leap) << describe(months[i]);
            // named after the month before it
            ASSERT_GT(i, 0);
            EXPECT_EQ(months[i - 1].month, months[i].month);
            EXPECT_EQ(months[i - 1].year, months[i].year);
        }
        EXPECT_EQ(leaps, 1) << c.span;
    }
    // A span without a leap month: 11, 12, then 1..10 of the new year.
    const QList<LunarMonth> span2024 = LunarCalendarProbe::monthsOfSui(2024);
    ASSERT_EQ(span2024.size(), 12);
    EXPECT_EQ(span2024.front(), (LunarMonth{2023, 11, false, d(2023, 12, 13)}));
    EXPECT_EQ(span2024[2], (LunarMonth{2024, 1, false, d(2024, 2, 10)}));
    EXPECT_EQ(span2024.back(), (LunarMonth{2024, 10, false, d(2024, 11, 1)}));
}

TEST(LunarCalendar, MonthThatDoesNotExistThrows)
{
    struct Case {
        int year, month, day;
        const char* message;
    };
    const Case cases[] = {
        {2025, 13, 1, "음력 2025.13.1"},
        {2025, 0, 1, "음력 2025.0.1"},
        {2024, -3, 15, "음력 2024.-3.15"},
    };
    for (const Case& c : cases) {
        try {
            LunarCalendar::solarOf(c.year, c.month, c.day);
            ADD_FAILURE() << "no error for " << c.message;
        } catch (const std::invalid_argument& error) {
            EXPECT_STREQ(error.what(), c.message);
        }
    }
}

TEST(LunarCalendar, KoreanDayOfAnInstant)
{
    // 2025-01-28 15:00 UTC is midnight of the 29th in Korea.
    const double kstMidnight = LunarCalendarProbe::jdOfKstMidnight(d(2025, 1, 29));
    EXPECT_DOUBLE_EQ(kstMidnight, 2460704.125);
    EXPECT_EQ(LunarCalendarProbe::kstDateOf(kstMidnight), d(2025, 1, 29));
    EXPECT_EQ(LunarCalendarProbe::kstDateOf(kstMidnight - 1e-6), d(2025, 1, 28));
    // before 1970 the millisecond count is negative and must be floored, not truncated
    const double old = LunarCalendarProbe::jdOfKstMidnight(d(1912, 2, 18));
    EXPECT_EQ(LunarCalendarProbe::kstDateOf(old), d(1912, 2, 18));
    EXPECT_EQ(LunarCalendarProbe::kstDateOf(old - 1e-6), d(1912, 2, 17));

    struct Case {
        int year;
        QDate solstice;
    };
    for (const Case& c : {Case{2024, d(2024, 12, 21)}, Case{2025, d(2025, 12, 22)},
                          Case{2023, d(2023, 12, 22)}, Case{1912, d(1912, 12, 22)}})
        EXPECT_EQ(LunarCalendarProbe::winterSolstice(c.year), c.solstice) << c.year;
}

// Every month start and leap month of lunar years 1912 to 2050 against the
// published Korean table, in several time zones of the computer.
TEST(LunarCalendar, MatchesPublishedTableInEveryTimeZone)
{
    const QList<ReferenceMonth> ref = readReference();
    ASSERT_GT(ref.size(), 1700);

    for (const char* zone : {"Asia/Seoul", "America/Los_Angeles", "Pacific/Kiritimati", "UTC"}) {
        SCOPED_TRACE(zone);
        const ScopedTimeZone tz(zone);
        // Spans are computed afresh here: the cache would hide the zone.
        QList<LunarMonth> computed;
        for (int span = 1912; span <= 2051; ++span)
            computed.append(LunarCalendarProbe::monthsOfSui(span));

        qsizetype matched = 0;
        for (const ReferenceMonth& r : ref) {
            const LunarMonth& m = r.month;
            const auto it = std::find_if(computed.cbegin(), computed.cend(), [&m](const LunarMonth& c) {
                return c.year == m.year && c.month == m.month && c.leap == m.leap;
            });
            if (it == computed.cend()) {
                ADD_FAILURE() << "no computed month for " << describe(m) << " (line " << r.line << ")";
                continue;
            }
            EXPECT_EQ(it->start, m.start) << describe(m) << " (line " << r.line << ")";
            ++matched;
        }
        // Nothing computed beyond the table: no extra leap month, no lost month.
        for (const LunarMonth& c : computed) {
            if (c.year < 1912 || c.year > 2050 || (c.year == 2050 && c.month == 12))
                continue;
            const bool listed = std::any_of(ref.cbegin(), ref.cend(), [&c](const ReferenceMonth& r) {
                return r.month.year == c.year && r.month.month == c.month && r.month.leap == c.leap;
            });
            EXPECT_TRUE(listed) << "computed month missing from the table: " << describe(c);
        }
        EXPECT_EQ(matched, ref.size());

        // The cached entry point agrees for every ordinary month, whatever zone filled it.
        for (const ReferenceMonth& r : ref) {
            if (!r.month.leap) {
                EXPECT_EQ(LunarCalendar::solarOf(r.month.year, r.month.month, 1), r.month.start)
                    << describe(r.month);
            }
        }
    }
}

TEST(LunarCalendar, FarYearsStayBounded)
{
    // No table bounds the years: within millennia of now the months still come in order.
    for (const int year : {1, 0, -500, 3000, 9999}) {
        QDate previous;
        for (int month = 1; month <= 12; ++month) {
            const QDate start = LunarCalendar::solarOf(year, month, 1);
            if (previous.isValid()) {
                EXPECT_GE(previous.daysTo(start), 29) << year << "." << month;
                EXPECT_LE(previous.daysTo(start), 59) << year << "." << month;
            }
            previous = start;
        }
    }
    // Far beyond, the series lose their meaning; the answer is a date or the
    // month error, never a hang, and past the limit always the error.
    for (const int year : {1000000, -1000000, 123457}) {
        for (int month = 1; month <= 12; ++month) {
            try {
                EXPECT_TRUE(LunarCalendar::solarOf(year, month, 1).isValid());
            } catch (const std::invalid_argument&) {
            }
        }
    }
    EXPECT_THROW(LunarCalendar::solarOf(1000001, 1, 1), std::invalid_argument);
    // where the unbounded search for the new moon would never end
    EXPECT_THROW(LunarCalendar::solarOf(20000000, 1, 1), std::invalid_argument);
    EXPECT_THROW(LunarCalendar::solarOf(-20000000, 1, 1), std::invalid_argument);
    EXPECT_THROW(LunarCalendar::solarOf(std::numeric_limits<int>::max(), 1, 1), std::invalid_argument);
    EXPECT_THROW(LunarCalendar::solarOf(std::numeric_limits<int>::min(), 1, 1), std::invalid_argument);
}

} // namespace
} // namespace tivomer
