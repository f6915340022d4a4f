#include "cloud/devserver/pg_connection.h"

#include <vector>

namespace tivomer::clouddev {

PgResult::PgResult(PGresult* result) : _result(result, PQclear) {}

PgResult PgResult::refused(const QString& sqlState, const QString& message)
{
    PgResult r;
    r._refusedState = sqlState;
    r._refusedMessage = message;
    return r;
}

bool PgResult::ok() const
{
    if (!_result)
        return false;
    const auto status = PQresultStatus(_result.get());
    return status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK;
}

QByteArray PgResult::command() const
{
    return _result ? QByteArray(PQcmdStatus(_result.get())) : QByteArray();
}

int PgResult::rows() const
{
    return _result ? PQntuples(_result.get()) : 0;
}
int PgResult::columns() const
{
    return _result ? PQnfields(_result.get()) : 0;
}

bool PgResult::isNull(int row, int column) const
{
    return !_result || PQgetisnull(_result.get(), row, column) != 0;
}

QByteArray PgResult::value(int row, int column) const
{
    if (isNull(row, column))
        return {};
    return QByteArray(PQgetvalue(_result.get(), row, column), PQgetlength(_result.get(), row, column));
}

QByteArrayView PgResult::view(int row, int column) const
{
    if (isNull(row, column))
        return {};
    return QByteArrayView(PQgetvalue(_result.get(), row, column), PQgetlength(_result.get(), row, column));
}

qint64 PgResult::affected() const
{
    if (!_result)
        return 0;
    return QByteArray(PQcmdTuples(_result.get())).toLongLong();
}

static QString field(const PGresult* result, int code)
{
    if (!result)
        return {};
    const char* value = PQresultErrorField(result, code);
    return value ? QString::fromUtf8(value) : QString();
}

QString PgResult::sqlState() const
{
    if (!_refusedState.isEmpty())
        return _refusedState;
    if (!_result)
        return QStringLiteral("08006");
    return field(_result.get(), PG_DIAG_SQLSTATE);
}

QString PgResult::message() const
{
    if (!_refusedMessage.isEmpty())
        return _refusedMessage;
    if (!_result)
        return QStringLiteral("no connection to the database");
    const QString primary = field(_result.get(), PG_DIAG_MESSAGE_PRIMARY);
    return primary.isEmpty() ? QString::fromUtf8(PQresultErrorMessage(_result.get())).trimmed() : primary;
}

QString PgResult::detail() const
{
    return field(_result.get(), PG_DIAG_MESSAGE_DETAIL);
}
QString PgResult::hint() const
{
    return field(_result.get(), PG_DIAG_MESSAGE_HINT);
}

PgConnection::~PgConnection()
{
    if (_conn)
        PQfinish(_conn);
}

bool PgConnection::open(const QByteArray& conninfo, QString* error)
{
    _conninfo = conninfo;
    _conn = PQconnectdb(conninfo.constData());
    if (PQstatus(_conn) != CONNECTION_OK) {
        if (error)
            *error = QString::fromUtf8(PQerrorMessage(_conn)).trimmed();
        PQfinish(_conn);
        _conn = nullptr;
        return false;
    }
    return true;
}

bool PgConnection::ensureOpen()
{
    if (_conn && PQstatus(_conn) == CONNECTION_OK)
        return true;
    if (_conn) {
        PQreset(_conn);
        return PQstatus(_conn) == CONNECTION_OK;
    }
    return open(_conninfo, nullptr);
}

static PgResult nulRefused()
{
    return PgResult::refused(QStringLiteral("22021"),
                             QStringLiteral("invalid byte sequence for encoding \"UTF8\": 0x00"));
}

PgResult PgConnection::exec(const QByteArray& sql, const QList<PgParam>& params)
{
    if (!_conn)
        return PgResult();
    // libpq reads text parameters up to their first NUL whatever length is given, and
    // PostgreSQL text cannot hold one: such a value is refused whole.
    if (sql.contains('\0'))
        return nulRefused();
    for (const PgParam& p : params) {
        if (p.value && p.value->contains('\0'))
            return nulRefused();
    }
    std::vector<const char*> values;
    std::vector<int> lengths;
    std::vector<Oid> types;
    values.reserve(params.size());
    for (const PgParam& p : params) {
        values.push_back(p.value ? p.value->constData() : nullptr);
        lengths.push_back(p.value ? int(p.value->size()) : 0);
        types.push_back(p.type);
    }
    PGresult* result =
        PQexecParams(_conn, sql.constData(), int(params.size()), types.data(), values.data(), lengths.data(), nullptr, 0);
    return PgResult(result);
}

PgResult PgConnection::execScript(const QByteArray& sql)
{
    if (!_conn)
        return PgResult();
    if (sql.contains('\0'))
        return nulRefused();
    return PgResult(PQexec(_conn, sql.constData()));
}

int PgConnection::socket() const
{
    return _conn ? PQsocket(_conn) : -1;
}

QList<std::pair<QByteArray, QByteArray>> PgConnection::takeNotifications()
{
    QList<std::pair<QByteArray, QByteArray>> out;
    if (!_conn)
        return out;
    PQconsumeInput(_conn);
    while (PGnotify* n = PQnotifies(_conn)) {
        out.append({QByteArray(n->relname), QByteArray(n->extra)});
        PQfreemem(n);
    }
    return out;
}

QString PgConnection::lastError() const
{
    return _conn ? QString::fromUtf8(PQerrorMessage(_conn)).trimmed() : QStringLiteral("not connected");
}

PgTransaction::PgTransaction(PgConnection& conn) : _conn(conn)
{
    _conn.ensureOpen();
    _begun = _conn.exec("begin").ok();
}

PgTransaction::~PgTransaction()
{
    if (_begun && !_done)
        _conn.exec("rollback");
}

PgResult PgTransaction::commit()
{
    _done = true;
    if (!_begun)
        return PgResult::refused(QStringLiteral("25P01"), QStringLiteral("the transaction never began"));
    PgResult result = _conn.exec("commit");
    // A commit of a transaction that an error aborted succeeds as a statement but rolls back.
    if (result.ok() && result.command() != "COMMIT")
        return PgResult::refused(QStringLiteral("25P02"),
                                 QStringLiteral("the transaction was aborted and rolled back"));
    return result;
}

} // namespace tivomer::clouddev
