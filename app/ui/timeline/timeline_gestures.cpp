/*
 * Turns pointer events into taps, drags and resizes. press records a candidate, pointerMove
 * decides what it becomes and pointerRelease settles it. A drag stays with the timeline where it
 * began, but each move looks up the timeline under the pointer in the process-wide registry and
 * drives that one's ghost through _dragEnter and _dragLeave, and the release calls its
 * _acceptDrop. DayTimelineShared carries the hover minute and the dragging and resizing flags
 * between timelines.
 */
#include "app/ui/timeline/timeline_gestures.h"

#include "app/platform/error_boundary.h"
#include "app/platform/memo_link.h"
#include "app/theme/desk_theme.h"
#include "app/ui/timeline/timeline_layout.h"
#include "app/ui/timeline/timeline_config.h"
#include "app/ui/timeline/timeline_edits.h"
#include "app/ui/timeline/timeline_paint.h"
#include "app/ui/timeline/timeline_scene.h"
#include "app/ui/timeline/timeline_shared.h"

#include <QApplication>
#include <QList>
#include <QPainter>
#include <QScrollArea>
#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace tivomer {

using namespace timeline;

namespace {

// Every timeline of the process, oldest first: a drag is dropped on the newest one under it.
QList<QPointer<TimelineGestures>>& registry()
{
    static QList<QPointer<TimelineGestures>> all;
    return all;
}

// What follows the pointer during a drag: the dragged item with the time it would get.
class DragFeedback final : public QWidget
{
public:
    DragFeedback(const Entry& entry, QSizeF size, bool chip, double hourHeight, const DeskTheme& theme)
        : QWidget(nullptr, Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowTransparentForInput |
                               Qt::WindowDoesNotAcceptFocus),
          _entry(entry), _chip(chip), _h(hourHeight), _theme(theme)
    {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_TranslucentBackground);
        setAttribute(Qt::WA_ShowWithoutActivating);
        resize(size.toSize());
        connect(&DayTimelineShared::instance(), &DayTimelineShared::hoverMinuteChanged, this,
                qOverload<>(&QWidget::update));
    }

    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setOpacity(0.85);
        const QRectF r(0, 0, width(), height());
        if (_chip)
            paintChip(p, _theme, _entry, r);
        else
            paintBlock(p, _theme, _entry, r, ghostMinutes(_entry), _h, false);
        p.setOpacity(1);
        // Without both times the label assumes 60 minutes, the same length TimelineEdits::move
        // checks with.
        const int minutes =
            _entry.startMinute() && _entry.endMinute() ? *_entry.endMinute() - *_entry.startMinute() : 60;
        paintDragTime(p, QPointF(width() - 4, 3), minutes, _theme.accent(), _theme.onAccent());
    }

private:
    Entry _entry;
    bool _chip;
    double _h;
    DeskTheme _theme;
};

} // namespace

TimelineGestures::TimelineGestures(const DayTimelineConfig& config, TimelineScene& scene,
                                   TimelineEdits& edits, QWidget& view, Intents intents)
    : _config(config), _scene(scene), _edits(edits), _view(view), _intents(std::move(intents))
{
    _tapTimer.setSingleShot(true);
    // A single tap is reported only after the double-click interval has passed, when no second
    // click can turn it into a double tap.
    _tapTimer.setInterval(QApplication::doubleClickInterval());
    connect(&_tapTimer, &QTimer::timeout, this, [this] {
        guarded({}, u"timeline: a tap"_s, [this] {
            if (auto e = std::exchange(_pendingTap, std::nullopt); e && _config.onTapEntry)
                _config.onTapEntry(*e);
        });
    });
    registry().append(this);
}

TimelineGestures::~TimelineGestures()
{
    leave();
}

void TimelineGestures::attach(QWidget* grid, QScrollArea* area)
{
    _grid = grid;
    _area = area;
}

void TimelineGestures::leave()
{
    // Dead registry entries are swept out along with this one. Calling leave before the destructor
    // calls it again is fine: nothing is left to remove and _feedback is null after its delete.
    registry().removeIf([this](const QPointer<TimelineGestures>& t) { return !t || t == this; });
    // The shared flags are reset only if this timeline has a drag or resize of its own, so closing
    // an idle one does not end a drag elsewhere.
    if (_scene.dragging) {
        DayTimelineShared::instance().setHoverMinute(std::nullopt);
        DayTimelineShared::instance().setDraggingNow(false);
    }
    if (_scene.resize)
        DayTimelineShared::instance().setResizingNow(false);
    delete _feedback;
}

