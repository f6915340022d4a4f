// The real calendar under openbox, driven through the X server: every way out with a day memo card
// open stores the typed line and ends cleanly, and the card closes when another program takes the
// focus but not when a menu of its own does.
#include "common/sqlite_database.h"
#include "host_fixture.h"
#include "tests/support/wait_until.h"
#include "xvfb_server.h"

#include <QDir>
#include <QFile>
#include <QDirIterator>
#include <QRegularExpression>
#include <csignal>
#include <gtest/gtest.h>

using namespace tivomer;
using namespace tivomer::testing;

namespace {

// The calendar with a user's folders of its own, its log gathered.
class Calendar final
{
public:
    Calendar(const XvfbServer& x, const QString& root) : _x(x), _root(root)
    {
        QProcessEnvironment env = hostEnvironment(root + "/run");
        for (const char* name : {"XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME", "HOME"}) {
            const QString folder = root + '/' + QString::fromLatin1(name).toLower();
            QDir().mkpath(folder);
            env.insert(name, folder);
        }
        // A normal window: these are the card's ways out, not the pinned window's click-through.
        const QString data = root + "/xdg_data_home/com.mirovat/Tivomer";
        QDir().mkpath(data);
        QFile prefs(data + "/preferences.json");
        // Without the memo program: its first memo would come up over the calendar and take the focus.
        if (prefs.open(QIODevice::WriteOnly))
            prefs.write(R"({"mirovat.pinned_bottom": false, "mirovat.memo_with_calendar": false})");
        env.insert("DISPLAY", x.display());
        env.insert("QT_QPA_PLATFORM", "xcb");
        // The start's own marks too: a start that never shows says how far it got.
        env.insert("QT_LOGGING_RULES", "tivomer.home.debug=true\ntivomer.home.window.debug=true\ntivomer.memo.card.debug=true\n"
                                       "tivomer.startup.debug=true");
        _process.setProcessEnvironment(env);
        _process.setProcessChannelMode(QProcess::MergedChannels);
        QObject::connect(&_process, &QProcess::readyRead,
                         [this] { _log += QString::fromUtf8(_process.readAll()); });
    }

    ~Calendar()
    {
        if (_process.state() != QProcess::NotRunning) {
            _process.kill();
            _process.waitForFinished(5000);
        }
    }

    // Started, its window found and active.
    bool start()
    {
        _process.start(QStringLiteral(TIVOMER_HOST_EXE));
        if (!_process.waitForStarted(10000))
            return false;
        const QString pid = QString::number(_process.processId());
        const auto ended = [&] { return _process.state() == QProcess::NotRunning; };
        if (!waitUntil(
                [&] {
                    _window = _x.run("xdotool", {"search", "--onlyvisible", "--pid", pid, "--class",
                                                 "CALENDAR_HOST_WINDOW"})
                                  .trimmed();
                    return ended() || (!_window.isEmpty() && !_window.contains('\n'));
                },
                60000) ||
            ended())
            return _failed("no single shown window");
        // The window maps before the home is up, and is pinned or unpinned after; a click before
        // then may be lost.
        if (!waitUntil([&] { return ended() || (_log.contains("home shown") && _log.contains("window settled")); }, 60000) ||
            ended())
            return _failed("the home did not settle");
        activate();
        return true;
    }

    void activate() const { _x.run("xdotool", {"windowactivate", "--sync", _window}); }

    // A double click in the middle of the grid opens a day's card.
    bool openCard()
    {
        const qsizetype before = _log.count("day memo closed");
        _closedBefore = before;
        const qsizetype opened = _log.count(" anchored");
        _x.run("xdotool", {"mousemove", "--window", _window, "480", "400"});
        _x.run("xdotool", {"click", "--repeat", "2", "--delay", "60", "1"});
        // Off the window, so that no tooltip joins the program's windows.
        _x.run("xdotool", {"mousemove", "1900", "1070"});
        return waitUntil([&] { return _log.count(" anchored") > opened; });
    }

    // The line's menu opened and closed again: the program has handled every key sent before.
    bool roundTrip()
    {
        const QString pid = QString::number(_process.processId());
        const auto windows = [&] {
            return _x.run("xdotool", {"search", "--onlyvisible", "--pid", pid}).trimmed().split('\n').size();
        };
        key("Menu");
        if (!waitUntil([&] { return windows() > 1; }))
            return false;
        key("Escape");
        return waitUntil([&] { return windows() == 1; });
    }

    bool cardClosed() const { return _log.count("day memo closed") > _closedBefore; }

    void type(const QString& text) const { _x.run("xdotool", {"type", "--delay", "20", text}); }
    void key(const QString& key) const { _x.run("xdotool", {"key", key}); }

    QProcess& process() { return _process; }
    const QString& log() const { return _log; }
    QString window() const { return _window; }

