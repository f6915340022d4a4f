#include "app/models/holidays.h"
#include "app/models/lunar_calendar.h"

#include <benchmark/benchmark.h>

namespace {

using tivomer::holidayName;
using tivomer::LunarCalendar;

// What the month grid does every frame: ask each visible day of a year already seen.
void BM_HolidayNameWarm(benchmark::State& state)
{
    const QDate first(2026, 9, 1);
    (void)holidayName(first);
    int offset = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(holidayName(first.addDays(offset)));
        offset = (offset + 1) % 42;
    }
}
BENCHMARK(BM_HolidayNameWarm);

// A grid that shows late December and early January asks two years in turn.
void BM_HolidayNameWarmAcrossYears(benchmark::State& state)
{
    const QDate first(2026, 12, 20);
    (void)holidayName(first);
    (void)holidayName(first.addDays(20));
    int offset = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(holidayName(first.addDays(offset)));
        offset = (offset + 1) % 21;
    }
}
BENCHMARK(BM_HolidayNameWarmAcrossYears);

// First question about a year: its table, three lunar dates and two fresh
// lunar spans (years step by two so no span is shared with the previous one).
void BM_HolidayYearCold(benchmark::State& state)
{
    int year = 1001;
    for (auto _ : state) {
        benchmark::DoNotOptimize(holidayName(QDate(year, 3, 1)));
        year += 2;
    }
}
BENCHMARK(BM_HolidayYearCold)->Iterations(1500)->Unit(benchmark::kMicrosecond);

void BM_SolarOfCold(benchmark::State& state)
{
    int year = -4999;
    for (auto _ : state) {
        benchmark::DoNotOptimize(LunarCalendar::solarOf(year, 8, 15));
        year += 2;
    }
}
BENCHMARK(BM_SolarOfCold)->Iterations(1500)->Unit(benchmark::kMicrosecond);

void BM_SolarOfWarm(benchmark::State& state)
{
    (void)LunarCalendar::solarOf(2026, 1, 1);
    (void)LunarCalendar::solarOf(2026, 12, 1);
    int month = 1;
    for (auto _ : state) {
        benchmark::DoNotOptimize(LunarCalendar::solarOf(2026, month, 15));
        month = month % 12 + 1;
    }
}
BENCHMARK(BM_SolarOfWarm);

} // namespace

BENCHMARK_MAIN();
