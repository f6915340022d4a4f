#include "app/data/entry_repository.h"
#include "app/data/sqlite_local_store.h"
#include "bench/support/bare_select.h"
#include "bench/support/long_lived_store.h"

#include <QTemporaryDir>
#include <benchmark/benchmark.h>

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

// The floor: the store's own query on a connection of its own, nothing converted.
void BM_BareSelect(benchmark::State& state)
{
    bench::BareSelect select(fixture().path, fixture().from, fixture().to);
    if (!select.error().isEmpty()) {
        state.SkipWithError(select.error().constData());
        return;
    }
    qint64 rows = 0;
    for (auto _ : state)
        rows = select.run();
    state.counters["rows"] = double(rows);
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

// What the month grid asks on every change: the rows, repeats expanded, merged and sorted. Each
// iteration also times the floor, the bare query, so "x_floor" compares the two under the same
// load of the machine.
void BM_RepositoryEntriesBetween(benchmark::State& state)
{
    Fixture& f = fixture();
    bench::BareSelect select(f.path, f.from, f.to);
    qsizetype entries = 0;
    double readMs = 0;
    double floorMs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        floorMs += select.runMs();
        state.ResumeTiming();
        QElapsedTimer timer;
        timer.start();
        const QList<Entry> list = f.repo->entriesBetween(f.from, f.to);
        readMs += double(timer.nsecsElapsed()) / 1e6;
        entries = list.size();
        benchmark::DoNotOptimize(list.constData());
    }
    state.counters["entries"] = double(entries);
    state.counters["floor_ms"] = floorMs / double(state.iterations());
    state.counters["x_floor"] = readMs / floorMs;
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
