/*
 * Covers the parent with a picture of itself and fades that out: start runs _progress from 0 to 1,
 * _step repaints along the way, and paintEvent draws the picture at the opacity left.
 */
#include "app/ui/widgets/theme_fade.h"

#include <QPainter>

namespace tivomer {

ThemeFade::ThemeFade(QWidget* parent) : QWidget(parent), _progress(kAnimationMs, 1, [this] { _step(); })
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_TranslucentBackground);
    setFocusPolicy(Qt::NoFocus);
    hide();
}

ThemeFade::~ThemeFade() = default;

void ThemeFade::start()
{
    QWidget* screen = parentWidget();
    // Nothing is on view to fade from here, so the call does nothing.
    if (!screen || !screen->isVisible() || screen->size().isEmpty())
        return;
    // A change during a fade starts from what shows at that moment.
    hide();
    _old = screen->grab();
    setGeometry(screen->rect());
    raise();
    show();
    _progress.jumpTo(0);
    _progress.setTarget(1);
}

void ThemeFade::_step()
{
    if (_progress.value() >= 1) {
        hide();
        // Frees the screen-sized picture once the fade ends.
        _old = QPixmap();
        return;
    }
    update();
}

void ThemeFade::paintEvent(QPaintEvent*)
{
    if (_old.isNull())
        return;
    QPainter p(this);
    p.setOpacity(oldLook());
    p.drawPixmap(0, 0, _old);
}

} // namespace tivomer
