/*
 * Turns a first day and a number of weeks into the dates of the month grid, its rows, and the
 * sizes that depend on them. Everything starts from the Sunday on or before a date: weekCells
 * lists the days from there, and weekRows cuts that list into rows. monthGaps counts the month
 * changes in the same days, and pageLayout takes that count to estimate row height and chips. No
 * state is kept between calls.
 */
#include "app/ui/home/month_layout.h"

#include <algorithm>
#include <cmath>

namespace tivomer {

int sundayColumn(const QDate& date)
{
    // Qt numbers Monday 1 to Sunday 7, so the remainder moves Sunday to 0 and leaves the other
    // days as they are.
    return date.dayOfWeek() % 7;
}

QDate sundayOnOrBefore(const QDate& date)
{
    return date.addDays(-sundayColumn(date));
}

QList<QDate> weekCells(const QDate& firstDay, int weeks)
{
    QList<QDate> cells;
    // An invalid day or a count of zero or less gives an empty list, which openingDays and
    // monthGaps both handle.
    if (!firstDay.isValid() || weeks <= 0)
        return cells;
    const QDate start = sundayOnOrBefore(firstDay);
    cells.reserve(7 * weeks);
    for (int i = 0; i < 7 * weeks; ++i)
        cells.append(start.addDays(i));
    return cells;
}

// Expects consecutive days, since only neighbours are compared. With Wednesday 31 January followed
// by Thursday 1 February, the row holding Sunday to Wednesday is closed, a label row for 2
// follows, and Thursday to Saturday fill a new row in their own columns.
QList<WeekRow> weekRows(const QList<QDate>& cells)
{
    QList<WeekRow> rows;
    WeekRow current;
    bool fresh = true; // the current row holds no day yet
    for (qsizetype i = 0; i < cells.size(); ++i) {
        const QDate& cell = cells[i];
        if (i > 0 && cell.month() != cells[i - 1].month()) {
            // When the month ended on a Saturday its row is already closed; without this check an
            // empty row would come before the label.
            if (!fresh)
                rows.append(current);
            current = WeekRow();
            WeekRow label;
            label.month = cell.month();
            rows.append(label);
        }
        current.days[std::size_t(sundayColumn(cell))] = cell;
        if (cell.dayOfWeek() == Qt::Saturday) {
            rows.append(current);
            current = WeekRow();
            fresh = true;
        } else {
            fresh = false;
        }
    }
    if (!fresh)
        rows.append(current);
    return rows;
}

int monthGaps(const QDate& firstWeek, int weeks)
{
    const QList<QDate> cells = weekCells(firstWeek, weeks);
    // The first cell is skipped because weekRows puts no label before it; min keeps the start
    // within an empty list.
    return int(std::count_if(cells.begin() + std::min<qsizetype>(1, cells.size()), cells.end(),
                             [](const QDate& d) { return d.day() == 1; }));
}

QDate weekShowing(const QDate& date, int weeks)
{
    // Six weeks give 2, so the date's week is the third row; one week gives 0, so it is the only
    // row.
    const int r = std::clamp(weeks - 1, 0, 2);
    return sundayOnOrBefore(date).addDays(-7 * r);
}

std::pair<QDate, QDate> openingDays(const QDate& today, int weeks)
{
    const QList<QDate> cells = weekCells(weekShowing(today, weeks), weeks);
    if (cells.isEmpty())
        return {};
    // The second day is exclusive, one past the last cell.
    return {cells.first(), cells.last().addDays(1)};
}

PageLayout pageLayout(double height, int weeks, int gaps, double scale, int cellTimes)
{
    PageLayout l;
    // A label row counts as half a week row. For height 800, 6 weeks, 1 gap and scale 1, the
    // estimate is (800 - 68) / 6.5, about 112.6, and (112.6 - 24) / 19 rounds down to 4 chips.
    const double rows = weeks + 0.5 * gaps;
    const double estimate = rows > 0 ? (height - 8 - 60 * scale) / rows : 1000;
    l.rowHeightEstimate = std::clamp(estimate, 28 * scale, 1000.0);
    const double k = weeks > 2 ? 19 : 36;
    l.maxChips = std::clamp(int(std::floor((l.rowHeightEstimate - 24 * scale) / (k * scale))), 1, 12);
    l.roomy = weeks <= 2;
    l.showTimes = cellTimes <= 0 || (cellTimes == 1 && l.roomy);
    return l;
}

double dayPanelWidth(double pageWidth, double scale)
{
    const double upper = 0.4 * pageWidth;
    // Below a 500 px page the floor would cross the ceiling: the ceiling wins, so the grid keeps
    // the larger share.
    return std::max(0.0, std::min(std::max(300 * scale, 200.0), upper));
}

} // namespace tivomer
