/*
 * Checks that memos with a day and calendar entries follow each other across two separate
 * databases. Saving such a memo puts it in the store's calendar outbox, and pushCalendar writes
 * the outbox into the calendar's file. In the other direction, readCalendar fetches entries and
 * applyCalendar carries newer ones into the memos that are open. The later modification time wins,
 * and an outbox row stays until its push has been settled. Most tests call these steps by hand,
 * while the last one leaves them to MemoHost's timers.
 */
#include "recording_views.h"

#include "app/data/sqlite_local_store.h"
#include "common/sqlite_database.h"
#include "memo/calendar_bridge.h"
#include "memo/memo_host.h"
#include "memo/memo_log.h"
#include "memo/store.h"
#include "tests/support/wait_until.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>

using namespace brimlote;
using tivomer::Entry;
using tivomer::EntryFields;
using tivomer::SqliteLocalStore;
using tivomer::UtcInstant;

namespace {

// The memo program's store and the calendar's real store on one file, in a folder whose name
// would mean something else in an SQLite URI.
struct BridgeFixture : ::testing::Test
{
    // Members are destroyed from the bottom up: the bridge goes before the store it refers to, and
    // the folder goes last.
    QTemporaryDir dir;
    std::unique_ptr<Store> store;
    std::unique_ptr<SqliteLocalStore> calendar;
    std::unique_ptr<CalendarBridge> bridge;
    RecordingViews views;

    // Read as a URI, this path would end at the question mark, open read-only and turn %41 into
    // "A". The pushes in these tests succeed only if it is taken literally.
    QString calendarPath() const { return dir.filePath(QStringLiteral("cal?mode=ro#x%41/mirovat.db")); }

    void SetUp() override
    {
        auto opened = Store::open(dir.filePath(QStringLiteral("memo")));
        ASSERT_TRUE(opened.ok());
        store = std::move(*opened);
        // SQLite creates a missing database file but not the folder around it.
        QDir().mkpath(QFileInfo(calendarPath()).absolutePath());
        // The calendar's own store creates the database. The bridge does not, so without this line
        // a push would find no calendar.
        calendar = SqliteLocalStore::open(calendarPath());
        bridge = std::make_unique<CalendarBridge>(*store, calendarPath());
        setLogFolder(store->folder());
    }

    // Gives empty text while there is no log yet, so a test can poll it from the start.
    QString logText() const
    {
        QFile f(QDir(store->folder()).filePath(QStringLiteral("log.txt")));
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }

    // Makes a memo that the next pushCalendar will send. The default day is the one
    // DatedMemosBecomeDirtyCalendarEntries expects in the entry.
    Note dated(const QString& text, int color, const QString& day = QStringLiteral("2026-04-10"))
    {
        Note n = store->create({}, text, color, day);
        store->save(n, true);
        return n;
    }
};

} // namespace

TEST(MemoEntryRow, TitleIsTheFirstLineWithText)
{
    Note n{QStringLiteral("i"), QStringLiteral("   \n  word  \r\nmore text\n\n"), -1, QStringLiteral("2026-01-01"),
           parseTime(u"2026-01-01T00:00:00Z"), false};
    EntryRow r = entryRowFor(n);
    // The blank first line is skipped, and the title loses its spaces and the carriage return.
    // What follows becomes the memo text, without the line breaks at its end.
    EXPECT_EQ(r.title, QStringLiteral("word"));
    EXPECT_EQ(r.memo, QStringLiteral("more text"));
    // -1 means no colour in a memo. The calendar row has no such value and gets 0.
    EXPECT_EQ(r.color, 0);
    EXPECT_FALSE(r.deleted);
    EXPECT_EQ(r.modifiedAt, QStringLiteral("2026-01-01T00:00:00.000000Z"));
    n.text = QStringLiteral(" \n\t");
    n.day.clear();
    r = entryRowFor(n);
    // Text of nothing but white space gives an empty title, and a memo without a day becomes a
    // deleted row.
    EXPECT_EQ(r.title, QString());
    EXPECT_EQ(r.memo, QString());
    EXPECT_TRUE(r.deleted);
}

