// The month grid over a real store: what each cell lists, how chips and bars are drawn, the hit
// tags, and that a burst of changes makes one read.
#include "app/i18n/app_lang.h"
#include "app/theme/desk_theme.h"
#include "app/ui/home/month_grid.h"
#include "tests/theme/render_support.h"
#include "tests/ui/support/ui_fixture.h"

#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>

#include <cmath>

using namespace tivomer;
using namespace tivomer::testing;

namespace {

QDate d(int y, int m, int day)
{
    return QDate(y, m, day);
}

// Each test starts with a grid of six weeks from Sunday 28 September 2025, which makes 42 days up
// to 8 November. The tests change the store or the grid and then look either at the laid-out
// cells, through cell(), or at the pixels, through render().
class MonthGridTest : public StoreFixture
{
protected:
    void SetUp() override
    {
        // The base comes first because the grid is built on the repository that it sets up.
        StoreFixture::SetUp();
        grid = std::make_unique<MonthGrid>(*repo);
        grid->resize(980, 640);
        grid->setFirstDay(d(2025, 9, 28));
        grid->setWeeks(6);
        // The clock reads the member at each call, so a test can move today by assigning to it.
        grid->setTodayClock([this] { return today; });
        grid->setTheme(DeskTheme::byId(DeskThemeId::planner));
    }

    // Flushes first, so pending reads and layout are done before the search and the cell is up to
    // date. Ask again after changing the grid instead of keeping the reference. A day outside the
    // grid fails the test but still yields a blank cell, so the caller can run on without a crash.
    const MonthGrid::CellView& cell(const QDate& day)
    {
        grid->flush();
        for (const MonthGrid::CellView& c : grid->cells())
            if (c.day == day)
                return c;
        ADD_FAILURE() << "no cell for " << day.toString(Qt::ISODate).toStdString();
        static MonthGrid::CellView none;
        return none;
    }

    // Paints at one pixel per logical unit on white. Translucent theme colours therefore end up
    // mixed with white, which is why the expected colours in the tests are blended over Qt::white.
    // It does not flush; the tests do that beforehand, mostly through cell().
    QImage render()
    {
        QImage img = canvas(grid->width(), grid->height(), Qt::white);
        QPainter p(&img);
        grid->paintTo(p);
        return img;
    }

    QDate today = d(2025, 10, 14);
    std::unique_ptr<MonthGrid> grid;
    // Labels, holiday names and weekday texts depend on the language, and the expected strings are
    // Korean.
    ScopedAppLangForTesting lang{AppLang::ko};
};

} // namespace

TEST_F(MonthGridTest, CrowdedDayShowsChipsThenTheCountOfTheRest)
{
    // The start times run from 9:00 to 9:04, so the order of the chips is settled and "일 0" comes
    // first.
    for (int i = 0; i < 5; ++i)
        add(QStringLiteral("일 %1").arg(i), d(2025, 10, 15), {.startMinute = 540 + i});
    grid->resize(980, 1600); // room for every chip
    struct Case
    {
        int maxChips;
        int chips;
        int hidden;
    };
    // With five entries a limit of 3 leaves 5 − 3 = 2 for the count and a limit of 1 leaves 4. A
    // limit of 5 or 12 leaves none, and the list stays at five chips.
    for (const Case c : {Case{3, 3, 2}, Case{5, 5, 0}, Case{12, 5, 0}, Case{1, 1, 4}}) {
        SCOPED_TRACE(c.maxChips);
        grid->setMaxChips(c.maxChips);
        const auto& cv = cell(d(2025, 10, 15));
        EXPECT_EQ(cv.chips.size(), c.chips);
        EXPECT_EQ(cv.hidden, c.hidden);
        // The count has a box exactly when something is hidden.
        EXPECT_EQ(cv.moreRect.isEmpty(), c.hidden == 0);
    }
    EXPECT_EQ(cell(d(2025, 10, 15)).chips.first().text, QStringLiteral("일 0"));

    // A low cell draws no chip half: what its edge would cut joins the count, which moves up to
    // the label row when it has no room below.
    grid->resize(980, 400);
    // The limit alone would let all five through, so whatever is missing now was cut by the
    // height.
    grid->setMaxChips(5);
    const auto& low = cell(d(2025, 10, 15));
    int drawn = 0;
    for (const auto& chip : low.chips) {
        // A chip can stay in the list without being visible. It then belongs to the hidden count,
        // which is why the sum below uses the drawn chips and not the size of the list.
        if (chip.visible) {
            ++drawn;
            // Half a pixel of slack covers the rounding of the fractional boxes.
            EXPECT_LE(chip.rect.bottom(), low.rect.bottom() + 0.5);
        }
    }
    EXPECT_LT(drawn, 5);
    EXPECT_EQ(low.hidden, 5 - drawn);
    EXPECT_LE(low.moreRect.bottom(), low.rect.bottom() + 0.5);
}

