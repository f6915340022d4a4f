// The home pinned to the desktop, driven through the host's end of the channel: hit tests, clicks,
// double clicks, hover and its label, the wheel, the tray, memo drops, carrying an entry to another
// day, and the pictures and hit areas of the desktop layers.
#include "app/data/entry_repository.h"
#include "app/i18n/app_lang.h"
#include "app/sync/sync_clock.h"
#include "app/ui/card/day_memo_card.h"
#include "app/ui/card/memo_card_row.h"
#include "app/ui/home/day_panel.h"
#include "app/ui/home/desktop_header.h"
#include "app/ui/home/desktop_home.h"
#include "app/ui/home/month_grid.h"
#include "app/ui/home/today_panel.h"
#include "app/ui/timeline/day_timeline.h"
#include "app/ui/timeline/timeline_shared.h"
#include "app/ui/widgets/theme_fade.h"
#include "tests/data/support/fake_team_calendar.h"
#include "tests/ui/support/desktop_fixture.h"

#include <QDir>
#include <QMouseEvent>
#include <QTest>
#include <QUrl>
#include <QUuid>
#include <QWindow>

using namespace tivomer;
using namespace tivomer::testing;
using namespace Qt::StringLiterals;

namespace {

// Plays the desktop host against a DesktopHome: messages go in over the channel, and the outcome
// is read from the home, the repository and the messages the host received. Points are taken from
// the grid's current cells and chips, mapped to window coordinates, so they hold just for the
// weeks on show. The home runs on a manual clock; advance moves it in steps and runs posted events
// between them, which is what lets delays, labels and frames come due. A test starts the window,
// usually adds its entries, makes the home and then acts. While an entry is carried, mouse events
// go to the native window instead.
QDate d(int y, int m, int day)
{
    return QDate(y, m, day);
}

// The argument form the host uses for clicks, double clicks and hovers: a point in window
// coordinates.
QVariantMap xy(QPointF p)
{
    return {{u"x"_s, p.x()}, {u"y"_s, p.y()}};
}

class HostInputTest : public DesktopFixture
{
protected:
    // Builds the home from the fixture's services as they stand at this moment, so a today panel
    // has to be set before the call. The home points into the fixture and is to be destroyed
    // before it.
    std::unique_ptr<DesktopHome> makeHome(QSize size = QSize(960, 680))
    {
        auto h = std::make_unique<DesktopHome>(HomeServices{.repository = repo.get(), .window = &window, .themes = &themes,
                                                            .preferences = prefs.get(), .windowManager = &wm,
                                                            .clock = &clock, .todayPanel = todayPanel});
        h->setTodayClock([this] { return today; });
        h->resize(size);
        h->show();
        // Flushing the grid and running the posted events brings the cells up to date, so
        // cellPoint and chipPoint can be used as soon as this returns.
        h->grid()->flush();
        drainPosted();
        return h;
    }

    // A point of a day cell below its chips, in window coordinates.
    static QPointF cellPoint(DesktopHome& h, const QDate& day)
    {
        for (const MonthGrid::CellView& c : h.grid()->cells())
            if (c.day == day)
                return h.grid()->mapTo(&h, QPointF(c.rect.center().x(), c.rect.bottom() - 3));
        // A missing day is recorded as a failure and the test goes on with the point (0, 0), so
        // later failures may just follow from this one.
        ADD_FAILURE() << "no cell for " << day.toString(Qt::ISODate).toStdString();
        return {};
    }

    // The day is needed besides the id, because an entry over several days has a chip in more than
    // one cell. Cutting the chip to the cell keeps the point on the asked day.
    static QPointF chipPoint(DesktopHome& h, const QString& id, const QDate& day)
    {
        for (const MonthGrid::CellView& c : h.grid()->cells())
            if (c.day == day)
                for (const MonthGrid::ChipView& chip : c.chips)
                    if (chip.entry.id() == id && chip.visible)
                        return h.grid()->mapTo(&h, chip.rect.intersected(c.rect).center());
        ADD_FAILURE() << "no chip of " << id.toStdString();
        return {};
    }

    // Moves the test clock in small steps, letting the event loop run between them.
    void advance(qint64 ms, qint64 step = 10)
    {
        for (qint64 t = 0; t < ms; t += step) {
            // The last step is cut short so that the sum is exact: advance(25) moves 10, 10 and 5.
            clock.advance(std::min(step, ms - t));
            drainPosted();
        }
    }

    void send(DesktopHome& h, QEvent::Type type, QPointF at, Qt::MouseButtons buttons)
    {
        // Sent to the native window rather than to a widget, which is where the home listens while
        // an entry is carried. The changed button is always the left one; buttons says what is
        // still held.
        QMouseEvent e(type, at, at, h.windowHandle()->mapToGlobal(at), Qt::LeftButton, buttons, Qt::NoModifier);
        QCoreApplication::sendEvent(h.windowHandle(), &e);
    }

    QString dropLink(QPointF windowPoint, const QString& query) const
    {
        // A drop carries screen coordinates, so the window's origin is added to the point.
        const QPointF screen = windowPoint + wm.bounds().topLeft();
        // The arg calls apply to the last literal alone. Were they applied to the joined text,
        // percent codes in the query, such as %20, would be taken for place markers. The query
        // must come already encoded.
        return u"mirovat://memo/drop?"_s + query + u"&x=%1&y=%2"_s.arg(screen.x()).arg(screen.y());
    }

    // A range wider than any day the tests write to, so that its size before and after a drop
    // tells whether an entry was made.
    QList<Entry> all() { return repo->entriesBetween(d(2025, 9, 1), d(2025, 12, 31)); }

    // An entry of a team calendar, which names who changed it last.
    Entry teamEntry(const QString& title, const QDate& day, const QString& by)
    {
        // The fake calendar is attached on the first call and reused later, so one test can make
        // several team entries.
        if (!teamAttached) {
            team.addTeam({.id = u"t1"_s, .name = u"우리 팀"_s});
            repo->attachRemote(&team);
            teamAttached = true;
        }
        // The id has a team prefix before its uuid, so as a whole it is no uuid; the test of
        // foreign drop ids relies on that.
        const Entry e(EntryFields{.id = u"team:t1:"_s + QUuid::createUuid().toString(QUuid::WithoutBraces),
                                  .day = day, .title = title, .source = u"우리 팀"_s, .by = by,
                                  .modifiedAt = now});
        team.put(e);
        return e;
    }

