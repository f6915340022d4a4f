#include "app/theme/desk_theme.h"

#include "app/i18n/app_lang.h"

#include "render_support.h"

#include <gtest/gtest.h>

#include <QFontDatabase>
#include <QImage>
#include <QObject>
#include <QPainter>

using namespace tivomer;

namespace {

std::string hex(const QColor& c)
{
    return argbText(c).toStdString();
}

} // namespace

TEST(DeskTheme, SixThemesInPickerOrderWithTheirKeyColours)
{
    struct Row
    {
        const char* id;
        const char* name;
        bool dark, glass;
        const char *background, *panel, *accent, *holiday, *palette0, *palette5, *cellColor;
    };
    const Row rows[] = {
        {"bloomGlass", "파스텔 글래스", false, true, "FFF7EEF0", "FAF2E6EA", "FFC0909E", "FFCF8D8D", "FF9AB2D8", "FFB0A6AB", ""},
        {"graphiteGlass", "그래파이트 글래스", true, true, "FF060708", "66000000", "FFA9B8D0", "FFD98C8C", "FF7FA8D6", "FF8F98A5", ""},
        {"bloom", "미스트 클래식", false, false, "FFEEF1F7", "FFE7EBF3", "FF7D95C0", "FFCB8B88", "FF8EA8D6", "FFA7AFBB", ""},
        {"graphite", "포레스트 클래식", true, false, "FF0B0F0D", "FF0E1311", "FF9DBFA6", "FFD49590", "FF86A9C7", "FF909A95", ""},
        {"planner", "다이어리", false, false, "FFCDE9DD", "FFF3EAD3", "FF2F7F7A", "FFE0735A", "FF4F93B5", "FF94A09A", "FFFFF8E8"},
        {"plannerNight", "다이어리 밤", true, false, "FF123234", "FF16393B", "FFF08A6C", "FFF08A6C", "FF7FC0DA", "FFA9B8B3", "FF1C4447"},
    };
    const auto& all = DeskTheme::all();
    ASSERT_EQ(all.size(), 6);
    for (int i = 0; i < 6; ++i) {
        const Row& r = rows[i];
        const DeskTheme& t = all.at(i);
        SCOPED_TRACE(r.id);
        EXPECT_EQ(deskThemeIdName(t.id()).toStdString(), r.id);
        EXPECT_EQ(t.name().toStdString(), r.name);
        EXPECT_EQ(t.isDark(), r.dark);
        EXPECT_EQ(t.glass(), r.glass);
        EXPECT_EQ(hex(t.background()), r.background);
        EXPECT_EQ(hex(t.panel()), r.panel);
        EXPECT_EQ(hex(t.accent()), r.accent);
        EXPECT_EQ(hex(t.holiday()), r.holiday);
        EXPECT_EQ(hex(t.palette()[0]), r.palette0);
        EXPECT_EQ(hex(t.palette()[5]), r.palette5);
        EXPECT_EQ(t.cellColor() ? hex(*t.cellColor()) : std::string(), r.cellColor);
        EXPECT_EQ(t.surfaceOpacity(), 1.0);
        EXPECT_TRUE(t.blobs().isEmpty());
        EXPECT_EQ(DeskTheme::byId(t.id()), t);
    }
    EXPECT_EQ(DeskTheme().id(), DeskThemeId::planner);
    EXPECT_TRUE(DeskTheme::planner().description().isEmpty());
    EXPECT_EQ(DeskTheme::byId(DeskThemeId::graphiteGlass).description(), QStringLiteral("차분한 어두운 유리"));
}

TEST(DeskTheme, StoredNamesMatchExactly)
{
    EXPECT_EQ(deskThemeIdFromName(u"graphite"), DeskThemeId::graphite);
    EXPECT_EQ(deskThemeIdFromName(u"plannerNight"), DeskThemeId::plannerNight);
    for (const char16_t* other : {u"Graphite", u"dark", u"", u"planner ", u"plannernight"})
        EXPECT_FALSE(deskThemeIdFromName(other).has_value()) << QString::fromUtf16(other).toStdString();
}

TEST(DeskTheme, PaletteIndexTakesTheNonNegativeRemainder)
{
    const DeskTheme& t = DeskTheme::byId(DeskThemeId::bloom);
    EXPECT_EQ(t.paletteColor(0), t.palette()[0]);
    EXPECT_EQ(t.paletteColor(6), t.palette()[0]);
    EXPECT_EQ(t.paletteColor(13), t.palette()[1]);
    EXPECT_EQ(t.paletteColor(-1), t.palette()[5]);
    EXPECT_EQ(t.paletteColor(-7), t.palette()[5]);
}

