#include "app/theme/desk_common.h"

#include "app/models/entry.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

namespace tivomer {

QString fmtClock(const QDateTime& time, const QTimeZone& zone)
{
    const QTime local = time.toTimeZone(zone).time();
    return formatMinute(local.hour() * 60 + local.minute());
}

QString fmtClock(const UtcInstant& time, const QTimeZone& zone)
{
    return fmtClock(time.toDateTime(), zone);
}

QColor DeskFieldDecoration::borderColor(DeskFieldState state) const
{
    switch (state) {
    case DeskFieldState::enabled:
        return enabledBorder;
    case DeskFieldState::hovered:
        return hoveredBorder;
    case DeskFieldState::focused:
        return focusedBorder;
    case DeskFieldState::disabled:
        return disabledBorder;
    case DeskFieldState::error:
        return errorBorder;
    }
    return enabledBorder;
}

double DeskFieldDecoration::borderWidth(DeskFieldState state) const
{
    return state == DeskFieldState::focused ? 2.0 : 1.0;
}

DeskFieldDecoration deskField(const DeskTheme& theme, const QString& hint)
{
    // The outline follows the states of the toolkit's outlined fields, over the theme's scheme.
    const DeskColorScheme scheme = theme.toThemeData().colorScheme;
    DeskFieldDecoration d;
    d.hint = hint;
    d.hintColor = withOpacity(theme.subtext(), theme.subtext().alphaF() * 0.7);
    d.enabledBorder = scheme.outline;
    d.hoveredBorder = scheme.onSurface;
    d.focusedBorder = scheme.primary;
    d.disabledBorder = withOpacity(scheme.onSurface, 0.12);
    d.errorBorder = scheme.error;
    d.textColor = scheme.onSurface;
    return d;
}

void paintDeskField(QPainter& painter, const QRectF& box, const DeskFieldDecoration& d, DeskFieldState state,
                    const QString& text, const QFont& textFont)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    const double w = d.borderWidth(state);
    QPainterPath outline;
    outline.addRoundedRect(box.adjusted(w / 2, w / 2, -w / 2, -w / 2), d.cornerRadius, d.cornerRadius);
    painter.setPen(QPen(d.borderColor(state), w));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(outline);

    const QRectF content = box.marginsRemoved(d.contentPadding);
    const bool showHint = text.isEmpty();
    QFont font = showHint ? deskFont(d.hintPixelSize, QFont::Normal, painter.device()) : textFont;
    painter.setFont(font);
    QColor color = showHint ? d.hintColor : d.textColor;
    if (state == DeskFieldState::disabled)
        color = withOpacity(color, color.alphaF() * 0.38);
    painter.setPen(color);
    const QFontMetricsF fm(font, painter.device());
    const QString shown = fm.elidedText(showHint ? d.hint : text, Qt::ElideRight, content.width());
    painter.setClipRect(content.adjusted(0, -d.contentPadding.top(), 0, d.contentPadding.bottom()));
    painter.drawText(content, Qt::AlignLeft | Qt::AlignVCenter, shown);
    painter.restore();
}

} // namespace tivomer
