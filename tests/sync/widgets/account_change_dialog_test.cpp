// The dialog that asks what becomes of the rows another account left on this PC, over a real
// engine and the local cloud server, offscreen.
#include "app/data/entry_repository.h"
#include "app/data/sqlite_local_store.h"
#include "app/sync/supabase_remote.h"
#include "app/sync/sync_engine.h"
#include "app/ui/account_change/account_change_dialog.h"
#include "support/sync_support.h"
#include "tests/support/wait_until.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPushButton>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace tivomer;
using namespace tivomer::testing;

namespace {

int cloudCount(CloudClient& client)
{
    return int(QCoro::waitFor(client.select(QStringLiteral("entries"), QStringLiteral("select=id"))).size());
}

void click(AccountChangeDialog& dialog, const char* name)
{
    auto* button = dialog.findChild<QPushButton*>(QString::fromLatin1(name));
    ASSERT_NE(button, nullptr) << name;
    button->click();
}

} // namespace

TEST(AccountChangeDialog, SetsTheRowsAsideOrKeepsThemInThisAccount)
{
    ASSERT_TRUE(syncServer().ok()) << syncServer().error().toStdString();
    ManualClock clock(QDateTime::currentMSecsSinceEpoch());
    SignedIn a = signInClient(freshEmail("dialog-a"), clock);
    SignedIn b = signInClient(freshEmail("dialog-b"), clock);
    const DeskTheme& theme = DeskTheme::planner();

    QTemporaryDir dir;
    std::unique_ptr<SqliteLocalStore> local =
        SqliteLocalStore::open(dir.filePath(QStringLiteral("mirovat.db")));
    LocalStore& store = *local;
    EntryRepository repository(std::move(local));
    repository.setSyncOwner(a.client->userId());
    const Entry held = repository.create(QDate(2026, 12, 1), QStringLiteral("held for A"));
    auto* engine = new SyncEngine(repository, std::make_unique<SupabaseRemote>(*b.client), clock);
    QCoro::waitFor(engine->start());
    ASSERT_TRUE(engine->accountChange());
    {
        // No folder can be made for the copy: the dialog says so, stays open, and nothing changes.
        const QString blocked = dir.filePath(QStringLiteral("a file"));
        QFile file(blocked);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.close();
        AccountChangeDialog dialog(*engine, theme, blocked + QStringLiteral("/aside"));
        click(dialog, "account-change-aside");
        EXPECT_FALSE(dialog.error().isEmpty());
        EXPECT_NE(dialog.result(), QDialog::Accepted);
        EXPECT_TRUE(engine->accountChange());
        EXPECT_TRUE(store.get(held.id()).has_value());
    }
    {
        const QString folder = dir.filePath(QStringLiteral("aside"));
        AccountChangeDialog dialog(*engine, theme, folder);
        click(dialog, "account-change-aside");
        EXPECT_TRUE(dialog.error().isEmpty()) << dialog.error().toStdString();
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
        EXPECT_FALSE(engine->accountChange());
        const QStringList copies = QDir(folder).entryList({QStringLiteral("account-*.db")});
        ASSERT_EQ(copies.size(), 1);
        EXPECT_TRUE(
            SqliteLocalStore::open(QDir(folder).filePath(copies.first()))->get(held.id()).has_value());
        EXPECT_FALSE(store.get(held.id()).has_value());
    }
    ASSERT_TRUE(waitUntil([&] { return !engine->running(); }));
    EXPECT_EQ(cloudCount(*b.client), 0);
    engine->dispose();

    // Kept: the row goes up to this account.
    QTemporaryDir other;
    std::unique_ptr<SqliteLocalStore> secondLocal =
        SqliteLocalStore::open(other.filePath(QStringLiteral("mirovat.db")));
    LocalStore& secondStore = *secondLocal;
    EntryRepository second(std::move(secondLocal));
    second.setSyncOwner(a.client->userId());
    const Entry kept = second.create(QDate(2026, 12, 2), QStringLiteral("kept for B"));
    auto* keeping = new SyncEngine(second, std::make_unique<SupabaseRemote>(*b.client), clock);
    QCoro::waitFor(keeping->start());
    ASSERT_TRUE(keeping->accountChange());
    {
        AccountChangeDialog dialog(*keeping, theme, other.path());
        click(dialog, "account-change-keep");
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
    }
    ASSERT_TRUE(waitUntil([&] { return !keeping->running() && !secondStore.isDirty(kept.id()); }));
    EXPECT_EQ(cloudCount(*b.client), 1);
    EXPECT_EQ(second.syncOwner(), b.client->userId());
    keeping->dispose();
}

TEST(AccountChangeDialog, CopyNeverReplacesAFile)
{
    QTemporaryDir dir;
    const QDateTime at(QDate(2026, 12, 16), QTime(15, 30, 5));
    const QString first = AccountChangeDialog::asidePath(dir.path(), QStringLiteral("0a1b2c3d-4e5f"), at);
    EXPECT_EQ(QFileInfo(first).fileName(), QStringLiteral("account-0a1b2c3d-20261216-153005.db"));
    QFile made(first);
    ASSERT_TRUE(made.open(QIODevice::WriteOnly));
    made.close();
    EXPECT_EQ(
        QFileInfo(AccountChangeDialog::asidePath(dir.path(), QStringLiteral("0a1b2c3d-4e5f"), at)).fileName(),
        QStringLiteral("account-0a1b2c3d-20261216-153005-2.db"));
    EXPECT_EQ(QFileInfo(AccountChangeDialog::asidePath(dir.path(), QStringLiteral("../.."), at)).fileName(),
              QStringLiteral("account-unknown-20261216-153005.db"));
}
