#include "app/theme/desk_background.h"
#include "app/theme/desk_theme.h"
#include "app/theme/glass_panel.h"

#include "render_support.h"

#include <gtest/gtest.h>

#include <QPainter>

#include <algorithm>

using namespace tivomer;

namespace {

const QColor kMagenta(255, 0, 255);

// Vertical stripes of the palette and the text colour: a sharp pattern for the blur to soften.
void paintStripes(QPainter& p, const QRectF& area, const DeskTheme& t)
{
    int i = 0;
    for (double x = area.left(); x < area.right(); x += 6, ++i)
        p.fillRect(QRectF(x, area.top(), 6, area.height()), i % 2 ? t.text() : t.paletteColor(i / 2));
}

GlassPanel pickerCard(const DeskTheme& t)
{
    GlassPanel card;
    card.radius = 18;
    card.padding = QMarginsF(8, 8, 8, 6);
    card.theme = t;
    card.shadow = card.border = card.blur = true;
    return card;
}

GlassPanel plainPanel(double radius = 18)
{
    GlassPanel panel;
    panel.radius = radius;
    return panel;
}

// The spread of luminance along a row segment.
int rowContrast(const QImage& img, int y, int x0, int x1)
{
    int lo = 255, hi = 0;
    for (int x = x0; x < x1; ++x) {
        const int l = qGray(img.pixel(x, y));
        lo = std::min(lo, l);
        hi = std::max(hi, l);
    }
    return hi - lo;
}

// One sheet per theme: backdrop, a picker card over stripes, a plain panel, day cells, palette.
QImage themeSheet(const DeskTheme& t)
{
    QImage img = canvas(520, 340);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    DeskBackground(t).paint(p, img.rect());
    paintStripes(p, QRectF(20, 20, 230, 100), t);
    const GlassPanel card = pickerCard(t);
    const QRectF cardBox(40, 40, 200, 140);
    card.paint(p, cardBox, t);
    p.setFont(deskFont(14, QFont::Bold, &img));
    p.setPen(t.text());
    p.drawText(card.childRect(cardBox).adjusted(4, 60, 0, 0), t.displayName());
    plainPanel().paint(p, QRectF(280, 40, 200, 140), t);
    p.setFont(deskFont(12, QFont::Normal, &img));
    p.setPen(t.subtext());
    p.drawText(QRectF(290, 150, 180, 20), deskThemeIdName(t.id()));
    // Day cells: plain, today; then the six entry colours.
    const QRectF cell(40, 220, 60, 44);
    p.fillRect(cell, t.cellFill());
    if (const auto line = t.cellLine()) {
        p.setPen(QPen(*line, 1));
        p.drawRect(cell.adjusted(0.5, 0.5, -0.5, -0.5));
    }
    p.fillRect(cell.translated(70, 0), t.todayFill());
    p.setPen(t.holiday());
    p.drawText(cell.translated(140, 0), Qt::AlignCenter, QStringLiteral("일 7"));
    p.setPen(t.saturday());
    p.drawText(cell.translated(200, 0), Qt::AlignCenter, QStringLiteral("토 6"));
    p.setPen(Qt::NoPen);
    for (int i = 0; i < 6; ++i) {
        p.setBrush(t.paletteColor(i));
        p.drawEllipse(QRectF(40 + i * 34, 290, 24, 24));
    }
    p.setBrush(t.accent());
    p.drawRoundedRect(QRectF(300, 280, 120, 36), 10, 10);
    p.setPen(t.onAccent());
    p.drawText(QRectF(300, 280, 120, 36), Qt::AlignCenter, QStringLiteral("Accent 확인"));
    return img;
}

} // namespace

