// The memo windows offscreen: typing kept on every way out, colour and day, discard and its undo,
// the drop on the calendar, the themes and the pictures.
#include "memo/store.h"
#include "memo/ui/calendar_drop.h"
#include "memo/ui/desktop_layer.h"
#include "memo/ui/drawing.h"
#include "memo/ui/note_popups.h"
#include "memo/ui/note_window.h"
#include "memo/ui/popups/popup_menu.h"
#include "memo/ui/popups/toast.h"
#include "memo/ui/theme.h"
#include "recording_views.h"
#include "tests/support/wait_until.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFile>
#include <QPainter>
#include <QPlainTextEdit>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

using namespace brimlote;
using tivomer::testing::waitUntil;

namespace {

// Stands in for the desktop: it counts sinks and lifts, and a rectangle set by the test plays the
// calendar.
class FakeLayer final : public DesktopLayer
{
public:
    void sink(QWidget&) override { ++sinks; }
    void lift(QWidget& w) override
    {
        ++lifts;
        w.activateWindow();
    }
    // A default QRect contains no point, so moves are not drops until a test sets the rectangle.
    bool overCalendar(QPoint p) override { return calendar.contains(p); }
    int sinks = 0;
    int lifts = 0;
    QRect calendar;
};

// Joins real memo windows to a real store, with the outside world replaced by recording hooks.
// Requests end up in commands, toasts and links, where the tests read them.
class MemoWindowTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        auto opened = Store::open(dir.filePath(QStringLiteral("data")));
        ASSERT_TRUE(opened);
        store = std::move(*opened);
        hooks.run = [this](const QString& c) { commands.append(c); };
        // Message and undo id are joined by a bar, so one string comparison checks both.
        hooks.showToast = [this](const QString& m, const QString& undo, const QRect&) { toasts.append(m + '|' + undo); };
        // The answer is held back in pending, so a test can look at the state between the drop and
        // the calendar's reply and then choose the reply.
        hooks.handOver = [this](const QString& link, const QString& id, std::function<void(bool)> done) {
            links.append(link);
            pending = [done, id](bool took) { done(took); };
        };
        views = std::make_unique<NoteWindows>(*store, layer, hooks);
    }
    // The windows work on the store and the layer, so they go first, while both still exist.
    void TearDown() override { views.reset(); }

    // Makes a stored memo and shows its window, the way a memo already in the store is opened.
    // After a discard, tests fetch the window again by id instead of keeping this pointer.
    NoteWindow* open(const QString& text, int color = -1, const QString& day = {})
    {
        const Note n = store->create(QString(), text, color, day);
        views->showNote(n.id, true);
        NoteWindow* w = views->window(n.id);
        EXPECT_TRUE(w);
        return w;
    }
    // The id must exist in the store, as the result of get() is used unchecked.
    QString stored(const QString& id) { return store->get(id)->text; }

    QTemporaryDir dir;
    std::unique_ptr<Store> store;
    FakeLayer layer;
    NoteHooks hooks;
    std::unique_ptr<NoteWindows> views;
    QStringList commands, toasts, links;
    std::function<void(bool)> pending;
};

} // namespace

TEST_F(MemoWindowTest, TypingIsSavedOnEveryWayOutBeforeTheAutosave)
{
    // No event loop runs between the typing and the check, so the 400 ms timer cannot have saved it.
    const std::vector<std::pair<const char*, std::function<void(NoteWindow&)>>> ways{
        {"escape", [](NoteWindow& w) { QTest::keyClick(w.editor(), Qt::Key_Escape); }},
        {"close", [](NoteWindow& w) {
             // A close event starts out accepted, so the window has to refuse it explicitly while
             // still saving the text.
             QCloseEvent close;
             QApplication::sendEvent(&w, &close);
             EXPECT_FALSE(close.isAccepted()) << "nothing outside the memo closes it";
         }},
        {"focus away", [](NoteWindow& w) {
             // Sent straight to the editor, so the check does not depend on how the offscreen
             // platform hands out focus.
             QFocusEvent out(QEvent::FocusOut, Qt::ActiveWindowFocusReason);
             QApplication::sendEvent(w.editor(), &out);
         }},
        {"deactivation", [](NoteWindow& w) {
             QEvent change(QEvent::ActivationChange);
             QApplication::sendEvent(&w, &change);
         }},
        {"quit", [this](NoteWindow&) { views->flushAll(); }},
        {"discard", [](NoteWindow& w) { w.trashNote(true); }},
    };
    for (const auto& [name, way] : ways) {
        // Each way gets a memo of its own, since several of them close or hide the window.
        NoteWindow* w = open(QStringLiteral("first"));
        const QString id = w->id();
        // With the cursor at the end, the typed text follows "first" and the expected result is
        // fixed.
        w->editor()->moveCursor(QTextCursor::End);
        QTest::keyClicks(w->editor(), QStringLiteral(" typed"));
        // Shows that the typing is still unsaved, so the save checked next can only come from the
        // way out.
        EXPECT_EQ(stored(id), QStringLiteral("first")) << name;
        way(*w);
        EXPECT_EQ(stored(id), QStringLiteral("first typed")) << name;
    }
}

