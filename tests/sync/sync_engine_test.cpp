// The sync of own entries against the local cloud server: debounced pushes, one more pass for a
// write during a run, keyset pages, an unreadable row, an account switch, offline and retry on a
// test clock, a token expiring during a sync, and sign-out.
#include "app/app_services.h"
#include "app/data/entry_repository.h"
#include "app/data/sqlite_local_store.h"
#include "app/platform/preference_store.h"
#include "app/sync/cloud/realtime_client.h"
#include "app/platform/error_boundary.h"
#include "app/sync/supabase_remote.h"
#include "app/sync/sync_engine.h"
#include "app/theme/theme_controller.h"
#include "common/sqlite_database.h"
#include "support/sync_support.h"
#include "tests/support/wait_until.h"

#include <QDateTime>
#include <QSet>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace tivomer;
using namespace tivomer::testing;

namespace {

// One PC: a data folder with its database and preferences.
struct Pc
{
    QTemporaryDir dir;
    std::unique_ptr<SqliteLocalStore> opened =
        SqliteLocalStore::open(dir.filePath(QStringLiteral("mirovat.db")));
    // The repository's own store, kept to read beneath it.
    SqliteLocalStore* sqlite = opened.get();
    std::unique_ptr<EntryRepository> repository = std::make_unique<EntryRepository>(std::move(opened));
    PreferenceStore prefs{dir.filePath(QStringLiteral("preferences.json"))};
    LocalStore& store() { return *sqlite; }
};

// Counts the runs of an engine (each enters syncing).
struct RunCounter
{
    int runs = 0;
    explicit RunCounter(SyncEngine& engine)
    {
        QObject::connect(&engine, &SyncEngine::stateChanged, [this](SyncState s) {
            if (s == SyncState::syncing)
                ++runs;
        });
    }
};

bool settled(const SyncEngine& engine)
{
    return !engine.running() && engine.state() != SyncState::syncing;
}

int cloudCount(CloudClient& client)
{
    return int(QCoro::waitFor(client.select(QStringLiteral("entries"), QStringLiteral("select=id"))).size());
}

// Rows written straight into the cloud table for the user, in one transaction (so one stamp).
void insertCloudRows(const QString& userId, int count, const QString& prefix, const QString& day = "2026-12-01")
{
    syncServer().sql(QStringLiteral("insert into public.entries (user_id, id, day, title, modified_at) "
                                    "select '%1'::uuid, '%2' || lpad(g::text, 5, '0'), '%3'::date, 'row ' || g, "
                                    "'2026-12-01T00:00:00Z' from generate_series(1, %4) g")
                         .arg(userId, prefix, day)
                         .arg(count));
}

// Waits until the engine's realtime channel has joined.
bool channelJoined(CloudClient& client)
{
    return waitUntil([&] {
        const auto channels = client.realtime().channels();
        return !channels.isEmpty() && channels.first()->status() == RealtimeChannel::Status::Subscribed;
    });
}

// Rows of the account written as another PC pushes them: requests of 500 rows each.
void pushFromElsewhere(const QString& userId, int count, const QString& prefix)
{
    for (int from = 0; from < count; from += SupabaseRemote::upsertChunk)
        syncServer().sql(QStringLiteral("insert into public.entries (user_id, id, day, title, modified_at) "
                                        "select '%1'::uuid, '%2' || lpad(g::text, 5, '0'), '2026-12-01', 'row ' || g, "
                                        "'2026-12-01T00:00:00Z' from generate_series(%3, %4) g")
                             .arg(userId, prefix)
                             .arg(from + 1)
                             .arg(qMin(count, from + SupabaseRemote::upsertChunk)));
}

} // namespace

