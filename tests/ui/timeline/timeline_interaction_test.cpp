// Mouse sequences on the day timeline over a real store: drops on the 5-minute grid, lanes, the
// overlap limit, resizing, double taps, the note card, the trash menu and drags out of the window.
#include "app/i18n/app_lang.h"
#include "app/platform/memo_link.h"
#include "app/platform/preference_store.h"
#include "app/ui/timeline/day_timeline.h"
#include "app/ui/timeline/timeline_snack.h"
#include "tests/data/support/fake_team_calendar.h"
#include "tests/ui/support/ui_fixture.h"

#include <QApplication>
#include <QCursor>
#include <QJsonDocument>
#include <QMenu>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

using namespace tivomer;
using namespace tivomer::testing;
using namespace Qt::StringLiterals;

namespace {

// Sends press, move and release events to a day timeline in its own window and checks the stored
// entries, the shared drag state and the saved lanes. The fixture opens the view at one pixel a
// minute, so distances in the tests read as minutes. Helpers scroll a point into view first and
// only then turn it into screen coordinates, since scrolling moves the grid. Preferences go to the
// fixture's directory and opened links are recorded instead of launched, and both hooks are undone
// after each test.
const QDate kDay(2025, 10, 14);

class TimelineInteractionTest : public StoreFixture
{
protected:
    void SetUp() override
    {
        // The base comes first because the store and the directory used below belong to it.
        StoreFixture::SetUp();
        DayTimeline::setAnimationsEnabled(false);
        // Cleared before the preferences are attached, so that lanes left by an earlier test can
        // neither be shown nor saved into this test's file.
        DayTimeline::resetSharedForTesting();
        prefs = std::make_unique<PreferenceStore>(dir.filePath(u"preferences.json"_s));
        DayTimeline::usePreferences(prefs.get());
        // Records the link and reports success, so nothing is opened outside the test. The
        // launcher captures this fixture and has to be replaced again before the fixture is gone.
        previousLauncher = MemoLink::setLauncher([this](const QUrl& url) {
            launched << url;
            return true;
        });
    }

    void TearDown() override
    {
        // The view goes first, while the preferences and the launcher it may use are still in
        // place. The shared pointer to the preferences is cleared next, because the object itself
        // dies with the fixture.
        view.reset();
        MemoLink::setLauncher(previousLauncher);
        DayTimeline::usePreferences(nullptr);
        DayTimeline::resetSharedForTesting();
    }

    // The timeline on its own window, all hours shown unless told otherwise.
    DayTimeline& open(DayTimeline::Config more = {})
    {
        // The repository, day and hour height are set here whatever the caller passes. The hours
        // and onAddAt are filled in only when the caller left them out, and endHour is replaced
        // only together with startHour.
        more.repository = repo.get();
        more.day = kDay;
        if (!more.startHour) {
            more.startHour = 0;
            more.endHour = 23;
        }
        more.hourHeight = 60; // a pixel a minute: whole-pixel pointers land on exact minutes
        if (!more.onAddAt)
            more.onAddAt = [this](int minute) { added << minute; };
        view = std::make_unique<DayTimeline>(std::move(more));
        view->resize(420, 640);
        view->move(100, 100);
        view->show();
        // Screen positions are computed from the window, so it has to be on screen before any
        // pointer is aimed.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(view.get()));
        drainPosted();
        return *view;
    }

    QWidget* grid() { return view->grid(); }

    // Gives a position in the scrolled content, not in the viewport. At 60 px an hour, a minute 60
    // later stands 60 px lower.
    double yOf(double minute) { return timeline::yOf(minute, view->startHour(), view->hourHeight()); }

    // Scrolls so that the content point is visible.
    void reveal(double contentY)
    {
        QScrollBar* bar = view->scrollArea()->verticalScrollBar();
        const int vh = view->scrollArea()->viewport()->height();
        // A point at least 4 px inside the viewport causes no scrolling. Otherwise it is brought
        // to the middle, or as near as the scroll bar's range allows at either end of the day.
        if (contentY < bar->value() + 4 || contentY > bar->value() + vh - 4)
            bar->setValue(int(contentY - vh / 2));
        drainPosted();
    }

