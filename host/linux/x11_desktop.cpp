#include "host/linux/x11_desktop.h"

#include "host/desktop_geometry.h"
#include "host/host_guard.h"
#include "host/linux/host_window.h"

#include <QAction>
#include <QCursor>
#include <QEvent>
#include <QGuiApplication>
#include <QMenu>
#include <QPainter>
#include <QScreen>
#include <QSocketNotifier>
#include <QStyleHints>
#include <QSystemTrayIcon>
#include <QtGui/qguiapplication_platform.h>

#include <cstdlib>
#include <cstring>
#include <xcb/shape.h>
#include <xcb/xcb.h>
#include <xcb/xinput.h>

namespace tivomer {

namespace {

constexpr int kTickMs = 400;
constexpr int kWheelNotch = 120;
// The tooltip a notification area shows at most.
constexpr qsizetype kTipLength = 127;

xcb_connection_t* qtConnection()
{
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->connection() : nullptr;
}

xcb_atom_t atom(xcb_connection_t* c, const char* name)
{
    auto cookie = xcb_intern_atom(c, 0, uint16_t(std::strlen(name)), name);
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(c, cookie, nullptr);
    const xcb_atom_t a = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return a;
}

template<typename T>
struct Freed
{
    T* p = nullptr;
    ~Freed() { std::free(p); }
    T* operator->() const { return p; }
    explicit operator bool() const { return p != nullptr; }
};

xcb_window_t topLevelOf(xcb_connection_t* c, xcb_window_t window, xcb_window_t root)
{
    for (int depth = 0; window != XCB_NONE && depth < 32; ++depth) {
        Freed<xcb_query_tree_reply_t> tree{xcb_query_tree_reply(c, xcb_query_tree(c, window), nullptr)};
        if (!tree || tree->parent == root || tree->parent == XCB_NONE)
            return window;
        window = tree->parent;
    }
    return window;
}

bool hasDesktopType(xcb_connection_t* c, xcb_window_t window, xcb_atom_t type, xcb_atom_t desktop)
{
    Freed<xcb_get_property_reply_t> reply{
        xcb_get_property_reply(c, xcb_get_property(c, 0, window, type, XCB_ATOM_ATOM, 0, 16), nullptr)};
    if (!reply)
        return false;
    const auto* values = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply.p));
    const int count = xcb_get_property_value_length(reply.p) / int(sizeof(xcb_atom_t));
    for (int i = 0; i < count; ++i)
        if (values[i] == desktop)
            return true;
    return false;
}

// A window manager's frame holds the client one level down.
bool isDesktopWindow(xcb_connection_t* c, xcb_window_t topLevel)
{
    const xcb_atom_t type = atom(c, "_NET_WM_WINDOW_TYPE");
    const xcb_atom_t desktop = atom(c, "_NET_WM_WINDOW_TYPE_DESKTOP");
    if (type == XCB_ATOM_NONE || desktop == XCB_ATOM_NONE)
        return false;
    if (hasDesktopType(c, topLevel, type, desktop))
        return true;
    Freed<xcb_query_tree_reply_t> tree{xcb_query_tree_reply(c, xcb_query_tree(c, topLevel), nullptr)};
    if (!tree)
        return false;
    const xcb_window_t* children = xcb_query_tree_children(tree.p);
    const int count = xcb_query_tree_children_length(tree.p);
    for (int i = 0; i < count && i < 8; ++i)
        if (hasDesktopType(c, children[i], type, desktop))
            return true;
    return false;
}

} // namespace

