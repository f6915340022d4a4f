// The local store on a database the size of twenty years of heavy use: 100 000 rows,
// 2 % repeating, 5 % spanning several days.
#include "app/data/sqlite_local_store.h"

#include <QRandomGenerator>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <sqlite3.h>

using namespace tivomer;

namespace {

const QDate firstDay(2006, 1, 1);
const QDate windowFrom(2025, 9, 1);
const QDate windowTo = windowFrom.addDays(56);

struct Fixture
{
    QTemporaryDir dir;
    std::unique_ptr<SqliteLocalStore> store;

    Fixture()
    {
        store = SqliteLocalStore::open(dir.filePath("mirovat.db"));
        QRandomGenerator rng(42);
        const int days = int(firstDay.daysTo(QDate(2026, 1, 1)));
        SqliteDatabase::Transaction tx(store->database());
        for (int i = 0; i < 100000; ++i) {
            EntryFields f;
            f.id = QStringLiteral("%1").arg(i, 8, 10, QLatin1Char('0'));
            f.day = firstDay.addDays(rng.bounded(days));
            f.title = QStringLiteral("일정 %1 meeting").arg(i);
            f.memo = (i % 3 == 0) ? QStringLiteral("회의실 B, 준비물 챙기기") : QString();
            f.color = i % 6;
            if (i % 2)
                f.startMinute = rng.bounded(0, 1380);
            const int kind = rng.bounded(100);
            if (kind < 2) {
                const int r = rng.bounded(20);
                f.repeat = r < 2    ? Repeat::daily
                           : r < 12 ? Repeat::weekly
                           : r < 17 ? Repeat::monthly
                                    : Repeat::yearly;
            } else if (kind < 7) {
                f.endDay = f.day.addDays(1 + rng.bounded(10));
            }
            f.modifiedAt = UtcInstant::fromMSecs(1700000000000LL + i);
            store->put(Entry(std::move(f)), i % 10000 == 0); // 10 dirty rows
        }
        tx.commit();
        store->database().exec(QStringLiteral("ANALYZE"));
        auto plan = store->database().prepare(QStringLiteral(
            "EXPLAIN QUERY PLAN SELECT id FROM entries WHERE deleted = 0 AND repeat = '' AND end_day "
            "IS NULL AND day >= '2025-09-01' AND day < '2025-10-27'"));
        while (plan.step())
            std::fprintf(stderr, "plan: %s\n", plan.text(3).toUtf8().constData());
    }
};

Fixture& fixture()
{
    static Fixture f;
    return f;
}

void BM_EntriesBetween8Weeks(benchmark::State& state)
{
    auto& store = *fixture().store;
    qsizetype rows = 0;
    for (auto _ : state) {
        const auto list = store.entriesBetween(windowFrom, windowTo);
        rows = list.size();
        benchmark::DoNotOptimize(list.data());
    }
    state.counters["rows"] = double(rows);
}
BENCHMARK(BM_EntriesBetween8Weeks)->Unit(benchmark::kMicrosecond);

// The floor: the same rows through the same indexes, each column read and nothing built.
void BM_BareIndexedSelect8Weeks(benchmark::State& state)
{
    auto& db = fixture().store->database();
    auto s = db.prepare(QStringLiteral(
        "SELECT id, day, title, memo, color, start_minute, end_minute, end_day, repeat, flags, place, link, "
        "files, "
        "modified_at, deleted FROM entries WHERE deleted = 0 AND day < ?2 AND (repeat != '' OR "
        "COALESCE(end_day, day) >= ?1) AND day >= ?1 UNION ALL SELECT id, day, title, memo, color, "
        "start_minute, "
        "end_minute, end_day, repeat, flags, place, link, files, modified_at, deleted FROM entries WHERE "
        "deleted = 0 "
        "AND repeat != '' AND day < ?1 UNION ALL SELECT id, day, title, memo, color, start_minute, "
        "end_minute, "
        "end_day, repeat, flags, place, link, files, modified_at, deleted FROM entries WHERE deleted = 0 AND "
        "repeat = "
        "'' AND end_day IS NOT NULL AND end_day >= ?1 AND day < ?1"));
    const QByteArray from = dayKey(windowFrom).toUtf8();
    const QByteArray to = dayKey(windowTo).toUtf8();
    qsizetype rows = 0;
    for (auto _ : state) {
        s.reset();
        s.bind(1, QString::fromUtf8(from)).bind(2, QString::fromUtf8(to));
        rows = 0;
        sqlite3_stmt* raw = nullptr;
        (void)raw;
        while (s.step()) {
            for (int c = 0; c < 15; ++c)
                benchmark::DoNotOptimize(s.columnType(c));
            benchmark::DoNotOptimize(s.text(0));
            ++rows;
        }
    }
    state.counters["rows"] = double(rows);
}
BENCHMARK(BM_BareIndexedSelect8Weeks)->Unit(benchmark::kMicrosecond);

void BM_SearchRareText(benchmark::State& state)
{
    auto& store = *fixture().store;
    for (auto _ : state)
        benchmark::DoNotOptimize(store.search(QStringLiteral("일정 99999 ")));
}
BENCHMARK(BM_SearchRareText)->Unit(benchmark::kMillisecond);

void BM_SearchCommonText(benchmark::State& state)
{
    auto& store = *fixture().store;
    for (auto _ : state)
        benchmark::DoNotOptimize(store.search(QStringLiteral("회의실")));
}
BENCHMARK(BM_SearchCommonText)->Unit(benchmark::kMillisecond);

void BM_DirtyEntries10(benchmark::State& state)
{
    auto& store = *fixture().store;
    qsizetype rows = 0;
    for (auto _ : state)
        rows = store.dirtyEntries().size();
    state.counters["rows"] = double(rows);
}
BENCHMARK(BM_DirtyEntries10)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
