/*
 * Checks the look of a decorated line edit by rendering it off screen and reading single pixels,
 * and checks the style sheet's text for the states that are not rendered. For each theme,
 * deskField gives the expected colours and applyDeskField dresses a real QLineEdit from the same
 * theme and hint, so the two must agree. Expected colours are first blended over the theme's
 * background, because the grabbed image holds blended results.
 */
#include "app/theme/desk_theme.h"
#include "app/ui/widgets/desk_field.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <QLineEdit>
#include <QPainter>
#include <QWidget>

#include <cstdlib>

using namespace tivomer;

namespace {

// Compares channel by channel with an inclusive limit and ignores alpha. With tolerance 3, red
// values 10 and 13 match and 10 and 14 do not.
bool near(const QColor& a, const QColor& b, int tolerance)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance
        && std::abs(a.blue() - b.blue()) <= tolerance;
}

// The field drawn over the theme's background, as a screen shows it.
QImage grabOver(QLineEdit& edit, const QColor& background)
{
    // The fill has to come before the render. DrawChildren without DrawWindowBackground keeps the
    // widget from painting its own window background over it.
    QImage img(edit.size(), QImage::Format_ARGB32_Premultiplied);
    img.fill(background);
    QPainter p(&img);
    edit.render(&p, QPoint(), QRegion(), QWidget::DrawChildren);
    p.end();
    return img;
}

} // namespace

TEST(DeskFieldEdit, OutlineHintAndInsetsFollowTheDecoration)
{
    // QImage::save does not create missing folders. Its result is not checked, so the images are
    // for looking at and no expectation depends on them.
    QDir().mkpath(QStringLiteral(TIVOMER_BINARY_DIR "/renders/theme"));
    for (const DeskTheme& t : DeskTheme::all()) {
        SCOPED_TRACE(deskThemeIdName(t.id()).toStdString());
        const DeskFieldDecoration d = deskField(t, QStringLiteral("초대 코드"));
        QLineEdit edit;
        applyDeskField(edit, t, QStringLiteral("초대 코드"));
        edit.resize(240, 36);
        // The edit is never shown, so polishing is requested here, before the palette is read.
        edit.ensurePolished();
        EXPECT_EQ(edit.placeholderText(), QStringLiteral("초대 코드"));
        EXPECT_EQ(edit.palette().color(QPalette::PlaceholderText), d.hintColor);

        const QImage img = grabOver(edit, t.background());
        img.save(QStringLiteral(TIVOMER_BINARY_DIR "/renders/theme/desk_field_edit_%1.png").arg(deskThemeIdName(t.id())));
        const QColor bg = t.background();
        // x = 120 is the middle of the 240 px width, away from the rounded corners, and row 0 is
        // the top outline.
        const QColor border = img.pixelColor(120, 0);
        const QColor expected = alphaBlend(d.enabledBorder, bg);
        EXPECT_TRUE(near(border, expected, 3)) << argbText(border).toStdString() << " vs " << argbText(expected).toStdString();
        EXPECT_TRUE(near(img.pixelColor(120, 1), bg, 3)) << "a one-pixel outline";
        // The hint is inked right of the 10 px inset, and nothing in the inset.
        bool ink = false;
        // Rows 9 to 26 are the middle half of the 36 px height. The search ends at the first pixel
        // that differs from the background by more than 10 in some channel.
        for (int y = 9; y < 27 && !ink; ++y)
            for (int x = 10; x < 100 && !ink; ++x)
                ink = !near(img.pixelColor(x, y), bg, 10);
        EXPECT_TRUE(ink) << "the hint is drawn";
        // ... in the hint colour, not the text colour (a style-sheet colour would repaint it).
        const QColor hintInk = alphaBlend(d.hintColor, bg);
        // No early exit here: showing that the text colour is absent needs every pixel of the
        // area.
        bool hintColoured = false, textColoured = false;
        for (int y = 9; y < 27; ++y)
            for (int x = 10; x < 100; ++x) {
                hintColoured = hintColoured || near(img.pixelColor(x, y), hintInk, 8);
                textColoured = textColoured || near(img.pixelColor(x, y), d.textColor, 8);
            }
        EXPECT_TRUE(hintColoured);
        EXPECT_FALSE(textColoured);
        // Starts at x = 2 and y = 3 to stay clear of the outline. The assertion ends the whole
        // test at the first stray pixel, so later themes are then not drawn.
        for (int y = 3; y < 33; ++y)
            for (int x = 2; x < 9; ++x)
                ASSERT_TRUE(near(img.pixelColor(x, y), bg, 3)) << x << "," << y;
    }
}

TEST(DeskFieldEdit, StyleSheetCoversEveryState)
{
    // The rgba value expected below belongs to the planner theme, so changing that theme's focus
    // colour means changing this test.
    const DeskFieldDecoration d = deskField(DeskTheme::planner(), QStringLiteral("x"));
    const QString sheet = deskFieldStyleSheet(d);
    for (const char* selector : {"QLineEdit:hover", "QLineEdit:focus", "QLineEdit:disabled", "deskError"})
        EXPECT_TRUE(sheet.contains(QLatin1String(selector))) << selector;
    // Focus widens the border to 2 px and takes the extra pixel from the padding.
    EXPECT_TRUE(sheet.contains(QStringLiteral("QLineEdit:focus { border: 2px solid rgba(47, 127, 122, 255); padding: 7px 8px 7px 8px; }")))
        << sheet.toStdString();
    EXPECT_TRUE(sheet.contains(QStringLiteral("border-radius: 4px")));
}