void TimelineGestures::press(const Entry& entry, QPointF global, QRectF globalRect, bool chip, bool resize)
{
    _pressed = Press{entry,
                     global,
                     chip ? QPointF() : global - globalRect.topLeft(),
                     globalRect.width(),
                     globalRect.height(),
                     chip,
                     resize,
                     global.y()};
}

void TimelineGestures::pointerMove(QPointF global)
{
    if (!_pressed)
        return;
    Press& p = *_pressed;
    if (p.resize) {
        const double dy = global.y() - p.lastY;
        p.lastY = global.y();
        if (!_scene.resize) {
            if (dy == 0)
                return;
            // The first real movement starts from the length the block is shown with; 60 is used
            // if the entry is no longer placed.
            double minutes = 60;
            for (const TimelineSlot& s : std::as_const(_scene.placed))
                if (s.entry.id() == p.entry.id())
                    minutes = s.minutes;
            DayTimelineShared::instance().setResizingNow(true);
            _scene.resize = std::pair<QString, double>(p.entry.id(), minutes);
        }
        // At an hour height of 48, moving 12 pixels down adds 15 minutes. The limited value is
        // what gets stored, so travel past a limit is forgotten and reversing takes effect at
        // once.
        _scene.resize->second = std::clamp(_scene.resize->second + dy / _scene.hourHeight * 60, 15.0, 1440.0);
        _grid->update();
        return;
    }
    if (!_scene.dragging) {
        if ((global - p.global).manhattanLength() < QApplication::startDragDistance())
            return;
        _scene.dragging = true;
        // A tap still waiting from an earlier click is dropped, or it would be reported in the
        // middle of the drag.
        _pendingTap.reset();
        _tapTimer.stop();
        DayTimelineShared::instance().setDraggingNow(true);
        _scene.dragId = p.entry.id();
        const QSizeF size = p.chip ? QSizeF(160, chipHeight(&_view)) : QSizeF(p.width, p.height);
        _feedback = new DragFeedback(p.entry, size, p.chip, _scene.hourHeight, DeskTheme::of(&_view));
        _intents.rebuild();
    }
    _dragOver(global);
}

TimelineGestures* TimelineGestures::_targetAt(QPointF global) const
{
    const auto& all = registry();
    for (qsizetype i = all.size() - 1; i >= 0; --i) {
        TimelineGestures* t = all[i];
        if (!t || !t->_view.isVisible() || !t->_area->viewport()->isVisible())
            continue;
        QWidget* vp = t->_area->viewport();
        // The viewport bounds the target rather than the grid, so parts of the grid scrolled out
        // of sight take no drop.
        const QRectF r(QPointF(vp->mapToGlobal(QPoint(0, 0))), QSizeF(vp->size()));
        if (r.contains(global))
            return t;
    }
    return nullptr;
}

void TimelineGestures::_dragOver(QPointF global)
{
    const Press& p = *_pressed;
    const QPointF dragPoint = global - p.grabOffset;
    TimelineGestures* target = _targetAt(global);
    // The old timeline is left before the new one is entered, because _dragLeave clears the shared
    // hover minute that _dragEnter then sets.
    if (target != _over) {
        if (_over)
            _over->_dragLeave();
        _over = target;
    }
    if (target)
        target->_dragEnter(p.entry, dragPoint);
    else
        DayTimelineShared::instance().setHoverMinute(std::nullopt);
    if (_feedback) {
        // The window is moved before it is first shown, so it does not flash at a default
        // position.
        _feedback->move(dragPoint.toPoint());
        if (!_feedback->isVisible())
            _feedback->show();
    }
}

void TimelineGestures::_dragEnter(const Entry& entry, QPointF dragPoint)
{
    const QPointF local = _grid->mapFromGlobal(dragPoint);
    const int m = _scene.snappedMinuteAt(local.y());
    DayTimelineShared::instance().setHoverMinute(m);
    _scene.overEntry = entry;
    // Pointer moves within the same snapped minute change nothing visible, so they cause no
    // rebuild.
    if (_scene.ghostMinute != m) {
        _scene.ghostMinute = m;
        _intents.rebuild();
    }
}

void TimelineGestures::_dragLeave()
{
    DayTimelineShared::instance().setHoverMinute(std::nullopt);
    if (_scene.ghostMinute) {
        _scene.ghostMinute.reset();
        _intents.rebuild();
    }
}

