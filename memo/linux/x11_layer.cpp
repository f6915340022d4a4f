// Keep-below memo windows and the calendar's window under a point, over the X connection Qt holds.
#include "memo/ui/desktop_layer.h"

#include <QGuiApplication>
#include <QWidget>

#include <cstdlib>
#include <cstring>
#include <xcb/xcb.h>

namespace brimlote {

namespace {

// XCB hands out replies that the caller must free. Freeing null does nothing, so a failed request
// needs no special care. Keep one holder for one reply: a copy would free the same pointer twice.
template <typename T>
struct Freed
{
    T* p = nullptr;
    ~Freed() { std::free(p); }
};

// Waits for the server's answer. The 0 lets the server create a name it does not know yet, so the
// none atom comes back only when the request itself fails.
xcb_atom_t atom(xcb_connection_t* c, const char* name)
{
    Freed<xcb_intern_atom_reply_t> reply{
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(std::strlen(name)), name), nullptr)};
    return reply.p ? reply.p->atom : xcb_atom_t(XCB_ATOM_NONE);
}

// Null without an application object or on a platform other than X11; makeDesktopLayer() chooses
// the layer by that. Qt owns the connection, so it is not closed here.
xcb_connection_t* connection()
{
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

// The 1024 counts 4-byte units, so at most 4096 bytes are read, which is 1024 windows of a client
// list. A missing property, one of another type or a failed request gives an empty array.
QByteArray property(xcb_connection_t* c, xcb_window_t w, xcb_atom_t name, xcb_atom_t type)
{
    Freed<xcb_get_property_reply_t> reply{
        xcb_get_property_reply(c, xcb_get_property(c, 0, w, name, type, 0, 1024), nullptr)};
    if (!reply.p)
        return {};
    return QByteArray(static_cast<const char*>(xcb_get_property_value(reply.p)),
                      xcb_get_property_value_length(reply.p));
}

class X11Layer final : public DesktopLayer
{
public:
    // The atoms stay the same for the life of the server, so they are looked up once here and not
    // at each call.
    explicit X11Layer(xcb_connection_t* c) : _c(c)
    {
        _root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
        _state = atom(c, "_NET_WM_STATE");
        _below = atom(c, "_NET_WM_STATE_BELOW");
        _netName = atom(c, "_NET_WM_NAME");
        _utf8 = atom(c, "UTF8_STRING");
        _clients = atom(c, "_NET_CLIENT_LIST");
    }

    void sink(QWidget& window) override
    {
        setBelow(window, true);
        window.lower();
    }

    // The below state goes first: while it holds, a window manager may keep the window under the
    // ordinary ones in spite of raise().
    void lift(QWidget& window) override
    {
        setBelow(window, false);
        window.raise();
        window.activateWindow();
    }

    // The point is in root window pixels, as the X geometry is. A candidate must pass class,
    // title, map state and bounds in turn. A window that closes meanwhile gives null or empty
    // replies and is passed over.
    bool overCalendar(QPoint device) override
    {
        for (xcb_window_t w : candidates()) {
            const QByteArray cls = property(_c, w, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING);
            // WM_CLASS is "instance\0class\0".
            const QList<QByteArray> parts = cls.split('\0');
            // "a\0B\0" splits into "a", "B" and an empty part, so the class is part 1. A window
            // without the property gives a single empty part.
            if (parts.size() < 2 || parts[1] != kCalendarWindowClass)
                continue;
            QByteArray name = property(_c, w, _netName, _utf8);
            if (name.isEmpty())
                name = property(_c, w, XCB_ATOM_WM_NAME, XCB_ATOM_STRING);
            const QString title = QString::fromUtf8(name);
            if (std::find(std::begin(kCalendarTitles), std::end(kCalendarTitles), title) == std::end(kCalendarTitles))
                continue;
            Freed<xcb_get_window_attributes_reply_t> attrs{
                xcb_get_window_attributes_reply(_c, xcb_get_window_attributes(_c, w), nullptr)};
            // An unmapped window keeps its geometry and would still match the point; viewable also
            // means that its parents are mapped.
            if (!attrs.p || attrs.p->map_state != XCB_MAP_STATE_VIEWABLE)
                continue;
            Freed<xcb_get_geometry_reply_t> geo{xcb_get_geometry_reply(_c, xcb_get_geometry(_c, w), nullptr)};
            // The geometry's own position is relative to the parent, often a frame. Translating
            // the window's corner gives root coordinates: a client at 4,24 in a frame at 100,100
            // lands at 104,124.
            Freed<xcb_translate_coordinates_reply_t> at{
                xcb_translate_coordinates_reply(_c, xcb_translate_coordinates(_c, w, _root, 0, 0), nullptr)};
            if (!geo.p || !at.p)
                continue;
            const QRect r(at.p->dst_x, at.p->dst_y, geo.p->width, geo.p->height);
            if (r.contains(device))
                return true;
        }
        return false;
    }

private:
    // The managed clients when a window manager lists them, else every window down two levels
    // (a frame and the client inside it).
    QList<xcb_window_t> candidates()
    {
        QList<xcb_window_t> out;
        const QByteArray list = property(_c, _root, _clients, XCB_ATOM_WINDOW);
        // Four bytes make one window id, so 12 bytes give three, and a cut-off tail is left out.
        for (qsizetype i = 0; i + 4 <= list.size(); i += 4) {
            xcb_window_t w = 0;
            std::memcpy(&w, list.constData() + i, 4);
            out.append(w);
        }
        if (!out.isEmpty())
            return out;
        Freed<xcb_query_tree_reply_t> tree{xcb_query_tree_reply(_c, xcb_query_tree(_c, _root), nullptr)};
        if (!tree.p)
            return out;
        const xcb_window_t* children = xcb_query_tree_children(tree.p);
        for (int i = 0; i < xcb_query_tree_children_length(tree.p); ++i) {
            out.append(children[i]);
            Freed<xcb_query_tree_reply_t> inner{xcb_query_tree_reply(_c, xcb_query_tree(_c, children[i]), nullptr)};
            if (inner.p) {
                const xcb_window_t* sub = xcb_query_tree_children(inner.p);
                for (int j = 0; j < xcb_query_tree_children_length(inner.p); ++j)
                    out.append(sub[j]);
            }
        }
        return out;
    }

    void setBelow(QWidget& window, bool below)
    {
        // winId() creates the native window if there is none yet, so this works before the first
        // show.
        const auto w = xcb_window_t(window.winId());
        // A mapped window asks the window manager; the property itself serves before mapping.
        xcb_client_message_event_t ev{};
        ev.response_type = XCB_CLIENT_MESSAGE;
        ev.format = 32;
        ev.window = w;
        ev.type = _state;
        ev.data.data32[0] = below ? 1 : 0; // _NET_WM_STATE_ADD / _REMOVE
        ev.data.data32[1] = _below;
        ev.data.data32[3] = 1; // a normal application
        xcb_send_event(_c, 0, _root, XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                       reinterpret_cast<const char*>(&ev));
        // The property is replaced or deleted as a whole, along with other states it may hold.
        if (!window.isVisible()) {
            if (below)
                xcb_change_property(_c, XCB_PROP_MODE_REPLACE, w, _state, XCB_ATOM_ATOM, 32, 1, &_below);
            else
                xcb_delete_property(_c, w, _state);
        }
        // XCB buffers requests; without the flush the change could wait until something else is
        // sent.
        xcb_flush(_c);
    }

    xcb_connection_t* _c;
    xcb_window_t _root = 0;
    xcb_atom_t _state = 0;
    xcb_atom_t _below = 0;
    xcb_atom_t _netName = 0;
    xcb_atom_t _utf8 = 0;
    xcb_atom_t _clients = 0;
};

// Without X (the offscreen platform): the order of the program's own windows only.
class PlainLayer final : public DesktopLayer
{
public:
    void sink(QWidget& window) override { window.lower(); }
    void lift(QWidget& window) override
    {
        window.raise();
        window.activateWindow();
    }
    // Without X no other program's window can be found, so no point counts as over the calendar.
    bool overCalendar(QPoint) override { return false; }
};

} // namespace

std::unique_ptr<DesktopLayer> makeDesktopLayer()
{
    if (xcb_connection_t* c = connection())
        return std::make_unique<X11Layer>(c);
    return std::make_unique<PlainLayer>();
}

} // namespace brimlote
