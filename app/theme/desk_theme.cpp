#include "app/theme/desk_theme.h"

#include "app/i18n/tr.h"

#include <QFontDatabase>
#include <QGuiApplication>
#include <QHash>
#include <QObject>
#include <QPaintDevice>
#include <QVariant>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace tivomer {

namespace {

constexpr auto kThemeProperty = "tivomer_deskTheme";

QColor argb(quint32 v)
{
    return QColor::fromRgba(v);
}

int channelRound(double v)
{
    return std::clamp(static_cast<int>(std::lround(v)), 0, 255);
}

QColor lerp(const QColor& a, const QColor& b, double t)
{
    return QColor(channelRound(a.red() + (b.red() - a.red()) * t), channelRound(a.green() + (b.green() - a.green()) * t),
                  channelRound(a.blue() + (b.blue() - a.blue()) * t),
                  channelRound(a.alpha() + (b.alpha() - a.alpha()) * t));
}

QColor opaque(const QColor& c)
{
    QColor out = c;
    out.setAlpha(255);
    return out;
}

// Multiplies the alpha by k, in 8 bits.
QColor scaledAlpha(const QColor& c, double k)
{
    QColor out = c;
    out.setAlpha(channelRound(c.alpha() * k));
    return out;
}

DeskThemeValues makeTheme(DeskThemeId id, const char* name, const char* description, Brightness brightness,
                          bool glass, quint32 background, quint32 panel, quint32 line, quint32 card, quint32 shadow,
                          quint32 text, quint32 subtext, quint32 accent, quint32 onAccent, quint32 holiday,
                          quint32 saturday, std::optional<quint32> cellColor, std::array<quint32, 6> palette)
{
    DeskThemeValues v;
    v.id = id;
    v.name = QString::fromUtf8(name);
    v.description = QString::fromUtf8(description);
    v.brightness = brightness;
    v.glass = glass;
    v.background = argb(background);
    v.panel = argb(panel);
    v.line = argb(line);
    v.card = argb(card);
    v.shadow = argb(shadow);
    v.text = argb(text);
    v.subtext = argb(subtext);
    v.accent = argb(accent);
    v.onAccent = argb(onAccent);
    v.holiday = argb(holiday);
    v.saturday = argb(saturday);
    if (cellColor)
        v.cellColor = argb(*cellColor);
    for (size_t i = 0; i < palette.size(); ++i)
        v.palette[i] = argb(palette[i]);
    v.surfaceOpacity = 1.0;
    return v;
}

QList<DeskTheme> buildAll()
{
    using B = Brightness;
    using I = DeskThemeId;
    return {
        DeskTheme(makeTheme(I::bloomGlass, "파스텔 글래스", "물 빠진 분홍빛 파스텔의 밝은 유리", B::light, true,
                            0xFFF7EEF0, 0xFAF2E6EA, 0x1A4A2A35, 0xFFFFFFFF, 0x124A2A35, 0xFF3B3337, 0xFF9A8D93,
                            0xFFC0909E, 0xFFFFFFFF, 0xFFCF8D8D, 0xFF8DA4C8, std::nullopt,
                            {0xFF9AB2D8, 0xFFE2A2A0, 0xFF9CC6AA, 0xFFE6BE93, 0xFFBBA7DA, 0xFFB0A6AB})),
        DeskTheme(makeTheme(I::graphiteGlass, "그래파이트 글래스", "차분한 어두운 유리", B::dark, true, 0xFF060708,
                            0x66000000, 0x14FFFFFF, 0x24FFFFFF, 0x66000000, 0xFFE8EBF0, 0xFF8F98A5, 0xFFA9B8D0,
                            0xFF14171C, 0xFFD98C8C, 0xFF8CA8D1, std::nullopt,
                            {0xFF7FA8D6, 0xFFD98C8C, 0xFF8FBF9A, 0xFFD6B07F, 0xFFA99BD6, 0xFF8F98A5})),
        DeskTheme(makeTheme(I::bloom, "미스트 클래식", "물 빠진 파스텔톤의 맑은 밝은 화면", B::light, false, 0xFFEEF1F7,
                            0xFFE7EBF3, 0xFFE3E7EF, 0xFFFFFFFF, 0x0F1E2A4A, 0xFF2E3644, 0xFF8A93A3, 0xFF7D95C0,
                            0xFFFFFFFF, 0xFFCB8B88, 0xFF7D95C0, std::nullopt,
                            {0xFF8EA8D6, 0xFFDE9F9C, 0xFF8FC3A6, 0xFFE2B98A, 0xFFB3A5D9, 0xFFA7AFBB})),
        DeskTheme(makeTheme(I::graphite, "포레스트 클래식", "짙은 숲빛의 차분한 어두운 화면", B::dark, false, 0xFF0B0F0D,
                            0xFF0E1311, 0xFF222B26, 0xFF151B18, 0x40000000, 0xFFE4EAE6, 0xFF8E9A93, 0xFF9DBFA6,
                            0xFF0F1411, 0xFFD49590, 0xFF8FAFC9, std::nullopt,
                            {0xFF86A9C7, 0xFFD4918B, 0xFF9CC2A0, 0xFFD2B07E, 0xFFADA0D0, 0xFF909A95})),
        DeskTheme(makeTheme(I::planner, "다이어리", "", B::light, false, 0xFFCDE9DD, 0xFFF3EAD3, 0x332F6F6C,
                            0xFFFFFBF0, 0x1A1F4E55, 0xFF23474E, 0xFF6F8A86, 0xFF2F7F7A, 0xFFFFFBF0, 0xFFE0735A,
                            0xFF3D86A8, 0xFFFFF8E8,
                            {0xFF4F93B5, 0xFFE8765B, 0xFF4FA77F, 0xFFE5A93E, 0xFF9A84C4, 0xFF94A09A})),
        DeskTheme(makeTheme(I::plannerNight, "다이어리 밤", "", B::dark, false, 0xFF123234, 0xFF16393B, 0xFF2A5558,
                            0xFF1C4447, 0x40000000, 0xFFF4ECD8, 0xFF9DB8B2, 0xFFF08A6C, 0xFF173A3C, 0xFFF08A6C,
                            0xFF8CC7D8, 0xFF1C4447,
                            {0xFF7FC0DA, 0xFFF08A6C, 0xFF7CC9A0, 0xFFF0C468, 0xFFB9A6E0, 0xFFA9B8B3})),
    };
}

// A tone of the seed's hue: lightness 0..100 and the seed's saturation scaled by chroma.
QColor tone(const QColor& seed, double lightness, double chroma = 1.0, double hueShift = 0)
{
    const QColor hsl = seed.toHsl();
    double hue = hsl.hslHueF();
    if (hue < 0)
        hue = 0;
    hue = std::fmod(hue + hueShift / 360.0 + 1.0, 1.0);
    return QColor::fromHslF(static_cast<float>(hue), static_cast<float>(std::clamp(hsl.hslSaturationF() * chroma, 0.0, 1.0)),
                            static_cast<float>(std::clamp(lightness / 100.0, 0.0, 1.0)))
        .toRgb();
}

} // namespace

