// LanTeams on the local network: opening the sockets, the announcements and the table of peers.
//
// Wire format. Announcements are one UDP datagram of UTF-8 JSON:
//   {"app":"mirovat","me":<PC id>,"name":<host name>,"port":<HTTP port>,"time":<ms, rising>,
//    "tags":[{"tag":<b64>,"digest":<b64>}, one per team and key held]}
// with, per team key, T = HKDF-SHA256(K, salt, "announce tag\n" team id) and D likewise with
// "announce digest\n": tag = HMAC-SHA256(T, "announce\n" me "\n" time "\n" port), first 16
// bytes, and digest = AES-256-GCM under D of the team's digest, associated data "announce
// digest\n" tag. Only key holders can make or check a tag; a receiver takes one only when its
// time is later than the last one checked from that sender. Neither team ids nor digests travel
// in the clear. Peers that showed no checked tag and completed no exchange are kept apart: at
// most maxUnprovenPeers, dropped after a shorter silence, and the first to make room.

#include "app/i18n/tr.h"
#include "app/platform/error_boundary.h"
#include "app/sync/lan/lan_crypto.h"
#include "app/sync/lan/lan_teams.h"
#include "app/sync/lan/lan_teams_parts.h"

#include <QNetworkDatagram>
#include <QRandomGenerator>
#include <cmath>
#include <limits>

using namespace Qt::StringLiterals;

