/*
 * Serves a Phoenix-style realtime protocol over WebSockets: clients join topics, then exchange
 * broadcasts, share presence and receive row changes that PostgreSQL announces through NOTIFY.
 * After start(), accept() turns a socket into a Connection; its frames go through onMessage or
 * onBinary to the handler for the event, and answers leave through push or sendBinary. Database
 * changes take another path, from readNotifications to onNotification, which picks channels by row
 * owner and subscription filter. The paths share _connections, whose entries own their channels,
 * and _presence, which is kept per topic. A channel has to exist before its handlers run, and
 * onClosed is where a closed connection leaves its channels and is freed.
 */
#include "cloud/devserver/realtime_hub.h"

#include "cloud/devserver/postgrest_query.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSocketNotifier>
#include <QTimer>
#include <QUrlQuery>
#include <QUuid>
#include <QWebSocket>
#include <algorithm>

namespace tivomer::clouddev {

namespace {

// Set on each accepted socket as the largest incoming message, so one client cannot make the
// server buffer an arbitrarily long one.
constexpr qint64 kMaxMessageBytes = 1024 * 1024;
constexpr qint64 kIdleMs = 60000; // a client that stops its heartbeats is dropped
// Serves as a gate at both ends: join refuses subscriptions to other tables, and onNotification
// drops their changes even if the database announces them.
const QStringList kPublishedTables{QStringLiteral("entries"), QStringLiteral("notes")};

// The prefix "realtime:" is nine characters long, so "realtime:lobby:a" becomes "lobby:a". A topic
// without the prefix comes back unchanged. The chat checks work on this short name, while channels
// and presence are keyed by the full topic.
QString channelName(const QString& topic)
{
    return topic.startsWith(QLatin1String("realtime:")) ? topic.mid(9) : topic;
}

// Team chat channels: only members get in, and only what a chat sends passes.
bool isChatChannel(const QString& name)
{
    return name.startsWith(QLatin1String("lobby:")) || name.startsWith(QLatin1String("dm:"));
}

// Measured on the payload alone, written as compact JSON, and not on the whole frame.
constexpr qsizetype kMaxChatBroadcastBytes = 8 * 1024;
// Broadcasts per chat channel and connection: a burst, then a steady rate.
constexpr double kChatBurst = 30;
// Together with the burst this forms a token bucket, refilled in chatBroadcastRefusal according to
// the time since the previous broadcast.
constexpr double kChatPerSecond = 5;

// Applies to the authenticated role only; an anonymous caller does not expire. A claim that is
// missing or not a number counts as expired, and so does one equal to the current second.
bool tokenExpired(const Caller& caller)
{
    const QJsonValue exp = caller.claims.value("exp");
    return caller.role == QLatin1String("authenticated") &&
           (!exp.isDouble() || qint64(exp.toDouble()) <= QDateTime::currentSecsSinceEpoch());
}

// Compares as numbers when both sides are numbers, else as text.
int compareValues(const QJsonValue& value, const QString& operand)
{
    bool numeric = false;
    const double b = operand.toDouble(&numeric);
    // Numeric order differs from text order: 10 against the operand "9" gives 1 here, while as
    // text "10" would sort before "9".
    if (value.isDouble() && numeric) {
        const double a = value.toDouble();
        return a < b ? -1 : (a > b ? 1 : 0);
    }
    // From here on the comparison is by text. Booleans become the words true and false so that
    // they can equal an operand taken from a filter string, and a number gets here only when the
    // operand is not numeric.
    QString text;
    if (value.isString())
        text = value.toString();
    else if (value.isBool())
        text = value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    else if (value.isDouble())
        text = QString::number(value.toDouble(), 'g', 17);
    else if (value.isNull() || value.isUndefined())
        return operand == QLatin1String("null") ? 0 : -2;
    return text.compare(operand);
}

} // namespace

RealtimeHub::RealtimeHub(ServerContext& server) : _server(server) {}

// The signal connections are cut before each Connection is deleted, since the lambdas made in
// accept hold the raw pointer and a late disconnected signal would otherwise run onClosed on freed
// memory.
RealtimeHub::~RealtimeHub()
{
    for (Connection* c : std::as_const(_connections)) {
        c->socket->disconnect(this);
        c->socket->deleteLater();
        delete c;
    }
}

// Opens a database connection of its own, because LISTEN is tied to the session that issued it.
// The order matters: the notifier needs the descriptor of an open connection. On failure the
// result is false, with the error filled in, and no sweep timer is running.
bool RealtimeHub::start(QString* error)
{
    if (!_listen.open(_server.config().database +
                          " user=authenticator application_name=mirovat-cloud-dev-realtime",
                      error))
        return false;
    if (!_listen.exec("listen mirovat_realtime").ok()) {
        *error = _listen.lastError();
        return false;
    }
    // Ties the connection into the Qt event loop: when PostgreSQL sends something the descriptor
    // becomes readable and readNotifications runs, so no polling is needed.
    _notifier = std::make_unique<QSocketNotifier>(_listen.socket(), QSocketNotifier::Read);
    connect(_notifier.get(), &QSocketNotifier::activated, this, &RealtimeHub::readNotifications);
    _sweeper = new QTimer(this);
    // With a sweep every 5 seconds and an idle limit of 60, a silent client is closed roughly 60
    // to 65 seconds after its last message.
    _sweeper->setInterval(5000);
    connect(_sweeper, &QTimer::timeout, this, &RealtimeHub::sweep);
    _sweeper->start();
    return true;
}

// Takes the waiting notifications before looking at the state of the connection, so those that
// came in ahead of a break are still delivered.
void RealtimeHub::readNotifications()
{
    for (const auto& [channel, payload] : _listen.takeNotifications()) {
        if (channel == "mirovat_realtime")
            onNotification(payload);
    }
    if (!_listen.ensureOpen()) {
        // The database went away; listen again once it is back.
        _notifier.reset();
        QTimer::singleShot(1000, this, [this] {
            if (_listen.ensureOpen() && _listen.exec("listen mirovat_realtime").ok()) {
                // The old notifier watched the descriptor of the lost connection, so a new one is
                // made for the new socket. LISTEN has to be issued again as well, as the
                // subscription ended with the old database session.
                _notifier = std::make_unique<QSocketNotifier>(_listen.socket(), QSocketNotifier::Read);
                connect(_notifier.get(), &QSocketNotifier::activated, this, &RealtimeHub::readNotifications);
            }
        });
    }
}

// Runs on the timer and does two jobs in one pass: it closes connections that have been silent too
// long and gathers the distinct session ids of all channels, so that one liveSessions call covers
// them all.
void RealtimeHub::sweep()
{
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    const QList<Connection*> all = _connections;
    QStringList sessions;
    for (Connection* c : all) {
        if (now - c->lastSeenMs > kIdleMs)
            c->socket->close(QWebSocketProtocol::CloseCodeGoingAway, QStringLiteral("heartbeat timeout"));
        // Channels of one connection may carry different tokens, so sessions are gathered per
        // channel. Anonymous callers have no session id and are passed over.
        for (const Channel& ch : std::as_const(c->channels)) {
            if (!ch.caller.sessionId.isEmpty() && !sessions.contains(ch.caller.sessionId))
                sessions.append(ch.caller.sessionId);
        }
    }
    // Sessions end by notification; this catches one missed while the database was away.
    QSet<QString> live;
    // When liveSessions fails, nothing is closed. Otherwise a database outage would look as if
    // every session had ended and would throw out all signed-in clients at once.
    if (!sessions.isEmpty() && _server.liveSessions(sessions, &live))
        closeSessions([&](const QString& session) { return !live.contains(session); });
}

// Takes ownership of the socket. A refused one is closed with a policy violation and scheduled for
// deletion; an accepted one becomes a child of the hub and gets a Connection that lives until
// onClosed or the destructor. No user is known at this point, as the API key admits the connection
// and identity comes with each join.
void RealtimeHub::accept(std::unique_ptr<QWebSocket> socket)
{
    QWebSocket* ws = socket.release();
    const QUrl url = ws->requestUrl();
    const QUrlQuery query(url);
    HttpReply error;
    const QString path = url.path();
    if (path != QLatin1String("/realtime/v1/websocket") && path != QLatin1String("/realtime/v1/websocket/")) {
        ws->close(QWebSocketProtocol::CloseCodePolicyViolated, QStringLiteral("no such endpoint"));
        ws->deleteLater();
        return;
    }
    // Browsers cannot set headers on a WebSocket, so the key is looked for in the query string
    // first and in the apikey header second.
    QByteArray key = query.queryItemValue(QStringLiteral("apikey")).toUtf8();
    if (key.isEmpty())
        key = ws->request().rawHeader("apikey");
    if (!_server.checkApiKey(key, &error)) {
        ws->close(QWebSocketProtocol::CloseCodePolicyViolated, QStringLiteral("Invalid API key"));
        ws->deleteLater();
        return;
    }
    auto* c = new Connection;
    c->socket = ws;
    // A version such as "2.0.0" selects messages written as five-element arrays and permits binary
    // frames. Other versions, or none, get JSON objects. The choice holds for the life of the
    // connection.
    c->arrays = query.queryItemValue(QStringLiteral("vsn")).startsWith(QLatin1String("2."));
    c->lastSeenMs = QDateTime::currentMSecsSinceEpoch();
    ws->setMaxAllowedIncomingMessageSize(kMaxMessageBytes);
    ws->setParent(this);
    _connections.append(c);
    // The lambdas capture the bare Connection pointer, so it must not be freed while these signals
    // can still arrive.
    connect(ws, &QWebSocket::textMessageReceived, this,
            [this, c](const QString& text) { onMessage(c, text); });
    connect(ws, &QWebSocket::binaryMessageReceived, this,
            [this, c](const QByteArray& frame) { onBinary(c, frame); });
    connect(ws, &QWebSocket::disconnected, this, [this, c] { onClosed(c); });
}

// The connection is taken out of _connections first. That makes a second call return at once, and
// it keeps the presence messages sent by leave from going to the client that has gone, while the
// other members of its topics still hear that it left.
void RealtimeHub::onClosed(Connection* c)
{
    if (!_connections.removeOne(c))
        return;
    // A copy of the keys, since leave removes entries from the map during the loop.
    const QStringList topics = c->channels.keys();
    for (const QString& topic : topics)
        leave(c, topic, false);
    c->socket->deleteLater();
    delete c;
}

// Writes one message in the form the client negotiated. For a heartbeat with ref "5", an array
// client gets [null,"5","phoenix","phx_reply",{...}], and an object client gets the same values
// under their names, without join_ref because it is null.
void RealtimeHub::push(Connection* c, const QString& topic, const QString& event, const QJsonObject& payload,
                       const QJsonValue& ref, const QJsonValue& joinRef)
{
    QByteArray text;
    if (c->arrays) {
        text = QJsonDocument(QJsonArray{joinRef, ref, topic, event, payload}).toJson(QJsonDocument::Compact);
    } else {
        QJsonObject m{{"topic", topic}, {"event", event}, {"payload", payload}, {"ref", ref}};
        if (!joinRef.isNull() && !joinRef.isUndefined())
            m.insert("join_ref", joinRef);
        text = QJsonDocument(m).toJson(QJsonDocument::Compact);
    }
    send(c, text);
}

// Drops the text silently when the socket is no longer connected or is about to be aborted, so
// callers can loop over many clients without checking each one.
void RealtimeHub::send(Connection* c, const QByteArray& text)
{
    if (c->dropping || c->socket->state() != QAbstractSocket::ConnectedState)
        return;
    c->socket->sendTextMessage(QString::fromUtf8(text));
    dropIfBehind(c);
}

void RealtimeHub::dropIfBehind(Connection* c)
{
    // A client that does not read is dropped rather than queued for without end; later, as
    // the connection may be in the middle of a loop over all connections.
    if (c->socket->bytesToWrite() <= _server.config().maxQueuedBytes)
        return;
    // Set at once, while the abort waits for the event loop; in between, send and sendBinary add
    // nothing more to the queue.
    c->dropping = true;
    // The socket is both captured and used as the timer's context. If it is destroyed before the
    // timer fires, the call is cancelled, and the Connection, which may be gone by then, is not
    // touched.
    QTimer::singleShot(0, c->socket, [s = c->socket] { s->abort(); });
}

void RealtimeHub::sendBinary(Connection* c, const QByteArray& frame)
{
    if (c->dropping || c->socket->state() != QAbstractSocket::ConnectedState)
        return;
    c->socket->sendBinaryMessage(frame);
    dropIfBehind(c);
}

// The answer carries the ref of the request, by which the client tells which of its messages was
// accepted or refused. Refusals put a readable reason in the response object.
void RealtimeHub::reply(Connection* c, const QString& topic, const QJsonValue& ref, const QJsonValue& joinRef,
                        bool ok, const QJsonObject& response)
{
    push(c, topic, QStringLiteral("phx_reply"),
         QJsonObject{{"status", ok ? "ok" : "error"}, {"response", response}}, ref, joinRef);
}

// Decodes both message forms into the same five values and then dispatches on the event. The order
// of the checks matters: the phoenix topic belongs to the connection and has no channel, and
// phx_join must come before the test that the channel exists.
void RealtimeHub::onMessage(Connection* c, const QString& text)
{
    // Any text frame counts as a sign of life, even a malformed one, and not only the heartbeat.
    c->lastSeenMs = QDateTime::currentMSecsSinceEpoch();
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8());
    QString topic, event;
    QJsonObject payload;
    QJsonValue ref, joinRef;
    // An array of another length matches neither branch, so topic and event stay empty and the
    // message is answered as malformed below.
    if (doc.isArray() && doc.array().size() == 5) {
        const QJsonArray a = doc.array();
        joinRef = a[0];
        ref = a[1];
        topic = a[2].toString();
        event = a[3].toString();
        payload = a[4].toObject();
    } else if (doc.isObject()) {
        const QJsonObject o = doc.object();
        topic = o.value("topic").toString();
        event = o.value("event").toString();
        payload = o.value("payload").toObject();
        ref = o.value("ref");
        joinRef = o.value("join_ref");
    }
    if (topic.isEmpty() || event.isEmpty()) {
        push(c, QStringLiteral("phoenix"), QStringLiteral("phx_error"),
             QJsonObject{{"reason", "malformed message: expected topic, event, payload and ref"}});
        return;
    }
    if (topic == QLatin1String("phoenix")) {
        if (event == QLatin1String("heartbeat"))
            reply(c, topic, ref, QJsonValue(), true, QJsonObject{});
        else
            reply(c, topic, ref, QJsonValue(), false, QJsonObject{{"reason", "unknown event"}});
        return;
    }
    if (event == QLatin1String("phx_join")) {
        // A join without a join ref uses its own ref, and that value then marks the messages
        // pushed for this channel.
        join(c, topic, payload, ref, joinRef.isNull() || joinRef.isUndefined() ? ref : joinRef);
        return;
    }
    // The handlers below use c->channels[topic], which would insert an empty channel for an
    // unknown topic. This check is what lets them rely on a joined one.
    if (!c->channels.contains(topic)) {
        reply(c, topic, ref, joinRef, false, QJsonObject{{"reason", "unmatched topic"}});
        return;
    }
    if (event == QLatin1String("phx_leave")) {
        // Read before leave removes the channel. The client then sees the reply to its request
        // first and phx_close after it.
        const QJsonValue jr = c->channels.value(topic).joinRef;
        reply(c, topic, ref, jr, true, QJsonObject{});
        leave(c, topic, true);
    } else if (event == QLatin1String("broadcast")) {
        broadcast(c, topic, payload, ref);
    } else if (event == QLatin1String("presence")) {
        presence(c, topic, payload, ref);
    } else if (event == QLatin1String("access_token")) {
        accessToken(c, topic, payload, ref);
    } else {
        reply(c, topic, ref, joinRef, false,
              QJsonObject{{"reason", QStringLiteral("unknown event %1").arg(event)}});
    }
}

