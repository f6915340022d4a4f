#pragma once

#include "app/i18n/app_lang.h"

#include <QColor>
#include <QFont>
#include <QList>
#include <QMetaType>
#include <QPalette>
#include <QString>
#include <QStringView>

#include <array>
#include <optional>

class QObject;
class QPaintDevice;

namespace tivomer {

// The name of a value is what the preference `theme` stores.
enum class DeskThemeId { bloomGlass, graphiteGlass, bloom, graphite, planner, plannerNight };

QString deskThemeIdName(DeskThemeId id);
// Exact, case-sensitive match of a stored name.
std::optional<DeskThemeId> deskThemeIdFromName(QStringView name);

enum class Brightness { light, dark };

// "a composited over b" with the source-over operator, in 8-bit channels.
QColor alphaBlend(const QColor& a, const QColor& b);
// The colour with alpha = opacity (0..1), rounded to 8 bits.
QColor withOpacity(const QColor& c, double opacity);
// An eight-digit AARRGGBB text.
QString argbText(const QColor& c);

// Every field of a theme, in order. The six themes are constants built from these.
struct DeskThemeValues
{
    DeskThemeId id = DeskThemeId::planner;
    QString name;
    QString description;
    Brightness brightness = Brightness::light;
    bool glass = false;
    QColor background;
    QList<QColor> blobs; // at most four
    QColor panel;
    QColor line;
    QColor card;
    QColor shadow;
    QColor text;
    QColor subtext;
    QColor accent;
    QColor onAccent;
    QColor holiday;
    QColor saturday;
    std::array<QColor, 6> palette;
    double surfaceOpacity = 1.0;
    std::optional<QColor> cellColor;

    friend bool operator==(const DeskThemeValues&, const DeskThemeValues&) = default;
};

// Colour roles seeded from the accent; the roles the theme names are its own colours.
struct DeskColorScheme
{
    Brightness brightness = Brightness::light;
    QColor primary, onPrimary, primaryContainer, onPrimaryContainer;
    QColor secondary, onSecondary, secondaryContainer, onSecondaryContainer;
    QColor tertiary, onTertiary;
    QColor error, onError;
    QColor surface, onSurface, onSurfaceVariant, surfaceContainer;
    QColor outline, outlineVariant;
};

struct DeskThemeData;

// The visual theme: a fixed set of colours and two switches of look (light or dark, glass or
// solid). An immutable value; the six themes are constants.
class DeskTheme final
{
public:
    // The planner theme.
    DeskTheme();
    explicit DeskTheme(DeskThemeValues values);

    static const QList<DeskTheme>& all();
    static const DeskTheme& byId(DeskThemeId id);
    static const DeskTheme& planner();

    // The theme installed on the object or its nearest ancestor, else the planner theme.
    static DeskTheme of(const QObject* place);
    static void install(QObject* place, const DeskTheme& theme);

    DeskThemeId id() const { return _v.id; }
    const QString& name() const { return _v.name; }
    const QString& description() const { return _v.description; }
    Brightness brightness() const { return _v.brightness; }
    bool isDark() const { return _v.brightness == Brightness::dark; }
    bool glass() const { return _v.glass; }
    const QColor& background() const { return _v.background; }
    const QList<QColor>& blobs() const { return _v.blobs; }
    const QColor& panel() const { return _v.panel; }
    const QColor& line() const { return _v.line; }
    const QColor& card() const { return _v.card; }
    const QColor& shadow() const { return _v.shadow; }
    const QColor& text() const { return _v.text; }
    const QColor& subtext() const { return _v.subtext; }
    const QColor& accent() const { return _v.accent; }
    const QColor& onAccent() const { return _v.onAccent; }
    const QColor& holiday() const { return _v.holiday; }
    const QColor& saturday() const { return _v.saturday; }
    const std::array<QColor, 6>& palette() const { return _v.palette; }
    // Colour index of an entry, a day cell or a team calendar: modulo six, non-negative.
    const QColor& paletteColor(int index) const;
    double surfaceOpacity() const { return _v.surfaceOpacity; }
    const std::optional<QColor>& cellColor() const { return _v.cellColor; }
    const DeskThemeValues& values() const { return _v; }

    // Translated texts for the theme picker.
    QString displayName() const;
    QString displayDescription() const;

    // The colour with its alpha set to alpha × surfaceOpacity.
    QColor surface(const QColor& color, double alpha) const;
    // panel over background on a glass theme, else panel.
    QColor surfaceColor() const;

    QColor cellFill() const;
    QColor todayFill() const;
    // None on a dark theme: its cells have no border.
    std::optional<QColor> cellLine() const;

    // A copy with more transparent surfaces for a window opacity x (1.0 = opaque).
    DeskTheme withSurfaceOpacity(double x) const;

    DeskThemeData toThemeData(AppLang lang = appLang()) const;

    friend bool operator==(const DeskTheme& a, const DeskTheme& b) { return a._v == b._v; }

private:
    QColor _cellBase() const;

    DeskThemeValues _v;
};

// The font family the calendar asks for in Korean and English, then its fallback: Pretendard is
// not packaged on Debian, Noto Sans CJK KR is.
QStringList deskFontFamilies();
// Of the first installed family of the list, the weight of the face the toolkit draws for the
// weight asked: a face's own weight, or the one asked where it is light, where that face would be
// emboldened or where two faces are as near.
int drawnWeight(const QStringList& families, int weight);
// A font of the theme's family at a size in logical pixels of the device (fractional sizes
// kept); without a device, 96 dots per inch.
QFont deskFont(double pixelSize, int weight = QFont::Normal, const QPaintDevice* device = nullptr,
               AppLang lang = appLang());
// The same font with the weight drawn in place of the one asked: for the screens of the first
// frame, which ask for many weights of few faces.
QFont deskFontAsDrawn(double pixelSize, int weight = QFont::Normal, const QPaintDevice* device = nullptr,
                      AppLang lang = appLang());

// What the widgets take from a theme: their palette, the font and the colour roles. The theme
// rides along so every screen below can find it (DeskTheme::install, DeskTheme::of).
struct DeskThemeData
{
    DeskColorScheme colorScheme;
    QPalette palette;
    QFont font;
    bool fontFamilySet = false; // false: the platform's font (Japanese and Chinese)
    QColor scaffoldBackground;
    QColor dividerColor;
    DeskTheme extension; // what DeskTheme::of finds below the place the data is installed on
};

} // namespace tivomer

Q_DECLARE_METATYPE(tivomer::DeskTheme)