QString deskThemeIdName(DeskThemeId id)
{
    switch (id) {
    case DeskThemeId::bloomGlass:
        return QStringLiteral("bloomGlass");
    case DeskThemeId::graphiteGlass:
        return QStringLiteral("graphiteGlass");
    case DeskThemeId::bloom:
        return QStringLiteral("bloom");
    case DeskThemeId::graphite:
        return QStringLiteral("graphite");
    case DeskThemeId::planner:
        return QStringLiteral("planner");
    case DeskThemeId::plannerNight:
        return QStringLiteral("plannerNight");
    }
    return QStringLiteral("planner");
}

std::optional<DeskThemeId> deskThemeIdFromName(QStringView name)
{
    for (const DeskTheme& t : DeskTheme::all())
        if (deskThemeIdName(t.id()) == name)
            return t.id();
    return std::nullopt;
}

QColor alphaBlend(const QColor& a, const QColor& b)
{
    const int alpha = a.alpha();
    if (alpha == 0)
        return b;
    const int inv = 255 - alpha;
    int backAlpha = b.alpha();
    if (backAlpha == 255)
        return QColor((alpha * a.red() + inv * b.red()) / 255, (alpha * a.green() + inv * b.green()) / 255,
                      (alpha * a.blue() + inv * b.blue()) / 255, 255);
    backAlpha = (backAlpha * inv) / 255;
    const int outAlpha = alpha + backAlpha;
    if (outAlpha == 0)
        return QColor(0, 0, 0, 0);
    return QColor((a.red() * alpha + b.red() * backAlpha) / outAlpha, (a.green() * alpha + b.green() * backAlpha) / outAlpha,
                  (a.blue() * alpha + b.blue() * backAlpha) / outAlpha, outAlpha);
}

