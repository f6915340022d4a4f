/*
 * Runs the built memo program as a child process and judges it from outside, by its log, its
 * database and the desktop entry it registers. The fixture redirects the XDG folders to one
 * temporary directory, so the starts within a test share their state. One program is started, a
 * second hands it a link and exits, and after SIGTERM a third start must bring the memo back.
 */
#include "app/platform/linux/linux_memo_launcher.h"
#include "common/sqlite_database.h"
#include "tests/support/wait_until.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>

using tivomer::testing::waitUntil;

namespace {

// The real program on folders of its own: data, runtime and XDG config.
struct ProgramFixture : ::testing::Test
{
    QTemporaryDir dir;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();

    void SetUp() override
    {
        for (const char* sub : {"data", "config", "run"})
            QDir().mkpath(dir.filePath(QString::fromLatin1(sub)));
        // XDG requires a runtime folder that its owner alone can use, and Qt checks the
        // permissions, so the mode is set to 0700.
        QFile::setPermissions(dir.filePath(QStringLiteral("run")),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        env.insert(QStringLiteral("XDG_DATA_HOME"), dir.filePath(QStringLiteral("data")));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.filePath(QStringLiteral("config")));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir.filePath(QStringLiteral("run")));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    }

    QString memoFolder() const { return dir.filePath(QStringLiteral("data/com.mirovat/Brimlote")); }
    QString log() const
    {
        QFile f(QDir(memoFolder()).filePath(QStringLiteral("log.txt")));
        // A log not yet written reads as empty, which lets waitUntil() poll from the start.
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }
    std::unique_ptr<QProcess> start(const QStringList& args)
    {
        // The caller owns the process; destroying a QProcess that still runs kills it.
        auto p = std::make_unique<QProcess>();
        p->setProcessEnvironment(env);
        p->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        p->start(QStringLiteral(BRIMLOTE_PATH), args);
        return p;
    }
    int noteCount(const QString& where)
    {
        // Opened read-only and anew per call, beside the running program; the busy timeout waits
        // up to 3 seconds for its locks.
        auto db = tivomer::SqliteDatabase::open(QDir(memoFolder()).filePath(QStringLiteral("brimlote.db")),
                                                tivomer::SqliteDatabase::Mode::ReadOnly);
        db->setBusyTimeout(3000);
        // The condition is pasted in as it stands and must be complete SQL; 1 counts all notes. A
        // result of -1 means that no row came back.
        auto q = db->prepare(QStringLiteral("SELECT count(*) FROM notes WHERE ") + where);
        return q.step() ? int(q.int64(0)) : -1;
    }
};

} // namespace

TEST_F(ProgramFixture, SecondStartHandsItsLinkToTheFirst)
{
    // The calendar, build/host/mirovat_sync, finds the program in its folder's memo/.
    const QString exe = QFileInfo(QStringLiteral(BRIMLOTE_PATH)).absoluteFilePath();
    const tivomer::LinuxMemoLauncher launcher(QStringLiteral(TIVOMER_BINARY_DIR "/host"));
    ASSERT_TRUE(launcher.memoExe().has_value());
    EXPECT_EQ(QFileInfo(*launcher.memoExe()).canonicalFilePath(), QFileInfo(exe).canonicalFilePath());

    auto first = start({});
    ASSERT_TRUE(first->waitForStarted());
    ASSERT_TRUE(waitUntil([&] { return log().contains(QStringLiteral(" focus")); })) << log().toStdString();
    EXPECT_EQ(first->state(), QProcess::Running);

    const QString id = QStringLiteral("33333333-3333-4333-8333-333333333333");
    auto second = start({QStringLiteral("--url"),
                         QStringLiteral("brimlote://new?id=%1&day=2026-01-01&color=2&text=from+timeline&x=100&y=50").arg(id)});
    ASSERT_TRUE(second->waitForFinished(30000));
    EXPECT_EQ(second->exitCode(), 0);
    // The second process may be gone before the first has acted on the link, so the log is
    // awaited.
    ASSERT_TRUE(waitUntil([&] { return log().contains(QStringLiteral("show %1 focus").arg(id)); }))
        << log().toStdString();
    // The plus signs arrive as spaces, and the day given in the link isn't stored.
    EXPECT_EQ(noteCount(QStringLiteral("id = '%1' AND text = 'from timeline' AND color = 2 AND day IS NULL").arg(id)), 1);

    // The scheme is registered for this executable.
    QFile desktop(dir.filePath(QStringLiteral("data/applications/brimlote.desktop")));
    ASSERT_TRUE(desktop.open(QIODevice::ReadOnly));
    const QByteArray entry = desktop.readAll();
    EXPECT_TRUE(entry.contains("MimeType=x-scheme-handler/brimlote;")) << entry.constData();
    EXPECT_TRUE(entry.contains("\" --url %u\n")) << entry.constData();
    QFile mime(dir.filePath(QStringLiteral("config/mimeapps.list")));
    ASSERT_TRUE(mime.open(QIODevice::ReadOnly));
    EXPECT_TRUE(mime.readAll().contains("x-scheme-handler/brimlote=brimlote.desktop"));

    ::kill(pid_t(first->processId()), SIGTERM);
    ASSERT_TRUE(first->waitForFinished(30000));
    // Death by the signal itself would be CrashExit, so the program has to catch SIGTERM and leave
    // in order.
    EXPECT_EQ(first->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(first->exitCode(), 0);

    // The memos open at the end come back at the next start; no new one is made.
    const int before = noteCount(QStringLiteral("1"));
    auto again = start({});
    // The restored memo is logged without focus, so the newline in the pattern tells this line
    // from the earlier one ending in focus.
    ASSERT_TRUE(waitUntil([&] { return log().count(QStringLiteral("show %1\n").arg(id)) == 1; })) << log().toStdString();
    ::kill(pid_t(again->processId()), SIGTERM);
    ASSERT_TRUE(again->waitForFinished(30000));
    EXPECT_EQ(noteCount(QStringLiteral("1")), before);
}
