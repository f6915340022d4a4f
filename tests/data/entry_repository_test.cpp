#include "support/repository_fixture.h"

#include <QRandomGenerator>
#include <algorithm>
#include <optional>
#include <stdexcept>
#include <vector>

using namespace tivomer;
using namespace Qt::StringLiterals;

namespace {

const QString workCal = QStringLiteral("cal:https://dav.test/work/");

// The store's rows of [from, to) with each series replaced by its dates in place, expanded by hand.
QList<Entry> expandedByHand(LocalStore& store, const QDate& from, const QDate& to)
{
    QList<Entry> rows;
    for (const Entry& row : store.entriesBetween(from, to)) {
        if (row.repeat() == Repeat::none) {
            rows << row;
            continue;
        }
        for (const QDate& day : row.occurrencesBetween(from, to))
            rows << row.copyWith({.day = day});
    }
    return rows;
}

// ---- Merged reads

TEST_F(RepositoryTest, MergedReadExpandsLocalRepeatsAndOrdersAllSourcesStably)
{
    const QDate d = today();
    stored(u"local"_s, d);
    stored(u"local timed"_s, d, {.startMinute = 540});
    const Entry weekly =
        stored(u"weekly"_s, d.addDays(-14), {.memo = u"m"_s, .color = 5, .repeat = Repeat::weekly});
    stored(u"deleted"_s, d, {.deleted = true});
    stored(u"long"_s, d.addDays(-3), {.endDay = d.addDays(1)});
    teamEntry(u"team"_s, d);
    linkedEntry(u"linked"_s, d);
    feed.setEvents({{.uid = u"u1"_s, .day = d, .summary = u"feed"_s},
                    {.uid = u"u2"_s, .day = d.addDays(30), .summary = u"later feed"_s}});

    const QList<Entry> week = repo->entriesBetween(d.addDays(-1), d.addDays(7));
    // Spanning first; then all-day entries in source order (local, team, linked, feed); then timed.
    EXPECT_EQ(titles(week), (QStringList{u"long"_s, u"weekly"_s, u"local"_s, u"team"_s, u"linked"_s,
                                         u"feed"_s, u"local timed"_s}));
    const Entry& occurrence = week[1];
    EXPECT_EQ(occurrence.day(), d);
    EXPECT_EQ(occurrence, weekly.copyWith({.day = d})) << "an occurrence differs from its series only by day";
    EXPECT_EQ(week[0].day(), d.addDays(-3)) << "a multi-day entry keeps its own first day";
    EXPECT_EQ(week[3].source(), u"가족"_s);
    EXPECT_EQ(week[5].source(), u"공휴일"_s);

    // Two weeks: the weekly series shows twice, each occurrence on its date.
    QList<QDate> weeklyDays;
    for (const Entry& e : repo->entriesBetween(d, d.addDays(14)))
        if (e.id() == weekly.id())
            weeklyDays << e.day();
    EXPECT_EQ(weeklyDays, (QList<QDate>{d, d.addDays(7)}));
}

// A read hands its rows on to the entries it lists: any one of them outlives the read, the rows
// and every other entry of the list, and the sources keep their own entries whole.
TEST_F(RepositoryTest, EachListedEntryOutlivesTheReadAndTheRestOfItsList)
{
    const QDate d = today();
    stored(u"single"_s, d, {.memo = u"메모"_s});
    stored(u"weekly"_s, d.addDays(-14), {.memo = u"주간"_s, .repeat = Repeat::weekly});
    stored(u"daily"_s, d.addDays(-1), {.repeat = Repeat::daily});
    stored(u"no date in the window"_s, d.addDays(-40), {.repeat = Repeat::yearly});
    teamEntry(u"team"_s, d);
    linkedEntry(u"linked"_s, d);
    feed.setEvents({{.uid = u"u1"_s, .day = d, .summary = u"feed"_s}});
    const QDate to = d.addDays(21);
    const QList<Entry> reference = repo->entriesBetween(d, to);
    ASSERT_EQ(reference.size(), 1 + 3 + 21 + 3);
    for (qsizetype keep = 0; keep < reference.size(); ++keep) {
        std::optional<Entry> kept;
        {
            const QList<Entry> list = repo->entriesBetween(d, to);
            kept = list.at(keep);
        }
        EXPECT_EQ(kept->fields(), reference.at(keep).fields()) << keep;
    }
    EXPECT_EQ(titles(teams.entriesBetween(d, to)), QStringList{u"team"_s});
    EXPECT_EQ(titles(linked.entriesBetween(d, to)), QStringList{u"linked"_s});
    EXPECT_EQ(titles(feed.entriesBetween(d, to)), QStringList{u"feed"_s});
    EXPECT_EQ(repo->entriesBetween(d, to), reference);
}

TEST_F(RepositoryTest, AShuffledMixFromEverySourceComesOutInTheOneStableOrder)
{
    const QDate d = today();
    QRandomGenerator rng(7);
    auto fields = [&](int i) {
        EntryFields f;
        f.title = u"e%1"_s.arg(i);
        f.day = d.addDays(rng.bounded(-3, 10));
        if (rng.bounded(3) == 0)
            f.startMinute = int(rng.bounded(3)) * 60;
        if (rng.bounded(6) == 0)
            f.flags = flagNotice;
        if (rng.bounded(6) == 0)
            f.endDay = f.day.addDays(rng.bounded(0, 3));
        if (rng.bounded(8) == 0)
            f.repeat = rng.bounded(2) ? Repeat::daily : Repeat::weekly;
        return f;
    };
    {
        SqliteDatabase::Transaction transaction(sqlite->database());
        for (int i = 0; i < 150; ++i)
            stored(u"local"_s, d, fields(i));
        transaction.commit();
    }
    for (int i = 0; i < 60; ++i) {
        EntryFields f = fields(i);
        teamEntry(f.title, f.day, f);
    }
    QList<FakeFeedEvent> events;
    for (int i = 0; i < 40; ++i)
        events.append({.uid = u"u%1"_s.arg(i), .day = d.addDays(rng.bounded(0, 7)), .summary = u"f"_s});
    feed.setEvents(events);

    const QList<Entry> list = repo->entriesBetween(d, d.addDays(7));
    auto rank = [](const Entry& e) { return e.id().startsWith(u"team:") ? 1 : e.external() ? 2 : 0; };
    int localCount = 0;
    for (qsizetype i = 0; i < list.size(); ++i) {
        localCount += rank(list[i]) == 0;
        if (i == 0)
            continue;
        const int c = Entry::compare(list[i - 1], list[i]);
        ASSERT_LE(c, 0) << "out of order at " << i;
        if (c == 0) {
            ASSERT_LE(rank(list[i - 1]), rank(list[i])) << "equal entries keep their source order at " << i;
        }
    }
    qsizetype expectedLocal = 0;
    for (const Entry& row : sqlite->entriesBetween(d, d.addDays(7)))
        expectedLocal +=
            row.repeat() == Repeat::none ? 1 : row.occurrencesBetween(d, d.addDays(7)).toList().size();
    EXPECT_EQ(localCount, expectedLocal);
    EXPECT_EQ(list.size() - localCount,
              teams.entriesBetween(d, d.addDays(7)).size() + feed.entriesBetween(d, d.addDays(7)).size());
}

TEST_F(RepositoryTest, SeriesAcrossTheWindowEdgesShowExactlyTheirDatesInTheStoresOrder)
{
    // Five weeks over the end of a short month: from is inclusive, to exclusive.
    const QDate from(2026, 1, 28), to(2026, 3, 4);
    struct Case
    {
        const char* title;
        QDate first;
        Repeat repeat;
        QList<QDate> dates;
    };
    const QList<Case> cases = {
        {"yearly the day before", QDate(2001, 1, 27), Repeat::yearly, {}},
        {"yearly on from", QDate(2001, 1, 28), Repeat::yearly, {from}},
        {"yearly the last day", QDate(2001, 3, 3), Repeat::yearly, {QDate(2026, 3, 3)}},
        {"yearly on to", QDate(2001, 3, 4), Repeat::yearly, {}},
        {"yearly leap day", QDate(2024, 2, 29), Repeat::yearly, {}},
        {"monthly on the 31st", QDate(2025, 8, 31), Repeat::monthly, {QDate(2026, 1, 31)}},
        {"monthly on the 3rd", QDate(2006, 5, 3), Repeat::monthly, {QDate(2026, 2, 3), QDate(2026, 3, 3)}},
        {"weekly for twenty years", QDate(2006, 3, 1), Repeat::weekly,
         {QDate(2026, 1, 28), QDate(2026, 2, 4), QDate(2026, 2, 11), QDate(2026, 2, 18), QDate(2026, 2, 25)}},
        {"daily from the last day", QDate(2026, 3, 3), Repeat::daily, {QDate(2026, 3, 3)}},
        {"daily from to", QDate(2026, 3, 4), Repeat::daily, {}},
        {"weekly from inside", QDate(2026, 2, 20), Repeat::weekly, {QDate(2026, 2, 20), QDate(2026, 2, 27)}},
    };
    {
        SqliteDatabase::Transaction transaction(sqlite->database());
        for (const Case& c : cases) {
            // Each series beside a plain entry alike in order on its first date in the window,
            // so that ties show the source order.
            stored(QString::fromUtf8(c.title), c.first, {.startMinute = 600, .repeat = c.repeat});
            if (!c.dates.isEmpty())
                stored(QString::fromUtf8(c.title) + u" plain"_s, c.dates.first(), {.startMinute = 600});
        }
        transaction.commit();
    }

    const QList<Entry> list = repo->entriesBetween(from, to);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        QList<QDate> dates;
        for (const Entry& e : list)
            if (e.title() == QString::fromUtf8(c.title))
                dates << e.day();
        EXPECT_EQ(dates, c.dates);
    }
    // The store still gives every series that began before to, dated or not.
    qsizetype series = 0;
    for (const Entry& row : sqlite->entriesBetween(from, to))
        series += row.repeat() != Repeat::none;
    EXPECT_EQ(series, cases.size() - 1) << "all but the one that begins on to";

