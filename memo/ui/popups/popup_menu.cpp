/*
 * Shows one small list popup at a time, measures and paints it from a spec, and runs the action of
 * the entry that is clicked. Opening replaces the current menu, sizes the new one from its spec,
 * places it beside the anchor and activates it, since both Esc and closing on deactivation depend
 * on it being active. Painting and hit testing share the same row and footer rectangles, so what
 * lights up is what a click picks. Every closing path here ends in dismiss, which works once per
 * menu.
 */
#include "memo/ui/popups/popup_menu.h"

#include "app/platform/error_boundary.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QTimer>

namespace brimlote {

namespace {
// Clears itself when the menu is destroyed along with its owner, so it cannot dangle even if
// dismiss never ran.
QPointer<PopupMenu> g_menu;
}

PopupMenu::PopupMenu(QWidget* owner, MenuSpec spec, const PopupStyle& style)
    : QWidget(owner), _spec(std::move(spec)), _style(style)
{
    preparePopup(this, true);
    setWindowTitle(_spec.title);
    // Without tracking, move events arrive only while a button is held, and the hover highlight
    // would not follow the pointer.
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
}

PopupMenu::~PopupMenu() = default;

PopupMenu* PopupMenu::current()
{
    return g_menu.data();
}

QSize PopupMenu::sizeFor(const MenuSpec& spec, const PopupStyle& s)
{
    // An empty list still reserves one row, for the text shown in place of items. Three rows with
    // title and footer give 20 + 90 + 26 + 27 = 163 DIP, which is 245 pixels at scale 1.5.
    const double sum = 20 + 30.0 * std::max<qsizetype>(1, spec.items.size()) + (spec.title.isEmpty() ? 0 : 26) +
                       (spec.footer ? 27 : 0);
    return {s.dip(240), int(sum * s.scale + 0.5)};
}

// Prefers the space above the anchor and goes below when that would cross the top of the work
// area. With the work area starting at 0, an anchor at y 100 and 20 high, and a menu 110 high at
// scale 1, 100 - 110 - 6 is -16, so y becomes 126. The clamp then has the last word.
QPoint PopupMenu::place(const QRect& a, QSize size, const PopupStyle& s, const QRect& work)
{
    int y = a.top() - size.height() - s.dip(6);
    if (y < work.top())
        y = a.top() + a.height() + s.dip(6);
    int x = a.left() - s.dip(10);
    const int workRight = work.x() + work.width();
    const int workBottom = work.y() + work.height();
    return {clampInto(x, work.left(), workRight - size.width()), clampInto(y, work.top(), workBottom - size.height())};
}

PopupMenu* PopupMenu::open(QWidget* owner, const QRect& anchor, MenuSpec spec, const PopupStyle& style)
{
    if (g_menu)
        g_menu->dismiss();
    auto* menu = new PopupMenu(owner, std::move(spec), style);
    const QRect global = owner ? QRect(owner->mapToGlobal(anchor.topLeft()), anchor.size()) : anchor;
    const QSize size = sizeFor(menu->_spec, style);
    menu->resize(size);
    menu->move(place(global, size, style, workAreaNear(global.topLeft())));
    g_menu = menu;
    menu->show();
    menu->raise();
    menu->activateWindow();
    menu->setFocus();
    return menu;
}

void PopupMenu::dismiss()
{
    if (_gone)
        return;
    // Set before hiding, because hiding can itself deactivate the window and would otherwise queue
    // another dismissal. Deletion is deferred since dismiss runs inside the menu's own event
    // handlers.
    _gone = true;
    if (g_menu == this)
        g_menu = nullptr;
    hide();
    deleteLater();
}

// Rows reach 4 DIP beyond the text margin on both sides: at scale 1 and width 240 they span x 6 to
// 233. The corner form of QRect is inclusive, hence the - 1, which lets neighbouring rows touch
// without overlapping.
QRect PopupMenu::rowRect(int i) const
{
    const int top = _style.dip(10) + (_spec.title.isEmpty() ? 0 : _style.dip(26));
    const int left = _style.dip(10) - _style.dip(4);
    const int right = width() + _style.dip(4) - _style.dip(10);
    return QRect(QPoint(left, top + i * _style.dip(30)), QPoint(right - 1, top + (i + 1) * _style.dip(30) - 1));
}

QRect PopupMenu::footerRect() const
{
    if (!_spec.footer)
        return {};
    const int left = _style.dip(10);
    const int right = left + _style.textWidth(_spec.footer->label, true, 11) + 2 * _style.dip(6) + 2;
    const int bottom = height() - _style.dip(10);
    return QRect(QPoint(left, bottom - _style.dip(19)), QPoint(right - 1, bottom - 1));
}

int PopupMenu::at(QPoint p) const
{
    for (int i = 0; i < _spec.items.size(); ++i)
        if (rowRect(i).contains(p))
            return i + 1;
    if (_spec.footer && footerRect().contains(p))
        return -1;
    return 0;
}

// The dismissal waits for the next event loop turn, so the window is not hidden in the middle of
// its own deactivation.
bool PopupMenu::event(QEvent* e)
{
    // Another window took the activation: the menu goes, as after a click outside it.
    if (e->type() == QEvent::WindowDeactivate && !_gone)
        QTimer::singleShot(0, this, [self = QPointer<PopupMenu>(this)] {
            (void)tivomer::guarded({}, QStringLiteral("memo menu: close"), [&] {
                if (self)
                    self->dismiss();
            });
        });
    return QWidget::event(e);
}

void PopupMenu::paintEvent(QPaintEvent*)
{
    const PopupStyle& s = _style;
    QPainter p(this);
    p.fillRect(rect(), QColor::fromRgba(s.surface()));
    paint::roundRect(p, s, QRectF(rect()), Qt::transparent, withAlpha(s.sub, 0x4D), 6);
    const int w = width();
    if (!_spec.title.isEmpty())
        paint::text(p, QRect(QPoint(s.dip(10), s.dip(10)), QPoint(w - s.dip(10) - 1, s.dip(10) + s.dip(26) - s.dip(4) - 1)),
                    _spec.title, s.font(true, 13), QColor::fromRgba(s.ink), Qt::AlignLeft | Qt::AlignVCenter, true);
    // Row 0 is only a place to draw here: the hit test loops over the items, so this text neither
    // highlights nor reacts to clicks.
    if (_spec.items.isEmpty()) {
        const QRect r = rowRect(0).adjusted(s.dip(4), 0, 0, 0);
        paint::text(p, r, _spec.empty, s.font(false, 12), QColor::fromRgba(s.sub), Qt::AlignLeft | Qt::AlignVCenter, true);
    }
    for (int i = 0; i < _spec.items.size(); ++i) {
        const MenuItem& item = _spec.items[i];
        const QRect r = rowRect(i);
        if (_hover == i + 1)
            paint::roundRect(p, s, QRectF(r), withAlpha(s.sub, 0x24), Qt::transparent, 5);
        // Works from the right edge inwards, so the label gets what the secondary text leaves and
        // is elided there. For a row spanning x 6 to 233 at scale 1 and a 40 pixel secondary text,
        // that text takes 186 to 225 and the label 14 to 177.
        int labelRight = r.right() + 1 - s.dip(8);
        if (!item.sub.isEmpty()) {
            const int sw = s.textWidth(item.sub, false, 11);
            const QRect box(QPoint(labelRight - sw, r.top()), QPoint(labelRight - 1, r.bottom()));
            paint::text(p, box, item.sub, s.font(false, 11), QColor::fromRgba(s.sub), Qt::AlignLeft | Qt::AlignVCenter);
            labelRight = box.left() - s.dip(8);
        }
        const QRect label(QPoint(r.left() + s.dip(8), r.top()), QPoint(labelRight - 1, r.bottom()));
        paint::text(p, label, item.label, s.font(false, 12), QColor::fromRgba(s.ink), Qt::AlignLeft | Qt::AlignVCenter, true);
    }
    if (_spec.footer) {
        const QRect f = footerRect();
        paint::roundRect(p, s, QRectF(f), _hover == -1 ? withAlpha(s.sub, 0x1A) : QColor(Qt::transparent),
                         withAlpha(s.sub, 0x66), 5);
        paint::text(p, f, _spec.footer->label, s.font(true, 11), QColor::fromRgba(s.sub), Qt::AlignCenter);
    }
}

void PopupMenu::keyPressEvent(QKeyEvent* e)
{
    // Esc closes; every other key is swallowed so it cannot reach the memo behind.
    if (e->key() == Qt::Key_Escape)
        dismiss();
    e->accept();
}

void PopupMenu::mouseMoveEvent(QMouseEvent* e)
{
    const int h = at(e->position().toPoint());
    setCursor(h != 0 ? Qt::PointingHandCursor : Qt::ArrowCursor);
    if (h != _hover) {
        _hover = h;
        update();
    }
}

void PopupMenu::leaveEvent(QEvent*)
{
    // No move event arrives once the pointer is outside, so the last highlight has to be cleared
    // here.
    if (_hover != 0) {
        _hover = 0;
        update();
    }
}

void PopupMenu::mouseReleaseEvent(QMouseEvent* e)
{
    if (e->button() != Qt::LeftButton)
        return;
    const int h = at(e->position().toPoint());
    std::function<void()> action;
    if (h > 0)
        action = _spec.items[h - 1].action;
    else if (h == -1)
        action = _spec.footer->action;
    // A click beside the entries, or on one without an action, leaves the menu open.
    if (!action)
        return;
    // The menu goes first, so the action may open the next popup.
    dismiss();
    (void)tivomer::guarded({}, QStringLiteral("memo menu: action"), action);
}

} // namespace brimlote