TEST(DeskTheme, SurfaceOpacityKeepsLightThemesMostlyOpaque)
{
    for (const DeskTheme& t : DeskTheme::all())
        EXPECT_EQ(t.withSurfaceOpacity(1.0), t);

    const DeskTheme bloom = DeskTheme::byId(DeskThemeId::bloom).withSurfaceOpacity(0.5);
    EXPECT_DOUBLE_EQ(bloom.surfaceOpacity(), 0.96);
    EXPECT_EQ(bloom.background().alpha(), 236); // 255 × 0.925
    EXPECT_EQ(bloom.panel().alpha(), 236);
    EXPECT_EQ(bloom.shadow().alpha(), 14);      // 0x0F × 0.925
    EXPECT_EQ(bloom.text(), DeskTheme::byId(DeskThemeId::bloom).text());
    EXPECT_EQ(bloom.accent(), DeskTheme::byId(DeskThemeId::bloom).accent());
    EXPECT_EQ(bloom.id(), DeskThemeId::bloom);

    const DeskTheme graphite = DeskTheme::byId(DeskThemeId::graphite).withSurfaceOpacity(0.5);
    EXPECT_DOUBLE_EQ(graphite.surfaceOpacity(), 0.5);
    EXPECT_EQ(graphite.background().alpha(), 128);
    EXPECT_EQ(graphite.card().alpha(), 128);
    EXPECT_EQ(graphite.shadow().alpha(), 32); // 0x40 × 0.5
    // surface() scales by the copy's opacity.
    EXPECT_EQ(graphite.surface(QColor(Qt::white), 1.0).alpha(), 128);
    EXPECT_EQ(bloom.surface(QColor(Qt::white), 0.5).alpha(), 122); // 0.5 × 0.96
}

TEST(DeskTheme, DayCellColours)
{
    struct Row
    {
        DeskThemeId id;
        const char* fill;
        const char* today;
        const char* line; // "" for none
    };
    // Light bases lie 40 % of the way from white to the background; dark ones are fixed.
    const Row rows[] = {
        {DeskThemeId::planner, "FFFFF8E8", "FFFAE5D3", "332F6F6C"}, // tinted with holiday FFE0735A
        {DeskThemeId::bloom, "FFF8F9FC", "FFE6EAF3", "FFE3E7EF"},   // tinted with accent FF7D95C0
        {DeskThemeId::bloomGlass, "E6FCF8F9", nullptr, "1A4A2A35"},
        {DeskThemeId::graphiteGlass, "FF181B21", nullptr, ""},
        {DeskThemeId::graphite, "FF151B18", nullptr, ""},
        {DeskThemeId::plannerNight, "FF1C4447", nullptr, ""},
    };
    for (const Row& r : rows) {
        const DeskTheme& t = DeskTheme::byId(r.id);
        SCOPED_TRACE(deskThemeIdName(r.id).toStdString());
        EXPECT_EQ(hex(t.cellFill()), r.fill);
        if (r.today) {
            EXPECT_EQ(hex(t.todayFill()), r.today);
        }
        EXPECT_EQ(t.cellLine() ? hex(*t.cellLine()) : std::string(), r.line);
        // The today tint keeps the base's alpha.
        EXPECT_EQ(t.todayFill().alpha(), t.cellFill().alpha());
    }
    // On dark themes the tint is 16 %: graphite's accent 9DBFA6 over its card 151B18.
    EXPECT_EQ(hex(DeskTheme::byId(DeskThemeId::graphite).todayFill()),
              hex(alphaBlend(QColor::fromRgba(0x299DBFA6), QColor::fromRgba(0xFF151B18))));
    // Surface opacity reaches the cells twice on a dark solid theme: the card's alpha is
    // scaled by the copy and surface() scales it again (0.5 × 0.5).
    const DeskTheme faded = DeskTheme::byId(DeskThemeId::graphite).withSurfaceOpacity(0.5);
    EXPECT_EQ(faded.cellFill().alpha(), 64);
    // A fixed cell colour is scaled once.
    EXPECT_EQ(DeskTheme::planner().withSurfaceOpacity(0.5).cellFill().alpha(), 245); // 255 × 0.96
}

TEST(DeskTheme, AlphaBlendIsSourceOver)
{
    EXPECT_EQ(hex(alphaBlend(QColor::fromRgba(0x80FF0000), QColor::fromRgba(0xFF0000FF))), "FF80007F");
    EXPECT_EQ(hex(alphaBlend(QColor::fromRgba(0x00FF0000), QColor::fromRgba(0x400000FF))), "400000FF");
    // Over a translucent base the alphas add up: 0x80 + 0x80 × (1 − 0x80/255).
    const QColor both = alphaBlend(QColor::fromRgba(0x80FFFFFF), QColor::fromRgba(0x80000000));
    EXPECT_EQ(both.alpha(), 0x80 + 0x80 * 127 / 255);
    EXPECT_GT(both.red(), 0x80);
}

