#pragma once

#include <QElapsedTimer>
#include <QHash>
#include <QRectF>
#include <QString>
#include <QTimer>
#include <functional>

namespace tivomer {

// Eases a drawn rectangle (a block, the drop ghost) from where it stood to where it now stands,
// asking for frames (onFrame) while any is on its way.
class TimelineAnimator final
{
public:
    explicit TimelineAnimator(std::function<void()> onFrame);

    // Moves and size changes animate unless switched off (renders and tests that look at a frame).
    static void setEnabled(bool on);

    // Where the rectangle drawn under key stands now, on its way to target; immediate jumps there.
    QRectF animated(const QString& key, const QRectF& target, int durationMs, bool immediate);
    bool animating() const;

private:
    struct Anim
    {
        QRectF from;
        QRectF to;
        qint64 startMs = 0;
        int durationMs = 0;
    };

    std::function<void()> _onFrame;
    QHash<QString, Anim> _anims;
    QElapsedTimer _clock;
    QTimer _frame;
};

} // namespace tivomer
