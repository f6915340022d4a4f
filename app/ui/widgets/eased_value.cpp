/*
 * Moves a number towards a target along an easing curve and calls back after each step, or sets it
 * at once.
 */
#include "app/ui/widgets/eased_value.h"

#include "app/platform/error_boundary.h"

#include <QColor>

namespace tivomer {

EasedValue::EasedValue(int durationMs, double start, std::function<void()> onStep)
    : _onStep(std::move(onStep)), _value(start), _target(start)
{
    _animation.setDuration(durationMs);
    _animation.setEasingCurve(QEasingCurve::InOutCubic);
    // The lambda holds this, so the object must stay at its address while the animation lives.
    QObject::connect(&_animation, &QVariantAnimation::valueChanged, &_animation, [this](const QVariant& v) {
        guarded({}, QStringLiteral("easing a value"), [&] {
            _value = v.toDouble();
            if (_onStep)
                _onStep();
        });
    });
}

void EasedValue::setTarget(double target)
{
    if (target == _target)
        return;
    _target = target;
    _animation.stop();
    // Starts from the value reached so far, so a change midway does not jump: at 0.4 on the way to
    // 1, a new target of 0 runs from 0.4 over the full duration.
    _animation.setStartValue(_value);
    _animation.setEndValue(target);
    _animation.start();
}

void EasedValue::jumpTo(double target)
{
    _animation.stop();
    _target = target;
    _value = target;
    if (_onStep)
        _onStep();
}

QColor blend(const QColor& from, const QColor& to, double t)
{
    // Converted first so that both colours are mixed by RGB channels, alpha included: 0.2 and 0.6
    // at t 0.25 give 0.3.
    const QColor a = from.toRgb();
    const QColor b = to.toRgb();
    const auto mix = [t](float x, float y) { return x + (y - x) * float(t); };
    return QColor::fromRgbF(mix(a.redF(), b.redF()), mix(a.greenF(), b.greenF()), mix(a.blueF(), b.blueF()),
                            mix(a.alphaF(), b.alphaF()));
}

} // namespace tivomer
