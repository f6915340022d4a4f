// The desktop-layer picture of the home at 3840 × 2160 device pixels (a 1920 × 1080 window at
// pixel ratio 2): handed to the host over the channel (copied into the message, or drawn into it
// beforehand), a frame after a change on the page (a hover label, an entry, the whole page), and
// the pictures sent in a minute idle on a test clock (a counted run: the counters are the figure).
#include "app/data/entry_repository.h"
#include "app/data/sqlite_local_store.h"
#include "app/platform/desktop_window.h"
#include "app/platform/preference_store.h"
#include "app/sync/sync_clock.h"
#include "app/ui/home/desktop_home.h"
#include "app/ui/home/month_grid.h"
#include "channel/binary_messenger.h"
#include "channel/method_channel.h"
#include "tests/data/support/fake_team_calendar.h"
#include "tests/support/still_window_manager.h"

#include <QApplication>
#include <QCoro/QCoroTask>
#include <QElapsedTimer>
#include <QImage>
#include <QSet>
#include <QTemporaryDir>
#include <QUuid>
#include <benchmark/benchmark.h>

#include <cstring>

namespace {

using namespace tivomer;

// The home sees pixel ratio 2, as on a 4K screen at 200 %, before the application starts.
[[maybe_unused]] const bool scaled = qputenv("QT_SCALE_FACTOR", "2");

constexpr QSize windowSize(1920, 1080);
constexpr double pixelRatio = 2.0;

struct Rig
{
    QTemporaryDir dir;
    InProcessMessenger hostEnd;
    InProcessMessenger appEnd;
    MethodChannel host{hostEnd, QStringLiteral("mirovat/desktop")};
    testing::StillWindowManager wm{QRectF(0, 0, 1920, 1080)};
    std::unique_ptr<PreferenceStore> prefs;
    DesktopWindow window;
    FakeTeamCalendar team; // outlives the repository it is attached to
    std::unique_ptr<EntryRepository> repo;
    LocalStore* store = nullptr;
    const QString labelled = QStringLiteral("team:t1:") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    ManualClock clock;
    std::unique_ptr<DesktopHome> home;
    int layerFrames = 0;
    qint64 bytesReceived = 0;
    QByteArray shown; // the picture the host double shows, kept until the next, as a layer window does
    QSet<const char*> buffers; // the distinct buffers the pictures arrived in

    Rig()
    {
        host.setMethodCallHandler([this](const MethodCall& c, MethodResult r) {
            if (c.method == u"layerFrame") {
                ++layerFrames;
                shown = c.argument.toMap().value(QStringLiteral("px")).toByteArray();
                buffers.insert(shown.constData());
                bytesReceived += shown.size();
            }
            r.send(c.method == u"pin" || c.method == u"unpin" ? MethodReply::success(true) : MethodReply::success());
        });
        InProcessMessenger::link(hostEnd, appEnd);
        prefs = std::make_unique<PreferenceStore>(dir.filePath(QStringLiteral("preferences.json")));
        QCoro::waitFor(window.init(appEnd, wm, *prefs));
        while (!window.pinned())
            QCoreApplication::processEvents();
        auto local = SqliteLocalStore::open(dir.filePath(QStringLiteral("mirovat.db")));
        store = local.get();
        repo = std::make_unique<EntryRepository>(std::move(local));
        const QDate today = QDate::currentDate();
        for (int i = 0; i < 60; ++i)
            repo->create(today.addDays(i % 35 - 14), QStringLiteral("일정 %1").arg(i));
        // A team's entry names who changed it: hovering it shows a label.
        team.addTeam({.id = QStringLiteral("t1"), .name = QStringLiteral("우리 팀")});
        repo->attachRemote(&team);
        team.put(Entry(EntryFields{.id = labelled, .day = today.addDays(1), .title = QStringLiteral("디자인 검토"),
                                   .source = QStringLiteral("우리 팀"), .by = QStringLiteral("민지"),
                                   .modifiedAt = UtcInstant::now()}));
        home = std::make_unique<DesktopHome>(HomeServices{.repository = repo.get(), .window = &window, .clock = &clock});
        home->resize(windowSize);
        home->show();
        bool done = false;
        host.invokeMethod(QStringLiteral("layerMode"), true, [&](const MethodReply&) { done = true; });
        while (!done)
            QCoreApplication::processEvents();
        settle();
    }