TEST_F(MonthGridTest, MultiDaySegmentsAreTitledWhereTheyStartAndOnSundays)
{
    // Friday to Sunday, and one that began before the first cell (a Thursday) and ends Tuesday.
    add(QStringLiteral("여행"), d(2025, 10, 17), {.endDay = d(2025, 10, 19)});
    add(QStringLiteral("출장"), d(2025, 9, 25), {.endDay = d(2025, 9, 30)});
    struct Case
    {
        QDate day;
        QString text;
        // Whether this day's piece has a rounded end. That is so only where the entry itself
        // begins or ends, not where a row of the grid breaks it.
        bool left, right;
    };
    // 여행 runs over a week's end: Friday has the title and the left end, Saturday is a bare middle
    // piece, and Sunday repeats the title in the new row and has the right end. 출장 began on 25
    // September, so its piece in the first cell has a title but no rounded left end.
    const Case cases[] = {
        {d(2025, 10, 17), QStringLiteral("여행"), true, false},
        {d(2025, 10, 18), QString(), false, false},
        {d(2025, 10, 19), QStringLiteral("여행"), false, true},
        {d(2025, 9, 28), QStringLiteral("출장"), false, false}, // the first cell, a Sunday
        {d(2025, 9, 29), QString(), false, false},
        {d(2025, 9, 30), QString(), false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.day.toString(Qt::ISODate).toStdString());
        const auto& cv = cell(c.day);
        // This stops the test before first() is called on an empty list.
        ASSERT_EQ(cv.chips.size(), 1);
        const auto& chip = cv.chips.first();
        EXPECT_TRUE(chip.segment);
        EXPECT_EQ(chip.text, c.text);
        EXPECT_EQ(chip.roundLeft, c.left);
        EXPECT_EQ(chip.roundRight, c.right);
    }
    // The end day is the last one covered, so the day after it has no piece.
    EXPECT_TRUE(cell(d(2025, 10, 20)).chips.isEmpty());
}

TEST_F(MonthGridTest, EarlierStartedEntriesComeFirstOnADay)
{
    // The morning entry is added first and has a start time, yet the trip has to precede it on the
    // 18th because it began on the 17th. The order thus comes neither from adding nor from the
    // time alone.
    add(QStringLiteral("아침"), d(2025, 10, 18), {.startMinute = 420});
    add(QStringLiteral("여행"), d(2025, 10, 17), {.endDay = d(2025, 10, 19)});
    const auto& cv = cell(d(2025, 10, 18));
    ASSERT_EQ(cv.chips.size(), 2);
    EXPECT_EQ(cv.chips[0].entry.title(), QStringLiteral("여행"));
    EXPECT_EQ(cv.chips[1].entry.title(), QStringLiteral("아침"));
}

