/*
 * Draws the day's hour rows and entries and passes mouse events on as gestures. The scene is only
 * read here: painting goes from hour lines to blocks, the live resize end and the current-time
 * line, so later parts lie on top. Blocks are painted where the animator says they are now, while
 * hit testing uses their final places in the scene. Each mouse handler looks up the slot under the
 * pointer and calls TimelineGestures, which works in global coordinates.
 */
#include "app/ui/timeline/timeline_grid.h"

#include "app/i18n/formatters.h"
#include "app/theme/desk_theme.h"
#include "app/ui/timeline/timeline_gestures.h"
#include "app/ui/timeline/timeline_paint.h"
#include "app/ui/timeline/timeline_scene.h"

#include <QMouseEvent>
#include <QPainter>
#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace tivomer {

using namespace timeline;

TimelineGrid::TimelineGrid(const TimelineScene& scene, TimelineGestures& gestures, QWidget* timeline)
    : QWidget(nullptr), _scene(scene), _gestures(gestures), _timeline(timeline),
      _animator([this] { update(); })
{
    // Without mouse tracking, moves with no button held would not arrive and the cursor could not
    // change over a handle.
    setMouseTracking(true);
    setAttribute(Qt::WA_OpaquePaintEvent, false);
    setAutoFillBackground(false);
}

double TimelineGrid::areaWidth() const
{
    return TimelineScene::areaWidth(width());
}

void TimelineGrid::setNowClock(std::function<QDateTime()> clock)
{
    _now = std::move(clock);
    update();
}

QRectF TimelineGrid::_handleRect(const QRectF& block) const
{
    // The handle reaches past the block: for a bottom edge at 200 it spans 187 to 205.
    return QRectF(block.left(), block.bottom() - 13, block.width(), 18);
}

bool TimelineGrid::_hasHandle(const TimelineSlot& s) const
{
    const QString& id = s.entry.id();
    return _scene.noteId != id && _scene.dragId != id && !_scene.isGhost(id);
}

TimelineGrid::Hit TimelineGrid::_hitAt(QPointF point) const
{
    // Slots are painted from first to last, so searching from the end finds the one drawn on top.
    for (qsizetype i = _scene.placed.size() - 1; i >= 0; --i) {
        const TimelineSlot& s = _scene.placed[i];
        const QString& id = s.entry.id();
        if (_scene.isGhost(id) || _scene.dragId == id)
            continue;
        const QRectF r = _scene.slotRect(s, areaWidth());
        // The handle overlaps the lower part of its block, so it has to be tested before the body.
        if (_hasHandle(s) && _handleRect(r).contains(point))
            return {i, true};
        if (r.contains(point))
            return {i, false};
    }
    return {};
}

