#pragma once

#include <QtGlobal>

#include <functional>
#include <map>
#include <memory>

namespace tivomer {

// A pending one-shot of a SyncClock; destroying it cancels the shot.
class ClockTimer
{
public:
    virtual ~ClockTimer() = default;
};

// The time source and one-shot timers of the sync and the cloud client. Tests drive a ManualClock,
// so that a 15 s retry or a token's expiry needs no real waiting.
class SyncClock
{
public:
    virtual ~SyncClock() = default;

    // Milliseconds since the epoch.
    virtual qint64 nowMs() const = 0;
    // Calls fire once after ms milliseconds on the event loop, unless the handle is gone first.
    [[nodiscard]] virtual std::unique_ptr<ClockTimer> singleShot(qint64 ms, std::function<void()> fire) = 0;

    // Real time and QTimer.
    static SyncClock& system();
};

// Time moves only when a test says so; due shots fire in order of their time, then of arming.
class ManualClock final : public SyncClock
{
public:
    explicit ManualClock(qint64 startMs = 1'800'000'000'000) : _now(startMs) {}
    ~ManualClock() override;

    qint64 nowMs() const override { return _now; }
    std::unique_ptr<ClockTimer> singleShot(qint64 ms, std::function<void()> fire) override;

    // Moves the time on and fires what fell due, each at its own time.
    void advance(qint64 ms);
    int pending() const { return int(_shots.size()); }
    // The time left until the next shot, or -1 when none is armed.
    qint64 nextDueIn() const;

private:
    class Shot;
    using Key = std::pair<qint64, quint64>;
    qint64 _now;
    quint64 _seq = 0;
    std::map<Key, std::function<void()>> _shots;
    std::shared_ptr<ManualClock*> _alive = std::make_shared<ManualClock*>(this);
};

} // namespace tivomer