TEST(SyncEngine, BurstOfWritesIsOnePushAfterTheLastOne)
{
    ASSERT_TRUE(syncServer().ok()) << syncServer().error().toStdString();
    ManualClock clock(QDateTime::currentMSecsSinceEpoch());
    SignedIn s = signInClient(freshEmail("burst"), clock);
    Pc pc;
    auto* engine = new SyncEngine(*pc.repository, std::make_unique<SupabaseRemote>(*s.client), clock);
    RunCounter counter(*engine);
    QCoro::waitFor(engine->start());
    EXPECT_EQ(counter.runs, 1);
    EXPECT_EQ(engine->state(), SyncState::idle);

    for (int i = 0; i < 10; ++i) {
        pc.repository->create(QDate(2026, 12, 1 + i), QStringLiteral("entry %1").arg(i));
        clock.advance(100);
    }
    EXPECT_EQ(counter.runs, 1);
    clock.advance(SyncEngine::debounceMs - 100 - 1);
    EXPECT_EQ(counter.runs, 1);
    clock.advance(1);
    EXPECT_EQ(counter.runs, 2);
    ASSERT_TRUE(waitUntil([&] { return settled(*engine); }));
    EXPECT_EQ(engine->state(), SyncState::idle);
    EXPECT_EQ(cloudCount(*s.client), 10);
    EXPECT_TRUE(pc.store().dirtyEntries().isEmpty());
    EXPECT_TRUE(pc.store().cursor().has_value());

    // A write while the run waits for the cloud: it stays dirty, and the same run makes one more
    // pass that sends it, with no timer.
    pc.repository->create(QDate(2026, 12, 20), QStringLiteral("before"));
    guardedTask({}, QStringLiteral("sync"), engine->syncNow());
    ASSERT_TRUE(engine->running());
    const Entry during = pc.repository->create(QDate(2026, 12, 21), QStringLiteral("during"));
    guardedTask({}, QStringLiteral("sync"), engine->syncNow());
    ASSERT_TRUE(waitUntil([&] { return settled(*engine); }));
    // The run shows idle between its passes.
    EXPECT_EQ(counter.runs, 4);
    EXPECT_FALSE(pc.store().isDirty(during.id()));
    EXPECT_EQ(cloudCount(*s.client), 12);
    engine->dispose();
}

TEST(SyncEngine, PagesRowsThatShareOneStampExactlyOnce)
{
    SignedIn s = signInClient(freshEmail("pages"));
    insertCloudRows(*s.client->userId(), 2500, QStringLiteral("p"));
    SupabaseRemote remote(*s.client);
    const QList<QJsonObject> rows = QCoro::waitFor(remote.pullSince(std::nullopt));
    ASSERT_EQ(rows.size(), 2500);
    QSet<QString> ids;
    QSet<QString> stamps;
    for (const QJsonObject& r : rows) {
        ids.insert(r.value("id").toString());
        stamps.insert(r.value("server_updated_at").toString());
    }
    EXPECT_EQ(ids.size(), 2500);
    EXPECT_EQ(stamps.size(), 1); // every page boundary falls inside one stamp
    const auto cursor = SupabaseRemote::cursorOf(rows.last());
    ASSERT_TRUE(cursor);
    EXPECT_TRUE(QCoro::waitFor(remote.pullSince(cursor)).isEmpty());
    // Page by page as they arrive: the same rows in the same order.
    QList<qsizetype> pageSizes;
    QList<QJsonObject> paged;
    QCoro::waitFor(remote.pullPages(std::nullopt, [&](const QList<QJsonObject>& page) {
        pageSizes.append(page.size());
        paged.append(page);
    }));
    EXPECT_EQ(pageSizes, (QList<qsizetype>{1000, 1000, 500}));
    EXPECT_EQ(paged, rows);

    Pc pc;
    auto* engine = new SyncEngine(*pc.repository, std::make_unique<SupabaseRemote>(*s.client));
    // The screens hear of the whole pull once, and then find every row in place.
    QList<qsizetype> seen;
    QObject::connect(pc.repository.get(), &EntryRepository::changed, [&] {
        seen.append(pc.repository->entriesBetween(QDate(2026, 12, 1), QDate(2026, 12, 2)).size());
    });
    QCoro::waitFor(engine->syncNow());
    EXPECT_EQ(engine->state(), SyncState::idle);
    EXPECT_EQ(pc.store().cursor(), cursor);
    EXPECT_EQ(seen, QList<qsizetype>{2500});
    // Nothing new: no notification.
    QCoro::waitFor(engine->syncNow());
    EXPECT_EQ(seen.size(), 1);
    engine->dispose();
}