// Raw pointer events of the whole display on a connection of its own: they arrive whatever window
// the pointer is over, and grab nothing, so every click still goes where it went.
class X11Desktop::RawPointer final
{
public:
    RawPointer(std::function<void(int, quint32)> press, std::function<void()> motion)
        : _press(std::move(press)), _motion(std::move(motion))
    {
        _c = xcb_connect(nullptr, nullptr);
        if (!_c || xcb_connection_has_error(_c)) {
            close();
            return;
        }
        const xcb_query_extension_reply_t* ext = xcb_get_extension_data(_c, &xcb_input_id);
        if (!ext || !ext->present) {
            close();
            return;
        }
        _opcode = ext->major_opcode;
        Freed<xcb_input_xi_query_version_reply_t> version{
            xcb_input_xi_query_version_reply(_c, xcb_input_xi_query_version(_c, 2, 2), nullptr)};
        if (!version || version->major_version < 2) {
            close();
            return;
        }
        struct
        {
            xcb_input_event_mask_t head;
            uint32_t mask;
        } mask{{XCB_INPUT_DEVICE_ALL_MASTER, 1},
               XCB_INPUT_XI_EVENT_MASK_RAW_BUTTON_PRESS | XCB_INPUT_XI_EVENT_MASK_RAW_MOTION};
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(_c)).data->root;
        xcb_input_xi_select_events(_c, root, 1, &mask.head);
        xcb_flush(_c);
        _notifier = std::make_unique<QSocketNotifier>(xcb_get_file_descriptor(_c), QSocketNotifier::Read);
        QObject::connect(_notifier.get(), &QSocketNotifier::activated, _notifier.get(),
                         [this] { hostGuarded("raw pointer events", [this] { drain(); }); });
    }
    ~RawPointer() { close(); }

    bool works() const { return _c != nullptr; }

private:
    void drain()
    {
        while (xcb_generic_event_t* event = xcb_poll_for_event(_c)) {
            Freed<xcb_generic_event_t> owned{event};
            if ((event->response_type & 0x7f) != XCB_GE_GENERIC)
                continue;
            const auto* ge = reinterpret_cast<const xcb_ge_generic_event_t*>(event);
            if (ge->extension != _opcode)
                continue;
            if (ge->event_type == XCB_INPUT_RAW_BUTTON_PRESS) {
                const auto* press = reinterpret_cast<const xcb_input_raw_button_press_event_t*>(event);
                _press(int(press->detail), press->time);
            } else if (ge->event_type == XCB_INPUT_RAW_MOTION) {
                _motion();
            }
        }
        if (xcb_connection_has_error(_c))
            _notifier->setEnabled(false);
    }

    void close()
    {
        _notifier.reset();
        if (_c)
            xcb_disconnect(_c);
        _c = nullptr;
    }

    std::function<void(int, quint32)> _press;
    std::function<void()> _motion;
    xcb_connection_t* _c = nullptr;
    uint8_t _opcode = 0;
    std::unique_ptr<QSocketNotifier> _notifier;
};

LayerWindow::LayerWindow(const char* windowClass)
{
    setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnBottomHint |
                   Qt::WindowDoesNotAcceptFocus | Qt::WindowTransparentForInput);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_TranslucentBackground);
    setObjectName(QString::fromLatin1(windowClass));
    winId();
    if (xcb_connection_t* c = qtConnection()) {
        QByteArray value = QByteArrayLiteral("mirovat_sync") + '\0' + QByteArray(windowClass) + '\0';
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, xcb_window_t(internalWinId()), XCB_ATOM_WM_CLASS,
                            XCB_ATOM_STRING, 8, uint32_t(value.size()), value.constData());
        const xcb_atom_t state = atom(c, "_NET_WM_STATE");
        const xcb_atom_t states[] = {atom(c, "_NET_WM_STATE_BELOW"), atom(c, "_NET_WM_STATE_SKIP_TASKBAR"),
                                     atom(c, "_NET_WM_STATE_SKIP_PAGER"), atom(c, "_NET_WM_STATE_STICKY")};
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, xcb_window_t(internalWinId()), state, XCB_ATOM_ATOM, 32, 4,
                            states);
        const uint32_t everyDesktop = 0xFFFFFFFF;
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, xcb_window_t(internalWinId()), atom(c, "_NET_WM_DESKTOP"),
                            XCB_ATOM_CARDINAL, 32, 1, &everyDesktop);
        xcb_flush(c);
    }
}