TEST_F(MonthGridTest, ChipTextsFollowTimesChecklistsAndEmptyTitles)
{
    // Start times are minutes from midnight: 570 is 9:30 and 600 is 10:00.
    add(QStringLiteral("회의"), d(2025, 10, 15), {.startMinute = 570});
    add(QString(), d(2025, 10, 16), {.memo = QStringLiteral("메모만\n둘째 줄"), .place = QStringLiteral("집")});
    add(QStringLiteral("장보기"), d(2025, 10, 17), {.flags = flagChecklist | flagDone});
    add(QStringLiteral("우유"), d(2025, 10, 17), {.startMinute = 600, .flags = flagChecklist});

    grid->setShowTimes(false);
    EXPECT_EQ(cell(d(2025, 10, 15)).chips[0].text, QStringLiteral("회의"));
    EXPECT_DOUBLE_EQ(cell(d(2025, 10, 15)).chips[0].fontPixelSize, 10);
    // A checklist entry gets a ticked or an empty box before its title, depending on flagDone. The
    // entry without a time is listed ahead of the one at 10:00.
    EXPECT_EQ(cell(d(2025, 10, 17)).chips[0].text, QStringLiteral("☑ 장보기"));
    EXPECT_EQ(cell(d(2025, 10, 17)).chips[1].text, QStringLiteral("☐ 우유"));

    // Turning the times on also changes the font size, from 10 to 11 pixels, and roomy cells go up
    // to 13.
    grid->setShowTimes(true);
    EXPECT_EQ(cell(d(2025, 10, 15)).chips[0].text, QStringLiteral("9:30 회의"));
    EXPECT_DOUBLE_EQ(cell(d(2025, 10, 15)).chips[0].fontPixelSize, 11);
    // The box comes before the time, and the time before the title.
    EXPECT_EQ(cell(d(2025, 10, 17)).chips[1].text, QStringLiteral("☐ 10:00 우유"));
    // This entry has no start time, so no time is put in front even while times are shown.
    EXPECT_EQ(cell(d(2025, 10, 16)).chips[0].text, QStringLiteral("메모만\n둘째 줄")) << "the memo stands in";

    grid->setRoomy(true);
    EXPECT_DOUBLE_EQ(cell(d(2025, 10, 15)).chips[0].fontPixelSize, 13);
    // With an empty title the detail line holds the place but no memo line: one detail line.
    const auto& untitled = cell(d(2025, 10, 16)).chips[0];
    // This one has neither memo nor place, which makes it the height of a chip without a detail
    // line.
    const auto& titled = cell(d(2025, 10, 15)).chips[0];
    EXPECT_GT(untitled.rect.height(), titled.rect.height()) << "the place makes a detail line";
}

TEST_F(MonthGridTest, LabelsAndHolidays)
{
    // The month is named in the first cell and on the first of a month; other days have the bare
    // number.
    EXPECT_EQ(cell(d(2025, 9, 28)).label, QStringLiteral("9월 28일")) << "the first cell";
    EXPECT_EQ(cell(d(2025, 10, 1)).label, QStringLiteral("10월 1일"));
    EXPECT_EQ(cell(d(2025, 10, 2)).label, QStringLiteral("2"));
    EXPECT_EQ(cell(d(2025, 10, 3)).holiday.value_or(QString()), QStringLiteral("개천절"));
    EXPECT_FALSE(cell(d(2025, 10, 2)).holiday.has_value());
    // Rows: a split first week, a label row, and so on.
    const QList<WeekRow> rows = grid->rows();
    // Row 0 holds 28 to 30 September and row 1 is the label of October, so the size is checked
    // before indexing.
    ASSERT_GE(rows.size(), 3);
    EXPECT_EQ(rows[1].month, 10);
    EXPECT_EQ(gridWeekdayNames(AppLang::en).first(), QStringLiteral("Sun"));
    // The names begin with Sunday, so index 1 is Monday.
    EXPECT_EQ(gridWeekdayNames(AppLang::zhHK)[1], QStringLiteral("一"));
}

