#include "app/ui/widgets/desk_field.h"

#include <QLineEdit>
#include <QPalette>

namespace tivomer {

namespace {

QString css(const QColor& c)
{
    return QStringLiteral("rgba(%1, %2, %3, %4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alpha());
}

QString px(double v)
{
    return QString::number(v, 'g', 6) + QStringLiteral("px");
}

} // namespace

QString deskFieldStyleSheet(const DeskFieldDecoration& d)
{
    // The outline is drawn on the field's edge, inside the content inset, so the padding
    // shrinks by the border width and the text does not move when focus widens the border.
    auto rule = [&](const QString& selector, DeskFieldState state) {
        const double w = d.borderWidth(state);
        return QStringLiteral("%1 { border: %2 solid %3; padding: %4 %5 %6 %7; }\n")
            .arg(selector, px(w), css(d.borderColor(state)), px(d.contentPadding.top() - w),
                 px(d.contentPadding.right() - w), px(d.contentPadding.bottom() - w), px(d.contentPadding.left() - w));
    };
    // Colours of the text and hint stay in the palette: a style-sheet colour would also
    // repaint the hint.
    QString sheet = QStringLiteral("QLineEdit { border-radius: %1; background: transparent; }\n").arg(px(d.cornerRadius));
    sheet += rule(QStringLiteral("QLineEdit"), DeskFieldState::enabled);
    sheet += rule(QStringLiteral("QLineEdit:hover"), DeskFieldState::hovered);
    sheet += rule(QStringLiteral("QLineEdit:focus"), DeskFieldState::focused);
    sheet += rule(QStringLiteral("QLineEdit[deskError=\"true\"]"), DeskFieldState::error);
    sheet += rule(QStringLiteral("QLineEdit:disabled"), DeskFieldState::disabled);
    return sheet;
}

void applyDeskField(QLineEdit& edit, const DeskFieldDecoration& d)
{
    edit.setPlaceholderText(d.hint);
    edit.setFont(deskFont(d.hintPixelSize, QFont::Normal, &edit));
    QPalette palette = edit.palette();
    for (const QPalette::ColorGroup g : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        palette.setColor(g, QPalette::PlaceholderText, d.hintColor);
        palette.setColor(g, QPalette::Text, d.textColor);
    }
    edit.setPalette(palette);
    edit.setStyleSheet(deskFieldStyleSheet(d));
}

void applyDeskField(QLineEdit& edit, const DeskTheme& theme, const QString& hint)
{
    applyDeskField(edit, deskField(theme, hint));
}

} // namespace tivomer
