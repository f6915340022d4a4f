/*
 * Builds the common frame of the dialogs and the style sheet text that goes with it. The
 * constructor stacks a title row, a content column and an actions row in one outer layout, and
 * subclasses fill them through titleRow, content and addAction. Colours come from the theme copy
 * taken at construction; paintEvent fills the window with surface and then draws the border over
 * it.
 */
#include "app/ui/widgets/home_dialog.h"

#include <QBoxLayout>
#include <QPainter>
#include <QPushButton>

namespace tivomer {

QString cssColor(const QColor& c)
{
    // The alpha goes in as a whole number from 0 to 255, not as a fraction: half-clear red becomes
    // rgba(255, 0, 0, 128).
    return QStringLiteral("rgba(%1, %2, %3, %4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alpha());
}

QString listStyleSheet(const DeskTheme& theme)
{
    // %1 colours the scroll handle at rest and %2 under the mouse. The zero heights remove the
    // arrow buttons at the ends of the bar.
    return QStringLiteral("QListView { background: transparent; border: none; }"
                          "QScrollBar:vertical { background: transparent; width: 8px; margin: 0; }"
                          "QScrollBar::handle:vertical { background: %1; border-radius: 4px; min-height: 32px; }"
                          "QScrollBar::handle:vertical:hover { background: %2; }"
                          "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }"
                          "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: transparent; }")
        .arg(cssColor(withOpacity(theme.subtext(), 0.35)), cssColor(withOpacity(theme.subtext(), 0.6)));
}

HomeDialog::HomeDialog(const DeskTheme& theme, QWidget* parent) : QDialog(parent), _theme(theme)
{
    setWindowFlag(Qt::FramelessWindowHint);
    setModal(true);
    DeskTheme::install(this, theme);
    const DeskThemeData data = theme.toThemeData();
    setPalette(data.palette);
    setFont(deskFont(14, QFont::Normal, this));

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(24, 20, 24, 12);
    outer->setSpacing(14);
    _title = new QHBoxLayout;
    _title->setSpacing(10);
    _content = new QVBoxLayout;
    _content->setSpacing(0);
    _actions = new QHBoxLayout;
    _actions->setSpacing(8);
    // The stretch comes first in the row, so buttons added later are pushed to the right, in the
    // order of the calls.
    _actions->addStretch(1);
    outer->addLayout(_title);
    // The factor 1 gives the content the spare height; the rows above and below keep theirs.
    outer->addLayout(_content, 1);
    outer->addLayout(_actions);
}

HomeDialog::~HomeDialog() = default;

// Always opaque: a dialog is a window of its own, with nothing of the page behind it.
QColor HomeDialog::surface() const
{
    QColor c = alphaBlend(alphaBlend(_theme.card(), _theme.toThemeData().colorScheme.surface), _theme.background());
    c.setAlpha(255);
    return c;
}

// The dialog owns the button; it comes back with no click handler, so the caller has to connect
// one.
QPushButton* HomeDialog::addAction(const QString& label, bool filled)
{
    auto* button = new QPushButton(label, this);
    button->setCursor(Qt::PointingHandCursor);
    button->setFont(deskFont(14, QFont::DemiBold, button));
    const QColor accent = _theme.accent();
    const QString sheet = filled
        ? QStringLiteral("QPushButton { background: %1; color: %2; border: none; border-radius: 18px; padding: 8px 22px; }"
                         "QPushButton:hover { background: %3; }")
              .arg(cssColor(accent), cssColor(_theme.onAccent()), cssColor(accent.lighter(112)))
        : QStringLiteral("QPushButton { background: transparent; color: %1; border: none; border-radius: 18px; padding: 8px 14px; }"
                         "QPushButton:hover { background: %2; }")
              .arg(cssColor(accent), cssColor(withOpacity(accent, 0.10)));
    button->setStyleSheet(sheet);
    // Push buttons in a QDialog are auto-default from the start, which would let Enter press one.
    button->setAutoDefault(false);
    _actions->addWidget(button);
    return button;
}

QImage HomeDialog::grabDialog(double devicePixelRatio)
{
    // A dialog not shown yet may lack its final style and child positions, so both are settled
    // before rendering.
    ensurePolished();
    if (layout())
        layout()->activate();
    // The image is sized in device pixels: 300 × 200 at ratio 2 gives 600 × 400.
    QImage image((QSizeF(size()) * devicePixelRatio).toSize(), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(devicePixelRatio);
    image.fill(Qt::transparent);
    render(&image, QPoint(), QRegion(), QWidget::DrawWindowBackground | QWidget::DrawChildren);
    return image;
}

void HomeDialog::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), surface());
    p.setPen(QPen(withOpacity(_theme.subtext(), 0.35), 1));
    p.setBrush(Qt::NoBrush);
    // The half-pixel inset centres the 1-pixel line on the edge pixels and keeps it inside the
    // window.
    p.drawRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
}

} // namespace tivomer