TEST(DeskTheme, ToolkitThemeDataCarriesTheRoles)
{
    const DeskTheme& glass = DeskTheme::byId(DeskThemeId::graphiteGlass);
    const DeskThemeData d = glass.toThemeData(AppLang::ko);
    EXPECT_EQ(hex(d.colorScheme.primary), "FFA9B8D0");
    EXPECT_EQ(d.colorScheme.onPrimary, glass.onAccent());
    // panel 66000000 over background FF060708
    EXPECT_EQ(hex(d.colorScheme.surface), hex(alphaBlend(glass.panel(), glass.background())));
    EXPECT_EQ(d.colorScheme.surface.alpha(), 255);
    EXPECT_EQ(d.colorScheme.onSurface, glass.text());
    EXPECT_EQ(d.colorScheme.outline, glass.subtext());
    EXPECT_EQ(d.colorScheme.onSurfaceVariant, glass.subtext());
    EXPECT_EQ(d.colorScheme.brightness, Brightness::dark);
    EXPECT_EQ(d.scaffoldBackground, glass.background());
    EXPECT_EQ(d.extension, glass);
    EXPECT_EQ(d.dividerColor, glass.line());
    EXPECT_EQ(d.palette.color(QPalette::Active, QPalette::Window), glass.background());
    EXPECT_EQ(d.palette.color(QPalette::Active, QPalette::Highlight), d.colorScheme.primary);
    EXPECT_EQ(d.palette.color(QPalette::Active, QPalette::HighlightedText), glass.onAccent());
    EXPECT_EQ(d.palette.color(QPalette::Active, QPalette::Base), d.colorScheme.surface);
    EXPECT_EQ(d.palette.color(QPalette::Active, QPalette::PlaceholderText), glass.subtext());

    // A solid theme's surface is its panel; the primary is the accent at full alpha.
    const DeskTheme& planner = DeskTheme::planner();
    const DeskThemeData p = planner.toThemeData(AppLang::en);
    EXPECT_EQ(p.colorScheme.surface, planner.panel());
    EXPECT_EQ(p.colorScheme.brightness, Brightness::light);

    // Korean and English name the calendar's family (with its packaged fallback); the others
    // leave the platform's font.
    EXPECT_TRUE(d.fontFamilySet);
    EXPECT_EQ(d.font.families().value(0), QStringLiteral("Pretendard"));
    EXPECT_TRUE(p.fontFamilySet);
    for (const AppLang lang : {AppLang::ja, AppLang::zhTW, AppLang::zhHK}) {
        const DeskThemeData other = planner.toThemeData(lang);
        EXPECT_FALSE(other.fontFamilySet);
        EXPECT_FALSE(other.font.families().contains(QStringLiteral("Pretendard")));
    }
}

TEST(DeskTheme, DisplayTextsFollowTheLanguage)
{
    {
        ScopedAppLangForTesting ko(AppLang::ko);
        EXPECT_EQ(DeskTheme::planner().displayName(), QStringLiteral("다이어리"));
        EXPECT_EQ(DeskTheme::planner().displayDescription(), QStringLiteral("아이콘처럼 민트 바탕에 크림색 종이"));
        EXPECT_EQ(DeskTheme::byId(DeskThemeId::plannerNight).displayDescription(),
                  QStringLiteral("다이어리 표지의 짙은 청록"));
    }
    ScopedAppLangForTesting en(AppLang::en);
    for (const DeskTheme& t : DeskTheme::all()) {
        SCOPED_TRACE(deskThemeIdName(t.id()).toStdString());
        EXPECT_FALSE(t.displayName().isEmpty());
        EXPECT_NE(t.displayName(), t.name()) << "no English name";
        EXPECT_FALSE(t.displayDescription().isEmpty());
    }
}

TEST(DeskTheme, OfFindsTheNearestInstalledTheme)
{
    QObject root;
    QObject middle(&root);
    QObject leaf(&middle);
    EXPECT_EQ(DeskTheme::of(&leaf).id(), DeskThemeId::planner);
    EXPECT_EQ(DeskTheme::of(nullptr).id(), DeskThemeId::planner);
    DeskTheme::install(&root, DeskTheme::byId(DeskThemeId::bloom));
    EXPECT_EQ(DeskTheme::of(&leaf).id(), DeskThemeId::bloom);
    const DeskTheme faded = DeskTheme::byId(DeskThemeId::graphite).withSurfaceOpacity(0.4);
    DeskTheme::install(&middle, faded);
    EXPECT_EQ(DeskTheme::of(&leaf), faded);
    EXPECT_EQ(DeskTheme::of(&root).id(), DeskThemeId::bloom);
}