    // Whole pixels, as a mouse at scale 1 reports them.
    void mouse(QWidget* w, QEvent::Type type, QPointF at, Qt::MouseButton button = Qt::LeftButton)
    {
        // Rounds on the screen and maps back, so the local and global positions of the event
        // describe the same pixel.
        const QPointF global = at.toPoint();
        // Qt reports the buttons still held after the event, so a release carries none. A move
        // names no button as its cause but keeps the held one in this set.
        const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(button);
        QMouseEvent e(type, w->mapFromGlobal(global), global, type == QEvent::MouseMove ? Qt::NoButton : button, held,
                      Qt::NoModifier);
        // Delivered straight to the widget without looking at what lies under the point. The
        // pressed widget thus keeps receiving moves outside its area, as it does with a real held
        // mouse.
        QCoreApplication::sendEvent(w, &e);
    }

    // The grid's origin moves with the scroll bar, so a result is valid only until the next
    // scroll.
    QPointF global(QPointF contentPoint) { return QPointF(grid()->mapToGlobal(QPointF(0, 0))) + contentPoint; }

    // Presses at the grab point inside the entry's block, moves in steps until the block's top edge
    // stands at the content point and returns there.
    QRectF drag(const QString& id, QPointF topLeftTo, QPointF grab = {10, 4}, bool release = true)
    {
        const auto r = view->blockRect(id);
        EXPECT_TRUE(r) << id.toStdString();
        reveal(r->top() + grab.y());
        // Taken after the scroll; an earlier value would miss the block.
        const QPointF from = global(r->topLeft() + grab);
        mouse(grid(), QEvent::MouseButtonPress, from);
        // Scrolls with the button held, so the target can lie outside the part of the day visible
        // at the press. The target's screen position is computed only afterwards.
        reveal(topLeftTo.y() + grab.y());
        const QPointF to = global(topLeftTo + grab);
        // 12 px is more than Qt's default drag distance of 10, so this step makes a drag out of
        // the press before the pointer goes to the target.
        mouse(grid(), QEvent::MouseMove, from + QPointF(0, 12));
        mouse(grid(), QEvent::MouseMove, to);
        // Without the release the drag stays under way, and the caller has to end it.
        if (release) {
            // A sent event does not move the real cursor, so it is placed by hand for code that
            // asks for the cursor's position on release.
            QCursor::setPos(to.toPoint());
            mouse(grid(), QEvent::MouseButtonRelease, to);
        }
        // The rectangle from before the drag, not the new one.
        return *r;
    }

    // Reads the current row, including one marked as deleted. The entry passed in serves only for
    // its id.
    Entry stored(const Entry& e) { return store->get(e.id()).value(); }

    Entry block(const QString& title, int start, std::optional<int> end, EntryFields more = {})
    {
        // Start and end replace those in the extra fields; the day is the one the view shows.
        more.startMinute = start;
        more.endMinute = end;
        return add(title, kDay, more);
    }

    std::unique_ptr<PreferenceStore> prefs;
    std::unique_ptr<DayTimeline> view;
    MemoLink::Launcher previousLauncher;
    QList<QUrl> launched;
    QList<int> added;
    // Message texts are compared in Korean, so the language is fixed for the life of the fixture.
    ScopedAppLangForTesting lang{AppLang::ko};
};

} // namespace