    // The whole list as the merged read is told: the store's rows, each series replaced by its
    // dates in place, sorted stably by the entry order.
    QList<Entry> expected = expandedByHand(*sqlite, from, to);
    std::stable_sort(expected.begin(), expected.end(),
                     [](const Entry& a, const Entry& b) { return Entry::compare(a, b) < 0; });
    EXPECT_EQ(titles(list), titles(expected));
    EXPECT_EQ(list, expected);
}

// Reads of every size come out in the one order: short lists, a few weeks, windows of years and
// starts no day holds (a team row written elsewhere) each take their own way of sorting.
TEST_F(RepositoryTest, ReadsOfEverySizeComeOutInTheOrderOfTheExpandedRows)
{
    const QDate d = today();
    struct Case
    {
        const char* name;
        int days;           // the window's length
        int rows;           // local rows, every fourth a series
        int oddStart = 0;   // a team entry starting at this minute (0 for none)
    };
    const Case cases[] = {
        {"a short list", 3, 6},
        {"a few weeks", 56, 120},
        {"years", 1500, 120},
        {"a start past the day's end", 56, 120, 2000},
        {"a start before midnight", 56, 120, -30},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        repo->clearAll();
        QRandomGenerator rng(11);
        {
            SqliteDatabase::Transaction transaction(sqlite->database());
            for (int i = 0; i < c.rows; ++i) {
                EntryFields f;
                if (rng.bounded(2))
                    f.startMinute = int(rng.bounded(4)) * 30;
                if (rng.bounded(5) == 0)
                    f.flags = flagNotice;
                if (rng.bounded(6) == 0)
                    f.endDay = d.addDays(rng.bounded(c.days + 3));
                if (i % 4 == 0)
                    f.repeat = Repeat(Repeat::Value(1 + rng.bounded(4)));
                stored(u"r%1"_s.arg(i), d.addDays(rng.bounded(-5, c.days)), f);
            }
            transaction.commit();
        }
        QList<Entry> team;
        if (c.oddStart != 0)
            team << teamEntry(u"odd"_s, d.addDays(1), {.startMinute = c.oddStart})
                 << teamEntry(u"plain"_s, d.addDays(1), {.startMinute = 60});

        const QDate to = d.addDays(c.days);
        QList<Entry> expected = expandedByHand(*sqlite, d, to);
        for (const Entry& e : teams.entriesBetween(d, to))
            expected << e;
        std::stable_sort(expected.begin(), expected.end(),
                         [](const Entry& a, const Entry& b) { return Entry::compare(a, b) < 0; });
        const QList<Entry> list = repo->entriesBetween(d, to);
        EXPECT_EQ(titles(list), titles(expected));
        EXPECT_EQ(list, expected);
        for (const Entry& e : team)
            teams.remove(e);
    }
}

TEST_F(RepositoryTest, WeeklySeriesShowsOnItsWeekdayAndAnOccurrenceEditKeepsTheFirstDay)
{
    const QDate first = today().addDays(-14);
    const Entry series = repo->create(first, u"주간회의"_s, {.repeat = Repeat::weekly, .startMinute = 570});
    EXPECT_EQ(titles(repo->entriesOn(today())), QStringList{u"주간회의"_s});
    EXPECT_TRUE(repo->entriesOn(today().addDays(1)).isEmpty());

    const Entry occurrence = repo->entriesOn(today()).first();
    ASSERT_EQ(occurrence.day(), today());
    repo->update(occurrence.copyWith({.title = u"팀 회의"_s}));

    const Entry row = *sqlite->get(series.id());
    EXPECT_EQ(row.day(), first);
    EXPECT_EQ(row.title(), u"팀 회의"_s);
    EXPECT_EQ(titles(repo->entriesOn(first)), QStringList{u"팀 회의"_s});

    // Deleting any occurrence deletes the series, which keeps its first day in the tombstone.
    repo->remove(repo->entriesOn(today().addDays(7)).first());
    EXPECT_TRUE(sqlite->get(series.id())->deleted());
    EXPECT_EQ(sqlite->get(series.id())->day(), first);
    EXPECT_TRUE(repo->entriesBetween(first, today().addDays(30)).isEmpty());
}

