// Renders of the day memo card over the home for a person to look at, in a light and a dark
// theme and in every language. They land under build/renders/memo_card.

#include "app/i18n/app_lang.h"
#include "app/ui/card/day_memo_card.h"
#include "app/ui/card/memo_card_row.h"
#include "app/ui/home/desktop_home.h"
#include "app/ui/home/month_grid.h"
#include "tests/ui/support/desktop_fixture.h"

#include <QDir>
#include <QPainter>
#include <QTest>

using namespace Qt::StringLiterals;

namespace tivomer::testing {
namespace {

// Fills one day with six entries, then opens its card in a fresh home for each pair of theme and
// language and saves two pictures, the whole page and the card alone. The entries, window and
// theme store are shared by all shots, while the home and the language last for one pass of the
// loop. Besides the pictures, it checks the paper's colour at one pixel and that opening and
// closing cards left nothing to undo.
class MemoCardRenderTest : public DesktopFixture
{
protected:
    ScopedAppLangForTesting lang{AppLang::ko};
};

TEST_F(MemoCardRenderTest, LightAndDarkAndEveryLanguage)
{
    // A fatal failure inside a helper only leaves that helper, so this wrapper is what stops the
    // test when the window did not start.
    ASSERT_NO_FATAL_FAILURE(startWindow(true));
    const QDate day(2025, 10, 16);
    add(u"서버 점검"_s, day, {.color = 1, .flags = flagNotice});
    add(u"팀 회의"_s, day, {.memo = u"자료 준비"_s, .color = 0, .startMinute = 600, .endMinute = 660});
    add(u"장보기"_s, day, {.color = 2, .flags = flagDone});
    add(u"시험"_s, day, {.color = 3, .flags = flagDday});
    // Starts three days earlier and reaches the pictured day through its daily repeat, which makes
    // it one of the six rows expected below.
    add(u"매일 운동"_s, day.addDays(-3), {.color = 4, .startMinute = 420, .repeat = Repeat::daily});
    add(u"자료 링크"_s, day, {.color = 5, .link = u"https://www.example.com/plan"_s});
    repo->setDayColor(day, 3);
    const QString dir = QStringLiteral(TIVOMER_BINARY_DIR "/renders/memo_card");
    QDir().mkpath(dir);

    struct Shot
    {
        DeskThemeId theme;
        AppLang lang;
    };
    // Every theme kind in Korean; the other languages in the light theme.
    const Shot shots[] = {{DeskThemeId::planner, AppLang::ko},      {DeskThemeId::plannerNight, AppLang::ko},
                          {DeskThemeId::bloomGlass, AppLang::ko},   {DeskThemeId::planner, AppLang::en},
                          {DeskThemeId::planner, AppLang::ja},      {DeskThemeId::planner, AppLang::zhTW},
                          {DeskThemeId::planner, AppLang::zhHK}};
    for (const Shot& shot : shots) {
        const DeskThemeId id = shot.theme;
        SCOPED_TRACE((deskThemeIdName(id) + u' ' + shot.lang.tag()).toStdString());
        // Declared before the home, so the home is destroyed first and lives wholly within this
        // language.
        const ScopedAppLangForTesting inLanguage(shot.lang);
        (void)themes.select(id);
        DesktopHome home(HomeServices{.repository = repo.get(), .window = &window, .themes = &themes,
                                      .preferences = prefs.get(), .windowManager = &wm});
        // A fixed today keeps the pictures the same whatever day the test runs.
        home.setTodayClock([] { return QDate(2025, 10, 15); });
        home.resize(1280, 720);
        home.show();
        QRectF cell;
        for (const auto& [d, r] : home.grid()->dayCells())
            if (d == day)
                cell = r;
        QTest::mouseDClick(home.grid(), Qt::LeftButton, {}, cell.center().toPoint());
        // The overlay may not exist yet while this polls, so the null check has to come before the
        // grip is asked for.
        ASSERT_TRUE(waitUntil([&] { return home.dayMemo() && home.dayMemo()->grip()->isVisible(); }));
        DayMemoOverlay* memo = home.dayMemo();
        ASSERT_EQ(memo->card()->rowCount(), 6);
        // A new line with the focus: its box shows, and the hint.
        QTest::keyClick(memo->card()->row(5)->field(), Qt::Key_Return);
        drainPosted();

        const DeskTheme& theme = DeskTheme::byId(id);
        const QImage page = home.grabPage(1.5);
        QImage out(page.size(), QImage::Format_ARGB32_Premultiplied);
        out.setDevicePixelRatio(1.5);
        // A new QImage holds undefined pixels, so it is filled before the page is drawn over it.
        out.fill(theme.background());
        QPainter p(&out);
        p.drawImage(QPointF(0, 0), page);
        p.end();
        // The planner theme is shot in five languages; without the language tag those pictures
        // would overwrite each other.
        const QString stem = dir + u"/memo_card_"_s + deskThemeIdName(id) +
                             (shot.lang == AppLang::ko ? QString() : u'_' + shot.lang.tag());
        const QString name = stem + u".png"_s;
        ASSERT_TRUE(out.save(name)) << name.toStdString();
        // The card alone at its own pixels, for a closer look.
        const QRect around = memo->placement().card.toAlignedRect().adjusted(-4, -4, 4, 4);
        // QImage::copy counts device pixels, so the logical rectangle is scaled by the same 1.5 as
        // the grab: a card 420 wide with its 4 px margins is 428, or 642 pixels in the file.
        const QRect source(around.topLeft() * 1.5, around.size() * 1.5);
        ASSERT_TRUE(out.copy(source).save(stem + u"_card.png"_s));

        // The paper carries the day's colour over the theme's base.
        const QPoint inside = (memo->placement().card.topLeft() + QPointF(6, 40)).toPoint() * 1.5;
        EXPECT_EQ(out.pixelColor(inside), memo->card()->paper(theme)) << name.toStdString();
        ASSERT_TRUE(memo->closeCard());
        // The overlay has to be gone before this pass ends and destroys the home.
        ASSERT_TRUE(waitUntil([&] { return home.dayMemo() == nullptr; }));
    }
    EXPECT_FALSE(repo->canUndo()) << "looking at a day writes nothing";
}

} // namespace
} // namespace tivomer::testing
