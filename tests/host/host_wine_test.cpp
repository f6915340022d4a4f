// The mingw-built Win32 host pieces under Wine, on a private X server: their own checks, and real
// processes for one instance per executable path, link forwarding by copy-data message, the
// bounded reading of such messages, and the desktop mode (pin, click-through, layers) and the tray,
// with and without a helper that plays the shell's desktop windows.
#include "xvfb_server.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include <functional>
#include <memory>

using namespace tivomer::testing;

namespace {

QString windowsPath(const QString& path)
{
    return "Z:" + QString(path).replace('/', '\\');
}

struct WineTest : ::testing::Test
{
    XvfbServer x{"1920x1080x24"};
    QTemporaryDir root;
    std::vector<std::unique_ptr<QProcess>> running;

    ~WineTest() override
    {
        for (auto& p : running) {
            p->kill();
            p->waitForFinished(5000);
        }
        // Nothing of this test stays behind for the next one.
        QProcess server;
        server.setProcessEnvironment(environment());
        server.start(TIVOMER_WINESERVER, {"-k"});
        server.waitForFinished(10000);
    }

    QProcessEnvironment environment(const QMap<QString, QString>& extra = {}) const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("WINEPREFIX", TIVOMER_WINE_PREFIX);
        env.insert("WINEDEBUG", "-all");
        env.insert("WINEDLLOVERRIDES", "mscoree,mshtml=");
        env.insert("DISPLAY", x.display());
        for (auto it = extra.begin(); it != extra.end(); ++it)
            env.insert(it.key(), it.value());
        return env;
    }

    // A copy of the probe in a folder of its own; its report.txt lands beside it.
    QString install(const QString& name) const
    {
        const QString folder = root.filePath(name);
        QDir().mkpath(folder);
        QFile::copy(QString(TIVOMER_WIN32_DIR) + "/win32_host_probe.exe", folder + "/win32_host_probe.exe");
        return folder;
    }

    QStringList report(const QString& folder) const
    {
        QFile file(folder + "/report.txt");
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
    }

    QStringList links(const QString& folder) const { return report(folder).filter(QRegularExpression("^link ")); }

    // Wine starts slowly on a loaded machine, so the deadline is generous.
    bool waitFor(const std::function<bool()>& done, int ms = 60000) const
    {
        QElapsedTimer t;
        t.start();
        while (!done()) {
            if (t.elapsed() > ms)
                return false;
            QThread::msleep(50);
        }
        return true;
    }

    QProcess* startFirst(const QString& folder, int title)
    {
        auto p = std::make_unique<QProcess>();
        p->setProcessEnvironment(environment({{"PROBE_TITLE", QString::number(title)}}));
        const qsizetype before = report(folder).count("started");
        p->start(TIVOMER_WINE, {folder + "/win32_host_probe.exe"});
        if (!p->waitForStarted(10000) || !waitFor([&] { return report(folder).count("started") > before; }))
            return nullptr;
        running.push_back(std::move(p));
        return running.back().get();
    }

    // Runs a program under Wine to its end; its exit code, or -1.
    int run(const QString& program, const QStringList& arguments, const QMap<QString, QString>& extra = {}) const
    {
        QProcess p;
        p.setProcessEnvironment(environment(extra));
        p.setProcessChannelMode(QProcess::ForwardedChannels);
        p.start(TIVOMER_WINE, QStringList{program} + arguments);
        if (!p.waitForFinished(60000)) {
            p.kill();
            p.waitForFinished();
            return -1;
        }
        return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    }

    QString sender() const { return QString(TIVOMER_WIN32_DIR) + "/win32_test_sender.exe"; }

    // Hands the running probe one command, as the application would; done when the sender ends.
    int call(const QString& command) const { return run(sender(), QStringList{"call"} + command.split(' ')); }

    // The probe's state after the command "state", as key=value pairs.
    QMap<QString, QString> state(const QString& folder) const
    {
        call("state");
        const QStringList lines = report(folder).filter(QRegularExpression("^state "));
        QMap<QString, QString> values;
        if (lines.isEmpty())
            return values;
        for (const QString& pair : lines.last().mid(6).split(' ')) {
            const qsizetype eq = pair.indexOf('=');
            values.insert(pair.left(eq), pair.mid(eq + 1));
        }
        return values;
    }

