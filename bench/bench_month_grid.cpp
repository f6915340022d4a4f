// The month grid on the store benchmark's 100 000-row calendar: one rebuild of 8 weeks at
// 1920 × 1080 and screen scale 1.5 (the repository's read, the layout and the paint into an image),
// the layout and paint alone, and 1 000 rows from the cloud applied while the grid and the header
// are shown (the reads they make must coalesce).
#include "app/data/entry_repository.h"
#include "app/data/sqlite_local_store.h"
#include "app/platform/desktop_window.h"
#include "app/ui/home/desktop_header.h"
#include "app/ui/home/month_grid.h"
#include "bench/support/bare_select.h"
#include "bench/support/long_lived_store.h"
#include "common/uuid.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <functional>

namespace {

using namespace tivomer;

// The same calendar as the repository's benchmark: 100 000 rows over 20 years, 2 % repeating,
// 5 % spanning days, 1 % D-days, same seed.
constexpr int rowCount = 100'000;
const QDate today(2026, 6, 17);
constexpr double screenScale = 1.5;
// The grid's share of a 1920 × 1080 screen at scale 1.5: the page less its margins and header.
const QSize gridSize(1280 - 16, 720 - 8 - 36);

struct Fixture
{
    QTemporaryDir dir;
    SqliteLocalStore* store = nullptr; // beneath the repository
    std::unique_ptr<EntryRepository> repo;
    std::unique_ptr<MonthGrid> grid;
    QImage frame;

    Fixture()
    {
        auto store = SqliteLocalStore::open(dir.filePath(QStringLiteral("mirovat.db")));
        bench::fillLongLivedStore(*store, today, rowCount);
        this->store = store.get();
        const UtcInstant noon = UtcInstant::fromDateTime(today.startOfDay(Qt::UTC)).addSecs(12 * 3600);
        repo = std::make_unique<EntryRepository>(std::move(store), [noon] { return noon; });
        grid = std::make_unique<MonthGrid>(*repo);
        grid->resize(gridSize);
        grid->setTodayClock([] { return today; });
        grid->setFirstDay(today.addDays(-14 - today.dayOfWeek() % 7));
        grid->setWeeks(8);
        grid->setMaxChips(2);
        grid->setTheme(DeskTheme::planner());
        grid->flush();
        frame = QImage(gridSize * screenScale, QImage::Format_ARGB32_Premultiplied);
        frame.setDevicePixelRatio(screenScale);
        // Cleared once: QImage::fill of a frame this size spreads over Qt's thread pool, which
        // measures the machine's scheduler more than the grid.
        frame.fill(Qt::transparent);
    }

    void paint()
    {
        QPainter p(&frame);
        grid->paintTo(p);
    }

    QString path() const { return dir.filePath(QStringLiteral("mirovat.db")); }
    QDate from() const { return grid->firstDay(); }
    QDate to() const { return grid->firstDay().addDays(7 * grid->weeks()); }

    // The naive paint floor: into the same frame, one fillRect per cell and per shown chip and
    // one drawText per cell label and per chip text, all with the chip font; nothing else.
    double naivePaintMs()
    {
        const QList<MonthGrid::CellView>& cells = grid->cells();
        QElapsedTimer timer;
        timer.start();
        QPainter p(&frame);
        p.setRenderHint(QPainter::Antialiasing);
        p.setFont(deskFont(10, QFont::Normal));
        p.setPen(Qt::black);
        for (const MonthGrid::CellView& c : cells) {
            p.fillRect(c.rect, QColor(250, 250, 250));
            p.drawText(c.labelBox, Qt::AlignCenter | Qt::TextSingleLine, c.label);
            for (const MonthGrid::ChipView& chip : c.chips) {
                if (!chip.visible)
                    continue;
                p.fillRect(chip.rect, QColor(230, 230, 250));
                p.drawText(chip.rect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, chip.text);
            }
        }
        p.end();
        return double(timer.nsecsElapsed()) / 1e6;
    }
};

Fixture& fixture()
{
    static Fixture f;
    return f;
}

// What a notification of the repository costs the grid: one read, a layout and a paint. Each
// iteration also times the floors under the same load: the store's bare query and the naive paint;
// "x_floor" compares the rebuild with their sum. `untimed` runs before each rebuild.
void timeRebuilds(benchmark::State& state, const std::function<void()>& untimed = {})
{
    Fixture& f = fixture();
    bench::BareSelect select(f.path(), f.from(), f.to());
    const int before = f.grid->readCount();
    double rebuildMs = 0;
    double sqlMs = 0;
    double paintMs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        sqlMs += select.runMs();
        paintMs += f.naivePaintMs();
        if (untimed)
            untimed();
        state.ResumeTiming();
        QElapsedTimer timer;
        timer.start();
        f.repo->storeChangedOutside(); // notifies; the grid schedules its rebuild
        f.grid->flush();
        f.paint();
        rebuildMs += double(timer.nsecsElapsed()) / 1e6;
    }
    const double n = double(state.iterations());
    state.counters["reads"] = benchmark::Counter(f.grid->readCount() - before, benchmark::Counter::kAvgIterations);
    state.counters["sql_floor_ms"] = sqlMs / n;
    state.counters["paint_floor_ms"] = paintMs / n;
    state.counters["x_floor"] = rebuildMs / (sqlMs + paintMs);
}

