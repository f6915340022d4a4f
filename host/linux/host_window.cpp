#include "host/linux/host_window.h"

#include <QEvent>
#include <QGuiApplication>
#include <QImage>
#include <QScreen>
#include <QVBoxLayout>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>

#include <cstring>

namespace tivomer {

HostWindow::HostWindow() : _view(new QWidget(this))
{
    setWindowFlag(Qt::FramelessWindowHint);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(_view);
}

bool HostWindow::createScaled(const QString& title, QPoint origin, QSize size)
{
    setWindowTitle(title);
    QScreen* screen = QGuiApplication::screenAt(origin);
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen)
        return false;
    setScreen(screen);
    setGeometry(QRect(origin, size));
    // The native window exists from here on, still unmapped.
    if (!winId())
        return false;
    setWindowClass();
    return true;
}

void HostWindow::setWindowClass()
{
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    const WId id = internalWinId();
    if (!x11 || !x11->connection() || !id)
        return;
    // Instance and class, each NUL-terminated.
    static const char value[] = "mirovat_sync\0CALENDAR_HOST_WINDOW";
    xcb_change_property(x11->connection(), XCB_PROP_MODE_REPLACE, xcb_window_t(id), XCB_ATOM_WM_CLASS,
                        XCB_ATOM_STRING, 8, sizeof(value), value);
    xcb_flush(x11->connection());
}

void HostWindow::showAfterFirstFrame()
{
    forceFrame();
    show();
    _firstFrameShown = true;
    emit firstFrameShownChanged();
}

void HostWindow::forceFrame()
{
    if (isVisible()) {
        _view->repaint();
        return;
    }
    // Hidden: draw into an image, so the screens have run their painting before anything is seen.
    QImage frame(_view->size() * devicePixelRatio(), QImage::Format_ARGB32_Premultiplied);
    frame.setDevicePixelRatio(devicePixelRatio());
    frame.fill(Qt::transparent);
    _view->render(&frame);
}

} // namespace tivomer
