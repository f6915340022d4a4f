// Writes the calendar's database the way the memo program does, through a connection of its own:
// busy time-out 3000 ms, six fractional digits, dirty = 1.
//   store_writer memo PATH COUNT   upserts COUNT rows "memo-<i>", one transaction each
//   store_writer crash PATH COUNT  inserts COUNT rows "crash-<i>" and prints each id once committed
#include "common/sqlite_database.h"
#include "common/utc_instant.h"

#include <QCoreApplication>
#include <QString>
#include <QThread>
#include <cstdio>

using namespace tivomer;

int main(int argc, char** argv)
{
    if (argc != 4)
        return 2;
    const QString mode = QString::fromLocal8Bit(argv[1]);
    const QString path = QString::fromLocal8Bit(argv[2]);
    const int count = QString::fromLocal8Bit(argv[3]).toInt();
    try {
        auto db = SqliteDatabase::open(path, SqliteDatabase::Mode::ReadWrite);
        db->setBusyTimeout(3000);
        for (int i = 0; i < count; ++i) {
            const UtcInstant now = UtcInstant::now();
            // Always six digits, as the memo program writes them.
            QString at = now.toText();
            if (at.size() == 24)
                at.insert(23, QStringLiteral("000"));
            SqliteDatabase::Transaction transaction(*db);
            if (mode == QStringLiteral("memo")) {
                db->cached(
                      QStringLiteral("INSERT INTO entries (id, day, title, memo, color, start_minute, "
                                     "modified_at, deleted, "
                                     "dirty) VALUES (?, '2025-06-01', ?, '', 1, NULL, ?, 0, 1) ON "
                                     "CONFLICT(id) DO UPDATE SET "
                                     "title = excluded.title, modified_at = excluded.modified_at, dirty = 1"))
                    ->bind(1, QStringLiteral("memo-%1").arg(i % 20))
                    .bind(2, QStringLiteral("메모 %1").arg(i))
                    .bind(3, at)
                    .run();
                transaction.commit();
                // The memo program writes a few times a second at most; this is already far more.
                QThread::usleep(5000);
            } else {
                const QString id = QStringLiteral("crash-%1").arg(i);
                db
                    ->cached(QStringLiteral(
                        "INSERT INTO entries (id, day, title, memo, color, start_minute, "
                        "modified_at, deleted, dirty) VALUES (?, '2025-06-02', ?, ?, 2, 600, ?, 0, 1)"))
                    ->bind(1, id)
                    .bind(2, QStringLiteral("crash test %1").arg(i))
                    .bind(3, QString(200, QChar(u'가' + i % 100)))
                    .bind(4, at)
                    .run();
                transaction.commit();
                std::printf("%s\n", id.toUtf8().constData());
                std::fflush(stdout);
            }
        }
    } catch (const SqliteError& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