bool LayerWindow::present(int width, int height, const QByteArray& pixels, QPoint topLeft)
{
    if (width <= 0 || height <= 0 || pixels.size() < qint64(width) * height * 4)
        return false;
    _pixels = pixels;
    _image = QImage(reinterpret_cast<const uchar*>(_pixels.constData()), width, height, width * 4,
                    QImage::Format_RGBA8888_Premultiplied);
    const double ratio = devicePixelRatioF() > 0 ? devicePixelRatioF() : 1.0;
    _image.setDevicePixelRatio(ratio);
    setGeometry(QRect(topLeft, QSize(qRound(width / ratio), qRound(height / ratio))));
    applyClip();
    update();
    return true;
}

void LayerWindow::moveTo(QPoint topLeft)
{
    if (!_image.isNull())
        move(topLeft);
}

void LayerWindow::setClip(int top, int right)
{
    _clipTop = top;
    _clipRight = right;
    applyClip();
}

void LayerWindow::applyClip()
{
    const double ratio = devicePixelRatioF() > 0 ? devicePixelRatioF() : 1.0;
    if (_clipTop <= 0 && _clipRight <= 0) {
        clearMask();
        return;
    }
    const int top = _clipTop >= 1 ? int(_clipTop / ratio) : 0;
    const int right = _clipRight >= 1 ? int(_clipRight / ratio) : width();
    setMask(QRegion(0, top, std::max(0, right), std::max(0, height() - top)));
}

void LayerWindow::setHighlight(const QRect& device, double alpha)
{
    if (device == _highlight && alpha == _alpha)
        return;
    _highlight = device;
    _alpha = alpha;
    update();
}

void LayerWindow::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.drawImage(QPointF(0, 0), _image);
    if (!_highlight.isEmpty()) {
        // A premultiplied white of that opacity over the picture, as the highlight layer is drawn.
        const double ratio = devicePixelRatioF() > 0 ? devicePixelRatioF() : 1.0;
        painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
        const QRectF logical(_highlight.x() / ratio, _highlight.y() / ratio, _highlight.width() / ratio,
                             _highlight.height() / ratio);
        painter.fillRect(logical, QColor(255, 255, 255, std::clamp(int(_alpha * 255 + 0.5), 0, 255)));
    }
}

X11Desktop::X11Desktop(HostWindow& window) : _window(window)
{
    _labels = {QStringLiteral("티보메르"), QStringLiteral("설정 열기"), QStringLiteral("오늘로 가기"),
               QStringLiteral("크기·위치 조절"), QStringLiteral("달력 끄기")};
    _tick.setInterval(kTickMs);
    connect(&_tick, &QTimer::timeout, this, [this] { hostGuarded("pinned window tick", [this] { onTick(); }); });
    _window.installEventFilter(this);
}

X11Desktop::~X11Desktop()
{
    _window.removeEventFilter(this);
    _raw.reset();
    delete _tray;
    delete _menu;
}

bool X11Desktop::offers(const QString& method) const
{
    // Everything but the tray needs the X server; the tray needs a notification area, and waits
    // for one when there is none yet.
    if (method == QLatin1String("trayLabels"))
        return true;
    return qtConnection() != nullptr;
}

void X11Desktop::send(const QString& method, const QVariant& argument)
{
    if (_send)
        _send(method, argument);
}

double X11Desktop::scale() const
{
    const double r = _window.devicePixelRatioF();
    return r > 0 ? r : 1.0;
}

// Device pixels of the screen: Qt's positions times the window's ratio.
QRect X11Desktop::windowRect() const
{
    const QRect frame = _window.frameGeometry();
    const double s = scale();
    return QRect(int(frame.x() * s), int(frame.y() * s), int(frame.width() * s), int(frame.height() * s));
}

QPoint X11Desktop::clientOrigin() const
{
    const QPoint origin = _window.geometry().topLeft();
    const double s = scale();
    return {int(origin.x() * s), int(origin.y() * s)};
}

QPoint X11Desktop::cursor() const
{
    const QPoint p = QCursor::pos();
    const double s = scale();
    return {int(p.x() * s), int(p.y() * s)};
}

bool X11Desktop::isInteractiveArea(QPoint device) const
{
    return tivomer::isInteractiveArea(device, windowRect(), clientOrigin(), scale(), _headerHeight, _mouseArea);
}

bool X11Desktop::layerMode() const
{
    return _layerAvailable && _firstFrameShown && _pinned && !_interactive;
}

