#pragma once

#include <QByteArray>
#include <QString>
#include <exception>
#include <optional>

namespace tivomer {

// The one error of the calendar interchange that a person sees: its message is translated and
// ready to show; code is the HTTP status behind it where there is one.
class DavException final : public std::exception
{
public:
    explicit DavException(QString message, std::optional<int> code = std::nullopt)
        : _message(std::move(message)), _code(code), _what(_message.toUtf8())
    {}

    const QString& message() const { return _message; }
    std::optional<int> code() const { return _code; }
    const char* what() const noexcept override { return _what.constData(); }

private:
    QString _message;
    std::optional<int> _code;
    QByteArray _what;
};

// A request that got no usable answer: no connection, a time-out, a body that is too large or not
// UTF-8. Callers show their own "check your connection" text for it, or, when the server did
// answer and only the answer was unusable (answered), a text that does not blame the network.
class TransportError final : public std::exception
{
public:
    explicit TransportError(QString reason, bool answered = false)
        : _reason(std::move(reason)), _answered(answered), _what(_reason.toUtf8())
    {}

    const QString& reason() const { return _reason; }
    bool answered() const { return _answered; }
    const char* what() const noexcept override { return _what.constData(); }

private:
    QString _reason;
    bool _answered = false;
    QByteArray _what;
};

} // namespace tivomer
