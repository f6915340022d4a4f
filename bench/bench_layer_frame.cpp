// The desktop-layer picture of the home at 3840 × 2160 device pixels (a 1920 × 1080 window at
// pixel ratio 2): handed to the host over the channel from a built picture (wrapped, hashed, encoded,
// delivered, answered), built and handed over, and the pictures sent in a minute idle on a test
// clock (a counted run: the counters, not the time, are the figure).
#include "app/data/entry_repository.h"
#include "app/data/sqlite_local_store.h"
#include "app/platform/desktop_window.h"
#include "app/platform/preference_store.h"
#include "app/sync/sync_clock.h"
#include "app/ui/home/desktop_home.h"
#include "app/ui/home/month_grid.h"
#include "channel/binary_messenger.h"
#include "channel/method_channel.h"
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
    std::unique_ptr<EntryRepository> repo;
    LocalStore* store = nullptr;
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

Rig& rig()
{
    static Rig r;
    return r;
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

// The home's own share of a hand-over: the picture compared with the last one sent (equal
// pictures: the whole buffer is read) and wrapped without a copy.
void BM_LayerFrameCompareAndWrap(benchmark::State& state)
{
    Rig& r = rig();
    const QImage image = r.home->grabPage(pixelRatio, QImage::Format_RGBA8888_Premultiplied);
    const QImage last = image.copy();
    for (auto _ : state) {
        benchmark::DoNotOptimize(std::memcmp(last.constBits(), image.constBits(), size_t(image.sizeInBytes())));
        const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(image.constBits()), image.sizeInBytes());
        benchmark::DoNotOptimize(bytes.constData());
    }
}
BENCHMARK(BM_LayerFrameCompareAndWrap)->Unit(benchmark::kMillisecond);

// A copy of the picture's bytes into a buffer of the same size kept from the last frame (warm
// pages) and into a fresh one: what one copy costs on this machine, apart from the channel.
void BM_PictureCopy(benchmark::State& state)
{
    Rig& r = rig();
    const QImage image = r.home->grabPage(pixelRatio, QImage::Format_RGBA8888_Premultiplied);
    const bool fresh = state.range(0) != 0;
    QByteArray kept(image.sizeInBytes(), '\0');
    for (auto _ : state) {
        if (state.range(0) == 3) {
            QByteArray out;
            out.reserve(image.sizeInBytes() + 300);
            out.append('x');
            out.append(QByteArray::fromRawData(reinterpret_cast<const char*>(image.constBits()), image.sizeInBytes()));
            out.append('y');
            benchmark::DoNotOptimize(out.data());
        } else if (state.range(0) == 2) {
            QByteArray out;
            out.append('x');
            out.append(QByteArray::fromRawData(reinterpret_cast<const char*>(image.constBits()), image.sizeInBytes()));
            out.append('y');
            benchmark::DoNotOptimize(out.data());
        } else if (fresh) {
            QByteArray copy(reinterpret_cast<const char*>(image.constBits()), image.sizeInBytes());
            benchmark::DoNotOptimize(copy.data());
        } else {
            std::memcpy(kept.data(), image.constBits(), size_t(image.sizeInBytes()));
            benchmark::DoNotOptimize(kept.data());
        }
    }
}
BENCHMARK(BM_PictureCopy)->Arg(0)->Arg(1)->Arg(2)->Arg(3)->Unit(benchmark::kMillisecond);

// The channel's encoding of the layerFrame call alone.
void BM_LayerFrameEncode(benchmark::State& state)
{
    Rig& r = rig();
    const QImage image = r.home->grabPage(pixelRatio, QImage::Format_RGBA8888_Premultiplied);
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(image.constBits()), image.sizeInBytes());
    const MethodCall call{QStringLiteral("layerFrame"),
                          QVariantMap{{QStringLiteral("w"), image.width()}, {QStringLiteral("h"), image.height()},
                                      {QStringLiteral("px"), bytes}}};
    for (auto _ : state) {
        Result<QByteArray> encoded = MethodCodec::encodeCall(call);
        benchmark::DoNotOptimize(encoded.ok());
    }
}
BENCHMARK(BM_LayerFrameEncode)->Unit(benchmark::kMillisecond);

// As the home does it: each picture drawn into the buffer of the one before last (the pictures
// alternate, so each differs from the last one sent and goes to the host).
void BM_LayerFrameBuiltAndHandedOver(benchmark::State& state)
{
    Rig& r = rig();
    QImage last = r.home->grabPage(pixelRatio, QImage::Format_RGBA8888_Premultiplied);
    QImage spare;
    QElapsedTimer render;
    qint64 renderNs = 0;
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        QImage image = std::move(spare);
        render.start();
        r.home->renderPage(image, pixelRatio, QImage::Format_RGBA8888_Premultiplied);
        renderNs += render.nsecsElapsed();
        const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(image.constBits()), image.sizeInBytes());
        benchmark::DoNotOptimize(std::memcmp(last.constBits(), image.constBits(), size_t(image.sizeInBytes())));
        const bool taken = QCoro::waitFor(r.window.sendLayerFrame(image.width(), image.height(), bytes));
        state.SetIterationTime(double(t.nsecsElapsed()) / 1e9);
        spare = std::exchange(last, image);
        if (!taken)
            state.SkipWithError("the host did not take the frame");
    }
    state.counters["render_ms"] = benchmark::Counter(double(renderNs) / 1e6, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_LayerFrameBuiltAndHandedOver)->UseManualTime()->Iterations(40)->Unit(benchmark::kMillisecond);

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
