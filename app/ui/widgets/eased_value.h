#pragma once

#include <QColor>
#include <QVariantAnimation>
#include <functional>

namespace tivomer {

// A value between 0 and 1 that eases toward its target and asks for a repaint on every step.
// Tests jump to a moment with animation().setCurrentTime(ms) instead of waiting.
class EasedValue final
{
public:
    EasedValue(int durationMs, double start, std::function<void()> onStep);

    double value() const { return _value; }
    double target() const { return _target; }
    // Eases from where it stands now; a target it already has changes nothing.
    void setTarget(double target);
    // Stands at the target at once, no animation.
    void jumpTo(double target);
    QVariantAnimation& animation() { return _animation; }

private:
    QVariantAnimation _animation;
    std::function<void()> _onStep;
    double _value;
    double _target;
};

// A colour between two, at the value's place.
QColor blend(const QColor& from, const QColor& to, double t);

} // namespace tivomer