TEST_F(BridgeFixture, DatedMemosBecomeDirtyCalendarEntries)
{
    const Note n = dated(QStringLiteral("회의\n준비물"), -1);
    const Note undated = store->create({}, QStringLiteral("no day"), 2, {});
    // Queued by hand to cover an outbox row whose memo has no day and no calendar entry: the push
    // drops it and creates nothing.
    store->enqueueCalendar(undated.id);
    ASSERT_TRUE(bridge->pushCalendar());
    EXPECT_TRUE(store->calendarOutbox().isEmpty());

    const std::optional<Entry> e = calendar->get(n.id);
    ASSERT_TRUE(e.has_value());
    EXPECT_EQ(e->day(), QDate(2026, 4, 10));
    EXPECT_EQ(e->title(), QStringLiteral("회의"));
    EXPECT_EQ(e->memo(), QStringLiteral("준비물"));
    EXPECT_EQ(e->color(), 0);
    EXPECT_FALSE(e->startMinute().has_value());
    // Dirty marks the entry as not yet sent, so the calendar's own sync will pick it up.
    EXPECT_TRUE(calendar->isDirty(n.id));
    EXPECT_FALSE(calendar->get(undated.id).has_value());

    // The calendar gives it a time and marks it sent; the memo's next edit keeps the time.
    calendar->put(Entry(EntryFields{.id = n.id, .day = e->day(), .title = e->title(), .memo = e->memo(),
                                    .startMinute = 600, .modifiedAt = e->modifiedAt()}),
                  false);
    Note edit = *store->get(n.id);
    edit.text = QStringLiteral("회의 변경");
    store->save(edit, true);
    ASSERT_TRUE(bridge->pushCalendar());
    EXPECT_EQ(calendar->get(n.id)->title(), QStringLiteral("회의 변경"));
    // 600 minutes is 10:00. A memo has no time of day, so the push must take this value from the
    // existing entry and not overwrite it with nothing.
    EXPECT_EQ(calendar->get(n.id)->startMinute(), 600);
    EXPECT_TRUE(calendar->isDirty(n.id));

    // Removing the day deletes the entry on its old day.
    edit.day.clear();
    store->save(edit, true);
    ASSERT_TRUE(bridge->pushCalendar());
    // The entry stays as a row marked deleted. The memo no longer knows its old day, so 10 April
    // has to come from the calendar.
    EXPECT_TRUE(calendar->get(n.id)->deleted());
    EXPECT_EQ(calendar->get(n.id)->day(), QDate(2026, 4, 10));
}

TEST_F(BridgeFixture, NewerCalendarVersionIsKeptAndLeavesTheOutbox)
{
    const Note n = dated(QStringLiteral("memo"), 1);
    calendar->put(Entry(EntryFields{.id = n.id, .day = QDate(2026, 4, 11), .title = QStringLiteral("calendar's"),
                                    .modifiedAt = n.modifiedAt.addSecs(5)}),
                  false);
    ASSERT_TRUE(bridge->pushCalendar());
    EXPECT_EQ(calendar->get(n.id)->title(), QStringLiteral("calendar's"));
    // The push writes nothing, because the entry is five seconds newer. The row still leaves the
    // outbox, or it would be tried again at each push.
    EXPECT_TRUE(store->calendarOutbox().isEmpty());
}

TEST_F(BridgeFixture, NoCalendarDatabaseClearsTheOutbox)
{
    CalendarBridge nowhere(*store, dir.filePath(QStringLiteral("none/mirovat.db")));
    dated(QStringLiteral("x"), 1);
    // A missing calendar counts as success: there is nobody to send to, so the outbox is emptied
    // rather than left to grow, and no database file is created.
    ASSERT_TRUE(nowhere.pushCalendar());
    EXPECT_TRUE(store->calendarOutbox().isEmpty());
    EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("none/mirovat.db"))));
}

TEST_F(BridgeFixture, LockedCalendarKeepsTheOutbox)
{
    const Note n = dated(QStringLiteral("waits"), 2);
    {
        // A second connection holds the lock. Its block ends before the retry, so the connection
        // is closed by then.
        auto holder = tivomer::SqliteDatabase::open(calendarPath(), tivomer::SqliteDatabase::Mode::ReadWrite);
        holder->exec(QStringLiteral("BEGIN EXCLUSIVE"));
        // Unlike a missing calendar, a locked one is a failure that passes, so the row has to
        // survive for the next push.
        EXPECT_FALSE(bridge->pushCalendar()); // after the busy time-out
        EXPECT_EQ(store->calendarOutbox().size(), 1);
        holder->exec(QStringLiteral("ROLLBACK"));
    }
    ASSERT_TRUE(bridge->pushCalendar());
    EXPECT_TRUE(store->calendarOutbox().isEmpty());
    EXPECT_EQ(calendar->get(n.id)->title(), QStringLiteral("waits"));
}

