// The today card on the desktop: its size, the dimming of rows, when it draws (debounced, once a
// minute, never while off) and what reaches the host, with renders of the card.
#include "app/data/entry_repository.h"
#include "app/i18n/app_lang.h"
#include "app/sync/sync_clock.h"
#include "app/ui/home/today_panel.h"
#include "tests/ui/support/desktop_fixture.h"

#include <QDir>

using namespace tivomer;
using namespace tivomer::testing;
using namespace Qt::StringLiterals;

namespace {

QDate d(int y, int m, int day)
{
    return QDate(y, m, day);
}

// The title doubles as the id, so two entries built with the same title share an id. Every entry
// lies on 15 October 2025, start counts minutes from midnight (540 is 9:00), and without a start
// the entry is untimed.
Entry entry(const QString& title, std::optional<int> start = std::nullopt, int flags = 0)
{
    return Entry(EntryFields{.id = title, .day = d(2025, 10, 15), .title = title, .startMinute = start, .flags = flags});
}

// Builds a local time in the machine's own zone, so the wall-clock hours in the tests hold
// wherever they run.
QDateTime at(int hour, int minute)
{
    return QDateTime(d(2025, 10, 15), QTime(hour, minute));
}

// mkpath makes missing parents and also succeeds when the folder is there. QImage::save makes no
// folders, so saving without this step would fail.
QString renderDir()
{
    const QString dir = QStringLiteral(TIVOMER_BINARY_DIR "/renders/home");
    QDir().mkpath(dir);
    return dir;
}

class TodayPanelTest : public DesktopFixture
{
protected:
    // Walks the manual clock in small steps and handles posted events after each, so work set off
    // on the way starts near its own time and not after the whole jump. The last step is cut to
    // fit: 250 ms in steps of 100 gives 100, 100 and 50.
    void advance(qint64 ms, qint64 step = 50)
    {
        for (qint64 t = 0; t < ms; t += step) {
            clock.advance(std::min(step, ms - t));
            drainPosted();
        }
    }

    // Local 2025-10-15 10:01.
    ManualClock clock{at(10, 1).toMSecsSinceEpoch()};
};

} // namespace

TEST(TodayPanelView, HeightFollowsTheRowsAndThePictureThePixelRatio)
{
    QList<Entry> eight;
    for (int i = 0; i < 8; ++i)
        eight << entry(u"일정 %1"_s.arg(i));
    struct Case
    {
        const char* what;
        TodayPanel::Days days;
        double height;
    };
    // Each day takes 34 + 14 besides its rows of 26, and an empty day still takes one row, hence
    // 18 + 74 + 74 = 166. Eight entries take the height of eight rows: 18 + 256 + 74 = 348.
    for (const Case& c : {Case{"two empty days", {{d(2025, 10, 15), {}}, {d(2025, 10, 16), {}}}, 166},
                          Case{"eight entries today", {{d(2025, 10, 15), eight}, {d(2025, 10, 16), {}}},
                               18 + (26 * 7 + 34 + 14 + 26) + (26 + 34 + 14)},
                          Case{"two today", {{d(2025, 10, 15), eight.mid(0, 2)}, {d(2025, 10, 16), {}}},
                               18 + (2 * 26 + 34 + 14) + (26 + 34 + 14)}}) {
        SCOPED_TRACE(c.what);
        EXPECT_DOUBLE_EQ(TodayPanel::heightFor(c.days), c.height);
    }
    // The 320 by 166 card at ratio 1.5 gives 480 by 249 real pixels.
    const QImage image = TodayPanel::render({DeskTheme::planner(), {{d(2025, 10, 15), {}}, {d(2025, 10, 16), {}}}, at(10, 1)}, 1.5);
    EXPECT_EQ(image.size(), QSize(480, 249));
    EXPECT_EQ(image.format(), QImage::Format_RGBA8888_Premultiplied);
    EXPECT_EQ(image.bytesPerLine(), 480 * 4) << "rows without gaps";
}

TEST(TodayPanelView, RowsDimWhenDoneOrBegunMoreThanAnHourAgo)
{
    struct Case
    {
        const char* what;
        Entry e;
        bool today;
        QDateTime now;
        bool dimmed;
    };
    // The limit is strict: at 10:00 a 9:00 entry is exactly an hour old and stays bright, at 10:01
    // it is 61 minutes old and dims. The clock counts only for today's rows, while done dims a row
    // on either day.
    for (const Case& c : {Case{"9:00 seen at 10:01", entry(u"a"_s, 540), true, at(10, 1), true},
                          Case{"9:00 seen at 10:00", entry(u"a"_s, 540), true, at(10, 0), false},
                          Case{"tomorrow at 9:00", entry(u"a"_s, 540), false, at(23, 0), false},
                          Case{"done tomorrow", entry(u"a"_s, std::nullopt, flagDone), false, at(8, 0), true},
                          Case{"untimed today", entry(u"a"_s), true, at(23, 0), false}}) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(TodayPanel::dimmed(c.e, c.today, c.now), c.dimmed);
    }
}