TEST_F(RepositoryTest, ChangingTheRepeatMakesTheOccurrenceTheNewFirstDay)
{
    const QDate first = today().addDays(-14);
    struct Case
    {
        const char* name;
        Repeat to;
    };
    for (const Case& c : {Case{"weekly to monthly", Repeat::monthly}, Case{"weekly to none", Repeat::none}}) {
        SCOPED_TRACE(c.name);
        const Entry series = repo->create(first, u"s"_s, {.repeat = Repeat::weekly});
        const Entry occurrence = repo->entriesOn(today().addDays(7)).first();
        repo->update(occurrence.copyWith({.repeat = c.to}));
        const Entry row = *sqlite->get(series.id());
        EXPECT_EQ(row.day(), today().addDays(7));
        EXPECT_EQ(row.repeat(), c.to);
        repo->remove(row);
    }
}

// ---- Change times

TEST_F(RepositoryTest, ChangeTimesStrictlyIncreaseWithAFrozenOrBackwardClock)
{
    const Entry e = repo->create(today(), u"a"_s);
    EXPECT_EQ(e.modifiedAt(), now);
    EXPECT_TRUE(sqlite->isDirty(e.id()));

    // Frozen clock: every write 1 ms after the one before.
    repo->update(e.copyWith({.title = u"b"_s}));
    const UtcInstant second = sqlite->get(e.id())->modifiedAt();
    repo->update(*sqlite->get(e.id()));
    const UtcInstant third = sqlite->get(e.id())->modifiedAt();
    EXPECT_EQ(second, now.addMSecs(1));
    EXPECT_EQ(third, now.addMSecs(2));

    // The clock set back an hour: still after the stored version.
    now = now.addSecs(-3600);
    repo->remove(*sqlite->get(e.id()));
    EXPECT_EQ(sqlite->get(e.id())->modifiedAt(), third.addMSecs(1));
    repo->restore(*sqlite->get(e.id()));
    EXPECT_EQ(sqlite->get(e.id())->modifiedAt(), third.addMSecs(2));

    // A clock that runs on again is taken as it is, to the microsecond.
    now = third.addSecs(5).addMicros(7);
    repo->update(*sqlite->get(e.id()));
    EXPECT_EQ(sqlite->get(e.id())->modifiedAt(), now);
}

TEST_F(RepositoryTest, AStoredRowNewerThanTheEditedEntryIsTheBaseOfTheNextStamp)
{
    const Entry seen = repo->create(today(), u"as the view read it"_s);
    // Meanwhile another writer stored a version stamped ahead of this PC's clock.
    const UtcInstant ahead = now.addSecs(600);
    sqlite->put(seen.copyWith({.modifiedAt = ahead, .title = u"from the memo program"_s}), true);

    now = now.addSecs(1);
    repo->update(seen.copyWith({.title = u"user's edit"_s}));
    const Entry row = *sqlite->get(seen.id());
    EXPECT_EQ(row.title(), u"user's edit"_s);
    EXPECT_EQ(row.modifiedAt(), ahead.addMSecs(1)) << "the edit must win against the stored version";

    // The same holds for deletion and for a restore from an old trash listing.
    repo->remove(seen);
    EXPECT_EQ(sqlite->get(seen.id())->modifiedAt(), ahead.addMSecs(2));
    repo->restore(seen.copyWith({.deleted = true}));
    EXPECT_EQ(sqlite->get(seen.id())->modifiedAt(), ahead.addMSecs(3));
    EXPECT_FALSE(sqlite->get(seen.id())->deleted());
}

// ---- Conflict rule

struct ConflictCase
{
    const char* name;
    std::optional<UtcInstant> local; // none: no local row
    bool localDirty;
    bool localDeleted;
    UtcInstant remote;
    bool remoteDeleted;
    bool applied;     // by applyRemote
    bool batchWrites; // by applyRemoteMany, which leaves a version it already has
    bool dirtyAfter;
};

std::vector<ConflictCase> conflictCases(const UtcInstant& t)
{
    return {
        {"no local row", std::nullopt, false, false, t, false, true, true, false},
        {"local newer and dirty", t.addMSecs(1), true, false, t, false, false, false, true},
        {"local newer and clean", t.addMSecs(1), false, false, t, false, false, false, false},
        {"equal and dirty: only marked clean", t, true, false, t, false, false, false, false},
        {"equal and clean: the same version again", t, false, false, t, false, true, false, false},
        {"equal and clean but deleted in the cloud", t, false, false, t, true, true, true, false},
        {"remote newer than a dirty row", t, true, false, t.addMicros(1), false, true, true, false},
        {"remote newer restores a deleted row", t, false, true, t.addSecs(1), false, true, true, false},
    };
}

TEST_F(RepositoryTest, ApplyRemoteFollowsTheConflictRule)
{
    for (const ConflictCase& c : conflictCases(now.addSecs(-60))) {
        SCOPED_TRACE(c.name);
        const QString id = newUuid();
        if (c.local)
            stored(u"local"_s, today(), {.id = id, .modifiedAt = *c.local, .deleted = c.localDeleted}, c.localDirty);
        const int before = notifications;
        const int writesBefore = localWrites;
        const Entry remote({.id = id,
                            .day = today().addDays(1),
                            .title = u"remote"_s,
                            .modifiedAt = c.remote,
                            .deleted = c.remoteDeleted});

        EXPECT_EQ(repo->applyRemote(remote), c.applied);

        const Entry row = *sqlite->get(id);
        EXPECT_EQ(row.title(), c.applied ? u"remote"_s : u"local"_s);
        EXPECT_EQ(sqlite->isDirty(id), c.dirtyAfter);
        EXPECT_EQ(notifications - before, c.applied ? 1 : 0);
        EXPECT_EQ(localWrites, writesBefore) << "a pulled row is not pushed back";
        if (c.applied) {
            EXPECT_EQ(row, remote);
        }
    }
    EXPECT_FALSE(repo->canUndo());
}

TEST_F(RepositoryTest, ApplyRemoteManyFollowsTheConflictRuleAndTellsOnce)
{
    const std::vector<ConflictCase> cases = conflictCases(now.addSecs(-60));
    QList<Entry> remotes;
    int toWrite = 0;
    for (const ConflictCase& c : cases) {
        const QString id = newUuid();
        if (c.local)
            stored(u"local"_s, today(), {.id = id, .modifiedAt = *c.local, .deleted = c.localDeleted}, c.localDirty);
        remotes.append(Entry({.id = id,
                              .day = today().addDays(1),
                              .title = u"remote"_s,
                              .modifiedAt = c.remote,
                              .deleted = c.remoteDeleted}));
        toWrite += c.batchWrites ? 1 : 0;
    }
    // Rows this table must never hold go in the same batch.
    for (const QString& id : {u"ext:feed:uid:2025-03-07:"_s, u"team:t1:0e6a1f2c-1d3b-4a5c-9e7f-001122334455"_s})
        remotes.append(Entry({.id = id, .day = today(), .title = u"elsewhere"_s, .modifiedAt = now}));
    const int before = notifications;
    const int writesBefore = localWrites;

    EXPECT_EQ(repo->applyRemoteMany(remotes), toWrite);

    EXPECT_EQ(notifications - before, 1);
    EXPECT_EQ(localWrites, writesBefore) << "pulled rows are not pushed back";
    for (size_t i = 0; i < cases.size(); ++i) {
        const ConflictCase& c = cases[i];
        SCOPED_TRACE(c.name);
        const Entry row = *sqlite->get(remotes[qsizetype(i)].id());
        EXPECT_EQ(row.title(), c.batchWrites ? u"remote"_s : u"local"_s);
        EXPECT_EQ(sqlite->isDirty(row.id()), c.dirtyAfter);
        if (c.batchWrites) {
            EXPECT_EQ(row, remotes[qsizetype(i)]);
        }
    }
    EXPECT_FALSE(sqlite->get(remotes[remotes.size() - 2].id()));
    EXPECT_FALSE(sqlite->get(remotes.last().id()));
    EXPECT_FALSE(repo->canUndo());

    // Nothing to write: nobody is told.
    EXPECT_EQ(repo->applyRemoteMany(remotes), 0);
    EXPECT_EQ(repo->applyRemoteMany({}), 0);
    EXPECT_EQ(notifications - before, 1);
}