// Checks everything before it changes the connection: topic, token, chat membership, each
// subscription and then the limits. A refusal at any step returns with no channel added, and if
// the topic was already joined, the earlier channel stays in force.
void RealtimeHub::join(Connection* c, const QString& topic, const QJsonObject& payload, const QJsonValue& ref,
                       const QJsonValue& joinRef)
{
    const QJsonObject config = payload.value("config").toObject();
    auto refuse = [&](const QString& reason) {
        reply(c, topic, ref, joinRef, false, QJsonObject{{"reason", reason}});
    };
    if (!topic.startsWith(QLatin1String("realtime:")) || channelName(topic).isEmpty())
        return refuse(QStringLiteral("topic must be realtime:<name>"));
    if (config.value("private").toBool())
        return refuse(QStringLiteral("private channels are not available on this server"));

    Channel ch;
    ch.topic = topic;
    // Kept as text whichever form the client used, so a numeric 7 is stored as "7" and later
    // pushes carry it as a string.
    ch.joinRef = joinRef.isString() ? joinRef.toString() : QString::number(joinRef.toInteger());
    ch.broadcastSelf = config.value("broadcast").toObject().value("self").toBool();
    ch.broadcastAck = config.value("broadcast").toObject().value("ack").toBool();
    ch.presenceKey = config.value("presence").toObject().value("key").toString();
    // Without a key from the client each join gets a random one, so two unnamed clients appear as
    // separate entries in the presence state.
    if (ch.presenceKey.isEmpty())
        ch.presenceKey = QUuid::createUuid().toString(QUuid::WithoutBraces);
    ch.caller.role = QStringLiteral("anon");
    ch.caller.claims = QJsonObject{{"role", "anon"}};
    const QString token = payload.value("access_token").toString();
    // Clients without a signed-in user may send the publishable key as their token. It is no user
    // token, so the channel keeps the anonymous caller set just above.
    if (!token.isEmpty() && token != _server.publishableKey()) {
        HttpReply error;
        if (!_server.callerFromToken(token.toUtf8(), &ch.caller, &error))
            return refuse(QJsonDocument::fromJson(error.body).object().value("message").toString());
    }
    if (isChatChannel(channelName(topic)) && !mayJoinChat(ch.caller, channelName(topic)))
        return refuse(QStringLiteral("Unauthorized: this chat channel is for its members only"));

    QJsonArray accepted;
    for (const QJsonValue& v : config.value("postgres_changes").toArray()) {
        const QJsonObject o = v.toObject();
        Subscription s;
        // Upper case for comparison with the type in the notification. The echo further down
        // returns the event in the client's own spelling.
        s.event = o.value("event").toString(QStringLiteral("*")).toUpper();
        s.schema = o.value("schema").toString(QStringLiteral("public"));
        s.table = o.value("table").toString();
        s.filter = o.value("filter").toString();
        if (s.event != QLatin1String("*") && s.event != QLatin1String("INSERT") &&
            s.event != QLatin1String("UPDATE") && s.event != QLatin1String("DELETE"))
            return refuse(QStringLiteral("Unable to subscribe to changes: unknown event %1").arg(s.event));
        if (s.schema != QLatin1String("public") || !kPublishedTables.contains(s.table))
            return refuse(
                QStringLiteral(
                    "Unable to subscribe to changes with given parameters. Please check Realtime is "
                    "enabled for the given connect parameters: [schema: %1, table: %2]")
                    .arg(s.schema, s.table));
        if (!s.filter.isEmpty()) {
            // The filter has the form column=operator.operand. In "id=in.(1, 2)" the equals sign
            // is at 2 and the dot at 5, giving the column "id", the operator "in" and the operand
            // "(1, 2)". Only the first dot after the equals sign divides, so "price=eq.1.5" keeps
            // the operand "1.5".
            const qsizetype eq = s.filter.indexOf(QLatin1Char('='));
            const qsizetype dot = s.filter.indexOf(QLatin1Char('.'), eq + 1);
            if (eq <= 0 || dot < 0)
                return refuse(
                    QStringLiteral("Unable to subscribe to changes: malformed filter %1").arg(s.filter));
            s.filterColumn = s.filter.left(eq);
            s.filterOp = s.filter.mid(eq + 1, dot - eq - 1);
            QString operand = s.filter.mid(dot + 1);
            static const QStringList ops{"eq", "neq", "lt", "lte", "gt", "gte", "in"};
            if (!ops.contains(s.filterOp))
                return refuse(QStringLiteral("Unable to subscribe to changes: unknown filter operator %1")
                                  .arg(s.filterOp));
            if (s.filterOp == QLatin1String("in")) {
                if (!operand.startsWith(QLatin1Char('(')) || !operand.endsWith(QLatin1Char(')')))
                    return refuse(
                        QStringLiteral("Unable to subscribe to changes: malformed filter %1").arg(s.filter));
                // The brackets are cut off and blanks around each part trimmed, so "(1, 2)" gives
                // the values "1" and "2". Quotes have no special meaning, so a value in the list
                // cannot contain a comma.
                for (const QString& part : operand.mid(1, operand.size() - 2).split(QLatin1Char(',')))
                    s.filterValues.append(part.trimmed());
            } else {
                s.filterValues.append(operand);
            }
            // A misspelt column would otherwise never match and the client would wait in silence.
            // If the catalog query fails, the column list is empty and the subscription is refused
            // too.
            bool known = false;
            for (const QJsonValue& col : columnsOf(s.table))
                known = known || col.toObject().value("name").toString() == s.filterColumn;
            if (!known)
                return refuse(
                    QStringLiteral("Unable to subscribe to changes: unknown column %1").arg(s.filterColumn));
        }
        // Drawn from one counter for the whole hub. The client learns the id from the join reply,
        // and later change messages name the subscriptions they match by these ids.
        s.id = ++_nextSubscription;
        ch.subscriptions.append(s);
        QJsonObject echo{{"id", s.id},
                         {"event", o.value("event").toString(QStringLiteral("*"))},
                         {"schema", s.schema},
                         {"table", s.table}};
        if (!s.filter.isEmpty())
            echo.insert("filter", s.filter);
        accepted.append(echo);
    }

    // A join on a topic already joined replaces it, as a reconnecting client expects.
    const bool rejoin = c->channels.contains(topic);
    if (!rejoin && c->channels.size() >= _server.config().maxChannelsPerConnection)
        return refuse(QStringLiteral("Too many channels on this connection"));
    // Replacing a channel adds none, so a rejoin passes both limits. The limit per user spans all
    // of the user's connections; callers without a user id are held only to the limit per
    // connection.
    if (!rejoin && !ch.caller.userId.isEmpty() && channelsOf(ch.caller.userId) >= _server.config().maxChannelsPerUser)
        return refuse(QStringLiteral("Too many channels for this user"));
    // The old channel leaves without phx_close, which the client could take for the end of the new
    // one. Its presence is withdrawn and announced, so the client has to track again after a
    // rejoin.
    if (rejoin)
        leave(c, topic, false);
    c->channels.insert(topic, ch);
    reply(c, topic, ref, joinRef, true, QJsonObject{{"postgres_changes", accepted}});
    if (!ch.subscriptions.isEmpty())
        push(c, topic, QStringLiteral("system"),
             QJsonObject{{"channel", channelName(topic)},
                         {"extension", "postgres_changes"},
                         {"message", "Subscribed to PostgreSQL"},
                         {"status", "ok"}},
             QJsonValue(), joinRef);
    // Gives the newcomer the full list of those present, to which the later presence_diff messages
    // apply.
    push(c, topic, QStringLiteral("presence_state"), presenceState(topic), QJsonValue(), joinRef);
}

