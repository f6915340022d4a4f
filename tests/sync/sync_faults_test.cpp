// The cloud server dies in the middle of a push and comes back: nothing written on this PC is lost,
// and what was not confirmed goes out on the retry.
#include "app/data/entry_repository.h"
#include "app/data/sqlite_local_store.h"
#include "app/platform/error_boundary.h"
#include "app/sync/supabase_remote.h"
#include "app/sync/sync_engine.h"
#include "support/sync_support.h"
#include "tests/support/wait_until.h"

#include <QDateTime>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace tivomer;
using namespace tivomer::testing;

// Queues 1200 local entries, kills the local server while the engine is pushing them, and expects
// the engine to go offline with rows still waiting. The server is then restarted and the manual
// clock moved on so that the retry falls due. At the end the queue must be empty and the cloud
// must hold exactly 1200 rows, so neither a lost nor a doubled entry would pass.
TEST(SyncFaults, ServerKilledMidPushLosesNoLocalEdit)
{
    ManualClock clock(QDateTime::currentMSecsSinceEpoch());
    SignedIn s = signInClient(freshEmail("killed"), clock);
    ASSERT_TRUE(s.client->session());
    QTemporaryDir dir;
    EntryRepository repository(SqliteLocalStore::open(dir.filePath(QStringLiteral("mirovat.db"))));
    auto* engine = new SyncEngine(repository, std::make_unique<SupabaseRemote>(*s.client), clock);
    constexpr int rows = 1200; // three requests
    repository.atomically([&] {
        for (int i = 0; i < rows; ++i)
            repository.create(QDate(2026, 12, 1).addDays(i % 28), QStringLiteral("edit %1").arg(i));
    });
    guardedTask({}, QStringLiteral("sync"), engine->syncNow());
    ASSERT_TRUE(engine->running());
    ASSERT_TRUE(syncServer().killServer());
    ASSERT_TRUE(waitUntil([&] { return !engine->running(); }));
    EXPECT_EQ(engine->state(), SyncState::offline);
    // With nothing left here the kill would have come after the push, and the retry below would
    // prove nothing.
    EXPECT_GT(repository.unpushed().size(), 0);

    ASSERT_TRUE(syncServer().restartServer()) << syncServer().error().toStdString();
    ASSERT_EQ(syncServer().request("GET", QStringLiteral("/auth/v1/health")).status, 200);
    // The engine was given this manual clock, so the test moves it by the retry delay instead of
    // waiting for real time.
    clock.advance(SyncEngine::retryMs);
    ASSERT_TRUE(waitUntil([&] { return !engine->running() && engine->state() == SyncState::idle; }));
    EXPECT_TRUE(repository.unpushed().isEmpty());
    const QString count = syncServer().sql(
        QStringLiteral("select count(*) from public.entries where user_id = '%1'").arg(*s.client->userId()));
    EXPECT_EQ(count, QString::number(rows));
    EXPECT_EQ(repository.search(QStringLiteral("edit ")).size(), 100); // the search's own cap
    engine->dispose();
}
