// The calendar as a person starts it, on a private X server with openbox: from process start to
// the first map of the host's window and to the calendar drawn in it (against a bare Qt window),
// for a fresh profile and for the 100 000-row calendar; the
// process's PSS after its first frame; and its CPU time while idle for 60 s.
#include "app/data/sqlite_local_store.h"
#include "common/uuid.h"
#include "tests/host/xvfb_server.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QSet>
#include <QTemporaryDir>
#include <QThread>
#include <benchmark/benchmark.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <numeric>
#include <poll.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace tivomer;
using tivomer::testing::XvfbServer;

XvfbServer& server()
{
    static XvfbServer x("1920x1080x24", true);
    return x;
}

// Watches the X server for the first map of a window of the host's class.
class MapWatcher
{
public:
    explicit MapWatcher(const QString& display)
    {
        _c = xcb_connect(display.toLocal8Bit().constData(), nullptr);
        xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(_c)).data;
        const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(_c, screen->root, XCB_CW_EVENT_MASK, &mask);
        xcb_flush(_c);
    }
    ~MapWatcher() { xcb_disconnect(_c); }

    // True once a window of class CALENDAR_HOST_WINDOW was mapped, within the deadline.
    bool waitForHostMap(int ms) { return waitForMap("CALENDAR_HOST_WINDOW", ms); }

    // True once a window whose WM_CLASS holds the text was mapped, within the deadline.
    bool waitForMap(const QByteArray& windowClass, int ms)
    {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < ms) {
            xcb_generic_event_t* e = xcb_poll_for_event(_c);
            if (!e) {
                // Asleep until the server says something: a watcher that spins takes the CPU from
                // the program it watches.
                pollfd fd{xcb_get_file_descriptor(_c), POLLIN, 0};
                (void)::poll(&fd, 1, int(std::max<qint64>(1, ms - t.elapsed())));
                continue;
            }
            const uint8_t type = e->response_type & 0x7f;
            if (type == XCB_CREATE_NOTIFY) {
                // Client windows start as children of the root: follow their own map.
                const auto* c = reinterpret_cast<xcb_create_notify_event_t*>(e);
                const uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
                xcb_change_window_attributes(_c, c->window, XCB_CW_EVENT_MASK, &mask);
                xcb_flush(_c);
            } else if (type == XCB_MAP_NOTIFY) {
                const auto* m = reinterpret_cast<xcb_map_notify_event_t*>(e);
                if (hasClass(m->window, windowClass)) {
                    _mapped = m->window;
                    std::free(e);
                    return true;
                }
            }
            std::free(e);
        }
        return false;
    }

    // True once the mapped window's pixels show more than a plain fill: at least this many
    // colours in a sample of its rows, within the deadline.
    bool waitForContent(int ms, int colours = 24)
    {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < ms) {
            if (contentColours() >= colours)
                return true;
            QThread::usleep(500);
        }
        return false;
    }

    int contentColours()
    {
        auto geometry = xcb_get_geometry_reply(_c, xcb_get_geometry(_c, _mapped), nullptr);
        if (!geometry)
            return 0;
        const int w = geometry->width;
        const int h = geometry->height;
        std::free(geometry);
        QSet<quint32> seen;
        // Every eighth row: a cheap read that still crosses the calendar's cells and texts. All
        // asked at once, then answered: one wait for the server instead of one a row.
        std::vector<xcb_get_image_cookie_t> rows;
        for (int y = 0; y < h; y += 8)
            rows.push_back(xcb_get_image(_c, XCB_IMAGE_FORMAT_Z_PIXMAP, _mapped, 0, int16_t(y), uint16_t(w), 1, ~0u));
        bool complete = true;
        for (const xcb_get_image_cookie_t& row : rows) {
            auto reply = xcb_get_image_reply(_c, row, nullptr);
            if (!reply) {
                complete = false;
                continue;
            }
            const auto* px = reinterpret_cast<const quint32*>(xcb_get_image_data(reply));
            const int n = xcb_get_image_data_length(reply) / 4;
            for (int i = 0; i < n; ++i)
                seen.insert(px[i] & 0xffffff);
            std::free(reply);
        }
        return complete ? int(seen.size()) : 0;
    }

private:
    bool hasClass(xcb_window_t w, const QByteArray& windowClass)
    {
        auto cookie = xcb_get_property(_c, 0, w, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, 64);
        xcb_get_property_reply_t* reply = xcb_get_property_reply(_c, cookie, nullptr);
        bool found = false;
        if (reply) {
            const QByteArray value(static_cast<const char*>(xcb_get_property_value(reply)),
                                   xcb_get_property_value_length(reply));
            found = value.contains(windowClass);
            std::free(reply);
        }
        return found;
    }

    xcb_connection_t* _c = nullptr;
    xcb_window_t _mapped = 0;
};