// Presence is withdrawn while the channel is still in the map, so a client leaving on a live
// connection gets the diff about itself as well. A topic that is not joined is ignored.
void RealtimeHub::leave(Connection* c, const QString& topic, bool notifyClosed)
{
    if (!c->channels.contains(topic))
        return;
    const QString joinRef = c->channels.value(topic).joinRef;
    untrack(c, topic, true);
    c->channels.remove(topic);
    if (notifyClosed && c->socket->state() == QAbstractSocket::ConnectedState)
        push(c, topic, QStringLiteral("phx_close"), QJsonObject{}, QJsonValue(), joinRef);
}

// Ends a channel from the server's side: the reason goes out first as a system message, then leave
// sends phx_close. The Channel is gone afterwards, so callers must not use a reference or iterator
// to it once this returns.
void RealtimeHub::closeChannel(Connection* c, const QString& topic, const QString& reason)
{
    const QString joinRef = c->channels.value(topic).joinRef;
    push(c, topic, QStringLiteral("system"),
         QJsonObject{{"channel", channelName(topic)},
                     {"extension", "system"},
                     {"message", reason},
                     {"status", "error"}},
         QJsonValue(), joinRef);
    leave(c, topic, true);
}

// The payload is an envelope holding the event name and the inner payload. Chat channels pass
// chatBroadcastRefusal before anything is delivered. Refusals are answered even when the client
// did not ask for acknowledgements; success is confirmed only if it did.
void RealtimeHub::broadcast(Connection* c, const QString& topic, const QJsonObject& payload,
                            const QJsonValue& ref)
{
    const Channel& ch = c->channels[topic];
    if (payload.value("event").toString().isEmpty()) {
        reply(c, topic, ref, ch.joinRef, false, QJsonObject{{"reason", "a broadcast needs an event name"}});
        return;
    }
    const bool ack = ch.broadcastAck;
    const QString joinRef = ch.joinRef;
    if (isChatChannel(channelName(topic))) {
        const QString why = chatBroadcastRefusal(c, topic, payload.value("event").toString(),
                                                 payload.value("payload").toObject());
        if (!why.isEmpty()) {
            reply(c, topic, ref, joinRef, false, QJsonObject{{"reason", why}});
            return;
        }
    }
    deliverBroadcast(c, topic, payload.value("event").toString(), payload.value("payload").toObject(), {}, false,
                     false);
    if (ack)
        reply(c, topic, ref, joinRef, true, QJsonObject{});
}

