/*
 * Carries one conversation over a realtime channel, turning broadcasts and presence changes into
 * handler calls and sends into broadcasts. Joining drops the channel held before, wires up the new
 * one and subscribes; presence is announced once the subscription stands. The held channel pointer
 * is the shared state: while it is null, sends are dropped silently.
 */
#include "app/sync/chat/chat_transport.h"

#include "app/platform/error_boundary.h"
#include "app/sync/cloud/cloud_client.h"
#include "app/sync/cloud/realtime_client.h"

#include <QJsonObject>

namespace tivomer {

SupabaseChatTransport::~SupabaseChatTransport()
{
    leave();
}

void SupabaseChatTransport::join(const QString& channel, const QString& presenceId, const QString& name,
                                 ChatTransportHandlers handlers)
{
    leave();
    RealtimeChannel* ch = _client.realtime().channel(channel);
    _channel = ch;
    // The channel is also the context object, so this connection ends with it. The handlers are
    // captured by copy because the parameter is gone once join returns.
    QObject::connect(ch, &RealtimeChannel::broadcast, ch, [h = handlers](const QString& event, const QJsonObject& p) {
        guarded({}, QStringLiteral("chat: a message arrived"), [&] {
            if (event == QLatin1String("msg")) {
                QDateTime at = QDateTime::fromString(p.value("at").toString(), Qt::ISODateWithMs);
                // A missing or malformed time falls back to the time of arrival, so the message is
                // still delivered.
                if (!at.isValid())
                    at = QDateTime::currentDateTime();
                if (h.onMessage)
                    h.onMessage(p.value("from").toString(), p.value("text").toString(), at.toLocalTime());
            } else if (event == QLatin1String("end")) {
                if (h.onEnd)
                    h.onEnd();
            } else if (event == QLatin1String("read")) {
                // A count of 3 passes; 2.5 does not, since toInteger gives 0 for it and the
                // comparison fails. A string is refused by isDouble.
                const QJsonValue seen = p.value("seen");
                // Only whole numbers count as a read count.
                if (seen.isDouble() && seen.toDouble() == double(seen.toInteger()) && h.onRead)
                    h.onRead(seen.toInteger());
            }
        });
    });
    QObject::connect(ch, &RealtimeChannel::presenceSync, ch, [ch, h = handlers] {
        guarded({}, QStringLiteral("chat: who is present"), [&] {
            QStringList ids;
            for (const QJsonObject& meta : ch->presenceList()) {
                const QString id = meta.value("id").toString();
                if (!id.isEmpty())
                    ids.append(id);
            }
            // Sorting makes the list independent of the presence order; an id present twice stays
            // in it twice.
            ids.sort();
            if (h.onPresence)
                h.onPresence(ids);
        });
    });
    QObject::connect(ch, &RealtimeChannel::statusChanged, ch,
                     [ch, h = handlers, presenceId, name](RealtimeChannel::Status status, const QString&) {
                         guarded({}, QStringLiteral("chat: the channel's state changed"), [&] {
                             const bool subscribed = status == RealtimeChannel::Status::Subscribed;
                             if (h.onStatus)
                                 h.onStatus(subscribed);
                             // Runs at each report of a subscription, so presence is announced
                             // again after a reconnect.
                             if (subscribed)
                                 ch->track(QJsonObject{{"id", presenceId}, {"name", name}});
                         });
                     });
    // Comes after the connections so that no signal of the subscription is missed.
    ch->subscribe();
}

void SupabaseChatTransport::sendMessage(const QString& from, const QString& text, const QDateTime& atUtc)
{
    if (_channel)
        _channel->sendBroadcast(QStringLiteral("msg"),
                                {{"from", from}, {"text", text}, {"at", atUtc.toUTC().toString(Qt::ISODateWithMs)}});
}

void SupabaseChatTransport::sendEnd(const QString& from)
{
    if (_channel)
        _channel->sendBroadcast(QStringLiteral("end"), {{"from", from}});
}

void SupabaseChatTransport::sendRead(qint64 seen)
{
    if (_channel)
        _channel->sendBroadcast(QStringLiteral("read"), {{"seen", seen}});
}

void SupabaseChatTransport::leave()
{
    RealtimeChannel* ch = _channel;
    // Cleared before the channel is taken down, so a second call finds nothing to leave.
    _channel = nullptr;
    if (!ch)
        return;
    ch->untrack();
    _client.realtime().removeChannel(ch);
}

} // namespace tivomer
