/*
 * Keeps the teams on this PC and those listed for the account in step. A change of the local team
 * ids, a timer and the app becoming active all lead to syncNow, which lets one loop of passes run
 * at a time. Each pass compares the local ids, the account's rows and _pushed, the ids known to
 * have been on both sides, and then removes, leaves, adopts or uploads. _pushed is saved to a file
 * so that a team left while this was not running can still be told from a new one.
 */
#include "app/sync/lan/account_teams.h"

#include "app/i18n/tr.h"
#include "app/platform/error_boundary.h"
#include "app/sync/lan/lan_crypto.h"
#include "app/sync/lan/lan_teams.h"
#include "app/platform/signal_wait.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QSaveFile>

using namespace Qt::StringLiterals;

namespace tivomer {

namespace {

// The team key sealed to every PC of the account that has a key: {"sealed": {pc: base64}}.
QString sealedKeys(const QString& key, const QHash<QString, QByteArray>& pcs)
{
    QJsonObject sealed;
    for (auto it = pcs.cbegin(); it != pcs.cend(); ++it) {
        // A PC whose box comes back empty is left out, so its team still counts as unsealed in the
        // next pass.
        const QByteArray box = lan_crypto::sealTo(it.value(), key.toLatin1());
        if (!box.isEmpty())
            sealed.insert(it.key(), QString::fromLatin1(box.toBase64()));
    }
    return QString::fromUtf8(QJsonDocument(QJsonObject{{"sealed"_L1, sealed}}).toJson(QJsonDocument::Compact));
}

// Text that is not valid JSON, or has no "sealed" object, gives an empty object, which reads as
// sealed to nobody.
QJsonObject sealsOf(const QString& stored)
{
    return QJsonDocument::fromJson(stored.toUtf8()).object().value("sealed"_L1).toObject();
}

// Exactly 32 digits in lower case; "AB" in upper case would already fail.
bool plainHex32(const QString& s)
{
    if (s.size() != 32)
        return false;
    for (const QChar c : s)
        if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f')))
            return false;
    return true;
}

} // namespace

// ---- The reconcile

AccountTeams::AccountTeams(LanTeams& teams, std::unique_ptr<AccountTeamsApi> api, QObject* parent)
    : QObject(parent), _teams(teams), _api(std::move(api))
{}

AccountTeams::~AccountTeams()
{
    dispose();
}

QString AccountTeams::filePath() const
{
    return QDir(_teams.teamsDir()).filePath(u"account_teams.json"_s);
}

QSet<QString> AccountTeams::_localIds() const
{
    QSet<QString> ids;
    for (const TeamCalendar* t : _teams.teams())
        ids.insert(t->id);
    return ids;
}

QCoro::Task<> AccountTeams::start()
{
    if (!_api || _disposed)
        co_return;
    QFile file(filePath());
    const QJsonObject saved = file.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(file.readAll()).object()
                                                             : QJsonObject();
    // What another account listed says nothing of this one: read as it is, it would take this PC's
    // teams for teams left elsewhere and drop them.
    const QJsonValue savedAccount = saved.value("account"_L1);
    // A file that names no account is accepted as well.
    if (!savedAccount.isString() || savedAccount.toString() == _api->account()) {
        for (const QJsonValue v : saved.value("pushed"_L1).toArray()) {
            // Reading stops at the first entry that is not a string; the ids before it are kept.
            if (!v.isString())
                break;
            _pushed.insert(v.toString());
        }
    }
    // Set before the signal is connected, so the first change is compared with the real starting
    // state.
    _lastLocal = _localIds();
    QPointer<AccountTeams> self(this);
    _connections.append(connect(&_teams, &LanTeams::changed, this, [this] {
        guarded({}, u"account teams: a change of the team list"_s, [this] { _onLan(); });
    }));
    _timer = std::make_unique<QTimer>();
    _timer->setInterval(periodMs);
    connect(_timer.get(), &QTimer::timeout, this, [this] {
        guarded({}, u"account teams: periodic"_s, [this] { guardedTask({}, u"account teams"_s, syncNow()); });
    });
    _timer->start();
    if (qGuiApp)
        _connections.append(connect(qGuiApp, &QGuiApplication::applicationStateChanged, this,
                                    [this](Qt::ApplicationState state) {
                                        guarded({}, u"account teams: resumed"_s, [&] {
                                            if (state == Qt::ApplicationActive)
                                                guardedTask({}, u"account teams"_s, syncNow());
                                        });
                                    }));
    auto first = syncNow();
    co_await std::move(first);
}

void AccountTeams::_onLan()
{
    const QSet<QString> ids = _localIds();
    // The signal can come without a team being added or left; only a different set of ids starts a
    // sync.
    if (ids == _lastLocal)
        return;
    _lastLocal = ids;
    guardedTask({}, u"account teams"_s, syncNow());
}

QCoro::Task<> AccountTeams::syncNow()
{
    if (!_api || _disposed)
        co_return;
    QPointer<AccountTeams> self(this);
    // A call during a pass asks for one more pass and waits for the whole loop to end. Three such
    // calls in one pass still cause a single extra one.
    if (_running) {
        _rerun = true;
        auto ended = awaitSignal(this, &AccountTeams::_loopEnded);
        co_await ended;
        co_return;
    }
    _running = true;
    auto loop = _loop();
    co_await std::move(loop);
    if (!self)
        co_return;
    _running = false;
    emit _loopEnded();
}

QCoro::Task<> AccountTeams::_loop()
{
    QPointer<AccountTeams> self(this);
    do {
        // Cleared before the pass, so a request that arrives while it runs is not lost.
        _rerun = false;
        try {
            auto pass = _sync();
            co_await std::move(pass);
        } catch (const std::exception& e) {
            qDebug("account teams sync failed: %s", e.what());
            // An error ends the loop and drops a requested rerun; a later trigger tries again.
            // Since the exception stops here, syncNow goes on to reset _running and wake its
            // waiters.
            if (self)
                _rerun = false;
            co_return;
        }
    } while (self && _rerun && !_disposed);
}

// The order of the steps matters. A team held here but not listed is new if it is not in _pushed,
// and was left on another PC if it is; a listed team not held here was left here if it is in
// _pushed, and otherwise joined elsewhere.
QCoro::Task<> AccountTeams::_sync()
{
    QPointer<AccountTeams> self(this);
    const QString me = _teams.me();
    // Done before the PCs are read, so that this one can be among them. The flag is set only after
    // success, so a failed call is repeated in the next pass.
    if (!_pcAdded) {
        const QString pub = QString::fromLatin1(_teams.publicKey().toBase64());
        auto add = _api->addPc(me, pub);
        co_await std::move(add);
        if (!self)
            co_return;
        _pcAdded = true;
    }
    auto pcsCall = _api->pcs();
    const QJsonArray pcRows = co_await std::move(pcsCall);
    if (!self)
        co_return;
    QHash<QString, QByteArray> pcs;
    for (const QJsonValue v : pcRows) {
        const QByteArray pub = QByteArray::fromBase64(v["pub"_L1].toString().toLatin1());
        if (v["pc"_L1].isString() && pub.size() == 32)
            pcs.insert(v["pc"_L1].toString(), pub);
    }

    auto listCall = _api->list();
    const QJsonArray rows = co_await std::move(listCall);
    if (!self || _disposed)
        co_return;
    QSet<QString> remote;
    QHash<QString, QJsonObject> byId;
    for (const QJsonValue v : rows) {
        const QJsonValue id = v["team_id"_L1];
        // Checked for all rows before anything is changed: skipping a bad row would make its team
        // look left elsewhere and drop it here.
        if (!id.isString() || !v["key"_L1].isString())
            throw std::runtime_error("an account team row without id or key");
        remote.insert(id.toString());
        byId.insert(id.toString(), v.toObject());
    }
    QSet<QString> local = _localIds();

    // Left on this PC.
    for (const QString& id : QSet<QString>(_pushed)) {
        if (local.contains(id))
            continue;
        if (remote.contains(id)) {
            auto removal = _api->remove(id);
            co_await std::move(removal);
            if (!self)
                co_return;
        }
        _pushed.remove(id);
        // Without this the adopt step below would take the row, read before the removal, as a team
        // joined elsewhere and bring it back.
        remote.remove(id);
    }
    // Left on another PC.
    for (TeamCalendar* t : QList<TeamCalendar*>(_teams.teams())) {
        if (_pushed.contains(t->id) && !remote.contains(t->id)) {
            _pushed.remove(t->id);
            _teams.leave(*t);
        }
    }
    // Joined on another PC: the key is there once that PC sealed it to this one.
    for (const QJsonValue v : rows) {
        const QString id = v["team_id"_L1].toString();
        if (!remote.contains(id))
            continue;
        if (!_teams.team(id)) {
            const QJsonValue mine = sealsOf(v["key"_L1].toString()).value(me);
            const auto plain = mine.isString()
                                   ? lan_crypto::openSealed(_teams._signingKeys(),
                                                            QByteArray::fromBase64(mine.toString().toLatin1()))
                                   : std::nullopt;
            const QString key = plain ? QString::fromLatin1(*plain) : QString();
            if (!plainHex32(key))
                continue; // not sealed to this PC yet: a PC that holds the team will
            const QJsonValue name = v["name"_L1];
            _teams.adopt(v["color"_L1].toInt(0), id, key,
                         name.isString() && !name.toString().isEmpty() ? name.toString() : tivomer::tr(u"팀 달력"_s),
                         v["owner"_L1].toString());
        }
        // Also reached for teams already held here, which are then known to be on both sides. A
        // team without a usable key was skipped above and stays out, or the next pass would take
        // it as left here and remove it from the account.
        _pushed.insert(id);
    }
    // Added here, or held here and not yet sealed to every PC of the account.
    QJsonArray out;
    QStringList outIds;
    const QString now = QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs);
    for (const TeamCalendar* t : _teams.teams()) {
        // With PCs A and B and a key sealed only to A, the team is due, and the new row seals it
        // to both.
        bool due = !_pushed.contains(t->id) || !remote.contains(t->id);
        if (!due) {
            const QJsonObject seals = sealsOf(byId.value(t->id).value("key"_L1).toString());
            for (auto it = pcs.cbegin(); it != pcs.cend() && !due; ++it)
                due = !seals.contains(it.key());
        }
        if (!due)
            continue;
        out.append(QJsonObject{{"team_id"_L1, t->id},
                               {"name"_L1, t->name},
                               {"color"_L1, t->color},
                               {"key"_L1, sealedKeys(t->key, pcs)},
                               {"owner"_L1, t->owner},
                               {"updated_at"_L1, now}});
        outIds.append(t->id);
    }
    if (!out.isEmpty()) {
        auto up = _api->upsert(out);
        co_await std::move(up);
        if (!self)
            co_return;
        // Marked only after the upload succeeded; marked earlier, a failed upload would make the
        // next pass leave the team.
        for (const QString& id : outIds)
            _pushed.insert(id);
    }
    // Takes in the teams adopted or left during this pass, so that _onLan does not count them as a
    // new change.
    _lastLocal = _localIds();
    _write();
}

void AccountTeams::_write() const
{
    QJsonArray list;
    for (const QString& id : _pushed)
        list.append(id);
    QDir().mkpath(_teams.teamsDir());
    // The new content replaces the old file only at commit, so an interrupted write leaves the
    // previous list readable.
    QSaveFile file(filePath());
    if (file.open(QIODevice::WriteOnly)) {
        QJsonObject o{{"pushed"_L1, list}};
        if (const QString account = _api ? _api->account() : QString(); !account.isEmpty())
            o.insert("account"_L1, account);
        file.write(QJsonDocument(o).toJson(QJsonDocument::Compact));
        file.commit();
    }
}

void AccountTeams::dispose()
{
    // Set first, so a pass that is still waiting for the account's list stops before it changes
    // anything. Calling this again does no harm: the connections and the timer are already gone.
    _disposed = true;
    for (const auto& c : _connections)
        disconnect(c);
    _connections.clear();
    _timer.reset();
}

} // namespace tivomer