// A profile folder: empty, or holding the store benchmark's 100 000-row calendar.
QString makeProfile(QTemporaryDir& root, bool large)
{
    const QString data = root.filePath("data");
    const QString folder = data + "/com.mirovat/Tivomer";
    QDir().mkpath(folder);
    if (large) {
        auto store = SqliteLocalStore::open(folder + "/mirovat.db");
        QRandomGenerator rng(20260617);
        const QDate today = QDate::currentDate();
        const QDate first = today.addYears(-19);
        const int span = int(first.daysTo(today.addYears(1)));
        SqliteDatabase::Transaction transaction(store->database());
        for (int i = 0; i < 100'000; ++i) {
            EntryFields f;
            f.id = newUuid();
            f.day = first.addDays(rng.bounded(span));
            f.title = QStringLiteral("일정 %1").arg(i);
            f.memo = i % 3 == 0 ? QStringLiteral("메모 한 줄\n둘째 줄") : QString();
            f.color = int(rng.bounded(6));
            if (rng.bounded(10) < 6)
                f.startMinute = int(rng.bounded(24 * 60 / 5)) * 5;
            if (i % 50 == 0)
                f.repeat = rng.bounded(2) ? Repeat::weekly : Repeat::monthly;
            else if (i % 20 == 1)
                f.endDay = f.day.addDays(1 + rng.bounded(6));
            if (i % 97 == 0)
                f.flags = flagDday;
            f.modifiedAt = UtcInstant::fromMSecs(1'700'000'000'000LL + i);
            store->put(Entry(std::move(f)), false);
        }
        transaction.commit();
    }
    return data;
}

struct Started
{
    std::unique_ptr<QProcess> process;
    double msToMap = -1;
};

Started startHost(QTemporaryDir& root, const QString& data)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    const QString runtime = root.filePath("run");
    QDir().mkpath(runtime);
    QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    env.insert("XDG_RUNTIME_DIR", runtime);
    env.insert("XDG_DATA_HOME", data);
    env.insert("XDG_CACHE_HOME", root.filePath("cache"));
    env.insert("DISPLAY", server().display());
    env.insert("QT_QPA_PLATFORM", "xcb");
    Started s;
    s.process = std::make_unique<QProcess>();
    s.process->setProcessEnvironment(env);
    s.process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    MapWatcher watcher(server().display());
    QElapsedTimer t;
    t.start();
    s.process->start(QStringLiteral(TIVOMER_HOST_EXE), {});
    if (s.process->waitForStarted(10000) && watcher.waitForHostMap(30000))
        s.msToMap = double(t.nsecsElapsed()) / 1e6;
    return s;
}

void stop(Started& s)
{
    if (!s.process)
        return;
    s.process->terminate();
    if (!s.process->waitForFinished(10000)) {
        s.process->kill();
        s.process->waitForFinished(5000);
    }
}

void BM_StartToFirstMap(benchmark::State& state)
{
    if (!server().isRunning()) {
        state.SkipWithError("no X server");
        return;
    }
    QTemporaryDir root;
    const QString data = makeProfile(root, state.range(0) != 0);
    for (auto _ : state) {
        Started s = startHost(root, data);
        stop(s);
        if (s.msToMap < 0) {
            state.SkipWithError("the window did not appear");
            return;
        }
        state.SetIterationTime(s.msToMap / 1000.0);
    }
}
BENCHMARK(BM_StartToFirstMap)->Arg(0)->Arg(1)->ArgName("rows100k")->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

QProcessEnvironment startEnvironment(QTemporaryDir& root, const QString& data)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    const QString runtime = root.filePath("run");
    QDir().mkpath(runtime);
    QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    env.insert("XDG_RUNTIME_DIR", runtime);
    env.insert("XDG_DATA_HOME", data);
    env.insert("XDG_CACHE_HOME", root.filePath("cache"));
    env.insert("DISPLAY", server().display());
    env.insert("QT_QPA_PLATFORM", "xcb");
    return env;
}

// From process start to the window's pixels showing what it draws, and to its first map.
struct Drawn
{
    double msToMap = -1;
    double msToContent = -1;
};

Drawn startUntilDrawn(const QString& program, const QByteArray& windowClass, const QProcessEnvironment& env)
{
    Drawn d;
    QProcess process;
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    MapWatcher watcher(server().display());
    QElapsedTimer t;
    t.start();
    process.start(program, {});
    if (process.waitForStarted(10000) && watcher.waitForMap(windowClass, 30000)) {
        d.msToMap = double(t.nsecsElapsed()) / 1e6;
        if (watcher.waitForContent(30000))
            d.msToContent = double(t.nsecsElapsed()) / 1e6;
    }
    process.terminate();
    if (!process.waitForFinished(10000)) {
        process.kill();
        process.waitForFinished(5000);
    }
    return d;
}

