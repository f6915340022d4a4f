// The day memo card through the real home: a double click on a day, two typed lines, Escape.

#include "app/i18n/app_lang.h"
#include "app/ui/card/day_memo_card.h"
#include "app/ui/card/memo_card_placement.h"
#include "app/ui/card/memo_card_row.h"
#include "app/ui/card/memo_card_tools.h"
#include "app/ui/home/desktop_home.h"
#include "app/ui/home/month_grid.h"
#include "app/ui/widgets/snack_bar.h"
#include "tests/ui/support/desktop_fixture.h"

#include <QDir>
#include <QInputMethodEvent>
#include <QTest>

using namespace Qt::StringLiterals;

namespace tivomer::testing {
namespace {

// Drives the day memo card through a real DesktopHome with simulated mouse, key and input-method
// events, then checks what reaches the repository and the screen. Both tests start the fixture's
// window first, build a home on the fixture's services, look up a day's cell in the grid,
// double-click it and wait for dayMemo() to become non-null. One test then types, closes the card
// and follows the text into the repository, onto the grid's chips and back through undo. The other
// hands a link to the card's tools and reads the answer from the home's snack bar.
class MemoCardHomeTest : public DesktopFixture
{
protected:
    // Korean is fixed because the snack-bar message is compared word for word.
    ScopedAppLangForTesting lang{AppLang::ko};
};

TEST_F(MemoCardHomeTest, DoubleClickTypeTwoLinesEscape)
{
    ASSERT_NO_FATAL_FAILURE(startWindow(true));
    const QDate today(2025, 10, 15);
    const QDate day(2025, 10, 16);
    auto home = std::make_unique<DesktopHome>(HomeServices{
        .repository = repo.get(), .window = &window, .themes = &themes, .preferences = prefs.get(), .windowManager = &wm});
    // The clock is pinned to the 15th, so the clicked 16th is not today, whatever the real date.
    home->setTodayClock([&] { return today; });
    home->resize(1280, 720);
    home->show();
    home->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(home.get()));

    QRectF cell;
    // A day missing from the grid leaves the rectangle empty, which the assertion below catches
    // before a click goes astray.
    for (const auto& [d, r] : home->grid()->dayCells())
        if (d == day)
            cell = r;
    ASSERT_FALSE(cell.isEmpty());
    QTest::mouseDClick(home->grid(), Qt::LeftButton, {}, cell.center().toPoint());
    ASSERT_TRUE(waitUntil([&] { return home->dayMemo() != nullptr; }));
    DayMemoOverlay* memo = home->dayMemo();
    EXPECT_EQ(memo->card()->model().day(), day);
    // Placed on the cell that was clicked.
    const QRectF cellInHome = cell.translated(home->grid()->mapTo(home.get(), QPointF()));
    EXPECT_EQ(memo->placement().card, placeMemoCard(home->size(), cellInHome, std::nullopt).card);
    EXPECT_NEAR(memo->placement().card.center().x(), cellInHome.center().x(), 0.5);
    EXPECT_TRUE(window.dialogOpen());

    // One line typed key by key, the other through an input method.
    ASSERT_TRUE(waitUntil([&] { return memo->card()->row(0)->field()->hasFocus(); }));
    QTest::keyClicks(QApplication::focusWidget(), u"9:30 standup"_s);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    drainPosted();
    ASSERT_EQ(memo->card()->rowCount(), 2);
    ASSERT_TRUE(memo->card()->row(1)->field()->hasFocus());
    QInputMethodEvent composing(u"저"_s, {});
    QApplication::sendEvent(QApplication::focusWidget(), &composing);
    QInputMethodEvent commit;
    // The commit replaces the syllable still being composed, so only the committed words end up in
    // the line.
    commit.setCommitString(u"점심 약속"_s);
    QApplication::sendEvent(QApplication::focusWidget(), &commit);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    ASSERT_TRUE(waitUntil([&] { return home->dayMemo() == nullptr; }));
    EXPECT_FALSE(window.dialogOpen());

    const QList<Entry> saved = repo->entriesOn(day);
    // The untimed entry comes first although it was typed second. "9:30 standup" is split into the
    // title "standup" and minute 9 * 60 + 30 = 570.
    ASSERT_EQ(saved.size(), 2);
    EXPECT_EQ(saved[0].title(), u"점심 약속"_s);
    EXPECT_EQ(saved[1].title(), u"standup"_s);
    EXPECT_EQ(saved[1].startMinute(), 570);

    home->grid()->flush();
    QStringList chips;
    for (const MonthGrid::CellView& c : home->grid()->cells())
        if (c.day == day)
            for (const MonthGrid::ChipView& chip : c.chips)
                chips << chip.entry.title();
    EXPECT_EQ(chips, (QStringList{u"점심 약속"_s, u"standup"_s}));

    // One undo step takes both back.
    ASSERT_TRUE(repo->undo());
    EXPECT_TRUE(repo->entriesOn(day).isEmpty());
    // Had each line been saved as its own step, one undo would leave another behind.
    EXPECT_FALSE(repo->canUndo());
}

// The home is the card's snack-bar host: a link the card will not open is told on the screen,
// above the card.
TEST_F(MemoCardHomeTest, RefusedLinkIsToldInTheHomesSnackBar)
{
    ASSERT_NO_FATAL_FAILURE(startWindow(true));
    auto home = std::make_unique<DesktopHome>(HomeServices{
        .repository = repo.get(), .window = &window, .themes = &themes, .preferences = prefs.get(), .windowManager = &wm});
    home->setTodayClock([] { return QDate(2025, 10, 15); });
    home->resize(1280, 720);
    home->show();
    EXPECT_TRUE(home->snackBar().text().isEmpty());

    QRectF cell;
    for (const auto& [d, r] : home->grid()->dayCells())
        if (d == QDate(2025, 10, 16))
            cell = r;
    ASSERT_FALSE(cell.isEmpty());
    QTest::mouseDClick(home->grid(), Qt::LeftButton, {}, cell.center().toPoint());
    ASSERT_TRUE(waitUntil([&] { return home->dayMemo() != nullptr; }));
    ASSERT_NE(home->dayMemo()->card()->tools(), nullptr);

    home->dayMemo()->card()->tools()->openLink(u"file:///etc/passwd"_s);
    EXPECT_EQ(home->snackBar().text(), u"이 링크는 열지 않았어요. 웹 주소와 메일 주소만 열 수 있어요."_s);
    // Drawn above the open card.
    const auto& kids = home->children();
    // Qt paints later children over earlier siblings, so a higher index means the snack bar lies
    // above the card.
    EXPECT_GT(kids.indexOf(const_cast<SnackBar*>(&home->snackBar())), kids.indexOf(home->dayMemo()));
    const QString dir = QStringLiteral(TIVOMER_BINARY_DIR "/renders/memo_card");
    // QPixmap::save does not create missing folders, so the path is made first.
    ASSERT_TRUE(QDir().mkpath(dir));
    EXPECT_TRUE(home->grab().save(dir + u"/home_snack_bar.png"_s));
}

} // namespace
} // namespace tivomer::testing