    QStringList calls(const QString& folder, const QString& method) const
    {
        return report(folder).filter(QRegularExpression("^call " + method + " "));
    }

    bool waitForLine(const QString& folder, const QString& line) const
    {
        return waitFor([&] { return report(folder).contains(line); });
    }

    // The shell helper, reporting into helper.txt in its own folder.
    QString helperReport() const { return root.filePath("helper.txt"); }
    QProcess* startShell()
    {
        auto p = std::make_unique<QProcess>();
        p->setProcessEnvironment(environment({{"HELPER_REPORT", windowsPath(helperReport())}}));
        const qsizetype before = shellLines().count("ready");
        p->start(TIVOMER_WINE, {QString(TIVOMER_WIN32_DIR) + "/win32_shell_helper.exe"});
        if (!p->waitForStarted(10000) || !waitFor([&] { return shellLines().count("ready") > before; }))
            return nullptr;
        running.push_back(std::move(p));
        return running.back().get();
    }
    QStringList shellLines() const
    {
        QFile file(helperReport());
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
    }

    // Real pointer input on the X server, which Wine turns into the system's mouse input.
    void pointer(const QStringList& arguments) const { x.run("xdotool", arguments); }

    // The probe, started and ready for commands (its control window answers "state").
    QString startProbe()
    {
        const QString folder = install("probe");
        if (!startFirst(folder, 1))
            return {};
        if (!waitFor([&] { return !state(folder).isEmpty(); }))
            return {};
        return folder;
    }

    // A second start of the probe in the folder with exactly this command line after its path.
    int startAgain(const QString& folder, const QString& tail) const
    {
        const QString exe = windowsPath(folder + "/win32_host_probe.exe");
        return run(QString(TIVOMER_WIN32_DIR) + "/win32_test_sender.exe", {"launch"},
                   {{"LAUNCH_EXE", exe}, {"LAUNCH_CMDLINE", '"' + exe + "\" " + tail}});
    }
};

} // namespace

TEST_F(WineTest, TheWin32PiecesPassTheirOwnChecks)
{
    ASSERT_TRUE(x.isRunning());
    EXPECT_EQ(run(QString(TIVOMER_WIN32_DIR) + "/win32_host_tests.exe", {"alpha", "b c", "--x=1"}), 0);
}

TEST_F(WineTest, LaterStartsForwardTheirLinkByCopyDataAndEnd)
{
    ASSERT_TRUE(x.isRunning());
    const QString one = install("one");
    ASSERT_TRUE(startFirst(one, 0));
    const struct
    {
        const char* name;
        QString tail;
        QString link;
    } starts[] = {
        {"quoted link", "\"mirovat://memo/drop?color=2&id=x&x=5&y=6\"", "mirovat://memo/drop?color=2&id=x&x=5&y=6"},
        {"link followed by a blank and more", "mirovat://team/join?code=AB --more", "mirovat://team/join?code=AB"},
        {"fewer than 10 characters", "mirovat:/", {}},
        {"no link", "--minimized hello", {}},
        {"nothing", "", {}},
    };
    QStringList expected;
    for (const auto& s : starts) {
        EXPECT_EQ(startAgain(one, s.tail), 0) << s.name;
        if (!s.link.isEmpty())
            expected << "link " + s.link;
    }
    EXPECT_EQ(startAgain(one, "mirovat://team/join?code=LAST"), 0);
    expected << "link mirovat://team/join?code=LAST";
    // The forwarding is synchronous: every link is there when its start has ended.
    EXPECT_EQ(links(one), expected);
    EXPECT_EQ(report(one).count("started"), 1);
}