namespace {

// The text drawn in a font, on white: what a person sees of its weight.
QImage drawn(const QFont& font)
{
    QImage image(220, 40, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    QPainter p(&image);
    p.setFont(font);
    p.setPen(Qt::black);
    p.drawText(QPointF(4, 28), QStringLiteral("일정 12 Aug ☑"));
    p.end();
    return image;
}

} // namespace

// The first frame's fonts carry the weight of the face that is drawn, so a face and size is one
// font to the toolkit; the pixels are those of the weight asked for, at every weight.
TEST(DeskTheme, FontsTakeTheWeightOfTheFaceDrawnAndLookTheSame)
{
    const ScopedAppLangForTesting lang{AppLang::ko};
    const QStringList families = deskFontFamilies();
    const QStringList installed = QFontDatabase::families();
    if (!installed.contains(QStringLiteral("Noto Sans CJK KR")) || installed.contains(QStringLiteral("Pretendard")))
        GTEST_SKIP() << "the cases are those of Noto Sans CJK KR's regular and bold faces";
    struct Case
    {
        int asked;
        int drawn;
    };
    // 550 lies as near the regular face as the bold one: left to the toolkit; light weights are
    // left as asked, a fallback family's light face draws the glyphs this face lacks.
    for (const Case c : {Case{100, 100}, Case{300, 300}, Case{400, 400}, Case{500, 400}, Case{550, 550},
                         Case{600, 700}, Case{700, 700}, Case{800, 700}, Case{900, 700}}) {
        EXPECT_EQ(drawnWeight(families, c.asked), c.drawn) << c.asked;
        const QFont font = deskFontAsDrawn(13, c.asked);
        EXPECT_EQ(deskFont(13, c.asked).weight(), c.asked) << "the plain theme font keeps the weight asked";
        EXPECT_EQ(font.weight(), c.drawn) << c.asked;
        QFont asked;
        asked.setFamilies(families);
        asked.setPointSizeF(13 * 72.0 / 96.0);
        asked.setWeight(QFont::Weight(c.asked));
        EXPECT_EQ(drawn(font), drawn(asked)) << "weight " << c.asked << " looks as asked";
    }
    EXPECT_EQ(drawnWeight({QStringLiteral("No Such Family Here")}, 600), 600) << "unknown: as asked";
}

// A bold asked of a family without a bold face is drawn emboldened: that weight stays.
TEST(DeskTheme, ABoldWithoutABoldFaceStaysAsAsked)
{
    QString single;
    int regular = -1;
    for (const QString& family : QFontDatabase::families()) {
        const QStringList styles = QFontDatabase::styles(family);
        if (styles.size() != 1 || QFontDatabase::italic(family, styles.first()) ||
            styles.first().contains(u"Oblique", Qt::CaseInsensitive))
            continue;
        const int w = QFontDatabase::weight(family, styles.first());
        if (w >= 300 && w < 600) {
            single = family;
            regular = w;
            break;
        }
    }
    if (single.isEmpty())
        GTEST_SKIP() << "no family with a single upright face";
    EXPECT_EQ(drawnWeight({single}, QFont::Bold), QFont::Bold) << qPrintable(single);
    EXPECT_EQ(drawnWeight({single}, QFont::Black), QFont::Black) << qPrintable(single);
    EXPECT_EQ(drawnWeight({single}, QFont::Medium), regular) << qPrintable(single);
}

// The screens' fonts name only the calendar's families that are installed (all of them where none
// is): a missing one would only cost each font a search for what stands in. They draw the same.
TEST(DeskTheme, FontsNameTheInstalledFamiliesAndDrawAsTheWholeList)
{
    const ScopedAppLangForTesting lang{AppLang::ko};
    QStringList installed = deskFontFamilies();
    installed.removeIf([](const QString& family) { return !QFontDatabase::hasFamily(family); });
    for (const int weight : {400, 700}) {
        const QFont font = deskFont(13, weight);
        EXPECT_EQ(font.families(), installed.isEmpty() ? deskFontFamilies() : installed);
        QFont whole = font;
        whole.setFamilies(deskFontFamilies());
        EXPECT_EQ(drawn(font), drawn(whole)) << weight;
    }
}
