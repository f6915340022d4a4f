#pragma once
// A repository over a real database file in a temporary folder, with a team calendar, a linked
// calendar and a feed attached in the start-up's order, and a clock the test moves by hand.

#include "app/data/entry_repository.h"
#include "app/data/sqlite_local_store.h"
#include "common/uuid.h"
#include "support/fake_feed_source.h"
#include "support/fake_linked_calendar.h"
#include "support/fake_team_calendar.h"
#include "tests/support/qt_printers.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace tivomer {

inline void PrintTo(const Entry& e, std::ostream* os)
{
    *os << "Entry(" << e.id().toStdString() << ' ' << dayKey(e.day()).toStdString() << " \""
        << e.title().toStdString() << "\" " << e.modifiedAt().toText().toStdString()
        << (e.deleted() ? " deleted" : "") << ')';
}

class RepositoryTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        auto local = SqliteLocalStore::open(dir.filePath(QStringLiteral("mirovat.db")));
        sqlite = local.get();
        repo = std::make_unique<EntryRepository>(std::move(local), [this] { return now; });
        teams.clock = [this] { return now; };
        teams.addTeam({.id = QStringLiteral("t1"), .name = QStringLiteral("가족"), .color = 4});
        teams.addTeam({.id = QStringLiteral("t2"),
                       .name = QStringLiteral("동호회"),
                       .color = 1,
                       .role = TeamRole::read});
        linked.addList({.address = QStringLiteral("https://dav.test/work/"),
                        .name = QStringLiteral("업무"),
                        .color = 2});
        linked.addList({.address = QStringLiteral("gtasks:L1"), .name = QStringLiteral("할 일")});
        repo->attachRemote(&teams);
        repo->attachRemote(&linked);
        repo->attachExternal(
            &feed, [this](const QDate& from, const QDate& to) { return feed.entriesBetween(from, to); });
        QObject::connect(repo.get(), &EntryRepository::changed, repo.get(), [this] { ++notifications; });
        repo->onLocalWrite = [this] { ++localWrites; };
    }

    // A local row written straight into the file, as an earlier run or the memo program left it.
    Entry stored(const QString& title, const QDate& day, EntryFields more = {}, bool dirty = false)
    {
        more.id = more.id.isEmpty() ? newUuid() : more.id;
        more.title = title;
        more.day = day;
        if (more.modifiedAt == UtcInstant())
            more.modifiedAt = now.addSecs(-3600);
        const Entry e(std::move(more));
        sqlite->put(e, dirty);
        return e;
    }

    Entry teamEntry(const QString& title, const QDate& day, EntryFields more = {})
    {
        more.id = more.id.isEmpty() ? QStringLiteral("team:t1:") + newUuid() : more.id;
        more.title = title;
        more.day = day;
        more.modifiedAt = now.addSecs(-3600);
        const Entry e(std::move(more));
        teams.put(e);
        return *teams.find(e);
    }

    Entry linkedEntry(const QString& title, const QDate& day, EntryFields more = {})
    {
        more.id = QStringLiteral("cal:https://dav.test/work/") + newUuid() + QStringLiteral(".ics");
        more.title = title;
        more.day = day;
        more.modifiedAt = FakeLinkedCalendar::linkedStamp();
        const Entry e(std::move(more));
        linked.put(e, QStringLiteral("https://dav.test/work/"));
        return e;
    }

    QDate today() const { return dateOnly(now); }

    static QStringList titles(const QList<Entry>& list)
    {
        QStringList out;
        for (const Entry& e : list)
            out << e.title();
        return out;
    }

    QTemporaryDir dir;
    UtcInstant now = *UtcInstant::fromText(u"2025-03-07T08:00:00Z");
    FakeTeamCalendar teams;
    FakeLinkedCalendar linked;
    FakeFeedSource feed{QStringLiteral("f1"), QStringLiteral("공휴일"), 3};
    SqliteLocalStore* sqlite = nullptr;
    std::unique_ptr<EntryRepository> repo;
    int notifications = 0;
    int localWrites = 0;
};

} // namespace tivomer
