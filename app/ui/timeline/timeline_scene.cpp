/*
 * Turns a day's entries and the current gesture state into placed slots, and answers geometry
 * questions about them. The ghost and the open note are read during build, so changing
 * ghostMinute, overEntry or noteId takes effect at the next one. A resize is read whenever a
 * rectangle is asked for and needs no new layout.
 */
#include "app/ui/timeline/timeline_scene.h"

#include <algorithm>

namespace tivomer {

using namespace timeline;

double TimelineScene::shownMinutes(const TimelineSlot& slot) const
{
    if (resize && resize->first == slot.entry.id())
        return resize->second;
    return slot.minutes;
}

QRectF TimelineScene::slotRect(const TimelineSlot& slot, double areaWidth) const
{
    return timeline::blockRect(slot, shownMinutes(slot), areaWidth, startHour, hourHeight);
}

std::optional<QRectF> TimelineScene::blockRect(const QString& id, double areaWidth) const
{
    // The ghost carries its entry's id but is only a preview, so it is not reported as that
    // entry's block.
    for (const TimelineSlot& s : placed)
        if (s.entry.id() == id && !isGhost(id))
            return slotRect(s, areaWidth);
    return std::nullopt;
}

int TimelineScene::snappedMinuteAt(double y) const
{
    // With startHour 7 and 48 pixels an hour, 96 pixels below the top margin give 120 + 420 = 540
    // before snapping. Clamping comes last, so snapping cannot push the start out of range.
    return std::clamp(snap((y - kTopMargin) / hourHeight * 60 + startHour * 60), 0, kLastStart);
}

std::optional<Entry> TimelineScene::_ghostEntry() const
{
    if (!ghostMinute || !overEntry)
        return std::nullopt;
    const int start = *ghostMinute;
    // The copy takes this scene's day, and its end is cut at minute 1440.
    return overEntry->copyWith(
        {.day = day, .endMinute = std::min(start + ghostMinutes(*overEntry), 1440), .startMinute = start});
}

void TimelineScene::build(const QList<Entry>& entries, const TimelineLanes& lanes)
{
    allDay.clear();
    timed.clear();
    for (const Entry& e : entries)
        (e.startMinute() ? timed : allDay).append(e);

    const auto ghost = _ghostEntry();
    ghostId = ghost ? std::optional<QString>(ghost->id()) : std::nullopt;
    QList<Entry> laidOut;
    laidOut.reserve(timed.size() + 1);
    // The ghost replaces the entry with its id in the layout, so a block moved within the day does
    // not take up two places; timed still holds the original.
    for (const Entry& e : std::as_const(timed))
        if (!ghostId || e.id() != *ghostId)
            laidOut.append(e);
    if (ghost)
        laidOut.append(*ghost);
    placed = timeline::layout(laidOut, lanes);
    if (noteId) {
        const auto it = std::find_if(placed.begin(), placed.end(),
                                     [this](const TimelineSlot& s) { return s.entry.id() == *noteId; });
        if (it != placed.end()) {
            // Copied out first because erase invalidates the iterator. Last in drawing order puts
            // the open block above its neighbours.
            TimelineSlot open = *it;
            placed.erase(it);
            placed.append(open);
        }
    }
}

} // namespace tivomer