TEST_F(RepositoryTest, ApplyRemoteManyKeepsTheLaterCopyAndLeavesAnUnreadableRowAlone)
{
    const UtcInstant t = now.addSecs(-60);
    const QString a = newUuid(), b = newUuid();
    const Entry damaged = stored(u"written elsewhere"_s, today());
    sqlite->database().exec(u"UPDATE entries SET modified_at = 'soon' WHERE id = '%1'"_s.arg(damaged.id()));
    const auto version = [&](const QString& id, const char* title, UtcInstant at) {
        return Entry({.id = id, .day = today(), .title = QString::fromUtf8(title), .modifiedAt = at});
    };
    const QList<Entry> batch = {version(a, "a newer", t.addSecs(1)), version(a, "a older", t),
                                version(b, "b older", t), version(b, "b newer", t.addSecs(1)),
                                version(damaged.id(), "from the cloud", now)};

    EXPECT_EQ(repo->applyRemoteMany(batch), 3);

    EXPECT_EQ(sqlite->get(a)->title(), u"a newer"_s);
    EXPECT_EQ(sqlite->get(b)->title(), u"b newer"_s);
    auto read = sqlite->database().prepare(u"SELECT title, modified_at FROM entries WHERE id = ?"_s);
    read.bind(1, damaged.id());
    ASSERT_TRUE(read.step());
    EXPECT_EQ(read.text(0), u"written elsewhere"_s);
    EXPECT_EQ(read.text(1), u"soon"_s);
}

TEST_F(RepositoryTest, ApplyRemoteRefusesIdsOfFeedsAndRemoteCalendars)
{
    const int before = notifications;
    for (const QString& id : {u"ext:feed:uid:2025-03-07:"_s, u"team:t1:0e6a1f2c-1d3b-4a5c-9e7f-001122334455"_s,
                              u"cal:https://dav.test/work/a.ics"_s, u"gtask:list:1"_s}) {
        SCOPED_TRACE(id.toStdString());
        const Entry pulled({.id = id, .day = today(), .title = u"from the cloud"_s, .modifiedAt = now});
        EXPECT_FALSE(repo->applyRemote(pulled));
        EXPECT_FALSE(sqlite->get(id));
    }
    EXPECT_EQ(notifications, before);
}

TEST_F(RepositoryTest, ApplyRemoteMarksCleanOnlyTheVersionTheCloudHolds)
{
    // Stored with six fractional digits by the memo program; the cloud echoes the same instant.
    const UtcInstant t = *UtcInstant::fromText(u"2025-03-07T07:00:00.123456Z");
    const Entry local = stored(u"memo"_s, today(), {.modifiedAt = t}, true);
    EXPECT_FALSE(repo->applyRemote(local.copyWith({.title = u"same version"_s})));
    EXPECT_FALSE(sqlite->isDirty(local.id()));
    EXPECT_EQ(sqlite->get(local.id())->title(), u"memo"_s);
}

// ---- Routing

TEST_F(RepositoryTest, WritesGoToTheFirstRemoteThatHandlesTheEntry)
{
    FakeLinkedCalendar shadow; // a later remote that would also take "cal:" ids
    shadow.addList({.address = u"https://dav.test/work/"_s, .name = u"그림자"_s});
    repo->attachRemote(&shadow);

    const Entry team = teamEntry(u"team"_s, today());
    const Entry cal = linkedEntry(u"cal"_s, today());
    const Entry task = Entry({.id = u"gtask:L1/x"_s, .day = today(), .title = u"task"_s});

    const Entry editedTeam = team.copyWith({.title = u"team 2"_s});
    repo->update(editedTeam);
    ASSERT_EQ(teams.updated.size(), 1);
    EXPECT_EQ(teams.updated[0], editedTeam) << "handed over as the view edited it, not stamped here";
    EXPECT_EQ(teams.stored(team.id())->title(), u"team 2"_s);

    repo->update(cal.copyWith({.title = u"cal 2"_s}));
    repo->remove(task);
    EXPECT_EQ(linked.updated.size(), 1);
    EXPECT_EQ(linked.removed.size(), 1);
    EXPECT_TRUE(shadow.updated.isEmpty() && shadow.removed.isEmpty());
    EXPECT_TRUE(teams.removed.isEmpty());

    for (const Entry& e : {team, cal, task})
        EXPECT_FALSE(sqlite->get(e.id())) << "remote entries never reach the local store";
    EXPECT_EQ(localWrites, 0);
}

TEST_F(RepositoryTest, FeedEntriesAreNeverWritten)
{
    feed.setEvents({{.uid = u"u1"_s, .day = today(), .summary = u"feed"_s}});
    const Entry e = repo->entriesOn(today()).first();
    ASSERT_TRUE(e.external());
    const int before = notifications;

    repo->update(e.copyWith({.title = u"changed"_s}));
    repo->remove(e);
    repo->restore(e.copyWith({.deleted = true}));
    repo->batch([&] { repo->update(e); });

    EXPECT_FALSE(sqlite->get(e.id()));
    EXPECT_FALSE(repo->canUndo());
    EXPECT_EQ(notifications, before);
    EXPECT_EQ(localWrites, 0);
    EXPECT_EQ(titles(repo->entriesOn(today())), QStringList{u"feed"_s});
}