QColor withOpacity(const QColor& c, double opacity)
{
    QColor out = c;
    out.setAlpha(channelRound(255.0 * std::clamp(opacity, 0.0, 1.0)));
    return out;
}

QString argbText(const QColor& c)
{
    return QStringLiteral("%1").arg(c.rgba(), 8, 16, QLatin1Char('0')).toUpper();
}

DeskTheme::DeskTheme()
    : DeskTheme(planner())
{
}

DeskTheme::DeskTheme(DeskThemeValues values)
    : _v(std::move(values))
{
}

const QList<DeskTheme>& DeskTheme::all()
{
    static const QList<DeskTheme> themes = buildAll();
    return themes;
}

const DeskTheme& DeskTheme::byId(DeskThemeId id)
{
    for (const DeskTheme& t : all())
        if (t.id() == id)
            return t;
    return all().at(4);
}

const DeskTheme& DeskTheme::planner()
{
    return all().at(4);
}

DeskTheme DeskTheme::of(const QObject* place)
{
    for (const QObject* o = place; o; o = o->parent()) {
        const QVariant v = o->property(kThemeProperty);
        if (v.canConvert<DeskTheme>() && v.isValid())
            return v.value<DeskTheme>();
    }
    return planner();
}

void DeskTheme::install(QObject* place, const DeskTheme& theme)
{
    place->setProperty(kThemeProperty, QVariant::fromValue(theme));
}

const QColor& DeskTheme::paletteColor(int index) const
{
    const int i = ((index % 6) + 6) % 6;
    return _v.palette[static_cast<size_t>(i)];
}

QString DeskTheme::displayName() const
{
    switch (_v.id) {
    case DeskThemeId::bloomGlass:
        return tr(QStringLiteral("파스텔 글래스"));
    case DeskThemeId::graphiteGlass:
        return tr(QStringLiteral("그래파이트 글래스"));
    case DeskThemeId::bloom:
        return tr(QStringLiteral("미스트 클래식"));
    case DeskThemeId::graphite:
        return tr(QStringLiteral("포레스트 클래식"));
    case DeskThemeId::planner:
        return tr(QStringLiteral("다이어리"));
    case DeskThemeId::plannerNight:
        return tr(QStringLiteral("다이어리 밤"));
    }
    return {};
}

QString DeskTheme::displayDescription() const
{
    switch (_v.id) {
    case DeskThemeId::bloomGlass:
        return tr(QStringLiteral("물 빠진 분홍빛 파스텔의 밝은 유리"));
    case DeskThemeId::graphiteGlass:
        return tr(QStringLiteral("차분한 어두운 유리"));
    case DeskThemeId::bloom:
        return tr(QStringLiteral("물 빠진 파스텔톤의 맑은 밝은 화면"));
    case DeskThemeId::graphite:
        return tr(QStringLiteral("짙은 숲빛의 차분한 어두운 화면"));
    case DeskThemeId::planner:
        return tr(QStringLiteral("아이콘처럼 민트 바탕에 크림색 종이"));
    case DeskThemeId::plannerNight:
        return tr(QStringLiteral("다이어리 표지의 짙은 청록"));
    }
    return {};
}

QColor DeskTheme::surface(const QColor& color, double alpha) const
{
    return withOpacity(color, alpha * _v.surfaceOpacity);
}

QColor DeskTheme::surfaceColor() const
{
    return _v.glass ? alphaBlend(_v.panel, _v.background) : _v.panel;
}

QColor DeskTheme::_cellBase() const
{
    if (_v.cellColor)
        return *_v.cellColor;
    if (isDark())
        return _v.glass ? argb(0xFF181B21) : _v.card;
    QColor base = lerp(QColor(255, 255, 255), opaque(_v.background), 0.4);
    base.setAlpha(_v.glass ? channelRound(0.9 * 255) : 255);
    return base;
}