TEST_F(MemoWindowTest, AutosaveComesAfterTheLastKeyAndLinesArriveAsLF)
{
    NoteWindow* w = open(QString());
    QTest::keyClicks(w->editor(), QStringLiteral("one"));
    QTest::keyClick(w->editor(), Qt::Key_Return);
    QTest::keyClicks(w->editor(), QStringLiteral("two"));
    EXPECT_TRUE(waitUntil([&] { return stored(w->id()) == QStringLiteral("one\ntwo"); }));
    // A CR LF pair must become one line break, not two, and a lone CR counts as one too.
    EXPECT_EQ(fromEditor(QStringLiteral("a\r\nb\rc")), QStringLiteral("a\nb\nc"));
}

TEST_F(MemoWindowTest, ColourAndDayWriteOnlyChangesAndReachTheCalendar)
{
    NoteWindow* w = open(QStringLiteral("x"), 2);
    // A save always moves this time forward by at least a millisecond, so an unchanged time proves
    // that nothing was written.
    const UtcInstant before = store->get(w->id())->modifiedAt;
    w->setColor(2);
    w->setDay(QString());
    EXPECT_EQ(store->get(w->id())->modifiedAt, before);
    EXPECT_TRUE(store->calendarOutbox().isEmpty());

    w->setColor(4); // undated: nothing for the calendar
    EXPECT_EQ(store->get(w->id())->color, 4);
    EXPECT_TRUE(store->calendarOutbox().isEmpty());

    w->setDay(QStringLiteral("2025-03-07"));
    ASSERT_EQ(store->calendarOutbox().size(), 1);
    // Emptied here so that the count after the day is removed comes from that step alone.
    store->removeCalendar(store->calendarOutbox());
    EXPECT_EQ(w->buttons()[0].label, QStringLiteral("캘린더 날짜"));
    EXPECT_TRUE(w->buttons()[0].on);

    w->setDay(QString()); // removing the day deletes the calendar's copy
    EXPECT_EQ(store->calendarOutbox().size(), 1);
    EXPECT_EQ(w->buttons()[0].label, QStringLiteral("캘린더로"));

    // The swatches set the colours -1 and 0..5.
    w->click(kColor);
    ASSERT_TRUE(w->colorsOpen());
    w->click(kSwatchFirst);
    EXPECT_EQ(store->get(w->id())->color, -1);
    w->click(kSwatchLast);
    EXPECT_EQ(store->get(w->id())->color, 5);
}

TEST_F(MemoWindowTest, DiscardQueuesTheCalendarAndCtrlZBringsItBack)
{
    // Which came last, a discard or the typing, is told by their times: a test clock moves them apart.
    QDateTime clock = QDateTime::currentDateTimeUtc();
    // The hook reads the variable by reference, so adding to clock moves time for the windows at
    // once.
    views->hooks().now = [&clock] { return clock; };
    NoteWindow* dated = open(QStringLiteral("dated"), 1, QStringLiteral("2025-03-07"));
    const QString a = dated->id();
    // Clears what opening the dated memo may have queued, so the later count of one belongs to the
    // discard.
    store->removeCalendar(store->calendarOutbox());
    NoteWindow* b = open(QStringLiteral("b"));
    const QString bId = b->id();

    // B typed before the discard: Ctrl+Z in B brings A back.
    QTest::keyClicks(b->editor(), QStringLiteral("!"));
    // Five milliseconds make the discard clearly later than the "!" typed in B, which is what
    // gives Ctrl+Z to the discard.
    clock = clock.addMSecs(5);
    views->window(a)->trashNote(true);
    EXPECT_TRUE(store->get(a)->deleted);
    EXPECT_EQ(store->calendarOutbox().size(), 1);
    EXPECT_EQ(toasts, QStringList{QStringLiteral("메모를 버렸어요|") + a});
    EXPECT_FALSE(views->isOpen(a));
    QTest::keyClick(views->window(bId)->editor(), Qt::Key_Z, Qt::ControlModifier);
    EXPECT_FALSE(store->get(a)->deleted);
    EXPECT_TRUE(views->isOpen(a));
    EXPECT_EQ(views->window(bId)->editor()->toPlainText(), QStringLiteral("b!")) << "B's typing stays";

    // Typing after the discard: Ctrl+Z undoes the typing, the memo stays in the trash.
    views->window(a)->trashNote(true);
    // The order is now reversed: the typing that follows is later than the discard, so the
    // editor's own undo wins.
    clock = clock.addMSecs(5);
    QTest::keyClicks(views->window(bId)->editor(), QStringLiteral("?"));
    QTest::keyClick(views->window(bId)->editor(), Qt::Key_Z, Qt::ControlModifier);
    EXPECT_TRUE(store->get(a)->deleted);
    // Only the "?" is checked, because the editor can join neighbouring keystrokes into one undo
    // step and take the "!" away as well.
    EXPECT_FALSE(views->window(bId)->editor()->toPlainText().contains(u'?'));
}