TEST(ThemeSurfaces, EachThemeSheetShowsItsColours)
{
    for (const DeskTheme& t : DeskTheme::all()) {
        const QString id = deskThemeIdName(t.id());
        SCOPED_TRACE(id.toStdString());
        const QImage img = themeSheet(t);
        saveRender(img, QStringLiteral("surfaces_%1.png").arg(id));

        EXPECT_TRUE(colorNear(pixelAt(img, 5, 5), t.background(), 0));
        EXPECT_TRUE(colorNear(pixelAt(img, 505, 330), t.background(), 0));
        // The plain panel's body below the gradient's second stop is the panel over the backdrop.
        EXPECT_TRUE(colorNear(pixelAt(img, 380, 120), alphaBlend(t.panel(), t.background()), 1));
        // Its top row carries the gradient's first colour on glass themes.
        const GlassPanel plain = plainPanel();
        EXPECT_TRUE(colorNear(pixelAt(img, 380, 40), alphaBlend(plain.topFill(t), t.background()), 3));
        // Day cells.
        EXPECT_TRUE(colorNear(pixelAt(img, 70, 242), alphaBlend(t.cellFill(), t.background()), 1));
        EXPECT_TRUE(colorNear(pixelAt(img, 140, 242), alphaBlend(t.todayFill(), t.background()), 1));
        EXPECT_TRUE(colorNear(pixelAt(img, 52, 302), t.paletteColor(0), 1));
    }
}

TEST(ThemeSurfaces, GlassGradientRunsFromTheCardTintToThePanel)
{
    for (const DeskThemeId id : {DeskThemeId::bloomGlass, DeskThemeId::graphiteGlass}) {
        const DeskTheme& t = DeskTheme::byId(id);
        SCOPED_TRACE(deskThemeIdName(id).toStdString());
        QImage img = canvas(200, 200, Qt::white);
        QPainter p(&img);
        plainPanel(0).paint(p, QRectF(0, 0, 200, 200), t);
        p.end();
        const QColor top = alphaBlend(alphaBlend(t.surface(t.card(), t.isDark() ? 0.06 : 0.25), t.panel()), Qt::white);
        const QColor body = alphaBlend(t.panel(), Qt::white);
        EXPECT_TRUE(colorNear(pixelAt(img, 100, 0), top, 2));
        const QColor halfway((top.red() + body.red()) / 2, (top.green() + body.green()) / 2,
                             (top.blue() + body.blue()) / 2);
        EXPECT_TRUE(colorNear(pixelAt(img, 100, 35), halfway, 2)) << "halfway to the stop at 0.35";
        EXPECT_TRUE(colorNear(pixelAt(img, 100, 71), body, 1));
        EXPECT_TRUE(colorNear(pixelAt(img, 100, 199), body, 1));
        EXPECT_NE(top.rgb(), body.rgb());
    }
    // A solid theme has no gradient.
    QImage img = canvas(200, 200, Qt::white);
    QPainter p(&img);
    plainPanel(0).paint(p, QRectF(0, 0, 200, 200), DeskTheme::byId(DeskThemeId::bloom));
    p.end();
    EXPECT_EQ(img.pixel(100, 0), img.pixel(100, 150));
}

TEST(ThemeSurfaces, SolidCornersAreSixTenthsOfTheRadius)
{
    for (const DeskTheme& t : DeskTheme::all()) {
        SCOPED_TRACE(deskThemeIdName(t.id()).toStdString());
        const GlassPanel panel = plainPanel(18);
        EXPECT_DOUBLE_EQ(panel.cornerRadius(t), t.glass() ? 18.0 : 10.8);
        QImage img = canvas(120, 120, kMagenta);
        QPainter p(&img);
        panel.paint(p, QRectF(10, 10, 100, 100), t);
        p.end();
        const QColor inside = alphaBlend(t.panel(), kMagenta);
        // Two pixels in along the diagonal lie outside both radii; four lie inside 10.8 only.
        EXPECT_TRUE(colorNear(pixelAt(img, 12, 12), kMagenta, 2));
        EXPECT_TRUE(colorNear(pixelAt(img, 14, 14), t.glass() ? kMagenta : inside, 3));
        EXPECT_TRUE(colorNear(pixelAt(img, 10, 60), t.glass() ? alphaBlend(t.panel(), kMagenta) : inside, 3));
    }
}

