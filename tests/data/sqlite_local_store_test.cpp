/*
 * Runs the SQLite store against real files in temporary directories and compares what it reads
 * with an independent answer: a plain SQL condition, the general row reader, the base class, a
 * full scan or a list written by hand. Two small builders make entries and id lists, and the
 * fixture opens a fresh store for each test. A second connection to the same file plays the memo
 * program, so locks, change detection and index triggers are exercised across connections. Random
 * tests use fixed seeds, so a failure repeats with the same rows.
 */
#include "app/data/sqlite_local_store.h"
#include "tests/support/stored_texts.h"
#include "tests/common/file_size_limit.h"
#include "tests/support/qt_printers.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

using namespace tivomer;

namespace {

// The change time that entry() gives by default. The live row in the migration fixtures carries
// the same instant, so changing this value breaks that test as well as the markClean ones.
const UtcInstant t0 = *UtcInstant::fromText(u"2025-03-07T08:05:09.120Z");

// Builds an entry from the few values a test cares about. Missing parts are filled in: the title
// becomes the id and the change time becomes t0. A test cannot store an empty title this way,
// since entry("15", day) with title "" comes out titled "15".
Entry entry(const QString& id, QDate day, std::optional<int> start = std::nullopt, EntryFields more = {})
{
    more.id = id;
    more.day = day;
    more.title = more.title.isEmpty() ? id : more.title;
    // The start argument wins over a start minute inside the fields; the one in the fields counts
    // when the argument is absent.
    more.startMinute = start ? start : more.startMinute;
    // A default-constructed instant stands for "not given", so a test that wants another time has
    // to pass it in the fields.
    if (more.modifiedAt == UtcInstant())
        more.modifiedAt = t0;
    return Entry(std::move(more));
}

// Keeps the order of the list, so comparing the result also checks the order of a read. Tests of
// unordered reads sort both sides first.
QStringList ids(const QList<Entry>& list)
{
    QStringList out;
    for (const auto& e : list)
        out << e.id();
    return out;
}

class StoreTest : public ::testing::Test
{
protected:
    void SetUp() override { store = SqliteLocalStore::open(path()); }
    QString path() const { return dir.filePath("mirovat.db"); }
    // Column 1 of each table_info row is the column name, and the rows come in the order the
    // columns stand in the table.
    QStringList columns()
    {
        QStringList out;
        auto s = store->database().prepare("PRAGMA table_info(entries)");
        while (s.step())
            out << s.text(1);
        return out;
    }
    // The row with this id as the general row reader reads it, column values as SQLite gives them.
    Result<Entry> generalRead(const char* id)
    {
        QVariantMap row;
        // The column list is spelled out because each name becomes a key of the map handed to
        // fromRow. A column added to the entries table has to be added here too, or the two
        // readers are compared on different values.
        auto s = store->database().prepare(
            "SELECT id, day, title, memo, color, start_minute, end_minute, end_day, repeat, flags, place, link, "
            "files, modified_at, deleted FROM entries WHERE id = ?");
        s.bind(1, QString::fromUtf8(id));
        if (!s.step()) {
            // The ASSERT macros return without a value and cannot be used in a function that
            // returns a Result, so the failure is recorded here and a Failure is handed back.
            ADD_FAILURE() << "no row " << id;
            return Failure{QStringLiteral("no row")};
        }
        for (int i = 0; i < s.columnCount(); ++i)
            row.insert(s.columnName(i), s.value(i));
        return Entry::fromRow(row);
    }
    // Renders every table, index and trigger as one line of type, name and SQL, sorted by name.
    // Two equal strings mean that nothing in the schema was added, dropped or rewritten in
    // between.
    QString schema()
    {
        QString out;
        auto s = store->database().prepare("SELECT type, name, sql FROM sqlite_master ORDER BY name");
        while (s.step())
            out += s.text(0) + u' ' + s.text(1) + u' ' + s.text(2) + u'\n';
        return out;
    }

    // One in so many rows spans days (a few even end before they start), repeats, is deleted or
    // (when given) is a D-day; half have a start time, half are dirty.
    struct RandomRows
    {
        int count = 0;
        int days = 0;
        // A row is chosen when a draw below this number gives 0, so 10 means about one row in ten.
        int spanEvery = 0;
        int repeatEvery = 0;
        int deletedEvery = 0;
        // Zero means no D-days at all. It is tested before the draw, so no random number is used
        // up for it.
        int ddayEvery = 0;
    };
    // Fills the store from the generator alone, so the seed and the order of the draws below
    // decide each row. Adding, removing or moving a draw changes all later rows. Ids are the
    // numbers from 0 to count - 1, so a second call in the same test would replace rows of the
    // first.
    void putRandomRows(QRandomGenerator& rng, QDate base, RandomRows rows)
    {
        // One transaction around all the puts spares a commit, with its wait for the disk, for
        // each of several thousand rows.
        SqliteDatabase::Transaction tx(store->database());
        for (int i = 0; i < rows.count; ++i) {
            EntryFields f;
            const QDate day = base.addDays(rng.bounded(rows.days));
            // The offset runs from -3 to 39 days. Negative ones give an end before the start, a
            // case in which the indexed reads must still agree with the plain condition.
            if (rng.bounded(rows.spanEvery) == 0)
                f.endDay = day.addDays(rng.bounded(-3, 40));
            if (rng.bounded(rows.repeatEvery) == 0)
                f.repeat = Repeat(Repeat::Value(1 + rng.bounded(4)));
            // Half of the D-days carry a second flag bit as well, so a read that compared the
            // flags with flagDday for equality, and did not test the bit, would lose them.
            if (rows.ddayEvery > 0 && rng.bounded(rows.ddayEvery) == 0)
                f.flags = flagDday | (rng.bounded(2) ? 1 : 0);
            f.deleted = rng.bounded(rows.deletedEvery) == 0;
            std::optional<int> start;
            // Minutes of the day from 0 to 1439; the other half of the rows stay without a start
            // time.
            if (rng.bounded(2))
                start = rng.bounded(1440);
            store->put(entry(QString::number(i), day, start, f), rng.bounded(2));
        }
        tx.commit();
    }