TEST_F(MonthGridTest, TodayIsAPillOnLightThemesAndAccentTextOnDarkOnes)
{
    // One day serves both checks, because the today mark and the holiday name have to share the
    // label row.
    today = d(2025, 10, 3); // also a holiday
    grid->setTodayClock([this] { return today; });
    for (const DeskTheme& theme : DeskTheme::all()) {
        SCOPED_TRACE(deskThemeIdName(theme.id()).toStdString());
        grid->setTheme(theme);
        const auto& cv = cell(today);
        ASSERT_TRUE(cv.isToday);
        EXPECT_TRUE(cv.holiday.has_value()) << "the holiday name is still shown";
        const QImage img = render();
        // A spot of the label box off the digit: the pill's accent on light themes, the cell's
        // today fill on dark ones.
        const QPointF spot(cv.labelBox.left() + 2, cv.labelBox.center().y());
        // The dark fill is translucent and is compared after blending over the white canvas; the
        // accent of a light theme is compared as it is.
        if (theme.isDark())
            EXPECT_TRUE(colorNear(pixelAt(img, spot.x(), spot.y()), alphaBlend(theme.todayFill(), Qt::white), 3));
        else
            EXPECT_TRUE(colorNear(pixelAt(img, spot.x(), spot.y()), theme.accent(), 3));
        // The label itself is drawn: on-accent ink on light themes, accent ink on dark ones.
        const QColor ink = theme.isDark() ? theme.accent() : theme.onAccent();
        // Where the strokes fall depends on the font, so the whole label box is searched for one
        // pixel close to the ink. The tolerance is 40, much wider than the 3 for flat fills,
        // because smoothed glyph edges mix with the background.
        bool found = false;
        for (int x = int(cv.labelBox.left()); x < int(cv.labelBox.right()) && !found; ++x)
            for (int y = int(cv.labelBox.top()); y < int(cv.labelBox.bottom()) && !found; ++y)
                found = colorNear(img.pixelColor(x, y), alphaBlend(ink, Qt::white), 40);
        EXPECT_TRUE(found) << "label ink";
        // The holiday name in the holiday red beside the label.
        bool red = false;
        // The search begins two pixels right of the label box, so that ink of the day label cannot
        // pass for the holiday name.
        for (int x = int(cv.labelBox.right()) + 2; x < int(cv.rect.right()) && !red; ++x)
            for (int y = int(cv.labelBox.top()); y < int(cv.labelBox.bottom()) && !red; ++y)
                red = colorNear(img.pixelColor(x, y), alphaBlend(theme.holiday(), Qt::white), 30);
        EXPECT_TRUE(red) << "holiday name";
    }
}

TEST_F(MonthGridTest, HitTagsGiveTheDayAndTheEntry)
{
    const Entry meeting = add(QStringLiteral("회의"), d(2025, 10, 15), {.startMinute = 570});
    const auto& cv = cell(d(2025, 10, 15));
    ASSERT_EQ(cv.chips.size(), 1);
    const QPointF onChip = cv.chips[0].rect.center();
    EXPECT_EQ(grid->dayAt(onChip), d(2025, 10, 15));
    ASSERT_TRUE(grid->entryAt(onChip).has_value());
    EXPECT_EQ(grid->entryAt(onChip)->id(), meeting.id());
    // Three pixels above the bottom edge is still inside the cell but well below its single chip.
    const QPointF empty(cv.rect.center().x(), cv.rect.bottom() - 3);
    EXPECT_EQ(grid->dayAt(empty), d(2025, 10, 15));
    EXPECT_FALSE(grid->entryAt(empty).has_value());
    // Empty slots of a split week carry nothing; the weekday row neither.
    const auto& sep30 = cell(d(2025, 9, 30));
    // 30 September is the last day of its split row, and 1 October is drawn below the month label.
    // Twenty pixels to the right is therefore an empty slot.
    EXPECT_FALSE(grid->dayAt(QPointF(sep30.rect.right() + 20, sep30.rect.center().y())).has_value());
    EXPECT_FALSE(grid->dayAt(QPointF(5, 5)).has_value());
    // Six weeks of seven days: label rows and empty slots add nothing to the list.
    EXPECT_EQ(grid->dayCells().size(), 42);
}

