#pragma once

#include "app/models/entry.h"
#include "app/ui/timeline/timeline_layout.h"

#include <QDate>
#include <QList>
#include <QRectF>
#include <QString>
#include <optional>
#include <utility>

namespace tivomer {

// What a day timeline shows: the entries of its last build laid out in hour rows, and what a
// gesture lays over them (the dragged block's empty place, the drop ghost, a resize, the open
// note card). The view draws it, the gestures change it, a build lays it out again.
class TimelineScene final
{
public:
    QDate day;
    int startHour = 7;
    int endHour = 22;
    double hourHeight = 48;

    QList<Entry> allDay;
    QList<Entry> timed;
    // The slots of the last build, in drawing order.
    QList<TimelineSlot> placed;

    std::optional<QString> noteId;
    std::optional<QString> dragId;
    bool dragging = false;
    std::optional<QString> ghostId;
    std::optional<int> ghostMinute;
    std::optional<Entry> overEntry;                   // the entry whose ghost stands here
    std::optional<std::pair<QString, double>> resize; // the entry resized and its live length

    // Splits the day's entries, puts the ghost in and lays them out; the open note's block goes last.
    void build(const QList<Entry>& entries, const TimelineLanes& lanes);

    // The width of the block area of a grid so wide.
    static double areaWidth(double gridWidth)
    {
        return gridWidth - timeline::kLabelColumn - timeline::kRightMargin;
    }

    bool isGhost(const QString& id) const { return ghostId && *ghostId == id; }
    double shownMinutes(const TimelineSlot& slot) const;
    // In grid content coordinates; areaWidth is the width of the block area.
    QRectF slotRect(const TimelineSlot& slot, double areaWidth) const;
    std::optional<QRectF> blockRect(const QString& id, double areaWidth) const;
    // The start a drag at content height y gives: snapped, within the day.
    int snappedMinuteAt(double y) const;

private:
    std::optional<Entry> _ghostEntry() const;
};

} // namespace tivomer
