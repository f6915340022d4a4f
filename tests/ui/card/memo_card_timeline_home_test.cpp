// The day-view button of a day memo card opened from the home opens the day timeline dialog over
// the card, and a close of the card closes that dialog first.
#include "app/i18n/app_lang.h"
#include "app/ui/card/day_memo_card.h"
#include "app/ui/card/memo_card_tools.h"
#include "app/ui/home/desktop_home.h"
#include "app/ui/home/month_grid.h"
#include "tests/ui/support/desktop_fixture.h"

#include <QDialog>
#include <QTest>

using namespace Qt::StringLiterals;

namespace tivomer::testing {
namespace {

class MemoCardTimelineHomeTest : public DesktopFixture
{
protected:
    ScopedAppLangForTesting lang{AppLang::ko};
};

TEST_F(MemoCardTimelineHomeTest, DayViewButtonOpensTheTimelineOverTheCard)
{
    ASSERT_NO_FATAL_FAILURE(startWindow(true));
    const QDate day(2025, 10, 16);
    add(u"회의"_s, day, {.startMinute = 600, .endMinute = 660});
    DesktopHome home(HomeServices{
        .repository = repo.get(), .window = &window, .themes = &themes, .preferences = prefs.get(), .windowManager = &wm});
    home.setTodayClock([] { return QDate(2025, 10, 15); });
    home.resize(1280, 720);
    home.show();
    QRectF cell;
    for (const auto& [d, r] : home.grid()->dayCells())
        if (d == day)
            cell = r;
    QTest::mouseDClick(home.grid(), Qt::LeftButton, {}, cell.center().toPoint());
    ASSERT_TRUE(waitUntil([&] { return home.dayMemo() && home.dayMemo()->grip()->isVisible(); }));
    DayMemoCard* card = home.dayMemo()->card();

    card->tools()->dayTools()->dayViewButton()->click();
    QDialog* dialog = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        dialog = card->findChild<QDialog*>();
        return dialog && dialog->isVisible();
    }));

    // Escape closes the topmost route: the dialog, then the card.
    home.dayMemo()->closeTopmost();
    ASSERT_TRUE(waitUntil([&] { return !dialog->isVisible(); }));
    EXPECT_NE(home.dayMemo(), nullptr);
    ASSERT_TRUE(home.dayMemo()->closeCard());
    ASSERT_TRUE(waitUntil([&] { return home.dayMemo() == nullptr; }));
}

} // namespace
} // namespace tivomer::testing
