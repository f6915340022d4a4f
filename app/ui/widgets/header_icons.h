#pragma once

#include <QColor>
#include <QRectF>

class QPainter;

namespace tivomer {

// The line icons of the header and the day panel, drawn as paths so they stay sharp at every
// scale of the screen.
enum class HeaderIcon {
    chevronLeft,
    chevronRight,
    monthGrid,
    singleDay,
    undo,
    cloudCheck,
    cloudSync,
    cloudOff,
    check,
    list,
    search,
    account,
    accountFilled, // signed in
    gear,
};

void paintHeaderIcon(QPainter& painter, HeaderIcon icon, const QRectF& box, const QColor& color);

} // namespace tivomer
