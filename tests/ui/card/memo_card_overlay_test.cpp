// The day memo card as a route over the home: its close paths, the grip and the stored size.

#include "app/i18n/tr.h"
#include "app/platform/error_boundary.h"
#include "app/ui/card/day_memo_card.h"
#include "app/ui/card/memo_card_row.h"
#include "app/ui/card/memo_card_tools.h"
#include "app/ui/timeline/description_dialog.h"
#include "tests/ui/support/desktop_fixture.h"
#include "tests/ui/support/memo_card_fixture.h"

#include <QDialog>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QSignalSpy>
#include <QTest>

using namespace Qt::StringLiterals;

namespace tivomer::testing {
namespace {

// Opens the day memo card over a plain host widget, without the home, and tests how it closes,
// resizes, follows a theme and survives a failed save. SetUp() starts the window and activates the
// host; open() then shows the overlay and runs posted work, so that its placement can be read. The
// overlay is held in a QPointer, and closedNow() waits for it to turn null, so a card counts as
// closed only when its object is gone. Loss of the window focus is simulated through
// wm.focusLost(), and stored sizes are checked in the preferences.
class MemoCardOverlayTest : public DesktopFixture
{
protected:
    // The base SetUp() comes first because startWindow() belongs to the fixture it prepares. The
    // wrapper around startWindow() is needed since a fatal failure in a helper ends only that
    // helper.
    void SetUp() override
    {
        DesktopFixture::SetUp();
        ASSERT_NO_FATAL_FAILURE(startWindow(true));
        host = std::make_unique<QWidget>();
        host->resize(1280, 720);
        DeskTheme::install(host.get(), DeskTheme::planner());
        host->show();
        host->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(host.get()));
    }

    // Without an anchor the card is opened for the day alone, not beside a cell.
    DayMemoOverlay* open(std::optional<QRectF> anchor = std::nullopt)
    {
        overlay = showDayMemo(host.get(), {.repository = repo.get(),
                                           .window = &window,
                                           .windowManager = &wm,
                                           .day = day,
                                           .anchor = anchor});
        drainPosted();
        return overlay;
    }

    bool closedNow()
    {
        return waitUntil([&] { return overlay.isNull(); });
    }

    // Types onto the card's first line, so a close has something to save.
    void edit(const QString& text) { overlay->card()->row(0)->field()->setText(text); }

    const QDate day{2025, 10, 14};
    std::unique_ptr<QWidget> host;
    QPointer<DayMemoOverlay> overlay;
};

// Every way the card closes saves it once and takes its route off the count.
TEST_F(MemoCardOverlayTest, ClosePaths)
{
    // The lambdas capture the fixture and look up the overlay when they run, because each round
    // opens a new one.
    const QList<std::pair<const char*, std::function<void()>>> paths = {
        {"press on the barrier", [this] { QTest::mouseClick(overlay, Qt::LeftButton, {}, QPoint(5, 5)); }},
        {"Escape in a line", [this] { QTest::keyClick(overlay->card()->row(0)->field(), Qt::Key_Escape); }},
        {"window blur", [this] { wm.focusLost(); }},
    };
    for (const auto& [name, close] : paths) {
        SCOPED_TRACE(name);
        open();
        EXPECT_TRUE(window.dialogOpen());
        // The text differs in each round. From the second on, row 0 shows the entry saved before,
        // so the edit changes that entry and the day still has exactly one.
        edit(QString::fromUtf8(name));
        // Made before the close and read after it: the spy keeps its count when the overlay is
        // gone.
        QSignalSpy closed(overlay.data(), &DayMemoOverlay::closed);
        // A press inside the card keeps it.
        QTest::mouseClick(overlay, Qt::LeftButton, {},
                          overlay->placement().card.center().toPoint() + QPoint(0, 150));
        EXPECT_FALSE(overlay->closing());
        close();
        ASSERT_TRUE(closedNow());
        EXPECT_EQ(closed.size(), 1);
        EXPECT_FALSE(window.dialogOpen());
        const QList<Entry> saved = repo->entriesOn(day);
        ASSERT_EQ(saved.size(), 1);
        EXPECT_EQ(saved.first().title(), QString::fromUtf8(name));
    }
}

// Blur and Escape close what was opened from the card first: a dialog, a popup menu.
TEST_F(MemoCardOverlayTest, BlurClosesAChildFirst)
{
    open();
    auto* dialog = new QDialog(overlay->card());
    dialog->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog));
    wm.focusLost();
    EXPECT_FALSE(dialog->isVisible());
    // One loss of focus closes one level only: here the dialog, next the menu, and the card itself
    // on the third.
    EXPECT_FALSE(overlay->closing());

    QMenu* menu = overlay->card()->lineMenu(0);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(overlay->card()->mapToGlobal(QPoint(40, 60)));
    // popup() returns at once, so the test waits until the menu is the active popup before taking
    // the focus away.
    ASSERT_TRUE(waitUntil([] { return QApplication::activePopupWidget() != nullptr; }));
    wm.focusLost();
    EXPECT_TRUE(waitUntil([] { return QApplication::activePopupWidget() == nullptr; }));
    EXPECT_FALSE(overlay->closing());

    wm.focusLost();
    EXPECT_TRUE(closedNow());
}

