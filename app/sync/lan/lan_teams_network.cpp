// The network side of LanTeams: announcements, the peer table, /sync, /join and the invite codes.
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
//
// POST /sync proves knowledge of the team key without sending it, and the sender PC's identity.
// With K the 16 key bytes,
//   A = HKDF-SHA256(K, salt "mirovat lan v1", info "sync auth\n" + team id)
//   E = HKDF-SHA256(K, salt "mirovat lan v1", info "sync rows\n" + team id)
// the request carries the headers X-Mirovat-Time (ms since the epoch), X-Mirovat-Nonce (32 hex
// digits), X-Mirovat-Auth = hex HMAC-SHA256(A, S) and X-Mirovat-Sig = base64 Ed25519 signature
// of S by the sender PC, S = "POST\n/sync\n" time "\n" nonce "\n" body, and the body
// {"team":<id>,"to":<receiver's PC id>,"pc":<sender>,"data":<base64 AES-256-GCM under E of
// {"entries":[rows]}, associated data "sync request\n" team "\n" nonce>}. The sender's key is the
// one an admin bound to its PC in its role row (the creator's: the team's owner key).
// The answer: X-Mirovat-Time, X-Mirovat-Auth and X-Mirovat-Sig over "200\n/sync\n" time "\n"
// request nonce "\n" body, signed by the answering PC; body {"data":<the rows after the merge,
// sealed under E with "sync answer\n" team "\n" request nonce>}. Times are the sender's own
// clock: a request more than the span behind the newest one from that PC, or whose nonce was
// seen, is refused, whatever the receiver's clock says; so is one addressed to another PC.
// A removed PC is answered its removal only. A request under a key a rotation replaced merges
// nothing and is answered the roles and the sender's new key, sealed to its PC.
//
// Joining by code runs CPace over ristretto255 (lan_crypto::cpace) in two requests, so that
// neither a listener nor a fake peer can test codes offline. With sid 16 random bytes,
// G = generator(code, sid, joiner id, admin id) and ya a random scalar:
//   POST /join {"to":<admin id>,"from":<joiner id>,"sid":<b64>,"ya":<b64 ya*G>}
//   -> 200 {"yb":[<b64 yb*G>, one per code open at the admin]}; the admin keeps no state: its
//      scalar is derived from the invite's secret and the message.
//   POST /join/confirm {the same four,"pub":<b64 joiner's Ed25519 key>,"answers":[{"yb","tag"}]}
//      with ISK = SHA-512 of the session and shared point, tag = HMAC-SHA256(ISK, "join joiner\n"
//      to "\n" from "\n" hex pub)
//   -> 200 {"tag":<HMAC-SHA256(ISK, "join admin\n" to "\n" from)>,"data":<AES-256-GCM of the
//      team object under HKDF-SHA256(ISK, salt, "join seal"), associated data "join answer">}.
// Each refused confirmation is a miss of every code open here; a code that reaches the bound is
// withdrawn and the admin told, whoever sent the misses.
//
// 404 carries no body and is the answer to every refusal, so that a prober learns nothing about
// which teams are here; 400 is a body that is not a JSON object of the right shape.

#include "app/i18n/tr.h"
#include "app/platform/error_boundary.h"
#include "app/sync/lan/lan_crypto.h"
#include "app/sync/lan/lan_teams.h"

#include <QJsonDocument>
#include <QNetworkDatagram>
#include <QPointer>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QScopedValueRollback>
#include <cmath>
#include <limits>

using namespace Qt::StringLiterals;

