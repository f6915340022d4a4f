#include "app/theme/notice_tag.h"

#include "app/i18n/tr.h"
#include "app/models/entry.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

namespace tivomer {

QString NoticeTag::text() const
{
    return tr(QStringLiteral("공지"));
}

QFont NoticeTag::font(const QPaintDevice* device) const
{
    return deskFont(_fontSize, QFont::Bold, device);
}

NoticeTag::Geometry NoticeTag::layout(QPointF topLeft, const QPaintDevice* device) const
{
    const QFontMetricsF fm(font(device), device);
    const double textWidth = fm.horizontalAdvance(text());
    const double lineHeight = kLineHeight * _fontSize;
    const double inset = kBorderWidth + kVerticalPadding;
    const QRectF box(topLeft, QSizeF(textWidth + 2 * (kBorderWidth + horizontalPadding()), lineHeight + 2 * inset));
    const QRectF textBox(topLeft.x() + kBorderWidth + horizontalPadding(), topLeft.y() + inset, textWidth, lineHeight);
    // The extra leading of the line height is shared in proportion to ascent and descent.
    const double ascent = fm.ascent();
    const double descent = fm.descent();
    const double baseline = textBox.top() + (ascent + descent > 0 ? lineHeight * ascent / (ascent + descent) : 0);
    return {box, textBox, baseline, box.width() + kSpaceAfter};
}

NoticeTag::Geometry NoticeTag::paint(QPainter& painter, QPointF topLeft, const DeskTheme& theme) const
{
    const Geometry g = layout(topLeft, painter.device());
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    const QColor accent = theme.accent();
    QPainterPath path;
    const QRectF inner = g.box.adjusted(kBorderWidth / 2, kBorderWidth / 2, -kBorderWidth / 2, -kBorderWidth / 2);
    path.addRoundedRect(inner, kCornerRadius - kBorderWidth / 2, kCornerRadius - kBorderWidth / 2);
    painter.setPen(QPen(accent, kBorderWidth));
    painter.setBrush(withOpacity(accent, accent.alphaF() * kFillOpacity));
    painter.drawPath(path);
    painter.setFont(font(painter.device()));
    painter.setPen(accent);
    painter.drawText(QPointF(g.textBox.left(), g.baseline), text());
    painter.restore();
    return g;
}

int entryTitleWeightOfFlags(int flags, int normal)
{
    int weight = normal;
    switch (Entry::weightOf(flags)) {
    case 0:
        weight = 200;
        break;
    case 1:
        weight = 300;
        break;
    case 2:
        weight = normal;
        break;
    case 3:
        weight = 800;
        break;
    default:
        weight = 900;
        break;
    }
    if ((flags & flagNotice) && weight < 800)
        weight = 800;
    return weight;
}

int entryTitleWeight(const Entry& entry, int normal)
{
    return entryTitleWeightOfFlags(entry.flags(), normal);
}

} // namespace tivomer
