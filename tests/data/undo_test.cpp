#include "support/repository_fixture.h"

#include <stdexcept>

using namespace tivomer;
using namespace Qt::StringLiterals;

namespace {

using UndoTest = RepositoryTest;

TEST_F(UndoTest, FiftyStepsAreKeptAndNestedBatchesCountAsOne)
{
    const Entry e = stored(u"v0"_s, today());
    for (int i = 1; i <= 51; ++i) {
        now = now.addSecs(1);
        const Entry next = sqlite->get(e.id())->copyWith({.title = u"v%1"_s.arg(i)});
        if (i % 5 == 0)
            repo->batch([&] { repo->batch([&] { repo->update(next); }); });
        else
            repo->update(next);
    }
    ASSERT_EQ(sqlite->get(e.id())->title(), u"v51"_s);
    for (int i = 50; i >= 1; --i) {
        now = now.addSecs(1);
        ASSERT_TRUE(repo->undo()) << i;
        ASSERT_EQ(sqlite->get(e.id())->title(), u"v%1"_s.arg(i)) << "undo " << 51 - i;
    }
    EXPECT_FALSE(repo->canUndo());
    EXPECT_FALSE(repo->undo()) << "the oldest step was dropped";
    EXPECT_EQ(sqlite->get(e.id())->title(), u"v1"_s);
}

TEST_F(UndoTest, ANestedBatchIsOneStepUndoneLaterRecordsFirst)
{
    const Entry a = stored(u"a"_s, today());
    Entry b;
    repo->batch([&] {
        repo->update(a.copyWith({.title = u"a1"_s}));
        repo->batch([&] {
            repo->update(sqlite->get(a.id())->copyWith({.title = u"a2"_s}));
            b = repo->create(today(), u"b"_s);
        });
        EXPECT_FALSE(repo->canUndo()) << "nothing is pushed while the outer batch runs";
    });
    ASSERT_TRUE(repo->canUndo());

    now = now.addSecs(1);
    EXPECT_TRUE(repo->undo());
    // Replayed a2 → a1 → a: the earliest version wins because it is written last.
    EXPECT_EQ(sqlite->get(a.id())->title(), u"a"_s);
    EXPECT_TRUE(sqlite->get(b.id())->deleted());
    EXPECT_FALSE(repo->canUndo());
}

TEST_F(UndoTest, ABatchWithoutRecordsPushesNothing)
{
    repo->create(today(), u"first"_s);
    const auto stamp = repo->lastChange();
    ASSERT_EQ(stamp, now);

    now = now.addSecs(5);
    const int before = notifications;
    repo->batch([&] {
        repo->setDayColor(today(), 3);
        repo->setSaveTarget(std::nullopt);
        repo->update(Entry({.id = u"ext:f1:u:2025-03-07:"_s, .day = today()}));
    });
    EXPECT_EQ(repo->lastChange(), stamp);
    EXPECT_EQ(notifications, before + 1) << "the batch is one change, told once after its writes";
    EXPECT_TRUE(repo->undo());
    EXPECT_FALSE(repo->canUndo()) << "the batch made no step of its own";
}

TEST_F(UndoTest, AThrowingBatchStillMakesAStepOfWhatItDid)
{
    const Entry a = stored(u"a"_s, today());
    EXPECT_THROW(repo->batch([&] {
        repo->update(a.copyWith({.title = u"half"_s}));
        throw std::runtime_error("the card failed");
    }),
                 std::runtime_error);
    ASSERT_TRUE(repo->canUndo());
    EXPECT_EQ(repo->lastChange(), now);

    // The batch is closed: the next write is a step of its own.
    repo->create(today(), u"later"_s);
    EXPECT_TRUE(repo->undo());
    EXPECT_EQ(sqlite->get(a.id())->title(), u"half"_s);
    EXPECT_TRUE(repo->undo());
    EXPECT_EQ(sqlite->get(a.id())->title(), u"a"_s);
    EXPECT_FALSE(repo->canUndo());
}

TEST_F(UndoTest, UndoOfACreateLeavesATombstoneInTheTrash)
{
    const Entry e = repo->create(today(), u"new"_s);
    EXPECT_TRUE(repo->undo());
    const Entry row = *sqlite->get(e.id());
    EXPECT_TRUE(row.deleted());
    EXPECT_GT(row.modifiedAt(), e.modifiedAt());
    EXPECT_TRUE(sqlite->isDirty(e.id())) << "an undone change reaches the cloud like any edit";
    EXPECT_TRUE(repo->entriesOn(today()).isEmpty());
    EXPECT_EQ(titles(repo->recentlyDeleted()), QStringList{u"new"_s});
}

TEST_F(UndoTest, UndoOfADeleteRestoresTheStoredContentWithANewTime)
{
    const Entry e = repo->create(today(), u"keep"_s, {.color = 4, .startMinute = 600});
    repo->update(e.copyWith({.memo = u"notes"_s}));
    repo->remove(*sqlite->get(e.id()));
    const Entry tombstone = *sqlite->get(e.id());
    ASSERT_TRUE(tombstone.deleted());

    now = now.addSecs(-600); // even with the clock set back
    EXPECT_TRUE(repo->undo());
    const Entry back = *sqlite->get(e.id());
    EXPECT_FALSE(back.deleted());
    EXPECT_EQ(back.memo(), u"notes"_s);
    EXPECT_EQ(back.color(), 4);
    EXPECT_EQ(back.startMinute(), 600);
    EXPECT_GT(back.modifiedAt(), tombstone.modifiedAt());

    // A restore from the trash is undone by deleting again.
    repo->remove(back);
    repo->restore(*repo->recentlyDeleted().begin());
    EXPECT_FALSE(sqlite->get(e.id())->deleted());
    EXPECT_TRUE(repo->undo());
    EXPECT_TRUE(sqlite->get(e.id())->deleted());
}

TEST_F(UndoTest, UndoOfAnUpdateIsStampedAfterTheStoredVersion)
{
    const Entry e = stored(u"before"_s, today(), {.modifiedAt = now.addSecs(-60)});
    repo->update(e.copyWith({.title = u"after"_s}));
    // A newer version from another PC arrived meanwhile, stamped ahead of this clock.
    const Entry pulled = sqlite->get(e.id())->copyWith({.modifiedAt = now.addSecs(30), .title = u"pulled"_s});
    ASSERT_TRUE(repo->applyRemote(pulled));

    now = now.addSecs(-3600);
    EXPECT_TRUE(repo->undo());
    const Entry row = *sqlite->get(e.id());
    EXPECT_EQ(row.title(), u"before"_s);
    EXPECT_EQ(row.modifiedAt(), pulled.modifiedAt().addMSecs(1));
    EXPECT_FALSE(repo->applyRemote(pulled)) << "the cloud's copy must not take the undo back";
}

TEST_F(UndoTest, UndoOfAnOccurrenceEditBringsTheWholeSeriesBack)
{
    const QDate first = today().addDays(-14);
    const Entry series = repo->create(first, u"weekly"_s, {.repeat = Repeat::weekly});
    const Entry occurrence = repo->entriesOn(today()).first();

    repo->update(occurrence.copyWith({.title = u"renamed"_s}));
    repo->update(repo->entriesOn(today().addDays(7)).first().copyWith({.repeat = Repeat::monthly}));
    ASSERT_EQ(sqlite->get(series.id())->day(), today().addDays(7));

    EXPECT_TRUE(repo->undo());
    Entry row = *sqlite->get(series.id());
    EXPECT_EQ(row.day(), first) << "the series starts on its first day again";
    EXPECT_EQ(row.repeat(), Repeat::weekly);
    EXPECT_EQ(row.title(), u"renamed"_s);

    EXPECT_TRUE(repo->undo());
    row = *sqlite->get(series.id());
    EXPECT_EQ(row.day(), first);
    EXPECT_EQ(row.title(), u"weekly"_s);
    EXPECT_EQ(titles(repo->entriesBetween(first, today().addDays(14))),
              (QStringList{u"weekly"_s, u"weekly"_s, u"weekly"_s, u"weekly"_s}));
}

TEST_F(UndoTest, UndoOfAMoveBringsTheEntryBackAndDeletesTheCopy)
{
    // Local to team and back.
    const Entry local = repo->create(today(), u"local"_s);
    const Entry teamCopy = repo->moveTo(local, u"team:t1"_s);
    EXPECT_TRUE(repo->undo());
    EXPECT_FALSE(sqlite->get(local.id())->deleted());
    EXPECT_TRUE(teams.stored(teamCopy.id())->deleted());
    EXPECT_EQ(titles(repo->entriesOn(today())), QStringList{u"local"_s});

    // Team to local.
    const Entry team = teamEntry(u"team"_s, today());
    const Entry localCopy = repo->moveTo(team, std::nullopt);
    EXPECT_TRUE(teams.stored(team.id())->deleted());
    EXPECT_TRUE(repo->undo());
    EXPECT_FALSE(teams.stored(team.id())->deleted());
    EXPECT_TRUE(sqlite->get(localCopy.id())->deleted());
    EXPECT_EQ(titles(repo->entriesOn(today())), (QStringList{u"local"_s, u"team"_s}));
}

TEST_F(UndoTest, LinkedCalendarChangesAreNotUndoable)
{
    const Entry cal = linkedEntry(u"cal"_s, today());
    repo->update(cal.copyWith({.title = u"cal 2"_s}));
    EXPECT_FALSE(repo->canUndo());
    EXPECT_EQ(linked.stored(cal.id())->title(), u"cal 2"_s);

    const Entry mine = repo->create(today(), u"mine"_s);
    repo->update(cal.copyWith({.title = u"cal 3"_s}));
    repo->remove(cal);
    EXPECT_TRUE(repo->canUndo());
    EXPECT_TRUE(repo->undo());
    EXPECT_TRUE(sqlite->get(mine.id())->deleted()) << "the undo took back the local step";
    EXPECT_FALSE(repo->canUndo());
}

TEST_F(UndoTest, MovingALinkedEntryIsNotUndoableSinceItCouldNotBeBroughtBack)
{
    const Entry cal = linkedEntry(u"cal"_s, today());
    const Entry copy = repo->moveTo(cal, std::nullopt);
    EXPECT_FALSE(linked.stored(cal.id()));
    EXPECT_EQ(sqlite->get(copy.id())->title(), u"cal"_s);
    EXPECT_FALSE(repo->canUndo()) << "an undo would delete the copy and lose the entry";

    // Inside a larger batch the other records still form the step.
    const Entry other = linkedEntry(u"other"_s, today());
    Entry made;
    repo->batch([&] {
        made = repo->create(today(), u"line"_s);
        repo->moveTo(other, u"team:t1"_s);
    });
    EXPECT_TRUE(repo->undo());
    EXPECT_TRUE(sqlite->get(made.id())->deleted());
    EXPECT_EQ(teams.entriesBetween(today(), today().addDays(1)).size(), 1) << "the moved copy stays";
}

TEST_F(UndoTest, TeamChangesAreReplayedThroughTheTeamCalendar)
{
    const Entry team = teamEntry(u"team"_s, today());
    repo->update(team.copyWith({.title = u"edited"_s}));
    EXPECT_TRUE(repo->undo());
    ASSERT_EQ(teams.updated.size(), 2);
    EXPECT_EQ(teams.updated[1], team) << "the earlier version, as the team calendar showed it";
    EXPECT_EQ(teams.stored(team.id())->title(), u"team"_s);

    const Entry made = repo->createIn({.day = today(), .target = u"team:t1"_s, .title = u"made"_s});
    EXPECT_TRUE(repo->undo());
    EXPECT_TRUE(teams.stored(made.id())->deleted());
}

TEST_F(UndoTest, LastChangeIsClearedByUndoWhileOlderStepsRemain)
{
    EXPECT_EQ(repo->lastChange(), std::nullopt);
    repo->create(today(), u"a"_s);
    now = now.addSecs(2);
    repo->create(today(), u"b"_s);
    EXPECT_EQ(repo->lastChange(), now);

    const int before = notifications;
    EXPECT_TRUE(repo->undo());
    EXPECT_GT(notifications, before);
    EXPECT_EQ(repo->lastChange(), std::nullopt);
    EXPECT_TRUE(repo->canUndo());
}

TEST_F(UndoTest, AFailingReplayDropsTheStepKeepsLastChangeAndDoesNotNotify)
{
    const Entry e = repo->create(today(), u"a"_s);
    const auto stamp = repo->lastChange();
    sqlite->database().exec(
        u"CREATE TRIGGER refuse_writes BEFORE INSERT ON entries BEGIN SELECT RAISE(ABORT, 'disk full'); END"_s);
    const int before = notifications;
    EXPECT_ANY_THROW(repo->undo());
    EXPECT_FALSE(repo->canUndo());
    EXPECT_EQ(repo->lastChange(), stamp);
    EXPECT_EQ(notifications, before);
    EXPECT_FALSE(sqlite->get(e.id())->deleted());

    // Records made afterwards are recorded again: the replay flag was reset.
    sqlite->database().exec(u"DROP TRIGGER refuse_writes"_s);
    repo->create(today(), u"b"_s);
    EXPECT_TRUE(repo->canUndo());
}

} // namespace
