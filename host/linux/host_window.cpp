#include "host/linux/host_window.h"

#include "channel/start_marks.h"
#include "common/large_page_image.h"
#include "host/host_guard.h"
#include "host/linux/heap_ahead.h"

#include <QBackingStore>
#include <QCloseEvent>
#include <QEvent>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>
#include <QtGui/qguiapplication_platform.h>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <utility>
#include <xcb/shape.h>
#include <xcb/xcb.h>

namespace tivomer {

namespace {

// The first frame as drawn while the window was hidden, on top of the view for the window's first
// paint: the calendar reaches the screen without its screens painting a second time first. Opaque,
// so the widgets below it are not painted while it lies there; it takes no input.
class FrameStill final : public QWidget
{
public:
    FrameStill(QImage frame, QWidget* view, std::function<void()> painted)
        : QWidget(view), _frame(std::move(frame)), _painted(std::move(painted))
    {
        setAttribute(Qt::WA_OpaquePaintEvent);
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setGeometry(view->rect());
        raise();
        show();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter(this).drawImage(0, 0, _frame);
        if (_painted)
            std::exchange(_painted, nullptr)();
    }

private:
    QImage _frame;
    std::function<void()> _painted;
};

} // namespace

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
    // The first frame is drawn into a window-sized image: its pages are faulted in meanwhile.
    const QSize pixels = size * devicePixelRatio();
    reserveLargePages(std::size_t(pixels.width()) * std::size_t(pixels.height()) * 4);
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
    setNetWmStates({QByteArrayLiteral("_NET_WM_STATE_SKIP_TASKBAR")}, skip);
}

void HostWindow::setNetWmStates(const QList<QByteArray>& names, bool on)
{
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    const WId id = internalWinId();
    if (!x11 || !x11->connection() || !id || names.isEmpty())
        return;
    xcb_connection_t* c = x11->connection();
    const xcb_atom_t state = internAtom(c, "_NET_WM_STATE");
    if (state == XCB_ATOM_NONE)
        return;
    QList<xcb_atom_t> atoms;
    for (const QByteArray& name : names)
        if (const xcb_atom_t a = internAtom(c, name.constData()); a != XCB_ATOM_NONE)
            atoms.append(a);
    if (!isVisible()) {
        // An unmapped window states it itself; the window manager reads it when mapping.
        QList<xcb_atom_t> current;
        auto cookie = xcb_get_property(c, 0, xcb_window_t(id), state, XCB_ATOM_ATOM, 0, 64);
        if (xcb_get_property_reply_t* reply = xcb_get_property_reply(c, cookie, nullptr)) {
            const auto* values = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply));
            const int count = xcb_get_property_value_length(reply) / int(sizeof(xcb_atom_t));
            for (int i = 0; i < count; ++i)
                current.append(values[i]);
            std::free(reply);
        }
        for (xcb_atom_t a : atoms) {
            current.removeAll(a);
            if (on)
                current.append(a);
        }
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, xcb_window_t(id), state, XCB_ATOM_ATOM, 32,
                            uint32_t(current.size()), current.constData());
        xcb_flush(c);
        return;
    }
    // A mapped window asks the window manager (EWMH _NET_WM_STATE: 1 adds, 0 removes; two a message).
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    for (qsizetype i = 0; i < atoms.size(); i += 2) {
        xcb_client_message_event_t event{};
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        event.window = xcb_window_t(id);
        event.type = state;
        event.data.data32[0] = on ? 1 : 0;
        event.data.data32[1] = atoms[i];
        event.data.data32[2] = i + 1 < atoms.size() ? atoms[i + 1] : 0;
        event.data.data32[3] = 1; // a normal application
        xcb_send_event(c, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                       reinterpret_cast<const char*>(&event));
    }
    xcb_flush(c);
}

void HostWindow::setOnAllDesktops(bool on)
{
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    const WId id = internalWinId();
    if (!x11 || !x11->connection() || !id)
        return;
    xcb_connection_t* c = x11->connection();
    const xcb_atom_t desktopAtom = internAtom(c, "_NET_WM_DESKTOP");
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    uint32_t desktop = 0xFFFFFFFF;
    if (!on) {
        auto cookie = xcb_get_property(c, 0, root, internAtom(c, "_NET_CURRENT_DESKTOP"), XCB_ATOM_CARDINAL, 0, 1);
        if (xcb_get_property_reply_t* reply = xcb_get_property_reply(c, cookie, nullptr)) {
            if (xcb_get_property_value_length(reply) >= 4)
                desktop = *static_cast<const uint32_t*>(xcb_get_property_value(reply));
            std::free(reply);
        }
        if (desktop == 0xFFFFFFFF)
            desktop = 0;
    }
    if (!isVisible()) {
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, xcb_window_t(id), desktopAtom, XCB_ATOM_CARDINAL, 32, 1, &desktop);
        xcb_flush(c);
        return;
    }
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = xcb_window_t(id);
    event.type = desktopAtom;
    event.data.data32[0] = desktop;
    event.data.data32[1] = 1;
    xcb_send_event(c, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&event));
    xcb_flush(c);
}