    // Declared before the store so that it is destroyed after it: the connection closes first,
    // then the directory with the database file is removed.
    QTemporaryDir dir;
    std::unique_ptr<SqliteLocalStore> store;
};

// In the order a new database has them, which the first schema test compares exactly. The
// migration test compares them as sets, because a column added to an existing table lands at its
// end.
const QStringList allColumns = {"id",          "day",     "title", "memo",      "color", "start_minute",
                                "modified_at", "deleted", "dirty", "end_day",   "flags", "repeat",
                                "place",       "link",    "files", "end_minute"};

TEST_F(StoreTest, NewDatabaseHasTheWholeSchemaAndMigratingAgainChangesNothing)
{
    EXPECT_EQ(columns(), allColumns);
    const QString before = schema();
    // An index shows up by its name alone, while the two searches below join type and name, as
    // schema() writes them, so they match a table and not an index of that name.
    EXPECT_NE(before.indexOf("entries_day_idx"), -1);
    EXPECT_NE(before.indexOf("table day_colors"), -1);
    EXPECT_NE(before.indexOf("table meta"), -1);
    // The store was already opened once in SetUp, so these calls run on a complete schema and must
    // find nothing to do.
    store->_migrate();
    store->_migrate();
    EXPECT_EQ(schema(), before);
}

// The start opens the store while its early read of the same file runs, and the memo program
// may be reading it too: a file that has the whole schema is opened without waiting for them.
TEST_F(StoreTest, AFileWithTheWholeSchemaOpensBesideAReader)
{
    store->put(entry("a", QDate(2025, 3, 7)), false);
    store.reset();
    auto reader = SqliteDatabase::open(path(), SqliteDatabase::Mode::ReadOnly);
    // BEGIN by itself takes no lock; the first step of a SELECT does. The statement is not stepped
    // to its end and the transaction stays open, so the lock lasts through the opening below.
    reader->exec("BEGIN");
    auto rows = reader->prepare("SELECT id FROM entries");
    ASSERT_TRUE(rows.step()); // the file's shared lock is held from here

    std::unique_ptr<SqliteLocalStore> opened;
    ASSERT_NO_THROW(opened = SqliteLocalStore::open(path()));
    ASSERT_TRUE(opened->get("a"));
}

// Whatever one of the schema's parts a file lacks, opening it makes that part again.
TEST_F(StoreTest, AFileLackingOnePartOfTheSchemaGetsItBack)
{
    store.reset();
    // Each pass starts from a complete file, because the opening in the pass before has restored
    // the part dropped there. One part of each kind is covered: index, trigger, plain table and
    // text index.
    for (const char* drop : {"DROP INDEX entries_dday_running_idx", "DROP TRIGGER entries_text_update",
                             "DROP TABLE day_colors", "DROP TABLE entries_text_idx"}) {
        SCOPED_TRACE(drop);
        {
            // The inner scope closes this connection before the store opens the file, so the store
            // meets the lack on opening and not halfway through its life.
            auto db = SqliteDatabase::open(path());
            db->exec(QString::fromLatin1(drop));
        }
        // Splitting at spaces, field 2 onwards is the name: "DROP INDEX entries_dday_running_idx"
        // gives "entries_dday_running_idx".
        const QString name = QString::fromLatin1(drop).section(u' ', 2);
        store = SqliteLocalStore::open(path());
        auto found = store->database().prepare("SELECT 1 FROM sqlite_master WHERE name = ?");
        found.bind(1, name);
        EXPECT_TRUE(found.step());
        // The file must be free again before the next pass changes its schema from another
        // connection.
        store.reset();
    }
}

class StoreMigration : public ::testing::TestWithParam<const char*>
{
};

// The parameter is the file name of a database in an earlier layout. All of them hold the same
// live row, deleted row and cursor; what a later layout added is expected by the start of the file
// name, and elsewhere the column must read as its default.
TEST_P(StoreMigration, EarlierSchemasGainWhatIsMissingAndKeepTheirRows)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("mirovat.db");
    // The test works on a copy, since opening migrates the file and would otherwise alter the
    // fixture for the next run.
    ASSERT_TRUE(QFile::copy(QStringLiteral(TIVOMER_FIXTURES_DIR "/store/") + GetParam(), path));
    // QFile::copy carries the permissions over, so a fixture checked out read-only would give a
    // copy that cannot be migrated.
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
    auto store = SqliteLocalStore::open(path);
    store->_migrate(); // twice is harmless

    QStringList cols;
    auto s = store->database().prepare("PRAGMA table_info(entries)");
    while (s.step())
        cols << s.text(1);
    // Compared as sets, because the order of the columns depends on which of them the fixture
    // already had.
    EXPECT_EQ(QSet<QString>(cols.begin(), cols.end()), QSet<QString>(allColumns.begin(), allColumns.end()));

    const auto live = store->get("0e6a1f2c-1d3b-4a5c-9e7f-001122334455");
    ASSERT_TRUE(live);
    EXPECT_EQ(live->title(), QStringLiteral("주간회의"));
    EXPECT_EQ(live->memo(), QStringLiteral("3층"));
    EXPECT_EQ(live->color(), 2);
    EXPECT_EQ(live->startMinute(), 570);
    EXPECT_EQ(live->endMinute(), std::nullopt);
    EXPECT_EQ(live->modifiedAt(), t0);
    // The migration has to keep the dirty mark too; a row that lost it would vanish from
    // dirtyEntries().
    EXPECT_TRUE(store->isDirty(live->id()));
    const QString name = GetParam();
    // The end day is expected from the one fixture that stores it, so the others prove that the
    // new column starts out as NULL and not as some date.
    EXPECT_EQ(live->endDay().has_value(), name.startsWith("schema2"));
    EXPECT_EQ(live->flags(), name.startsWith("schema3") ? 5 : 0);
    EXPECT_EQ(live->repeat(), name.startsWith("schema5") ? Repeat::weekly : Repeat::none);
    if (name.startsWith("schema6")) {
        EXPECT_EQ(live->place(), QStringLiteral("본사"));
        EXPECT_EQ(live->files(), QStringList({"a.pdf", "b.png"}));
    } else {
        EXPECT_TRUE(live->place().isEmpty() && live->link().isEmpty() && live->files().isEmpty());
    }
    const auto gone = store->get("7a0c1f2c-1d3b-4a5c-9e7f-001122334466");
    ASSERT_TRUE(gone);
    EXPECT_TRUE(gone->deleted());
    // The stored time has six digits, and the last three (450 microseconds) must survive the
    // reading; rounding to milliseconds would give .120Z.
    EXPECT_EQ(gone->modifiedAt().toText(), "2025-03-07T08:05:09.120450Z");
    EXPECT_EQ(store->cursor(), QStringLiteral("2025-01-02T03:04:05.678Z"));
    // The default of -1 stands for "no colour on that day", so one expression covers both the
    // fixture with a coloured day and those without the table.
    EXPECT_EQ(store->dayColorsBetween(QDate(2025, 1, 1), QDate(2026, 1, 1)).value("2025-03-07", -1),
              name.startsWith("schema4") ? 3 : -1);
    store->setDayColor(QDate(2025, 3, 9), 1); // the table exists everywhere now
}

// The name generator keeps the first seven characters, such as "schema1". Test names may not
// contain the dot of ".db", and those seven already differ for each file.
INSTANTIATE_TEST_SUITE_P(Fixtures, StoreMigration,
                         ::testing::Values("schema1_nine_columns.db", "schema2_end_day.db",
                                           "schema3_flags.db", "schema4_day_colors.db", "schema5_repeat.db",
                                           "schema6_place_link_files.db"),
                         [](const auto& p) { return std::string(p.param).substr(0, 7); });

// The range is the single day 7 March, its end excluded. A span counts when its last day is not
// before the range: the one ending on the 7th is taken, the one ending on the 6th is not. A
// repeating row counts from its first day on, however long ago that was, but not when it starts
// after the range. Deleted rows are left out of both kinds.
TEST_F(StoreTest, RangeReadTakesWhatReachesIntoTheDaysInOrder)
{
    const QDate d(2025, 3, 7);
    store->put(entry("timed-late", d, 900), false);
    store->put(entry("timed-early", d, 60), false);
    store->put(entry("all-day", d), false);
    store->put(entry("span-from-before", d.addDays(-3), std::nullopt, {.endDay = d}), false);
    store->put(entry("span-ended", d.addDays(-3), std::nullopt, {.endDay = d.addDays(-1)}), false);
    store->put(entry("weekly-long-ago", d.addDays(-700), std::nullopt, {.repeat = Repeat::weekly}), false);
    store->put(entry("repeat-starts-later", d.addDays(1), std::nullopt, {.repeat = Repeat::daily}), false);
    store->put(entry("tomorrow", d.addDays(1)), false);
    store->put(entry("deleted", d, std::nullopt, {.deleted = true}), false);
    store->put(
        entry("deleted-repeat", d.addDays(-7), std::nullopt, {.repeat = Repeat::daily, .deleted = true}),
        false);

    // The order is by first day, then start minute, with untimed rows before timed ones. The
    // weekly row starts 700 days earlier and leads, the span from 4 March follows, and on the 7th
    // the untimed row precedes minutes 60 and 900.
    const auto got = ids(store->entriesBetween(d, nextDay(d)));
    EXPECT_EQ(got,
              QStringList({"weekly-long-ago", "span-from-before", "all-day", "timed-early", "timed-late"}));
}

