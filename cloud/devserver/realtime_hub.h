#pragma once

#include "cloud/devserver/pg_connection.h"
#include "cloud/devserver/server_context.h"

#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

class QSocketNotifier;
class QTimer;
class QWebSocket;

namespace tivomer::clouddev {

// The Phoenix channel protocol of the realtime service at /realtime/v1/websocket: join and
// leave, heartbeat, broadcast, presence, database changes of the caller's own rows and
// access-token updates. Changes come from the database's notifications after commit. Protocol
// 2.0.0 also carries user broadcasts as binary frames, answered in kind. What one client may
// hold is capped: channels per connection and per user, and bytes queued for a slow reader.
class RealtimeHub final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(RealtimeHub)

public:
    explicit RealtimeHub(ServerContext& server);
    ~RealtimeHub() override;

    bool start(QString* error);
    void accept(std::unique_ptr<QWebSocket> socket);

private:
    struct Subscription
    {
        int id = 0;
        QString event; // "*", "INSERT", "UPDATE", "DELETE"
        QString schema;
        QString table;
        QString filter; // as the client sent it
        QString filterColumn;
        QString filterOp;
        QStringList filterValues;
    };
    struct Channel
    {
        QString topic;
        QString joinRef;
        bool broadcastSelf = false;
        bool broadcastAck = false;
        QString presenceKey;
        QList<Subscription> subscriptions;
        Caller caller;
        double chatTokens = 0; // rate of broadcasts on a chat channel
        qint64 chatStampMs = 0;
    };
    struct Connection
    {
        QWebSocket* socket = nullptr;
        bool arrays = false; // protocol 2.0.0: [join_ref, ref, topic, event, payload]
        QHash<QString, Channel> channels;
        qint64 lastSeenMs = 0;
        bool dropping = false; // queued too much; closes once the current delivery is done
    };
    struct Presence
    {
        Connection* connection = nullptr;
        QString key;
        QString ref;
        QJsonObject payload;
    };

    void onMessage(Connection* c, const QString& text);
    void onBinary(Connection* c, const QByteArray& frame);
    void send(Connection* c, const QByteArray& text);
    void sendBinary(Connection* c, const QByteArray& frame);
    void dropIfBehind(Connection* c);
    // A user broadcast to every subscriber of the topic but the sender (unless it asked for
    // its own), each in its protocol's form. `binaryIn`: it came as a binary frame, whose
    // payload bytes are `binaryPayload` (raw bytes when `isBinary`, else JSON).
    void deliverBroadcast(Connection* from, const QString& topic, const QString& event, const QJsonValue& payload,
                          const QByteArray& binaryPayload, bool binaryIn, bool isBinary);
    int channelsOf(const QString& userId) const;
    void onClosed(Connection* c);
    void push(Connection* c, const QString& topic, const QString& event, const QJsonObject& payload,
              const QJsonValue& ref = QJsonValue(), const QJsonValue& joinRef = QJsonValue());
    void reply(Connection* c, const QString& topic, const QJsonValue& ref, const QJsonValue& joinRef, bool ok,
               const QJsonObject& response);
    void join(Connection* c, const QString& topic, const QJsonObject& payload, const QJsonValue& ref,
              const QJsonValue& joinRef);
    void leave(Connection* c, const QString& topic, bool notifyClosed);
    void broadcast(Connection* c, const QString& topic, const QJsonObject& payload, const QJsonValue& ref);
    void presence(Connection* c, const QString& topic, const QJsonObject& payload, const QJsonValue& ref);
    void untrack(Connection* c, const QString& topic, bool announce);
    void accessToken(Connection* c, const QString& topic, const QJsonObject& payload, const QJsonValue& ref);
    void closeChannel(Connection* c, const QString& topic, const QString& reason);
    bool mayJoinChat(const Caller& caller, const QString& name);
    // Why a broadcast on a chat channel may not pass, or "" when it may.
    QString chatBroadcastRefusal(Connection* c, const QString& topic, const QString& event,
                                 const QJsonObject& payload);
    QJsonObject presenceState(const QString& topic) const;
    void presenceDiff(const QString& topic, const QJsonObject& joins, const QJsonObject& leaves);

    void onNotification(const QByteArray& payload);
    // Closes every channel joined with a session for which `ended` holds.
    void closeSessions(const std::function<bool(const QString&)>& ended);
    static bool matches(const Subscription& s, const QString& type, const QJsonObject& row);
    QJsonArray columnsOf(const QString& table);
    void readNotifications();
    void sweep();

    ServerContext& _server;
    PgConnection _listen;
    std::unique_ptr<QSocketNotifier> _notifier;
    QTimer* _sweeper = nullptr;
    QList<Connection*> _connections;
    QHash<QString, QList<Presence>> _presence;
    QHash<QString, QJsonArray> _columns;
    int _nextSubscription = 0;
    quint64 _nextRef = 0;
};

} // namespace tivomer::clouddev