    FakeTeamCalendar team;
    bool teamAttached = false;

    ManualClock clock;
    // Null unless a test sets it; makeHome hands it on as it is.
    TodayPanel* todayPanel = nullptr;
    QDate today = d(2025, 10, 15); // a Wednesday
    ScopedAppLangForTesting lang{AppLang::ko};
};

} // namespace

TEST_F(HostInputTest, HitTestFindsTheChipAndTheDayUnderAWindowPoint)
{
    startWindow(true);
    window.setDayView(true);
    // Added before the home is made, so its chip is already there when the cases below ask for its
    // point.
    const Entry chip = add(u"회의"_s, d(2025, 10, 15));
    auto h = makeHome();
    struct Case
    {
        const char* what;
        QPointF at;
        std::optional<QString> entry;
        std::optional<QDate> day;
    };
    const QRect header = h->header()->geometry();
    const QRect panel = h->dayPanel()->geometry();
    // The hit has two independent parts: a chip gives entry and day, an empty place in a cell the
    // day alone, and everything outside the grid neither.
    for (const Case& c : {
             Case{"a chip", chipPoint(*h, chip.id(), d(2025, 10, 15)), chip.id(), d(2025, 10, 15)},
             Case{"an empty place of a cell", cellPoint(*h, d(2025, 10, 20)), std::nullopt, d(2025, 10, 20)},
             Case{"the header", QPointF(header.center()), std::nullopt, std::nullopt},
             Case{"the day panel", QPointF(panel.center()), std::nullopt, std::nullopt},
             Case{"the left margin", QPointF(2, 300), std::nullopt, std::nullopt},
             Case{"outside the window", QPointF(-50, 300), std::nullopt, std::nullopt},
         }) {
        SCOPED_TRACE(c.what);
        const DesktopHome::Hit hit = h->_hitAt(c.at);
        // Compares ids, not entries, and keeps "no entry" apart from an entry with an unexpected
        // id.
        EXPECT_EQ(hit.entry ? std::optional<QString>(hit.entry->id()) : std::nullopt, c.entry);
        EXPECT_EQ(hit.day, c.day);
    }
}

TEST_F(HostInputTest, HostClicksShowTheDayAndDoubleClicksOpenItsMemo)
{
    startWindow(true);
    window.setDayView(true);
    EntryFields notice;
    notice.flags = flagNotice;
    const Entry e = add(u"공지"_s, d(2025, 10, 22), notice);
    auto h = makeHome();

    host.call(u"click"_s, xy(cellPoint(*h, d(2025, 10, 21))));
    EXPECT_EQ(h->panelDay(), d(2025, 10, 21));
    // A click over a dialog above the home changes nothing.
    window.routePushed(true);
    // Aims at the 23rd, a day not yet shown, so a click that got through would be seen in the
    // panel day.
    host.call(u"click"_s, xy(cellPoint(*h, d(2025, 10, 23))));
    EXPECT_EQ(h->panelDay(), d(2025, 10, 21));
    // Takes the dialog away again; otherwise the double click below would be held back as the
    // click was.
    window.routePopped();

    // Two taps 80 ms apart reach the grid as a double click: the day memo opens at the cell.
    host.call(u"doubleClick"_s, xy(chipPoint(*h, e.id(), d(2025, 10, 22))));
    EXPECT_EQ(h->dayMemo(), nullptr) << "the second tap waits 80 ms";
    // Exactly the gap between the taps: the card is absent before it and opens after it.
    advance(DesktopHome::kDoubleTapGapMs);
    ASSERT_TRUE(waitUntil([&] { return h->dayMemo() != nullptr; }));
    // The double click also selects its day, moving the panel from the 21st to the 22nd.
    EXPECT_EQ(h->panelDay(), d(2025, 10, 22));
    EXPECT_EQ(h->dayMemo()->card()->model().day(), d(2025, 10, 22));
}

TEST_F(HostInputTest, HoverFollowsTheDayAndShowsWhoChangedTheEntry)
{
    startWindow(true);
    const Entry edited = teamEntry(u"회의"_s, d(2025, 10, 15), u"민지"_s);
    // An empty editor name, the case where hovering must report the day but no entry.
    const Entry anonymous = teamEntry(u"산책"_s, d(2025, 10, 16), QString());
    auto h = makeHome();

    host.call(u"hover"_s, xy(chipPoint(*h, edited.id(), d(2025, 10, 15))));
    EXPECT_EQ(h->hoverDay(), d(2025, 10, 15));
    ASSERT_TRUE(h->hoverEntry());
    // The day is known at once, while the label waits for kHoverLabelMs on the clock.
    EXPECT_FALSE(h->hoverShown());
    advance(DesktopHome::kHoverLabelMs);
    EXPECT_TRUE(h->hoverShown());
    EXPECT_FALSE(h->hoverLabelRect().isEmpty());
    // A move within the chip keeps the label.
    host.call(u"hover"_s, xy(chipPoint(*h, edited.id(), d(2025, 10, 15)) + QPointF(3, 0)));
    EXPECT_TRUE(h->hoverShown());

    // An entry without an editor: no label, but the day follows, and the grid highlights it.
    host.call(u"hover"_s, xy(chipPoint(*h, anonymous.id(), d(2025, 10, 16))));
    EXPECT_EQ(h->hoverDay(), d(2025, 10, 16));
    EXPECT_FALSE(h->hoverEntry());
    EXPECT_TRUE(h->hoverLabelRect().isEmpty());
    // The day of the highlighted cell as the grid reports it, or nothing when no cell is
    // highlighted.
    const auto selected = [&] {
        std::optional<QDate> out;
        for (const MonthGrid::CellView& c : h->grid()->cells())
            if (c.selected)
                out = c.day;
        return out;
    };
    EXPECT_EQ(selected(), d(2025, 10, 16));

    // In the desktop layer the host draws the highlight: the grid shows none.
    host.call(u"layerMode"_s, true);
    host.call(u"hover"_s, xy(cellPoint(*h, d(2025, 10, 17))));
    EXPECT_EQ(h->hoverDay(), d(2025, 10, 17));
    EXPECT_EQ(selected(), std::nullopt);

    // The host's none clears it all.
    host.call(u"hover"_s, QVariant());
    EXPECT_EQ(h->hoverDay(), std::nullopt);
}

