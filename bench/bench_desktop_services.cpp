// The daily backup of the 100 000-row calendar: the whole copy, and the copy while the home keeps
// painting its month grid, where the longest turn of the UI thread must stay under one frame
// (16.7 ms at 60 Hz): the copy runs on a worker thread with its own connection.
#include "app/data/entry_repository.h"
#include "app/data/sqlite_local_store.h"
#include "app/platform/linux/xdg_auto_start.h"
#include "app/platform/preference_store.h"
#include "app/services/desktop_services.h"
#include "app/theme/desk_theme.h"
#include "app/ui/home/month_grid.h"
#include "bench/support/long_lived_store.h"
#include "common/utc_instant.h"

#include <QApplication>
#include <QCoro/QCoroTask>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

namespace {

using namespace tivomer;

constexpr int rowCount = 100'000;
const QDate today(2026, 6, 17);
const QSize gridSize(1280 - 16, 720 - 8 - 36);

struct Fixture
{
    QTemporaryDir dir;
    std::unique_ptr<PreferenceStore> prefs;
    std::unique_ptr<EntryRepository> repo;
    std::unique_ptr<DesktopServices> services;
    std::unique_ptr<MonthGrid> grid;
    QImage frame;

    Fixture()
    {
        auto store = SqliteLocalStore::open(dir.filePath(QStringLiteral("mirovat.db")));
        bench::fillLongLivedStore(*store, today, rowCount);
        SqliteLocalStore& file = *store;
        repo = std::make_unique<EntryRepository>(std::move(store));
        prefs = std::make_unique<PreferenceStore>(dir.filePath(QStringLiteral("preferences.json")));
        // Backed up today already, so the start makes no copy of its own.
        (void)prefs->setValue(QStringLiteral("last_backup"), UtcInstant::now().toLocalText());
        (void)prefs->setValue(QStringLiteral("memo_with_calendar"), false);
        DesktopServicesOptions o;
        o.preferences = prefs.get();
        o.autoStart = std::make_unique<XdgAutoStart>(dir.filePath(QStringLiteral("mirovat_sync")), dir.filePath(QStringLiteral("autostart")));
        o.memo = makeMemoLauncher(dir.path());
        o.backupBase = dir.path();
        services = std::make_unique<DesktopServices>(std::move(o));
        services->start(*repo, file);

        grid = std::make_unique<MonthGrid>(*repo);
        grid->resize(gridSize);
        grid->setTodayClock([] { return today; });
        grid->setFirstDay(today.addDays(-14 - today.dayOfWeek() % 7));
        grid->setWeeks(8);
        grid->setMaxChips(2);
        grid->setTheme(DeskTheme::planner());
        grid->flush();
        frame = QImage(gridSize * 1.5, QImage::Format_ARGB32_Premultiplied);
        frame.setDevicePixelRatio(1.5);
        frame.fill(Qt::transparent);
        paint(); // the fonts are loaded before anything is measured
    }

    void paint()
    {
        QPainter p(&frame);
        grid->paintTo(p);
    }
};

Fixture& fixture()
{
    static Fixture f;
    return f;
}

void BM_Backup100k(benchmark::State& state)
{
    Fixture& f = fixture();
    for (auto _ : state) {
        if (!QCoro::waitFor(f.services->backupNow()))
            state.SkipWithError("the backup failed");
    }
}
BENCHMARK(BM_Backup100k)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// The event loop turns while the copy runs; after each turn the grid repaints, as the home's frames
// do. What the backup takes of the UI thread is its start and the turns of the event loop (the
// copy's result, the retention); the paint is the home's own cost, counted apart.
void BM_BackupWhileTheHomePaints(benchmark::State& state)
{
    Fixture& f = fixture();
    double longestUiMs = 0;
    double longestPaintMs = 0;
    qint64 frames = 0;
    for (auto _ : state) {
        bool done = false;
        bool ok = false;
        QElapsedTimer ui;
        ui.start();
        auto task = [](DesktopServices* s, bool* finished, bool* result) -> QCoro::Task<> {
            *result = co_await s->backupNow();
            *finished = true;
        }(f.services.get(), &done, &ok);
        longestUiMs = std::max(longestUiMs, ui.nsecsElapsed() / 1e6);
        while (!done) {
            ui.restart();
            QCoreApplication::processEvents(QEventLoop::AllEvents);
            longestUiMs = std::max(longestUiMs, ui.nsecsElapsed() / 1e6);
            QElapsedTimer paint;
            paint.start();
            f.paint();
            ++frames;
            longestPaintMs = std::max(longestPaintMs, paint.nsecsElapsed() / 1e6);
        }
        if (!ok)
            state.SkipWithError("the backup failed");
    }
    state.counters["longest_backup_turn_ms"] = longestUiMs;
    state.counters["longest_paint_ms"] = longestPaintMs;
    state.counters["frames"] = benchmark::Counter(double(frames), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_BackupWhileTheHomePaints)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

} // namespace