// The index-friendly range query must return exactly the rows of the plain condition.
TEST_F(StoreTest, RangeReadMatchesThePlainConditionOnRandomRows)
{
    QRandomGenerator rng(20251216);
    const QDate base(2024, 1, 1);
    putRandomRows(rng, base, {.count = 3000, .days = 720, .spanEvery = 10, .repeatEvery = 20, .deletedEvery = 15});
    for (int round = 0; round < 40; ++round) {
        // Starts run from 30 days before the first possible day to 39 days past the last one, so
        // ranges that touch few rows or none are drawn too.
        const QDate from = base.addDays(rng.bounded(-30, 760));
        const QDate to = from.addDays(1 + rng.bounded(60));
        // The range rule in its simplest form: ?1 is the first day and ?2 the day after the last.
        // For a span with its end before its start the end day decides: a row on 7 March ending on
        // 5 March is outside a range that begins on the 6th.
        auto plain = store->database().prepare("SELECT id FROM entries WHERE deleted = 0 AND day < ?2 AND "
                                               "(repeat != '' OR COALESCE(end_day, day) >= ?1) "
                                               "ORDER BY day, COALESCE(start_minute, -1), id");
        plain.bind(1, dayKey(from)).bind(2, dayKey(to));
        QStringList expected;
        while (plain.step())
            expected << plain.text(0);
        const auto rows = store->entriesBetween(from, to);
        QStringList got = ids(rows);
        for (int i = 1; i < rows.size(); ++i) {
            // The same key as the ORDER BY above without the id. Rows tied on day and minute may
            // come in either order, so order is checked on this key and completeness on the sorted
            // ids.
            const auto key = [](const Entry& e) { return std::pair(e.day(), e.startMinute().value_or(-1)); };
            ASSERT_LE(key(rows[i - 1]), key(rows[i]));
        }
        std::sort(expected.begin(), expected.end());
        std::sort(got.begin(), got.end());
        ASSERT_EQ(got, expected) << dayKey(from).toStdString() << " " << dayKey(to).toStdString();
    }
}

// The start begins its first read early, on a connection of its own; it answers the one read it
// was begun for, and only while nothing changed the file, by this store or another connection.
TEST_F(StoreTest, AReadBegunEarlyAnswersOnlyWhileTheFileIsUnchanged)
{
    const QDate d(2025, 3, 2);
    const QDate end = d.addDays(7);
    // Joins id and title so that a changed title shows as well as a missing row. It sorts because
    // the reads compared here promise no order.
    const auto sorted = [](const QList<Entry>& rows) {
        QStringList out;
        for (const Entry& e : rows)
            out << e.id() + u'|' + e.title();
        out.sort();
        return out;
    };
    // Each case says what happens between the early read and the moment it is asked for, and which
    // days are then asked for. The early read itself covers d to end in all of them.
    const struct
    {
        const char* name;
        std::function<void(SqliteLocalStore&)> between;
        QDate from, to;
    } cases[] = {
        {"nothing", [](SqliteLocalStore&) {}, d, end},
        {"the store's own write", [&](SqliteLocalStore& s) { s.put(entry("new", d.addDays(2)), true); }, d, end},
        {"the store's own write elsewhere", [&](SqliteLocalStore& s) { s.put(entry("far", d.addYears(3)), true); },
         d, end},
        {"the memo program's write",
         [&](SqliteLocalStore&) {
             // A connection of its own, opened and closed within this statement. The three ids
             // belong one each to the range read, the running D-days and the later D-days, so a
             // stale answer from any of the three shows the old title.
             SqliteDatabase::open(path())->exec(
                 "UPDATE entries SET title = 'memo program' WHERE id IN ('one-day', 'dday-span', 'dday-later')");
         },
         d, end},
        {"other days asked", [](SqliteLocalStore&) {}, d.addDays(1), end},
    };
    // Begun by the store, or before any store is open and taken on by the store opened on its file;
    // then the change also comes before that store is opened, through a store of its own.
    for (std::size_t round = 0; round < 2 * std::size(cases); ++round) {
        const bool beforeOpen = round >= std::size(cases);
        const auto& c = cases[round % std::size(cases)];
        SCOPED_TRACE(std::string(c.name) + (beforeOpen ? ", the read begun before the store opened" : ""));
        // Closing comes before removing, so the next store starts with a new empty file and not
        // with the rows of the previous pass.
        store.reset();
        QFile::remove(path());
        store = SqliteLocalStore::open(path());
        store->put(entry("one-day", d.addDays(3)), false);
        store->put(entry("span", d.addDays(-2), std::nullopt, {.endDay = d}), false);
        store->put(entry("weekly", d.addDays(-70), std::nullopt, {.repeat = Repeat::weekly}), false);
        store->put(entry("yearly-elsewhere", d.addDays(-200), std::nullopt, {.repeat = Repeat::yearly}), false);
        store->put(entry("deleted", d.addDays(1), std::nullopt, {.deleted = true}), false);
        // Lies on the excluded last day, so it must not appear in the range read.
        store->put(entry("after", end), false);
        store->put(entry("dday-later", d.addDays(40), std::nullopt, {.flags = flagDday}), false);
        store->put(entry("dday-span", d.addDays(-3), std::nullopt, {.endDay = d.addDays(1), .flags = flagDday}),
                   false);
        store->put(entry("dday-weekly", d.addDays(-14), std::nullopt, {.repeat = Repeat::weekly, .flags = flagDday}),
                   false);
        store->put(entry("dday-past", d.addDays(-9), std::nullopt, {.flags = flagDday}), false);

        if (beforeOpen) {
            store.reset();
            SqliteLocalStore::beginOpeningRead(path(), d, end, d);
            // Without the wait the early read might run after the change and see it, and the test
            // would then pass even for a store that hands out stale rows.
            SqliteLocalStore::waitForOpeningRead(); // the change comes after the early read
            c.between(*SqliteLocalStore::open(path()));
            store = SqliteLocalStore::open(path());
            // Asks for exactly the days of the read begun before, which is what lets the store
            // take that read on.
            store->prefetchRowsBetween(d, end, d);
        } else {
            store->prefetchRowsBetween(d, end, d);
            store->waitForPrefetch(); // the change comes after the early read, not before it
            c.between(*store);
        }
        // The first reads after the change. An early read still valid may answer them; otherwise
        // they must go to the file, and the caller must not notice the difference.
        const QStringList got = sorted(store->unorderedEntriesBetween(c.from, c.to));
        const QStringList running = sorted(store->ddaysRunningInto(c.from));
        const QStringList later = sorted(store->ddayEntries(c.from));
        // The same reads again, now certainly afresh from this store's own connection.
        EXPECT_EQ(got, sorted(store->unorderedEntriesBetween(c.from, c.to)));
        // A store opened just for this line has begun no early read, so it gives the answer
        // straight from the file for comparison.
        EXPECT_EQ(got, sorted(SqliteLocalStore::open(path())->unorderedEntriesBetween(c.from, c.to)));
        EXPECT_EQ(running, sorted(SqliteLocalStore::open(path())->ddaysRunningInto(c.from)));
        EXPECT_EQ(later, sorted(SqliteLocalStore::open(path())->ddayEntries(c.from)));
        // The comparisons above would also hold if all the reads were wrong in the same way, so a
        // few rows are checked by name: weekly began 70 days earlier and still counts, while the
        // deleted row and the one on the end day do not.
        EXPECT_TRUE(got.contains("weekly|weekly") && !got.contains("deleted|deleted") && !got.contains("after|after"))
            << got.join(u' ').toStdString();
        // Matches the id up to the separator, because the title behind it may have been changed by
        // the memo program.
        const auto has = [](const QStringList& rows, const QString& id) {
            return std::any_of(rows.cbegin(), rows.cend(), [&](const QString& r) { return r.startsWith(id + u'|'); });
        };
        // dday-span lasts from 27 February to 3 March, so it still runs even in the case that asks
        // from 3 March. dday-past is a single day on 21 February and is over.
        EXPECT_TRUE(has(running, "dday-span") && has(running, "dday-weekly") && !has(running, "dday-past"))
            << running.join(u' ').toStdString();
        // Later D-days start on or after the asked day, as dday-later does on 11 April. dday-span
        // started before it and belongs to the running ones, so the two reads do not share it.
        EXPECT_TRUE(has(later, "dday-later") && !has(later, "dday-span")) << later.join(u' ').toStdString();
    }

    // Once taken, the same days are read afresh and see what changed since.
    store->put(entry("one-day", d.addDays(3), std::nullopt, {.title = QStringLiteral("renamed")}), false);
    EXPECT_TRUE(sorted(store->unorderedEntriesBetween(d, end)).contains("one-day|renamed"));
    // A read never asked for leaves nothing waiting when the store goes.
    store->prefetchRowsBetween(d.addDays(14), d.addDays(21));
    store.reset();
}