// Losing the focus is no cancel: a description being written over the card keeps its text.
TEST_F(MemoCardOverlayTest, BlurKeepsWhatADialogOverTheCardHolds)
{
    const Entry e = add(u"회의"_s, day);
    open();
    bool done = false;
    // The coroutine gets its inputs as parameters, which are copied into its frame, while captures
    // would stay in the lambda object. The flag is a pointer to a local, so the test waits for it
    // before returning.
    auto edit = [](QWidget* p, Entry entry, EntryRepository* r, bool* flag) -> QCoro::Task<> {
        const std::function<bool()> shown = [] { return true; };
        co_await editEntryBody(p, entry, *r, shown);
        *flag = true;
    };
    guardedTask({}, u"test"_s, edit(overlay->card(), e, repo.get(), &done));
    QPlainTextEdit* field = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        // The editor is found by its object name, and it may exist before it is shown, so
        // visibility is checked too.
        field = overlay->card()->findChild<QPlainTextEdit*>(u"description-field"_s);
        return field && field->isVisible();
    }));
    field->setPlainText(u"회의실 B"_s);
    wm.focusLost();
    ASSERT_TRUE(waitUntil([&] { return done; }));
    // value(0) yields a default entry if the day is empty, so a lost entry fails the comparison
    // instead of reading past the end.
    EXPECT_EQ(repo->entriesOn(day).value(0).memo(), u"회의실 B"_s);
    EXPECT_FALSE(overlay->closing()) << "the card closes on the next loss, not with its dialog";
}

TEST_F(MemoCardOverlayTest, GripDragStoresTheSizeAndDoubleClickResetsIt)
{
    open(QRectF(400, 200, 120, 90));
    QWidget* grip = overlay->grip();
    ASSERT_TRUE(waitUntil([&] { return grip->isVisible(); }));
    // Default size for this 120 × 90 cell; the larger cell further down gets 540 × 600.
    EXPECT_EQ(overlay->placement().card.size(), QSizeF(420, 440));
    EXPECT_EQ(grip->geometry(), overlay->placement().grip.toRect());
    EXPECT_EQ(grip->cursor().shape(), Qt::SizeFDiagCursor);

    // Inwards, far past the minimum: the card stops at 300 × 260.
    QTest::mousePress(grip, Qt::LeftButton, {}, QPoint(11, 11));
    // The size changes by the distance from the press at (11, 11): 420 + (-40 - 11) = 369 and 440
    // + (-30 - 11) = 399.
    QTest::mouseMove(grip, QPoint(-40, -30));
    EXPECT_EQ(overlay->placement().card.size(), QSizeF(369, 399));
    QTest::mouseMove(grip, QPoint(-400, -400));
    EXPECT_EQ(overlay->placement().card.size(), QSizeF(300, 260));
    // Nothing is stored while the drag is going on; only the release writes the size.
    EXPECT_FALSE(prefs->contains(u"memo_w"_s));
    QTest::mouseMove(grip, QPoint(40, 40));
    QTest::mouseRelease(grip, Qt::LeftButton, {}, QPoint(40, 40));
    // The final size is read back rather than spelled out, since the point here is that placement,
    // preferences and window agree on it.
    const QSizeF chosen = overlay->placement().card.size();
    EXPECT_EQ(prefs->getDouble(u"memo_w"_s), chosen.width());
    EXPECT_EQ(prefs->getDouble(u"memo_h"_s), chosen.height());
    EXPECT_EQ(window.memoSize(), chosen);

    // The next card keeps that size, whatever cell it opens on.
    overlay->closeCard();
    ASSERT_TRUE(closedNow());
    open(QRectF(900, 400, 300, 200));
    EXPECT_EQ(overlay->placement().card.size(), chosen);

    grip = overlay->grip();
    ASSERT_TRUE(waitUntil([&] { return grip->isVisible(); }));
    QTest::mouseDClick(grip, Qt::LeftButton, {}, QPoint(11, 11));
    // The double click removes the stored size, so the card returns to the default for the cell it
    // is open on, not to the 420 × 440 of the first.
    EXPECT_EQ(overlay->placement().card.size(), QSizeF(540, 600));
    EXPECT_EQ(overlay->chosenSize(), std::nullopt);
    EXPECT_FALSE(prefs->contains(u"memo_w"_s));
    EXPECT_FALSE(prefs->contains(u"memo_h"_s));
}