// What a screen's change starts from: the source's version now, tombstones included, or none.
TEST_F(RepositoryTest, TheCurrentVersionIsTheSourcesOwnNotTheCopyAViewKept)
{
    const Entry local = stored(u"local"_s, today());
    const Entry gone = stored(u"gone"_s, today(), {.deleted = true});
    const Entry team = teamEntry(u"team"_s, today());
    teams.put(team.copyWith({.modifiedAt = now, .title = u"team, edited elsewhere"_s}));
    const Entry event = linkedEntry(u"event"_s, today());
    feed.setEvents({{.uid = u"u1"_s, .day = today(), .summary = u"feed"_s}});
    Entry fromFeed;
    for (const Entry& e : repo->entriesOn(today()))
        if (e.external())
            fromFeed = e;
    ASSERT_TRUE(fromFeed.external());

    const struct
    {
        const char* name;
        Entry asShown;
        std::optional<QString> title;
        bool deleted = false;
    } cases[] = {
        {"a local row", local.copyWith({.title = u"stale"_s}), u"local"_s},
        {"a local tombstone", gone.copyWith({.deleted = false}), u"gone"_s, true},
        {"a local id without a row", Entry({.id = newUuid(), .day = today()}), std::nullopt},
        {"a team entry, as its calendar holds it", team, u"team, edited elsewhere"_s},
        // A linked calendar keeps no version for undo: the one it lists on the day.
        {"a linked event", event.copyWith({.title = u"stale"_s}), u"event"_s},
        {"a linked event not listed that day", event.copyWith({.day = today().addDays(1)}), std::nullopt},
        {"a feed entry", fromFeed.copyWith({.title = u"stale"_s}), u"feed"_s},
        {"a feed entry not listed that day", fromFeed.copyWith({.day = today().addDays(1)}), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<Entry> current = repo->current(c.asShown);
        ASSERT_EQ(current.has_value(), c.title.has_value());
        if (!current)
            continue;
        EXPECT_EQ(current->title(), *c.title);
        EXPECT_EQ(current->deleted(), c.deleted);
    }
}

TEST_F(RepositoryTest, PermissionsFollowTheOwnerAndTheKindOfId)
{
    const Entry local = stored(u"local"_s, today());
    const Entry writable = teamEntry(u"t1"_s, today());
    const Entry readOnly = Entry({.id = u"team:t2:"_s + newUuid(), .day = today(), .title = u"t2"_s});
    const Entry unknownTeam = Entry({.id = u"team:gone:"_s + newUuid(), .day = today(), .title = u"x"_s});
    const Entry cal = linkedEntry(u"cal"_s, today());
    const Entry task = Entry({.id = u"gtask:L1/1"_s, .day = today(), .title = u"task"_s});
    const Entry feedEntry = Entry({.id = u"ext:f1:u:2025-03-07:"_s, .day = today(), .title = u"feed"_s});
    const Entry untitled = Entry({.id = newUuid(), .day = today()});

    struct Case
    {
        const Entry& entry;
        bool edit, repeat, body;
    };
    const Case cases[] = {
        {local, true, true, true},          {writable, true, true, true},  {readOnly, false, false, false},
        {unknownTeam, false, false, false}, {cal, true, true, true},       {task, true, false, true},
        {feedEntry, false, false, false},   {untitled, true, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entry.id().toStdString());
        EXPECT_EQ(repo->canEdit(c.entry), c.edit);
        EXPECT_EQ(repo->canRepeat(c.entry), c.repeat);
        EXPECT_EQ(repo->canHoldBody(c.entry), c.body);
    }
    EXPECT_TRUE(repo->targetStoresExtras(std::nullopt));
    EXPECT_TRUE(repo->targetStoresExtras(workCal));
    EXPECT_TRUE(repo->targetStoresExtras(u"team:t1"_s));
    EXPECT_FALSE(repo->targetStoresExtras(u"cal:gtasks:L1"_s));
}

// ---- Creation and save targets

TEST_F(RepositoryTest, CreateGoesToTheSaveTargetAndFallsBackToLocal)
{
    // No target: local, with a new UUID, stamped now, dirty, pushed.
    const Entry local = repo->create(today(), u"local"_s, {.color = 2, .startMinute = 600});
    EXPECT_TRUE(isUuid(local.id()));
    EXPECT_EQ(local.modifiedAt(), now);
    EXPECT_EQ(*sqlite->get(local.id()), local);
    EXPECT_TRUE(sqlite->isDirty(local.id()));
    EXPECT_EQ(localWrites, 1);

    // A linked calendar as the target: made there, the team calendar keeps no default.
    teams.setTarget(u"team:t1"_s);
    repo->setSaveTarget(workCal);
    EXPECT_EQ(teams.target(), std::nullopt);
    ASSERT_TRUE(repo->saveTarget());
    EXPECT_EQ(repo->saveTarget()->name, u"업무"_s);
    const Entry there = repo->create(today(), u"in work"_s);
    EXPECT_TRUE(there.id().startsWith(workCal));
    EXPECT_EQ(there.source(), u"업무"_s);
    EXPECT_FALSE(sqlite->get(there.id()));
    ASSERT_EQ(linked.createCalls.size(), 1);
    EXPECT_EQ(linked.createCalls[0].target, workCal);
    EXPECT_TRUE(teams.createCalls.isEmpty()) << "a remote without that target is not asked";

    // The linked calendar declines: a local entry with a new UUID.
    linked.declineCreate = true;
    const Entry declined = repo->create(today(), u"declined"_s);
    EXPECT_TRUE(isUuid(declined.id()));
    EXPECT_EQ(sqlite->get(declined.id())->title(), u"declined"_s);

    // A team in which the user lost write access: no longer a target, so stored locally.
    linked.declineCreate = false;
    repo->setSaveTarget(u"team:t1"_s);
    EXPECT_EQ(repo->saveTarget()->id, u"team:t1"_s);
    EXPECT_EQ(linked.target(), std::nullopt);
    teams.setRole(u"t1"_s, TeamRole::read);
    EXPECT_EQ(repo->saveTarget(), std::nullopt);
    const Entry lost = repo->createIn({.day = today(), .target = u"team:t1"_s, .title = u"lost"_s});
    EXPECT_TRUE(isUuid(lost.id()));
    EXPECT_TRUE(sqlite->get(lost.id()));
}

TEST_F(RepositoryTest, CreateInHandsEveryFieldOverAndAsksTheNextRemoteWithThatTarget)
{
    FakeLinkedCalendar second;
    second.addList({.address = u"https://dav.test/work/"_s, .name = u"둘째"_s});
    repo->attachRemote(&second);
    linked.declineCreate = true;

    const NewEntry fields{.color = 3,
                          .day = today(),
                          .endDay = today().addDays(2),
                          .endMinute = 720,
                          .files = {u"a.pdf"_s},
                          .flags = flagBold,
                          .link = u"https://x.test"_s,
                          .memo = u"memo"_s,
                          .place = u"place"_s,
                          .repeat = Repeat::monthly,
                          .startMinute = 660,
                          .target = workCal,
                          .title = u"title"_s};
    const Entry made = repo->createIn(fields);
    ASSERT_EQ(linked.createCalls.size(), 1);
    EXPECT_EQ(linked.createCalls[0], fields);
    ASSERT_EQ(second.createCalls.size(), 1);
    EXPECT_EQ(made.source(), u"둘째"_s);

    // Locally every field is kept.
    NewEntry localFields = fields;
    localFields.target = std::nullopt;
    const Entry local = repo->createIn(localFields);
    const Entry row = *sqlite->get(local.id());
    EXPECT_EQ(row.fields(), (EntryFields{.id = local.id(),
                                         .day = today(),
                                         .title = u"title"_s,
                                         .memo = u"memo"_s,
                                         .color = 3,
                                         .startMinute = 660,
                                         .endMinute = 720,
                                         .endDay = today().addDays(2),
                                         .repeat = Repeat::monthly,
                                         .flags = flagBold,
                                         .place = u"place"_s,
                                         .link = u"https://x.test"_s,
                                         .files = {u"a.pdf"_s},
                                         .modifiedAt = now}));
}

TEST_F(RepositoryTest, SaveTargetIsTheFirstValidDefaultAndNoneClearsEveryDefault)
{
    EXPECT_EQ(repo->saveTargets().size(), 3); // t1 (writable), the work calendar, the task list
    EXPECT_EQ(repo->saveTargets()[0].id, u"team:t1"_s);
    EXPECT_EQ(repo->saveTargets()[2].id, u"cal:gtasks:L1"_s);

    repo->setSaveTarget(u"team:t1"_s);
    linked.setTarget(workCal); // two defaults at once: attach order decides
    EXPECT_EQ(repo->saveTarget()->id, u"team:t1"_s);

    const int before = notifications;
    repo->setSaveTarget(std::nullopt);
    EXPECT_GT(notifications, before);
    EXPECT_EQ(teams.target(), std::nullopt);
    EXPECT_EQ(linked.target(), std::nullopt);
    EXPECT_EQ(repo->saveTarget(), std::nullopt);

    // An id no remote offers is passed to none of them.
    repo->setSaveTarget(u"cal:https://elsewhere.test/"_s);
    EXPECT_EQ(linked.target(), std::nullopt);

    // A stored default whose calendar is no longer offered counts as none.
    repo->setSaveTarget(workCal);
    linked.dropList(u"https://dav.test/work/"_s);
    EXPECT_EQ(linked.target(), workCal);
    EXPECT_EQ(repo->saveTarget(), std::nullopt);
    const Entry e = repo->create(today(), u"x"_s);
    EXPECT_TRUE(isUuid(e.id()));
    EXPECT_TRUE(linked.createCalls.isEmpty());
}

// ---- Visibility of the local calendar

TEST_F(RepositoryTest, HidingTheLocalCalendarHidesLocalEntriesFromEveryRead)
{
    const QDate d = today();
    stored(u"local"_s, d);
    stored(u"local dday"_s, d.addDays(3), {.flags = flagDday});
    stored(u"far local dday"_s, d.addDays(500), {.flags = flagDday});
    teamEntry(u"team dday"_s, d.addDays(4), {.flags = flagDday});
    linkedEntry(u"linked"_s, d);
    feed.setEvents({{.uid = u"u1"_s, .day = d, .summary = u"feed"_s}});

    const int before = notifications;
    repo->setShowLocal(true);
    EXPECT_EQ(notifications, before) << "no change, no notification";
    repo->setShowLocal(false);
    EXPECT_EQ(notifications, before + 1);
    EXPECT_FALSE(repo->showLocal());

    EXPECT_EQ(titles(repo->entriesOn(d)), (QStringList{u"linked"_s, u"feed"_s}));
    EXPECT_EQ(titles(repo->entriesBetween(d, d.addDays(600))),
              (QStringList{u"linked"_s, u"feed"_s, u"team dday"_s}));
    EXPECT_EQ(titles(repo->upcomingDdays()), QStringList{u"team dday"_s});

    repo->setShowLocal(true);
    EXPECT_EQ(titles(repo->upcomingDdays()),
              (QStringList{u"local dday"_s, u"team dday"_s, u"far local dday"_s}));
}

TEST_F(RepositoryTest, UpcomingDdaysListEachIdOnceOnItsNearestDayFromToday)
{
    const QDate d = today();
    stored(u"birthday"_s, d.addYears(-2).addDays(10), {.repeat = Repeat::yearly, .flags = flagDday});
    stored(u"weekly"_s, d.addDays(-20), {.repeat = Repeat::weekly, .flags = flagDday});
    stored(u"exam"_s, d.addDays(30), {.flags = flagDday});
    stored(u"wedding"_s, d.addDays(450), {.flags = flagDday});
    stored(u"yearly far"_s, d.addDays(450), {.repeat = Repeat::yearly, .flags = flagDday});
    stored(u"yearly soon"_s, d.addDays(100), {.repeat = Repeat::yearly, .flags = flagDday});
    stored(u"daily from today"_s, d, {.repeat = Repeat::daily, .flags = flagDday});
    stored(u"today"_s, d, {.flags = flagDday});
    stored(u"passed"_s, d.addDays(-1), {.flags = flagDday});
    stored(u"trip"_s, d.addDays(-1), {.endDay = d.addDays(2), .flags = flagDday});
    stored(u"deleted"_s, d.addDays(5), {.flags = flagDday, .deleted = true});
    stored(u"plain"_s, d.addDays(5));
    teamEntry(u"team far"_s, d.addDays(450), {.flags = flagDday});

    const QList<Entry> list = repo->upcomingDdays();
    const QStringList names = titles(list);
    ASSERT_EQ(names.size(), 7);
    // Ties of a day in the order the entries were added.
    EXPECT_EQ(names, (QStringList{u"daily from today"_s, u"today"_s, u"weekly"_s, u"birthday"_s, u"exam"_s,
                                  u"yearly soon"_s, u"wedding"_s}));
    EXPECT_EQ(list[0].day(), d);
    EXPECT_EQ(list[2].day(), d.addDays(1)) << "the weekly series' first occurrence from today";
    EXPECT_EQ(list[3].day(), d.addDays(10)) << "the yearly D-day on its next date only";
    EXPECT_EQ(list[5].day(), d.addDays(100));
    EXPECT_EQ(list[6].day(), d.addDays(450));
}

TEST_F(RepositoryTest, UpcomingDdaysOfOneDayKeepTheOrderTheyWereAdded)
{
    // The header shows the first few: which ones must not change from one start to the next.
    const QDate d = today().addDays(3);
    teamEntry(u"team"_s, d, {.flags = flagDday});
    QStringList added;
    for (int i = 1; i <= 12; ++i) {
        added.append(u"local %1"_s.arg(i));
        stored(added.last(), d, {.flags = flagDday});
    }
    added.append(u"team"_s);
    EXPECT_EQ(titles(repo->upcomingDdays()), added);
}

// ---- Trash, search, day colours, comments

TEST_F(RepositoryTest, RecentlyDeletedMergesLocalAndTeamTombstonesOfThirtyDaysNewestFirst)
{
    const qint64 day = 86400;
    stored(u"local 10 days"_s, today(), {.modifiedAt = now.addSecs(-10 * day), .deleted = true});
    stored(u"local 31 days"_s, today(), {.modifiedAt = now.addSecs(-31 * day), .deleted = true});
    stored(u"local live"_s, today());
    teams.put(Entry({.id = u"team:t1:a"_s,
                     .day = today(),
                     .title = u"team 5 days"_s,
                     .modifiedAt = now.addSecs(-5 * day),
                     .deleted = true}));
    teams.put(Entry({.id = u"team:t1:b"_s,
                     .day = today(),
                     .title = u"team 40 days"_s,
                     .modifiedAt = now.addSecs(-40 * day),
                     .deleted = true}));
    teams.put(Entry({.id = u"team:t1:c"_s,
                     .day = today(),
                     .title = u"team 20 days"_s,
                     .modifiedAt = now.addSecs(-20 * day),
                     .deleted = true}));
    const Entry fresh = repo->create(today(), u"just deleted"_s);
    repo->remove(fresh);

    EXPECT_EQ(titles(repo->recentlyDeleted()),
              (QStringList{u"just deleted"_s, u"team 5 days"_s, u"local 10 days"_s, u"team 20 days"_s}));
}

// The real store, watched: counts searches and lets a test act the moment a row has been read.
class ObservedStore final : public LocalStore
{
public:
    explicit ObservedStore(std::unique_ptr<LocalStore> inner) : _inner(std::move(inner)) {}
    int searches = 0;
    std::function<void()> afterGet;

    std::optional<Entry> get(const QString& id) override
    {
        auto row = _inner->get(id);
        if (afterGet)
            afterGet();
        return row;
    }
    void put(const Entry& e, bool dirty) override { _inner->put(e, dirty); }
    bool isDirty(const QString& id) override { return _inner->isDirty(id); }
    void markClean(const QString& id, const UtcInstant& t) override { _inner->markClean(id, t); }
    QList<Entry> entriesBetween(const QDate& f, const QDate& t) override
    {
        return _inner->entriesBetween(f, t);
    }
    QList<Entry> search(const QString& text) override
    {
        ++searches;
        return _inner->search(text);
    }
    QList<Entry> deletedSince(const UtcInstant& t) override { return _inner->deletedSince(t); }
    QList<Entry> ddayEntries(const QDate& from) override { return _inner->ddayEntries(from); }
    QList<Entry> dirtyEntries() override { return _inner->dirtyEntries(); }
    std::optional<QString> cursor() override { return _inner->cursor(); }
    void setCursor(const std::optional<QString>& c) override { _inner->setCursor(c); }
    QMap<QString, int> dayColorsBetween(const QDate& f, const QDate& t) override
    {
        return _inner->dayColorsBetween(f, t);
    }
    void setDayColor(const QDate& d, std::optional<int> c) override { _inner->setDayColor(d, c); }
    void clear() override { _inner->clear(); }
    void atomically(const std::function<void()>& work) override { _inner->atomically(work); }

private:
    std::unique_ptr<LocalStore> _inner;
};

TEST(RepositoryAtomicWrites, NoOtherConnectionWritesBetweenTheReadAndTheWriteOfARow)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(u"mirovat.db"_s);
    auto observed = std::make_unique<ObservedStore>(SqliteLocalStore::open(path));
    ObservedStore* store = observed.get();
    const UtcInstant now = *UtcInstant::fromText(u"2025-03-07T08:00:00Z");
    EntryRepository repo(std::move(observed), [&] { return now; });
    const Entry e = repo.create(QDate(2025, 3, 7), u"mine"_s);

    // The memo program's connection, which fails at once where it would have to wait.
    auto memo = SqliteDatabase::open(path);
    memo->setBusyTimeout(0);
    int written = 0, refused = 0;
    store->afterGet = [&] {
        try {
            memo->exec(u"UPDATE entries SET title = 'memo', modified_at = '2030-01-01T00:00:00.000Z'"_s);
            ++written;
        } catch (const SqliteError&) {
            ++refused;
        }
    };

    // Read for the undo record (free to interleave), then read and write under one lock.
    repo.update(e.copyWith({.title = u"edited"_s}));
    EXPECT_EQ(written, 1);
    EXPECT_EQ(refused, 1);
    const Entry row = *store->get(e.id());
    EXPECT_EQ(row.title(), u"edited"_s);
    EXPECT_EQ(row.modifiedAt(), UtcInstant::fromText(u"2030-01-01T00:00:00.001Z"))
        << "stamped after what the other writer committed before the lock";

    store->afterGet = [&] {
        try {
            memo->exec(u"UPDATE entries SET title = 'memo', modified_at = '2031-01-01T00:00:00.000Z'"_s);
            ++written;
        } catch (const SqliteError&) {
            ++refused;
        }
    };
    EXPECT_FALSE(repo.applyRemote(row.copyWith({.modifiedAt = row.modifiedAt().addMSecs(-1)})));
    EXPECT_EQ(refused, 2) << "the conflict rule decides on the row it then writes";
}