TEST_F(HostInputTest, HoverLabelStaysInsideTheWindow)
{
    startWindow(true);
    // The 12th and the 18th lie in the first and the last column of the week, next to the two
    // window edges.
    const Entry early = teamEntry(u"월요일 회의"_s, d(2025, 10, 12), u"민지"_s);
    const Entry late = teamEntry(u"토요일 회의"_s, d(2025, 10, 18), u"민지"_s);
    auto h = makeHome();
    struct Case
    {
        QString id;
        QDate day;
        double left; // expected; <0: x + 14
    };
    // Near the right edge the label is pushed back to 960 - 330 = 630, room for the widest label
    // of 320 px and 10 px beside it.
    for (const Case& c : {Case{late.id(), d(2025, 10, 18), 960 - 330}, Case{early.id(), d(2025, 10, 12), -1}}) {
        const QPointF at = chipPoint(*h, c.id, c.day);
        host.call(u"hover"_s, xy(at));
        advance(DesktopHome::kHoverLabelMs);
        const QRectF r = h->hoverLabelRect();
        // Elsewhere the label starts 14 px right of the pointer, but never left of 8 px.
        EXPECT_DOUBLE_EQ(r.left(), c.left < 0 ? std::max(8.0, at.x() + 14) : c.left);
        EXPECT_DOUBLE_EQ(r.top(), at.y() + 18);
        EXPECT_LE(r.width(), 320);
    }
    EXPECT_EQ(h->_hitAt(QPointF(1, 1)).day, std::nullopt);
    // A point outside the window has no entry under it, so the label of the last case must vanish.
    h->_onHover(QPointF(-100, 100));
    EXPECT_TRUE(h->hoverLabelRect().isEmpty());
}

TEST_F(HostInputTest, TheWheelScrollsTheTimelineOnlyOverTheDayPanel)
{
    // Large text in a low window makes the timeline taller than its panel; without that there
    // would be nothing to scroll.
    startWindow(true, 6, 1.8);
    window.setDayView(true);
    auto h = makeHome(QSize(1280, 500));
    // The scroll range is known once the timeline has been laid out, so reading maxOffset has to
    // wait for it.
    ASSERT_TRUE(waitUntil([&] { return h->timelineScroll().hasPosition(); }));
    const double max = h->timelineScroll().maxOffset();
    const QPointF overPanel = QPointF(h->dayPanel()->geometry().center());
    const QPointF overGrid = cellPoint(*h, d(2025, 10, 15));
    // Starts from the top whatever offset the timeline opened with, so the values below are
    // absolute.
    h->timelineScroll().setOffset(0);

    host.call(u"wheel"_s, QVariantMap{{u"x"_s, overPanel.x()}, {u"y"_s, overPanel.y()}, {u"delta"_s, 120}});
    EXPECT_EQ(h->timelineScroll().offset(), 0) << "away from the user at the top stays at 0";
    host.call(u"wheel"_s, QVariantMap{{u"x"_s, overPanel.x()}, {u"y"_s, overPanel.y()}, {u"delta"_s, -120}});
    // 66 * 1.8 = 118.8 px, or the end of the range if that comes first.
    EXPECT_DOUBLE_EQ(h->timelineScroll().offset(), std::min(max, 66 * 1.8)) << "one notch is 66 px at the text scale";
    const double before = h->timelineScroll().offset();
    host.call(u"wheel"_s, QVariantMap{{u"x"_s, overGrid.x()}, {u"y"_s, overGrid.y()}, {u"delta"_s, -120}});
    EXPECT_EQ(h->timelineScroll().offset(), before) << "over the grid nothing scrolls";
}

TEST_F(HostInputTest, TrayCommands)
{
    startWindow(true);
    // Declared before the home, which keeps a pointer to it, so it is destroyed after the home.
    TodayPanel panel(*repo, &themes, window, &clock);
    // Set before start, which is given the preferences.
    ASSERT_TRUE(prefs->setValue(u"panel_on"_s, true));
    panel.start(*prefs);
    todayPanel = &panel;
    auto h = makeHome();
    // Five weeks away, so that returning to this week is a visible change.
    h->_shift(5);
    // "today" acts also under a dialog; "settings" then opens nothing.
    window.routePushed(true);
    host.call(u"tray"_s, u"today"_s);
    EXPECT_EQ(h->firstWeek(), h->_thisWeek());
    host.call(u"tray"_s, u"settings"_s);
    EXPECT_EQ(h->openDialog(), nullptr);
    window.routePopped();
    // An unknown command has no effect to check; it just has to be survived.
    host.call(u"tray"_s, u"nonsense"_s);

    host.call(u"tray"_s, u"adjust"_s);
    // Unpinning is asked of the host over the channel, so the state changes with its reply and not
    // within the call.
    ASSERT_TRUE(waitUntil([&] { return !window.pinned(); }));
    EXPECT_EQ(host.count(u"unpin"_s), 1);

    // "quit" ends the today panel before the window closes: no draw after it.
    const int draws = panel.draws();
    host.call(u"tray"_s, u"quit"_s);
    // Two ticks' worth of time, in coarse steps of a second to spare rounds of the event loop; a
    // panel still running would draw in it.
    advance(2 * TodayPanel::kTickMs, 1000);
    EXPECT_EQ(panel.draws(), draws);
}

