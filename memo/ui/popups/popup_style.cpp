/*
 * Turns DIP measures into pixel fonts and widths, finds the screen area a popup may occupy, draws
 * the shared shapes and text, and sets the window flags popups need. The drawing helpers save and
 * restore the painter, so pen, font and render hints do not leak into the caller's later drawing.
 */
#include "memo/ui/popups/popup_style.h"

#include <QFontMetrics>
#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>

#include <cmath>
#include <limits>

namespace brimlote {

QFont PopupStyle::font(bool bold, double size) const
{
    QFont f = face.isEmpty() ? QGuiApplication::font() : QFont(face);
    // Qt rejects pixel sizes of zero or less, so tiny scales stop at 1. Size 11 at scale 1.5 gives
    // 17.
    f.setPixelSize(std::max(1, dip(size)));
    f.setWeight(bold ? QFont::Bold : QFont::Normal);
    f.setItalic(false);
    return f;
}

int PopupStyle::textWidth(const QString& text, bool bold, double size) const
{
    return QFontMetrics(font(bold, size)).horizontalAdvance(text);
}

QRgb PopupStyle::surface() const
{
    return blend(ink, paperBase(), 0.04);
}

// A point on no screen gets the screen with the smallest squared distance, and the first one wins
// a tie. Distance is measured to the full geometry, but the result is the available area, without
// taskbars or docks.
QRect workAreaNear(QPoint point)
{
    QScreen* best = QGuiApplication::screenAt(point);
    if (!best) {
        qint64 bestDistance = std::numeric_limits<qint64>::max();
        for (QScreen* s : QGuiApplication::screens()) {
            const QRect g = s->geometry();
            // Zero while the point lies within the screen's horizontal span. For a screen covering
            // 0 to 1919 by 0 to 1079, the point (1950, 1100) gives dx 31 and dy 21, so 1402.
            const qint64 dx = std::max({g.left() - point.x(), 0, point.x() - g.right()});
            const qint64 dy = std::max({g.top() - point.y(), 0, point.y() - g.bottom()});
            if (dx * dx + dy * dy < bestDistance) {
                bestDistance = dx * dx + dy * dy;
                best = s;
            }
        }
    }
    if (!best)
        best = QGuiApplication::primaryScreen();
    return best ? best->availableGeometry() : QRect(0, 0, 1024, 768);
}

namespace paint {

void roundRect(QPainter& p, const PopupStyle& s, QRectF r, QColor fill, QColor stroke, double radiusDip)
{
    const double radius = radiusDip * s.scale;
    p.save();
    p.setRenderHint(QPainter::Antialiasing, true);
    if (fill.alpha() > 0) {
        QPainterPath path;
        path.addRoundedRect(r, radius, radius);
        p.fillPath(path, fill);
    }
    if (stroke.alpha() > 0) {
        QPainterPath path;
        // A stroke is centred on its path; the half pixel inset keeps a 1 pixel line inside the
        // rectangle, where the widget's edge would otherwise cut off half of it.
        path.addRoundedRect(r.adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
        p.strokePath(path, QPen(stroke, s.scale));
    }
    p.restore();
}

void text(QPainter& p, const QRect& r, const QString& s, const QFont& f, QColor c, int flags, bool elide)
{
    p.save();
    p.setFont(f);
    p.setPen(c);
    // Plain text: an "&" is an ampersand, markup is characters.
    const QString shown = elide ? QFontMetrics(f).elidedText(s, Qt::ElideRight, r.width()) : s;
    p.drawText(r, flags, shown);
    p.restore();
}

void closeGlyph(QPainter& p, const PopupStyle& s, const QRect& box, QColor c, double sizeDip)
{
    // Half the side of the cross, which fills 80% of the nominal size: 10 DIP at scale 1.5 gives
    // 6, so each stroke spans 12 by 12 pixels.
    const double half = sizeDip * s.scale / 2.0 * 0.8;
    const QPointF m = QRectF(box).center();
    p.save();
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setPen(QPen(c, std::max(1.0, s.scale), Qt::SolidLine, Qt::RoundCap));
    p.drawLine(m + QPointF(-half, -half), m + QPointF(half, half));
    p.drawLine(m + QPointF(-half, half), m + QPointF(half, -half));
    p.restore();
}

void chevron(QPainter& p, const PopupStyle& s, const QRect& box, QColor c, double sizeDip, bool left)
{
    const double h = sizeDip * s.scale / 2.0 * 0.8;
    const double w = h / 2.0;
    const QPointF m = QRectF(box).center();
    const double dir = left ? -1.0 : 1.0;
    p.save();
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setPen(QPen(c, std::max(1.0, s.scale), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    // The middle point is the tip, and dir mirrors it. At 10 DIP and scale 1 the right-pointing
    // form runs through (-2, -4), (2, 0) and (-2, 4) around the centre.
    const QPointF pts[3] = {m + QPointF(-dir * w, -h), m + QPointF(dir * w, 0), m + QPointF(-dir * w, h)};
    p.drawPolyline(pts, 3);
    p.restore();
}

} // namespace paint

// Call this before showing the widget, because changing window flags hides it. With the opaque and
// no-background attributes set, Qt clears nothing beforehand, so the popup's paint event must
// cover its whole rectangle.
void preparePopup(QWidget* w, bool takesFocus)
{
    Qt::WindowFlags flags = Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint;
    if (!takesFocus)
        flags |= Qt::WindowDoesNotAcceptFocus;
    w->setWindowFlags(flags);
    w->setAttribute(Qt::WA_DeleteOnClose, true);
    w->setAttribute(Qt::WA_OpaquePaintEvent, true);
    w->setAttribute(Qt::WA_NoSystemBackground, true);
    if (!takesFocus)
        w->setAttribute(Qt::WA_ShowWithoutActivating, true);
}

} // namespace brimlote