TEST_F(WineTest, CopiesInTwoFoldersRunSideBySideAndTitlesAreTriedInOrder)
{
    ASSERT_TRUE(x.isRunning());
    const QString formerName = install("a");
    const QString english = install("b");
    ASSERT_TRUE(startFirst(formerName, 2));
    QProcess* englishRun = startFirst(english, 1);
    ASSERT_TRUE(englishRun);

    // "Tivomer" comes before the former name, whichever folder the second start is in.
    EXPECT_EQ(startAgain(formerName, "mirovat://team/join?code=1"), 0);
    EXPECT_EQ(links(english), QStringList{"link mirovat://team/join?code=1"});
    EXPECT_TRUE(links(formerName).isEmpty());

    englishRun->kill();
    englishRun->waitForFinished(10000);
    EXPECT_EQ(startAgain(formerName, "mirovat://team/join?code=2"), 0);
    EXPECT_EQ(links(formerName), QStringList{"link mirovat://team/join?code=2"});
}

TEST_F(WineTest, CopyDataIsReadOnlyWithinItsDeclaredSize)
{
    ASSERT_TRUE(x.isRunning());
    const QString one = install("one");
    ASSERT_TRUE(startFirst(one, 1));
    EXPECT_EQ(run(QString(TIVOMER_WIN32_DIR) + "/win32_test_sender.exe", {"raw"}), 0);
    EXPECT_EQ(links(one), (QStringList{"link mirovat://raw/exact", "link mirovat://raw/odd", "link mirovat://raw/",
                                       "link mirovat://raw/last"}));
}

// The probe's window is at (100, 100), 1000 × 600, on a 1920 × 1080 screen without a taskbar; its
// header band is 76 pixels high.
TEST_F(WineTest, PinnedUnderTheShellTheBodyClicksThroughAndItsClicksReachTheChannel)
{
    ASSERT_TRUE(x.isRunning());
    ASSERT_TRUE(startShell());
    const QString probe = startProbe();
    ASSERT_FALSE(probe.isEmpty());
    pointer({"mousemove", "600", "600"});

    call("pin");
    ASSERT_TRUE(waitForLine(probe, "reply pin true"));
    EXPECT_EQ(calls(probe, "layerMode"), QStringList{"call layerMode true"});
    auto s = state(probe);
    EXPECT_EQ(s["owner"], "Progman");
    EXPECT_EQ(s["caption"], "0");
    EXPECT_EQ(s["hook"], "1");
    // No picture yet: the whole window clicks through by its style.
    EXPECT_EQ(s["transparent"], "1");
    EXPECT_EQ(s["layermode"], "0");
    EXPECT_TRUE(shellLines().contains("spawned")); // the shell was asked for its worker window

    // The first frame starts layer mode: the picture behind the icon view, the window cut to its header.
    call("area 700 100 200 100");
    call("frame 1000 600");
    s = state(probe);
    EXPECT_EQ(s["layermode"], "1");
    EXPECT_EQ(s["transparent"], "0");
    EXPECT_EQ(s["region"], "0,0,1000,200"); // header band and mouse area
    EXPECT_EQ(s["main"], "Progman:100,100,1100,700:shown");
    EXPECT_EQ(s["desktop"], "SHELLDLL_DefView,main,WorkerW");

    // A body press reaches the desktop below and is told as a click; the second makes it a double click.
    pointer({"mousemove", "300", "400", "click", "--repeat", "2", "--delay", "40", "1"});
    ASSERT_TRUE(waitFor([&] { return !calls(probe, "doubleClick").isEmpty(); }));
    EXPECT_EQ(calls(probe, "click"), QStringList{"call click 200,300"});
    EXPECT_EQ(calls(probe, "doubleClick"), QStringList{"call doubleClick 200,300"});
    EXPECT_TRUE(waitFor([&] { return shellLines().contains("press 300 400"); }));

    // Wheel turns over the body are summed into reports of the same total.
    pointer({"click", "--repeat", "3", "--delay", "10", "4"});
    ASSERT_TRUE(waitFor([&] {
        int sum = 0;
        for (const QString& line : calls(probe, "wheel"))
            sum += line.section(',', 2).toInt();
        return sum == 360;
    }));
    EXPECT_TRUE(calls(probe, "wheel").first().startsWith("call wheel 200,300,"));

    // The header and the mouse area take input themselves: nothing reaches the desktop there.
    const qsizetype presses = shellLines().filter(QRegularExpression("^press ")).size();
    pointer({"mousemove", "850", "250", "click", "1"});
    pointer({"mousemove", "500", "130", "click", "1"});
    ASSERT_TRUE(waitForLine(probe, "call headerHover true"));
    state(probe); // the window's messages up to here are handled
    EXPECT_EQ(shellLines().filter(QRegularExpression("^press ")).size(), presses);

    call("unpin");
    ASSERT_TRUE(waitForLine(probe, "reply unpin true"));
    s = state(probe);
    EXPECT_EQ(s["owner"], "none");
    EXPECT_EQ(s["caption"], "1");
    EXPECT_EQ(s["hook"], "0");
    EXPECT_EQ(s["transparent"], "0");
    EXPECT_EQ(s["region"], "none");
    EXPECT_EQ(s["main"], "Progman:100,100,1100,700:hidden");
}

