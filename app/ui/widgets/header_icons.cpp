/*
 * Draws each icon as vector strokes in a common 24-unit square. paintHeaderIcon maps that square
 * onto the middle of the caller's box, sets up a round pen in the given colour and runs the case
 * for the icon; the cloud icons share one outline and add their own mark. The painter is saved
 * first and restored last, so the scale, pen and brush set in between do not reach the caller.
 */
#include "app/ui/widgets/header_icons.h"

#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace tivomer {

namespace {

// A cloud outline in a 24-unit box.
QPainterPath cloud()
{
    // Runs from the bottom left over the top to the bottom right; closing the path draws the flat
    // base at y 18.
    QPainterPath p;
    p.moveTo(7, 18);
    p.cubicTo(3.5, 18, 2.5, 14.5, 4.5, 12.5);
    p.cubicTo(5, 9, 8.5, 8, 10, 9);
    p.cubicTo(11.5, 5.5, 17.5, 5.5, 18, 10.5);
    p.cubicTo(21.5, 11, 22, 18, 17.5, 18);
    p.closeSubpath();
    return p;
}

} // namespace

void paintHeaderIcon(QPainter& painter, HeaderIcon icon, const QRectF& box, const QColor& color)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // Every icon is drawn in a 24 × 24 box scaled to the given one.
    const double k = std::min(box.width(), box.height()) / 24.0;
    // Puts the point (12, 12) on the box's centre: a 48 × 24 box at the origin gives k = 1 and a
    // shift of (12, 0). The shift has to come before the scale, or it would be multiplied by k as
    // well.
    painter.translate(box.center().x() - 12 * k, box.center().y() - 12 * k);
    painter.scale(k, k);
    // The width is in icon units and scales along: 2 units are 1 pixel in a 12-pixel box.
    QPen pen(color, 2.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    switch (icon) {
    case HeaderIcon::chevronLeft:
        painter.drawPolyline(QPolygonF({{15, 5}, {8, 12}, {15, 19}}));
        break;
    case HeaderIcon::chevronRight:
        painter.drawPolyline(QPolygonF({{9, 5}, {16, 12}, {9, 19}}));
        break;
    case HeaderIcon::monthGrid:
        painter.drawRoundedRect(QRectF(3.5, 4.5, 17, 16), 2.5, 2.5);
        painter.drawLine(QPointF(3.5, 9), QPointF(20.5, 9));
        for (double x : {9.2, 14.8})
            painter.drawLine(QPointF(x, 9), QPointF(x, 20.5));
        painter.drawLine(QPointF(3.5, 14.7), QPointF(20.5, 14.7));
        break;
    case HeaderIcon::singleDay:
        painter.drawRoundedRect(QRectF(4.5, 4.5, 15, 16), 2.5, 2.5);
        painter.drawLine(QPointF(4.5, 9), QPointF(19.5, 9));
        painter.drawLine(QPointF(8.5, 2.5), QPointF(8.5, 5.5));
        painter.drawLine(QPointF(15.5, 2.5), QPointF(15.5, 5.5));
        // Set only after the frame is drawn, so the small mark is solid and the frame stays
        // hollow.
        painter.setBrush(color);
        painter.drawRoundedRect(QRectF(9.5, 12.5, 5, 4.5), 1, 1);
        break;
    case HeaderIcon::undo: {
        QPainterPath p;
        p.moveTo(9, 14);
        p.lineTo(4, 9);
        p.lineTo(9, 4);
        painter.drawPath(p);
        QPainterPath arc;
        arc.moveTo(4, 9);
        arc.lineTo(14, 9);
        arc.cubicTo(22, 9, 22, 20, 14, 20);
        arc.lineTo(8, 20);
        painter.drawPath(arc);
        break;
    }
    case HeaderIcon::cloudCheck:
        painter.drawPath(cloud());
        painter.drawPolyline(QPolygonF({{9, 13.5}, {11.5, 16}, {15.5, 11.5}}));
        break;
    case HeaderIcon::cloudSync:
        painter.drawPath(cloud());
        // Qt counts arc angles in sixteenths of a degree, counterclockwise from three o'clock:
        // this one runs from 30° to 270° and leaves the lower right open.
        painter.drawArc(QRectF(9, 10.5, 6.5, 6.5), 30 * 16, 240 * 16);
        painter.drawLine(QPointF(15.3, 10.3), QPointF(15.1, 12.6));
        break;
    case HeaderIcon::cloudOff:
        painter.drawPath(cloud());
        painter.drawLine(QPointF(3, 3), QPointF(21, 21));
        break;
    case HeaderIcon::check:
        painter.drawPolyline(QPolygonF({{5, 12.5}, {10, 17.5}, {19, 7}}));
        break;
    case HeaderIcon::list:
        for (double y : {6.0, 12.0, 18.0}) {
            // With a round cap, a point comes out as a dot as wide as the pen.
            painter.drawPoint(QPointF(4.5, y));
            painter.drawLine(QPointF(8.5, y), QPointF(20, y));
        }
        break;
    case HeaderIcon::search:
        painter.drawEllipse(QRectF(4, 4, 12, 12));
        painter.drawLine(QPointF(14.5, 14.5), QPointF(20, 20));
        break;
    case HeaderIcon::account:
        painter.drawEllipse(QRectF(8, 4, 8, 8));
        painter.drawArc(QRectF(4.5, 14, 15, 12), 20 * 16, 140 * 16);
        break;
    case HeaderIcon::accountFilled: {
        painter.setBrush(color);
        painter.drawEllipse(QRectF(8, 4, 8, 8));
        QPainterPath body;
        body.moveTo(4.5, 20);
        // The arc begins at (4.5, 20), where the path already stands, and the negative sweep takes
        // it over the top; closing adds the straight base.
        body.arcTo(QRectF(4.5, 14, 15, 12), 180, -180);
        body.closeSubpath();
        painter.drawPath(body);
        painter.setBrush(Qt::NoBrush);
        break;
    }
    case HeaderIcon::gear: {
        painter.drawEllipse(QRectF(9, 9, 6, 6));
        QPainterPath teeth;
        const int n = 8;
        for (int i = 0; i < 2 * n; ++i) {
            // Sixteen steps of 22.5° alternate between tooth tips at radius 9.5 and valleys at
            // 7.2. Each flat reaches about 8.7° to either side of its angle, so some 5.2° are left
            // for the slanted flank to the next one.
            const double a = M_PI * i / n;
            const double r = (i % 2 == 0) ? 9.5 : 7.2;
            const double a0 = a - M_PI / (2.6 * n);
            const double a1 = a + M_PI / (2.6 * n);
            const QPointF p0(12 + r * std::cos(a0), 12 + r * std::sin(a0));
            const QPointF p1(12 + r * std::cos(a1), 12 + r * std::sin(a1));
            if (i == 0)
                teeth.moveTo(p0);
            else
                teeth.lineTo(p0);
            teeth.lineTo(p1);
        }
        teeth.closeSubpath();
        pen.setWidthF(1.8);
        // The painter holds its own copy of the pen, so the new width counts only once it is set
        // again.
        painter.setPen(pen);
        painter.drawPath(teeth);
        break;
    }
    }
    painter.restore();
}

} // namespace tivomer
