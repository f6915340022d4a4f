#include "memo/cloud.h"

#include "app/platform/secure_secret_store.h"

#include <QCoro/QCoroTask>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>
#include <QUrl>

namespace brimlote {

using tivomer::Failure;
using tivomer::Result;

namespace {

QString encoded(const QString& text)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(text));
}

// A value inside a filter, quoted so that commas, dots and parentheses stay part of it.
QString quoted(QString value)
{
    value.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
    value.replace(QLatin1Char('"'), QLatin1String("\\\""));
    return QLatin1Char('"') + value + QLatin1Char('"');
}

constexpr QChar kCursorSeparator = QLatin1Char('|');

class SecretStoreVault final : public SessionVault
{
public:
    SecretStoreVault(std::shared_ptr<tivomer::SecureSecretStore> store, QString key)
        : _store(std::move(store)), _key(std::move(key))
    {
    }
    std::optional<QString> read() override
    {
        QCoro::Task<tivomer::SecretRead> task = _store->read(_key);
        return QCoro::waitFor(task).secret;
    }
    bool write(const QString& secret) override
    {
        QCoro::Task<tivomer::SecretWrite> task = _store->write(_key, secret);
        return QCoro::waitFor(task).ok;
    }
    void remove() override
    {
        QCoro::Task<> task = _store->remove(_key);
        QCoro::waitFor(task);
    }

private:
    std::shared_ptr<tivomer::SecureSecretStore> _store;
    QString _key;
};

} // namespace

std::unique_ptr<SessionVault> makeSecretStoreVault(std::shared_ptr<tivomer::SecureSecretStore> store, QString key)
{
    return std::make_unique<SecretStoreVault>(std::move(store), std::move(key));
}

namespace {

std::optional<CloudConfig> trimmed(CloudConfig config)
{
    if (config.base.isEmpty() || config.key.isEmpty())
        return std::nullopt;
    while (config.base.endsWith(QLatin1Char('/')))
        config.base.chop(1);
    return config;
}

std::optional<CloudConfig> syncJson(const QString& dataFolder);

} // namespace

std::optional<CloudConfig> projectCloudDefaults(const QString& text)
{
    const auto valueOf = [&](const char* name) {
        // The name in quotes, a comma, "defaultValue:" and the value in quotes; the first place counts.
        const QRegularExpression re(QStringLiteral(R"((["'])%1\1\s*,\s*defaultValue:\s*(["'])([^"']*)\2)")
                                        .arg(QLatin1String(name)));
        const QRegularExpressionMatch m = re.match(text);
        return m.hasMatch() ? m.captured(3) : QString();
    };
    return trimmed({valueOf("SUPABASE_URL"), valueOf("SUPABASE_KEY")});
}

QStringList projectFolders()
{
    QStringList out;
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (!documents.isEmpty())
        out << QDir(documents).filePath(QStringLiteral("tivomer"));
    QString oneDrive = qEnvironmentVariable("OneDrive");
    if (oneDrive.isEmpty())
        oneDrive = QDir::home().filePath(QStringLiteral("OneDrive"));
    out << QDir(oneDrive).filePath(QStringLiteral("Documents/tivomer"));
    return out;
}

std::optional<CloudConfig> cloudConfig(const QString& dataFolder, const QStringList& folders)
{
    if (std::optional<CloudConfig> config = syncJson(dataFolder))
        return config;
    for (const QString& folder : folders) {
        QFile file(QDir(folder).filePath(QString::fromLatin1(kProjectConfigFile)));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        if (std::optional<CloudConfig> config = projectCloudDefaults(QString::fromUtf8(file.read(1024 * 1024))))
            return config;
    }
    return std::nullopt;
}

namespace {

std::optional<CloudConfig> syncJson(const QString& dataFolder)
{
    QFile file(QDir(dataFolder).filePath(QStringLiteral("sync.json")));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QJsonObject o = QJsonDocument::fromJson(file.read(1024 * 1024)).object();
    CloudConfig config;
    for (auto it = o.begin(); it != o.end(); ++it) {
        if (it.key().compare(QLatin1String("url"), Qt::CaseInsensitive) == 0 && it.value().isString())
            config.base = it.value().toString();
        else if (it.key().compare(QLatin1String("key"), Qt::CaseInsensitive) == 0 && it.value().isString())
            config.key = it.value().toString();
    }
    return trimmed(config);
}

} // namespace

