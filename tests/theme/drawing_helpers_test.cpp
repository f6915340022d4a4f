#include "app/i18n/app_lang.h"
#include "app/models/entry.h"
#include "app/theme/desk_common.h"
#include "app/theme/desk_theme.h"
#include "app/theme/notice_tag.h"

#include "render_support.h"

#include <gtest/gtest.h>

#include <QPainter>

#include <cstdlib>
#include <ctime>

using namespace tivomer;

namespace {

int flagsOfWeight(int weight, int extra = 0)
{
    return Entry::withWeight(extra, weight);
}

} // namespace

TEST(EntryTitleWeight, MapsStoredWeightsAndLiftsNotices)
{
    struct Case
    {
        int flags;
        int normal;
        int expected;
    };
    const Case cases[] = {
        {flagsOfWeight(0), QFont::Normal, 200},
        {flagsOfWeight(1), QFont::Normal, 300},
        {flagsOfWeight(2), QFont::Normal, 400},
        {0, QFont::Normal, 400}, // nothing stored reads as weight 2
        {flagsOfWeight(2), 600, 600},
        {flagsOfWeight(2), 700, 700},
        {flagsOfWeight(3), 600, 800},
        {flagsOfWeight(4), QFont::Normal, 900},
        {flagsOfWeight(2, flagNotice), QFont::Normal, 800},
        {flagsOfWeight(2, flagNotice), 700, 800},
        {flagsOfWeight(0, flagNotice), QFont::Normal, 800},
        {flagsOfWeight(4, flagNotice), QFont::Normal, 900},
        {flagsOfWeight(2, flagNotice), 900, 900},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "flags " << c.flags << " normal " << c.normal);
        EXPECT_EQ(entryTitleWeightOfFlags(c.flags, c.normal), c.expected);
    }
    const Entry notice({.id = QStringLiteral("e1"), .day = QDate(2025, 3, 4), .title = QStringLiteral("회의"),
                        .flags = flagsOfWeight(2, flagNotice)});
    EXPECT_EQ(entryTitleWeight(notice), 800);
    EXPECT_EQ(entryTitleWeight(notice, 700), 800);
}

TEST(FmtClock, LocalHoursAndMinutesWithoutSeconds)
{
    const auto at = UtcInstant::fromText(u"2025-03-04T23:05:59Z");
    ASSERT_TRUE(at.has_value());
    EXPECT_EQ(fmtClock(*at, QTimeZone(9 * 3600)), QStringLiteral("08:05"));
    EXPECT_EQ(fmtClock(*at, QTimeZone::utc()), QStringLiteral("23:05"));
    EXPECT_EQ(fmtClock(*UtcInstant::fromText(u"2025-03-04T15:00:00Z"), QTimeZone(9 * 3600)), QStringLiteral("00:00"));

    // Without a zone the machine's own is used.
    const QByteArray saved = qgetenv("TZ");
    const bool had = qEnvironmentVariableIsSet("TZ");
    qputenv("TZ", "Asia/Seoul");
    tzset();
    EXPECT_EQ(fmtClock(*at), QStringLiteral("08:05"));
    EXPECT_EQ(fmtClock(at->toDateTime()), QStringLiteral("08:05"));
    if (had)
        qputenv("TZ", saved);
    else
        qunsetenv("TZ");
    tzset();
}

TEST(NoticeTag, GeometryFollowsTheFontSize)
{
    ScopedAppLangForTesting ko(AppLang::ko);
    const QImage device = canvas(10, 10);
    for (const double size : {9.0, 9.5, 10.5}) {
        SCOPED_TRACE(size);
        const NoticeTag tag(size);
        const auto g = tag.layout(QPointF(20, 30), &device);
        EXPECT_DOUBLE_EQ(tag.horizontalPadding(), 0.42 * size);
        EXPECT_NEAR(g.textBox.left() - g.box.left() - NoticeTag::kBorderWidth, 0.42 * size, 1e-9);
        EXPECT_NEAR(g.box.right() - g.textBox.right() - NoticeTag::kBorderWidth, 0.42 * size, 1e-9);
        EXPECT_DOUBLE_EQ(g.textBox.height(), 1.2 * size);
        EXPECT_NEAR(g.box.height(), 1.2 * size + 2 * (1.0 + 0.5), 1e-9);
        EXPECT_NEAR(g.advance, g.box.width() + 4, 1e-9);
        EXPECT_GT(g.textBox.width(), size) << "two syllables are wider than one em";
        EXPECT_GT(g.baseline, g.textBox.top());
        EXPECT_LT(g.baseline, g.textBox.bottom());
        EXPECT_EQ(tag.font(&device).weight(), QFont::Bold);
        EXPECT_NEAR(QFontInfo(tag.font(&device)).pixelSize(), size, 0.6);
    }
    EXPECT_DOUBLE_EQ(NoticeTag(10.5).horizontalPadding(), 4.41);
    EXPECT_EQ(NoticeTag(10.5).text(), QStringLiteral("공지"));
}

