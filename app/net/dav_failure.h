#pragma once

#include <QString>
#include <exception>
#include <optional>

namespace tivomer {

// What a failed exchange with a server comes to, read from what it threw. Callers catch, take
// this and choose their own words for each kind.
struct DavFailure
{
    enum class Kind
    {
        refused,   // the server said no (DavException); message is its text
        busy,      // the server cannot take it now (DavException of a 5xx or 429); message is its text
        badAnswer, // an answer came but could not be used (TransportError, answered)
        offline,   // no answer came (TransportError)
        other      // anything else that was thrown
    };
    Kind kind = Kind::other;
    // The server's text, the transport's reason or what(); empty for a throw of another type.
    QString message{};
    std::optional<int> code{};

    // refused or busy: the message is the server's own and ready to show.
    bool fromServer() const { return kind == Kind::refused || kind == Kind::busy; }
};

// The failure being handled; call it inside a catch block.
DavFailure davFailure(std::exception_ptr error = std::current_exception());

} // namespace tivomer