Cloud::Cloud(CloudConfig config, Store& store, SessionVault& vault, Hooks hooks)
    : _config(std::move(config)), _store(store), _vault(vault), _hooks(std::move(hooks))
{
    if (const std::optional<QString> saved = _vault.read()) {
        const QJsonObject o = QJsonDocument::fromJson(saved->toUtf8()).object();
        _access = o.value(QLatin1String("access")).toString();
        _refresh = o.value(QLatin1String("refresh")).toString();
        _expires = UtcInstant::fromMicros(qint64(o.value(QLatin1String("expires")).toDouble()) * 1000000);
    }
    // A sign-in an older build left in the database moves to the credential store.
    const QString plainRefresh = _store.meta(QStringLiteral("sb_refresh"));
    if (!plainRefresh.isEmpty()) {
        if (_refresh.isEmpty()) {
            _refresh = plainRefresh;
            _access = _store.meta(QStringLiteral("sb_access"));
            bool number = false;
            const qint64 secs = _store.meta(QStringLiteral("sb_expires")).toLongLong(&number);
            _expires = number ? UtcInstant::fromMicros(secs * 1000000) : UtcInstant();
            setSession(_access, _refresh, (_expires.micros() - UtcInstant::now().micros()) / 1000000);
            std::lock_guard lock(_mu);
            _expires = number ? UtcInstant::fromMicros(secs * 1000000) : UtcInstant();
        } else {
            for (const char* key : {"sb_access", "sb_refresh", "sb_expires"})
                _store.setMeta(QString::fromLatin1(key), QString());
        }
    }
}

Cloud::~Cloud()
{
    waitIdle();
}

bool Cloud::signedIn()
{
    std::lock_guard lock(_mu);
    return !_refresh.isEmpty();
}

HttpAnswer Cloud::request(const QByteArray& method, const QString& path, const QByteArray& body,
                          const QString& token, const QByteArray& prefer, int timeoutMs) const
{
    QNetworkAccessManager manager;
    QNetworkRequest req(QUrl(_config.base + path));
    req.setRawHeader("apikey", _config.key.toUtf8());
    req.setRawHeader("Content-Type", "application/json");
    req.setRawHeader("Authorization", "Bearer " + (token.isEmpty() ? _config.key : token).toUtf8());
    if (!prefer.isEmpty())
        req.setRawHeader("Prefer", prefer);
    req.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    req.setTransferTimeout(timeoutMs);
    QNetworkReply* reply = manager.sendCustomRequest(req, method, body);
    HttpAnswer answer;
    bool cut = false;
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::readyRead, &loop, [&] {
        // The rest of an oversized answer is not read: what was read then fails to decode.
        const QByteArray chunk = reply->read(maxBodyBytes - answer.body.size());
        answer.body += chunk;
        if (answer.body.size() >= maxBodyBytes && reply->bytesAvailable() > 0) {
            cut = true;
            reply->abort();
        }
    });
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, reply, &QNetworkReply::abort);
    deadline.start(timeoutMs + 1000);
    if (!reply->isFinished())
        loop.exec();
    if (!cut && reply->isOpen() && answer.body.size() < maxBodyBytes)
        answer.body += reply->read(maxBodyBytes - answer.body.size());
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    answer.status = cut ? 200 : (status.isValid() ? status.toInt() : 0);
    if (answer.status == 0)
        answer.error = reply->errorString();
    reply->deleteLater();
    return answer;
}

Result<void> Cloud::sendCode(const QString& email)
{
    const QByteArray body =
        QJsonDocument(QJsonObject{{"email", email}, {"create_user", true}}).toJson(QJsonDocument::Compact);
    const HttpAnswer a = request("POST", QStringLiteral("/auth/v1/otp"), body, {}, {});
    if (!a.ok())
        return Failure{a.message()};
    return {};
}

namespace {

struct SessionAnswer
{
    QString access;
    QString refresh;
    qint64 expiresIn = 0;
};

std::optional<SessionAnswer> sessionOf(const QByteArray& body)
{
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return std::nullopt;
    const QJsonObject o = doc.object();
    SessionAnswer s{o.value(QLatin1String("access_token")).toString(), o.value(QLatin1String("refresh_token")).toString(),
                    qint64(o.value(QLatin1String("expires_in")).toDouble())};
    if (s.access.isEmpty() || s.refresh.isEmpty())
        return std::nullopt;
    return s;
}

} // namespace

Result<void> Cloud::verify(const QString& email, const QString& code)
{
    const QByteArray body = QJsonDocument(QJsonObject{{"type", "email"}, {"email", email}, {"token", code}})
                                .toJson(QJsonDocument::Compact);
    const HttpAnswer a = request("POST", QStringLiteral("/auth/v1/verify"), body, {}, {});
    if (!a.ok())
        return Failure{a.message()};
    const std::optional<SessionAnswer> s = sessionOf(a.body);
    if (!s)
        return Failure{QStringLiteral("the sign-in answer cannot be read")};
    setSession(s->access, s->refresh, s->expiresIn);
    _store.cursorReset();
    return {};
}