TEST(NoticeTag, PaintsAccentTextInATintedOutline)
{
    ScopedAppLangForTesting ko(AppLang::ko);
    for (const DeskTheme& t : DeskTheme::all()) {
        const QString id = deskThemeIdName(t.id());
        SCOPED_TRACE(id.toStdString());
        // Large for the eye, and the three sizes the screens use.
        QImage img = canvas(220, 60, t.background());
        QPainter p(&img);
        const auto big = NoticeTag(24).paint(p, QPointF(10, 10), t);
        double x = big.box.right() + 12;
        for (const double size : {9.0, 9.5, 10.5})
            x += NoticeTag(size).paint(p, QPointF(x, 20), t).advance;
        p.end();
        saveRender(img, QStringLiteral("notice_tag_%1.png").arg(id));

        const QColor fill = alphaBlend(withOpacity(t.accent(), 0.12), t.background());
        // The padding beside the text shows the tint; the border is the accent.
        EXPECT_TRUE(colorNear(pixelAt(img, big.box.left() + 3, big.box.center().y()), fill, 2));
        EXPECT_TRUE(colorNear(pixelAt(img, big.box.left(), big.box.center().y()), t.accent(), 2));
        EXPECT_TRUE(colorNear(pixelAt(img, big.box.center().x(), big.box.top()), t.accent(), 2));
        // Some text pixel is drawn fully in the accent.
        bool accentText = false;
        for (int yy = static_cast<int>(big.textBox.top()); yy < big.textBox.bottom() && !accentText; ++yy)
            for (int xx = static_cast<int>(big.textBox.left()); xx < big.textBox.right() && !accentText; ++xx)
                accentText = colorNear(img.pixelColor(xx, yy), t.accent(), 6);
        EXPECT_TRUE(accentText);
        // Outside the box nothing is painted.
        EXPECT_TRUE(colorNear(pixelAt(img, big.box.left() - 2, big.box.center().y()), t.background(), 0));
    }
}

TEST(DeskField, DecorationFollowsTheTheme)
{
    const DeskTheme& t = DeskTheme::byId(DeskThemeId::bloom);
    const DeskFieldDecoration d = deskField(t, QStringLiteral("서버 주소"));
    EXPECT_EQ(d.hint, QStringLiteral("서버 주소"));
    EXPECT_EQ(d.hintColor.rgb(), t.subtext().rgb());
    EXPECT_EQ(d.hintColor.alpha(), 179); // 70 %
    EXPECT_EQ(d.hintPixelSize, 13);
    EXPECT_TRUE(d.dense);
    EXPECT_EQ(d.contentPadding, QMarginsF(10, 9, 10, 9));
    EXPECT_EQ(d.cornerRadius, 4);
    EXPECT_EQ(d.gapPadding, 4);
    EXPECT_EQ(d.borderColor(DeskFieldState::enabled), t.subtext());
    EXPECT_EQ(d.borderColor(DeskFieldState::focused), t.accent());
    EXPECT_EQ(d.borderColor(DeskFieldState::hovered), t.text());
    EXPECT_EQ(d.borderWidth(DeskFieldState::enabled), 1.0);
    EXPECT_EQ(d.borderWidth(DeskFieldState::focused), 2.0);
    EXPECT_EQ(d.borderColor(DeskFieldState::disabled).alpha(), 31);
}

