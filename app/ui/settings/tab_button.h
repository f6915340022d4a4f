#pragma once

#include "app/theme/desk_theme.h"
#include "app/ui/widgets/eased_value.h"

#include <QAbstractButton>

namespace tivomer {

// A tab of the settings' rail: its label, bold on a tint of the accent while it is the shown tab;
// the tint comes and goes over 200 ms.
class TabButton final : public QAbstractButton
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TabButton)

public:
    static constexpr int kAnimationMs = 200;
    static constexpr double kTint = 0.18;

    TabButton(const QString& label, bool selected, const DeskTheme& theme, int width,
              QWidget* parent = nullptr);
    ~TabButton() override;

    QSize sizeHint() const override { return {_width, 38}; }
    void setSelected(bool selected);
    // 0 unselected .. 1 selected, on its way between the two.
    EasedValue& tint() { return _tint; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    DeskTheme _theme;
    int _width;
    EasedValue _tint;
};

} // namespace tivomer
