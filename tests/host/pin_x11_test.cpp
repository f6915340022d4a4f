// The pinned host on a real X server with openbox: below other windows, out of the taskbar and
// pager, clicks on the body falling through to the desktop while the header band and the mouse
// area stay the calendar's, and the tray's commands.
#include "host_fixture.h"
#include "tests/support/wait_until.h"
#include "xvfb_server.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRect>
#include <QRegularExpression>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <xcb/xcb.h>

using namespace tivomer::testing;

namespace {

// Generous: X clients, the window manager and the host share a loaded machine with other tests.
constexpr int kX11Wait = 30000;

xcb_atom_t atom(xcb_connection_t* c, const char* name)
{
    auto* reply = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(std::strlen(name)), name), nullptr);
    const xcb_atom_t a = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return a;
}

// A client of the test's own on the display: a desktop window under everything, and a normal
// window, each counting the button presses it receives.
class TestClient final
{
public:
    explicit TestClient(const QString& display)
    {
        _c = xcb_connect(display.toLatin1().constData(), nullptr);
        _screen = xcb_setup_roots_iterator(xcb_get_setup(_c)).data;
    }
    ~TestClient() { xcb_disconnect(_c); }

    xcb_window_t makeWindow(int x, int y, int w, int h, bool desktop)
    {
        const xcb_window_t id = xcb_generate_id(_c);
        const uint32_t values[] = {_screen->white_pixel, XCB_EVENT_MASK_BUTTON_PRESS};
        xcb_create_window(_c, XCB_COPY_FROM_PARENT, id, _screen->root, int16_t(x), int16_t(y), uint16_t(w),
                          uint16_t(h), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, _screen->root_visual,
                          XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK, values);
        // Placed where asked: a window manager's own placement would put it anywhere.
        uint32_t hints[18] = {1 | 2, uint32_t(x), uint32_t(y), uint32_t(w), uint32_t(h)};
        xcb_change_property(_c, XCB_PROP_MODE_REPLACE, id, XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS, 32, 18,
                            hints);
        if (desktop) {
            const xcb_atom_t type = atom(_c, "_NET_WM_WINDOW_TYPE_DESKTOP");
            xcb_change_property(_c, XCB_PROP_MODE_REPLACE, id, atom(_c, "_NET_WM_WINDOW_TYPE"), XCB_ATOM_ATOM, 32, 1,
                                &type);
        }
        xcb_map_window(_c, id);
        xcb_flush(_c);
        return id;
    }

    // Presses received so far, per window.
    int presses(xcb_window_t window)
    {
        while (xcb_generic_event_t* e = xcb_poll_for_event(_c)) {
            if ((e->response_type & 0x7f) == XCB_BUTTON_PRESS) {
                const auto* press = reinterpret_cast<xcb_button_press_event_t*>(e);
                _presses[press->event] += 1;
            }
            std::free(e);
        }
        return _presses.value(window);
    }

    bool trayManaged()
    {
        auto* reply = xcb_get_selection_owner_reply(
            _c, xcb_get_selection_owner(_c, atom(_c, "_NET_SYSTEM_TRAY_S0")), nullptr);
        const bool owned = reply && reply->owner != XCB_NONE;
        std::free(reply);
        return owned;
    }

private:
    xcb_connection_t* _c = nullptr;
    xcb_screen_t* _screen = nullptr;
    QMap<xcb_window_t, int> _presses;
};

struct PinX11Test : ::testing::Test
{
    QTemporaryDir root;

    QProcessEnvironment environment(const XvfbServer& x, const QString& mode)
    {
        QProcessEnvironment env = hostEnvironment(root.path() + "/run");
        env.insert("QT_QPA_PLATFORM", "xcb");
        env.insert("DISPLAY", x.display());
        if (!mode.isEmpty())
            env.insert("TIVOMER_TEST_APP_MODE", mode);
        return env;
    }

    static QString shownHostWindow(const XvfbServer& x)
    {
        for (const QString& w :
             x.run("xdotool", {"search", "--onlyvisible", "--class", "CALENDAR_HOST_WINDOW"}).split('\n', Qt::SkipEmptyParts))
            return w;
        return {};
    }

    static QStringList calls(const HostInstall& install, const QString& method)
    {
        QStringList found;
        for (const QJsonObject& c : install.events("call", method))
            found << QString::fromUtf8(QJsonDocument(QJsonArray{c.value("argument")}).toJson(QJsonDocument::Compact));
        return found;
    }
};

void click(const XvfbServer& x, int px, int py, const QStringList& button = {"1"})
{
    x.run("xdotool", QStringList{"mousemove", QString::number(px), QString::number(py), "click"} + button);
}

} // namespace