TEST_F(WineTest, LayersArePlacedUnderTheIconsAndComeBackAfterTheShellRestarts)
{
    ASSERT_TRUE(x.isRunning());
    QProcess* shell = startShell();
    ASSERT_TRUE(shell);
    const QString probe = startProbe();
    ASSERT_FALSE(probe.isEmpty());

    // Before pinning a frame is ignored; the panel does not wait for pinning.
    call("frame 1000 600");
    EXPECT_EQ(state(probe)["main"], "none");
    const struct
    {
        const char* command;
        const char* panel;
    } panels[] = {
        {"panel 300 200 3", "Progman:1596,856,1896,1056:shown"},
        {"panel 300 200 2", "Progman:24,856,324,1056:shown"},
        {"panel 300 200 5", "Progman:1596,856,1896,1056:shown"},
        {"panel 300 200 1", "Progman:1596,24,1896,224:shown"},
        {"panel 300 200 0 239999", "Progman:1596,24,1896,224:shown"}, // one byte short: ignored
        {"panel 65536 65536 0 16", "Progman:1596,24,1896,224:shown"}, // a size that wraps in 32 bits
    };
    for (const auto& p : panels) {
        call(p.command);
        EXPECT_EQ(state(probe)["panel"], p.panel) << p.command;
    }

    pointer({"mousemove", "600", "650"});
    call("pin");
    call("frame 1000 600");
    // Two day cells 1 pixel apart, at logical (0, 100) and (101, 100), 100 × 50.
    call("cells 0.5 0 100 100 50 101 100 100 50");
    EXPECT_EQ(state(probe)["desktop"], "SHELLDLL_DefView,panel,main,WorkerW");
    const struct
    {
        int x, y;
        const char* highlight;
    } hovers[] = {
        {150, 220, "0:Progman:100,200,200,250:shown"},
        {260, 220, "1:Progman:201,200,301,250:shown"},
        {200, 220, "1:Progman:201,200,301,250:shown"}, // on the gap: kept
        {600, 650, "-1:Progman:201,200,301,250:hidden"},
    };
    for (const auto& h : hovers) {
        const QString hover = QString("call hover %1,%2").arg(h.x - 100).arg(h.y - 100);
        pointer({"mousemove", QString::number(h.x), QString::number(h.y)});
        ASSERT_TRUE(waitForLine(probe, hover)) << hover.toStdString();
        EXPECT_EQ(state(probe)["highlight"], h.highlight) << hover.toStdString();
    }
    EXPECT_EQ(state(probe)["desktop"], "SHELLDLL_DefView,panel,highlight,main,WorkerW");
    call("panelhide");
    EXPECT_EQ(state(probe)["panel"], "none");

    // The shell goes: the next frame finds no desktop and tells the application.
    shell->kill();
    shell->waitForFinished(10000);
    ASSERT_TRUE(waitFor([&] { return state(probe)["desktop"] == "none"; })); // the system saw it go
    call("frame 1000 600");
    EXPECT_TRUE(waitForLine(probe, "call layerMode false"));
    EXPECT_EQ(state(probe)["layermode"], "0");

    // A new shell: pinning again makes the layer under its desktop, and layer mode starts anew.
    ASSERT_TRUE(startShell());
    call("pin");
    call("frame 1000 600");
    const auto s = state(probe);
    EXPECT_EQ(calls(probe, "layerMode").last(), "call layerMode true");
    EXPECT_EQ(s["layermode"], "1");
    EXPECT_EQ(s["main"], "Progman:100,100,1100,700:shown");
    EXPECT_EQ(s["desktop"], "SHELLDLL_DefView,main,WorkerW");
}