TEST_F(MemoWindowTest, CtrlZRestoresADiscardOfAnEarlierRunButNotOneBeforeTheTrashWasEmptied)
{
    // Discarded directly in the store, so the windows have no memory of it, just as after a
    // restart. Ctrl+Z has to find it through the trash.
    Note old = store->create(QString(), QStringLiteral("old"), -1, QString());
    old.deleted = true;
    store->save(old, false);
    NoteWindow* w = open(QStringLiteral("fresh"));
    // Nothing to undo in the editor: the newest discarded memo comes back.
    QTest::keyClick(w->editor(), Qt::Key_Z, Qt::ControlModifier);
    EXPECT_FALSE(store->get(old.id)->deleted);

    views->window(old.id)->trashNote(true);
    // Puts the emptying of the trash a minute ahead, so the discard just made counts as older than
    // it and may not come back.
    hooks.trashSince = [] { return UtcInstant::now().addSecs(60); };
    // The windows read the hook from their own set, so it is handed over through views->hooks().
    views->hooks().trashSince = hooks.trashSince;
    QTest::keyClick(views->window(w->id())->editor(), Qt::Key_Z, Qt::ControlModifier);
    EXPECT_TRUE(store->get(old.id)->deleted);
}

TEST_F(MemoWindowTest, MiddleButtonDiscardsAndCtrlNAsksForANewMemo)
{
    NoteWindow* w = open(QStringLiteral("m"), -1, QStringLiteral("2025-01-02"));
    const QString id = w->id();
    store->removeCalendar(store->calendarOutbox());
    // The window makes no memo itself; it passes the command "new" to the run hook.
    QTest::keyClick(w->editor(), Qt::Key_N, Qt::ControlModifier);
    EXPECT_EQ(commands, QStringList{QStringLiteral("new")});
    // Mouse events in a QPlainTextEdit arrive at its viewport, so sending them to the editor would
    // miss the path a real click takes.
    QTest::mousePress(w->editor()->viewport(), Qt::MiddleButton);
    QTest::mouseRelease(w->editor()->viewport(), Qt::MiddleButton);
    // The wait allows for a discard that happens only once events are processed.
    EXPECT_TRUE(waitUntil([&] { return store->get(id)->deleted; }));
    EXPECT_EQ(store->calendarOutbox().size(), 1);
}

TEST_F(MemoWindowTest, ADropTheCalendarRefusesKeepsTheMemo)
{
    // Large enough to hold every point used below, so whether a move is a drop depends on the memo
    // alone.
    layer.calendar = QRect(0, 0, 4000, 4000);
    NoteWindow* w = open(QStringLiteral("a b+c&d"), -1, QStringLiteral("2025-05-05"));
    const QString id = w->id();
    store->removeCalendar(store->calendarOutbox());
    // endMove() compares the window with the bounds from before the drag, so they are taken before
    // the move.
    const QRect from = w->geometry();
    w->move(from.topLeft() + QPoint(30, 20));
    w->endMove(from, QPoint(100, 200));
    ASSERT_EQ(links.size(), 1);
    // Blank, plus and ampersand are escaped so the text stays one parameter. arg() fills the
    // lowest-numbered marker, here %1, and so leaves %20, %2B and %26 as they are.
    EXPECT_EQ(links[0], QStringLiteral("mirovat://memo/drop?color=-1&id=%1&text=a%20b%2Bc%26d&x=100&y=200").arg(id));
    ASSERT_TRUE(pending);
    pending(false);
    EXPECT_FALSE(store->get(id)->deleted);
    EXPECT_TRUE(views->isOpen(id));
    // Stored positions are free of the display scale, so the window's pixels are divided by
    // uiScale() before the comparison.
    EXPECT_EQ(store->window(id).x.value_or(-1), w->geometry().x() / uiScale()) << "kept where it was dropped";

    // Taken: to the trash, and the calendar's own entry is not deleted.
    w->endMove(from, QPoint(100, 200));
    // The same old bounds were passed again, so the window still counts as moved and a second
    // offer is pending. This time the calendar takes it.
    pending(true);
    EXPECT_TRUE(store->get(id)->deleted);
    EXPECT_FALSE(views->isOpen(id));
    // A memo handed over is discarded without queuing it. A queued discard would make the calendar
    // delete the entry it has just taken.
    EXPECT_TRUE(store->calendarOutbox().isEmpty());
}

