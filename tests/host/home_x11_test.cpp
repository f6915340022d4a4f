// The real calendar on an X server with a window manager: scripts/run's way without a display
// (host, application library, the home in a window of class CALENDAR_HOST_WINDOW, a screenshot),
// and input from the X server reaching the month grid.
#include "host_fixture.h"
#include "tests/support/wait_until.h"
#include "xvfb_server.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QRegularExpression>
#include <QSet>
#include <gtest/gtest.h>

using namespace tivomer::testing;

namespace {

// A user's folders of its own, so the run touches nothing of the machine's.
QProcessEnvironment privateEnvironment(const QString& root)
{
    QProcessEnvironment env = hostEnvironment(root + "/run");
    for (const char* name : {"XDG_DATA_HOME", "XDG_CACHE_HOME"}) {
        const QString folder = root + '/' + QString::fromLatin1(name).toLower();
        QDir().mkpath(folder);
        env.insert(name, folder);
    }
    return env;
}

int distinctColours(const QImage& image)
{
    QSet<QRgb> seen;
    for (int y = 0; y < image.height(); y += 7)
        for (int x = 0; x < image.width(); x += 7)
            seen.insert(image.pixel(x, y));
    return int(seen.size());
}

} // namespace

TEST(HomeX11, RunWithoutADisplayShowsTheHomeAndSavesAScreenshot)
{
    if (QFileInfo(QStringLiteral(TIVOMER_BINARY_DIR)).canonicalFilePath()
        != QFileInfo(QStringLiteral(TIVOMER_SOURCE_DIR "/build")).canonicalFilePath())
        GTEST_SKIP() << "scripts/run starts the build in the source tree's build folder";
    QTemporaryDir root;
    QProcessEnvironment env = privateEnvironment(root.path());
    env.remove("DISPLAY");
    env.remove("WAYLAND_DISPLAY");
    env.remove("QT_QPA_PLATFORM");
    env.insert("TIVOMER_RUN_NO_BUILD", "1");
    env.insert("TIVOMER_RUN_NO_CLOUD", "1");
    env.insert("TIVOMER_RUN_SHOT_ONLY", "1");
    const QString shot = root.path() + "/first.png";
    env.insert("TIVOMER_RUN_SHOT", shot);

    QProcess run;
    run.setProcessEnvironment(env);
    run.setProcessChannelMode(QProcess::MergedChannels);
    run.start("bash", {QStringLiteral(TIVOMER_SOURCE_DIR "/scripts/run")});
    ASSERT_TRUE(run.waitForFinished(150000));
    const QString output = QString::fromUtf8(run.readAll());
    ASSERT_EQ(run.exitCode(), 0) << output.toStdString();
    EXPECT_TRUE(output.contains("screenshot of the first window: " + shot)) << output.toStdString();

    const QImage image(shot);
    ASSERT_FALSE(image.isNull()) << output.toStdString();
    EXPECT_EQ(image.size(), QSize(960, 680)) << "the window's first size";
    // The home, not an empty window: the planner theme's page colour at the top left, and the
    // many colours of the header, the grid and its labels.
    EXPECT_EQ(QColor(image.pixel(2, 300)).name(), QStringLiteral("#f3ead3"));
    EXPECT_GT(distinctColours(image), 40);
}

TEST(HomeX11, DoubleClickAndKeysReachTheGrid)
{
    XvfbServer x("1920x1080x24", true);
    ASSERT_TRUE(x.isRunning());
    QTemporaryDir root;
    QProcessEnvironment env = privateEnvironment(root.path());
    // Unpinned: the window itself takes the clicks and the keys.
    const QString data = root.path() + "/xdg_data_home/com.mirovat/Tivomer";
    QDir().mkpath(data);
    QFile prefs(data + "/preferences.json");
    ASSERT_TRUE(prefs.open(QIODevice::WriteOnly));
    // Without the memo program: its first memo would come up over the calendar and take the focus.
    prefs.write(R"({"mirovat.pinned_bottom": false, "mirovat.memo_with_calendar": false})");
    prefs.close();
    env.insert("DISPLAY", x.display());
    env.insert("QT_QPA_PLATFORM", "xcb");
    env.insert("QT_LOGGING_RULES", "tivomer.home.debug=true\ntivomer.home.window.debug=true");

    QProcess host;
    host.setProcessEnvironment(env);
    host.setProcessChannelMode(QProcess::MergedChannels);
    QString log;
    QObject::connect(&host, &QProcess::readyRead, [&] { log += QString::fromUtf8(host.readAll()); });
    host.start(QStringLiteral(TIVOMER_HOST_EXE));
    ASSERT_TRUE(host.waitForStarted(10000));

    QString window;
    ASSERT_TRUE(waitUntil([&] {
        window = x.run("xdotool", {"search", "--onlyvisible", "--class", "CALENDAR_HOST_WINDOW"}).trimmed();
        return !window.isEmpty() && !window.contains('\n');
    })) << log.toStdString();

    // The window maps before the home is up, and is pinned or unpinned after; a click before then
    // may be lost.
    ASSERT_TRUE(waitUntil([&] { return log.contains("home shown") && log.contains("window settled"); }, 60000))
        << log.toStdString();
    // A double click in the middle of the grid opens that day (the day memo is handed the cell).
    x.run("xdotool", {"windowactivate", "--sync", window});
    x.run("xdotool", {"mousemove", "--window", window, "480", "400"});
    x.run("xdotool", {"click", "--repeat", "2", "--delay", "60", "1"});
    const QRegularExpression opened(R"(day memo "\d{4}-\d\d-\d\d" anchored)");
    EXPECT_TRUE(waitUntil([&] { return opened.match(log).hasMatch(); })) << log.toStdString();

    // Escape closes the card (it writes nothing); then Ctrl+Z reaches the home's shortcut:
    // nothing to undo in a fresh data folder.
    x.run("xdotool", {"key", "--window", window, "Escape"});
    EXPECT_TRUE(waitUntil([&] { return log.contains("day memo closed"); })) << log.toStdString();
    x.run("xdotool", {"key", "--window", window, "ctrl+z"});
    EXPECT_TRUE(waitUntil([&] { return log.contains("undo had nothing to undo"); })) << log.toStdString();

    host.terminate();
    if (!host.waitForFinished(10000)) {
        host.kill();
        host.waitForFinished(5000);
    }
}