void Cloud::setSession(const QString& access, const QString& refresh, qint64 expiresIn)
{
    QJsonObject saved;
    {
        std::lock_guard lock(_mu);
        _access = access;
        _refresh = refresh;
        _expires = UtcInstant::now().addSecs(expiresIn);
        saved = QJsonObject{{"access", _access}, {"refresh", _refresh}, {"expires", double(_expires.micros() / 1000000)}};
    }
    // Only the credential store keeps it: when it cannot, the sign-in lasts until the program ends.
    if (refresh.isEmpty() || !_vault.write(QString::fromUtf8(QJsonDocument(saved).toJson(QJsonDocument::Compact))))
        _vault.remove();
    for (const char* key : {"sb_access", "sb_refresh", "sb_expires"})
        _store.setMeta(QString::fromLatin1(key), QString());
}

void Cloud::signOut()
{
    {
        std::lock_guard lock(_mu);
        _access.clear();
        _refresh.clear();
    }
    _vault.remove();
    for (const char* key : {"sb_access", "sb_refresh", "sb_expires"})
        _store.setMeta(QString::fromLatin1(key), QString());
}

Result<QString> Cloud::token()
{
    QString access;
    QString refresh;
    UtcInstant expires;
    {
        std::lock_guard lock(_mu);
        access = _access;
        refresh = _refresh;
        expires = _expires;
    }
    if (refresh.isEmpty())
        return Failure{QStringLiteral("auth")};
    if (!access.isEmpty() && expires > UtcInstant::now().addSecs(60))
        return access;
    const QByteArray body = QJsonDocument(QJsonObject{{"refresh_token", refresh}}).toJson(QJsonDocument::Compact);
    HttpAnswer a;
    for (int attempt = 1; attempt <= refreshTries; ++attempt) {
        const int timeout = attempt < refreshTries ? refreshTryTimeoutMs : requestTimeoutMs;
        a = request("POST", QStringLiteral("/auth/v1/token?grant_type=refresh_token"), body, {}, {}, timeout);
        if (a.status != 0)
            break;
    }
    // A refusal signs out; a rate limit or a server's time-out is no refusal.
    if (a.status >= 400 && a.status < 500 && a.status != 408 && a.status != 429) {
        bool same = false;
        {
            std::lock_guard lock(_mu);
            same = _refresh == refresh;
        }
        // Another caller may have refreshed meanwhile with the token's successor.
        if (same) {
            signOut();
            if (_hooks.signedOut)
                _hooks.signedOut();
        }
        return Failure{QStringLiteral("auth")};
    }
    if (!a.ok())
        return Failure{a.message()};
    const std::optional<SessionAnswer> s = sessionOf(a.body);
    if (!s)
        return Failure{QStringLiteral("the refresh answer cannot be read")};
    setSession(s->access, s->refresh, s->expiresIn);
    return s->access;
}

void Cloud::syncNow()
{
    if (!signedIn())
        return;
    {
        std::lock_guard lock(_mu);
        if (_running) {
            _again = true;
            return;
        }
        _running = true;
    }
    if (_thread)
        _thread->wait();
    _thread.reset(QThread::create([this] { runner(); }));
    _thread->start();
}

void Cloud::waitIdle()
{
    if (_thread)
        _thread->wait();
}

void Cloud::runner()
{
    for (;;) {
        (void)syncOnce();
        std::lock_guard lock(_mu);
        if (_again) {
            _again = false;
            continue;
        }
        _running = false;
        return;
    }
}

namespace {

QJsonObject noteRow(const Note& n)
{
    return QJsonObject{{"id", n.id},
                       {"text", n.text},
                       {"color", n.color},
                       {"day", n.day.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(n.day)},
                       {"modified_at", fmtTime(n.modifiedAt)},
                       {"deleted", n.deleted}};
}

} // namespace

