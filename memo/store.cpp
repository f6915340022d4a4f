/*
 * Keeps memos, their window places, small settings and the queue of calendar pushes in one SQLite
 * file. Public methods take the mutex, so they may be called from different threads; the private
 * helpers expect it to be held. A local save stamps the memo with a later time, marks it dirty,
 * queues it for the calendar if asked and then calls the change hook. Cloud versions come in
 * through applyRemote(), where the later time wins. After open(), database errors are not thrown
 * to callers: reads give empty results and failed writes are dropped.
 */
#include "memo/store.h"

#include "app/platform/preference_store.h"
#include "common/sqlite_database.h"
#include "common/uuid.h"

#include <QDate>
#include <QDir>
#include <QRegularExpression>

namespace brimlote {

using tivomer::Failure;
using tivomer::Result;
using tivomer::SqliteDatabase;
using tivomer::SqliteError;

namespace {

constexpr qint64 kMicrosPerDay = 86400LL * 1000000LL;

} // namespace

// The fixed width and the closing Z make text order equal time order for four-digit years, which
// the trash query relies on when it compares and sorts modified_at.
QString fmtTime(UtcInstant instant)
{
    const qint64 micros = instant.micros();
    qint64 days = micros / kMicrosPerDay;
    qint64 rest = micros % kMicrosPerDay;
    // Division rounds toward zero, so times before 1970 need a step back. For -1 microsecond, days
    // is 0 and rest -1; they become -1 and 86399999999, which gives 1969-12-31T23:59:59.999999Z.
    if (rest < 0) {
        rest += kMicrosPerDay;
        --days;
    }
    const QDate date = QDate(1970, 1, 1).addDays(days);
    const qint64 secs = rest / 1000000;
    return QStringLiteral("%1-%2-%3T%4:%5:%6.%7Z")
        .arg(date.year(), 4, 10, QLatin1Char('0'))
        .arg(date.month(), 2, 10, QLatin1Char('0'))
        .arg(date.day(), 2, 10, QLatin1Char('0'))
        .arg(secs / 3600, 2, 10, QLatin1Char('0'))
        .arg((secs / 60) % 60, 2, 10, QLatin1Char('0'))
        .arg(secs % 60, 2, 10, QLatin1Char('0'))
        .arg(rest % 1000000, 6, 10, QLatin1Char('0'));
}

// Text that does not fit the form or names no real time gives the default instant, so a caller
// cannot tell it from a stored default.
UtcInstant parseTime(QStringView text)
{
    static const QRegularExpression form(QStringLiteral(
        R"(^\d{4}-\d{2}-\d{2}[Tt]\d{2}:\d{2}:\d{2}(\.\d{1,9})?([Zz]|[+-]\d{2}:\d{2})$)"));
    if (!form.match(text.toString()).hasMatch())
        return {};
    QString upper = text.toString();
    // The pattern also takes a small t and z. It puts the date in the first ten characters, so
    // index 10 is the separator.
    upper[10] = QLatin1Char('T');
    if (upper.endsWith(QLatin1Char('z')))
        upper.back() = QLatin1Char('Z');
    return UtcInstant::fromText(upper).value_or(UtcInstant());
}

QString newID()
{
    return tivomer::newUuid();
}

// Each version must be later than the one before, even if the clock was set back, because
// applyRemote() picks the winner by time. With a previous time of 12:00:05.000 and a clock at
// 12:00:03, the result is 12:00:05.001.
UtcInstant nextModified(UtcInstant previous)
{
    const UtcInstant now = UtcInstant::now();
    return now > previous ? now : previous.addMSecs(1);
}

QString Store::dataDir()
{
    return tivomer::calendarDataFolder(QStringLiteral("com.mirovat"), QStringLiteral("Brimlote"));
}

Store::Store(std::unique_ptr<SqliteDatabase> db, QString folder) : _db(std::move(db)), _folder(std::move(folder)) {}

Store::~Store() = default;

// Failing to make the folder or to prepare the tables is returned as a Failure, and no store
// exists then.
Result<std::unique_ptr<Store>> Store::open(const QString& folder)
{
    if (!QDir().mkpath(folder))
        return Failure{QStringLiteral("the data folder %1 cannot be made").arg(folder)};
    std::unique_ptr<SqliteDatabase> db;
    try {
        // A plain file name, never a URI: "?", "#" and "%" in the path stay part of it.
        db = SqliteDatabase::open(QDir(folder).filePath(QStringLiteral("brimlote.db")));
        // Waits up to 3 s for a lock held elsewhere before a statement fails.
        db->setBusyTimeout(3000);
        // Only this program opens the file: a write-ahead log costs one sync per save, not three.
        db->exec(QStringLiteral("PRAGMA journal_mode = WAL"));
        db->exec(QStringLiteral(
            "CREATE TABLE IF NOT EXISTS notes (id TEXT PRIMARY KEY, text TEXT NOT NULL, color INTEGER NOT NULL, "
            "day TEXT, modified_at TEXT NOT NULL, deleted INTEGER NOT NULL, dirty INTEGER NOT NULL);"
            "CREATE TABLE IF NOT EXISTS note_windows (id TEXT PRIMARY KEY, open INTEGER NOT NULL, x REAL, y REAL, "
            "width REAL NOT NULL, height REAL NOT NULL, pinned INTEGER NOT NULL);"
            "CREATE TABLE IF NOT EXISTS meta (key TEXT PRIMARY KEY, value TEXT);"
            "CREATE TABLE IF NOT EXISTS calendar_outbox (id TEXT PRIMARY KEY, generation INTEGER NOT NULL DEFAULT 0);"));
        // CREATE TABLE IF NOT EXISTS leaves an existing table as it is, so a queue table without
        // the generation column gets it here. Column 1 of table_info is the name.
        bool hasGeneration = false;
        auto info = db->prepare(QStringLiteral("PRAGMA table_info(calendar_outbox)"));
        while (info.step())
            hasGeneration = hasGeneration || info.text(1) == QLatin1String("generation");
        if (!hasGeneration)
            db->exec(QStringLiteral("ALTER TABLE calendar_outbox ADD COLUMN generation INTEGER NOT NULL DEFAULT 0"));
    } catch (const SqliteError& e) {
        return Failure{e.message()};
    }
    std::unique_ptr<Store> store(new Store(std::move(db), folder));
    // Turns colour 0 into -1 once. The mark in meta keeps later starts from doing it again, which
    // would wipe a colour 0 chosen since.
    if (store->meta(QStringLiteral("no_color_default")).isEmpty()) {
        try {
            store->_db->exec(QStringLiteral("UPDATE notes SET color = -1 WHERE color = 0"));
        } catch (const SqliteError&) {
        }
        store->setMeta(QStringLiteral("no_color_default"), QStringLiteral("1"));
    }
    return store;
}

void Store::setLocalChangeHook(std::function<void(bool calendar)> hook)
{
    std::lock_guard lock(_mu);
    _onLocalChange = std::move(hook);
}

// The caller holds _mu. A database error looks the same as a missing memo.
std::optional<Note> Store::getLocked(const QString& id)
{
    try {
        auto q = _db->cached(QStringLiteral(
            "SELECT id, text, color, IFNULL(day, ''), modified_at, deleted FROM notes WHERE id = ?"));
        q->bind(1, id);
        if (!q->step())
            return std::nullopt;
        Note note;
        note.id = q->text(0);
        note.text = q->text(1);
        note.color = int(q->int64(2));
        note.day = q->text(3);
        note.modifiedAt = parseTime(q->text(4));
        note.deleted = q->int64(5) != 0;
        return note;
    } catch (const SqliteError&) {
        return std::nullopt;
    }
}

std::optional<Note> Store::get(const QString& id)
{
    std::lock_guard lock(_mu);
    return getLocked(id);
}

void Store::put(const Note& note, bool dirty)
{
    std::lock_guard lock(_mu);
    try {
        putLocked(note, dirty);
    } catch (const SqliteError&) {
    }
}

// The caller holds _mu and handles SqliteError; applyRemote() needs the exception to give up its
// whole batch. The row is replaced as a whole, so the note must be complete.
void Store::putLocked(const Note& note, bool dirty)
{
    {
        auto q = _db->cached(QStringLiteral("INSERT OR REPLACE INTO notes (id, text, color, day, modified_at, "
                                            "deleted, dirty) VALUES (?, ?, ?, ?, ?, ?, ?)"));
        q->bind(1, note.id);
        q->bind(2, note.text);
        q->bind(3, note.color);
        // No day is stored as NULL, and getLocked() turns it back into an empty string.
        if (note.day.isEmpty())
            q->bindNull(4);
        else
            q->bind(4, note.day);
        q->bind(5, fmtTime(note.modifiedAt));
        q->bind(6, note.deleted);
        q->bind(7, dirty);
        q->run();
    }
}

// The result has one entry for each remote memo, in the same order; a skipped one keeps the
// default entry. The batch is one transaction, and nullopt means that it was not committed. The
// change hook is not called, so a pull does not set off another sync.
std::optional<QList<Store::Applied>> Store::applyRemote(const QList<Note>& remote)
{
    std::lock_guard lock(_mu);
    QList<Applied> out(remote.size());
    try {
        tivomer::SqliteDatabase::Transaction transaction(*_db);
        for (qsizetype i = 0; i < remote.size(); ++i) {
            const Note& r = remote[i];
            const std::optional<Note> local = getLocked(r.id);
            // The local version is later and stays, along with its dirty mark if it has one.
            if (local && local->modifiedAt > r.modifiedAt)
                continue;
            // Only equal times get here. If the local memo was dirty, clearing the mark is all
            // that is needed. If it was clean, no row changes and the contents are compared below.
            if (local && !(r.modifiedAt > local->modifiedAt)) {
                auto dirty = _db->cached(QStringLiteral("UPDATE notes SET dirty = 0 WHERE id = ? AND dirty = 1"));
                dirty->bind(1, r.id);
                dirty->run();
                // The cloud holds this very version already.
                if (_db->changes() > 0)
                    continue;
            }
            if (local && *local == r)
                continue;
            putLocked(r, false);
            // The first value tells whether the memo was new to this store.
            out[i] = Applied{!local, true};
        }
        transaction.commit();
    } catch (const SqliteError&) {
        return std::nullopt;
    }
    return out;
}

// Updates the caller's note too, so saving the same object again starts from its latest time. The
// memo is written and queued before the hook runs, so whatever the hook starts can find both.
void Store::save(Note& note, bool calendar)
{
    note.modifiedAt = nextModified(note.modifiedAt);
    put(note, true);
    if (calendar)
        enqueueCalendar(note.id);
    std::function<void(bool)> hook;
    {
        // The hook is copied under the lock and called without it, so it may use the store and
        // does not hold up other threads.
        std::lock_guard lock(_mu);
        hook = _onLocalChange;
    }
    if (hook)
        hook(calendar);
}

// An empty id gets a fresh one. The memo is marked dirty for the cloud but not queued for the
// calendar.
Note Store::create(const QString& id, const QString& text, int color, const QString& day)
{
    Note note;
    note.id = id.isEmpty() ? newID() : id;
    note.text = text;
    note.color = color;
    note.day = day;
    save(note, false);
    return note;
}

// The caller holds _mu. A null argument means that the query has no placeholder, while an empty
// but non-null one is bound. An error partway gives an empty list, not the rows read so far.
QStringList Store::ids(const QString& query, const QString& argument)
{
    QStringList out;
    try {
        auto q = _db->cached(query);
        if (!argument.isNull())
            q->bind(1, argument);
        while (q->step())
            out.append(q->text(0));
    } catch (const SqliteError&) {
        return {};
    }
    return out;
}

// The newest deletions come first; a memo stamped exactly at since is left out.
QList<Note> Store::trash(UtcInstant since, int limit)
{
    QStringList found;
    {
        std::lock_guard lock(_mu);
        try {
            auto q = _db->cached(QStringLiteral(
                "SELECT id FROM notes WHERE deleted = 1 AND modified_at > ? ORDER BY modified_at DESC LIMIT ?"));
            q->bind(1, fmtTime(since));
            q->bind(2, limit);
            while (q->step())
                found.append(q->text(0));
        } catch (const SqliteError&) {
        }
    }
    // get() takes the mutex itself, so the ids are collected first and the lock is released. A
    // memo that can no longer be read is left out.
    QList<Note> out;
    for (const QString& id : found)
        if (auto note = get(id))
            out.append(*note);
    return out;
}

bool Store::isDirty(const QString& id)
{
    std::lock_guard lock(_mu);
    return !ids(QStringLiteral("SELECT id FROM notes WHERE id = ? AND dirty = 1"), id).isEmpty();
}

// The memos are read after the lock is released, so one saved in between comes with its newer text
// and time.
QList<Note> Store::dirtyNotes()
{
    QStringList found;
    {
        std::lock_guard lock(_mu);
        found = ids(QStringLiteral("SELECT id FROM notes WHERE dirty = 1"));
    }
    QList<Note> out;
    for (const QString& id : found)
        if (auto note = get(id))
            out.append(*note);
    return out;
}

// Takes the time of the version that was sent. If a memo sent at 10:00:00 was saved again at
// 10:00:02, the times differ and it stays dirty, so the newer text is not taken as sent.
void Store::markClean(const QString& id, UtcInstant at)
{
    std::lock_guard lock(_mu);
    try {
        auto q = _db->cached(QStringLiteral("SELECT modified_at FROM notes WHERE id = ?"));
        q->bind(1, id);
        if (!q->step() || parseTime(q->text(0)) != at)
            return;
        auto clean = _db->cached(QStringLiteral("UPDATE notes SET dirty = 0 WHERE id = ?"));
        clean->bind(1, id);
        clean->run();
    } catch (const SqliteError&) {
    }
}

// A missing key, a NULL value and a failed read all give an empty string.
QString Store::meta(const QString& key)
{
    std::lock_guard lock(_mu);
    try {
        auto q = _db->cached(QStringLiteral("SELECT value FROM meta WHERE key = ?"));
        q->bind(1, key);
        if (q->step() && !q->isNull(0))
            return q->text(0);
    } catch (const SqliteError&) {
    }
    return {};
}

void Store::setMeta(const QString& key, const QString& value)
{
    std::lock_guard lock(_mu);
    try {
        // Empty means remove, which matches meta() giving an empty string for a missing key.
        if (value.isEmpty()) {
            auto q = _db->cached(QStringLiteral("DELETE FROM meta WHERE key = ?"));
            q->bind(1, key);
            q->run();
        } else {
            auto q = _db->cached(QStringLiteral("INSERT OR REPLACE INTO meta (key, value) VALUES (?, ?)"));
            q->bind(1, key);
            q->bind(2, value);
            q->run();
        }
    } catch (const SqliteError&) {
    }
}

// Without a row, or after an error, the default state is returned.
WindowState Store::window(const QString& id)
{
    std::lock_guard lock(_mu);
    WindowState state;
    try {
        auto q = _db->cached(
            QStringLiteral("SELECT open, x, y, width, height, pinned FROM note_windows WHERE id = ?"));
        q->bind(1, id);
        if (!q->step())
            return state;
        state.open = q->int64(0) != 0;
        // A position counts only as a pair; with one half missing both stay unset, and putWindow()
        // writes them by the same rule.
        if (!q->isNull(1) && !q->isNull(2)) {
            state.x = q->real(1);
            state.y = q->real(2);
        }
        state.width = q->real(3);
        state.height = q->real(4);
        state.pinned = q->int64(5) != 0;
    } catch (const SqliteError&) {
        return WindowState{};
    }
    return state;
}

void Store::putWindow(const QString& id, const WindowState& state)
{
    std::lock_guard lock(_mu);
    try {
        auto q = _db->cached(QStringLiteral("INSERT OR REPLACE INTO note_windows (id, open, x, y, width, height, "
                                            "pinned) VALUES (?, ?, ?, ?, ?, ?, ?)"));
        q->bind(1, id);
        q->bind(2, state.open);
        if (state.x && state.y) {
            q->bind(3, *state.x);
            q->bind(4, *state.y);
        } else {
            q->bindNull(3);
            q->bindNull(4);
        }
        q->bind(5, state.width);
        q->bind(6, state.height);
        q->bind(7, state.pinned);
        q->run();
    } catch (const SqliteError&) {
    }
}

// The join leaves out windows whose memo is deleted or gone, even if their row still says open.
QStringList Store::openWindows()
{
    std::lock_guard lock(_mu);
    return ids(QStringLiteral(
        "SELECT w.id FROM note_windows w JOIN notes n ON n.id = w.id WHERE w.open = 1 AND n.deleted = 0"));
}

// A memo has one row in the queue however often it is saved. Each further save raises the
// generation, which lets removeCalendar() see that a push is out of date.
void Store::enqueueCalendar(const QString& id)
{
    std::lock_guard lock(_mu);
    try {
        auto q = _db->cached(QStringLiteral("INSERT INTO calendar_outbox (id, generation) VALUES (?, 0) "
                                            "ON CONFLICT (id) DO UPDATE SET generation = generation + 1"));
        q->bind(1, id);
        q->run();
    } catch (const SqliteError&) {
    }
}

QList<OutboxItem> Store::calendarOutbox()
{
    std::lock_guard lock(_mu);
    QList<OutboxItem> out;
    try {
        auto q = _db->cached(QStringLiteral("SELECT id, generation FROM calendar_outbox"));
        while (q->step())
            out.append(OutboxItem{q->text(0), q->int64(1)});
    } catch (const SqliteError&) {
        return {};
    }
    return out;
}

// Give it the items as calendarOutbox() returned them. If a memo was read at generation 0 and
// saved during the push, its row is now at 1, the delete matches nothing and the memo stays queued
// for the next push.
void Store::removeCalendar(const QList<OutboxItem>& items)
{
    std::lock_guard lock(_mu);
    try {
        // One transaction for the whole list, so a failure partway does not commit part of the
        // removals.
        tivomer::SqliteDatabase::Transaction transaction(*_db);
        for (const OutboxItem& item : items) {
            auto q = _db->cached(QStringLiteral("DELETE FROM calendar_outbox WHERE id = ? AND generation = ?"));
            q->bind(1, item.id);
            q->bind(2, item.generation);
            q->run();
        }
        transaction.commit();
    } catch (const SqliteError&) {
    }
}

} // namespace brimlote
