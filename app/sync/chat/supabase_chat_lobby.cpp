/*
 * Keeps one team's lobby on a realtime channel: who is present, whether they are busy, and
 * invitations between members. Joining first enrols the account with the server, then opens the
 * channel, and each subscription announces this member's own entry. The busy flag is kept apart
 * from the channel, so it survives leaving and is announced again in the next lobby.
 */
#include "app/sync/chat/supabase_chat_lobby.h"

#include "app/platform/error_boundary.h"
#include "app/sync/cloud/cloud_client.h"
#include "app/sync/cloud/realtime_client.h"
#include "app/sync/cloud/team_cloud.h"

#include <QLoggingCategory>

#include <QJsonObject>
#include <algorithm>

namespace tivomer {

namespace {
Q_LOGGING_CATEGORY(lobbyLog, "tivomer.chat.lobby")
}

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
    _teamId = teamId;
    // Without a team key the token stays empty, and _enroll then returns without asking the
    // server.
    _token = teamKey.isEmpty() ? QString() : team_relay::token(teamId, teamKey);
    // The lobby may be destroyed while enrolment is awaited. This weak pointer lives in the
    // coroutine and can be tested afterwards without touching the object.
    std::weak_ptr<bool> alive = _alive;
    co_await _enroll();
    // The expiry test must come first, because _teamId is a member. A differing team id means that
    // another join took over during the wait, so this one opens no channel.
    if (alive.expired() || _teamId != teamId)
        co_return;
    RealtimeChannel* ch = _client.realtime().channel(TeamChat::lobbyChannel(teamId));
    _channel = ch;
    QObject::connect(ch, &RealtimeChannel::broadcast, ch,
                     [this, onInvite](const QString& event, const QJsonObject& p) {
                         guarded({}, QStringLiteral("chat: an invitation arrived"), [&] {
                             // An invitation is broadcast to the whole lobby, so each member picks
                             // out those addressed to its own id.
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
                // Skips this member's own entry and entries without a string id or a name. A
                // missing busy flag reads as false.
                if (!id.isString() || id.toString() == _myId || name.isEmpty())
                    continue;
                peers.append(ChatPeer{id.toString(), name, meta.value("busy").toBool()});
            }
            // Members of the same name keep their presence order. The comparison goes by character
            // code, so "Zoe" comes before "adam".
            std::stable_sort(peers.begin(), peers.end(),
                             [](const ChatPeer& a, const ChatPeer& b) { return a.name < b.name; });
            if (onPeers)
                onPeers(peers);
        });
    });
    QObject::connect(ch, &RealtimeChannel::statusChanged, ch, [this](RealtimeChannel::Status status, const QString&) {
        guarded({}, QStringLiteral("chat: the lobby's state changed"), [&] {
            // Set before _track, which sends nothing unless this flag is true.
            _subscribed = status == RealtimeChannel::Status::Subscribed;
            if (_subscribed)
                _track();
            // Refused: the account may have signed in since, or the team registered or moved to a
            // new key; enrol again before the channel's own rejoin.
            if (status == RealtimeChannel::Status::ChannelError && !_enrolling)
                guardedTask({}, QStringLiteral("chat: enrolling in a team"), _enroll());
        });
    });
    ch->subscribe();
}

QCoro::Task<> SupabaseChatLobby::_enroll()
{
    // Needs a token and a signed-in session; a call made while another enrolment is out returns at
    // once instead of waiting for it.
    if (_token.isEmpty() || _enrolling || !_client.session())
        co_return;
    std::weak_ptr<bool> alive = _alive;
    _enrolling = true;
    const QString procedure = QStringLiteral("chat_enroll");
    const QJsonObject args{{"p_team", _teamId}, {"p_key", _token}};
    try {
        co_await _client.rpc(procedure, args);
    } catch (const std::exception& e) {
        // A failure is logged and not passed on, so join still goes on to subscribe, and a later
        // channel error can start another attempt.
        qCInfo(lobbyLog) << "not enrolled in the team's chat:" << e.what();
    }
    // The object may have gone during the call, so the flag is reset only if it still exists.
    if (!alive.expired())
        _enrolling = false;
}

void SupabaseChatLobby::_track()
{
    if (_channel && _subscribed)
        _channel->track(QJsonObject{{"id", _myId}, {"name", _myName}, {"busy", _busy}});
}

QCoro::Task<> SupabaseChatLobby::invite(QString toId, QString channel)
{
    // Without a channel the invitation is dropped, and the caller is not told.
    if (_channel)
        _channel->sendBroadcast(QStringLiteral("invite"),
                                {{"to", toId}, {"from", _myId}, {"name", _myName}, {"channel", channel}});
    co_return;
}

QCoro::Task<> SupabaseChatLobby::setBusy(bool busy)
{
    if (busy == _busy)
        co_return;
    // Stored even when no channel is subscribed; the next subscription then announces the new
    // value.
    _busy = busy;
    _track();
}

QCoro::Task<> SupabaseChatLobby::leave()
{
    _leaveNow();
    co_return;
}

// Plain function rather than a coroutine, so that the destructor and the start of join can finish
// leaving before they go on.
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
