/*
 * Gives each export test an EntryRepository over a store file in its own temporary directory. add
 * writes entries straight to the store, while exports read through the repository.
 */
#pragma once

#include "app/data/entry_repository.h"
#include "app/data/sqlite_local_store.h"
#include "common/uuid.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <memory>

namespace tivomer {

// A calendar in a real store file of its own, for an export to read.
class ExportFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        auto local = SqliteLocalStore::open(dir.filePath(QStringLiteral("mirovat.db")));
        // The raw pointer is taken before the move hands the store to the repository, so store is
        // valid only while repo lives.
        store = local.get();
        repo = std::make_unique<EntryRepository>(std::move(local), [] { return UtcInstant::now(); });
    }

    Entry add(const QString& title, const QDate& day, EntryFields more = {})
    {
        more.id = newUuid();
        more.title = title;
        more.day = day;
        more.modifiedAt = UtcInstant::now();
        const Entry e(std::move(more));
        store->put(e, false);
        return e;
    }

    QTemporaryDir dir;
    SqliteLocalStore* store = nullptr;
    std::unique_ptr<EntryRepository> repo;
};

} // namespace tivomer