TEST(RepositorySearch, BlankTextAsksNothingAndOtherTextIsTrimmed)
{
    QTemporaryDir dir;
    auto counting = std::make_unique<ObservedStore>(SqliteLocalStore::open(dir.filePath(u"mirovat.db"_s)));
    ObservedStore* store = counting.get();
    FakeTeamCalendar teams;
    EntryRepository repo(std::move(counting));
    teams.addTeam({.id = u"t1"_s, .name = u"가족"_s});
    repo.attachRemote(&teams);
    teams.put(Entry({.id = u"team:t1:x"_s, .day = QDate(2025, 3, 7), .title = u"팀 회의"_s}));
    repo.create(QDate(2025, 3, 7), u"주간 회의"_s);
    repo.create(QDate(2025, 3, 8), u"점심"_s);

    for (const QString& blank : {u""_s, u"   "_s, u"\t\n "_s})
        EXPECT_TRUE(repo.search(blank).isEmpty());
    EXPECT_EQ(store->searches, 0);

    const QList<Entry> found = repo.search(u"  회의 "_s);
    EXPECT_EQ(store->searches, 1);
    ASSERT_EQ(found.size(), 1) << "local entries only";
    EXPECT_EQ(found[0].title(), u"주간 회의"_s);
}

TEST_F(RepositoryTest, DayColoursAreLocalNotRecordedAndNotify)
{
    const int before = notifications;
    repo->setDayColor(today(), 2);
    repo->setDayColor(today().addDays(1), 0);
    EXPECT_EQ(notifications, before + 2);
    EXPECT_EQ(repo->dayColor(today()), 2);
    EXPECT_EQ(repo->dayColor(today().addDays(1)), 0) << "colour 0 is a colour, not none";
    EXPECT_EQ(repo->dayColor(today().addDays(2)), std::nullopt);
    EXPECT_EQ(repo->dayColorsBetween(today(), today().addDays(7)),
              (QMap<QString, int>{{dayKey(today()), 2}, {dayKey(today().addDays(1)), 0}}));
    repo->setDayColor(today(), std::nullopt);
    EXPECT_EQ(repo->dayColor(today()), std::nullopt);
    EXPECT_FALSE(repo->canUndo());
    EXPECT_EQ(localWrites, 0);
}