TEST_F(MonthGridTest, TapAndDoubleTapReachTheCallbacks)
{
    std::optional<QDate> tapped, opened;
    QRectF openedRect;
    QObject::connect(grid.get(), &MonthGrid::selectDay, [&](const QDate& day) { tapped = day; });
    QObject::connect(grid.get(), &MonthGrid::openAt, [&](const QDate& day, const QRectF& r) {
        opened = day;
        openedRect = r;
    });
    // The events are made by hand and delivered by sendEvent(), which returns after they are
    // handled, so the results can be checked at once without running the event loop.
    const auto& cv = cell(d(2025, 10, 22));
    const QPointF at = cv.rect.center();
    QMouseEvent press(QEvent::MouseButtonPress, at, grid->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton, {});
    // The held buttons are empty here because the left button is already up when a release is
    // reported.
    QMouseEvent release(QEvent::MouseButtonRelease, at, grid->mapToGlobal(at), Qt::LeftButton, Qt::NoButton, {});
    QMouseEvent dbl(QEvent::MouseButtonDblClick, at, grid->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton, {});
    QCoreApplication::sendEvent(grid.get(), &press);
    QCoreApplication::sendEvent(grid.get(), &release);
    // Checked before the double click is sent: a single click selects the day right away and does
    // not wait to see whether a second one follows.
    EXPECT_EQ(tapped, d(2025, 10, 22));
    QCoreApplication::sendEvent(grid.get(), &dbl);
    EXPECT_EQ(opened, d(2025, 10, 22));
    // The reported box uses the grid's own coordinates, as the event position does.
    EXPECT_TRUE(openedRect.contains(at));
}

TEST_F(MonthGridTest, ABurstOfChangesMakesOneRead)
{
    // A read still pending from the setup would otherwise be counted as part of the burst.
    grid->flush();
    const int before = grid->readCount();
    // Each create() changes a visible day. The grid only notes that it must read and does so once
    // the event loop runs, in drainPosted().
    for (int i = 0; i < 30; ++i)
        repo->create(d(2025, 10, 20), QStringLiteral("새 일정 %1").arg(i));
    EXPECT_EQ(grid->readCount(), before) << "no read inside the burst";
    drainPosted();
    EXPECT_EQ(grid->readCount(), before + 1);
    const auto& busy = cell(d(2025, 10, 20));
    // How many chips fit depends on the cell height, so only the sum of drawn and hidden entries
    // is fixed.
    EXPECT_EQ(std::count_if(busy.chips.begin(), busy.chips.end(), [](const auto& c) { return c.visible; }) + busy.hidden,
              30);
    // A change of the weeks reads once more; a change of chips only lays out again.
    grid->setMaxChips(2);
    drainPosted();
    EXPECT_EQ(grid->readCount(), before + 1);
    grid->setWeeks(2);
    drainPosted();
    EXPECT_EQ(grid->readCount(), before + 2);
}

TEST_F(MonthGridTest, ADayColourTintsTheCell)
{
    repo->setDayColor(d(2025, 10, 15), 1);
    drainPosted();
    const auto& cv = cell(d(2025, 10, 15));
    ASSERT_EQ(cv.dayColor, 1);
    const DeskTheme& t = DeskTheme::byId(DeskThemeId::planner);
    const QImage img = render();
    // The blends go from the inside out: the tint made from palette colour 1 lies over the cell
    // fill, and the result over the white canvas.
    const QColor expected = alphaBlend(alphaBlend(t.surface(t.paletteColor(1), 0.22), t.cellFill()), Qt::white);
    // The sample is taken near the bottom edge, away from the label row, in a cell without
    // entries.
    EXPECT_TRUE(colorNear(pixelAt(img, cv.rect.center().x(), cv.rect.bottom() - 3), expected, 3));
}