QVariantMap X11Desktop::pointArguments(QPoint device) const
{
    const QPoint client = clientOrigin();
    const double s = scale();
    return {{QStringLiteral("x"), double(device.x() - client.x()) / s},
            {QStringLiteral("y"), double(device.y() - client.y()) / s}};
}

// The topmost window at the point is this program's own, a desktop window, or none at all.
bool X11Desktop::isDesktopUnderPoint(QPoint device) const
{
    xcb_connection_t* c = qtConnection();
    if (!c)
        return false;
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    Freed<xcb_query_tree_reply_t> tree{xcb_query_tree_reply(c, xcb_query_tree(c, root), nullptr)};
    if (!tree)
        return false;
    QList<xcb_window_t> ours;
    for (const QWidget* w : {static_cast<const QWidget*>(&_window), static_cast<const QWidget*>(_main.get()),
                             static_cast<const QWidget*>(_panel.get())})
        if (w && w->internalWinId())
            ours.append(topLevelOf(c, xcb_window_t(w->internalWinId()), root));
    const xcb_window_t* children = xcb_query_tree_children(tree.p);
    // Children come bottom to top.
    for (int i = xcb_query_tree_children_length(tree.p) - 1; i >= 0; --i) {
        const xcb_window_t w = children[i];
        Freed<xcb_get_window_attributes_reply_t> attributes{
            xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, w), nullptr)};
        if (!attributes || attributes->map_state != XCB_MAP_STATE_VIEWABLE ||
            attributes->_class == XCB_WINDOW_CLASS_INPUT_ONLY)
            continue;
        Freed<xcb_get_geometry_reply_t> g{xcb_get_geometry_reply(c, xcb_get_geometry(c, w), nullptr)};
        if (!g)
            continue;
        const QRect r(g->x, g->y, g->width + 2 * g->border_width, g->height + 2 * g->border_width);
        if (!r.contains(device))
            continue;
        return ours.contains(w) || isDesktopWindow(c, w);
    }
    return true;
}

std::optional<bool> X11Desktop::pin()
{
    if (!_window.internalWinId())
        return false;
    _pinned = true;
    if (!_main)
        _main = std::make_unique<LayerWindow>("MIROVAT_DESKTOP_LAYER");
    _layerAvailable = _main != nullptr && qtConnection() != nullptr;
    if (_layerAvailable && _firstFrameShown)
        _main->show();
    send(QStringLiteral("layerMode"), _layerAvailable);
    // Part of the desktop: on every virtual desktop, like the desktop itself.
    _window.setNetWmStates({QByteArrayLiteral("_NET_WM_STATE_BELOW"), QByteArrayLiteral("_NET_WM_STATE_SKIP_PAGER"),
                            QByteArrayLiteral("_NET_WM_STATE_SKIP_TASKBAR"), QByteArrayLiteral("_NET_WM_STATE_STICKY")},
                           true);
    _window.setOnAllDesktops(true);
    _window.lower();
    keepInWorkArea();
    if (!_raw) {
        _raw = std::make_unique<RawPointer>(
            [this](int button, quint32 time) {
                hostGuarded("pointer press", [&] { onRawPress(button, time); });
            },
            [this] { hostGuarded("pointer move", [this] { onRawMotion(); }); });
    }
    _tick.start();
    // Set to the opposite first, so that the state counts as changed and is applied and told.
    const bool inArea = isInteractiveArea(cursor());
    _passThrough = inArea;
    setPassThrough(!inArea);
    return true;
}

std::optional<bool> X11Desktop::unpin()
{
    if (!_window.internalWinId())
        return false;
    _pinned = false;
    if (_main)
        _main->hide();
    _tick.stop();
    _raw.reset();
    setPassThrough(false);
    applyState();
    _window.setNetWmStates({QByteArrayLiteral("_NET_WM_STATE_BELOW"), QByteArrayLiteral("_NET_WM_STATE_SKIP_PAGER"),
                            QByteArrayLiteral("_NET_WM_STATE_STICKY")},
                           false);
    _window.setOnAllDesktops(false);
    _window.raise();
    return true;
}

