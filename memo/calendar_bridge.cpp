#include "memo/calendar_bridge.h"

#include "app/platform/preference_store.h"
#include "common/sqlite_database.h"
#include "memo/commands.h"
#include "memo/memo_log.h"

#include <QDir>
#include <sqlite3.h>
#include <QFileInfo>

namespace brimlote {

using tivomer::Failure;
using tivomer::Result;
using tivomer::SqliteDatabase;
using tivomer::SqliteError;

EntryRow entryRowFor(const Note& note)
{
    EntryRow row;
    const QStringList lines = note.text.split(QLatin1Char('\n'));
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QString title = lines[i].trimmed();
        if (title.isEmpty())
            continue;
        row.title = title;
        row.memo = lines.mid(i + 1).join(QLatin1Char('\n')).trimmed();
        break;
    }
    row.id = note.id;
    row.day = note.day;
    row.color = note.color < 0 ? 0 : note.color;
    row.modifiedAt = fmtTime(note.modifiedAt);
    row.deleted = note.deleted || note.day.isEmpty();
    return row;
}

QString mirovatPath()
{
    return QDir(tivomer::calendarDataFolder()).filePath(QStringLiteral("mirovat.db"));
}

bool CalendarBridge::pushCalendar()
{
    std::lock_guard lock(_calendarLock);
    const QList<OutboxItem> items = _store.calendarOutbox();
    if (items.isEmpty())
        return true;
    QList<EntryRow> rows;
    for (const OutboxItem& item : items)
        if (const auto note = _store.get(item.id))
            rows.append(entryRowFor(*note));
    if (const Result<void> pushed = pushLocalCalendar(rows); !pushed) {
        logf(QStringLiteral("calendar push: %1").arg(pushed.error()));
        return false;
    }
    logf(QStringLiteral("calendar push: %1 rows").arg(rows.size()));
    if (_cloudPush) {
        if (const Result<void> sent = _cloudPush(rows); !sent)
            return false;
    }
    _store.removeCalendar(items);
    return true;
}

Result<void> CalendarBridge::pushLocalCalendar(const QList<EntryRow>& rows)
{
    const QFileInfo info(_path);
    if (!info.exists()) {
        logf(QStringLiteral("no calendar db: %1").arg(_path));
        return {};
    }
    std::unique_ptr<SqliteDatabase> db;
    try {
        // A plain file name, never a URI: "?", "#" and "%" in the path stay part of it.
        db = SqliteDatabase::open(_path, SqliteDatabase::Mode::ReadWrite);
        db->setBusyTimeout(3000);
        auto table = db->prepare(
            QStringLiteral("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'entries'"));
        if (!table.step())
            return {};
    } catch (const SqliteError& e) {
        // A calendar that holds its file locked is no calendar without entries: the outbox stays.
        if (e.primaryCode() == SQLITE_BUSY || e.primaryCode() == SQLITE_LOCKED)
            return Failure{e.message()};
        return {};
    }
    try {
        // One write transaction: the calendar waits for one short lock instead of a commit per row,
        // and a failure leaves none of the rows half written.
        SqliteDatabase::Transaction transaction(*db);
        auto read = db->prepare(QStringLiteral("SELECT day, modified_at FROM entries WHERE id = ?"));
        auto write = db->prepare(QStringLiteral(
            "INSERT INTO entries (id, day, title, memo, color, start_minute, modified_at, deleted, dirty) "
            "VALUES (?, ?, ?, ?, ?, NULL, ?, ?, 1) ON CONFLICT (id) DO UPDATE SET day = excluded.day, "
            "title = excluded.title, memo = excluded.memo, color = excluded.color, "
            "modified_at = excluded.modified_at, deleted = excluded.deleted, dirty = 1"));
        for (const EntryRow& row : rows) {
            read.reset();
            read.bind(1, row.id);
            QString day = row.day;
            if (read.step()) {
                if (parseTime(read.text(1)) >= parseTime(row.modifiedAt))
                    continue;
                if (day.isEmpty())
                    day = read.isNull(0) ? QString() : read.text(0);
            }
            read.reset();
            if (day.isEmpty())
                continue;
            write.reset();
            write.bind(1, row.id);
            write.bind(2, day);
            write.bind(3, row.title);
            write.bind(4, row.memo);
            write.bind(5, row.color);
            write.bind(6, row.modifiedAt);
            write.bind(7, row.deleted);
            write.run();
        }
        transaction.commit();
    } catch (const SqliteError& e) {
        return Failure{e.message()};
    }
    return {};
}

bool CalendarBridge::calendarChanged()
{
    QDateTime newest;
    for (const QString& path : {_path, _path + QStringLiteral("-wal")}) {
        const QFileInfo info(path);
        if (info.exists() && (!newest.isValid() || info.lastModified() > newest))
            newest = info.lastModified();
    }
    // Any other time than the last seen counts: a clock set back must not hide changes.
    if (!newest.isValid() || newest == _lastSeen)
        return false;
    _lastSeen = newest;
    return true;
}

QList<EntryRow> CalendarBridge::readCalendar(const QStringList& ids)
{
    std::lock_guard lock(_calendarLock);
    QList<EntryRow> out;
    if (ids.isEmpty())
        return out;
    try {
        auto db = SqliteDatabase::open(_path, SqliteDatabase::Mode::ReadOnly);
        db->setBusyTimeout(1000);
        QString sql = QStringLiteral(
            "SELECT id, day, title, memo, color, modified_at, deleted FROM entries WHERE id IN (?");
        for (qsizetype i = 1; i < ids.size(); ++i)
            sql += QStringLiteral(",?");
        sql += QLatin1Char(')');
        auto q = db->prepare(sql);
        for (qsizetype i = 0; i < ids.size(); ++i)
            q.bind(int(i + 1), ids[i]);
        while (q.step()) {
            EntryRow row;
            row.id = q.text(0);
            row.day = q.isNull(1) ? QString() : q.text(1);
            row.title = q.text(2);
            row.memo = q.isNull(3) ? QString() : q.text(3);
            row.color = int(q.int64(4));
            row.modifiedAt = q.text(5);
            row.deleted = q.int64(6) != 0;
            out.append(row);
        }
    } catch (const SqliteError&) {
        return {};
    }
    return out;
}

QStringList CalendarBridge::applyCalendar(const QList<EntryRow>& rows, NoteViews& views,
                                          const std::function<void()>& onLocalChange)
{
    QStringList taken;
    for (const EntryRow& r : rows) {
        std::optional<Note> note = _store.get(r.id);
        if (!note || note->deleted || !views.isOpen(r.id) || note->day.isEmpty())
            continue;
        const UtcInstant t = parseTime(r.modifiedAt);
        if (!(t > note->modifiedAt))
            continue;
        const QString day = r.deleted ? QString() : r.day;
        const EntryRow m = entryRowFor(*note);
        const QString title = r.title.trimmed();
        const QString body = r.memo.trimmed();
        if (title == m.title && body == m.memo && day == note->day && r.color == m.color)
            continue;
        if (title != m.title || body != m.memo)
            note->text = body.isEmpty() ? title : title + QLatin1Char('\n') + body;
        if (!(note->color == -1 && r.color == 0))
            note->color = r.color;
        note->day = day;
        note->modifiedAt = t;
        _store.put(*note, true);
        if (onLocalChange)
            onLocalChange();
        logf(QStringLiteral("calendar → memo %1").arg(r.id));
        views.reload(r.id);
        taken.append(r.id);
    }
    return taken;
}

} // namespace brimlote
