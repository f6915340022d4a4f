// The home over a real store and a DesktopWindow driven through the channel: navigation, the
// page layout, the day panel, the undo pill and Ctrl+Z, the resize band and the tear-down.
#include "app/i18n/app_lang.h"
#include "app/ui/home/day_panel.h"
#include "app/ui/home/desktop_header.h"
#include "app/ui/home/desktop_home.h"
#include "app/ui/home/month_grid.h"
#include "tests/ui/support/desktop_fixture.h"

#include <QMouseEvent>
#include <QTest>

using namespace tivomer;
using namespace tivomer::testing;

namespace {

QDate d(int y, int m, int day)
{
    return QDate(y, m, day);
}

class DesktopHomeTest : public DesktopFixture
{
protected:
    std::unique_ptr<DesktopHome> makeHome(QSize size = QSize(960, 680))
    {
        auto h = std::make_unique<DesktopHome>(
            HomeServices{.repository = repo.get(), .window = &window, .themes = &themes, .preferences = prefs.get(),
                         .windowManager = &wm});
        h->setTodayClock([this] { return today; });
        h->resize(size);
        h->show(); // offscreen: lays the page out at its size
        return h;
    }

    QDate today = d(2025, 10, 15); // a Wednesday
    ScopedAppLangForTesting lang{AppLang::ko};
};

} // namespace

TEST_F(DesktopHomeTest, TheFirstWeekPutsTodayIntoItsRow)
{
    struct Case
    {
        int weeks;
        QDate first;
    };
    for (const Case c : {Case{1, d(2025, 10, 12)}, Case{2, d(2025, 10, 5)}, Case{6, d(2025, 9, 28)}}) {
        SCOPED_TRACE(c.weeks);
        window.setWeeks(c.weeks);
        auto h = makeHome();
        EXPECT_EQ(h->firstWeek(), c.first);
        EXPECT_EQ(h->grid()->firstDay(), c.first);
        EXPECT_EQ(h->grid()->weeks(), c.weeks);
    }
}

TEST_F(DesktopHomeTest, ShiftingWeeksAndDays)
{
    startWindow(false);
    today = d(2025, 12, 31);
    auto h = makeHome();
    EXPECT_EQ(h->firstWeek(), d(2025, 12, 14));
    h->_shift(2);
    EXPECT_EQ(h->firstWeek(), d(2025, 12, 28));
    h->_shift(1);
    EXPECT_EQ(h->firstWeek(), d(2026, 1, 4)) << "past the month's end into the next year";
    h->_shift(-3);
    EXPECT_EQ(h->firstWeek(), d(2025, 12, 14));
    // The day panel moves by days; the header's today brings both back.
    h->_shiftDay(1);
    EXPECT_EQ(h->panelDay(), d(2026, 1, 1));
    h->_shift(5);
    h->_goToday();
    EXPECT_EQ(h->firstWeek(), d(2025, 12, 14));
    EXPECT_EQ(h->panelDay(), today);
}

TEST_F(DesktopHomeTest, ATapShowsTheDayOnlyInTheDayView)
{
    startWindow(false);
    auto h = makeHome();
    h->_showDay(d(2025, 10, 20));
    EXPECT_EQ(h->panelDay(), today) << "month view: the panel day stays";
    EXPECT_TRUE(h->dayPanel()->isHidden());
    window.setDayView(true);
    EXPECT_FALSE(h->dayPanel()->isHidden());
    EXPECT_EQ(h->dayPanel()->day(), today) << "the last panel day";
    // A tap on the grid reaches _showDay.
    h->grid()->flush();
    QPointF at;
    for (const auto& [day, rect] : h->grid()->dayCells())
        if (day == d(2025, 10, 22))
            at = rect.center();
    QMouseEvent press(QEvent::MouseButtonPress, at, at, Qt::LeftButton, Qt::LeftButton, {});
    QMouseEvent release(QEvent::MouseButtonRelease, at, at, Qt::LeftButton, Qt::NoButton, {});
    QCoreApplication::sendEvent(h->grid(), &press);
    QCoreApplication::sendEvent(h->grid(), &release);
    EXPECT_EQ(h->panelDay(), d(2025, 10, 22));
    EXPECT_EQ(h->dayPanel()->day(), d(2025, 10, 22));
    // The panel's arrows.
    const QPointF tomorrow = h->dayPanel()->buttonRect(DayPanel::Button::tomorrow).center();
    QMouseEvent up(QEvent::MouseButtonRelease, tomorrow, tomorrow, Qt::LeftButton, Qt::NoButton, {});
    QCoreApplication::sendEvent(h->dayPanel(), &up);
    EXPECT_EQ(h->panelDay(), d(2025, 10, 23));
}

