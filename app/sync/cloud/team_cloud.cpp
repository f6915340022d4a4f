/*
 * Exchanges the rows of team calendars between PCs through server procedures, sealed under keys
 * derived from the team key. start hooks the relay into LanTeams; from then on a local change, a
 * "changed" broadcast or the period leads to sync, which lets one pass per team run: register a
 * new key, push, ping, pull, merge. _registered, _cursors and the teams' pendingRows carry the
 * state from pass to pass. Invitations and links hand a sealed copy of the team to a newcomer. The
 * sync coroutines look the team up again after waiting, since it may be gone.
 */
#include "app/sync/cloud/team_cloud.h"

#include "app/i18n/tr.h"
#include "app/platform/error_boundary.h"
#include "app/platform/signal_wait.h"
#include "app/sync/cloud/realtime_client.h"
#include "app/sync/lan/lan_crypto.h"
#include "app/sync/lan/lan_teams.h"
#include "app/sync/lan/team_calendar.h"
#include <QSaveFile>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QPointer>
#include <QTimeZone>
#include <algorithm>
#include <sodium.h>
#include <vector>

using namespace Qt::StringLiterals;

namespace tivomer {

namespace {

// Part of every derivation below. Another value would change all tokens, channel names, row ids
// and keys, and rows already on the server could no longer be opened.
const QByteArray kSalt = "mirovat relay v1";

QByteArray keyBytes(const QString& key)
{
    return QByteArray::fromHex(key.toLatin1());
}

QString hexOf(const QByteArray& bytes)
{
    return QString::fromLatin1(bytes.toHex());
}

QByteArray compact(const QJsonObject& o)
{
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

// A procedure's result as an object: a JSON text of one counts too.
std::optional<QJsonObject> objectOf(const QJsonValue& v)
{
    if (v.isObject())
        return v.toObject();
    if (v.isString()) {
        const QJsonDocument doc = QJsonDocument::fromJson(v.toString().toUtf8());
        if (doc.isObject())
            return doc.object();
    }
    return std::nullopt;
}

// Exact length and lower-case digits only: with length 4, 0a1b passes and 0A1B does not.
bool isHex(const QString& s, int length)
{
    if (s.size() != length)
        return false;
    for (const QChar c : s)
        if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f')))
            return false;
    return true;
}

} // namespace

// ---- Derived values

namespace team_relay {

// Each derived value has its own label before the team id. So the server can be given the token
// without learning the rows key, though both come from the same team key.
QString token(const QString& teamId, const QString& key)
{
    return hexOf(lan_crypto::hkdf(keyBytes(key), kSalt, "relay token\n" + teamId.toUtf8()));
}

// PCs with the same team key reach the same name without asking each other, and a new key moves
// them to a new channel.
QString channel(const QString& teamId, const QString& key)
{
    return u"mirovat-"_s + teamId + u'-' +
           hexOf(lan_crypto::hkdf(keyBytes(key), kSalt, "relay channel\n" + teamId.toUtf8(), 12));
}

// Differs from team to team, so the PC's own secret is not sent and one team's value is of no use
// in another.
QString memberSecret(const QString& teamId, const QString& pcSecret)
{
    return hexOf(lan_crypto::hkdf(keyBytes(pcSecret), kSalt, "relay member\n" + teamId.toUtf8()));
}

QByteArray rowsKey(const QString& teamId, const QString& key)
{
    return lan_crypto::hkdf(keyBytes(key), kSalt, "relay rows\n" + teamId.toUtf8());
}

// The same id gives the same result under one key, so a newer version of a row keeps its place on
// the server without the id being shown. Another team key gives other ids.
QString rowId(const QByteArray& rowsKey, const QString& id)
{
    return hexOf(lan_crypto::hmacSha256(rowsKey, "row id\n" + id.toUtf8()));
}

namespace {
// Bound into the seal but not stored in it: sealing and opening must build the same bytes, so a
// row copied to another team or id does not open.
QByteArray rowAad(const QString& teamId, const QString& opaqueId)
{
    return "relay row\n" + teamId.toUtf8() + '\n' + opaqueId.toLatin1();
}
} // namespace

QJsonObject sealRow(const QString& teamId, const QByteArray& rowsKey, const QString& id, const QJsonObject& row,
                    qint64 version)
{
    const QString opaque = rowId(rowsKey, id);
    const QByteArray sealed = lan_crypto::seal(rowsKey, compact(row), rowAad(teamId, opaque));
    if (sealed.isEmpty())
        throw std::runtime_error("a team row could not be sealed");
    // The version travels unsealed as a JSON number. Milliseconds since 1970 are about 1.7e12, far
    // below 2^53, so the double holds them exactly.
    return {{"id"_L1, opaque}, {"data"_L1, QString::fromLatin1(sealed.toBase64())}, {"v"_L1, double(version)}};
}

// Gives nothing for a wrong key, damaged data, content that is no object, or an id that does not
// fit; callers skip such a row.
std::optional<QJsonObject> openRow(const QString& teamId, const QByteArray& rowsKey, const QJsonObject& sealed)
{
    const QString opaque = sealed.value("id"_L1).toString();
    const auto plain = lan_crypto::open(rowsKey, QByteArray::fromBase64(sealed.value("data"_L1).toString().toLatin1()),
                                        rowAad(teamId, opaque));
    if (!plain)
        return std::nullopt;
    const QJsonDocument doc = QJsonDocument::fromJson(*plain);
    if (!doc.isObject())
        return std::nullopt;
    const QJsonObject row = doc.object();
    // A sealed row moved under another row's id is no row.
    const QString inner = row.value("kind"_L1) == u"enroll"_s ? u"enroll:"_s + row.value("pc"_L1).toString()
                                                              : row.value("id"_L1).toString();
    // An enroll row has no id of its own: for pc ab12 the id rebuilt is enroll:ab12, the form
    // _syncSteps seals it under.
    if (rowId(rowsKey, inner) != opaque)
        return std::nullopt;
    return row;
}

// The inviting and the joining PC work out the same keys from the code alone, which is why the
// salt is fixed. A change of salt, limits or algorithm makes the two sides miss each other.
std::optional<InviteKeys> codeKeys(const QString& code)
{
    // sodium_init returns 1 when it has run before, so only a negative value is a failure.
    if (sodium_init() < 0)
        return std::nullopt;
    // Six digits are few: the memory-hard hash makes every guess of a copy of the server's table
    // cost as much as a join does.
    QByteArray salt = lan_crypto::sha256("mirovat team code").left(crypto_pwhash_SALTBYTES);
    QByteArray master(32, '\0');
    const QByteArray password = code.toUtf8();
    // Needs a large block of memory and some time on the calling thread. It fails if the memory
    // cannot be had, and then there are no keys.
    if (crypto_pwhash(reinterpret_cast<unsigned char*>(master.data()), master.size(), password.constData(),
                      password.size(), reinterpret_cast<const unsigned char*>(salt.constData()),
                      crypto_pwhash_OPSLIMIT_INTERACTIVE, crypto_pwhash_MEMLIMIT_INTERACTIVE,
                      crypto_pwhash_ALG_ARGON2ID13) != 0)
        return std::nullopt;
    // The lookup goes to the server to find the invitation; the seal key stays on the PC.
    return InviteKeys{hexOf(lan_crypto::hkdf(master, kSalt, "invite lookup")),
                      lan_crypto::hkdf(master, kSalt, "invite seal")};
}

// No slow hash is needed here: 24 characters out of 62 make about 142 bits, far too many to try.
InviteKeys linkKeys(const QString& token)
{
    const QByteArray secret = token.toUtf8();
    return {hexOf(lan_crypto::hkdf(secret, kSalt, "link lookup")), lan_crypto::hkdf(secret, kSalt, "link seal")};
}

QString sealInvite(const InviteKeys& keys, const QJsonObject& team)
{
    // The lookup is bound into the seal, so an invitation stored under another lookup does not
    // open.
    const QByteArray sealed = lan_crypto::seal(keys.key, compact(team), "team invite\n" + keys.lookup.toLatin1());
    if (sealed.isEmpty())
        throw std::runtime_error("an invitation could not be sealed");
    return QString::fromLatin1(sealed.toBase64());
}

std::optional<QJsonObject> openInvite(const InviteKeys& keys, const QString& data)
{
    const auto plain =
        lan_crypto::open(keys.key, QByteArray::fromBase64(data.toLatin1()), "team invite\n" + keys.lookup.toLatin1());
    if (!plain)
        return std::nullopt;
    const QJsonDocument doc = QJsonDocument::fromJson(*plain);
    return doc.isObject() ? std::optional(doc.object()) : std::nullopt;
}

} // namespace team_relay

// ---- The cloud side

SupabaseTeamCloudApi::SupabaseTeamCloudApi(CloudConfig config)
    : _client(std::make_unique<CloudClient>(std::move(config), nullptr, SyncClock::system(), nullptr, false))
{}

SupabaseTeamCloudApi::~SupabaseTeamCloudApi() = default;

QCoro::Task<QJsonValue> SupabaseTeamCloudApi::rpc(QString name, QJsonObject args)
{
    // The arguments are held by value in the coroutine, so they last until the reply is there.
    auto call = _client->rpc(name, args, timeoutMs);
    co_return co_await std::move(call);
}

void SupabaseTeamCloudApi::listen(const QString& name, std::function<void()> onChanged)
{
    // One subscription per name: a second call changes nothing and its callback is dropped.
    // _syncSteps relies on this when it registers the same key again.
    if (_channels.contains(name))
        return;
    RealtimeChannel* ch = _client->realtime().channel(name);
    // The channel is also the context object, so the callback goes away with it.
    QObject::connect(ch, &RealtimeChannel::broadcast, ch,
                     [onChanged = std::move(onChanged)](const QString& event, const QJsonObject&) {
                         guarded({}, u"team relay: a change heard"_s, [&] {
                             if (event == u"changed"_s)
                                 onChanged();
                         });
                     });
    ch->subscribe();
    _channels.insert(name, ch);
}

void SupabaseTeamCloudApi::ping(const QString& name)
{
    // An unknown name does nothing, and a broadcast that could not be sent is not repeated. Other
    // PCs then get the rows with their next periodic sync.
    if (RealtimeChannel* ch = _channels.value(name))
        ch->sendBroadcast(u"changed"_s, {});
}

// ---- The relay

TeamCloud::TeamCloud(LanTeams& teams, std::unique_ptr<TeamCloudApi> api, QString teamsDir, SyncClock& clock,
                     QObject* parent)
    : QObject(parent), _teams(teams), _api(std::move(api)), _teamsDir(std::move(teamsDir)), _clock(clock),
      _baseUrl(CloudConfig::fromBuild().baseUrl)
{}

TeamCloud::~TeamCloud()
{
    // The teams object is only referenced and may live on, so it must not keep callbacks of an
    // ended relay.
    _teams.onTeamChanged = {};
    _teams.onInvite = {};
    _teams.redeemCode = {};
    _teams.createLink = {};
    _teams.revokeLinks = {};
    _teams.redeemLink = {};
}

QString TeamCloud::cloudFile() const
{
    return QDir(_teamsDir).filePath(u"cloud.json"_s);
}

QString TeamCloud::linkUrl(const QString& token) const
{
    return _baseUrl + u"/storage/v1/object/public/releases/join.html?code="_s + token;
}

QString TeamCloud::newLinkToken()
{
    static const QLatin1StringView alphabet("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789");
    QString token;
    // A round gives 32 bytes for 24 places. Values from 248 up are refused, since 256 is no
    // multiple of 62 and they would favour the first eight letters; if too few remain, another
    // round follows.
    while (token.size() < 24) {
        const QByteArray raw = lan_crypto::randomBytes(32);
        if (raw.isEmpty())
            throw std::runtime_error("no random bytes for a link");
        for (const char c : raw) {
            const auto v = quint8(c);
            if (v < 248 && token.size() < 24) // 248 = 4 * 62: every character as likely
                token.append(QChar(alphabet[v % 62]));
        }
    }
    return token;
}

QCoro::Task<> TeamCloud::start()
{
    QFile file(cloudFile());
    // A missing or unreadable file is no error: without cursors the first pull asks for all rows.
    if (file.open(QIODevice::ReadOnly)) {
        const QJsonObject cursors = QJsonDocument::fromJson(file.readAll()).object().value("cursors"_L1).toObject();
        for (auto it = cursors.begin(); it != cursors.end(); ++it) {
            if (!it.value().isString())
                break;
            _cursors.insert(it.key(), it.value().toString());
        }
    }
    QPointer<TeamCloud> self(this);
    // The callbacks hold a QPointer, so a call after the relay has ended does nothing or reports
    // failure through done.
    _teams.onTeamChanged = [self](TeamCalendar& t) {
        if (self)
            self->_schedule(t.id);
    };
    // Only the id goes into the task. The reference may not last until the task goes on, so
    // _invite looks the team up again.
    _teams.onInvite = [self](TeamCalendar& t, const QString& code, const UtcInstant& expiry) {
        if (self)
            guardedTask({}, u"team relay: invitation"_s, self->_invite(t.id, code, expiry));
    };
    _teams.redeemCode = [self](const QString& code, std::function<void(std::optional<QJsonObject>, bool)> done) {
        if (!self) {
            // The second argument says that the relay could not be asked; with false, no team
            // means that the code fits none.
            done(std::nullopt, true);
            return;
        }
        const auto keys = team_relay::codeKeys(code);
        if (!keys) {
            done(std::nullopt, true);
            return;
        }
        guardedTask({}, u"team relay: redeem"_s, self->_redeem(u"team_redeem"_s, keys->lookup, *keys, std::move(done)));
    };
    _teams.redeemLink = [self](const QString& token, std::function<void(std::optional<QJsonObject>, bool)> done) {
        if (!self) {
            done(std::nullopt, true);
            return;
        }
        const team_relay::InviteKeys keys = team_relay::linkKeys(token);
        guardedTask({}, u"team relay: redeem link"_s,
                    self->_redeem(u"team_link_redeem"_s, keys.lookup, keys, std::move(done)));
    };
    _teams.createLink = [self](TeamCalendar& t, std::function<void(std::optional<QString>)> done) {
        if (!self) {
            done(std::nullopt);
            return;
        }
        guardedTask({}, u"team relay: link"_s, self->_link(t.id, std::move(done)));
    };
    _teams.revokeLinks = [self](TeamCalendar& t, std::function<void()> done) {
        if (!self) {
            done();
            return;
        }
        // The key is copied now, so the links are revoked with the key the team had at the call.
        guardedTask({}, u"team relay: unlink"_s, self->_unlink(t.id, t.key, std::move(done)));
    };
    _started = true;
    auto all = syncAll();
    co_await std::move(all);
    if (!self)
        co_return;
    // Armed only after the first sync, so the period counts from its end.
    _startPeriod();
}

void TeamCloud::_startPeriod()
{
    QPointer<TeamCloud> self(this);
    // The next shot does not wait for the sync it started. If that one is still running, sync
    // marks the team for one more pass and starts no second one beside it.
    _period = _clock.singleShot(periodMs, [self] {
        guarded({}, u"team relay: periodic sync"_s, [&] {
            if (!self)
                return;
            guardedTask({}, u"team relay: periodic sync"_s, self->syncAll());
            // Re-armed from the event loop: the handle of the shot that runs must outlive it.
            QMetaObject::invokeMethod(
                self,
                [self] {
                    guarded({}, u"team relay: timer"_s, [&] {
                        if (self)
                            self->_startPeriod();
                    });
                },
                Qt::QueuedConnection);
        });
    });
}

QCoro::Task<> TeamCloud::syncAll()
{
    // The ids are copied first because the list of teams can change while the passes wait.
    QStringList ids;
    for (const TeamCalendar* t : _teams.teams())
        ids.append(t->id);
    std::vector<QCoro::Task<>> runs;
    // A QCoro task starts when it is called, so the teams are synced side by side; the loop below
    // only waits for them.
    for (const QString& id : ids)
        runs.push_back(sync(id));
    for (QCoro::Task<>& run : runs)
        co_await std::move(run);
}

QCoro::Task<> TeamCloud::sync(QString teamId)
{
    QPointer<TeamCloud> self(this);
    // Two passes over one team would mix up its pending rows and cursor. Callers that arrive
    // during a pass wait for its end and share one further pass: three calls lead to one rerun,
    // not three.
    if (_running.contains(teamId)) {
        _rerun.insert(teamId);
        auto ended = awaitSignal(this, &TeamCloud::_ended, [teamId](const QString& id) { return id == teamId; });
        co_await ended;
        co_return;
    }
    _running.insert(teamId);
    auto run = _sync(teamId);
    co_await std::move(run);
    if (!self)
        co_return;
    // Cleared before the signal and the rerun; otherwise the new sync would take the finished pass
    // for a running one and wait for an end that never comes.
    _running.remove(teamId);
    emit _ended(teamId);
    if (_rerun.remove(teamId))
        guardedTask({}, u"team relay: sync once more"_s, sync(teamId));
}

void TeamCloud::_schedule(const QString& teamId)
{
    QPointer<TeamCloud> self(this);
    // A copy, since the reference may point into the team itself, which can be gone when the timer
    // fires.
    const QString id = teamId;
    _due.insert(id);
    // Each change puts a new timer in place of the last, so a burst of edits leads to one sync,
    // debounceMs after the last of them.
    _debounce.insert(id, std::shared_ptr<ClockTimer>(_clock.singleShot(debounceMs, [self, id] {
                         guarded({}, u"team relay: sync after a change"_s, [&] {
                             if (!self)
                                 return;
                             self->_due.remove(id);
                             guardedTask({}, u"team relay: sync"_s, self->sync(id));
                         });
                     })));
}

QCoro::Task<> TeamCloud::_sync(QString teamId)
{
    if (!_teams.team(teamId))
        co_return;
    QPointer<TeamCloud> self(this);
    // A failed pass ends here with a text for the user, so sync goes on to clear _running, and the
    // next change or period tries again.
    try {
        auto steps = _syncSteps(teamId);
        co_await std::move(steps);
        if (!self)
            co_return;
        _lastSync = UtcInstant::now();
        _error.reset();
    } catch (const std::exception& e) {
        if (!self)
            co_return;
        qDebug("team relay: sync failed: %s", e.what());
        _error = tivomer::tr(u"인터넷으로 맞추지 못했어요. 연결되면 다시 해요."_s);
    }
    emit changed();
}

// A null set stands for all rows. The key is a parameter because rows also go out under the key
// before the present one.
QJsonArray TeamCloud::_rowsOf(const TeamCalendar& t, const QSet<QString>* only, const QString& key) const
{
    const QByteArray rk = team_relay::rowsKey(t.id, key);
    QJsonArray out;
    for (const QJsonValue v : t.rows(only)) {
        const QJsonObject row = v.toObject();
        const QString id = row.value("id"_L1).toString();
        const auto at = rowTime(row.value("modified_at"_L1));
        // The row's modification time becomes its version, so a row without an id or a readable
        // time cannot be sent.
        if (id.isEmpty() || !at)
            continue;
        out.append(team_relay::sealRow(t.id, rk, id, row, at->msecs()));
    }
    return out;
}

QCoro::Task<> TeamCloud::_push(TeamCalendar& t, QString key, QJsonArray rows)
{
    // No rows, no request. The team is read only before the wait, so it may disappear while the
    // call runs.
    if (rows.isEmpty())
        co_return;
    QJsonObject args{{"p_team"_L1, t.id}, {"p_key"_L1, team_relay::token(t.id, key)}, {"p_rows"_L1, rows}};
    const QString name = u"team_push"_s;
    auto call = _rpcAsMember(name, args, t.id);
    co_await std::move(call);
}

QCoro::Task<> TeamCloud::_syncSteps(QString teamId)
{
    QPointer<TeamCloud> self(this);
    TeamCalendar* t = _teams.team(teamId);
    const QString registeredKey = _registered.value(teamId);
    const QString key = t->key;
    // _registered is filled only in this run, so the first pass after a start counts as first, as
    // does a pass after a change of key. Such a pass registers the key and sends all rows.
    const bool first = registeredKey != key;
    // A copy, because edits go on during the waits; ids that are not in it stay pending for a
    // later pass.
    const QSet<QString> snapshot = _teams.pendingRows.value(teamId);

    if (first) {
        if (!registeredKey.isEmpty() && !snapshot.isEmpty()) {
            // The key changed in this run (a member was removed, or a new key was handed to us):
            // what changed goes out under the old key too, so that a member still on it hears it.
            const QJsonArray old = _rowsOf(*t, &snapshot, registeredKey);
            try {
                auto oldPush = _push(*t, registeredKey, old);
                co_await std::move(oldPush);
            } catch (const std::exception&) {
                // The old generation may already be closed; the rows still go out under the new key.
            }
            // The old pointer may dangle after a wait, so the team is fetched again or the pass
            // ends.
            if (!self || !(t = _teams.team(teamId)))
                co_return;
        }
        // The key used in this run comes first, then the first of the stored previous keys. A new
        // team has neither and registers without p_previous.
        const QString previous = !registeredKey.isEmpty()        ? registeredKey
                                 : !t->previousKeys.isEmpty()    ? t->previousKeys.first()
                                                                 : QString();
        QJsonObject args{{"p_team"_L1, teamId},
                         {"p_key"_L1, team_relay::token(teamId, key)},
                         {"p_epoch"_L1, t->epoch}};
        if (!previous.isEmpty())
            args.insert("p_previous"_L1, team_relay::token(teamId, previous));
        const QString name = u"team_register"_s;
        auto reg = _api->rpc(name, args);
        co_await std::move(reg);
        if (!self)
            co_return;
        const QString channel = team_relay::channel(teamId, key);
        // Stands before the push and the pull, so that a change made by others meanwhile can
        // already be heard and schedules another sync.
        _api->listen(channel, [self, teamId] {
            if (self)
                self->_schedule(teamId);
        });
        if (!(t = _teams.team(teamId)))
            co_return;
    }

    // Under a new key every row has another id and another seal, so all of them go out, not only
    // the changed ones.
    QJsonArray rows = _rowsOf(*t, first ? nullptr : &snapshot, key);
    // A PC that joined through the cloud asks an admin to bind its key, so that new team keys
    // reach it after a removal.
    if (first && !t->memberKey(_teams.me()) && _teams.roleOf(*t, _teams.me()) != TeamRole::removed) {
        const QJsonObject enroll{{"kind"_L1, u"enroll"_s},
                                 {"pc"_L1, _teams.me()},
                                 {"pub"_L1, QString::fromLatin1(_teams.publicKey().toBase64())}};
        rows.append(team_relay::sealRow(teamId, team_relay::rowsKey(teamId, key), u"enroll:"_s + _teams.me(),
                                        enroll, UtcInstant::now().msecs()));
    }
    // Kept rather than thrown at once, so that the pull still runs; thrown again at the end so
    // that _sync reports the failure.
    std::exception_ptr pushFailure;
    try {
        auto push = _push(*t, key, rows);
        co_await std::move(push);
    } catch (const std::exception&) {
        // A member whose key was replaced is refused here but may still learn why by pulling.
        pushFailure = std::current_exception();
    }
    if (!self)
        co_return;
    if (!pushFailure) {
        if (auto it = _teams.pendingRows.find(teamId); it != _teams.pendingRows.end()) {
            for (const QString& id : snapshot)
                it->remove(id);
            if (it->isEmpty())
                _teams.pendingRows.erase(it);
        }
        // Noted only after a push that went through. After a failure the next pass registers again
        // and sends everything again.
        _registered.insert(teamId, key);
        // After the push, so that those who hear it find the rows. A pass with nothing to send
        // stays silent; otherwise PCs would answer each other's pings without end.
        if (!rows.isEmpty())
            _api->ping(team_relay::channel(teamId, key));
    }
    auto pull = _pull(teamId);
    co_await std::move(pull);
    if (pushFailure)
        std::rethrow_exception(pushFailure);
}

QString TeamCloud::_cursorKey(const TeamCalendar& t) const
{
    // Epoch 0 gives the bare id, epoch 3 gives id/3. A new epoch thus starts without a cursor and
    // pulls all rows under its new key.
    return t.epoch == 0 ? t.id : t.id + u'/' + QString::number(t.epoch);
}

QCoro::Task<> TeamCloud::_pull(QString teamId)
{
    QPointer<TeamCloud> self(this);
    TeamCalendar* t = _teams.team(teamId);
    if (!t)
        co_return;
    // Key and cursor name are fixed for the whole pull, so pages and cursor belong to one epoch
    // even if the team changes during a wait.
    const QString key = t->key;
    const QString cursorKey = _cursorKey(*t);
    const std::optional<QString> stored =
        _cursors.contains(cursorKey) ? std::optional(_cursors.value(cursorKey)) : std::nullopt;
    std::optional<QString> cursor = stored;
    const QByteArray rk = team_relay::rowsKey(teamId, key);
    // Every page is merged at once: a team that arrives in pages is one arrival, not news.
    QJsonArray plain;
    // Held back until the rows are merged, because the roles that decide about them may come in
    // the same pull.
    QList<std::pair<QString, QByteArray>> enrolls;
    // Ends a pull that never runs out of pages. The cursor reached is still saved, so the next
    // pull goes on from there.
    for (int page = 0; page < 200; ++page) {
        // Stays JSON null without a cursor, or with one that is no date, and then asks for all
        // rows.
        QJsonValue sinceValue;
        if (cursor && page > 0) {
            // Later pages go on exactly where the page before ended.
            sinceValue = *cursor;
        } else if (cursor) {
            // The first page steps back by overlapMs: with one minute, a cursor at 10:05 asks from
            // 10:04. Rows near the cursor come twice, so the merge has to cope with rows it
            // already has.
            QDateTime at = QDateTime::fromString(*cursor, Qt::ISODateWithMs);
            if (!at.isValid())
                at = QDateTime::fromString(*cursor, Qt::ISODate);
            if (at.isValid())
                sinceValue = at.addMSecs(-overlapMs).toUTC().toString(Qt::ISODateWithMs);
        }
        QJsonObject args{{"p_team"_L1, teamId}, {"p_key"_L1, team_relay::token(teamId, key)}, {"p_since"_L1, sinceValue}};
        const QString name = u"team_pull"_s;
        auto call = _rpcAsMember(name, args, teamId);
        const QJsonValue result = co_await std::move(call);
        if (!self)
            co_return;
        const auto body = objectOf(result);
        if (!body)
            throw std::runtime_error("the relay answered no object");
        for (const QJsonValue v : body->value("rows"_L1).toArray()) {
            const auto row = team_relay::openRow(teamId, rk, v.toObject());
            if (!row)
                continue; // not sealed by a key holder: nothing to apply
            if (row->value("kind"_L1) == u"enroll"_s)
                enrolls.append({row->value("pc"_L1).toString(),
                                QByteArray::fromBase64(row->value("pub"_L1).toString().toLatin1())});
            else
                plain.append(*row);
        }
        const QJsonValue next = body->value("cursor"_L1);
        if (next.isString())
            cursor = next.toString();
        // Without a new cursor the next request would repeat this page, so "more" alone is not
        // enough to go on.
        if (!body->value("more"_L1).toBool() || !next.isString())
            break;
    }
    if (!(t = _teams.team(teamId)))
        co_return;
    if (!plain.isEmpty())
        _teams.mergeFromCloud(*t, plain);
    // Fetched once more, since the merge itself can change the teams.
    if (!(t = _teams.team(teamId)))
        co_return;
    // Only an admin binds keys, and only for a well-formed id and a 32-byte key. A PC that already
    // has a key keeps it, so an enroll row cannot replace one, and a removed PC does not get back
    // in.
    for (const auto& [pc, pub] : enrolls)
        if (_teams.isAdmin(*t) && isHex(pc, 16) && pc != _teams.me() && pub.size() == 32 && !t->memberKey(pc) &&
            _teams.roleOf(*t, pc) != TeamRole::removed)
            _teams._enroll(*t, pc, pub);
    // Saved after the merge: if an error comes before this point the old cursor stays, and the
    // same rows are pulled again.
    if (cursor && cursor != stored) {
        _cursors.insert(cursorKey, *cursor);
        _writeCursors();
    }
}

// Adds this PC's id and its secret for the team to the call. A server whose procedure does not
// take these two gets the call without them.
QCoro::Task<QJsonValue> TeamCloud::_rpcAsMember(QString name, QJsonObject args, QString teamId)
{
    QPointer<TeamCloud> self(this);
    const QString me = _teams.me();
    const QString secret = _teams.secret();
    if (!_legacy && !me.isEmpty() && !secret.isEmpty()) {
        QJsonObject withMember = args;
        withMember.insert("p_member"_L1, me);
        withMember.insert("p_secret"_L1, team_relay::memberSecret(teamId, secret));
        try {
            auto call = _api->rpc(name, withMember);
            co_return co_await std::move(call);
        } catch (const CloudError& e) {
            // PGRST202 is PostgREST's answer when no function fits the name and parameters. Other
            // errors are real failures and go to the caller.
            if (e.code != u"PGRST202"_s && !QString::fromUtf8(e.what()).contains(u"PGRST202"_s))
                throw;
        }
        if (!self)
            throw std::runtime_error("the relay has ended");
        // Remembered, so that later calls skip the attempt. The plain call stands after the catch
        // block because C++ allows no co_await inside one.
        _legacy = true;
    }
    auto plain = _api->rpc(name, args);
    co_return co_await std::move(plain);
}

QCoro::Task<> TeamCloud::_invite(QString teamId, QString code, UtcInstant expiry)
{
    QPointer<TeamCloud> self(this);
    try {
        // The sync comes first so that the key is registered and the rows are on the server before
        // anyone can use the code.
        auto first = sync(teamId);
        co_await std::move(first);
        TeamCalendar* t = self ? _teams.team(teamId) : nullptr;
        if (!t)
            co_return;
        const auto keys = team_relay::codeKeys(code);
        if (!keys)
            co_return;
        // Rounded up so that the invitation does not end before the code: 4 min 30 s left gives 4
        // + 1 = 5. The clamp below keeps it between 1 and 15, so 20 minutes become 15.
        const qint64 minutes = (expiry.msecs() - UtcInstant::now().msecs()) / 60'000 + 1;
        QJsonObject args{{"p_team"_L1, teamId},
                         {"p_key"_L1, team_relay::token(teamId, t->key)},
                         {"p_code"_L1, keys->lookup},
                         {"p_data"_L1, team_relay::sealInvite(*keys, _teamForJoin(*t))},
                         {"p_minutes"_L1, int(std::clamp<qint64>(minutes, 1, 15))}};
        const QString name = u"team_invite"_s;
        auto call = _api->rpc(name, args);
        co_await std::move(call);
    } catch (const std::exception& e) {
        // Without the cloud the code still works on the local network.
        qDebug("team relay: invitation not published: %s", e.what());
    }
}

// Serves codes and links alike. Only the lookup is sent; the sealed team that comes back is opened
// here with the key. Every path calls done once.
QCoro::Task<> TeamCloud::_redeem(QString name, QString lookup, team_relay::InviteKeys keys,
                                 std::function<void(std::optional<QJsonObject>, bool)> done)
{
    QPointer<TeamCloud> self(this);
    QJsonValue result;
    try {
        const QString param = name == u"team_redeem"_s ? u"p_code"_s : u"p_token"_s;
        QJsonObject args{{param, lookup}};
        auto call = _api->rpc(name, args);
        result = co_await std::move(call);
    } catch (const std::exception& e) {
        qDebug("team relay: redeem failed: %s", e.what());
        done(std::nullopt, true);
        co_return;
    }
    if (result.isNull() || result.isUndefined() || !result.isString()) {
        // Null is a proper answer, no such code or link, and gives false; a value of another type
        // counts as a failed request and gives true.
        done(std::nullopt, !(result.isNull() || result.isUndefined()));
        co_return;
    }
    // A team that cannot be opened with the code was not sealed by its admin: no team.
    done(team_relay::openInvite(keys, result.toString()), false);
}

// Only role and member rows go into the invitation, which keeps it small. The newcomer's first
// pull has no cursor and asks for the rest.
QJsonObject TeamCloud::_teamForJoin(const TeamCalendar& t)
{
    QJsonObject answer = t.toJson(false);
    QJsonArray kept;
    for (const QJsonValue row : answer.value("rows"_L1).toArray())
        if (row["kind"_L1] == u"role"_s || row["kind"_L1] == u"member"_s)
            kept.append(row);
    answer.insert("rows"_L1, kept);
    return answer;
}

QCoro::Task<> TeamCloud::_link(QString teamId, std::function<void(std::optional<QString>)> done)
{
    QPointer<TeamCloud> self(this);
    std::optional<QString> url;
    try {
        const QString token = newLinkToken();
        auto first = sync(teamId);
        co_await std::move(first);
        TeamCalendar* t = self ? _teams.team(teamId) : nullptr;
        if (t) {
            const team_relay::InviteKeys keys = team_relay::linkKeys(token);
            QJsonObject args{{"p_team"_L1, teamId},
                             {"p_key"_L1, team_relay::token(teamId, t->key)},
                             {"p_token"_L1, keys.lookup},
                             {"p_data"_L1, team_relay::sealInvite(keys, _teamForJoin(*t))},
                             {"p_days"_L1, 7}};
            const QString name = u"team_link_create"_s;
            auto call = _api->rpc(name, args);
            co_await std::move(call);
            // The address is set only after the server has taken the invitation, so a link that is
            // handed out has something behind it.
            if (self)
                url = linkUrl(token);
        }
    } catch (const std::exception& e) {
        qDebug("team relay: no link: %s", e.what());
    }
    // Reached after success and failure alike, so the caller gets an answer; an empty one means
    // that there is no link.
    done(url);
}

QCoro::Task<> TeamCloud::_unlink(QString teamId, QString key, std::function<void()> done)
{
    try {
        QJsonObject args{{"p_team"_L1, teamId}, {"p_key"_L1, team_relay::token(teamId, key)}};
        const QString name = u"team_link_revoke"_s;
        auto call = _api->rpc(name, args);
        co_await std::move(call);
    } catch (const std::exception& e) {
        qDebug("team relay: link not revoked: %s", e.what());
    }
    // Called after a failure too, so it tells the caller that the attempt is over, not that the
    // links are gone.
    done();
}

void TeamCloud::_writeCursors() const
{
    QJsonObject cursors;
    for (auto it = _cursors.cbegin(); it != _cursors.cend(); ++it)
        cursors.insert(it.key(), it.value());
    QDir().mkpath(_teamsDir);
    // QSaveFile writes beside the old file and replaces it on commit, so a crash leaves the old
    // cursors. If writing fails, the next start only pulls some rows again.
    QSaveFile file(cloudFile());
    if (file.open(QIODevice::WriteOnly)) {
        file.write(compact({{"cursors"_L1, cursors}}));
        file.commit();
    }
}

} // namespace tivomer