TEST_F(MonthGridTest, QuickLook)
{
    // A busy month, saved for a person to look at; drawn where the cells say and nowhere else,
    // against the same month without entries.
    const QImage empty = [&] {
        // This grid copies the size, days, clock, theme and chip limit, and it is painted before
        // the entries below are added. Any pixel that differs later therefore comes from an entry.
        MonthGrid blank(*repo);
        blank.resize(grid->size());
        blank.setFirstDay(grid->firstDay());
        blank.setWeeks(grid->weeks());
        blank.setTodayClock([this] { return today; });
        blank.setTheme(DeskTheme::byId(DeskThemeId::planner));
        blank.setMaxChips(3);
        blank.flush();
        QImage img = canvas(blank.width(), blank.height(), Qt::white);
        QPainter p(&img);
        blank.paintTo(p);
        return img;
    }();
    add(QStringLiteral("여행"), d(2025, 10, 17), {.color = 2, .endDay = d(2025, 10, 19)});
    add(QStringLiteral("출장"), d(2025, 9, 25), {.color = 1, .endDay = d(2025, 9, 30)});
    for (int i = 0; i < 5; ++i)
        add(QStringLiteral("일정 %1").arg(i), d(2025, 10, 15), {.color = i, .startMinute = 540 + 30 * i});
    add(QStringLiteral("공지 있음"), d(2025, 10, 16), {.flags = flagNotice});
    add(QStringLiteral("끝난 일"), d(2025, 10, 16), {.flags = flagDone | flagChecklist});
    grid->setMaxChips(3);
    grid->flush();
    const QImage img = render();
    saveRender(img, QStringLiteral("quick_grid.png"));

    // Tells whether a pixel in the box differs from the empty month. The box is rounded outward
    // and cut to the image; an empty box has no pixels and gives false.
    auto drawnIn = [&](const QRectF& r) {
        const QRect box = r.toAlignedRect() & img.rect();
        for (int y = box.top(); y <= box.bottom(); ++y)
            for (int x = box.left(); x <= box.right(); ++x)
                if (img.pixel(x, y) != empty.pixel(x, y))
                    return true;
        return false;
    };
    auto visible = [](const MonthGrid::CellView& cv) {
        return std::count_if(cv.chips.begin(), cv.chips.end(), [](const auto& c) { return c.visible; });
    };
    const auto& crowded = cell(d(2025, 10, 15));
    EXPECT_EQ(visible(crowded) + crowded.hidden, 5);
    ASSERT_GT(crowded.hidden, 0);
    EXPECT_TRUE(drawnIn(crowded.moreRect)) << "the count of the rest";
    // The trip that starts on 25 September shows only from the 28th on, because its earlier days
    // lie before the first cell.
    const QList<QDate> busy = {d(2025, 9, 28),  d(2025, 9, 29),  d(2025, 9, 30),  d(2025, 10, 15),
                               d(2025, 10, 16), d(2025, 10, 17), d(2025, 10, 18), d(2025, 10, 19)};
    for (const MonthGrid::CellView& cv : grid->cells()) {
        SCOPED_TRACE(cv.day.toString(Qt::ISODate).toStdString());
        EXPECT_EQ(visible(cv) > 0, busy.contains(cv.day));
        for (const MonthGrid::ChipView& chip : cv.chips) {
            if (chip.visible) {
                // The chip box is cut to its cell, so that drawing in a neighbouring cell cannot
                // satisfy the check.
                EXPECT_TRUE(drawnIn(chip.rect & cv.rect)) << chip.text.toStdString();
            }
        }
        // Days without entries have to match pixel for pixel, which catches a bar or a text
        // running out of its own cell.
        if (cv.chips.isEmpty() && cv.hidden == 0) {
            EXPECT_FALSE(drawnIn(cv.rect)) << "a day without entries looks as before";
        }
    }
}

