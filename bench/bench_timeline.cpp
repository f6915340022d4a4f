// The day timeline: the layout of a crowded day, and what a drag across 300 minute steps costs in
// all (a ghost move and a rebuild at each step, as the pointer moves).
#include "app/data/entry_repository.h"
#include "app/data/sqlite_local_store.h"
#include "app/ui/timeline/day_timeline.h"
#include "app/ui/timeline/timeline_layout.h"
#include "common/uuid.h"

#include <QApplication>
#include <QMouseEvent>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <random>

using namespace tivomer;
using namespace Qt::StringLiterals;

namespace {

const QDate kDay(2025, 10, 14);

// 200 timed entries of 15 minutes to 3 hours over the day, a fixed seed, some without an end.
QList<Entry> crowdedDay(int count)
{
    std::mt19937 random(20251014);
    std::uniform_int_distribution<int> start(0, 1380);
    std::uniform_int_distribution<int> length(15, 180);
    std::uniform_int_distribution<int> kind(0, 4);
    QList<Entry> entries;
    for (int i = 0; i < count; ++i) {
        const int s = start(random) / 5 * 5;
        const std::optional<int> end = kind(random) == 0 ? std::nullopt : std::optional<int>(std::min(s + length(random), 1440));
        entries.append(Entry({.id = newUuid(), .day = kDay, .title = u"일정 %1"_s.arg(i), .color = i % 6,
                              .startMinute = s, .endMinute = end, .modifiedAt = UtcInstant::now()}));
    }
    return entries;
}

void BM_LayoutOfADay(benchmark::State& state)
{
    const QList<Entry> entries = crowdedDay(int(state.range(0)));
    TimelineLanes lanes;
    for (qsizetype i = 0; i < entries.size(); i += 3)
        lanes.set(entries[i].id(), double(i % 10) / 10);
    for (auto _ : state)
        benchmark::DoNotOptimize(timeline::layout(entries, lanes));
    state.SetItemsProcessed(state.iterations() * entries.size());
}
BENCHMARK(BM_LayoutOfADay)->Arg(20)->Arg(200);

// A day of 40 entries in a real store; one iteration drags a block down over 300 five-minute steps
// and back, rebuilding the layout and repainting at each step, as a pointer would.
void BM_DragAcross300MinuteSteps(benchmark::State& state)
{
    QTemporaryDir dir;
    auto store = SqliteLocalStore::open(dir.filePath(u"mirovat.db"_s));
    const QList<Entry> entries = crowdedDay(40);
    for (const Entry& e : entries)
        store->put(e, false);
    auto repo = std::make_unique<EntryRepository>(std::move(store));
    DayTimeline::setAnimationsEnabled(false);
    DayTimeline::Config config;
    config.repository = repo.get();
    config.day = kDay;
    config.startHour = 0;
    config.endHour = 23;
    config.hourHeight = 48;
    config.onAddAt = [](int) {};
    DayTimeline view(std::move(config));
    view.resize(420, 9000); // the whole grid visible, so every step is over it
    view.show();
    QApplication::processEvents();
    const QString id = view.timelineSlots().first().entry.id();
    const QRectF r = *view.blockRect(id);
    QWidget* grid = view.grid();
    const QPointF origin = QPointF(grid->mapToGlobal(QPointF(0, 0))) + r.topLeft() + QPointF(10, 4);
    const double step = 48.0 / 12; // five minutes
    auto send = [&](QEvent::Type type, QPointF global, Qt::MouseButton button, Qt::MouseButtons held) {
        QMouseEvent e(type, grid->mapFromGlobal(global), global, button, held, Qt::NoModifier);
        QCoreApplication::sendEvent(grid, &e);
    };
    for (auto _ : state) {
        send(QEvent::MouseButtonPress, origin, Qt::LeftButton, Qt::LeftButton);
        for (int i = 1; i <= 300; ++i)
            send(QEvent::MouseMove, origin + QPointF(0, i * step), Qt::NoButton, Qt::LeftButton);
        for (int i = 300; i >= 0; --i)
            send(QEvent::MouseMove, origin + QPointF(0, i * step), Qt::NoButton, Qt::LeftButton);
        view.grid()->repaint();
        // Released off the grid's targets would hand the entry out; release back at the start.
        send(QEvent::MouseButtonRelease, origin, Qt::LeftButton, Qt::NoButton);
    }
    state.SetItemsProcessed(state.iterations() * 600);
}
BENCHMARK(BM_DragAcross300MinuteSteps)->Unit(benchmark::kMillisecond);

} // namespace
