// The new-entry and description dialogs, the timeline dialog of the day memo, and the timeline in
// the home's day panel.
#include "app/i18n/app_lang.h"
#include "app/platform/error_boundary.h"
#include "app/ui/home/day_panel.h"
#include "app/ui/home/desktop_home.h"
#include "app/ui/timeline/day_timeline.h"
#include "app/ui/timeline/description_dialog.h"
#include "app/ui/timeline/new_entry_dialog.h"
#include "tests/data/support/fake_team_calendar.h"
#include "tests/ui/support/desktop_fixture.h"

#include <QApplication>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>

using namespace tivomer;
using namespace tivomer::testing;
using namespace Qt::StringLiterals;

namespace {

// Exercises the new-entry and description dialogs, the dialog timeline and the home's day panel
// against the fixture's store. Text reading and description saving are checked directly with
// tables of cases. The dialog tests start a coroutine that awaits the dialog, find the window
// among the top-level widgets, act on its child widgets, then wait until the coroutine has written
// its outcome through pointers to the test's locals. The home test builds a full window instead
// and follows its timeline through a change of day and the end of the day view.
const QDate kDay(2025, 3, 5);

// Name, visibility and type must all match. The visibility check skips a dialog that is already
// closed but still exists as a top-level widget. Null means no such dialog is on screen at this
// moment.
template <typename T> T* shownDialog(const QString& name)
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == name && w->isVisible())
            if (auto* found = qobject_cast<T*>(w))
                return found;
    return nullptr;
}

// A coroutine may show its dialog only after further events have run, so this polls instead of
// looking once. The result of the last poll is returned, which is null if the dialog never
// appeared, so callers assert on it.
template <typename T> T* openDialog(const QString& name)
{
    T* found = nullptr;
    waitUntil([&] { return (found = shownDialog<T>(name)) != nullptr; });
    return found;
}

// The assertion leaves only this helper: a missing button is recorded as a failure, but the
// calling test goes on.
void click(QWidget* parent, const QString& name)
{
    auto* button = parent->findChild<QPushButton*>(name);
    ASSERT_TRUE(button) << name.toStdString();
    button->click();
}

class TimelineDialogsTest : public StoreFixture
{
protected:
    // The lanes and other state shared between timelines outlive a single view, so they are reset
    // before each test. With animations off, a check does not meet a half-finished movement.
    void SetUp() override
    {
        StoreFixture::SetUp();
        DayTimeline::setAnimationsEnabled(false);
        DayTimeline::resetSharedForTesting();
    }
    QList<Entry> on(const QDate& day) { return repo->entriesOn(day); }
};

} // namespace

