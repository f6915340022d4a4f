// LanTeams on the local network: invite codes and joining a team by code.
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
// The team object carries the roles and members; the rows follow in the exchange, page by page.
// Each refused confirmation is a miss of every code open here; a code that reaches the bound is
// withdrawn and the admin told, whoever sent the misses. Refusals are 404 without a body.

#include "app/i18n/tr.h"
#include "app/platform/error_boundary.h"
#include "app/sync/lan/lan_crypto.h"
#include "app/sync/lan/lan_teams.h"
#include "app/sync/lan/lan_teams_parts.h"

#include <QPointer>
#include <QTimer>

using namespace Qt::StringLiterals;

namespace tivomer {

using namespace lan_parts;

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
        answers.append(
            QJsonObject{{"yb"_L1, v.toString()},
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
    client->post(peer.address, peer.port, "/join", kJsonType, compact(first),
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
            QTimer::singleShot(_teams->_settings.joinPassGapMillis, this,
                               [this] { _step([this] { _pass(); }); });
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