void TimelineGestures::pointerRelease(QPointF global)
{
    if (!_pressed)
        return;
    // The press is taken out first, so events arriving while the drop is handled find none; p
    // stays usable as a local copy.
    const Press p = *std::exchange(_pressed, std::nullopt);
    if (p.resize) {
        // A press on the handle that never moved ends here and does not count as a tap.
        if (_scene.resize)
            finishResize(p.entry);
        return;
    }
    if (!_scene.dragging) {
        if (_config.onTapEntry) {
            _pendingTap = p.entry;
            _tapTimer.start();
        }
        return;
    }
    _scene.dragging = false;
    delete _feedback;
    TimelineGestures* target = _targetAt(global);
    if (_over && _over != target)
        _over->_dragLeave();
    _over = nullptr;
    // Accepting a drop runs callbacks that may destroy this timeline, so no member is touched
    // afterwards until self is found alive.
    QPointer<TimelineGestures> self(this);
    if (target)
        target->_acceptDrop(p.entry, global - p.grabOffset, p.chip ? 0 : p.width);
    if (!self)
        return;
    _scene.dragId.reset();
    DayTimelineShared::instance().setHoverMinute(std::nullopt);
    DayTimelineShared::instance().setDraggingNow(false);
    _intents.rebuild();
    // Outside every drop target: the memo program gets it when the pointer left the calendar's
    // windows; over the header or another panel nothing happens.
    if (!target)
        guarded({}, u"timeline: handing an entry to the memo program"_s,
                [&] { (void)MemoLink::dropOutside(p.entry); });
}

void TimelineGestures::_acceptDrop(const Entry& entry, QPointF dragPoint, double dragWidth)
{
    DayTimelineShared::instance().setHoverMinute(std::nullopt);
    _scene.ghostMinute.reset();
    _intents.rebuild();
    if (!_grid->isVisible() || _grid->width() <= 0)
        return;
    const QPointF local = _grid->mapFromGlobal(dragPoint);
    // With startHour 8 and 48 pixels an hour, a drop 72 pixels below the top margin gives 90,
    // hence minute 570 (9:30). The value goes on unsnapped; TimelineEdits::move snaps and limits
    // it.
    const int c = int(std::lround((local.y() - kTopMargin) / _scene.hourHeight * 60));
    const int minute = _scene.startHour * 60 + c;
    const double w = TimelineScene::areaWidth(_grid->width());
    // The lane is the block's middle as a fraction of the entry area, kept below 1: a block 100
    // wide lying 150 into an area of 400 gives 0.5. A chip passes width 0, so the pointer's place
    // counts.
    const double lane = w > 0 ? std::clamp((local.x() + dragWidth / 2 - kLabelColumn) / w, 0.0, 0.999) : 0.0;
    DayTimelineShared& shared = DayTimelineShared::instance();
    const auto old = shared.lanes.lane(entry.id());
    // The lane is set before the move so that whatever the move triggers can already read it. It
    // is saved only when the move is accepted; otherwise the earlier lane, or its absence, is
    // restored.
    shared.lanes.set(entry.id(), lane);
    if (_edits.move(entry, minute)) {
        shared.saveLanes();
    } else if (old) {
        shared.lanes.set(entry.id(), *old);
    } else {
        shared.lanes.remove(entry.id());
    }
    _intents.rebuild();
}

void TimelineGestures::doubleClicked()
{
    _pressed.reset();
    _pendingTap.reset();
    _tapTimer.stop();
}

void TimelineGestures::doubleTapEntry(const Entry& entry, bool chip)
{
    _intents.editBody(entry, chip);
}

void TimelineGestures::doubleTapGrid(QPointF contentPoint)
{
    int minute =
        _scene.startHour * 60 + int(std::lround((contentPoint.y() - kTopMargin) / _scene.hourHeight * 60));
    // Integer division rounds down to the half hour: 590 (9:50) becomes 570 (9:30).
    minute = (minute / 30) * 30;
    if (_config.onAddAt)
        _config.onAddAt(minute);
}

void TimelineGestures::secondaryTap(const Entry& entry, QPoint global)
{
    _intents.menu(entry, global);
}

void TimelineGestures::finishResize(const Entry& entry)
{
    DayTimelineShared::instance().setResizingNow(false);
    // The live length is taken out before the rebuild, so the scene no longer shows a resize when
    // the write begins. The start is checked because TimelineEdits::resize dereferences it.
    const auto record = std::exchange(_scene.resize, std::nullopt);
    _intents.rebuild();
    if (!record || record->first != entry.id() || !entry.startMinute())
        return;
    _edits.resize(entry, record->second);
}

} // namespace tivomer
