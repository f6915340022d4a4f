#include "app/models/entry.h"

#include <benchmark/benchmark.h>
#include <random>

namespace {

using namespace tivomer;

// Repeating entries as a busy calendar holds them: every kind of repeat, first days over the
// last five years, many on the 29th to 31st where months are skipped.
QList<Entry> repeatingEntries(int count)
{
    std::mt19937 random(7);
    const Repeat repeats[] = {Repeat::daily, Repeat::weekly, Repeat::monthly, Repeat::yearly};
    QList<Entry> out;
    out.reserve(count);
    for (int i = 0; i < count; ++i) {
        QDate day = QDate(2021, 1, 1).addDays(std::uniform_int_distribution<int>(0, 5 * 365)(random));
        if (i % 3 == 0)
            day = QDate(day.year(), day.month(), std::min(day.daysInMonth(), 29 + i % 3));
        out.append(Entry({.id = QString::number(i),
                          .day = day,
                          .title = QStringLiteral("반복 일정"),
                          .startMinute = 540 + i % 600,
                          .repeat = repeats[i % 4],
                          .modifiedAt = UtcInstant::fromMicros(1767225600000000LL)}));
    }
    return out;
}

// The month grid's largest view: eight weeks.
void BM_OccurrencesEightWeeks(benchmark::State& state)
{
    const QList<Entry> entries = repeatingEntries(int(state.range(0)));
    const QDate from(2026, 3, 2);
    const QDate to = from.addDays(56);
    qint64 produced = 0;
    for (auto _ : state) {
        for (const Entry& e : entries)
            for (const QDate& d : e.occurrencesBetween(from, to)) {
                benchmark::DoNotOptimize(d);
                ++produced;
            }
    }
    state.counters["occurrences/s"] = benchmark::Counter(double(produced), benchmark::Counter::kIsRate);
    state.SetItemsProcessed(state.iterations() * entries.size());
}
BENCHMARK(BM_OccurrencesEightWeeks)->Arg(2000)->Unit(benchmark::kMicrosecond);

// Reading a page of rows as the store and the cloud pull do.
void BM_RowsRoundTrip(benchmark::State& state)
{
    QList<QVariantMap> rows;
    for (const Entry& e : repeatingEntries(int(state.range(0))))
        rows.append(e.toRow().toMap());
    for (auto _ : state) {
        for (const QVariantMap& row : rows)
            benchmark::DoNotOptimize(Entry::fromRow(row));
    }
    state.SetItemsProcessed(state.iterations() * rows.size());
}
BENCHMARK(BM_RowsRoundTrip)->Arg(2000)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
