#include "app/data/sqlite_local_store.h"

#include <QFile>
#include <QLoggingCategory>
#include <QSet>
#include <sqlite3.h>

namespace tivomer {
namespace {

Q_LOGGING_CATEGORY(lcStore, "tivomer.store")

// Column order of every query that returns entries; _fromSql reads by these positions.
const QString entryColumns = QStringLiteral(
    "id, day, title, memo, color, start_minute, end_minute, end_day, repeat, flags, place, link, files, "
    "modified_at, deleted");
const QStringList columnNames = entryColumns.split(QStringLiteral(", "));

QString selectEntries(const QString& tail)
{
    return QStringLiteral("SELECT ") + entryColumns + QStringLiteral(" FROM entries ") + tail;
}

} // namespace

std::unique_ptr<SqliteLocalStore> SqliteLocalStore::open(const QString& path)
{
    auto store = std::make_unique<SqliteLocalStore>(SqliteDatabase::open(path));
    store->_migrate();
    return store;
}

SqliteLocalStore::SqliteLocalStore(std::unique_ptr<SqliteDatabase> db) : _db(std::move(db))
{
    // The memo program holds its write lock only briefly; waiting beats failing the user's edit.
    _db->setBusyTimeout(busyTimeoutMs);
}

void SqliteLocalStore::_migrate()
{
    SqliteDatabase::Transaction transaction(*_db);
    _db->exec(QStringLiteral(
        "CREATE TABLE IF NOT EXISTS entries (id TEXT PRIMARY KEY, day TEXT NOT NULL, title TEXT NOT NULL, "
        "memo TEXT NOT NULL, color INTEGER NOT NULL, start_minute INTEGER, modified_at TEXT NOT NULL, "
        "deleted INTEGER NOT NULL, dirty INTEGER NOT NULL);"
        "CREATE INDEX IF NOT EXISTS entries_day_idx ON entries (day);"
        "CREATE TABLE IF NOT EXISTS meta (key TEXT PRIMARY KEY, value TEXT);"));

    QSet<QString> existing;
    {
        auto info = _db->prepare(QStringLiteral("PRAGMA table_info(entries)"));
        while (info.step())
            existing.insert(info.text(1));
    }
    auto addColumn = [&](const QString& name, const QString& definition) {
        if (!existing.contains(name))
            _db->exec(QStringLiteral("ALTER TABLE entries ADD COLUMN ") + name + u' ' + definition);
    };
    addColumn(QStringLiteral("end_day"), QStringLiteral("TEXT"));
    addColumn(QStringLiteral("flags"), QStringLiteral("INTEGER NOT NULL DEFAULT 0"));
    _db->exec(QStringLiteral(
        "CREATE TABLE IF NOT EXISTS day_colors (day TEXT PRIMARY KEY, color INTEGER NOT NULL)"));
    addColumn(QStringLiteral("repeat"), QStringLiteral("TEXT NOT NULL DEFAULT ''"));
    for (const char* name : {"place", "link", "files"})
        addColumn(QString::fromLatin1(name), QStringLiteral("TEXT NOT NULL DEFAULT ''"));
    addColumn(QStringLiteral("end_minute"), QStringLiteral("INTEGER"));

    // Range reads split by kind of row, so each part walks only its own rows: repeating rows
    // and rows spanning days are few, and one-day rows are found by their day alone.
    _db->exec(QStringLiteral(
        "CREATE INDEX IF NOT EXISTS entries_repeat_day_idx ON entries (day) WHERE repeat != '';"
        "CREATE INDEX IF NOT EXISTS entries_span_end_idx ON entries (end_day) WHERE end_day IS NOT NULL;"
        "CREATE INDEX IF NOT EXISTS entries_dirty_idx ON entries (dirty) WHERE dirty != 0;"
        "CREATE INDEX IF NOT EXISTS entries_deleted_modified_idx ON entries (modified_at) WHERE deleted = "
        "1;"));
    transaction.commit();
}

Entry SqliteLocalStore::_fromSql(const SqliteStatement& row)
{
    QVariantMap map;
    for (int i = 0; i < columnNames.size(); ++i)
        map.insert(columnNames[i], row.value(i));
    QString error;
    auto entry = Entry::fromRow(map, &error);
    if (!entry)
        throw BadRowError(
            QStringLiteral("unreadable row %1 in entries: %2").arg(row.text(0), error).toStdString());
    return *entry;
}

QList<Entry> SqliteLocalStore::_query(SqliteStatement& statement)
{
    QList<Entry> out;
    while (statement.step()) {
        try {
            out.append(_fromSql(statement));
        } catch (const BadRowError& e) {
            // One damaged row must not hide the whole calendar; it stays in the file untouched.
            qCWarning(lcStore) << e.what();
        }
    }
    return out;
}

std::optional<Entry> SqliteLocalStore::get(const QString& id)
{
    auto& s = _db->cached(selectEntries(QStringLiteral("WHERE id = ?")));
    s.bind(1, id);
    if (!s.step())
        return std::nullopt;
    Entry entry = _fromSql(s);
    s.reset();
    return entry;
}

void SqliteLocalStore::put(const Entry& entry, bool dirty)
{
    auto& s = _db->cached(QStringLiteral("INSERT OR REPLACE INTO entries (id, day, title, memo, color, "
                                         "start_minute, end_minute, end_day, repeat, "
                                         "flags, place, link, files, modified_at, deleted, dirty) VALUES (?, "
                                         "?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, "
                                         "?, ?)"));
    s.bind(1, entry.id()).bind(2, dayKey(entry.day())).bind(3, entry.title()).bind(4, entry.memo());
    s.bind(5, entry.color()).bind(6, entry.startMinute()).bind(7, entry.endMinute());
    s.bind(8, entry.endDay() ? std::optional<QString>(dayKey(*entry.endDay())) : std::nullopt);
    s.bind(9, entry.repeat().code()).bind(10, entry.flags()).bind(11, entry.place()).bind(12, entry.link());
    s.bind(13, entry.files().join(u'\n')).bind(14, entry.modifiedAt().toText()).bind(15, entry.deleted());
    s.bind(16, dirty);
    s.run();
}

bool SqliteLocalStore::isDirty(const QString& id)
{
    auto& s = _db->cached(QStringLiteral("SELECT 1 FROM entries WHERE id = ? AND dirty = 1"));
    s.bind(1, id);
    const bool found = s.step();
    s.reset();
    return found;
}

void SqliteLocalStore::markClean(const QString& id, const UtcInstant& modifiedAt)
{
    // Compared as instants: the memo program writes six fractional digits where this store writes
    // three, and a text comparison would keep such a row dirty for ever. The update is bound to
    // the exact text read, so a row rewritten in between stays dirty.
    auto& read = _db->cached(QStringLiteral("SELECT modified_at FROM entries WHERE id = ? AND dirty = 1"));
    read.bind(1, id);
    if (!read.step())
        return;
    const QString stored = read.text(0);
    read.reset();
    const auto storedAt = UtcInstant::fromText(stored);
    if (!storedAt || *storedAt != modifiedAt)
        return;
    auto& update =
        _db->cached(QStringLiteral("UPDATE entries SET dirty = 0 WHERE id = ? AND modified_at = ?"));
    update.bind(1, id).bind(2, stored).run();
}

QList<Entry> SqliteLocalStore::entriesBetween(const QDate& from, const QDate& to)
{
    // The same rows as "day < to AND (repeat != '' OR COALESCE(end_day, day) >= from)", in three
    // disjoint parts that each use an index.
    auto& s =
        _db->cached(QStringLiteral("SELECT * FROM ("
                                   "SELECT %1 FROM entries WHERE deleted = 0 AND repeat = '' AND end_day IS "
                                   "NULL AND day >= ?1 AND day < ?2 "
                                   "UNION ALL "
                                   "SELECT %1 FROM entries WHERE deleted = 0 AND repeat = '' AND end_day IS "
                                   "NOT NULL AND end_day >= ?1 "
                                   "AND day < ?2 "
                                   "UNION ALL "
                                   "SELECT %1 FROM entries WHERE deleted = 0 AND repeat != '' AND day < ?2"
                                   ") ORDER BY day, COALESCE(start_minute, -1)")
                        .arg(entryColumns));
    s.bind(1, dayKey(from)).bind(2, dayKey(to));
    return _query(s);
}

QString SqliteLocalStore::likePattern(const QString& text)
{
    QString escaped;
    escaped.reserve(text.size() + 2);
    escaped += u'%';
    for (const QChar c : text) {
        if (c == u'\\' || c == u'%' || c == u'_')
            escaped += u'\\';
        escaped += c;
    }
    escaped += u'%';
    return escaped;
}

QList<Entry> SqliteLocalStore::search(const QString& text)
{
    auto& s =
        _db->cached(selectEntries(QStringLiteral("WHERE deleted = 0 AND (title LIKE ?1 ESCAPE '\\' OR memo "
                                                 "LIKE ?1 ESCAPE '\\') ORDER BY day DESC LIMIT 100")));
    s.bind(1, likePattern(text));
    return _query(s);
}

QList<Entry> SqliteLocalStore::deletedSince(const UtcInstant& time)
{
    auto& s = _db->cached(selectEntries(
        QStringLiteral("WHERE deleted = 1 AND modified_at > ? ORDER BY modified_at DESC LIMIT 200")));
    s.bind(1, time.toText());
    return _query(s);
}

QList<Entry> SqliteLocalStore::ddayEntries(const QDate& from)
{
    auto& s = _db->cached(
        selectEntries(QStringLiteral("WHERE deleted = 0 AND (flags & 4) != 0 AND day >= ? ORDER BY day")));
    s.bind(1, dayKey(from));
    return _query(s);
}

QList<Entry> SqliteLocalStore::dirtyEntries()
{
    auto& s = _db->cached(selectEntries(QStringLiteral("WHERE dirty = 1 ORDER BY rowid")));
    return _query(s);
}

std::optional<QString> SqliteLocalStore::cursor()
{
    auto& s = _db->cached(QStringLiteral("SELECT value FROM meta WHERE key = 'cursor'"));
    if (!s.step() || s.isNull(0)) {
        s.reset();
        return std::nullopt;
    }
    QString value = s.text(0);
    s.reset();
    return value;
}

void SqliteLocalStore::setCursor(const std::optional<QString>& cursor)
{
    auto& s = _db->cached(QStringLiteral("INSERT OR REPLACE INTO meta (key, value) VALUES ('cursor', ?)"));
    s.bind(1, cursor).run();
}

QMap<QString, int> SqliteLocalStore::dayColorsBetween(const QDate& from, const QDate& to)
{
    auto& s = _db->cached(QStringLiteral("SELECT day, color FROM day_colors WHERE day >= ? AND day < ?"));
    s.bind(1, dayKey(from)).bind(2, dayKey(to));
    QMap<QString, int> out;
    while (s.step())
        out.insert(s.text(0), int(s.int64(1)));
    return out;
}

void SqliteLocalStore::setDayColor(const QDate& day, std::optional<int> color)
{
    if (!color) {
        _db->cached(QStringLiteral("DELETE FROM day_colors WHERE day = ?")).bind(1, dayKey(day)).run();
        return;
    }
    _db->cached(QStringLiteral("INSERT OR REPLACE INTO day_colors (day, color) VALUES (?, ?)"))
        .bind(1, dayKey(day))
        .bind(2, *color)
        .run();
}

void SqliteLocalStore::clear()
{
    SqliteDatabase::Transaction transaction(*_db);
    _db->exec(QStringLiteral("DELETE FROM entries; DELETE FROM meta; DELETE FROM day_colors;"));
    transaction.commit();
}

qint64 SqliteLocalStore::dataVersion()
{
    auto& s = _db->cached(QStringLiteral("PRAGMA data_version"));
    s.step();
    const qint64 version = s.int64(0);
    s.reset();
    return version;
}

void SqliteLocalStore::backupTo(const QString& path)
{
    if (QFile::exists(path) && !QFile::remove(path))
        throw SqliteError(SQLITE_CANTOPEN, QStringLiteral("cannot replace the old copy at %1").arg(path));
    _db->prepare(QStringLiteral("VACUUM INTO ?")).bind(1, path).run();
}

} // namespace tivomer
