// The one-instance lock against what a lock file can hold when a start finds it there.
#include "common/instance_lock.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QLockFile>
#include <QProcess>
#include <QTemporaryDir>

namespace tivomer {
namespace {

qint64 pidOfAnEndedProcess()
{
    QProcess process;
    process.start(QStringLiteral("true"), {});
    EXPECT_TRUE(process.waitForStarted(30000));
    const qint64 pid = process.processId();
    EXPECT_TRUE(process.waitForFinished(30000));
    return pid;
}

void writeLockFile(const QString& path, const QByteArray& content, qint64 ageSeconds)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(content);
    // Written out first, or the buffered write would stamp the file with the present.
    ASSERT_TRUE(file.flush());
    ASSERT_TRUE(file.setFileTime(QDateTime::currentDateTime().addSecs(-ageSeconds), QFileDevice::FileModificationTime));
}

TEST(InstanceLock, AFileLeftByNoLiveHolderIsTakenOverAndOneBeingMadeIsNot)
{
    const QByteArray ended = QByteArray::number(pidOfAnEndedProcess()) + "\nmirovat_sync\n\n";
    const struct
    {
        const char* what;
        QByteArray content;
        qint64 ageSeconds;
        bool heldByAnother;
    } cases[] = {
        {"a dead holder's, a year old", ended, 365 * 24 * 3600, false},
        {"a dead holder's, just written", ended, 0, false},
        {"empty, a minute old", "", 60, false},
        {"empty, a minute ahead of a clock set back since", "", -60, false},
        {"not a lock file's text, a minute old", "\x01\x02 garbage", 60, false},
        {"empty, just made: a start between making and writing it", "", 0, true},
    };
    for (const auto& c : cases) {
        const QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("one.lock"));
        writeLockFile(path, c.content, c.ageSeconds);
        QLockFile lock(path);
        EXPECT_EQ(lockHeldByAnotherInstance(lock), c.heldByAnother) << c.what;
        EXPECT_EQ(lock.isLocked(), !c.heldByAnother) << c.what;
        if (lock.isLocked()) {
            // The taker names itself, so the next start sees a live holder.
            qint64 pid = 0;
            QString host, application;
            ASSERT_TRUE(lock.getLockInfo(&pid, &host, &application)) << c.what;
            EXPECT_EQ(pid, QCoreApplication::applicationPid()) << c.what;
        }
    }
}

TEST(InstanceLock, ALiveHolderKeepsItsLockEvenOnceItsFileNamesNoOne)
{
    const QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("one.lock"));
    QLockFile holder(path);
    ASSERT_FALSE(lockHeldByAnotherInstance(holder));

    QLockFile later(path);
    EXPECT_TRUE(lockHeldByAnotherInstance(later));
    // Its name lost (a full disk, a careless clean-up), the live holder still has the file locked.
    writeLockFile(path, "", 60);
    EXPECT_TRUE(lockHeldByAnotherInstance(later));
    EXPECT_TRUE(QFile::exists(path));

    holder.unlock();
    EXPECT_FALSE(lockHeldByAnotherInstance(later));
}

} // namespace
} // namespace tivomer
