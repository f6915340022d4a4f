#include "common/utc_instant.h"
#include "common/uuid.h"

#include <benchmark/benchmark.h>

namespace {

void BM_InstantToText(benchmark::State& state)
{
    auto at = tivomer::UtcInstant::fromMicros(1767225600123456LL);
    for (auto _ : state) {
        benchmark::DoNotOptimize(at.toText());
        at = at.addMicros(1);
    }
}
BENCHMARK(BM_InstantToText);

void BM_InstantFromText(benchmark::State& state)
{
    const QString text = QStringLiteral("2026-01-01T09:00:00.123456+09:00");
    for (auto _ : state)
        benchmark::DoNotOptimize(tivomer::UtcInstant::fromText(text));
}
BENCHMARK(BM_InstantFromText);

void BM_NewUuid(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(tivomer::newUuid());
}
BENCHMARK(BM_NewUuid);

} // namespace

BENCHMARK_MAIN();
