#pragma once

#include "host/desktop_features.h"

#include <QList>
#include <QPoint>
#include <QRect>
#include <QSize>

namespace tivomer {

// The pinned window's geometry rules, in device pixels of the screen, shared by every platform's
// desktop features. Rectangles here are QRects (inclusive right and bottom, as Qt keeps them).

// Whether the screen point falls on what takes input while pinned: the header band, or the mouse
// area the application named. window is the window's rectangle, client its client origin.
bool isInteractiveArea(QPoint point, const QRect& window, QPoint client, double scale, double headerHeight,
                       const HostRect& mouseArea);

// The header band and the mouse area in window coordinates, as the hit region takes them; an empty
// mouse rectangle when there is no area.
struct HitRegion
{
    QRect header;
    QRect mouse;
    bool operator==(const HitRegion&) const = default;
};
HitRegion hitRegion(QPoint clientOffset, int clientWidth, double scale, double headerHeight, const HostRect& mouseArea);

// The window moved inside the work area, no larger than it; gaps of up to the snap distance to an
// edge are closed by stretching toward that edge. The same rectangle when nothing needs to change.
QRect keptInWorkArea(const QRect& window, const QRect& work, double scale);

// The panel's top-left corner for a frame of that size in a corner of the work area: bit 0 set is the
// right side, a corner above 1 the bottom.
QPoint panelOrigin(const QRect& work, QSize frame, int corner, double scale);

// Which day cell a point (logical pixels of the client area) is on. cells are x, y, w, h groups;
// a trailing incomplete group is ignored. A point between cells but inside their bounding box is on
// a gap, which keeps the current highlight.
struct CellHit
{
    enum class Kind { Cell, Gap, Outside };
    Kind kind = Kind::Outside;
    int index = -1;
};
CellHit hitCell(const QList<double>& cells, QPointF point);

// A cell's rectangle in device pixels relative to the client origin, rounded as the layers draw it.
QRect cellDeviceRect(const QList<double>& cells, int index, double scale);

} // namespace tivomer
