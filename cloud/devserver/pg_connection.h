#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <libpq-fe.h>
#include <memory>
#include <optional>

namespace tivomer::clouddev {

// One parameter of a statement, sent as text (none = SQL NULL), with an optional type OID.
struct PgParam final
{
    std::optional<QByteArray> value;
    Oid type = 0;
};

// The result of one statement; on failure it carries the server's diagnostics.
class PgResult final
{
public:
    PgResult() = default;
    explicit PgResult(PGresult* result);
    // A statement refused before it reached the server.
    static PgResult refused(const QString& sqlState, const QString& message);

    bool ok() const;
    int rows() const;
    int columns() const;
    bool isNull(int row, int column) const;
    QByteArray value(int row, int column) const;
    // Without a copy; valid while this result lives. Empty for a NULL.
    QByteArrayView view(int row, int column) const;
    QString text(int row, int column) const { return QString::fromUtf8(value(row, column)); }
    qint64 affected() const;
    // The command tag ("COMMIT", "ROLLBACK", "INSERT 0 1", ...); empty for none.
    QByteArray command() const;

    QString sqlState() const;
    QString message() const;
    QString detail() const;
    QString hint() const;

private:
    std::shared_ptr<PGresult> _result;
    QString _refusedState;
    QString _refusedMessage;
};

class PgConnection final
{
public:
    PgConnection() = default;
    ~PgConnection();
    PgConnection(const PgConnection&) = delete;
    PgConnection& operator=(const PgConnection&) = delete;

    bool open(const QByteArray& conninfo, QString* error);
    bool isOpen() const { return _conn != nullptr; }
    // Reopens a connection the server has dropped; true when usable.
    bool ensureOpen();

    // Text and values go with their lengths; one holding a NUL is refused (22021) instead of
    // being cut short at it, as a C string would be.
    PgResult exec(const QByteArray& sql, const QList<PgParam>& params = {});
    // Several statements without parameters (trusted text only: schema scripts, tests).
    PgResult execScript(const QByteArray& sql);

    int socket() const;
    // Reads what arrived on the socket; the (channel, payload) pairs of notifications.
    QList<std::pair<QByteArray, QByteArray>> takeNotifications();
    QString lastError() const;

private:
    PGconn* _conn = nullptr;
    QByteArray _conninfo;
};

// Runs a statement list inside one transaction; rolls back unless committed.
class PgTransaction final
{
public:
    explicit PgTransaction(PgConnection& conn);
    ~PgTransaction();
    PgTransaction(const PgTransaction&) = delete;
    PgTransaction& operator=(const PgTransaction&) = delete;

    bool begun() const { return _begun; }
    // Fails when the transaction did not begin or an error aborted it (nothing was written).
    PgResult commit();

private:
    PgConnection& _conn;
    bool _begun = false;
    bool _done = false;
};

} // namespace tivomer::clouddev
