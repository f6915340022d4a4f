#pragma once

#include "app/theme/desk_theme.h"

#include <QDialog>

class QBoxLayout;
class QHBoxLayout;
class QPushButton;
class QVBoxLayout;

namespace tivomer {

// The frame of the home's modal dialogs in the theme's look: an opaque card with a thin line, a
// title row, the content and a row of actions on the right. Escape closes it without a value.
class HomeDialog : public QDialog
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(HomeDialog)

public:
    HomeDialog(const DeskTheme& theme, QWidget* parent = nullptr);
    ~HomeDialog() override;

    const DeskTheme& theme() const { return _theme; }
    QColor surface() const;

    // The dialog's picture at its size, for renders and tests.
    QImage grabDialog(double devicePixelRatio = 1.0);

protected:
    QHBoxLayout* titleRow() const { return _title; }
    QVBoxLayout* content() const { return _content; }
    // A text button in the accent colour, or a filled one, at the end of the actions row.
    QPushButton* addAction(const QString& label, bool filled = false);

    void paintEvent(QPaintEvent* event) override;

private:
    DeskTheme _theme;
    QHBoxLayout* _title = nullptr;
    QVBoxLayout* _content = nullptr;
    QHBoxLayout* _actions = nullptr;
};

// The CSS colour text of a colour, for style sheets.
QString cssColor(const QColor& color);
// A list on the dialog's card: no background of its own, a thin scroll bar in the theme's colours.
QString listStyleSheet(const DeskTheme& theme);

} // namespace tivomer
