/*
 * Holds the state that timelines and their surroundings share: the point-to-minute function, the
 * scroll offset, the lanes and the live gesture flags. The scroll and gesture setters signal only
 * real changes, so listeners may write a value back without starting a loop.
 */
#include "app/ui/timeline/timeline_shared.h"

#include "app/platform/preference_store.h"

#include <QLoggingCategory>
#include <algorithm>

using namespace Qt::StringLiterals;

namespace tivomer {

// The info threshold keeps this category's debug messages off unless logging rules enable them.
Q_LOGGING_CATEGORY(timelineLog, "tivomer.timeline", QtInfoMsg)

void MinuteLookup::set(Function function)
{
    _function = std::move(function);
    emit changed();
}

void TimelineScroll::setOffset(double offset)
{
    // Without an attached view the maximum is unknown, so only negatives are cut. An offset of 500
    // set early is kept until attach(300) brings it down to 300 and signals it.
    const double next = _attached ? std::clamp(offset, 0.0, std::max(0.0, _max)) : std::max(0.0, offset);
    if (next == _offset)
        return;
    _offset = next;
    emit offsetChanged(_offset);
}

void TimelineScroll::attach(double maxOffset)
{
    _attached = true;
    _max = std::max(0.0, maxOffset);
    setOffset(_offset);
}

DayTimelineShared& DayTimelineShared::instance()
{
    // Allocated once and never deleted, so it does not depend on destruction order at exit.
    static DayTimelineShared* shared = new DayTimelineShared;
    return *shared;
}

void DayTimelineShared::setHoverMinute(std::optional<int> minute)
{
    if (minute == _hoverMinute)
        return;
    _hoverMinute = minute;
    emit hoverMinuteChanged();
}

void DayTimelineShared::setDraggingNow(bool on)
{
    if (on == _draggingNow)
        return;
    _draggingNow = on;
    emit draggingNowChanged(on);
}

void DayTimelineShared::setResizingNow(bool on)
{
    if (on == _resizingNow)
        return;
    _resizingNow = on;
    emit resizingNowChanged(on);
}

void DayTimelineShared::loadLanes()
{
    if (_lanesLoaded)
        return;
    // Set before the store is checked, so a call without preferences also counts as the load;
    // usePreferences has to come first, or forgetLanes before another try.
    _lanesLoaded = true;
    if (!_preferences)
        return;
    const auto text = _preferences->getString(u"timeline_lanes"_s);
    if (!text)
        return;
    lanes.addFromJson(text->toUtf8());
    emit lanesLoaded();
}

void DayTimelineShared::saveLanes()
{
    // Trimming happens even without a store, which bounds the lanes kept in memory too.
    lanes.trimTo(TimelineLanes::kMaxLanes);
    if (!_preferences)
        return;
    if (const Result<void> saved = _preferences->setValue(u"timeline_lanes"_s, QString::fromUtf8(lanes.toJson()));
        !saved)
        qCDebug(timelineLog) << "lanes not saved:" << saved.error();
}

void DayTimelineShared::forgetLanes()
{
    lanes.clear();
    _lanesLoaded = false;
}

} // namespace tivomer
