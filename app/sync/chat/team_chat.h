#pragma once

#include "app/sync/chat/chat_transport.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <memory>

namespace tivomer {

class CloudClient;

// A member seen in a lobby or listed by the cloud.
struct ChatPeer
{
    QString id; // the member's chat id
    QString name;
    bool busy = false;
    friend bool operator==(const ChatPeer&, const ChatPeer&) = default;
};

struct ChatMessage
{
    QString from; // the sender's display name
    QString text;
    QDateTime at; // local time of sending
    bool mine = false;
};

// One one-to-one conversation, held only in memory on both sides and dropped when it ends.
// Listeners (the chat window) hear of every change through changed().
class TeamChat final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TeamChat)

public:
    TeamChat(CloudClient& client, QString channel, QString myName, QString peerName, QObject* parent = nullptr);
    // Over another transport (tests, benchmarks).
    TeamChat(std::unique_ptr<ChatTransport> transport, QString channel, QString myName, QString peerName,
             QObject* parent = nullptr);
    ~TeamChat() override;

    QCoro::Task<> open();
    QCoro::Task<> send(QString text);
    // Ends the conversation from this side, once.
    QCoro::Task<> close();

    void setVisible(bool visible);
    bool visible() const { return _visible; }
    bool peerHere() const;
    bool isRead(qsizetype index) const;

    QString channel() const { return _channel; }
    QString peerName() const { return _peerName; }
    QString myName() const { return _myName; }
    const QList<ChatMessage>& messages() const { return _messages; }
    QStringList presenceIds() const { return _presenceIds; }
    QString myPresenceId() const { return _myPresenceId; }
    bool connected() const { return _connected; }
    bool ended() const { return _ended; }
    bool closed() const { return _closed; }
    qint64 received() const { return _received; }
    qint64 reported() const { return _reported; }
    qint64 peerSeen() const { return _peerSeen; }

    // 10 base-36 digits.
    static QString randomId();
    static QString lobbyChannel(const QString& teamId);
    static QString dmChannel(const QString& teamId, const QString& idA, const QString& idB);

signals:
    void changed();

private:
    void _reportRead();
    void _onMessage(const QString& from, const QString& text, const QDateTime& at);

    QString _channel;
    QString _peerName;
    QString _myName;
    std::unique_ptr<ChatTransport> _transport;
    QString _myPresenceId = randomId();
    QList<ChatMessage> _messages;
    QStringList _presenceIds;
    bool _connected = false;
    bool _ended = false;
    bool _closed = false;
    qint64 _received = 0;
    qint64 _reported = 0;
    qint64 _peerSeen = 0;
    bool _visible = true;
};

} // namespace tivomer