TEST_F(WineTest, WithoutAShellThePinnedWindowStillClicksThroughAndReportsItsClicks)
{
    ASSERT_TRUE(x.isRunning());
    const QString probe = startProbe();
    ASSERT_FALSE(probe.isEmpty());
    pointer({"mousemove", "600", "600"});
    // Made interactive before pinning, the window stays so once pinned, its body included.
    call("interactive 1");
    call("pin");
    ASSERT_TRUE(waitForLine(probe, "reply pin true"));
    EXPECT_EQ(calls(probe, "layerMode"), QStringList{"call layerMode false"});
    auto s = state(probe);
    EXPECT_EQ(s["transparent"], "0");
    EXPECT_EQ(calls(probe, "headerHover"), QStringList{"call headerHover true"});
    call("interactive 0");
    call("frame 1000 600"); // no layer to show it in
    s = state(probe);
    EXPECT_EQ(s["owner"], "none");
    EXPECT_EQ(s["main"], "none");
    EXPECT_EQ(s["layermode"], "0");
    EXPECT_EQ(s["hook"], "1");
    EXPECT_EQ(s["transparent"], "1");

    // With no mouse area single clicks are never told; double clicks are.
    pointer({"mousemove", "300", "400", "click", "--repeat", "2", "--delay", "40", "1"});
    ASSERT_TRUE(waitFor([&] { return !calls(probe, "doubleClick").isEmpty(); }));
    EXPECT_EQ(calls(probe, "doubleClick"), QStringList{"call doubleClick 200,300"});
    EXPECT_TRUE(calls(probe, "click").isEmpty());

    // Into the header band: the window takes input again.
    pointer({"mousemove", "500", "130"});
    ASSERT_TRUE(waitForLine(probe, "call headerHover true"));
    EXPECT_EQ(state(probe)["transparent"], "0");
    pointer({"mousemove", "500", "400"});
    ASSERT_TRUE(waitFor([&] { return calls(probe, "headerHover").last() == "call headerHover false"; }));
    EXPECT_EQ(state(probe)["transparent"], "1");
}

TEST_F(WineTest, TheTrayOpensTheSettingsOnAClickAndSendsEachMenuCommand)
{
    ASSERT_TRUE(x.isRunning());
    const QString probe = startProbe();
    ASSERT_FALSE(probe.isEmpty());
    const int down = 0x0201, up = 0x0202;
    // A left click opens the settings; a press alone does nothing.
    EXPECT_EQ(run(sender(), {"tray", QString::number(down)}), 0);
    EXPECT_EQ(run(sender(), {"tray", QString::number(up)}), 0);
    EXPECT_EQ(calls(probe, "tray"), QStringList{"call tray settings"});

    const int vkDown = 0x28, vkUp = 0x26, vkReturn = 0x0D, vkEscape = 0x1B;
    const struct
    {
        QList<int> keys;
        QString sent;
    } menus[] = {
        {{vkDown, vkDown, vkReturn}, "call tray today"},
        {{vkDown, vkDown, vkDown, vkReturn}, "call tray adjust"},
        {{vkEscape}, {}},
        {{vkUp, vkReturn}, "call tray quit"},
    };
    QStringList expected{"call tray settings"};
    for (const auto& m : menus) {
        QStringList keys{"menu"};
        for (int key : m.keys)
            keys << QString::number(key);
        ASSERT_EQ(run(sender(), keys), 0);
        if (!m.sent.isEmpty()) {
            expected << m.sent;
            ASSERT_TRUE(waitFor([&] { return calls(probe, "tray").size() == expected.size(); })) << m.sent.toStdString();
        }
    }
    EXPECT_EQ(calls(probe, "tray"), expected);
    call("balloon Tivomer|Meeting at 10");
    EXPECT_TRUE(waitForLine(probe, "reply balloon true"));
}
