#include "channel/binary_messenger.h"

#include <QMetaObject>

#include <memory>

namespace tivomer {

void InProcessMessenger::link(InProcessMessenger& a, InProcessMessenger& b)
{
    a._peer = &b;
    b._peer = &a;
}

void InProcessMessenger::send(const QString& channel, const QByteArray& message, ReplyHandler onReply)
{
    QPointer<InProcessMessenger> self(this);
    QPointer<InProcessMessenger> peer = _peer;
    if (!peer) {
        // Nobody on the other side: answer as a channel without a handler would.
        if (onReply)
            QMetaObject::invokeMethod(this, [onReply] { onReply({}); }, Qt::QueuedConnection);
        return;
    }
    QMetaObject::invokeMethod(
        peer.data(), [peer, channel, message, self, onReply] { peer->deliver(channel, message, self, onReply); },
        Qt::QueuedConnection);
}

void InProcessMessenger::setMessageHandler(const QString& channel, MessageHandler handler)
{
    if (handler)
        _handlers.insert(channel, std::move(handler));
    else
        _handlers.remove(channel);
}

void InProcessMessenger::deliver(const QString& channel, const QByteArray& message,
                                 QPointer<InProcessMessenger> sender, ReplyHandler onReply)
{
    auto answered = std::make_shared<bool>(false);
    Responder respond = [answered, sender, onReply](const QByteArray& reply) {
        if (*answered)
            return;
        *answered = true;
        if (!sender || !onReply)
            return;
        QMetaObject::invokeMethod(sender.data(), [onReply, reply] { onReply(reply); }, Qt::QueuedConnection);
    };
    const auto it = _handlers.constFind(channel);
    if (it == _handlers.cend()) {
        respond({});
        return;
    }
    // A copy, so a handler that replaces itself stays alive until it returns.
    const MessageHandler handler = it.value();
    handler(message, respond);
}

} // namespace tivomer
