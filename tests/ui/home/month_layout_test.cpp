/*
 * Checks the date and size arithmetic of the month page as plain functions, without a widget or a
 * store. A date and a number of weeks become a run of days, the run is broken into rows where a
 * month begins, and helpers turn the rows into short strings so that a whole page can be compared
 * at once. The number of month starts then counts as gaps in the height formula, which settles the
 * chips per cell. Expected values are written out in tables, one case per line.
 */
#include "app/ui/home/month_layout.h"

#include "tests/support/qt_printers.h"

#include <gtest/gtest.h>

using namespace tivomer;

namespace {

QDate d(int y, int m, int day)
{
    return QDate(y, m, day);
}

// A row as text: "-" for an empty slot, the day number otherwise; "[10]" for a label row.
std::string rowText(const WeekRow& row)
{
    // The month is optional, so it is read only behind isLabel().
    if (row.isLabel())
        return "[" + std::to_string(*row.month) + "]";
    std::string s;
    for (const auto& slot : row.days)
        s += (s.empty() ? "" : " ") + (slot ? std::to_string(slot->day()) : std::string("-"));
    return s;
}

// Runs the two steps in the order the page needs them: days first, then rows.
std::vector<std::string> rowsOf(const QDate& first, int weeks)
{
    std::vector<std::string> out;
    for (const WeekRow& r : weekRows(weekCells(first, weeks)))
        out.push_back(rowText(r));
    return out;
}

} // namespace

TEST(MonthLayout, WeekCellsStartOnTheSundayOnOrBefore)
{
    // 1 October 2025 is a Wednesday, so the week goes back three days to 28 September.
    const QList<QDate> cells = weekCells(d(2025, 10, 1), 1);
    ASSERT_EQ(cells.size(), 7);
    EXPECT_EQ(cells.first(), d(2025, 9, 28));
    EXPECT_EQ(cells.last(), d(2025, 10, 4));
    EXPECT_EQ(weekCells(d(2025, 9, 28), 8).first(), d(2025, 9, 28)) << "a Sunday is its own start";
    EXPECT_EQ(weekCells(d(2025, 12, 31), 2).last(), d(2026, 1, 10)) << "days roll into the next year";
    // An invalid date gives no cells at all.
    EXPECT_TRUE(weekCells(QDate(), 3).isEmpty());
}