// A notification without a change: nothing to draw again.
void BM_GridRebuild8Weeks(benchmark::State& state)
{
    timeRebuilds(state);
}
BENCHMARK(BM_GridRebuild8Weeks)->Unit(benchmark::kMillisecond);

// The same when the change shows: each iteration one entry of a shown day changes its title
// (written beneath the repository, untimed), so one cell is drawn again.
void BM_GridRebuildOneDayChanged8Weeks(benchmark::State& state)
{
    Fixture& f = fixture();
    EntryFields fields;
    fields.id = newUuid();
    fields.day = today;
    fields.flags = flagNotice; // first among the day's entries, so its chip is drawn
    fields.modifiedAt = UtcInstant::fromMSecs(1'800'000'000'000LL);
    const Entry changing(std::move(fields));
    int round = 0;
    timeRebuilds(state, [&] {
        f.store->put(changing.copyWith({.title = QStringLiteral("바뀐 일정 %1").arg(++round)}), false);
    });
    // The later benchmarks read the calendar as it was.
    f.store->put(changing.copyWith({.deleted = true}), false);
    f.repo->storeChangedOutside();
    f.grid->flush();
}
BENCHMARK(BM_GridRebuildOneDayChanged8Weeks)->Unit(benchmark::kMillisecond);

// The layout and the paint alone: a size change lays the same data out again.
void BM_GridLayoutAndPaint8Weeks(benchmark::State& state)
{
    Fixture& f = fixture();
    bool wide = false;
    double ms = 0;
    double floorMs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        floorMs += f.naivePaintMs();
        state.ResumeTiming();
        QElapsedTimer timer;
        timer.start();
        wide = !wide;
        f.grid->resize(gridSize + QSize(wide ? 1 : 0, 0));
        f.paint();
        ms += double(timer.nsecsElapsed()) / 1e6;
    }
    f.grid->resize(gridSize);
    state.counters["paint_floor_ms"] = floorMs / double(state.iterations());
    state.counters["x_floor"] = ms / floorMs;
}
BENCHMARK(BM_GridLayoutAndPaint8Weeks)->Unit(benchmark::kMillisecond);

// A paint of the grid as laid out, as a window expose or an overlay above it asks: against the
// naive paint floor.
void BM_GridPaint8Weeks(benchmark::State& state)
{
    Fixture& f = fixture();
    f.paint();
    double ms = 0;
    double floorMs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        floorMs += f.naivePaintMs();
        state.ResumeTiming();
        QElapsedTimer timer;
        timer.start();
        f.paint();
        ms += double(timer.nsecsElapsed()) / 1e6;
    }
    state.counters["paint_floor_ms"] = floorMs / double(state.iterations());
    state.counters["x_floor"] = ms / floorMs;
}
BENCHMARK(BM_GridPaint8Weeks)->Unit(benchmark::kMillisecond);

// 1 000 rows from the cloud land in one turn of the event loop while the grid and the header
// listen: the range reads they make are counted, and the whole takes the time shown.
void BM_RemoteRowsWhileShown(benchmark::State& state)
{
    Fixture& f = fixture();
    DesktopWindow window;
    DesktopHeader header(*f.repo, window);
    header.resize(1264, 36);
    QRandomGenerator rng(7);
    qint64 stamp = 1'900'000'000'000LL;
    for (auto _ : state) {
        const int before = f.grid->readCount();
        for (int i = 0; i < 1000; ++i) {
            EntryFields row;
            row.id = newUuid();
            row.day = today.addDays(int(rng.bounded(56)) - 14);
            row.title = QStringLiteral("원격 %1").arg(i);
            row.modifiedAt = UtcInstant::fromMSecs(++stamp);
            benchmark::DoNotOptimize(f.repo->applyRemote(Entry(std::move(row))));
        }
        QCoreApplication::processEvents(); // the coalesced rebuilds run here
        f.paint();
        state.counters["grid_reads"] = f.grid->readCount() - before;
    }
}
BENCHMARK(BM_RemoteRowsWhileShown)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