// Counts by walking all connections, so no separate counter has to be kept in step with joins,
// leaves and token changes. Adding the comparison adds 1 for each match.
int RealtimeHub::channelsOf(const QString& userId) const
{
    int n = 0;
    for (const Connection* c : _connections) {
        for (const Channel& ch : c->channels)
            n += ch.caller.userId == userId;
    }
    return n;
}

namespace {

// Protocol 2.0.0 user broadcasts. From a client (kind 3): kind, then the byte lengths of
// join ref, ref, topic, event and metadata, then the payload encoding (0 bytes, 1 JSON),
// then those fields and the payload to the end. To a client (kind 4): kind, the lengths of
// topic, event and metadata, the encoding, then those fields and the payload.
constexpr quint8 kUserBroadcastPush = 3;
constexpr quint8 kUserBroadcast = 4;
constexpr quint8 kBinaryEncoding = 0;
constexpr quint8 kJsonEncoding = 1;

// The fields are raw bytes cut from the frame; onBinary turns the names into text.
struct UserBroadcastPush
{
    QByteArray joinRef, ref, topic, event, metadata, payload;
    quint8 encoding = kJsonEncoding;
};

// Returns false for a short frame, another kind, an unknown encoding or lengths that run past the
// end; the output may then be partly filled and must not be used. With lengths 1, 1, 10, 3 and 0
// the fields start at byte 7, the topic at 9, the event at 19 and the payload at 22.
bool decodeUserBroadcastPush(const QByteArray& frame, UserBroadcastPush* out)
{
    if (frame.size() < 7 || quint8(frame[0]) != kUserBroadcastPush)
        return false;
    // The cast keeps lengths above 127 positive where char is signed; 200 would otherwise be read
    // as -56.
    const int sizes[5] = {quint8(frame[1]), quint8(frame[2]), quint8(frame[3]), quint8(frame[4]), quint8(frame[5])};
    out->encoding = quint8(frame[6]);
    if (out->encoding != kBinaryEncoding && out->encoding != kJsonEncoding)
        return false;
    qsizetype at = 7;
    QByteArray* fields[5] = {&out->joinRef, &out->ref, &out->topic, &out->event, &out->metadata};
    for (int i = 0; i < 5; ++i) {
        // Checked before each field, since mid would quietly return fewer bytes than the header
        // announces.
        if (at + sizes[i] > frame.size())
            return false;
        *fields[i] = frame.mid(at, sizes[i]);
        at += sizes[i];
    }
    out->payload = frame.mid(at);
    return true;
}

// Each length takes a single byte, so topic and event must each be no longer than 255 bytes in
// UTF-8; a larger size would wrap and shift the fields that follow.
QByteArray encodeUserBroadcast(const QByteArray& topic, const QByteArray& event, quint8 encoding,
                               const QByteArray& payload)
{
    QByteArray out;
    out.append(char(kUserBroadcast));
    out.append(char(quint8(topic.size())));
    out.append(char(quint8(event.size())));
    out.append(char(0)); // no metadata
    out.append(char(encoding));
    out += topic;
    out += event;
    out += payload;
    return out;
}

} // namespace