TEST_F(TodayPanelTest, DrawsDebouncedOnceAMinuteAndOnlyWhileOn)
{
    startWindow(true);
    // Both preferences are stored before start() is handed them, as on() is checked right after
    // it.
    ASSERT_TRUE(prefs->setValue(u"panel_on"_s, true));
    ASSERT_TRUE(prefs->setValue(u"panel_corner"_s, 7));
    TodayPanel panel(*repo, &themes, window, &clock);
    panel.setPixelRatio(1.0);
    panel.start(*prefs);
    EXPECT_TRUE(panel.on());
    advance(400);
    ASSERT_TRUE(waitUntil([&] { return host.count(u"panelFrame"_s) == 1; }));
    const QVariantMap frame = host.last(u"panelFrame"_s).toMap();
    EXPECT_EQ(frame.value(u"w"_s).toInt(), 320);
    EXPECT_EQ(frame.value(u"h"_s).toInt(), 166);
    EXPECT_EQ(frame.value(u"corner"_s).toInt(), 7) << "passed on as stored";
    // Four bytes a pixel at ratio 1.0: 320 * 166 * 4 = 212480.
    EXPECT_EQ(frame.value(u"px"_s).toByteArray().size(), 320 * 166 * 4);

    // Three changes 100 ms apart: one draw, 400 ms after the third.
    const int draws = panel.draws();
    for (int i = 0; i < 3; ++i) {
        repo->create(d(2025, 10, 15), u"일정 %1"_s.arg(i));
        advance(100);
    }
    // The third change came 100 ms before the loop ended, so this reaches 350 ms after it. A delay
    // counted from the first change would have run out by now.
    advance(250);
    EXPECT_EQ(panel.draws(), draws);
    advance(100);
    EXPECT_EQ(panel.draws(), draws + 1);

    // The minute tick (armed at start, 1050 ms ago) draws again; nothing else happens in between.
    advance(TodayPanel::kTickMs - 1050 - 100, 50);
    const int beforeTick = panel.draws();
    EXPECT_EQ(beforeTick, draws + 1);
    // Covers the 100 ms left to the tick and leaves 500 ms for the draw to follow.
    advance(600, 50);
    EXPECT_EQ(panel.draws(), beforeTick + 1);

    // Off: the host removes the card and nothing is drawn any more.
    const int frames = host.count(u"panelFrame"_s);
    bool done = false;
    // The pointers go in as parameters because a coroutine keeps its parameters in its own frame,
    // whereas captures would die with the temporary lambda at the first suspension.
    [](TodayPanel* p, bool* flag) -> QCoro::Task<> {
        const Result<void> stored = co_await p->setOn(false);
        EXPECT_TRUE(stored.ok());
        *flag = true;
    }(&panel, &done);
    ASSERT_TRUE(waitUntil([&] { return done; }));
    EXPECT_EQ(host.count(u"panelHide"_s), 1);
    EXPECT_EQ(prefs->getBool(u"panel_on"_s), false);
    repo->create(d(2025, 10, 15), u"꺼진 뒤"_s);
    // Long enough for two ticks as well as the debounce after the new entry, so either one still
    // running would add a frame.
    advance(2 * TodayPanel::kTickMs, 1000);
    EXPECT_EQ(host.count(u"panelFrame"_s), frames);
}

TEST_F(TodayPanelTest, OffByDefault)
{
    startWindow(true);
    TodayPanel panel(*repo, &themes, window, &clock);
    panel.start(*prefs);
    EXPECT_FALSE(panel.on());
    EXPECT_EQ(panel.corner(), 1);
    repo->create(d(2025, 10, 15), u"일정"_s);
    advance(TodayPanel::kTickMs + 1000, 1000);
    // Counts draws as well as frames: while off, the card is not even painted unseen.
    EXPECT_EQ(panel.draws(), 0);
    EXPECT_EQ(host.count(u"panelFrame"_s), 0);
}

TEST(TodayPanelView, Renders)
{
    ScopedAppLangForTesting lang{AppLang::ko};
    QList<Entry> today;
    // At 10:01 the 7:00 entry is dimmed as done and the 9:00 one as begun 61 minutes ago, while
    // the later and untimed ones stay bright.
    today << entry(u"아침 운동"_s, 7 * 60, flagDone) << entry(u"팀 회의"_s, 9 * 60)
          << entry(u"점심 약속"_s, 12 * 60 + 30, flagNotice)
          << Entry(EntryFields{.id = u"t"_s, .day = d(2025, 10, 15), .title = u"디자인 검토"_s, .color = 3,
                               .startMinute = 15 * 60, .source = u"우리 팀"_s})
          << entry(u"장보기"_s);
    for (int i = 0; i < 4; ++i)
        today << entry(u"할 일 %1"_s.arg(i + 1));
    const TodayPanel::Days days{{d(2025, 10, 15), today}, {d(2025, 10, 16), {}}};
    const QDateTime now = at(10, 1);
    EXPECT_TRUE(TodayPanel::render({DeskTheme::planner(), days, now}, 2.0).save(renderDir() + u"/today_panel_light.png"_s));
    EXPECT_TRUE(TodayPanel::render({DeskTheme::byId(DeskThemeId::plannerNight), days, now}, 2.0)
                    .save(renderDir() + u"/today_panel_dark.png"_s));
}