TEST(SyncEngine, UnreadableCloudRowIsSkippedAndLogged)
{
    SignedIn s = signInClient(freshEmail("unreadable"));
    // A day the calendar cannot hold, then a plain row that must still arrive.
    insertCloudRows(*s.client->userId(), 1, QStringLiteral("bad"), QStringLiteral("12000-01-01"));
    insertCloudRows(*s.client->userId(), 1, QStringLiteral("good"));
    Pc pc;
    auto* engine = new SyncEngine(*pc.repository, std::make_unique<SupabaseRemote>(*s.client));
    QCoro::waitFor(engine->syncNow());
    EXPECT_EQ(engine->state(), SyncState::idle);
    EXPECT_TRUE(pc.store().get(QStringLiteral("good00001")).has_value());
    EXPECT_FALSE(pc.store().get(QStringLiteral("bad00001")).has_value());
    EXPECT_TRUE(logContains(QStringLiteral("bad00001")));
    // The cursor is past both: the next pull reads nothing.
    EXPECT_TRUE(QCoro::waitFor(SupabaseRemote(*s.client).pullSince(pc.store().cursor())).isEmpty());

    // The same through realtime: the unreadable record is skipped within its batch, the rest applied.
    QCoro::waitFor(engine->start());
    ASSERT_TRUE(channelJoined(*s.client));
    insertCloudRows(*s.client->userId(), 1, QStringLiteral("livebad"), QStringLiteral("12000-01-01"));
    insertCloudRows(*s.client->userId(), 2, QStringLiteral("livegood"));
    ASSERT_TRUE(waitUntil([&] { return pc.store().get(QStringLiteral("livegood00002")).has_value(); }));
    EXPECT_TRUE(pc.store().get(QStringLiteral("livegood00001")).has_value());
    EXPECT_FALSE(pc.store().get(QStringLiteral("livebad00001")).has_value());
    EXPECT_TRUE(logContains(QStringLiteral("livebad00001")));
    EXPECT_EQ(engine->state(), SyncState::idle);
    engine->dispose();
}

TEST(SyncEngine, OfflineRetriesAfterFifteenSecondsOnTheTestClock)
{
    ManualClock clock(QDateTime::currentMSecsSinceEpoch());
    CloudClient client(CloudConfig{QStringLiteral("http://127.0.0.1:9"), QStringLiteral("sb_publishable_x")}, nullptr,
                       clock, nullptr, false);
    Pc pc;
    pc.repository->create(QDate(2026, 12, 1), QStringLiteral("kept"));
    auto* engine = new SyncEngine(*pc.repository, std::make_unique<SupabaseRemote>(client), clock);
    RunCounter counter(*engine);
    QCoro::waitFor(engine->syncNow());
    EXPECT_EQ(engine->state(), SyncState::offline);
    EXPECT_EQ(counter.runs, 1);
    clock.advance(SyncEngine::retryMs - 1);
    EXPECT_EQ(counter.runs, 1);
    clock.advance(1);
    EXPECT_EQ(counter.runs, 2);
    ASSERT_TRUE(waitUntil([&] { return settled(*engine); }));
    EXPECT_EQ(engine->state(), SyncState::offline);
    EXPECT_EQ(pc.store().dirtyEntries().size(), 1);
    engine->dispose();
}