TEST_F(PinX11Test, PinnedBodyLetsClicksThroughWhileTheHeaderAndMouseAreaStayLive)
{
    XvfbServer x("1920x1080x24", true);
    ASSERT_TRUE(x.isRunning());
    TestClient client(x.display());
    const xcb_window_t desktop = client.makeWindow(0, 0, 1920, 1080, true);
    HostRunner runner(environment(x, "pin"));
    HostInstall install(root.path() + "/pin");
    ASSERT_TRUE(runner.startFirst(install));
    ASSERT_TRUE(install.waitFor([&] { return !install.events("probesDone").isEmpty(); }, kX11Wait));
    const QList<QJsonObject> pinReply = install.events("reply", "pin");
    ASSERT_EQ(pinReply.size(), 1);
    EXPECT_EQ(pinReply[0].value("value"), QJsonValue(true));
    EXPECT_EQ(calls(install, "layerMode"), QStringList{"[true]"});

    const QString window = shownHostWindow(x);
    ASSERT_FALSE(window.isEmpty());
    EXPECT_TRUE(install.waitFor([&] {
        const QString state = x.run("xprop", {"-id", window, "_NET_WM_STATE"});
        return state.contains("_NET_WM_STATE_BELOW") && state.contains("_NET_WM_STATE_SKIP_TASKBAR") &&
               state.contains("_NET_WM_STATE_SKIP_PAGER") &&
               x.run("xprop", {"-id", window, "_NET_WM_DESKTOP"}).contains("4294967295");
    }, kX11Wait)) << x.run("xprop", {"-id", window, "_NET_WM_STATE"}).toStdString();

    // A normal window opened later still stacks above the pinned one.
    const xcb_window_t other = client.makeWindow(1500, 800, 200, 150, false);
    EXPECT_TRUE(install.waitFor([&] {
        const QString stacking = x.run("xprop", {"-root", "_NET_CLIENT_LIST_STACKING"});
        const auto ids = QRegularExpression("0x[0-9a-f]+").globalMatch(stacking);
        QStringList order;
        for (auto it = ids; it.hasNext();)
            order << QString::number(it.next().captured(0).toUInt(nullptr, 16));
        const qsizetype ours = order.indexOf(QString::number(window.toUInt()));
        const qsizetype theirs = order.indexOf(QString::number(other));
        return ours >= 0 && theirs > ours;
    }, kX11Wait)) << x.run("xprop", {"-root", "_NET_CLIENT_LIST_STACKING"}).toStdString();

    // The header band is y 0 to 76, the mouse area x 600 to 800, y 100 to 200.
    click(x, 300, 40);
    ASSERT_TRUE(install.waitFor([&] { return install.events("press").size() == 1; }, kX11Wait));
    // Pinned so close to the corner, the window was stretched to it: its client area starts at (0, 0).
    EXPECT_EQ(install.events("press")[0].value("y").toDouble(), 40);
    click(x, 700, 150);
    ASSERT_TRUE(install.waitFor([&] { return install.events("press").size() == 2; }, kX11Wait));
    EXPECT_EQ(client.presses(desktop), 0);

    // The body: the press reaches the desktop below, and the calendar hears of it.
    click(x, 300, 400);
    ASSERT_TRUE(install.waitFor([&] { return client.presses(desktop) == 1; }, kX11Wait));
    ASSERT_TRUE(install.waitFor([&] { return !calls(install, "click").isEmpty(); }, kX11Wait));
    EXPECT_EQ(calls(install, "click"), QStringList{R"([{"x":300,"y":400}])"});
    EXPECT_EQ(install.events("press").size(), 2);

    x.run("xdotool", {"mousemove", "400", "500", "click", "--repeat", "2", "--delay", "40", "1"});
    ASSERT_TRUE(install.waitFor([&] { return !calls(install, "doubleClick").isEmpty(); }, kX11Wait));
    EXPECT_EQ(calls(install, "doubleClick"), QStringList{R"([{"x":400,"y":500}])"});

    // Hovering the body reports the point; the header takes the pointer itself and says so.
    x.run("xdotool", {"mousemove", "700", "650"});
    ASSERT_TRUE(install.waitFor([&] { return calls(install, "hover").contains(R"([{"x":700,"y":650}])"); }, kX11Wait));
    x.run("xdotool", {"mousemove", "700", "30"});
    // The header state goes at once, the hover's end one event-loop turn later: wait for both.
    ASSERT_TRUE(install.waitFor([&] { return calls(install, "headerHover").endsWith("[true]"); }, kX11Wait));
    EXPECT_TRUE(install.waitFor([&] { return calls(install, "hover").endsWith("[null]"); }, kX11Wait))
        << calls(install, "hover").join(' ').toStdString();

    // Over another program's window the click is that program's, and the calendar hears nothing.
    const xcb_window_t cover = client.makeWindow(900, 500, 200, 150, false);
    ASSERT_TRUE(install.waitFor([&] {
        const QString info = x.run("xwininfo", {"-id", QString::number(cover)});
        auto number = [&](const char* label) {
            const auto m = QRegularExpression(QString(label) + R"(:\s+(-?\d+))").match(info);
            return m.hasMatch() ? m.captured(1).toInt() : -1;
        };
        const QRect placed(number("Absolute upper-left X"), number("Absolute upper-left Y"), number("Width"),
                           number("Height"));
        return info.contains("IsViewable") && placed.contains(950, 550);
    }, kX11Wait));
    const qsizetype clicksBefore = calls(install, "click").size();
    click(x, 950, 550);
    ASSERT_TRUE(install.waitFor([&] { return client.presses(cover) == 1; }, kX11Wait))
        << x.run("xwininfo", {"-id", QString::number(cover)}).toStdString()
        << x.run("xdotool", {"getmouselocation"}).toStdString();
    click(x, 300, 400);
    ASSERT_TRUE(install.waitFor([&] { return calls(install, "click").size() == clicksBefore + 1; }, kX11Wait));
    EXPECT_EQ(calls(install, "click").last(), R"([{"x":300,"y":400}])");

    // Last: the desktop under the window takes the wheel too (a window manager may switch desktops).
    click(x, 500, 600, {"5"});
    ASSERT_TRUE(install.waitFor([&] { return !calls(install, "wheel").isEmpty(); }, kX11Wait)) << [&] {
        std::string all;
        for (const QJsonObject& line : install.report())
            all += QJsonDocument(line).toJson(QJsonDocument::Compact).toStdString() + "\n";
        return all + x.run("xwininfo", {"-root", "-children"}).toStdString();
    }();
    EXPECT_EQ(calls(install, "wheel"), QStringList{R"([{"delta":-120,"x":500,"y":600}])"});

}

