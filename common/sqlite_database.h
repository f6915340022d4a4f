#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QVariant>
#include <memory>
#include <optional>
#include <stdexcept>

struct sqlite3;
struct sqlite3_stmt;

namespace tivomer {

// An SQLite failure as the caller sees it: the extended result code and SQLite's own message.
class SqliteError final : public std::runtime_error
{
public:
    SqliteError(int code, const QString& message);
    int code() const { return _code; }
    int primaryCode() const { return _code & 0xFF; }
    QString message() const { return _message; }

private:
    int _code;
    QString _message;
};

class SqliteDatabase;

// One prepared statement. Parameters are numbered from 1, columns from 0, as in SQLite.
class SqliteStatement final
{
public:
    SqliteStatement(SqliteStatement&& other) noexcept;
    SqliteStatement& operator=(SqliteStatement&& other) noexcept;
    SqliteStatement(const SqliteStatement&) = delete;
    SqliteStatement& operator=(const SqliteStatement&) = delete;
    ~SqliteStatement();

    SqliteStatement& bind(int index, qint64 value);
    SqliteStatement& bind(int index, int value) { return bind(index, qint64(value)); }
    SqliteStatement& bind(int index, bool value) { return bind(index, qint64(value ? 1 : 0)); }
    SqliteStatement& bind(int index, double value);
    SqliteStatement& bind(int index, const QString& value);
    SqliteStatement& bind(int index, const QByteArray& blob);
    SqliteStatement& bind(int index, std::optional<int> value);
    SqliteStatement& bind(int index, const std::optional<QString>& value);
    SqliteStatement& bindNull(int index);

    // Runs to the next row; false once the statement is done. Errors throw SqliteError.
    bool step();
    // Runs a statement that returns no rows.
    void run();
    // Clears bindings and rewinds, so a cached statement can run again.
    void reset();

    int columnCount() const;
    QString columnName(int column) const;
    bool isNull(int column) const;
    int columnType(int column) const; // SQLITE_INTEGER, SQLITE_FLOAT, SQLITE_TEXT, SQLITE_BLOB, SQLITE_NULL
    qint64 int64(int column) const;
    double real(int column) const;
    QString text(int column) const;
    // The text's UTF-8 bytes, valid until the next step; for readers that parse without a copy.
    QByteArrayView utf8(int column) const;
    QByteArray blob(int column) const;
    // The column as its stored type: null, qint64, double, QString or QByteArray.
    QVariant value(int column) const;

    // A column of the current row as SQLite holds it, fetched with one call into the statement
    // where type, bytes and number would take one each: for readers of many columns per row.
    // The bytes are valid until the next step.
    struct Cell
    {
        int type = 0; // as columnType
        QByteArrayView text; // for SQLITE_TEXT
        qint64 integer = 0; // for SQLITE_INTEGER
    };
    Cell cell(int column) const;

private:
    friend class SqliteDatabase;
    SqliteStatement(SqliteDatabase* db, sqlite3_stmt* stmt) : _db(db), _stmt(stmt) {}
    void check(int rc) const;

    SqliteDatabase* _db = nullptr;
    sqlite3_stmt* _stmt = nullptr;
};

// An open connection, used by one thread at a time (opened without SQLite's own mutex): each
// thread that needs the file opens its own.
class SqliteDatabase final
{
public:
    enum class Mode
    {
        ReadWriteCreate,
        ReadWrite,
        ReadOnly
    };

    // Opens a plain path (not a URI) with extended result codes on.
    static std::unique_ptr<SqliteDatabase> open(const QString& path, Mode mode = Mode::ReadWriteCreate);
    ~SqliteDatabase();
    SqliteDatabase(const SqliteDatabase&) = delete;
    SqliteDatabase& operator=(const SqliteDatabase&) = delete;

    // Runs one or more statements that take no parameters.
    void exec(const QString& sql);
    SqliteStatement prepare(const QString& sql);

    // A statement prepared once per connection, lent out for one use. The lease resets the
    // statement when it ends, on every exit path: a statement left between rows (a throw, an
    // early return) would otherwise keep its read lock and fail the other program's writes.
    // A text already lent out gets a statement of its own for the nested use.
    class CachedStatement final
    {
    public:
        CachedStatement(CachedStatement&& other) noexcept = default;
        CachedStatement& operator=(CachedStatement&&) = delete;
        CachedStatement(const CachedStatement&) = delete;
        CachedStatement& operator=(const CachedStatement&) = delete;
        ~CachedStatement();

        SqliteStatement* operator->() const;
        SqliteStatement& operator*() const;

    private:
        friend class SqliteDatabase;
        struct Slot;
        explicit CachedStatement(std::shared_ptr<Slot> slot) : _slot(std::move(slot)) {}
        std::shared_ptr<Slot> _slot;
    };
    [[nodiscard]] CachedStatement cached(const QString& sql);

    void setBusyTimeout(int milliseconds);
    qint64 lastInsertRowId() const;
    int changes() const;
    // Rows changed by this connection since it opened.
    qint64 totalChanges() const;
    QString path() const { return _path; }
    sqlite3* handle() const { return _db; }

    [[noreturn]] void raise(int rc) const;

    // BEGIN IMMEDIATE on construction, ROLLBACK unless commit() ran; nests through savepoints.
    class Transaction final
    {
    public:
        explicit Transaction(SqliteDatabase& db);
        ~Transaction();
        Transaction(const Transaction&) = delete;
        Transaction& operator=(const Transaction&) = delete;
        void commit();

    private:
        SqliteDatabase& _db;
        QString _savepoint; // empty for the outermost transaction
        bool _done = false;
    };

private:
    SqliteDatabase(sqlite3* db, QString path) : _db(db), _path(std::move(path)) {}

    sqlite3* _db = nullptr;
    QString _path;
    int _transactionDepth = 0;
    QHash<QString, std::shared_ptr<CachedStatement::Slot>> _cache;
};

} // namespace tivomer
