#pragma once

#include "app/sync/chat/team_chat.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <functional>
#include <memory>

namespace tivomer {

class CloudClient;
class RealtimeChannel;

// The lobby of one team: who of its members has the calendar open, and invitations.
class ChatLobby
{
public:
    using OnInvite = std::function<void(const ChatPeer& from, const QString& channel)>;
    using OnPeers = std::function<void(const QList<ChatPeer>& peers)>;

    virtual ~ChatLobby() = default;
    virtual QCoro::Task<> join(QString teamId, QString myId, QString myName, OnInvite onInvite, OnPeers onPeers,
                               QString teamKey) = 0;
    virtual QCoro::Task<> invite(QString toId, QString channel) = 0;
    virtual QCoro::Task<> setBusy(bool busy) = 0;
    virtual QCoro::Task<> leave() = 0;
};

class SupabaseChatLobby final : public ChatLobby
{
public:
    explicit SupabaseChatLobby(CloudClient& client) : _client(client) {}
    ~SupabaseChatLobby() override;
    SupabaseChatLobby(const SupabaseChatLobby&) = delete;
    SupabaseChatLobby& operator=(const SupabaseChatLobby&) = delete;

    QCoro::Task<> join(QString teamId, QString myId, QString myName, OnInvite onInvite, OnPeers onPeers,
                       QString teamKey) override;
    QCoro::Task<> invite(QString toId, QString channel) override;
    QCoro::Task<> setBusy(bool busy) override;
    QCoro::Task<> leave() override;

    bool subscribed() const { return _subscribed; }
    bool busy() const { return _busy; }

private:
    void _track();
    void _leaveNow();
    // Proves membership to the server with the team's relay token; the lobby and conversations
    // admit only accounts enrolled under the team's current key.
    QCoro::Task<> _enroll();

    CloudClient& _client;
    RealtimeChannel* _channel = nullptr;
    QString _myId;
    QString _myName;
    bool _busy = false;
    bool _subscribed = false;
    QString _teamId;
    QString _token;
    bool _enrolling = false;
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

} // namespace tivomer