TEST(SyncEngine, TokenExpiringDuringASyncIsRefreshedFirst)
{
    ManualClock clock(QDateTime::currentMSecsSinceEpoch());
    SignedIn s = signInClient(freshEmail("expiring"), clock);
    const QString before = s.client->session()->refreshToken;
    Pc pc;
    auto* engine = new SyncEngine(*pc.repository, std::make_unique<SupabaseRemote>(*s.client), clock);
    pc.repository->create(QDate(2026, 12, 1), QStringLiteral("late"));
    // Close to the expiry, past the refresh timer's moment: the request refreshes first.
    clock.advance(s.client->session()->expiresAt * 1000 - clock.nowMs() - 10'000);
    ASSERT_TRUE(waitUntil([&] { return settled(*engine); }));
    QCoro::waitFor(engine->syncNow());
    EXPECT_EQ(engine->state(), SyncState::idle);
    ASSERT_TRUE(s.client->session());
    EXPECT_NE(s.client->session()->refreshToken, before);
    rememberSecret(s.client->session()->accessToken);
    rememberSecret(s.client->session()->refreshToken);
    EXPECT_EQ(cloudCount(*s.client), 1);
    engine->dispose();
}

TEST(AppServices, StoredSessionSyncsAccountSwitchResetsTheCursorSignOutStops)
{
    Pc pc;
    ThemeController theme;
    SignedIn a = signInClient(freshEmail("switch-a"));
    insertCloudRows(*a.client->userId(), 3, QStringLiteral("a"));
    // The session from a last run, loaded before the services watch the account.
    CloudClient client(serverConfig(), a.secrets.get());
    QCoro::waitFor(client.loadSession());
    AppServices services({.repository = pc.repository.get(), .theme = &theme, .cloud = &client, .prefs = &pc.prefs});
    services.watchAccount();
    ASSERT_NE(services.sync(), nullptr);
    ASSERT_TRUE(waitUntil([&] { return pc.store().get(QStringLiteral("a00003")).has_value(); }));
    EXPECT_EQ(pc.prefs.getString(QStringLiteral("sync_user")), a.client->userId());
    ASSERT_TRUE(waitUntil([&] { return settled(*services.sync()); }));
    const auto cursorA = pc.store().cursor();
    ASSERT_TRUE(cursorA);

    // Out and in again with the same account: the cursor stays.
    QPointer<SyncEngine> first = services.sync();
    QCoro::waitFor(services.signOut());
    EXPECT_EQ(services.sync(), nullptr);
    ASSERT_TRUE(waitUntil([&] { return first.isNull(); }));
    // Signed out: a local write goes nowhere.
    const Entry offline = pc.repository->create(QDate(2026, 12, 2), QStringLiteral("while out"));
    EXPECT_TRUE(pc.store().isDirty(offline.id()));
    EXPECT_TRUE(client.realtime().channels().isEmpty());

    QCoro::waitFor(client.sendEmailCode(a.email));
    QCoro::waitFor(client.verifyEmailCode(a.email, syncServer().lastMail(a.email).value("code").toString()));
    rememberSecret(client.session()->accessToken);
    rememberSecret(client.session()->refreshToken);
    ASSERT_NE(services.sync(), nullptr);
    ASSERT_TRUE(waitUntil([&] { return !pc.store().isDirty(offline.id()); }));
    ASSERT_TRUE(waitUntil([&] { return settled(*services.sync()); }));
    EXPECT_NE(pc.store().cursor(), std::nullopt);

    // Another account: the rows here are A's, so nothing goes up to B and nothing of B's comes
    // until the person chooses. Kept in B, they all go up to it, and B's whole table is read.
    const QString emailB = freshEmail("switch-b");
    SignedIn b = signInClient(emailB);
    insertCloudRows(*b.client->userId(), 2, QStringLiteral("b"));
    QCoro::waitFor(services.signOut());
    QCoro::waitFor(client.sendEmailCode(emailB));
    QCoro::waitFor(client.verifyEmailCode(emailB, syncServer().lastMail(emailB).value("code").toString()));
    rememberSecret(client.session()->accessToken);
    rememberSecret(client.session()->refreshToken);
    ASSERT_NE(services.sync(), nullptr);
    ASSERT_TRUE(waitUntil([&] { return services.sync()->accountChange().has_value(); }));
    EXPECT_EQ(services.sync()->accountChange()->previousUser, a.client->userId());
    EXPECT_EQ(pc.prefs.getString(QStringLiteral("sync_user")), b.client->userId());
    EXPECT_FALSE(pc.store().get(QStringLiteral("b00002")).has_value());
    EXPECT_EQ(cloudCount(*b.client), 2);
    services.sync()->keepPreviousRows();
    ASSERT_TRUE(waitUntil([&] { return pc.store().get(QStringLiteral("b00002")).has_value(); }));
    EXPECT_TRUE(pc.store().get(QStringLiteral("a00001")).has_value());
    ASSERT_TRUE(waitUntil([&] { return settled(*services.sync()); }));
    EXPECT_EQ(cloudCount(*b.client), 6); // B's two, A's three and the line written while out
    EXPECT_EQ(pc.store().owner(), b.client->userId());
    QCoro::waitFor(services.stopSync());
}

// Rows written while signed out, then a sign-in as another user: they never go up under that
// user unasked, nor does the new user see the previous one's calendar. Set aside, every row is in
// the copy and the calendar starts with the new account's rows alone. Rows written before any
// sign-in are the first account's own.
TEST(SyncEngine, RowsOfAnotherAccountStayOutUntilThePersonChooses)
{
    ManualClock clock(QDateTime::currentMSecsSinceEpoch());
    SignedIn a = signInClient(freshEmail("owner-a"), clock);
    SignedIn b = signInClient(freshEmail("owner-b"), clock);
    insertCloudRows(*b.client->userId(), 1, QStringLiteral("bown"));
    Pc pc;
    const Entry first = pc.repository->create(QDate(2026, 12, 3), QStringLiteral("before any sign-in"));
    auto* engineA = new SyncEngine(*pc.repository, std::make_unique<SupabaseRemote>(*a.client), clock);
    QCoro::waitFor(engineA->start());
    EXPECT_FALSE(engineA->accountChange());
    EXPECT_EQ(engineA->state(), SyncState::idle);
    EXPECT_EQ(pc.store().owner(), a.client->userId());
    EXPECT_FALSE(pc.store().isDirty(first.id()));
    engineA->dispose();

    const Entry typed = pc.repository->create(QDate(2026, 12, 4), QStringLiteral("typed while signed out"));
    auto* engineB = new SyncEngine(*pc.repository, std::make_unique<SupabaseRemote>(*b.client), clock);
    int told = 0;
    QObject::connect(engineB, &SyncEngine::accountChanged, [&] { ++told; });
    QCoro::waitFor(engineB->start());
    EXPECT_EQ(told, 1);
    ASSERT_TRUE(engineB->accountChange());
    EXPECT_EQ(engineB->accountChange()->previousUser, a.client->userId());
    EXPECT_EQ(engineB->accountChange()->user, b.client->userId());
    // A write meanwhile sends nothing either.
    pc.repository->create(QDate(2026, 12, 5), QStringLiteral("while asking"));
    clock.advance(SyncEngine::debounceMs);
    QCoro::waitFor(engineB->syncNow());
    EXPECT_FALSE(engineB->running());
    EXPECT_EQ(cloudCount(*b.client), 1);
    EXPECT_TRUE(pc.store().isDirty(typed.id()));
    EXPECT_FALSE(pc.store().get(QStringLiteral("bown00001")).has_value());

    QTemporaryDir aside;
    const QString path = aside.filePath(QStringLiteral("set-aside.db"));
    engineB->setPreviousRowsAside(path);
    EXPECT_FALSE(engineB->accountChange());
    ASSERT_TRUE(waitUntil([&] { return pc.store().get(QStringLiteral("bown00001")).has_value() && settled(*engineB); }));
    EXPECT_EQ(engineB->state(), SyncState::idle);
    EXPECT_FALSE(pc.store().get(first.id()).has_value());
    EXPECT_FALSE(pc.store().get(typed.id()).has_value());
    EXPECT_EQ(pc.store().owner(), b.client->userId());
    EXPECT_EQ(cloudCount(*b.client), 1);
    {
        const auto copy = SqliteLocalStore::open(path);
        EXPECT_TRUE(copy->get(first.id()).has_value());
        ASSERT_TRUE(copy->get(typed.id()).has_value());
        EXPECT_TRUE(copy->isDirty(typed.id()));
        EXPECT_EQ(copy->search(QStringLiteral("while asking")).size(), 1);
    }
    engineB->dispose();

    // A store from before owners were kept that synced with some account: the account watch has
    // just dropped its cursor for another account, so whose rows they are is not known.
    Pc old;
    old.store().setCursor(QStringLiteral("2026-12-01T00:00:00Z|x"));
    old.repository->create(QDate(2026, 12, 6), QStringLiteral("from an older build"));
    auto* engineOld = new SyncEngine(*old.repository, std::make_unique<SupabaseRemote>(*b.client), clock);
    old.store().setCursor(std::nullopt);
    QCoro::waitFor(engineOld->start());
    ASSERT_TRUE(engineOld->accountChange());
    EXPECT_EQ(engineOld->accountChange()->previousUser, QString());
    EXPECT_EQ(cloudCount(*b.client), 1);
    engineOld->dispose();
}

// Thousands of rows written on another PC reach this one through realtime in a few batches: every
// row once, in a bounded number of transactions and notifications, not one per row.
TEST(SyncEngine, RealtimeInflowIsAppliedInBatches)
{
    ManualClock clock(QDateTime::currentMSecsSinceEpoch());
    SignedIn s = signInClient(freshEmail("inflow"), clock);
    Pc pc;
    auto* engine = new SyncEngine(*pc.repository, std::make_unique<SupabaseRemote>(*s.client), clock);
    QCoro::waitFor(engine->start());
    ASSERT_TRUE(channelJoined(*s.client));
    int notifications = 0;
    QObject::connect(pc.repository.get(), &EntryRepository::changed, [&] { ++notifications; });
    constexpr int rows = 3000;
    pushFromElsewhere(*s.client->userId(), rows, QStringLiteral("in"));
    const auto arrived = [&] { return pc.repository->entriesBetween(QDate(2026, 12, 1), QDate(2026, 12, 2)).size(); };
    ASSERT_TRUE(waitUntil([&] { return arrived() == rows; }, 60'000)) << arrived();
    // Nothing more comes once the socket has nothing left to say.
    ASSERT_TRUE(waitUntil([&] { return settled(*engine); }));
    QCoreApplication::processEvents();
    EXPECT_EQ(arrived(), rows);
    for (const QString& id : {QStringLiteral("in00001"), QStringLiteral("in01500"), QStringLiteral("in03000")}) {
        const auto e = pc.store().get(id);
        ASSERT_TRUE(e) << id.toStdString();
        EXPECT_FALSE(pc.store().isDirty(id));
    }
    EXPECT_GE(notifications, rows / int(SyncEngine::realtimeMaxBatchRows));
    EXPECT_LE(notifications, rows / 20) << "one notification per row or nearly";
    EXPECT_EQ(engine->state(), SyncState::idle);
    engine->dispose();
}

// A turn of the event loop applies as many realtime rows as fit in its time, judged by what the
// rows before cost: when rows become dearer half-way (a slow disk, a busy machine), one turn runs
// long and the next of the same rows fits again; it never falls back to a row per turn. The rows'
// cost is played on the test clock by a listener of the repository, which runs inside each apply.
TEST(SyncEngine, RealtimeBatchesFitTheTimeOfOneTurn)
{
    ManualClock clock(QDateTime::currentMSecsSinceEpoch());
    SignedIn s = signInClient(freshEmail("budget"), clock);
    Pc pc;
    auto* engine = new SyncEngine(*pc.repository, std::make_unique<SupabaseRemote>(*s.client), clock);
    QCoro::waitFor(engine->start());
    ASSERT_TRUE(channelJoined(*s.client));
    constexpr int rows = 3000;
    constexpr int dearFrom = 1500; // rows up to here cost 0.1 ms each, later ones 0.5 ms
    SqliteDatabase& db = static_cast<SqliteLocalStore&>(pc.store()).database();
    struct Batch
    {
        int rows;
        qint64 ms;
        bool straddles; // cheap and dear rows in one batch
    };
    QList<Batch> batches;
    int applied = 0;
    int tenths = 0; // cost not yet played on the clock, in tenths of a millisecond
    QObject::connect(pc.repository.get(), &EntryRepository::changed, [&] {
        auto count = db.prepare(QStringLiteral("SELECT count(*) FROM entries"));
        if (!count.step())
            return;
        const int now = int(count.int64(0));
        const int cheap = qMax(0, qMin(now, dearFrom) - applied);
        const int dear = now - applied - cheap;
        tenths += cheap + 5 * dear;
        batches.append({now - applied, tenths / 10, cheap > 0 && dear > 0});
        clock.advance(tenths / 10);
        tenths %= 10;
        applied = now;
    });
    // The main thread is held while the rows are written, so most of them wait on the socket and
    // the first turns meet a backlog.
    pushFromElsewhere(*s.client->userId(), rows, QStringLiteral("in"));
    ASSERT_TRUE(waitUntil([&] { return applied == rows; }, 60'000)) << applied;
    ASSERT_GE(batches.size(), 2);
    for (qsizetype i = 1; i < batches.size(); ++i) {
        const Batch& before = batches.at(i - 1);
        const Batch& b = batches.at(i);
        EXPECT_LE(b.rows, SyncEngine::realtimeMaxBatchRows);
        // A batch of rows of one cost that ran long sizes the next one right.
        if (before.ms > SyncEngine::realtimeTurnBudgetMs && !before.straddles && !b.straddles) {
            EXPECT_LE(b.ms, SyncEngine::realtimeTurnBudgetMs)
                << "batch " << i << " of " << b.rows << " rows after one of " << before.rows;
        }
    }
    EXPECT_LE(batches.size(), rows / int(SyncEngine::realtimeMinBatchRows) + 2);
    for (const QString& id :
         {QStringLiteral("in00001"), QStringLiteral("in01500"), QStringLiteral("in03000")})
        EXPECT_TRUE(pc.store().get(id)) << id.toStdString();
    engine->dispose();
}

// The store fails while a change from the cloud is applied inside the web socket's handler: the
// program lives, the failure shows as offline, and the retry's pull brings the rows after all.
TEST(SyncEngine, StoreFailureInARealtimeChangeIsRetriedByThePull)
{
    ManualClock clock(QDateTime::currentMSecsSinceEpoch());
    SignedIn s = signInClient(freshEmail("locked"), clock);
    Pc pc;
    auto* engine = new SyncEngine(*pc.repository, std::make_unique<SupabaseRemote>(*s.client), clock);
    QCoro::waitFor(engine->start());
    ASSERT_TRUE(channelJoined(*s.client));
    ASSERT_EQ(engine->state(), SyncState::idle);
    {
        // Another program holds the store's write lock longer than the store waits for it.
        auto other = SqliteDatabase::open(pc.dir.filePath(QStringLiteral("mirovat.db")));
        other->exec(QStringLiteral("BEGIN EXCLUSIVE"));
        pushFromElsewhere(*s.client->userId(), 3, QStringLiteral("late"));
        ASSERT_TRUE(waitUntil([&] { return engine->state() == SyncState::offline; }, 60'000));
        EXPECT_TRUE(logContains(QStringLiteral("sync: applying changes from the cloud")));
        other->exec(QStringLiteral("COMMIT"));
    }
    EXPECT_FALSE(pc.store().get(QStringLiteral("late00001")));
    clock.advance(SyncEngine::retryMs);
    ASSERT_TRUE(waitUntil([&] { return settled(*engine) && engine->state() == SyncState::idle; }));
    for (const QString& id : {QStringLiteral("late00001"), QStringLiteral("late00002"), QStringLiteral("late00003")})
        EXPECT_TRUE(pc.store().get(id)) << id.toStdString();
    engine->dispose();
}