void X11Desktop::setInteractive(bool value)
{
    if (value == _interactive)
        return;
    _interactive = value;
    if (!_pinned)
        return;
    if (value) {
        setPassThrough(false);
        // Adjusting: a normal window on top that takes the focus.
        _window.setNetWmStates({QByteArrayLiteral("_NET_WM_STATE_BELOW")}, false);
        _window.raise();
        _window.activateWindow();
        applyState();
    } else {
        _window.setNetWmStates({QByteArrayLiteral("_NET_WM_STATE_BELOW")}, true);
        _window.lower();
        setPassThrough(!isInteractiveArea(cursor()));
        applyState();
    }
}

void X11Desktop::setPassThrough(bool value)
{
    if (value == _passThrough)
        return;
    _passThrough = value;
    applyState();
    send(QStringLiteral("headerHover"), !value);
}

void X11Desktop::applyInteractionState(const HostRect& mouseArea, double headerHeight)
{
    _mouseArea = mouseArea;
    _headerHeight = headerHeight;
    applyState();
}

void X11Desktop::applyState()
{
    const double s = scale();
    const QRect frame = windowRect();
    const QPoint client = clientOrigin();
    const QPoint offset = client - frame.topLeft();
    const HitRegion region = hitRegion(offset, int(_window.width() * s), s, _headerHeight, _mouseArea);
    QList<QRect> interactive{region.header};
    if (!region.mouse.isEmpty())
        interactive.append(region.mouse);

    // Pinned and not adjusting, the body never takes the pointer: the input shape keeps the header
    // band and the mouse area only, so clicks elsewhere reach the desktop under the window.
    if (_pinned && !_interactive)
        _window.setInputRegion(interactive);
    else
        _window.setInputRegion(std::nullopt);

    if (layerMode()) {
        _main->show();
        _window.setShownRegion(interactive);
        _main->setClip(int(s * _headerHeight), _mouseArea.isEmpty() ? 0 : int(_mouseArea.left * s));
    } else {
        hideHighlight();
        _window.setShownRegion(std::nullopt);
        if (!_layerAvailable || !_main)
            return;
        _main->hide();
        _main->setClip(0, 0);
    }
}

void X11Desktop::keepInWorkArea()
{
    if (_clamping)
        return;
    QScreen* screen = _window.screen() ? _window.screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const double s = scale();
    const QRect available = screen->availableGeometry();
    const QRect work(int(available.x() * s), int(available.y() * s), int(available.width() * s),
                     int(available.height() * s));
    const QRect current = windowRect();
    const QRect kept = keptInWorkArea(current, work, s);
    if (kept == current)
        return;
    _clamping = true;
    const QRect logical(qRound(kept.x() / s), qRound(kept.y() / s), qRound(kept.width() / s), qRound(kept.height() / s));
    const QMargins frame(_window.geometry().left() - _window.frameGeometry().left(),
                         _window.geometry().top() - _window.frameGeometry().top(),
                         _window.frameGeometry().right() - _window.geometry().right(),
                         _window.frameGeometry().bottom() - _window.geometry().bottom());
    _window.setGeometry(logical.marginsRemoved(frame));
    _clamping = false;
}

bool X11Desktop::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == &_window && (event->type() == QEvent::Move || event->type() == QEvent::Resize)) {
        hostGuarded("pinned window moved", [&] {
            if (_pinned && !_interactive && !_clamping) {
                const QRect before = windowRect();
                keepInWorkArea();
                if (windowRect() != before)
                    return;
            }
            if (_main)
                _main->moveTo(_window.geometry().topLeft());
            hideHighlight();
            if (event->type() == QEvent::Resize)
                applyState();
        });
    }
    return false;
}

void X11Desktop::onRawMotion()
{
    if (!_pinned || _interactive || _movePending)
        return;
    _movePending = true;
    QTimer::singleShot(0, this, [this] {
        hostGuarded("pointer move", [this] {
            _movePending = false;
            updateHover(cursor());
        });
    });
}