QColor DeskTheme::cellFill() const
{
    const QColor base = _cellBase();
    return surface(base, base.alphaF());
}

QColor DeskTheme::todayFill() const
{
    const QColor base = _cellBase();
    const QColor tint = withOpacity(_v.cellColor ? _v.holiday : _v.accent, isDark() ? 0.16 : 0.14);
    return surface(alphaBlend(tint, opaque(base)), base.alphaF());
}

std::optional<QColor> DeskTheme::cellLine() const
{
    if (isDark())
        return std::nullopt;
    return surface(_v.line, _v.line.alphaF());
}

DeskTheme DeskTheme::withSurfaceOpacity(double x) const
{
    if (x >= 1)
        return *this;
    const double k = isDark() ? x : 0.15 * x + 0.85;
    DeskThemeValues v = _v;
    v.background = scaledAlpha(v.background, k);
    for (QColor& blob : v.blobs)
        blob = scaledAlpha(blob, k);
    v.panel = scaledAlpha(v.panel, k);
    v.line = scaledAlpha(v.line, k);
    v.card = scaledAlpha(v.card, k);
    v.shadow = scaledAlpha(v.shadow, k);
    v.surfaceOpacity = isDark() ? x : 0.08 * x + 0.92;
    return DeskTheme(std::move(v));
}