TEST(ThemeSurfaces, BorderIsOneLinePixelInside)
{
    const DeskTheme& bloom = DeskTheme::byId(DeskThemeId::bloom);
    const DeskTheme& planner = DeskTheme::planner();
    for (const DeskTheme* t : {&bloom, &planner}) {
        GlassPanel panel = plainPanel(18);
        panel.border = true;
        QImage img = canvas(120, 120, kMagenta);
        QPainter p(&img);
        panel.paint(p, QRectF(10, 10, 100, 100), *t);
        p.end();
        const QColor fill = alphaBlend(t->panel(), kMagenta);
        EXPECT_TRUE(colorNear(pixelAt(img, 60, 10), alphaBlend(t->line(), fill), 2));
        EXPECT_TRUE(colorNear(pixelAt(img, 60, 109), alphaBlend(t->line(), fill), 2));
        EXPECT_TRUE(colorNear(pixelAt(img, 60, 11), fill, 1)) << "the border is one pixel wide";
        EXPECT_TRUE(colorNear(pixelAt(img, 60, 9), kMagenta, 0)) << "the border lies inside the box";
    }
}

TEST(ThemeSurfaces, ShadowFallsBelowThePanel)
{
    for (const DeskTheme& t : {DeskTheme::planner(), DeskTheme::byId(DeskThemeId::bloomGlass)}) {
        SCOPED_TRACE(deskThemeIdName(t.id()).toStdString());
        GlassPanel panel = plainPanel(18);
        panel.shadow = true;
        const auto s = panel.shadowOf(t);
        EXPECT_EQ(s.color.alpha(), static_cast<int>(std::lround(t.shadow().alpha() * 0.6)));
        EXPECT_EQ(s.offset, t.glass() ? QPointF(0, 10) : QPointF(0, 4));
        EXPECT_EQ(s.blurRadius, t.glass() ? 24 : 12);
        EXPECT_EQ(s.spread, t.glass() ? -6 : 0);

        QImage img = canvas(240, 240, Qt::white);
        QPainter p(&img);
        panel.paint(p, QRectF(60, 60, 120, 100), t);
        p.end();
        saveRender(img, QStringLiteral("shadow_%1.png").arg(deskThemeIdName(t.id())));
        const int below = qGray(img.pixel(120, 160 + 6));
        const int above = qGray(img.pixel(120, 60 - 6));
        EXPECT_LE(below, 252) << "a shadow under the panel";
        EXPECT_LT(below, above) << "the shadow is offset downward";
        EXPECT_EQ(img.pixel(120, 235), QColor(Qt::white).rgb()) << "and fades out";
    }
}

TEST(ThemeSurfaces, BackdropBlurSoftensWhatLiesBehindGlassOnly)
{
    for (const DeskTheme& t : DeskTheme::all()) {
        SCOPED_TRACE(deskThemeIdName(t.id()).toStdString());
        auto render = [&](bool blur) {
            QImage img = canvas(300, 200);
            QPainter p(&img);
            DeskBackground(t).paint(p, img.rect());
            paintStripes(p, QRectF(0, 0, 300, 200), t);
            GlassPanel panel = plainPanel(18);
            panel.blur = blur;
            panel.paint(p, QRectF(50, 40, 200, 120), t);
            return img;
        };
        const QImage sharp = render(false);
        const QImage soft = render(true);
        const int before = rowContrast(sharp, 120, 90, 210);
        const int after = rowContrast(soft, 120, 90, 210);
        if (t.glass()) {
            saveRender(soft, QStringLiteral("backdrop_blur_%1.png").arg(deskThemeIdName(t.id())));
            EXPECT_NE(sharp, soft);
            EXPECT_LE(after, before);
            // The dark glass is translucent enough to show the stripes; the light one is 98 % opaque.
            if (t.panel().alpha() < 200) {
                EXPECT_GT(before, 20) << "the stripes show through the glass";
                EXPECT_LT(after * 4, before) << "the backdrop is blurred";
            }
            // Outside the panel the stripes stay sharp.
            EXPECT_EQ(rowContrast(soft, 20, 90, 210), rowContrast(sharp, 20, 90, 210));
        } else {
            EXPECT_EQ(sharp, soft) << "solid themes have no backdrop filter";
        }
    }
}

