#pragma once

#include "app/sync/chat/chat_transport.h"

#include <QList>
#include <QString>
#include <memory>

namespace tivomer::testing {

// A conversation channel without a server: what a chat sends is recorded, and a test (or a
// benchmark) plays the peer by calling the handlers the chat joined with.
class LoopbackChatTransport final : public ChatTransport
{
public:
    struct Sent
    {
        QString event; // "msg", "end" or "read"
        QString from;
        QString text;
        qint64 seen = 0;
    };
    struct State
    {
        ChatTransportHandlers handlers;
        QList<Sent> sent;
        bool joined = false;
        bool left = false;
        QString presenceId;
    };

    explicit LoopbackChatTransport(std::shared_ptr<State> state) : _state(std::move(state)) {}

    void join(const QString&, const QString& presenceId, const QString&, ChatTransportHandlers handlers) override
    {
        _state->handlers = std::move(handlers);
        _state->joined = true;
        _state->presenceId = presenceId;
    }
    void sendMessage(const QString& from, const QString& text, const QDateTime&) override
    {
        if (_state->joined && !_state->left)
            _state->sent.append({QStringLiteral("msg"), from, text, 0});
    }
    void sendEnd(const QString& from) override
    {
        if (_state->joined && !_state->left)
            _state->sent.append({QStringLiteral("end"), from, {}, 0});
    }
    void sendRead(qint64 seen) override
    {
        if (_state->joined && !_state->left)
            _state->sent.append({QStringLiteral("read"), {}, {}, seen});
    }
    void leave() override { _state->left = true; }

private:
    std::shared_ptr<State> _state;
};

} // namespace tivomer::testing
