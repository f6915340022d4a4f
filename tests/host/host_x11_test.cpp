// The host's window on a real X server: hidden until the first frame, at the scaled origin and
// size, frameless, with its window class; and DesktopWindow driving the real host.
#include "host_fixture.h"
#include "xvfb_server.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <gtest/gtest.h>

using namespace tivomer::testing;

namespace {

struct X11Geometry
{
    int x = -1, y = -1, width = -1, height = -1;
    bool viewable = false;
};

X11Geometry geometryOf(const XvfbServer& x, const QString& window)
{
    const QString info = x.run("xwininfo", {"-id", window});
    auto number = [&](const char* label) {
        const auto m = QRegularExpression(QString(label) + R"(:\s+(-?\d+))").match(info);
        return m.hasMatch() ? m.captured(1).toInt() : -1;
    };
    return {number("Absolute upper-left X"), number("Absolute upper-left Y"), number("Width"),
            number("Height"), info.contains("IsViewable")};
}

// The shown window of that class. Qt may keep a second, unmapped one of the same class for a
// moment while the window is re-created, so only the viewable one counts.
QString hostWindow(const XvfbServer& x)
{
    const QStringList found =
        x.run("xdotool", {"search", "--class", "CALENDAR_HOST_WINDOW"}).split('\n', Qt::SkipEmptyParts);
    QStringList shown;
    for (const QString& w : found)
        if (geometryOf(x, w).viewable)
            shown << w;
    return shown.size() == 1 ? shown[0] : QString();
}

struct HostX11Test : ::testing::Test
{
    QTemporaryDir root;

    QProcessEnvironment environment(const XvfbServer& x, const QString& scale)
    {
        QProcessEnvironment env = hostEnvironment(root.path() + "/run");
        env.insert("QT_QPA_PLATFORM", "xcb");
        env.insert("DISPLAY", x.display());
        env.insert("QT_SCALE_FACTOR", scale);
        return env;
    }
};

} // namespace

TEST_F(HostX11Test, WindowAppearsAfterItsFirstFrameAtTheScaledOriginAndSize)
{
    const struct
    {
        const char* scale;
        X11Geometry device;
    } cases[] = {{"1", {10, 10, 1280, 720}}, {"1.5", {15, 15, 1920, 1080}}};
    for (const auto& c : cases) {
        XvfbServer x;
        ASSERT_TRUE(x.isRunning());
        HostRunner runner(environment(x, c.scale));
        HostInstall install(root.path() + "/scale" + c.scale);
        ASSERT_TRUE(runner.startFirst(install)) << c.scale;

        // The screens painted while the window was still hidden, and it was shown after that.
        const QList<QJsonObject> report = install.report();
        qsizetype paint = -1, shown = -1;
        for (qsizetype i = 0; i < report.size(); ++i) {
            if (report[i].value("event") == "firstPaint" && paint < 0)
                paint = i;
            if (report[i].value("event") == "shown" && shown < 0)
                shown = i;
        }
        ASSERT_GE(paint, 0);
        ASSERT_GT(shown, paint);
        EXPECT_FALSE(report[paint].value("windowVisible").toBool());
        EXPECT_EQ(report[shown].value("geometry").toArray(), (QJsonArray{10, 10, 1280, 720})) << c.scale;

        QString window;
        ASSERT_TRUE(install.waitFor(
            [&] { return !(window = hostWindow(x)).isEmpty() && geometryOf(x, window).viewable; }));
        const X11Geometry g = geometryOf(x, window);
        EXPECT_EQ(g.x, c.device.x) << c.scale;
        EXPECT_EQ(g.y, c.device.y) << c.scale;
        EXPECT_EQ(g.width, c.device.width) << c.scale;
        EXPECT_EQ(g.height, c.device.height) << c.scale;
        const QString props = x.run("xprop", {"-id", window, "WM_CLASS", "_NET_WM_NAME", "_MOTIF_WM_HINTS"});
        EXPECT_TRUE(props.contains(R"(WM_CLASS(STRING) = "mirovat_sync", "CALENDAR_HOST_WINDOW")"))
            << props.toStdString();
        EXPECT_TRUE(props.contains(QString::fromUtf8(R"(_NET_WM_NAME(UTF8_STRING) = "티보메르")")))
            << props.toStdString();
        // Frameless: the Motif hints (flags, functions, decorations, ...) ask for no decorations.
        EXPECT_TRUE(props.contains(
            QRegularExpression(R"(_MOTIF_WM_HINTS\(_MOTIF_WM_HINTS\) = 0x2, 0x[0-9a-f]+, 0x0\b)")))
            << props.toStdString();
        // The icon follows once the first frame is on screen.
        QString icon;
        EXPECT_TRUE(install.waitFor([&] {
            icon = x.run("xprop", {"-id", window, "-len", "8", "_NET_WM_ICON"});
            return icon.contains("Icon (256 x 256)");
        }, 60000)) << icon.toStdString();
    }
}

