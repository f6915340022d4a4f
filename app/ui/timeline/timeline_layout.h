#pragma once

#include "app/models/entry.h"
#include "app/ui/timeline/timeline_lanes.h"

#include <QList>
#include <QRectF>
#include <QString>

#include <optional>
#include <utility>

namespace tivomer {

// One timed entry placed in the day timeline's grid.
struct TimelineSlot
{
    Entry entry;
    int minutes = 60; // the length drawn
    int col = 0;      // column within its cluster, 0 at the left
    int cols = 1;     // columns of its cluster
    int span = 1;     // adjacent columns covered from col rightwards

    int start() const { return entry.startMinute().value_or(0); }
    int end() const { return start() + minutes; }
    // Blocks that only touch do not overlap.
    bool overlaps(const TimelineSlot& other) const
    {
        return other.start() < end() && start() < other.end();
    }
};

// The geometry of the day timeline, in logical pixels.
namespace timeline {

inline constexpr double kLabelColumn = 52;
inline constexpr double kLabelWidth = 46;
inline constexpr double kTopMargin = 8;
inline constexpr double kRightMargin = 8;
inline constexpr double kMinBlockHeight = 22;
inline constexpr double kMaxBlockHeight = 1200;
inline constexpr int kMaxOverlap = 3;
inline constexpr int kLastStart = 1435;

// The slots of the timed entries (each with a start minute), sorted by start; lengths, clusters,
// greedy columns, the saved lanes and the spans set. Pure: the same entries and lanes give the
// same slots.
QList<TimelineSlot> layout(const QList<Entry>& entries, const TimelineLanes& lanes);

// The rows a day shows: 07 to 22, widened to hold every timed entry.
std::pair<int, int> hoursFor(const QList<Entry>& entriesOfDay);

// Pixels per hour that fit the rows into the height, within 20 and 1.5 × hourHeight.
double fittedHourHeight(double availableHeight, int rows, double hourHeight);

// x ÷ 5 rounded to the nearest integer (halves away from zero), times 5.
int snap(double x);

// y of minute m from the top of the grid content.
inline double yOf(double minute, int startHour, double hourHeight)
{
    return (minute - startHour * 60.0) / 60.0 * hourHeight + kTopMargin;
}

// Where a slot's block stands; W is the block area's width.
QRectF blockRect(const TimelineSlot& slot, double shownMinutes, double areaWidth, int startHour, double hourHeight);

// "10:00~10:15": the start, and when the entry has an end (or is being resized) the start plus the
// drawn minutes, at most 24:00.
QString blockTimeText(const Entry& entry, int shownMinutes, bool resizing);

// Korean labels are the calendar's own words; other languages use their hour formatter.
QString hourLabel(int hour);

// True when putting the entry at [start, end) would make more than three entries share a minute.
// Entries without an end count as an hour long; the entry itself (by id) is left out of others.
bool tooMany(const QList<Entry>& entriesOfDay, const QString& id, int start, int end);

// The minutes of an entry's drag ghost: its length, or 60, within 15 and 1440.
int ghostMinutes(const Entry& entry);

} // namespace timeline

} // namespace tivomer
