// The header over a real store and a DesktopWindow driven through the channel: fading, the
// D-day strip, the pills, the sync icon and the gear's update dot.
#include "app/i18n/app_lang.h"
#include "app/ui/home/desktop_header.h"
#include "tests/ui/support/desktop_fixture.h"

#include <QMouseEvent>
#include <QSet>

using namespace tivomer;
using namespace tivomer::testing;

namespace {

using Control = DesktopHeader::Control;

// Drives a DesktopHeader over the fixture's repository and window, then reads back its opacities,
// controls, texts and drawn pixels. Each test starts the window first, pinned or adjusting, and
// makes the header after it. Time is the plain number ms, so a fade advances just when a test adds
// to it, and today is held at 2025-10-14, which fixes the D-day counts. Presses are sent straight
// to the header at a control's current rectangle, and their effect shows in its signals or in the
// window manager's log.
class DesktopHeaderTest : public DesktopFixture
{
protected:
    std::unique_ptr<DesktopHeader> makeHeader()
    {
        auto h = std::make_unique<DesktopHeader>(*repo, window);
        h->setWindowManager(&wm);
        // The lambda reads ms at every call, so a test moves the fade by adding to ms, with no
        // waiting. The header must not outlive the fixture it points into.
        h->setClock([this] { return ms; });
        h->setTodayClock([] { return QDate(2025, 10, 14); });
        h->resize(1100, h->preferredHeight());
        return h;
    }

    void press(DesktopHeader& h, QPointF at)
    {
        // The press lists the left button as held and the release lists none, since Qt reports the
        // buttons as they are after the event. sendEvent returns once it is handled, so callers
        // can check right away.
        QMouseEvent down(QEvent::MouseButtonPress, at, h.mapToGlobal(at), Qt::LeftButton, Qt::LeftButton, {});
        QMouseEvent up(QEvent::MouseButtonRelease, at, h.mapToGlobal(at), Qt::LeftButton, Qt::NoButton, {});
        QCoreApplication::sendEvent(&h, &down);
        QCoreApplication::sendEvent(&h, &up);
    }

    qint64 ms = 1000;
    ScopedAppLangForTesting lang{AppLang::ko};
};

} // namespace

TEST_F(DesktopHeaderTest, PinnedGroupsFadeUntilTheCursorIsOverTheHeader)
{
    startWindow(true);
    auto h = makeHeader();
    EXPECT_DOUBLE_EQ(h->groupOpacity(0), 0.25);
    host.call(QStringLiteral("headerHover"), true);
    ASSERT_TRUE(window.headerHover());
    EXPECT_DOUBLE_EQ(h->groupOpacity(0), 0.25) << "the fade starts now";
    ms += 100;
    // Half of the 200 ms: 0.25 + 0.75 * 0.5 = 0.625.
    EXPECT_NEAR(h->groupOpacity(0), 0.625, 1e-9);
    ms += 100;
    EXPECT_DOUBLE_EQ(h->groupOpacity(0), 1.0) << "within 200 ms";
    ms += 1000;
    EXPECT_DOUBLE_EQ(h->groupOpacity(0), 1.0);
    host.call(QStringLiteral("headerHover"), false);
    ms += 50;
    // The way back takes 200 ms too: after 50 ms a quarter of the 0.75 range is gone, leaving
    // 0.8125.
    EXPECT_NEAR(h->groupOpacity(0), 1.0 - 0.75 * 0.25, 1e-9);
    ms += 150;
    EXPECT_DOUBLE_EQ(h->groupOpacity(0), 0.25);
    // Which controls fade: the two groups; the strip never.
    for (const auto& v : h->controls()) {
        // A control outside the fading groups carries a negative group, so the sign alone tells
        // whether it fades.
        const bool fades = v.control != Control::ddays && v.control != Control::undo;
        EXPECT_EQ(v.group >= 0, fades) << int(v.control);
    }
}

TEST_F(DesktopHeaderTest, AKnownUpdateKeepsTheGroupsLitAndMarksTheGear)
{
    startWindow(true);
    auto h = makeHeader();
    // Optional, so that a signal that never came differs from one that carried false; the last
    // check fails for both.
    std::optional<bool> jump;
    QObject::connect(h.get(), &DesktopHeader::openSettings, [&](bool j) { jump = j; });
    EXPECT_EQ(h->control(Control::settings)->tooltip, QStringLiteral("설정"));
    h->setLatestVersion(QStringLiteral("0.9.41"));
    // The cursor never enters the header here: the known version alone lights the group, once the
    // 200 ms of the fade have passed.
    ms += 200;
    EXPECT_DOUBLE_EQ(h->groupOpacity(1), 1.0);
    EXPECT_EQ(h->control(Control::settings)->tooltip, QStringLiteral("설정 · 새 버전 0.9.41"));
    press(*h, h->control(Control::settings)->rect.center());
    EXPECT_EQ(jump, true);
}

TEST_F(DesktopHeaderTest, AdjustingShowsTheFinishingPillAndTheStripMovesTheWindow)
{
    startWindow(false);
    auto h = makeHeader();
    ASSERT_TRUE(h->control(Control::finishAdjusting).has_value());
    const auto strip = h->control(Control::ddays);
    ASSERT_TRUE(strip);
    EXPECT_GT(strip->rect.width(), 300) << "the strip takes the remaining width";
    press(*h, strip->rect.center());
    // One press, one request: the log would also show a second move or a resize.
    EXPECT_EQ(wm.log, QStringList{QStringLiteral("move")});
    bool finished = false;
    QObject::connect(h.get(), &DesktopHeader::finishAdjusting, [&] { finished = true; });
    press(*h, h->control(Control::finishAdjusting)->rect.center());
    EXPECT_TRUE(finished);
}

