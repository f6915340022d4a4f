// The memo program: the first sync of an account holding 50 000 memos into an empty store, and a
// push of 1 000 queued memos into a calendar store of 100 000 entries, with the time the push
// holds the calendar's write lock (the calendar's writes wait that long at most).
#include "app/data/sqlite_local_store.h"
#include "cloud_fixture.h"
#include "common/sqlite_database.h"
#include "memo/calendar_bridge.h"
#include "memo/cloud.h"
#include "memo/store.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QUuid>
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <atomic>
#include <thread>

using namespace brimlote;
using tivomer::testing::CloudServer;

namespace {

class MemoryVault final : public SessionVault
{
public:
    std::optional<QString> read() override { return value; }
    bool write(const QString& secret) override
    {
        value = secret;
        return true;
    }
    void remove() override { value.reset(); }
    std::optional<QString> value;
};

CloudServer& server()
{
    static CloudServer s;
    return s;
}

void BM_FirstSyncOf50000Memos(benchmark::State& state)
{
    if (!server().ok()) {
        state.SkipWithError(server().error().toStdString().c_str());
        return;
    }
    const QString email = QStringLiteral("bench-memo-") + QUuid::createUuid().toString(QUuid::Id128).left(10) +
                          QStringLiteral("@example.com");
    const tivomer::testing::Session who = server().signIn(email);
    const QString seeded = server().sql(QStringLiteral("insert into public.notes (user_id, id, text, color, modified_at) "
                                "select '%1', gen_random_uuid()::text, 'memo ' || g || E'\\nline two', g %% 6, now() "
                                "from generate_series(1, 50000) g")
                     .arg(who.userId)
                     .replace(QStringLiteral("%%"), QStringLiteral("%")));
    if (seeded.startsWith(QStringLiteral("ERROR"))) {
        state.SkipWithError(seeded.toStdString().c_str());
        return;
    }
    for (auto _ : state) {
        state.PauseTiming();
        QTemporaryDir dir;
        auto store = std::move(*Store::open(dir.filePath(QStringLiteral("data"))));
        MemoryVault vault;
        Cloud cloud(CloudConfig{server().baseUrl(), server().publishableKey()}, *store, vault);
        cloud.setSession(who.accessToken, who.refreshToken, 3600);
        state.ResumeTiming();
        const tivomer::Result<void> synced = cloud.syncOnce();
        state.PauseTiming();
        if (!synced)
            state.SkipWithError(synced.error().toStdString().c_str());
        auto db = tivomer::SqliteDatabase::open(dir.filePath(QStringLiteral("data/brimlote.db")),
                                                tivomer::SqliteDatabase::Mode::ReadOnly);
        auto count = db->prepare(QStringLiteral("SELECT count(*) FROM notes"));
        state.counters["memos"] = count.step() ? double(count.int64(0)) : -1;
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * 50000);
}
BENCHMARK(BM_FirstSyncOf50000Memos)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// The longest single hold of the calendar's write lock, measured from the calendar's side: a
// writer that tries to take the lock every millisecond records how long each wait lasted.
void BM_Push1000IntoCalendarOf100000(benchmark::State& state)
{
    QTemporaryDir dir;
    const QString calendarPath = dir.filePath(QStringLiteral("mirovat.db"));
    {
        auto calendar = tivomer::SqliteLocalStore::open(calendarPath);
        auto& db = calendar->database();
        tivomer::SqliteDatabase::Transaction t(db);
        auto insert = db.prepare(QStringLiteral(
            "INSERT INTO entries (id, day, title, memo, color, modified_at, deleted, dirty) VALUES (?, ?, ?, '', 0, "
            "'2026-01-01T00:00:00.000Z', 0, 0)"));
        for (int i = 0; i < 100000; ++i) {
            insert.reset();
            insert.bind(1, QStringLiteral("cal-%1").arg(i));
            insert.bind(2, QDate(2026, 1, 1).addDays(i % 365).toString(Qt::ISODate));
            insert.bind(3, QStringLiteral("entry %1").arg(i));
            insert.run();
        }
        t.commit();
    }
    auto store = std::move(*Store::open(dir.filePath(QStringLiteral("memo"))));
    CalendarBridge bridge(*store, calendarPath);
    double longestWaitMs = 0;
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        for (int i = 0; i < 1000; ++i) {
            Note n = store->create(QStringLiteral("memo-%1-%2").arg(round).arg(i), QStringLiteral("memo %1").arg(i),
                                   i % 6, QDate(2026, 2, 1).addDays(i % 60).toString(Qt::ISODate));
            store->enqueueCalendar(n.id);
        }
        ++round;
        std::atomic<bool> stop{false};
        std::thread probe([&] {
            auto other = tivomer::SqliteDatabase::open(calendarPath, tivomer::SqliteDatabase::Mode::ReadWrite);
            other->setBusyTimeout(10000);
            while (!stop) {
                QElapsedTimer waited;
                waited.start();
                other->exec(QStringLiteral("BEGIN IMMEDIATE"));
                const double ms = double(waited.nsecsElapsed()) / 1e6;
                other->exec(QStringLiteral("COMMIT"));
                longestWaitMs = std::max(longestWaitMs, ms);
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
        state.ResumeTiming();
        const bool pushed = bridge.pushCalendar();
        state.PauseTiming();
        stop = true;
        probe.join();
        if (!pushed)
            state.SkipWithError("the push kept its outbox");
        state.ResumeTiming();
    }
    state.counters["longest_calendar_wait_ms"] = longestWaitMs;
    state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_Push1000IntoCalendarOf100000)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