// Pinned on a desktop with a window manager: the host pins the window and takes the layer mode,
// the home's pictures arrive, and the layer window under the desktop shows the calendar.
TEST(HomeX11, PinnedCalendarShowsItsPictureInTheDesktopLayer)
{
    XvfbServer x("1920x1080x24", true);
    ASSERT_TRUE(x.isRunning());
    QTemporaryDir root;
    QProcessEnvironment env = privateEnvironment(root.path());
    env.insert("DISPLAY", x.display());
    env.insert("QT_QPA_PLATFORM", "xcb");
    env.insert("QT_LOGGING_RULES", "tivomer.home.debug=true\ntivomer.home.window.debug=true");

    QProcess host;
    host.setProcessEnvironment(env);
    host.setProcessChannelMode(QProcess::MergedChannels);
    QString log;
    QObject::connect(&host, &QProcess::readyRead, [&] { log += QString::fromUtf8(host.readAll()); });
    host.start(QStringLiteral(TIVOMER_HOST_EXE));
    ASSERT_TRUE(host.waitForStarted(10000));

    const auto onlyWindow = [&](const char* windowClass) {
        const QString found = x.run("xdotool", {"search", "--onlyvisible", "--class", windowClass}).trimmed();
        return found.contains('\n') ? QString() : found;
    };
    QString window;
    ASSERT_TRUE(waitUntil([&] { return !(window = onlyWindow("CALENDAR_HOST_WINDOW")).isEmpty(); }, 60000))
        << log.toStdString();
    // The layer window maps with the first picture the host was handed.
    QString layer;
    ASSERT_TRUE(waitUntil([&] { return !(layer = onlyWindow("MIROVAT_DESKTOP_LAYER")).isEmpty(); }, 60000))
        << log.toStdString();
    EXPECT_TRUE(x.run("xprop", {"-id", window, "_NET_WM_STATE"}).contains("_NET_WM_STATE_BELOW"));

    // Over the calendar's client area.
    const auto geometry = [&](const QString& id) {
        const QString text = x.run("xdotool", {"getwindowgeometry", id});
        const QRegularExpression re(R"(Position: (-?\d+),(-?\d+).*Geometry: (\d+)x(\d+))",
                                    QRegularExpression::DotMatchesEverythingOption);
        const auto m = re.match(text);
        return m.hasMatch() ? QRect(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt(),
                                    m.captured(4).toInt())
                            : QRect();
    };
    EXPECT_EQ(geometry(layer).size(), geometry(window).size());

    // What the layer shows: the home's page and its many colours (the body of the calendar's own
    // window is shaped away in layer mode, so these pixels are the layer's).
    const QString shot = root.path() + "/layer.png";
    const QString shooter = QFileInfo(QStringLiteral(TIVOMER_HOST_EXE)).absolutePath() + "/mirovat_window_shot";
    QProcess grab;
    grab.setProcessEnvironment(env);
    grab.start(shooter, {layer, shot});
    ASSERT_TRUE(grab.waitForFinished(60000));
    ASSERT_EQ(grab.exitCode(), 0) << grab.readAllStandardError().toStdString();
    const QImage image(shot);
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.size(), QSize(960, 680));
    EXPECT_EQ(QColor(image.pixel(2, 300)).name(), QStringLiteral("#f3ead3"));
    EXPECT_GT(distinctColours(image), 40);
    QDir().mkpath(QStringLiteral(TIVOMER_BINARY_DIR "/renders/home"));
    image.save(QStringLiteral(TIVOMER_BINARY_DIR "/renders/home/home_x11_layer.png"));

    host.terminate();
    if (!host.waitForFinished(10000)) {
        host.kill();
        host.waitForFinished(5000);
    }
}