TEST_F(TimelineDialogsTest, NewEntryTextIsReadAsAMemoLine)
{
    ScopedAppLangForTesting ko(AppLang::ko);
    // 840 is 14 * 60, the minute of 14:00.
    EXPECT_EQ(NewEntryDialog::titleFor(kDay, 840), u"3월 5일 14:00 새 일정"_s);

    struct Case
    {
        const char* name;
        QString text;
        // When this is false the remaining fields are not compared.
        bool created;
        // An empty title on a created case means that the title is not checked.
        QString title;
        std::optional<int> start, end;
        Repeat repeat;
        std::optional<QDate> endDay;
    };
    // Each case starts from a tap at minute 840. A typed time replaces it: 9:30 becomes 9 * 60 +
    // 30 = 570, and 9:00~10:30 becomes 540 to 630. Text that leaves no title must create nothing.
    const QList<Case> cases = {
        {"a title at the tapped minute, no end", u"회의"_s, true, u"회의"_s, 840, std::nullopt, Repeat::none, std::nullopt},
        {"a typed time wins", u"9:30 회의"_s, true, u"회의"_s, 570, std::nullopt, Repeat::none, std::nullopt},
        {"a typed span", u" 9:00~10:30 점심 "_s, true, u"점심"_s, 540, 630, Repeat::none, std::nullopt},
        {"a text without repeat keeps its end day", u"출장 ~3/7"_s, true, u"출장"_s, 840, std::nullopt, Repeat::none, QDate(2025, 3, 7)},
        {"a repeat drops the end day", u"매주 요가 ~3/7"_s, true, QString(), 840, std::nullopt, Repeat::weekly, std::nullopt},
        {"a repeat word alone", u"매주"_s, false, {}, {}, {}, Repeat::none, {}},
        {"a time alone", u"9:30"_s, false, {}, {}, {}, Repeat::none, {}},
        {"only blanks", u"   "_s, false, {}, {}, {}, Repeat::none, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto e = createFromNewEntryText(*repo, kDay, 840, c.text);
        ASSERT_EQ(bool(e), c.created);
        if (!e)
            continue;
        // Read back from the store, so the checks cover what was saved and not just the returned
        // object.
        const Entry s = store->get(e->id()).value();
        if (!c.title.isEmpty()) {
            EXPECT_EQ(s.title(), c.title);
        }
        EXPECT_EQ(s.startMinute(), c.start);
        EXPECT_EQ(s.endMinute(), c.end);
        EXPECT_EQ(s.repeat(), c.repeat);
        EXPECT_EQ(s.endDay(), c.endDay);
        EXPECT_EQ(s.color(), 0);
    }
    // All cases write to the same store: five of the eight create an entry, and the three refused
    // ones must leave nothing behind.
    EXPECT_EQ(store->entriesBetween(kDay, kDay.addDays(1)).size(), 5);
}

TEST_F(TimelineDialogsTest, NewEntryDialogCreatesOnOkAndNothingOnCancel)
{
    QWidget parent;
    parent.show();
    // The outer optional tells that the coroutine has finished, the inner one whether an entry was
    // made. A cancelled dialog therefore gives a set outer and an empty inner value.
    std::optional<std::optional<Entry>> result;
    auto run = [&] {
        // Without the reset the second wait would end at once on the first run's result.
        result.reset();
        // The coroutine lambda captures nothing and takes its data as parameters. Parameters are
        // copied into the coroutine frame, while captures would stay in the temporary closure,
        // which is gone before the coroutine resumes.
        guardedTask({}, u"test"_s, [](QWidget* p, EntryRepository* r, std::optional<std::optional<Entry>>* out) -> QCoro::Task<> {
            *out = co_await showNewEntryDialog(p, kDay, 840, *r);
        }(&parent, repo.get(), &result));
    };
    run();
    auto* dialog = openDialog<NewEntryDialog>(u"new-entry-dialog"_s);
    ASSERT_TRUE(dialog);
    dialog->findChild<QLineEdit*>(u"new-entry-title"_s)->setText(u"회의"_s);
    click(dialog, u"new-entry-ok"_s);
    ASSERT_TRUE(waitUntil([&] { return result.has_value(); }));
    ASSERT_TRUE(*result);
    EXPECT_EQ((*result)->title(), u"회의"_s);
    EXPECT_EQ((*result)->startMinute(), 840);
    EXPECT_TRUE(repo->canUndo());

    run();
    dialog = openDialog<NewEntryDialog>(u"new-entry-dialog"_s);
    ASSERT_TRUE(dialog);
    // Text that would make a valid entry, so that only the cancel button can be the reason for the
    // empty result.
    dialog->findChild<QLineEdit*>(u"new-entry-title"_s)->setText(u"취소될 일정"_s);
    click(dialog, u"new-entry-cancel"_s);
    ASSERT_TRUE(waitUntil([&] { return result.has_value(); }));
    EXPECT_FALSE(*result);
    // The one entry is that of the first run.
    EXPECT_EQ(on(kDay).size(), 1);
}

TEST_F(TimelineDialogsTest, DescriptionWritesOnlyWhatChangedOnWhatIsStillThere)
{
    struct Case
    {
        const char* name;
        EntryFields fields;
        QString text;
        bool deleteFirst;
        // The expected return value of saveEntryBody; memo below is what the store must hold
        // afterwards.
        bool written;
        QString memo;
    };
    const QList<Case> cases = {
        {"a new description", {.title = u"회의"_s, .memo = u"old"_s}, u"new"_s, false, true, u"new"_s},
        {"an empty field clears it", {.title = u"회의"_s, .memo = u"old"_s}, u""_s, false, true, u""_s},
        {"unchanged text writes nothing", {.title = u"회의"_s, .memo = u"same"_s}, u"same"_s, false, false, u"same"_s},
        {"no title: nothing", {.memo = u"memo only"_s}, u"x"_s, false, false, u"memo only"_s},
        {"deleted meanwhile: stays deleted", {.title = u"회의"_s, .memo = u"old"_s}, u"new"_s, true, false, u"old"_s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // This copy is taken before any deletion, so saveEntryBody receives an entry that may be
        // out of date and has to look at the current one.
        const Entry e = add(c.fields.title, kDay, c.fields);
        if (c.deleteFirst)
            repo->remove(e);
        EXPECT_EQ(saveEntryBody(*repo, e, c.text), c.written);
        // A removed entry can still be read from the store, which lets the deleted case check that
        // its old memo is untouched.
        EXPECT_EQ(store->get(e.id())->memo(), c.memo);
    }

    // A team entry that became read-only while its dialog was open is not written.
    FakeTeamCalendar teams;
    teams.addTeam({.id = u"t1"_s, .name = u"팀"_s});
    const Entry team({.id = u"team:t1:6f1d5a40-0000-4000-8000-000000000003"_s, .day = kDay, .title = u"팀 일"_s,
                      .modifiedAt = now});
    teams.put(team);
    repo->attachRemote(&teams);
    // The role changes after the entry was read, so the refusal has to come from the role at the
    // time of saving.
    teams.setRole(u"t1"_s, TeamRole::read);
    EXPECT_FALSE(saveEntryBody(*repo, team, u"설명"_s));
    teams.setRole(u"t1"_s, TeamRole::write);
    // The same entry object is accepted once the role allows writing, which shows that the role
    // alone caused the refusal.
    EXPECT_TRUE(saveEntryBody(*repo, team, u"설명"_s));
    EXPECT_EQ(teams.stored(team.id())->memo(), u"설명"_s);
}

TEST_F(TimelineDialogsTest, DescriptionDialogShowsTheTitleAndSavesTrimmedText)
{
    const Entry e = add(u"회의"_s, kDay, {.memo = u"old"_s});
    QWidget parent;
    parent.show();
    bool done = false;
    guardedTask({}, u"test"_s, [](QWidget* p, Entry entry, EntryRepository* r, bool* flag) -> QCoro::Task<> {
        // As a local of the coroutine it lives in the frame for the whole await.
        std::function<bool()> stillOpen = [] { return true; };
        co_await editEntryBody(p, entry, *r, stillOpen);
        *flag = true;
    }(&parent, e, repo.get(), &done));
    auto* dialog = openDialog<DescriptionDialog>(u"description-dialog"_s);
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->windowTitle(), u"회의"_s);
    EXPECT_EQ(dialog->field()->toPlainText(), u"old"_s);
    // Blanks at both ends must go, while the line break between the two lines must stay.
    dialog->field()->setPlainText(u"  줄 하나\n줄 둘  "_s);
    click(dialog, u"description-save"_s);
    ASSERT_TRUE(waitUntil([&] { return done; }));
    EXPECT_EQ(store->get(e.id())->memo(), u"줄 하나\n줄 둘"_s);
}

TEST_F(TimelineDialogsTest, TheDayTimelineDialogClosesBeforeItHandsOnADoubleTap)
{
    QWidget parent;
    parent.show();
    QList<int> lines;
    bool closedFirst = false;
    bool done = false;
    guardedTask({}, u"test"_s, [](QWidget* p, EntryRepository* r, QList<int>* out, bool* first, bool* flag) -> QCoro::Task<> {
        // Looks for the dialog at the moment of the call, since a check after the coroutine ends
        // could not tell which came first.
        std::function<void(int)> addLineAt = [out, first](int m) {
            *first = shownDialog<QDialog>(u"day-timeline-dialog"_s) == nullptr;
            out->append(m);
        };
        // These callbacks stay empty; only the double tap is handled here.
        const std::function<void(const Entry&)> onTap;
        const std::function<void(const Entry&, int)> onMove, onResize;
        co_await showDayTimeline(p, kDay, onTap, onMove, onResize, addLineAt, *r);
        *flag = true;
    }(&parent, repo.get(), &lines, &closedFirst, &done));
    auto* dialog = openDialog<QDialog>(u"day-timeline-dialog"_s);
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->size(), QSize(460, 640));
    auto* view = dialog->findChild<DayTimeline*>(u"day-timeline"_s);
    ASSERT_TRUE(view);
    EXPECT_EQ(view->hourHeight(), 48);
    // 08:00 stands at the top of the grid at first.
    EXPECT_EQ(view->scrollArea()->verticalScrollBar()->value(), 48);
    QWidget* grid = view->grid();
    // The tap is at 14:10, minute 850, and the callback must receive the half hour, 840.
    const QPointF at(200, timeline::yOf(14 * 60 + 10, view->startHour(), 48));
    QMouseEvent e(QEvent::MouseButtonDblClick, at, grid->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(grid, &e);
    ASSERT_TRUE(waitUntil([&] { return done; }));
    EXPECT_EQ(lines, QList<int>{840});
    EXPECT_TRUE(closedFirst);
}

class TimelineHomeTest : public DesktopFixture
{
};

TEST_F(TimelineHomeTest, TheDayPanelHoldsTheDaysTimelineWithTheHomesLookupAndScroll)
{
    // This fixture has no setup of its own for the timeline, so the shared state is cleared here,
    // before the home creates one.
    DayTimeline::setAnimationsEnabled(false);
    DayTimeline::resetSharedForTesting();
    startWindow(true);
    add(u"회의"_s, QDate::currentDate(), {.startMinute = 600, .endMinute = 660});
    window.setDayView(true);
    DesktopHome home({.repository = repo.get(), .window = &window, .themes = &themes, .preferences = prefs.get()});
    home.resize(1200, 800);
    home.show();
    drainPosted();
    DayTimeline* tl = home.dayTimeline();
    ASSERT_TRUE(tl);
    EXPECT_EQ(tl->day(), home.panelDay());
    EXPECT_TRUE(tl->config().fit);
    // Compares addresses: the timeline must use the home's own scroll object, not an equal one.
    EXPECT_EQ(tl->config().scrollController, &home.timelineScroll());
    ASSERT_TRUE(home.minuteLookup().isSet());
    // The lookup answers for points of the grid and none left of it.
    QWidget* vp = tl->scrollArea()->viewport();
    const auto m = home.minuteLookup().minuteAt(vp->mapToGlobal(QPointF(150, 40)));
    ASSERT_TRUE(m);
    // Checks only the 5-minute step, not an exact minute.
    EXPECT_EQ(*m % 5, 0);
    // x 10 lies in the label column, x 150 above in the grid.
    EXPECT_FALSE(home.minuteLookup().minuteAt(vp->mapToGlobal(QPointF(10, 40))));
    // Another day gets a fresh timeline.
    home._shiftDay(1);
    drainPosted();
    // Fetched again, because the pointer taken before the change of day belongs to the earlier
    // timeline.
    ASSERT_TRUE(home.dayTimeline());
    EXPECT_EQ(home.dayTimeline()->day(), QDate::currentDate().addDays(1));
    // A double tap on empty grid opens the new-entry dialog for the panel's day.
    QWidget* grid = home.dayTimeline()->grid();
    const QPointF at(150, 30);
    QMouseEvent e(QEvent::MouseButtonDblClick, at, grid->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(grid, &e);
    auto* dialog = openDialog<NewEntryDialog>(u"new-entry-dialog"_s);
    ASSERT_TRUE(dialog);
    EXPECT_TRUE(window.dialogOpen()) << "the dialog counts as a route above the home";
    dialog->reject();
    // Waits, because the window may notice the closed dialog only after further events.
    ASSERT_TRUE(waitUntil([&] { return !window.dialogOpen(); }));
    window.setDayView(false);
    drainPosted();
    EXPECT_FALSE(home.dayTimeline());
}
