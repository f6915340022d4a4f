/*
 * Shows a message over its host and hides it when a single-shot timer runs out. showText stores
 * the text, sizes the bar to it and restarts the timer, so a newer message gets its full time. An
 * event filter on the host places a visible bar again after a resize.
 */
#include "app/ui/widgets/snack_bar.h"

#include "app/theme/desk_theme.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace tivomer {

SnackBar::SnackBar(QWidget* host)
    : QWidget(host)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    hide();
    _timer.setSingleShot(true);
    _timer.setInterval(kShowMs);
    connect(&_timer, &QTimer::timeout, this, &QWidget::hide);
    // The host is used here and in _place without a check, so it must not be null.
    host->installEventFilter(this);
}

void SnackBar::showText(const QString& text)
{
    _text = text;
    _place();
    show();
    raise();
    update();
    _timer.start();
}

QString SnackBar::text() const
{
    return isVisible() ? _text : QString();
}

void SnackBar::_place()
{
    const QWidget* host = parentWidget();
    const QFontMetricsF fm(deskFont(13, QFont::Normal, this), this);
    // A text 200 wide asks for 236, but a host of 220 caps the bar at 196; paintEvent then cuts
    // the text with an ellipsis.
    const int w = int(std::min(std::ceil(fm.horizontalAdvance(_text)) + 36, std::max(host->width() - 24.0, 40.0)));
    const int h = int(fm.height() + 20);
    setGeometry((host->width() - w) / 2, host->height() - h - 16, w, h);
}

void SnackBar::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x32, 0x32, 0x32));
    p.drawRoundedRect(QRectF(rect()), 6, 6);
    p.setFont(deskFont(13, QFont::Normal, this));
    p.setPen(Qt::white);
    const QRectF box = QRectF(rect()).adjusted(16, 0, -16, 0);
    p.drawText(box, Qt::AlignVCenter | Qt::AlignLeft,
               QFontMetricsF(p.font()).elidedText(_text, Qt::ElideRight, box.width()));
}

bool SnackBar::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize && isVisible())
        _place();
    return QWidget::eventFilter(watched, event);
}

} // namespace tivomer
