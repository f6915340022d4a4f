#include "host/linux/host_window.h"

#include <QCloseEvent>
#include <QEvent>
#include <QGuiApplication>
#include <QImage>
#include <QScreen>
#include <QVBoxLayout>
#include <QtGui/qguiapplication_platform.h>
#include <cstdlib>
#include <cstring>
#include <xcb/xcb.h>

namespace tivomer {

HostWindow::HostWindow() : _view(new QWidget(this))
{
    setWindowFlag(Qt::FramelessWindowHint);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(_view);
}

void HostWindow::closeEvent(QCloseEvent* event)
{
    event->ignore();
    emit closeRequested();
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

namespace {

xcb_atom_t internAtom(xcb_connection_t* c, const char* name)
{
    auto cookie = xcb_intern_atom(c, 0, uint16_t(std::strlen(name)), name);
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(c, cookie, nullptr);
    const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return atom;
}

} // namespace

void HostWindow::setSkipTaskbar(bool skip)
{
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    const WId id = internalWinId();
    if (!x11 || !x11->connection() || !id)
        return;
    xcb_connection_t* c = x11->connection();
    const xcb_atom_t state = internAtom(c, "_NET_WM_STATE");
    const xcb_atom_t skipTaskbar = internAtom(c, "_NET_WM_STATE_SKIP_TASKBAR");
    if (state == XCB_ATOM_NONE || skipTaskbar == XCB_ATOM_NONE)
        return;
    if (!isVisible()) {
        // An unmapped window states it itself; the window manager reads it when mapping.
        if (skip)
            xcb_change_property(c, XCB_PROP_MODE_APPEND, xcb_window_t(id), state, XCB_ATOM_ATOM, 32, 1,
                                &skipTaskbar);
        else
            xcb_delete_property(c, xcb_window_t(id), state);
        xcb_flush(c);
        return;
    }
    // A mapped window asks the window manager (EWMH _NET_WM_STATE: 1 adds, 0 removes).
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = xcb_window_t(id);
    event.type = state;
    event.data.data32[0] = skip ? 1 : 0;
    event.data.data32[1] = skipTaskbar;
    event.data.data32[3] = 1; // a normal application
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    xcb_send_event(c, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&event));
    xcb_flush(c);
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
