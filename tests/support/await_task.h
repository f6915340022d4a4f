#pragma once
// Runs the event loop until a task completes or a generous deadline passes; never a fixed wait.

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QDeadlineTimer>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace tivomer::testing {

// Spins the event loop until done() holds; false when the deadline passed first.
inline bool spinUntil(const std::function<bool()>& done, int deadlineMs = 20'000)
{
    QDeadlineTimer deadline(deadlineMs);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
    }
    return true;
}

template <typename T> struct TaskOutcome
{
    bool done = false;
    std::optional<T> value{};
    std::exception_ptr error{};
};

template <> struct TaskOutcome<void>
{
    bool done = false;
    std::exception_ptr error{};
};

// Starts watching the task; the outcome fills in when it completes, even after the caller gave up.
template <typename T> std::shared_ptr<TaskOutcome<T>> watch(QCoro::Task<T>&& task)
{
    auto outcome = std::make_shared<TaskOutcome<T>>();
    [](QCoro::Task<T> t, std::shared_ptr<TaskOutcome<T>> out) -> QCoro::Task<> {
        try {
            if constexpr (std::is_void_v<T>)
                co_await t;
            else
                out->value.emplace(co_await t);
        } catch (...) {
            out->error = std::current_exception();
        }
        out->done = true;
    }(std::move(task), outcome);
    return outcome;
}

// Waits for the task; rethrows what it threw. False when it did not complete in time.
template <typename T> bool finish(const std::shared_ptr<TaskOutcome<T>>& outcome, int deadlineMs = 20'000)
{
    if (!spinUntil([&] { return outcome->done; }, deadlineMs))
        return false;
    if (outcome->error)
        std::rethrow_exception(outcome->error);
    return true;
}

inline bool finish(QCoro::Task<>&& task, int deadlineMs = 20'000)
{
    return finish(watch(std::move(task)), deadlineMs);
}

} // namespace tivomer::testing
