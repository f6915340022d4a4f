#pragma once

// Awaiting one emission of a signal from a long-lived object.
//
// QCoro's signal awaiter queues its call on the sender: a second emission queued before the
// first call arrives reaches the awaiter after the awaiting coroutine freed it, and a sender
// deleted meanwhile leaves the coroutine suspended for ever. SignalWait instead listens through
// a direct connection it cuts at the first emission it accepts and in its destructor, and resumes
// the coroutine through a call queued on an object of its own, so nothing the sender still has
// queued or emits again can reach it, and a coroutine destroyed while waiting leaves nothing behind.
//
// It listens from construction on, so name it before starting what emits:
//     auto ended = awaitSignal(this, &SyncEngine::_loopEnded);
//     co_await ended;
// co_await gives true (no arguments), the argument, or a tuple of them; false or nullopt when the
// deadline passed (timedOut()) or the sender was destroyed (senderGone()): then do not touch it.

#include "app/platform/error_boundary.h"

#include <QObject>
#include <QThread>
#include <QTimer>

#include <chrono>
#include <coroutine>
#include <functional>
#include <optional>
#include <tuple>
#include <type_traits>

namespace tivomer {

namespace detail {

template <typename... Args>
struct SignalWaitValue
{
    using Type = std::optional<std::tuple<Args...>>;
    static Type of(std::optional<std::tuple<Args...>>&& v) { return std::move(v); }
};

template <>
struct SignalWaitValue<>
{
    using Type = bool;
    static Type of(std::optional<std::tuple<>>&& v) { return v.has_value(); }
};

template <typename Arg>
struct SignalWaitValue<Arg>
{
    using Type = std::optional<Arg>;
    static Type of(std::optional<std::tuple<Arg>>&& v)
    {
        if (!v)
            return std::nullopt;
        return std::move(std::get<0>(*v));
    }
};

} // namespace detail

inline constexpr std::chrono::milliseconds kNoDeadline{-1};

template <typename... Args>
class [[nodiscard]] SignalWait final
{
public:
    using Filter = std::function<bool(const Args&...)>;
    using Value = typename detail::SignalWaitValue<Args...>::Type;

    // Accepts the first emission that filter (when given) lets through; gives up after timeout.
    template <typename Sender, typename Owner, typename... SignalArgs>
    SignalWait(Sender* sender, void (Owner::*signal)(SignalArgs...), Filter filter, std::chrono::milliseconds timeout)
        : _filter(std::move(filter))
    {
        static_assert(std::is_base_of_v<Owner, Sender>);
        static_assert(std::is_same_v<std::tuple<std::decay_t<SignalArgs>...>, std::tuple<Args...>>);
        _timer.setSingleShot(true);
        QObject::connect(&_timer, &QTimer::timeout, &_timer, [this] {
            (void)guarded({}, QStringLiteral("a signal's waiter"), [this] { _onTimer(); });
        });
        if (!sender) {
            _settle(State::senderGone);
            return;
        }
        Q_ASSERT(sender->thread() == QThread::currentThread());
        _fired = QObject::connect(
            sender, signal, &_timer,
            [this](const std::decay_t<SignalArgs>&... args) {
                (void)guarded({}, QStringLiteral("a signal's waiter"), [&] {
                    if (_state != State::waiting || (_filter && !_filter(args...)))
                        return;
                    _value.emplace(args...);
                    _settle(State::fired);
                });
            },
            Qt::DirectConnection);
        _gone = QObject::connect(
            sender, &QObject::destroyed, &_timer,
            [this] {
                (void)guarded({}, QStringLiteral("a signal's waiter"), [this] {
                    if (_state == State::waiting)
                        _settle(State::senderGone);
                });
            },
            Qt::DirectConnection);
        if (timeout >= std::chrono::milliseconds(0))
            _timer.start(timeout);
    }

    ~SignalWait() { _disconnect(); }

    Q_DISABLE_COPY_MOVE(SignalWait)

    // QCoro's tasks copy an awaitable awaited in place; this one stays where its connections point.
    struct Awaiter
    {
        SignalWait* wait;
        bool await_ready() const noexcept { return wait->_state != State::waiting; }
        void await_suspend(std::coroutine_handle<> waiting) noexcept { wait->_waiting = waiting; }
        Value await_resume() { return detail::SignalWaitValue<Args...>::of(std::move(wait->_value)); }
    };
    Awaiter operator co_await() & noexcept
    {
        Awaiter awaiter{this};
        return awaiter;
    }

    bool settled() const { return _state != State::waiting; }

    bool timedOut() const { return _state == State::timedOut; }
    bool senderGone() const { return _state == State::senderGone; }

private:
    enum class State { waiting, fired, timedOut, senderGone };

    void _disconnect()
    {
        QObject::disconnect(_fired);
        QObject::disconnect(_gone);
    }

    void _settle(State state)
    {
        _state = state;
        _disconnect();
        _filter = nullptr;
        _timer.stop();
        // Queued on an object of this waiter's own, so its destruction takes the call with it; never
        // inside the sender's emit or destructor. A queued call, not a timer, so those who flush
        // queued calls (the way out) see the waiter run on.
        if (_waiting)
            QMetaObject::invokeMethod(
                &_timer, [this] { (void)guarded({}, QStringLiteral("a signal's waiter"), [this] { _resume(); }); },
                Qt::QueuedConnection);
    }

    void _onTimer()
    {
        if (_state == State::waiting) {
            _state = State::timedOut;
            _disconnect();
            _filter = nullptr;
        }
        _resume();
    }

    // May destroy this waiter inside its timer's own event: nothing touches them after.
    void _resume()
    {
        if (const std::coroutine_handle<> waiting = std::exchange(_waiting, {}))
            waiting.resume();
    }

    Filter _filter;
    QTimer _timer;
    QMetaObject::Connection _fired;
    QMetaObject::Connection _gone;
    State _state = State::waiting;
    std::optional<std::tuple<Args...>> _value;
    std::coroutine_handle<> _waiting;
};

template <typename Sender, typename Owner, typename... SignalArgs>
SignalWait<std::decay_t<SignalArgs>...> awaitSignal(Sender* sender, void (Owner::*signal)(SignalArgs...),
                                                    std::chrono::milliseconds timeout = kNoDeadline)
{
    return {sender, signal, {}, timeout};
}

template <typename Sender, typename Owner, typename... SignalArgs>
SignalWait<std::decay_t<SignalArgs>...>
awaitSignal(Sender* sender, void (Owner::*signal)(SignalArgs...),
            typename SignalWait<std::decay_t<SignalArgs>...>::Filter filter,
            std::chrono::milliseconds timeout = kNoDeadline)
{
    return {sender, signal, std::move(filter), timeout};
}

} // namespace tivomer