TEST_F(BridgeFixture, CalendarEditsReachOpenMemos)
{
    const Note plain = dated(QStringLiteral("plain\nbody"), -1);
    const Note closed = dated(QStringLiteral("closed"), 1);
    const Note dropped = dated(QStringLiteral("dropped"), 1);
    const Note moved = dated(QStringLiteral("moved"), 3);
    ASSERT_TRUE(bridge->pushCalendar());
    views.open = {plain.id, dropped.id, moved.id};
    // The first call reports the push above. The second finds nothing written since and returns
    // false.
    EXPECT_TRUE(bridge->calendarChanged());
    EXPECT_FALSE(bridge->calendarChanged());

    // Changes an entry as the calendar would. The added second makes it newer than the memo, which
    // it must be to win.
    auto edit = [&](const QString& id, auto&& change) {
        EntryFields f = calendar->get(id)->fields();
        change(f);
        f.modifiedAt = f.modifiedAt.addSecs(1);
        calendar->put(Entry(f), true);
    };
    edit(plain.id, [](EntryFields& f) { f.title = QStringLiteral("renamed"); });
    edit(closed.id, [](EntryFields& f) { f.title = QStringLiteral("never seen"); });
    edit(dropped.id, [](EntryFields& f) { f.deleted = true; });
    // 540 minutes is 9:00. A memo cannot hold a time, so this entry is newer but changes nothing
    // in its memo.
    edit(moved.id, [](EntryFields& f) { f.startMinute = 540; });

    const QStringList ids{plain.id, closed.id, dropped.id, moved.id};
    int changes = 0;
    // Only the renamed and the dropped memo are taken: one of the others is not open, and the
    // other has no visible change. The callback runs once for each memo taken.
    QStringList taken = bridge->applyCalendar(bridge->readCalendar(ids), views, [&] { ++changes; });
    taken.sort();
    QStringList expected{plain.id, dropped.id};
    expected.sort();
    EXPECT_EQ(taken, expected);
    EXPECT_EQ(changes, 2);
    // The calendar's title replaces the first line and the body stays below it.
    EXPECT_EQ(store->get(plain.id)->text, QStringLiteral("renamed\nbody"));
    // The memo went out as colour 0. Getting 0 back must not give it a colour, whereas the 2 set
    // further down is a real change.
    EXPECT_EQ(store->get(plain.id)->color, -1); // without colour stays so
    EXPECT_TRUE(store->isDirty(plain.id));
    // A change that came from the calendar is not queued for it again, or the two sides would keep
    // sending it back and forth. The memo is still dirty for its own sync.
    EXPECT_TRUE(store->calendarOutbox().isEmpty());
    EXPECT_EQ(store->get(closed.id)->text, QStringLiteral("closed"));
    // Deleting the entry only takes the day away, and the memo keeps its text.
    EXPECT_EQ(store->get(dropped.id)->day, QString());
    EXPECT_EQ(store->get(dropped.id)->text, QStringLiteral("dropped"));
    EXPECT_EQ(store->get(moved.id)->text, QStringLiteral("moved"));

    edit(plain.id, [](EntryFields& f) { f.color = 2; });
    // An empty callback is allowed.
    bridge->applyCalendar(bridge->readCalendar(ids), views, {});
    EXPECT_EQ(store->get(plain.id)->color, 2);
    EXPECT_EQ(views.reloaded.count(plain.id), 2);
}

