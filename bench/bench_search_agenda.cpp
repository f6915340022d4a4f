// The search dialog's keystroke on the 100 000-row calendar (the repository's search and the
// list's new rows) for texts of 1, 3 and 10 characters, and the agenda's list of 120 days with
// 200 daily repeating entries and 5 000 single ones (the read with its occurrences, the headers
// and rows, and the model). Goal: a keystroke under 20 ms.
#include "app/data/entry_repository.h"
#include "app/data/sqlite_local_store.h"
#include "app/ui/lists/agenda_dialog.h"
#include "app/ui/lists/search_dialog.h"
#include "bench/support/long_lived_store.h"
#include "common/uuid.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

namespace {

using namespace tivomer;
using namespace Qt::StringLiterals;

constexpr int rowCount = 100'000;
const QDate today(2026, 6, 17);

std::unique_ptr<EntryRepository> openRepository(std::unique_ptr<SqliteLocalStore> store)
{
    const UtcInstant noon = UtcInstant::fromDateTime(today.startOfDay(Qt::UTC)).addSecs(12 * 3600);
    return std::make_unique<EntryRepository>(std::move(store), [noon] { return noon; });
}

struct SearchFixture
{
    QTemporaryDir dir;
    SqliteLocalStore* store = nullptr;
    std::unique_ptr<EntryRepository> repo;
    std::unique_ptr<SearchDialog> dialog;

    SearchFixture()
    {
        auto store = SqliteLocalStore::open(dir.filePath(QStringLiteral("mirovat.db")));
        bench::fillLongLivedStore(*store, today, rowCount);
        this->store = store.get();
        repo = openRepository(std::move(store));
        dialog = std::make_unique<SearchDialog>(*repo, DeskTheme::planner());
        dialog->show();
    }
};

SearchFixture& searchFixture()
{
    static SearchFixture f;
    return f;
}

// The typed text grows one character per keystroke; the benchmark is the last keystroke of
// its length: "일" finds rows everywhere (the list stops at 100), "일정 " as many, and
// "일정 123456" is a text no row holds, so the whole table is read.
void BM_SearchKeystroke(benchmark::State& state)
{
    SearchFixture& f = searchFixture();
    const QString typed = QStringLiteral("일정 1234567").left(int(state.range(0)));
    for (auto _ : state) {
        f.dialog->_search(typed);
        benchmark::DoNotOptimize(f.dialog->results().size());
    }
    state.counters["rows"] = double(f.dialog->results().size());
    f.dialog->_search(QString());
}
BENCHMARK(BM_SearchKeystroke)->Arg(1)->Arg(3)->Arg(10)->Unit(benchmark::kMillisecond);

// The store's search of texts the trigram index can narrow, against the scan of every row for the
// same text in the same iteration: "x_scan" is the share of the scan's time the search takes. The
// texts: none of the rows ("일정 123456"), eleven ("일정 9999"), one in three ("메모 한") and one
// in nine ("정 1").
void BM_SearchAgainstScan(benchmark::State& state)
{
    SearchFixture& f = searchFixture();
    const QString texts[] = {u"일정 123456"_s, u"일정 9999"_s, u"메모 한"_s, u"정 1"_s};
    const QString text = texts[state.range(0)];
    double searchMs = 0;
    double scanMs = 0;
    qsizetype rows = 0;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        const QList<Entry> found = f.store->search(text);
        searchMs += double(timer.nsecsElapsed()) / 1e6;
        state.PauseTiming();
        timer.restart();
        const QList<Entry> scanned = f.store->scanSearch(text);
        scanMs += double(timer.nsecsElapsed()) / 1e6;
        if (found.size() != scanned.size())
            state.SkipWithError("the search and the scan found different rows");
        rows = found.size();
        state.ResumeTiming();
    }
    state.counters["rows"] = double(rows);
    state.counters["scan_ms"] = scanMs / double(state.iterations());
    state.counters["x_scan"] = searchMs / scanMs;
}
BENCHMARK(BM_SearchAgainstScan)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

struct AgendaFixture
{
    QTemporaryDir dir;
    std::unique_ptr<EntryRepository> repo;
    std::unique_ptr<AgendaDialog> dialog;

    AgendaFixture()
    {
        auto store = SqliteLocalStore::open(dir.filePath(QStringLiteral("mirovat.db")));
        QRandomGenerator rng(20261216);
        {
            SqliteDatabase::Transaction transaction(store->database());
            for (int i = 0; i < 5200; ++i) {
                EntryFields f;
                f.id = newUuid();
                // The daily ones began before the range; the single ones fall into it.
                f.day = i < 200 ? today.addDays(-int(rng.bounded(400))) : today.addDays(int(rng.bounded(120)));
                f.title = QStringLiteral("일정 %1").arg(i);
                f.color = int(rng.bounded(6));
                if (rng.bounded(2))
                    f.startMinute = int(rng.bounded(24 * 12)) * 5;
                f.repeat = i < 200 ? Repeat::daily : Repeat::none;
                f.modifiedAt = UtcInstant::fromMSecs(1'700'000'000'000LL + i);
                store->put(Entry(std::move(f)), false);
            }
            transaction.commit();
        }
        repo = openRepository(std::move(store));
        dialog = std::make_unique<AgendaDialog>(*repo, DeskTheme::planner());
    }
};

AgendaFixture& agendaFixture()
{
    static AgendaFixture f;
    return f;
}

// The read of [today, today + 120) with every occurrence, and the headers and rows made of it.
void BM_AgendaRows(benchmark::State& state)
{
    AgendaFixture& f = agendaFixture();
    const auto [from, to] = agendaRange(today, false);
    qsizetype rows = 0;
    for (auto _ : state) {
        const QList<AgendaRow> built = agendaRows(f.repo->entriesBetween(from, to), today);
        rows = built.size();
        benchmark::DoNotOptimize(built.data());
    }
    state.counters["rows"] = double(rows);
}
BENCHMARK(BM_AgendaRows)->Unit(benchmark::kMillisecond);

// The dialog's whole rebuild: the same and the list's new model.
void BM_AgendaDialogRebuild(benchmark::State& state)
{
    AgendaFixture& f = agendaFixture();
    for (auto _ : state) {
        f.dialog->setTodayClock([] { return today; });
        benchmark::DoNotOptimize(f.dialog->rows().size());
    }
    state.counters["rows"] = double(f.dialog->rows().size());
}
BENCHMARK(BM_AgendaDialogRebuild)->Unit(benchmark::kMillisecond);

} // namespace
