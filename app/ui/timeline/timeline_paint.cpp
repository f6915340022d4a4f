/*
 * Paints a day timeline's entries: blocks in the hour grid, chips sized to their text, and the
 * pill that follows a drag. Blocks and chips both start from the same tinted box with a colour
 * stripe and then clip their text to the given rectangle. A block picks its content from its pixel
 * height and width, while a chip is always one line. The pill takes its start minute from
 * DayTimelineShared and draws nothing without one. Fonts and metrics are taken for the painter's
 * device, so measured and drawn text agree.
 */
#include "app/ui/timeline/timeline_paint.h"

#include "app/i18n/formatters.h"
#include "app/theme/notice_tag.h"
#include "app/ui/timeline/timeline_layout.h"
#include "app/ui/timeline/timeline_shared.h"

#include <QList>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>
#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace tivomer::timeline {

namespace {

// Lines of text wrapped into a width, the last one cut with an ellipsis; returns the height used.
double drawLines(QPainter& p, const QFont& font, const QColor& color, const QString& text, QPointF topLeft,
                 double width, int maxLines, double lineHeight, double firstIndent = 0)
{
    // A zero return means nothing was drawn, so a caller adding up heights leaves no gap for an
    // empty text.
    if (text.isEmpty() || maxLines < 1 || width <= 0)
        return 0;
    const QFontMetricsF fm(font, p.device());
    QString flat = text;
    if (maxLines == 1)
        flat.replace(u'\n', u' ');
    QTextLayout layout(flat, font, p.device());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    struct Line
    {
        int start;
        int length;
    };
    QList<Line> lines;
    while (lines.size() < maxLines) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        // Only the first line gives up room for the indent; the floor of 1 keeps the width
        // positive when the indent is wider than the block.
        line.setLineWidth(std::max(1.0, width - (lines.isEmpty() ? firstIndent : 0)));
        lines.append({line.textStart(), line.textLength()});
    }
    layout.endLayout();
    p.setFont(font);
    p.setPen(color);
    // Spare line height is split evenly above and below the glyphs; it goes negative when
    // lineHeight is tighter than the font.
    const double leading = (lineHeight - fm.height()) / 2;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const bool last = i == lines.size() - 1;
        const double indent = i == 0 ? firstIndent : 0;
        // The last line takes all the remaining text, not just its wrapped part, so that
        // elidedText has an overflow to cut and shows the ellipsis. Text that fits comes back
        // unchanged.
        QString part = last ? flat.mid(lines[i].start) : flat.mid(lines[i].start, lines[i].length);
        part.replace(u'\n', u' ');
        part = fm.elidedText(last ? part : part.trimmed(), Qt::ElideRight, width - indent);
        const double baseline = topLeft.y() + i * lineHeight + leading + fm.ascent();
        p.drawText(QPointF(topLeft.x() + indent, baseline), part);
    }
    return lines.size() * lineHeight;
}

void paintEntryBox(QPainter& p, const DeskTheme& theme, const Entry& e, const QRectF& r)
{
    const QColor c = theme.paletteColor(e.color());
    QPainterPath path;
    path.addRoundedRect(r, 5, 5);
    p.fillPath(path, alpha(c, theme.isDark() ? 0.35 : 0.22));
    // The clip makes the square 3-pixel stripe follow the box's rounded left corners; restore
    // lifts it before the caller draws text.
    p.save();
    p.setClipPath(path);
    p.fillRect(QRectF(r.left(), r.top(), 3, r.height()), c);
    p.restore();
}

QFont titleFont(double size, int weight, bool done, const QPaintDevice* device)
{
    QFont f = deskFont(size, weight, device);
    f.setStrikeOut(done);
    return f;
}

// Measuring and painting a chip both go through this text and chipFont, so the natural width
// includes the checkbox mark and its space.
QString chipText(const Entry& e)
{
    QString text;
    if (e.flags() & flagChecklist)
        text = (e.flags() & flagDone ? u"☑"_s : u"☐"_s) + u" "_s;
    return text + e.shownTitle();
}

QFont chipFont(const Entry& e, const QPaintDevice* device)
{
    return titleFont(12, entryTitleWeight(e, QFont::DemiBold), e.flags() & flagDone, device);
}

// The 3-pixel colour stripe of the box and the gap before the text.
constexpr double kChipLeft = 3 + 8;
constexpr double kChipRight = 2 + 6; // the inset and the gap after the text
constexpr double kChipVertical = 3;

} // namespace

// Replaces the colour's own alpha rather than multiplying it; values outside 0 to 1 are clamped.
QColor alpha(QColor c, double a)
{
    c.setAlphaF(float(std::clamp(a, 0.0, 1.0)));
    return c;
}