TEST(ThemeSurfaces, BackdropImageMayComeFromTheCaller)
{
    // A widget painter cannot read its device: the screen hands in what lies behind.
    const DeskTheme& t = DeskTheme::byId(DeskThemeId::graphiteGlass);
    QImage behind = canvas(300, 200);
    {
        QPainter p(&behind);
        paintStripes(p, QRectF(0, 0, 300, 200), t);
    }
    QImage target = canvas(300, 200, Qt::black);
    QPainter p(&target);
    GlassPanel panel = plainPanel(18);
    panel.blur = true;
    panel.paint(p, QRectF(50, 40, 200, 120), t, &behind);
    p.end();
    EXPECT_LT(rowContrast(target, 120, 90, 210), 20);
    EXPECT_GT(qGray(target.pixel(150, 120)), 10) << "the blurred stripes, not the black target, lie under the glass";
}

TEST(ThemeSurfaces, HomeFrameAndPickerCardGeometry)
{
    GlassPanel frame;
    frame.padding = QMarginsF(8, 0, 8, 8);
    EXPECT_EQ(frame.childRect(QRectF(0, 0, 960, 680)), QRectF(8, 0, 944, 672));
    EXPECT_EQ(frame.cornerRadius(DeskTheme::planner()), 0);
    const GlassPanel card = pickerCard(DeskTheme::byId(DeskThemeId::bloom));
    EXPECT_EQ(card.childRect(QRectF(0, 0, 100, 80)), QRectF(8, 8, 84, 66));
    // The card's own theme wins over the ambient one.
    EXPECT_DOUBLE_EQ(card.cornerRadius(DeskTheme::byId(DeskThemeId::graphiteGlass)), 10.8);

    QImage img = canvas(480, 340);
    QPainter p(&img);
    const DeskTheme& t = DeskTheme::byId(DeskThemeId::graphiteGlass);
    DeskBackground(t).paint(p, img.rect());
    frame.paint(p, img.rect(), t);
    p.end();
    saveRender(img, QStringLiteral("home_frame_graphiteGlass.png"));
    EXPECT_TRUE(colorNear(pixelAt(img, 0, 339), alphaBlend(t.panel(), t.background()), 1)) << "square corners";
}

TEST(ThemeSurfaces, BlobsAreBlurredUnclippedCircles)
{
    DeskThemeValues v = DeskTheme::byId(DeskThemeId::bloom).values();
    v.blobs = {QColor(240, 80, 80), QColor(80, 200, 120), QColor(80, 120, 240), QColor(240, 200, 60)};
    const DeskTheme blobby(v);
    const QColor base(250, 250, 250);
    QImage img = canvas(680, 540, base);
    QPainter p(&img);
    const QRectF box(100, 100, 480, 340);
    DeskBackground(blobby).paint(p, box);
    p.end();
    saveRender(img, QStringLiteral("background_blobs.png"));

    // Blob 0 sits at (−0.25 w, −0.08 h) with diameter 0.9 × 340: its middle is reddish.
    const QColor mid = pixelAt(img, box.left() - 0.25 * 480 + 153, box.top() - 0.08 * 340 + 153);
    EXPECT_GT(mid.red(), mid.green() + 30) << argbOf(mid);
    // Blob 2 (blue) lower left.
    const QColor low = pixelAt(img, box.left() - 0.15 * 480 + 136, box.top() + 0.62 * 340 + 136);
    EXPECT_GT(low.blue(), low.red() + 20) << argbOf(low);
    // Left of the box the blurred light is not clipped away.
    const QColor outside = pixelAt(img, box.left() - 10, box.top() + 120);
    EXPECT_FALSE(colorNear(outside, base, 3)) << argbOf(outside);
    // The plain themes paint just the background.
    QImage plain = canvas(100, 100, kMagenta);
    QPainter q(&plain);
    DeskBackground(DeskTheme::planner()).paint(q, QRectF(10, 10, 80, 80));
    q.end();
    EXPECT_TRUE(colorNear(pixelAt(plain, 50, 50), DeskTheme::planner().background(), 0));
    EXPECT_TRUE(colorNear(pixelAt(plain, 5, 5), kMagenta, 0));
}

