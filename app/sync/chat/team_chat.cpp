/*
 * Holds the state of one conversation: its messages, who is present, and how far each side has
 * read. Transport handlers update that state and emit changed, while local sends are added to the
 * list before they go out. Read receipts are plain counts: each side reports how many messages it
 * has received, and the other matches that number against its own sent ones. Nothing is joined
 * until open is called, and close is final.
 */
#include "app/sync/chat/team_chat.h"

#include <QPointer>
#include <QRandomGenerator>

namespace tivomer {

TeamChat::TeamChat(CloudClient& client, QString channel, QString myName, QString peerName, QObject* parent)
    : TeamChat(std::make_unique<SupabaseChatTransport>(client), std::move(channel), std::move(myName),
               std::move(peerName), parent)
{}

TeamChat::TeamChat(std::unique_ptr<ChatTransport> transport, QString channel, QString myName, QString peerName,
                   QObject* parent)
    : QObject(parent), _channel(std::move(channel)), _peerName(std::move(peerName)), _myName(std::move(myName)),
      _transport(std::move(transport))
{}

TeamChat::~TeamChat() = default;

QString TeamChat::randomId()
{
    static constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    QString id;
    // The bound of 36 gives indexes 0 to 35, which leaves out the string's terminating zero.
    for (int i = 0; i < 10; ++i)
        id.append(QLatin1Char(kDigits[QRandomGenerator::global()->bounded(36)]));
    return id;
}

// Names need no secret: the server lets in only accounts it holds as members of the team.
QString TeamChat::lobbyChannel(const QString& teamId)
{
    return QStringLiteral("lobby:") + teamId;
}

QString TeamChat::dmChannel(const QString& teamId, const QString& idA, const QString& idB)
{
    // Ordering the ids gives both sides the same name: "b7" with "a3" and "a3" with "b7" both end
    // in "a3:b7".
    const bool aFirst = idA < idB;
    return QStringLiteral("dm:") + teamId + QStringLiteral(":") + (aFirst ? idA : idB) + QStringLiteral(":") +
           (aFirst ? idB : idA);
}

QCoro::Task<> TeamChat::open()
{
    // Handlers may be called after the chat is gone; the pointer is then null and they do nothing.
    QPointer<TeamChat> self(this);
    ChatTransportHandlers h;
    h.onMessage = [self](const QString& from, const QString& text, const QDateTime& at) {
        if (self)
            self->_onMessage(from, text, at);
    };
    h.onEnd = [self] {
        if (self && !self->_ended) {
            self->_ended = true;
            emit self->changed();
        }
    };
    h.onRead = [self](qint64 seen) {
        // The count only grows, so a late report of 3 after one of 5 is ignored.
        if (self && seen > self->_peerSeen) {
            self->_peerSeen = seen;
            emit self->changed();
        }
    };
    h.onPresence = [self](const QStringList& ids) {
        if (!self)
            return;
        self->_presenceIds = ids;
        emit self->changed();
    };
    h.onStatus = [self](bool subscribed) {
        if (!self)
            return;
        self->_connected = subscribed;
        emit self->changed();
    };
    _transport->join(_channel, _myPresenceId, _myName, std::move(h));
    co_return;
}

void TeamChat::_onMessage(const QString& from, const QString& text, const QDateTime& at)
{
    // A message that arrives after the peer's end is still taken; only closing on this side stops
    // it.
    if (text.isEmpty() || _closed)
        return;
    _messages.append(ChatMessage{from, text, at.isValid() ? at : QDateTime::currentDateTime(), false});
    ++_received;
    emit changed();
    _reportRead();
}

void TeamChat::_reportRead()
{
    // Waits until the chat is visible and sends nothing twice. If three messages arrive while it
    // is hidden, showing it sends a single report of 3.
    if (!_visible || _closed || _received == _reported)
        return;
    _reported = _received;
    _transport->sendRead(_received);
}

void TeamChat::setVisible(bool visible)
{
    _visible = visible;
    if (visible)
        _reportRead();
}

bool TeamChat::peerHere() const
{
    for (const QString& id : _presenceIds) {
        // Any id but this side's own counts as the peer.
        if (id != _myPresenceId)
            return true;
    }
    return false;
}

bool TeamChat::isRead(qsizetype index) const
{
    if (index < 0 || index >= _messages.size())
        return false;
    if (!_messages[index].mine)
        return true;
    // Counts own messages up to and including this one. With own, peer's, own, index 2 gives k =
    // 2, so it is read once the peer has reported 2.
    qint64 k = 0;
    for (qsizetype i = 0; i <= index; ++i)
        k += _messages[i].mine;
    return _peerSeen >= k;
}

QCoro::Task<> TeamChat::send(QString text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty() || _ended || _closed)
        co_return;
    const QDateTime now = QDateTime::currentDateTimeUtc();
    _messages.append(ChatMessage{_myName, trimmed, now.toLocalTime(), true});
    emit changed();
    _transport->sendMessage(_myName, trimmed, now);
}

QCoro::Task<> TeamChat::close()
{
    if (_closed)
        co_return;
    // Set first, so that messages arriving from here on are ignored and a second close does
    // nothing.
    _closed = true;
    // The end must go out before leave, which gives up the channel. If the peer has already ended,
    // none is sent back.
    if (!_ended)
        _transport->sendEnd(_myName);
    _messages.clear();
    _transport->leave();
    emit changed();
}

} // namespace tivomer
