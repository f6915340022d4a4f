// The home at the smallest window: every piece of a day cell's label row keeps its own room.
#include "app/i18n/app_lang.h"
#include "app/ui/home/desktop_home.h"
#include "app/ui/home/month_grid.h"
#include "tests/ui/support/desktop_fixture.h"

#include <QDir>
#include <QPainter>

using namespace tivomer;
using namespace tivomer::testing;

namespace {

class HomeSmallWindowTest : public DesktopFixture
{
};

} // namespace

// Crowded days on holidays, on the first of a month (the long label) and on today: the "+n" count
// never lies over the day label or the holiday name, whether it sits below the chips or at the
// end of the label row.
TEST_F(HomeSmallWindowTest, TheCountNeverCoversTheDayLabelOrTheHolidayName)
{
    startWindow(false);
    ScopedAppLangForTesting scoped(AppLang::ko);
    // 1 October carries the long label, the 6th, 7th and 9th are holidays, the 15th is today by
    // the clock set below, and the 25th is a plain day to compare with.
    const QList<QDate> crowded{QDate(2025, 10, 1), QDate(2025, 10, 6),  QDate(2025, 10, 7),
                               QDate(2025, 10, 9), QDate(2025, 10, 15), QDate(2025, 10, 25)};
    // Fourteen entries are more than a cell this low can list, so a count has to appear. They
    // start half an hour apart, from 480 (8:00) to 480 + 30 · 13 = 870 (14:30).
    for (const QDate& day : crowded)
        for (int i = 0; i < 14; ++i)
            add(QStringLiteral("일정 %1").arg(i + 1), day, {.color = i % 6, .startMinute = 480 + 30 * i});
    DesktopHome home(HomeServices{.repository = repo.get(),
                                  .window = &window,
                                  .themes = &themes,
                                  .preferences = prefs.get(),
                                  .windowManager = &wm});
    home.setTodayClock([] { return QDate(2025, 10, 15); });
    home.show();
    const QDir out(QStringLiteral(TIVOMER_BINARY_DIR "/renders/home"));
    QDir().mkpath(out.path());
    for (int weeks : {6, 8, 4}) {
        window.setWeeks(weeks);
        // This comes after the change of weeks, so that the page is placed around 15 October for
        // each number of weeks.
        home._goToday();
        for (const QSize size : {QSize(480, 360), QSize(560, 420)}) {
            SCOPED_TRACE(QStringLiteral("%1 weeks at %2×%3")
                             .arg(weeks)
                             .arg(size.width())
                             .arg(size.height())
                             .toStdString());
            home.resize(size);
            // Work left in the event queue by the resize and the grid's own pending work must both
            // be done before the cell boxes are read.
            drainPosted();
            MonthGrid* grid = home.grid();
            grid->flush();
            // These two counters keep the loop from passing on nothing: a grid that hid no entry
            // would skip every check below.
            int counted = 0;
            int besideHoliday = 0;
            for (const MonthGrid::CellView& c : grid->cells()) {
                if (c.hidden <= 0)
                    continue;
                ++counted;
                const QString day = c.day.toString(Qt::ISODate);
                EXPECT_FALSE(c.moreRect.isEmpty()) << day.toStdString();
                EXPECT_FALSE(c.moreRect.intersects(c.labelBox)) << day.toStdString();
                // Only the top left corner has to lie in the cell; the far edges are not checked
                // here.
                EXPECT_TRUE(c.rect.contains(c.moreRect.topLeft())) << day.toStdString();
                // A holiday whose name got no box has nothing that could be covered.
                if (c.holiday && !c.holidayRect.isEmpty()) {
                    ++besideHoliday;
                    EXPECT_FALSE(c.moreRect.intersects(c.holidayRect)) << day.toStdString();
                    EXPECT_FALSE(c.holidayRect.intersects(c.labelBox)) << day.toStdString();
                }
                for (const MonthGrid::ChipView& chip : c.chips) {
                    // A chip that is not visible may have a box under the count, since it is not
                    // drawn.
                    if (chip.visible) {
                        EXPECT_FALSE(c.moreRect.intersects(chip.rect)) << day.toStdString();
                    }
                }
            }
            // Four of the six crowded days must show a count, and one of them beside a holiday
            // name.
            EXPECT_GE(counted, 4);
            EXPECT_GE(besideHoliday, 1);
            if (weeks == 6 && size == QSize(480, 360)) {
                EXPECT_TRUE(
                    home.grabPage(1.0).save(out.filePath(QStringLiteral("home_smallest_crowded.png"))));
            }
        }
    }
}