TEST_F(PinX11Test, TheTrayOpensTheSettingsOnAClickAndSendsEachMenuCommand)
{
    XvfbServer x("1280x800x24", true);
    ASSERT_TRUE(x.isRunning());
    TestClient client(x.display());
    QProcess tray;
    QProcessEnvironment trayEnv = QProcessEnvironment::systemEnvironment();
    trayEnv.insert("DISPLAY", x.display());
    tray.setProcessEnvironment(trayEnv);
    tray.start("trayer", {"--edge", "bottom", "--align", "right", "--widthtype", "pixel", "--width", "120",
                          "--heighttype", "pixel", "--height", "32"});
    ASSERT_TRUE(tray.waitForStarted());
    ASSERT_TRUE(waitUntil([&] { return client.trayManaged(); }, kX11Wait));

    HostRunner runner(environment(x, ""));
    HostInstall install(root.path() + "/tray");
    ASSERT_TRUE(runner.startFirst(install));

    // The icon: the program's small window embedded in the tray.
    QString icon;
    int ix = 0, iy = 0;
    ASSERT_TRUE(install.waitFor([&] {
        for (const QString& w : x.run("xdotool", {"search", "--onlyvisible", "--classname", "mirovat_sync"})
                                    .split('\n', Qt::SkipEmptyParts)) {
            const QString geometry = x.run("xdotool", {"getwindowgeometry", w});
            const auto size = QRegularExpression(R"(Geometry: (\d+)x(\d+))").match(geometry);
            const auto at = QRegularExpression(R"(Position: (-?\d+),(-?\d+))").match(geometry);
            if (size.hasMatch() && at.hasMatch() && size.captured(1).toInt() <= 64) {
                icon = w;
                ix = at.captured(1).toInt() + size.captured(1).toInt() / 2;
                iy = at.captured(2).toInt() + size.captured(2).toInt() / 2;
                return true;
            }
        }
        return false;
    }, kX11Wait));

    click(x, ix, iy);
    ASSERT_TRUE(install.waitFor([&] { return calls(install, "tray") == QStringList{R"(["settings"])"}; }, kX11Wait))
        << calls(install, "tray").join(' ').toStdString();

    // The menu: items 1 to 4 by the keyboard (the separator is skipped); Escape chooses nothing.
    const struct
    {
        int downs;
        const char* command;
    } items[] = {{1, "settings"}, {2, "today"}, {3, "adjust"}, {4, "quit"}};
    QStringList expected{R"(["settings"])"};
    auto shown = [&] {
        return x.run("xdotool", {"search", "--onlyvisible", "--classname", "mirovat_sync"})
            .split('\n', Qt::SkipEmptyParts)
            .size();
    };
    const qsizetype before = shown();
    // A press that comes while the toolkit still closes the last menu is taken by that close: press
    // again until a menu is shown.
    auto openMenu = [&] {
        return waitUntil([&] {
            click(x, ix, iy, {"3"});
            return install.waitFor([&] { return shown() > before; }, 3000);
        }, kX11Wait);
    };
    for (const auto& item : items) {
        ASSERT_TRUE(openMenu()) << item.command << " " << calls(install, "tray").join(' ').toStdString();
        QStringList keys{"key", "--delay", "40"};
        for (int i = 0; i < item.downs; ++i)
            keys << "Down";
        keys << "Return";
        x.run("xdotool", keys);
        expected << QString(R"(["%1"])").arg(item.command);
        ASSERT_TRUE(install.waitFor([&] { return calls(install, "tray") == expected; }, kX11Wait))
            << item.command << " " << calls(install, "tray").join(' ').toStdString();
        ASSERT_TRUE(install.waitFor([&] { return shown() == before; }, kX11Wait));
    }
    ASSERT_TRUE(openMenu());
    x.run("xdotool", {"key", "Escape"});
    ASSERT_TRUE(install.waitFor([&] { return shown() == before; }, kX11Wait));
    EXPECT_EQ(calls(install, "tray"), expected);
    tray.kill();
    tray.waitForFinished();
}