TEST_F(HostInputTest, MemoDropsBecomeEntriesAtTheDayUnderTheDrop)
{
    startWindow(true);
    auto h = makeHome();
    const QPointF cell = cellPoint(*h, d(2025, 10, 22));
    // Shared by the cases that make nothing. Those that make an entry get a fresh id each, since a
    // known id moves its entry instead of adding one.
    const QString uuid = QUuid::createUuid().toString(QUuid::WithoutBraces);
    struct Case
    {
        const char* what;
        QString query;
        QPointF at;
        bool made;
        int color = 0;
    };
    const QPointF header = QPointF(h->header()->geometry().center());
    // A drop needs an id, text that is more than spaces (+ and %20 both decode to one) and a day
    // below it. A bad colour does not reject it: -1 and abc both end as 0.
    for (const Case& c : {
             Case{"no id", u"text=a"_s, cell, false},
             Case{"blank text", u"id=%1&text=+%20+"_s.arg(uuid), cell, false},
             Case{"over the header", u"id=%1&text=a"_s.arg(uuid), header, false},
             Case{"colour -1", u"id=%1&text=a&color=-1"_s.arg(QUuid::createUuid().toString(QUuid::WithoutBraces)), cell, true, 0},
             Case{"colour abc", u"id=%1&text=a&color=abc"_s.arg(QUuid::createUuid().toString(QUuid::WithoutBraces)), cell, true, 0},
             Case{"no colour", u"id=%1&text=a"_s.arg(QUuid::createUuid().toString(QUuid::WithoutBraces)), cell, true, 0},
             Case{"colour 3", u"id=%1&text=a&color=3"_s.arg(QUuid::createUuid().toString(QUuid::WithoutBraces)), cell, true, 3},
         }) {
        SCOPED_TRACE(c.what);
        const qsizetype before = all().size();
        host.call(u"link"_s, dropLink(c.at, c.query));
        EXPECT_EQ(all().size(), before + (c.made ? 1 : 0));
        if (c.made) {
            const QUrl url(u"mirovat://x/?"_s + c.query);
            // The id comes first in these queries: the part before the first & without its three
            // characters "id=".
            const QString id = url.query().section(u'&', 0, 0).mid(3);
            // The lookup goes by id, so an entry holding nothing but the id is enough.
            const auto made = repo->current(Entry(EntryFields{.id = id}));
            ASSERT_TRUE(made);
            EXPECT_EQ(made->color(), c.color);
            EXPECT_EQ(made->day(), d(2025, 10, 22));
        }
    }

    // One drop, one entry: the first line the title, the rest the memo, both trimmed.
    const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    const qsizetype before = all().size();
    // Encoding carries the line breaks and spaces through the link. Both values are filled in by
    // one arg call, so the percent codes of the text are not read as place markers.
    host.call(u"link"_s, dropLink(cell, u"id=%1&text=%2"_s.arg(id, QString::fromLatin1(
                                             QUrl::toPercentEncoding(u"장보기\n\n  우유 두 개  "_s)))));
    ASSERT_EQ(all().size(), before + 1);
    const Entry made = *repo->current(Entry(EntryFields{.id = id}));
    EXPECT_EQ(made.title(), u"장보기"_s);
    EXPECT_EQ(made.memo(), u"우유 두 개"_s);
    // A drop on the grid gives a day but no time, and the entry belongs to no team.
    EXPECT_EQ(made.startMinute(), std::nullopt);
    EXPECT_TRUE(made.source().isEmpty());
}

TEST_F(HostInputTest, AMemoDropNeverAddressesAnEntryByAnIdThatIsNoUuid)
{
    startWindow(true);
    const Entry shared = teamEntry(u"팀 회의"_s, d(2025, 10, 14), u"민지"_s);
    auto h = makeHome();
    // The shared entry's id is encoded, so it arrives intact; it is refused for its form, not for
    // being garbled.
    host.call(u"link"_s, dropLink(cellPoint(*h, d(2025, 10, 24)),
                                  u"id="_s + QString::fromLatin1(QUrl::toPercentEncoding(shared.id())) + u"&text=%EB%A9%94%EB%AA%A8"_s));
    EXPECT_TRUE(team.updated.isEmpty()) << "the team's entry is not written";
    EXPECT_EQ(repo->current(shared)->day(), d(2025, 10, 14));
    QList<Entry> made;
    // The new entry's id is not known beforehand, so it is looked up by the day of the drop.
    for (const Entry& e : all())
        if (e.day() == d(2025, 10, 24))
            made << e;
    ASSERT_EQ(made.size(), 1);
    // The text is still kept: the drop becomes an ordinary entry under a uuid made for it.
    EXPECT_FALSE(QUuid::fromString(made[0].id()).isNull()) << "a new id of its own";
    EXPECT_EQ(made[0].title(), u"메모"_s);
}

