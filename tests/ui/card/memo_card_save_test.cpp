// The day memo's save: one batch per card over a real store and a team calendar, checked
// through undo.

#include "app/models/memo_line.h"
#include "app/ui/card/memo_card_model.h"
#include "app/ui/card/memo_card_save.h"
#include "tests/ui/support/memo_card_fixture.h"

#include <stdexcept>

namespace tivomer::testing {
namespace {

// A real store whose transactions fail at their commit while told to, as on a full disk: the
// work runs and is rolled back, and the commit's error reaches the caller.
class FailingCommitStore final : public LocalStore
{
public:
    explicit FailingCommitStore(std::unique_ptr<LocalStore> inner) : _inner(std::move(inner)) {}

    bool failCommits = false;

    std::optional<Entry> get(const QString& id) override { return _inner->get(id); }
    void put(const Entry& entry, bool dirty) override { _inner->put(entry, dirty); }
    bool isDirty(const QString& id) override { return _inner->isDirty(id); }
    void markClean(const QString& id, const UtcInstant& at) override { _inner->markClean(id, at); }
    QList<Entry> entriesBetween(const QDate& from, const QDate& to) override { return _inner->entriesBetween(from, to); }
    QList<Entry> search(const QString& text) override { return _inner->search(text); }
    QList<Entry> deletedSince(const UtcInstant& time) override { return _inner->deletedSince(time); }
    QList<Entry> ddayEntries(const QDate& from) override { return _inner->ddayEntries(from); }
    QList<Entry> dirtyEntries() override { return _inner->dirtyEntries(); }
    std::optional<QString> cursor() override { return _inner->cursor(); }
    void setCursor(const std::optional<QString>& cursor) override { _inner->setCursor(cursor); }
    QMap<QString, int> dayColorsBetween(const QDate& from, const QDate& to) override
    {
        return _inner->dayColorsBetween(from, to);
    }
    void setDayColor(const QDate& day, std::optional<int> color) override { _inner->setDayColor(day, color); }
    void clear() override { _inner->clear(); }
    void atomically(const std::function<void()>& work) override
    {
        if (!failCommits || _depth > 0) {
            ++_depth;
            _inner->atomically(work);
            --_depth;
            return;
        }
        ++_depth;
        try {
            _inner->atomically([&] {
                work();
                throw std::runtime_error("database or disk is full");
            });
        } catch (...) {
            --_depth;
            throw;
        }
    }

private:
    std::unique_ptr<LocalStore> _inner;
    int _depth = 0;
};

class MemoCardSaveTest : public MemoCardFixture
{
protected:
    MemoCardSaveResult save(MemoCardModel& model) { return saveMemoCard(model, *repo); }