    void settle()
    {
        for (int i = 0; i < 20; ++i) {
            clock.advance(50);
            QCoreApplication::processEvents();
        }
    }
};

Rig* theRig = nullptr;

// Made once; gone while the application still runs, as its widgets must be.
Rig& rig()
{
    if (!theRig) {
        theRig = new Rig;
        qAddPostRoutine([] {
            delete theRig;
            theRig = nullptr;
        });
    }
    return *theRig;
}

void BM_LayerFrameHandOver(benchmark::State& state)
{
    Rig& r = rig();
    const QImage image = r.home->grabPage(pixelRatio, QImage::Format_RGBA8888_Premultiplied);
    // The last picture sent, equal to this one: the comparison reads the whole buffer.
    const QImage last = image.copy();
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(image.constBits()), image.sizeInBytes());
        benchmark::DoNotOptimize(std::memcmp(last.constBits(), image.constBits(), size_t(image.sizeInBytes())));
        const bool taken = QCoro::waitFor(r.window.sendLayerFrame(image.width(), image.height(), bytes));
        state.SetIterationTime(double(t.nsecsElapsed()) / 1e9);
        if (!taken)
            state.SkipWithError("the host did not take the frame");
    }
    state.counters["width"] = image.width();
    state.counters["height"] = image.height();
    // Two when the message buffers are reused: the one the host shows and the one it let go of.
    state.counters["buffers"] = double(r.buffers.size());
}
BENCHMARK(BM_LayerFrameHandOver)->UseManualTime()->Iterations(40)->Unit(benchmark::kMillisecond);

// The same call with the picture drawn into its message beforehand, as the home sends it: no copy
// on the way (the host letting go of each picture, two messages take turns).
void BM_LayerFrameHandOverInPlace(benchmark::State& state)
{
    Rig& r = rig();
    const QImage image = r.home->grabPage(pixelRatio, QImage::Format_RGBA8888_Premultiplied);
    std::vector<std::unique_ptr<LayerFrameMessage>> frames;
    for (int i = 0; i < 2; ++i) {
        frames.push_back(std::make_unique<LayerFrameMessage>(image.size()));
        std::memcpy(frames.back()->pixels(), image.constBits(), size_t(image.sizeInBytes()));
    }
    int i = 0;
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        const LayerFrameMessage& frame = *frames[size_t(i++ % 2)];
        if (!frame.free())
            state.SkipWithError("the host still holds the message");
        const bool taken = QCoro::waitFor(r.window.sendLayerFrame(frame));
        state.SetIterationTime(double(t.nsecsElapsed()) / 1e9);
        if (!taken)
            state.SkipWithError("the host did not take the frame");
    }
}
BENCHMARK(BM_LayerFrameHandOverInPlace)->UseManualTime()->Iterations(40)->Unit(benchmark::kMillisecond);

// A change on the page, then the home's capture: from the end of its settling wait to the host
// holding the picture (the repainted part drawn into the free message, compared, handed over).
// Each iteration also times the floor: one copy of a 4K picture into a warm buffer, the least
// the hand-over cost when the picture was copied into the message.
void frameAfterChanges(benchmark::State& state, const std::function<void(int)>& change)
{
    Rig& r = rig();
    r.settle();
    const QImage image = r.home->grabPage(pixelRatio, QImage::Format_RGBA8888_Premultiplied);
    QByteArray warm(image.sizeInBytes(), '\0');
    double frameMs = 0;
    double floorMs = 0;
    int n = 0;
    r.buffers.clear();
    for (auto _ : state) {
        QElapsedTimer floor;
        floor.start();
        std::memcpy(warm.data(), image.constBits(), size_t(image.sizeInBytes()));
        benchmark::DoNotOptimize(warm.data());
        floorMs += double(floor.nsecsElapsed()) / 1e6;

        const int before = r.layerFrames;
        change(n++);
        double stepMs = 0;
        for (int i = 0; i < 400 && r.layerFrames == before; ++i) {
            QElapsedTimer t;
            t.start();
            r.clock.advance(5);
            for (int k = 0; k < 8 && r.layerFrames == before; ++k)
                QCoreApplication::processEvents();
            stepMs = double(t.nsecsElapsed()) / 1e6;
        }
        if (r.layerFrames == before) {
            state.SkipWithError("no frame after the change");
            return;
        }
        state.SetIterationTime(stepMs / 1e3);
        frameMs += stepMs;
        r.settle();
    }
    state.counters["floor_ms"] = floorMs / double(state.iterations());
    state.counters["x_floor"] = frameMs / floorMs;
    state.counters["buffers"] = double(r.buffers.size());
}

