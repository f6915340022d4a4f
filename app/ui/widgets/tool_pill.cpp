/*
 * Draws the card's small icons and two flat buttons that paint themselves. paintCardIcon works in
 * fractions of a square; ToolPill calls it for its icon, then adds the label and, for the color
 * kind, a dot. In both buttons sizeHint and paintEvent measure the same text in the same font, so
 * a change to one needs the matching change in the other. Setters that can alter the size call
 * updateGeometry, while the state and colour setters only repaint.
 */
#include "app/ui/widgets/tool_pill.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace tivomer {

namespace {

constexpr double kRadius = 5;
// sizeHint adds these sizes up and paintEvent steps through them from left to right.
constexpr double kIconPx = 12;
constexpr double kIconGap = 4;
constexpr double kLabelPx = 11;
constexpr double kDotPx = 9;

} // namespace

void paintCardIcon(QPainter& p, CardIcon icon, const QRectF& box, const QColor& color)
{
    if (icon == CardIcon::none)
        return;
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    const double s = std::min(box.width(), box.height());
    // The largest square that fits, centred, so a box that is not square does not distort the
    // icon.
    const QRectF b(box.center().x() - s / 2, box.center().y() - s / 2, s, s);
    // The stroke is a tenth of the side but at least 1: 1.2 for a 12-pixel icon, 1 for an 8-pixel
    // one.
    QPen pen(color, std::max(1.0, s / 10), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    // Turns fractions of the square into painter coordinates, so at(0.5, 0.5) is its centre. The
    // painter itself is not scaled, which is why radii and widths below are multiplied by s.
    auto at = [&](double x, double y) { return QPointF(b.left() + x * s, b.top() + y * s); };
    switch (icon) {
    case CardIcon::none: break;
    case CardIcon::dayView: {
        p.drawRoundedRect(QRectF(at(0.12, 0.18), at(0.88, 0.88)), s * 0.1, s * 0.1);
        p.drawLine(at(0.12, 0.38), at(0.88, 0.38));
        p.drawLine(at(0.32, 0.08), at(0.32, 0.26));
        p.drawLine(at(0.68, 0.08), at(0.68, 0.26));
        p.drawLine(at(0.28, 0.56), at(0.72, 0.56));
        p.drawLine(at(0.28, 0.72), at(0.56, 0.72));
        break;
    }
    case CardIcon::article: {
        p.drawRoundedRect(QRectF(at(0.16, 0.1), at(0.84, 0.9)), s * 0.08, s * 0.08);
        // The last line is drawn shorter. The exact comparison inside the loop works because y
        // comes from the same literal 0.68, so the two must be changed together.
        for (double y : {0.32, 0.5, 0.68})
            p.drawLine(at(0.3, y), at(y == 0.68 ? 0.55 : 0.7, y));
        break;
    }
    case CardIcon::share: {
        const QPointF a = at(0.75, 0.2), m = at(0.25, 0.5), c = at(0.75, 0.8);
        p.drawLine(a, m);
        p.drawLine(m, c);
        p.setBrush(color);
        // The dots come after the lines and cover their ends.
        for (const QPointF& q : {a, m, c})
            p.drawEllipse(q, s * 0.12, s * 0.12);
        break;
    }
    case CardIcon::repeat: {
        // Two arcs of 150°, from 30° and from 210°, leave gaps of 30° between them; the short
        // lines below form the arrow heads.
        p.drawArc(QRectF(at(0.15, 0.15), at(0.85, 0.85)), 30 * 16, 150 * 16);
        p.drawArc(QRectF(at(0.15, 0.15), at(0.85, 0.85)), 210 * 16, 150 * 16);
        p.drawLine(at(0.82, 0.3), at(0.8, 0.12));
        p.drawLine(at(0.82, 0.3), at(0.64, 0.3));
        p.drawLine(at(0.18, 0.7), at(0.2, 0.88));
        p.drawLine(at(0.18, 0.7), at(0.36, 0.7));
        break;
    }
    case CardIcon::link: {
        p.save();
        // With the origin at the centre and the axes turned by 45°, both links can be laid out
        // along a level line. The gap of 0.08 s between them is bridged by the bar drawn last.
        p.translate(b.center());
        p.rotate(-45);
        const double w = s * 0.42, h = s * 0.3;
        p.drawRoundedRect(QRectF(-w - s * 0.04, -h / 2, w, h), h / 2, h / 2);
        p.drawRoundedRect(QRectF(s * 0.04, -h / 2, w, h), h / 2, h / 2);
        p.drawLine(QPointF(-s * 0.16, 0), QPointF(s * 0.16, 0));
        // Ends the turned axes only; the outer save is still undone at the end of the function.
        p.restore();
        break;
    }
    case CardIcon::chevronDown:
        p.drawPolyline(QPolygonF({at(0.25, 0.38), at(0.5, 0.63), at(0.75, 0.38)}));
        break;
    case CardIcon::chevronUp:
        p.drawPolyline(QPolygonF({at(0.25, 0.62), at(0.5, 0.37), at(0.75, 0.62)}));
        break;
    case CardIcon::close:
        p.drawLine(at(0.28, 0.28), at(0.72, 0.72));
        p.drawLine(at(0.72, 0.28), at(0.28, 0.72));
        break;
    case CardIcon::check:
        p.drawPolyline(QPolygonF({at(0.2, 0.52), at(0.42, 0.74), at(0.82, 0.3)}));
        break;
    }
    p.restore();
}

ToolPill::ToolPill(const DeskTheme& theme, QWidget* parent) : QAbstractButton(parent), _theme(theme)
{
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
}

void ToolPill::setKind(Kind kind)
{
    _kind = kind;
    updateGeometry();
    update();
}

void ToolPill::setIcon(CardIcon icon)
{
    _icon = icon;
    updateGeometry();
    update();
}

void ToolPill::setLabel(const QString& label)
{
    _label = label;
    // Keeps the base class's text in step; sizing and painting here read _label.
    setText(label);
    updateGeometry();
    update();
}

void ToolPill::setLabelWeight(int weight)
{
    _labelWeight = weight;
    updateGeometry();
    update();
}

void ToolPill::setOn(bool on)
{
    // This is separate from the checked state of QAbstractButton, and no code in the class flips
    // it on a click, so the owner has to set it.
    _on = on;
    update();
}

void ToolPill::setDot(const std::optional<QColor>& dot)
{
    _dot = dot;
    update();
}

void ToolPill::setTheme(const DeskTheme& theme)
{
    _theme = theme;
    update();
}

void ToolPill::setPadding(double horizontal, double vertical)
{
    _padX = horizontal;
    _padY = vertical;
    updateGeometry();
}

QFont ToolPill::_font() const
{
    return deskFont(kLabelPx, _labelWeight, this);
}

QSize ToolPill::sizeHint() const
{
    const QFontMetricsF fm(_font(), this);
    // With the default padding and a label 30 wide, 12 + 30 makes 42, an icon with its gap makes
    // 58, and a color pill's gap and dot make 71; the border allowance below brings it to 73.
    double w = 2 * _padX + fm.horizontalAdvance(_label);
    if (_icon != CardIcon::none)
        w += kIconPx + (_label.isEmpty() ? 0 : kIconGap);
    if (_kind == Kind::color)
        w += kIconGap + kDotPx;
    // The icon's height is the lower bound, so a small font cannot make the pill too low for it.
    const double h = 2 * _padY + std::max({fm.height(), kIconPx, 1.0});
    return QSize(int(std::ceil(w)) + 2, int(std::ceil(h)) + 2);
}

void ToolPill::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    // The half-pixel inset keeps the whole 1-pixel border inside the widget.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    // Only an option takes the accent fill; a color pill that is on gets a faint tint and keeps
    // its normal ink.
    const bool filled = _kind == Kind::option && _on;
    QColor fill = Qt::transparent;
    if (filled)
        fill = _theme.accent();
    else if (_kind == Kind::color && _on)
        fill = withOpacity(_theme.subtext(), 0.18);
    // Disabled is tested first, so it decides the ink even for a pill that is on.
    const QColor ink = !isEnabled() ? withOpacity(_theme.subtext(), 0.5) : filled ? _theme.onAccent() : _theme.subtext();
    p.setPen(QPen(withOpacity(_theme.subtext(), 0.4), 1));
    p.setBrush(fill);
    p.drawRoundedRect(box, kRadius, kRadius);

    double x = box.left() + _padX;
    const double cy = box.center().y();
    if (_icon != CardIcon::none) {
        paintCardIcon(p, _icon, QRectF(x, cy - kIconPx / 2, kIconPx, kIconPx), ink);
        // The gap belongs to the label: an icon alone adds none, just as in sizeHint.
        x += kIconPx + (_label.isEmpty() ? 0 : kIconGap);
    }
    const QFont f = _font();
    const QFontMetricsF fm(f, this);
    p.setFont(f);
    p.setPen(ink);
    const double tw = fm.horizontalAdvance(_label);
    // The extra pixel leaves room for rounding, while x moves on by the measured width alone.
    p.drawText(QRectF(x, box.top(), tw + 1, box.height()), Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, _label);
    x += tw;
    if (_kind == Kind::color) {
        x += kIconGap;
        const QRectF dot(x, cy - kDotPx / 2, kDotPx, kDotPx);
        p.setPen(QPen(withOpacity(_theme.subtext(), 0.6), 1));
        // Without a colour only the ring shows.
        p.setBrush(_dot ? QBrush(*_dot) : QBrush(Qt::transparent));
        p.drawEllipse(dot.adjusted(0.5, 0.5, -0.5, -0.5));
    }
}