// What the grid keeps between paints (the drawn cells, the laid-out chip texts, the comment marks)
// follows every change: each paint after a change equals the first paint of a new grid in that state.
TEST_F(MonthGridTest, KeptPaintsFollowEveryChange)
{
    // Kept so that its title can be changed below and put back at the end of each round.
    const Entry meeting = add(QStringLiteral("회의"), d(2025, 10, 15), {.startMinute = 540});
    add(QStringLiteral("여행"), d(2025, 10, 17), {.endDay = d(2025, 10, 19)});
    add(QStringLiteral("아주 긴 제목이 칸보다 넓어서 잘려야 하는 일정"), d(2025, 10, 16), {.flags = flagDone});
    // At one device pixel per logical one and at a fractional screen scale, where cell edges
    // fall inside pixels: a layer kept and partly repainted matches one drawn whole.
    for (const qreal ratio : {1.0, 1.5}) {
        SCOPED_TRACE(ratio);
        // One grid lives through all the changes of a round, so that whatever it keeps is really
        // reused.
        MonthGrid kept(*repo);
        kept.resize(980, 640);
        kept.setFirstDay(d(2025, 9, 28));
        kept.setWeeks(6);
        kept.setTodayClock([this] { return today; });
        DeskTheme theme = DeskTheme::byId(DeskThemeId::planner);
        kept.setTheme(theme);
        std::optional<QDate> selected;
        // The image is sized in device pixels, rounded up: 980 × 640 becomes 1470 × 960 at 1.5.
        // After the ratio is set, the painter works in logical units again.
        const auto paint = [&](MonthGrid& g) {
            QImage img = canvas(int(std::ceil(g.width() * ratio)), int(std::ceil(g.height() * ratio)), Qt::white);
            img.setDevicePixelRatio(ratio);
            QPainter p(&img);
            g.paintTo(p);
            return img;
        };
        // Builds a new grid in the same state and returns its first paint. Size, first day and
        // weeks come from the kept grid, but theme and selection come from the local variables, so
        // a change has to assign these as well.
        const auto fresh = [&] {
            MonthGrid other(*repo);
            other.resize(kept.size());
            other.setFirstDay(kept.firstDay());
            other.setWeeks(kept.weeks());
            other.setTodayClock([this] { return today; });
            other.setTheme(theme);
            other.setSelected(selected);
            other.flush();
            return paint(other);
        };
        // store->put() goes past the repository, which has to be told that the store changed. The
        // flush makes the grid read now instead of in the event loop.
        const auto reread = [&] {
            repo->storeChangedOutside();
            kept.flush();
        };
        kept.flush();
        QImage last = paint(kept);
        EXPECT_EQ(last, fresh());
        // Set by the third change and used by the fifth, so it lives outside the list and the
        // order of the changes matters.
        QString added;
        const std::function<void()> changes[] = {
            [&] { kept.setSelected(selected = d(2025, 10, 15)); },
            [&] { kept.setSelected(selected = d(2025, 10, 16)); },
            [&] {
                added = add(QStringLiteral("새 일정"), d(2025, 10, 22)).id();
                reread();
            },
            [&] {
                store->put(meeting.copyWith({.title = QStringLiteral("회의 옮김")}), false);
                reread();
            },
            [&] {
                store->put(store->get(added)->copyWith({.deleted = true}), false);
                reread();
            },
            [&] {
                repo->setDayColor(d(2025, 10, 23), 2);
                kept.flush();
            },
            [&] { kept.setTheme(theme = DeskTheme::byId(DeskThemeId::plannerNight)); },
            [&] { kept.resize(900, 600); },
        };
        // The changes add up. Each paint must differ from the one before, or the change would
        // prove nothing, and must equal a fresh grid exactly, without tolerance.
        for (size_t i = 0; i < std::size(changes); ++i) {
            SCOPED_TRACE(i);
            changes[i]();
            const QImage now = paint(kept);
            EXPECT_NE(now, last) << "the change shows";
            EXPECT_EQ(now, fresh());
            last = now;
        }
        // Both ratios share one store. If the new title and the day colour stayed, the same
        // changes would show nothing in the second round and the test for a difference would fail.
        store->put(store->get(meeting.id())->copyWith({.title = meeting.title()}), false);
        repo->setDayColor(d(2025, 10, 23), std::nullopt);
    }
}

