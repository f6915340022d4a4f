#pragma once
// A repository over a real database file in a temporary folder, for the screens' tests.

#include "app/data/entry_repository.h"
#include "app/data/sqlite_local_store.h"
#include "common/uuid.h"
#include "tests/support/qt_printers.h"
#include "tests/support/wait_until.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace tivomer::testing {

// Runs the posted work of this turn (a coalesced rebuild) without waiting for time to pass.
inline void drainPosted()
{
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents);
}

class StoreFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        auto local = SqliteLocalStore::open(dir.filePath(QStringLiteral("mirovat.db")));
        store = local.get();
        repo = std::make_unique<EntryRepository>(std::move(local), [this] { return now; });
    }

    Entry add(const QString& title, const QDate& day, EntryFields more = {})
    {
        more.id = more.id.isEmpty() ? newUuid() : more.id;
        more.title = title;
        more.day = day;
        if (more.modifiedAt == UtcInstant())
            more.modifiedAt = now.addSecs(-3600);
        const Entry e(std::move(more));
        store->put(e, false);
        return e;
    }

    QTemporaryDir dir;
    UtcInstant now = UtcInstant::fromText(QStringLiteral("2025-10-14T03:00:00.000Z")).value();
    // The repository's own store, for what a test writes or reads beneath it.
    LocalStore* store = nullptr;
    std::unique_ptr<EntryRepository> repo;
};

} // namespace tivomer::testing
