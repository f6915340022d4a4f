#pragma once

#include "app/ui/timeline/timeline_layout.h"
#include "app/ui/timeline/timeline_animator.h"

#include <QDateTime>
#include <QRectF>
#include <QWidget>
#include <functional>

namespace tivomer {

class TimelineGestures;
class TimelineScene;

// The day timeline's scrolling content: the hour rows with their labels, a block per timed entry
// (eased into place), the live end of a resize and the current-time line; the pointer on a block,
// its resize handle or the empty grid goes to the gestures.
class TimelineGrid final : public QWidget
{
public:
    static constexpr int kMoveAnimationMs = 180;
    static constexpr int kGhostAnimationMs = 120;

    TimelineGrid(const TimelineScene& scene, TimelineGestures& gestures, QWidget* timeline);

    // Width of the block area.
    double areaWidth() const;
    // The local time the current-time line follows.
    void setNowClock(std::function<QDateTime()> clock);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;

private:
    struct Hit
    {
        qsizetype slot = -1;
        bool handle = false;
    };

    QRectF _handleRect(const QRectF& block) const;
    bool _hasHandle(const TimelineSlot& s) const;
    Hit _hitAt(QPointF point) const;

    const TimelineScene& _scene;
    TimelineGestures& _gestures;
    QWidget* _timeline;
    TimelineAnimator _animator;
    std::function<QDateTime()> _now;
    bool _afterDoubleClick = false;
};

} // namespace tivomer
