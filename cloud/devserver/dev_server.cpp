/*
 * Serves a Supabase-style HTTP API over PostgreSQL. `start` brings up the context, the listening
 * front, the auth service and the realtime hub in that order, and the front then hands requests to
 * `route`, which refuses NUL characters and picks a handler by path prefix. Table requests are
 * gathered into one TableRequest whose SQL fragments share a single parameter list, so
 * placeholders are numbered in the order values are bound. Table statements and function calls run
 * through `_context.runAs` as the resolved caller, while catalog lookups and the chat-push
 * bookkeeping use the context's own connections.
 */
#include "cloud/devserver/dev_server.h"

#include "cloud/devserver/auth_service.h"
#include "cloud/devserver/http_front.h"
#include "cloud/devserver/realtime_hub.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMimeDatabase>
#include <QWebSocket>
#include <sys/resource.h>

namespace tivomer::clouddev {

namespace {

// Compared with the raw body before any parsing, so whitespace counts too; a body of exactly 4096
// bytes still passes.
constexpr qsizetype kMaxChatPushBytes = 4096;

HttpReply restError(const RestError& e)
{
    return ServerContext::restError(e);
}

HttpReply simpleError(int status, const QString& code, const QString& message)
{
    return ServerContext::simpleError(status, code, message);
}

// Collects the Prefer header, whose name matches in any case and which may occur several times;
// all occurrences are merged. "return=representation, Count=Exact" gives the two entries
// "return=representation" and "count=exact", so callers must look preferences up in lower case.
QSet<QString> preferences(const HttpRequest& request)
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

QByteArray header(const HttpRequest& request, const char* name)
{
    return request.header(name);
}

// Walks strings, array items, object keys and object values, and stops at the first NUL. It works
// on parsed JSON because an escape has become the real character only there.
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
bool requestHoldsNul(const HttpRequest& request)
{
    // A NUL in a path arrives as %00 and shows up only after decoding. One round is decoded, so
    // %2500 becomes the plain text "%00" and passes.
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
    const QByteArray& body = request.body();
    if (body.contains('\0'))
        return true;
    // JSON can also carry a NUL as a six-character escape, which the byte search above misses.
    // Finding that text proves nothing yet, since an escaped backslash followed by u0000 is
    // ordinary text, so only then is the body parsed and its real strings are examined. A body
    // that does not parse yields an empty object here and is left to its handler to refuse.
    if (body.contains("\\u0000")) {
        const QJsonDocument doc = QJsonDocument::fromJson(body);
        return jsonHoldsNul(doc.isArray() ? QJsonValue(doc.array()) : QJsonValue(doc.object()));
    }
    return false;
}

// A JSON string as PostgreSQL writes one.
void appendJsonString(QByteArray& out, QByteArrayView text)
{
    out += '"';
    for (const char c : text) {
        switch (c) {
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        default:
            if (static_cast<unsigned char>(c) < ' ') {
                static const char hex[] = "0123456789abcdef";
                out += "\\u00";
                out += hex[(c >> 4) & 0xf];
                out += hex[c & 0xf];
            } else {
                out += c;
            }
        }
    }
    out += '"';
}

// Rows of JSON-encoded columns as json_agg lays them out: "[", rows joined by ", \n ", "]",
// each row {"name":value,...} with SQL NULL as null.
QByteArray jsonRows(const PgResult& result, const QStringList& names, const QList<TableInfo::Plain>& plain)
{
    QList<QByteArray> keys;
    qsizetype keyBytes = 0;
    for (const QString& name : names) {
        // The names are the same in every row, so each is escaped once, colon included, and then
        // copied per row.
        QByteArray key;
        appendJsonString(key, name.toUtf8());
        key += ':';
        keyBytes += key.size();
        keys.append(key);
    }
    const int rows = result.rows();
    const int columns = int(keys.size());
    qsizetype size = 2;
    for (int r = 0; r < rows; ++r) {
        // Six bytes are the four of the row separator plus two braces; each value gets two more
        // for possible quotes. This is an estimate and not a bound: escapes and the commas between
        // columns can exceed it, and the array then grows by itself.
        size += 6 + keyBytes;
        for (int c = 0; c < columns; ++c)
            size += result.isNull(r, c) ? 4 : result.view(r, c).size() + 2;
    }
    QByteArray out;
    out.reserve(size);
    out += '[';
    for (int r = 0; r < rows; ++r) {
        if (r > 0)
            out += ", \n ";
        out += '{';
        for (int c = 0; c < columns; ++c) {
            if (c > 0)
                out += ',';
            out += keys[c];
            // Tested before the kind of the column, because a NULL must become null and not an
            // empty string. It serves the encoded columns as well, since to_json of NULL is NULL
            // itself.
            if (result.isNull(r, c)) {
                out += "null";
                continue;
            }
            const QByteArrayView value = result.view(r, c);
            // The kind tells what the query returned: String, Boolean and Number are PostgreSQL's
            // text form, with "t" and "f" for booleans, while No is finished JSON and is copied as
            // is. An index beyond the list counts as No, which matches the choice `readRows` makes
            // when it builds the select list.
            switch (plain.value(c, TableInfo::Plain::No)) {
            case TableInfo::Plain::String: appendJsonString(out, value); break;
            case TableInfo::Plain::Boolean: out += value == "t" ? "true" : "false"; break;
            case TableInfo::Plain::Number:
            case TableInfo::Plain::No: out.append(value); break;
            }
        }
        out += '}';
    }
    out += ']';
    return out;
}

// A descriptor per connection: take what the system allows, and leave room below it.
int connectionCap(int wanted)
{
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return wanted;
    if (limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
        // Read again because raising the limit can fail, and the cap must follow the limit really
        // in force.
        getrlimit(RLIMIT_NOFILE, &limit);
    }
    const qint64 room = qint64(limit.rlim_cur) - 64;
    return int(qMax<qint64>(16, qMin<qint64>(wanted, room)));
}

} // namespace

// Only stores the configuration; nothing listens before `start` is called.
DevServer::DevServer(ServerConfig config, QObject* parent) : QObject(parent), _context(std::move(config)) {}

// Defined here, where AuthService, HttpFront and RealtimeHub are complete types, as deleting them
// through a unique_ptr requires.
DevServer::~DevServer() = default;

// Must be called on the thread with the event loop, because AuthService has to be made there. The
// first step that fails ends the start with false, and the later parts are then not created.
bool DevServer::start(QString* error)
{
    if (!_context.start(error))
        return false;
    const ServerConfig& config = _context.config();
    HttpLimits limits;
    limits.maxHeadBytes = config.maxHeaderBytes;
    limits.maxBodyBytes = config.maxBodyBytes;
    limits.headTimeoutMs = config.headTimeoutMs;
    limits.bodyTimeoutMs = config.bodyTimeoutMs;
    limits.idleTimeoutMs = config.idleTimeoutMs;
    limits.maxConnections = connectionCap(config.maxConnections);
    limits.workers = config.workers;
    _front = std::make_unique<HttpFront>(limits, [this](const HttpRequest& r) { return route(r); });
    _port = _front->listen(config.port);
    // Port 0 is how `listen` reports failure. Otherwise the port it returned is the one passed on,
    // not the configured number.
    if (_port == 0) {
        *error = QStringLiteral("cannot listen on 127.0.0.1:%1").arg(config.port);
        return false;
    }
    // Set before the auth service and the realtime hub are made, so both find the real port in the
    // context.
    _context.setPort(_port);
    _auth = std::make_unique<AuthService>(_context);
    _realtime = std::make_unique<RealtimeHub>(_context);
    if (!_realtime->start(error))
        return false;
    // The signal carries a bare pointer, and this slot takes ownership of it at once; a second
    // receiver that also kept or deleted the socket would free it twice. Passing `this` as context
    // runs the slot on this object's thread and drops the connection when the server is destroyed.
    connect(_front.get(), &HttpFront::webSocketConnected, this,
            [this](QWebSocket* socket) { _realtime->accept(std::unique_ptr<QWebSocket>(socket)); });
    return true;
}

// The path stays percent-encoded here and each handler decodes its own part, so an encoded slash
// can never select a different prefix. The numbers given to `mid` are the lengths of the prefixes:
// "/rest/v1/" has 9 characters, so "/rest/v1/notes" leaves "notes". Changing a prefix means
// changing its number too.
HttpReply DevServer::route(const HttpRequest& request)
{
    const QString path = request.url().path(QUrl::FullyEncoded);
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

// Resolves the caller before it looks at the name, so a request with a bad key gets the key's
// error and does not learn whether a table exists.
HttpReply DevServer::handleRest(const HttpRequest& request, const QString& path)
{
    const QueryItems query = parseQueryString(request.url().query(QUrl::FullyEncoded).toUtf8());
    QByteArray apikey = header(request, "apikey");
    for (const auto& [k, v] : query) {
        // The header wins; the query is read only while no key is known, so the first non-empty
        // `apikey` there is taken.
        if (apikey.isEmpty() && k == QLatin1String("apikey"))
            apikey = v.toUtf8();
    }
    Caller caller;
    HttpReply error;
    if (!_context.resolveCaller(apikey, header(request, "authorization"), &caller, &error))
        return error;
    // Decoded before it is examined, so "rpc%2Fname" is a function call just like "rpc/name", and
    // a table name with an encoded slash is refused like one with a plain slash.
    const QString decoded = QUrl::fromPercentEncoding(path.toUtf8());
    if (decoded.startsWith(QLatin1String("rpc/")))
        return handleRpc(request, caller, decoded.mid(4));
    if (decoded.isEmpty() || decoded.contains(QLatin1Char('/')))
        return simpleError(404, QStringLiteral("PGRST125"),
                           QStringLiteral("Invalid path specified in request URL"));
    return handleTable(request, caller, decoded);
}

// Turns the query string, the preferences and the table's description into a TableRequest, then
// leaves the method-specific part to one of four handlers.
HttpReply DevServer::handleTable(const HttpRequest& request, const Caller& caller, const QString& name)
{
    TableRequest t;
    if (!_context.tableInfo(name, &t.table))
        return simpleError(
            404, QStringLiteral("PGRST205"),
            QStringLiteral("Could not find the table 'public.%1' in the schema cache").arg(name));
    QueryItems filters;
    // The names tested here are reserved, so a column called "limit" or "order" cannot be filtered
    // by its bare name. A repeated reserved name keeps its last value, while filters keep every
    // occurrence: age=gte.18&age=lt.65 stays two conditions.
    for (const auto& [k, v] : parseQueryString(request.url().query(QUrl::FullyEncoded).toUtf8())) {
        if (k == QLatin1String("select"))
            t.select = v;
        else if (k == QLatin1String("order"))
            t.order = v;
        else if (k == QLatin1String("limit"))
            t.limit = v;
        else if (k == QLatin1String("offset"))
            t.offset = v;
        else if (k == QLatin1String("on_conflict"))
            t.onConflict = v;
        else if (k == QLatin1String("columns"))
            t.columns = v;
        else if (k != QLatin1String("apikey"))
            filters.append({k, v});
    }
    t.prefer = preferences(request);
    t.representation = t.prefer.contains(QStringLiteral("return=representation"));
    RestError rest;
    // Runs before any other step that takes `t.params`. Limits, offsets and bodies bound later are
    // placed after the filter values, and the finished `t.where` can be put into a statement
    // without renumbering.
    if (!buildFilters(filters, t.table, t.params, &t.where, &rest))
        return restError(rest);
    if (!buildSelect(t.select, t.table, &t.selectSql, &rest))
        return restError(rest);
    // The alias `_t` is a contract with the other fragments: the select list for whole rows is
    // "_t.*", and reads, updates, deletes and inserts all use this relation text.
    t.relation = QStringLiteral("public.") + quoteIdent(name) + QStringLiteral(" as _t");

    switch (request.method()) {
    case HttpRequest::Method::Get:
    case HttpRequest::Method::Head:
        return readRows(request, caller, t);
    case HttpRequest::Method::Delete:
        return deleteRows(caller, t);
    case HttpRequest::Method::Patch:
        return patchRows(request, caller, t);
    case HttpRequest::Method::Post:
        return insertRows(request, caller, t);
    default:
        return simpleError(405, QStringLiteral("PGRST117"),
                           QStringLiteral("Unsupported HTTP method: %1").arg(QString::fromLatin1(request.methodName())));
    }
}

// Merges limit, offset and the Range header into one window, then reads it either as separate
// columns joined by `jsonRows` or as one JSON text built by PostgreSQL. Both queries share the
// same from part.
HttpReply DevServer::readRows(const HttpRequest& request, const Caller& caller, TableRequest& t)
{
    QString orderSql;
    RestError rest;
    if (!buildOrder(t.order, t.table, &orderSql, &rest))
        return restError(rest);
    // A limit of -1 means none was asked for. 0 is a real limit and answers no rows, so later
    // tests must compare with 0 and not treat it as unset.
    qint64 lim = -1, off = 0;
    bool ok = true;
    if (!t.limit.isEmpty()) {
        lim = t.limit.toLongLong(&ok);
        if (!ok || lim < 0)
            return simpleError(400, QStringLiteral("PGRST100"),
                               QStringLiteral("\"failed to parse limit (%1)\"").arg(t.limit));
    }
    if (!t.offset.isEmpty()) {
        off = t.offset.toLongLong(&ok);
        if (!ok || off < 0)
            return simpleError(400, QStringLiteral("PGRST100"),
                               QStringLiteral("\"failed to parse offset (%1)\"").arg(t.offset));
    }
    const QByteArray range = header(request, "range");
    if (!range.isEmpty()) {
        const QList<QByteArray> bounds = range.split('-');
        bool okA = false, okB = true;
        // Both ends are inclusive: "0-9" gives offset 0 and limit 10, and "10-" starts at 10 with
        // no upper end. "-5" has an empty start, fails to parse and is answered with 416.
        const qint64 from = bounds.value(0).trimmed().toLongLong(&okA);
        const qint64 to =
            bounds.size() > 1 && !bounds[1].trimmed().isEmpty() ? bounds[1].trimmed().toLongLong(&okB) : -1;
        if (bounds.size() != 2 || !okA || !okB || from < 0 || (to >= 0 && to < from))
            return simpleError(416, QStringLiteral("PGRST103"), QStringLiteral("Requested range not satisfiable"));
        // The start of a range replaces the offset parameter, but the limits are combined and the
        // smaller wins: limit=5 with "0-9" reads 5 rows.
        off = from;
        if (to >= 0)
            lim = lim < 0 ? to - from + 1 : qMin(lim, to - from + 1);
    }
    // The total ignores limit and offset; the hosted service reads no planner estimate for
    // tables this small, so every count is exact.
    const bool counted = t.prefer.contains(QStringLiteral("count=exact")) ||
                         t.prefer.contains(QStringLiteral("count=planned")) ||
                         t.prefer.contains(QStringLiteral("count=estimated"));
    // Used for the rows and again for the total. The second use repeats the same placeholders, so
    // the total needs no parameters of its own.
    const QString whereSql = t.where.isEmpty() ? QString() : QStringLiteral(" where ") + t.where;
    QString rowsSql = QStringLiteral(" from (select ") + t.selectSql + QStringLiteral(" from ") + t.relation + whereSql;
    if (!orderSql.isEmpty())
        rowsSql += QStringLiteral(" order by ") + orderSql;
    // Bound after the filters were built: if those took $1 and $2, the limit is $3 and the offset
    // $4. An offset of 0 adds nothing and binds nothing.
    if (lim >= 0)
        rowsSql += QStringLiteral(" limit ") + t.params.bind(QByteArray::number(lim), 20);
    if (off > 0)
        rowsSql += QStringLiteral(" offset ") + t.params.bind(QByteArray::number(off), 20);
    // The outer select lists refer to the rows as `_r`, so both branches below depend on this
    // alias.
    rowsSql += QStringLiteral(") _r");
    const bool wantsObject = header(request, "accept").contains("application/vnd.pgrst.object+json");
    HttpReply error;
    HttpReply reply;
    qint64 n = 0;
    qint64 total = -1;
    if (!counted && !wantsObject && t.selectSql == QLatin1String("_t.*") && !t.table.columns.isEmpty()) {
        // Whole rows, the common read: the rows are joined here, several times faster than
        // json_agg over a record, which looks up the type of every column again for every row.
        // Texts, integers and booleans come as PostgreSQL's text form and are written here as
        // to_json writes them; PostgreSQL encodes every other value. The bytes are the ones
        // json_agg gives.
        QString sql = QStringLiteral("select ");
        for (qsizetype i = 0; i < t.table.columns.size(); ++i) {
            if (i > 0)
                sql += QStringLiteral(", ");
            const QString column = QStringLiteral("_r.") + quoteIdent(t.table.columns[i]);
            if (t.table.plain.value(i, TableInfo::Plain::No) == TableInfo::Plain::No)
                sql += QStringLiteral("to_json(") + column + QStringLiteral(")::text");
            else
                sql += column; // read in its text form
        }
        const PgResult result = _context.runAs(caller, sql + rowsSql, t.params.list(), &error);
        if (!result.ok())
            return error;
        // In this branch every result row is one table row, so the row count gives the length of
        // the window; the total stays -1 for unknown.
        n = result.rows();
        reply = HttpReply::json(200, jsonRows(result, t.table.columns, t.table.plain));
    } else {
        // json_agg over no rows is NULL, hence the fallback to an empty array. The count covers
        // the rows after limit and offset.
        QString sql = QStringLiteral("select coalesce(json_agg(_r), '[]'::json)::text, count(*)");
        // A subquery of the same statement, so the total and the rows come from one snapshot and
        // cannot disagree because of a write in between.
        if (counted)
            sql += QStringLiteral(", (select count(*) from ") + t.relation + whereSql + QLatin1Char(')');
        const PgResult result = _context.runAs(caller, sql + rowsSql, t.params.list(), &error);
        if (!result.ok())
            return error;
        n = result.value(0, 1).toLongLong();
        total = counted ? result.value(0, 2).toLongLong() : -1;
        if (wantsObject) {
            // Counted after the window was applied, so limit=1 can make a filter with many matches
            // acceptable, while zero rows are refused just like two.
            if (n != 1)
                return simpleError(406, QStringLiteral("PGRST116"),
                                   QStringLiteral("JSON object requested, multiple (or no) rows returned"));
            // Unwraps the only element of the array. Going through QJsonObject puts the keys in
            // sorted order instead of column order.
            const QJsonArray rows = QJsonDocument::fromJson(result.value(0, 0)).array();
            reply = HttpReply::json(200, QJsonDocument(rows.at(0).toObject()).toJson(QJsonDocument::Compact));
        } else {
            reply = HttpReply::json(200, result.value(0, 0));
            // A known total with only part of it answered is a partial answer.
            if (total >= 0 && n < total)
                reply.status = 206;
        }
    }
    const QByteArray of = total >= 0 ? QByteArray::number(total) : QByteArray("*");
    reply.headers.append(std::pair<QByteArray, QByteArray>{
        "Content-Range", n == 0 ? "*/" + of
                                : QByteArray::number(off) + '-' + QByteArray::number(off + n - 1) + '/' + of});
    return reply;
}

// Runs a write and shapes its answer. When rows are wanted, the statement becomes a CTE whose
// returned rows are gathered into one JSON text. PostgreSQL accepts reading from such a CTE only
// if the statement has a returning clause, so callers must append `returningOf`.
HttpReply DevServer::finishWrite(const Caller& caller, TableRequest& t, const QString& statement,
                                 int minimalStatus)
{
    const QString sql = t.representation
                            ? QStringLiteral("with _w as (") + statement +
                                  QStringLiteral(") select coalesce(json_agg(_w), '[]'::json)::text from _w")
                            : statement;
    HttpReply error;
    const PgResult result = _context.runAs(caller, sql, t.params.list(), &error);
    if (!result.ok())
        return error;
    // An answer with a body cannot be 204, so updates and deletes turn into 200 here, while an
    // insert keeps its 201.
    if (t.representation)
        return HttpReply::json(minimalStatus == 201 ? 201 : 200, result.value(0, 0));
    return HttpReply::empty(minimalStatus);
}

// Uses the checked select list, so `select` shapes the rows of a write just as it shapes those of
// a read. Its test must stay the same as the one in `finishWrite`.
QString DevServer::returningOf(const TableRequest& t)
{
    return t.representation ? QStringLiteral(" returning ") + t.selectSql : QString();
}

HttpReply DevServer::deleteRows(const Caller& caller, TableRequest& t)
{
    // With no filters there is no where clause, and the statement then addresses all rows that
    // `runAs` lets this caller delete.
    const QString whereSql = t.where.isEmpty() ? QString() : QStringLiteral(" where ") + t.where;
    return finishWrite(caller, t, QStringLiteral("delete from ") + t.relation + whereSql + returningOf(t), 204);
}

// Updates the matching rows from one JSON object. PostgreSQL converts the values: the body is
// bound whole and expanded into a record `_v` of the table's row type.
HttpReply DevServer::patchRows(const HttpRequest& request, const Caller& caller, TableRequest& t)
{
    QJsonParseError parseError{};
    const QJsonDocument doc = QJsonDocument::fromJson(request.body(), &parseError);
    if (parseError.error != QJsonParseError::NoError || (!doc.isObject() && !doc.isArray()))
        return simpleError(400, QStringLiteral("PGRST102"), QStringLiteral("Empty or invalid json"));
    if (!doc.isObject())
        return simpleError(400, QStringLiteral("PGRST102"), QStringLiteral("A PATCH body must be one JSON object"));
    QStringList columns;
    RestError rest;
    // The keys of the body go through the same parser as the `columns` parameter, with the table's
    // description at hand, before any of them is put into SQL.
    if (!parseColumnList(doc.object().keys().join(QLatin1Char(',')), t.table, &columns, &rest))
        return restError(rest);
    // An empty object changes nothing and an empty set list is not valid SQL, so it is answered
    // without asking the database, even when rows were requested.
    if (columns.isEmpty())
        return HttpReply::empty(204);
    QStringList sets;
    // Only the keys present in the body are assigned. The record holds NULL for every column the
    // body leaves out, so assigning all columns would erase the others.
    for (const QString& c : columns)
        sets.append(quoteIdent(c) + QStringLiteral(" = _v.") + quoteIdent(c));
    const QString v = t.params.bind(request.body(), 114);
    const QString whereSql = t.where.isEmpty() ? QString() : QStringLiteral(" where ") + t.where;
    return finishWrite(caller, t,
                       QStringLiteral("update ") + t.relation + QStringLiteral(" set ") +
                           sets.join(QStringLiteral(", ")) + QStringLiteral(" from json_populate_record(null::public.") +
                           quoteIdent(t.table.name) + QStringLiteral(", ") + v + QStringLiteral(") as _v") +
                           whereSql + returningOf(t),
                       204);
}

// Inserts one object or an array of objects in a single statement, so either all rows are stored
// or none. The JSON is parsed here only to check its shape and find the columns; PostgreSQL gets
// the original text.
HttpReply DevServer::insertRows(const HttpRequest& request, const Caller& caller, TableRequest& t)
{
    QJsonParseError parseError{};
    const QByteArray& body = request.body();
    const QJsonDocument doc = QJsonDocument::fromJson(body, &parseError);
    if (parseError.error != QJsonParseError::NoError || (!doc.isObject() && !doc.isArray()))
        return simpleError(400, QStringLiteral("PGRST102"), QStringLiteral("Empty or invalid json"));
    if (!t.where.isEmpty())
        return simpleError(400, QStringLiteral("PGRST100"), QStringLiteral("Filters are not allowed on an insert"));

    const QJsonArray rows = doc.isArray() ? doc.array() : QJsonArray{doc.object()};
    QStringList columns;
    RestError rest;
    // An explicit `columns` list decides alone: the loop below then skips the comparison of keys,
    // keys outside the list are ignored, and listed columns missing from a row are inserted as
    // NULL.
    if (!t.columns.isEmpty() && !parseColumnList(t.columns, t.table, &columns, &rest))
        return restError(rest);
    QStringList firstKeys;
    for (const QJsonValue& row : rows) {
        if (!row.isObject())
            return simpleError(400, QStringLiteral("PGRST102"), QStringLiteral("All rows must be JSON objects"));
        if (t.columns.isEmpty()) {
            // As the hosted service: without `columns`, every row names the same keys.
            const QStringList keys = row.toObject().keys();
            // QJsonObject returns its keys sorted, so two rows that name the same keys in a
            // different order still compare equal.
            if (!firstKeys.isEmpty() && keys != firstKeys)
                return simpleError(400, QStringLiteral("PGRST102"), QStringLiteral("All object keys must match"));
            firstKeys = keys;
            if (!parseColumnList(keys.join(QLatin1Char(',')), t.table, &columns, &rest))
                return restError(rest);
        }
    }
    // Must precede the test for columns, because an empty array names none and would be refused
    // there although there is simply nothing to insert.
    if (rows.isEmpty())
        return t.representation ? HttpReply::json(201, QByteArray("[]")) : HttpReply::empty(201);
    if (columns.isEmpty())
        return simpleError(400, QStringLiteral("PGRST102"), QStringLiteral("A row names no column"));

    // Duplicates are judged by the primary key unless `on_conflict` names other columns, which
    // then replace it entirely.
    QStringList target = t.table.primaryKey;
    if (!t.onConflict.isEmpty()) {
        target.clear();
        if (!parseColumnList(t.onConflict, t.table, &target, &rest))
            return restError(rest);
    }
    QStringList quoted;
    for (const QString& c : columns)
        quoted.append(quoteIdent(c));
    // A single object is wrapped in brackets because json_populate_recordset takes an array.
    // Binding the received bytes instead of the parsed document keeps long numbers exact that
    // would lose digits as a double.
    const QString data = t.params.bind(doc.isArray() ? body : QByteArray('[' + body + ']'), 114);
    // The column list stands both in the insert and in the select. A column that is not listed
    // therefore gets the table's default, whereas selecting the whole record would store NULL in
    // it.
    QString sql = QStringLiteral("insert into ") + t.relation + QStringLiteral(" (") +
                  quoted.join(QStringLiteral(", ")) + QStringLiteral(") select ") + quoted.join(QStringLiteral(", ")) +
                  QStringLiteral(" from json_populate_recordset(null::public.") + quoteIdent(t.table.name) +
                  QStringLiteral(", ") + data + QStringLiteral(")");
    const bool merge = t.prefer.contains(QStringLiteral("resolution=merge-duplicates"));
    const bool ignore = t.prefer.contains(QStringLiteral("resolution=ignore-duplicates"));
    // Without a primary key and without `on_conflict` there is no target, so the insert stays
    // plain and duplicates follow the table's own constraints.
    if ((merge || ignore) && !target.isEmpty()) {
        QStringList targetQuoted;
        for (const QString& c : target)
            targetQuoted.append(quoteIdent(c));
        sql += QStringLiteral(" on conflict (") + targetQuoted.join(QStringLiteral(", ")) + QStringLiteral(") do ");
        QStringList sets;
        for (const QString& c : columns) {
            // The target columns are equal already, so only the others are overwritten. With
            // columns id and name and target id this gives: on conflict ("id") do update set
            // "name" = excluded."name".
            if (!target.contains(c))
                sets.append(quoteIdent(c) + QStringLiteral(" = excluded.") + quoteIdent(c));
        }
        // If every column belongs to the target, the set list would be empty and invalid, so the
        // duplicate is skipped. Skipping also wins when both preferences are sent, and skipped
        // rows do not appear among the returned ones.
        if (ignore || sets.isEmpty())
            sql += QStringLiteral("nothing");
        else
            sql += QStringLiteral("update set ") + sets.join(QStringLiteral(", "));
    }
    return finishWrite(caller, t, sql + returningOf(t), 201);
}

// Calls a function in schema public by the names of its arguments. It collects the arguments,
// finds the one overload in the catalog that fits those names, then binds each value with the type
// that overload declares.
HttpReply DevServer::handleRpc(const HttpRequest& request, const Caller& caller, const QString& name)
{
    QJsonObject args;
    const auto method = request.method();
    if (method == HttpRequest::Method::Post) {
        const QByteArray body = request.body();
        // An empty or blank body is a call without arguments, not an error.
        if (!body.trimmed().isEmpty()) {
            QJsonParseError parseError{};
            const QJsonDocument doc = QJsonDocument::fromJson(body, &parseError);
            if (parseError.error != QJsonParseError::NoError || !doc.isObject())
                return simpleError(400, QStringLiteral("PGRST102"), QStringLiteral("Empty or invalid json"));
            args = doc.object();
        }
    } else if (method == HttpRequest::Method::Get) {
        // Arguments from a query are all strings, and PostgreSQL converts them to the declared
        // types. A repeated name keeps its last value.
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
        _context.db().exec("select p.proargnames, p.proargmodes, p.pronargdefaults, "
                 "array_to_string(p.proargtypes::oid[], ','), array_to_string(p.proallargtypes, ','), "
                 "p.proretset, p.prorettype = 'void'::regtype, p.prokind "
                 "from pg_proc p join pg_namespace n on n.oid = p.pronamespace "
                 "where n.nspname = 'public' and p.proname = $1 and p.prokind = 'f'",
                 {PgParam{name.toUtf8()}});
    // This concerns the catalog lookup alone, which does not go through `runAs`; the call itself
    // does, further down.
    if (!candidates.ok())
        return ServerContext::errorFromResult(candidates, caller);

    // A candidate reduced to what the call needs: names and types run in parallel and hold only
    // the arguments that were given.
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
        // proargtypes lists input arguments only, while proargnames also names outputs and the
        // columns of a returned table. The modes decide which names are inputs, so that both lists
        // can be paired by position.
        const QStringList inTypes = candidates.text(r, 3).split(QLatin1Char(','), Qt::SkipEmptyParts);
        const int defaults = candidates.text(r, 2).toInt();
        QStringList inNames;
        for (qsizetype i = 0; i < allNames.size(); ++i) {
            // PostgreSQL stores no modes when every argument is an input. Otherwise i, b and v are
            // in, inout and variadic, which a caller passes; o and t are results and are dropped.
            // Names {a,total} with modes {i,o} leave just a.
            const QString mode = modes.isEmpty() ? QStringLiteral("i") : modes.value(i);
            if (mode == QLatin1String("i") || mode == QLatin1String("b") || mode == QLatin1String("v"))
                inNames.append(allNames[i]);
        }
        // The counts differ when some input has no name. Such a function cannot be called by name,
        // and pairing the lists would give arguments the wrong types.
        if (inNames.size() != inTypes.size())
            continue;
        bool ok = true;
        // An argument the function does not know rules the candidate out, so a misspelt name ends
        // in "not found" and is not silently ignored.
        for (const QString& g : given)
            ok = ok && inNames.contains(g);
        // PostgreSQL allows defaults only at the end of the inputs, so with three inputs and one
        // default exactly the first two must be given.
        for (qsizetype i = 0; ok && i < inNames.size() - defaults; ++i)
            ok = given.contains(inNames[i]);
        if (!ok)
            continue;
        Match m;
        for (qsizetype i = 0; i < inNames.size(); ++i) {
            // Arguments left out are not bound as NULL but omitted, which lets the function's own
            // defaults apply.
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
    // Names alone cannot separate every overload: f(a) and f(a, b default 1) both fit a call that
    // gives only a. Types are not used to break the tie.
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
        // Each value is bound as text with its declared type. A null keeps that type, and strings
        // go without their JSON quotes. Numbers are serialized inside a one-element array, since a
        // QJsonDocument holds only an array or object, and the brackets are cut off: [1.5] becomes
        // 1.5. Arrays and objects are passed as compact JSON.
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
        // Named notation, "a" => $1, makes the call independent of position, so an omitted default
        // in the middle shifts nothing.
        named.append(quoteIdent(m.names[i]) + QStringLiteral(" => ") + placeholder);
    }
    const QString call = QStringLiteral("public.") + quoteIdent(name) + QLatin1Char('(') +
                         named.join(QStringLiteral(", ")) + QLatin1Char(')');
    QString sql;
    // Each form yields one row with one column. Sets are gathered into an array, empty if there
    // are no rows. A void result has nothing to encode, so a test for null wraps the call just to
    // run it. Any other result is encoded by to_json.
    if (m.setof)
        sql = QStringLiteral("select coalesce(json_agg(_r), '[]'::json)::text from ") + call +
              QStringLiteral(" as _r");
    else if (m.isVoid)
        sql = QStringLiteral("select ") + call + QStringLiteral(" is null");
    else
        sql = QStringLiteral("select to_json(") + call + QStringLiteral(")::text");
    HttpReply error;
    const PgResult result = _context.runAs(caller, sql, params.list(), &error);
    if (!result.ok())
        return error;
    if (m.isVoid)
        return HttpReply::empty(204);
    // to_json of a NULL result is itself NULL, while the client must still get valid JSON, so the
    // word null is written.
    return HttpReply::json(200, result.isNull(0, 0) ? QByteArray("null") : result.value(0, 0));
}

// Answers a file below the storage directory. The names are checked twice: segment by segment as
// text, then as the real path on disk after links are resolved.
HttpReply DevServer::handleStorage(const HttpRequest& request, const QString& path)
{
    if (request.method() != HttpRequest::Method::Get &&
        request.method() != HttpRequest::Method::Head)
        return HttpReply::json(
            405,
            QJsonObject{{"statusCode", "405"}, {"error", "Method not allowed"}, {"message", "Only GET"}});
    // One answer for a missing file, a directory, a path that leads outside and a file that cannot
    // be opened, so the client cannot tell them apart.
    auto notFound = [] {
        return HttpReply::json(
            404, QJsonObject{{"statusCode", "404"}, {"error", "not_found"}, {"message", "Object not found"}});
    };
    // Every segment is decoded on its own, so an encoded slash cannot join two of them.
    QStringList segments;
    for (const QString& raw : path.split(QLatin1Char('/'))) {
        const QString s = QUrl::fromPercentEncoding(raw.toUtf8());
        // An empty segment comes from a doubled, leading or trailing slash and is refused as well:
        // "a//b" and "a/b/" are both invalid paths, not missing files.
        if (s.isEmpty() || s == QLatin1String(".") || s == QLatin1String("..") ||
            s.contains(QLatin1Char('/')) || s.contains(QLatin1Char('\\')) || s.contains(QChar(0)))
            return HttpReply::json(400, QJsonObject{{"statusCode", "400"},
                                                    {"error", "invalid_key"},
                                                    {"message", "Invalid object path"}});
        segments.append(s);
    }
    // At least one folder must precede the file name, so files lying directly in the storage
    // directory are not served.
    if (segments.size() < 2)
        return notFound();
    const QString root = QFileInfo(_context.config().storageDir).canonicalFilePath();
    const QString file =
        QFileInfo(QDir(_context.config().storageDir).filePath(segments.join(QLatin1Char('/')))).canonicalFilePath();
    // canonicalFilePath resolves symbolic links and is empty for a path that does not exist. The
    // slash after the root matters: with the root /srv/pub, a file in /srv/public2 would otherwise
    // pass as lying below it.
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

// Checks run from cheap to costly: key, name, method, sign-in, size, JSON shape, and last the
// database's own rule. A call is recorded only after all of them have passed.
HttpReply DevServer::handleFunction(const HttpRequest& request, const QString& name)
{
    Caller caller;
    HttpReply error;
    if (!_context.resolveCaller(header(request, "apikey"), header(request, "authorization"), &caller, &error))
        return error;
    if (name != QLatin1String("chat-push"))
        return HttpReply::json(
            404, QJsonObject{{"code", "NOT_FOUND"}, {"message", "Requested function was not found"}});
    if (request.method() != HttpRequest::Method::Post)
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
    // Presence and type are all that is checked, so an empty string counts as given. The first
    // field that fails is the one named in the answer.
    for (const char* field : {"team", "to", "channel", "fromId", "fromName"}) {
        if (!o.value(QLatin1String(field)).isString())
            return HttpReply::json(
                400,
                QJsonObject{{"error", QStringLiteral("Missing text field %1").arg(QLatin1String(field))}});
    }
    // Only a member may call, only a member of the same team, and only into their own conversation.
    const PgResult allowed = _context.authDb().exec(
        "select public.chat_push_allowed($1::uuid, $2, $3, $4, $5)",
        {PgParam{caller.userId.toUtf8()}, PgParam{o.value("team").toString().toUtf8()},
         PgParam{o.value("to").toString().toUtf8()},
         PgParam{o.value("fromId").toString().toUtf8()}, PgParam{o.value("channel").toString().toUtf8()}});
    // A check that could not be made is reported as 503, apart from the 403 of a refusal, and in
    // both cases nothing is stored.
    if (!allowed.ok())
        return HttpReply::json(503, QJsonObject{{"error", "Could not check the call"}});
    // Anything but a single true refuses the call, so a NULL or an empty result counts as no.
    if (allowed.rows() != 1 || allowed.text(0, 0) != QLatin1String("t"))
        return HttpReply::json(403, QJsonObject{{"error", "Only a member may call a member of the same team"}});
    // The push itself needs a vendor service; the call is recorded for inspection.
    const PgResult stored =
        _context.authDb().exec("insert into devserver.function_calls (name, caller, body) values ($1, $2, $3::jsonb)",
                     {PgParam{name.toUtf8()},
                      PgParam{caller.userId.isEmpty() ? std::optional<QByteArray>() : caller.userId.toUtf8()},
                      PgParam{request.body()}});
    // The body is stored as received, including fields beyond the five required. Success is
    // answered only once the record exists.
    if (!stored.ok())
        return HttpReply::json(503, QJsonObject{{"error", "Could not record the call"}});
    return HttpReply::json(200, QJsonObject{{"ok", true}});
}

} // namespace tivomer::clouddev
