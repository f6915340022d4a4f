// The day memo card over the real home keeps the keyboard and what is typed: Tab stays among its
// lines (so Escape still closes it), and a syllable still being composed is saved with the rest
// when a click outside closes the card.
#include "app/i18n/app_lang.h"
#include "app/ui/card/day_memo_card.h"
#include "app/ui/card/memo_card_row.h"
#include "app/ui/home/desktop_home.h"
#include "app/ui/home/month_grid.h"
#include "tests/ui/support/desktop_fixture.h"

#include <QApplication>
#include <QInputMethodEvent>
#include <QTest>

using namespace Qt::StringLiterals;

namespace tivomer::testing {
namespace {

// Checks that the card over a real home holds on to the keyboard focus and to unfinished input.
// Each test starts the window, adds the entries it needs, and only then calls openCard(), which
// builds the home, double-clicks the cell of the fixed day and returns the overlay. The tests then
// send events to whichever widget has the focus, as a keyboard would. Closing shows as dayMemo()
// going back to null, after which the repository can be read for what was saved.
class MemoCardKeepsTextTest : public DesktopFixture
{
protected:
    // GoogleTest's ASSERT macros return void and cannot be used in a function that returns a
    // value. EXPECT only records a failure here, so callers assert the returned pointer before
    // using it.
    DayMemoOverlay* openCard()
    {
        home = std::make_unique<DesktopHome>(HomeServices{.repository = repo.get(),
                                                          .window = &window,
                                                          .themes = &themes,
                                                          .preferences = prefs.get(),
                                                          .windowManager = &wm});
        home->setTodayClock([this] { return today; });
        home->resize(1280, 720);
        home->show();
        home->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(home.get()));
        QRectF cell;
        for (const auto& [d, r] : home->grid()->dayCells())
            if (d == day)
                cell = r;
        EXPECT_FALSE(cell.isEmpty());
        QTest::mouseDClick(home->grid(), Qt::LeftButton, {}, cell.center().toPoint());
        EXPECT_TRUE(waitUntil([&] { return home->dayMemo() != nullptr; }));
        return home->dayMemo();
    }

    // No focus widget at all counts as outside the card.
    bool focusInCard(DayMemoOverlay* memo) const
    {
        QWidget* f = QApplication::focusWidget();
        return f && memo->card()->isAncestorOf(f);
    }

    const QDate today{2025, 10, 15};
    const QDate day{2025, 10, 16};
    std::unique_ptr<DesktopHome> home;
    ScopedAppLangForTesting lang{AppLang::ko};
};

TEST_F(MemoCardKeepsTextTest, TabMovesAmongTheLinesAndEscapeStillCloses)
{
    ASSERT_NO_FATAL_FAILURE(startWindow(true));
    add(u"하나"_s, day);
    add(u"둘"_s, day, {.startMinute = 600});
    DayMemoOverlay* memo = openCard();
    ASSERT_TRUE(memo);
    DayMemoCard* card = memo->card();
    ASSERT_EQ(card->rowCount(), 2);
    // The card opens with the focus on its last line, row 1, which is where the steps below start.
    ASSERT_TRUE(waitUntil([&] { return card->row(1)->field()->hasFocus(); }));

    struct Step
    {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        // Index of the row that should have the focus once the key is handled.
        qsizetype focused;
    };
    // From the last line: Tab stays, Shift+Tab goes up, again up stays on the first line, Tab
    // goes down again.
    for (const Step& s : {Step{Qt::Key_Tab, {}, 1}, Step{Qt::Key_Backtab, Qt::ShiftModifier, 0},
                          Step{Qt::Key_Backtab, Qt::ShiftModifier, 0}, Step{Qt::Key_Tab, {}, 1}}) {
        QTest::keyClick(QApplication::focusWidget(), s.key, s.modifiers);
        drainPosted();
        // Checked at each step, because the next key goes to whatever has the focus, even outside
        // the card.
        ASSERT_TRUE(focusInCard(memo));
        EXPECT_TRUE(card->row(s.focused)->field()->hasFocus()) << "after key " << s.key;
    }
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    EXPECT_TRUE(waitUntil([&] { return home->dayMemo() == nullptr; }));
}

TEST_F(MemoCardKeepsTextTest, AComposingSyllableIsSavedWhenAClickOutsideClosesTheCard)
{
    ASSERT_NO_FATAL_FAILURE(startWindow(true));
    DayMemoOverlay* memo = openCard();
    ASSERT_TRUE(memo);
    ASSERT_TRUE(waitUntil([&] { return memo->card()->row(0)->field()->hasFocus(); }));
    QInputMethodEvent first;
    first.setCommitString(u"회"_s);
    QApplication::sendEvent(QApplication::focusWidget(), &first);
    QInputMethodEvent composing(u"의"_s, {});
    QApplication::sendEvent(QApplication::focusWidget(), &composing);
    // Without an open composition the click below would only test the saving of committed text.
    ASSERT_TRUE(memo->card()->row(0)->field()->composing());

    // A press on the home beside the card closes it.
    const QRect cardRect = memo->card()->geometry();
    // The point lies 40 pixels beside the card, on the right if more than 60 pixels are free there
    // and otherwise on the left. With a right edge at 900 in a 1280 wide overlay, 960 < 1280 holds
    // and the click lands at x = 940.
    const QPoint outside = cardRect.right() + 60 < memo->width()
                               ? QPoint(cardRect.right() + 40, cardRect.center().y())
                               : QPoint(cardRect.left() - 40, cardRect.center().y());
    QTest::mouseClick(memo, Qt::LeftButton, {}, outside);
    ASSERT_TRUE(waitUntil([&] { return home->dayMemo() == nullptr; }));
    const QList<Entry> saved = repo->entriesOn(day);
    ASSERT_EQ(saved.size(), 1);
    // "회" was committed and "의" was still composing, so the full word shows that closing took in
    // both.
    EXPECT_EQ(saved[0].title(), u"회의"_s);
}

} // namespace
} // namespace tivomer::testing
