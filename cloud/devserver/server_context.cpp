/*
 * Checks who a request comes from and runs its SQL under that identity, on PostgreSQL connections
 * that belong to the calling thread. start() settles the token secret and the publishable key
 * before it opens the first connections. It writes them without a lock, so it has to finish before
 * other threads use the context. A request then goes through resolveCaller, which yields an
 * anonymous or signed-in Caller, and runAs, which hands that Caller to the database for one
 * transaction. Failures come back as a ready HttpReply in an out parameter. The connection list
 * and the table cache are shared between threads, each under its own mutex.
 */
#include "cloud/devserver/server_context.h"

#include "cloud/devserver/jwt.h"
#include "common/atomic_file.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <atomic>

namespace tivomer::clouddev {

// The pair of connections one thread uses. `opened` turns true only when both connected and took
// their session settings; otherwise it stays false and `error` is there for start() to report.
struct ServerContext::Connections
{
    PgConnection api;
    PgConnection auth;
    bool opened = false;
    QString error;
};

namespace {

// Atomic because contexts may be built on different threads. A serial is not handed out twice, so
// an entry left in a thread's map by a destroyed context is not looked up again.
std::atomic<quint64> nextSerial{1};

// `bytes` counts random bytes, not characters: 48 bytes become 64 characters of base64url. The
// buffer can start uninitialized because generate() fills it from end to end.
QString randomText(int bytes)
{
    QByteArray raw(bytes, Qt::Uninitialized);
    QRandomGenerator::system()->generate(raw.begin(), raw.end());
    return QString::fromLatin1(base64Url(raw));
}

} // namespace

ServerContext::ServerContext(ServerConfig config) : _config(std::move(config)), _serial(nextSerial++) {}

ServerContext::~ServerContext() = default;

QString ServerContext::baseUrl() const
{
    // A configured address is returned as it stands and the port is not added to it. Without one,
    // the result depends on setPort having been called; until then the port reads 0.
    if (!_config.publicUrl.isEmpty())
        return _config.publicUrl;
    return QStringLiteral("http://127.0.0.1:%1").arg(_port);
}

bool ServerContext::loadSecrets(QString* error)
{
    QDir dir(_config.dataDir);
    // mkpath(".") creates the folder with any missing parents and also succeeds when it already
    // exists.
    if (!dir.mkpath(QStringLiteral("."))) {
        *error = QStringLiteral("cannot make the data folder %1").arg(_config.dataDir);
        return false;
    }
    // The owner needs the execute bit as well, since a folder cannot be entered without it.
    QFile::setPermissions(_config.dataDir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    const QString secretPath = dir.filePath(QStringLiteral("jwt_secret"));
    QFile secretFile(secretPath);
    if (secretFile.open(QIODevice::ReadOnly)) {
        _jwtSecret = secretFile.readAll().trimmed();
    }
    // A missing, unreadable or too short file all end up here, with fewer than 32 bytes after
    // trimming. Tokens signed with an earlier secret stop verifying once a new one is made, so the
    // secret is stored at once and failure to store it stops the start.
    if (_jwtSecret.size() < 32) {
        _jwtSecret = randomText(48).toLatin1();
        if (!writeFileAtomically(secretPath, _jwtSecret + "\n", FileAccess::Private)) {
            *error = QStringLiteral("cannot write %1").arg(secretPath);
            return false;
        }
    }

    _publishableKey = _config.publishableKey;
    // The configured key wins and is not written to disk; next comes the stored one, and only then
    // is one made up.
    if (_publishableKey.isEmpty()) {
        const QString keyPath = dir.filePath(QStringLiteral("publishable_key"));
        QFile keyFile(keyPath);
        if (keyFile.open(QIODevice::ReadOnly))
            _publishableKey = QString::fromUtf8(keyFile.readAll().trimmed());
        if (_publishableKey.isEmpty()) {
            static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_";
            QString key = QStringLiteral("sb_publishable_");
            // The alphabet has 26 + 26 + 10 + 1 = 63 characters, so bounded(63) picks index 0 to
            // 62 and leaves out the string's terminating zero.
            for (int i = 0; i < 31; ++i)
                key += QLatin1Char(alphabet[QRandomGenerator::system()->bounded(63)]);
            _publishableKey = key;
            if (!writeFileAtomically(keyPath, _publishableKey.toUtf8() + "\n")) {
                *error = QStringLiteral("cannot write %1").arg(keyPath);
                return false;
            }
        }
    }
    // The default goes back into _config, so readers of config() get the final path and need not
    // repeat this rule.
    if (_config.storageDir.isEmpty())
        _config.storageDir = dir.filePath(QStringLiteral("storage"));
    return true;
}

bool ServerContext::start(QString* error)
{
    if (!loadSecrets(error))
        return false;
    Connections& c = connections();
    if (!c.opened) {
        *error = c.error;
        return false;
    }
    return true;
}

ServerContext::Connections& ServerContext::connections()
{
    // Keyed by the context's serial, so a later context at the same address starts afresh.
    thread_local QHash<quint64, Connections*> mine;
    // A pair that failed to open is kept and returned too, which is why start() looks at `opened`.
    if (Connections* c = mine.value(_serial))
        return *c;
    auto made = std::make_unique<Connections>();
    Connections* c = made.get();
    // The second connection is tried only after the first succeeded, so `error` holds the message
    // of the one that failed.
    const bool api =
        c->api.open(_config.database + " user=authenticator application_name=mirovat-cloud-dev", &c->error);
    const bool auth = api && c->auth.open(_config.database +
                                              " user=supabase_auth_admin application_name=mirovat-cloud-dev-auth",
                                          &c->error);
    // Only the auth connection gets a fixed time limit here. On the API connection the limit
    // depends on the caller, so runAs sets it for each transaction.
    c->opened = api && auth && c->api.exec("set timezone = 'UTC'").ok() &&
                c->auth.exec("set timezone = 'UTC'").ok() &&
                c->auth.exec("set statement_timeout = " + QByteArray::number(_config.statementTimeoutMs)).ok();
    if (api && auth && !c->opened)
        c->error = c->api.lastError();
    {
        // The vector owns the pair while the thread's map keeps a plain pointer. That pointer
        // stays good when the vector grows, because only the unique_ptr moves. The lock is needed
        // since several threads may add their pairs at once.
        const std::lock_guard lock(_connectionsMutex);
        _connections.push_back(std::move(made));
    }
    mine.insert(_serial, c);
    return *c;
}

// The reference is to the calling thread's own connection and must not be handed to another
// thread.
PgConnection& ServerContext::db()
{
    return connections().api;
}

PgConnection& ServerContext::authDb()
{
    return connections().auth;
}

HttpReply ServerContext::restError(const RestError& e)
{
    QJsonObject o{{"code", e.code}, {"message", e.message}};
    // Empty details and hint are sent as JSON null rather than left out, so the error object has
    // the same four keys each time.
    o.insert("details", e.details.isEmpty() ? QJsonValue() : QJsonValue(e.details));
    o.insert("hint", e.hint.isEmpty() ? QJsonValue() : QJsonValue(e.hint));
    return HttpReply::json(e.status, o);
}

HttpReply ServerContext::simpleError(int status, const QString& code, const QString& message)
{
    return restError(RestError{status, code, message, {}, {}});
}

// Checks run from cheap to costly: signature and expiry, then the claims, then the database.
// `caller` is filled only after the last one, so a false return leaves it as it was.
bool ServerContext::callerFromToken(const QByteArray& token, Caller* caller, HttpReply* error)
{
    QJsonObject claims;
    switch (verifyHs256(token, _jwtSecret, QDateTime::currentSecsSinceEpoch(), &claims)) {
    case JwtCheck::Valid:
        break;
    case JwtCheck::Expired:
        *error = simpleError(401, QStringLiteral("PGRST303"), QStringLiteral("JWT expired"));
        return false;
    case JwtCheck::Malformed:
        *error = simpleError(401, QStringLiteral("PGRST301"), QStringLiteral("JWT could not be decoded"));
        return false;
    case JwtCheck::BadSignature:
        *error = simpleError(401, QStringLiteral("PGRST301"), QStringLiteral("JWT signature is invalid"));
        return false;
    }
    const QString role = claims.value("role").toString();
    const QString sub = claims.value("sub").toString();
    const QString session = claims.value("session_id").toString();
    // A correctly signed token is still refused unless its role is "authenticated" and it names
    // both a user and a session.
    if (role != QLatin1String("authenticated") || sub.isEmpty() || session.isEmpty()) {
        *error = simpleError(401, QStringLiteral("PGRST301"),
                             QStringLiteral("JWT does not name a signed-in user"));
        return false;
    }
    // Matching both ids means a live session of a different user does not count. The uuid casts
    // make the database reject malformed ids with 22P02, which is told apart below.
    const PgResult alive =
        authDb().exec("select 1 from auth.sessions where id = $1::uuid and user_id = $2::uuid",
                      {PgParam{session.toUtf8()}, PgParam{sub.toUtf8()}});
    if (!alive.ok()) {
        // A session id that is no uuid is no session of ours; anything else is the database.
        *error =
            alive.sqlState() == QLatin1String("22P02")
                ? simpleError(401, QStringLiteral("PGRST301"), QStringLiteral("JWT names no session"))
                : simpleError(503, QStringLiteral("PGRST000"), QStringLiteral("Database connection error"));
        return false;
    }
    if (alive.rows() != 1) {
        *error = simpleError(401, QStringLiteral("PGRST301"),
                             QStringLiteral("JWT belongs to a session that has ended"));
        return false;
    }
    caller->role = role;
    caller->claims = claims;
    caller->userId = sub;
    caller->sessionId = session;
    return true;
}

// Ids are compared as text, so a malformed one merely finds no match instead of failing the query
// for the whole list. They travel as one JSON array parameter, whatever their number. On failure
// `live` is left empty, so the return value must be checked before absent ids are taken as ended.
bool ServerContext::liveSessions(const QStringList& sessionIds, QSet<QString>* live)
{
    live->clear();
    if (sessionIds.isEmpty())
        return true;
    const PgResult r = authDb().exec(
        "select id::text from auth.sessions where id::text in (select jsonb_array_elements_text($1::jsonb))",
        {PgParam{QJsonDocument(QJsonArray::fromStringList(sessionIds)).toJson(QJsonDocument::Compact)}});
    if (!r.ok())
        return false;
    for (int i = 0; i < r.rows(); ++i)
        live->insert(r.text(i, 0));
    return true;
}

bool ServerContext::checkApiKey(const QByteArray& apikey, HttpReply* error) const
{
    if (apikey.isEmpty()) {
        *error =
            HttpReply::json(401, QJsonObject{{"message", "No API key found in request"},
                                             {"hint", "No `apikey` request header or url param was found."}});
        return false;
    }
    if (!constantTimeEquals(apikey, _publishableKey.toUtf8())) {
        *error = HttpReply::json(
            401, QJsonObject{{"message", "Invalid API key"}, {"hint", "Double check the provided API key."}});
        return false;
    }
    return true;
}

bool ServerContext::resolveCaller(const QByteArray& apikey, const QByteArray& authorization, Caller* caller,
                                  HttpReply* error)
{
    QByteArray bearer;
    // "bearer " is 7 characters, so a token must follow it. Another scheme leaves `bearer` empty,
    // and the request then counts as anonymous if its apikey is right.
    if (authorization.size() > 7 && authorization.left(7).compare("bearer ", Qt::CaseInsensitive) == 0)
        bearer = authorization.mid(7).trimmed();
    const QByteArray key = _publishableKey.toUtf8();
    // The bearer stands in for a missing apikey, so a session token sent without an apikey fails
    // here: it is not the publishable key.
    if (!checkApiKey(apikey.isEmpty() ? bearer : apikey, error))
        return false;
    // Clients may send the publishable key as their bearer as well; that means anonymous and must
    // not be parsed as a JWT.
    if (bearer.isEmpty() || constantTimeEquals(bearer, key)) {
        caller->role = QStringLiteral("anon");
        caller->claims = QJsonObject{{"role", "anon"}};
        return true;
    }
    return callerFromToken(bearer, caller, error);
}

// Maps the SQLSTATE to an HTTP status, with 400 for codes not listed. The caller matters for
// 42501, insufficient privilege: 401 for an anonymous caller, who could still sign in, and 403 for
// a signed-in one.
HttpReply ServerContext::errorFromResult(const PgResult& result, const Caller& caller)
{
    const QString state = result.sqlState();
    int status = 400;
    // Exact codes are tested before class prefixes, and the order counts: 53400 gives 500, while
    // the rest of class 53 gives 503. For a procedure's own status, PT429 yields 429, but PT200
    // lies outside 400 to 599 and stays at 400.
    if (state == QLatin1String("23505") || state == QLatin1String("23503"))
        status = 409;
    else if (state == QLatin1String("42501"))
        status = caller.role == QLatin1String("anon") ? 401 : 403;
    else if (state == QLatin1String("42883") || state == QLatin1String("42P01"))
        status = 404;
    else if (state == QLatin1String("25006"))
        status = 405;
    else if (state == QLatin1String("53400"))
        status = 500;
    else if (state.size() == 5 && state.startsWith(QLatin1String("PT")) && state.mid(2).toInt() >= 400 &&
             state.mid(2).toInt() <= 599)
        // A procedure's own HTTP status, as PostgREST reads SQLSTATE PTxxx (a rate limit's 429).
        status = state.mid(2).toInt();
    else if (state.startsWith(QLatin1String("08")) || state.startsWith(QLatin1String("53")))
        status = 503;
    else if (state.startsWith(QLatin1String("XX")) || state.startsWith(QLatin1String("57")) ||
             state.startsWith(QLatin1String("58")) ||
             state.startsWith(QLatin1String("F0")) || state.startsWith(QLatin1String("39")))
        status = 500;
    return restError(RestError{status, state, result.message(), result.detail(), result.hint()});
}

PgResult ServerContext::runAs(const Caller& caller, const QString& sql, const QList<PgParam>& params,
                              HttpReply* error)
{
    PgConnection& db = this->db();
    // The transaction carries the caller's identity as well as the statement, and no early return
    // below commits it.
    PgTransaction tx(db);
    if (!tx.begun()) {
        *error = simpleError(503, QStringLiteral("PGRST000"), QStringLiteral("Database connection error"));
        return PgResult();
    }
    const QByteArray claims = QJsonDocument(caller.claims).toJson(QJsonDocument::Compact);
    const int timeout = caller.role == QLatin1String("authenticated") ? _config.statementTimeoutMs
                                                                      : _config.anonStatementTimeoutMs;
    // The third argument `true` limits each setting to this transaction, so role and claims do not
    // carry over to the next caller on the same connection. This has to run before the caller's
    // SQL. The timeout is a bare number, which PostgreSQL reads as milliseconds.
    const PgResult setup = db.exec("select set_config('role', $1, true), set_config('request.jwt.claims', $2, "
                                   "true), set_config('statement_timeout', $3, true)",
                                   {PgParam{caller.role.toUtf8()}, PgParam{claims},
                                    PgParam{QByteArray::number(timeout)}});
    if (!setup.ok()) {
        *error = errorFromResult(setup, caller);
        return setup;
    }
    const PgResult result = db.exec(sql.toUtf8(), params);
    if (!result.ok()) {
        *error = errorFromResult(result, caller);
        return result;
    }
    // A commit can fail although the statement succeeded, for example on a deferred constraint, so
    // the rows are returned only after it went through.
    const PgResult done = tx.commit();
    if (!done.ok()) {
        *error = errorFromResult(done, caller);
        return done;
    }
    return result;
}

// Looks in the cache first and asks the catalog on a miss. The lock is not held during the query,
// so two threads may look up the same name and the later insert replaces the earlier. Unknown
// names are not cached, so a table created later is found; a cached one keeps its old columns
// until the cache is cleared.
bool ServerContext::tableInfo(const QString& name, TableInfo* info)
{
    {
        const std::lock_guard lock(_tablesMutex);
        // The entry is copied while the lock is held, because another thread may clear the cache
        // right after.
        if (auto it = _tables.constFind(name); it != _tables.constEnd()) {
            *info = *it;
            return true;
        }
    }
    // The left join keeps relations without a primary key, such as views; coalesce turns their
    // null into false.
    const PgResult cols =
        db().exec("select a.attname, coalesce(a.attnum = any (i.indkey::int2[]), false), a.atttypid::regtype::text "
                  "from pg_class c join pg_namespace n on n.oid = c.relnamespace "
                  "join pg_attribute a on a.attrelid = c.oid and a.attnum > 0 and not a.attisdropped "
                  "left join pg_index i on i.indrelid = c.oid and i.indisprimary "
                  "where n.nspname = 'public' and c.relname = $1 and c.relkind in ('r', 'v', 'm', 'p', 'f') "
                  "order by a.attnum",
                  {PgParam{name.toUtf8()}});
    if (!cols.ok() || cols.rows() == 0)
        return false;
    TableInfo t;
    t.name = name;
    for (int r = 0; r < cols.rows(); ++r) {
        t.columns.append(cols.text(r, 0));
        // `plain` gets exactly one entry per column, so it shares its index with `columns`. Types
        // outside the list, such as numeric or timestamps, become No.
        const QByteArray type = cols.value(r, 2);
        if (type == "text" || type == "uuid" || type == "character varying")
            t.plain.append(TableInfo::Plain::String);
        else if (type == "smallint" || type == "integer" || type == "bigint")
            t.plain.append(TableInfo::Plain::Number);
        else if (type == "boolean")
            t.plain.append(TableInfo::Plain::Boolean);
        else
            t.plain.append(TableInfo::Plain::No);
        // Key columns are collected in table order, not index order: a key on (b, a) in a table
        // with columns a, b is stored as a, b.
        if (cols.value(r, 1) == "t")
            t.primaryKey.append(cols.text(r, 0));
    }
    // Only names the catalog knows are kept, so the cache is bounded by the schema; the cap
    // guards against a schema that grows while the server runs.
    const std::lock_guard lock(_tablesMutex);
    if (_tables.size() >= 256)
        _tables.clear();
    _tables.insert(name, t);
    *info = t;
    return true;
}

} // namespace tivomer::clouddev
