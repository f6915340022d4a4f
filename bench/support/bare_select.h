#pragma once

#include "app/models/entry.h"

#include <QByteArray>
#include <QDate>
#include <QElapsedTimer>
#include <QString>
#include <benchmark/benchmark.h>
#include <sqlite3.h>

namespace tivomer::bench {

// The floor: the store's own query on a connection of its own with the store's page cache, every
// column of every row read as SQLite gives it, nothing converted.
class BareSelect
{
public:
    BareSelect(const QString& path, const QDate& from, const QDate& to)
    {
        sqlite3_open_v2(path.toUtf8().constData(), &_db, SQLITE_OPEN_READONLY, nullptr);
        sqlite3_exec(_db, "PRAGMA cache_size = -32768", nullptr, nullptr, nullptr); // as the store's
        const char* columns =
            "id, day, title, memo, color, start_minute, end_minute, end_day, repeat, flags, place, "
            "link, files, modified_at, deleted";
        // The store's query; the store orders the rows itself.
        const QByteArray sql =
            QStringLiteral("SELECT %1 FROM entries WHERE deleted = 0 AND repeat = '' AND end_day IS "
                           "NULL AND day >= ?1 AND day < ?2 "
                           "UNION ALL "
                           "SELECT %1 FROM entries WHERE deleted = 0 AND repeat = '' AND end_day IS "
                           "NOT NULL AND end_day >= ?1 AND day < ?2 "
                           "UNION ALL "
                           "SELECT %1 FROM entries WHERE deleted = 0 AND repeat != '' AND day < ?2")
                .arg(QLatin1String(columns))
                .toUtf8();
        if (sqlite3_prepare_v3(_db, sql.constData(), int(sql.size()), SQLITE_PREPARE_PERSISTENT, &_stmt,
                               nullptr) != SQLITE_OK)
            _error = sqlite3_errmsg(_db);
        _from = dayKey(from).toUtf8();
        _to = dayKey(to).toUtf8();
    }
    ~BareSelect()
    {
        sqlite3_finalize(_stmt);
        sqlite3_close(_db);
    }
    const QByteArray& error() const { return _error; }

    // One run of the query; the rows it gave.
    qint64 run()
    {
        sqlite3_bind_text(_stmt, 1, _from.constData(), int(_from.size()), SQLITE_STATIC);
        sqlite3_bind_text(_stmt, 2, _to.constData(), int(_to.size()), SQLITE_STATIC);
        qint64 rows = 0;
        while (sqlite3_step(_stmt) == SQLITE_ROW) {
            for (int c = 0; c < 15; ++c) {
                if (sqlite3_column_type(_stmt, c) == SQLITE_TEXT)
                    benchmark::DoNotOptimize(sqlite3_column_text(_stmt, c));
                else
                    benchmark::DoNotOptimize(sqlite3_column_int64(_stmt, c));
            }
            ++rows;
        }
        sqlite3_reset(_stmt);
        return rows;
    }
    // The same, timed.
    double runMs()
    {
        QElapsedTimer timer;
        timer.start();
        run();
        return double(timer.nsecsElapsed()) / 1e6;
    }

private:
    sqlite3* _db = nullptr;
    sqlite3_stmt* _stmt = nullptr;
    QByteArray _error;
    QByteArray _from;
    QByteArray _to;
};

} // namespace tivomer::bench