// A read that cannot begin early (no file to open again) leaves the read to the store itself.
TEST(StoreOpening, AReadBegunEarlyOnAFileThatCannotBeOpenedAgainStillAnswers)
{
    QTemporaryDir dir;
    auto store = SqliteLocalStore::open(dir.filePath("mirovat.db"));
    store->put(entry("one", QDate(2025, 3, 3)), false);
    ASSERT_TRUE(QFile::remove(dir.filePath("mirovat.db"))); // the open connection still reads it
    // Beginning the read needs a second opening by path, which has nothing to find here. The row
    // can then come only from the connection opened before the file was unlinked.
    store->prefetchRowsBetween(QDate(2025, 3, 2), QDate(2025, 3, 9));
    EXPECT_EQ(ids(store->unorderedEntriesBetween(QDate(2025, 3, 2), QDate(2025, 3, 9))), QStringList{"one"});
}

// The calendar's first start: the read begun before the store opened found no file.
TEST(StoreOpening, AReadBegunBeforeTheFileExistedLeavesTheReadToTheStore)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("mirovat.db");
    // The directory is still empty, and the call must neither fail nor leave anything that spoils
    // the opening below.
    SqliteLocalStore::beginOpeningRead(path, QDate(2025, 3, 2), QDate(2025, 3, 9), QDate(2025, 3, 2));
    SqliteLocalStore::waitForOpeningRead();
    auto store = SqliteLocalStore::open(path);
    // Both rows are written after the early read ended, so an answer taken from it would be empty.
    store->put(entry("one", QDate(2025, 3, 3)), false);
    store->put(entry("dday", QDate(2025, 3, 20), std::nullopt, {.flags = flagDday}), false);
    store->prefetchRowsBetween(QDate(2025, 3, 2), QDate(2025, 3, 9), QDate(2025, 3, 2));
    EXPECT_EQ(ids(store->ddayEntries(QDate(2025, 3, 2))), QStringList{"dday"});
    EXPECT_EQ(ids(store->unorderedEntriesBetween(QDate(2025, 3, 2), QDate(2025, 3, 9))), QStringList{"one"});
}

TEST_F(StoreTest, DdaysRunningIntoADayAreTheRangeReadsDdays)
{
    QRandomGenerator rng(20261217);
    const QDate base(2024, 1, 1);
    // Spans, repeats and D-days are denser here than in the range test, so that many rows are a
    // D-day and running at once.
    putRandomRows(rng, base,
                  {.count = 2000, .days = 400, .spanEvery = 6, .repeatEvery = 8, .deletedEvery = 10, .ddayEvery = 3});
    for (int round = 0; round < 30; ++round) {
        const QDate day = base.addDays(rng.bounded(-20, 440));
        QStringList got = ids(store->ddaysRunningInto(day));
        // The qualified name calls the base class version and not the override, giving a slower
        // answer built another way to compare with. Calling it unqualified would compare the
        // override with itself.
        QStringList expected = ids(store->LocalStore::ddaysRunningInto(day));
        std::sort(got.begin(), got.end());
        std::sort(expected.begin(), expected.end());
        ASSERT_EQ(got, expected) << dayKey(day).toStdString();
    }
}

// The characters %, _ and backslash mean something to LIKE but must be found as themselves. The
// titles come in pairs that differ just there, so a wildcard let through finds the partner too:
// "0%" would also match "1000 done", and "a_b" would match "axb".
TEST_F(StoreTest, SearchMatchesTheTextLiterally)
{
    const QDate d(2025, 3, 7);
    const QStringList titles = {"100% done", "1000 done", "a_b",      "axb",      "back\\slash",
                                "backslash", "Meeting",   "주간회의", "주간 회의"};
    for (int i = 0; i < titles.size(); ++i)
        store->put(entry(QString::number(i), d.addDays(i), std::nullopt, {.title = titles[i]}), false);
    // Carries the text in the memo alone, so finding it proves that both columns are searched; its
    // title x is what the result list shows.
    store->put(entry("memo-hit", d, std::nullopt, {.title = "x", .memo = "see 100% done"}), false);
    store->put(entry("gone", d, std::nullopt, {.title = "100% done", .deleted = true}), false);

    const auto titlesOf = [&](const QString& q) {
        QStringList out;
        for (const auto& e : store->search(q))
            out << e.title();
        return out;
    };
    // Sorted because both hits are on the same day, and this test is about what is found, not
    // about ties.
    auto percent = titlesOf("0%");
    percent.sort();
    EXPECT_EQ(percent, QStringList({"100% done", "x"}));
    EXPECT_EQ(titlesOf("a_b"), QStringList({"a_b"}));
    EXPECT_EQ(titlesOf("k\\s"), QStringList({"back\\slash"}));
    // ASCII letters match in either case.
    EXPECT_EQ(titlesOf("meeting"), QStringList({"Meeting"}));
    EXPECT_EQ(titlesOf("주간회의"), QStringList({"주간회의"}));
    // The quote must arrive as part of the text searched for and must not end a string inside the
    // SQL.
    EXPECT_TRUE(titlesOf("'; DROP TABLE entries; --").isEmpty());
}

TEST_F(StoreTest, ListReadsKeepTheirLimitsAndOrder)
{
    const QDate d(2020, 1, 1);
    {
        SqliteDatabase::Transaction tx(store->database());
        // Live rows lie on successive days, deleted ones share a day but change one millisecond
        // apart, so each of the two lists has its own unambiguous order.
        for (int i = 0; i < 250; ++i) {
            store->put(entry(QStringLiteral("live%1").arg(i), d.addDays(i), std::nullopt, {.title = "same"}),
                       false);
            store->put(entry(QStringLiteral("dead%1").arg(i), d, std::nullopt,
                             {.modifiedAt = t0.addMSecs(i), .deleted = true}),
                       false);
        }
        tx.commit();
    }
    const auto found = store->search("same");
    // Of 250 matches the 100 with the latest days are kept, newest first: 249 down to 150.
    ASSERT_EQ(found.size(), 100);
    EXPECT_EQ(found.first().id(), "live249");
    EXPECT_EQ(found.last().id(), "live150");
    const auto trash = store->deletedSince(t0.addMSecs(10));
    // The limit time itself is excluded, so dead11 to dead249 qualify, 239 rows, and the newest
    // 200 of them end at dead50.
    ASSERT_EQ(trash.size(), 200);
    EXPECT_EQ(trash.first().id(), "dead249");
    EXPECT_EQ(trash.last().id(), "dead50");
    // Only dead249 is later than 248 milliseconds; a comparison with >= would return two rows.
    EXPECT_EQ(store->deletedSince(t0.addMSecs(248)).size(), 1);
}

