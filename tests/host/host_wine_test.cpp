// The mingw-built Win32 host pieces under Wine, on a private X server: their own checks, and real
// processes for one instance per executable path, link forwarding by copy-data message and the
// bounded reading of such messages.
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

    bool waitFor(const std::function<bool()>& done, int ms = 20000) const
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