TEST_F(DesktopHomeTest, PageLayoutSizesTheGridAndThePanel)
{
    startWindow(false);
    window.setDayView(true);
    auto h = makeHome(QSize(1280, 680));
    const QRect panel = h->dayPanel()->geometry();
    EXPECT_EQ(panel.width(), 300);
    EXPECT_EQ(panel.right() + 1, 1280 - 8) << "inside the page's 8 px margin";
    EXPECT_EQ(h->grid()->geometry().right() + 1 + 8, panel.left()) << "an 8 px gap";
    EXPECT_EQ(h->grid()->geometry().top(), h->header()->geometry().bottom() + 1);
    // Chips per cell follow the formula for the window's height and month starts; while adjusting,
    // the height above the hint's own band.
    const double hintBand = 680 - h->hintRect().top() + 4 - 8;
    const PageLayout l = pageLayout(680 - hintBand, 6, monthGaps(h->firstWeek(), 6), 1.0, 1);
    EXPECT_EQ(h->grid()->maxChips(), l.maxChips);
    EXPECT_FALSE(h->grid()->roomy());
    window.setWeeks(2);
    EXPECT_TRUE(h->grid()->roomy());
    EXPECT_TRUE(h->grid()->showTimes()) << "cell times 1 shows them when roomy";
    window.setCellTimes(2);
    EXPECT_FALSE(h->grid()->showTimes());
    // A narrow page in the day view still lays out.
    h->resize(480, 400);
    EXPECT_GT(h->grid()->width(), 0);
    EXPECT_LE(h->dayPanel()->width(), 192);
}

TEST_F(DesktopHomeTest, UndoPillFollowsChangesAndCtrlZRevertsThem)
{
    startWindow(true);
    auto h = makeHome();
    h->show();
    h->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(h.get()));
    EXPECT_FALSE(h->showUndo());
    const Entry made = repo->create(d(2025, 10, 16), QStringLiteral("새 일정"));
    EXPECT_TRUE(h->showUndo());
    EXPECT_TRUE(h->header()->control(DesktopHeader::Control::undo).has_value());
    QTest::keyClick(h.get(), Qt::Key_Z, Qt::ControlModifier);
    EXPECT_FALSE(store->get(made.id())->deleted() == false) << "the creation was taken back";
    EXPECT_FALSE(h->showUndo()) << "nothing left to undo";
    ASSERT_EQ(h->news().size(), 1);
    EXPECT_EQ(h->news().first().team, QStringLiteral("되돌리기"));
    EXPECT_EQ(h->news().first().text, QStringLiteral("방금 한 일을 되돌렸어요."));
    // Ctrl+Z with nothing to undo shows nothing more; Ctrl+Shift+Z is not undo.
    QTest::keyClick(h.get(), Qt::Key_Z, Qt::ControlModifier);
    QTest::keyClick(h.get(), Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(h->news().size(), 1);
}

