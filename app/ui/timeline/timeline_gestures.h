#pragma once

#include "app/models/entry.h"

#include <QObject>
#include <QPoint>
#include <QPointF>
#include <QPointer>
#include <QRectF>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <optional>

class QScrollArea;

namespace tivomer {

struct DayTimelineConfig;
class TimelineEdits;
class TimelineScene;

// The pointer on a day timeline's entries and empty grid: a tap (held back for a double tap), a
// drag to a time and lane of this or another timeline, a resize by the block's handle, a double
// tap and a secondary tap. It keeps the scene's drag, ghost and resize up to date; what a gesture
// asks of the timeline beyond its scene goes through Intents.
class TimelineGestures final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TimelineGestures)

public:
    struct Intents
    {
        std::function<void()> rebuild;
        std::function<void(const Entry&, bool chip)> editBody;
        std::function<void(const Entry&, QPoint global)> menu;
    };

    TimelineGestures(const DayTimelineConfig& config, TimelineScene& scene, TimelineEdits& edits,
                     QWidget& view, Intents intents);
    ~TimelineGestures() override;

    // The widgets the pointer works over; set once, before the first event.
    void attach(QWidget* grid, QScrollArea* area);
    // Ends a drag or a resize in the shared state and leaves the drop targets (the view goes away).
    void leave();

    bool isPressed() const { return bool(_pressed); }
    void press(const Entry& entry, QPointF global, QRectF globalRect, bool chip, bool resize);
    void pointerMove(QPointF global);
    void pointerRelease(QPointF global);
    // The release that ends a double click: the press is forgotten.
    void forgetPress() { _pressed.reset(); }
    // A double click forgets the press and the tap waiting for it.
    void doubleClicked();
    void doubleTapEntry(const Entry& entry, bool chip);
    void doubleTapGrid(QPointF contentPoint);
    void secondaryTap(const Entry& entry, QPoint global);
    void finishResize(const Entry& entry);

private:
    struct Press
    {
        Entry entry;
        QPointF global;
        QPointF grabOffset; // pointer minus the block's top-left; zero for a chip
        double width = 0;
        double height = 0;
        bool chip = false;
        bool resize = false;
        double lastY = 0;
    };

    void _dragOver(QPointF global);
    TimelineGestures* _targetAt(QPointF global) const;
    void _dragEnter(const Entry& entry, QPointF dragPoint);
    void _dragLeave();
    void _acceptDrop(const Entry& entry, QPointF dragPoint, double dragWidth);

    const DayTimelineConfig& _config;
    TimelineScene& _scene;
    TimelineEdits& _edits;
    QWidget& _view;
    Intents _intents;
    QWidget* _grid = nullptr;
    QScrollArea* _area = nullptr;

    std::optional<Press> _pressed;
    QPointer<TimelineGestures> _over; // the timeline a drag of this one is over
    QPointer<QWidget> _feedback;
    QTimer _tapTimer;
    std::optional<Entry> _pendingTap;
};

} // namespace tivomer
