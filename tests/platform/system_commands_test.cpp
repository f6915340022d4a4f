// The Windows start-up's system commands (reg, tasklist) asked without waiting, with stand-in
// scripts in their place: the caller goes on at once and the answers are handled as they arrive.
#include "app/platform/system_commands.h"
#include "tests/support/wait_until.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace tivomer;
using namespace tivomer::testing;

namespace {

class SystemCommands : public ::testing::Test
{
protected:
    // A stand-in program: a shell script with the given body; its arguments go to <name>.args.
    QString script(const QString& name, const QString& body)
    {
        const QString path = _dir.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(("#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + path + ".args'\n" + body + "\n").toUtf8());
        file.close();
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return path;
    }
    QString path(const QString& name) const { return _dir.filePath(name); }
    void makeFile(const QString& name)
    {
        QDir().mkpath(QFileInfo(path(name)).absolutePath());
        QFile f(path(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }

    QTemporaryDir _dir;
};

} // namespace

TEST_F(SystemCommands, TheMemoProgramStartsOnceTheSlowAnswersArrive)
{
    // reg answers only once the test lets it.
    const QString gate = path("gate");
    ASSERT_EQ(::mkfifo(QFile::encodeName(gate).constData(), 0600), 0);
    makeFile("registered/brimlote.exe");
    const QString exe = path("registered/brimlote.exe");
    const WindowsCommands commands{
        .reg = script("reg",
                      "read line < '" + gate + "'\necho '    (Default)    REG_SZ    \"" + exe + "\" \"%1\"'"),
        .tasklist =
            script("tasklist", "echo 'INFO: No tasks are running which match the specified criteria.'")};

    QStringList started;
    bool finished = false;
    startMemoByCommands(
        commands, path("program"),
        [&](const QString& e) {
            started << e;
            return true;
        },
        [&](std::optional<QString>) { finished = true; });
    // Back at once, with reg still waiting.
    EXPECT_FALSE(finished);
    EXPECT_TRUE(started.isEmpty());

    const int fd = ::open(QFile::encodeName(gate).constData(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "go\n", 3), 3);
    ::close(fd);
    ASSERT_TRUE(waitUntil([&] { return finished; }));
    EXPECT_EQ(started, QStringList{exe});
    QFile args(path("tasklist.args"));
    ASSERT_TRUE(args.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(args.readAll()), "/FI\nIMAGENAME eq brimlote.exe\n/NH\n");
}

TEST_F(SystemCommands, TheMemoProgramsPathAndWhetherItRuns)
{
    struct Case
    {
        const char* name;
        QString regBody;
        bool beside;
        QString tasklistBody;
        std::optional<QString> started; // relative to the folder
    };
    const QString listed =
        "echo 'brimlote.exe                 4242 Console                    1     12,345 K'";
    const QString empty = "echo 'INFO: No tasks are running which match the specified criteria.'";
    const Case cases[] = {
        {"the registry names it",
         "echo '    (Default)    REG_SZ    \"" + path("installed/brimlote.exe") + "\"'", false, empty,
         "installed/brimlote.exe"},
        {"no registration: the one beside", "exit 1", true, empty, "program/memo/brimlote.exe"},
        {"registered path gone: the one beside", "echo '\"" + path("gone/brimlote.exe") + "\"'", true, empty,
         "program/memo/brimlote.exe"},
        {"it runs already", "exit 1", true, listed, std::nullopt},
        {"not installed", "exit 1", false, empty, std::nullopt},
        {"reg cannot run: the one beside", {}, true, empty, "program/memo/brimlote.exe"},
    };
    makeFile("installed/brimlote.exe");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(path("program")).removeRecursively();
        if (c.beside)
            makeFile("program/memo/brimlote.exe");
        const WindowsCommands commands{.reg = c.regBody.isNull() ? path("no such program")
                                                                 : script("reg", c.regBody),
                                       .tasklist = script("tasklist", c.tasklistBody)};
        std::optional<std::optional<QString>> finished;
        startMemoByCommands(
            commands, path("program"), [](const QString&) { return true; },
            [&](std::optional<QString> exe) { finished = exe; });
        ASSERT_TRUE(waitUntil([&] { return finished.has_value(); }));
        EXPECT_EQ(*finished, c.started ? std::optional<QString>(QDir::toNativeSeparators(path(*c.started)))
                                       : std::nullopt);
    }
}

TEST_F(SystemCommands, AutoStartIsWrittenWithoutWaitingAndFailuresAreTold)
{
    for (const bool ok : {true, false}) {
        SCOPED_TRACE(ok ? "reg succeeds" : "reg fails");
        const WindowsCommands commands{.reg = script("reg", ok ? "exit 0" : "exit 1")};
        std::optional<bool> answer;
        applyAutoStartByCommand(commands, true, "/opt/mirovat/mirovat_sync",
                                [&](bool done) { answer = done; });
        EXPECT_FALSE(answer);
        ASSERT_TRUE(waitUntil([&] { return answer.has_value(); }));
        EXPECT_EQ(*answer, ok);
        QFile args(path("reg.args"));
        ASSERT_TRUE(args.open(QIODevice::ReadOnly));
        EXPECT_EQ(
            QString::fromUtf8(args.readAll()),
            "add\nHKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run\n/v\nMirovat\n/t\nREG_SZ\n/d\n"
            "\"/opt/mirovat/mirovat_sync\"\n/f\n");
    }
}

TEST_F(SystemCommands, ACommandPastItsDeadlineAnswersNothingAndIsStopped)
{
    const QString gate = path("never");
    ASSERT_EQ(::mkfifo(QFile::encodeName(gate).constData(), 0600), 0);
    std::optional<CommandResult> result;
    runCommandLater(
        script("hangs", "read line < '" + gate + "'\necho late"), {},
        [&](const CommandResult& r) { result = r; }, 100);
    ASSERT_TRUE(waitUntil([&] { return result.has_value(); }));
    EXPECT_EQ(result->exitCode, -1);
    EXPECT_TRUE(result->output.isEmpty());
}
