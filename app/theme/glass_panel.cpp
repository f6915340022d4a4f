#include "app/theme/glass_panel.h"

#include "app/theme/image_blur.h"

#include <QLinearGradient>
#include <QPaintDevice>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace tivomer {

namespace {

// Logical-to-device scale of the painter (device pixel ratio and world scale).
double deviceScale(const QPainter& painter)
{
    const QTransform t = painter.deviceTransform();
    const double s = std::hypot(t.m11(), t.m12());
    return s > 0 ? s : 1.0;
}

QPainterPath roundedPath(const QRectF& rect, double r)
{
    QPainterPath path;
    r = std::max(0.0, std::min(r, std::min(rect.width(), rect.height()) / 2));
    path.addRoundedRect(rect, r, r);
    return path;
}

} // namespace

double blurSigmaOf(double blurRadius)
{
    return blurRadius > 0 ? blurRadius * 0.57735 + 0.5 : 0.0;
}

void paintBoxShadow(QPainter& painter, const QRectF& box, double radius, const GlassPanel::Shadow& shadow,
                    BoxShadowCache* cache)
{
    if (shadow.color.alpha() == 0)
        return;
    const QRectF shape = box.adjusted(-shadow.spread, -shadow.spread, shadow.spread, shadow.spread)
                             .translated(shadow.offset);
    if (shape.isEmpty())
        return;
    const double r = std::max(0.0, radius + shadow.spread);
    const double sigma = blurSigmaOf(shadow.blurRadius);
    const double margin = std::ceil(3 * sigma) + 1;
    const QRectF layerRect = shape.adjusted(-margin, -margin, margin, margin);
    const double s = deviceScale(painter);
    // The picture depends on the shape's size, not its place: it is drawn where the shape lies.
    const BoxShadowCache::Key key{shape.size(), r, sigma, s, shadow.color.rgba64()};
    if (cache) {
        auto& entries = cache->_entries;
        const auto hit = std::find_if(entries.begin(), entries.end(), [&](const auto& e) { return e.first == key; });
        if (hit != entries.end()) {
            std::rotate(hit, hit + 1, entries.end());
            painter.drawImage(layerRect.topLeft(), entries.back().second);
            return;
        }
    }
    QImage layer(static_cast<int>(std::ceil(layerRect.width() * s)), static_cast<int>(std::ceil(layerRect.height() * s)),
                 QImage::Format_ARGB32_Premultiplied);
    layer.fill(Qt::transparent);
    {
        QPainter lp(&layer);
        lp.setRenderHint(QPainter::Antialiasing);
        lp.scale(s, s);
        lp.translate(QPointF(margin, margin));
        lp.fillPath(roundedPath(QRectF(QPointF(0, 0), shape.size()), r), shadow.color);
    }
    QImage blurred = gaussianBlur(layer, sigma * s);
    blurred.setDevicePixelRatio(s);
    painter.drawImage(layerRect.topLeft(), blurred);
    if (cache) {
        auto& entries = cache->_entries;
        if (entries.size() >= size_t(BoxShadowCache::kCapacity))
            entries.erase(entries.begin());
        entries.emplace_back(key, std::move(blurred));
    }
}

double GlassPanel::cornerRadius(const DeskTheme& ambient) const
{
    return themeFor(ambient).glass() ? radius : radius * 0.6;
}

QPainterPath GlassPanel::clipPath(const QRectF& box, const DeskTheme& ambient) const
{
    return roundedPath(box, cornerRadius(ambient));
}

GlassPanel::Shadow GlassPanel::shadowOf(const DeskTheme& ambient) const
{
    const DeskTheme& t = themeFor(ambient);
    QColor c = t.shadow();
    c.setAlpha(static_cast<int>(std::lround(c.alpha() * 0.6)));
    if (t.glass())
        return {c, QPointF(0, 10), 24, -6};
    return {c, QPointF(0, 4), 12, 0};
}

QColor GlassPanel::topFill(const DeskTheme& ambient) const
{
    const DeskTheme& t = themeFor(ambient);
    if (!t.glass())
        return t.panel();
    return alphaBlend(t.surface(t.card(), t.isDark() ? 0.06 : 0.25), t.panel());
}

void GlassPanel::paint(QPainter& painter, const QRectF& box, const DeskTheme& ambient, const QImage* backdrop) const
{
    const DeskTheme& t = themeFor(ambient);
    const double r = cornerRadius(ambient);
    const QPainterPath path = roundedPath(box, r);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);

    if (shadow)
        paintBoxShadow(painter, box, r, shadowOf(ambient));

    if (blur && t.glass()) {
        const QImage* behind = backdrop;
        if (!behind && painter.device() && painter.device()->devType() == QInternal::Image)
            behind = static_cast<const QImage*>(painter.device());
        if (behind && !behind->isNull()) {
            const double s = deviceScale(painter);
            const QTransform toDevice = painter.deviceTransform();
            const QRect inDevice = toDevice.mapRect(box).toAlignedRect();
            const int margin = static_cast<int>(std::ceil(3 * kBackdropSigma * s));
            const QRect region =
                inDevice.adjusted(-margin, -margin, margin, margin).intersected(QRect(QPoint(0, 0), behind->size()));
            if (!region.isEmpty()) {
                QImage blurred = gaussianBlur(behind->copy(region), kBackdropSigma * s);
                blurred.setDevicePixelRatio(s);
                painter.save();
                painter.setClipPath(path, Qt::IntersectClip);
                // The blurred backdrop replaces what lay behind, as a backdrop filter does.
                painter.setCompositionMode(QPainter::CompositionMode_Source);
                painter.drawImage(toDevice.inverted().map(QPointF(region.topLeft())), blurred);
                painter.restore();
            }
        }
    }

    if (t.glass()) {
        QLinearGradient g(box.topLeft(), box.bottomLeft());
        g.setColorAt(0.0, topFill(ambient));
        g.setColorAt(0.35, t.panel());
        g.setColorAt(1.0, t.panel());
        painter.fillPath(path, g);
    } else {
        painter.fillPath(path, t.panel());
    }

    if (border) {
        // A 1 px side drawn inside the box, as the toolkit draws a border.
        QPen pen(t.line(), 1.0);
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(roundedPath(box.adjusted(0.5, 0.5, -0.5, -0.5), std::max(0.0, r - 0.5)));
    }
    painter.restore();
}

} // namespace tivomer
