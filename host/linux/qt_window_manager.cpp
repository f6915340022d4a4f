/*
 * Carries out window requests on the one HostWindow, translating sizes, bounds, flags and colours
 * into Qt calls. A request made with no window does nothing, and bounds() then returns an empty
 * rectangle. Showing is tied to the window's first frame: whenReadyToShow() holds its callback
 * until that frame is shown, and show() has no effect earlier. The focus listener is a connection
 * to the application object that this class keeps, replaces and finally cuts.
 */
#include "host/linux/qt_window_manager.h"

#include "host/linux/host_window.h"

#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <QWindow>

namespace tivomer {

QtWindowManager::~QtWindowManager()
{
    // The connection hangs on the window and the application, not on this object, so it would go
    // on calling the listener after this object is gone.
    QObject::disconnect(_focusLost);
}

void QtWindowManager::applyOptions(const Options& options)
{
    if (!_window)
        return;
    // The minimum goes first because resize() is held to it: with a minimum width of 800, a
    // requested 600 gives 800.
    _window->setMinimumSize(options.minimumSize.toSize());
    _window->resize(options.size.toSize());
    _window->setWindowTitle(options.title);
    setFlagKeepingShown(Qt::FramelessWindowHint, options.titleBarHidden);
}

// A widget hides itself when its window flags change; a shown window must stay shown.
void QtWindowManager::setFlagKeepingShown(Qt::WindowType flag, bool on)
{
    if (_window->windowFlags().testFlag(flag) == on)
        return;
    const bool visible = _window->isVisible();
    _window->setWindowFlag(flag, on);
    if (visible)
        _window->show();
}

void QtWindowManager::whenReadyToShow(std::function<void()> callback)
{
    if (!_window)
        return;
    if (_window->firstFrameShown()) {
        // Deferred to the event loop, so the callback does not run inside this call; it is dropped
        // if the window goes first.
        QTimer::singleShot(0, _window, std::move(callback));
        return;
    }
    // The lambda is made before connect() returns its handle, so both share a slot that is filled
    // afterwards.
    auto once = std::make_shared<QMetaObject::Connection>();
    *once = QObject::connect(_window, &HostWindow::firstFrameShownChanged, _window, [once, callback] {
        QObject::disconnect(*once);
        callback();
    });
}

void QtWindowManager::show()
{
    // An early request is dropped, not remembered: the window shows itself with its first frame.
    if (_window && _window->firstFrameShown())
        _window->show();
}

void QtWindowManager::close()
{
    // HostWindow ignores the close event and emits closeRequested(), so the window is still there
    // afterwards.
    if (_window)
        _window->close();
}

QRectF QtWindowManager::bounds() const
{
    return _window ? QRectF(_window->geometry()) : QRectF();
}

void QtWindowManager::setBounds(const QRectF& bounds)
{
    if (_window)
        _window->setGeometry(bounds.toRect());
}

void QtWindowManager::center()
{
    if (!_window)
        return;
    QScreen* screen = _window->screen() ? _window->screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    QRect frame = _window->geometry();
    // A 1280x720 window in an available area of 1920x1040 at 0,0 lands at 320,160.
    frame.moveCenter(screen->availableGeometry().center());
    _window->setGeometry(frame);
}

void QtWindowManager::setSkipTaskbar(bool skip)
{
    if (!_window)
        return;
    _window->setSkipTaskbar(skip);
}

void QtWindowManager::setBackgroundColor(std::uint32_t argb)
{
    if (!_window)
        return;
    const QColor color = QColor::fromRgba(argb);
    _window->setAttribute(Qt::WA_TranslucentBackground, color.alpha() < 255);
    QPalette palette = _window->palette();
    palette.setColor(QPalette::Window, color);
    _window->setPalette(palette);
}

void QtWindowManager::forceFrame()
{
    if (_window)
        _window->forceFrame();
}

QList<QRectF> QtWindowManager::screens() const
{
    QList<QRectF> result;
    for (QScreen* screen : QGuiApplication::screens())
        result.append(QRectF(screen->availableGeometry()));
    return result;
}

// The window manager moves and resizes the window itself (_NET_WM_MOVERESIZE on X11), so the
// drag keeps to its rules: snapping, screen edges, the pointer grab.
void QtWindowManager::startMove()
{
    if (_window && _window->windowHandle())
        _window->windowHandle()->startSystemMove();
}

void QtWindowManager::startResize(Qt::Edges edges)
{
    if (_window && _window->windowHandle() && edges)
        _window->windowHandle()->startSystemResize(edges);
}

// Lost means that no window of this program is active any more: moving between the main window,
// a dialog and a popup menu of the program loses nothing.
void QtWindowManager::setFocusLostListener(std::function<void()> listener)
{
    QObject::disconnect(_focusLost);
    if (!_window || !listener)
        return;
    _focusLost = QObject::connect(qGuiApp, &QGuiApplication::focusWindowChanged, _window,
                                  [listener = std::move(listener),
                                   had = QGuiApplication::focusWindow() != nullptr](QWindow* focus) mutable {
                                      const bool has = focus != nullptr;
                                      const bool lost = had && !has;
                                      // Remembered between calls, so only a change from some
                                      // window to none reports: window, dialog, none, none calls
                                      // the listener once.
                                      had = has;
                                      if (lost)
                                          listener();
                                  });
}

} // namespace tivomer