namespace {

// What a widget was asked to repaint, from its paint events.
class PaintedArea final : public QObject
{
public:
    explicit PaintedArea(QWidget& widget) { widget.installEventFilter(this); }
    QRegion area;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        // Regions are collected over all paint events until a test clears them. Returning false
        // lets the widget go on to paint itself.
        if (event->type() == QEvent::Paint)
            area += static_cast<QPaintEvent*>(event)->region();
        return false;
    }
};

} // namespace

// A read repaints the cells it changed, as they were and as they are, and no other cell; a read
// that moves the rows repaints the whole grid.
TEST_F(MonthGridTest, AReadRepaintsTheCellsItChanged)
{
    const Entry trip = add(QStringLiteral("여행"), d(2025, 10, 17), {.endDay = d(2025, 10, 18)});
    const Entry lunch = add(QStringLiteral("점심"), d(2025, 10, 8));
    grid->flush();
    PaintedArea painted(*grid);
    // Only a shown widget gets paint events. The first full paint has to be over before the cases
    // start, or it would be counted as theirs.
    grid->show();
    ASSERT_TRUE(waitUntil([&] { return !painted.area.isEmpty(); }));
    drainPosted();
    // Takes the boxes as they are at the moment of the call, which is why it is called after the
    // change and not before.
    const auto cellsOf = [&](const QList<QDate>& days) {
        QRegion r;
        for (const MonthGrid::CellView& c : grid->cells())
            if (days.contains(c.day))
                r += c.rect.toAlignedRect();
        return r;
    };
    struct Case
    {
        const char* what;
        std::function<void()> change;
        QList<QDate> days; // empty: the whole grid
    };
    // The span moves from 17–18 to 18–20 October: the 17th loses its piece, the 19th and 20th gain
    // one, and the 18th turns from the end of the bar into its start. All four days must be
    // repainted.
    const Case cases[] = {
        {"an entry on one day",
         [&] { add(QStringLiteral("회의"), d(2025, 10, 15)); },
         {d(2025, 10, 15)}},
        {"a span moved over a week's end",
         [&] { store->put(trip.copyWith({.day = d(2025, 10, 18), .endDay = d(2025, 10, 20)}), false); },
         {d(2025, 10, 17), d(2025, 10, 18), d(2025, 10, 19), d(2025, 10, 20)}},
        {"an entry deleted", [&] { store->put(lunch.copyWith({.deleted = true}), false); }, {d(2025, 10, 8)}},
        {"a day colour", [&] { repo->setDayColor(d(2025, 10, 23), 2); }, {d(2025, 10, 23)}},
        {"other weeks", [&] { grid->setFirstDay(d(2025, 11, 2)); }, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        painted.area = QRegion();
        c.change();
        // Changes written straight to the store reach the grid only through this call. For those
        // made through the repository it is one more notice, which must not repaint other cells
        // either.
        repo->storeChangedOutside();
        ASSERT_TRUE(waitUntil([&] { return !painted.area.isEmpty(); }));
        drainPosted();
        if (c.days.isEmpty()) {
            EXPECT_EQ(painted.area, QRegion(grid->rect()));
            continue;
        }
        const QRegion changed = cellsOf(c.days);
        // Subtracting the painted region leaves nothing when each changed cell is fully covered.
        EXPECT_EQ(changed - painted.area, QRegion()) << "every changed cell is repainted";
        for (const MonthGrid::CellView& other : grid->cells()) {
            if (!c.days.contains(other.day)) {
                // Boxes rounded outward can share edge pixels with their neighbours, so other
                // cells are tested one pixel further in.
                EXPECT_FALSE(painted.area.intersects(other.rect.adjusted(1, 1, -1, -1).toRect()))
                    << other.day.toString(Qt::ISODate).toStdString();
            }
        }
    }
}
