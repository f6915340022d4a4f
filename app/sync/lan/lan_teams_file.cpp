// LanTeams: the team file teams.json, the secrets kept in the credential store, and the start.

#include "app/platform/error_boundary.h"
#include "app/platform/secure_secret_store.h"
#include "app/sync/lan/lan_crypto.h"
#include "app/sync/lan/lan_teams.h"
#include "app/sync/lan/lan_teams_parts.h"
#include "common/atomic_file.h"

#ifdef Q_OS_WIN
#include "app/sync/lan/win32/lan_win32.h"
#endif

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QPointer>
#include <limits>

using namespace Qt::StringLiterals;

namespace tivomer {

using namespace lan_parts;

namespace {

Q_LOGGING_CATEGORY(lanKeys, "tivomer.lan.keys")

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
        QFile::remove(journalPath() + u".unreadable"_s);
        (void)QFile::copy(journalPath(), journalPath() + u".unreadable"_s);
        return;
    }
    const QJsonObject root = doc.object();
    // The journal's rows go after the file's own: a row counts only when newer than the one
    // held, so one written again, or already in the file, changes nothing.
    QHash<QString, QJsonArray> journaled;
    if (QFile journal(journalPath()); journal.open(QIODevice::ReadOnly)) {
        const QByteArray bytes = journal.readAll();
        _journalBytes = bytes.size();
        // A record cut short by a crash is one line that does not read; the others still do.
        for (const QByteArray& line : bytes.split('\n')) {
            const auto record = line.isEmpty() ? std::nullopt : parseObject(line);
            if (!record || !record->value("team"_L1).isString())
                continue;
            QJsonArray& rows = journaled[record->value("team"_L1).toString()];
            for (const QJsonValue row : record->value("rows"_L1).toArray())
                rows.append(row);
        }
    }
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
    for (QJsonValue v : root.value("teams"_L1).toArray()) {
        if (!v.isObject())
            continue;
        QJsonObject object = v.toObject();
        if (const auto rows = journaled.constFind(object.value("id"_L1).toString()); rows != journaled.cend()) {
            QJsonArray all = object.value("rows"_L1).toArray();
            for (const QJsonValue row : *rows)
                all.append(row);
            object.insert("rows"_L1, all);
            // Teams left unread this run are written back with them.
            v = object;
        }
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
    // Pages of a large exchange are written once, after the last one: what a crash loses of them
    // the peer still holds and sends again.
    if (_deferSaves) {
        _savePending = true;
        return;
    }
    // Pages held back are many rows: they go into the file itself.
    const bool pages = std::exchange(_savePending, false);
    if (!pages && _appendJournal())
        return;
    QString error;
    if (!_save(&error))
        emit notSaved(error);
}

QString LanTeams::_metaText() const
{
    QJsonArray teams;
    for (const TeamCalendar* t : _teamList)
        teams.append(QJsonObject{{"id"_L1, t->id},
                                 {"name"_L1, t->name},
                                 {"color"_L1, t->color},
                                 {"key"_L1, t->key},
                                 {"owner"_L1, t->owner},
                                 {"visible"_L1, t->visible},
                                 {"owner_key"_L1, QString::fromLatin1(t->ownerKey.toBase64())},
                                 {"epoch"_L1, t->epoch},
                                 {"previousKeys"_L1, QJsonArray::fromStringList(t->previousKeys)}});
    const QJsonObject root{{"me"_L1, _me},
                           {"myName"_L1, _myName},
                           {"target"_L1, _target ? QJsonValue(*_target) : QJsonValue(QJsonValue::Null)},
                           {"teams"_L1, teams},
                           {"unreadable"_L1, _unreadableTeams.size()},
                           {"inFile"_L1, secretsInFile()},
                           {"secret"_L1, _secret},
                           {"signing"_L1, QString::fromLatin1(_signing.secretKey.toBase64())}};
    return QString::fromUtf8(compact(root));
}

bool LanTeams::_appendJournal()
{
    if (!_fileCurrent || _metaText() != _writtenMeta)
        return false;
    QByteArray records;
    QHash<QString, qint64> reached;
    for (const TeamCalendar* t : _teamList) {
        const auto written = _writtenUpTo.constFind(t->id);
        if (written == _writtenUpTo.cend() || written->first != t->generation)
            return false;
        if (t->changeSeq == written->second)
            continue;
        qint64 upTo = 0;
        bool more = false;
        const QJsonArray rows = t->rowsAfter(written->second, std::numeric_limits<int>::max(), &upTo, &more);
        // Each record on a line of its own, after a line break: one cut short by a crash
        // never swallows the next.
        records += '\n' + compact({{"team"_L1, t->id}, {"rows"_L1, rows}}) + '\n';
        reached.insert(t->id, t->changeSeq);
    }
    if (records.isEmpty())
        return true;
    // Worth it only for a change that is small beside a file that is not; the whole file
    // again empties the journal.
    if (_fileBytes < 64 * 1024 || records.size() * 4 > _fileBytes ||
        _journalBytes + records.size() > std::max<qint64>(256 * 1024, _fileBytes / 4))
        return false;
    if (!appendFileDurably(journalPath(), records, FileAccess::Private)) {
        _fileCurrent = false;
        return false;
    }
    _journalBytes += records.size();
    for (auto it = reached.cbegin(); it != reached.cend(); ++it)
        _writtenUpTo[it.key()].second = it.value();
    return true;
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
    const QByteArray bytes = QJsonDocument(root).toJson(QJsonDocument::Compact);
    const Result<void> written = writeFileAtomically(filePath(), bytes, FileAccess::Private);
    if (!written) {
        _fileCurrent = false;
        if (error)
            *error = written.error();
        return false;
    }
    // What the journal held is in the file now; a journal left behind only repeats it.
    _journalBytes = QFile::remove(journalPath()) || !QFile::exists(journalPath())
                        ? 0
                        : QFileInfo(journalPath()).size();
    _fileBytes = bytes.size();
    _writtenMeta = _metaText();
    _writtenUpTo.clear();
    for (const TeamCalendar* t : _teamList)
        _writtenUpTo.insert(t->id, {t->generation, t->changeSeq});
    _fileCurrent = true;
    return true;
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

} // namespace tivomer