// The binary counterpart of a broadcast message, open only to clients that negotiated the array
// form. It makes the same checks for a joined topic and an event name as the text path and then
// hands over to deliverBroadcast.
void RealtimeHub::onBinary(Connection* c, const QByteArray& frame)
{
    c->lastSeenMs = QDateTime::currentMSecsSinceEpoch();
    UserBroadcastPush push;
    if (!c->arrays || !decodeUserBroadcastPush(frame, &push)) {
        send(c, QJsonDocument(QJsonArray{QJsonValue(), QJsonValue(), "phoenix", "phx_error",
                                         QJsonObject{{"reason", "malformed binary message"}}})
                    .toJson(QJsonDocument::Compact));
        return;
    }
    const QString topic = QString::fromUtf8(push.topic);
    const QJsonValue ref = push.ref.isEmpty() ? QJsonValue() : QJsonValue(QString::fromUtf8(push.ref));
    if (!c->channels.contains(topic)) {
        reply(c, topic, ref, QString::fromUtf8(push.joinRef), false, QJsonObject{{"reason", "unmatched topic"}});
        return;
    }
    const Channel& ch = c->channels[topic];
    const QString joinRef = ch.joinRef;
    const bool ack = ch.broadcastAck;
    // The chat rules on rate, size and event names are applied in broadcast, which a binary frame
    // does not pass through, so chat channels refuse such frames altogether.
    if (isChatChannel(channelName(topic))) {
        reply(c, topic, ref, joinRef, false, QJsonObject{{"reason", "chat channels carry JSON broadcasts only"}});
        return;
    }
    if (push.event.isEmpty()) {
        reply(c, topic, ref, joinRef, false, QJsonObject{{"reason", "a broadcast needs an event name"}});
        return;
    }
    // Stays null for raw bytes, which travel on in push.payload. A JSON payload is parsed here so
    // that it can also be sent to clients that use text messages.
    QJsonValue json;
    if (push.encoding == kJsonEncoding) {
        QJsonParseError error{};
        const QJsonDocument doc = QJsonDocument::fromJson(push.payload, &error);
        if (error.error != QJsonParseError::NoError) {
            reply(c, topic, ref, joinRef, false, QJsonObject{{"reason", "the payload is not JSON"}});
            return;
        }
        json = doc.isArray() ? QJsonValue(doc.array()) : QJsonValue(doc.object());
    }
    deliverBroadcast(c, topic, QString::fromUtf8(push.event), json, push.payload, true,
                     push.encoding == kBinaryEncoding);
    if (ack)
        reply(c, topic, ref, joinRef, true, QJsonObject{});
}

