#pragma once

#include "app/net/dav_exception.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <optional>
#include <variant>

namespace tivomer::testing {

// How an awaited operation ended: its value, a DavException, a TransportError or another error.
// (QCoro::waitFor does not come back from a task that throws.)
template <typename T>
struct Outcome
{
    std::optional<T> value;
    std::optional<DavException> dav;
    std::optional<QString> transport;
    std::optional<std::string> other;

    bool ok() const { return value.has_value(); }
    QString davMessage() const { return dav ? dav->message() : QString(); }
};

template <>
struct Outcome<void>
{
    bool done = false;
    std::optional<DavException> dav;
    std::optional<QString> transport;
    std::optional<std::string> other;

    bool ok() const { return done; }
    QString davMessage() const { return dav ? dav->message() : QString(); }
};

namespace detail {

template <typename T>
QCoro::Task<Outcome<T>> catching(QCoro::Task<T> task)
{
    Outcome<T> out;
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(task);
            out.done = true;
        } else {
            out.value = co_await std::move(task);
        }
    } catch (const DavException& e) {
        out.dav = e;
    } catch (const TransportError& e) {
        out.transport = e.reason();
    } catch (const std::exception& e) {
        out.other = e.what();
    }
    co_return out;
}

} // namespace detail

// Runs the task on the event loop to its end.
template <typename T>
Outcome<T> outcome(QCoro::Task<T> task)
{
    return QCoro::waitFor(detail::catching(std::move(task)));
}

} // namespace tivomer::testing