TEST_F(RepositoryTest, CommentsComeFromTheTeamServiceWhileTheTeamIsKnownAndTheRoleNotRemoved)
{
    const Entry e = teamEntry(u"team"_s, today());
    teams.putComment(e.id(), {.id = u"c1"_s, .name = u"민수"_s, .text = u"좋아요"_s, .at = now});
    teams.putComment(e.id(), {.id = u"c2"_s, .name = u"지현"_s, .text = u"저도"_s, .at = now.addSecs(1)});
    teams.putComment(e.id(), {.id = u"c3"_s, .name = u"지현"_s, .text = u"지움"_s, .at = now}, true);

    EXPECT_EQ(repo->commentsFor(e), static_cast<TeamComments*>(&teams));
    EXPECT_EQ(repo->commentCount(e), 2);
    repo->commentsFor(e)->addComment(e, u"  새 댓글 "_s);
    EXPECT_EQ(repo->commentCount(e), 3);

    teams.setRole(u"t1"_s, TeamRole::read);
    EXPECT_NE(repo->commentsFor(e), nullptr) << "reading members may comment";
    teams.setRole(u"t1"_s, TeamRole::removed);
    EXPECT_EQ(repo->commentsFor(e), nullptr);
    EXPECT_EQ(repo->commentCount(e), 0);

    const Entry unknown({.id = u"team:gone:x"_s, .day = today()});
    const Entry local = stored(u"local"_s, today());
    EXPECT_EQ(repo->commentsFor(unknown), nullptr);
    EXPECT_EQ(repo->commentsFor(local), nullptr);
    EXPECT_EQ(repo->commentCount(local), 0);
}

// ---- Notifications and hooks