// Common end of both broadcast paths. A text broadcast goes to all members as text. A binary one
// with JSON goes out as a frame to array clients and as text to the others; one with raw bytes
// reaches array clients alone.
void RealtimeHub::deliverBroadcast(Connection* from, const QString& topic, const QString& event,
                                   const QJsonValue& payload, const QByteArray& binaryPayload, bool binaryIn,
                                   bool isBinary)
{
    const bool self = from->channels.value(topic).broadcastSelf;
    // Built once before the loop, as the frame is the same for every receiver; the text form is
    // written per receiver because it carries that channel's own join ref.
    const QByteArray frame =
        binaryIn ? encodeUserBroadcast(topic.toUtf8(), event.toUtf8(), isBinary ? kBinaryEncoding : kJsonEncoding,
                                       isBinary ? binaryPayload
                                                : (payload.isArray() ? QJsonDocument(payload.toArray())
                                                                     : QJsonDocument(payload.toObject()))
                                                      .toJson(QJsonDocument::Compact))
                 : QByteArray();
    const QJsonObject out{{"type", "broadcast"}, {"event", event}, {"payload", payload}};
    const QList<Connection*> all = _connections;
    for (Connection* other : all) {
        // The sender hears its own broadcast only if it asked for that in the join configuration.
        if (other == from && !self)
            continue;
        auto it = other->channels.constFind(topic);
        if (it == other->channels.constEnd())
            continue;
        // What came as a binary frame goes to 2.0.0 clients as one; raw bytes have no form in
        // the JSON of 1.0.0 and skip its clients.
        if (binaryIn && other->arrays)
            sendBinary(other, frame);
        else if (!isBinary)
            push(other, topic, QStringLiteral("broadcast"), out, QJsonValue(), it->joinRef);
    }
}

// Groups the entries of a topic by presence key. Two connections that share the key "u1" appear as
// one "u1" object whose metas array has two elements, each with its own phx_ref.
QJsonObject RealtimeHub::presenceState(const QString& topic) const
{
    QJsonObject state;
    for (const Presence& p : _presence.value(topic)) {
        QJsonObject entry = state.value(p.key).toObject();
        QJsonArray metas = entry.value("metas").toArray();
        QJsonObject meta = p.payload;
        meta.insert("phx_ref", p.ref);
        metas.append(meta);
        state.insert(p.key, QJsonObject{{"metas", metas}});
    }
    return state;
}

// Goes to each connection joined to the topic, including the one that caused the change, so that
// all of them can keep their copy of the state current.
void RealtimeHub::presenceDiff(const QString& topic, const QJsonObject& joins, const QJsonObject& leaves)
{
    const QJsonObject diff{{"joins", joins}, {"leaves", leaves}};
    for (Connection* other : std::as_const(_connections)) {
        auto it = other->channels.constFind(topic);
        if (it != other->channels.constEnd())
            push(other, topic, QStringLiteral("presence_diff"), diff, QJsonValue(), it->joinRef);
    }
}

// Removes what this connection tracked in the topic and collects it for the others. If nothing was
// tracked, nothing is announced.
void RealtimeHub::untrack(Connection* c, const QString& topic, bool announce)
{
    QList<Presence>& list = _presence[topic];
    QJsonObject leaves;
    // Runs backwards because removeAt moves the later elements down, which would make a forward
    // loop skip one.
    for (qsizetype i = list.size() - 1; i >= 0; --i) {
        if (list[i].connection != c)
            continue;
        QJsonObject meta = list[i].payload;
        meta.insert("phx_ref", list[i].ref);
        QJsonArray metas = leaves.value(list[i].key).toObject().value("metas").toArray();
        metas.append(meta);
        leaves.insert(list[i].key, QJsonObject{{"metas", metas}});
        list.removeAt(i);
    }
    // Also clears away the empty list that the operator[] above creates for a topic without
    // presence. The reference must not be used after this point.
    if (list.isEmpty())
        _presence.remove(topic);
    if (announce && !leaves.isEmpty())
        presenceDiff(topic, QJsonObject{}, leaves);
}

// Handles track and untrack. A track passes the checks first, then swaps any earlier entry of this
// connection for the new one, so a connection has at most one entry per topic.
void RealtimeHub::presence(Connection* c, const QString& topic, const QJsonObject& payload,
                           const QJsonValue& ref)
{
    const Channel& ch = c->channels[topic];
    const QString joinRef = ch.joinRef;
    const QString event = payload.value("event").toString();
    if (event == QLatin1String("track")) {
        const QJsonValue tracked = payload.value("payload");
        if (!tracked.isObject()) {
            reply(c, topic, ref, joinRef, false,
                  QJsonObject{{"reason", "presence track needs an object payload"}});
            return;
        }
        // In a lobby, the announced chat id must be (or become) the caller's own, so nobody
        // can pose as another member or take their invitations.
        if (channelName(topic).startsWith(QLatin1String("lobby:"))) {
            const QJsonObject state = tracked.toObject();
            const PgResult claimed = _server.authDb().exec(
                "select public.chat_claim($1::uuid, $2, $3)",
                {PgParam{ch.caller.userId.toUtf8()}, PgParam{state.value("id").toString().toUtf8()},
                 PgParam{state.value("name").toString().left(100).toUtf8()}});
            // A failed query counts as a refusal, just like an answer other than true, so the id
            // is not announced unless the database confirmed the claim.
            if (!claimed.ok() || claimed.rows() != 1 || claimed.text(0, 0) != QLatin1String("t")) {
                reply(c, topic, ref, joinRef, false,
                      QJsonObject{{"reason", "this chat id belongs to another account"}});
                return;
            }
        }
        // A second track from the same channel replaces the first.
        QJsonObject leaves;
        QList<Presence>& list = _presence[topic];
        for (qsizetype i = list.size() - 1; i >= 0; --i) {
            if (list[i].connection == c) {
                QJsonObject meta = list[i].payload;
                meta.insert("phx_ref", list[i].ref);
                leaves.insert(list[i].key, QJsonObject{{"metas", QJsonArray{meta}}});
                list.removeAt(i);
            }
        }
        Presence p;
        p.connection = c;
        p.key = ch.presenceKey;
        // The counter in base 36 makes the reference unique within this hub (36 is written "10"),
        // and eight random hex digits follow. Clients use it to tell which meta a leave refers to.
        p.ref = QString::number(++_nextRef, 36) + QUuid::createUuid().toString(QUuid::Id128).left(8);
        p.payload = tracked.toObject();
        list.append(p);
        QJsonObject meta = p.payload;
        meta.insert("phx_ref", p.ref);
        // The reply goes out ahead of the diff, so the client learns that its track was accepted
        // before it sees itself join.
        reply(c, topic, ref, joinRef, true, QJsonObject{});
        presenceDiff(topic, QJsonObject{{p.key, QJsonObject{{"metas", QJsonArray{meta}}}}}, leaves);
    } else if (event == QLatin1String("untrack")) {
        reply(c, topic, ref, joinRef, true, QJsonObject{});
        untrack(c, topic, true);
    } else {
        reply(c, topic, ref, joinRef, false,
              QJsonObject{{"reason", "presence events are track and untrack"}});
    }
}

