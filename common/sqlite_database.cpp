/*
 * Wraps an SQLite connection and its prepared statements in owning classes and turns error codes
 * into SqliteError. A statement comes from prepare or, on loan, from cached; it is bound, stepped
 * and read column by column, then reset before it can be bound again. Statements keep a pointer to
 * their database to report errors, so the database must outlive them. Transactions share a depth
 * count in the database, which decides between a real transaction and a savepoint, and have to end
 * in reverse order of their start.
 */
#include "common/sqlite_database.h"

#include <QFile>
#include <sqlite3.h>

namespace tivomer {

// The message goes in last, so a percent sign and digit inside it are not taken for a placeholder.
SqliteError::SqliteError(int code, const QString& message)
    : std::runtime_error(QStringLiteral("SQLite error %1: %2").arg(code).arg(message).toStdString()),
      _code(code), _message(message)
{}

// --- statement --------------------------------------------------------------------------

SqliteStatement::SqliteStatement(SqliteStatement&& other) noexcept : _db(other._db), _stmt(other._stmt)
{
    other._stmt = nullptr;
}

SqliteStatement& SqliteStatement::operator=(SqliteStatement&& other) noexcept
{
    if (this != &other) {
        sqlite3_finalize(_stmt);
        _db = other._db;
        _stmt = other._stmt;
        other._stmt = nullptr;
    }
    return *this;
}

SqliteStatement::~SqliteStatement()
{
    sqlite3_finalize(_stmt);
}

void SqliteStatement::check(int rc) const
{
    if (rc != SQLITE_OK)
        _db->raise(rc);
}

SqliteStatement& SqliteStatement::bind(int index, qint64 value)
{
    check(sqlite3_bind_int64(_stmt, index, value));
    return *this;
}

SqliteStatement& SqliteStatement::bind(int index, double value)
{
    check(sqlite3_bind_double(_stmt, index, value));
    return *this;
}

SqliteStatement& SqliteStatement::bind(int index, const QString& value)
{
    // SQLITE_TRANSIENT below has SQLite copy the bytes, since this buffer is gone on return.
    const QByteArray utf8 = value.toUtf8();
    check(sqlite3_bind_text(_stmt, index, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT));
    return *this;
}

SqliteStatement& SqliteStatement::bind(int index, const QByteArray& blob)
{
    check(sqlite3_bind_blob(_stmt, index, blob.constData(), int(blob.size()), SQLITE_TRANSIENT));
    return *this;
}

SqliteStatement& SqliteStatement::bind(int index, std::optional<int> value)
{
    return value ? bind(index, qint64(*value)) : bindNull(index);
}

SqliteStatement& SqliteStatement::bind(int index, const std::optional<QString>& value)
{
    return value ? bind(index, *value) : bindNull(index);
}

SqliteStatement& SqliteStatement::bindNull(int index)
{
    check(sqlite3_bind_null(_stmt, index));
    return *this;
}

bool SqliteStatement::step()
{
    const int rc = sqlite3_step(_stmt);
    if (rc == SQLITE_ROW)
        return true;
    if (rc == SQLITE_DONE)
        return false;
    // Leave the statement reusable before the error travels up.
    sqlite3_reset(_stmt);
    // The reset leaves the step's error on the connection, so raise still finds its code and
    // message.
    _db->raise(rc);
}

void SqliteStatement::run()
{
    while (step()) {
    }
}

void SqliteStatement::reset()
{
    // SQLite keeps bindings across a reset; without the clearing, a parameter left unbound next
    // time would carry its old value instead of NULL.
    sqlite3_reset(_stmt);
    sqlite3_clear_bindings(_stmt);
}

int SqliteStatement::columnCount() const
{
    return sqlite3_column_count(_stmt);
}

QString SqliteStatement::columnName(int column) const
{
    return QString::fromUtf8(sqlite3_column_name(_stmt, column));
}

bool SqliteStatement::isNull(int column) const
{
    // Ask before reading the column as another type: after a conversion SQLite leaves the type
    // undefined.
    return sqlite3_column_type(_stmt, column) == SQLITE_NULL;
}

int SqliteStatement::columnType(int column) const
{
    return sqlite3_column_type(_stmt, column);
}

qint64 SqliteStatement::int64(int column) const
{
    return sqlite3_column_int64(_stmt, column);
}

double SqliteStatement::real(int column) const
{
    return sqlite3_column_double(_stmt, column);
}

QString SqliteStatement::text(int column) const
{
    // Text first, then its length: the first call may convert the column to UTF-8, and the count
    // is of the converted form. NULL gives an empty string.
    const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(_stmt, column));
    return QString::fromUtf8(data, sqlite3_column_bytes(_stmt, column));
}

