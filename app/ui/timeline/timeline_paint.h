#pragma once

#include "app/models/entry.h"
#include "app/theme/desk_theme.h"

#include <QColor>
#include <QPointF>
#include <QRectF>

class QPainter;
class QPaintDevice;

// How the day timeline draws an entry: the block in the grid, the chip in the header, and the
// time a drag would give.
namespace tivomer::timeline {

QColor alpha(QColor c, double a);

// A timed entry's block: m is the drawn length in minutes, h the hour height.
void paintBlock(QPainter& p, const DeskTheme& theme, const Entry& e, const QRectF& r, int m, double h,
                bool resizing);

void paintChip(QPainter& p, const DeskTheme& theme, const Entry& e, const QRectF& r);
double chipHeight(const QPaintDevice* device);
double chipNaturalWidth(const Entry& e, const QPaintDevice* device);

// The pill with the time a drag would give: minutes long from the hovered minute.
void paintDragTime(QPainter& p, QPointF topRight, int minutes, const QColor& background,
                   const QColor& foreground);

} // namespace tivomer::timeline