void TimelineGrid::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const DeskTheme theme = DeskTheme::of(_timeline);
    const double h = _scene.hourHeight;
    // The extra row gives the closing hour its own label and line: 8 to 20 makes 13 rows.
    const int rows = _scene.endHour - _scene.startHour + 1;
    const QFont labelFont = deskFont(11, QFont::Normal, this);
    const QFontMetricsF lfm(labelFont, this);
    p.setFont(labelFont);
    for (int i = 0; i < rows; ++i) {
        const int hour = _scene.startHour + i;
        p.setPen(theme.subtext());
        // A label wider than its column (오전 10시) starts at the left edge instead of being cut.
        const QString label = hourLabel(hour);
        const double labelW = std::max(kLabelWidth, std::min(lfm.horizontalAdvance(label), kLabelColumn));
        p.drawText(QRectF(0, i * h, labelW, lfm.height()), Qt::AlignRight | Qt::AlignTop | Qt::TextSingleLine,
                   label);
        p.fillRect(QRectF(kLabelColumn, i * h + 7, std::max(0.0, width() - kLabelColumn - kRightMargin), 1),
                   alpha(theme.subtext(), 0.18));
    }

    const auto drawSlot = [&](const TimelineSlot& s) {
        const QString& id = s.entry.id();
        const bool ghost = _scene.isGhost(id);
        if (!ghost && _scene.dragId == id)
            return; // the dragged block leaves its place empty
        const bool resizing = _scene.resize && _scene.resize->first == id;
        const QRectF target = _scene.slotRect(s, areaWidth());
        // The ghost has a key of its own, so its motion does not mix with that of the entry's
        // block. A block being resized skips the animation to stay with the pointer.
        const QRectF r = _animator.animated(ghost ? u"ghost"_s : u"bar-"_s + id, target,
                                            ghost ? kGhostAnimationMs : kMoveAnimationMs, resizing);
        const int m = int(std::lround(_scene.shownMinutes(s)));
        p.setOpacity(ghost ? 0.5 : 1.0);
        paintBlock(p, theme, s.entry, r, m, h, resizing);
        p.setOpacity(1.0);
        if (!ghost && _hasHandle(s)) {
            const QRectF handle = _handleRect(r);
            // The offset comes to 7.5 * 1.35 = 10.125 pixels below the handle's top, which puts
            // the grip about 2.9 pixels above the block's bottom edge.
            const QRectF grip(handle.center().x() - 14, handle.top() + (18 - 3) / 2.0 * 1.35, 28, 3);
            p.setPen(Qt::NoPen);
            p.setBrush(alpha(theme.text(), 0.45));
            p.drawRoundedRect(grip, 2, 2);
        }
    };
    for (const TimelineSlot& s : std::as_const(_scene.placed))
        drawSlot(s);

    // The live end of a resize.
    if (_scene.resize) {
        for (const TimelineSlot& s : std::as_const(_scene.placed)) {
            if (s.entry.id() != _scene.resize->first)
                continue;
            // The length is snapped before the start is added, so a start of 600 and a live length
            // snapped to 90 show 690; the end stops at 1440, as in TimelineEdits::resize.
            const int end = std::clamp(snap(_scene.resize->second) + s.start(), 0, 1440);
            const double top = yOf(end, _scene.startHour, h) - 8;
            const QFont f = deskFont(11, QFont::ExtraBold, this);
            p.setFont(f);
            p.setPen(theme.accent());
            p.drawText(QRectF(0, top, 48, QFontMetricsF(f, this).height()), Qt::AlignRight | Qt::AlignTop,
                       formatMinute(end));
            p.fillRect(QRectF(52, top + 7, std::max(0.0, width() - 8.0 - 52), 1.5), theme.accent());
        }
    }

    // The current-time line, placed when the view was built.
    const QDateTime now = _now ? _now() : QDateTime::currentDateTime();
    if (now.date() == _scene.day) {
        const double top = yOf(now.time().hour() * 60 + now.time().minute(), _scene.startHour, h) - 1;
        p.setPen(Qt::NoPen);
        p.setBrush(theme.holiday());
        p.drawEllipse(QRectF(48, top, 8, 8));
        p.fillRect(QRectF(56, top + 4 - 0.75, std::max(0.0, width() - 8.0 - 56), 1.5), theme.holiday());
    }
}

void TimelineGrid::mousePressEvent(QMouseEvent* e)
{
    // A fresh press clears a flag left over from a double click whose release never came here.
    _afterDoubleClick = false;
    const Hit hit = _hitAt(e->position());
    if (hit.slot < 0)
        return;
    const TimelineSlot& s = _scene.placed[hit.slot];
    if (e->button() == Qt::RightButton) {
        _gestures.secondaryTap(s.entry, e->globalPosition().toPoint());
        return;
    }
    // The entry whose id is in noteId cannot be dragged, resized or tapped from here.
    if (e->button() != Qt::LeftButton || _scene.noteId == s.entry.id())
        return;
    const QRectF r = _scene.slotRect(s, areaWidth());
    // The rectangle is converted to global coordinates because the drag may end over another
    // timeline.
    _gestures.press(s.entry, e->globalPosition(),
                    QRectF(QPointF(mapToGlobal(QPoint(0, 0))) + r.topLeft(), r.size()), false, hit.handle);
}

void TimelineGrid::mouseMoveEvent(QMouseEvent* e)
{
    // The cursor is left alone while a press is held, so it keeps its shape throughout a drag or
    // resize.
    if (!_gestures.isPressed()) {
        const Hit hit = _hitAt(e->position());
        setCursor(hit.slot >= 0 && hit.handle ? Qt::SizeVerCursor : Qt::ArrowCursor);
        return;
    }
    _gestures.pointerMove(e->globalPosition());
}

void TimelineGrid::mouseReleaseEvent(QMouseEvent* e)
{
    if (e->button() != Qt::LeftButton)
        return;
    // Qt sends a second release after the double click; handled normally, it could be taken for
    // another tap.
    if (std::exchange(_afterDoubleClick, false)) {
        _gestures.forgetPress();
        return;
    }
    _gestures.pointerRelease(e->globalPosition());
}

void TimelineGrid::mouseDoubleClickEvent(QMouseEvent* e)
{
    if (e->button() != Qt::LeftButton)
        return;
    _afterDoubleClick = true;
    // The first click's release may have started the tap timer, so the waiting tap is cancelled
    // before the double tap is acted on.
    _gestures.doubleClicked();
    const Hit hit = _hitAt(e->position());
    if (hit.slot >= 0) {
        // A double click on a handle does nothing, and the return keeps it from adding an entry on
        // the grid behind.
        if (!hit.handle)
            _gestures.doubleTapEntry(_scene.placed[hit.slot].entry, false);
        return;
    }
    // Double clicks in the hour label column are ignored.
    if (e->position().x() >= kLabelColumn)
        _gestures.doubleTapGrid(e->position());
}

} // namespace tivomer
