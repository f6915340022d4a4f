#pragma once

#include "app/ui/timeline/timeline_lanes.h"

#include <QObject>
#include <QPointF>
#include <functional>
#include <optional>

namespace tivomer {

class PreferenceStore;

// The home's holder of the day timeline's point-to-minute function: the timeline puts it in at
// every layout, memo drops read it.
class MinuteLookup final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(MinuteLookup)

public:
    using Function = std::function<std::optional<int>(QPointF globalPoint)>;

    explicit MinuteLookup(QObject* parent = nullptr) : QObject(parent) {}

    void set(Function function);
    // None while no timeline has put its function in, or where the timeline has no minute.
    std::optional<int> minuteAt(QPointF globalPoint) const
    {
        return _function ? _function(globalPoint) : std::nullopt;
    }
    bool isSet() const { return bool(_function); }

signals:
    void changed();

private:
    Function _function;
};

// The vertical scroll position of a timeline's grid, shared with its owner: the home moves it for
// the host's wheel turns.
class TimelineScroll final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TimelineScroll)

public:
    explicit TimelineScroll(QObject* parent = nullptr) : QObject(parent) {}

    bool hasPosition() const { return _attached; }
    double offset() const { return _offset; }
    double maxOffset() const { return _max; }
    void setOffset(double offset);
    void scrollBy(double delta) { setOffset(_offset + delta); }

    // The view's side.
    void attach(double maxOffset);
    void detach() { _attached = false; }

signals:
    void offsetChanged(double offset);

private:
    double _offset = 0;
    double _max = 0;
    bool _attached = false;
};

// What every day timeline of the process shares: the saved lanes and the state of a drag or a
// resize (the desktop-layer capture reads the last two).
class DayTimelineShared final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(DayTimelineShared)

public:
    static DayTimelineShared& instance();

    TimelineLanes lanes;

    std::optional<int> hoverMinute() const { return _hoverMinute; }
    bool draggingNow() const { return _draggingNow; }
    bool resizingNow() const { return _resizingNow; }
    void setHoverMinute(std::optional<int> minute);
    void setDraggingNow(bool on);
    void setResizingNow(bool on);

    // Where the lanes are kept (the preference timeline_lanes); none keeps them for the run.
    void usePreferences(PreferenceStore* preferences) { _preferences = preferences; }
    // Reads the kept lanes once per run; lanesLoaded() tells the timelines already shown.
    void loadLanes();
    void saveLanes();
    // Forgets the lanes and lets the next timeline load them again.
    void forgetLanes();

signals:
    void hoverMinuteChanged();
    void draggingNowChanged(bool on);
    void resizingNowChanged(bool on);
    void lanesLoaded();

private:
    DayTimelineShared() = default;

    std::optional<int> _hoverMinute;
    bool _draggingNow = false;
    bool _resizingNow = false;
    PreferenceStore* _preferences = nullptr;
    bool _lanesLoaded = false;
};

} // namespace tivomer