TEST_F(MemoCardOverlayTest, FollowsANewTheme)
{
    open();
    const DeskTheme& night = DeskTheme::byId(DeskThemeId::plannerNight);
    // Installed on the host while the card is open: both the field's text color and the card's
    // paper have to follow.
    DeskTheme::install(host.get(), night);
    MemoLineField* field = overlay->card()->row(0)->field();
    EXPECT_EQ(field->palette().color(QPalette::Text), night.text());
    EXPECT_EQ(overlay->card()->paper(DeskTheme::of(overlay->card())), QColor::fromRgba(0xFF22262D));
}

// A stored size larger than the window shrinks at each layout and stays stored as it was.
TEST_F(MemoCardOverlayTest, StoredSizeShrinksForASmallWindow)
{
    window.setMemoSize(QSizeF(900, 900));
    host->resize(800, 600);
    open();
    // A margin of 8 stays free on each side: 800 - 16 = 784 and 600 - 16 = 584, both below the
    // stored 900.
    EXPECT_EQ(overlay->placement().card, QRectF(8, 8, 784, 584));
    EXPECT_EQ(overlay->card()->geometry(), QRect(8, 8, 784, 584));
    host->resize(1280, 720);
    drainPosted();
    // In the larger host the width of 900 fits again, but the height is still held to 720 - 16 =
    // 704.
    EXPECT_EQ(overlay->placement().card.size(), QSizeF(900, 704));
    EXPECT_EQ(prefs->getDouble(u"memo_w"_s), 900);
    EXPECT_EQ(prefs->getDouble(u"memo_h"_s), 900);
}

// A write that fails keeps the card open with the failure shown; the next close writes what
// is left.
TEST_F(MemoCardOverlayTest, FailedSaveKeepsTheCard)
{
    FakeTeamCalendar teams;
    teams.addTeam({.id = u"t1"_s, .name = u"가족"_s});
    FailingCalendar failing(teams);
    repo->attachRemote(&failing);
    // Minute 500 is 8:20, the same time typed into the row below, so only the title changes.
    const Entry local = add(u"장보기"_s, day, {.startMinute = 500});
    const Entry team(
        {.id = u"team:t1:"_s + newUuid(), .day = day, .title = u"가족 모임"_s, .startMinute = 900});
    // Put straight into the fake calendar, so the preparation does not pass through the failing
    // wrapper.
    teams.put(team);
    open();
    ASSERT_EQ(overlay->card()->rowCount(), 2);
    overlay->card()->row(0)->field()->setText(u"8:20 장보기 두 번"_s);
    overlay->card()->row(1)->field()->setText(u"15:00 가족 모임 저녁"_s);
    // Set only after the card is open, so that the failure hits the save and not the loading.
    failing.failOn = 1;

    EXPECT_FALSE(overlay->closeCard());
    EXPECT_FALSE(overlay->closing());
    QLabel* error = overlay->card()->errorLabel();
    EXPECT_TRUE(error->isVisible());
    EXPECT_TRUE(error->text().contains(u"team file not written"));
    // The typed text stays in its field, ready for the next attempt.
    EXPECT_EQ(overlay->card()->row(1)->field()->text(), u"15:00 가족 모임 저녁"_s);
    // The local line was written before the team write failed, and it is not rolled back.
    EXPECT_EQ(store->get(local.id())->title(), u"장보기 두 번"_s);
    EXPECT_EQ(teams.stored(team.id())->title(), u"가족 모임"_s);

    // The second close gets through: the team line is now written, and the local entry keeps the
    // title from the first attempt.
    EXPECT_TRUE(overlay->closeCard());
    ASSERT_TRUE(closedNow());
    EXPECT_EQ(teams.stored(team.id())->title(), u"가족 모임 저녁"_s);
    EXPECT_EQ(store->get(local.id())->title(), u"장보기 두 번"_s);
}

} // namespace
} // namespace tivomer::testing