TEST_F(StoreTest, PutReplacesEveryColumnAndDirtyFollowsTheFlag)
{
    // Sets each optional field to something other than its default. A column forgotten in the
    // write shows at the first comparison, and one not reset by the second put shows at the next.
    const Entry full = entry("x", QDate(2025, 5, 1), 600,
                             {.title = "전체",
                              .memo = "m",
                              .color = 4,
                              .endMinute = 660,
                              .endDay = QDate(2025, 5, 3),
                              .repeat = Repeat::monthly,
                              .flags = 0x25,
                              .place = "p",
                              .link = "https://a.example",
                              .files = {"a", "b"},
                              .modifiedAt = t0.addMicros(7)});
    store->put(full, true);
    EXPECT_EQ(store->get("x"), full);
    EXPECT_TRUE(store->isDirty("x"));
    // Has the same id and nearly all defaults. Its change time t0 is 7 microseconds older than the
    // stored one, and put must still replace the row: it does not weigh versions.
    const Entry bare = entry("x", QDate(2025, 5, 2));
    store->put(bare, false);
    EXPECT_EQ(store->get("x"), bare);
    EXPECT_FALSE(store->isDirty("x"));
    EXPECT_EQ(store->dirtyEntries().size(), 0);
    EXPECT_FALSE(store->get("missing"));
}

TEST_F(StoreTest, MarkCleanOnlyForTheSameChangeTime)
{
    // The dirty mark goes when the given time equals the stored one. With a time one millisecond
    // off, the row counts as another version and stays dirty.
    store->put(entry("a", QDate(2025, 1, 1)), true);
    store->markClean("a", t0.addMSecs(1));
    EXPECT_TRUE(store->isDirty("a"));
    store->markClean("a", t0);
    EXPECT_FALSE(store->isDirty("a"));
    store->markClean("missing", t0); // nothing to do, no error

    // The memo program writes six digits; the same instant still counts as the same version.
    store->database().exec(
        "INSERT INTO entries (id, day, title, memo, color, start_minute, modified_at, deleted, "
        "dirty) VALUES ('memo', '2025-01-01', 't', '', 0, NULL, '2025-03-07T08:05:09.120000Z', 0, 1)");
    // The stored text ends in .120000Z while t0 was read from .120Z. Compared as texts they differ
    // and the row would stay dirty; compared as instants they match.
    store->markClean("memo", t0);
    EXPECT_FALSE(store->isDirty("memo"));
    EXPECT_EQ(store->dirtyEntries().size(), 0);
}

TEST_F(StoreTest, CursorDayColoursAndClear)
{
    EXPECT_EQ(store->cursor(), std::nullopt);
    store->setCursor(QStringLiteral("2025-01-01T00:00:00.000Z|abc"));
    EXPECT_EQ(store->cursor(), QStringLiteral("2025-01-01T00:00:00.000Z|abc"));
    // An absent value removes the cursor, and reading it afterwards gives nothing, not an empty
    // text.
    store->setCursor(std::nullopt);
    EXPECT_EQ(store->cursor(), std::nullopt);

    const QDate d(2025, 2, 28);
    store->setDayColor(d, std::nullopt); // nothing there: no change, no error
    store->setDayColor(d, 2);
    store->setDayColor(d.addDays(1), 5);
    // A second colour for the same day replaces the first, so 4 is what remains of 5 and 4.
    store->setDayColor(d.addDays(1), 4);
    // The end day is excluded: 1 March has a colour by now but is not in the result for 28
    // February to 1 March.
    EXPECT_EQ(store->dayColorsBetween(d, d.addDays(1)), (QMap<QString, int>{{"2025-02-28", 2}}));
    EXPECT_EQ(store->dayColorsBetween(d, d.addDays(2)).value("2025-03-01"), 4);
    store->setDayColor(d, std::nullopt);
    EXPECT_EQ(store->dayColorsBetween(d, d.addDays(1)).size(), 0);

    // Puts back a row and a cursor, and the colour of 1 March is still there, so clear() has
    // something to remove in each of the three places.
    store->put(entry("a", d), true);
    store->setCursor(QStringLiteral("c"));
    store->clear();
    EXPECT_EQ(store->cursor(), std::nullopt);
    EXPECT_FALSE(store->get("a"));
    EXPECT_EQ(store->dayColorsBetween(d, d.addDays(2)).size(), 0);
}

TEST_F(StoreTest, BackupReplacesAnOldCopyWithACompleteOne)
{
    store->put(entry("a", QDate(2025, 1, 1)), true);
    const QString copy = dir.filePath("backup.db");
    QFile old(copy);
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    // The old copy is deliberately no database, so a backup that opened the target and wrote into
    // it, without replacing it, would fail.
    old.write("an older backup");
    old.close();
    store->backupTo(copy);
    // Opening the copy through the store shows that it is a whole database and not just a file of
    // the right name.
    auto backup = SqliteLocalStore::open(copy);
    EXPECT_EQ(backup->get("a"), store->get("a"));
    EXPECT_THROW(store->backupTo(dir.filePath("no/such/folder/x.db")), SqliteError);
}

TEST_F(StoreTest, DataVersionMovesOnlyForOtherConnections)
{
    const qint64 v0 = store->dataVersion();
    store->put(entry("a", QDate(2025, 1, 1)), true);
    // Own writes must leave the number alone, or the calendar would take each of its own changes
    // for one by the memo program. Asking twice shows that reading it does not move it either.
    EXPECT_EQ(store->dataVersion(), v0);
    EXPECT_EQ(store->dataVersion(), v0);
    auto other = SqliteDatabase::open(path());
    other->exec("UPDATE entries SET title = 'from the memo program', dirty = 1");
    // The number says that something changed, not what. The read below then has to fetch the new
    // title from the file.
    EXPECT_NE(store->dataVersion(), v0);
    EXPECT_EQ(store->get("a")->title(), QStringLiteral("from the memo program"));
}

TEST(StoreOpening, BadFilesGiveClearErrorsAndStayUntouched)
{
    QTemporaryDir dir;
    const QString notADb = dir.filePath("mirovat.db");
    QFile f(notADb);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // Long enough to be read as a file with a header, and the text at its start is not the SQLite
    // one.
    const QByteArray text = "this is a note, not a database\n" + QByteArray(8192, '.');
    f.write(text);
    f.close();
    // Written out instead of EXPECT_THROW because the error code matters too: the caller must be
    // able to tell a file that is no database from other failures.
    try {
        SqliteLocalStore::open(notADb);
        FAIL();
    } catch (const SqliteError& e) {
        EXPECT_EQ(e.primaryCode(), SQLITE_NOTADB);
    }
    // Read back whole: a failed opening must not have written a header or a schema over somebody's
    // file.
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), text);
    f.close();

    // A path below a regular file can never be created, for root neither.
    EXPECT_THROW(SqliteLocalStore::open(notADb + "/inner.db"), SqliteError);
}