void X11Desktop::onTick()
{
    if (!_pinned || _interactive)
        return;
    const QPoint now = cursor();
    if (now == _lastTickCursor)
        return;
    _lastTickCursor = now;
    updateHover(now);
    if (!_raw || !_raw->works())
        _raw = std::make_unique<RawPointer>(
            [this](int button, quint32 time) {
                hostGuarded("pointer press", [&] { onRawPress(button, time); });
            },
            [this] { hostGuarded("pointer move", [this] { onRawMotion(); }); });
}

void X11Desktop::onRawPress(int button, quint32 time)
{
    if (!_pinned || _interactive)
        return;
    const QPoint point = cursor();
    const bool inWindow = windowRect().contains(point);
    if (button == 4 || button == 5) {
        if (!inWindow || isInteractiveArea(point))
            return;
        _wheelPoint = point;
        _wheelSum += button == 4 ? kWheelNotch : -kWheelNotch;
        if (!_wheelPending) {
            _wheelPending = true;
            QTimer::singleShot(0, this, [this] { hostGuarded("wheel", [this] { sendWheel(); }); });
        }
        return;
    }
    if (button != 1 || isInteractiveArea(point))
        return;
    if (!inWindow) {
        _lastClickTime = 0;
        return;
    }
    const int interval = QGuiApplication::styleHints()->mouseDoubleClickInterval();
    const int distance = QGuiApplication::styleHints()->mouseDoubleClickDistance();
    const bool isDouble = _lastClickTime != 0 && time - _lastClickTime <= quint32(interval) &&
                          std::abs(point.x() - _lastClickPoint.x()) <= distance / 2 &&
                          std::abs(point.y() - _lastClickPoint.y()) <= distance / 2;
    if (isDouble) {
        _lastClickTime = 0;
        if (isDesktopUnderPoint(point))
            send(QStringLiteral("doubleClick"), pointArguments(point));
        return;
    }
    _lastClickTime = time ? time : 1;
    _lastClickPoint = point;
    if (!_mouseArea.isEmpty() && isDesktopUnderPoint(point))
        send(QStringLiteral("click"), pointArguments(point));
}

void X11Desktop::updateHover(QPoint point)
{
    if (!_pinned || _interactive)
        return;
    setPassThrough(!isInteractiveArea(point));
    const bool onBody = windowRect().contains(point) && !isInteractiveArea(point);
    if (!onBody && !_inside)
        return;
    _inside = onBody;
    _hoverPoint = point;
    if (!_hoverPending) {
        _hoverPending = true;
        QTimer::singleShot(0, this, [this] { hostGuarded("hover", [this] { sendHover(); }); });
    }
}

void X11Desktop::sendHover()
{
    _hoverPending = false;
    if (_inside && isDesktopUnderPoint(_hoverPoint)) {
        updateHighlight(_hoverPoint);
        send(QStringLiteral("hover"), pointArguments(_hoverPoint));
    } else {
        hideHighlight();
        send(QStringLiteral("hover"), QVariant());
    }
}

void X11Desktop::sendWheel()
{
    _wheelPending = false;
    const int sum = std::exchange(_wheelSum, 0);
    if (sum == 0)
        return;
    if (!isDesktopUnderPoint(_wheelPoint))
        return;
    QVariantMap arguments = pointArguments(_wheelPoint);
    arguments.insert(QStringLiteral("delta"), sum);
    send(QStringLiteral("wheel"), arguments);
}

void X11Desktop::presentLayerFrame(int width, int height, const QByteArray& pixels)
{
    if (!_layerAvailable || !_pinned || !_main)
        return;
    if (!_main->present(width, height, pixels, _window.geometry().topLeft())) {
        // A frame that cannot be shown ends layer mode; a layer that cannot be made again says so.
        _firstFrameShown = false;
        _main = std::make_unique<LayerWindow>("MIROVAT_DESKTOP_LAYER");
        _layerAvailable = _main != nullptr;
        applyState();
        if (!_layerAvailable)
            send(QStringLiteral("layerMode"), false);
        return;
    }
    if (_panel)
        _panel->lower();
    if (!_firstFrameShown) {
        _firstFrameShown = true;
        _main->show();
        applyState();
    }
}

