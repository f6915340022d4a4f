// tr runs on every build of every screen: one hash lookup, and a placeholder pass only with values.
#include "app/i18n/app_lang.h"
#include "app/i18n/formatters.h"
#include "app/i18n/tr.h"

#include <benchmark/benchmark.h>

using namespace Qt::StringLiterals;
using namespace tivomer;

namespace {

void BM_TrKorean(benchmark::State& state)
{
    const ScopedAppLangForTesting lang(AppLang::ko);
    const QString text = u"일정 찾기"_s;
    for (auto _ : state)
        benchmark::DoNotOptimize(tr(text));
}
BENCHMARK(BM_TrKorean);

void BM_TrLookup(benchmark::State& state)
{
    const ScopedAppLangForTesting lang(AppLang::zhHK);
    const QString text = u"일정 찾기"_s;
    for (auto _ : state)
        benchmark::DoNotOptimize(tr(text));
}
BENCHMARK(BM_TrLookup);

void BM_TrMissingKey(benchmark::State& state)
{
    const ScopedAppLangForTesting lang(AppLang::en);
    const QString text = u"설날"_s;
    for (auto _ : state)
        benchmark::DoNotOptimize(tr(text));
}
BENCHMARK(BM_TrMissingKey);

void BM_TrWithPlaceholders(benchmark::State& state)
{
    const ScopedAppLangForTesting lang(AppLang::en);
    const QString text = u"나: {role} · 팀원 {n}명 · 지금 켜져 있음 {online}명"_s;
    const TrArgs args{{u"role"_s, u"관리자"_s}, {u"n"_s, 12}, {u"online"_s, 3}};
    for (auto _ : state)
        benchmark::DoNotOptimize(tr(text, args));
}
BENCHMARK(BM_TrWithPlaceholders);

void BM_FmtMonthDayWithWeekday(benchmark::State& state)
{
    const ScopedAppLangForTesting lang(AppLang::zhTW);
    const QDate day(2025, 3, 5);
    for (auto _ : state)
        benchmark::DoNotOptimize(fmtMonthDay(day, true));
}
BENCHMARK(BM_FmtMonthDayWithWeekday);

} // namespace

BENCHMARK_MAIN();