QByteArrayView SqliteStatement::utf8(int column) const
{
    // The view also dies with a reset, so it must not outlive the lease of a cached statement.
    const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(_stmt, column));
    return QByteArrayView(data, sqlite3_column_bytes(_stmt, column));
}

QByteArray SqliteStatement::blob(int column) const
{
    const auto* data = static_cast<const char*>(sqlite3_column_blob(_stmt, column));
    return QByteArray(data, sqlite3_column_bytes(_stmt, column));
}

SqliteStatement::Cell SqliteStatement::cell(int column) const
{
    // The value is the statement's own column, read on the one thread that owns the connection.
    sqlite3_value* v = sqlite3_column_value(_stmt, column);
    Cell out;
    out.type = sqlite3_value_type(v);
    if (out.type == SQLITE_TEXT) {
        const auto* data = reinterpret_cast<const char*>(sqlite3_value_text(v));
        out.text = QByteArrayView(data, sqlite3_value_bytes(v));
    } else if (out.type == SQLITE_INTEGER) {
        out.integer = sqlite3_value_int64(v);
    }
    return out;
}

QVariant SqliteStatement::value(int column) const
{
    switch (sqlite3_column_type(_stmt, column)) {
    case SQLITE_INTEGER:
        return QVariant(int64(column));
    case SQLITE_FLOAT:
        return QVariant(real(column));
    case SQLITE_TEXT:
        return QVariant(text(column));
    case SQLITE_BLOB:
        return QVariant(blob(column));
    default:
        return QVariant();
    }
}

// --- database ---------------------------------------------------------------------------

std::unique_ptr<SqliteDatabase> SqliteDatabase::open(const QString& path, Mode mode)
{
    // A connection belongs to one thread; SQLite's own locking of it would only cost time.
    int flags = SQLITE_OPEN_NOMUTEX;
    switch (mode) {
    case Mode::ReadWriteCreate:
        flags |= SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
        break;
    case Mode::ReadWrite:
        flags |= SQLITE_OPEN_READWRITE;
        break;
    case Mode::ReadOnly:
        flags |= SQLITE_OPEN_READONLY;
        break;
    }
    sqlite3* db = nullptr;
    const int rc = sqlite3_open_v2(QFile::encodeName(path).constData(), &db, flags, nullptr);
    if (rc != SQLITE_OK) {
        // A failed open usually still yields a handle, which holds the message and must be closed.
        // Message and code are read before the close frees them; without a handle, rc is all there
        // is.
        const QString message =
            db ? QString::fromUtf8(sqlite3_errmsg(db)) : QString::fromUtf8(sqlite3_errstr(rc));
        const int code = db ? sqlite3_extended_errcode(db) : rc;
        sqlite3_close_v2(db);
        throw SqliteError(code, QStringLiteral("%1 (%2)").arg(message, path));
    }
    // From here on a unique violation arrives as 2067, which is 8 * 256 + 19, and primaryCode()
    // gives back 19.
    sqlite3_extended_result_codes(db, 1);
    return std::unique_ptr<SqliteDatabase>(new SqliteDatabase(db, path));
}

SqliteDatabase::~SqliteDatabase()
{
    // Before the close, as members are destroyed only after this body: a statement still open
    // would make sqlite3_close_v2 put off the real closing.
    _cache.clear();
    sqlite3_close_v2(_db);
}

void SqliteDatabase::raise(int rc) const
{
    const int code = sqlite3_extended_errcode(_db);
    throw SqliteError(code != SQLITE_OK ? code : rc, QString::fromUtf8(sqlite3_errmsg(_db)));
}

void SqliteDatabase::exec(const QString& sql)
{
    char* error = nullptr;
    const int rc = sqlite3_exec(_db, sql.toUtf8().constData(), nullptr, nullptr, &error);
    if (rc != SQLITE_OK) {
        const QString message = error ? QString::fromUtf8(error) : QString::fromUtf8(sqlite3_errstr(rc));
        sqlite3_free(error);
        throw SqliteError(sqlite3_extended_errcode(_db), message);
    }
}

