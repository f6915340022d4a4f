#pragma once

#include "app/theme/desk_theme.h"

#include <QFont>
#include <QPointF>
#include <QRectF>
#include <QString>

class QPainter;
class QPaintDevice;

namespace tivomer {

class Entry;

// The small "공지" tag in front of a notice: accent text in a tinted, outlined box.
class NoticeTag final
{
public:
    explicit NoticeTag(double fontSize) : _fontSize(fontSize) {}

    static constexpr double kBorderWidth = 1.0;
    static constexpr double kCornerRadius = 3.5;
    static constexpr double kVerticalPadding = 0.5;
    static constexpr double kSpaceAfter = 4.0;
    static constexpr double kLineHeight = 1.2;
    static constexpr double kFillOpacity = 0.12;

    double fontSize() const { return _fontSize; }
    double horizontalPadding() const { return 0.42 * _fontSize; }
    QString text() const;
    QFont font(const QPaintDevice* device = nullptr) const;

    struct Geometry
    {
        QRectF box;      // the outlined box
        QRectF textBox;  // the line box of the text, line height 1.2
        double baseline; // y of the text's baseline
        double advance;  // from the tag's left edge to where the next part starts
    };
    Geometry layout(QPointF topLeft, const QPaintDevice* device = nullptr) const;

    // Draws the tag with the theme's accent; returns its geometry.
    Geometry paint(QPainter& painter, QPointF topLeft, const DeskTheme& theme) const;

private:
    double _fontSize;
};

// Font weight of an entry's title (100..900): its stored weight mapped to w200, w300, normal,
// w800 or w900; a notice is at least w800.
int entryTitleWeight(const Entry& entry, int normal = QFont::Normal);
int entryTitleWeightOfFlags(int flags, int normal = QFont::Normal);

} // namespace tivomer
