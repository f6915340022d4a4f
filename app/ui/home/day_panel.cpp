/*
 * Draws a header row with two arrows around a today button and turns left clicks on them into
 * shiftDay and showToday signals. Painting, hit testing and tooltips all take their geometry from
 * buttonRect, so what is drawn and what reacts stay aligned. A click does not change the panel's
 * own day; that happens only through setDay. Mouse moves keep the hovered button, which paintEvent
 * reads to draw the highlight.
 */
#include "app/ui/home/day_panel.h"

#include "app/i18n/tr.h"

#include <QFontMetricsF>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QToolTip>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace tivomer {

namespace {

constexpr double kLeftMargin = 6;
constexpr double kArrowIcon = 20;
constexpr double kArrowMargin = 4;

} // namespace

DayPanel::DayPanel(QWidget* parent) : QWidget(parent), _day(QDate::currentDate())
{
    // Without tracking, Qt sends move events only while a button is held, and hovering would show
    // nothing.
    setMouseTracking(true);
}

void DayPanel::setDay(const QDate& day)
{
    if (day == _day)
        return;
    _day = day;
    update();
}

void DayPanel::setTheme(const DeskTheme& theme)
{
    _theme = theme;
    update();
}

void DayPanel::setTextScale(double scale)
{
    _scale = scale;
    update();
}

// The arrows set a minimum of 20 + 2 * 4 = 28 px; larger text takes over, so a font height of 30
// gives 38.
double DayPanel::_rowHeight() const
{
    const double text = QFontMetricsF(deskFont(13 * _scale, QFont::Bold, this)).height() + 8;
    return std::max(kArrowIcon + 2 * kArrowMargin, text);
}

// At a width of 200 the arrows span 6 to 34 and 172 to 200, leaving 34 to 172 for today. Below 62
// px the today width is clamped to 0 rather than going negative.
QRectF DayPanel::buttonRect(Button button) const
{
    const double h = _rowHeight();
    const double arrow = kArrowIcon + 2 * kArrowMargin;
    const double left = kLeftMargin;
    const double right = width();
    switch (button) {
    case Button::yesterday: return QRectF(left, 0, arrow, h);
    case Button::tomorrow: return QRectF(right - arrow, 0, arrow, h);
    case Button::today: return QRectF(left + arrow, 0, std::max(0.0, right - left - 2 * arrow), h);
    }
    return {};
}

QRectF DayPanel::timelineRect() const
{
    const double top = _rowHeight();
    return QRectF(kLeftMargin, top, std::max(0.0, width() - kLeftMargin), std::max(0.0, height() - top));
}

std::optional<DayPanel::Button> DayPanel::_buttonAt(const QPointF& point) const
{
    // Neighbouring rectangles share an edge and contains() includes edges, so the order decides: x
    // = 34 belongs to yesterday.
    for (Button b : {Button::yesterday, Button::today, Button::tomorrow})
        if (buttonRect(b).contains(point))
            return b;
    return std::nullopt;
}

void DayPanel::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const DeskTheme theme = _theme ? *_theme : DeskTheme::of(this);
    // The 1 px line on the left edge.
    p.fillRect(QRectF(0, 0, 1, height()), withOpacity(theme.subtext(), 0.30));

    for (Button b : {Button::yesterday, Button::tomorrow}) {
        const QRectF r = buttonRect(b);
        if (_hovered == b) {
            p.setPen(Qt::NoPen);
            p.setBrush(withOpacity(theme.text(), 0.08));
            p.drawRoundedRect(r.adjusted(1, 1, -1, -1), 6, 6);
        }
        // The icon keeps its size and stays centred when scaled text makes the row taller.
        const QRectF icon(r.center().x() - kArrowIcon / 2, r.center().y() - kArrowIcon / 2, kArrowIcon, kArrowIcon);
        paintHeaderIcon(p, b == Button::yesterday ? HeaderIcon::chevronLeft : HeaderIcon::chevronRight, icon,
                        theme.text());
    }
    const QRectF today = buttonRect(Button::today);
    if (_hovered == Button::today) {
        p.setPen(Qt::NoPen);
        p.setBrush(withOpacity(theme.accent(), 0.10));
        p.drawRoundedRect(today.adjusted(1, 1, -1, -1), 6, 6);
    }
    p.setFont(deskFont(13 * _scale, QFont::Bold, this));
    p.setPen(theme.accent());
    p.drawText(today, Qt::AlignCenter | Qt::TextSingleLine, tivomer::tr(u"오늘"_s));
    // The day's timeline is drawn by its own view once it exists.
}

bool DayPanel::event(QEvent* event)
{
    if (event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(event);
        const auto b = _buttonAt(help->pos());
        if (b == Button::yesterday || b == Button::tomorrow) {
            QToolTip::showText(help->globalPos(),
                               b == Button::yesterday ? tivomer::tr(u"어제"_s) : tivomer::tr(u"내일"_s), this,
                               buttonRect(*b).toRect());
            return true;
        }
        // Elsewhere an old tooltip is hidden, and ignoring the event lets Qt offer it to the
        // parent widget.
        QToolTip::hideText();
        event->ignore();
        return true;
    }
    return QWidget::event(event);
}

void DayPanel::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    // A miss also falls into the today case, which is why that case tests its rectangle again: a
    // click at x = 3 emits nothing.
    switch (_buttonAt(event->position()).value_or(Button::today)) {
    case Button::yesterday: emit shiftDay(-1); return;
    case Button::tomorrow: emit shiftDay(1); return;
    case Button::today:
        if (buttonRect(Button::today).contains(event->position()))
            emit showToday();
        return;
    }
}

void DayPanel::mouseMoveEvent(QMouseEvent* event)
{
    const auto over = _buttonAt(event->position());
    // Repaints only when the pointer crosses into another button or off them, not on each move.
    if (over != _hovered) {
        _hovered = over;
        update();
    }
}

void DayPanel::leaveEvent(QEvent*)
{
    // No move event arrives once the pointer is outside, so the highlight would otherwise stay.
    _hovered.reset();
    update();
}

} // namespace tivomer
