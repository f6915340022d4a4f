#include "app/sync/chat/supabase_chat_lobby.h"

#include "app/platform/error_boundary.h"
#include "app/sync/cloud/cloud_client.h"
#include "app/sync/cloud/realtime_client.h"

#include <QJsonObject>
#include <algorithm>

namespace tivomer {

SupabaseChatLobby::~SupabaseChatLobby()
{
    _leaveNow();
}

QCoro::Task<> SupabaseChatLobby::join(QString teamId, QString myId, QString myName, OnInvite onInvite,
                                      OnPeers onPeers, QString teamKey)
{
    _leaveNow();
    _myId = myId;
    _myName = myName;
    RealtimeChannel* ch = _client.realtime().channel(TeamChat::lobbyChannel(teamId, teamKey));
    _channel = ch;
    QObject::connect(ch, &RealtimeChannel::broadcast, ch,
                     [this, onInvite](const QString& event, const QJsonObject& p) {
                         guarded({}, QStringLiteral("chat: an invitation arrived"), [&] {
                             if (event != QLatin1String("invite") || p.value("to").toString() != _myId)
                                 return;
                             const QString from = p.value("from").toString();
                             const QString channel = p.value("channel").toString();
                             if (!from.isEmpty() && !channel.isEmpty() && onInvite)
                                 onInvite(ChatPeer{from, p.value("name").toString(), false}, channel);
                         });
                     });
    QObject::connect(ch, &RealtimeChannel::presenceSync, ch, [this, ch, onPeers] {
        guarded({}, QStringLiteral("chat: who is in the lobby"), [&] {
            QList<ChatPeer> peers;
            for (const QJsonObject& meta : ch->presenceList()) {
                const QJsonValue id = meta.value("id");
                const QString name = meta.value("name").toString();
                if (!id.isString() || id.toString() == _myId || name.isEmpty())
                    continue;
                peers.append(ChatPeer{id.toString(), name, meta.value("busy").toBool()});
            }
            std::stable_sort(peers.begin(), peers.end(),
                             [](const ChatPeer& a, const ChatPeer& b) { return a.name < b.name; });
            if (onPeers)
                onPeers(peers);
        });
    });
    QObject::connect(ch, &RealtimeChannel::statusChanged, ch, [this](RealtimeChannel::Status status, const QString&) {
        guarded({}, QStringLiteral("chat: the lobby's state changed"), [&] {
            _subscribed = status == RealtimeChannel::Status::Subscribed;
            if (_subscribed)
                _track();
        });
    });
    ch->subscribe();
    co_return;
}

void SupabaseChatLobby::_track()
{
    if (_channel && _subscribed)
        _channel->track(QJsonObject{{"id", _myId}, {"name", _myName}, {"busy", _busy}});
}

QCoro::Task<> SupabaseChatLobby::invite(QString toId, QString channel)
{
    if (_channel)
        _channel->sendBroadcast(QStringLiteral("invite"),
                                {{"to", toId}, {"from", _myId}, {"name", _myName}, {"channel", channel}});
    co_return;
}

QCoro::Task<> SupabaseChatLobby::setBusy(bool busy)
{
    if (busy == _busy)
        co_return;
    _busy = busy;
    _track();
}

QCoro::Task<> SupabaseChatLobby::leave()
{
    _leaveNow();
    co_return;
}

void SupabaseChatLobby::_leaveNow()
{
    RealtimeChannel* ch = _channel;
    _channel = nullptr;
    _subscribed = false;
    if (!ch)
        return;
    ch->untrack();
    _client.realtime().removeChannel(ch);
}

} // namespace tivomer
