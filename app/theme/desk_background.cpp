#include "app/theme/desk_background.h"

#include "app/theme/image_blur.h"

#include <QPainter>

#include <algorithm>
#include <cmath>

namespace tivomer {

void DeskBackground::paint(QPainter& painter, const QRectF& box) const
{
    painter.fillRect(box, _theme.background());
    const QList<QColor>& blobs = _theme.blobs();
    if (blobs.isEmpty() || box.isEmpty())
        return;

    const double shortest = std::min(box.width(), box.height());
    QList<QRectF> circles;
    QRectF bounds = box;
    for (qsizetype i = 0; i < std::min<qsizetype>(blobs.size(), kBlobPlaces.size()); ++i) {
        const BlobPlace& at = kBlobPlaces[static_cast<size_t>(i)];
        const double d = shortest * at.d;
        const QRectF c(box.left() + box.width() * at.x, box.top() + box.height() * at.y, d, d);
        circles << c;
        bounds = bounds.united(c);
    }
    const double sigma = 0.16 * shortest;
    const double margin = std::ceil(3 * sigma);
    const QRectF layerRect = bounds.adjusted(-margin, -margin, margin, margin);
    const QTransform t = painter.deviceTransform();
    const double s = std::max(1e-6, std::hypot(t.m11(), t.m12()));
    // The blur does not need full resolution; a quarter keeps the big sigma cheap.
    const double scale = s / 4.0;
    QImage layer(std::max(1, static_cast<int>(std::ceil(layerRect.width() * scale))),
                 std::max(1, static_cast<int>(std::ceil(layerRect.height() * scale))), QImage::Format_ARGB32_Premultiplied);
    layer.fill(Qt::transparent);
    {
        QPainter lp(&layer);
        lp.setRenderHint(QPainter::Antialiasing);
        lp.scale(scale, scale);
        lp.translate(-layerRect.topLeft());
        lp.setPen(Qt::NoPen);
        for (qsizetype i = 0; i < circles.size(); ++i) {
            lp.setBrush(blobs.at(i));
            lp.drawEllipse(circles.at(i));
        }
    }
    QImage blurred = gaussianBlur(layer, sigma * scale);
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(layerRect, blurred);
    painter.restore();
}

} // namespace tivomer