TextButton::TextButton(const QString& text, const QFont& font, const QColor& color, QWidget* parent)
    : QAbstractButton(parent), _font(font), _color(color)
{
    setText(text);
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::PointingHandCursor);
}

void TextButton::setUnderline(bool underline)
{
    // An underline does not change the text's width, so a repaint is enough.
    _font.setUnderline(underline);
    update();
}

void TextButton::setMaxTextWidth(double width)
{
    // The text may now be cut at another place, which changes the size hint as well as the
    // picture.
    _maxWidth = width;
    updateGeometry();
    update();
}

void TextButton::setColor(const QColor& color)
{
    _color = color;
    update();
}

QString TextButton::shownText() const
{
    const QFontMetricsF fm(_font, this);
    // A limit of 0 or less leaves the text whole. text() keeps the full wording either way; only
    // what is measured and drawn gets shorter.
    return _maxWidth > 0 ? fm.elidedText(text(), Qt::ElideRight, _maxWidth) : text();
}

QSize TextButton::sizeHint() const
{
    const QFontMetricsF fm(_font, this);
    // Measures the cut text, so a limited button takes no more room than it shows; the fraction is
    // rounded up and one pixel added against clipping.
    return QSize(int(std::ceil(fm.horizontalAdvance(shownText()))) + 1, int(std::ceil(fm.height())));
}

void TextButton::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.setFont(_font);
    p.setPen(_color);
    p.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shownText());
}

} // namespace tivomer