namespace {

void setShape(QWidget& window, xcb_shape_kind_t kind, const std::optional<QList<QRect>>& rects)
{
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    const WId id = window.internalWinId();
    if (!x11 || !x11->connection() || !id)
        return;
    xcb_connection_t* c = x11->connection();
    if (!rects) {
        xcb_shape_mask(c, XCB_SHAPE_SO_SET, kind, xcb_window_t(id), 0, 0, XCB_NONE);
    } else {
        QList<xcb_rectangle_t> list;
        for (const QRect& r : *rects)
            if (!r.isEmpty())
                list.append({int16_t(r.x()), int16_t(r.y()), uint16_t(r.width()), uint16_t(r.height())});
        xcb_shape_rectangles(c, XCB_SHAPE_SO_SET, kind, XCB_CLIP_ORDERING_UNSORTED, xcb_window_t(id), 0, 0,
                             uint32_t(list.size()), list.constData());
    }
    xcb_flush(c);
}

} // namespace

void HostWindow::setInputRegion(const std::optional<QList<QRect>>& rects)
{
    setShape(*this, XCB_SHAPE_SK_INPUT, rects);
}

void HostWindow::setShownRegion(const std::optional<QList<QRect>>& rects)
{
    setShape(*this, XCB_SHAPE_SK_BOUNDING, rects);
}

// The application puts its first screen into the view once its start has made it; the window
// waits for it, so that the first frame anyone sees is the calendar and not an empty view. A
// start that never gets that far still gets its window after a while.
void HostWindow::showAfterFirstFrame()
{
    if (_firstFrameShown || _waitingForScreen)
        return;
    if (_view->findChild<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
        _showFirstFrame();
        return;
    }
    _waitingForScreen = true;
    _view->installEventFilter(this);
    QTimer::singleShot(kScreenWaitMs, this, [this] { hostGuarded("showing the window", [this] { _showFirstFrame(); }); });
}

bool HostWindow::eventFilter(QObject* watched, QEvent* event)
{
    // The screen is added before it is shown and laid out: it is drawn on the next turn.
    if (watched == _view && event->type() == QEvent::ChildAdded &&
        static_cast<QChildEvent*>(event)->child()->isWidgetType())
        QTimer::singleShot(0, this, [this] { hostGuarded("showing the window", [this] { _showFirstFrame(); }); });
    if (watched == _view && _firstFrameShown && !_firstFramePainted) {
        if (event->type() == QEvent::Paint)
            _firstPaintOnScreen();
        else if (event->type() == QEvent::Resize && _still)
            // The still was drawn for the old size: the screens paint themselves instead.
            delete _still.data();
    }
    return QWidget::eventFilter(watched, event);
}

void HostWindow::_showFirstFrame()
{
    if (_firstFrameShown)
        return;
    if (_waitingForScreen) {
        _waitingForScreen = false;
        _view->removeEventFilter(this);
    }
    startMark("screen in the view");
    // The window's own image, which the X server shares, is fresh memory too: made now and faulted
    // in on a thread while the frame is drawn, so that the first paint on screen does not take a
    // page fault every 4 KB of it. Faulted in as one call where the system can; written through
    // page by page, at several times the cost, where it cannot. The paint covers all of it.
    std::jthread touching;
    QBackingStore* store = backingStore();
    if (store) {
        store->resize(size());
        store->beginPaint(QRegion(rect()));
        if (auto* image = dynamic_cast<QImage*>(store->paintDevice()); image && !image->isNull()) {
            uchar* bits = image->bits();
            const auto bytes = std::size_t(image->sizeInBytes());
            touching = std::jthread([bits, bytes] {
                if (!faultInForWriting(bits, bytes))
                    std::memset(bits, 0, bytes);
            });
        }
    }
    QImage frame = _drawHidden();
    if (touching.joinable())
        touching.join();
    if (store)
        store->endPaint();
    startMark("frame drawn hidden");
    _view->installEventFilter(this);
    show();
    startMark("shown");
    _firstFrameShown = true;
    if (!frame.isNull())
        _still = new FrameStill(std::move(frame), _view, [this] { _firstPaintOnScreen(); });
    emit firstFrameShownChanged();
    // A window that is never drawn (not mapped by the window manager) still lets the rest start.
    QTimer::singleShot(kPaintWaitMs, this,
                       [this] { hostGuarded("after the first frame", [this] { _markFirstFramePainted(); }); });
}

void HostWindow::_firstPaintOnScreen()
{
    if (_paintSeen)
        return;
    _paintSeen = true;
    startMark("first paint on screen");
    // What the first frame did not need starts once the frame has reached the screen.
    QTimer::singleShot(0, this, [this] { hostGuarded("after the first frame", [this] { _markFirstFramePainted(); }); });
}

void HostWindow::_markFirstFramePainted()
{
    if (_firstFramePainted)
        return;
    _firstFramePainted = true;
    // A round trip: the X server has taken the frame's image before work that may block the loop.
    if (auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>(); x11 && x11->connection()) {
        xcb_connection_t* c = x11->connection();
        std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    }
    startMark("frame taken by the server");
    _view->removeEventFilter(this);
    // The screens paint themselves from here on, to the same pixels.
    delete _still.data();
    emit firstFramePainted();
}

void HostWindow::forceFrame()
{
    if (isVisible()) {
        // The screens themselves draw the frame asked for, not the still of the first one.
        delete _still.data();
        _view->repaint();
        return;
    }
    (void)_drawHidden();
}

QImage HostWindow::_drawHidden()
{
    // Hidden: draw into an image, so the screens have run their painting before anything is seen.
    // Fresh and zeroed, so already transparent: a fill of this size would start the thread pool.
    QImage frame = largePageImage(_view->size() * devicePixelRatio());
    if (frame.isNull())
        return frame;
    frame.setDevicePixelRatio(devicePixelRatio());
    _view->render(&frame);
    return frame;
}

} // namespace tivomer
