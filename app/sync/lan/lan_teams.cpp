#include "app/sync/lan/lan_teams.h"

#include "app/i18n/tr.h"
#include "app/platform/error_boundary.h"
#include "app/platform/secure_secret_store.h"
#include "app/sync/lan/lan_crypto.h"
#include "common/atomic_file.h"
#include "common/uuid.h"

#ifdef Q_OS_WIN
#include "app/sync/lan/win32/lan_win32.h"
#endif

#include <QDir>
#include <QFile>
#include <QHostInfo>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QPointer>
#include <QRegularExpression>
#include <algorithm>

using namespace Qt::StringLiterals;

namespace tivomer {

namespace {

bool isPlainHex32(const QString& text)
{
    static const QRegularExpression pattern(u"^[0-9a-f]{32}$"_s);
    return pattern.match(text).hasMatch();
}

QString shortDate(const QDate& day)
{
    return QString::number(day.month()) + u'/' + QString::number(day.day());
}

Q_LOGGING_CATEGORY(lanKeys, "tivomer.lan.keys")

const UtcInstant kPlaceholderTime = UtcInstant::fromMSecs(946'684'800'000); // 2000-01-01T00:00:00Z

} // namespace

SecretProtector SecretProtector::forPlatform()
{
#ifdef Q_OS_WIN
    return {[](const QString& plain) {
                const auto sealed = win32::protectForUser(plain.toStdString());
                // Unprotected rather than lost: the key stays usable, and the next save tries again.
                return sealed ? QString::fromStdString(*sealed) : plain;
            },
            [](const QString& stored) -> std::optional<QString> {
                const auto plain = win32::unprotectForUser(stored.toStdString());
                return plain ? std::optional(QString::fromStdString(*plain)) : std::nullopt;
            }};
#else
    // The file is the owner's alone; there is no per-user data protection to wrap it in.
    return {[](const QString& plain) { return plain; },
            [](const QString& stored) -> std::optional<QString> { return stored; }};
#endif
}

LanTeams::LanTeams(QString teamsDir, LanSettings settings, Clock clock, QObject* parent)
    : RemoteCalendar(parent), hostName(QHostInfo::localHostName()), _teamsDir(std::move(teamsDir)),
      _settings(std::move(settings)),
      _clock(clock ? std::move(clock) : Clock([] { return UtcInstant::now(); })),
      _protector(SecretProtector::forPlatform()), _lastAnswerAt(kPlaceholderTime)
{
    connect(&_announceTimer, &QTimer::timeout, this, [this] {
        _dropSilentPeers();
        announce();
    });
    connect(&_touchTimer, &QTimer::timeout, this, [this] {
        const QList<TeamCalendar*> copy = _teamList;
        for (TeamCalendar* t : copy)
            if (_teamList.contains(t))
                _touchSelf(*t);
    });
}

LanTeams::~LanTeams() = default;

QString LanTeams::filePath() const
{
    return QDir(_teamsDir).filePath(u"teams.json"_s);
}

TeamCalendar* LanTeams::team(const QString& id) const
{
    for (TeamCalendar* t : _teamList)
        if (t->id == id)
            return t;
    return nullptr;
}

QString LanTeams::_hex(int bytes) const
{
    QByteArray raw = lan_crypto::randomBytes(bytes);
    // No secure bytes means no identity or key worth making.
    if (raw.size() != bytes)
        qFatal("the secure random source failed");
    return QString::fromLatin1(raw.toHex());
}

UtcInstant LanTeams::_after(const std::optional<UtcInstant>& previous) const
{
    const UtcInstant now = _clock();
    if (previous && !(now > *previous))
        return previous->addMSecs(1);
    return now;
}

// ---- File

void LanTeams::_load()
{
    QFile file(filePath());
    if (!file.open(QIODevice::ReadOnly))
        return;
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll());
    if (!doc.isObject()) {
        // Kept aside so that the next save does not destroy what a person may still recover.
        QFile::remove(filePath() + u".unreadable"_s);
        (void)QFile::copy(filePath(), filePath() + u".unreadable"_s);
        return;
    }
    const QJsonObject root = doc.object();
    const auto text = [&root](QLatin1StringView k) { return root.value(k).toString(); };
    _me = text("me"_L1);
    _fileHoldsSecrets = !text("secret"_L1).isEmpty() || !text("signing"_L1).isEmpty();
    const QString storedSecret = text("secret"_L1);
    _secret = storedSecret.isEmpty() || isPlainHex32(storedSecret)
                  ? storedSecret
                  : _protector.unprotect(storedSecret).value_or(QString());
    const QString storedSigning = text("signing"_L1);
    const QByteArray signingSecret =
        QByteArray::fromBase64(_protector.unprotect(storedSigning).value_or(QString()).toLatin1());
    // libsodium's secret key holds the public key in its second half.
    if (signingSecret.size() == 64)
        _signing = {signingSecret, signingSecret.right(32)};
    _myName = text("myName"_L1);
    const QJsonValue target_ = root.value("target"_L1);
    _target = target_.isString() ? std::optional<QString>(target_.toString()) : std::nullopt;
    for (const QJsonValue v : root.value("teams"_L1).toArray()) {
        if (!v.isObject())
            continue;
        QJsonObject object = v.toObject();
        if (!object.contains("key"_L1)) {
            // Its key is in the credential store; without one the team cannot be read.
            if (_store)
                _keyless.append(object);
            else
                _unreadableTeams.append(v);
            continue;
        }
        _fileHoldsSecrets = true;
        const QString storedKey = object.value("key"_L1).toString();
        if (!isPlainHex32(storedKey)) {
            const auto plain = _protector.unprotect(storedKey);
            // A key that cannot be unprotected here (another user's file) leaves the team out of
            // this run, and in the file as it was.
            if (!plain) {
                _unreadableTeams.append(v);
                continue;
            }
            object.insert("key"_L1, *plain);
        }
        QStringList previous;
        for (const QJsonValue k : object.value("previousKeys"_L1).toArray())
            if (const auto plain = isPlainHex32(k.toString()) ? std::optional(k.toString())
                                                              : _protector.unprotect(k.toString()))
                previous.append(*plain);
        auto t = TeamCalendar::fromJson(object);
        if (!t || team(t->id))
            continue;
        t->previousKeys = previous;
        t->renumber();
        _owned.push_back(std::make_unique<TeamCalendar>(std::move(*t)));
        _teamList.append(_owned.back().get());
    }
}

void LanTeams::_keep()
{
    // Before the store answered, the teams in memory are not yet all of the file's.
    if (_loading)
        return;
    QString error;
    if (!_save(&error))
        emit notSaved(error);
}

bool LanTeams::_save(QString* error)
{
    if (_loading)
        return false;
    if (_store && !_storeUnread && !_pushing && _secretsText() != _storedSecrets &&
        _secretsText() != _refusedSecrets)
        guardedTask({}, QStringLiteral("team keys to the credential store"), _pushSecrets());
    if (!QDir().mkpath(_teamsDir)) {
        if (error)
            *error = QStringLiteral("the folder %1 could not be made").arg(_teamsDir);
        return false;
    }
    const bool withSecrets = secretsInFile();
    QJsonArray list;
    for (const TeamCalendar* t : _teamList) {
        QJsonObject object = t->toJson();
        object.remove("key"_L1);
        if (withSecrets) {
            object.insert("key"_L1, _protector.protect(t->key));
            QJsonArray previous;
            for (const QString& k : t->previousKeys)
                previous.append(_protector.protect(k));
            if (!previous.isEmpty())
                object.insert("previousKeys"_L1, previous);
        }
        list.append(object);
    }
    for (const QJsonValue& kept : _unreadableTeams)
        list.append(kept);
    QJsonObject root{{"me"_L1, _me},
                     {"myName"_L1, _myName},
                     {"target"_L1, _target ? QJsonValue(*_target) : QJsonValue(QJsonValue::Null)},
                     {"teams"_L1, list}};
    if (withSecrets) {
        root.insert("secret"_L1, _protector.protect(_secret));
        root.insert("signing"_L1, _protector.protect(QString::fromLatin1(_signing.secretKey.toBase64())));
    }
    // The state in memory stays on failure; the next change writes it all again.
    return writeFileAtomically(filePath(), QJsonDocument(root).toJson(QJsonDocument::Compact), error,
                               FileAccess::Private);
}

// ---- Start and pipelines

void LanTeams::start()
{
    if (!_store) {
        _load();
        _finishStart();
        return;
    }
    _loading = true;
    guardedTask({}, QStringLiteral("team calendars start"), _startWithStore());
}

QCoro::Task<> LanTeams::_startWithStore()
{
    QPointer<LanTeams> self(this);
    _load();
    if (!_me.isEmpty()) {
        const QString key = secretStoreKey();
        const SecretRead read = co_await _store->read(key);
        if (!self)
            co_return;
        if (!read.error.isEmpty()) {
            _storeUnread = true;
            qCWarning(lanKeys).noquote() << "The credential store could not be read (" + read.error +
                                                "); the keys it holds are missing in this run and new ones "
                                                "are kept for this run only.";
        }
        if (read.secret)
            _takeStoredSecrets(*read.secret);
    }
    for (const QJsonValue& v : std::as_const(_keyless))
        _unreadableTeams.append(v);
    if (!_keyless.isEmpty())
        qCWarning(lanKeys) << _keyless.size()
                           << "team(s) of teams.json have no key in the credential store; they stay in the "
                              "file, unread.";
    _keyless = {};
    _loading = false;
    _finishStart();
}

void LanTeams::_takeStoredSecrets(const QString& stored)
{
    const QJsonObject root = QJsonDocument::fromJson(stored.toUtf8()).object();
    // What the file still holds is newer: the store took it once the file was written.
    if (_secret.isEmpty())
        _secret = root.value("secret"_L1).toString();
    if (_signing.secretKey.isEmpty()) {
        const QByteArray signingSecret =
            QByteArray::fromBase64(root.value("signing"_L1).toString().toLatin1());
        if (signingSecret.size() == 64)
            _signing = {signingSecret, signingSecret.right(32)};
    }
    const QJsonObject keys = root.value("teams"_L1).toObject();
    QJsonArray still;
    for (const QJsonValue v : std::as_const(_keyless)) {
        QJsonObject object = v.toObject();
        const QJsonObject held = keys.value(object.value("id"_L1).toString()).toObject();
        if (!held.value("key"_L1).isString()) {
            still.append(v);
            continue;
        }
        object.insert("key"_L1, held.value("key"_L1));
        auto t = TeamCalendar::fromJson(object);
        if (!t || team(t->id))
            continue;
        for (const QJsonValue k : held.value("previousKeys"_L1).toArray())
            t->previousKeys.append(k.toString());
        t->renumber();
        _owned.push_back(std::make_unique<TeamCalendar>(std::move(*t)));
        _teamList.append(_owned.back().get());
    }
    _keyless = still;
    for (auto it = keys.begin(); it != keys.end(); ++it)
        if (!team(it.key()))
            _otherStoredKeys.insert(it.key(), it.value());
    // Secrets still in the file are written to the store again before the file lets them go.
    if (!_fileHoldsSecrets)
        _storedSecrets = _secretsText();
}

QString LanTeams::_secretsText() const
{
    QJsonObject keys = _otherStoredKeys;
    for (const TeamCalendar* t : _teamList)
        keys.insert(t->id, QJsonObject{{"key"_L1, t->key},
                                       {"previousKeys"_L1, QJsonArray::fromStringList(t->previousKeys)}});
    const QJsonObject root{{"secret"_L1, _secret},
                           {"signing"_L1, QString::fromLatin1(_signing.secretKey.toBase64())},
                           {"teams"_L1, keys}};
    return QString::fromUtf8(QJsonDocument(root).toJson(QJsonDocument::Compact));
}

QCoro::Task<> LanTeams::_pushSecrets()
{
    QPointer<LanTeams> self(this);
    _pushing = true;
    const QString text = _secretsText();
    const QString key = secretStoreKey();
    const SecretWrite written = co_await _store->write(key, text);
    if (!self)
        co_return;
    _pushing = false;
    if (!written) {
        _refusedSecrets = text;
        qCWarning(lanKeys).noquote()
            << (_fileHoldsSecrets
                    ? u"The credential store refused the team keys (%1); they stay in teams.json and move at the next start."_s
                    : u"The credential store refused the team keys (%1); they are kept for this run only."_s)
                   .arg(written.detail);
        co_return;
    }
    _storedSecrets = text;
    _refusedSecrets.clear();
    if (_fileHoldsSecrets && text == _secretsText()) {
        _fileHoldsSecrets = false;
        if (_save())
            qCInfo(lanKeys) << "The team keys moved from teams.json to the credential store.";
        else
            _fileHoldsSecrets = true;
    } else {
        // Changed while the store wrote: the newer keys go too.
        _keep();
    }
}

void LanTeams::_finishStart()
{
    if (_me.isEmpty())
        _me = _hex(8);
    if (_secret.isEmpty())
        _secret = _hex(16);
    if (_signing.secretKey.isEmpty()) {
        _signing = lan_crypto::generateSigning();
        if (_signing.secretKey.isEmpty())
            qFatal("the secure random source failed");
    }
    if (_myName.isEmpty()) {
        const QString user = qEnvironmentVariable("USERNAME");
        _myName = user.isEmpty() ? hostName : user;
    }
    const UtcInstant cutoff = _clock().addSecs(-TeamCalendar::compactAfterSeconds);
    for (TeamCalendar* t : _teamList) {
        t->compactDeleted(cutoff);
        // A team made here before PCs had keys: its creator's key is this PC's.
        if (t->owner == _me && t->ownerKey.isEmpty())
            t->ownerKey = _signing.publicKey;
    }
    _keep();
    _openNetwork();
    for (TeamCalendar* t : _teamList)
        _touchSelf(*t);
    announce();
    _announceTimer.start(_settings.announceMillis);
    _touchTimer.start(_settings.touchMillis);
    _started = true;
    _notify();
}

void LanTeams::_touchSelf(TeamCalendar& t)
{
    const TeamMember* stored = t.members.find(_me);
    const auto previous = stored ? std::optional(stored->modifiedAt) : std::nullopt;
    t.members.insert(_me, {.pc = _me, .name = _myName, .seen = _clock(), .modifiedAt = _after(previous)});
    _changed(t, t.entryRowId(_me, u'm'), false);
}

void LanTeams::_changed(TeamCalendar& t, const QString& rowId, bool notify)
{
    t.touch(rowId);
    _keep();
    if (notify)
        _notify();
    pendingRows[t.id].insert(rowId);
    if (onTeamChanged)
        onTeamChanged(t);
    for (const LanPeer& peer : peersOf(t.id))
        _syncWith(peer, t.id);
    announce();
}

bool LanTeams::_merge(TeamCalendar& t, const QJsonArray& rows, bool fromCloud)
{
    const QString teamId = t.id;
    QList<TeamChange> news;
    bool any = false;
    // Role and key rows first, oldest first, so that each is checked against the admins of its
    // time; a row counts only when signed by a PC that is admin when it is applied.
    QList<QJsonObject> signedRows;
    QList<QJsonObject> plainRows;
    for (const QJsonValue v : rows) {
        if (!v.isObject())
            continue;
        const QJsonObject row = v.toObject();
        const QJsonValue kind = row.value("kind"_L1);
        (kind == u"role"_s || kind == u"key"_s ? signedRows : plainRows).append(row);
    }
    std::stable_sort(signedRows.begin(), signedRows.end(), [](const QJsonObject& a, const QJsonObject& b) {
        return rowTime(a.value("modified_at"_L1)).value_or(UtcInstant()) <
               rowTime(b.value("modified_at"_L1)).value_or(UtcInstant());
    });
    for (const QJsonObject& row : signedRows) {
        const QString pc = row.value("pc"_L1).toString();
        const auto signerKey = t.adminKey(row.value("signer"_L1).toString());
        if (!signerKey)
            continue;
        const bool role = row.value("kind"_L1) == u"role"_s;
        const std::optional<RoleRecord> oldRole =
            role && t.roles.find(pc) ? std::optional(*t.roles.find(pc)) : std::nullopt;
        const std::optional<KeyGrant> oldGrant =
            !role && t.grants.find(pc) ? std::optional(*t.grants.find(pc)) : std::nullopt;
        if (!t.apply(row))
            continue;
        const bool valid =
            role ? lan_crypto::verify(*signerKey, t.signedText(*t.roles.find(pc)), t.roles.find(pc)->sig)
                 : lan_crypto::verify(*signerKey, t.signedText(*t.grants.find(pc)), t.grants.find(pc)->sig);
        if (!valid) {
            if (role)
                oldRole ? t.roles.insert(pc, *oldRole) : (void)t.roles.remove(pc);
            else
                oldGrant ? t.grants.insert(pc, *oldGrant) : (void)t.grants.remove(pc);
            continue;
        }
        any = true;
        if (!fromCloud)
            pendingRows[teamId].insert(row.value("id"_L1).toString());
    }
    for (const QJsonObject& row : plainRows) {
        const auto applied = t.apply(row);
        if (!applied)
            continue;
        any = true;
        if (!fromCloud)
            pendingRows[teamId].insert(row.value("id"_L1).toString());
        if (auto item = _newsOf(t, row, *applied))
            news.append(*item);
    }
    if (_takeGrant(t))
        any = true;
    if (!any)
        return false;
    _keep();
    _notify();
    if (!fromCloud && onTeamChanged && team(teamId))
        onTeamChanged(t);
    if (!team(teamId))
        return true;
    if (_justJoined.remove(teamId))
        news.clear();
    _publish(t, news);
    _checkRemoved(t);
    return true;
}

bool LanTeams::mergeFromCloud(TeamCalendar& t, const QJsonArray& rows)
{
    return _merge(t, rows, true);
}

std::optional<TeamChange> LanTeams::_newsOf(const TeamCalendar& t, const QJsonObject& row,
                                            const AppliedRow& applied) const
{
    const QString kind = row.value("kind"_L1).toString();
    if (kind == u"comment") {
        if (row.value("pc"_L1).toString() == _me || row.value("deleted"_L1).toBool())
            return std::nullopt;
        const QString text = row.value("text"_L1).toString();
        const QString who = row.value("name"_L1).toString();
        const Entry* entry = t.entries.find(row.value("entry"_L1).toString());
        if (!entry)
            return TeamChange{t.name, who, tivomer::tr(u"댓글: {text}"_s, {{u"text"_s, text}})};
        return TeamChange{
            t.name, who,
            tivomer::tr(u"{date} \"{title}\"에 댓글: {text}"_s, {{u"date"_s, shortDate(entry->day())},
                                                                 {u"title"_s, entry->shownTitle()},
                                                                 {u"text"_s, text}})};
    }
    if (!kind.isEmpty() || !applied.stored)
        return std::nullopt;
    if (row.value("by_pc"_L1).toString() == _me)
        return std::nullopt;
    const Entry& now = *applied.stored;
    const TrArgs args{{u"date"_s, shortDate(now.day())}, {u"title"_s, now.shownTitle()}};
    const bool hadLive = applied.previous && !applied.previous->deleted();
    if (now.deleted()) {
        if (!hadLive)
            return std::nullopt;
        return TeamChange{t.name, now.by(), tivomer::tr(u"{date} \"{title}\" 일정을 지웠어요."_s, args)};
    }
    if (!hadLive)
        return TeamChange{t.name, now.by(), tivomer::tr(u"{date} \"{title}\" 일정을 추가했어요."_s, args)};
    return TeamChange{t.name, now.by(), tivomer::tr(u"{date} \"{title}\" 일정을 고쳤어요."_s, args)};
}

void LanTeams::_publish(const TeamCalendar& t, const QList<TeamChange>& news)
{
    if (news.size() <= 3) {
        for (const TeamChange& item : news)
            emit teamChange(item);
        return;
    }
    emit teamChange({t.name, QString(), tivomer::tr(u"일정 {n}개가 바뀌었어요."_s, {{u"n"_s, news.size()}})});
}

void LanTeams::_checkRemoved(TeamCalendar& t)
{
    if (!team(t.id) || roleOf(t, _me) != TeamRole::removed)
        return;
    emit teamChange(
        {t.name, QString(),
         tivomer::tr(u"\"{name}\" 달력에서 빠지게 됐어요 (관리자가 내보냈어요)."_s, {{u"name"_s, t.name}})});
    leave(t);
}

// ---- The team list

TeamCalendar& LanTeams::createTeam(const QString& name)
{
    QSet<int> used;
    for (const TeamCalendar* t : _teamList)
        used.insert(t->color);
    int color = 2;
    for (int c : {2, 3, 4, 5, 0, 1})
        if (!used.contains(c)) {
            color = c;
            break;
        }
    const QString trimmed = name.trimmed();
    _owned.push_back(std::make_unique<TeamCalendar>(
        color, newUuid(), _hex(16), trimmed.isEmpty() ? tivomer::tr(u"팀 달력"_s) : trimmed, _me));
    TeamCalendar& t = *_owned.back();
    t.ownerKey = _signing.publicKey;
    t.renumber();
    _teamList.append(&t);
    _touchSelf(t);
    _keep();
    announce();
    _notify();
    return t;
}

std::pair<std::optional<QString>, TeamCalendar*> LanTeams::_addJoined(const QJsonObject& teamJson)
{
    const QJsonValue idValue = teamJson.value("id"_L1);
    if (!idValue.isString() || idValue.toString().isEmpty())
        return {tivomer::tr(u"번호가 맞지 않거나 시간이 지났어요. 새 번호를 받아 주세요."_s), nullptr};
    if (team(idValue.toString()))
        return {tivomer::tr(u"이미 들어가 있는 달력이에요."_s), nullptr};
    auto read = TeamCalendar::fromJson(teamJson);
    if (!read)
        return {tivomer::tr(u"번호가 맞지 않거나 시간이 지났어요. 새 번호를 받아 주세요."_s), nullptr};
    QSet<int> used;
    for (const TeamCalendar* t : _teamList)
        used.insert(t->color);
    if (used.contains(read->color))
        for (int c = 0; c < 6; ++c)
            if (!used.contains(c)) {
                read->color = c;
                break;
            }
    read->roles.remove(_me);
    _owned.push_back(std::make_unique<TeamCalendar>(std::move(*read)));
    TeamCalendar& t = *_owned.back();
    t.renumber();
    _teamList.append(&t);
    _justJoined.insert(t.id);
    _touchSelf(t);
    _keep();
    _notify();
    return {std::nullopt, &t};
}

std::optional<QString> LanTeams::joinFound(const QJsonObject& teamJson)
{
    return _addJoined(teamJson).first;
}

TeamCalendar* LanTeams::adopt(int color, const QString& id, const QString& key, const QString& name,
                              const QString& owner)
{
    if (TeamCalendar* present = team(id))
        return present;
    auto [error, added] = _addJoined(
        {{"id"_L1, id}, {"name"_L1, name}, {"color"_L1, color}, {"key"_L1, key}, {"owner"_L1, owner}});
    Q_UNUSED(error);
    if (onTeamChanged && added)
        onTeamChanged(*added);
    return added;
}

void LanTeams::_removeTeam(const TeamCalendar& t)
{
    const QString id = t.id;
    _teamList.removeAll(const_cast<TeamCalendar*>(&t));
    _invites.remove(id);
    _justJoined.remove(id);
    // Owned records stay until the end of the run: a running exchange may still hold a pointer.
}

void LanTeams::leave(TeamCalendar& t)
{
    if (!_teamList.contains(&t))
        return;
    if (_target == t.id)
        _target.reset();
    _removeTeam(t);
    _keep();
    announce();
    _notify();
}

void LanTeams::setColor(TeamCalendar& t, int color)
{
    t.color = std::clamp(color, 0, 5);
    _keep();
    _notify();
}

void LanTeams::setMyName(const QString& name)
{
    const QString trimmed = name.trimmed();
    if (trimmed.isEmpty() || trimmed == _myName)
        return;
    _myName = trimmed;
    _keep();
    const QList<TeamCalendar*> copy = _teamList;
    for (TeamCalendar* t : copy)
        _touchSelf(*t);
    _notify();
}

void LanTeams::setVisible(TeamCalendar& t, bool visible)
{
    t.visible = visible;
    _keep();
    _notify();
}

// ---- Roles and members

TeamRole LanTeams::roleOf(const TeamCalendar& t, const QString& pc) const
{
    if (const RoleRecord* r = t.roles.find(pc))
        return r->role;
    return !t.owner.isEmpty() && pc == t.owner ? TeamRole::admin : TeamRole::write;
}

bool LanTeams::canWrite(const TeamCalendar& t) const
{
    return roleCanWrite(roleOf(t, _me));
}

bool LanTeams::isAdmin(const TeamCalendar& t) const
{
    return roleOf(t, _me) == TeamRole::admin;
}

std::optional<QString> LanTeams::setRole(TeamCalendar& t, const QString& pc, TeamRole role)
{
    if (!isAdmin(t))
        return tivomer::tr(u"관리자만 바꿀 수 있어요."_s);
    const TeamRole present = roleOf(t, pc);
    if (present == role)
        return std::nullopt;
    if (present == TeamRole::admin && role != TeamRole::admin) {
        const QList<TeamMember> members = membersOf(t);
        const auto admins = std::count_if(members.begin(), members.end(), [&](const TeamMember& m) {
            return roleOf(t, m.pc) == TeamRole::admin;
        });
        if (admins <= 1)
            return tivomer::tr(
                u"관리자가 적어도 한 명은 있어야 해요. 다른 사람을 먼저 관리자로 정해 주세요."_s);
    }
    const RoleRecord* stored = t.roles.find(pc);
    const QByteArray pub = stored ? stored->pub : pc == t.owner ? t.ownerKey : QByteArray();
    t.roles.insert(
        pc, _signed(t, {.pc = pc,
                        .role = role,
                        .by = _myName,
                        .modifiedAt = _after(stored ? std::optional(stored->modifiedAt) : std::nullopt),
                        .pub = pub}));
    // Removal must hold against the key the member still has.
    if (role == TeamRole::removed)
        _rotate(t);
    _changed(t, t.entryRowId(pc, u'r'));
    return std::nullopt;
}

RoleRecord LanTeams::_signed(const TeamCalendar& t, RoleRecord record) const
{
    record.signer = _me;
    record.sig = lan_crypto::sign(_signing.secretKey, t.signedText(record));
    return record;
}

void LanTeams::_enroll(TeamCalendar& t, const QString& pc, const QByteArray& pub)
{
    const RoleRecord* stored = t.roles.find(pc);
    const TeamRole role = stored && stored->role != TeamRole::removed ? stored->role : TeamRole::write;
    if (!isAdmin(t) || (stored && stored->pub == pub && stored->role == role))
        return;
    t.roles.insert(
        pc, _signed(t, {.pc = pc,
                        .role = role,
                        .by = _myName,
                        .modifiedAt = _after(stored ? std::optional(stored->modifiedAt) : std::nullopt),
                        .pub = pub}));
    _changed(t, t.entryRowId(pc, u'r'));
}

void LanTeams::_rotate(TeamCalendar& t)
{
    t.previousKeys.prepend(t.key);
    while (t.previousKeys.size() > 8)
        t.previousKeys.removeLast();
    t.key = _hex(16);
    ++t.epoch;
    QSet<QString> holders;
    for (const auto& [pc, r] : t.roles)
        if (r.role != TeamRole::removed && r.pub.size() == 32)
            holders.insert(pc);
    if (!t.owner.isEmpty() && !t.roles.contains(t.owner) && t.ownerKey.size() == 32)
        holders.insert(t.owner);
    holders.remove(_me);
    for (const QString& pc : holders) {
        const KeyGrant* stored = t.grants.find(pc);
        KeyGrant g{.pc = pc,
                   .epoch = t.epoch,
                   .sealed = lan_crypto::sealTo(*t.memberKey(pc), t.key.toLatin1()),
                   .modifiedAt = _after(stored ? std::optional(stored->modifiedAt) : std::nullopt),
                   .signer = _me};
        g.sig = lan_crypto::sign(_signing.secretKey, t.signedText(g));
        t.grants.insert(pc, g);
        t.touch(t.entryRowId(pc, u'k'));
        pendingRows[t.id].insert(t.entryRowId(pc, u'k'));
    }
}

bool LanTeams::_takeGrant(TeamCalendar& t)
{
    const KeyGrant* g = t.grants.find(_me);
    if (!g || g->epoch <= t.epoch)
        return false;
    const auto plain = lan_crypto::openSealed(_signing, g->sealed);
    if (!plain || !isPlainHex32(QString::fromLatin1(*plain)))
        return false;
    t.previousKeys.prepend(t.key);
    while (t.previousKeys.size() > 8)
        t.previousKeys.removeLast();
    t.key = QString::fromLatin1(*plain);
    t.epoch = g->epoch;
    return true;
}

QList<TeamMember> LanTeams::membersOf(const TeamCalendar& t) const
{
    QList<TeamMember> out;
    for (const auto& [pc, m] : t.members)
        if (roleOf(t, pc) != TeamRole::removed)
            out.append(m);
    if (!t.owner.isEmpty() && !t.members.contains(t.owner) && roleOf(t, t.owner) != TeamRole::removed)
        out.append({.pc = t.owner,
                    .name = tivomer::tr(u"(만든 사람)"_s),
                    .seen = kPlaceholderTime,
                    .modifiedAt = kPlaceholderTime});
    std::stable_sort(out.begin(), out.end(), [&](const TeamMember& a, const TeamMember& b) {
        const int ra = int(roleOf(t, a.pc));
        const int rb = int(roleOf(t, b.pc));
        return ra != rb ? ra < rb : a.name < b.name;
    });
    return out;
}

QList<TeamMember> LanTeams::removedOf(const TeamCalendar& t) const
{
    QList<TeamMember> out;
    for (const auto& [pc, m] : t.members)
        if (roleOf(t, pc) == TeamRole::removed)
            out.append(m);
    return out;
}

bool LanTeams::isOnline(const TeamCalendar& t, const QString& pc) const
{
    if (pc == _me)
        return true;
    if (const auto it = _peers.constFind(pc); it != _peers.cend() && it->teams.contains(t.id))
        return true;
    const TeamMember* m = t.members.find(pc);
    return m && m->seen > _clock().addSecs(-onlineSeconds);
}

// ---- The remote calendar

TeamCalendar* LanTeams::_teamOf(const Entry& entry) const
{
    const QString& id = entry.id();
    if (!id.startsWith(u"team:"))
        return nullptr;
    const qsizetype colon = id.indexOf(u':', 5);
    if (colon < 0)
        return nullptr;
    return team(id.mid(5, colon - 5));
}

Entry LanTeams::_shown(const TeamCalendar& t, const Entry& entry) const
{
    EntryFields f = entry.fields();
    f.source = t.name;
    return Entry(std::move(f));
}

bool LanTeams::handles(const Entry& entry) const
{
    return entry.id().startsWith(u"team:");
}

bool LanTeams::canEdit(const Entry& entry) const
{
    const TeamCalendar* t = _teamOf(entry);
    return t && canWrite(*t);
}

std::optional<Entry> LanTeams::find(const Entry& entry) const
{
    const TeamCalendar* t = _teamOf(entry);
    const Entry* stored = t ? t->entries.find(entry.id()) : nullptr;
    if (!stored)
        return std::nullopt;
    return _shown(*t, *stored);
}

void LanTeams::_put(TeamCalendar& t, const Entry& entry, bool deleted)
{
    const Entry* stored = t.entries.find(entry.id());
    EntryFields f = entry.fields();
    f.source.clear();
    f.by = _myName;
    f.modifiedAt = _after(stored ? std::optional(stored->modifiedAt()) : std::nullopt);
    f.deleted = deleted;
    t.entries.insert(f.id, Entry(f));
    t.authors.insert(f.id, _me);
    _changed(t, f.id);
}

void LanTeams::update(const Entry& entry)
{
    TeamCalendar* t = _teamOf(entry);
    const Entry* stored = t ? t->entries.find(entry.id()) : nullptr;
    if (!stored || !canWrite(*t))
        return;
    QDate day = entry.day();
    if (stored->repeat() != Repeat::none && stored->repeat() == entry.repeat())
        day = stored->day();
    EntryFields f = entry.fields();
    f.day = day;
    _put(*t, Entry(std::move(f)));
}

void LanTeams::remove(const Entry& entry)
{
    TeamCalendar* t = _teamOf(entry);
    const Entry* stored = t ? t->entries.find(entry.id()) : nullptr;
    if (!stored || !canWrite(*t))
        return;
    _put(*t, *stored, true);
}

void LanTeams::restore(const Entry& entry)
{
    if (TeamCalendar* t = _teamOf(entry))
        restoreIn(*t, entry.id());
}

void LanTeams::restoreIn(TeamCalendar& t, const QString& id)
{
    const Entry* stored = t.entries.find(id);
    if (!stored || !stored->deleted() || !canWrite(t))
        return;
    _put(t, *stored, false);
}

std::optional<Entry> LanTeams::create(const NewEntry& fields)
{
    if (!fields.target || !fields.target->startsWith(u"team:"))
        return std::nullopt;
    TeamCalendar* t = team(fields.target->mid(5));
    if (!t || !canWrite(*t))
        return std::nullopt;
    EntryFields f = fields.toFields(t->rowPrefix() + newUuid(), UtcInstant());
    if (f.color == 0)
        f.color = t->color;
    t->visible = true;
    _put(*t, Entry(f));
    return _shown(*t, *t->entries.find(f.id));
}

QList<SaveTarget> LanTeams::targets() const
{
    QList<SaveTarget> out;
    for (const TeamCalendar* t : _teamList)
        if (canWrite(*t))
            out.append({u"team:"_s + t->id, t->name, t->color});
    return out;
}

std::optional<QString> LanTeams::target() const
{
    if (!_target)
        return std::nullopt;
    const TeamCalendar* t = team(*_target);
    if (!t || !canWrite(*t))
        return std::nullopt;
    return u"team:"_s + t->id;
}

void LanTeams::setTarget(const std::optional<QString>& id)
{
    std::optional<QString> next;
    if (id && id->startsWith(u"team:") && team(id->mid(5)))
        next = id->mid(5);
    if (next == _target)
        return;
    _target = next;
    _keep();
    _notify();
}

QList<Entry> LanTeams::entriesBetween(const QDate& from, const QDate& to) const
{
    QList<Entry> out;
    for (const TeamCalendar* t : _teamList) {
        if (!t->visible)
            continue;
        for (const auto& [eid, e] : t->entries) {
            if (e.deleted())
                continue;
            if (e.repeat() == Repeat::none) {
                const QDate last = e.spansDays() ? *e.endDay() : e.day();
                if (!(last < from) && e.day() < to)
                    out.append(_shown(*t, e));
                continue;
            }
            for (const QDate& day : e.occurrencesBetween(from, to)) {
                EntryFields f = e.fields();
                f.day = day;
                f.source = t->name;
                out.append(Entry(std::move(f)));
            }
        }
    }
    return out;
}

QList<Entry> LanTeams::recentlyDeletedIn(const TeamCalendar& t) const
{
    const UtcInstant since = _clock().addSecs(-trashSeconds);
    QList<Entry> out;
    for (const auto& [eid, e] : t.entries)
        if (e.deleted() && e.modifiedAt() > since)
            out.append(_shown(t, e));
    std::stable_sort(out.begin(), out.end(),
                     [](const Entry& a, const Entry& b) { return a.modifiedAt() > b.modifiedAt(); });
    return out;
}

QList<Entry> LanTeams::recentlyDeleted() const
{
    QList<Entry> out;
    for (const TeamCalendar* t : _teamList)
        if (canWrite(*t))
            out.append(recentlyDeletedIn(*t));
    return out;
}

std::optional<QString> LanTeams::targetOf(const Entry& entry) const
{
    if (const TeamCalendar* t = _teamOf(entry))
        return u"team:"_s + t->id;
    return std::nullopt;
}

// ---- Comments

bool LanTeams::teamKnown(const Entry& entry) const
{
    return _teamOf(entry) != nullptr;
}

bool LanTeams::roleRemoved(const Entry& entry) const
{
    const TeamCalendar* t = _teamOf(entry);
    return t && roleOf(*t, _me) == TeamRole::removed;
}

bool LanTeams::canComment(const Entry& entry) const
{
    const TeamCalendar* t = _teamOf(entry);
    return t && roleOf(*t, _me) != TeamRole::removed;
}

QList<EntryComment> LanTeams::commentsOf(const Entry& entry) const
{
    const TeamCalendar* t = _teamOf(entry);
    if (!t)
        return {};
    QList<EntryComment> out;
    for (const auto& [cid, c] : t->commentsOn(entry.id()))
        out.append({.id = cid, .name = c.name, .text = c.text, .at = c.modifiedAt, .mine = c.pc == _me});
    std::stable_sort(out.begin(), out.end(),
                     [](const EntryComment& a, const EntryComment& b) { return a.at < b.at; });
    return out;
}

int LanTeams::commentCount(const Entry& entry) const
{
    const TeamCalendar* t = _teamOf(entry);
    return t ? int(t->commentsOn(entry.id()).size()) : 0;
}

void LanTeams::addComment(const Entry& entry, const QString& text)
{
    TeamCalendar* t = _teamOf(entry);
    const QString trimmed = text.trimmed();
    if (!t || trimmed.isEmpty() || !canComment(entry))
        return;
    const QString id = t->rowPrefix() + u"c:"_s + newUuid();
    t->putComment(id,
                  {.pc = _me, .name = _myName, .entry = entry.id(), .text = trimmed, .modifiedAt = _clock()});
    _changed(*t, id);
}

void LanTeams::deleteComment(const Entry& entry, const QString& commentId)
{
    TeamCalendar* t = _teamOf(entry);
    const TeamComment* c = t ? t->comments().find(commentId) : nullptr;
    if (!c || c->pc != _me)
        return;
    TeamComment next = *c;
    next.modifiedAt = _after(c->modifiedAt);
    next.deleted = true;
    t->putComment(commentId, next);
    _changed(*t, commentId);
}

// ---- Links

std::optional<QString> LanTeams::linkToken(const QString& text)
{
    static const QRegularExpression inLink(u"code=([A-Za-z0-9_-]{20,})"_s);
    static const QRegularExpression bare(u"^[A-Za-z0-9_-]{20,}$"_s);
    const QString trimmed = text.trimmed();
    if (const auto m = inLink.match(trimmed); m.hasMatch())
        return m.captured(1);
    if (bare.match(trimmed).hasMatch())
        return trimmed;
    return std::nullopt;
}

void LanTeams::peekLink(
    const QString& token,
    std::function<void(std::optional<QString> error, std::optional<QJsonObject> team)> done)
{
    if (!redeemLink) {
        done(tivomer::tr(u"인터넷에 연결돼 있어야 링크로 들어올 수 있어요."_s), std::nullopt);
        return;
    }
    QPointer<LanTeams> self(this);
    redeemLink(token, [self, done](std::optional<QJsonObject> found, bool failed) {
        if (!self)
            return;
        if (failed)
            done(tivomer::tr(u"인터넷에 연결하지 못했어요. 잠시 뒤 다시 눌러 주세요."_s), std::nullopt);
        else if (!found)
            done(tivomer::tr(u"링크가 끊겼거나 기한이 지났어요. 새 초대 링크를 받아 주세요."_s),
                 std::nullopt);
        else if (self->team(found->value("id"_L1).toString()))
            done(tivomer::tr(u"이미 들어가 있는 달력이에요."_s), std::nullopt);
        else
            done(std::nullopt, found);
    });
}

void LanTeams::inviteLink(TeamCalendar& t, std::function<void(std::optional<QString> link)> done)
{
    if (!isAdmin(t) || !createLink) {
        done(std::nullopt);
        return;
    }
    createLink(t, std::move(done));
}

void LanTeams::stopInviteLink(TeamCalendar& t)
{
    if (isAdmin(t) && revokeLinks)
        revokeLinks(t, [] {});
}

} // namespace tivomer