    qsizetype lineOf(const MemoCardModel& model, const QString& id)
    {
        for (qsizetype i = 0; i < model.lineCount(); ++i)
            if (model.line(i).entry && model.line(i).entry->id() == id)
                return i;
        return -1;
    }
};

// Opening and closing a card must never write: every kind of entry below keeps its row, its
// change time and its team copy, and no undo step appears.
TEST_F(MemoCardSaveTest, OpeningAndClosingWritesNothing)
{
    const QList<Entry> local = {
        add(u"장보기"_s, day),
        add(u"회의"_s, day, {.startMinute = 570, .endMinute = 630}),
        add(u"주간회의"_s, day.addDays(-7), {.startMinute = 570, .repeat = Repeat::weekly}),
        add(u"여행"_s, day, {.endDay = day.addDays(2)}),
        // A memo that merely ends in a line break, as calendar descriptions often do.
        add(u"치과"_s, day, {.memo = u"  오후에 전화\n"_s}),
        // The text lives in the memo.
        add(QString(), day, {.memo = u"메모만 있는 일정"_s}),
        // A link typed into the title by another program stays there.
        add(u"자료 https://example.com/a 보기"_s, day),
        // A time kept outside the text, and a stray hidden bit without a time.
        add(u"운동"_s, day, {.startMinute = 420, .endMinute = 480, .flags = flagTimeHidden}),
        add(u"빨래"_s, day, {.flags = flagTimeHidden | flagDone}),
        // Words that would parse as a repeat and a time when re-read.
        add(u"매일 9:00 알림 확인"_s, day),
    };
    const Entry team = teamEntry(u"가족 모임"_s, day, {.memo = u"설명\n"_s});

    MemoCardModel model(*repo, day);
    ASSERT_EQ(model.lineCount(), local.size() + 1);
    const MemoCardSaveResult result = save(model);
    EXPECT_TRUE(result.ran);
    EXPECT_TRUE(result.ok());
    EXPECT_FALSE(repo->canUndo());
    for (const Entry& e : local)
        EXPECT_EQ(store->get(e.id()), e) << e.title().toStdString();
    EXPECT_TRUE(teams.updated.isEmpty());
    EXPECT_TRUE(teams.createCalls.isEmpty());
    // A card saves once.
    EXPECT_FALSE(save(model).ran);
}

TEST_F(MemoCardSaveTest, NewWeeklyLineIsOneUndoStep)
{
    MemoCardModel model(*repo, day);
    ASSERT_EQ(model.lineCount(), 1);
    model.line(0).color = 3;
    model.line(0).body = u"  회의실 B  "_s;
    model.textChanged(0, u"매주 9:30 주간회의"_s);
    // Blank new lines write nothing.
    model.insertLine(1, QString(), 0);
    model.insertLine(2, u"   "_s, 0);

    ASSERT_TRUE(save(model).ok());
    const QList<Entry> onDay = repo->entriesOn(day);
    ASSERT_EQ(onDay.size(), 1);
    const Entry made = onDay.first();
    EXPECT_EQ(made.title(), u"주간회의"_s);
    EXPECT_EQ(made.repeat(), Repeat::weekly);
    EXPECT_EQ(made.startMinute(), 570);
    EXPECT_EQ(made.endMinute(), std::nullopt);
    EXPECT_EQ(made.color(), 3);
    EXPECT_EQ(made.memo(), u"회의실 B"_s);
    EXPECT_EQ(made.modifiedAt(), now);
    EXPECT_EQ(repo->entriesOn(day.addDays(7)).size(), 1);
    EXPECT_TRUE(store->isDirty(made.id()));

    ASSERT_TRUE(repo->undo());
    EXPECT_TRUE(repo->entriesOn(day).isEmpty());
    EXPECT_FALSE(repo->canUndo());
}

TEST_F(MemoCardSaveTest, ClearedTextDeletesAndUndoRestores)
{
    const Entry a = add(u"장보기"_s, day);
    const Entry b = add(u"회의"_s, day, {.startMinute = 600});
    MemoCardModel model(*repo, day);
    model.textChanged(lineOf(model, a.id()), u"  "_s);
    // A line left with a time only has no title either.
    model.textChanged(lineOf(model, b.id()), u"14:00"_s);
    ASSERT_TRUE(save(model).ok());
    EXPECT_EQ(live(a.id()), std::nullopt);
    EXPECT_EQ(live(b.id()), std::nullopt);
    ASSERT_TRUE(repo->undo());
    EXPECT_EQ(live(a.id())->title(), u"장보기"_s);
    EXPECT_EQ(live(b.id())->startMinute(), 600);
}

// A change of colour, done box or weight writes the entry's own values, never a re-read of its
// text: "매일 9:00 알림 확인" is a title here, not a daily 9:00 entry.
TEST_F(MemoCardSaveTest, UntouchedTextIsNotReparsed)
{
    const Entry e = add(u"매일 9:00 알림 확인"_s, day, {.memo = u"원래 메모"_s});
    const Entry hidden = add(u"운동"_s, day, {.startMinute = 420, .endMinute = 480, .flags = flagTimeHidden});
    MemoCardModel model(*repo, day);
    model.line(lineOf(model, e.id())).color = 2;
    model.line(lineOf(model, hidden.id())).flags |= flagDone;
    ASSERT_TRUE(save(model).ok());

    const Entry written = *live(e.id());
    EXPECT_EQ(written.color(), 2);
    EXPECT_EQ(written.title(), e.title());
    EXPECT_EQ(written.repeat(), Repeat::none);
    EXPECT_EQ(written.startMinute(), std::nullopt);
    EXPECT_EQ(written.memo(), u"원래 메모"_s);
    const Entry done = *live(hidden.id());
    EXPECT_EQ(done.flags(), flagTimeHidden | flagDone);
    EXPECT_EQ(done.startMinute(), 420);
    EXPECT_EQ(done.endMinute(), 480);

    ASSERT_TRUE(repo->undo());
    EXPECT_EQ(live(e.id())->color(), 0);
    EXPECT_EQ(live(hidden.id())->flags(), flagTimeHidden);
}

// Typing a time before the title takes the time from the text; a time kept outside the text
// stays when the text has none.
TEST_F(MemoCardSaveTest, HiddenAndTypedTimes)
{
    const Entry typed = add(u"운동"_s, day, {.startMinute = 420, .endMinute = 480, .flags = flagTimeHidden});
    MemoCardModel model(*repo, day);
    model.textChanged(0, u"14:00 운동"_s);
    model.insertLine(1, u"산책"_s, 0);
    model.line(1).hiddenStart = 1080;
    model.line(1).hiddenEnd = 1140;
    ASSERT_TRUE(save(model).ok());

    const Entry fromText = *live(typed.id());
    EXPECT_EQ(fromText.startMinute(), 840);
    EXPECT_EQ(fromText.endMinute(), std::nullopt);
    EXPECT_EQ(fromText.flags() & flagTimeHidden, 0);
    const Entry kept = *live(model.line(1).entry->id());
    EXPECT_EQ(kept.title(), u"산책"_s);
    EXPECT_EQ(kept.startMinute(), 1080);
    EXPECT_EQ(kept.endMinute(), 1140);
    EXPECT_EQ(kept.flags(), flagTimeHidden);
}

TEST_F(MemoCardSaveTest, MemoModeKeepsTheTitleEmpty)
{
    const Entry e = add(QString(), day, {.memo = u"메모만 있는 일정"_s});
    MemoCardModel model(*repo, day);
    model.line(0).body = u"설명 칸은 쓰지 않아요"_s;
    model.textChanged(0, u"고친 메모"_s);
    ASSERT_TRUE(save(model).ok());
    const Entry written = *live(e.id());
    EXPECT_EQ(written.title(), QString());
    EXPECT_EQ(written.memo(), u"고친 메모"_s);
}

TEST_F(MemoCardSaveTest, LinksLeaveTheTitle)
{
    MemoCardModel model(*repo, day);
    model.line(0).text = u"https://www.example.com/page"_s;
    model.insertLine(1, u"자료 https://docs.test/x  보기"_s, 0);
    ASSERT_TRUE(save(model).ok());
    const Entry onlyLink = *live(model.line(0).entry->id());
    EXPECT_EQ(onlyLink.title(), linkLabel(u"https://www.example.com/page"_s));
    EXPECT_EQ(onlyLink.link(), u"https://www.example.com/page"_s);
    const Entry typed = *live(model.line(1).entry->id());
    EXPECT_EQ(typed.title(), u"자료 보기"_s);
    EXPECT_EQ(typed.link(), u"https://docs.test/x"_s);
}

// The lower line's entry is deleted before the lines are written, and the upper one is updated
// with the joined text, all in one step.
TEST_F(MemoCardSaveTest, MergedLineIsDeletedAndUpperUpdated)
{
    const Entry a = add(u"장보기"_s, day, {.startMinute = 540});
    const Entry b = add(u"우유"_s, day, {.startMinute = 600});
    MemoCardModel model(*repo, day);
    ASSERT_EQ(model.line(1).entry->id(), b.id());
    ASSERT_EQ(model.mergeIntoPrevious(1), MemoLine::format(a).size());
    ASSERT_TRUE(save(model).ok());
    EXPECT_EQ(live(b.id()), std::nullopt);
    const MemoLine joined = MemoLine::parse(MemoLine::format(a) + MemoLine::format(b), day);
    EXPECT_EQ(live(a.id())->title(), joined.text());
    EXPECT_EQ(live(a.id())->startMinute(), 540);
    ASSERT_TRUE(repo->undo());
    EXPECT_EQ(live(a.id()), a.copyWith({.modifiedAt = live(a.id())->modifiedAt()}));
    EXPECT_TRUE(live(b.id()));
}

// Choosing a team as the target of a local entry's line moves the entry there with its edits,
// under a new id; undo takes the copy out of the team and brings the local entry back.
TEST_F(MemoCardSaveTest, MoveToTeamTargetAndUndo)
{
    const Entry e = add(u"장보기"_s, day);
    MemoCardModel model(*repo, day);
    model.line(0).target = u"team:t1"_s;
    model.textChanged(0, u"장보기 같이"_s);
    ASSERT_TRUE(save(model).ok());

    EXPECT_EQ(live(e.id()), std::nullopt);
    const QList<Entry> onDay = repo->entriesOn(day);
    ASSERT_EQ(onDay.size(), 1);
    const Entry copy = onDay.first();
    EXPECT_NE(copy.id(), e.id());
    EXPECT_TRUE(copy.id().startsWith(u"team:t1:"));
    EXPECT_EQ(copy.title(), u"장보기 같이"_s);

    ASSERT_TRUE(repo->undo());
    EXPECT_TRUE(teams.stored(copy.id())->deleted());
    EXPECT_EQ(live(e.id())->title(), u"장보기"_s);
    EXPECT_FALSE(repo->canUndo());
}

TEST_F(MemoCardSaveTest, DayColourAloneIsNoUndoStep)
{
    MemoCardModel model(*repo, day);
    model.setDayColor(4);
    ASSERT_TRUE(save(model).ok());
    EXPECT_EQ(repo->dayColor(day), 4);
    EXPECT_FALSE(repo->canUndo());
}

// Changes that reach the repository while the card is open survive on lines the card did not
// edit; an edited line writes the card's version.
TEST_F(MemoCardSaveTest, ConcurrentChangeKeptOnUntouchedLine)
{
    const Entry a = add(u"장보기"_s, day);
    const Entry b = add(u"회의"_s, day);
    MemoCardModel model(*repo, day);
    store->put(a.copyWith({.title = u"장보기 (메모 프로그램)"_s}), true);
    store->put(b.copyWith({.title = u"회의 (동기화)"_s}), true);
    model.textChanged(lineOf(model, b.id()), u"회의 2층"_s);
    ASSERT_TRUE(save(model).ok());
    EXPECT_EQ(live(a.id())->title(), u"장보기 (메모 프로그램)"_s);
    EXPECT_EQ(live(b.id())->title(), u"회의 2층"_s);
}

TEST_F(MemoCardSaveTest, LaterOccurrenceWritesTheSeries)
{
    const Entry series = add(u"주간회의"_s, day, {.startMinute = 570, .repeat = Repeat::weekly});
    const QDate later = day.addDays(14);
    MemoCardModel model(*repo, later);
    ASSERT_EQ(model.lineCount(), 1);
    model.textChanged(0, u"매주 10:00 주간회의"_s);
    ASSERT_TRUE(save(model).ok());
    const Entry written = *live(series.id());
    EXPECT_EQ(written.day(), day);
    EXPECT_EQ(written.startMinute(), 600);
    EXPECT_EQ(written.repeat(), Repeat::weekly);
}

// A team calendar that fails on the second line: the other lines are written all the same and
// form one undo step, the failure is reported, and a second save writes only the failed line.
TEST_F(MemoCardSaveTest, FailureOnTheSecondLineKeepsTheOthers)
{
    std::unique_ptr<SqliteLocalStore> local = SqliteLocalStore::open(dir.filePath(u"other.db"_s));
    LocalStore* failingStore = local.get();
    EntryRepository failingRepo(std::move(local), [this] { return now; });
    FailingCalendar failing(teams);
    failingRepo.attachRemote(&failing);
    const Entry first({.id = newUuid(), .day = day, .title = u"장보기"_s, .modifiedAt = now.addSecs(-60)});
    failingStore->put(first, false);
    const Entry second = teamEntry(u"가족 모임"_s, day, {.startMinute = 600});
    const Entry third({.id = newUuid(), .day = day, .title = u"회의"_s, .startMinute = 700, .modifiedAt = now.addSecs(-60)});
    failingStore->put(third, false);

    MemoCardModel model(failingRepo, day);
    ASSERT_EQ(model.lineCount(), 3);
    ASSERT_EQ(model.line(1).entry->id(), second.id());
    for (qsizetype i = 0; i < 3; ++i)
        model.textChanged(i, model.line(i).text + u" 고침"_s);
    model.insertLine(3, u"새 줄"_s, 1);
    failing.failOn = 1;

    const MemoCardSaveResult result = saveMemoCard(model, failingRepo);
    ASSERT_EQ(result.failures.size(), 1);
    EXPECT_TRUE(result.failures.first().contains(u"team file not written"));
    EXPECT_TRUE(result.failures.first().contains(u"가족 모임"));
    EXPECT_FALSE(model.saved());
    EXPECT_EQ(failingStore->get(first.id())->title(), u"장보기 고침"_s);
    EXPECT_EQ(failingStore->get(third.id())->title(), u"회의 고침"_s);
    EXPECT_EQ(teams.stored(second.id())->title(), u"가족 모임"_s);
    EXPECT_EQ(failingRepo.entriesOn(day).size(), 4);

    // The second try writes the failed line only, as a step of its own.
    const MemoCardSaveResult again = saveMemoCard(model, failingRepo);
    ASSERT_TRUE(again.ok());
    EXPECT_TRUE(model.saved());
    EXPECT_EQ(teams.stored(second.id())->title(), u"가족 모임 고침"_s);
    EXPECT_EQ(failingRepo.entriesOn(day).size(), 4);
    ASSERT_TRUE(failingRepo.undo());
    EXPECT_EQ(teams.stored(second.id())->title(), u"가족 모임"_s);
    EXPECT_EQ(failingStore->get(third.id())->title(), u"회의 고침"_s);

    // The first step holds the three lines that were written.
    ASSERT_TRUE(failingRepo.undo());
    EXPECT_EQ(failingStore->get(first.id())->title(), u"장보기"_s);
    EXPECT_EQ(failingStore->get(third.id())->title(), u"회의"_s);
    EXPECT_EQ(failingRepo.entriesOn(day).size(), 3);
    EXPECT_FALSE(failingRepo.canUndo());
}

// The local writes of a save share one transaction. When it cannot commit, the store holds none
// of them, the card says so, and keeps every local edit for the next save; what a team calendar
// took stays taken and is not written twice.
TEST_F(MemoCardSaveTest, LostCommitKeepsTheEditsForTheNextSave)
{
    auto store = std::make_unique<FailingCommitStore>(SqliteLocalStore::open(dir.filePath(u"other.db"_s)));
    FailingCommitStore* failing = store.get();
    EntryRepository other(std::move(store), [this] { return now; });
    other.attachRemote(&teams);
    const Entry a({.id = newUuid(), .day = day, .title = u"장보기"_s, .startMinute = 500, .modifiedAt = now.addSecs(-60)});
    const Entry b({.id = newUuid(), .day = day, .title = u"우유"_s, .startMinute = 600, .modifiedAt = now.addSecs(-60)});
    failing->put(a, false);
    failing->put(b, false);
    const Entry t = teamEntry(u"가족 모임"_s, day, {.startMinute = 700});

    MemoCardModel model(other, day);
    ASSERT_EQ(model.lineCount(), 3);
    model.mergeIntoPrevious(1); // b goes, a takes its text
    model.textChanged(1, u"11:40 가족 모임 저녁"_s);
    model.insertLine(2, u"새 줄"_s, 2);
    failing->failCommits = true;

    const MemoCardSaveResult lost = saveMemoCard(model, other);
    EXPECT_FALSE(lost.ok());
    EXPECT_TRUE(lost.failures.last().contains(u"disk is full"));
    EXPECT_FALSE(model.saved());
    EXPECT_EQ(failing->get(a.id()), a);
    EXPECT_EQ(failing->get(b.id()), b);
    EXPECT_EQ(teams.stored(t.id())->title(), u"가족 모임 저녁"_s);
    ASSERT_EQ(model.removed().size(), 1);
    EXPECT_FALSE(model.line(2).entry);

    failing->failCommits = false;
    teams.updated.clear();
    ASSERT_TRUE(saveMemoCard(model, other).ok());
    EXPECT_TRUE(failing->get(b.id())->deleted());
    EXPECT_EQ(failing->get(a.id())->title(),
              MemoLine::parse(MemoLine::format(a) + MemoLine::format(b), day).text());
    EXPECT_TRUE(teams.updated.isEmpty()) << "the team took its write the first time";
    EXPECT_EQ(other.entriesOn(day).size(), 3);
}

} // namespace
} // namespace tivomer::testing