// Replaces the caller of this one channel, which lets a long-lived connection go on after its
// first token runs out. Other channels of the connection keep theirs until they get a token of
// their own. A token that is not accepted closes the channel.
void RealtimeHub::accessToken(Connection* c, const QString& topic, const QJsonObject& payload,
                              const QJsonValue& ref)
{
    const QString token = payload.value("access_token").toString();
    Channel& ch = c->channels[topic];
    if (token.isEmpty() || token == _server.publishableKey()) {
        ch.caller = Caller{QStringLiteral("anon"), QJsonObject{{"role", "anon"}}, {}, {}};
        reply(c, topic, ref, ch.joinRef, true, QJsonObject{});
        return;
    }
    Caller caller;
    HttpReply error;
    if (!_server.callerFromToken(token.toUtf8(), &caller, &error)) {
        closeChannel(c, topic, QJsonDocument::fromJson(error.body).object().value("message").toString());
        // After closeChannel the reference ch points to a removed entry, hence the immediate
        // return here and in the branches below.
        return;
    }
    // A token of another account does not carry a chat channel over to it.
    if (isChatChannel(channelName(topic)) && caller.userId != ch.caller.userId) {
        closeChannel(c, topic, QStringLiteral("Unauthorized: the token belongs to another account"));
        return;
    }
    // Membership is checked again with every fresh token, so a member removed from the team
    // does not keep listening for as long as the connection lasts.
    if (isChatChannel(channelName(topic)) && !mayJoinChat(caller, channelName(topic))) {
        closeChannel(c, topic, QStringLiteral("Unauthorized: chat channels are for members only"));
        return;
    }
    ch.caller = caller;
    reply(c, topic, ref, ch.joinRef, true, QJsonObject{});
}

// The decision lies with a database function, and a failed query counts as no. Callers without a
// user id are turned away beforehand, as an empty text is not a valid uuid.
bool RealtimeHub::mayJoinChat(const Caller& caller, const QString& name)
{
    if (caller.userId.isEmpty())
        return false;
    const PgResult r = _server.authDb().exec("select public.chat_may_join($1::uuid, $2)",
                                             {PgParam{caller.userId.toUtf8()}, PgParam{name.toUtf8()}});
    return r.ok() && r.rows() == 1 && r.text(0, 0) == QLatin1String("t");
}

// Returns the reason for a refusal, or an empty string if the broadcast may pass. It also changes
// state: each call that gets past the rate check uses up a token, so messages refused later for
// size or content count against the rate too.
QString RealtimeHub::chatBroadcastRefusal(Connection* c, const QString& topic, const QString& event,
                                          const QJsonObject& payload)
{
    Channel& ch = c->channels[topic];
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    // A stamp of zero marks the channel's first broadcast, which starts with a full bucket.
    if (ch.chatStampMs == 0) {
        ch.chatTokens = kChatBurst;
    } else {
        // Refills by elapsed time, up to the burst size. With 0.5 tokens left and 400 ms gone by,
        // 400 * 5 / 1000 adds 2; the bucket holds 2.5 and lets two messages through at once.
        ch.chatTokens = std::min(kChatBurst, ch.chatTokens + double(now - ch.chatStampMs) * kChatPerSecond / 1000.0);
    }
    ch.chatStampMs = now;
    if (ch.chatTokens < 1)
        return QStringLiteral("Too many messages; slow down");
    ch.chatTokens -= 1;
    if (QJsonDocument(payload).toJson(QJsonDocument::Compact).size() > kMaxChatBroadcastBytes)
        return QStringLiteral("The message is larger than %1 bytes").arg(kMaxChatBroadcastBytes);
    const QString name = channelName(topic);
    // Lobby and direct channels have separate rules: a lobby takes invitations whose sender id the
    // database confirms as the caller's, while a conversation is limited to three event names and
    // needs no further query.
    if (name.startsWith(QLatin1String("lobby:"))) {
        if (event != QLatin1String("invite"))
            return QStringLiteral("a lobby carries invitations only");
        const PgResult own = _server.authDb().exec(
            "select public.chat_owns($1::uuid, $2)",
            {PgParam{ch.caller.userId.toUtf8()}, PgParam{payload.value("from").toString().toUtf8()}});
        if (!own.ok() || own.rows() != 1 || own.text(0, 0) != QLatin1String("t"))
            return QStringLiteral("an invitation must come from the caller's own chat id");
        return {};
    }
    static const QStringList kEvents{QStringLiteral("msg"), QStringLiteral("end"), QStringLiteral("read")};
    if (!kEvents.contains(event))
        return QStringLiteral("a conversation carries msg, end and read only");
    return {};
}

// Reads names and types from the catalog in column order, leaving out system columns (attnum of 0
// or less) and dropped ones. Used to check filters in join and to describe rows in change
// messages.
QJsonArray RealtimeHub::columnsOf(const QString& table)
{
    if (auto it = _columns.constFind(table); it != _columns.constEnd())
        return *it;
    const PgResult r = _server.db().exec(
        "select a.attname, t.typname from pg_class c join pg_namespace n on n.oid = c.relnamespace "
        "join pg_attribute a on a.attrelid = c.oid join pg_type t on t.oid = a.atttypid "
        "where n.nspname = 'public' and c.relname = $1 and a.attnum > 0 and not a.attisdropped order by "
        "a.attnum",
        {PgParam{table.toUtf8()}});
    QJsonArray out;
    for (int i = 0; r.ok() && i < r.rows(); ++i)
        out.append(QJsonObject{{"name", r.text(i, 0)}, {"type", r.text(i, 1)}});
    // Only a result with columns is cached, so a failed query is tried again at the next call
    // instead of leaving the table without columns.
    if (!out.isEmpty())
        _columns.insert(table, out);
    return out;
}

