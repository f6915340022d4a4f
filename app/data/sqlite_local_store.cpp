#include "app/data/sqlite_local_store.h"

#include "channel/start_marks.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QSet>
#include <algorithm>
#include <array>
#include <exception>
#include <future>
#include <limits>
#include <sqlite3.h>
#include <thread>
#include <utility>

#ifndef Q_OS_WIN
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace tivomer {
namespace {

Q_LOGGING_CATEGORY(lcStore, "tivomer.store")

// Column order of every query that returns entries; _fromSql reads by these positions.
const QString entryColumns = QStringLiteral(
    "id, day, title, memo, color, start_minute, end_minute, end_day, repeat, flags, place, link, files, "
    "modified_at, deleted");
const QStringList columnNames = entryColumns.split(QStringLiteral(", "));

QString selectEntries(const QString& tail, const QString& hint = {})
{
    return QStringLiteral("SELECT ") + entryColumns + QStringLiteral(" FROM entries ") + hint + tail;
}

// The same rows as "day < to AND (repeat != '' OR COALESCE(end_day, day) >= from)", in three
// disjoint parts that each walk an index of their own.
QString rowsBetweenSql()
{
    return QStringLiteral("SELECT %1 FROM entries WHERE deleted = 0 AND repeat = '' AND end_day IS "
                          "NULL AND day >= ?1 AND day < ?2 "
                          "UNION ALL "
                          "SELECT %1 FROM entries WHERE deleted = 0 AND repeat = '' AND end_day IS "
                          "NOT NULL AND end_day >= ?1 "
                          "AND day < ?2 "
                          "UNION ALL "
                          "SELECT %1 FROM entries WHERE deleted = 0 AND repeat != '' AND day < ?2")
        .arg(entryColumns);
}

// The D-day rows from a day on, and those begun before it that can run into it.
QString ddayEntriesSql()
{
    return selectEntries(QStringLiteral("WHERE deleted = 0 AND (flags & 4) != 0 AND day >= ? ORDER BY day"));
}

QString ddaysRunningIntoSql()
{
    return selectEntries(
        QStringLiteral("WHERE deleted = 0 AND (flags & 4) != 0 AND (repeat != '' OR end_day IS NOT NULL) AND "
                       "day < ?1 AND (repeat != '' OR end_day >= ?1)"));
}

// The entries are the user's own: the file is made the owner's alone before SQLite opens it, and
// SQLite gives its journals the file's mode. A file an older build left readable is tightened too.
void keepOwnerOnly(const QString& path)
{
#ifndef Q_OS_WIN
    if (path.isEmpty() || path.startsWith(u':') || path.startsWith(QLatin1String("file:")))
        return;
    const QByteArray name = QFile::encodeName(path);
    const int fd = ::open(name.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return; // SQLite's own open reports what is wrong
    if (::fchmod(fd, 0600) != 0)
        qCWarning(lcStore) << "the store file could not be made private:" << path;
    ::close(fd);
    for (const char* suffix : {"-journal", "-wal", "-shm"})
        (void)::chmod((name + suffix).constData(), 0600);
#else
    Q_UNUSED(path);
#endif
}

} // namespace

std::unique_ptr<SqliteLocalStore> SqliteLocalStore::open(const QString& path)
{
    keepOwnerOnly(path);
    auto store = std::make_unique<SqliteLocalStore>(SqliteDatabase::open(path));
    store->_migrate();
    return store;
}

SqliteLocalStore::SqliteLocalStore(std::unique_ptr<SqliteDatabase> db) : _db(std::move(db))
{
    // The memo program holds its write lock only briefly; waiting beats failing the user's edit.
    _db->setBusyTimeout(busyTimeoutMs);
    // Twenty years of entries fit in memory; the default cache would reread pages on every scan.
    _db->exec(QStringLiteral("PRAGMA cache_size = -32768"));
}

struct SqliteLocalStore::Prefetch
{
    QString path;
    QDate from;
    QDate to;
    QDate ddaysOn; // invalid: no D-days read
    // The store's own connection when the read was taken on.
    qint64 changes = 0;
    qint64 version = 0;
    Early rows;
    Early ddaysRunning;
    Early ddaysFrom;
    // The reader's connection and its data version before its first read, both set by the reader;
    // the connection is kept until the first answer is taken, to see whether the file changed since.
    std::unique_ptr<SqliteDatabase> db;
    std::optional<qint64> readerVersion;
    std::optional<bool> unchangedSinceRead; // decided at the first answer taken
    std::thread reader;

    ~Prefetch()
    {
        if (reader.joinable())
            reader.join();
    }
};

namespace {

qint64 dataVersionOf(SqliteDatabase& db)
{
    SqliteStatement statement = db.prepare(QStringLiteral("PRAGMA data_version"));
    statement.step();
    return statement.int64(0);
}

bool earlyReadable(const QString& path, const QDate& from, const QDate& to)
{
    return from.isValid() && to.isValid() && from < to && !path.isEmpty() && !path.startsWith(u':') &&
           !path.startsWith(QLatin1String("file:"));
}

} // namespace

SqliteLocalStore::~SqliteLocalStore() = default;

std::unique_ptr<SqliteLocalStore::Prefetch>& SqliteLocalStore::_opening()
{
    static auto* slot = new std::unique_ptr<Prefetch>;
    return *slot;
}

std::mutex& SqliteLocalStore::_openingMutex()
{
    static auto* mutex = new std::mutex;
    return *mutex;
}

std::unique_ptr<SqliteLocalStore::Prefetch> SqliteLocalStore::_beginPrefetch(const QString& path,
                                                                             const QDate& from,
                                                                             const QDate& to,
                                                                             const QDate& ddaysOn)
{
    auto prefetch = std::make_unique<Prefetch>();
    prefetch->path = path;
    prefetch->from = from;
    prefetch->to = to;
    prefetch->ddaysOn = ddaysOn;
    std::promise<QList<Entry>> rows;
    std::promise<QList<Entry>> running;
    std::promise<QList<Entry>> fromDay;
    prefetch->rows.answer = rows.get_future();
    prefetch->ddaysRunning.answer = running.get_future();
    prefetch->ddaysFrom.answer = fromDay.get_future();
    // The reader ends before its Prefetch goes: the destructor joins it.
    Prefetch* const p = prefetch.get();
    prefetch->reader = std::thread([p, rows = std::move(rows), running = std::move(running),
                                    fromDay = std::move(fromDay)]() mutable {
        startMark("early read begins");
        try {
            p->db = SqliteDatabase::open(p->path, SqliteDatabase::Mode::ReadOnly);
            p->db->setBusyTimeout(busyTimeoutMs);
            // One pass over rows scattered through the file. On a virtual machine every page this
            // process touches the first time costs more than reading a page: a small cache keeps
            // copying into the same few buffers, where a large one or a mapping touches a fresh page for
            // every page of the file read.
            p->db->exec(QStringLiteral("PRAGMA mmap_size = 0; PRAGMA cache_size = 64"));
            p->readerVersion = dataVersionOf(*p->db);
        } catch (...) {
            p->db.reset();
            for (auto* promise : {&running, &fromDay, &rows})
                promise->set_exception(std::current_exception());
            return;
        }
        SqliteDatabase& db = *p->db;
        // The header asks for its D-days before the grid asks for its weeks.
        auto answer = [](std::promise<QList<Entry>>& promise, auto&& read) {
            try {
                promise.set_value(read());
            } catch (...) {
                promise.set_exception(std::current_exception());
            }
        };
        const auto ddays = [&](const QString& sql) {
            if (!p->ddaysOn.isValid())
                return QList<Entry>();
            SqliteStatement statement = db.prepare(sql);
            statement.bind(1, dayKey(p->ddaysOn));
            return _query(statement);
        };
        answer(running, [&] { return ddays(ddaysRunningIntoSql()); });
        startMark("early read: D-days running into today");
        answer(fromDay, [&] { return ddays(ddayEntriesSql()); });
        startMark("early read: D-days from today");
        answer(rows, [&] {
            SqliteStatement statement = db.prepare(rowsBetweenSql());
            return _readRowsBetween(statement, p->from, p->to, true);
        });
        startMark("early read: the weeks");
    });
    return prefetch;
}

void SqliteLocalStore::beginOpeningRead(const QString& path, const QDate& from, const QDate& to,
                                        const QDate& ddaysOn)
{
    if (!earlyReadable(path, from, to))
        return;
    const std::lock_guard lock(_openingMutex());
    if (!_opening())
        _opening() = _beginPrefetch(path, from, to, ddaysOn);
}

void SqliteLocalStore::waitForOpeningRead()
{
    const std::lock_guard lock(_openingMutex());
    if (_opening() && _opening()->reader.joinable())
        _opening()->reader.join();
}

void SqliteLocalStore::prefetchRowsBetween(const QDate& from, const QDate& to, const QDate& ddaysOn)
{
    const QString path = _db->path();
    if (!earlyReadable(path, from, to) || _prefetch)
        return;
    std::unique_ptr<Prefetch> prefetch;
    {
        // A read begun before this store was opened, on its file, is this store's from now on.
        const std::lock_guard lock(_openingMutex());
        if (_opening() && _opening()->path == path)
            prefetch = std::move(_opening());
    }
    if (!prefetch)
        prefetch = _beginPrefetch(path, from, to, ddaysOn);
    prefetch->changes = _db->totalChanges();
    prefetch->version = dataVersion();
    _prefetch = std::move(prefetch);
}

void SqliteLocalStore::waitForPrefetch()
{
    if (_prefetch && _prefetch->reader.joinable())
        _prefetch->reader.join();
}

std::optional<QList<Entry>> SqliteLocalStore::_takeEarly(Early& early, bool matches)
{
    if (early.taken)
        return std::nullopt;
    // Asked once: a later read of the same rows may follow a change this one cannot see.
    early.taken = true;
    if (!matches || _prefetch->changes != _db->totalChanges() || _prefetch->version != dataVersion())
        return std::nullopt;
    // The marks show how long the start waited for the early read, if it did.
    startMark("early answer asked for");
    if (!_prefetch->unchangedSinceRead) {
        waitForPrefetch();
        // Any commit to the file since the reader began, this store's own included, moved the
        // version its connection sees: what it read may be out of date.
        bool unchanged = false;
        try {
            unchanged = _prefetch->db && _prefetch->readerVersion &&
                        dataVersionOf(*_prefetch->db) == *_prefetch->readerVersion;
        } catch (const std::exception& e) {
            qCDebug(lcStore) << "the early read's file could not be checked:" << e.what();
        }
        _prefetch->unchangedSinceRead = unchanged;
        _prefetch->db.reset();
    }
    if (!*_prefetch->unchangedSinceRead)
        return std::nullopt;
    try {
        auto answer = early.answer.get();
        startMark("early answer had");
        return answer;
    } catch (const std::exception& e) {
        // The read below says what is wrong, if anything still is.
        qCDebug(lcStore) << "the read begun early failed:" << e.what();
        return std::nullopt;
    }
}

namespace {

// The schema, each statement making what is missing by name: the tables first, then the columns
// added since the first one, then what reads by those columns.
const char* const kTablesSql =
    "CREATE TABLE IF NOT EXISTS entries (id TEXT PRIMARY KEY, day TEXT NOT NULL, title TEXT NOT NULL, "
    "memo TEXT NOT NULL, color INTEGER NOT NULL, start_minute INTEGER, modified_at TEXT NOT NULL, "
    "deleted INTEGER NOT NULL, dirty INTEGER NOT NULL);"
    "CREATE INDEX IF NOT EXISTS entries_day_idx ON entries (day);"
    "CREATE TABLE IF NOT EXISTS meta (key TEXT PRIMARY KEY, value TEXT);"
    "CREATE TABLE IF NOT EXISTS day_colors (day TEXT PRIMARY KEY, color INTEGER NOT NULL);";

// Columns of entries added since its first version, with what they are.
constexpr std::pair<const char*, const char*> kAddedColumns[] = {
    {"end_day", "TEXT"},
    {"flags", "INTEGER NOT NULL DEFAULT 0"},
    {"repeat", "TEXT NOT NULL DEFAULT ''"},
    {"place", "TEXT NOT NULL DEFAULT ''"},
    {"link", "TEXT NOT NULL DEFAULT ''"},
    {"files", "TEXT NOT NULL DEFAULT ''"},
    {"end_minute", "INTEGER"},
};

// Range reads split by kind of row, so each part walks only its own rows: repeating rows and rows
// spanning days are few, and one-day rows are found by their day alone.
const char* const kIndexesSql =
    // Every live repeating row is read on every range read: keep them whole in a small index.
    "CREATE INDEX IF NOT EXISTS entries_repeat_cover_idx ON entries (day, id, title, memo, color, "
    "start_minute, end_minute, end_day, repeat, flags, place, link, files, modified_at, deleted) "
    "WHERE repeat != '' AND deleted = 0;"
    "CREATE INDEX IF NOT EXISTS entries_span_end_idx ON entries (end_day) WHERE end_day IS NOT NULL;"
    "CREATE INDEX IF NOT EXISTS entries_dirty_idx ON entries (dirty) WHERE dirty = 1;"
    "CREATE INDEX IF NOT EXISTS entries_deleted_modified_idx ON entries (modified_at) WHERE deleted = "
    "1;"
    // The home reads the coming D-days at every start; they are about one row in a hundred.
    "CREATE INDEX IF NOT EXISTS entries_dday_idx ON entries (day) WHERE deleted = 0 AND (flags & 4) != "
    "0;"
    // Of those, the ones that can run into a later day: read before the home's first frame.
    "CREATE INDEX IF NOT EXISTS entries_dday_running_idx ON entries (day) WHERE deleted = 0 AND "
    "(flags & 4) != 0 AND (repeat != '' OR end_day IS NOT NULL);";

// A trigram index of the live rows' title and memo, so a search reads the rows that hold the
// text's trigrams instead of every row. The memo program writes the same table with plain SQL,
// so triggers in the file keep the index in step, not this class. A REPLACE removes the old row
// without delete triggers unless the connection enables recursive triggers, hence the cleanup
// before each insert. The index may hold more than the live rows' texts, never less: a search
// still applies its own condition to what the index offers.
const char* const kTextIndexSql =
    "CREATE VIRTUAL TABLE IF NOT EXISTS entries_text_idx USING fts5(title, memo, tokenize = 'trigram');"
    "CREATE TRIGGER IF NOT EXISTS entries_text_before_insert BEFORE INSERT ON entries BEGIN "
    "DELETE FROM entries_text_idx WHERE rowid IN (SELECT rowid FROM entries WHERE id = new.id); END;"
    "CREATE TRIGGER IF NOT EXISTS entries_text_insert AFTER INSERT ON entries BEGIN "
    "DELETE FROM entries_text_idx WHERE rowid = new.rowid; "
    "INSERT INTO entries_text_idx (rowid, title, memo) SELECT new.rowid, new.title, new.memo "
    "WHERE new.deleted = 0; END;"
    "CREATE TRIGGER IF NOT EXISTS entries_text_update AFTER UPDATE OF title, memo, deleted ON entries "
    "BEGIN DELETE FROM entries_text_idx WHERE rowid = old.rowid; "
    "INSERT INTO entries_text_idx (rowid, title, memo) SELECT new.rowid, new.title, new.memo "
    "WHERE new.deleted = 0; END;"
    "CREATE TRIGGER IF NOT EXISTS entries_text_delete AFTER DELETE ON entries BEGIN "
    "DELETE FROM entries_text_idx WHERE rowid = old.rowid; END;";

// The names that the schema's statements make.
QSet<QString> schemaNames()
{
    static const QRegularExpression made(QStringLiteral("IF NOT EXISTS (\\w+)"));
    QSet<QString> names;
    for (const char* sql : {kTablesSql, kIndexesSql, kTextIndexSql})
        for (const QRegularExpressionMatch& m : made.globalMatch(QString::fromLatin1(sql)))
            names.insert(m.captured(1));
    return names;
}

QSet<QString> columnsOfEntries(SqliteDatabase& db)
{
    QSet<QString> columns;
    auto info = db.prepare(QStringLiteral("PRAGMA table_info(entries)"));
    while (info.step())
        columns.insert(info.text(1));
    return columns;
}

} // namespace

bool SqliteLocalStore::_schemaIsCurrent()
{
    QSet<QString> names;
    {
        auto objects = _db->prepare(QStringLiteral("SELECT name FROM sqlite_master"));
        while (objects.step())
            names.insert(objects.text(0));
    }
    static const QSet<QString> wanted = schemaNames();
    if (!names.contains(wanted))
        return false;
    const QSet<QString> columns = columnsOfEntries(*_db);
    return std::all_of(std::begin(kAddedColumns), std::end(kAddedColumns),
                       [&](const auto& column) { return columns.contains(QString::fromLatin1(column.first)); });
}

void SqliteLocalStore::_migrate()
{
    // A file that has it all is only read: a write transaction, even one that changes nothing,
    // waits for every reader of the file to finish (the start's own early read, the memo program).
    // A file that cannot be written still takes the transaction, which says so.
    if (sqlite3_db_readonly(_db->handle(), "main") != 1 && _schemaIsCurrent())
        return;
    SqliteDatabase::Transaction transaction(*_db);
    _db->exec(QString::fromLatin1(kTablesSql));
    const QSet<QString> existing = columnsOfEntries(*_db);
    for (const auto& [name, definition] : kAddedColumns)
        if (!existing.contains(QString::fromLatin1(name)))
            _db->exec(QStringLiteral("ALTER TABLE entries ADD COLUMN %1 %2")
                          .arg(QString::fromLatin1(name), QString::fromLatin1(definition)));
    _db->exec(QString::fromLatin1(kIndexesSql));
    _migrateTextIndex();
    transaction.commit();
}

void SqliteLocalStore::_migrateTextIndex()
{
    bool exists = false;
    {
        auto s = _db->prepare(
            QStringLiteral("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'entries_text_idx'"));
        exists = s.step();
    }
    _db->exec(QString::fromLatin1(kTextIndexSql));
    if (!exists)
        _db->exec(QStringLiteral("INSERT INTO entries_text_idx (rowid, title, memo) "
                                 "SELECT rowid, title, memo FROM entries WHERE deleted = 0"));
}

namespace {

// Instants a stored text can name (years 1 to 9999).
const qint64 firstMicros = QDate(1970, 1, 1).daysTo(QDate(1, 1, 1)) * 86400LL * 1000000LL;
const qint64 endMicros = QDate(1970, 1, 1).daysTo(QDate(10000, 1, 1)) * 86400LL * 1000000LL;

// Every column of a row that queries of entries return, each fetched once.
using Cell = SqliteStatement::Cell;
using Cells = std::array<Cell, 15>;

Cells cellsOf(const SqliteStatement& row)
{
    Cells cells;
    for (int i = 0; i < int(cells.size()); ++i)
        cells[std::size_t(i)] = row.cell(i);
    return cells;
}

// A short ASCII text column (day keys, repeat codes, times) widened into a buffer on the stack,
// so that parsing it allocates nothing; none for a longer or non-ASCII text.
template <qsizetype N>
std::optional<QStringView> asciiText(const Cell& cell, char16_t (&buffer)[N])
{
    const QByteArrayView bytes = cell.text;
    if (bytes.size() > N)
        return std::nullopt;
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        if (c >= 0x80)
            return std::nullopt;
        buffer[i] = char16_t(c);
    }
    return QStringView(buffer, bytes.size());
}

// An integer column within the range of an entry's numbers; nullopt for NULL.
bool smallInteger(const Cell& cell, std::optional<int>* out)
{
    if (cell.type == SQLITE_NULL) {
        *out = std::nullopt;
        return true;
    }
    if (cell.type != SQLITE_INTEGER)
        return false;
    if (cell.integer < std::numeric_limits<int>::min() || cell.integer > std::numeric_limits<int>::max())
        return false;
    *out = int(cell.integer);
    return true;
}

// The digits of text[at, at + n) as a number; -1 when one is no digit.
int digitsAt(QByteArrayView text, qsizetype at, int n)
{
    int value = 0;
    for (qsizetype i = at; i < at + n; ++i) {
        const char c = text[i];
        if (c < '0' || c > '9')
            return -1;
        value = value * 10 + (c - '0');
    }
    return value;
}

// A day key as dayFromKey reads it, straight from the column's bytes.
std::optional<QDate> dayOf(QByteArrayView key)
{
    if (key.size() != 10 || key[4] != '-' || key[7] != '-')
        return std::nullopt;
    const int y = digitsAt(key, 0, 4), m = digitsAt(key, 5, 2), d = digitsAt(key, 8, 2);
    if (y < 0 || m < 0 || d < 0)
        return std::nullopt;
    const QDate date(y, m, d);
    if (!date.isValid())
        return std::nullopt;
    return date;
}

// A change time in the forms this store and the memo program write (UTC, three or six
// fractional digits, "Z"), read without the general parser; none for any other text, which
// then goes through UtcInstant::fromText.
std::optional<UtcInstant> storedInstant(QByteArrayView t)
{
    if ((t.size() != 24 && t.size() != 27) || t[4] != '-' || t[7] != '-' || t[10] != 'T' || t[13] != ':' ||
        t[16] != ':' || t[19] != '.' || t.back() != 'Z')
        return std::nullopt;
    const int hour = digitsAt(t, 11, 2), minute = digitsAt(t, 14, 2), second = digitsAt(t, 17, 2);
    const int fraction = digitsAt(t, 20, int(t.size()) - 21);
    const auto day = dayOf(t.first(10));
    if (!day || hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59 || fraction < 0)
        return std::nullopt;
    const qint64 micros = t.size() == 24 ? fraction * 1000LL : fraction;
    constexpr qint64 microsPerDay = 86'400'000'000LL;
    const qint64 days = QDate(1970, 1, 1).daysTo(*day);
    return UtcInstant::fromMicros(days * microsPerDay + ((hour * 60LL + minute) * 60LL + second) * 1'000'000LL +
                                  micros);
}

// The row as Entry::fromRow reads it, for the column types this store writes. Anything else
// (a row another program wrote with other types) returns none and takes the general path.
std::optional<Entry> fastEntry(const Cells& c)
{
    if (c[0].type != SQLITE_TEXT || c[1].type != SQLITE_TEXT || c[13].type != SQLITE_TEXT)
        return std::nullopt;
    // A text column, or NULL read as an empty text; none for another type.
    const auto textOf = [](const Cell& cell) -> std::optional<QByteArrayView> {
        switch (cell.type) {
        case SQLITE_TEXT:
            return cell.text;
        case SQLITE_NULL:
            return QByteArrayView();
        default:
            return std::nullopt;
        }
    };
    char16_t repeatBuffer[8], atBuffer[40];
    EntryFields f;
    const auto day = dayOf(c[1].text);
    const auto title = textOf(c[2]);
    const auto memo = textOf(c[3]);
    std::optional<int> color, flags;
    if (!day || !title || !memo || !smallInteger(c[4], &color) || !smallInteger(c[5], &f.startMinute) ||
        !smallInteger(c[6], &f.endMinute) || !smallInteger(c[9], &flags))
        return std::nullopt;
    if (c[7].type == SQLITE_TEXT) {
        f.endDay = dayOf(c[7].text);
        if (!f.endDay)
            return std::nullopt;
    } else if (c[7].type != SQLITE_NULL) {
        return std::nullopt;
    }
    const auto repeat = c[8].type == SQLITE_NULL   ? std::optional<QStringView>(QStringView())
                        : c[8].type == SQLITE_TEXT ? asciiText(c[8], repeatBuffer)
                                                   : std::nullopt;
    const auto place = textOf(c[10]);
    const auto link = textOf(c[11]);
    const auto files = textOf(c[12]);
    auto at = storedInstant(c[13].text);
    if (!at) {
        const auto atText = asciiText(c[13], atBuffer);
        if (!atText)
            return std::nullopt;
        at = UtcInstant::fromText(*atText);
    }
    if (!repeat || !place || !link || !files || !at || at->micros() < firstMicros ||
        at->micros() >= endMicros || c[14].type != SQLITE_INTEGER)
        return std::nullopt;
    f.day = *day;
    f.color = color.value_or(0);
    f.repeat = Repeat::fromCode(*repeat);
    f.flags = flags.value_or(0);
    f.modifiedAt = *at;
    f.deleted = c[14].integer == 1;
    // The texts stay as the file holds them until someone reads them.
    return Entry(std::move(f), EntryUtf8Texts{c[0].text, *title, *memo, *place, *link, *files});
}

// The row read by fastEntry, else by Entry::fromRow from its values.
Entry entryOf(const SqliteStatement& row, const Cells& cells)
{
    if (auto entry = fastEntry(cells))
        return std::move(*entry);
    QVariantMap map;
    for (int i = 0; i < columnNames.size(); ++i)
        map.insert(columnNames[i], row.value(i));
    auto entry = Entry::fromRow(map);
    if (!entry)
        throw BadRowError(
            QStringLiteral("unreadable row %1 in entries: %2").arg(row.text(0), entry.error()).toStdString());
    return *entry;
}

// A yearly series row none of whose dates falls in [from, to): most series of a long-lived
// calendar that miss a few weeks are yearly. False whenever in doubt; the row is then read in full
// and expanded as any other.
bool yearlyOutside(const Cells& c, const QDate& from, const QDate& to)
{
    if (c[8].type != SQLITE_TEXT || c[8].text != QByteArrayView("yearly") || c[1].type != SQLITE_TEXT)
        return false;
    char16_t dayBuffer[10];
    const auto dayText = asciiText(c[1], dayBuffer);
    const auto first = dayText ? dayFromKey(*dayText) : std::nullopt;
    // A range of years holds some date of every yearly series that began before its end.
    if (!first || first->year() < 1 || !from.isValid() || !to.isValid() || from.year() < 1 ||
        to.year() - from.year() > 1)
        return false;
    // A date of the series is the first day's month and day in a year from the first day's on.
    for (int year = from.year(); year <= to.year(); ++year) {
        const QDate date(year, first->month(), first->day());
        if (date.isValid() && date >= *first && date >= from && date < to)
            return false;
    }
    return true;
}

} // namespace

Entry SqliteLocalStore::_fromSql(const SqliteStatement& row)
{
    return entryOf(row, cellsOf(row));
}

QList<Entry> SqliteLocalStore::_query(SqliteStatement& statement, const SeriesWindow* window)
{
    QList<Entry> out;
    out.reserve(64);
    while (statement.step()) {
        const Cells cells = cellsOf(statement);
        if (window && yearlyOutside(cells, window->from, window->to))
            continue;
        try {
            out.append(entryOf(statement, cells));
        } catch (const BadRowError& e) {
            // One damaged row must not hide the whole calendar; it stays in the file untouched.
            qCWarning(lcStore) << e.what();
        }
    }
    return out;
}

std::optional<Entry> SqliteLocalStore::get(const QString& id)
{
    auto s = _db->cached(selectEntries(QStringLiteral("WHERE id = ?")));
    s->bind(1, id);
    if (!s->step())
        return std::nullopt;
    return _fromSql(*s);
}

void SqliteLocalStore::put(const Entry& entry, bool dirty)
{
    SqliteDatabase::Transaction transaction(*_db);
    auto s = _db->cached(QStringLiteral("INSERT OR REPLACE INTO entries (id, day, title, memo, color, "
                                         "start_minute, end_minute, end_day, repeat, "
                                         "flags, place, link, files, modified_at, deleted, dirty) VALUES (?, "
                                         "?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, "
                                         "?, ?)"));
    s->bind(1, entry.id()).bind(2, dayKey(entry.day())).bind(3, entry.title()).bind(4, entry.memo());
    s->bind(5, entry.color()).bind(6, entry.startMinute()).bind(7, entry.endMinute());
    s->bind(8, entry.endDay() ? std::optional<QString>(dayKey(*entry.endDay())) : std::nullopt);
    s->bind(9, entry.repeat().code()).bind(10, entry.flags()).bind(11, entry.place()).bind(12, entry.link());
    s->bind(13, entry.files().join(u'\n')).bind(14, entry.modifiedAt().toText()).bind(15, entry.deleted());
    s->bind(16, dirty);
    s->run();
    transaction.commit();
}

bool SqliteLocalStore::isDirty(const QString& id)
{
    auto s = _db->cached(QStringLiteral("SELECT 1 FROM entries WHERE id = ? AND dirty = 1"));
    s->bind(1, id);
    const bool found = s->step();
    return found;
}

QHash<QString, StoredVersion> SqliteLocalStore::versionsOf(const QList<QString>& ids)
{
    QHash<QString, StoredVersion> out;
    if (ids.isEmpty())
        return out;
    // The ids go in as one JSON array: one statement and one bound text for any number of them.
    QJsonArray list;
    for (const QString& id : ids)
        list.append(id);
    auto s = _db->cached(QStringLiteral("SELECT id, modified_at, deleted, dirty FROM entries "
                                        "WHERE id IN (SELECT value FROM json_each(?))"));
    s->bind(1, QString::fromUtf8(QJsonDocument(list).toJson(QJsonDocument::Compact)));
    out.reserve(ids.size());
    while (s->step()) {
        const auto at = UtcInstant::fromText(s->text(1));
        out.insert(s->text(0),
                   StoredVersion{at.value_or(UtcInstant()), s->int64(2) == 1, s->int64(3) == 1, at.has_value()});
    }
    return out;
}

void SqliteLocalStore::markClean(const QString& id, const UtcInstant& modifiedAt)
{
    // Compared as instants: the memo program writes six fractional digits where this store writes
    // three, and a text comparison would keep such a row dirty for ever. The update is bound to
    // the exact text read, so a row rewritten in between stays dirty.
    QString stored;
    {
        auto read = _db->cached(QStringLiteral("SELECT modified_at FROM entries WHERE id = ? AND dirty = 1"));
        read->bind(1, id);
        if (!read->step())
            return;
        stored = read->text(0);
    }
    const auto storedAt = UtcInstant::fromText(stored);
    if (!storedAt || *storedAt != modifiedAt)
        return;
    auto update =
        _db->cached(QStringLiteral("UPDATE entries SET dirty = 0 WHERE id = ? AND modified_at = ?"));
    update->bind(1, id).bind(2, stored).run();
}

QList<Entry> SqliteLocalStore::entriesBetween(const QDate& from, const QDate& to)
{
    QList<Entry> rows = _rowsBetween(from, to, false);
    // Ordered here rather than by SQLite's sorter, which would copy every row once more.
    std::stable_sort(rows.begin(), rows.end(), [](const Entry& a, const Entry& b) {
        if (a.day() != b.day())
            return a.day() < b.day();
        return a.startMinute().value_or(-1) < b.startMinute().value_or(-1);
    });
    return rows;
}

QList<Entry> SqliteLocalStore::unorderedEntriesBetween(const QDate& from, const QDate& to)
{
    return _rowsBetween(from, to, true);
}

QList<Entry> SqliteLocalStore::_rowsBetween(const QDate& from, const QDate& to, bool onlySeriesInRange)
{
    if (onlySeriesInRange && _prefetch)
        if (auto rows = _takeEarly(_prefetch->rows, _prefetch->from == from && _prefetch->to == to))
            return std::move(*rows);
    auto s = _db->cached(rowsBetweenSql());
    return _readRowsBetween(*s, from, to, onlySeriesInRange);
}

QList<Entry> SqliteLocalStore::_readRowsBetween(SqliteStatement& statement, const QDate& from, const QDate& to,
                                                bool onlySeriesInRange)
{
    statement.bind(1, dayKey(from)).bind(2, dayKey(to));
    if (!onlySeriesInRange)
        return _query(statement);
    // Series without a date in the range are passed over before their row is read as an entry.
    const SeriesWindow window{from, to};
    return _query(statement, &window);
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
    // LIKE folds ASCII letters only, so for a text without them a plain substring test gives the
    // same rows, and faster. Whichever way the rows are found, this condition decides.
    const bool hasAsciiLetter = std::any_of(text.begin(), text.end(), [](QChar c) {
        return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
    });
    const QString condition = hasAsciiLetter
                                  ? QStringLiteral("(title LIKE ?1 ESCAPE '\\' OR memo LIKE ?1 ESCAPE '\\')")
                                  : QStringLiteral("(instr(title, ?1) > 0 OR instr(memo, ?1) > 0)");
    // Same day: by id, so the hundred rows kept do not depend on how the rows were found.
    const QString order = QStringLiteral(" ORDER BY day DESC, id LIMIT 100");
    const TextIndexPlan plan = _textIndexPlan(text);
    SqliteDatabase::CachedStatement s = [&] {
        switch (plan.way) {
        case TextIndexPlan::Way::index:
            return _db->cached(selectEntries(QStringLiteral("WHERE rowid IN (SELECT rowid FROM entries_text_idx "
                                                            "WHERE entries_text_idx MATCH ?2) AND deleted = 0 AND ") +
                                             condition + order));
        case TextIndexPlan::Way::newestFirst:
            // Rows holding the text are many: newest first, the hundredth comes soon.
            return _db->cached(selectEntries(QStringLiteral("WHERE deleted = 0 AND ") + condition + order,
                                             QStringLiteral("INDEXED BY entries_day_idx ")));
        case TextIndexPlan::Way::scan:
            break;
        }
        // A sequential scan: walking the day index would fetch every row at random for a rare text.
        return _db->cached(selectEntries(QStringLiteral("WHERE deleted = 0 AND ") + condition + order,
                                         QStringLiteral("NOT INDEXED ")));
    }();
    s->bind(1, hasAsciiLetter ? likePattern(text) : text);
    if (plan.way == TextIndexPlan::Way::index)
        s->bind(2, plan.match);
    return _query(*s);
}

// Every row that holds the text holds each of its trigrams, so the rows of its two rarest
// trigrams are enough to look at. Each trigram's rows are counted only up to the bound that
// decides the way.
SqliteLocalStore::TextIndexPlan SqliteLocalStore::_textIndexPlan(const QString& text)
{
    // Above this many rows for the rarest trigram, reading the newest rows first finds the
    // hundred sooner than fetching each of those rows.
    constexpr qint64 manyRows = 2000;
    // Two trigrams this rare narrow enough; the rest need not be counted.
    constexpr qint64 fewRows = 100;
    const QList<uint> chars = text.toUcs4();
    if (chars.size() < 3)
        return {};
    QList<std::pair<qint64, QString>> trigrams;
    int rare = 0;
    for (qsizetype i = 0; i + 3 <= chars.size() && rare < 2; ++i) {
        const QString phrase =
            textIndexPhrase(QString::fromUcs4(reinterpret_cast<const char32_t*>(chars.constData() + i), 3));
        auto count = _db->cached(QStringLiteral("SELECT count(*) FROM (SELECT 1 FROM entries_text_idx WHERE "
                                                "entries_text_idx MATCH ?1 LIMIT ?2)"));
        count->bind(1, phrase).bind(2, manyRows + 1);
        const qint64 rows = count->step() ? count->int64(0) : 0;
        trigrams.append({rows, phrase});
        rare += rows <= fewRows ? 1 : 0;
    }
    std::stable_sort(trigrams.begin(), trigrams.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    if (trigrams.first().first > manyRows)
        return {TextIndexPlan::Way::newestFirst, {}};
    QString match = trigrams[0].second;
    if (trigrams.size() > 1)
        match += QStringLiteral(" AND ") + trigrams[1].second;
    return {TextIndexPlan::Way::index, match};
}

QString SqliteLocalStore::textIndexPhrase(const QString& text)
{
    QString phrase = text;
    phrase.replace(u'"', QStringLiteral("\"\""));
    return u'"' + phrase + u'"';
}

QList<Entry> SqliteLocalStore::scanSearch(const QString& text)
{
    auto s = _db->cached(selectEntries(QStringLiteral("WHERE deleted = 0 AND (title LIKE ?1 ESCAPE '\\' OR "
                                                      "memo LIKE ?1 ESCAPE '\\') ORDER BY day DESC, id LIMIT 100"),
                                       QStringLiteral("NOT INDEXED ")));
    s->bind(1, likePattern(text));
    return _query(*s);
}

QList<Entry> SqliteLocalStore::deletedSince(const UtcInstant& time)
{
    auto s = _db->cached(selectEntries(
        QStringLiteral("WHERE deleted = 1 AND modified_at > ? ORDER BY modified_at DESC LIMIT 200")));
    s->bind(1, time.toText());
    return _query(*s);
}

QList<Entry> SqliteLocalStore::ddayEntries(const QDate& from)
{
    if (_prefetch)
        if (auto early = _takeEarly(_prefetch->ddaysFrom, _prefetch->ddaysOn == from))
            return std::move(*early);
    auto s = _db->cached(ddayEntriesSql());
    s->bind(1, dayKey(from));
    return _query(*s);
}

QList<Entry> SqliteLocalStore::ddaysRunningInto(const QDate& day)
{
    if (_prefetch)
        if (auto early = _takeEarly(_prefetch->ddaysRunning, _prefetch->ddaysOn == day))
            return std::move(*early);
    auto s = _db->cached(ddaysRunningIntoSql());
    s->bind(1, dayKey(day));
    return _query(*s);
}

QList<Entry> SqliteLocalStore::dirtyEntries()
{
    auto s = _db->cached(selectEntries(QStringLiteral("WHERE dirty = 1 ORDER BY rowid")));
    return _query(*s);
}

std::optional<QString> SqliteLocalStore::cursor()
{
    auto s = _db->cached(QStringLiteral("SELECT value FROM meta WHERE key = 'cursor'"));
    if (!s->step() || s->isNull(0))
        return std::nullopt;
    return s->text(0);
}

void SqliteLocalStore::setCursor(const std::optional<QString>& cursor)
{
    SqliteDatabase::Transaction transaction(*_db);
    auto s = _db->cached(QStringLiteral("INSERT OR REPLACE INTO meta (key, value) VALUES ('cursor', ?)"));
    s->bind(1, cursor).run();
    transaction.commit();
}

std::optional<QString> SqliteLocalStore::owner()
{
    auto s = _db->cached(QStringLiteral("SELECT value FROM meta WHERE key = 'owner'"));
    if (!s->step() || s->isNull(0))
        return std::nullopt;
    return s->text(0);
}

void SqliteLocalStore::setOwner(const std::optional<QString>& userId)
{
    SqliteDatabase::Transaction transaction(*_db);
    auto s = _db->cached(QStringLiteral("INSERT OR REPLACE INTO meta (key, value) VALUES ('owner', ?)"));
    s->bind(1, userId).run();
    transaction.commit();
}

void SqliteLocalStore::markAllDirty()
{
    SqliteDatabase::Transaction transaction(*_db);
    _db->exec(QStringLiteral("UPDATE entries SET dirty = 1 WHERE dirty = 0"));
    transaction.commit();
}

QMap<QString, int> SqliteLocalStore::dayColorsBetween(const QDate& from, const QDate& to)
{
    auto s = _db->cached(QStringLiteral("SELECT day, color FROM day_colors WHERE day >= ? AND day < ?"));
    s->bind(1, dayKey(from)).bind(2, dayKey(to));
    QMap<QString, int> out;
    while (s->step())
        out.insert(s->text(0), int(s->int64(1)));
    return out;
}

void SqliteLocalStore::setDayColor(const QDate& day, std::optional<int> color)
{
    SqliteDatabase::Transaction transaction(*_db);
    if (!color)
        _db->cached(QStringLiteral("DELETE FROM day_colors WHERE day = ?"))->bind(1, dayKey(day)).run();
    else
        _db->cached(QStringLiteral("INSERT OR REPLACE INTO day_colors (day, color) VALUES (?, ?)"))
            ->bind(1, dayKey(day))
            .bind(2, *color)
            .run();
    transaction.commit();
}

void SqliteLocalStore::atomically(const std::function<void()>& work)
{
    SqliteDatabase::Transaction transaction(*_db);
    work();
    transaction.commit();
}

void SqliteLocalStore::clear()
{
    SqliteDatabase::Transaction transaction(*_db);
    _db->exec(QStringLiteral("DELETE FROM entries; DELETE FROM meta; DELETE FROM day_colors;"));
    transaction.commit();
}

qint64 SqliteLocalStore::dataVersion()
{
    auto s = _db->cached(QStringLiteral("PRAGMA data_version"));
    s->step();
    return s->int64(0);
}

void SqliteLocalStore::backupTo(const QString& path)
{
    if (QFile::exists(path) && !QFile::remove(path))
        throw SqliteError(SQLITE_CANTOPEN, QStringLiteral("cannot replace the old copy at %1").arg(path));
    _db->prepare(QStringLiteral("VACUUM INTO ?")).bind(1, path).run();
}

} // namespace tivomer