namespace tivomer {

namespace {

const QByteArray kSalt = "mirovat lan v1";
constexpr int kMaxTeamsAnnounced = 256;
constexpr qint64 kMaxDatagramBytes = 65'507;

QByteArray teamKeyBytes(const QString& key)
{
    const QByteArray raw = QByteArray::fromHex(key.toLatin1());
    return raw.size() * 2 == key.size() && !raw.isEmpty() ? raw : key.toUtf8();
}

QByteArray authKey(const QString& key, const QString& teamId)
{
    return lan_crypto::hkdf(teamKeyBytes(key), kSalt, "sync auth\n" + teamId.toUtf8());
}

QByteArray rowsKey(const QString& key, const QString& teamId)
{
    return lan_crypto::hkdf(teamKeyBytes(key), kSalt, "sync rows\n" + teamId.toUtf8());
}

QByteArray authKey(const TeamCalendar& t)
{
    return authKey(t.key, t.id);
}

QByteArray rowsKey(const TeamCalendar& t)
{
    return rowsKey(t.key, t.id);
}

QByteArray compact(const QJsonObject& o)
{
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

std::optional<QJsonObject> parseObject(const QByteArray& bytes)
{
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return std::nullopt;
    return doc.object();
}

std::optional<QByteArray> base64Field(const QJsonObject& o, QLatin1StringView key)
{
    const QJsonValue v = o.value(key);
    if (!v.isString())
        return std::nullopt;
    const auto decoded =
        QByteArray::fromBase64Encoding(v.toString().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    return *decoded;
}

bool isPcId(const QString& text)
{
    static const QRegularExpression pattern(u"^[0-9a-f]{16}$"_s);
    return pattern.match(text).hasMatch();
}

const QHash<QByteArray, QByteArray> kJsonType{{"Content-Type", "application/json; charset=utf-8"}};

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
                    guarded({}, u"team announcement heard"_s, [&] { _onDatagram(d.data(), d.senderAddress()); });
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

// ---- Exchange

bool LanTeams::syncRunning(const QString& peerId, const QString& teamId) const
{
    return _syncsInFlight.contains(peerId + u'/' + teamId);
}

void LanTeams::syncWith(const QString& peerId, const QString& teamId)
{
    if (const auto it = _peers.constFind(peerId); it != _peers.cend())
        _syncWith(*it, teamId);
}

void LanTeams::_syncWith(const LanPeer& peer, const QString& teamId, std::function<void()> done,
                         bool nextPage)
{
    const QString flight = peer.id + u'/' + teamId;
    TeamCalendar* t = team(teamId);
    // A peer paging through an exchange with us carries both directions; a second one would
    // send the same rows again.
    // Of two exchanges paging between the same PCs at once, one gives way (see _serveSync).
    if (!t || (!nextPage && (_syncsInFlight.contains(flight) || _pagedBy(flight))) ||
        (nextPage && _yielding.contains(flight))) {
        if (nextPage)
            _endExchange(peer.id, teamId);
        if (done)
            done();
        return;
    }
    _syncsInFlight.insert(flight);
    const QByteArray nonce = lan_crypto::randomBytes(16).toHex();
    const QByteArray time = QByteArray::number(_clock().msecs());
    const QByteArray aKey = authKey(*t);
    const QByteArray eKey = rowsKey(*t);
    // Only what changed here since the peer last took our rows, and a page of it at most; the
    // peer answers likewise from where we got to in its rows.
    const ExchangeMark mark = _marks.value(flight);
    qint64 sentUpTo = 0;
    bool moreToSend = false;
    const QJsonArray rows = t->rowsAfter(mark.mine == t->generation ? mark.sent : 0, _settings.pageRows,
                                         &sentUpTo, &moreToSend, &peer.id);
    const QJsonObject since{{"gen"_L1, QString::fromLatin1(mark.theirs.toBase64())},
                            {"seq"_L1, double(mark.heard)}};
    const QByteArray generation = t->generation;
    const qsizetype sentRows = rows.size();
    const QByteArray sealed =
        lan_crypto::seal(eKey, compact({{"entries"_L1, rows}, {"since"_L1, since}, {"more"_L1, moreToSend}}),
                         "sync request\n" + teamId.toUtf8() + '\n' + nonce);
    const QByteArray body = compact({{"team"_L1, teamId},
                                     {"to"_L1, peer.id},
                                     {"pc"_L1, _me},
                                     {"data"_L1, QString::fromLatin1(sealed.toBase64())}});
    const QByteArray signedText = "POST\n/sync\n" + time + '\n' + nonce + '\n' + body;
    QHash<QByteArray, QByteArray> headers = kJsonType;
    headers.insert("X-Mirovat-Time", time);
    headers.insert("X-Mirovat-Nonce", nonce);
    headers.insert("X-Mirovat-Auth", lan_crypto::hmacSha256(aKey, signedText).toHex());
    headers.insert("X-Mirovat-Sig", lan_crypto::sign(_signing.secretKey, signedText).toBase64());
    auto* client = new LanHttpClient(_settings.http, this);
    const QString peerId = peer.id;
    client->post(peer.address, peer.port, "/sync", headers, body,
                 [this, client, flight, teamId, peerId, asked = peer, nonce, aKey, eKey, done, generation,
                  sentUpTo, moreToSend, sentRows](const LanHttpResult& r) {
                     client->deleteLater();
                     guarded({}, u"team exchange"_s, [&] {
                         const bool more = _takeAnswer(r, asked, teamId, nonce, aKey, eKey, generation,
                                                       sentUpTo, moreToSend, sentRows);
                         if (!more)
                             _endExchange(peerId, teamId);
                         if (done)
                             done();
                         // A large team goes over in pages, one after the other, in the same exchange.
                         if (more)
                             QTimer::singleShot(0, this, [this, asked, teamId] {
                                 guarded({}, u"team exchange"_s, [&] { _syncWith(asked, teamId, {}, true); });
                             });
                     });
                 });
}

bool LanTeams::_takeAnswer(const LanHttpResult& r, const LanPeer& asked, const QString& teamId,
                           const QByteArray& nonce, const QByteArray& aKey, const QByteArray& eKey,
                           const QByteArray& generation, qint64 sentUpTo, bool moreToSend, qsizetype sentRows)
{
    const QString& peerId = asked.id;
    const QString flight = peerId + u'/' + teamId;
    TeamCalendar* here = team(teamId);
    const auto peerKey = here ? here->memberKey(peerId) : std::nullopt;
    if (!r.ok || r.status != 200 || !here || authKey(*here) != aKey || !peerKey)
        return false;
    const QByteArray answerTime = r.headers.value("x-mirovat-time");
    const QByteArray mac = QByteArray::fromHex(r.headers.value("x-mirovat-auth"));
    const QByteArray sig = QByteArray::fromBase64(r.headers.value("x-mirovat-sig"));
    const QByteArray answered = "200\n/sync\n" + answerTime + '\n' + nonce + '\n' + r.body;
    // The team key and the answering PC's own key: a PC removed since cannot answer for it.
    const bool authentic = lan_crypto::equalInConstantTime(mac, lan_crypto::hmacSha256(aKey, answered)) &&
                           lan_crypto::verify(*peerKey, answered, sig);
    const auto answer = parseObject(r.body);
    const auto data = answer ? base64Field(*answer, "data"_L1) : std::nullopt;
    const auto plain = authentic && data
                           ? lan_crypto::open(eKey, *data, "sync answer\n" + teamId.toUtf8() + '\n' + nonce)
                           : std::nullopt;
    const auto inner = plain ? parseObject(*plain) : std::nullopt;
    if (!inner)
        return false;
    _markProven(asked);
    const QJsonArray got = inner->value("entries"_L1).toArray();
    const auto theirs = base64Field(*inner, "gen"_L1);
    const qint64 upTo = qint64(inner->value("upto"_L1).toDouble());
    const bool moreToGet = inner->value("more"_L1).toBool();
    {
        // More pages follow: the file is written after the last.
        const QScopedValueRollback defer(_deferSaves, _deferSaves || moreToGet || moreToSend);
        _merge(*here, got, false, peerId);
    }
    ExchangeMark& reached = _marks[flight];
    // Nothing either way, yet the digests differed: the next one starts afresh.
    if (sentRows == 0 && got.isEmpty() && !moreToSend && !moreToGet)
        reached = {};
    else
        // The rows the answer brought are marked as the peer's: they are not sent back to it.
        reached = {generation, sentUpTo, theirs.value_or(QByteArray()), upTo};
    TeamCalendar* after = team(teamId);
    if (after && _peers.contains(peerId))
        _peers[peerId].teams.insert(teamId, after->digest());
    return after && (moreToSend || moreToGet);
}

void LanTeams::_endExchange(const QString& peerId, const QString& teamId)
{
    _syncsInFlight.remove(peerId + u'/' + teamId);
    _yielding.remove(peerId + u'/' + teamId);
    if (_savePending)
        _keep();
    _settleJoin(teamId, peerId);
}

void LanTeams::_settleJoin(const QString& teamId, const QString& peerId)
{
    const QString flight = peerId + u'/' + teamId;
    // The rows of a team joined through this peer are all here once no exchange with it pages;
    // what comes afterwards is news.
    if (const auto joined = _justJoined.constFind(teamId);
        joined != _justJoined.cend() && *joined == peerId && !_syncsInFlight.contains(flight) &&
        !_pagedBy(flight))
        _justJoined.remove(teamId);
}

bool LanTeams::_pagedBy(const QString& flight)
{
    const auto it = _pagingPeers.constFind(flight);
    if (it == _pagingPeers.cend())
        return false;
    if (_clock() < *it)
        return true;
    _pagingPeers.remove(flight);
    return false;
}

bool LanTeams::_freshRequest(const QString& pc, qint64 sentAt, const QByteArray& nonce)
{
    // Times are the sender's own: a request is refused when it lies further back than the span
    // behind the newest one taken from that PC, or its nonce was seen within it. The PCs' clocks
    // need not agree, only the sender's own must not run backwards by more than the span.
    const qint64 span = qint64(_settings.maxClockSkewSecs) * 1000;
    auto it = _senderTimes.find(pc);
    if (it == _senderTimes.end()) {
        if (_senderTimes.size() >= 4096)
            _senderTimes.clear();
        it = _senderTimes.insert(pc, {sentAt, {}});
    }
    SenderTime& seen = *it;
    if (sentAt < seen.newest - span || seen.nonces.contains(nonce))
        return false;
    seen.newest = std::max(seen.newest, sentAt);
    for (auto n = seen.nonces.begin(); n != seen.nonces.end();)
        n = n.value() < seen.newest - 2 * span ? seen.nonces.erase(n) : std::next(n);
    seen.nonces.insert(nonce, sentAt);
    return true;
}

bool LanTeams::_freshNonce(const QByteArray& nonce)
{
    const UtcInstant now = _clock();
    const UtcInstant oldest = now.addSecs(-2 * qint64(_settings.maxClockSkewSecs));
    for (auto it = _nonces.begin(); it != _nonces.end();)
        it = it.value() < oldest ? _nonces.erase(it) : std::next(it);
    if (_nonces.contains(nonce))
        return false;
    _nonces.insert(nonce, now);
    return true;
}

LanHttpResponse LanTeams::_serve(const LanHttpRequest& request)
{
    if (request.method != "POST" ||
        (request.path != "/sync" && request.path != "/join" && request.path != "/join/confirm"))
        return LanHttpResponse::of(404);
    if (!parseObject(request.body))
        return LanHttpResponse::of(400);
    if (request.path == "/sync")
        return _serveSync(request);
    return request.path == "/join" ? _serveJoin(request) : _serveJoinConfirm(request);
}

LanHttpResponse LanTeams::_serveSync(const LanHttpRequest& request)
{
    const QJsonObject body = *parseObject(request.body);
    const QJsonValue teamValue = body.value("team"_L1);
    const QJsonValue toValue = body.value("to"_L1);
    const QJsonValue pcValue = body.value("pc"_L1);
    const auto data = base64Field(body, "data"_L1);
    if (!teamValue.isString() || !toValue.isString() || !pcValue.isString() || !data)
        return LanHttpResponse::of(400);
    TeamCalendar* t = team(teamValue.toString());
    if (!t)
        return LanHttpResponse::of(404);
    const QByteArray time = request.headers.value("x-mirovat-time");
    const QByteArray nonce = request.headers.value("x-mirovat-nonce");
    const QByteArray mac = QByteArray::fromHex(request.headers.value("x-mirovat-auth"));
    const QByteArray sig = QByteArray::fromBase64(request.headers.value("x-mirovat-sig"));
    const QByteArray signedText = "POST\n/sync\n" + time + '\n' + nonce + '\n' + request.body;
    if (nonce.size() != 32)
        return LanHttpResponse::of(404);
    // The current key, or one a rotation replaced: a member still on that one gets the new key.
    std::optional<QString> usedKey;
    for (const QString& k : QStringList{t->key} + t->previousKeys)
        if (lan_crypto::equalInConstantTime(mac, lan_crypto::hmacSha256(authKey(k, t->id), signedText))) {
            usedKey = k;
            break;
        }
    if (!usedKey)
        return LanHttpResponse::of(404);
    // The sender must sign with the key an admin bound to its PC; removed PCs still prove who
    // they are, to be told so.
    const QString pc = pcValue.toString();
    const RoleRecord* record = t->roles.find(pc);
    const QByteArray senderKey = record ? record->pub : pc == t->owner ? t->ownerKey : QByteArray();
    if (!lan_crypto::verify(senderKey, signedText, sig))
        return LanHttpResponse::of(404);
    bool number = false;
    const qint64 sentAt = time.toLongLong(&number);
    if (!number || toValue.toString() != _me || !_freshRequest(pc, sentAt, nonce))
        return LanHttpResponse::of(404);
    const QByteArray aKey = authKey(*usedKey, t->id);
    const QByteArray eKey = rowsKey(*usedKey, t->id);
    const auto plain = lan_crypto::open(eKey, *data, "sync request\n" + t->id.toUtf8() + '\n' + nonce);
    const auto inner = plain ? parseObject(*plain) : std::nullopt;
    if (!inner)
        return LanHttpResponse::of(400);
    const QJsonValue entries = inner->value("entries"_L1);
    if (!entries.isUndefined() && !entries.isArray())
        return LanHttpResponse::of(400);
    const QString teamId = t->id;
    QJsonArray answerRows;
    qint64 upTo = 0;
    bool more = false;
    if (roleOf(*t, pc) == TeamRole::removed) {
        // Nothing is taken from it; it hears of its removal and nothing else.
        answerRows.append(t->roleRow(*record));
    } else if (*usedKey != t->key) {
        // Nothing is taken under a key that was replaced; the member gets its sealed new key with
        // the roles, so that it never holds the new key without knowing who was removed.
        for (const auto& [rolePc, r] : t->roles)
            answerRows.append(t->roleRow(r));
        if (const KeyGrant* g = t->grants.find(pc))
            answerRows.append(t->grantRow(*g));
    } else {
        _merge(*t, entries.toArray(), false, pc);
        // The merge may have removed this PC from the team, or the key may have changed.
        t = team(teamId);
        if (!t)
            return LanHttpResponse::of(404);
        const QJsonObject since = inner->value("since"_L1).toObject();
        const auto sinceGen = base64Field(since, "gen"_L1);
        const qint64 from =
            sinceGen && *sinceGen == t->generation ? qint64(since.value("seq"_L1).toDouble()) : 0;
        // Rows that came from the sender, in this request or an earlier one, are not sent back.
        answerRows = t->rowsAfter(std::max<qint64>(0, from), _settings.pageRows, &upTo, &more, &pc);
        // A sender with pages to go comes back at once, and its exchange carries our rows too: one of
        // our own with it meanwhile would send the same rows again. When both page at once, the
        // exchange of the PC with the lower id goes on and the other gives way at its next page.
        const QString flight = pc + u'/' + teamId;
        const bool ours = _syncsInFlight.contains(flight);
        if (ours && _me > pc)
            _yielding.insert(flight);
        if ((more || inner->value("more"_L1).toBool()) && !(ours && _me < pc)) {
            if (_pagingPeers.size() >= 4096)
                _pagingPeers.clear();
            _pagingPeers.insert(
                flight, _clock().addMSecs(_settings.http.answerMillis + _settings.http.answerBodyMillis));
        } else {
            _pagingPeers.remove(flight);
            _settleJoin(teamId, pc);
        }
    }
    const QByteArray answerTime = QByteArray::number(_clock().msecs());
    const QByteArray sealed =
        lan_crypto::seal(eKey,
                         compact({{"entries"_L1, answerRows},
                                  {"gen"_L1, QString::fromLatin1(t->generation.toBase64())},
                                  {"upto"_L1, double(upTo)},
                                  {"more"_L1, more}}),
                         "sync answer\n" + teamId.toUtf8() + '\n' + nonce);
    LanHttpResponse response{.status = 200,
                             .headers = kJsonType,
                             .body = compact({{"data"_L1, QString::fromLatin1(sealed.toBase64())}})};
    const QByteArray answered = "200\n/sync\n" + answerTime + '\n' + nonce + '\n' + response.body;
    response.headers.insert("X-Mirovat-Time", answerTime);
    response.headers.insert("X-Mirovat-Auth", lan_crypto::hmacSha256(aKey, answered).toHex());
    response.headers.insert("X-Mirovat-Sig", lan_crypto::sign(_signing.secretKey, answered).toBase64());
    return response;
}

namespace {

struct JoinFields
{
    QByteArray to;
    QByteArray from;
    QByteArray sid;
    QByteArray ya;
};

// The fields both join messages share; none when one is missing or malformed.
std::optional<JoinFields> joinFields(const QJsonObject& body)
{
    const QJsonValue to = body.value("to"_L1);
    const QJsonValue from = body.value("from"_L1);
    const auto sid = base64Field(body, "sid"_L1);
    const auto ya = base64Field(body, "ya"_L1);
    if (!to.isString() || !from.isString() || !isPcId(from.toString()) || !sid || sid->size() != 16 || !ya ||
        ya->size() != 32)
        return std::nullopt;
    return JoinFields{to.toString().toLatin1(), from.toString().toLatin1(), *sid, *ya};
}

QByteArray joinerConfirmation(const QByteArray& isk, const JoinFields& f, const QByteArray& pub)
{
    return lan_crypto::hmacSha256(isk, "join joiner\n" + f.to + '\n' + f.from + '\n' + pub.toHex());
}

QByteArray adminConfirmation(const QByteArray& isk, const JoinFields& f)
{
    return lan_crypto::hmacSha256(isk, "join admin\n" + f.to + '\n' + f.from);
}

QByteArray joinSealKey(const QByteArray& isk)
{
    return lan_crypto::hkdf(isk, kSalt, "join seal");
}

// The joiner's second message, for the admin's answer to its first; none when it offers no share.
struct JoinConfirmation
{
    QByteArray body;
    QList<QByteArray> keys; // the session key of each share answered
};

std::optional<JoinConfirmation> confirmationOf(const LanHttpResult& r, const JoinFields& f,
                                               const QJsonObject& first, const QByteArray& scalar,
                                               const QByteArray& pub)
{
    const auto answer = r.ok && r.status == 200 ? parseObject(r.body) : std::nullopt;
    if (!answer || !answer->value("yb"_L1).isArray())
        return std::nullopt;
    QJsonArray answers;
    JoinConfirmation out;
    for (const QJsonValue v : answer->value("yb"_L1).toArray()) {
        const auto yb =
            QByteArray::fromBase64Encoding(v.toString().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
        const auto shared = yb ? lan_crypto::cpace::multiply(scalar, *yb) : std::nullopt;
        if (!shared || answers.size() >= 16)
            continue;
        const QByteArray isk = lan_crypto::cpace::sessionKey(f.sid, *shared, f.ya, *yb);
        out.keys.append(isk);
        answers.append(QJsonObject{{"yb"_L1, v.toString()},
                                   {"tag"_L1, QString::fromLatin1(joinerConfirmation(isk, f, pub).toBase64())}});
    }
    if (answers.isEmpty())
        return std::nullopt;
    QJsonObject second = first;
    second.insert("pub"_L1, QString::fromLatin1(pub.toBase64()));
    second.insert("answers"_L1, answers);
    out.body = compact(second);
    return out;
}

// The team in the admin's answer to the confirmation; none unless the admin proved the code.
std::optional<QJsonObject> joinedTeamOf(const LanHttpResult& r, const JoinFields& f,
                                        const QList<QByteArray>& keys)
{
    const auto last = r.ok && r.status == 200 ? parseObject(r.body) : std::nullopt;
    const auto tag = last ? base64Field(*last, "tag"_L1) : std::nullopt;
    const auto data = last ? base64Field(*last, "data"_L1) : std::nullopt;
    if (!tag || !data)
        return std::nullopt;
    // Only an admin that knew the code can confirm; a fake peer's answer opens nothing.
    for (const QByteArray& isk : keys) {
        if (!lan_crypto::equalInConstantTime(*tag, adminConfirmation(isk, f)))
            continue;
        const auto plain = lan_crypto::open(joinSealKey(isk), *data, "join answer");
        return plain ? parseObject(*plain) : std::nullopt;
    }
    return std::nullopt;
}

} // namespace

QList<TeamCalendar*> LanTeams::_inviting()
{
    QList<TeamCalendar*> out;
    for (TeamCalendar* t : _teamList) {
        const auto it = _invites.constFind(t->id);
        if (it == _invites.cend())
            continue;
        if (_clock() > it->expiry) {
            _invites.remove(t->id);
            continue;
        }
        if (isAdmin(*t))
            out.append(t);
    }
    return out;
}

std::optional<QByteArray> LanTeams::_inviteShare(const TeamCalendar& t, const QByteArray& sid,
                                                 const QByteArray& ya, const QByteArray& from,
                                                 QByteArray* scalar) const
{
    const Invite invite = _invites.value(t.id);
    // The admin's share follows from the invite's secret and the joiner's message, so that no
    // state is kept between the two messages of a run.
    const QByteArray yb = lan_crypto::cpace::scalarFrom(lan_crypto::sha512(invite.secret + sid + ya + from));
    const QByteArray g = lan_crypto::cpace::generator(invite.code.toUtf8(), sid, from, _me.toLatin1());
    if (scalar)
        *scalar = yb;
    return lan_crypto::cpace::multiply(yb, g);
}

LanHttpResponse LanTeams::_serveJoin(const LanHttpRequest& request)
{
    const QJsonObject body = *parseObject(request.body);
    const auto f = joinFields(body);
    if (!f)
        return LanHttpResponse::of(400);
    if (f->to != _me.toLatin1())
        return LanHttpResponse::of(404);
    QJsonArray shares;
    for (TeamCalendar* t : _inviting())
        if (const auto share = _inviteShare(*t, f->sid, f->ya, f->from, nullptr))
            shares.append(QString::fromLatin1(share->toBase64()));
    if (shares.isEmpty())
        return LanHttpResponse::of(404);
    return {.status = 200, .headers = kJsonType, .body = compact({{"yb"_L1, shares}})};
}

LanHttpResponse LanTeams::_serveJoinConfirm(const LanHttpRequest& request)
{
    const QJsonObject body = *parseObject(request.body);
    const auto f = joinFields(body);
    const auto pub = base64Field(body, "pub"_L1);
    const QJsonValue answersValue = body.value("answers"_L1);
    if (!f || !pub || pub->size() != 32 || !answersValue.isArray() || answersValue.toArray().size() > 16)
        return LanHttpResponse::of(400);
    QHash<QByteArray, QByteArray> tagOf; // admin share -> the joiner's confirmation for it
    for (const QJsonValue v : answersValue.toArray()) {
        const auto yb = v.isObject() ? base64Field(v.toObject(), "yb"_L1) : std::nullopt;
        const auto tag = v.isObject() ? base64Field(v.toObject(), "tag"_L1) : std::nullopt;
        if (!yb || !tag)
            return LanHttpResponse::of(400);
        tagOf.insert(*yb, *tag);
    }
    if (f->to != _me.toLatin1())
        return LanHttpResponse::of(404);
    const QList<TeamCalendar*> candidates = _inviting();
    for (TeamCalendar* t : candidates) {
        QByteArray scalar;
        const auto share = _inviteShare(*t, f->sid, f->ya, f->from, &scalar);
        const auto tag = share ? tagOf.constFind(*share) : tagOf.cend();
        if (tag == tagOf.cend())
            continue;
        const auto shared = lan_crypto::cpace::multiply(scalar, f->ya);
        if (!shared)
            continue;
        const QByteArray isk = lan_crypto::cpace::sessionKey(f->sid, *shared, f->ya, *share);
        if (!lan_crypto::equalInConstantTime(*tag, joinerConfirmation(isk, *f, *pub)))
            continue;
        // A confirmation played again gets nothing, though its answer would be useless too.
        if (!_freshNonce("join:" + f->sid))
            return LanHttpResponse::of(404);
        const QByteArray sealed = lan_crypto::seal(
            joinSealKey(isk), compact(_joinAnswer(*t, QString::fromLatin1(f->from), *pub)), "join answer");
        return {.status = 200,
                .headers = kJsonType,
                .body = compact({{"tag"_L1, QString::fromLatin1(adminConfirmation(isk, *f).toBase64())},
                                 {"data"_L1, QString::fromLatin1(sealed.toBase64())}})};
    }
    // Every confirmation that fails is one guess at every code open here; the bound is per code,
    // whoever sends, so a prober can end a code but never go on guessing.
    for (TeamCalendar* t : candidates) {
        Invite& invite = _invites[t->id];
        if (++invite.misses < _settings.maxMissesPerCode)
            continue;
        _invites.remove(t->id);
        emit teamChange({t->name, QString(),
                         tivomer::tr(u"초대 번호가 여러 번 틀려서 거뒀어요. 새 번호를 만들어 주세요."_s)});
        _notify();
    }
    return LanHttpResponse::of(404);
}

QJsonObject LanTeams::_joinAnswer(TeamCalendar& t, const QString& joiner, const QByteArray& pub)
{
    _enroll(t, joiner, pub);
    // The rows follow in the exchange after the join, page by page: a large team would not fit.
    QJsonObject answer = t.toJson(false);
    QJsonArray kept;
    for (const QJsonValue row : answer.value("rows"_L1).toArray())
        if (row["kind"_L1] == u"role"_s || row["kind"_L1] == u"member"_s)
            kept.append(row);
    answer.insert("rows"_L1, kept);
    return answer;
}

// ---- Invite codes

std::optional<QString> LanTeams::invite(TeamCalendar& t)
{
    if (!isAdmin(t))
        return std::nullopt;
    quint32 value = 0;
    do {
        const QByteArray raw = lan_crypto::randomBytes(4);
        if (raw.size() != 4)
            return std::nullopt;
        memcpy(&value, raw.constData(), 4);
    } while (value >= 4'294'800'000u); // a multiple of 900000, so every code is as likely
    const QString code = QString::number(100000 + value % 900000);
    const UtcInstant expiry = _clock().addSecs(inviteSeconds);
    const QByteArray secret = lan_crypto::randomBytes(32);
    if (secret.size() != 32)
        return std::nullopt;
    _invites.insert(t.id, {code, expiry, secret, 0});
    if (onInvite)
        onInvite(t, code, expiry);
    _notify();
    return code;
}

std::optional<std::pair<QString, UtcInstant>> LanTeams::activeInvite(const TeamCalendar& t)
{
    const auto it = _invites.constFind(t.id);
    if (it == _invites.cend())
        return std::nullopt;
    if (_clock() > it->expiry) {
        _invites.remove(t.id);
        return std::nullopt;
    }
    return std::pair{it->code, it->expiry};
}

void LanTeams::stopInvite(TeamCalendar& t)
{
    _invites.remove(t.id);
    _notify();
}

// ---- Joining by code

void LanTeams::_askJoin(const LanPeer& peer, const QString& code,
                        std::function<void(std::optional<QJsonObject>)> done)
{
    // The first message: a share of CPace under the code, to be answered by the admin's shares
    // (one per code open there).
    const QByteArray sid = lan_crypto::randomBytes(16);
    const QByteArray scalar = lan_crypto::cpace::randomScalar();
    const QByteArray g = lan_crypto::cpace::generator(code.toUtf8(), sid, _me.toLatin1(), peer.id.toLatin1());
    const auto ya = lan_crypto::cpace::multiply(scalar, g);
    if (sid.size() != 16 || !ya) {
        done(std::nullopt);
        return;
    }
    const JoinFields f{peer.id.toLatin1(), _me.toLatin1(), sid, *ya};
    QJsonObject first{{"to"_L1, peer.id},
                      {"from"_L1, _me},
                      {"sid"_L1, QString::fromLatin1(sid.toBase64())},
                      {"ya"_L1, QString::fromLatin1(ya->toBase64())}};
    auto* client = new LanHttpClient(_settings.http, this);
    QPointer<LanTeams> self(this);
    const QByteArray pub = _signing.publicKey;
    const LanPeer to = peer;
    client->post(
        peer.address, peer.port, "/join", kJsonType, compact(first),
        [self, client, f, first, scalar, pub, to, done](const LanHttpResult& r) {
            client->deleteLater();
            std::optional<JoinConfirmation> next;
            guarded({}, u"team join: the admin's shares"_s,
                    [&] { next = self ? confirmationOf(r, f, first, scalar, pub) : std::nullopt; });
            if (!next) {
                done(std::nullopt);
                return;
            }
            auto* confirm = new LanHttpClient(self->_settings.http, self);
            confirm->post(to.address, to.port, "/join/confirm", kJsonType, next->body,
                          [confirm, f, keys = next->keys, done](const LanHttpResult& r2) {
                              confirm->deleteLater();
                              std::optional<QJsonObject> team;
                              guarded({}, u"team join: the admin's answer"_s,
                                      [&] { team = joinedTeamOf(r2, f, keys); });
                              done(std::move(team));
                          });
        });
}

// One join by code: the cloud first when it is there, then passes over the peers heard so far.
class LanTeams::JoinRun final : public QObject
{
public:
    JoinRun(LanTeams* teams, QString code, std::function<void(std::optional<QString>)> done)
        : QObject(teams), _teams(teams), _code(std::move(code)), _done(std::move(done))
    {}

    void start()
    {
        if (_teams->redeemCode) {
            QPointer<JoinRun> self(this);
            _teams->redeemCode(_code, [self](std::optional<QJsonObject> found, bool failed) {
                if (self)
                    self->_step([&] {
                        if (found && !failed)
                            self->_finish(self->_teams->_addJoined(*found).first);
                        else
                            self->_local();
                    });
            });
            return;
        }
        _local();
    }

private:
    void _local()
    {
        _teams->announce();
        _pass();
    }

    void _pass()
    {
        _queue.clear();
        for (const LanPeer& p : _teams->_peers)
            if (!_asked.contains(p.id))
                _queue.append(p);
        _next();
    }

    void _next()
    {
        if (_queue.isEmpty()) {
            if (++_passes >= _teams->_settings.joinPasses) {
                _finish(
                    _teams->_peers.isEmpty() && !_teams->redeemCode
                        ? tivomer::tr(
                              u"같은 네트워크에서 티보메르을 찾지 못했어요. 같은 와이파이인지, 방화벽에서 허용했는지 확인해 주세요."_s)
                        : tivomer::tr(u"번호가 맞지 않거나 시간이 지났어요. 새 번호를 받아 주세요."_s));
                return;
            }
            QTimer::singleShot(_teams->_settings.joinPassGapMillis, this, [this] { _step([this] { _pass(); }); });
            return;
        }
        const LanPeer peer = _queue.takeFirst();
        _asked.insert(peer.id);
        QPointer<JoinRun> self(this);
        _teams->_askJoin(peer, _code, [self, peer](std::optional<QJsonObject> answer) {
            if (self)
                self->_step([&] { self->_answered(peer, answer); });
        });
    }

    void _answered(const LanPeer& peer, const std::optional<QJsonObject>& answer)
    {
        const QJsonValue teamValue = answer ? answer->value("id"_L1) : QJsonValue();
        if (!teamValue.isString()) {
            _next();
            return;
        }
        auto [error, added] = _teams->_addJoined(*answer);
        if (error || !added) {
            _finish(error);
            return;
        }
        // Its rows follow from that peer, page by page.
        _teams->_justJoined.insert(added->id, peer.id);
        LanPeer listed = peer;
        listed.teams.insert(added->id, QString());
        if (_teams->_peers.contains(peer.id))
            _teams->_peers[peer.id].teams.insert(added->id, QString());
        QPointer<JoinRun> self(this);
        _teams->_syncWith(listed, added->id, [self] {
            if (self)
                self->_step([&] {
                    self->_teams->announce();
                    self->_finish(std::nullopt);
                });
        });
    }

    // Every step runs from the event loop: a failure in one ends the join with a text, not a
    // wait without end.
    void _step(const std::function<void()>& work)
    {
        if (!guarded({}, u"team join"_s, work))
            _finish(tivomer::tr(u"번호가 맞지 않거나 시간이 지났어요. 새 번호를 받아 주세요."_s));
    }

    void _finish(std::optional<QString> error)
    {
        if (_finished)
            return;
        _finished = true;
        auto done = std::move(_done);
        deleteLater();
        if (done)
            done(std::move(error));
    }

    LanTeams* _teams;
    QString _code;
    std::function<void(std::optional<QString>)> _done;
    QSet<QString> _asked;
    QList<LanPeer> _queue;
    int _passes = 0;
    bool _finished = false;
};

void LanTeams::join(const QString& text, std::function<void(std::optional<QString>)> done)
{
    if (const auto token = linkToken(text)) {
        QPointer<LanTeams> self(this);
        peekLink(*token, [self, done](std::optional<QString> error, std::optional<QJsonObject> found) {
            if (!self)
                return;
            done(found ? self->joinFound(*found) : error);
        });
        return;
    }
    QString digits;
    for (QChar c : text)
        if (c >= u'0' && c <= u'9')
            digits += c;
    if (digits.size() != 6) {
        done(tivomer::tr(u"6자리 숫자를 넣어 주세요."_s));
        return;
    }
    (new JoinRun(this, digits, std::move(done)))->start();
}

} // namespace tivomer
