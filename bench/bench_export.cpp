#include "app/data/entry_repository.h"
#include "app/data/sqlite_local_store.h"
#include "app/export/calendar_workbook.h"
#include "common/uuid.h"

#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <unistd.h>

namespace {

using namespace tivomer;

// Two busy years: 50 000 entries over this year and next, 200 of them repeating daily from
// January, 5 % spanning days, so the workbook has 24 sheets with about 270 lines a day.
constexpr int rowCount = 50'000;
constexpr int dailyCount = 200;
const QDate today(2026, 6, 17);

double residentMb()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.value(1).toDouble() * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

double peakMb()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024.0;
}

struct Fixture
{
    QTemporaryDir dir;
    std::unique_ptr<EntryRepository> repo;

    Fixture()
    {
        auto store = SqliteLocalStore::open(dir.filePath(QStringLiteral("mirovat.db")));
        QRandomGenerator rng(20261216);
        const QDate first(2026, 1, 1);
        {
            SqliteDatabase::Transaction transaction(store->database());
            for (int i = 0; i < rowCount; ++i) {
                EntryFields f;
                f.id = newUuid();
                f.title = QStringLiteral("일정 %1 회의실 예약").arg(i);
                f.color = int(rng.bounded(6));
                if (i < dailyCount) {
                    f.day = first.addDays(rng.bounded(28));
                    f.repeat = Repeat::daily;
                } else {
                    f.day = first.addDays(rng.bounded(730));
                    if (i % 20 == 1)
                        f.endDay = f.day.addDays(1 + rng.bounded(6));
                }
                if (rng.bounded(10) < 6)
                    f.startMinute = int(rng.bounded(24 * 60 / 5)) * 5;
                f.modifiedAt = UtcInstant::fromMSecs(1'700'000'000'000LL + i);
                store->put(Entry(std::move(f)), false);
            }
            transaction.commit();
        }
        const UtcInstant noon = UtcInstant::fromDateTime(today.startOfDay(Qt::UTC)).addSecs(12 * 3600);
        repo = std::make_unique<EntryRepository>(std::move(store), [noon] { return noon; });
    }
};

void BM_Workbook24Sheets(benchmark::State& state)
{
    static Fixture f;
    const double before = residentMb();
    qsizetype bytes = 0;
    for (auto _ : state) {
        Result<QByteArray> book = CalendarWorkbook::build(*f.repo, today);
        if (!book) {
            state.SkipWithError(book.error().toUtf8().constData());
            return;
        }
        bytes = book->size();
        benchmark::DoNotOptimize(book->constData());
    }
    state.counters["workbook_kb"] = double(bytes) / 1024.0;
    state.counters["rss_before_mb"] = before;
    state.counters["peak_rss_mb"] = peakMb();
}
BENCHMARK(BM_Workbook24Sheets)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

BENCHMARK_MAIN();
