/*
 * Builds the dialog for one due reminder out of a painted bell, a title line, a line of remaining
 * time and one confirming button. The constructor fills the title and content areas that
 * HomeDialog provides, and the texts are set there once: the remaining time does not count down
 * while the dialog is open. The text getters read back what the labels hold.
 */
#include "app/ui/home/reminder_alert.h"

#include "app/i18n/tr.h"

#include <QBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>

using namespace Qt::StringLiterals;

namespace tivomer {

// The active-notification bell: a bell with its clapper and two ringing strokes on each side.
class ReminderAlert::Bell final : public QWidget
{
public:
    Bell(const QColor& color, QWidget* parent) : QWidget(parent), _color(color) { setFixedSize(28, 28); }

    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // The shapes below are given on a 24 by 24 grid; the scale fits them to the widget, here
        // 28 / 24.
        p.scale(width() / 24.0, height() / 24.0);
        QPainterPath bell;
        bell.moveTo(12, 3.5);
        bell.cubicTo(8.7, 3.5, 6.5, 6.0, 6.5, 9.5);
        bell.lineTo(6.5, 14.5);
        bell.lineTo(4.5, 17);
        bell.lineTo(19.5, 17);
        bell.lineTo(17.5, 14.5);
        bell.lineTo(17.5, 9.5);
        bell.cubicTo(17.5, 6.0, 15.3, 3.5, 12, 3.5);
        bell.closeSubpath();
        p.setPen(Qt::NoPen);
        p.setBrush(_color);
        p.drawPath(bell);
        p.drawEllipse(QPointF(12, 19.2), 2.0, 2.0);
        QPen ring(_color, 1.6, Qt::SolidLine, Qt::RoundCap);
        p.setPen(ring);
        p.setBrush(Qt::NoBrush);
        // Qt measures arcs in sixteenths of a degree, counterclockwise from three o'clock. This
        // stroke runs from 110 to 180 degrees, the upper left; the next runs from 0 to 70, its
        // mirror image.
        p.drawArc(QRectF(1.5, 3.5, 6, 10), 110 * 16, 70 * 16);
        p.drawArc(QRectF(16.5, 3.5, 6, 10), 0, 70 * 16);
    }

private:
    QColor _color;
};

ReminderAlert::ReminderAlert(const Entry& entry, const QString& untilStart, const DeskTheme& theme, QWidget* parent)
    : HomeDialog(theme, parent), _entry(entry)
{
    auto* bell = new Bell(theme.accent(), this);
    _title = new QLabel(titleOf(entry), this);
    // A QLabel otherwise guesses the format, and a title that looks like markup would be rendered
    // instead of shown as typed.
    _title->setTextFormat(Qt::PlainText);
    _title->setFont(deskFont(18, QFont::Bold, _title));
    _title->setStyleSheet(QStringLiteral("color: %1;").arg(cssColor(theme.text())));
    _title->setWordWrap(true);
    titleRow()->addWidget(bell, 0, Qt::AlignTop);
    titleRow()->addWidget(_title, 1);

    _until = new QLabel(untilStart, this);
    _until->setTextFormat(Qt::PlainText);
    _until->setFont(deskFont(14, QFont::Normal, _until));
    _until->setStyleSheet(QStringLiteral("color: %1;").arg(cssColor(theme.subtext())));
    content()->addWidget(_until);

    _ok = addAction(tivomer::tr(u"확인"_s), true);
    // As the default button it also answers the Enter key, and accept() ends the dialog.
    _ok->setDefault(true);
    connect(_ok, &QPushButton::clicked, this, &QDialog::accept);
    setMinimumWidth(320);
    setMaximumWidth(480);
}

ReminderAlert::~ReminderAlert() = default;

QString ReminderAlert::titleOf(const Entry& entry)
{
    const QString name = entry.shownTitle();
    // An entry without a start minute is shown as minute 0; a start of 545 is 9 * 60 + 5, five
    // past nine.
    return formatMinute(entry.startMinute().value_or(0)) + u"  "_s + name;
}

QString ReminderAlert::titleText() const
{
    return _title->text();
}

QString ReminderAlert::untilStart() const
{
    return _until->text();
}

} // namespace tivomer
