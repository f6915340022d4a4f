// Renders of the home for a person to look at: every theme, Korean and English, at screen scales
// 1.0 and 1.5, with 1, 4 and 8 weeks, and the other languages in one theme, from one fixed data set
// (holidays, lunar holidays, repeats, multi-day entries, D-days, day colours, a crowded day). They
// land under build/renders/home.
#include "app/i18n/app_lang.h"
#include "app/ui/home/desktop_header.h"
#include "app/ui/home/desktop_home.h"
#include "app/ui/home/month_grid.h"
#include "tests/ui/support/desktop_fixture.h"

#include <QDir>
#include <QPainter>
#include <memory>

using namespace tivomer;
using namespace tivomer::testing;

namespace {

// An impossible date gives an invalid QDate rather than an error, so a typo in the data set would
// not stop the build.
QDate d(int y, int m, int day)
{
    return QDate(y, m, day);
}

QString renderDir()
{
    // The macro must expand to a string literal, because it is joined to the path at compile time.
    // mkpath creates missing parents and succeeds when the folder already exists. Its result is
    // ignored, so a failure first shows when an image is saved.
    const QString dir = QStringLiteral(TIVOMER_BINARY_DIR "/renders/home");
    QDir().mkpath(dir);
    return dir;
}

// Each test starts the window, fills the repository, then builds the home with showHome and takes
// pictures with shot.
class HomeRenderTest : public DesktopFixture
{
protected:
    // Dates cluster around 15 October 2025, the day showHome fixes as today, so moving one means
    // moving the other.
    void fill()
    {
        // Multi-day entries, one of them from before most grids' first cell.
        add(QStringLiteral("가족 여행"), d(2025, 10, 3), {.color = 2, .endDay = d(2025, 10, 6)});
        add(QStringLiteral("출장"), d(2025, 10, 20), {.color = 1, .endDay = d(2025, 10, 22), .place = QStringLiteral("부산")});
        add(QStringLiteral("워크숍"), d(2025, 9, 26), {.color = 4, .endDay = d(2025, 9, 30)});
        // Repeats.
        add(QStringLiteral("요가"), d(2025, 9, 1), {.color = 3, .startMinute = 1140, .repeat = Repeat::weekly});
        add(QStringLiteral("월세"), d(2025, 1, 25), {.color = 5, .repeat = Repeat::monthly});
        // The start lies in 2020, so its October 2025 appearance comes from the yearly repeat, not
        // from the stored date.
        add(QStringLiteral("엄마 생신"), d(2020, 10, 18), {.color = 1, .repeat = Repeat::yearly, .flags = flagBold});
        // A day of its own kinds of chips.
        add(QStringLiteral("팀 회의"), d(2025, 10, 15),
            {.memo = QStringLiteral("분기 계획\n자료 준비"), .startMinute = 600, .endMinute = 660, .place = QStringLiteral("회의실 A")});
        add(QStringLiteral("서버 점검"), d(2025, 10, 16), {.color = 0, .flags = flagNotice});
        add(QStringLiteral("장보기"), d(2025, 10, 16), {.flags = flagChecklist | flagDone});
        // The empty title is deliberate: the memo is the only text this entry has.
        add(QString(), d(2025, 10, 14), {.memo = QStringLiteral("제목 없는 메모")});
        add(QStringLiteral("병원"), d(2025, 10, 14), {.color = 1, .startMinute = 930, .flags = flagTextColor});
        add(QStringLiteral("자료 링크"), d(2025, 10, 13), {.link = QStringLiteral("https://www.example.com/plan")});
        // A crowded day.
        for (int i = 0; i < 6; ++i)
            add(QStringLiteral("일정 %1").arg(i + 1), d(2025, 10, 17), {.color = i, .startMinute = 480 + 60 * i});
        // D-days.
        add(QStringLiteral("시험"), d(2025, 10, 24), {.color = 3, .flags = flagDday});
        // This is 27 days after the fixed today, and the exam above is 9 days after it.
        add(QStringLiteral("기념일"), d(2025, 11, 11), {.color = 4, .flags = flagDday});
        repo->setDayColor(d(2025, 10, 10), 3);
        repo->setDayColor(d(2025, 10, 28), 4);
    }

    // A home over the data set, on its fixed today.
    std::unique_ptr<DesktopHome> showHome(QSize size)
    {
        // The services point at the fixture's own members, so the returned home must be destroyed
        // before the fixture. Holding it in a local of the test body ensures that.
        auto home = std::make_unique<DesktopHome>(HomeServices{.repository = repo.get(), .window = &window,
                                                               .themes = &themes, .preferences = prefs.get(),
                                                               .windowManager = &wm});
        // The clock is replaced before the first show, so no picture depends on the day the test
        // runs.
        home->setTodayClock([] { return QDate(2025, 10, 15); });
        home->resize(size);
        home->show();
        return home;
    }

