/*
 * Shows one short message at a time in a small window, optionally with an undo button. Toast::show
 * dismisses the open toast, then creates, sizes, places and shows the next one and starts its
 * timer. Mouse movement restarts that timer; its timeout or a click on the button leads to
 * dismiss. The toast leaves g_toast at once but is deleted later from the event loop, and the gone
 * hook runs from its destructor.
 */
#include "memo/ui/popups/toast.h"

#include "app/platform/error_boundary.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPointer>

namespace brimlote {

namespace {
QPointer<Toast> g_toast;
std::function<void()>& goneHook()
{
    static std::function<void()> hook;
    return hook;
}
const QString kUndo = QStringLiteral("되돌리기");
} // namespace

Toast::Toast(ToastSpec spec, const PopupStyle& style) : QWidget(nullptr), _spec(std::move(spec)), _style(style)
{
    preparePopup(this, false);
    // A tool-tip window is shown without activation on every platform and stays above the rest.
    setWindowFlags(Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus);
    setMouseTracking(true);
    _timer.setSingleShot(true);
    connect(&_timer, &QTimer::timeout, this, [this] {
        (void)tivomer::guarded({}, QStringLiteral("memo toast: end"), [this] { dismiss(); });
    });
}

Toast::~Toast()
{
    _timer.stop();
    // A replaced toast is destroyed after its successor was stored here, so it may only clear the
    // pointer while it is still its own.
    if (g_toast == this)
        g_toast = nullptr;
    if (goneHook())
        (void)tivomer::guarded({}, QStringLiteral("memo toast: gone"), goneHook());
}

Toast* Toast::current()
{
    return g_toast.data();
}

void Toast::setGoneHook(std::function<void()> hook)
{
    goneHook() = std::move(hook);
}

QSize Toast::sizeFor(const ToastSpec& spec, const PopupStyle& s)
{
    // Without a button the width follows the message, with 24 dip of padding; with one it is fixed
    // and the message gets what the button leaves.
    const int w = spec.id.isEmpty() ? s.textWidth(spec.msg, false, 12) + s.dip(24) : s.dip(200);
    return {w, s.dip(38)};
}

QPoint Toast::place(const QRect& at, QSize size, const QRect& work)
{
    // Edges are exclusive, unlike QRect::right(): in a work area from 0 to 1920 a toast 200 wide
    // can start at 1720 at most.
    const int right = work.x() + work.width();
    const int bottom = work.y() + work.height();
    return {clampInto(at.left(), work.left(), right - size.width()), clampInto(at.top(), work.top(), bottom - size.height())};
}

Toast* Toast::show(ToastSpec spec, const QRect& at, const PopupStyle& style)
{
    if (g_toast)
        g_toast->dismiss();
    auto* toast = new Toast(std::move(spec), style);
    const QSize size = sizeFor(toast->_spec, style);
    toast->resize(size);
    toast->move(place(at, size, workAreaNear(at.topLeft() + QPoint(style.dip(10), style.dip(10)))));
    g_toast = toast;
    toast->QWidget::show();
    toast->_timer.start(lifetimeMs);
    return toast;
}

void Toast::dismiss()
{
    // The object lives on until the event loop deletes it, so a second call can still arrive and
    // must do nothing.
    if (_gone)
        return;
    _gone = true;
    _timer.stop();
    if (g_toast == this)
        g_toast = nullptr;
    hide();
    // Deferred because this runs inside the toast's own timer and mouse handlers.
    deleteLater();
}

QRect Toast::button() const
{
    // Contains no point, yet its left edge still tells paintEvent where the message has to end.
    if (_spec.id.isEmpty())
        return QRect(QPoint(width(), 0), QSize(0, 0));
    const int right = width() - _style.dip(10);
    const int w = _style.textWidth(kUndo, true, 11) + 2 * _style.dip(6) + 2;
    // With dip(n) equal to n and a height of 38, top is 9 and bottom 28: 19 rows, the last one 27
    // because QRect includes both corners.
    const int top = (height() - _style.dip(19)) / 2;
    const int bottom = (height() + _style.dip(19)) / 2;
    return QRect(QPoint(right - w, top), QPoint(right - 1, bottom - 1));
}

void Toast::paintEvent(QPaintEvent*)
{
    const PopupStyle& s = _style;
    QPainter p(this);
    p.fillRect(rect(), QColor::fromRgba(s.surface()));
    paint::roundRect(p, s, QRectF(rect()), Qt::transparent, withAlpha(s.sub, 0x4D), 6);
    const QRect b = button();
    if (!_spec.id.isEmpty()) {
        paint::roundRect(p, s, QRectF(b), _hover ? withAlpha(s.sub, 0x1A) : QColor(Qt::transparent),
                         withAlpha(s.sub, 0x66), 5);
        paint::text(p, b, kUndo, s.font(true, 11), QColor::fromRgba(s.sub), Qt::AlignCenter);
    }
    const QRect msg(QPoint(s.dip(12), 0), QPoint(b.left() - s.dip(6) - 1, height() - 1));
    paint::text(p, msg, _spec.msg, s.font(false, 12), QColor::fromRgba(s.ink), Qt::AlignLeft | Qt::AlignVCenter, true);
}

void Toast::mouseMoveEvent(QMouseEvent* e)
{
    const bool h = button().contains(e->position().toPoint());
    setCursor(h ? Qt::PointingHandCursor : Qt::ArrowCursor);
    if (h != _hover) {
        _hover = h;
        update();
    }
    // Stays while the mouse is over it.
    _timer.start(lifetimeMs);
}

void Toast::mouseReleaseEvent(QMouseEvent* e)
{
    if (e->button() != Qt::LeftButton || _spec.id.isEmpty() || !button().contains(e->position().toPoint()))
        return;
    // Copied because both are used after dismiss; current() no longer returns this toast when undo
    // runs.
    const QString id = _spec.id;
    auto undo = _spec.undo;
    dismiss();
    if (undo)
        (void)tivomer::guarded({}, QStringLiteral("memo toast: undo"), [&] { undo(id); });
}

Toast* showNotice(QWidget* window, const QString& msg, const PopupStyle& style)
{
    const QRect at = window ? window->frameGeometry() : QRect();
    return Toast::show(ToastSpec{{}, msg, {}}, at, style);
}

} // namespace brimlote
