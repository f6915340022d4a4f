/*
 * Runs any number of Phoenix channels over one web socket. A subscribe marks its channel as wanted
 * and either joins at once or opens the socket; when that opens, _onConnected joins the wanted
 * channels, and _onMessage finds the channel by topic and turns messages into status, presence
 * state and signals. The _wanted flag survives a drop: reconnect and rejoin read it to decide whom
 * to join again. Messages, joins and heartbeats draw their numbers from the one counter _ref, so
 * that a reply can be matched to what it answers.
 */
#include "app/sync/cloud/realtime_client.h"

#include "app/platform/error_boundary.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>
#include <QWebSocket>

namespace tivomer {

namespace {

// Pauses before the n-th reconnect or rejoin.
qint64 backoffMs(int attempt)
{
    static constexpr qint64 steps[] = {1000, 2000, 5000, 10000};
    // The attempt is clamped to the table: 0, 1, 2 and 3 give 1, 2, 5 and 10 seconds, and attempt
    // 7 still gives 10.
    return steps[qBound(0, attempt, 3)];
}

} // namespace

// The client becomes the QObject parent, so channels that were not removed before are deleted with
// it.
RealtimeChannel::RealtimeChannel(RealtimeClient& client, QString topic)
    : QObject(&client), _client(client), _topic(std::move(topic))
{}

// The list is read only when _join builds its message, so an entry added after a join counts from
// the next join on.
void RealtimeChannel::onPostgresChanges(const Changes& changes)
{
    _changes.append(changes);
}

void RealtimeChannel::subscribe()
{
    // Set before anything is sent: if the socket is not open yet, _onConnected finds the channel
    // by this flag and joins it then.
    _wanted = true;
    _setStatus(Status::Joining);
    if (_client._open)
        _client._join(this);
    else
        _client._connect();
}

bool RealtimeChannel::sendBroadcast(const QString& event, const QJsonObject& payload)
{
    // Nothing is queued for later. A caller that gets false has to send again once the channel is
    // Subscribed.
    if (_status != Status::Subscribed || !_client._open)
        return false;
    _client._send(_topic, QStringLiteral("broadcast"),
                  {{"type", "broadcast"}, {"event", event}, {"payload", payload}}, _joinRef);
    // True means handed to the socket, not received: the join asks for no acknowledgement ("ack"
    // is false).
    return true;
}

// The state is not kept here, so after a reconnect or a rejoin the caller has to track it again.
bool RealtimeChannel::track(const QJsonObject& state)
{
    if (_status != Status::Subscribed || !_client._open)
        return false;
    _client._send(_topic, QStringLiteral("presence"), {{"type", "presence"}, {"event", "track"}, {"payload", state}},
                  _joinRef);
    return true;
}

bool RealtimeChannel::untrack()
{
    if (_status != Status::Subscribed || !_client._open)
        return false;
    _client._send(_topic, QStringLiteral("presence"), {{"type", "presence"}, {"event", "untrack"}}, _joinRef);
    return true;
}

QList<QJsonObject> RealtimeChannel::presenceList() const
{
    // A QHash has no stable order, hence the sort. One key can hold several payloads: b with [m1]
    // and a with [m2, m3] give m2, m3, m1.
    QStringList keys = _presence.keys();
    keys.sort();
    QList<QJsonObject> out;
    for (const QString& key : std::as_const(keys))
        out.append(_presence.value(key));
    return out;
}

void RealtimeChannel::_setStatus(Status status, const QString& message)
{
    // A repeated status is silent unless it carries a message. So subscribe and _join may both set
    // Joining with one signal, while a second error with a text is still heard.
    if (_status == status && message.isEmpty())
        return;
    // Stored before the signal, so that a listener that asks status() gets the new value.
    _status = status;
    emit statusChanged(status, message);
}

RealtimeClient::RealtimeClient(QUrl url, QString publishableKey, SyncClock& clock, QString accessToken)
    : _url(std::move(url)), _publishableKey(std::move(publishableKey)), _clock(clock),
      _accessToken(std::move(accessToken))
{}

RealtimeClient::~RealtimeClient()
{
    if (_socket) {
        // Cut off first: abort would otherwise call _onDisconnected on an object that is being
        // destroyed.
        _socket->disconnect(this);
        _socket->abort();
    }
}

QString RealtimeClient::_token() const
{
    return _accessToken.isEmpty() ? _publishableKey : _accessToken;
}

RealtimeChannel* RealtimeClient::channel(const QString& name)
{
    auto* ch = new RealtimeChannel(*this, QStringLiteral("realtime:") + name);
    _channels.append(ch);
    return ch;
}

// With two wanted channels of the same name the one created first gets the messages. A channel
// that never subscribed is passed over.
RealtimeChannel* RealtimeClient::_byTopic(const QString& topic) const
{
    for (RealtimeChannel* ch : _channels) {
        if (ch->_topic == topic && ch->_wanted)
            return ch;
    }
    return nullptr;
}

void RealtimeClient::removeChannel(RealtimeChannel* channel)
{
    // The removal from the list is also the ownership test: null, a channel of another client and
    // a second removal of the same channel all end here.
    if (!channel || !_channels.removeOne(channel))
        return;
    // The map is keyed by the bare pointer, so the entry must not outlive the channel.
    _rejoinTimers.remove(channel);
    // The leave has to go out before the status becomes Closed and before the socket is shut
    // below; later it would be skipped.
    if (_open && channel->_status != RealtimeChannel::Status::Closed)
        _send(channel->_topic, QStringLiteral("phx_leave"), {}, channel->_joinRef);
    channel->_wanted = false;
    channel->_setStatus(RealtimeChannel::Status::Closed);
    // Deleted from the event loop, because the removal may come from a listener of one of this
    // channel's own signals.
    channel->deleteLater();
    if (_channels.isEmpty() && _socket) {
        _heartbeatTimer.reset();
        _reconnectTimer.reset();
        // With the signals cut, _onDisconnected does not run and no reconnect is planned. That is
        // why the flags and connectedChanged are handled here by hand.
        _socket->disconnect(this);
        _socket->close();
        _socket.release()->deleteLater();
        _open = false;
        _connecting = false;
        emit connectedChanged(false);
    }
}

void RealtimeClient::setAccessToken(const QString& token)
{
    if (token == _accessToken)
        return;
    _accessToken = token;
    // Without a connection nothing needs sending: the next join carries the token that _token()
    // gives then.
    if (!_open)
        return;
    for (RealtimeChannel* ch : std::as_const(_channels)) {
        // Sends _token() and not the argument, so an emptied access token falls back to the
        // publishable key.
        if (ch->_status == RealtimeChannel::Status::Subscribed)
            _send(ch->_topic, QStringLiteral("access_token"), {{"access_token", _token()}}, ch->_joinRef);
    }
}

void RealtimeClient::_connect()
{
    // One attempt at a time: a second subscribe while the socket is opening returns here, and
    // _onConnected joins both channels.
    if (_open || _connecting)
        return;
    _connecting = true;
    _reconnectTimer.reset();
    _socket = std::make_unique<QWebSocket>();
    // What the channels' listeners do with a message (a store write, say) may fail; the failure
    // stops here, not in the event loop.
    connect(_socket.get(), &QWebSocket::connected, this, [this] {
        guarded({}, QStringLiteral("realtime: joining the channels"), [this] { _onConnected(); });
    });
    connect(_socket.get(), &QWebSocket::disconnected, this, [this] {
        guarded({}, QStringLiteral("realtime: after the connection dropped"), [this] { _onDisconnected(); });
    });
    connect(_socket.get(), &QWebSocket::textMessageReceived, this, [this](const QString& text) {
        guarded({}, QStringLiteral("realtime: handling a message"), [&] { _onMessage(text); });
    });
    _socket->open(_url);
}

void RealtimeClient::_onConnected()
{
    _connecting = false;
    _open = true;
    // The next drop starts again with the one-second pause.
    _attempt = 0;
    // A beat left unanswered on the old socket would otherwise make the first beat on this one
    // abort it.
    _pendingHeartbeat.clear();
    emit connectedChanged(true);
    _heartbeatTimer = _clock.singleShot(heartbeatMs, [this] { _beatGuarded(); });
    for (RealtimeChannel* ch : std::as_const(_channels)) {
        if (ch->_wanted)
            _join(ch);
    }
}

void RealtimeClient::_onDisconnected()
{
    // Remembered because connectedChanged(false) is due only if the connection had been open, not
    // after an attempt that failed.
    const bool was = _open;
    _open = false;
    _connecting = false;
    _heartbeatTimer.reset();
    // A pending rejoin is pointless now: after the reconnect _onConnected joins every wanted
    // channel itself.
    _rejoinTimers.clear();
    if (_socket)
        _socket.release()->deleteLater();
    if (was)
        emit connectedChanged(false);
    for (RealtimeChannel* ch : std::as_const(_channels)) {
        if (ch->_wanted) {
            // Who was present is unknown without a connection. The list is emptied and announced,
            // so listeners do not go on showing people from before the drop.
            if (!ch->_presence.isEmpty()) {
                ch->_presence.clear();
                emit ch->presenceSync();
            }
            ch->_setStatus(RealtimeChannel::Status::ChannelError,
                           QStringLiteral("the realtime connection dropped"));
        }
    }
    _scheduleReconnect();
}

void RealtimeClient::_scheduleReconnect()
{
    bool anyWanted = false;
    for (RealtimeChannel* ch : std::as_const(_channels))
        anyWanted = anyWanted || ch->_wanted;
    if (!anyWanted)
        return;
    // The count goes up after its use: failures in a row wait 1, 2, 5, 10 and then 10 seconds
    // again, until _onConnected sets it back to 0.
    _reconnectTimer = _clock.singleShot(backoffMs(_attempt++), [this] {
        guarded({}, QStringLiteral("realtime: reconnecting"), [this] { _connect(); });
    });
}

void RealtimeClient::abortForTesting()
{
    // The signals stay connected, unlike in the destructor, so _onDisconnected runs and the
    // reconnect starts.
    if (_socket)
        _socket->abort();
}

// Each beat first checks that the one before was answered. If the connection dies just after the
// answer to the beat at 25 s, the beat at 50 s stays open and the one at 75 s aborts the socket.
void RealtimeClient::_heartbeat()
{
    if (!_open)
        return;
    if (!_pendingHeartbeat.isEmpty()) {
        // The last beat went unanswered: the connection is dead even if the socket has not noticed.
        _socket->abort();
        // No new beat is armed and the socket is not touched again: the abort leads to
        // _onDisconnected, which gives the socket away.
        return;
    }
    _pendingHeartbeat = QString::number(++_ref);
    // Written directly and not through _send, which would draw a number of its own; the reply must
    // carry the one kept in _pendingHeartbeat.
    _socket->sendTextMessage(QString::fromUtf8(QJsonDocument(QJsonObject{{"topic", "phoenix"},
                                                                         {"event", "heartbeat"},
                                                                         {"payload", QJsonObject{}},
                                                                         {"ref", _pendingHeartbeat}})
                                                   .toJson(QJsonDocument::Compact)));
    _heartbeatTimer = _clock.singleShot(heartbeatMs, [this] { _beatGuarded(); });
}

void RealtimeClient::_beatGuarded()
{
    guarded({}, QStringLiteral("realtime: heartbeat"), [this] { _heartbeat(); });
}

void RealtimeClient::_join(RealtimeChannel* ch)
{
    QJsonArray changes;
    for (const RealtimeChannel::Changes& c : std::as_const(ch->_changes)) {
        QJsonObject o{{"event", c.event}, {"schema", c.schema}, {"table", c.table}};
        if (!c.filter.isEmpty())
            o.insert("filter", c.filter);
        changes.append(o);
    }
    const QJsonObject config{{"broadcast", QJsonObject{{"self", false}, {"ack", false}}},
                             {"presence", QJsonObject{{"key", ""}}},
                             {"postgres_changes", changes},
                             {"private", false}};
    // Every join gets a new number, so a late reply to an earlier join, or its timeout, no longer
    // matches.
    ch->_joinRef = QString::number(++_ref);
    ch->_setStatus(RealtimeChannel::Status::Joining);
    _send(ch->_topic, QStringLiteral("phx_join"), {{"config", config}, {"access_token", _token()}},
          ch->_joinRef);
    // A join that gets no answer is tried again.
    QPointer<RealtimeChannel> guard(ch);
    const QString ref = ch->_joinRef;
    // A channel has one entry for both the join timeout and the rejoin pause, so a newer timer
    // replaces the older. The shared_ptr is there because QHash needs values it can copy.
    _rejoinTimers.insert(ch, std::shared_ptr<ClockTimer>(_clock.singleShot(joinTimeoutMs, [this, guard, ref] {
                             guarded({}, QStringLiteral("realtime: a join timed out"), [&] {
                                 if (guard && guard->_joinRef == ref &&
                                     guard->_status == RealtimeChannel::Status::Joining) {
                                     guard->_setStatus(RealtimeChannel::Status::ChannelError,
                                                       QStringLiteral("the join timed out"));
                                     _scheduleRejoin(guard);
                                 }
                             });
                         })));
}

// The pause is always the longest step, 10 s. If the connection is down when it ends, nothing
// happens, as the reconnect joins the channel.
void RealtimeClient::_scheduleRejoin(RealtimeChannel* ch)
{
    QPointer<RealtimeChannel> guard(ch);
    _rejoinTimers.insert(ch, std::shared_ptr<ClockTimer>(_clock.singleShot(backoffMs(3), [this, guard] {
                             guarded({}, QStringLiteral("realtime: joining again"), [&] {
                                 if (guard && guard->_wanted && _open)
                                     _join(guard);
                             });
                         })));
}

void RealtimeClient::_send(const QString& topic, const QString& event, const QJsonObject& payload,
                           const QString& joinRef)
{
    if (!_socket || !_open)
        return;
    QJsonObject m{{"topic", topic}, {"event", event}, {"payload", payload}, {"ref", QString::number(++_ref)}};
    if (!joinRef.isEmpty())
        m.insert("join_ref", joinRef);
    // _onMessage compares the reply's ref with _joinRef, so a join must use that number for both.
    // With _ref at 4, _join takes 5, the line above draws 6, and 5 replaces it.
    if (event == QLatin1String("phx_join"))
        m.insert("ref", joinRef);
    _socket->sendTextMessage(QString::fromUtf8(QJsonDocument(m).toJson(QJsonDocument::Compact)));
}

void RealtimeClient::_onMessage(const QString& text)
{
    // Text that is no JSON object gives an empty object, hence an empty topic that matches no
    // channel, and the message is dropped.
    const QJsonObject m = QJsonDocument::fromJson(text.toUtf8()).object();
    const QString topic = m.value("topic").toString();
    const QString event = m.value("event").toString();
    const QJsonObject payload = m.value("payload").toObject();
    const QJsonValue refValue = m.value("ref");
    // The ref is accepted as a string or a number: "5" and 5 both become "5" and can be compared
    // with the stored text.
    const QString ref = refValue.isString()   ? refValue.toString()
                        : refValue.isDouble() ? QString::number(refValue.toInteger())
                                              : QString();
    if (topic == QLatin1String("phoenix")) {
        if (event == QLatin1String("phx_reply") && ref == _pendingHeartbeat)
            _pendingHeartbeat.clear();
        return;
    }
    RealtimeChannel* ch = _byTopic(topic);
    if (!ch)
        return;
    if (event == QLatin1String("phx_reply")) {
        // Replies to other messages, such as a new access token, carry other numbers and must not
        // change the status.
        if (ref != ch->_joinRef || ch->_status != RealtimeChannel::Status::Joining)
            return;
        // Before the branches: after a refusal _scheduleRejoin stores its timer under the same
        // key, and a later remove would drop it.
        _rejoinTimers.remove(ch);
        if (payload.value("status").toString() == QLatin1String("ok")) {
            ch->_setStatus(RealtimeChannel::Status::Subscribed);
        } else {
            ch->_setStatus(RealtimeChannel::Status::ChannelError,
                           payload.value("response").toObject().value("reason").toString());
            _scheduleRejoin(ch);
        }
    } else if (event == QLatin1String("broadcast")) {
        emit ch->broadcast(payload.value("event").toString(), payload.value("payload").toObject());
    } else if (event == QLatin1String("presence_state")) {
        // A full state replaces what was known; adding to it would list everyone twice.
        ch->_presence.clear();
        for (auto it = payload.constBegin(); it != payload.constEnd(); ++it) {
            for (const QJsonValue& meta : it.value().toObject().value("metas").toArray())
                ch->_presence[it.key()].append(meta.toObject());
        }
        emit ch->presenceSync();
    } else if (event == QLatin1String("presence_diff")) {
        const QJsonObject leaves = payload.value("leaves").toObject();
        for (auto it = leaves.constBegin(); it != leaves.constEnd(); ++it) {
            // This creates an empty entry for an unknown key; the isEmpty check below takes it out
            // again.
            QList<QJsonObject>& metas = ch->_presence[it.key()];
            for (const QJsonValue& gone : it.value().toObject().value("metas").toArray()) {
                const QString goneRef = gone.toObject().value("phx_ref").toString();
                // Matched by phx_ref, so one of several connections under a key can leave while
                // the others stay. With r1 and r2 present, a leave of r1 and a join of r3 give r2,
                // r3.
                metas.removeIf([&](const QJsonObject& meta) { return meta.value("phx_ref").toString() == goneRef; });
            }
            if (metas.isEmpty())
                ch->_presence.remove(it.key());
        }
        const QJsonObject joins = payload.value("joins").toObject();
        for (auto it = joins.constBegin(); it != joins.constEnd(); ++it) {
            for (const QJsonValue& meta : it.value().toObject().value("metas").toArray())
                ch->_presence[it.key()].append(meta.toObject());
        }
        emit ch->presenceSync();
    } else if (event == QLatin1String("postgres_changes")) {
        emit ch->postgresChange(payload.value("data").toObject());
    } else if (event == QLatin1String("system")) {
        if (payload.value("status").toString() == QLatin1String("error"))
            ch->_setStatus(RealtimeChannel::Status::ChannelError, payload.value("message").toString());
    } else if (event == QLatin1String("phx_error") || event == QLatin1String("phx_close")) {
        if (ch->_status == RealtimeChannel::Status::Closed)
            return;
        ch->_setStatus(RealtimeChannel::Status::ChannelError, payload.value("reason").toString());
        // The socket is still up, so only this channel is joined again.
        _scheduleRejoin(ch);
    }
}

} // namespace tivomer