DeskThemeData DeskTheme::toThemeData(AppLang lang) const
{
    DeskThemeData data;
    const QColor seed = opaque(_v.accent);
    const bool dark = isDark();
    DeskColorScheme& s = data.colorScheme;
    s.brightness = _v.brightness;
    // Tones of the seed's hue stand in for the toolkit's generated scheme; the roles the
    // theme names are then set from its own colours.
    s.primaryContainer = tone(seed, dark ? 30 : 90);
    s.onPrimaryContainer = tone(seed, dark ? 90 : 10);
    s.secondary = tone(seed, dark ? 80 : 40, 0.35);
    s.onSecondary = tone(seed, dark ? 20 : 100, 0.35);
    s.secondaryContainer = tone(seed, dark ? 30 : 90, 0.35);
    s.onSecondaryContainer = tone(seed, dark ? 90 : 10, 0.35);
    s.tertiary = tone(seed, dark ? 80 : 40, 0.5, 60);
    s.onTertiary = tone(seed, dark ? 20 : 100, 0.5, 60);
    s.error = dark ? argb(0xFFF2B8B5) : argb(0xFFB3261E);
    s.onError = dark ? argb(0xFF601410) : argb(0xFFFFFFFF);
    s.outlineVariant = tone(seed, dark ? 30 : 80, 0.15);
    s.surfaceContainer = tone(seed, dark ? 12 : 94, 0.1);
    s.primary = seed;
    s.onPrimary = _v.onAccent;
    s.surface = surfaceColor();
    s.onSurface = _v.text;
    s.onSurfaceVariant = _v.subtext;
    s.outline = _v.subtext;

    data.extension = *this;
    data.scaffoldBackground = _v.background;
    data.dividerColor = _v.line;

    QPalette& p = data.palette;
    for (const QPalette::ColorGroup g : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        p.setColor(g, QPalette::Window, _v.background);
        p.setColor(g, QPalette::WindowText, _v.text);
        p.setColor(g, QPalette::Base, s.surface);
        p.setColor(g, QPalette::AlternateBase, alphaBlend(_v.card, s.surface));
        p.setColor(g, QPalette::Text, _v.text);
        p.setColor(g, QPalette::PlaceholderText, _v.subtext);
        p.setColor(g, QPalette::Button, s.surface);
        p.setColor(g, QPalette::ButtonText, _v.text);
        p.setColor(g, QPalette::BrightText, _v.onAccent);
        p.setColor(g, QPalette::Highlight, seed);
        p.setColor(g, QPalette::HighlightedText, _v.onAccent);
        p.setColor(g, QPalette::Link, seed);
        p.setColor(g, QPalette::LinkVisited, seed);
        p.setColor(g, QPalette::ToolTipBase, alphaBlend(_v.card, s.surface));
        p.setColor(g, QPalette::ToolTipText, _v.text);
        p.setColor(g, QPalette::Light, alphaBlend(_v.card, s.surface));
        p.setColor(g, QPalette::Midlight, alphaBlend(_v.line, s.surface));
        p.setColor(g, QPalette::Mid, _v.subtext);
        p.setColor(g, QPalette::Dark, _v.subtext);
        p.setColor(g, QPalette::Shadow, opaque(_v.shadow));
    }
    // Disabled content reads like secondary text.
    for (const QPalette::ColorRole r : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        p.setColor(QPalette::Disabled, r, _v.subtext);

    if (lang == AppLang::ko || lang == AppLang::en) {
        data.font.setFamilies(deskFontFamilies());
        data.fontFamilySet = true;
    }
    return data;
}

QStringList deskFontFamilies()
{
    return {QStringLiteral("Pretendard"), QStringLiteral("Noto Sans CJK KR")};
}

int drawnWeight(const QStringList& families, int weight)
{
    // Asked per font made, from the UI thread and from tests' threads alike.
    thread_local QHash<std::pair<QString, int>, int> known;
    const QString key = families.join(u'\n');
    if (const auto it = known.constFind({key, weight}); it != known.constEnd())
        return *it;
    int drawn = weight;
    // The font database needs the toolkit's GUI; a font made without it keeps its weight.
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return drawn;
    const QStringList installed = QFontDatabase::families();
    const auto family = std::find_if(families.cbegin(), families.cend(),
                                     [&](const QString& f) { return installed.contains(f, Qt::CaseInsensitive); });
    // Light weights stay as asked: the fallback families (for glyphs the face lacks) often have
    // light faces of their own, which the face's weight would not pick.
    if (family != families.cend() && weight >= QFont::Normal) {
        // The toolkit's own choice of a style: the nearest weight in tens, the first of equals;
        // italics aside. A tie is left to the toolkit.
        int best = -1;
        int bestDistance = std::numeric_limits<int>::max();
        bool tie = false;
        for (const QString& style : QFontDatabase::styles(*family)) {
            if (QFontDatabase::italic(*family, style) || style.contains(u"Italic", Qt::CaseInsensitive) ||
                style.contains(u"Oblique", Qt::CaseInsensitive))
                continue;
            const int w = QFontDatabase::weight(*family, style);
            if (w < 0)
                continue;
            const int distance = std::abs((weight - w) / 10);
            if (distance < bestDistance) {
                best = w;
                bestDistance = distance;
                tie = false;
            } else if (distance == bestDistance && w != best) {
                tie = true;
            }
        }
        // A bold asked of a face that has none is drawn emboldened: only that weight keeps it so.
        const bool emboldened = weight >= QFont::Bold && best < QFont::Bold;
        if (best >= 0 && !tie && !emboldened)
            drawn = best;
    }
    known.insert({key, weight}, drawn);
    return drawn;
}

QFont deskFontAsDrawn(double pixelSize, int weight, const QPaintDevice* device, AppLang lang)
{
    // The weight of the face that is drawn, not the one asked for: fonts of one face and size then
    // share what the toolkit makes of them (its font configuration's rules, the glyphs), which it
    // otherwise makes again for each weight asked.
    if (lang == AppLang::ko || lang == AppLang::en)
        weight = drawnWeight(deskFontFamilies(), weight);
    return deskFont(pixelSize, weight, device, lang);
}

namespace {

// The calendar's families that this system has, in their order; all of them where it has none, or
// where there is no GUI to ask. A family that is not installed costs every font made with it a
// search through all of the system's fonts for what stands in, and then the next family of the list
// is drawn all the same.
QStringList installedDeskFontFamilies()
{
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return deskFontFamilies();
    static const QStringList installed = [] {
        QStringList families = deskFontFamilies();
        const QStringList all = families;
        families.removeIf([](const QString& family) { return !QFontDatabase::hasFamily(family); });
        return families.isEmpty() ? all : families;
    }();
    return installed;
}

} // namespace

QFont deskFont(double pixelSize, int weight, const QPaintDevice* device, AppLang lang)
{
    QFont font;
    if (lang == AppLang::ko || lang == AppLang::en)
        font.setFamilies(installedDeskFontFamilies());
    const double dpi = device && device->logicalDpiY() > 0 ? device->logicalDpiY() : 96.0;
    font.setPointSizeF(pixelSize * 72.0 / dpi);
    font.setWeight(static_cast<QFont::Weight>(weight));
    return font;
}

} // namespace tivomer