TEST_F(MemoWindowTest, MovesThatAreNoDropOnlyStoreTheBounds)
{
    // Dated or not, a memo with nothing but blanks and line breaks has nothing to hand over, even
    // over the calendar.
    NoteWindow* blank = open(QStringLiteral(" \n\n "));
    layer.calendar = QRect(0, 0, 4000, 4000);
    QRect from = blank->geometry();
    blank->move(from.topLeft() + QPoint(5, 5));
    blank->endMove(from, QPoint(10, 10));
    EXPECT_TRUE(links.isEmpty()) << "a memo of blank lines is not dropped";
    EXPECT_EQ(store->window(blank->id()).x.value_or(-1), blank->geometry().x() / uiScale());

    NoteWindow* w = open(QStringLiteral("text"));
    // An empty rectangle takes the calendar away, so this memo, which does have text, fails on the
    // place of the drop alone.
    layer.calendar = QRect();
    from = w->geometry();
    w->move(from.topLeft() + QPoint(7, 0));
    w->endMove(from, QPoint(10, 10));
    EXPECT_TRUE(links.isEmpty()) << "outside the calendar";
    // Taken again after the first move, so that the size is the one difference in the next
    // endMove().
    from = w->geometry();
    layer.calendar = QRect(0, 0, 4000, 4000);
    w->resize(from.size() + QSize(20, 0));
    w->endMove(from, QPoint(10, 10));
    EXPECT_TRUE(links.isEmpty()) << "a size change is no drop";
    // Sizes are whole pixels on screen and divided by the scale in the store, so a small
    // difference is allowed.
    EXPECT_NEAR(store->window(w->id()).width, w->width() / uiScale(), 0.01);
}

TEST_F(MemoWindowTest, ReloadTakesStoredChangesUnlessTypingWaits)
{
    NoteWindow* w = open(QStringLiteral("mine"));
    const QString id = w->id();
    Note n = *store->get(id);
    n.text = QStringLiteral("calendar's");
    // Writes the row behind the window's back, as a change coming from elsewhere would; the window
    // learns of it through reload().
    store->put(n, false);
    w->reload();
    EXPECT_EQ(w->editor()->toPlainText(), QStringLiteral("calendar's"));

    // This keystroke is not saved yet. A reload now must not put the stored text over it.
    QTest::keyClicks(w->editor(), QStringLiteral("!"));
    n.text = QStringLiteral("again");
    store->put(n, false);
    w->reload();
    EXPECT_NE(w->editor()->toPlainText(), QStringLiteral("again")) << "the typing wins";
    // The waiting text is written over "again", so the editor wins in the store as well as on
    // screen.
    w->flush();
    EXPECT_NE(stored(id), QStringLiteral("again"));

    // A memo found discarded on reload closes its window, since there is nothing left to edit.
    n.deleted = true;
    store->put(n, false);
    w->reload();
    EXPECT_FALSE(views->isOpen(id));
}

TEST_F(MemoWindowTest, InactiveMemosSinkAfterTheGraceAndAClickLiftsThem)
{
    QDateTime clock = QDateTime::currentDateTimeUtc();
    views->hooks().now = [&clock] { return clock; };
    NoteWindow* w = open(QStringLiteral("s"));
    // Another top-level window takes the activation, which leaves the memo inactive and allowed to
    // sink.
    QWidget other;
    other.show();
    other.activateWindow();
    QApplication::setActiveWindow(&other);
    views->sinkInactive();
    EXPECT_FALSE(w->sunk()) << "lifted less than 1.5 s ago";
    // 1600 ms is just past the 1.5 s grace counted from the last lift, so the same call now sinks
    // the memo.
    clock = clock.addMSecs(1600);
    views->sinkInactive();
    EXPECT_TRUE(w->sunk());
    EXPECT_EQ(layer.sinks, 1);
    QTest::mouseClick(w, Qt::LeftButton, {}, QPoint(w->width() / 2, 20));
    EXPECT_FALSE(w->sunk());
    // At least one, not exactly one, because showing the memo may have lifted it as well.
    EXPECT_GE(layer.lifts, 1);
    // The clock has not moved since the click, so the grace starts afresh and the memo stays up
    // though it is inactive again.
    QApplication::setActiveWindow(&other);
    views->sinkInactive();
    EXPECT_FALSE(w->sunk()) << "a lifted memo stays up 1.5 s";
}

TEST_F(MemoWindowTest, LayoutKeepsTheMinimumAndWrapsButtons)
{
    NoteWindow* w = open(QStringLiteral("layout"));
    // Far below the minimum, so the window has to hold its own size. The width is compared in
    // device pixels, with one pixel allowed for rounding.
    w->resize(10, 10);
    EXPECT_GE(w->width() * w->devicePixelRatioF(), dip(170) - 1);
    // At the minimum width the buttons cannot share one row. Processing events lets the layout
    // follow the resize before the targets are read.
    w->resize(dip(170), dip(300));
    QApplication::processEvents();
    // The day button stands for the first row and the share button for the last.
    int firstTop = -1, lastTop = -1;
    for (const NoteTarget& t : w->targets()) {
        if (t.id == kDay)
            firstTop = t.r.top();
        if (t.id == kShare)
            lastTop = t.r.top();
    }
    EXPECT_GT(lastTop, firstTop) << "buttons that do not fit wrap to a second row";
    EXPECT_EQ(w->targets()[0].id, kDiscard);
    // The editor must end at least dip(8) above the first row, so wrapped buttons take room from
    // the text and do not cover it.
    EXPECT_LE(w->editorRect().bottom(), firstTop - dip(8));
}

