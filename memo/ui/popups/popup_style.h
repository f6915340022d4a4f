#pragma once

#include "memo/ui/theme.h"

#include <QColor>
#include <QFont>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QWidget>

#include <functional>
#include <type_traits>

class QPainter;

namespace brimlote {

// The colours and measures a popup is drawn with, handed in by whoever owns the theme and the
// display scale, so the popups depend on neither.
struct PopupStyle
{
    bool dark = true;
    QRgb ink = 0xFFE8EBF0;
    QRgb sub = 0xFF8F98A5;
    QRgb accent = 0xFFA9B8D0;
    QRgb onAccent = 0xFF14171C;
    double scale = 1.0;   // device pixels per DIP
    QString face;         // the text face; empty: the application's default

    // Each DIP constant becomes pixels by itself, rounded half up.
    int dip(double v) const { return int(v * scale + 0.5); }
    QFont font(bool bold, double size) const;
    int textWidth(const QString& text, bool bold, double size) const;
    QRgb paperBase() const { return brimlote::paperBase(dark); }
    // Ink mixed into the paper base at 0.04.
    QRgb surface() const;
};

static_assert(std::is_same_v<QRgb, Argb>, "the popups mix colours with the theme's own blend");

// The colour with its alpha replaced, as a QColor (blend and the Argb form come with the theme).
inline QColor withAlpha(QRgb c, int alpha)
{
    return QColor::fromRgba(withAlpha(Argb(c), unsigned(alpha)));
}

// The available area of the screen nearest to a point, in global coordinates.
QRect workAreaNear(QPoint point);
// min(v, hi) then max(v, lo): a box larger than the area keeps its top-left inside.
inline int clampInto(int v, int lo, int hi) { return std::max(std::min(v, hi), lo); }

// What a popup needs of the memo window that opens it.
struct MemoRef
{
    QPointer<QWidget> window; // the memo window; popups are its children and anchor to it
    QString id;               // the memo
    std::function<void()> flush; // saves pending typing; may be empty
};

namespace paint {
void roundRect(QPainter& p, const PopupStyle& s, QRectF r, QColor fill, QColor stroke, double radiusDip);
void text(QPainter& p, const QRect& r, const QString& s, const QFont& f, QColor c, int flags, bool elide = false);
// Stand-ins for the icon font's glyphs, drawn as strokes in the box.
void closeGlyph(QPainter& p, const PopupStyle& s, const QRect& box, QColor c, double sizeDip);
void chevron(QPainter& p, const PopupStyle& s, const QRect& box, QColor c, double sizeDip, bool left);
} // namespace paint

// Popups are frameless tool windows above everything else; a background-erase never happens.
void preparePopup(QWidget* w, bool takesFocus);

} // namespace brimlote
