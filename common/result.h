#pragma once

#include <QString>
#include <QtGlobal>

#include <utility>
#include <variant>

namespace tivomer {

// What a failed call says went wrong: `return Failure{why};` from a function giving a Result.
struct Failure
{
    QString error;
};

// A value, or the text of why there is none. The one way a call reports a failure its caller must
// look at; exceptions stay inside the core and stop at the error boundary.
template <typename T> class [[nodiscard]] Result final
{
public:
    Result(T value) : _state(std::in_place_index<0>, std::move(value)) {}
    Result(Failure failure) : _state(std::in_place_index<1>, std::move(failure.error)) {}

    bool ok() const noexcept { return _state.index() == 0; }
    explicit operator bool() const noexcept { return ok(); }

    T& value() &
    {
        Q_ASSERT(ok());
        return std::get<0>(_state);
    }
    const T& value() const&
    {
        Q_ASSERT(ok());
        return std::get<0>(_state);
    }
    T&& value() &&
    {
        Q_ASSERT(ok());
        return std::get<0>(std::move(_state));
    }

    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T&& operator*() && { return std::move(*this).value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    T valueOr(T fallback) const& { return ok() ? std::get<0>(_state) : std::move(fallback); }
    T valueOr(T fallback) && { return ok() ? std::get<0>(std::move(_state)) : std::move(fallback); }

    // Empty on success.
    QString error() const { return ok() ? QString() : std::get<1>(_state); }

private:
    std::variant<T, QString> _state;
};

// Success, or the text of why the call failed.
template <> class [[nodiscard]] Result<void> final
{
public:
    Result() = default;
    Result(Failure failure) : _error(std::move(failure.error)), _failed(true) {}

    bool ok() const noexcept { return !_failed; }
    explicit operator bool() const noexcept { return ok(); }

    // Empty on success.
    const QString& error() const noexcept { return _error; }

private:
    QString _error;
    bool _failed = false;
};

} // namespace tivomer