void X11Desktop::setHighlightCells(const QList<double>& cells, double alpha)
{
    _cells = cells;
    _alpha = alpha;
    if (_highlighted >= 0) {
        hideHighlight();
        updateHighlight(cursor());
    }
}

void X11Desktop::updateHighlight(QPoint device)
{
    if (!layerMode() || !_main) {
        hideHighlight();
        return;
    }
    const double s = scale();
    const QPoint client = clientOrigin();
    const QPointF p((device.x() - client.x()) / s, (device.y() - client.y()) / s);
    const CellHit hit = hitCell(_cells, p);
    if (hit.kind == CellHit::Kind::Gap)
        return;
    if (hit.kind == CellHit::Kind::Outside) {
        hideHighlight();
        return;
    }
    if (hit.index == _highlighted)
        return;
    const QRect cell = cellDeviceRect(_cells, hit.index, s);
    if (cell.width() <= 0 || cell.height() <= 0)
        return;
    _highlighted = hit.index;
    _main->setHighlight(cell, _alpha);
}

void X11Desktop::hideHighlight()
{
    _highlighted = -1;
    if (_main)
        _main->setHighlight({}, _alpha);
}

void X11Desktop::presentPanelFrame(int width, int height, int corner, const QByteArray& pixels)
{
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const double s = scale();
    const QRect available = screen->availableGeometry();
    const QRect work(int(available.x() * s), int(available.y() * s), int(available.width() * s),
                     int(available.height() * s));
    const QPoint origin = panelOrigin(work, QSize(width, height), corner, s);
    if (!_panel)
        _panel = std::make_unique<LayerWindow>("MIROVAT_TODAY_PANEL");
    if (_panel->present(width, height, pixels, QPoint(qRound(origin.x() / s), qRound(origin.y() / s)))) {
        _panel->show();
        _panel->lower();
    } else {
        _panel.reset();
    }
}

void X11Desktop::hidePanel()
{
    _panel.reset();
}

void X11Desktop::addTrayIcon()
{
    if (_tray)
        return;
    _menu = new QMenu;
    _tray = new QSystemTrayIcon(QGuiApplication::windowIcon());
    _tray->setContextMenu(_menu);
    const struct
    {
        const char* command;
        bool separatorBefore;
    } items[] = {{"settings", false}, {"today", false}, {"adjust", false}, {"quit", true}};
    for (const auto& item : items) {
        if (item.separatorBefore)
            _menu->addSeparator();
        QAction* action = _menu->addAction(QString());
        const QString command = QString::fromLatin1(item.command);
        action->setObjectName(command);
        connect(action, &QAction::triggered, this,
                [this, command] { hostGuarded("tray menu", [&] { sendTray(command); }); });
    }
    connect(_tray, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        hostGuarded("tray click", [&] {
            if (reason == QSystemTrayIcon::Trigger)
                sendTray(QStringLiteral("settings"));
        });
    });
    refreshTrayTexts();
    _tray->show();
}

void X11Desktop::sendTray(const QString& command)
{
    send(QStringLiteral("tray"), command);
}

void X11Desktop::setTrayLabels(const TrayLabels& labels)
{
    auto take = [](const QString& value, QString& target) {
        if (!value.isEmpty())
            target = value;
    };
    take(labels.tip, _labels.tip);
    take(labels.settings, _labels.settings);
    take(labels.today, _labels.today);
    take(labels.adjust, _labels.adjust);
    take(labels.quit, _labels.quit);
    refreshTrayTexts();
}

void X11Desktop::refreshTrayTexts()
{
    if (!_tray || !_menu)
        return;
    _tray->setToolTip(_labels.tip.left(kTipLength));
    const QList<QAction*> actions = _menu->actions();
    for (QAction* action : actions) {
        const QString name = action->objectName();
        if (name == QLatin1String("settings"))
            action->setText(_labels.settings);
        else if (name == QLatin1String("today"))
            action->setText(_labels.today);
        else if (name == QLatin1String("adjust"))
            action->setText(_labels.adjust);
        else if (name == QLatin1String("quit"))
            action->setText(_labels.quit);
    }
}

} // namespace tivomer