    QImage shot(DesktopHome& home, double dpr, const DeskTheme& theme)
    {
        const QImage page = home.grabPage(dpr);
        QImage out(page.size(), QImage::Format_ARGB32_Premultiplied);
        // With the ratio set, the painter works in logical units while the image keeps the page's
        // pixel size.
        out.setDevicePixelRatio(dpr);
        // Any transparent part of the page shows the theme's background instead of uninitialised
        // pixels.
        out.fill(theme.background());
        QPainter p(&out);
        p.drawImage(QPointF(0, 0), page);
        // Painting has to end before the image is returned, since the painter would otherwise
        // still be active on it.
        p.end();
        return out;
    }
};

} // namespace

// One home per language is reused while theme, week count and scale change around it. Only saving
// and the number of files are checked; how the pictures look is left to the viewer.
TEST_F(HomeRenderTest, EveryThemeLanguageScaleAndWeekCount)
{
    startWindow(false);
    fill();
    now = UtcInstant::fromText(QStringLiteral("2025-10-15T03:00:00.000Z")).value();
    const QString dir = renderDir();
    int written = 0;
    for (AppLang lang : {AppLang::ko, AppLang::en}) {
        // Declared before the home, so it outlives it: the home is built, drawn and destroyed
        // under the same language.
        ScopedAppLangForTesting scoped(lang);
        const std::unique_ptr<DesktopHome> shown = showHome(QSize(960, 680));
        DesktopHome& home = *shown;
        for (const DeskTheme& theme : DeskTheme::all()) {
            (void)themes.select(theme.id());
            for (int weeks : {1, 4, 8}) {
                window.setWeeks(weeks);
                // Called after each change of week count, so every picture starts from today's
                // position.
                home._goToday();
                for (double dpr : {1.0, 1.5}) {
                    const QImage img = shot(home, dpr, theme);
                    // The first arg call fills %1 to %3 together, then the later ones take %4 and
                    // %5. Four weeks at 1.5 ends the name in _w4_x15.png.
                    const QString name = QStringLiteral("%1/home_%2_%3_w%4_x%5.png")
                                             .arg(dir, deskThemeIdName(theme.id()), lang.tag())
                                             .arg(weeks)
                                             .arg(dpr == 1.0 ? QStringLiteral("10") : QStringLiteral("15"));
                    ASSERT_TRUE(img.save(name)) << name.toStdString();
                    ++written;
                }
            }
        }
    }
    // Six themes, two languages, three week counts and two scales make 72 files. Adding a theme to
    // DeskTheme::all() fails this until the 6 is raised.
    EXPECT_EQ(written, 6 * 2 * 3 * 2);
}

// Three languages with two week counts give six pictures, all at scale 1.0.
TEST_F(HomeRenderTest, TheOtherLanguagesInOneTheme)
{
    startWindow(false);
    fill();
    now = UtcInstant::fromText(QStringLiteral("2025-10-15T03:00:00.000Z")).value();
    const DeskTheme& theme = DeskTheme::byId(DeskThemeId::planner);
    (void)themes.select(theme.id());
    for (AppLang lang : {AppLang::ja, AppLang::zhTW, AppLang::zhHK}) {
        ScopedAppLangForTesting scoped(lang);
        const std::unique_ptr<DesktopHome> shown = showHome(QSize(960, 680));
        DesktopHome& home = *shown;
        for (int weeks : {1, 4}) {
            window.setWeeks(weeks);
            home._goToday();
            const QString name = QStringLiteral("%1/home_%2_%3_w%4_x10.png")
                                     .arg(renderDir(), deskThemeIdName(theme.id()), lang.tag())
                                     .arg(weeks);
            ASSERT_TRUE(shot(home, 1.0, theme).save(name)) << name.toStdString();
        }
    }
}

TEST_F(HomeRenderTest, PinnedDayViewAndLargeText)
{
    startWindow(true, 6, 1.8);
    fill();
    ScopedAppLangForTesting scoped(AppLang::ko);
    // Set before the home is built, so it starts in the day view.
    window.setDayView(true);
    const std::unique_ptr<DesktopHome> shown = showHome(QSize(1280, 760));
    DesktopHome& home = *shown;
    home.header()->setShowUndo(true);
    const DeskTheme& theme = DeskTheme::byId(DeskThemeId::planner);
    EXPECT_TRUE(shot(home, 1.0, theme).save(renderDir() + QStringLiteral("/home_dayview_scale18.png")));
}