TEST(DeskField, PaintsOutlineHintAndText)
{
    ScopedAppLangForTesting ko(AppLang::ko);
    for (const DeskTheme& t : DeskTheme::all()) {
        const QString id = deskThemeIdName(t.id());
        SCOPED_TRACE(id.toStdString());
        const DeskFieldDecoration d = deskField(t, QStringLiteral("이메일 주소"));
        QImage img = canvas(260, 5 * 44 + 8, t.background());
        QPainter p(&img);
        const DeskFieldState states[] = {DeskFieldState::enabled, DeskFieldState::hovered, DeskFieldState::focused,
                                         DeskFieldState::disabled, DeskFieldState::error};
        for (int i = 0; i < 5; ++i) {
            const QRectF box(8, 8 + i * 44, 244, 36);
            paintDeskField(p, box, d, states[i], i == 2 ? QStringLiteral("me@example.com") : QString(),
                           deskFont(14, QFont::Normal, &img));
        }
        p.end();
        saveRender(img, QStringLiteral("desk_field_%1.png").arg(id));

        // Enabled: a 1 px outline in the outline colour on the middle of the top edge.
        EXPECT_TRUE(colorNear(pixelAt(img, 130, 8), alphaBlend(d.enabledBorder, t.background()), 2));
        EXPECT_TRUE(colorNear(pixelAt(img, 130, 9), t.background(), 1));
        // Focused: two pixels of the accent.
        EXPECT_TRUE(colorNear(pixelAt(img, 130, 8 + 88), alphaBlend(d.focusedBorder, t.background()), 2));
        EXPECT_TRUE(colorNear(pixelAt(img, 130, 9 + 88), alphaBlend(d.focusedBorder, t.background()), 2));
        // The hint is drawn inside the content inset, not in the padding.
        bool hintInk = false;
        for (int yy = 8 + 9; yy < 8 + 36 - 9 && !hintInk; ++yy)
            for (int xx = 18; xx < 120 && !hintInk; ++xx)
                hintInk = !colorNear(img.pixelColor(xx, yy), t.background(), 8);
        EXPECT_TRUE(hintInk);
        for (int yy = 10; yy < 8 + 36 - 2; ++yy)
            for (int xx = 10; xx < 17; ++xx)
                ASSERT_TRUE(colorNear(img.pixelColor(xx, yy), t.background(), 1)) << xx << "," << yy;
    }
}

TEST(DrawingHelpers, SheetOfAllFourPerTheme)
{
    ScopedAppLangForTesting ko(AppLang::ko);
    const auto at = *UtcInstant::fromText(u"2025-03-04T23:05:59Z");
    const QTimeZone seoul(9 * 3600);
    for (const DeskTheme& t : DeskTheme::all()) {
        const QString id = deskThemeIdName(t.id());
        SCOPED_TRACE(id.toStdString());
        QImage img = canvas(360, 250, t.background());
        QPainter p(&img);
        p.setRenderHint(QPainter::TextAntialiasing);
        // Titles in each stored weight, the notice last, each led by its clock time.
        const int flags[] = {flagsOfWeight(0), flagsOfWeight(1), flagsOfWeight(2), flagsOfWeight(3),
                             flagsOfWeight(4), flagsOfWeight(2, flagNotice)};
        double y = 12;
        for (const int f : flags) {
            double x = 12;
            if (f & flagNotice)
                x += NoticeTag(10.5).paint(p, QPointF(x, y + 2), t).advance;
            p.setPen(t.text());
            p.setFont(deskFont(14, QFont::Bold, &img));
            p.drawText(QPointF(x, y + 15), fmtClock(at, seoul));
            p.setFont(deskFont(14, entryTitleWeightOfFlags(f, 600), &img));
            p.drawText(QPointF(x + 52, y + 15),
                       QStringLiteral("주간회의 Weekly w%1").arg(entryTitleWeightOfFlags(f, 600)));
            y += 24;
        }
        const DeskFieldDecoration d = deskField(t, QStringLiteral("팀 이름"));
        paintDeskField(p, QRectF(12, y + 8, 336, 36), d, DeskFieldState::enabled, QString(), deskFont(14, QFont::Normal, &img));
        paintDeskField(p, QRectF(12, y + 52, 336, 36), d, DeskFieldState::focused, QStringLiteral("우리 팀"),
                       deskFont(14, QFont::Normal, &img));
        p.end();
        saveRender(img, QStringLiteral("drawing_helpers_%1.png").arg(id));
        // The clock of the first row is text-coloured ink where the digits are.
        bool ink = false;
        for (int yy = 14; yy < 30 && !ink; ++yy)
            for (int xx = 12; xx < 60 && !ink; ++xx)
                ink = colorNear(img.pixelColor(xx, yy), t.text(), 20);
        EXPECT_TRUE(ink);
    }
}
