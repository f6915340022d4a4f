/*
 * Draws one tab of the rail and moves it between its two looks. setSelected() changes the text's
 * weight and colour at once, while the tint behind it eases towards its target and asks for
 * repaints through the callback given to _tint.
 */
#include "app/ui/settings/tab_button.h"

#include <QPainter>

namespace tivomer {

TabButton::TabButton(const QString& label, bool selected, const DeskTheme& theme, int width, QWidget* parent)
    : QAbstractButton(parent), _theme(theme), _width(width),
      _tint(kAnimationMs, selected ? 1 : 0, [this] { update(); })
{
    setText(label);
    setCheckable(true);
    setChecked(selected);
    setCursor(Qt::PointingHandCursor);
    setAccessibleName(label);
    setFont(deskFont(14, selected ? QFont::Bold : QFont::Medium, this));
}

TabButton::~TabButton() = default;

void TabButton::setSelected(bool selected)
{
    setChecked(selected);
    setFont(deskFont(14, selected ? QFont::Bold : QFont::Medium, this));
    _tint.setTarget(selected ? 1 : 0);
    update();
}

void TabButton::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Halfway through the change t is 0.5, so the fill has opacity 0.18 * 0.5 = 0.09; at 0 nothing
    // is filled.
    if (const double t = _tint.value(); t > 0) {
        p.setPen(Qt::NoPen);
        p.setBrush(withOpacity(_theme.accent(), kTint * t));
        p.drawRoundedRect(QRectF(rect()), 8, 8);
    }
    p.setFont(font());
    p.setPen(isChecked() ? _theme.text() : _theme.subtext());
    p.drawText(QRectF(rect()).adjusted(12, 0, -8, 0), Qt::AlignLeft | Qt::AlignVCenter, text());
}

} // namespace tivomer
