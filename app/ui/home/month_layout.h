#pragma once

#include <QDate>
#include <QList>

#include <array>
#include <optional>
#include <utility>

// The arithmetic of the month page: which days the grid shows, how its rows split at month
// changes, and how many chips fit. Pure functions, so the screens and their tests share them.
namespace tivomer {

// One row of the grid: seven day slots (0 = Sunday), or a label row naming a new month.
struct WeekRow
{
    std::array<std::optional<QDate>, 7> days{};
    std::optional<int> month; // set only for a label row

    bool isLabel() const { return month.has_value(); }
    friend bool operator==(const WeekRow&, const WeekRow&) = default;
};

// 0 for Sunday … 6 for Saturday.
int sundayColumn(const QDate& date);
// The Sunday on or before the date.
QDate sundayOnOrBefore(const QDate& date);

// 7 × weeks consecutive days from the Sunday on or before firstDay.
QList<QDate> weekCells(const QDate& firstDay, int weeks);
// Rows closed on Saturdays and at month changes; a label row before every month that begins
// after the first cell.
QList<WeekRow> weekRows(const QList<QDate>& cells);
// How many of the shown days, the first excepted, are the 1st of a month.
int monthGaps(const QDate& firstWeek, int weeks);
// The first shown Sunday that puts the date into row min(weeks − 1, 2) + 1.
QDate weekShowing(const QDate& date, int weeks);
// The days the grid shows when it opens on today: from its first cell to the day after its last.
std::pair<QDate, QDate> openingDays(const QDate& today, int weeks);

// What the page layout decides for the grid from the window's size.
struct PageLayout
{
    double rowHeightEstimate = 0;
    int maxChips = 1;
    bool roomy = false;
    bool showTimes = false;
};

// width and height of the whole page; scale is the text scale; cellTimes 0 always, 1 when
// roomy, 2 never shows start times.
PageLayout pageLayout(double height, int weeks, int gaps, double scale, int cellTimes);

// Width of the day panel beside the grid; never wider than 0.4 of the page, and never below the
// 200 px floor unless the page itself is too narrow for it.
double dayPanelWidth(double pageWidth, double scale);

} // namespace tivomer