TEST_F(HostX11Test, DesktopWindowDrivesTheRealHost)
{
    XvfbServer x("1920x1080x24", true);
    ASSERT_TRUE(x.isRunning());
    QProcessEnvironment env = environment(x, "1");
    env.insert("TIVOMER_TEST_APP_MODE", "desktop");
    env.insert("TIVOMER_TEST_APP_PREFS", root.path() + "/prefs/preferences.json");
    HostRunner runner(env);
    HostInstall install(root.path() + "/one");
    ASSERT_TRUE(runner.startFirst(install));
    ASSERT_TRUE(install.waitFor([&] { return !install.events("desktopDone").isEmpty(); }));
    // The stored pin state goes out once the window is shown, which init no longer waits for.
    ASSERT_TRUE(install.waitFor([&] {
        for (const QJsonObject& r : install.events("hostReply"))
            if (r.value("method").toString() == "pin")
                return true;
        return false;
    }));

    QStringList sent;
    for (const QJsonObject& s : install.events("sent"))
        sent << s.value("method").toString() + " " +
                    QJsonDocument(QJsonArray{s.value("argument")}).toJson(QJsonDocument::Compact);
    ASSERT_FALSE(sent.isEmpty());
    // Tray labels first, at set-up, once; the stored pin state next (none stored: pin).
    EXPECT_TRUE(sent[0].startsWith("trayLabels ")) << sent[0].toStdString();
    EXPECT_TRUE(sent[0].contains(QString::fromUtf8("달력 끄기"))) << sent[0].toStdString();
    EXPECT_EQ(sent.filter(QRegularExpression("^trayLabels ")).size(), 1);
    EXPECT_EQ(sent.filter(QRegularExpression("^setMouseArea ")),
              (QStringList{R"(setMouseArea [{"h":40,"w":300,"x":10,"y":20}])",
                           R"(setMouseArea [{"h":41,"w":300,"x":10,"y":20}])"}));
    EXPECT_EQ(sent.filter(QRegularExpression("^setHeaderHeight ")), QStringList{"setHeaderHeight [76.5]"});
    EXPECT_EQ(sent.filter(QRegularExpression("^pin ")).size(), 1);

    QMap<QString, QStringList> replies;
    for (const QJsonObject& r : install.events("hostReply"))
        replies[r.value("method").toString()] << r.value("kind").toString();
    EXPECT_EQ(replies["setMouseArea"], (QStringList{"success", "success"}));
    EXPECT_EQ(replies["setHeaderHeight"], QStringList{"success"});
    EXPECT_EQ(replies["appVersion"], QStringList{"success"});
    EXPECT_EQ(replies["pin"], QStringList{"success"});
    EXPECT_EQ(replies["trayLabels"], QStringList{"success"});
    ASSERT_EQ(install.events("appVersion").size(), 1);
    EXPECT_EQ(install.events("appVersion")[0].value("value").toString(), "0.9.40+41");

    // The window took DesktopWindow's size, centred on the screen, and pinning saved those bounds.
    const QJsonArray bounds = install.events("desktopDone")[0].value("bounds").toArray();
    EXPECT_EQ(bounds, (QJsonArray{480, 200, 960, 680}));
    QFile prefs(root.path() + "/prefs/preferences.json");
    ASSERT_TRUE(prefs.open(QIODevice::ReadOnly));
    const QJsonObject stored = QJsonDocument::fromJson(prefs.readAll()).object();
    EXPECT_EQ(stored.value("mirovat.window_bounds").toArray(),
              (QJsonArray{"480.0", "200.0", "960.0", "680.0"}));
    // The host pinned the window; the state is kept once its answer is in.
    EXPECT_TRUE(install.waitFor([&] {
        QFile again(root.path() + "/prefs/preferences.json");
        return again.open(QIODevice::ReadOnly) &&
               QJsonDocument::fromJson(again.readAll()).object().value("mirovat.pinned_bottom").toBool();
    }));

    QString window;
    ASSERT_TRUE(install.waitFor(
        [&] { return !(window = hostWindow(x)).isEmpty() && geometryOf(x, window).viewable; }));
    // Left the taskbar through the window manager's state.
    EXPECT_TRUE(install.waitFor([&] {
        return x.run("xprop", {"-id", window, "_NET_WM_STATE"}).contains("_NET_WM_STATE_SKIP_TASKBAR");
    }));
    EXPECT_TRUE(
        x.run("xprop", {"-id", window, "WM_CLASS"}).contains(R"("mirovat_sync", "CALENDAR_HOST_WINDOW")"));
}
