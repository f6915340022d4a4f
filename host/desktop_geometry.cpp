#include "host/desktop_geometry.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tivomer {

namespace {

// Truncates as a C cast does, defined for every double.
int truncated(double value)
{
    if (std::isnan(value))
        return 0;
    constexpr double lo = std::numeric_limits<int>::min();
    constexpr double hi = std::numeric_limits<int>::max();
    return int(std::trunc(std::clamp(value, lo, hi)));
}

int rounded(double value)
{
    return truncated(value + 0.5);
}

} // namespace

bool isInteractiveArea(QPoint point, const QRect& window, QPoint client, double scale, double headerHeight,
                       const HostRect& mouseArea)
{
    if (!window.contains(point))
        return false;
    if (point.y() < window.top() + truncated(scale * headerHeight))
        return true;
    if (mouseArea.isEmpty())
        return false;
    const int left = client.x() + truncated(mouseArea.left * scale);
    const int top = client.y() + truncated(mouseArea.top * scale);
    const int right = client.x() + truncated(mouseArea.right * scale);
    const int bottom = client.y() + truncated(mouseArea.bottom * scale);
    if (right <= left || bottom <= top)
        return false;
    return point.x() >= left && point.x() < right && point.y() >= top && point.y() < bottom;
}

HitRegion hitRegion(QPoint offset, int clientWidth, double scale, double headerHeight, const HostRect& mouseArea)
{
    HitRegion region;
    region.header = QRect(QPoint(offset.x(), offset.y()),
                          QPoint(offset.x() + clientWidth - 1, offset.y() + truncated(scale * headerHeight) - 1));
    if (!mouseArea.isEmpty())
        region.mouse = QRect(QPoint(offset.x() + truncated(mouseArea.left * scale), offset.y() + truncated(mouseArea.top * scale)),
                             QPoint(offset.x() + truncated(mouseArea.right * scale) - 1,
                                    offset.y() + truncated(mouseArea.bottom * scale) - 1));
    return region;
}

QRect keptInWorkArea(const QRect& window, const QRect& work, double scale)
{
    // Exclusive edges from here on.
    const int workRight = work.left() + work.width();
    const int workBottom = work.top() + work.height();
    int w = std::min(work.width(), window.width());
    int h = std::min(work.height(), window.height());
    int x = window.left();
    int y = window.top();
    if (x + w > workRight)
        x = workRight - w;
    x = std::max(x, work.left());
    if (y + h > workBottom)
        y = workBottom - h;
    y = std::max(y, work.top());

    const int snap = truncated(scale * 24);
    if (x - work.left() > 0 && x - work.left() <= snap) {
        w += x - work.left();
        x = work.left();
    }
    if (y - work.top() > 0 && y - work.top() <= snap) {
        h += y - work.top();
        y = work.top();
    }
    if (workRight - (x + w) > 0 && workRight - (x + w) <= snap)
        w = workRight - x;
    if (workBottom - (y + h) > 0 && workBottom - (y + h) <= snap)
        h = workBottom - y;
    return QRect(x, y, w, h);
}

QPoint panelOrigin(const QRect& work, QSize frame, int corner, double scale)
{
    const int m = truncated(scale * 24);
    const int workRight = work.left() + work.width();
    const int workBottom = work.top() + work.height();
    const int x = (corner & 1) ? workRight - frame.width() - m : work.left() + m;
    const int y = corner > 1 ? workBottom - frame.height() - m : work.top() + m;
    return {x, y};
}

CellHit hitCell(const QList<double>& cells, QPointF p)
{
    const qsizetype groups = cells.size() / 4;
    double minX = std::numeric_limits<double>::infinity(), minY = minX;
    double maxX = -minX, maxY = -minX;
    for (qsizetype i = 0; i < groups; ++i) {
        const double x = cells[i * 4], y = cells[i * 4 + 1], w = cells[i * 4 + 2], h = cells[i * 4 + 3];
        if (x <= p.x() && p.x() < x + w && y <= p.y() && p.y() < y + h)
            return {CellHit::Kind::Cell, int(i)};
        minX = std::min(minX, x);
        minY = std::min(minY, y);
        maxX = std::max(maxX, x + w);
        maxY = std::max(maxY, y + h);
    }
    if (groups > 0 && minX <= p.x() && p.x() < maxX && minY <= p.y() && p.y() < maxY)
        return {CellHit::Kind::Gap, -1};
    return {};
}

QRect cellDeviceRect(const QList<double>& cells, int index, double scale)
{
    if (index < 0 || qsizetype(index) * 4 + 3 >= cells.size())
        return {};
    const qsizetype i = qsizetype(index) * 4;
    return QRect(rounded(scale * cells[i]), rounded(scale * cells[i + 1]), rounded(scale * cells[i + 2]),
                 rounded(scale * cells[i + 3]));
}

} // namespace tivomer
