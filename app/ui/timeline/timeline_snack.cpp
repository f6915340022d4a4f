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
    const QWidget* timeline = parentWidget();
    const QFont font = deskFont(13, QFont::Normal, timeline);
    const QFontMetricsF fm(font, timeline);
    const int w = int(std::min(fm.horizontalAdvance(text) + 32, timeline->width() - 24.0));
    const int h = int(fm.height() + 20);
    setGeometry((timeline->width() - w) / 2, timeline->height() - h - 12, w, h);
    show();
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
    const QWidget* timeline = parentWidget();
    const QSize s = sizeHint();
    setGeometry((timeline->width() - s.width()) / 2, timeline->height() - s.height() - 12, s.width(),
                s.height());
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
