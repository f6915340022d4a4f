// The memo program and the running calendar on one virtual display: a memo with a day, saved in
// the memo program, shows in the calendar's month grid through the calendar's store watch.
#include "memo/store.h"
#include "tests/host/host_fixture.h"
#include "tests/host/xvfb_server.h"
#include "tests/support/wait_until.h"

#include <QDate>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace tivomer::testing;

namespace {

void stop(QProcess& p)
{
    if (p.state() == QProcess::NotRunning)
        return;
    p.terminate();
    if (!p.waitForFinished(10000)) {
        p.kill();
        p.waitForFinished(5000);
    }
}

// The last "grid read N entries" the calendar logged, or -1.
int lastGridRead(const QString& log)
{
    static const QRegularExpression read(R"(grid read (\d+) entries)");
    int n = -1;
    for (auto it = read.globalMatch(log); it.hasNext();)
        n = it.next().captured(1).toInt();
    return n;
}

} // namespace

TEST(MemoCalendarX11, ADatedMemoShowsInTheRunningCalendarsGrid)
{
    XvfbServer x("1920x1080x24", true);
    ASSERT_TRUE(x.isRunning());
    QTemporaryDir root;
    QProcessEnvironment env = hostEnvironment(root.path() + "/run");
    const QString data = root.path() + "/data";
    QDir().mkpath(data);
    env.insert("XDG_DATA_HOME", data);
    env.insert("XDG_CONFIG_HOME", root.path() + "/config");
    env.insert("XDG_CACHE_HOME", root.path() + "/cache");
    env.insert("DISPLAY", x.display());
    env.insert("QT_QPA_PLATFORM", "xcb");
    env.insert("QT_LOGGING_RULES", "tivomer.home.debug=true\ntivomer.month_grid.debug=true");
    // The calendar starts no memo program of its own: one started before the memo below is written
    // would take the test's start as a forwarded command and never read the new row.
    const QString prefsFolder = data + "/com.mirovat/Tivomer";
    QDir().mkpath(prefsFolder);
    QFile prefs(prefsFolder + "/preferences.json");
    ASSERT_TRUE(prefs.open(QIODevice::WriteOnly));
    prefs.write(R"({"mirovat.memo_with_calendar": false})");
    prefs.close();

    QProcess calendar;
    calendar.setProcessEnvironment(env);
    calendar.setProcessChannelMode(QProcess::MergedChannels);
    QString log;
    QObject::connect(&calendar, &QProcess::readyRead, [&] { log += QString::fromUtf8(calendar.readAll()); });
    calendar.start(QStringLiteral(TIVOMER_HOST_EXE));
    ASSERT_TRUE(calendar.waitForStarted(10000));
    ASSERT_TRUE(waitUntil([&] { return log.contains("home shown") && lastGridRead(log) == 0; }, 90000))
        << log.toStdString();

    // A memo of today, saved with its calendar write queued, as the memo's window saves it.
    const QString memoFolder = data + "/com.mirovat/Brimlote";
    {
        auto store = brimlote::Store::open(memoFolder);
        ASSERT_TRUE(store.ok()) << store.error().toStdString();
        brimlote::Note note = store.value()->create({}, QStringLiteral("장보기\n우유"), 2,
                                                    QDate::currentDate().toString(Qt::ISODate));
        store.value()->save(note, true);
    }

    QProcess memo;
    memo.setProcessEnvironment(env);
    memo.setProcessChannelMode(QProcess::ForwardedChannels);
    QElapsedTimer sincePush;
    sincePush.start();
    memo.start(QStringLiteral(BRIMLOTE_PATH));
    ASSERT_TRUE(memo.waitForStarted(10000));
    // Generous for a loaded machine; the figure of a quiet one is the store watch's 2 s after the
    // memo program's first push (600 ms after its start).
    EXPECT_TRUE(waitUntil([&] { return lastGridRead(log) == 1; }, 30000)) << log.toStdString();
    RecordProperty("memo_to_grid_ms", QString::number(sincePush.elapsed()).toStdString());
    std::printf("memo start to grid: %lld ms\n", static_cast<long long>(sincePush.elapsed()));

    stop(memo);
    stop(calendar);
}