// The calendar writes its own entries through its store while the memo program saves and pushes
// memos: every row of both ends up in the file.
TEST_F(BridgeFixture, BothWritingAtOnceLoseNothing)
{
    // With 20 memos and 30 rounds, the first ten memos are edited twice, so a push can meet an
    // entry that it wrote before.
    constexpr int rounds = 30;
    std::atomic<bool> memoDone{false};
    std::atomic<int> calendarFailures{0};
    QStringList memoIds;
    for (int i = 0; i < 20; ++i)
        memoIds.append(dated(QStringLiteral("memo %1").arg(i), i % 6).id);

    const QString path = calendarPath();
    // The thread opens a store of its own, so two connections compete for the file.
    std::unique_ptr<QThread> calendarSide(QThread::create([&] {
        auto own = SqliteLocalStore::open(path);
        // Runs as long as the memo side does, but for at least 30 entries, which the last loop of
        // the test looks for. The check at the end stops it after entry 301 if the other side is
        // slow.
        for (int i = 0; !memoDone || i < rounds; ++i) {
            try {
                own->put(Entry(EntryFields{.id = QStringLiteral("cal-%1").arg(i), .day = QDate(2026, 5, 1),
                                           .title = QStringLiteral("c%1").arg(i), .modifiedAt = UtcInstant::now()}),
                         true);
            } catch (const tivomer::SqliteError&) {
                // Counted here and checked later, because an exception that left the thread's
                // function would end the program.
                ++calendarFailures;
            }
            if (i > 10 * rounds)
                break;
        }
    }));
    calendarSide->start();
    for (int r = 0; r < rounds; ++r) {
        Note n = *store->get(memoIds[r % memoIds.size()]);
        n.text = QStringLiteral("memo %1 round %2").arg(r % memoIds.size()).arg(r);
        store->save(n, true);
        (void)bridge->pushCalendar();
    }
    memoDone = true;
    calendarSide->wait();
    // Pushes during the rounds may have met a lock, and their rows are still queued. The other
    // writer has finished by now, so a push that fails here is a real error.
    while (!store->calendarOutbox().isEmpty())
        ASSERT_TRUE(bridge->pushCalendar());

    EXPECT_EQ(calendarFailures.load(), 0);
    for (const QString& id : memoIds) {
        const std::optional<Entry> e = calendar->get(id);
        ASSERT_TRUE(e.has_value()) << id.toStdString();
        // These memos have a single line, so the title must equal the whole text of the last save.
        EXPECT_EQ(e->title(), store->get(id)->text) << id.toStdString();
    }
    for (int i = 0; i < rounds; ++i)
        EXPECT_TRUE(calendar->get(QStringLiteral("cal-%1").arg(i)).has_value()) << i;
}

// The running program's timers: a save reaches the calendar by itself, also after the calendar
// held its file locked through the first try, and a calendar edit comes back into the open memo.
TEST_F(BridgeFixture, HostPushesAfterSavesAndReadsCalendarEdits)
{
    MemoHost host({store.get(), &views, bridge.get(), nullptr});
    host.start();
    // Created without a day, so that the save made under the lock below is the one that sends it
    // to the calendar.
    Note n = store->create({}, QStringLiteral("timed"), 1, {});
    // Calendar edits are applied to open memos only, and the later steps need this one to receive
    // them.
    views.open.insert(n.id);
    {
        auto holder = tivomer::SqliteDatabase::open(calendarPath(), tivomer::SqliteDatabase::Mode::ReadWrite);
        holder->exec(QStringLiteral("BEGIN EXCLUSIVE"));
        n.day = QStringLiteral("2026-08-08");
        store->save(n, true);
        // The first push meets the lock and gives up after its busy time-out, keeping its outbox.
        ASSERT_TRUE(tivomer::testing::waitUntil([&] { return logText().contains(QStringLiteral("calendar push: ")); }));
        // Checked before the rollback, since after it a retry could empty the outbox at any
        // moment.
        EXPECT_EQ(store->calendarOutbox().size(), 1);
        holder->exec(QStringLiteral("ROLLBACK"));
    }
    ASSERT_TRUE(tivomer::testing::waitUntil([&] { return calendar->get(n.id).has_value(); }));
    EXPECT_EQ(calendar->get(n.id)->title(), QStringLiteral("timed"));
    // Waited for separately: the entry can be visible in the calendar before its outbox row is
    // gone.
    ASSERT_TRUE(tivomer::testing::waitUntil([&] { return store->calendarOutbox().isEmpty(); }));

    EntryFields f = calendar->get(n.id)->fields();
    f.title = QStringLiteral("edited in the calendar");
    f.modifiedAt = f.modifiedAt.addSecs(1);
    calendar->put(Entry(f), true);
    ASSERT_TRUE(tivomer::testing::waitUntil([&] { return store->get(n.id)->text == f.title; }));
    EXPECT_TRUE(views.reloaded.contains(n.id));

    // Eleven new memos from the cloud: the first eight open, unfocused; open changed ones reload.
    QStringList created;
    for (int i = 0; i < 11; ++i)
        created.append(store->create({}, QStringLiteral("pulled %1").arg(i), -1, {}).id);
    // The calendar edit above has already reloaded the memo, so the lists are emptied before
    // counting again.
    views.shown.clear();
    views.reloaded.clear();
    // created[9] is reported as changed too, but as the tenth new memo it is past the eight that
    // open, so only the first memo reloads.
    host.onPulled(QStringList{n.id, created[9]}, created);
    EXPECT_EQ(views.shown, created.mid(0, 8));
    EXPECT_EQ(views.reloaded, QStringList{n.id});
    EXPECT_TRUE(host.shutdown());
}
