#include "cloud/devserver/dev_server.h"

#include "cloud/devserver/auth_service.h"
#include "cloud/devserver/jwt.h"
#include "cloud/devserver/realtime_hub.h"
#include "common/atomic_file.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QJsonArray>
#include <QMimeDatabase>
#include <QRandomGenerator>
#include <QSet>
#include <QTcpSocket>

namespace tivomer::clouddev {

namespace {

constexpr qsizetype kMaxChatPushBytes = 4096;

HttpReply restError(const RestError& e)
{
    QJsonObject o{{"code", e.code}, {"message", e.message}};
    o.insert("details", e.details.isEmpty() ? QJsonValue() : QJsonValue(e.details));
    o.insert("hint", e.hint.isEmpty() ? QJsonValue() : QJsonValue(e.hint));
    return HttpReply::json(e.status, o);
}

HttpReply simpleError(int status, const QString& code, const QString& message)
{
    return restError(RestError{status, code, message, {}, {}});
}

QSet<QString> preferences(const QHttpServerRequest& request)
{
    QSet<QString> out;
    for (const auto& [name, value] : request.headers()) {
        if (name.compare("prefer", Qt::CaseInsensitive) != 0)
            continue;
        for (const QByteArray& part : value.split(','))
            out.insert(QString::fromUtf8(part.trimmed()).toLower());
    }
    return out;
}

QByteArray header(const QHttpServerRequest& request, const char* name)
{
    for (const auto& [key, value] : request.headers()) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

QString randomText(int bytes)
{
    QByteArray raw(bytes, Qt::Uninitialized);
    QRandomGenerator::system()->generate(raw.begin(), raw.end());
    return QString::fromLatin1(base64Url(raw));
}

QString methodName(QHttpServerRequest::Method m)
{
    switch (m) {
    case QHttpServerRequest::Method::Get:
        return QStringLiteral("GET");
    case QHttpServerRequest::Method::Post:
        return QStringLiteral("POST");
    case QHttpServerRequest::Method::Patch:
        return QStringLiteral("PATCH");
    case QHttpServerRequest::Method::Delete:
        return QStringLiteral("DELETE");
    case QHttpServerRequest::Method::Put:
        return QStringLiteral("PUT");
    case QHttpServerRequest::Method::Head:
        return QStringLiteral("HEAD");
    case QHttpServerRequest::Method::Options:
        return QStringLiteral("OPTIONS");
    default:
        return QStringLiteral("OTHER");
    }
}

bool jsonHoldsNul(const QJsonValue& v, int depth = 0)
{
    if (depth > 64)
        return false; // deeper documents are refused by the JSON reader anyway
    if (v.isString())
        return v.toString().contains(QChar(0));
    if (v.isArray()) {
        for (const QJsonValue& item : v.toArray()) {
            if (jsonHoldsNul(item, depth + 1))
                return true;
        }
    } else if (v.isObject()) {
        const QJsonObject o = v.toObject();
        for (auto it = o.begin(); it != o.end(); ++it) {
            if (it.key().contains(QChar(0)) || jsonHoldsNul(it.value(), depth + 1))
                return true;
        }
    }
    return false;
}

// PostgreSQL text cannot hold a NUL, and a C string ends at one: a request that carries one
// anywhere (path, query, header, JSON value or key) is refused before it reaches a handler.
bool requestHoldsNul(const QHttpServerRequest& request)
{
    const QByteArray path = request.url().path(QUrl::FullyEncoded).toUtf8();
    if (QByteArray::fromPercentEncoding(path).contains('\0'))
        return true;
    for (const auto& [k, v] : parseQueryString(request.url().query(QUrl::FullyEncoded).toUtf8())) {
        if (k.contains(QChar(0)) || v.contains(QChar(0)))
            return true;
    }
    for (const auto& [k, v] : request.headers()) {
        if (k.contains('\0') || v.contains('\0'))
            return true;
    }
    const QByteArray body = request.body();
    if (body.contains('\0'))
        return true;
    if (body.contains("\\u0000")) {
        const QJsonDocument doc = QJsonDocument::fromJson(body);
        return jsonHoldsNul(doc.isArray() ? QJsonValue(doc.array()) : QJsonValue(doc.object()));
    }
    return false;
}

} // namespace

DevServer::DevServer(ServerConfig config, QObject* parent)
    : QAbstractHttpServer(parent), _config(std::move(config))
{}

DevServer::~DevServer() = default;

QString DevServer::baseUrl() const
{
    if (!_config.publicUrl.isEmpty())
        return _config.publicUrl;
    return QStringLiteral("http://127.0.0.1:%1").arg(_port);
}

bool DevServer::loadSecrets(QString* error)
{
    QDir dir(_config.dataDir);
    if (!dir.mkpath(QStringLiteral("."))) {
        *error = QStringLiteral("cannot make the data folder %1").arg(_config.dataDir);
        return false;
    }
    QFile::setPermissions(_config.dataDir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    const QString secretPath = dir.filePath(QStringLiteral("jwt_secret"));
    QFile secretFile(secretPath);
    if (secretFile.open(QIODevice::ReadOnly)) {
        _jwtSecret = secretFile.readAll().trimmed();
    }
    if (_jwtSecret.size() < 32) {
        _jwtSecret = randomText(48).toLatin1();
        if (!writeFileAtomically(secretPath, _jwtSecret + "\n", nullptr, FileAccess::Private)) {
            *error = QStringLiteral("cannot write %1").arg(secretPath);
            return false;
        }
    }

    _publishableKey = _config.publishableKey;
    if (_publishableKey.isEmpty()) {
        const QString keyPath = dir.filePath(QStringLiteral("publishable_key"));
        QFile keyFile(keyPath);
        if (keyFile.open(QIODevice::ReadOnly))
            _publishableKey = QString::fromUtf8(keyFile.readAll().trimmed());
        if (_publishableKey.isEmpty()) {
            static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_";
            QString key = QStringLiteral("sb_publishable_");
            for (int i = 0; i < 31; ++i)
                key += QLatin1Char(alphabet[QRandomGenerator::system()->bounded(63)]);
            _publishableKey = key;
            if (!writeFileAtomically(keyPath, _publishableKey.toUtf8() + "\n")) {
                *error = QStringLiteral("cannot write %1").arg(keyPath);
                return false;
            }
        }
    }
    if (_config.storageDir.isEmpty())
        _config.storageDir = dir.filePath(QStringLiteral("storage"));
    return true;
}

bool DevServer::start(QString* error)
{
    if (!loadSecrets(error))
        return false;
    if (!_db.open(_config.database + " user=authenticator application_name=mirovat-cloud-dev", error))
        return false;
    if (!_authDb.open(_config.database + " user=supabase_auth_admin application_name=mirovat-cloud-dev-auth",
                      error))
        return false;
    for (PgConnection* c : {&_db, &_authDb}) {
        if (!c->exec("set timezone = 'UTC'").ok()) {
            *error = c->lastError();
            return false;
        }
    }
    _port = listen(QHostAddress::LocalHost, _config.port);
    if (_port == 0) {
        *error = QStringLiteral("cannot listen on 127.0.0.1:%1").arg(_config.port);
        return false;
    }
    _auth = std::make_unique<AuthService>(*this);
    _realtime = std::make_unique<RealtimeHub>(*this);
    if (!_realtime->start(error))
        return false;
    connect(this, &QAbstractHttpServer::newWebSocketConnection, this, [this] {
        while (hasPendingWebSocketConnections())
            _realtime->accept(nextPendingWebSocketConnection());
    });
    return true;
}

bool DevServer::callerFromToken(const QByteArray& token, Caller* caller, HttpReply* error)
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
    if (role != QLatin1String("authenticated") || sub.isEmpty() || session.isEmpty()) {
        *error = simpleError(401, QStringLiteral("PGRST301"),
                             QStringLiteral("JWT does not name a signed-in user"));
        return false;
    }
    // A signed-out session ends its access tokens here at once.
    const PgResult alive =
        _authDb.exec("select 1 from auth.sessions where id = $1::uuid and user_id = $2::uuid",
                     {PgParam{session.toUtf8()}, PgParam{sub.toUtf8()}});
    if (!alive.ok() || alive.rows() != 1) {
        *error = simpleError(401, QStringLiteral("PGRST301"), QStringLiteral("JWT session has ended"));
        return false;
    }
    caller->role = role;
    caller->claims = claims;
    caller->userId = sub;
    caller->sessionId = session;
    return true;
}

bool DevServer::checkApiKey(const QByteArray& apikey, HttpReply* error) const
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

bool DevServer::resolveCaller(const QByteArray& apikey, const QByteArray& authorization, Caller* caller,
                              HttpReply* error)
{
    QByteArray bearer;
    if (authorization.size() > 7 && authorization.left(7).compare("bearer ", Qt::CaseInsensitive) == 0)
        bearer = authorization.mid(7).trimmed();
    const QByteArray key = _publishableKey.toUtf8();
    if (!checkApiKey(apikey.isEmpty() ? bearer : apikey, error))
        return false;
    if (bearer.isEmpty() || constantTimeEquals(bearer, key)) {
        caller->role = QStringLiteral("anon");
        caller->claims = QJsonObject{{"role", "anon"}};
        return true;
    }
    return callerFromToken(bearer, caller, error);
}

HttpReply DevServer::errorFromResult(const PgResult& result, const Caller& caller)
{
    const QString state = result.sqlState();
    int status = 400;
    if (state == QLatin1String("23505") || state == QLatin1String("23503"))
        status = 409;
    else if (state == QLatin1String("42501"))
        status = caller.role == QLatin1String("anon") ? 401 : 403;
    else if (state == QLatin1String("42883") || state == QLatin1String("42P01"))
        status = 404;
    else if (state == QLatin1String("25006"))
        status = 405;
    else if (state.startsWith(QLatin1String("08")) || state.startsWith(QLatin1String("53")) ||
             state.startsWith(QLatin1String("57")))
        status = 503;
    else if (state.startsWith(QLatin1String("XX")) || state.startsWith(QLatin1String("58")) ||
             state.startsWith(QLatin1String("F0")) || state.startsWith(QLatin1String("39")))
        status = 500;
    return restError(RestError{status, state, result.message(), result.detail(), result.hint()});
}

PgResult DevServer::runAs(const Caller& caller, const QString& sql, const QList<PgParam>& params,
                          HttpReply* error)
{
    PgTransaction tx(_db);
    if (!tx.begun()) {
        *error = simpleError(503, QStringLiteral("PGRST000"), QStringLiteral("Database connection error"));
        return PgResult();
    }
    const QByteArray claims = QJsonDocument(caller.claims).toJson(QJsonDocument::Compact);
    const PgResult setup =
        _db.exec("select set_config('role', $1, true), set_config('request.jwt.claims', $2, true)",
                 {PgParam{caller.role.toUtf8()}, PgParam{claims}});
    if (!setup.ok()) {
        *error = errorFromResult(setup, caller);
        return setup;
    }
    const PgResult result = _db.exec(sql.toUtf8(), params);
    if (!result.ok()) {
        *error = errorFromResult(result, caller);
        return result;
    }
    const PgResult done = tx.commit();
    if (!done.ok()) {
        *error = errorFromResult(done, caller);
        return done;
    }
    return result;
}

bool DevServer::tableInfo(const QString& name, TableInfo* info)
{
    if (auto it = _tables.constFind(name); it != _tables.constEnd()) {
        *info = *it;
        return true;
    }
    const PgResult cols =
        _db.exec("select a.attname, coalesce(a.attnum = any (i.indkey::int2[]), false) "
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
        if (cols.value(r, 1) == "t")
            t.primaryKey.append(cols.text(r, 0));
    }
    // Only names the catalog knows are kept, so the cache is bounded by the schema; the cap
    // guards against a schema that grows while the server runs.
    if (_tables.size() >= 256)
        _tables.clear();
    _tables.insert(name, t);
    *info = t;
    return true;
}

bool DevServer::handleRequest(const QHttpServerRequest& request, QTcpSocket* socket)
{
    // Claiming an upgrade without writing a byte hands the socket to the web-socket side;
    // the hub then refuses paths other than the realtime endpoint.
    if (header(request, "upgrade").compare("websocket", Qt::CaseInsensitive) == 0)
        return true;
    write(request, socket, route(request));
    return true;
}

void DevServer::missingHandler(const QHttpServerRequest& request, QTcpSocket* socket)
{
    write(request, socket, simpleError(404, QStringLiteral("NOT_FOUND"), QStringLiteral("no such endpoint")));
}

void DevServer::write(const QHttpServerRequest& request, QTcpSocket* socket, const HttpReply& reply)
{
    QHttpServerResponder responder = makeResponder(request, socket);
    responder.writeStatusLine(static_cast<QHttpServerResponder::StatusCode>(reply.status));
    for (const auto& [name, value] : reply.headers)
        responder.writeHeader(name, value);
    const bool head = request.method() == QHttpServerRequest::Method::Head;
    responder.writeHeader("Content-Length", QByteArray::number(reply.body.size()));
    if (!head && !reply.body.isEmpty())
        responder.writeBody(reply.body);
    else
        responder.writeBody(QByteArray());
}

HttpReply DevServer::route(const QHttpServerRequest& request)
{
    const QString path = request.url().path(QUrl::FullyEncoded);
    if (request.body().size() > _config.maxBodyBytes)
        return simpleError(413, QStringLiteral("PGRST413"),
                           QStringLiteral("Request body is larger than %1 bytes").arg(_config.maxBodyBytes));
    if (requestHoldsNul(request))
        return simpleError(400, QStringLiteral("22021"),
                           QStringLiteral("A NUL character is not allowed in a request"));
    if (path.startsWith(QLatin1String("/rest/v1/")))
        return handleRest(request, path.mid(9));
    if (path.startsWith(QLatin1String("/auth/v1/")))
        return _auth->handle(request, path.mid(9));
    if (path.startsWith(QLatin1String("/storage/v1/object/public/")))
        return handleStorage(request, path.mid(26));
    if (path.startsWith(QLatin1String("/functions/v1/")))
        return handleFunction(request, path.mid(14));
    return simpleError(404, QStringLiteral("NOT_FOUND"), QStringLiteral("no such endpoint"));
}

HttpReply DevServer::handleRest(const QHttpServerRequest& request, const QString& path)
{
    const QueryItems query = parseQueryString(request.url().query(QUrl::FullyEncoded).toUtf8());
    QByteArray apikey = header(request, "apikey");
    for (const auto& [k, v] : query) {
        if (apikey.isEmpty() && k == QLatin1String("apikey"))
            apikey = v.toUtf8();
    }
    Caller caller;
    HttpReply error;
    if (!resolveCaller(apikey, header(request, "authorization"), &caller, &error))
        return error;
    const QString decoded = QUrl::fromPercentEncoding(path.toUtf8());
    if (decoded.startsWith(QLatin1String("rpc/")))
        return handleRpc(request, caller, decoded.mid(4));
    if (decoded.isEmpty() || decoded.contains(QLatin1Char('/')))
        return simpleError(404, QStringLiteral("PGRST125"),
                           QStringLiteral("Invalid path specified in request URL"));
    return handleTable(request, caller, decoded);
}

HttpReply DevServer::handleTable(const QHttpServerRequest& request, const Caller& caller, const QString& name)
{
    TableInfo table;
    if (!tableInfo(name, &table))
        return simpleError(
            404, QStringLiteral("PGRST205"),
            QStringLiteral("Could not find the table 'public.%1' in the schema cache").arg(name));
    const QueryItems query = parseQueryString(request.url().query(QUrl::FullyEncoded).toUtf8());
    QString select, order, limit, offset, onConflict, columnsParam;
    QueryItems filters;
    for (const auto& [k, v] : query) {
        if (k == QLatin1String("select"))
            select = v;
        else if (k == QLatin1String("order"))
            order = v;
        else if (k == QLatin1String("limit"))
            limit = v;
        else if (k == QLatin1String("offset"))
            offset = v;
        else if (k == QLatin1String("on_conflict"))
            onConflict = v;
        else if (k == QLatin1String("columns"))
            columnsParam = v;
        else if (k == QLatin1String("apikey"))
            continue;
        else
            filters.append({k, v});
    }
    const QSet<QString> prefer = preferences(request);
    const bool representation = prefer.contains(QStringLiteral("return=representation"));
    const auto method = request.method();

    SqlParams params;
    QString where;
    RestError rest;
    if (!buildFilters(filters, table, params, &where, &rest))
        return restError(rest);
    QString selectSql;
    if (!buildSelect(select, table, &selectSql, &rest))
        return restError(rest);
    const QString whereSql = where.isEmpty() ? QString() : QStringLiteral(" where ") + where;
    const QString relation = QStringLiteral("public.") + quoteIdent(name) + QStringLiteral(" as _t");
    HttpReply error;

    if (method == QHttpServerRequest::Method::Get || method == QHttpServerRequest::Method::Head) {
        QString orderSql;
        if (!buildOrder(order, table, &orderSql, &rest))
            return restError(rest);
        qint64 lim = -1, off = 0;
        bool ok = true;
        if (!limit.isEmpty()) {
            lim = limit.toLongLong(&ok);
            if (!ok || lim < 0)
                return simpleError(400, QStringLiteral("PGRST100"),
                                   QStringLiteral("\"failed to parse limit (%1)\"").arg(limit));
        }
        if (!offset.isEmpty()) {
            off = offset.toLongLong(&ok);
            if (!ok || off < 0)
                return simpleError(400, QStringLiteral("PGRST100"),
                                   QStringLiteral("\"failed to parse offset (%1)\"").arg(offset));
        }
        const QByteArray range = header(request, "range");
        if (!range.isEmpty()) {
            const QList<QByteArray> bounds = range.split('-');
            bool okA = false, okB = true;
            const qint64 from = bounds.value(0).trimmed().toLongLong(&okA);
            const qint64 to = bounds.size() > 1 && !bounds[1].trimmed().isEmpty()
                                  ? bounds[1].trimmed().toLongLong(&okB)
                                  : -1;
            if (bounds.size() != 2 || !okA || !okB || from < 0 || (to >= 0 && to < from))
                return simpleError(416, QStringLiteral("PGRST103"),
                                   QStringLiteral("Requested range not satisfiable"));
            off = from;
            if (to >= 0)
                lim = lim < 0 ? to - from + 1 : qMin(lim, to - from + 1);
        }
        QString sql =
            QStringLiteral("select coalesce(json_agg(_r), '[]'::json)::text, count(*) from (select ") +
            selectSql + QStringLiteral(" from ") + relation + whereSql;
        if (!orderSql.isEmpty())
            sql += QStringLiteral(" order by ") + orderSql;
        if (lim >= 0)
            sql += QStringLiteral(" limit ") + params.bind(QByteArray::number(lim), 20);
        if (off > 0)
            sql += QStringLiteral(" offset ") + params.bind(QByteArray::number(off), 20);
        sql += QStringLiteral(") _r");
        const PgResult result = runAs(caller, sql, params.list(), &error);
        if (!result.ok())
            return error;
        const qint64 n = result.value(0, 1).toLongLong();
        HttpReply reply;
        const bool single = header(request, "accept").contains("application/vnd.pgrst.object+json");
        if (single) {
            if (n != 1)
                return simpleError(406, QStringLiteral("PGRST116"),
                                   QStringLiteral("JSON object requested, multiple (or no) rows returned"));
            const QJsonArray rows = QJsonDocument::fromJson(result.value(0, 0)).array();
            reply = HttpReply::json(200, QJsonDocument(rows.at(0).toObject()).toJson(QJsonDocument::Compact));
        } else {
            reply = HttpReply::json(200, result.value(0, 0));
        }
        reply.headers.append(std::pair<QByteArray, QByteArray>{
            "Content-Range", n == 0
                                 ? QByteArray("*/*")
                                 : QByteArray::number(off) + '-' + QByteArray::number(off + n - 1) + "/*"});
        return reply;
    }

    const QString returning = representation ? QStringLiteral(" returning ") + selectSql : QString();
    auto finish = [&](const QString& statement, int minimalStatus) -> HttpReply {
        QString sql;
        if (representation)
            sql = QStringLiteral("with _w as (") + statement +
                  QStringLiteral(") select coalesce(json_agg(_w), '[]'::json)::text from _w");
        else
            sql = statement;
        const PgResult result = runAs(caller, sql, params.list(), &error);
        if (!result.ok())
            return error;
        if (representation)
            return HttpReply::json(minimalStatus == 201 ? 201 : 200, result.value(0, 0));
        return HttpReply::empty(minimalStatus);
    };

    if (method == QHttpServerRequest::Method::Delete)
        return finish(QStringLiteral("delete from ") + relation + whereSql + returning, 204);

    // Writes carry JSON.
    QJsonParseError parseError{};
    const QByteArray body = request.body();
    const QJsonDocument doc = QJsonDocument::fromJson(body, &parseError);
    if (parseError.error != QJsonParseError::NoError || (!doc.isObject() && !doc.isArray()))
        return simpleError(400, QStringLiteral("PGRST102"), QStringLiteral("Empty or invalid json"));

    if (method == QHttpServerRequest::Method::Patch) {
        if (!doc.isObject())
            return simpleError(400, QStringLiteral("PGRST102"),
                               QStringLiteral("A PATCH body must be one JSON object"));
        QStringList columns;
        if (!parseColumnList(doc.object().keys().join(QLatin1Char(',')), table, &columns, &rest))
            return restError(rest);
        if (columns.isEmpty())
            return HttpReply::empty(204);
        QStringList sets;
        for (const QString& c : columns)
            sets.append(quoteIdent(c) + QStringLiteral(" = _v.") + quoteIdent(c));
        const QString v = params.bind(body, 114);
        return finish(QStringLiteral("update ") + relation + QStringLiteral(" set ") +
                          sets.join(QStringLiteral(", ")) +
                          QStringLiteral(" from json_populate_record(null::public.") + quoteIdent(name) +
                          QStringLiteral(", ") + v + QStringLiteral(") as _v") + whereSql + returning,
                      204);
    }

    if (method != QHttpServerRequest::Method::Post)
        return simpleError(405, QStringLiteral("PGRST117"),
                           QStringLiteral("Unsupported HTTP method: %1").arg(methodName(method)));
    if (!where.isEmpty())
        return simpleError(400, QStringLiteral("PGRST100"),
                           QStringLiteral("Filters are not allowed on an insert"));

    const QJsonArray rows = doc.isArray() ? doc.array() : QJsonArray{doc.object()};
    QStringList columns;
    if (!columnsParam.isEmpty()) {
        if (!parseColumnList(columnsParam, table, &columns, &rest))
            return restError(rest);
    }
    QStringList firstKeys;
    for (const QJsonValue& row : rows) {
        if (!row.isObject())
            return simpleError(400, QStringLiteral("PGRST102"),
                               QStringLiteral("All rows must be JSON objects"));
        if (columnsParam.isEmpty()) {
            // As the hosted service: without `columns`, every row names the same keys.
            const QStringList keys = row.toObject().keys();
            if (!firstKeys.isEmpty() && keys != firstKeys)
                return simpleError(400, QStringLiteral("PGRST102"),
                                   QStringLiteral("All object keys must match"));
            firstKeys = keys;
            if (!parseColumnList(keys.join(QLatin1Char(',')), table, &columns, &rest))
                return restError(rest);
        }
    }
    if (rows.isEmpty())
        return representation ? HttpReply::json(201, QByteArray("[]")) : HttpReply::empty(201);
    if (columns.isEmpty())
        return simpleError(400, QStringLiteral("PGRST102"), QStringLiteral("A row names no column"));

    QStringList target = table.primaryKey;
    if (!onConflict.isEmpty()) {
        target.clear();
        if (!parseColumnList(onConflict, table, &target, &rest))
            return restError(rest);
    }
    QStringList quoted;
    for (const QString& c : columns)
        quoted.append(quoteIdent(c));
    const QString data = params.bind(doc.isArray() ? body : QByteArray('[' + body + ']'), 114);
    QString sql = QStringLiteral("insert into ") + relation + QStringLiteral(" (") +
                  quoted.join(QStringLiteral(", ")) + QStringLiteral(") select ") +
                  quoted.join(QStringLiteral(", ")) +
                  QStringLiteral(" from json_populate_recordset(null::public.") + quoteIdent(name) +
                  QStringLiteral(", ") + data + QStringLiteral(")");
    const bool merge = prefer.contains(QStringLiteral("resolution=merge-duplicates"));
    const bool ignore = prefer.contains(QStringLiteral("resolution=ignore-duplicates"));
    if ((merge || ignore) && !target.isEmpty()) {
        QStringList targetQuoted;
        for (const QString& c : target)
            targetQuoted.append(quoteIdent(c));
        sql += QStringLiteral(" on conflict (") + targetQuoted.join(QStringLiteral(", ")) +
               QStringLiteral(") do ");
        QStringList sets;
        for (const QString& c : columns) {
            if (!target.contains(c))
                sets.append(quoteIdent(c) + QStringLiteral(" = excluded.") + quoteIdent(c));
        }
        if (ignore || sets.isEmpty())
            sql += QStringLiteral("nothing");
        else
            sql += QStringLiteral("update set ") + sets.join(QStringLiteral(", "));
    }
    return finish(sql + returning, 201);
}

HttpReply DevServer::handleRpc(const QHttpServerRequest& request, const Caller& caller, const QString& name)
{
    QJsonObject args;
    const auto method = request.method();
    if (method == QHttpServerRequest::Method::Post) {
        const QByteArray body = request.body();
        if (!body.trimmed().isEmpty()) {
            QJsonParseError parseError{};
            const QJsonDocument doc = QJsonDocument::fromJson(body, &parseError);
            if (parseError.error != QJsonParseError::NoError || !doc.isObject())
                return simpleError(400, QStringLiteral("PGRST102"), QStringLiteral("Empty or invalid json"));
            args = doc.object();
        }
    } else if (method == QHttpServerRequest::Method::Get) {
        for (const auto& [k, v] : parseQueryString(request.url().query(QUrl::FullyEncoded).toUtf8())) {
            if (k != QLatin1String("apikey"))
                args.insert(k, v);
        }
    } else {
        return simpleError(405, QStringLiteral("PGRST101"),
                           QStringLiteral("Only GET and POST are allowed for functions"));
    }

    const QStringList given = args.keys();
    auto notFound = [&] {
        QStringList sorted = given;
        sorted.sort();
        const QString list = sorted.join(QStringLiteral(", "));
        return restError(RestError{
            404,
            QStringLiteral("PGRST202"),
            QStringLiteral("Could not find the function public.%1(%2) in the schema cache").arg(name, list),
            QStringLiteral(
                "Searched for the function public.%1 with parameters %2 or with a single unnamed json/jsonb "
                "parameter, but no matches were found in the schema cache.")
                .arg(name, list.isEmpty() ? QStringLiteral("without parameters") : list),
            {}});
    };

    const PgResult candidates =
        _db.exec("select p.proargnames, p.proargmodes, p.pronargdefaults, "
                 "array_to_string(p.proargtypes::oid[], ','), array_to_string(p.proallargtypes, ','), "
                 "p.proretset, p.prorettype = 'void'::regtype, p.prokind "
                 "from pg_proc p join pg_namespace n on n.oid = p.pronamespace "
                 "where n.nspname = 'public' and p.proname = $1 and p.prokind = 'f'",
                 {PgParam{name.toUtf8()}});
    if (!candidates.ok())
        return errorFromResult(candidates, caller);

    struct Match
    {
        QStringList names;
        QList<Oid> types;
        bool setof = false;
        bool isVoid = false;
    };
    QList<Match> matches;
    for (int r = 0; r < candidates.rows(); ++r) {
        // Postgres arrays of names come as {a,b}; our procedures use plain identifiers.
        QString namesText = candidates.text(r, 0);
        namesText = namesText.mid(1, namesText.size() - 2);
        const QStringList allNames = namesText.isEmpty() ? QStringList() : namesText.split(QLatin1Char(','));
        QString modesText = candidates.text(r, 1);
        modesText = modesText.mid(1, qMax<qsizetype>(0, modesText.size() - 2));
        const QStringList modes = modesText.isEmpty() ? QStringList() : modesText.split(QLatin1Char(','));
        const QStringList inTypes = candidates.text(r, 3).split(QLatin1Char(','), Qt::SkipEmptyParts);
        const int defaults = candidates.text(r, 2).toInt();
        QStringList inNames;
        for (qsizetype i = 0; i < allNames.size(); ++i) {
            const QString mode = modes.isEmpty() ? QStringLiteral("i") : modes.value(i);
            if (mode == QLatin1String("i") || mode == QLatin1String("b") || mode == QLatin1String("v"))
                inNames.append(allNames[i]);
        }
        if (inNames.size() != inTypes.size())
            continue;
        bool ok = true;
        for (const QString& g : given)
            ok = ok && inNames.contains(g);
        for (qsizetype i = 0; ok && i < inNames.size() - defaults; ++i)
            ok = given.contains(inNames[i]);
        if (!ok)
            continue;
        Match m;
        for (qsizetype i = 0; i < inNames.size(); ++i) {
            if (given.contains(inNames[i])) {
                m.names.append(inNames[i]);
                m.types.append(inTypes[i].toUInt());
            }
        }
        m.setof = candidates.value(r, 5) == "t";
        m.isVoid = candidates.value(r, 6) == "t";
        matches.append(m);
    }
    if (matches.isEmpty())
        return notFound();
    if (matches.size() > 1)
        return simpleError(
            300, QStringLiteral("PGRST203"),
            QStringLiteral(
                "Could not choose the best candidate function between several overloads of public.%1")
                .arg(name));

    const Match& m = matches.first();
    SqlParams params;
    QStringList named;
    for (qsizetype i = 0; i < m.names.size(); ++i) {
        const QJsonValue v = args.value(m.names[i]);
        QString placeholder;
        if (v.isNull() || v.isUndefined())
            placeholder = params.bindNull(m.types[i]);
        else if (v.isString())
            placeholder = params.bind(v.toString().toUtf8(), m.types[i]);
        else if (v.isBool())
            placeholder = params.bind(v.toBool() ? "true" : "false", m.types[i]);
        else if (v.isDouble())
            placeholder = params.bind(
                QJsonDocument(QJsonArray{v}).toJson(QJsonDocument::Compact).mid(1).chopped(1), m.types[i]);
        else
            placeholder =
                params.bind(v.isArray() ? QJsonDocument(v.toArray()).toJson(QJsonDocument::Compact)
                                        : QJsonDocument(v.toObject()).toJson(QJsonDocument::Compact),
                            m.types[i]);
        named.append(quoteIdent(m.names[i]) + QStringLiteral(" => ") + placeholder);
    }
    const QString call = QStringLiteral("public.") + quoteIdent(name) + QLatin1Char('(') +
                         named.join(QStringLiteral(", ")) + QLatin1Char(')');
    QString sql;
    if (m.setof)
        sql = QStringLiteral("select coalesce(json_agg(_r), '[]'::json)::text from ") + call +
              QStringLiteral(" as _r");
    else if (m.isVoid)
        sql = QStringLiteral("select ") + call + QStringLiteral(" is null");
    else
        sql = QStringLiteral("select to_json(") + call + QStringLiteral(")::text");
    HttpReply error;
    const PgResult result = runAs(caller, sql, params.list(), &error);
    if (!result.ok())
        return error;
    if (m.isVoid)
        return HttpReply::empty(204);
    return HttpReply::json(200, result.isNull(0, 0) ? QByteArray("null") : result.value(0, 0));
}

HttpReply DevServer::handleStorage(const QHttpServerRequest& request, const QString& path)
{
    if (request.method() != QHttpServerRequest::Method::Get &&
        request.method() != QHttpServerRequest::Method::Head)
        return HttpReply::json(
            405,
            QJsonObject{{"statusCode", "405"}, {"error", "Method not allowed"}, {"message", "Only GET"}});
    auto notFound = [] {
        return HttpReply::json(
            404, QJsonObject{{"statusCode", "404"}, {"error", "not_found"}, {"message", "Object not found"}});
    };
    // Every segment is decoded on its own, so an encoded slash cannot join two of them.
    QStringList segments;
    for (const QString& raw : path.split(QLatin1Char('/'))) {
        const QString s = QUrl::fromPercentEncoding(raw.toUtf8());
        if (s.isEmpty() || s == QLatin1String(".") || s == QLatin1String("..") ||
            s.contains(QLatin1Char('/')) || s.contains(QLatin1Char('\\')) || s.contains(QChar(0)))
            return HttpReply::json(400, QJsonObject{{"statusCode", "400"},
                                                    {"error", "invalid_key"},
                                                    {"message", "Invalid object path"}});
        segments.append(s);
    }
    if (segments.size() < 2)
        return notFound();
    const QString root = QFileInfo(_config.storageDir).canonicalFilePath();
    const QString file =
        QFileInfo(QDir(_config.storageDir).filePath(segments.join(QLatin1Char('/')))).canonicalFilePath();
    if (root.isEmpty() || file.isEmpty() || !file.startsWith(root + QLatin1Char('/')) ||
        !QFileInfo(file).isFile())
        return notFound();
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return notFound();
    HttpReply reply;
    reply.body = f.readAll();
    reply.headers.append(std::pair<QByteArray, QByteArray>{
        "Content-Type", QMimeDatabase().mimeTypeForFile(file).name().toUtf8()});
    reply.headers.append(std::pair<QByteArray, QByteArray>{"Cache-Control", "max-age=3600"});
    return reply;
}

HttpReply DevServer::handleFunction(const QHttpServerRequest& request, const QString& name)
{
    Caller caller;
    HttpReply error;
    if (!resolveCaller(header(request, "apikey"), header(request, "authorization"), &caller, &error))
        return error;
    if (name != QLatin1String("chat-push"))
        return HttpReply::json(
            404, QJsonObject{{"code", "NOT_FOUND"}, {"message", "Requested function was not found"}});
    if (request.method() != QHttpServerRequest::Method::Post)
        return HttpReply::json(405, QJsonObject{{"error", "Only POST is allowed"}});
    // Every call is stored: only signed-in users, and only notices of a notice's size.
    if (caller.userId.isEmpty())
        return HttpReply::json(401, QJsonObject{{"code", "UNAUTHORIZED_NO_AUTH_HEADER"},
                                                {"message", "Only signed-in users may call this function"}});
    if (request.body().size() > kMaxChatPushBytes)
        return HttpReply::json(
            413, QJsonObject{{"error", QStringLiteral("The body is larger than %1 bytes").arg(kMaxChatPushBytes)}});
    QJsonParseError parseError{};
    const QJsonDocument doc = QJsonDocument::fromJson(request.body(), &parseError);
    if (parseError.error != QJsonParseError::NoError || !doc.isObject())
        return HttpReply::json(400, QJsonObject{{"error", "The body must be a JSON object"}});
    const QJsonObject o = doc.object();
    for (const char* field : {"team", "key", "to", "channel", "fromId", "fromName"}) {
        if (!o.value(QLatin1String(field)).isString())
            return HttpReply::json(
                400,
                QJsonObject{{"error", QStringLiteral("Missing text field %1").arg(QLatin1String(field))}});
    }
    // The push itself needs a vendor service; the call is recorded for inspection.
    const PgResult stored =
        _authDb.exec("insert into devserver.function_calls (name, caller, body) values ($1, $2, $3::jsonb)",
                     {PgParam{name.toUtf8()},
                      PgParam{caller.userId.isEmpty() ? std::optional<QByteArray>() : caller.userId.toUtf8()},
                      PgParam{request.body()}});
    if (!stored.ok())
        return HttpReply::json(503, QJsonObject{{"error", "Could not record the call"}});
    return HttpReply::json(200, QJsonObject{{"ok", true}});
}

} // namespace tivomer::clouddev