double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Start to the calendar drawn in the window (its pixels read from the X server), against the same
// for a bare Qt window started just before it: x_floor is the median over the rounds of the
// calendar's time over the bare one's. A pair of starts shares the machine's load of the moment;
// the bare window's own time moves by half between rounds, and a mean of a few rounds moved with
// it. x_floor_of_means is the ratio of the two means, for comparison.
// after_map_ms is how long the mapped window showed something else (an empty or grey view) first;
// floor_after_map_ms the same for the bare window, which is as long as the X server takes to draw
// and the pixels to be read back while it is loaded.
void BM_StartToCalendarDrawn(benchmark::State& state)
{
    if (!server().isRunning()) {
        state.SkipWithError("no X server");
        return;
    }
    QTemporaryDir root;
    const QString data = makeProfile(root, state.range(0) != 0);
    // Unpinned, so the pixels read are the window's own and not a desktop layer's.
    QFile prefs(data + "/com.mirovat/Tivomer/preferences.json");
    if (!prefs.open(QIODevice::WriteOnly) || prefs.write(R"({"mirovat.pinned_bottom": false})") < 0) {
        state.SkipWithError("the preferences were not written");
        return;
    }
    prefs.close();
    const QProcessEnvironment env = startEnvironment(root, data);
    // One untimed start of each first: the X server's and the profile's first-use costs (its caches,
    // the fresh store's creation) fall on neither program's timed rounds.
    startUntilDrawn(QStringLiteral(TIVOMER_BARE_WINDOW_EXE), "bench_bare_window", env);
    startUntilDrawn(QStringLiteral(TIVOMER_HOST_EXE), "CALENDAR_HOST_WINDOW", env);
    std::vector<double> calendar, bare, ratios;
    double map = 0, bareMap = 0;
    for (auto _ : state) {
        const Drawn floor = startUntilDrawn(QStringLiteral(TIVOMER_BARE_WINDOW_EXE), "bench_bare_window", env);
        const Drawn d = startUntilDrawn(QStringLiteral(TIVOMER_HOST_EXE), "CALENDAR_HOST_WINDOW", env);
        if (d.msToContent < 0 || floor.msToContent < 0) {
            state.SkipWithError(d.msToContent < 0 ? "the calendar was not drawn" : "the bare window was not drawn");
            return;
        }
        state.SetIterationTime(d.msToContent / 1000.0);
        calendar.push_back(d.msToContent);
        bare.push_back(floor.msToContent);
        ratios.push_back(d.msToContent / floor.msToContent);
        map += d.msToMap;
        bareMap += floor.msToMap;
    }
    const double n = double(state.iterations());
    const double calendarSum = std::accumulate(calendar.begin(), calendar.end(), 0.0);
    const double bareSum = std::accumulate(bare.begin(), bare.end(), 0.0);
    state.counters["calendar_ms"] = calendarSum / n;
    state.counters["map_ms"] = map / n;
    state.counters["floor_ms"] = bareSum / n;
    state.counters["calendar_median_ms"] = median(calendar);
    state.counters["floor_median_ms"] = median(bare);
    state.counters["x_floor"] = median(ratios);
    state.counters["x_floor_of_means"] = calendarSum / bareSum;
    state.counters["after_map_ms"] = (calendarSum - map) / n;
    state.counters["floor_after_map_ms"] = (bareSum - bareMap) / n;
}
BENCHMARK(BM_StartToCalendarDrawn)->Arg(0)->Arg(1)->ArgName("rows100k")->UseManualTime()->Iterations(15)->Unit(benchmark::kMillisecond);

qint64 pssKiB(qint64 pid)
{
    QFile f(QStringLiteral("/proc/%1/smaps_rollup").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("Pss:"))
            return line.mid(4).trimmed().split(' ').first().toLongLong();
    return -1;
}

// utime + stime in clock ticks.
qint64 cpuTicks(qint64 pid)
{
    QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray stat = f.readAll();
    const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
    return fields.size() > 12 ? fields[11].toLongLong() + fields[12].toLongLong() : -1;
}

void BM_MemoryAndIdleCpu(benchmark::State& state)
{
    if (!server().isRunning()) {
        state.SkipWithError("no X server");
        return;
    }
    QTemporaryDir root;
    const QString data = makeProfile(root, state.range(0) != 0);
    const int idleSeconds = 60;
    for (auto _ : state) {
        Started s = startHost(root, data);
        if (s.msToMap < 0) {
            stop(s);
            state.SkipWithError("the window did not appear");
            return;
        }
        const qint64 pid = s.process->processId();
        // The first frame is on screen; the start-up's last steps settle for a second.
        QThread::sleep(1);
        state.counters["pss_MiB"] = double(pssKiB(pid)) / 1024.0;
        const qint64 before = cpuTicks(pid);
        QElapsedTimer t;
        t.start();
        QThread::sleep(idleSeconds);
        const qint64 after = cpuTicks(pid);
        const double seconds = double(t.nsecsElapsed()) / 1e9;
        state.counters["idle_cpu_percent"] = 100.0 * double(after - before) / double(sysconf(_SC_CLK_TCK)) / seconds;
        state.SetIterationTime(seconds);
        stop(s);
    }
}
BENCHMARK(BM_MemoryAndIdleCpu)->Arg(1)->ArgName("rows100k")->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