    // The titles of the entries in the store.
    QStringList titles() const
    {
        QDirIterator it(_root, {"mirovat.db"}, QDir::Files, QDirIterator::Subdirectories);
        if (!it.hasNext())
            return {};
        const std::unique_ptr<SqliteDatabase> db =
            SqliteDatabase::open(it.next(), SqliteDatabase::Mode::ReadOnly);
        SqliteStatement rows = db->prepare("SELECT title FROM entries WHERE deleted = 0 ORDER BY title");
        QStringList result;
        while (rows.step())
            result << rows.text(0);
        return result;
    }

private:
    // Says in the log what the start came to, for the failure's message.
    bool _failed(const QString& what)
    {
        _log += QString::fromUtf8(_process.readAll());
        _log += QStringLiteral("\n[test] %1; the program %2; windows of its class: %3\n")
                    .arg(what,
                         _process.state() == QProcess::NotRunning
                             ? QStringLiteral("ended (%1, code %2)")
                                   .arg(_process.exitStatus() == QProcess::CrashExit ? "crashed" : "exited")
                                   .arg(_process.exitCode())
                             : QStringLiteral("runs"),
                         _x.run("xdotool", {"search", "--class", "CALENDAR_HOST_WINDOW"}).simplified());
        return false;
    }

    const XvfbServer& _x;
    QString _root;
    QProcess _process;
    QString _log;
    QString _window;
    qsizetype _closedBefore = 0;
};

} // namespace

TEST(CloseX11, EveryWayOutStoresTheOpenCardsLineAndEndsCleanly)
{
    XvfbServer x("1920x1080x24", true);
    ASSERT_TRUE(x.isRunning());
    struct WayOut
    {
        const char* name;
        std::function<void(Calendar&)> leave;
    };
    const WayOut ways[] = {
        {"Alt+F4 through the window manager", [](Calendar& c) { c.key("alt+F4"); }},
        {"SIGTERM", [](Calendar& c) { c.process().terminate(); }},
        {"SIGINT", [](Calendar& c) { ::kill(pid_t(c.process().processId()), SIGINT); }},
    };
    for (const WayOut& way : ways) {
        SCOPED_TRACE(way.name);
        QTemporaryDir root;
        Calendar calendar(x, root.path());
        ASSERT_TRUE(calendar.start()) << calendar.log().toStdString();
        ASSERT_TRUE(calendar.openCard()) << calendar.log().toStdString();
        calendar.type("buy milk");
        // A signal overtakes the keys still queued.
        ASSERT_TRUE(calendar.roundTrip()) << calendar.log().toStdString();

        way.leave(calendar);
        ASSERT_TRUE(calendar.process().waitForFinished(30000)) << calendar.log().toStdString();
        EXPECT_EQ(calendar.process().exitStatus(), QProcess::NormalExit) << calendar.log().toStdString();
        EXPECT_EQ(calendar.process().exitCode(), 0) << calendar.log().toStdString();
        EXPECT_EQ(calendar.titles(), QStringList{"buy milk"}) << calendar.log().toStdString();
    }
}

TEST(FocusX11, AnotherProgramTakingTheFocusClosesTheCardWhichSaves)
{
    XvfbServer x("1920x1080x24", true);
    ASSERT_TRUE(x.isRunning());
    QTemporaryDir root;
    Calendar calendar(x, root.path());
    ASSERT_TRUE(calendar.start()) << calendar.log().toStdString();
    ASSERT_TRUE(calendar.openCard()) << calendar.log().toStdString();
    calendar.type("call the plumber");

    // The first switch to another program after the card opened.
    QProcess other;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DISPLAY", x.display());
    other.setProcessEnvironment(env);
    other.start("xmessage", {"-name", "otherprogram", "another program"});
    ASSERT_TRUE(other.waitForStarted(10000));
    QString otherWindow;
    ASSERT_TRUE(waitUntil([&] {
        otherWindow = x.run("xdotool", {"search", "--onlyvisible", "--classname", "otherprogram"}).trimmed();
        return !otherWindow.isEmpty() && !otherWindow.contains('\n');
    }));
    x.run("xdotool", {"windowactivate", "--sync", otherWindow});

    EXPECT_TRUE(waitUntil([&] { return calendar.cardClosed(); })) << calendar.log().toStdString();
    EXPECT_EQ(calendar.titles(), QStringList{"call the plumber"}) << calendar.log().toStdString();

    other.kill();
    other.waitForFinished(5000);
    calendar.process().terminate();
    EXPECT_TRUE(calendar.process().waitForFinished(30000));
}

TEST(FocusX11, AMenuOfTheCardOpenedAfterTheFocusCameBackStaysOpen)
{
    XvfbServer x("1920x1080x24", true);
    ASSERT_TRUE(x.isRunning());
    QTemporaryDir root;
    Calendar calendar(x, root.path());
    ASSERT_TRUE(calendar.start()) << calendar.log().toStdString();
    ASSERT_TRUE(calendar.openCard()) << calendar.log().toStdString();
    calendar.type("abc");

    // The line's menu takes the focus and gives it back to the main window as it closes; the
    // second menu then must stay until Escape closes it, so that the next letter reaches the line.
    for (int round = 0; round < 2; ++round)
        ASSERT_TRUE(calendar.roundTrip()) << "menu " << round << calendar.log().toStdString();
    calendar.type("X");
    calendar.key("Escape");
    ASSERT_TRUE(waitUntil([&] { return calendar.cardClosed(); })) << calendar.log().toStdString();
    EXPECT_EQ(calendar.titles(), QStringList{"abcX"}) << calendar.log().toStdString();
    EXPECT_FALSE(calendar.log().contains("lost the focus")) << calendar.log().toStdString();

    calendar.process().terminate();
    EXPECT_TRUE(calendar.process().waitForFinished(30000));
}
