#pragma once

#include "app/theme/desk_theme.h"

#include <QImage>
#include <QMarginsF>
#include <QPainterPath>
#include <QRectF>

#include <optional>
#include <utility>
#include <vector>

class QPainter;

namespace tivomer {

// The rounded panel in a theme's look. Paint it, then draw the child into childRect, clipped
// to clipPath. Works on any painter; the backdrop blur needs to see what lies behind: the
// image being painted on, or a backdrop image given in device pixels of the painter.
class GlassPanel final
{
public:
    double radius = 0;
    QMarginsF padding;
    std::optional<DeskTheme> theme; // none: the ambient theme of the place
    bool shadow = false;
    bool border = false;
    bool blur = false;

    static constexpr double kBackdropSigma = 24.0;

    const DeskTheme& themeFor(const DeskTheme& ambient) const { return theme ? *theme : ambient; }
    // radius on a glass theme, 0.6 × radius on a solid one.
    double cornerRadius(const DeskTheme& ambient) const;
    QPainterPath clipPath(const QRectF& box, const DeskTheme& ambient) const;
    QRectF childRect(const QRectF& box) const { return box.marginsRemoved(padding); }

    struct Shadow
    {
        QColor color;
        QPointF offset;
        double blurRadius = 0;
        double spread = 0;
    };
    Shadow shadowOf(const DeskTheme& ambient) const;

    // The top colour of the glass gradient (stops 0 and 0.35), or the plain fill when solid.
    QColor topFill(const DeskTheme& ambient) const;

    void paint(QPainter& painter, const QRectF& box, const DeskTheme& ambient = DeskTheme::planner(),
               const QImage* backdrop = nullptr) const;
};

// The last few blurred shadows of an owner that paints the same boxes again and again (a label
// shown on screen and then in a desktop-layer picture): a hit costs a copy instead of a blur.
class BoxShadowCache final
{
public:
    static constexpr int kCapacity = 4;

private:
    friend void paintBoxShadow(QPainter&, const QRectF&, double, const GlassPanel::Shadow&, BoxShadowCache*);
    struct Key
    {
        QSizeF shape;
        double radius = 0;
        double sigma = 0;
        double scale = 0;
        QRgba64 color;
        bool operator==(const Key&) const = default;
    };
    std::vector<std::pair<Key, QImage>> _entries; // most recent last
};

// Paints a soft box shadow: the rounded rectangle grown by spread, moved by offset, blurred
// with the sigma that matches blurRadius. With a cache, a shadow of the same shape, colour and
// scale is blurred once.
void paintBoxShadow(QPainter& painter, const QRectF& box, double radius, const GlassPanel::Shadow& shadow,
                    BoxShadowCache* cache = nullptr);

// Sigma of a blur radius, as the toolkit's box shadows convert it.
double blurSigmaOf(double blurRadius);

} // namespace tivomer
