#include "app/data/entry_repository.h"
#include "app/data/sqlite_local_store.h"
#include "bench/support/long_lived_store.h"

#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <sqlite3.h>

namespace {

using namespace tivomer;

// A long-lived calendar: 100 000 rows over 20 years, 2 % repeating (mostly weekly and monthly, a
// few daily), 5 % spanning several days, 1 % D-days, with the month grid's 8-week window around
// today.
constexpr int rowCount = 100'000;
const QDate today(2026, 6, 17);

struct Fixture
{
    QTemporaryDir dir;
    QString path;
    SqliteLocalStore* store = nullptr;
    std::unique_ptr<EntryRepository> repo;
    QDate from;
    QDate to;

    Fixture()
    {
        path = dir.filePath(QStringLiteral("mirovat.db"));
        auto store = SqliteLocalStore::open(path);
        bench::fillLongLivedStore(*store, today, rowCount);
        this->store = store.get();
        const UtcInstant noon = UtcInstant::fromDateTime(today.startOfDay(Qt::UTC)).addSecs(12 * 3600);
        repo = std::make_unique<EntryRepository>(std::move(store), [noon] { return noon; });
        from = today.addDays(-14 - today.dayOfWeek() % 7); // a Sunday
        to = from.addDays(56);
    }
};

Fixture& fixture()
{
    static Fixture f;
    return f;
}

// The floor: the store's own query on a connection of its own with the store's page cache, every
// column of every row read as SQLite gives it, nothing converted.
void BM_BareSelect(benchmark::State& state)
{
    Fixture& f = fixture();
    sqlite3* db = nullptr;
    sqlite3_open_v2(f.path.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_exec(db, "PRAGMA cache_size = -32768", nullptr, nullptr, nullptr); // as the store's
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
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v3(db, sql.constData(), int(sql.size()), SQLITE_PREPARE_PERSISTENT, &stmt, nullptr) !=
        SQLITE_OK) {
        state.SkipWithError(sqlite3_errmsg(db));
        sqlite3_close(db);
        return;
    }
    const QByteArray fromKey = dayKey(f.from).toUtf8(), toKey = dayKey(f.to).toUtf8();
    qint64 rows = 0;
    for (auto _ : state) {
        sqlite3_bind_text(stmt, 1, fromKey.constData(), int(fromKey.size()), SQLITE_STATIC);
        sqlite3_bind_text(stmt, 2, toKey.constData(), int(toKey.size()), SQLITE_STATIC);
        rows = 0;
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            for (int c = 0; c < 15; ++c) {
                if (sqlite3_column_type(stmt, c) == SQLITE_TEXT)
                    benchmark::DoNotOptimize(sqlite3_column_text(stmt, c));
                else
                    benchmark::DoNotOptimize(sqlite3_column_int64(stmt, c));
            }
            ++rows;
        }
        sqlite3_reset(stmt);
    }
    state.counters["rows"] = double(rows);
    sqlite3_finalize(stmt);
    sqlite3_close(db);
}
BENCHMARK(BM_BareSelect)->Unit(benchmark::kMicrosecond);

// The same rows read as entries.
void BM_StoreEntriesBetween(benchmark::State& state)
{
    Fixture& f = fixture();
    qsizetype rows = 0;
    for (auto _ : state) {
        const QList<Entry> list = f.store->entriesBetween(f.from, f.to);
        rows = list.size();
        benchmark::DoNotOptimize(list.constData());
    }
    state.counters["rows"] = double(rows);
}
BENCHMARK(BM_StoreEntriesBetween)->Unit(benchmark::kMicrosecond);

// What the month grid asks on every change: the rows, repeats expanded, merged and sorted.
void BM_RepositoryEntriesBetween(benchmark::State& state)
{
    Fixture& f = fixture();
    qsizetype entries = 0;
    for (auto _ : state) {
        const QList<Entry> list = f.repo->entriesBetween(f.from, f.to);
        entries = list.size();
        benchmark::DoNotOptimize(list.constData());
    }
    state.counters["entries"] = double(entries);
}
BENCHMARK(BM_RepositoryEntriesBetween)->Unit(benchmark::kMicrosecond);

// The home's D-day list: 400 days ahead, each series once.
void BM_RepositoryUpcomingDdays(benchmark::State& state)
{
    Fixture& f = fixture();
    qsizetype entries = 0;
    for (auto _ : state) {
        const QList<Entry> list = f.repo->upcomingDdays();
        entries = list.size();
        benchmark::DoNotOptimize(list.constData());
    }
    state.counters["entries"] = double(entries);
}
BENCHMARK(BM_RepositoryUpcomingDdays)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