TEST_F(TimelineInteractionTest, DropsLandOnTheFiveMinuteGrid)
{
    struct Case
    {
        const char* name;
        int start;
        std::optional<int> end;
        double topEdgeAt; // minute of the dragged block's top edge
        int ghost;
        int newStart;
        std::optional<int> newEnd;
    };
    // The end moves by the same distance as the start: 540 to 550 turns 600 into 610. Minute 1438
    // is nearest to 1440, but the start stays at 1435, the last step within the day, and the end,
    // which would be 1495, stops at 1440.
    const QList<Case> cases = {
        {"09:12 gives 09:10 and the end moves with it", 540, 600, 552, 550, 550, 610},
        {"23:58 gives 23:55 and the hour ends at 24:00", 540, 600, 1438, 1435, 1435, 1440},
        {"without an end it starts there and keeps no end", 600, std::nullopt, 840, 840, 840, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Entry e = block(u"회의"_s, c.start, c.end);
        open();
        const QRectF from = *view->blockRect(e.id());
        // A grab 1 px under the top edge keeps the pointer on the grid even at 23:58.
        drag(e.id(), QPointF(from.left(), yOf(c.topEdgeAt)), {10, 1}, false);
        EXPECT_EQ(view->ghostMinute(), c.ghost);
        // The ghost belongs to this view and the hover minute to the shared state; both must show
        // the snapped minute, not the pointer's.
        EXPECT_EQ(DayTimelineShared::instance().hoverMinute(), c.ghost);
        EXPECT_TRUE(DayTimelineShared::instance().draggingNow());
        // The same point as the drag's last move. It is computed again because the drag may have
        // scrolled.
        const QPointF at = global(QPointF(from.left(), yOf(c.topEdgeAt)) + QPointF(10, 1));
        QCursor::setPos(at.toPoint());
        mouse(grid(), QEvent::MouseButtonRelease, at);
        const Entry after = stored(e);
        EXPECT_EQ(after.startMinute(), c.newStart);
        EXPECT_EQ(after.endMinute(), c.newEnd);
        EXPECT_TRUE(after.flags() & flagTimeHidden);
        EXPECT_EQ(after.day(), kDay);
        EXPECT_FALSE(DayTimelineShared::instance().draggingNow());
        EXPECT_FALSE(DayTimelineShared::instance().hoverMinute());
        // All traces of the drag must be gone after the release, in the view as well as in the
        // shared state.
        EXPECT_FALSE(view->ghostMinute());
        EXPECT_TRUE(launched.isEmpty());
        // Removed so that the next case has the day to itself.
        repo->remove(after);
        view.reset();
    }
}

TEST_F(TimelineInteractionTest, ASidewaysDropRewritesTheTimesAndKeepsTheNewLane)
{
    // Two entries with equal times have to stand side by side, a on the left.
    const Entry a = block(u"a"_s, 540, 600, {.id = u"a"_s});
    const Entry b = block(u"b"_s, 540, 600, {.id = u"b"_s});
    open();
    const QRectF left = *view->blockRect(a.id());
    const QRectF right = *view->blockRect(b.id());
    ASSERT_LT(left.left(), right.left());
    // Only x changes, so the drop lands on the start the entry already has.
    drag(a.id(), QPointF(right.left(), left.top()));
    const Entry after = stored(a);
    EXPECT_EQ(after.startMinute(), 540);
    EXPECT_EQ(after.endMinute(), 600);
    // The times are equal to the old ones, so this flag is what shows that the entry was written
    // at all.
    EXPECT_TRUE(after.flags() & flagTimeHidden);
    const auto lane = DayTimelineShared::instance().lanes.lane(a.id());
    ASSERT_TRUE(lane);
    // Lanes are kept as fractions, and 0.5 or more fits the right one of two columns.
    EXPECT_GE(*lane, 0.5);
    EXPECT_GT(view->blockRect(a.id())->left(), view->blockRect(b.id())->left()) << "a stands in its new lane";
    // The lane is kept in the preferences.
    const auto saved = prefs->getString(u"timeline_lanes"_s);
    ASSERT_TRUE(saved);
    EXPECT_TRUE(QJsonDocument::fromJson(saved->toUtf8()).object().contains(a.id()));
}

TEST_F(TimelineInteractionTest, AnAllDayChipDroppedOnTheGridBecomesTimedWithoutAnEnd)
{
    const Entry chip = add(u"장보기"_s, kDay);
    open();
    const auto r = view->chipRect(chip.id());
    ASSERT_TRUE(r);
    const QPointF from = view->header()->mapToGlobal(r->center());
    // The header receives the press and all later events of this drag, even those over the grid,
    // because the button went down there.
    mouse(view->header(), QEvent::MouseButtonPress, from);
    reveal(yOf(843));
    // For a chip the drop point is the pointer itself.
    const QPointF to = global(QPointF(200, yOf(843)));
    mouse(view->header(), QEvent::MouseMove, from + QPointF(0, 20));
    mouse(view->header(), QEvent::MouseMove, to);
    // 843 goes to the nearest step, 845, and not down to 840.
    EXPECT_EQ(view->ghostMinute(), 845);
    QCursor::setPos(to.toPoint());
    mouse(view->header(), QEvent::MouseButtonRelease, to);
    const Entry after = stored(chip);
    EXPECT_EQ(after.startMinute(), 845);
    EXPECT_EQ(after.endMinute(), std::nullopt);
}

TEST_F(TimelineInteractionTest, AtMostThreeEntriesShareAMinute)
{
    // Fills 09:00 to 10:00 up to the limit, with ids that equal the titles.
    for (const QString& t : {u"a"_s, u"b"_s, u"c"_s})
        block(t, 540, 600, {.id = t});
    const Entry fourth = block(u"d"_s, 720, 780, {.id = u"d"_s});
    open();
    const double x = view->blockRect(fourth.id())->left();

    // From 570 the hour would run to 630 and share 570 to 600 with the three others, making four.
    drag(fourth.id(), QPointF(x, yOf(570)));
    EXPECT_EQ(stored(fourth).startMinute(), 720) << "refused at 09:30";
    EXPECT_EQ(view->snackText(), u"같은 시간에는 일정을 셋까지만 겹쳐 놓을 수 있어요"_s);
    // The message keeps its size through the re-layouts that follow a drop.
    const TimelineSnack* snack = nullptr;
    // The cast tests the real type of each child, so it works whether or not the class carries its
    // own Qt meta-object.
    for (const QWidget* w : view->findChildren<QWidget*>())
        if (auto* found = dynamic_cast<const TimelineSnack*>(w))
            snack = found;
    ASSERT_TRUE(snack);
    const QRect told = snack->geometry();
    // Shows that the message was really laid out; otherwise the comparison below could pass with
    // two empty sizes.
    EXPECT_GT(told.width(), 100);
    view->rebuild();
    view->resize(view->width() + 20, view->height());
    EXPECT_EQ(snack->geometry().size(), told.size()) << "laid out to nothing after a rebuild";
    EXPECT_FALSE(DayTimelineShared::instance().lanes.contains(fourth.id())) << "a refused drop keeps no lane";
    // Not even an empty set of lanes may be written for a refused drop.
    EXPECT_FALSE(prefs->contains(u"timeline_lanes"_s));

    // The end minute is not part of an entry: the three end at 600, so a start at 600 shares no
    // minute with them.
    drag(fourth.id(), QPointF(x, yOf(600)));
    EXPECT_EQ(stored(fourth).startMinute(), 600) << "touching at 10:00 is taken";
    EXPECT_EQ(stored(fourth).endMinute(), 660);
    EXPECT_TRUE(DayTimelineShared::instance().lanes.contains(fourth.id()));
}

TEST_F(TimelineInteractionTest, ResizeKeepsFifteenMinutesAndEndsByMidnight)
{
    struct Case
    {
        const char* name;
        int start, end;
        double dy;
        int newEnd;
    };
    // A pixel is a minute here. 600 - 200 = 400 lies before the start, so the end stops at 540 +
    // 15 = 555; 1410 + 400 = 1810 stops at 1440; 600 + 22 = 622 goes to 620.
    const QList<Case> cases = {
        {"shrunk below 15 minutes", 540, 600, -200, 555},
        {"grown past midnight", 1380, 1410, 400, 1440},
        {"snapped to 5 minutes", 540, 600, 22, 620},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Entry e = block(u"r"_s, c.start, c.end);
        open();
        const QRectF r = *view->blockRect(e.id());
        // 4 px above the lower edge is where a press resizes the block instead of moving it.
        const QPointF handle(r.center().x(), r.bottom() - 4);
        reveal(handle.y());
        const QPointF from = global(handle);
        mouse(grid(), QEvent::MouseButtonPress, from);
        mouse(grid(), QEvent::MouseMove, from + QPointF(0, c.dy / 2));
        // Half the distance is enough to begin the resize, even the 11 px of the last case.
        EXPECT_TRUE(DayTimelineShared::instance().resizingNow());
        mouse(grid(), QEvent::MouseMove, from + QPointF(0, c.dy));
        mouse(grid(), QEvent::MouseButtonRelease, from + QPointF(0, c.dy));
        EXPECT_FALSE(DayTimelineShared::instance().resizingNow());
        const Entry after = stored(e);
        // A resize must never touch the start.
        EXPECT_EQ(after.startMinute(), c.start);
        EXPECT_EQ(after.endMinute(), c.newEnd);
        EXPECT_TRUE(after.flags() & flagTimeHidden);
        repo->remove(after);
        view.reset();
    }
}

TEST_F(TimelineInteractionTest, TheFourHundredAndFirstLaneEvictsTheFirstInStoredOrder)
{
    TimelineLanes& lanes = DayTimelineShared::instance().lanes;
    // Fills the lanes to their limit of 400 in a known order, old-0 first.
    for (int i = 0; i < 400; ++i)
        lanes.set(u"old-%1"_s.arg(i), 0.5);
    const Entry e = block(u"new"_s, 600, 660, {.id = u"newest"_s});
    open();
    // The drop adds the 401st lane, so the count stays at 400 and old-0 has to go.
    drag(e.id(), QPointF(view->blockRect(e.id())->left(), yOf(700)));
    EXPECT_EQ(lanes.size(), 400);
    EXPECT_FALSE(lanes.contains(u"old-0"_s));
    const auto saved = prefs->getString(u"timeline_lanes"_s);
    ASSERT_TRUE(saved);
    // Read with the lanes' own parser, which keeps the stored order. A QJsonObject sorts its keys
    // and could not show which lane comes first.
    TimelineLanes read;
    read.addFromJson(saved->toUtf8());
    ASSERT_EQ(read.size(), 400);
    EXPECT_EQ(read.ids().first(), u"old-1"_s);
    EXPECT_EQ(read.ids().last(), u"newest"_s);
}

TEST_F(TimelineInteractionTest, SavedLanesAreLoadedOnceAndLaidOut)
{
    const Entry a = block(u"a"_s, 540, 600, {.id = u"a"_s});
    const Entry b = block(u"b"_s, 540, 600, {.id = u"b"_s});
    // Written before the view opens, since the lanes are read from the preferences then. With 0.1
    // saved, b stands left of a, the reverse of the order without saved lanes.
    ASSERT_TRUE(prefs->setValue(u"timeline_lanes"_s, u"{\"b\":0.1}"_s));
    open();
    EXPECT_LT(view->blockRect(b.id())->left(), view->blockRect(a.id())->left());
}

TEST_F(TimelineInteractionTest, DoubleTapOnEmptyGridAddsAtTheHalfHour)
{
    DayTimeline::Config c;
    // A start other than midnight, so that the first hour has to be counted in when a position
    // becomes a minute.
    c.startHour = 7;
    c.endHour = 22;
    open(c);
    reveal(yOf(584));
    const QPointF at = global(QPointF(200, yOf(584)));
    // The order Qt uses for a double click: the second press arrives as the double-click event.
    // The first click alone must add nothing, as the list must hold exactly one minute.
    mouse(grid(), QEvent::MouseButtonPress, at);
    mouse(grid(), QEvent::MouseButtonRelease, at);
    mouse(grid(), QEvent::MouseButtonDblClick, at);
    mouse(grid(), QEvent::MouseButtonRelease, at);
    // 584 is 09:44, and its half hour starts at 570.
    EXPECT_EQ(added, QList<int>{570});
    // Left of the grid's label column nothing is added.
    const QPointF label = global(QPointF(20, yOf(584)));
    mouse(grid(), QEvent::MouseButtonDblClick, label);
    EXPECT_EQ(added.size(), 1);
}

TEST_F(TimelineInteractionTest, MinuteAtGlobalFollowsTheScroll)
{
    open();
    QScrollBar* bar = view->scrollArea()->verticalScrollBar();
    bar->setValue(480);
    drainPosted();
    QWidget* vp = view->scrollArea()->viewport();
    // Viewport y 100 is content y 580, minute 572, snapped to 570.
    EXPECT_EQ(view->_minuteAtGlobal(vp->mapToGlobal(QPointF(200, 100))), 570);
    EXPECT_EQ(view->_minuteAtGlobal(vp->mapToGlobal(QPointF(30, 100))), std::nullopt) << "the label column";
    // The content has a row at this height, y 477, but it is scrolled out of sight, so it must not
    // answer.
    EXPECT_EQ(view->_minuteAtGlobal(vp->mapToGlobal(QPointF(200, -3))), std::nullopt) << "above the grid";
}

TEST_F(TimelineInteractionTest, ReleasingOverTheHeaderChangesNothingAndOutsideHandsItToTheMemoProgram)
{
    const Entry e = block(u"회의"_s, 540, 600, {.memo = u"자료"_s, .color = 2});
    open();
    const QRectF r = *view->blockRect(e.id());
    reveal(r.top() + 4);
    const QPointF from = global(r.topLeft() + QPointF(10, 4));
    const QPointF overHeader = view->header()->mapToGlobal(QPointF(150, 10));
    // This sequence ends over the header, which is inside the window but outside the grid.
    mouse(grid(), QEvent::MouseButtonPress, from);
    mouse(grid(), QEvent::MouseMove, from + QPointF(0, 12));
    mouse(grid(), QEvent::MouseMove, overHeader);
    EXPECT_FALSE(view->ghostMinute()) << "the ghost leaves with the pointer";
    QCursor::setPos(overHeader.toPoint());
    mouse(grid(), QEvent::MouseButtonRelease, overHeader);
    // Compares whole entries, so a rewritten time stamp would show as well.
    EXPECT_EQ(stored(e), e);
    EXPECT_TRUE(launched.isEmpty()) << "over the calendar's window nothing opens";
    EXPECT_FALSE(DayTimelineShared::instance().draggingNow());

    // Past the window's edge the memo program gets the entry at the cursor.
    const QPointF outside = view->mapToGlobal(QPointF(view->width() + 300, 50));
    // The first press point can be used again because nothing was moved or scrolled in between.
    mouse(grid(), QEvent::MouseButtonPress, from);
    mouse(grid(), QEvent::MouseMove, from + QPointF(0, 12));
    mouse(grid(), QEvent::MouseMove, outside);
    QCursor::setPos(outside.toPoint());
    mouse(grid(), QEvent::MouseButtonRelease, outside);
    // Handing the entry over is not a move, so the calendar's own copy stays as it was.
    EXPECT_EQ(stored(e), e);
    ASSERT_EQ(launched.size(), 1);
    EXPECT_EQ(QString::fromLatin1(launched[0].toEncoded()),
              MemoLink::urlFor(e, outside.toPoint().x(), outside.toPoint().y()));
}

TEST_F(TimelineInteractionTest, TheNoteCardWritesToATeamCalendar)
{
    FakeTeamCalendar teams;
    teams.addTeam({.id = u"t1"_s, .name = u"우리 팀"_s});
    const Entry team({.id = u"team:t1:6f1d5a40-0000-4000-8000-000000000001"_s, .day = kDay, .title = u"팀 회의"_s,
                      .startMinute = 600, .endMinute = 660, .modifiedAt = now});
    teams.put(team);
    repo->attachRemote(&teams);
    open();
    const QRectF r = *view->blockRect(team.id());
    reveal(r.top() + 10);
    const QPointF at = global(r.topLeft() + QPointF(20, 10));
    // A full double click on the block, 10 px below its top edge.
    mouse(grid(), QEvent::MouseButtonPress, at);
    mouse(grid(), QEvent::MouseButtonRelease, at);
    mouse(grid(), QEvent::MouseButtonDblClick, at);
    mouse(grid(), QEvent::MouseButtonRelease, at);
    ASSERT_EQ(view->noteId(), team.id());
    ASSERT_TRUE(view->noteField()->isVisible());
    view->noteField()->setPlainText(u"  안건: 예산  "_s);
    // A press anywhere outside the field closes and saves the card.
    const QPointF elsewhere = global(QPointF(300, r.top() - 30));
    mouse(grid(), QEvent::MouseButtonPress, elsewhere);
    mouse(grid(), QEvent::MouseButtonRelease, elsewhere);
    // The card may close only after further events, so the updates are counted after it is gone.
    ASSERT_TRUE(waitUntil([&] { return !view->noteId(); }));
    // Exactly one write, with the blanks at both ends of the text removed.
    ASSERT_EQ(teams.updated.size(), 1);
    EXPECT_EQ(teams.updated[0].memo(), u"안건: 예산"_s);
    EXPECT_EQ(teams.stored(team.id())->memo(), u"안건: 예산"_s);
}

TEST_F(TimelineInteractionTest, NoteCardAndTrashNeverReviveAnEntryDeletedMeanwhile)
{
    const Entry e = block(u"점심"_s, 720, 780, {.memo = u"old"_s});
    open();
    view->_startBodyEdit(e);
    view->noteField()->setPlainText(u"new"_s);
    repo->remove(e); // another writer (the memo program, a sync) removed it
    view->_finishBodyEdit();
    // Removing an entry leaves its row in the store marked as deleted, so a late save could bring
    // it back by writing the row.
    EXPECT_TRUE(stored(e).deleted());
    EXPECT_EQ(stored(e).memo(), u"old"_s);

    // The trash menu of an entry that is gone by the time the item is chosen.
    const Entry f = block(u"저녁"_s, 1080, 1140);
    view->rebuild();
    // The menu is returned to the caller, so its action can be triggered without a click.
    QMenu* menu = view->_trashMenu(f, view->mapToGlobal(QPoint(100, 100)));
    ASSERT_TRUE(menu);
    repo->remove(f);
    // The menu still holds the copy from before the removal, while the store has the restored row.
    repo->undo(); // back again: the menu deletes what is there now
    menu->actions().first()->trigger();
    EXPECT_TRUE(stored(f).deleted());
    // The time of the deletion, kept to detect a second write to the same row.
    const UtcInstant deletedAt = stored(f).modifiedAt();
    // The old copy is not marked as deleted, so a menu is still made for it; the check has to
    // happen when the item is chosen.
    QMenu* again = view->_trashMenu(f, view->mapToGlobal(QPoint(100, 100)));
    ASSERT_TRUE(again);
    again->actions().first()->trigger();
    EXPECT_EQ(stored(f).modifiedAt(), deletedAt) << "a deleted row is not written again";
}

TEST_F(TimelineInteractionTest, ReadOnlyEntriesGetNoTrashMenuAndNoNoteCard)
{
    FakeTeamCalendar teams;
    teams.addTeam({.id = u"t1"_s, .name = u"읽기 팀"_s, .role = TeamRole::read});
    const Entry team({.id = u"team:t1:6f1d5a40-0000-4000-8000-000000000002"_s, .day = kDay, .title = u"공유"_s,
                      .startMinute = 600, .endMinute = 660, .modifiedAt = now});
    teams.put(team);
    repo->attachRemote(&teams);
    open();
    // For a read-only entry there is no menu at all, not one with a disabled item.
    EXPECT_EQ(view->_trashMenu(team, QPoint(10, 10)), nullptr);
    const QRectF r = *view->blockRect(team.id());
    reveal(r.top() + 10);
    const QPointF at = global(r.topLeft() + QPointF(20, 10));
    mouse(grid(), QEvent::MouseButtonDblClick, at);
    EXPECT_FALSE(view->noteId());
    // A drop keeps its time and stands in its new lane.
    drag(team.id(), QPointF(r.left() + 100, yOf(700)));
    // The drag goes from minute 600 to 700, yet the team calendar receives no update; the lane is
    // kept because it is not part of the entry.
    EXPECT_TRUE(teams.updated.isEmpty());
    EXPECT_TRUE(DayTimelineShared::instance().lanes.contains(team.id()));
}

TEST_F(TimelineInteractionTest, CallbacksTakeOverTheWrites)
{
    QList<std::pair<QString, int>> moves, resizes;
    const Entry e = block(u"회의"_s, 540, 600);
    DayTimeline::Config c;
    // With these callbacks set, the view reports the entry and the snapped minute and writes
    // nothing itself.
    c.onMove = [&](const Entry& entry, int m) { moves.append({entry.id(), m}); };
    c.onResize = [&](const Entry& entry, int m) { resizes.append({entry.id(), m}); };
    open(c);
    drag(e.id(), QPointF(view->blockRect(e.id())->left(), yOf(662)));
    // 662 goes to 660, and the callback runs exactly once, not for each move.
    EXPECT_EQ(moves, (QList<std::pair<QString, int>>{{e.id(), 660}}));
    EXPECT_EQ(stored(e), e) << "the owner writes";
    // The store was not changed, so the rebuilt block stands at 540 to 600 again and its lower
    // edge can be used for the resize.
    view->rebuild();
    const QRectF r = *view->blockRect(e.id());
    const QPointF from = global(QPointF(r.center().x(), r.bottom() - 4));
    mouse(grid(), QEvent::MouseButtonPress, from);
    mouse(grid(), QEvent::MouseMove, from + QPointF(0, 24));
    mouse(grid(), QEvent::MouseButtonRelease, from + QPointF(0, 24));
    // 600 + 24 = 624 goes to 625. The resize callback receives the new end, the move callback the
    // new start.
    EXPECT_EQ(resizes, (QList<std::pair<QString, int>>{{e.id(), 625}}));
    EXPECT_EQ(stored(e), e);
}