namespace tivomer {

using namespace lan_parts;

namespace {

constexpr int kMaxTeamsAnnounced = 256;
constexpr qint64 kMaxDatagramBytes = 65'507;

} // namespace

// ---- Opening and announcing

quint16 LanTeams::httpPort() const
{
    return _http && _http->isListening() ? _http->port() : 0;
}

void LanTeams::_openNetwork()
{
    bool ok = true;
    QHostAddress bind;
    if (!bind.setAddress(_settings.bindAddress) || bind.protocol() != QAbstractSocket::IPv4Protocol)
        bind = QHostAddress(QHostAddress::AnyIPv4);
    _http = std::make_unique<LanHttpServer>([this](const LanHttpRequest& r) { return _serve(r); },
                                            _settings.http);
    if (!_http->listen(bind, 0)) {
        ok = false;
        _http.reset();
    }
    if (ok) {
        _udp = std::make_unique<QUdpSocket>();
        const QHostAddress udpBind =
            bind == QHostAddress(QHostAddress::AnyIPv4) ? bind : QHostAddress(_settings.broadcastAddress);
        if (!_udp->bind(udpBind, quint16(_settings.udpPort),
                        QAbstractSocket::ShareAddress | QAbstractSocket::ReuseAddressHint)) {
            ok = false;
            _udp.reset();
        } else {
            _udp->setSocketOption(QAbstractSocket::MulticastLoopbackOption, 1);
            connect(_udp.get(), &QUdpSocket::readyRead, this, [this] {
                while (_udp && _udp->hasPendingDatagrams()) {
                    const QNetworkDatagram d = _udp->receiveDatagram(kMaxDatagramBytes);
                    // One datagram that fails to be handled leaves the others to be read.
                    guarded({}, u"team announcement heard"_s,
                            [&] { _onDatagram(d.data(), d.senderAddress()); });
                }
            });
        }
    }
    _networkError =
        ok ? std::nullopt
           : std::optional(tivomer::tr(u"네트워크를 열지 못했어요. 방화벽에서 티보메르을 허용해 주세요."_s));
}

namespace {

struct TagKeys
{
    QByteArray tag;
    QByteArray digest;
};

// The keys of a team key's announcement tags, made once: every datagram heard is checked.
const TagKeys& tagKeys(const QString& key, const QString& teamId)
{
    static QHash<QString, TagKeys> cache;
    const QString name = key + u'/' + teamId;
    if (const auto it = cache.constFind(name); it != cache.cend())
        return *it;
    if (cache.size() > 4096)
        cache.clear();
    const QByteArray k = teamKeyBytes(key);
    return *cache.insert(name, {lan_crypto::hkdf(k, kSalt, "announce tag\n" + teamId.toUtf8()),
                                lan_crypto::hkdf(k, kSalt, "announce digest\n" + teamId.toUtf8())});
}

QByteArray tagOf(const TagKeys& keys, const QString& me, qint64 time, int port)
{
    return lan_crypto::hmacSha256(keys.tag, "announce\n" + me.toLatin1() + '\n' + QByteArray::number(time) +
                                                '\n' + QByteArray::number(port))
        .left(16);
}

} // namespace

QJsonObject LanTeams::announcementTag(const QString& key, const QString& teamId, const QString& me,
                                      qint64 time, int port, const QString& digest)
{
    const TagKeys& keys = tagKeys(key, teamId);
    const QByteArray tag = tagOf(keys, me, time, port);
    const QByteArray sealed = lan_crypto::seal(keys.digest, digest.toUtf8(), "announce digest\n" + tag);
    return {{"tag"_L1, QString::fromLatin1(tag.toBase64())},
            {"digest"_L1, QString::fromLatin1(sealed.toBase64())}};
}

void LanTeams::announce()
{
    if (!_udp || !_http)
        return;
    const int port = _settings.announcedPort > 0 ? _settings.announcedPort : int(_http->port());
    // Later than any announcement before, whatever the clock did: receivers keep only newer ones.
    _lastAnnouncedAt = std::max(_lastAnnouncedAt + 1, _clock().msecs());
    QJsonArray tags;
    for (const TeamCalendar* t : _teamList) {
        // Also under the keys a rotation replaced, so that a member still on one starts the
        // exchange that hands it the new key.
        for (const QString& key : QStringList{t->key} + t->previousKeys)
            if (tags.size() < kMaxTeamsAnnounced)
                tags.append(announcementTag(key, t->id, _me, _lastAnnouncedAt, port, t->digest()));
    }
    const QJsonObject message{{"app"_L1, u"mirovat"_s},
                              {"me"_L1, _me},
                              {"name"_L1, hostName},
                              {"port"_L1, port},
                              {"time"_L1, double(_lastAnnouncedAt)},
                              {"tags"_L1, tags}};
    (void)_udp->writeDatagram(compact(message), QHostAddress(_settings.broadcastAddress),
                              quint16(_settings.udpPort));
}

void LanTeams::_onDatagram(const QByteArray& data, const QHostAddress& from)
{
    if (data.size() > kMaxDatagramBytes)
        return;
    const auto message = parseObject(data);
    if (!message || message->value("app"_L1) != u"mirovat"_s)
        return;
    const QJsonValue meValue = message->value("me"_L1);
    const QJsonValue portValue = message->value("port"_L1);
    const QJsonValue nameValue = message->value("name"_L1);
    const QJsonValue timeValue = message->value("time"_L1);
    const QJsonValue tagsValue = message->value("tags"_L1);
    if (!meValue.isString() || !isPcId(meValue.toString()) || meValue.toString() == _me)
        return;
    if (!portValue.isDouble() || portValue.toDouble() != double(portValue.toInt()) || portValue.toInt() < 1 ||
        portValue.toInt() > 65535)
        return;
    if (!nameValue.isUndefined() && (!nameValue.isString() || nameValue.toString().size() > 256))
        return;
    if (!tagsValue.isUndefined() && !tagsValue.isArray())
        return;
    const double timeNumber = timeValue.isDouble() ? timeValue.toDouble() : 0.0;
    if (!timeValue.isUndefined() &&
        (!timeValue.isDouble() || !(std::abs(timeNumber) < 9.0e15) || timeNumber != std::floor(timeNumber)))
        return;
    const QJsonArray tagList = tagsValue.toArray();
    if (tagList.size() > kMaxTeamsAnnounced)
        return;
    QList<std::pair<QByteArray, QByteArray>> offered;
    for (const QJsonValue v : tagList) {
        const auto tag = v.isObject() ? base64Field(v.toObject(), "tag"_L1) : std::nullopt;
        const auto digest = v.isObject() ? base64Field(v.toObject(), "digest"_L1) : std::nullopt;
        if (!tag || !digest || tag->size() != 16 || digest->size() > 256)
            return;
        offered.append({*tag, *digest});
    }
    QHostAddress address = from;
    if (address.protocol() == QAbstractSocket::IPv6Protocol) {
        bool mapped = false;
        const quint32 v4 = address.toIPv4Address(&mapped);
        if (!mapped)
            return;
        address = QHostAddress(v4);
    }
    const QString id = meValue.toString();
    const int port = portValue.toInt();
    const qint64 time = qint64(timeNumber);
    // Only a holder of a team's key can make its tag, bound to the sender, its port and a time
    // later than the last one heard from it; the team ids and digests never travel in the clear.
    QHash<QString, QString> listed;
    if (!offered.isEmpty() && time > _announcedAt.value(id, std::numeric_limits<qint64>::min())) {
        for (const TeamCalendar* t : _teamList)
            for (const QString& key : QStringList{t->key} + t->previousKeys) {
                const TagKeys& keys = tagKeys(key, t->id);
                const QByteArray expected = tagOf(keys, id, time, port);
                for (const auto& [tag, sealed] : offered) {
                    if (!lan_crypto::equalInConstantTime(tag, expected))
                        continue;
                    if (const auto digest = lan_crypto::open(keys.digest, sealed, "announce digest\n" + tag);
                        digest && digest->size() <= 64 && !listed.contains(t->id))
                        listed.insert(t->id, QString::fromUtf8(*digest));
                }
            }
        if (!listed.isEmpty()) {
            if (_announcedAt.size() >= 4 * _settings.maxPeers)
                _announcedAt.clear();
            _announcedAt.insert(id, time);
        }
    }
    const bool holder = !listed.isEmpty();
    const UtcInstant now = _clock();
    const LanPeer heard{
        .id = id, .address = address, .port = quint16(port), .lastSeen = now, .teams = listed};
    const auto known = _peers.find(id);
    const bool fresh = known == _peers.end();
    // A proven peer is moved only by an announcement that proves itself again.
    if (!fresh && known->proven && !holder && (known->address != address || known->port != heard.port))
        return;
    bool placed = !fresh;
    if (fresh) {
        // Peers that prove nothing make room first, at random, so that a flood of made-up ids
        // cannot keep anyone out for long; key holders and proven peers always get a place.
        qsizetype unproven = 0;
        for (const LanPeer& p : _peers)
            unproven += p.proven ? 0 : 1;
        if ((_peers.size() >= _settings.maxPeers || (!holder && unproven >= _settings.maxUnprovenPeers)) &&
            unproven > 0) {
            qsizetype victim = qsizetype(QRandomGenerator::global()->bounded(quint32(unproven)));
            for (auto it = _peers.begin(); it != _peers.end(); ++it)
                if (!it->proven && victim-- == 0) {
                    _peers.erase(it);
                    break;
                }
        }
        placed = _peers.size() < _settings.maxPeers;
    }
    if (placed) {
        LanPeer& peer = _peers[id];
        const bool proven = peer.proven || holder;
        peer = heard;
        peer.proven = proven;
    }
    if (fresh && placed) {
        if (now > _lastAnswerAt.addMSecs(_settings.answerGapMillis)) {
            _lastAnswerAt = now;
            announce();
        }
        _notify();
    }
    // The exchange goes ahead whether or not the table had room.
    const QList<TeamCalendar*> copy = _teamList;
    for (TeamCalendar* t : copy) {
        const auto digest = listed.constFind(t->id);
        if (digest != listed.cend() && *digest != t->digest() && team(t->id))
            _syncWith(heard, t->id);
    }
}

void LanTeams::_markProven(const LanPeer& peer)
{
    const auto it = _peers.find(peer.id);
    if (it != _peers.end()) {
        if (it->address == peer.address && it->port == peer.port)
            it->proven = true;
        return;
    }
    qsizetype proven = 0;
    for (const LanPeer& p : _peers)
        proven += p.proven ? 1 : 0;
    if (proven >= _settings.maxPeers)
        return;
    if (_peers.size() >= _settings.maxPeers)
        for (auto victim = _peers.begin(); victim != _peers.end(); ++victim)
            if (!victim->proven) {
                _peers.erase(victim);
                break;
            }
    LanPeer& placed = _peers[peer.id];
    placed = peer;
    placed.proven = true;
    _notify();
}

void LanTeams::_dropSilentPeers()
{
    const UtcInstant cutoff = _clock().addMSecs(-_settings.silentMillis);
    const UtcInstant unprovenCutoff = _clock().addMSecs(-_settings.unprovenSilentMillis);
    bool any = false;
    for (auto it = _peers.begin(); it != _peers.end();) {
        if (it->lastSeen < (it->proven ? cutoff : unprovenCutoff)) {
            it = _peers.erase(it);
            any = true;
        } else {
            ++it;
        }
    }
    if (any)
        _notify();
}

QList<LanPeer> LanTeams::peersOf(const QString& teamId) const
{
    QList<LanPeer> out;
    for (const LanPeer& p : _peers)
        if (p.teams.contains(teamId))
            out.append(p);
    return out;
}

} // namespace tivomer