// The hover label over a day shown and gone in turn: a small part of the page.
void BM_LayerFrameAfterHover(benchmark::State& state)
{
    Rig& r = rig();
    QPointF at;
    for (const MonthGrid::CellView& c : r.home->grid()->cells())
        for (const MonthGrid::ChipView& chip : c.chips)
            if (chip.entry.id() == r.labelled && chip.visible)
                at = r.home->grid()->mapTo(r.home.get(), chip.rect.intersected(c.rect).center());
    if (at.isNull()) {
        state.SkipWithError("the labelled entry shows no chip");
        return;
    }
    frameAfterChanges(state, [&](int n) {
        const QVariant point = QVariantMap{{QStringLiteral("x"), at.x()}, {QStringLiteral("y"), at.y()}};
        r.host.invokeMethod(QStringLiteral("hover"), n % 2 == 0 ? point : QVariant());
    });
}
BENCHMARK(BM_LayerFrameAfterHover)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);

// One entry written by another program: the month grid repaints.
void BM_LayerFrameAfterAnEntry(benchmark::State& state)
{
    Rig& r = rig();
    frameAfterChanges(state, [&](int n) {
        r.store->put(Entry(EntryFields{.id = QUuid::createUuid().toString(QUuid::WithoutBraces),
                                       .day = QDate::currentDate().addDays(n % 7), .title = QStringLiteral("새 일정 %1").arg(n),
                                       .modifiedAt = UtcInstant::now()}),
                     false);
        r.repo->storeChangedOutside();
    });
}
BENCHMARK(BM_LayerFrameAfterAnEntry)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);

// The worst case: every pixel changes (the window's opacity moved), the whole page is drawn.
void BM_LayerFrameWholePage(benchmark::State& state)
{
    Rig& r = rig();
    frameAfterChanges(state, [&](int n) { r.window.setOpacity(n % 2 == 0 ? 0.9 : 1.0); });
}
BENCHMARK(BM_LayerFrameWholePage)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);

// One changed page (an entry written by another program, so no undo pill comes and goes), then a
// minute with nothing changing: the frames the host gets.
void BM_LayerFramesInAnIdleMinute(benchmark::State& state)
{
    Rig& r = rig();
    int changed = 0;
    int idle = 0;
    for (auto _ : state) {
        const int before = r.layerFrames;
        r.store->put(Entry(EntryFields{.id = QUuid::createUuid().toString(QUuid::WithoutBraces),
                                       .day = QDate::currentDate(), .title = QStringLiteral("바뀐 일정"),
                                       .modifiedAt = UtcInstant::now()}),
                     false);
        r.repo->storeChangedOutside();
        r.settle();
        while (r.home->captures() == 0 || r.layerFrames == before)
            r.settle();
        changed += r.layerFrames - before;
        const int quiet = r.layerFrames;
        for (int ms = 0; ms < 60'000; ms += 100) {
            r.clock.advance(100);
            QCoreApplication::processEvents();
        }
        idle += r.layerFrames - quiet;
    }
    state.counters["frames_after_change"] = benchmark::Counter(changed, benchmark::Counter::kAvgIterations);
    state.counters["frames_idle_minute"] = benchmark::Counter(idle, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_LayerFramesInAnIdleMinute)->Iterations(3)->Unit(benchmark::kMillisecond);

} // namespace
