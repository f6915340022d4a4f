#pragma once

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>

namespace tivomer {

// Carries opaque messages on named channels to the other side and brings one reply back per message.
class BinaryMessenger
{
public:
    // Called once per message with the reply; an empty reply means the channel had no handler.
    using ReplyHandler = std::function<void(const QByteArray& reply)>;
    // Answers a received message; only its first call counts.
    using Responder = std::function<void(const QByteArray& reply)>;
    using MessageHandler = std::function<void(const QByteArray& message, Responder respond)>;

    virtual ~BinaryMessenger() = default;

    virtual void send(const QString& channel, const QByteArray& message, ReplyHandler onReply) = 0;
    // An empty handler removes the channel's handler.
    virtual void setMessageHandler(const QString& channel, MessageHandler handler) = 0;
};

// Both ends in one process. Messages and replies are delivered from the event loop, never from inside
// send() or the responder, so neither side re-enters the other.
class InProcessMessenger final : public QObject, public BinaryMessenger
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(InProcessMessenger)

public:
    explicit InProcessMessenger(QObject* parent = nullptr) : QObject(parent) {}

    // Links two ends; each one's messages reach the other's handlers.
    static void link(InProcessMessenger& a, InProcessMessenger& b);

    void send(const QString& channel, const QByteArray& message, ReplyHandler onReply) override;
    void setMessageHandler(const QString& channel, MessageHandler handler) override;

private:
    void deliver(const QString& channel, const QByteArray& message, QPointer<InProcessMessenger> sender,
                 ReplyHandler onReply);

    QPointer<InProcessMessenger> _peer;
    QHash<QString, MessageHandler> _handlers;
};

} // namespace tivomer