TEST(MonthLayout, WeekRowsSplitAtMonthChanges)
{
    struct Case
    {
        const char* what;
        QDate first;
        int weeks;
        std::vector<std::string> rows;
    };
    // Empty slots keep each day in its weekday column: 1 October stands in the fourth slot, under
    // Wednesday. A split adds a label and one more row, so eight weeks with two splits make 8 + 2
    // + 2 = 12 rows.
    const Case cases[] = {
        {"a month beginning mid-week splits its week around the label", d(2025, 10, 1), 1,
         {"28 29 30 - - - -", "[10]", "- - - 1 2 3 4"}},
        {"a month beginning on a Sunday gets a label and whole weeks", d(2026, 2, 22), 2,
         {"22 23 24 25 26 27 28", "[3]", "1 2 3 4 5 6 7"}},
        {"the first cell a 1st: no label row in front of it", d(2026, 3, 1), 2,
         {"1 2 3 4 5 6 7", "8 9 10 11 12 13 14"}},
        {"two month starts in eight weeks", d(2025, 9, 28), 8,
         {"28 29 30 - - - -", "[10]", "- - - 1 2 3 4", "5 6 7 8 9 10 11", "12 13 14 15 16 17 18",
          "19 20 21 22 23 24 25", "26 27 28 29 30 31 -", "[11]", "- - - - - - 1", "2 3 4 5 6 7 8",
          "9 10 11 12 13 14 15", "16 17 18 19 20 21 22"}},
        {"a month ending on a Saturday", d(2025, 5, 25), 2,
         {"25 26 27 28 29 30 31", "[6]", "1 2 3 4 5 6 7"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(rowsOf(c.first, c.weeks), c.rows);
    }
}

TEST(MonthLayout, MonthGapsCountFirstsAfterTheFirstCell)
{
    EXPECT_EQ(monthGaps(d(2026, 3, 1), 2), 0) << "the first cell does not count";
    EXPECT_EQ(monthGaps(d(2025, 9, 28), 1), 1);
    EXPECT_EQ(monthGaps(d(2025, 9, 28), 8), 2);
}

TEST(MonthLayout, WeekShowingPutsTheDateIntoItsRow)
{
    struct Case
    {
        QDate date;
        int weeks;
        QDate first;
    };
    // The result is the Sunday on or before the date, moved back one week for each row above it,
    // at most two. For 1 October with three weeks that is 28 September less 14 days, the 14th.
    const Case cases[] = {
        {d(2025, 10, 1), 1, d(2025, 9, 28)},  // weeks 1: the first row
        {d(2025, 10, 1), 2, d(2025, 9, 21)},  // weeks 2: the second
        {d(2025, 10, 1), 3, d(2025, 9, 14)},  // weeks 3 and more: the third
        {d(2025, 10, 1), 8, d(2025, 9, 14)},
        {d(2025, 10, 5), 1, d(2025, 10, 5)},  // a Sunday is its own week's first day
        {d(2025, 10, 5), 6, d(2025, 9, 21)},
        {d(2026, 1, 1), 6, d(2025, 12, 14)},  // across a year
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.date.toString(Qt::ISODate).toStdString() + " weeks " + std::to_string(c.weeks));
        EXPECT_EQ(weekShowing(c.date, c.weeks), c.first);
        EXPECT_EQ(weekShowing(c.date, c.weeks).dayOfWeek(), Qt::Sunday);
    }
    EXPECT_EQ(d(2025, 12, 28).addDays(7), d(2026, 1, 4)) << "a shift by one week rolls over";
}

TEST(MonthLayout, PageLayoutFormulas)
{
    struct Case
    {
        const char* what;
        double height;
        int weeks, gaps;
        double scale;
        // As the cases show, 0 gives times in any cell, 1 only in roomy ones and 2 in none.
        int cellTimes;
        double estimate;
        int chips;
        bool roomy, times;
    };
    // Each gap takes half a row: two gaps give 612 / (6 + 1) = 87.4, and (87.4 − 24) / 19 = 3.3 is
    // cut to 3 chips. In the low window 52 / 9 is raised to 28, and at least one chip remains. The
    // tall one stops at 1000.
    const Case cases[] = {
        // (680 − 8 − 60) / 6 = 102; (102 − 24) / 19 = 4.1
        {"six weeks at the default size", 680, 6, 0, 1.0, 1, 102, 4, false, false},
        // one gap: / 6.5; two gaps lower it as one more row would
        {"one month start", 680, 6, 1, 1.0, 1, 612 / 6.5, 3, false, false},
        {"two month starts", 680, 6, 2, 1.0, 1, 612 / 7.0, 3, false, false},
        {"a low window floors at 28·s", 120, 8, 2, 1.0, 1, 28, 1, false, false},
        {"a low window at scale 1.5", 120, 8, 0, 1.5, 0, 42, 1, false, true},
        {"a very tall window gives at most 12", 20000, 1, 0, 1.0, 1, 1000, 12, true, true},
        // two weeks: k = 36; (680 − 68) / 2 = 306, (306 − 24) / 36 = 7.8
        {"roomy two weeks", 680, 2, 0, 1.0, 1, 306, 7, true, true},
        {"roomy but times never", 680, 2, 0, 1.0, 2, 306, 7, true, false},
        {"three weeks are not roomy", 680, 3, 0, 1.0, 0, 204, 9, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const PageLayout l = pageLayout(c.height, c.weeks, c.gaps, c.scale, c.cellTimes);
        // Quotients such as 612 / 6.5 have no exact binary form, hence the small tolerance.
        EXPECT_NEAR(l.rowHeightEstimate, c.estimate, 1e-9);
        EXPECT_EQ(l.maxChips, c.chips);
        EXPECT_EQ(l.roomy, c.roomy);
        EXPECT_EQ(l.showTimes, c.times);
    }
}

TEST(MonthLayout, DayPanelWidthStaysWithinThePage)
{
    EXPECT_DOUBLE_EQ(dayPanelWidth(1280, 1.0), 300);
    EXPECT_DOUBLE_EQ(dayPanelWidth(1280, 0.5), 200) << "the floor";
    EXPECT_DOUBLE_EQ(dayPanelWidth(960, 1.5), 384) << "0.4 of the page";
    // The wish for 300 is held to 0.4 · 480 = 192, so on a narrow page the cap wins even over the
    // floor of 200.
    EXPECT_DOUBLE_EQ(dayPanelWidth(480, 1.0), 192) << "a narrow page keeps 60 % for the grid";
}
