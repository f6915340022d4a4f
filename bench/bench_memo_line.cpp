#include "app/models/memo_line.h"

#include <benchmark/benchmark.h>

#include <QDate>
#include <QList>
#include <QString>

#include <random>

namespace {

using namespace tivomer;

// 10 000 lines as a day memo holds them: plain titles, times in both notations, spans, repeat
// words, end days, and lines that only look like they carry one.
QList<QString> mixedLines()
{
    const QList<QString> kinds{
        QStringLiteral("장보기"),
        QStringLiteral("매주 9:30 주간회의"),
        QStringLiteral("오후 3시 반~오후 5시 회의"),
        QStringLiteral("9:00-10:30 점심 약속 (강남역)"),
        QStringLiteral("9시 15분 산책"),
        QStringLiteral("여행 준비 ~25"),
        QStringLiteral("매년 생일 ~5/3"),
        QStringLiteral("24:00 마감"),
        QStringLiteral("9:30회의"),
        QStringLiteral("매일운동 30분"),
        QStringLiteral("  ９:３０ 전각 숫자  "),
        QStringLiteral("Quarterly review with the design team, room 4B, bring the printed slides"),
    };
    std::mt19937 rng(42);
    std::uniform_int_distribution<qsizetype> pick(0, kinds.size() - 1);
    QList<QString> lines;
    lines.reserve(10000);
    for (int i = 0; i < 10000; ++i)
        lines.append(kinds[pick(rng)]);
    return lines;
}

void BM_MemoLineParse(benchmark::State& state)
{
    const QList<QString> lines = mixedLines();
    const QDate day(2025, 5, 20);
    for (auto _ : state) {
        for (const QString& line : lines)
            benchmark::DoNotOptimize(MemoLine::parse(line, day));
    }
    state.SetItemsProcessed(state.iterations() * lines.size());
}
BENCHMARK(BM_MemoLineParse)->Unit(benchmark::kMillisecond);

// Long runs of blanks and many tildes: the parse must stay linear in the length of the line.
void BM_MemoLineParseLong(benchmark::State& state)
{
    const qsizetype n = state.range(0);
    const QString blanks = QStringLiteral("9시") + QString(n, u' ') + QStringLiteral("x ~") + QString(n, u'\u3000')
                           + QStringLiteral("y");
    QString tildes;
    while (tildes.size() < 2 * n)
        tildes += QStringLiteral("~1 ");
    tildes += QStringLiteral("z");
    const QDate day(2025, 5, 20);
    for (auto _ : state) {
        benchmark::DoNotOptimize(MemoLine::parse(blanks, day));
        benchmark::DoNotOptimize(MemoLine::parse(tildes, day));
    }
    state.SetComplexityN(n);
}
BENCHMARK(BM_MemoLineParseLong)->RangeMultiplier(4)->Range(1 << 10, 1 << 16)->Complexity();

void BM_MemoLineFormat(benchmark::State& state)
{
    const QDate day(2025, 5, 20);
    const Entry e(EntryFields{.id = QStringLiteral("e"), .day = day, .title = QStringLiteral("출장"),
                              .startMinute = 545, .endMinute = 1085, .endDay = QDate(2025, 5, 22)});
    for (auto _ : state)
        benchmark::DoNotOptimize(MemoLine::format(e));
}
BENCHMARK(BM_MemoLineFormat);

} // namespace

BENCHMARK_MAIN();
