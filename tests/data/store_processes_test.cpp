// The calendar's store while another process writes the same file: the memo program's
// connection, and a writer killed in the middle of its work.
#include "app/data/sqlite_local_store.h"
#include "tests/support/qt_printers.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QRandomGenerator>
#include <QSet>
#include <QTemporaryDir>
#include <QThread>
#include <csignal>
#include <gtest/gtest.h>

using namespace tivomer;

namespace {

Entry calendarEntry(int i)
{
    return Entry({.id = QStringLiteral("cal-%1").arg(i % 50),
                  .day = QDate(2025, 6, 1).addDays(i % 7),
                  .title = QStringLiteral("달력 %1").arg(i),
                  .startMinute = 540 + i % 60,
                  .modifiedAt = UtcInstant::now()});
}

TEST(StoreWithMemoProgram, CalendarKeepsWorkingWhileTheMemoProgramWrites)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("mirovat.db");
    auto store = SqliteLocalStore::open(path);
    const qint64 version = store->dataVersion();

    QProcess memo;
    memo.start(QStringLiteral(STORE_WRITER), {QStringLiteral("memo"), path, QStringLiteral("200")});
    ASSERT_TRUE(memo.waitForStarted());
    int operations = 0;
    bool sawMemoRows = false;
    // Every calendar operation must succeed while the other process holds its write locks.
    while (memo.state() != QProcess::NotRunning || operations < 60) {
        const Entry e = calendarEntry(operations);
        ASSERT_NO_THROW(store->put(e, true));
        ASSERT_NO_THROW(store->markClean(e.id(), e.modifiedAt()));
        ASSERT_NO_THROW(sawMemoRows |=
                        !store->entriesBetween(QDate(2025, 6, 1), QDate(2025, 6, 2)).isEmpty());
        ASSERT_NO_THROW(store->dirtyEntries());
        ++operations;
        // A person's pace, not a tight loop: SQLite's lock has no queue, and a loop that never
        // pauses could starve the other writer's retries.
        memo.waitForFinished(15);
    }
    memo.waitForFinished(30000);
    ASSERT_EQ(memo.exitStatus(), QProcess::NormalExit);
    ASSERT_EQ(memo.exitCode(), 0) << memo.readAllStandardError().toStdString();
    EXPECT_TRUE(sawMemoRows);
    EXPECT_NE(store->dataVersion(), version);

    // The push marks what it sent clean; rows written with six digits must not stay dirty for ever.
    const auto dirty = store->dirtyEntries();
    EXPECT_GE(dirty.size(), 20);
    for (const auto& e : dirty)
        store->markClean(e.id(), e.modifiedAt());
    EXPECT_TRUE(store->dirtyEntries().isEmpty());
}

TEST(StoreCrash, AWriterKilledMidWayLeavesASoundFileWithEveryCommittedRow)
{
    QRandomGenerator rng(1216);
    for (int round = 0; round < 50; ++round) {
        QTemporaryDir dir;
        const QString path = dir.filePath("mirovat.db");
        SqliteLocalStore::open(path); // made and migrated as the calendar does

        QProcess writer;
        writer.start(QStringLiteral(STORE_WRITER), {QStringLiteral("crash"), path, QStringLiteral("1000")});
        ASSERT_TRUE(writer.waitForStarted());
        // Wait for the first commit, then kill at a random point of the run.
        ASSERT_TRUE(writer.waitForReadyRead(10000));
        QThread::usleep(rng.bounded(0, 60000));
        ::kill(pid_t(writer.processId()), SIGKILL);
        writer.waitForFinished(10000);
        ASSERT_EQ(writer.exitStatus(), QProcess::CrashExit)
            << "round " << round << ": finished before the kill";

        QSet<QString> committed;
        for (const QByteArray& line : writer.readAllStandardOutput().split('\n'))
            if (!line.isEmpty())
                committed.insert(QString::fromUtf8(line));
        ASSERT_FALSE(committed.isEmpty());

        auto store = SqliteLocalStore::open(path);
        auto check = store->database().prepare(QStringLiteral("PRAGMA integrity_check"));
        ASSERT_TRUE(check.step());
        ASSERT_EQ(check.text(0), QStringLiteral("ok")) << "round " << round;
        for (const QString& id : committed) {
            const auto row = store->get(id);
            ASSERT_TRUE(row) << "round " << round << ": lost " << id.toStdString();
            ASSERT_EQ(row->memo().size(), 200);
        }
    }
}

} // namespace