TEST_F(HostInputTest, MemoDropsOnTheTimelineTakeTheMinuteAndMoveKeepsTheLength)
{
    startWindow(true);
    window.setDayView(true);
    EntryFields timed;
    // An hour from 9:00 to 10:00, long enough to see whether a move keeps the length.
    timed.startMinute = 9 * 60;
    timed.endMinute = 10 * 60;
    const Entry live = add(u"메모"_s, d(2025, 10, 15), timed);
    EntryFields gone;
    // Deleted, yet with an old title and memo, to show later that neither comes back.
    gone.deleted = true;
    gone.memo = u"옛 메모"_s;
    const Entry deleted = add(u"옛 제목"_s, d(2025, 10, 1), gone);
    auto h = makeHome(QSize(1280, 900));
    // The lookup from screen point to minute exists once the timeline is laid out; the search
    // below depends on it.
    ASSERT_TRUE(waitUntil([&] { return h->minuteLookup().isSet(); }));

    // The window point of 14:05 on the timeline, and of its hour-label column.
    const QRect tl = QRect(h->dayTimeline()->mapTo(h.get(), QPoint(0, 0)), h->dayTimeline()->size());
    // Goes down the timeline row by row until the lookup answers 845, that is 14 * 60 + 5, so the
    // test needs no knowledge of the timeline's scale.
    std::optional<QPointF> at1405;
    for (int y = tl.top(); y < tl.bottom() && !at1405; ++y) {
        // 0.6 of the width lies well to the right of the hour labels.
        const QPointF p(tl.left() + tl.width() * 0.6, y);
        if (h->minuteLookup().minuteAt(h->mapToGlobal(p)) == 14 * 60 + 5)
            at1405 = p;
    }
    ASSERT_TRUE(at1405);
    // The same height as 14:05 but 20 px from the left edge, so the column alone makes the
    // difference.
    const QPointF labels(tl.left() + 20, at1405->y());

    const qsizetype before = all().size();
    host.call(u"link"_s, dropLink(labels, u"id=%1&text=x"_s.arg(QUuid::createUuid().toString(QUuid::WithoutBraces))));
    EXPECT_EQ(all().size(), before) << "the hour labels have neither a minute nor a day";

    // The panel moves off the entry's own day, the 15th, so the day written can come from the
    // panel alone.
    h->_showDay(d(2025, 10, 17));
    host.call(u"link"_s, dropLink(*at1405, u"id=%1&text=%2"_s.arg(live.id(), u"무시"_s)));
    Entry moved = *repo->current(live);
    EXPECT_EQ(moved.day(), d(2025, 10, 17)) << "the panel's day";
    EXPECT_EQ(moved.startMinute(), 14 * 60 + 5);
    // The length is kept: 600 - 540 = 60 minutes, and 845 + 60 = 905, which is 15:05.
    EXPECT_EQ(moved.endMinute(), 15 * 60 + 5) << "the hour it lasted";
    EXPECT_EQ(moved.title(), u"메모"_s) << "a kept entry keeps its text";

    // On the grid it becomes untimed, and the panel follows the drop.
    host.call(u"link"_s, dropLink(cellPoint(*h, d(2025, 10, 23)), u"id=%1&text=x"_s.arg(live.id())));
    moved = *repo->current(live);
    EXPECT_EQ(moved.day(), d(2025, 10, 23));
    EXPECT_EQ(moved.startMinute(), std::nullopt);
    EXPECT_EQ(moved.endMinute(), std::nullopt);
    EXPECT_EQ(h->panelDay(), d(2025, 10, 23));

    // A deleted entry's id is made anew from the drop.
    host.call(u"link"_s, dropLink(cellPoint(*h, d(2025, 10, 24)), u"id=%1&text=%2"_s.arg(deleted.id(), u"새+제목"_s)));
    const Entry revived = *repo->current(deleted);
    EXPECT_FALSE(revived.deleted());
    EXPECT_EQ(revived.title(), u"새 제목"_s);
    EXPECT_TRUE(revived.memo().isEmpty());
    EXPECT_EQ(revived.day(), d(2025, 10, 24));
}

TEST_F(HostInputTest, CarryingAcrossTheMonthEndKeepsTheSpanAndUndoes)
{
    startWindow(true);
    EntryFields span;
    // From 30 October to 1 November, both included: three days over the month's end.
    span.endDay = d(2025, 11, 1);
    const Entry trip = add(u"여행"_s, d(2025, 10, 30), span);
    const Entry once = add(u"한 번"_s, d(2025, 10, 29));
    auto h = makeHome();

    // Starts the carry directly, in place of the press and drag that would lead to it; the point
    // sets the first target day.
    h->_startCarry(trip, cellPoint(*h, d(2025, 10, 30)));
    EXPECT_EQ(h->carryDay(), d(2025, 10, 30));
    send(*h, QEvent::MouseMove, cellPoint(*h, d(2025, 11, 2)), Qt::LeftButton);
    EXPECT_EQ(h->carryDay(), d(2025, 11, 2));
    EXPECT_FALSE(h->carryLabelRect().isEmpty());
    // While carrying, hovering reports nothing.
    h->_onHover(cellPoint(*h, d(2025, 11, 3)));
    EXPECT_EQ(h->hoverDay(), std::nullopt);
    send(*h, QEvent::MouseButtonRelease, cellPoint(*h, d(2025, 11, 2)), Qt::NoButton);
    EXPECT_FALSE(h->carried());
    Entry moved = *repo->current(trip);
    EXPECT_EQ(moved.day(), d(2025, 11, 2));
    // Both ends move by the same three days: 30 October to 2 November and 1 November to 4
    // November.
    EXPECT_EQ(moved.endDay(), d(2025, 11, 4)) << "still three days";
    // One undo brings back both ends, so the move was written as a single change.
    h->_undo();
    moved = *repo->current(trip);
    EXPECT_EQ(moved.day(), d(2025, 10, 30));
    EXPECT_EQ(moved.endDay(), d(2025, 11, 1));

    // Released on its own day, or cancelled: nothing written.
    for (const QEvent::Type end : {QEvent::MouseButtonRelease, QEvent::TouchCancel}) {
        h->_startCarry(once, cellPoint(*h, d(2025, 10, 29)));
        if (end == QEvent::MouseButtonRelease) {
            send(*h, end, cellPoint(*h, d(2025, 10, 29)), Qt::NoButton);
        } else {
            // Carried over another day first, so it is the cancel that prevents the write and not
            // a missing move.
            send(*h, QEvent::MouseMove, cellPoint(*h, d(2025, 10, 21)), Qt::LeftButton);
            // Static, so the touch device is made once and outlives the event that refers to it.
            static QPointingDevice* touch = QTest::createTouchDevice();
            QTouchEvent cancel(QEvent::TouchCancel, touch);
            QCoreApplication::sendEvent(h->windowHandle(), &cancel);
        }
        EXPECT_FALSE(h->carried());
        EXPECT_EQ(repo->current(once)->day(), d(2025, 10, 29));
        EXPECT_EQ(repo->current(once)->endDay(), std::nullopt);
    }
    // The undo above used up the one change, and neither of these two endings added another.
    EXPECT_FALSE(repo->canUndo());
}