// Tests the event and the filter only; the caller has already compared the table. A subscription
// without a filter accepts each row of its event.
bool RealtimeHub::matches(const Subscription& s, const QString& type, const QJsonObject& row)
{
    if (s.event != QLatin1String("*") && s.event != type)
        return false;
    if (s.filterColumn.isEmpty())
        return true;
    // For a DELETE the row holds only the key columns, so a filter on another column finds no
    // value here.
    const QJsonValue v = row.value(s.filterColumn);
    if (s.filterOp == QLatin1String("in")) {
        for (const QString& candidate : s.filterValues) {
            if (compareValues(v, candidate) == 0)
                return true;
        }
        return false;
    }
    const int cmp = compareValues(v, s.filterValues.value(0));
    if (cmp == -2)
        return false;
    if (s.filterOp == QLatin1String("eq"))
        return cmp == 0;
    if (s.filterOp == QLatin1String("neq"))
        return cmp != 0;
    if (s.filterOp == QLatin1String("lt"))
        return cmp < 0;
    if (s.filterOp == QLatin1String("lte"))
        return cmp <= 0;
    if (s.filterOp == QLatin1String("gt"))
        return cmp > 0;
    if (s.filterOp == QLatin1String("gte"))
        return cmp >= 0;
    return false;
}

// Closes the channels whose session the predicate reports as ended, leaving the connection and its
// other channels open. Channels without a session id are not asked about.
void RealtimeHub::closeSessions(const std::function<bool(const QString&)>& ended)
{
    const QList<Connection*> all = _connections;
    for (Connection* c : all) {
        // The loop runs over a copy, so a connection freed by onClosed in the meantime could still
        // be in it; looking it up compares the pointer without following it.
        if (!_connections.contains(c))
            continue;
        const QStringList topics = c->channels.keys();
        for (const QString& topic : topics) {
            const QString session = c->channels.value(topic).caller.sessionId;
            if (!session.isEmpty() && ended(session))
                closeChannel(c, topic, QStringLiteral("Session has ended"));
        }
    }
}

// Turns one database notification into messages for the channels that may see it. SESSION_ENDED
// closes channels; other types are treated as row changes, which need an owner and a published
// table. Per channel the order is owner, token expiry, row content and then filters.
void RealtimeHub::onNotification(const QByteArray& payload)
{
    const QJsonObject n = QJsonDocument::fromJson(payload).object();
    if (n.value("type").toString() == QLatin1String("SESSION_ENDED")) {
        const QString ended = n.value("session_id").toString();
        closeSessions([&](const QString& session) { return session == ended; });
        return;
    }
    const QString table = n.value("table").toString();
    const QString type = n.value("type").toString();
    const QString owner = n.value("user_id").toString();
    if (owner.isEmpty() || !kPublishedTables.contains(table))
        return;
    QJsonObject record = n.value("record").toObject();
    const QJsonObject keys = n.value("keys").toObject();
    // A row marked large has to be read from the table. This waits until a channel of the owner
    // turns up, so changes nobody listens to cost no query.
    bool fetched = !n.value("large").toBool();

    for (Connection* c : std::as_const(_connections)) {
        // The keys are copied because closeChannel below removes channels from the same map.
        const QStringList topics = c->channels.keys();
        for (const QString& topic : topics) {
            auto it = c->channels.find(topic);
            if (it == c->channels.end() || it->subscriptions.isEmpty())
                continue;
            // Changes reach only the owner of the row.
            if (it->caller.userId != owner)
                continue;
            // Expiry is tested at the moment of delivery, so a channel whose token ran out gets no
            // further row and is told why it closes.
            if (tokenExpired(it->caller)) {
                closeChannel(c, topic, QStringLiteral("Token has expired"));
                continue;
            }
            if (!fetched && type != QLatin1String("DELETE")) {
                // Read the row back as its owner, under the row rules.
                HttpReply error;
                // The row is found by its keys through jsonb containment: {"id": 7} matches the
                // row whose id is 7. The table name can be put into the text because it was
                // compared with the published list and is quoted; the keys are bound.
                const PgResult r = _server.runAs(
                    it->caller,
                    QStringLiteral("select to_jsonb(_t)::text from public.") + quoteIdent(table) +
                        QStringLiteral(" as _t where to_jsonb(_t) @> $1::jsonb"),
                    {PgParam{QJsonDocument(keys).toJson(QJsonDocument::Compact)}}, &error);
                if (r.ok() && r.rows() == 1)
                    record = QJsonDocument::fromJson(r.value(0, 0)).object();
                // Set even when the read failed, so there is at most one query per notification.
                // The result serves the remaining channels too, since they all belong to the same
                // owner.
                fetched = true;
            }
            // The row may have been deleted or hidden from its owner since the change, in which
            // case there is nothing to send.
            if (record.isEmpty() && type != QLatin1String("DELETE"))
                continue;
            const QJsonObject& row = type == QLatin1String("DELETE") ? keys : record;
            // One message per channel lists all matching subscriptions, so a row that fits two of
            // them is sent once with two ids.
            QJsonArray ids;
            for (const Subscription& s : std::as_const(it->subscriptions)) {
                if (s.table == table && matches(s, type, row))
                    ids.append(s.id);
            }
            if (ids.isEmpty())
                continue;
            QJsonObject data{{"schema", n.value("schema")},
                             {"table", table},
                             {"commit_timestamp", n.value("commit_timestamp")},
                             {"type", type},
                             {"columns", columnsOf(table)},
                             {"errors", QJsonValue()}};
            // An INSERT carries only record, a DELETE only old_record and an UPDATE both. The old
            // record consists of the keys alone, not of the former values.
            if (type != QLatin1String("DELETE"))
                data.insert("record", record);
            if (type != QLatin1String("INSERT"))
                data.insert("old_record", keys);
            push(c, topic, QStringLiteral("postgres_changes"), QJsonObject{{"ids", ids}, {"data", data}},
                 QJsonValue(), it->joinRef);
        }
    }
}

} // namespace tivomer::clouddev