void paintBlock(QPainter& p, const DeskTheme& theme, const Entry& e, const QRectF& r, int m, double h,
                bool resizing)
{
    paintEntryBox(p, theme, e, r);
    const QRectF inner = r.adjusted(3 + 6, 3, -4, -3);
    const double w = inner.width();
    // The drawn height in pixels comes from m, not from r: 45 minutes at an hour height of 48 give
    // 36, below the 42 a separate detail line needs, while 60 minutes give 48.
    const double d = m / 60.0 * h;
    const bool narrow = w < 90;
    const bool tall = d >= 42;
    const QString time = blockTimeText(e, m, resizing);
    const QString title = e.shownTitle();
    QStringList metaParts;
    for (const QString& part : {time, e.place()})
        if (!part.isEmpty())
            metaParts << part;
    // The memo becomes body text only under an entry that has a title of its own.
    const QString body = e.title().isEmpty() ? QString() : e.memo().trimmed();

    // drawLines leaves its font and pen on the painter, so the save covers them as well as the
    // clip. The clip also cuts the one line a narrow block gets even when it is too short: 15
    // minutes at 48 are just 12 pixels.
    p.save();
    p.setClipRect(r);
    const double size = narrow ? 11.5 : 12.5;
    const QFont font = titleFont(size, entryTitleWeight(e, QFont::Bold), e.flags() & flagDone, p.device());
    const QFontMetricsF fm(font, p.device());
    const double lineHeight = narrow ? 1.25 * size : fm.height();
    // A narrow block wraps its title instead of showing details: at 48 pixels, (48 - 6) / 15
    // floors to 2 lines. The clamp keeps at least one.
    const int lines = narrow ? std::clamp(int(std::floor((d - 6) / 15)), 1, 20) : 1;
    double indent = 0;
    if (e.flags() & flagNotice) {
        const NoticeTag tag(9.0);
        // This layout is needed only for the tag's height, to centre it on the first title line;
        // the advance from paint then indents that line alone.
        const auto g = tag.layout(inner.topLeft(), p.device());
        const QPointF at(inner.left(), inner.top() + (lineHeight - g.box.height()) / 2);
        indent = tag.paint(p, at, theme).advance;
    }
    // A short, wide block has no second line, so the time follows the title. Being last, it is the
    // first to be elided.
    const QString titleLine = !tall && !narrow ? title + u"  "_s + time : title;
    double y = inner.top();
    y += drawLines(p, font, theme.text(), titleLine, QPointF(inner.left(), y), w, lines, lineHeight, indent);
    if (tall && !narrow) {
        const QFont small = deskFont(11, QFont::Normal, p.device());
        // With neither time nor place the joined text is empty and adds no height, so the body
        // moves up directly under the title.
        y += drawLines(p, small, theme.subtext(), metaParts.join(u" · "_s), QPointF(inner.left(), y), w, 1,
                       QFontMetricsF(small, p.device()).height());
        // About 40 pixels are kept for the title, details and insets: a 72-pixel block leaves 32,
        // hence 2 body lines, and a 48-pixel one leaves none.
        const int bodyLines = int(std::floor((d - 40) / 15));
        if (!body.isEmpty() && bodyLines > 0)
            drawLines(p, small, alpha(theme.text(), 0.85), body, QPointF(inner.left(), y), w, bodyLines,
                      11 * 1.35);
    }
    p.restore();
}

// Uses one fixed weight instead of an entry's own, so the height is the same for every chip on a
// device.
double chipHeight(const QPaintDevice* device)
{
    return QFontMetricsF(deskFont(12, QFont::DemiBold, device), device).height() + 2 * kChipVertical;
}

// Must add up the same insets, tag size and text as paintChip, or a chip given its natural width
// would be elided. Rounding up keeps a fraction of a pixel from causing that too.
double chipNaturalWidth(const Entry& e, const QPaintDevice* device)
{
    double w =
        kChipLeft + kChipRight + QFontMetricsF(chipFont(e, device), device).horizontalAdvance(chipText(e));
    if (e.flags() & flagNotice)
        w += NoticeTag(9.5).layout(QPointF(), device).advance;
    return std::ceil(w);
}

void paintChip(QPainter& p, const DeskTheme& theme, const Entry& e, const QRectF& r)
{
    paintEntryBox(p, theme, e, r);
    p.save();
    p.setClipRect(r);
    double x = r.left() + kChipLeft;
    if (e.flags() & flagNotice) {
        const NoticeTag tag(9.5);
        const auto g = tag.layout(QPointF(), p.device());
        x += tag.paint(p, QPointF(x, r.center().y() - g.box.height() / 2), theme).advance;
    }
    const QFont font = chipFont(e, p.device());
    const QFontMetricsF fm(font, p.device());
    p.setFont(font);
    p.setPen(theme.text());
    // What is left after the stripe, the optional tag and the right inset; a chip narrower than
    // its natural width ends in an ellipsis here.
    const double room = r.right() - kChipRight - x;
    p.drawText(QPointF(x, r.top() + kChipVertical + fm.ascent()),
               fm.elidedText(chipText(e), Qt::ElideRight, room));
    p.restore();
}

void paintDragTime(QPainter& p, QPointF topRight, int minutes, const QColor& background,
                   const QColor& foreground)
{
    const auto m = DayTimelineShared::instance().hoverMinute();
    if (!m)
        return;
    // The end stops at midnight: 60 minutes from minute 1410 show 1410 to 1440, not 1470.
    const QString text = formatMinute(*m) + u"~"_s + formatMinute(std::min(*m + minutes, 1440));
    const QFont font = deskFont(12, QFont::ExtraBold, p.device());
    const QFontMetricsF fm(font, p.device());
    // The pill is anchored by its right edge and grows leftwards with the text; the 12 extra
    // pixels leave 6 on each side.
    const QRectF box(topRight.x() - fm.horizontalAdvance(text) - 12, topRight.y(),
                     fm.horizontalAdvance(text) + 12, fm.height() + 4);
    p.setPen(Qt::NoPen);
    p.setBrush(background);
    p.drawRoundedRect(box, 8, 8);
    p.setFont(font);
    p.setPen(foreground);
    p.drawText(box, Qt::AlignCenter, text);
}

} // namespace tivomer::timeline
