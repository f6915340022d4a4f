/*
 * Interpolates rectangles by key, computing each position from elapsed time, so a late frame does
 * not slow the motion. A call to animated both registers the wanted target and returns the present
 * position; a new target starts the 16 ms timer, which calls onFrame until nothing is moving. The
 * on/off switch is shared by all instances.
 */
#include "app/ui/timeline/timeline_animator.h"

#include "app/platform/error_boundary.h"

#include <QEasingCurve>
#include <QPointF>

namespace tivomer {

namespace {

bool& animationsOn()
{
    static bool on = true;
    return on;
}

const QEasingCurve& easeOut()
{
    static const QEasingCurve curve = [] {
        QEasingCurve c(QEasingCurve::BezierSpline);
        c.addCubicBezierSegment(QPointF(0, 0), QPointF(0.58, 1), QPointF(1, 1));
        return c;
    }();
    return curve;
}

} // namespace

TimelineAnimator::TimelineAnimator(std::function<void()> onFrame) : _onFrame(std::move(onFrame))
{
    _clock.start();
    _frame.setInterval(16);
    QObject::connect(&_frame, &QTimer::timeout, &_frame, [this] {
        guarded({}, QStringLiteral("timeline: a frame"), [this] {
            // onFrame runs before the check, so the tick that finds the motion over has already
            // asked for a frame at the exact target.
            _onFrame();
            if (!animating())
                _frame.stop();
        });
    });
}

void TimelineAnimator::setEnabled(bool on)
{
    animationsOn() = on;
}

QRectF TimelineAnimator::animated(const QString& key, const QRectF& target, int durationMs, bool immediate)
{
    const qint64 now = _clock.elapsed();
    auto it = _anims.find(key);
    // A key seen for the first time has no earlier place to come from, so it appears at its
    // target; duration 0 marks it as resting.
    if (!animationsOn() || immediate || it == _anims.end()) {
        _anims.insert(key, Anim{target, target, now, 0});
        return target;
    }
    Anim& a = *it;
    auto at = [&](const Anim& x) {
        if (x.durationMs <= 0 || now >= x.startMs + x.durationMs)
            return x.to;
        const double t = easeOut().valueForProgress(double(now - x.startMs) / x.durationMs);
        return QRectF(x.from.topLeft() + (x.to.topLeft() - x.from.topLeft()) * t,
                      QSizeF(x.from.width() + (x.to.width() - x.from.width()) * t,
                             x.from.height() + (x.to.height() - x.from.height()) * t));
    };
    if (a.to != target) {
        // The present position must be taken before the target and start time are overwritten; a
        // change in mid-motion then continues from there without a jump.
        a.from = at(a);
        a.to = target;
        a.startMs = now;
        a.durationMs = durationMs;
        if (!_frame.isActive())
            _frame.start();
    }
    return at(a);
}

bool TimelineAnimator::animating() const
{
    const qint64 now = _clock.elapsed();
    for (const Anim& a : _anims)
        if (a.durationMs > 0 && now < a.startMs + a.durationMs)
            return true;
    return false;
}

} // namespace tivomer