TEST_F(HostInputTest, TheWheelPagesTheWeeksWhileCarrying)
{
    startWindow(true);
    const Entry e = add(u"회의"_s, d(2025, 10, 15));
    auto h = makeHome();
    // Kept before the wheel turns, to compare the page with later.
    const QDate first = h->firstWeek();
    // The top row keeps its place while the weeks move under it.
    QPointF at;
    for (const MonthGrid::CellView& c : h->grid()->cells())
        if (c.day == d(2025, 9, 29))
            at = h->grid()->mapTo(h.get(), c.rect.center());
    // Carrying starts over a cell that is not the entry's own, so the target is 29 September from
    // the start.
    h->_startCarry(e, at);
    EXPECT_EQ(h->carryDay(), d(2025, 9, 29));
    // Two notches towards the user, one week each: 29 September + 14 days = 13 October, with the
    // pointer unmoved.
    for (int i = 0; i < 2; ++i) {
        QWheelEvent wheel(at, h->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::LeftButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(h->windowHandle(), &wheel);
    }
    EXPECT_EQ(h->firstWeek(), first.addDays(14));
    EXPECT_EQ(h->carryDay(), d(2025, 10, 13)) << "the day now under the pointer";
    // The release writes the day that paging brought under the pointer, not the one where the
    // carry began.
    send(*h, QEvent::MouseButtonRelease, at, Qt::NoButton);
    EXPECT_EQ(repo->current(e)->day(), d(2025, 10, 13));
}

TEST_F(HostInputTest, CarryingFromTheCardsDoneBox)
{
    startWindow(true);
    const Entry e = add(u"장보기"_s, d(2025, 10, 15));
    auto h = makeHome();
    host.call(u"doubleClick"_s, xy(cellPoint(*h, d(2025, 10, 15))));
    advance(DesktopHome::kDoubleTapGapMs);
    // Waits for a row as well as for the card, because the carry starts from that row's box.
    ASSERT_TRUE(waitUntil([&] { return h->dayMemo() && h->dayMemo()->card()->rowCount() > 0; }));
    DayMemoCard* card = h->dayMemo()->card();
    drainPosted();
    QWidget* box = card->row(0)->checkBox();
    const QPoint from = box->rect().center();
    // Goes to the box itself in its own coordinates. The press and the first move belong to it;
    // after the carry has begun, events go to the window.
    const auto boxEvent = [&](QEvent::Type type, QPoint at, Qt::MouseButtons buttons) {
        QMouseEvent ev(type, QPointF(at), box->mapToGlobal(QPointF(at)), Qt::LeftButton, buttons, Qt::NoModifier);
        QCoreApplication::sendEvent(box, &ev);
    };
    boxEvent(QEvent::MouseButtonPress, from, Qt::LeftButton);
    // A move this far from the press turns it into a carry instead of a tick.
    boxEvent(QEvent::MouseMove, from + QPoint(40, 30), Qt::LeftButton);
    ASSERT_TRUE(h->carried());
    EXPECT_EQ(h->carried()->id(), e.id());
    send(*h, QEvent::MouseMove, cellPoint(*h, d(2025, 10, 24)), Qt::LeftButton);
    send(*h, QEvent::MouseButtonRelease, cellPoint(*h, d(2025, 10, 24)), Qt::NoButton);
    EXPECT_EQ(repo->current(e)->day(), d(2025, 10, 24));
    ASSERT_TRUE(waitUntil([&] { return h->dayMemo() == nullptr; })) << "the card closes";
}

TEST_F(HostInputTest, LayerFramesGoOnlyWhenThePictureChanged)
{
    startWindow(true);
    add(u"회의"_s, d(2025, 10, 15));
    auto h = makeHome();
    host.call(u"layerMode"_s, true);
    // Frames are taken on the clock after a change, so time has to pass before one can be sent.
    advance(200);
    ASSERT_TRUE(waitUntil([&] { return host.count(u"layerFrame"_s) >= 1; }));
    const QVariantMap frame = host.last(u"layerFrame"_s).toMap();
    EXPECT_EQ(frame.value(u"w"_s).toInt(), 960);
    EXPECT_EQ(frame.value(u"h"_s).toInt(), 680);
    // Four bytes a pixel with no padding: 960 * 680 * 4 = 2,611,200.
    EXPECT_EQ(frame.value(u"px"_s).toByteArray().size(), 960 * 680 * 4);
    const QVariantMap cells = host.last(u"cells"_s).toMap();
    // Four numbers for each of the 42 cells of six weeks, 168 in a flat list.
    EXPECT_EQ(cells.value(u"cells"_s).value<QList<double>>().size(), 4 * 42);
    EXPECT_DOUBLE_EQ(cells.value(u"alpha"_s).toDouble(), 0.35);

    // A minute idle, and repaints that change nothing: no picture, no cells.
    const int frames = host.count(u"layerFrame"_s);
    const int cellReports = host.count(u"cells"_s);
    // Asks for repaints that leave the pixels as they were; a repaint alone must not send a frame.
    h->update();
    h->grid()->update();
    advance(60'000, 250);
    EXPECT_EQ(host.count(u"layerFrame"_s), frames);
    EXPECT_EQ(host.count(u"cells"_s), cellReports);

    // Ten frames at once: the capture running and one more.
    const int captures = h->captures();
    for (int i = 0; i < 10; ++i)
        h->_onFrame();
    advance(200);
    // The ten requests fold into two captures. They count as captures even though the unchanged
    // picture is not sent.
    EXPECT_EQ(h->captures(), captures + 2);

    // A changed page goes out; a dark theme resends the cells with its own alpha.
    add(u"새 일정"_s, d(2025, 10, 16));
    repo->storeChangedOutside();
    advance(200);
    // Exactly one more than before the idle minute, so neither that minute nor the ten requests
    // sent a frame.
    EXPECT_EQ(host.count(u"layerFrame"_s), frames + 1);
    ASSERT_TRUE(themes.select(DeskThemeId::plannerNight));
    ASSERT_TRUE(themes.theme().isDark());
    advance(200);
    EXPECT_DOUBLE_EQ(host.last(u"cells"_s).toMap().value(u"alpha"_s).toDouble(), 0.06);

    // Under a dialog no picture is taken, also by a capture that was waiting when it opened.
    advance(200);
    // Leaves a capture waiting, so that the dialog opens between the request and its turn.
    h->update();
    h->_onFrame();
    window.routePushed(true);
    // Read after the dialog has opened: from here neither the waiting capture nor the new request
    // may add to it.
    const int capturesUnder = h->captures();
    h->_onFrame();
    advance(200);
    EXPECT_EQ(h->captures(), capturesUnder);
    window.routePopped();
}

// Each picture drawn from the page's repainted parts alone equals the whole page rendered anew,
// through hover, entries (a span over a week's end, a D-day in the header, a deletion), a theme,
// the weeks, the day view, a scrolled timeline and the window's opacity (under a label, the
// page translucent; a window large enough to be drawn in bands); the host letting go of each picture, two buffers take turns, so the parts are
// what was drawn. A host that still holds the other picture gets a new one, made from the last.
TEST_F(HostInputTest, LayerFramesEqualTheWholePageAfterEveryChange)
{
    // Four weeks at a large text scale; the label, spans and chips then cover a good part of the
    // page.
    startWindow(true, 4, 1.8);
    // A host that keeps the last picture only, as a layer window does, or the last two.
    QList<QByteArray> held;
    // How many pictures the host holds on to. The steps below switch it between 1 and 2.
    qsizetype keep = 1;
    QByteArray shown;
    // Addresses, kept just to see whether a buffer comes round again; they are compared and never
    // read through.
    QList<const char*> buffers;
    // Takes the place of the fixture's handler, so the frames of this test are counted in buffers
    // and not by host.count.
    host.channel.setMethodCallHandler([&](const MethodCall& c, MethodResult r) {
        if (c.method == u"layerFrame"_s) {
            // QByteArray shares its data, so keeping a copy keeps the sent buffer in use; that is
            // how this host holds a picture.
            shown = c.argument.toMap().value(u"px"_s).toByteArray();
            buffers << shown.constData();
            held << shown;
            while (held.size() > keep)
                held.removeFirst();
        }
        // Every call gets a reply, with true for pin; an unanswered frame would hold back the next
        // one.
        r.send(c.method == u"pin"_s ? MethodReply::success(true) : MethodReply::success());
    });
    const Entry meeting = teamEntry(u"디자인 검토 회의"_s, d(2025, 10, 15), u"민지"_s);
    auto h = makeHome(QSize(1280, 500));
    host.call(u"layerMode"_s, true);
    advance(200);
    ASSERT_TRUE(waitUntil([&] { return !buffers.isEmpty(); }));
    const auto wholePage = [&] {
        // The reference: the whole page rendered anew, in the frame's scale and pixel format so
        // that the bytes can be compared.
        const QImage image = h->grabPage(h->devicePixelRatioF(), QImage::Format_RGBA8888_Premultiplied);
        // A deep copy, since the image is gone when the lambda returns.
        return QByteArray(reinterpret_cast<const char*>(image.constBits()), image.sizeInBytes());
    };
    const auto wheel = [&](int delta) {
        const QPointF at = QPointF(h->dayPanel()->geometry().center());
        host.call(u"wheel"_s, QVariantMap{{u"x"_s, at.x()}, {u"y"_s, at.y()}, {u"delta"_s, delta}});
    };
    EXPECT_TRUE(shown == wholePage()) << "the first picture";

    qsizetype resizedAt = 0; // the first picture of the new size
    qsizetype largeAt = 0;   // the first picture of the large size
    qsizetype heldFrom = 0;  // the first picture while the host holds two
    qsizetype heldUntil = 0; // the first picture after that
    // Chosen here so that later steps can fetch, move and delete the same entry.
    const QString trip = QUuid::createUuid().toString(QUuid::WithoutBraces);
    struct Step
    {
        const char* what;
        std::function<void()> change;
    };
    // The order matters: a step changes the page its predecessors left, and the counts stored on
    // the way mark where sizes and holding change.
    const std::vector<Step> steps = {
        {"hover with its label",
         [&] {
             host.call(u"hover"_s, xy(chipPoint(*h, meeting.id(), d(2025, 10, 15))));
             advance(DesktopHome::kHoverLabelMs);
         }},
        {"the window's opacity under the label", [&] { window.setOpacity(0.85); }},
        {"hover ended", [&] { host.call(u"hover"_s, QVariant()); }},
        {"a new entry",
         [&] {
             add(u"새 일정"_s, d(2025, 10, 16));
             repo->storeChangedOutside();
         }},
        {"a span over a week's end",
         [&] {
             add(u"여행"_s, d(2025, 10, 17), {.id = trip, .endDay = d(2025, 10, 20)});
             repo->storeChangedOutside();
         }},
        {"the span a day later",
         [&] {
             // Written to the store behind the repository's back, so the repository has to be told
             // before the page can follow.
             store->put(store->get(trip)->copyWith({.day = d(2025, 10, 18), .endDay = d(2025, 10, 21)}), false);
             repo->storeChangedOutside();
         }},
        {"a D-day in the header",
         [&] {
             add(u"시험"_s, d(2025, 10, 24), {.flags = flagDday});
             repo->storeChangedOutside();
         }},
        {"an entry deleted",
         [&] {
             store->put(store->get(trip)->copyWith({.deleted = true}), false);
             repo->storeChangedOutside();
         }},
        {"hover while the host holds two pictures",
         [&] {
             // Noted before keep changes, so it is the index of the first picture sent while two
             // are held.
             heldFrom = buffers.size();
             keep = 2;
             host.call(u"hover"_s, xy(chipPoint(*h, meeting.id(), d(2025, 10, 15))));
             advance(DesktopHome::kHoverLabelMs);
         }},
        {"an entry while two are held",
         [&] {
             add(u"저녁"_s, d(2025, 10, 14));
             repo->storeChangedOutside();
         }},
        {"hover ended while two are held", [&] { host.call(u"hover"_s, QVariant()); }},
        {"a dark theme",
         [&] {
             // Noted before keep drops back to one: the picture at this index was still preceded
             // by two held ones.
             heldUntil = buffers.size();
             keep = 1;
             ASSERT_TRUE(themes.select(DeskThemeId::plannerNight));
             // The fade runs on the test clock, so the condition itself has to move it; waiting
             // alone would never end it.
             ASSERT_TRUE(waitUntil([&] {
                 advance(20);
                 return !h->themeFade()->running();
             }));
         }},
        {"the next week", [&] { h->_shift(1); }},
        {"a lower window",
         [&] {
             resizedAt = buffers.size();
             h->resize(1280, 360);
         }},
        {"the day view",
         [&] {
             window.setDayView(true);
             ASSERT_TRUE(waitUntil([&] { return h->timelineScroll().hasPosition(); }));
             // A known start, so that the two scroll steps go away from 0 and back to it.
             h->timelineScroll().setOffset(0);
         }},
        {"the timeline scrolled",
         [&] {
             wheel(-120);
             ASSERT_GT(h->timelineScroll().offset(), 0);
         }},
        {"scrolled back",
         [&] {
             wheel(120);
             ASSERT_EQ(h->timelineScroll().offset(), 0);
         }},
        {"the opacity back", [&] { window.setOpacity(1.0); }},
        {"a window large enough to be drawn in bands",
         [&] {
             largeAt = buffers.size();
             h->resize(2600, 900);
         }},
        {"the opacity of the large window", [&] { window.setOpacity(0.8); }},
        {"the day view closed in the large window", [&] { window.setDayView(false); }},
    };
    for (const Step& step : steps) {
        const qsizetype before = buffers.size();
        step.change();
        advance(300);
        // Every step must send at least one picture; otherwise the comparison below would just
        // repeat the previous one.
        EXPECT_GT(buffers.size(), before) << step.what;
        EXPECT_TRUE(shown == wholePage()) << step.what;
    }
    // Two buffers of each size, while the host lets go of each picture.
    ASSERT_GT(heldFrom, 2);
    // Makes sure that at least two pictures lie between the marks, so the ranges left out below do
    // not overlap.
    ASSERT_GT(resizedAt, heldUntil + 1);
    ASSERT_GT(largeAt, resizedAt + 1);
    // With two buffers in turn, picture i reuses the buffer of i - 2, so the comparison starts at
    // 2.
    for (qsizetype i = 2; i < buffers.size(); ++i) {
        // The end is included: when that picture was made, the host still held the two before it.
        const bool holding = i >= heldFrom && i <= heldUntil;
        // A new size needs two new buffers. If it starts at picture 20, then 20 and 21 are left
        // out, and 22 is compared with 20.
        const bool resized = (i >= resizedAt && i < resizedAt + 2) || (i >= largeAt && i < largeAt + 2);
        if (!holding && !resized) {
            EXPECT_EQ(buffers[i], buffers[i - 2]) << i;
        }
    }

    // Nothing changed: no picture, even after repaints.
    const qsizetype frames = buffers.size();
    h->update();
    advance(1000, 100);
    EXPECT_EQ(buffers.size(), frames);
}

TEST_F(HostInputTest, ALostReplyOfTheHostDoesNotStopTheFrames)
{
    startWindow(true);
    // The host receives the frame but never answers it.
    host.silent << u"layerFrame"_s;
    auto h = makeHome();
    host.call(u"layerMode"_s, true);
    advance(200);
    // Exactly one: the next picture waits for the reply to this one.
    ASSERT_TRUE(waitUntil([&] { return host.count(u"layerFrame"_s) == 1; }));
    // Another change while the reply is lost; once the wait gives up the next picture goes.
    window.setDayView(true);
    advance(200);
    // The home's wait for a reply runs on the test clock, so each try moves it by 50 ms until a
    // second frame goes out.
    ASSERT_TRUE(waitUntil([&] {
        clock.advance(50);
        return host.count(u"layerFrame"_s) >= 2;
    }, 10'000));
}

TEST_F(HostInputTest, MouseAreaAndHeaderHeightFollowTheLayout)
{
    startWindow(true);
    auto h = makeHome();
    drainPosted();
    EXPECT_EQ(host.count(u"setMouseArea"_s), 0) << "none at first, as the host starts";
    window.setDayView(true);
    drainPosted();
    ASSERT_EQ(host.count(u"setMouseArea"_s), 1);
    const QVariantMap area = host.last(u"setMouseArea"_s).toMap();
    const QRect panel = h->dayPanel()->geometry();
    EXPECT_EQ(area.value(u"x"_s).toDouble(), panel.left());
    EXPECT_EQ(area.value(u"y"_s).toDouble(), panel.top());
    // The area begins at the panel but runs on to the window's right and lower edges, past the
    // page's margin.
    EXPECT_EQ(area.value(u"x"_s).toDouble() + area.value(u"w"_s).toDouble(), 960);
    EXPECT_EQ(area.value(u"y"_s).toDouble() + area.value(u"h"_s).toDouble(), 680);
    // Other weeks change the grid and leave the panel where it is, so the area stays the same.
    h->_shift(1);
    drainPosted();
    EXPECT_EQ(host.count(u"setMouseArea"_s), 1) << "unchanged: not sent again";
    window.setDayView(false);
    drainPosted();
    EXPECT_EQ(host.count(u"setMouseArea"_s), 2);
    // Without the day panel an empty value goes out, which takes the area back.
    EXPECT_FALSE(host.last(u"setMouseArea"_s).isValid());
}

TEST_F(HostInputTest, RendersOfTheHoverAndCarryLabels)
{
    startWindow(true);
    const Entry edited = teamEntry(u"디자인 검토 회의"_s, d(2025, 10, 15), u"민지"_s);
    const Entry trip = add(u"여행"_s, d(2025, 10, 16));
    auto h = makeHome();
    const QString dir = QStringLiteral(TIVOMER_BINARY_DIR "/renders/home");
    // Saving an image does not create its directory.
    QDir().mkpath(dir);

    host.call(u"hover"_s, xy(chipPoint(*h, edited.id(), d(2025, 10, 15))));
    advance(DesktopHome::kHoverLabelMs);
    ASSERT_FALSE(h->hoverLabelRect().isEmpty());
    EXPECT_TRUE(h->grabPage(2.0).save(dir + u"/home_hover_label.png"_s));
    // Ends the hover, so the second picture shows the carry label alone.
    host.call(u"hover"_s, QVariant());

    h->_startCarry(trip, cellPoint(*h, d(2025, 10, 16)));
    send(*h, QEvent::MouseMove, cellPoint(*h, d(2025, 10, 29)), Qt::LeftButton);
    ASSERT_EQ(h->carryDay(), d(2025, 10, 29));
    EXPECT_TRUE(h->grabPage(2.0).save(dir + u"/home_carry_label.png"_s));
    // The point lies in the page's margin, where there is no day to drop on.
    send(*h, QEvent::MouseButtonRelease, QPointF(2, 2), Qt::NoButton);
    EXPECT_EQ(repo->current(trip)->day(), d(2025, 10, 16)) << "released over no day: nothing moves";
}
