// LanTeams on the local network: the exchange of a team's rows with one peer (POST /sync) and the
// server that answers it and the join (lan_teams_join.cpp).
//
// POST /sync proves knowledge of the team key without sending it, and the sender PC's identity.
// With K the 16 key bytes,
//   A = HKDF-SHA256(K, salt "mirovat lan v1", info "sync auth\n" + team id)
//   E = HKDF-SHA256(K, salt "mirovat lan v1", info "sync rows\n" + team id)
// the request carries the headers X-Mirovat-Time (ms since the epoch), X-Mirovat-Nonce (32 hex
// digits), X-Mirovat-Auth = hex HMAC-SHA256(A, S) and X-Mirovat-Sig = base64 Ed25519 signature
// of S by the sender PC, S = "POST\n/sync\n" time "\n" nonce "\n" body, and the body
// {"team":<id>,"to":<receiver's PC id>,"pc":<sender>,"data":<base64 AES-256-GCM under E of
// {"entries":[rows],"since":{"gen":<b64>,"seq":<n>},"more":<bool>}, associated data
// "sync request\n" team "\n" nonce>}: the sender's rows changed since the receiver last took them
// (one page; more when others follow) and how far it got in the receiver's rows (the receiver's
// generation and change number). The sender's key is the one an admin bound to its PC in its
// role row (the creator's: the team's owner key).
// The answer: X-Mirovat-Time, X-Mirovat-Auth and X-Mirovat-Sig over "200\n/sync\n" time "\n"
// request nonce "\n" body, signed by the answering PC; body {"data":<{"entries":[rows],"gen","upto",
// "more"}: the page of rows after "since", sealed under E with "sync answer\n" team "\n" request
// nonce>}. Neither side sends back rows the other gave it. Times are the sender's own clock: a
// request more than the span behind the newest one from that PC, or whose nonce was seen, is
// refused, whatever the receiver's clock says; so is one addressed to another PC. A removed PC is
// answered its removal only. A request under a key a rotation replaced merges nothing and is
// answered the roles and the sender's new key, sealed to its PC.
//
// 404 carries no body and is the answer to every refusal, so that a prober learns nothing about
// which teams are here; 400 is a body that is not a JSON object of the right shape.

#include "app/platform/error_boundary.h"
#include "app/sync/lan/lan_crypto.h"
#include "app/sync/lan/lan_teams.h"
#include "app/sync/lan/lan_teams_parts.h"

#include <QScopedValueRollback>
#include <QTimer>

using namespace Qt::StringLiterals;

namespace tivomer {

using namespace lan_parts;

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

} // namespace tivomer
