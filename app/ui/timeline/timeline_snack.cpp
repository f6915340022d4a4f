/*
 * Shows one message at a time over the bottom of its parent and hides it when a single-shot timer
 * runs out. A new message replaces the text, fits the widget to it and restarts the full showing
 * time.
 */
#include "app/ui/timeline/timeline_snack.h"

#include "app/theme/desk_theme.h"

#include <QPainter>
#include <algorithm>

namespace tivomer {

TimelineSnack::TimelineSnack(QWidget* timeline, int shownMs) : QWidget(timeline)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    hide();
    _timer.setSingleShot(true);
    _timer.setInterval(shownMs);
    connect(&_timer, &QTimer::timeout, this, &QWidget::hide);
}

void TimelineSnack::tell(const QString& text)
{
    _text = text;
    // Must precede place, which does nothing while the widget is hidden.
    show();
    place();
    raise();
    update();
    _timer.start();
}

std::optional<QString> TimelineSnack::text() const
{
    if (!isVisible())
        return std::nullopt;
    return _text;
}

void TimelineSnack::place()
{
    if (!isVisible())
        return;
    // Sized from its text each time: a plain widget has no size hint of its own.
    const QWidget* timeline = parentWidget();
    const QFontMetricsF fm(deskFont(13, QFont::Normal, timeline), timeline);
    // The 32 pixels are the two 16-pixel insets used in paintEvent. The width is capped to leave
    // 12 pixels at each side: in a 300-pixel timeline a long text gets 276, starting at x 12.
    const int w = int(std::min(fm.horizontalAdvance(_text) + 32, timeline->width() - 24.0));
    const int h = int(fm.height() + 20);
    setGeometry((timeline->width() - w) / 2, timeline->height() - h - 12, w, h);
}

void TimelineSnack::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x32, 0x32, 0x32));
    p.drawRoundedRect(QRectF(rect()), 6, 6);
    p.setFont(deskFont(13, QFont::Normal, parentWidget()));
    p.setPen(Qt::white);
    p.drawText(QRectF(rect()).adjusted(16, 0, -16, 0), Qt::AlignVCenter | Qt::AlignLeft, _text);
}

} // namespace tivomer