TEST_F(RepositoryTest, SourcesNotifyThroughTheRepositoryAndOutsideChangesArePushed)
{
    int before = notifications;
    teams.put(Entry({.id = u"team:t1:x"_s, .day = today()}));
    linked.setTarget(workCal);
    feed.setEvents({});
    EXPECT_EQ(notifications, before + 3);

    before = notifications;
    repo->storeChangedOutside();
    EXPECT_EQ(notifications, before + 1);
    EXPECT_EQ(localWrites, 1);
    repo->onLocalWrite = nullptr;
    repo->storeChangedOutside();
    repo->create(today(), u"no hook"_s);
    EXPECT_EQ(localWrites, 1);

    QObject noSignal;
    EXPECT_THROW(repo->attachExternal(&noSignal, {}), std::invalid_argument);
}

TEST_F(RepositoryTest, ListenersRunInsideTheWriteAndSeeItsResult)
{
    QStringList seen;
    QObject::connect(repo.get(), &EntryRepository::changed, repo.get(),
                     [&] { seen = titles(repo->entriesOn(today())); });
    repo->create(today(), u"new"_s);
    EXPECT_EQ(seen, QStringList{u"new"_s});
}

// A listener that throws is its own failure: the write that notified stands and says so, and
// every other listener still hears the change, also for changes a remote calendar or a batch makes.
TEST_F(RepositoryTest, AFailingListenerNeitherFailsTheWriteNorSilencesTheOthers)
{
    const Entry a = repo->create(today(), u"a"_s);
    const Entry t = teamEntry(u"team"_s, today());
    int before = 0;
    int after = 0;
    repo->listen(repo.get(), [&] {
        ++before;
        throw std::runtime_error("listener broke");
    });
    repo->listen(repo.get(), [&] { ++after; });
    // Connected straight to the signal and throwing as well: the writer must not hear of it.
    QObject::connect(repo.get(), &EntryRepository::changed, repo.get(),
                     [] { throw std::runtime_error("direct listener broke"); });

    struct Case
    {
        const char* name;
        std::function<void()> change;
    };
    const Case cases[] = {
        {"local update", [&] { repo->update(a.copyWith({.title = u"a2"_s})); }},
        {"team update", [&] { repo->update(t.copyWith({.title = u"team2"_s})); }},
        {"batch", [&] { repo->batch([&] { repo->create(today(), u"b"_s); }); }},
        {"feeds", [&] { feed.setEvents({}); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int heard = after;
        EXPECT_NO_THROW(c.change());
        EXPECT_EQ(after, heard + 1);
    }
    EXPECT_EQ(before, after);
    EXPECT_EQ(sqlite->get(a.id())->title(), u"a2"_s);
    EXPECT_EQ(teams.find(t)->title(), u"team2"_s);
}

// What a listener reads at each notification: every change notifies once, after its writes, and
// shows what was written (the undo step included).
TEST_F(RepositoryTest, EveryChangeNotifiesOnceAfterItsWritesWithTheWrittenState)
{
    struct Seen
    {
        QStringList titles;
        bool canUndo;
    };
    QList<Seen> seen;
    QObject::connect(repo.get(), &EntryRepository::changed, repo.get(),
                     [&] { seen.append({titles(repo->entriesOn(today())), repo->canUndo()}); });
    const Entry a = repo->create(today(), u"a"_s);
    const Entry t = teamEntry(u"team"_s, today());
    const Entry gone = stored(u"gone"_s, today());
    seen.clear();

    struct Case
    {
        const char* name;
        std::function<void()> change;
        QStringList titles;
    };
    const Case cases[] = {
        // The titles of the day afterwards, sorted.
        {"local update", [&] { repo->update(a.copyWith({.title = u"a2"_s})); }, {u"a2"_s, u"gone"_s, u"team"_s}},
        {"local remove", [&] { repo->remove(*sqlite->get(a.id())); }, {u"gone"_s, u"team"_s}},
        {"local restore", [&] { repo->restore(*sqlite->get(a.id())); }, {u"a2"_s, u"gone"_s, u"team"_s}},
        {"team update", [&] { repo->update(t.copyWith({.title = u"team2"_s})); }, {u"a2"_s, u"gone"_s, u"team2"_s}},
        {"team remove", [&] { repo->remove(*teams.find(t)); }, {u"a2"_s, u"gone"_s}},
        {"team restore", [&] { repo->restore(*teams.stored(t.id())); }, {u"a2"_s, u"gone"_s, u"team2"_s}},
        {"move to the team", [&] { repo->moveTo(*sqlite->get(a.id()), u"team:t1"_s); },
         {u"a2"_s, u"gone"_s, u"team2"_s}},
        {"batch",
         [&] {
             repo->batch([&] {
                 repo->create(today(), u"b"_s);
                 repo->remove(gone);
                 repo->update(teams.find(t)->copyWith({.title = u"team3"_s}));
             });
         },
         {u"a2"_s, u"b"_s, u"team3"_s}},
        {"undo of the batch", [&] { ASSERT_TRUE(repo->undo()); }, {u"a2"_s, u"gone"_s, u"team2"_s}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        seen.clear();
        c.change();
        const Seen now{titles(repo->entriesOn(today())), repo->canUndo()};
        QStringList sorted = now.titles;
        sorted.sort();
        EXPECT_EQ(sorted, c.titles);
        ASSERT_EQ(seen.size(), 1) << "notifications: " << seen.size();
        EXPECT_EQ(seen.first().titles, now.titles) << "the listener read another state than the write left";
        EXPECT_TRUE(seen.first().canUndo) << "the step was not yet recorded when the listener ran";
    }
}

TEST_F(RepositoryTest, ClearAllEmptiesTheStoreAndNotifies)
{
    repo->create(today(), u"a"_s);
    repo->setDayColor(today(), 1);
    const int before = notifications;
    repo->clearAll();
    EXPECT_EQ(notifications, before + 1);
    EXPECT_TRUE(repo->entriesOn(today()).isEmpty());
    EXPECT_EQ(repo->dayColor(today()), std::nullopt);
    EXPECT_TRUE(sqlite->dirtyEntries().isEmpty());
}

// ---- Moving between calendars

TEST_F(RepositoryTest, MoveCopiesIntoTheTargetAndDeletesTheOriginalInOneStep)
{
    const Entry local = repo->create(today(), u"moved"_s, {.color = 2, .startMinute = 480});
    const Entry copy = repo->moveTo(local, u"team:t1"_s);
    EXPECT_TRUE(copy.id().startsWith(u"team:t1:"));
    EXPECT_EQ(copy.title(), u"moved"_s);
    EXPECT_EQ(copy.startMinute(), 480);
    EXPECT_EQ(copy.color(), 2);
    EXPECT_TRUE(sqlite->get(local.id())->deleted());
    EXPECT_EQ(titles(repo->entriesOn(today())), QStringList{u"moved"_s});
    EXPECT_EQ(repo->entriesOn(today())[0].id(), copy.id());

    // A weekly series moved from one of its occurrences keeps its first day.
    const QDate first = today().addDays(-14);
    const Entry series = repo->create(first, u"series"_s, {.repeat = Repeat::weekly});
    const Entry occurrence = repo->entriesOn(today().addDays(7)).first();
    const Entry movedSeries = repo->moveTo(occurrence, std::nullopt);
    EXPECT_NE(movedSeries.id(), series.id());
    EXPECT_EQ(movedSeries.day(), first);
    EXPECT_EQ(repo->entriesOn(first).size(), 1);
}

} // namespace
