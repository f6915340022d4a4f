#pragma once

#include "app/sync/sync_clock.h"

#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>
#include <functional>
#include <memory>

class QWebSocket;

namespace tivomer {

class RealtimeClient;

// One channel of the realtime service ("realtime:" and its name) with its database-change
// listeners. Owned by its RealtimeClient; removeChannel ends it.
class RealtimeChannel final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(RealtimeChannel)

public:
    enum class Status
    {
        Joining,
        Subscribed,
        ChannelError,
        Closed
    };
    Q_ENUM(Status)

    struct Changes
    {
        QString event; // "*", "INSERT", "UPDATE" or "DELETE"
        QString schema;
        QString table;
        QString filter; // empty: every row the account may read
    };

    QString topic() const { return _topic; }
    Status status() const { return _status; }

    // Before subscribe: database changes to listen to.
    void onPostgresChanges(const Changes& changes);
    // Joins now and again after every drop of the connection.
    void subscribe();
    // A broadcast to the channel's other subscribers; false (nothing sent) unless subscribed.
    bool sendBroadcast(const QString& event, const QJsonObject& payload);
    // This connection's presence state on the channel (replaces the last one); false unless subscribed.
    bool track(const QJsonObject& state);
    bool untrack();
    // Every tracked payload on the channel, in key order.
    QList<QJsonObject> presenceList() const;

signals:
    // A broadcast of another subscriber.
    void broadcast(const QString& event, const QJsonObject& payload);
    // The presence state changed (a full state or a difference arrived).
    void presenceSync();
    // The change's "data" object: type, schema, table, record, old_record, commit_timestamp.
    void postgresChange(const QJsonObject& data);
    void statusChanged(tivomer::RealtimeChannel::Status status, const QString& message);

private:
    friend class RealtimeClient;
    RealtimeChannel(RealtimeClient& client, QString topic);
    void _setStatus(Status status, const QString& message = {});

    RealtimeClient& _client;
    QString _topic;
    QList<Changes> _changes;
    Status _status = Status::Closed;
    bool _wanted = false;
    QString _joinRef;
    QHash<QString, QList<QJsonObject>> _presence; // key -> metas
};

// The connection to the realtime service (Phoenix channels, protocol 1.0.0): joins, a heartbeat
// every 25 s, a reconnect with growing pauses after a drop and a rejoin of every channel, and the
// new access token sent to every joined channel when it changes. Connects on the first subscribe,
// disconnects when the last channel is removed.
class RealtimeClient final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(RealtimeClient)

public:
    static constexpr qint64 heartbeatMs = 25'000;
    static constexpr qint64 joinTimeoutMs = 10'000;

    // The service's web-socket address (with the publishable key), the key that stands in for a
    // missing access token, and the clock of the cloud client that owns it.
    RealtimeClient(QUrl url, QString publishableKey, SyncClock& clock, QString accessToken = {});
    ~RealtimeClient() override;

    // A new channel "realtime:<name>".
    RealtimeChannel* channel(const QString& name);
    // Leaves the channel and deletes it.
    void removeChannel(RealtimeChannel* channel);
    QList<RealtimeChannel*> channels() const { return _channels; }

    void setAccessToken(const QString& token);
    bool connected() const { return _open; }

    // Drops the connection as a lost network would (tests).
    void abortForTesting();

signals:
    void connectedChanged(bool connected);

private:
    friend class RealtimeChannel;
    void _connect();
    void _onConnected();
    void _onDisconnected();
    void _onMessage(const QString& text);
    void _join(RealtimeChannel* channel);
    void _send(const QString& topic, const QString& event, const QJsonObject& payload,
               const QString& joinRef = {});
    void _heartbeat();
    void _beatGuarded();
    void _scheduleReconnect();
    void _scheduleRejoin(RealtimeChannel* channel);
    QString _token() const;
    RealtimeChannel* _byTopic(const QString& topic) const;

    const QUrl _url;
    const QString _publishableKey;
    SyncClock& _clock;
    std::unique_ptr<QWebSocket> _socket;
    QList<RealtimeChannel*> _channels;
    bool _open = false;
    bool _connecting = false;
    quint64 _ref = 0;
    QString _pendingHeartbeat;
    int _attempt = 0;
    QString _accessToken;
    std::unique_ptr<ClockTimer> _heartbeatTimer;
    std::unique_ptr<ClockTimer> _reconnectTimer;
    QHash<RealtimeChannel*, std::shared_ptr<ClockTimer>> _rejoinTimers;
};

} // namespace tivomer