TEST(StoreOpening, ReadOnlyFolderGivesAClearError)
{
    if (geteuid() == 0)
        GTEST_SKIP() << "root writes into read-only folders; a path under a file and a full disk cover this";
    QTemporaryDir dir;
    QDir().mkpath(dir.filePath("ro"));
    // Reading and entering are allowed but creating a file is not, so SQLite cannot make the
    // database.
    QFile::setPermissions(dir.filePath("ro"), QFile::ReadOwner | QFile::ExeOwner);
    EXPECT_THROW(SqliteLocalStore::open(dir.filePath("ro/mirovat.db")), SqliteError);
    // Write permission is given back before the temporary directory cleans up after itself.
    QFile::setPermissions(dir.filePath("ro"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// A full disk fails the write with SQLite's code, leaves the stored row as it was and the store
// usable once there is room again.
TEST_F(StoreTest, AFullDiskFailsTheWriteAndKeepsTheRow)
{
    store->put(entry("a", QDate(2025, 1, 1)), false);
    const qint64 size = QFileInfo(path()).size();
    // A memo of 200000 characters cannot fit into the free space of existing pages, so storing it
    // has to make files grow. The day changes too, which tells the old row from the new one
    // afterwards.
    const Entry big = entry("a", QDate(2025, 1, 2)).copyWith({.memo = QString(200000, u'x')});
    {
        // Leaves 1024 bytes beyond the present size of the database. The limit is in force inside
        // this block, and the checks after it run without it.
        const tivomer::testing::FileSizeLimit disk(rlim_t(size) + 1024);
        ASSERT_TRUE(disk.active());
        try {
            store->put(big, true);
            ADD_FAILURE() << "a write past the end of the disk succeeded";
        } catch (const SqliteError& e) {
            // Which code comes depends on how the system refuses the write: SQLite reports a lack
            // of space as SQLITE_FULL and other write errors as SQLITE_IOERR.
            EXPECT_TRUE(e.primaryCode() == SQLITE_FULL || e.primaryCode() == SQLITE_IOERR) << e.what();
        }
    }
    // The old day and the clean mark together show that the failed put left no part of the new row
    // behind.
    EXPECT_EQ(store->get("a")->day(), QDate(2025, 1, 1));
    EXPECT_FALSE(store->isDirty("a"));
    store->put(big, true);
    EXPECT_EQ(store->get("a")->memo().size(), 200000);
}

// A read that fails on a row must not keep its read lock: the memo program's next write would
// fail with SQLITE_BUSY for as long as the calendar sits idle.
TEST_F(StoreTest, AFailedReadLeavesNoLockForTheMemoProgram)
{
    store->put(entry("good", QDate(2025, 1, 1)), true);
    // Written with plain SQL, since put() takes an Entry and an Entry holds a real date;
    // "tomorrow" cannot get in that way.
    store->database().exec(
        "INSERT INTO entries (id, day, title, memo, color, start_minute, modified_at, deleted, dirty) VALUES "
        "('bad-day', 'tomorrow', 't', '', 0, NULL, '2025-01-01T00:00:00.000Z', 0, 1)");
    auto memo = SqliteDatabase::open(path()); // no busy time-out: a held lock fails at once
    // The failing read comes first and ordinary ones follow. A write from the other connection
    // comes after each, so the name in the trace tells which read kept its lock.
    const std::pair<const char*, std::function<void()>> reads[] = {
        {"get", [&] { EXPECT_THROW(store->get("bad-day"), BadRowError); }},
        {"list", [&] { EXPECT_EQ(store->entriesBetween(QDate(2025, 1, 1), QDate(2025, 1, 2)).size(), 1); }},
        {"good get", [&] { EXPECT_TRUE(store->get("good")); }},
        {"dirty", [&] { EXPECT_TRUE(store->isDirty("good")); }},
    };
    int n = 0;
    for (const auto& [name, read] : reads) {
        SCOPED_TRACE(name);
        read();
        try {
            memo->exec(QStringLiteral("UPDATE entries SET title = 'memo %1' WHERE id = 'good'").arg(++n));
        } catch (const SqliteError& e) {
            ADD_FAILURE() << "the memo program could not write: " << e.what();
        }
    }
    // Four reads make four writes, so "memo 4" shows that the last one arrived and that the store
    // sees it.
    EXPECT_EQ(store->get("good")->title(), QStringLiteral("memo 4"));
}

TEST_F(StoreTest, RowsOfWrongTypesAreSkippedInListsAndRefusedByIdWithoutBeingChanged)
{
    store->put(entry("good", QDate(2025, 1, 1)), true);
    // Three kinds of damage, one per row: a day that is no date, a change time that is a number
    // and a colour that is a word.
    store->database().exec(
        "INSERT INTO entries (id, day, title, memo, color, start_minute, modified_at, deleted, dirty) VALUES "
        "('bad-day', 'tomorrow', 't', '', 0, NULL, '2025-01-01T00:00:00.000Z', 0, 1),"
        "('bad-time', '2025-01-01', 't', '', 0, NULL, 12345, 0, 1),"
        "('bad-color', '2025-01-01', 't', '', 'red', NULL, '2025-01-01T00:00:00.000Z', 0, 1)");
    // A list leaves unreadable rows out and goes on, so one bad row does not hide the rest. Asked
    // for by id there is nothing to fall back on, and get() throws.
    EXPECT_EQ(ids(store->entriesBetween(QDate(2025, 1, 1), QDate(2025, 1, 2))), QStringList({"good"}));
    EXPECT_EQ(ids(store->dirtyEntries()), QStringList({"good"}));
    EXPECT_THROW(store->get("bad-day"), BadRowError);
    // Looks past the store at the raw column: refusing the row must not have repaired or deleted
    // it.
    auto s = store->database().prepare("SELECT day FROM entries WHERE id = 'bad-day'");
    ASSERT_TRUE(s.step());
    EXPECT_EQ(s.text(0), "tomorrow");
}

// Day keys and change times are read from the column's bytes on the common path; whatever a row
// holds, the store gives what the general row reader makes of the same values.
TEST_F(StoreTest, StoredTextsReadAsTheGeneralReaderReadsThem)
{
    struct Case
    {
        const char* day;
        const char* endDay; // null for NULL
        const char* modifiedAt;
    };
    const Case cases[] = {
        {"2025-03-07", nullptr, "2025-03-07T08:05:09.120Z"},
        {"2025-03-07", nullptr, "2025-03-07T08:05:09.120450Z"},
        {"2025-03-07", nullptr, "2025-03-07T08:05:09.000000Z"}, // as the memo program writes
        {"2025-03-07", "2025-03-09", "2025-03-07T23:59:59.999Z"},
        {"2024-02-29", "2024-03-01", "2024-02-29T00:00:00.000Z"},
        {"0001-01-01", nullptr, "0001-01-01T00:00:00.000Z"},
        {"9999-12-31", nullptr, "9999-12-31T23:59:59.999999Z"},
        {"2025-03-07", nullptr, "2025-03-07T24:00:00.000Z"},
        {"2025-03-07", nullptr, "2025-03-07T08:60:00.000Z"},
        {"2025-03-07", nullptr, "2025-03-07T08:05:60.000Z"},
        {"2025-03-07", nullptr, "2025-02-29T08:05:09.120Z"},
        {"2025-03-07", nullptr, "2025-03-07T08:05:09.12Z"},
        {"2025-03-07", nullptr, "2025-03-07T08:05:09.1204500Z"},
        {"2025-03-07", nullptr, "2025-03-07T08:05:09.120+09:00"},
        {"2025-03-07", nullptr, "2025-03-07T08:05:09.120z"},
        {"2025-03-07", nullptr, "2025-03-07T08:05:09.1x0Z"},
        {"2025-03-07", nullptr, "2025-03-07t08:05:09.120Z"},
        {"2025-03-07", nullptr, "2025-03-07T08:05:09Z"},
        {"2025-02-29", nullptr, "2025-03-07T08:05:09.120Z"},
        {"0000-01-01", nullptr, "2025-03-07T08:05:09.120Z"},
        {"2025-3-07", nullptr, "2025-03-07T08:05:09.120Z"},
        {"2025-03-07", "2025-13-01", "2025-03-07T08:05:09.120Z"},
        {"2025-03-07", "2025-03-0x", "2025-03-07T08:05:09.120Z"},
        {"２０２５-03-07", nullptr, "2025-03-07T08:05:09.120Z"},
    };
    int read = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.day) + " " + (c.endDay ? c.endDay : "NULL") + " " + c.modifiedAt);
        // The same id each time, so each case replaces the one before. The end day stands last in
        // the column list and is therefore parameter 3, after the change time.
        auto insert = store->database().prepare(
            "INSERT OR REPLACE INTO entries (id, day, title, memo, color, start_minute, modified_at, deleted, "
            "dirty, end_day) VALUES ('row', ?, '제목', '', 1, 540, ?, 0, 0, ?)");
        insert.bind(1, QString::fromUtf8(c.day)).bind(2, QString::fromUtf8(c.modifiedAt));
        insert.bind(3, c.endDay ? std::optional<QString>(QString::fromUtf8(c.endDay)) : std::nullopt);
        insert.run();
        const auto expected = generalRead("row");
        // The general reader decides what is readable. If it refuses the values, the store must
        // refuse them as well and not return a half-read entry.
        if (!expected) {
            EXPECT_THROW(store->get("row"), BadRowError);
            continue;
        }
        ++read;
        const auto got = store->get("row");
        ASSERT_TRUE(got);
        EXPECT_EQ(*got, *expected);
        // A third opinion, straight from the text, in case both readers share a mistake about the
        // time.
        EXPECT_EQ(got->modifiedAt(), UtcInstant::fromText(QString::fromUtf8(c.modifiedAt)));
    }
    // Without this count the test would also pass if both readers refused each case.
    EXPECT_GE(read, 8) << "the readable forms must not all be refused";
}