TEST_F(DesktopHomeTest, AdjustingDrawsTheHintAndResizesFromTheEdges)
{
    startWindow(false);
    auto h = makeHome();
    const auto bands = h->resizeBands();
    ASSERT_EQ(bands.size(), 8);
    for (const auto& [edges, r] : bands)
        EXPECT_TRUE(r.width() == 10 || r.height() == 10);
    const QRectF hint = h->hintRect();
    EXPECT_NEAR(h->height() - hint.bottom(), 18, 0.01);
    // The hint has its own band: the last week's cells (and their entries) end above it.
    EXPECT_LT(h->grid()->geometry().bottom(), hint.top());
    h->grabPage(1.0).save(QStringLiteral(TIVOMER_BINARY_DIR "/renders/home/home_adjusting.png"));
    // A press on the left band asks the window manager to resize by that edge.
    QWidget* left = h->childAt(QPoint(3, 300));
    ASSERT_NE(left, nullptr);
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(3, 3), QPointF(3, 300), Qt::LeftButton, Qt::LeftButton, {});
    QCoreApplication::sendEvent(left, &press);
    EXPECT_EQ(wm.log, QStringList{QStringLiteral("resize %1").arg(int(Qt::LeftEdge))});
}

// A desktop that cannot pin: "조절 끝" still ends adjusting (no hint, bands or pill; the grid takes
// the hint's band back), and the tray's "adjust" starts it again.
TEST_F(DesktopHomeTest, AdjustingEndsWhereTheDesktopCannotPin)
{
    host.refused << QStringLiteral("pin") << QStringLiteral("unpin");
    startWindow(false);
    // The start's own unpin, refused, has come back.
    ASSERT_TRUE(waitUntil([&] { return host.count(QStringLiteral("unpin")) == 1; }));
    drainPosted();
    auto h = makeHome();
    const int adjustingBottom = h->grid()->geometry().bottom();
    const auto pill = h->header()->control(DesktopHeader::Control::finishAdjusting);
    ASSERT_TRUE(pill.has_value());
    const QPointF at = pill->rect.center();
    QMouseEvent press(QEvent::MouseButtonPress, at, h->header()->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton, {});
    QMouseEvent release(QEvent::MouseButtonRelease, at, h->header()->mapToGlobal(at), Qt::LeftButton, Qt::NoButton, {});
    QCoreApplication::sendEvent(h->header(), &press);
    QCoreApplication::sendEvent(h->header(), &release);
    ASSERT_TRUE(waitUntil([&] { return !window.adjusting(); }));
    drainPosted();
    EXPECT_FALSE(window.pinned());
    EXPECT_TRUE(h->resizeBands().isEmpty());
    EXPECT_FALSE(h->header()->control(DesktopHeader::Control::finishAdjusting).has_value());
    EXPECT_GT(h->grid()->geometry().bottom(), adjustingBottom);
    EXPECT_EQ(h->childAt(QPoint(3, 300)), nullptr) << "no resize band";
}

TEST_F(DesktopHomeTest, PinnedHasNoBand)
{
    startWindow(true);
    auto h = makeHome();
    EXPECT_TRUE(h->resizeBands().isEmpty());
    EXPECT_EQ(h->childAt(QPoint(3, 300)), nullptr) << "the page's own margin, no band";
}

TEST_F(DesktopHomeTest, PreferencesStepAndTearDown)
{
    startWindow(true);
    ASSERT_TRUE(prefs->setValue(QStringLiteral("show_local"), false));
    ASSERT_TRUE(prefs->setValue(QStringLiteral("chat_id"), QStringLiteral("c-1")));
    {
        auto h = makeHome();
        EXPECT_FALSE(repo->showLocal());
        EXPECT_EQ(h->myChatId(), QStringLiteral("c-1"));
    }
    // Gone: the window's and the repository's signals reach nobody.
    host.call(QStringLiteral("headerHover"), true);
    host.call(QStringLiteral("doubleClick"), QVariantMap{{QStringLiteral("x"), 10}, {QStringLiteral("y"), 10}});
    repo->setShowLocal(true);
    repo->create(d(2025, 10, 16), QStringLiteral("뒤에"));
    drainPosted();
    SUCCEED();
}