Result<void> Cloud::syncOnce()
{
    const Result<QString> t = token();
    if (!t)
        return Failure{t.error()};

    const QList<Note> dirty = _store.dirtyNotes();
    if (!dirty.isEmpty()) {
        QJsonArray rows;
        for (const Note& n : dirty)
            rows.append(noteRow(n));
        const HttpAnswer a = request("POST", QStringLiteral("/rest/v1/notes"),
                                     QJsonDocument(rows).toJson(QJsonDocument::Compact), *t,
                                     "resolution=merge-duplicates,return=minimal");
        if (!a.ok())
            return Failure{a.message()};
        for (const Note& n : dirty)
            _store.markClean(n.id, n.modifiedAt);
    }

    QStringList changed;
    QStringList created;
    QString cursor = _store.meta(QStringLiteral("cursor"));
    Result<void> outcome;
    for (;;) {
        QString path = QStringLiteral("/rest/v1/notes?select=id,text,color,day,modified_at,deleted,server_updated_at"
                                      "&order=server_updated_at.asc,id.asc&limit=%1")
                           .arg(pageSize);
        // Pages go by (server_updated_at, id): rows that share a stamp across a page edge all come.
        if (const qsizetype cut = cursor.indexOf(kCursorSeparator); cut > 0) {
            const QString stamp = cursor.left(cut);
            const QString id = cursor.mid(cut + 1);
            path += QStringLiteral("&or=") +
                    encoded(QStringLiteral("(server_updated_at.gt.%1,and(server_updated_at.eq.%1,id.gt.%2))")
                                .arg(quoted(stamp), quoted(id)));
        } else if (!cursor.isEmpty()) {
            path += QStringLiteral("&server_updated_at=gte.") + encoded(cursor);
        }
        const HttpAnswer a = request("GET", path, {}, *t, {});
        if (!a.ok()) {
            outcome = Failure{a.message()};
            break;
        }
        QJsonParseError error{};
        const QJsonDocument doc = QJsonDocument::fromJson(a.body, &error);
        if (error.error != QJsonParseError::NoError || !doc.isArray()) {
            outcome = Failure{QStringLiteral("the page of memos cannot be read")};
            break;
        }
        const QJsonArray page = doc.array();
        QList<Note> notes;
        for (const QJsonValue& value : page) {
            const QJsonObject row = value.toObject();
            Note n;
            n.id = row.value(QLatin1String("id")).toString();
            if (n.id.isEmpty())
                continue;
            n.text = row.value(QLatin1String("text")).toString();
            n.color = row.value(QLatin1String("color")).toInt(-1);
            if (n.color < -1 || n.color > 5)
                n.color = -1;
            const QString day = row.value(QLatin1String("day")).toString();
            n.day = day.size() >= 10 ? day.left(10) : QString();
            n.modifiedAt = parseTime(row.value(QLatin1String("modified_at")).toString());
            n.deleted = row.value(QLatin1String("deleted")).toBool();
            notes.append(n);
        }
        // One transaction per page: the first sync of a large account is not a commit per memo.
        const std::optional<QList<Store::Applied>> applied = _store.applyRemote(notes);
        if (!applied) {
            outcome = Failure{QStringLiteral("the pulled memos cannot be stored")};
            break;
        }
        for (qsizetype i = 0; i < notes.size(); ++i) {
            if ((*applied)[i].changed)
                changed.append(notes[i].id);
            if ((*applied)[i].created && !notes[i].deleted)
                created.append(notes[i].id);
        }
        if (!page.isEmpty()) {
            const QJsonObject last = page.last().toObject();
            cursor = last.value(QLatin1String("server_updated_at")).toString() + kCursorSeparator +
                     last.value(QLatin1String("id")).toString();
            _store.setMeta(QStringLiteral("cursor"), cursor);
        }
        if (page.size() < pageSize)
            break;
    }
    if (!changed.isEmpty() && _hooks.pulled)
        _hooks.pulled(changed, created);
    return outcome;
}

std::pair<bool, bool> Cloud::applyRemote(const Note& remote)
{
    const std::optional<QList<Store::Applied>> applied = _store.applyRemote({remote});
    if (!applied || applied->isEmpty())
        return {false, false};
    return {applied->first().created, applied->first().changed};
}

Result<void> Cloud::pushEntries(const QList<EntryRow>& rows)
{
    const Result<QString> t = token();
    if (!t)
        return {};
    QJsonArray dated;
    for (const EntryRow& r : rows)
        if (!r.day.isEmpty())
            dated.append(QJsonObject{{"id", r.id},
                                     {"day", r.day},
                                     {"title", r.title},
                                     {"memo", r.memo},
                                     {"color", r.color},
                                     {"modified_at", r.modifiedAt},
                                     {"deleted", r.deleted}});
    if (!dated.isEmpty()) {
        const HttpAnswer a = request("POST", QStringLiteral("/rest/v1/entries"),
                                     QJsonDocument(dated).toJson(QJsonDocument::Compact), *t,
                                     "resolution=merge-duplicates,return=minimal");
        if (!a.ok())
            return Failure{a.message()};
    }
    for (const EntryRow& r : rows) {
        if (!r.day.isEmpty())
            continue;
        const QByteArray body =
            QJsonDocument(QJsonObject{{"deleted", true}, {"modified_at", r.modifiedAt}}).toJson(QJsonDocument::Compact);
        const HttpAnswer a = request("PATCH", QStringLiteral("/rest/v1/entries?id=eq.") + encoded(r.id), body, *t,
                                     "return=minimal");
        if (!a.ok())
            return Failure{a.message()};
    }
    return {};
}

} // namespace brimlote