// Texts as the memo program or an older build may have left them, read through every list and by
// id: each reads as the general reader reads it.
TEST_F(StoreTest, StoredTextBytesReadAsTheGeneralReaderReadsThem)
{
    const QDate day(2025, 3, 7);
    for (const auto& c : tivomer::testing::storedTexts) {
        SCOPED_TRACE(c.name);
        // One bound value fills five columns. The cast makes SQLite store the bytes as text just
        // as they are, without checking that they are valid UTF-8.
        auto insert = store->database().prepare(
            "INSERT OR REPLACE INTO entries (id, day, title, memo, color, modified_at, deleted, dirty, place, link, "
            "files) VALUES ('row', '2025-03-07', CAST(?1 AS TEXT), CAST(?1 AS TEXT), 1, "
            "'2025-03-07T08:05:09.120Z', 0, 0, CAST(?1 AS TEXT), CAST(?1 AS TEXT), CAST(?1 AS TEXT))");
        insert.bind(1, c.bytes).run();
        const auto expected = generalRead("row");
        ASSERT_TRUE(expected) << expected.error().toStdString();
        EXPECT_EQ(expected->title(), c.bytes.isEmpty() ? QString() : QString::fromUtf8(c.bytes));

        // The same row is fetched in three ways, because reading by id, the ordered range and the
        // unordered range must not treat the bytes differently.
        const auto byId = store->get("row");
        ASSERT_TRUE(byId);
        const QList<Entry> inRange = store->entriesBetween(day, day.addDays(1));
        const QList<Entry> unordered = store->unorderedEntriesBetween(day, day.addDays(1));
        ASSERT_EQ(inRange.size(), 1);
        ASSERT_EQ(unordered.size(), 1);
        // The text fields are compared one by one first, so a failure names the field. The whole
        // entry and its row form follow and cover the rest.
        for (const Entry& got : {*byId, inRange.first(), unordered.first()}) {
            EXPECT_EQ(got.title(), expected->title());
            EXPECT_EQ(got.memo(), expected->memo());
            EXPECT_EQ(got.place(), expected->place());
            EXPECT_EQ(got.link(), expected->link());
            EXPECT_EQ(got.files(), expected->files());
            EXPECT_EQ(got.shownTitle(), expected->shownTitle());
            EXPECT_EQ(got, *expected);
            EXPECT_EQ(got.toRow().fields(), expected->toRow().fields());
        }
    }
}

} // namespace

namespace {

// Column 3 of EXPLAIN QUERY PLAN is the readable description of a step, such as a SEARCH or SCAN
// and the index used. The query is planned but not run, so an empty table will do.
QStringList planOf(SqliteDatabase& db, const QString& sql)
{
    QStringList steps;
    auto s = db.prepare(QStringLiteral("EXPLAIN QUERY PLAN ") + sql);
    while (s.step())
        steps << s.text(3);
    return steps;
}

// The hot reads walk indexes, never the whole table.
TEST_F(StoreTest, HotReadsUseIndexes)
{
    const QString columns = QStringLiteral("id, day");
    // The first three divide the range read into single days, spans and repeating rows. Each part
    // then compares bare columns an index can serve, which COALESCE(end_day, day) would prevent.
    // The texts are written out here, so a changed query in the store is covered once it is copied
    // over.
    const QStringList queries = {
        "SELECT id FROM entries WHERE deleted = 0 AND repeat = '' AND end_day IS NULL AND day >= "
        "'2025-01-01' AND day < "
        "'2025-03-01'",
        "SELECT id FROM entries WHERE deleted = 0 AND repeat = '' AND end_day IS NOT NULL AND end_day >= "
        "'2025-01-01' "
        "AND day < '2025-03-01'",
        "SELECT id FROM entries WHERE deleted = 0 AND repeat != '' AND day < '2025-03-01'",
        "SELECT id FROM entries WHERE dirty = 1 ORDER BY rowid",
        "SELECT id FROM entries WHERE deleted = 1 AND modified_at > '2025' ORDER BY modified_at DESC LIMIT "
        "200",
    };
    for (const QString& sql : queries) {
        const QStringList plan = planOf(store->database(), sql);
        ASSERT_FALSE(plan.isEmpty());
        // Walking an index from end to end also begins with SCAN but names the index, and that is
        // allowed; a scan without one reads the whole table.
        for (const QString& step : plan)
            EXPECT_TRUE(!step.startsWith("SCAN") || step.contains("INDEX"))
                << sql.toStdString() << ": " << step.toStdString();
    }
    // The coming D-days are read at every start: only their own rows are walked, not every later day.
    const QStringList dday =
        planOf(store->database(), "SELECT id FROM entries WHERE deleted = 0 AND (flags & 4) != 0 AND day >= "
                                  "'2025-01-01' ORDER BY day");
    // A single step also means that the index delivers the rows by day already; sorting them would
    // add a step for a temporary tree.
    ASSERT_EQ(dday.size(), 1);
    EXPECT_TRUE(dday.first().contains("entries_dday_idx")) << dday.first().toStdString();
    // So are the D-days already running, not every repeating or spanning row.
    const QStringList running = planOf(
        store->database(), "SELECT id FROM entries WHERE deleted = 0 AND (flags & 4) != 0 AND (repeat != '' OR "
                           "end_day IS NOT NULL) AND day < '2025-01-01' AND (repeat != '' OR end_day >= '2025-01-01')");
    ASSERT_EQ(running.size(), 1);
    EXPECT_TRUE(running.first().contains("entries_dday_running_idx")) << running.first().toStdString();
}

} // namespace

namespace {

// Texts without ASCII letters take a faster path; it must find exactly what LIKE finds.
TEST_F(StoreTest, SearchWithoutLettersFindsWhatLikeFinds)
{
    // No ASCII letters at all, but both LIKE wildcards and the escape character, so random texts
    // often contain what has to be taken literally.
    const QString alphabet = QStringLiteral("가나다회의 0%_\\·-");
    QRandomGenerator rng(7);
    const auto randomText = [&](int length) {
        QString t;
        for (int i = 0; i < length; ++i)
            t += alphabet[rng.bounded(int(alphabet.size()))];
        return t;
    };
    // Each row has a day of its own, so ORDER BY day alone fixes the order and the lists can be
    // compared without sorting. Members in braces are initialised from left to right, so title and
    // memo use the random numbers in a fixed order.
    for (int i = 0; i < 300; ++i)
        store->put(entry(QString::number(i), QDate(2025, 1, 1).addDays(i), std::nullopt,
                         {.title = randomText(1 + rng.bounded(8)), .memo = randomText(rng.bounded(6))}),
                   false);
    for (int round = 0; round < 60; ++round) {
        // Short texts of one to three characters hit often enough in titles of at most eight for
        // the limit of 100 to matter at times.
        const QString q = randomText(1 + rng.bounded(3));
        auto like = store->database().prepare("SELECT id FROM entries WHERE deleted = 0 AND (title LIKE ?1 "
                                              "ESCAPE '\\' OR memo LIKE ?1 ESCAPE '\\') "
                                              "ORDER BY day DESC LIMIT 100");
        // The pattern must mark wildcards with the backslash named in ESCAPE, or the expected list
        // itself would be wrong.
        like.bind(1, SqliteLocalStore::likePattern(q));
        QStringList expected;
        while (like.step())
            expected << like.text(0);
        ASSERT_EQ(ids(store->search(q)), expected) << q.toStdString();
    }
}

} // namespace