SqliteStatement SqliteDatabase::prepare(const QString& sql)
{
    const QByteArray utf8 = sql.toUtf8();
    sqlite3_stmt* stmt = nullptr;
    // Only the first statement of the text is compiled; the rest is ignored.
    const int rc = sqlite3_prepare_v3(_db, utf8.constData(), int(utf8.size()), SQLITE_PREPARE_PERSISTENT,
                                      &stmt, nullptr);
    if (rc != SQLITE_OK)
        raise(rc);
    return SqliteStatement(this, stmt);
}

struct SqliteDatabase::CachedStatement::Slot
{
    SqliteStatement statement;
    bool lent = false;
};

SqliteDatabase::CachedStatement::~CachedStatement()
{
    if (!_slot)
        return; // moved from
    _slot->statement.reset();
    _slot->lent = false;
}

SqliteStatement* SqliteDatabase::CachedStatement::operator->() const
{
    return &_slot->statement;
}

SqliteStatement& SqliteDatabase::CachedStatement::operator*() const
{
    return _slot->statement;
}

SqliteDatabase::CachedStatement SqliteDatabase::cached(const QString& sql)
{
    // A text that fails to prepare throws before it is inserted. Entries stay until the connection
    // closes, so values belong in bindings, not in the text.
    auto it = _cache.find(sql);
    if (it == _cache.end())
        it = _cache.insert(sql, std::make_shared<CachedStatement::Slot>(CachedStatement::Slot{prepare(sql)}));
    std::shared_ptr<CachedStatement::Slot> slot = *it;
    // A nested use of the same text: the new slot is not put in the cache, so its statement is
    // finalized when the lease ends.
    if (slot->lent)
        slot = std::make_shared<CachedStatement::Slot>(CachedStatement::Slot{prepare(sql)});
    slot->lent = true;
    return CachedStatement(std::move(slot));
}

void SqliteDatabase::setBusyTimeout(int milliseconds)
{
    // Zero or less turns waiting off: a locked database then fails at once.
    sqlite3_busy_timeout(_db, milliseconds);
}

qint64 SqliteDatabase::lastInsertRowId() const
{
    return sqlite3_last_insert_rowid(_db);
}

int SqliteDatabase::changes() const
{
    return sqlite3_changes(_db);
}

qint64 SqliteDatabase::totalChanges() const
{
    return sqlite3_total_changes64(_db);
}

// Opening and ending a transaction are prepared once: a savepoint per written row is common, and
// parsing its text anew each time cost more than the row's own insert.
SqliteDatabase::Transaction::Transaction(SqliteDatabase& db) : _db(db)
{
    if (_db._transactionDepth == 0) {
        _db.cached(QStringLiteral("BEGIN IMMEDIATE"))->run();
    } else {
        // The depth makes the name: the first nested transaction is sp1, one inside it sp2.
        // Siblings reuse a name, and with it the cached statement.
        _savepoint = QStringLiteral("sp") + QString::number(_db._transactionDepth);
        _db.cached(QStringLiteral("SAVEPOINT ") + _savepoint)->run();
    }
    // Counted only once the statement ran: if it throws, no destructor runs to count it back.
    ++_db._transactionDepth;
}

SqliteDatabase::Transaction::~Transaction()
{
    if (_done)
        return;
    --_db._transactionDepth;
    try {
        if (_savepoint.isEmpty()) {
            _db.exec(QStringLiteral("ROLLBACK"));
        } else {
            // ROLLBACK TO undoes the changes but leaves the savepoint open; RELEASE removes it.
            _db.exec(QStringLiteral("ROLLBACK TO ") + _savepoint);
            _db.exec(QStringLiteral("RELEASE ") + _savepoint);
        }
    } catch (const SqliteError&) {
        // SQLite may already have rolled back (a full disk, an interrupt); nothing is left to undo.
    }
}

void SqliteDatabase::Transaction::commit()
{
    // If this throws, _done stays false and the destructor rolls back. Releasing a savepoint only
    // hands its changes to the enclosing transaction, whose rollback still undoes them.
    if (_savepoint.isEmpty())
        _db.cached(QStringLiteral("COMMIT"))->run();
    else
        _db.cached(QStringLiteral("RELEASE ") + _savepoint)->run();
    _done = true;
    --_db._transactionDepth;
}

} // namespace tivomer