TEST(MemoDayLabel, ReadsTheMonthAndDay)
{
    // Leading zeros go, so 03-07 reads as month 3, day 7. Text that is no real date, such as month
    // 13, comes back unchanged.
    const std::vector<std::pair<QString, QString>> cases{{"2025-03-07", "3월 7일"}, {"2025-12-31", "12월 31일"},
                                                         {"2025-13-01", "2025-13-01"}, {"bad", "bad"}};
    for (const auto& [day, label] : cases)
        EXPECT_EQ(dayLabel(day), label) << day.toStdString();
}

TEST(MemoThemes, FollowTheCalendarsKnownThemesOnlyOnAChangedFile)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("preferences.json"));
    ThemeFollower follower(path);
    setCurrentTheme(*themeById(QStringLiteral("graphiteGlass")));
    EXPECT_FALSE(follower.check()) << "no file";
    // The time starts in the past and grows by one second with each write, so two quick writes
    // cannot share a modification time and hide a change from the follower.
    QDateTime stamp = QDateTime::currentDateTimeUtc().addSecs(-100);
    auto write = [&](const QByteArray& json) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(json);
        // Closed before the time is set, so that writing out the buffer cannot change it again.
        // setFileTime needs an open file, hence the reopening, which does not cut the content.
        f.close();
        stamp = stamp.addSecs(1);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_TRUE(f.setFileTime(stamp, QFileDevice::FileModificationTime));
    };
    // A step counts as changed only if the file names a known theme other than the current one. An
    // unknown name, a number, another key or broken JSON leaves the theme as it was.
    const std::vector<std::tuple<QByteArray, bool, const char*>> steps{
        {R"({"mirovat.theme":"bloom"})", true, "bloom"},
        {R"({"mirovat.theme":"bloom","other":1})", false, "bloom"},
        {R"({"mirovat.theme":"planner"})", false, "bloom"},
        {R"({"mirovat.theme":7})", false, "bloom"},
        {R"({"theme":"graphite"})", false, "bloom"},
        {R"(not json)", false, "bloom"},
        {R"({"mirovat.theme":"graphite"})", true, "graphite"},
    };
    for (const auto& [json, changed, id] : steps) {
        write(json);
        EXPECT_EQ(follower.check(), changed) << json.constData();
        EXPECT_EQ(currentTheme().id, QString::fromLatin1(id)) << json.constData();
        EXPECT_FALSE(follower.check()) << "the same file is read once";
    }
    // The current theme is shared by the whole program, so it is put back for the tests that
    // follow.
    setCurrentTheme(*themeById(QStringLiteral("graphiteGlass")));
}

TEST(MemoThemes, PaperAndBlend)
{
    const Theme& dark = *themeById(QStringLiteral("graphiteGlass"));
    const Theme& light = *themeById(QStringLiteral("bloom"));
    EXPECT_EQ(dark.paper(-1), 0xFF22262Du);
    EXPECT_EQ(light.paper(-1), 0xFFFFF8D6u);
    // #7FA8D6 into #22262D at 0.22: red 34*0.78 + 127*0.22 + 0.5 = 54.96 -> 0x36, and so on.
    EXPECT_EQ(dark.paper(0), 0xFF364352u);
    // There are six colours, so index 6 wraps round to 0.
    EXPECT_EQ(dark.paper(6), dark.paper(0));
    // 255 * 0.5 + 0.5 = 128, which is 0x80: the added half rounds to the nearest value.
    EXPECT_EQ(blend(0xFFFFFFFF, 0xFF000000, 0.5), 0xFF808080u);
}

TEST_F(MemoWindowTest, RendersInEveryTheme)
{
    // With this variable set, the pictures are also saved for a person to look at. The checks are
    // the same without it.
    const QString out = qEnvironmentVariable("MEMO_RENDER_DIR");
    for (const char* id : {"graphiteGlass", "graphite", "bloomGlass", "bloom"}) {
        setCurrentTheme(*themeById(QString::fromLatin1(id)));
        NoteWindow* w = open(QStringLiteral("장보기 & 할 일\n우유, 빵"), 2, QStringLiteral("2025-03-07"));
        // Opens the colour swatches, so they are drawn in the picture too.
        w->click(kColor);
        w->resize(320, 300);
        views->restyleAll();
        const QImage shot = w->grab().toImage();
        // A pixel near the corner lies on bare paper, clear of text and buttons, and must have the
        // paper colour for the memo's colour 2.
        EXPECT_EQ(shot.pixel(3, 3), qcolor(currentTheme().paper(2)).rgb()) << id;
        if (!out.isEmpty())
            shot.save(out + QStringLiteral("/memo-%1.png").arg(QString::fromLatin1(id)));
    }
    setCurrentTheme(*themeById(QStringLiteral("graphiteGlass")));
}

