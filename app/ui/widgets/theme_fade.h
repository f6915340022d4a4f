#pragma once

#include "app/ui/widgets/eased_value.h"

#include <QPixmap>
#include <QWidget>

namespace tivomer {

// Eases a screen from one theme into the next: lies over its parent with a picture of the old
// look and fades it out over 200 ms while the new look is already in place underneath. Clicks go
// through to the screen.
class ThemeFade final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ThemeFade)

public:
    static constexpr int kAnimationMs = 200;

    explicit ThemeFade(QWidget* parent);
    ~ThemeFade() override;

    // Call before the parent takes its new look: takes its picture as it stands now.
    void start();
    bool running() const { return isVisible(); }
    // How much of the old look still shows, 1 .. 0.
    double oldLook() const { return 1 - _progress.value(); }
    EasedValue& progress() { return _progress; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void _step();

    QPixmap _old;
    EasedValue _progress;
};

} // namespace tivomer