TEST_F(DesktopHeaderTest, PinnedHasNoFinishingPillAndTheStripStays)
{
    startWindow(true);
    auto h = makeHeader();
    EXPECT_FALSE(h->control(Control::finishAdjusting).has_value());
    press(*h, h->control(Control::ddays)->rect.center());
    EXPECT_TRUE(wm.log.isEmpty());
}

TEST_F(DesktopHeaderTest, TheStripListsTheFirstThreeDdays)
{
    startWindow(true);
    now = UtcInstant::fromText(QStringLiteral("2025-10-14T03:00:00.000Z")).value();
    auto h = makeHeader();
    EXPECT_TRUE(h->ddayText().isEmpty()) << "none: nothing is drawn";
    add(QStringLiteral("시험"), QDate(2025, 10, 14), {.flags = flagDday});
    // Without a title the strip falls back to the memo, so this one reads as 여행 below.
    add(QString(), QDate(2025, 10, 20), {.memo = QStringLiteral("여행"), .flags = flagDday});
    add(QStringLiteral("생일"), QDate(2025, 11, 2), {.flags = flagDday});
    // The fourth by date, which the strip leaves out.
    add(QStringLiteral("기념일"), QDate(2025, 12, 25), {.flags = flagDday});
    repo->storeChangedOutside();
    drainPosted();
    EXPECT_EQ(h->shownDdays().size(), 3);
    // Counted from 14 October: the same day gives D-day, the 20th is 6 days off, 2 November 17 + 2
    // = 19.
    EXPECT_EQ(h->ddayText(), QStringLiteral("시험 D-day   ·   여행 D-6   ·   생일 D-19"));
    EXPECT_EQ(h->ddayLabelOf(QDate(2025, 10, 12)), QStringLiteral("D+2"));
}

// The header reads its D-days where it first paints them, not as it is made: that paint shows
// what the store held, an empty store leaves the strip blank.
TEST_F(DesktopHeaderTest, TheFirstPaintShowsTheDdaysTheStoreHeld)
{
    startWindow(true);
    now = UtcInstant::fromText(QStringLiteral("2025-10-14T03:00:00.000Z")).value();
    // Counts the distinct colours in the strip's rectangle. Grabbing forces a paint, and the
    // intersection keeps the pixel reads inside the image.
    const auto stripColours = [](DesktopHeader& h) {
        const QImage image = h.grab().toImage();
        const QRect strip = h.control(Control::ddays)->rect.toAlignedRect().intersected(image.rect());
        QSet<QRgb> seen;
        for (int y = strip.top(); y <= strip.bottom(); ++y)
            for (int x = strip.left(); x <= strip.right(); ++x)
                seen.insert(image.pixel(x, y));
        return seen.size();
    };
    auto empty = makeHeader();
    // A blank strip is one flat colour; drawn text brings further shades along its smoothed edges.
    EXPECT_LE(stripColours(*empty), 1);
    add(QStringLiteral("시험"), QDate(2025, 10, 20), {.flags = flagDday});
    // A second header, because the first has already painted and read the empty store.
    auto shown = makeHeader();
    EXPECT_GT(stripColours(*shown), 4) << "the title and its count-down are drawn";
    EXPECT_EQ(shown->ddayText(), QStringLiteral("시험 D-6"));
}

TEST_F(DesktopHeaderTest, SignedOutHasNoSyncIconAndNoGapForIt)
{
    startWindow(true);
    auto h = makeHeader();
    EXPECT_FALSE(h->control(Control::sync).has_value());
    const double stripRight = h->control(Control::ddays)->rect.right();
    const double agendaLeft = h->control(Control::agenda)->rect.left();
    // The strip ends exactly where the agenda control begins, so a hidden icon takes no width at
    // all.
    EXPECT_DOUBLE_EQ(stripRight, agendaLeft) << "no room held for the icon";
    struct Case
    {
        SyncState state;
        const char* tip;
    };
    // One header goes through the states in turn, so the icon's tooltip must change in place while
    // its width stays 20.
    for (const Case c : {Case{SyncState::idle, "동기화됨"}, Case{SyncState::syncing, "동기화 중"},
                         Case{SyncState::offline, "오프라인 (연결되면 자동으로 동기화)"}}) {
        h->setSyncState(c.state);
        ASSERT_TRUE(h->control(Control::sync).has_value());
        EXPECT_EQ(h->control(Control::sync)->tooltip, QString::fromUtf8(c.tip));
        EXPECT_DOUBLE_EQ(h->control(Control::sync)->rect.width(), 20);
    }
}

TEST_F(DesktopHeaderTest, PillLabelsStayAt12PxWhileOtherTextsGrow)
{
    startWindow(false, 6, 1.8);
    ASSERT_DOUBLE_EQ(window.textScale(), 1.8);
    auto h = makeHeader();
    h->setShowUndo(true);
    EXPECT_DOUBLE_EQ(h->control(Control::finishAdjusting)->labelPx, 12);
    EXPECT_DOUBLE_EQ(h->control(Control::undo)->labelPx, 12);
    EXPECT_EQ(h->control(Control::undo)->tooltip, QStringLiteral("되돌리기"));
    // Other texts scale: 13 * 1.8 = 23.4 px, while the two pills above stay at 12.
    EXPECT_NEAR(h->control(Control::today)->labelPx, 13 * 1.8, 1e-9);
    EXPECT_GE(h->control(Control::finishAdjusting)->rect.height(), 26);
    EXPECT_GT(h->preferredHeight(), 36) << "the header grows with its texts";
}
