/*
 * Supplies the sync's time and one-shot timers, either from the system or from a clock moved by
 * hand. In both, the returned handle owns the pending shot: the real one contains the QTimer, the
 * manual one erases its entry from the clock's ordered map.
 */
#include "app/sync/sync_clock.h"

#include <QDateTime>
#include <QTimer>

#include <limits>

namespace tivomer {

namespace {

class QtTimerShot final : public ClockTimer
{
public:
    QtTimerShot(qint64 ms, std::function<void()> fire)
    {
        _timer.setSingleShot(true);
        _timer.setTimerType(Qt::CoarseTimer);
        QObject::connect(&_timer, &QTimer::timeout, [f = std::move(fire)] { f(); });
        // QTimer takes an int, so negative delays become 0 and those beyond about 24.8 days are
        // shortened to that.
        _timer.start(int(qBound<qint64>(0, ms, qint64(std::numeric_limits<int>::max()))));
    }

private:
    QTimer _timer;
};

class SystemClock final : public SyncClock
{
public:
    qint64 nowMs() const override { return QDateTime::currentMSecsSinceEpoch(); }
    std::unique_ptr<ClockTimer> singleShot(qint64 ms, std::function<void()> fire) override
    {
        return std::make_unique<QtTimerShot>(ms, std::move(fire));
    }
};

} // namespace

SyncClock& SyncClock::system()
{
    static SystemClock clock;
    return clock;
}

class ManualClock::Shot final : public ClockTimer
{
public:
    Shot(std::weak_ptr<ManualClock*> clock, Key key) : _clock(std::move(clock)), _key(key) {}
    ~Shot() override
    {
        // The lock fails once the clock is gone; erasing a shot that already fired does nothing.
        if (auto c = _clock.lock())
            (*c)->_shots.erase(_key);
    }

private:
    std::weak_ptr<ManualClock*> _clock;
    Key _key;
};

ManualClock::~ManualClock() = default;

std::unique_ptr<ClockTimer> ManualClock::singleShot(qint64 ms, std::function<void()> fire)
{
    // The sequence number keeps shots due at the same time apart, in arming order.
    const Key key{_now + qMax<qint64>(0, ms), ++_seq};
    _shots.emplace(key, std::move(fire));
    return std::make_unique<Shot>(_alive, key);
}

void ManualClock::advance(qint64 ms)
{
    const qint64 until = _now + ms;
    while (!_shots.empty() && _shots.begin()->first.first <= until) {
        auto it = _shots.begin();
        _now = qMax(_now, it->first.first);
        std::function<void()> fire = std::move(it->second);
        // Erased before the call, because fire may arm shots or destroy its own handle. In
        // advance(50), a shot at 10 that arms another for 15 ms later sees that one fire at 25.
        _shots.erase(it);
        fire();
    }
    _now = until;
}

qint64 ManualClock::nextDueIn() const
{
    return _shots.empty() ? -1 : qMax<qint64>(0, _shots.begin()->first.first - _now);
}

} // namespace tivomer