TEST(ThemeSurfaces, PainterTranslationAndPixelRatioKeepTheLook)
{
    const DeskTheme& t = DeskTheme::byId(DeskThemeId::graphiteGlass);
    GlassPanel panel = pickerCard(t);
    auto scene = [&](double dpr, QPointF shift) {
        QImage img = canvas(static_cast<int>(300 * dpr), static_cast<int>(200 * dpr));
        img.setDevicePixelRatio(dpr);
        QPainter p(&img);
        DeskBackground(t).paint(p, QRectF(0, 0, 300, 200));
        paintStripes(p, QRectF(0, 0, 300, 200), t);
        p.translate(shift);
        panel.paint(p, QRectF(QPointF(50, 40) - shift, QSizeF(200, 120)), t);
        return img;
    };
    // Drawing through a translated painter gives the same pixels.
    const QImage plain = scene(1, QPointF());
    EXPECT_EQ(scene(1, QPointF(30, 20)), plain);

    // At twice the pixel density the panel covers the same logical area, in device pixels.
    QImage dense = scene(2, QPointF(10, 5));
    saveRender(dense, QStringLiteral("picker_card_graphiteGlass@2x.png"));
    dense.setDevicePixelRatio(1);
    for (const QPoint logical : {QPoint(150, 100), QPoint(60, 140), QPoint(240, 60), QPoint(20, 20), QPoint(150, 190)}) {
        SCOPED_TRACE(testing::Message() << logical.x() << "," << logical.y());
        EXPECT_TRUE(colorNear(dense.pixelColor(logical * 2), plain.pixelColor(logical), 12));
    }
    EXPECT_LT(rowContrast(dense, 240, 180, 420), 20) << "the blur scales with the density";
}

// A shadow drawn from the cache is the one blurred anew, wherever the box lies (also between
// pixels) and at any pixel ratio; a box of another size, colour or ratio is blurred for itself.
TEST(ThemeSurfaces, CachedBoxShadowsPaintWhatABlurPaints)
{
    const GlassPanel::Shadow shadow{QColor(0, 0, 0, 60), QPointF(0, 4), 14, 0};
    const auto paint = [&](const QRectF& box, double ratio, const GlassPanel::Shadow& s, BoxShadowCache* cache) {
        QImage img(int(200 * ratio), int(140 * ratio), QImage::Format_ARGB32_Premultiplied);
        img.setDevicePixelRatio(ratio);
        img.fill(Qt::white);
        QPainter p(&img);
        paintBoxShadow(p, box, 8, s, cache);
        return img;
    };
    BoxShadowCache cache;
    struct Case
    {
        const char* what;
        QRectF box;
        double ratio;
        GlassPanel::Shadow shadow;
    };
    const Case cases[] = {
        {"first", QRectF(40, 30, 90, 50), 1.0, shadow},
        {"the same box again", QRectF(40, 30, 90, 50), 1.0, shadow},
        {"moved between pixels", QRectF(47.3, 21.6, 90, 50), 1.0, shadow},
        {"at pixel ratio 2", QRectF(47.3, 21.6, 90, 50), 2.0, shadow},
        {"at a fractional ratio", QRectF(40, 30, 90, 50), 1.8, shadow},
        {"wider", QRectF(40, 30, 110, 50), 1.0, shadow},
        {"darker", QRectF(40, 30, 90, 50), 1.0, {QColor(0, 0, 0, 120), QPointF(0, 4), 14, 0}},
        {"back to the first", QRectF(40, 30, 90, 50), 1.0, shadow},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QImage fresh = paint(c.box, c.ratio, c.shadow, nullptr);
        EXPECT_EQ(paint(c.box, c.ratio, c.shadow, &cache), fresh);
        EXPECT_NE(fresh, paint(QRectF(), c.ratio, c.shadow, nullptr)) << "a shadow shows";
    }
}
