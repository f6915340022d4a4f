// The sync of own entries against the local cloud server on loopback: pulling and applying 10 000
// rows beside the floor of one bulk insert of the same rows into the store, the first push of
// 10 000 dirty rows, an edit on one PC to its arrival in another PC's store through realtime, and
// an inflow of 5 000 rows through realtime with the longest stall of the event loop meanwhile.
#include "app/data/entry_repository.h"
#include "app/data/sqlite_local_store.h"
#include "app/sync/cloud/cloud_client.h"
#include "app/sync/cloud/realtime_client.h"
#include "app/sync/supabase_remote.h"
#include "app/sync/sync_engine.h"
#include "cloud_fixture.h"
#include "common/sqlite_database.h"

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>
#include <QUuid>
#include <algorithm>
#include <atomic>
#include <benchmark/benchmark.h>
#include <ctime>
#include <sqlite3.h>
#include <thread>
#include <vector>

using namespace tivomer;
using tivomer::testing::CloudServer;

namespace {

constexpr int kRows = 10000;

CloudServer& server()
{
    static CloudServer s;
    return s;
}

std::unique_ptr<CloudClient> signedIn(const QString& email)
{
    auto client =
        std::make_unique<CloudClient>(CloudConfig{server().baseUrl(), server().publishableKey()}, nullptr);
    QCoro::waitFor(client->sendEmailCode(email));
    QCoro::waitFor(client->verifyEmailCode(email, server().lastMail(email).value("code").toString()));
    return client;
}

QString freshEmail(const char* tag)
{
    return QString::fromLatin1(tag) + QUuid::createUuid().toString(QUuid::Id128).left(10) +
           QStringLiteral("@example.com");
}

bool wait(const std::function<bool()>& done, int ms = 60000)
{
    QDeadlineTimer deadline(ms);
    while (!done() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
    return done();
}

// One account with kRows rows in the cloud, made once.
struct PullFixture
{
    std::unique_ptr<CloudClient> client;
    QList<QJsonObject> rows;
};

PullFixture& pullFixture()
{
    static PullFixture f = [] {
        PullFixture p;
        p.client = signedIn(freshEmail("pull"));
        server().sql(
            QStringLiteral("insert into public.entries (user_id, id, day, title, memo, color, start_minute, "
                           "end_minute, repeat, modified_at) select '%1'::uuid, 'row-' || lpad(g::text, 5, "
                           "'0'), date '2026-01-01' + (g %% 365), 'Weekly meeting ' || g, 'room 4', g %% 6, "
                           "570, 630, 'weekly', '2026-01-01T00:00:00Z' from generate_series(1, %2) g")
                .arg(*p.client->userId())
                .arg(kRows)
                .replace(QStringLiteral("%%"), QStringLiteral("%")));
        // What the hosted service's autovacuum does shortly after a bulk load.
        server().sql(QStringLiteral("analyze public.entries"));
        p.rows = QCoro::waitFor(SupabaseRemote(*p.client).pullSince(std::nullopt));
        return p;
    }();
    return f;
}

// The floor: the same rows, already read, into a fresh store in one transaction; milliseconds.
double bulkInsertMs(const QList<Entry>& entries)
{
    QTemporaryDir dir;
    auto store = SqliteLocalStore::open(dir.filePath(QStringLiteral("mirovat.db")));
    QElapsedTimer timer;
    timer.start();
    store->atomically([&] {
        for (const Entry& e : entries)
            store->put(e, false);
    });
    return double(timer.nsecsElapsed()) / 1e6;
}

QList<Entry> pulledEntries()
{
    QList<Entry> entries;
    for (const QJsonObject& row : pullFixture().rows)
        entries.append(*Entry::fromRow(row));
    return entries;
}

// Each iteration also times the floor on a store of its own, so "x_floor" compares the two under
// the same load of the machine.
void BM_PullAndApplyTenThousandRows(benchmark::State& state)
{
    if (!server().ok()) {
        state.SkipWithError(server().error().toUtf8().constData());
        return;
    }
    PullFixture& f = pullFixture();
    const QList<Entry> entries = pulledEntries();
    double pullMs = 0;
    double floorMs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        floorMs += bulkInsertMs(entries);
        QTemporaryDir dir;
        EntryRepository repository(SqliteLocalStore::open(dir.filePath(QStringLiteral("mirovat.db"))));
        auto* engine = new SyncEngine(repository, std::make_unique<SupabaseRemote>(*f.client));
        QElapsedTimer timer;
        state.ResumeTiming();
        timer.start();
        QCoro::waitFor(engine->syncNow());
        pullMs += double(timer.nsecsElapsed()) / 1e6;
        state.PauseTiming();
        if (engine->state() != SyncState::idle || repository.unpushed().size() != 0)
            state.SkipWithError("the pull failed");
        engine->dispose();
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
    state.counters["rows"] = double(f.rows.size());
    state.counters["floor_ms"] = floorMs / double(state.iterations());
    state.counters["x_floor"] = pullMs / floorMs;
}
BENCHMARK(BM_PullAndApplyTenThousandRows)->Unit(benchmark::kMillisecond)->Iterations(5);

// The network half of the pull alone: ten pages read and parsed, nothing applied.
void BM_PullOnlyTenThousandRows(benchmark::State& state)
{
    if (!server().ok()) {
        state.SkipWithError(server().error().toUtf8().constData());
        return;
    }
    PullFixture& f = pullFixture();
    SupabaseRemote remote(*f.client);
    for (auto _ : state)
        benchmark::DoNotOptimize(QCoro::waitFor(remote.pullSince(std::nullopt)).size());
}
BENCHMARK(BM_PullOnlyTenThousandRows)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_BulkInsertFloor(benchmark::State& state)
{
    if (!server().ok()) {
        state.SkipWithError(server().error().toUtf8().constData());
        return;
    }
    const QList<Entry> entries = pulledEntries();
    for (auto _ : state)
        state.SetIterationTime(bulkInsertMs(entries) / 1000.0);
    state.counters["rows"] = double(entries.size());
}
BENCHMARK(BM_BulkInsertFloor)->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();

void BM_FirstPushOfTenThousandDirtyRows(benchmark::State& state)
{
    if (!server().ok()) {
        state.SkipWithError(server().error().toUtf8().constData());
        return;
    }
    for (auto _ : state) {
        state.PauseTiming();
        auto client = signedIn(freshEmail("push"));
        QTemporaryDir dir;
        std::unique_ptr<SqliteLocalStore> local =
            SqliteLocalStore::open(dir.filePath(QStringLiteral("mirovat.db")));
        LocalStore& store = *local;
        EntryRepository repository(std::move(local));
        store.atomically([&] {
            for (int i = 0; i < kRows; ++i)
                store.put(Entry(EntryFields{.id = QUuid::createUuid().toString(QUuid::WithoutBraces),
                                            .day = QDate(2026, 1, 1).addDays(i % 365),
                                            .title = QStringLiteral("Weekly meeting %1").arg(i),
                                            .memo = QStringLiteral("room 4"),
                                            .color = i % 6,
                                            .startMinute = 570,
                                            .endMinute = 630,
                                            .modifiedAt = UtcInstant::now()}),
                          true);
        });
        auto* engine = new SyncEngine(repository, std::make_unique<SupabaseRemote>(*client));
        state.ResumeTiming();
        // Push, then the pull that follows it in the same run.
        QCoro::waitFor(engine->syncNow());
        state.PauseTiming();
        if (engine->state() != SyncState::idle || !repository.unpushed().isEmpty())
            state.SkipWithError("the push failed");
        engine->dispose();
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_FirstPushOfTenThousandDirtyRows)->Unit(benchmark::kMillisecond)->Iterations(2);

// From an edit on PC A until PC B's store holds it: A's push (run at once; in use it waits for the
// 300 ms debounce on top), the server, the realtime change to B and B's apply.
void BM_RealtimeEditLatencyAToB(benchmark::State& state)
{
    if (!server().ok()) {
        state.SkipWithError(server().error().toUtf8().constData());
        return;
    }
    const QString email = freshEmail("latency");
    auto clientA = signedIn(email);
    auto clientB = signedIn(email);
    QTemporaryDir dirA, dirB;
    EntryRepository a(SqliteLocalStore::open(dirA.filePath(QStringLiteral("mirovat.db"))));
    EntryRepository b(SqliteLocalStore::open(dirB.filePath(QStringLiteral("mirovat.db"))));
    ManualClock clockA(QDateTime::currentMSecsSinceEpoch());
    auto* engineA = new SyncEngine(a, std::make_unique<SupabaseRemote>(*clientA), clockA);
    auto* engineB = new SyncEngine(b, std::make_unique<SupabaseRemote>(*clientB));
    QCoro::waitFor(engineA->start());
    QCoro::waitFor(engineB->start());
    // The channel of B must be joined before the first edit.
    if (!wait([&] {
            const auto channels = clientB->realtime().channels();
            return !channels.isEmpty() && channels.first()->status() == RealtimeChannel::Status::Subscribed;
        })) {
        state.SkipWithError("B's channel did not join");
        return;
    }
    Entry entry = a.create(QDate(2026, 12, 1), QStringLiteral("edit 0"));
    QCoro::waitFor(engineA->syncNow());
    wait([&] { return b.current(entry).has_value(); });
    std::vector<double> micros;
    for (auto _ : state) {
        for (int i = 1; i <= 200; ++i) {
            EntryFields f = a.current(entry)->fields();
            f.title = QStringLiteral("edit %1").arg(i);
            QElapsedTimer timer;
            timer.start();
            a.update(Entry(f));
            clockA.advance(SyncEngine::debounceMs);
            const QString want = f.title;
            if (!wait([&] {
                    const auto got = b.current(entry);
                    return got && got->title() == want;
                })) {
                state.SkipWithError("an edit did not arrive");
                return;
            }
            micros.push_back(double(timer.nsecsElapsed()) / 1000.0);
            wait([&] { return !engineA->running(); });
        }
    }
    std::sort(micros.begin(), micros.end());
    state.counters["median_us"] = micros[micros.size() / 2];
    state.counters["p99_us"] = micros[micros.size() * 99 / 100];
    engineA->dispose();
    engineB->dispose();
}
BENCHMARK(BM_RealtimeEditLatencyAToB)->Unit(benchmark::kMillisecond)->Iterations(1);

// The longest time the event loop went without serving a 5 ms timer while it runs: what a click
// or a key press would have waited. On a loaded machine much of such a gap is the thread waiting
// for a core; "busy" is the most processor time the thread itself used between two ticks.
class StallMeter
{
public:
    StallMeter()
    {
        _timer.setInterval(5);
        _timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&_timer, &QTimer::timeout, [this] { _tick(); });
        _clock.start();
        _lastCpu = threadCpuNs();
        _timer.start();
    }
    double longestMs() const { return double(_longestNs) / 1e6; }
    double busiestMs() const { return double(_busiestNs) / 1e6; }
    int over50ms() const { return _over50; }

private:
    static qint64 threadCpuNs()
    {
        timespec ts{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
        return qint64(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
    }
    void _tick()
    {
        const qint64 now = _clock.nsecsElapsed();
        const qint64 cpu = threadCpuNs();
        const qint64 gap = now - _last - 5'000'000;
        _longestNs = std::max(_longestNs, gap);
        _busiestNs = std::max(_busiestNs, cpu - _lastCpu);
        _over50 += gap > 50'000'000 ? 1 : 0;
        _last = now;
        _lastCpu = cpu;
    }
    QTimer _timer;
    QElapsedTimer _clock;
    qint64 _last = 0;
    qint64 _lastCpu = 0;
    qint64 _longestNs = 0;
    qint64 _busiestNs = 0;
    int _over50 = 0;
};

// The longest statement of a connection while it is watched (commits and checkpoints included):
// what the store itself held the event loop for, apart from the machine's own pauses.
class StatementMeter
{
public:
    explicit StatementMeter(SqliteDatabase& db) : _db(db.handle())
    {
        sqlite3_trace_v2(_db, SQLITE_TRACE_PROFILE, &StatementMeter::_profile, this);
    }
    ~StatementMeter() { sqlite3_trace_v2(_db, 0, nullptr, nullptr); }
    double longestMs() const { return double(_longestNs) / 1e6; }

private:
    static int _profile(unsigned, void* self, void*, void* ns)
    {
        auto* meter = static_cast<StatementMeter*>(self);
        meter->_longestNs = std::max(meter->_longestNs, qint64(*static_cast<sqlite3_int64*>(ns)));
        return 0;
    }
    sqlite3* _db;
    qint64 _longestNs = 0;
};

// One PC signed in to a fresh account with its realtime channel joined.
struct InflowPc
{
    std::unique_ptr<CloudClient> client = signedIn(freshEmail("inflow"));
    QTemporaryDir dir;
    std::unique_ptr<SqliteLocalStore> opened = SqliteLocalStore::open(dir.filePath(QStringLiteral("mirovat.db")));
    SqliteLocalStore* store = opened.get();
    EntryRepository repository{std::move(opened)};
    SyncEngine* engine = new SyncEngine(repository, std::make_unique<SupabaseRemote>(*client));

    bool joined()
    {
        QCoro::waitFor(engine->start());
        return wait([&] {
            const auto channels = client->realtime().channels();
            return !channels.isEmpty() && channels.first()->status() == RealtimeChannel::Status::Subscribed;
        });
    }
    SqliteDatabase& database() { return store->database(); }
    ~InflowPc()
    {
        engine->dispose();
        QCoreApplication::processEvents();
    }
};

QString inflowInsert(const QString& user, int from, int to)
{
    return QStringLiteral(
               "insert into public.entries (user_id, id, day, title, memo, modified_at) select "
               "'%1'::uuid, 'in-' || lpad(g::text, 5, '0'), date '2026-01-01' + (g %% 365), 'Weekly "
               "meeting ' || g, 'room 4', now() from generate_series(%2, %3) g")
        .arg(user)
        .arg(from)
        .arg(to)
        .replace(QStringLiteral("%%"), QStringLiteral("%"));
}

// 5 000 rows written on another PC arrive on this PC through realtime, measured two ways:
// - as that PC's push sends them, ten requests of 500 rows: from the first write until the last
//   row is in the store ("inflow_ms"). The server's own part is "writes_done_ms", when its last
//   write committed (measured on the writer's thread); "after_writes_ms" is what this PC took
//   beyond it. Here the server's commits set the pace, not the PC.
// - the same count committed in one server transaction: from that commit until the last row is
//   in the store ("burst_ms"); the server then only sends, and the PC's own speed shows.
// The yardstick is a fresh PC pulling the same 5 000 rows ("pull_ms"): "x_pull" = burst_ms /
// pull_ms, "x_pull_total" = inflow_ms / pull_ms. The stalls are the longest gaps of a 5 ms timer
// on the event loop, "busy_ms" the most processor time this thread used within one such gap (the
// rest of a gap is the thread waiting for a core); "idle_stall_ms" is the same meter with nothing
// to do, and "store_longest_ms" the longest single store statement (commit included) during the
// inflows, in SQLite's millisecond steps.
void BM_RealtimeInflowFiveThousandRows(benchmark::State& state)
{
    if (!server().ok()) {
        state.SkipWithError(server().error().toUtf8().constData());
        return;
    }
    constexpr int rows = 5000;
    const QString last = QStringLiteral("in-%1").arg(rows, 5, 10, QLatin1Char('0'));
    double inflowMs = 0, burstMs = 0, pullMs = 0, writeMs = 0, burstCommitMs = 0;
    double stallMs = 0, burstStallMs = 0, pullStallMs = 0, idleStallMs = 0, storeMs = 0;
    double busyMs = 0, burstBusyMs = 0, pullBusyMs = 0;
    int stallsOver50 = 0;
    for (auto _ : state) {
        state.PauseTiming();
        InflowPc trickle;
        InflowPc burst;
        if (!trickle.joined() || !burst.joined()) {
            state.SkipWithError("the channel did not join");
            return;
        }
        state.ResumeTiming();
        {
            StallMeter meter;
            StatementMeter statements(trickle.database());
            QElapsedTimer timer;
            timer.start();
            std::atomic<qint64> wroteNs{0};
            std::thread writer([&] {
                for (int from = 1; from <= rows; from += 500)
                    server().sql(inflowInsert(*trickle.client->userId(), from, from + 499));
                wroteNs = timer.nsecsElapsed();
            });
            // Rows arrive in the order they were written: the last one closes the inflow.
            const bool arrived = wait([&] { return trickle.store->get(last).has_value(); });
            inflowMs += double(timer.nsecsElapsed()) / 1e6;
            writer.join();
            writeMs += double(wroteNs.load()) / 1e6;
            stallMs = std::max(stallMs, meter.longestMs());
            busyMs = std::max(busyMs, meter.busiestMs());
            stallsOver50 += meter.over50ms();
            storeMs = std::max(storeMs, statements.longestMs());
            if (!arrived)
                state.SkipWithError("the rows did not all arrive");
        }
        {
            StallMeter meter;
            StatementMeter statements(burst.database());
            std::atomic<qint64> committedNs{-1};
            QElapsedTimer timer;
            timer.start();
            std::thread writer([&] {
                server().sql(inflowInsert(*burst.client->userId(), 1, rows));
                committedNs = timer.nsecsElapsed();
            });
            const bool arrived = wait([&] { return burst.store->get(last).has_value(); });
            const qint64 arrivedNs = timer.nsecsElapsed();
            writer.join();
            const bool committed = committedNs.load() >= 0;
            burstCommitMs += double(committedNs.load()) / 1e6;
            burstMs += double(arrivedNs - committedNs.load()) / 1e6;
            burstStallMs = std::max(burstStallMs, meter.longestMs());
            burstBusyMs = std::max(burstBusyMs, meter.busiestMs());
            stallsOver50 += meter.over50ms();
            storeMs = std::max(storeMs, statements.longestMs());
            if (!arrived || !committed)
                state.SkipWithError("the burst did not all arrive");
        }
        state.PauseTiming();
        for (InflowPc* pc : {&trickle, &burst}) {
            if (pc->repository.entriesBetween(QDate(2026, 1, 1), QDate(2027, 1, 1)).size() != rows)
                state.SkipWithError("the rows did not all arrive");
        }

        // The yardstick: a fresh PC pulls the same rows.
        QTemporaryDir freshDir;
        EntryRepository fresh(SqliteLocalStore::open(freshDir.filePath(QStringLiteral("mirovat.db"))));
        auto* puller = new SyncEngine(fresh, std::make_unique<SupabaseRemote>(*trickle.client));
        {
            StallMeter meter;
            QElapsedTimer pullTimer;
            pullTimer.start();
            QCoro::waitFor(puller->syncNow());
            pullMs += double(pullTimer.nsecsElapsed()) / 1e6;
            pullStallMs = std::max(pullStallMs, meter.longestMs());
            pullBusyMs = std::max(pullBusyMs, meter.busiestMs());
        }
        puller->dispose();
        QCoreApplication::processEvents();
        {
            // The same meter for a second with nothing to do.
            StallMeter meter;
            QDeadlineTimer idle(1000);
            while (!idle.hasExpired())
                QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
            idleStallMs = std::max(idleStallMs, meter.longestMs());
        }
        state.ResumeTiming();
    }
    const double n = double(state.iterations());
    state.counters["rows"] = rows;
    state.counters["inflow_ms"] = inflowMs / n;
    state.counters["writes_done_ms"] = writeMs / n;
    state.counters["after_writes_ms"] = (inflowMs - writeMs) / n;
    state.counters["burst_commit_ms"] = burstCommitMs / n;
    state.counters["burst_ms"] = burstMs / n;
    state.counters["pull_ms"] = pullMs / n;
    state.counters["x_pull"] = burstMs / pullMs;
    state.counters["x_pull_total"] = inflowMs / pullMs;
    state.counters["stall_ms"] = stallMs;
    state.counters["burst_stall_ms"] = burstStallMs;
    state.counters["stalls_over_50ms"] = double(stallsOver50) / n;
    state.counters["pull_stall_ms"] = pullStallMs;
    state.counters["idle_stall_ms"] = idleStallMs;
    state.counters["busy_ms"] = busyMs;
    state.counters["burst_busy_ms"] = burstBusyMs;
    state.counters["pull_busy_ms"] = pullBusyMs;
    state.counters["store_longest_ms"] = storeMs;
}
BENCHMARK(BM_RealtimeInflowFiveThousandRows)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