namespace {

// The indexed search returns what the scan of every row returns, for the texts the index can
// and cannot narrow, also after the memo program wrote through plain SQL of its own.
TEST_F(StoreTest, IndexedSearchFindsWhatTheScanFinds)
{
    const QDate d(2025, 3, 7);
    const QStringList titles = {"주간회의 3층",   "주간 회의",       "Meeting notes", "MEETING",  "meet",
                                "100% done",      "1000 done",       "a_b_c",         "axbxc",    "back\\slash",
                                "say \"hi\" now", "Éclair au café",   "일",            "일정",     "회의록 정리",
                                "",               "x"};
    // Every fourth row gets a memo with words found in other titles, so hits come from either
    // column. The days repeat after five rows, which makes ties that the two searches must break
    // alike.
    for (int i = 0; i < titles.size(); ++i)
        store->put(entry(QString::number(i), d.addDays(i % 5), std::nullopt,
                         {.title = titles[i], .memo = i % 4 == 0 ? QStringLiteral("메모의 회의록 MEET") : QString()}),
                   false);
    store->put(entry("gone", d, std::nullopt, {.title = "주간회의 지운 것", .deleted = true}), false);

    // What the other program does to the file, each statement on its own connection.
    auto memo = SqliteDatabase::open(path());
    memo->exec("INSERT INTO entries (id, day, title, memo, color, modified_at, deleted, dirty) VALUES "
               "('m1', '2025-03-09', '메모 회의록', '', 0, '2025-03-07T08:05:09.120000Z', 0, 1)");
    // REPLACE removes the old row without running delete triggers unless recursive_triggers is on
    // for that connection. The index must still follow, and row 1 must now be found as "Meeting
    // moved".
    memo->exec("INSERT OR REPLACE INTO entries (id, day, title, memo, color, modified_at, deleted, dirty) "
               "VALUES ('1', '2025-03-08', 'Meeting moved', '', 0, '2025-03-07T08:05:09.120000Z', 0, 1)");
    memo->exec("UPDATE entries SET title = 'no longer' WHERE id = '2'");
    memo->exec("UPDATE entries SET deleted = 1 WHERE id = '3'");
    // Only live rows are found, so changing the deleted mark has to move a row into the index here
    // and out of it in the line above, although its text stays the same.
    memo->exec("UPDATE entries SET deleted = 0 WHERE id = 'gone'");
    memo->exec("DELETE FROM entries WHERE id = '4'");

    const struct
    {
        QString text;
        // Written by hand from the state after the memo program's changes. For "meet" these are
        // row 1 with its new title and rows 0, 8, 12 and 16 by their memo; rows 2, 3 and 4 no
        // longer match, are deleted or are gone.
        QStringList ids; // sorted
    } cases[] = {
        {"주간회의", {"0", "gone"}},
        {"회의록", {"0", "12", "14", "16", "8", "m1"}},
        {"meet", {"0", "1", "12", "16", "8"}},
        {"MEETING", {"1"}},
        {"0%", {"5"}},
        {"_b_", {"7"}},
        {"k\\s", {"9"}},
        {"\"hi\"", {"10"}},
        {"éclair", {}},
        {"ÉCLAIR", {"11"}},
        {"일", {"12", "13"}},
        {"일정", {"13"}},
        {"x", {"16", "8"}},
        {"의 3", {"0"}},
        {"없는 글자", {}},
    };
    for (const auto& c : cases) {
        QStringList found = ids(store->search(c.text));
        // Compared before sorting, so the order must agree too. The list written by hand comes
        // second and catches a mistake that both searches share, such as ignoring case beyond
        // ASCII: "éclair" must find nothing while "ÉCLAIR" finds row 11.
        EXPECT_EQ(found, ids(store->scanSearch(c.text))) << c.text.toStdString();
        found.sort();
        EXPECT_EQ(found, c.ids) << c.text.toStdString();
    }
}

// A file made before the text index gets it on open, filled with the live rows it already holds;
// opening again builds nothing twice.
TEST_F(StoreTest, AnOlderFileGetsTheTextIndexOnOpen)
{
    store->put(entry("old", QDate(2025, 1, 1), std::nullopt, {.title = "예전 회의록"}), false);
    store->put(entry("dead", QDate(2025, 1, 2), std::nullopt, {.title = "예전 회의록", .deleted = true}), false);
    store.reset();
    {
        auto db = SqliteDatabase::open(path());
        db->exec("DROP TABLE entries_text_idx");
        // The triggers have to go along with the table. Left behind, they would write to a missing
        // table and make the insert below fail.
        for (const char* t : {"before_insert", "insert", "update", "delete"})
            db->exec(QStringLiteral("DROP TRIGGER entries_text_%1").arg(QLatin1String(t)));
        // Arrives while there is neither index nor trigger, so it can be found only if opening
        // fills the index from the rows already there.
        db->exec("INSERT INTO entries (id, day, title, memo, color, modified_at, deleted, dirty) VALUES "
                 "('later', '2025-01-03', '나중 회의록', '', 0, '2025-03-07T08:05:09.120000Z', 0, 1)");
    }
    store = SqliteLocalStore::open(path());
    // Newest day first, and the deleted row with the same title stays out.
    EXPECT_EQ(ids(store->search("회의록")), QStringList({"later", "old"}));
    store = SqliteLocalStore::open(path());
    auto count = store->database().prepare("SELECT count(*) FROM entries_text_idx");
    ASSERT_TRUE(count.step());
    // The live rows "old" and "later", each once; a second filling or an indexed deleted row would
    // raise the number.
    EXPECT_EQ(count.int64(0), 2);
    // A command to the full-text index and not a row: it compares the index with the texts it was
    // built from and raises an error if they disagree.
    store->database().exec("INSERT INTO entries_text_idx (entries_text_idx) VALUES ('integrity-check')");
}

// Rows tied on the day keep a fixed order, so the hundred rows kept are the same whichever way
// they were found.
TEST_F(StoreTest, SearchKeepsTheSameHundredOnOneDay)
{
    {
        SqliteDatabase::Transaction tx(store->database());
        // The ids are given downwards, r149 first and r000 last, so reading in insertion order
        // would give the opposite of id order. Padding to three digits makes the order as text the
        // same as the order by number.
        for (int i = 0; i < 150; ++i)
            store->put(entry(QStringLiteral("r%1").arg(149 - i, 3, 10, QChar(u'0')), QDate(2025, 1, 1), std::nullopt,
                             {.title = "같은 날 회의"}),
                       false);
        tx.commit();
    }
    const auto found = store->search("같은 날");
    ASSERT_EQ(found.size(), 100);
    // Ties on the day are broken by id upwards, so the hundred kept are r000 to r099, the rows
    // inserted last.
    EXPECT_EQ(found.first().id(), "r000");
    EXPECT_EQ(found.last().id(), "r099");
    EXPECT_EQ(ids(found), ids(store->scanSearch("같은 날")));
}

} // namespace