TEST_F(MemoWindowTest, PlacementKeepsMemosOnScreenAndCascadesNewOnes)
{
    const QRect work = QGuiApplication::primaryScreen()->availableGeometry();
    Note lost = store->create(QString(), QStringLiteral("lost"), -1, QString());
    WindowState state;
    // Stored before the window is first shown, because that is when the position is read and
    // brought inside the work area.
    state.x = -5000;
    state.y = 90000;
    store->putWindow(lost.id, state);
    views->showNote(lost.id, true);
    EXPECT_TRUE(work.contains(views->window(lost.id)->geometry())) << "an off-screen position comes back inside";

    NoteWindow* first = open(QStringLiteral("one"));
    NoteWindow* second = open(QStringLiteral("two"));
    // Memos without a stored position step down and to the right, so a new one does not cover the
    // last.
    EXPECT_EQ(second->geometry().topLeft() - first->geometry().topLeft(), QPoint(dip(24), dip(24)));
    EXPECT_EQ(store->window(first->id()).open, true);
    EXPECT_FALSE(store->window(first->id()).x.has_value()) << "no position is stored until it moves";
}

namespace {

// Never asked: the tests only open the window.
class IdleSignIn final : public SignInService
{
public:
    SignInAnswer sendCode(const QString&) override { return {}; }
    SignInAnswer verify(const QString&, const QString&) override { return {}; }
    void syncNow() override {}
};

// A null rectangle means the window has no such target at the moment, which callers can check
// before clicking.
QRect targetOf(const NoteWindow& w, int id)
{
    for (const NoteTarget& t : w.targets())
        if (t.id == id)
            return t.r;
    return {};
}

// The memo windows with their real popups, as the program joins them.
class MemoPopupsTest : public MemoWindowTest
{
protected:
    void SetUp() override
    {
        // The base set-up comes first because joinPopups needs the memo windows to exist.
        MemoWindowTest::SetUp();
        PopupServices services;
        services.signIn = [] { return std::make_shared<IdleSignIn>(); };
        services.share.open = [this](const QString& url) { opened.append(url); };
        services.share.copy = [](const QString&) {};
        // A fixed day keeps the date picker the same whenever the tests run.
        services.today = [] { return QDate(2025, 3, 12); };
        joinPopups(*views, std::move(services));
        views->hooks().offerSignIn = [] { return true; };
        // Counts how often the windows report that the program may end, in place of really ending
        // it.
        views->hooks().lastClosed = [this] { ++ended; };
    }
    void TearDown() override
    {
        // A popup can outlive the test that opened it. Deleting is harmless where current() is
        // null, and the posted deletions are carried out by hand because no event loop runs here.
        delete PopupMenu::current();
        delete DatePicker::current();
        delete SignInWindow::current();
        delete Toast::current();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // The hook is emptied before the memo windows go, so a toast cannot call into windows that
        // no longer exist.
        Toast::setGoneHook({});
        setCurrentTheme(*themeById(QStringLiteral("graphiteGlass")));
        setUiScale(1.0);
        MemoWindowTest::TearDown();
    }
    // Ends the toast as its own timer does.
    void endToast()
    {
        // Restarting the timer at zero takes the toast's real ending path without waiting out its
        // full time.
        if (Toast* t = Toast::current())
            t->timer().start(0);
        ASSERT_TRUE(waitUntil([] { return Toast::current() == nullptr; }));
        // Carries out deletions the toast has posted, so whatever depends on its end has happened
        // when this returns.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    QStringList opened;
    int ended = 0;
};

} // namespace

TEST_F(MemoPopupsTest, EachButtonOpensItsPopupInTheCurrentTheme)
{
    // A light theme, unlike the dark one the other tests return to, so a popup that ignores the
    // current theme shows the wrong ground.
    setCurrentTheme(*themeById(QStringLiteral("bloom")));
    const Theme& bloom = currentTheme();
    // Menus and the date picker stand on paper with 4 percent ink mixed in, while the sign-in
    // window uses the plain paper colour.
    const QRgb surface = blend(bloom.ink, bloom.paperBase(), 0.04);
    struct Case
    {
        const char* name;
        int target;
        std::function<QWidget*()> open;
        QRgb ground;
    };
    const std::vector<Case> cases{
        {"day", kDay, [] { return DatePicker::current(); }, surface},
        {"trash", kTrashList, [] { return PopupMenu::current(); }, surface},
        {"share", kShare, [] { return PopupMenu::current(); }, surface},
        {"sign-in", kSignIn, [] { return SignInWindow::current(); }, bloom.paperBase()},
    };
    NoteWindow* w = open(QStringLiteral("장보기"), 1, QStringLiteral("2025-03-07"));
    for (const Case& c : cases) {
        ASSERT_FALSE(targetOf(*w, c.target).isNull()) << c.name;
        QTest::mouseClick(w, Qt::LeftButton, {}, targetOf(*w, c.target).center());
        QWidget* popup = c.open();
        ASSERT_TRUE(popup) << c.name;
        EXPECT_TRUE(popup->isVisible()) << c.name;
        EXPECT_EQ(popup->parentWidget(), w) << c.name << ": the popup belongs to the memo that opened it";
        const QImage shot = popup->grab().toImage();
        EXPECT_EQ(shot.pixel(3, shot.height() / 2), QColor::fromRgba(c.ground).rgb()) << c.name;
        // Removed before the next round, so current() cannot return a popup left over from this
        // one.
        delete popup;
    }

    // The trash list holds a discarded memo; picking it brings the memo back.
    const Note gone = store->create(QString(), QStringLiteral("지난 메모"), -1, QString());
    Note trashed = gone;
    // Discarded in the store without a window, so the trash menu has to read it from there.
    trashed.deleted = true;
    store->save(trashed, false);
    QTest::mouseClick(w, Qt::LeftButton, {}, targetOf(*w, kTrashList).center());
    PopupMenu* trash = PopupMenu::current();
    ASSERT_TRUE(trash);
    ASSERT_FALSE(trash->spec().items.isEmpty());
    EXPECT_EQ(trash->spec().items[0].label, QStringLiteral("지난 메모"));
    QTest::mouseClick(trash, Qt::LeftButton, {}, trash->rowRect(0).center());
    EXPECT_TRUE(waitUntil([&] { return views->isOpen(gone.id); }));
    EXPECT_FALSE(store->get(gone.id)->deleted);

    // A picked day reaches the memo.
    QTest::mouseClick(w, Qt::LeftButton, {}, targetOf(*w, kDay).center());
    DatePicker* picker = DatePicker::current();
    ASSERT_TRUE(picker);
    // Picks the day directly, so this checks the way from the picker to the memo, not the hit test
    // of a cell.
    picker->choose(QStringLiteral("2025-03-20"));
    EXPECT_EQ(store->get(w->id())->day, QStringLiteral("2025-03-20"));

    // The share menu's links carry the memo's text.
    QTest::mouseClick(w, Qt::LeftButton, {}, targetOf(*w, kShare).center());
    PopupMenu* share = PopupMenu::current();
    ASSERT_TRUE(share);
    ASSERT_GE(share->spec().items.size(), 2);
    QTest::mouseClick(share, Qt::LeftButton, {}, share->rowRect(1).center());
    ASSERT_TRUE(waitUntil([&] { return opened.size() == 1; }));
    // The memo's three Korean letters as UTF-8, three bytes each and percent-encoded, as a link
    // must carry them.
    EXPECT_TRUE(opened[0].contains(QStringLiteral("%EC%9E%A5%EB%B3%B4%EA%B8%B0"))) << opened[0].toStdString();

    // The display scale reaches the popups too.
    setUiScale(1.5);
    QTest::mouseClick(w, Qt::LeftButton, {}, targetOf(*w, kDay).center());
    ASSERT_TRUE(DatePicker::current());
    EXPECT_EQ(DatePicker::current()->size(), QSize(351, 404));
}

TEST_F(MemoPopupsTest, TheDiscardToastsUndoBringsTheMemoBack)
{
    NoteWindow* w = open(QStringLiteral("버릴 메모"), -1, QStringLiteral("2025-03-07"));
    const QString id = w->id();
    // A second memo stays open, so discarding the first does not leave the program without
    // windows.
    open(QStringLiteral("other"));
    store->removeCalendar(store->calendarOutbox());
    QTest::mouseClick(w, Qt::LeftButton, {}, targetOf(*w, kDiscard).center());
    EXPECT_TRUE(store->get(id)->deleted);
    EXPECT_FALSE(views->isOpen(id));
    Toast* toast = Toast::current();
    ASSERT_TRUE(toast);
    EXPECT_EQ(toast->spec().msg, QStringLiteral("메모를 버렸어요"));
    EXPECT_EQ(toast->spec().id, id);
    ASSERT_EQ(store->calendarOutbox().size(), 1);
    // Kept to tell the entry queued by the restore from this one, since the outbox holds one entry
    // for the memo in both cases.
    const qint64 discarded = store->calendarOutbox()[0].generation;

    QTest::mouseClick(toast, Qt::LeftButton, {}, toast->button().center());
    EXPECT_FALSE(store->get(id)->deleted);
    EXPECT_TRUE(views->isOpen(id));
    EXPECT_EQ(views->window(id)->editor()->toPlainText(), QStringLiteral("버릴 메모"));
    ASSERT_EQ(store->calendarOutbox().size(), 1);
    EXPECT_GT(store->calendarOutbox()[0].generation, discarded) << "the calendar hears of the restore too";
    // current() is empty at once, but the toast itself may go later. The posted deletions
    // therefore run before the check that the program has not ended.
    EXPECT_EQ(Toast::current(), nullptr);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(ended, 0);
}

TEST_F(MemoPopupsTest, TheProgramEndsWhenTheLastToastGoesAndNoMemoIsLeft)
{
    NoteWindow* a = open(QStringLiteral("a"));
    NoteWindow* b = open(QStringLiteral("b"));
    a->trashNote(true);
    endToast();
    EXPECT_EQ(ended, 0) << "a memo window is still open";

    // B's toast replaces a refusal toast that goes after B's shows: B's still holds the end.
    views->hooks().showToast(QStringLiteral("캘린더에 넣지 못했어요"), QString(), b->frameGeometry());
    // The last memo goes while another toast shows, so its undo toast replaces that one.
    b->trashNote(true);
    EXPECT_FALSE(views->anyOpen());
    // Deletes the replaced toast now. Its going must not be taken for the end while the undo toast
    // can still bring the memo back.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_TRUE(Toast::current());
    EXPECT_EQ(ended, 0) << "the undo toast still shows";
    endToast();
    // Exactly once: the end is reported when the undo toast goes, and neither the earlier toasts
    // nor the closing of the last window added to it.
    EXPECT_EQ(ended, 1);
}

TEST_F(MemoPopupsTest, AMemosDatePickerOrTheSignInWindowInFrontKeepsMemosUp)
{
    QDateTime clock = QDateTime::currentDateTimeUtc();
    views->hooks().now = [&clock] { return clock; };
    NoteWindow* a = open(QStringLiteral("a"));
    NoteWindow* b = open(QStringLiteral("b"));
    // Both memos are now past the grace, so only the window in front can keep them up.
    clock = clock.addMSecs(1600);

    QTest::mouseClick(a, Qt::LeftButton, {}, targetOf(*a, kSignIn).center());
    ASSERT_TRUE(SignInWindow::current());
    QApplication::setActiveWindow(SignInWindow::current());
    views->sinkInactive();
    EXPECT_FALSE(a->sunk());
    EXPECT_FALSE(b->sunk()) << "the sign-in window in front keeps every memo up";
    delete SignInWindow::current();

    QTest::mouseClick(a, Qt::LeftButton, {}, targetOf(*a, kDay).center());
    ASSERT_TRUE(DatePicker::current());
    QApplication::setActiveWindow(DatePicker::current());
    // The click on the day button may have lifted the memo again, so time moves past the grace
    // once more.
    clock = clock.addMSecs(1600);
    views->sinkInactive();
    EXPECT_FALSE(a->sunk()) << "its own picker is in front";
    // A date picker protects the memo it belongs to and no other, unlike the sign-in window.
    EXPECT_TRUE(b->sunk());
}

TEST_F(MemoPopupsTest, RendersAMemoWithItsDatePickerOpen)
{
    NoteWindow* w = open(QStringLiteral("장보기 & 할 일\n우유, 빵"), 2, QStringLiteral("2025-03-07"));
    w->resize(320, 300);
    w->move(40, 40);
    QTest::mouseClick(w, Qt::LeftButton, {}, targetOf(*w, kDay).center());
    DatePicker* picker = DatePicker::current();
    ASSERT_TRUE(picker);
    const QRect both = w->frameGeometry().united(picker->frameGeometry());
    // The extra 40 pixels leave a margin of 20 on each side, the same 20 used for origin below.
    QImage sheet(both.size() + QSize(40, 40), QImage::Format_ARGB32);
    sheet.fill(QColor(0x55, 0x5A, 0x60));
    {
        // The inner scope ends the painter before the picture is read and saved.
        QPainter p(&sheet);
        const QPoint origin = both.topLeft() - QPoint(20, 20);
        p.drawPixmap(w->pos() - origin, w->grab());
        p.drawPixmap(picker->pos() - origin, picker->grab());
    }
    // Brings a point of the picker onto the sheet: its window position, less the corner of the
    // joined area, plus the margin. Eight pixels left of the centre it meets the disc and not the
    // number drawn on it.
    const QPoint day = picker->cell(7).center() + QPoint(-8, 0) + picker->pos() - both.topLeft() + QPoint(20, 20);
    EXPECT_EQ(sheet.pixel(day), QColor::fromRgba(currentTheme().accent).rgb()) << "the memo's day has the accent disc";
    const QString out = qEnvironmentVariable("MEMO_RENDER_DIR");
    if (!out.isEmpty())
        sheet.save(out + QStringLiteral("/memo-with-date-picker.png"));
}
