// A full minute of both real programs writing at once on one virtual display: keys typed into
// three dated memo windows in turn (each autosave queues the memo for the calendar, and the memo
// program pushes it into mirovat.db) while the calendar, until that push is done, takes memo drop
// links forwarded by a second start and writes entries of its own. At the end every memo is in the calendar's store
// with its last text, every calendar entry is there once, and nothing is doubled.
//
// Slow by design (a minute and more): built and run only when configured with
//   cmake --preset dev -DTIVOMER_LONG_TESTS=ON
//   cmake --build --preset dev --target memo_minute_x11_test
//   ctest --test-dir build -L long --output-on-failure
// TIVOMER_MINUTE_MS shortens or lengthens the writing time (60000 by default).
#include "memo/calendar_bridge.h"
#include "memo/store.h"
#include "tests/host/host_fixture.h"
#include "tests/host/xvfb_server.h"
#include "tests/support/wait_until.h"

#include <QDate>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QHash>
#include <QProcess>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <sys/types.h>

using namespace tivomer::testing;

namespace {

constexpr int kWait = 60000;

struct Stopper
{
    QProcess& p;
    ~Stopper()
    {
        if (p.state() == QProcess::NotRunning)
            return;
        p.terminate();
        if (!p.waitForFinished(20000)) {
            p.kill();
            p.waitForFinished(5000);
        }
    }
};

struct Geometry
{
    int x = 0, y = 0, w = 0, h = 0;
};

Geometry geometryOf(const XvfbServer& x, const QString& window)
{
    Geometry g;
    for (const QString& line : x.run("xdotool", {"getwindowgeometry", "--shell", window}).split('\n')) {
        const int value = line.section('=', 1).toInt();
        if (line.startsWith("X="))
            g.x = value;
        else if (line.startsWith("Y="))
            g.y = value;
        else if (line.startsWith("WIDTH="))
            g.w = value;
        else if (line.startsWith("HEIGHT="))
            g.h = value;
    }
    return g;
}

struct CalendarRow
{
    QString title;
    QString memo;
    bool deleted = false;
};

// Every row of the calendar's entries table by id, read after both programs ended.
QHash<QString, CalendarRow> calendarRows(const QString& path, QString* error)
{
    QHash<QString, CalendarRow> rows;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        *error = QString::fromUtf8(sqlite3_errmsg(db));
        sqlite3_close(db);
        return rows;
    }
    sqlite3_busy_timeout(db, 5000);
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT id, title, memo, deleted FROM entries", -1, &st, nullptr) != SQLITE_OK) {
        *error = QString::fromUtf8(sqlite3_errmsg(db));
    } else {
        auto text = [st](int i) {
            const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(st, i));
            return t ? QString::fromUtf8(t) : QString();
        };
        while (sqlite3_step(st) == SQLITE_ROW)
            rows.insert(text(0), CalendarRow{text(1), text(2), sqlite3_column_int(st, 3) != 0});
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    return rows;
}

// The first column of the first row, or empty; a busy file reads as empty.
QString storedText(const QString& path, const QString& sql)
{
    QString out;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_busy_timeout(db, 5000);
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db, sql.toUtf8().constData(), -1, &st, nullptr) == SQLITE_OK &&
            sqlite3_step(st) == SQLITE_ROW)
            out = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
        sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return out;
}

// The memo program's pushes into the calendar's store so far, from its log.
int pushCount(const QString& memoFolder)
{
    static const QRegularExpression pushed(R"(calendar push: \d+ rows)");
    QFile file(QDir(memoFolder).filePath("log.txt"));
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    return int(QString::fromUtf8(file.readAll()).count(pushed));
}

} // namespace

TEST(MemoMinuteX11, BothProgramsWritingForAMinuteLoseNothing)
{
    const int minuteMs = std::getenv("TIVOMER_MINUTE_MS") ? std::atoi(std::getenv("TIVOMER_MINUTE_MS")) : 60000;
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
    env.insert("QT_LOGGING_RULES", "tivomer.home.debug=true");

    // Three dated memos, open at the right edge. The memo program starts first, so the calendar
    // finds it running and starts no second one.
    const QString memoFolder = data + "/com.mirovat/Brimlote";
    QStringList ids;
    QHash<QString, QString> typed;
    {
        auto store = brimlote::Store::open(memoFolder);
        ASSERT_TRUE(store.ok()) << store.error().toStdString();
        for (int i = 0; i < 3; ++i) {
            const QString text = QStringLiteral("memo %1\nline").arg(i);
            brimlote::Note note = store.value()->create({}, text, i,
                                                        QDate::currentDate().addDays(i).toString(Qt::ISODate));
            store.value()->save(note, true);
            brimlote::WindowState w;
            w.open = true;
            w.x = 1920 - 260;
            w.y = 20 + i * 350;
            w.width = 240;
            w.height = 300;
            store.value()->putWindow(note.id, w);
            ids << note.id;
            typed.insert(note.id, text);
        }
    }

    QProcess memo;
    memo.setProcessEnvironment(env);
    memo.setProcessChannelMode(QProcess::MergedChannels);
    QString memoLog;
    QObject::connect(&memo, &QProcess::readyRead, [&] { memoLog += QString::fromUtf8(memo.readAll()); });
    memo.start(QStringLiteral(BRIMLOTE_PATH));
    const Stopper memoStopper{memo};
    ASSERT_TRUE(memo.waitForStarted(10000));
    QStringList windows;
    ASSERT_TRUE(waitUntil([&] {
        windows = x.run("xdotool", {"search", "--onlyvisible", "--classname", "brimlote"})
                      .split('\n', Qt::SkipEmptyParts);
        return windows.size() == 3;
    }, kWait)) << memoLog.toStdString();

    QProcess calendar;
    calendar.setProcessEnvironment(env);
    calendar.setProcessChannelMode(QProcess::MergedChannels);
    QString log;
    QObject::connect(&calendar, &QProcess::readyRead, [&] { log += QString::fromUtf8(calendar.readAll()); });
    calendar.start(QStringLiteral(TIVOMER_HOST_EXE));
    const Stopper calendarStopper{calendar};
    ASSERT_TRUE(calendar.waitForStarted(10000));
    ASSERT_TRUE(waitUntil([&] { return log.contains("home shown"); }, 90000)) << log.toStdString();
    QString calendarWindow;
    ASSERT_TRUE(waitUntil([&] {
        calendarWindow = x.run("xdotool", {"search", "--onlyvisible", "--class", "CALENDAR_HOST_WINDOW"}).trimmed();
        return !calendarWindow.isEmpty() && !calendarWindow.contains('\n');
    }, kWait));
    const Geometry cal = geometryOf(x, calendarWindow);
    ASSERT_GT(cal.w, 0);

    // Which window shows which memo: the one whose typing lands in it.
    QHash<QString, QString> memoOfWindow;
    const QString storePath = QDir(memoFolder).filePath("brimlote.db");
    int memoRounds = 0;
    int calendarRounds = 0;
    int refusedActivations = 0;
    qint64 longestForward = 0;
    qint64 longestPushWait = 0;
    int memoPushes = pushCount(memoFolder);
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < minuteMs) {
        // The memo side: keys into the next window, its autosave queues the calendar write.
        const QString window = windows[memoRounds % windows.size()];
        x.run("xdotool", {"windowactivate", "--sync", window});
        if (!waitUntil([&] { return x.run("xdotool", {"getactivewindow"}).trimmed() == window; }, 10000)) {
            ++refusedActivations;
            ASSERT_LT(refusedActivations, 5) << "memo windows do not take the focus";
            continue;
        }
        const QString token = QStringLiteral(" r%1").arg(memoRounds);
        // The caret to the end, wherever the window left it, so the memo's text is known.
        x.run("xdotool", {"key", "ctrl+End"});
        x.run("xdotool", {"type", "--delay", "15", token});
        if (!memoOfWindow.contains(window)) {
            // Found by the stored text once its autosave ran.
            ASSERT_TRUE(waitUntil([&] {
                const QString id = storedText(storePath,
                                              "SELECT id FROM notes WHERE text LIKE '%" + token.trimmed() + "'");
                if (id.isEmpty())
                    return false;
                memoOfWindow.insert(window, id);
                return true;
            }, kWait)) << memoLog.toStdString();
        }
        typed[memoOfWindow.value(window)] += token;
        ++memoRounds;

        // The calendar side writes while the memo's autosave and push run: drop links, one after
        // another, until the memo program has pushed into the calendar's store again.
        const int pushesBefore = memoPushes;
        QElapsedTimer pushWait;
        pushWait.start();
        do {
            // Forwarded by a second start to the running calendar, which writes an entry.
            const QString link = QStringLiteral("mirovat://memo/drop?id=cal-%1&text=cal%20%1&color=1&x=%2&y=%3")
                                     .arg(calendarRounds)
                                     .arg(cal.x + cal.w / 2)
                                     .arg(cal.y + cal.h * 2 / 3);
            QProcess second;
            second.setProcessEnvironment(env);
            second.setProcessChannelMode(QProcess::ForwardedChannels);
            QElapsedTimer forward;
            forward.start();
            second.start(QStringLiteral(TIVOMER_HOST_EXE), {link});
            ASSERT_TRUE(second.waitForFinished(30000));
            longestForward = std::max(longestForward, forward.elapsed());
            ++calendarRounds;
            memoPushes = pushCount(memoFolder);
        } while (memoPushes == pushesBefore && pushWait.elapsed() < kWait);
        ASSERT_GT(memoPushes, pushesBefore) << "the memo program stopped pushing";
        longestPushWait = std::max(longestPushWait, pushWait.elapsed());
    }

    // The memo program ends first: its last typing is saved and pushed on the way out.
    ::kill(pid_t(memo.processId()), SIGTERM);
    ASSERT_TRUE(memo.waitForFinished(30000));
    EXPECT_EQ(memo.exitCode(), 0) << memoLog.toStdString();

    // The memo program's own account of its pushes: how many, how many rows, how many refused
    // (the calendar busy past the wait; the outbox kept them for the retry).
    int pushes = 0;
    int pushedRows = 0;
    int refusedPushes = 0;
    {
        QFile memoLogFile(QDir(memoFolder).filePath("log.txt"));
        if (memoLogFile.open(QIODevice::ReadOnly)) {
            static const QRegularExpression pushed(R"(calendar push: (\d+) rows$)");
            for (const QString& line : QString::fromUtf8(memoLogFile.readAll()).split('\n')) {
                if (!line.contains("calendar push: "))
                    continue;
                if (const QRegularExpressionMatch m = pushed.match(line); m.hasMatch()) {
                    ++pushes;
                    pushedRows += m.captured(1).toInt();
                } else {
                    ++refusedPushes;
                    std::printf("%s\n", line.toUtf8().constData());
                }
            }
        }
    }

    QString calendarDb;
    for (QDirIterator it(data, {"mirovat.db"}, QDir::Files, QDirIterator::Subdirectories); it.hasNext();)
        calendarDb = it.next();
    ASSERT_FALSE(calendarDb.isEmpty());
    // The calendar's last drops are written before it ends: every drop title in its store.
    ASSERT_TRUE(waitUntil([&] {
        QString error;
        const auto rows = calendarRows(calendarDb, &error);
        int drops = 0;
        for (const CalendarRow& r : rows)
            drops += r.title.startsWith("cal ") ? 1 : 0;
        return drops >= calendarRounds;
    }, kWait)) << log.toStdString();
    calendar.terminate();
    ASSERT_TRUE(calendar.waitForFinished(30000));

    auto store = brimlote::Store::open(memoFolder);
    ASSERT_TRUE(store.ok()) << store.error().toStdString();
    QString error;
    const QHash<QString, CalendarRow> rows = calendarRows(calendarDb, &error);
    ASSERT_TRUE(error.isEmpty()) << error.toStdString();

    // Every memo: all that was typed is in it, and the calendar holds its last text.
    for (const QString& id : ids) {
        const auto note = store.value()->get(id);
        ASSERT_TRUE(note.has_value()) << id.toStdString();
        EXPECT_EQ(note->text.toStdString(), typed.value(id).toStdString()) << "typing lost in " << id.toStdString();
        ASSERT_TRUE(rows.contains(id)) << "memo " << id.toStdString() << " not in the calendar";
        const brimlote::EntryRow expected = brimlote::entryRowFor(*note);
        EXPECT_EQ(rows[id].title.toStdString(), expected.title.toStdString());
        EXPECT_EQ(rows[id].memo.toStdString(), expected.memo.toStdString()) << id.toStdString();
        EXPECT_FALSE(rows[id].deleted);
    }
    // Every calendar entry once, live, and nothing beside the memos and the drops.
    QHash<QString, int> titles;
    for (const CalendarRow& r : rows) {
        EXPECT_FALSE(r.deleted) << r.title.toStdString();
        ++titles[r.title];
    }
    for (int i = 0; i < calendarRounds; ++i)
        EXPECT_EQ(titles.value(QStringLiteral("cal %1").arg(i)), 1) << "cal " << i;
    EXPECT_EQ(rows.size(), ids.size() + calendarRounds);

    RecordProperty("memo_rounds", memoRounds);
    RecordProperty("calendar_rounds", calendarRounds);
    std::printf("minute of %d ms: %d memo saves typed, %d calendar entries dropped, %d refused activations, "
                "longest forwarded link %lld ms, %lld calendar rows; memo pushes %d (%d rows), refused %d; "
                "longest from keys to push %lld ms\n",
                minuteMs, memoRounds, calendarRounds, refusedActivations, static_cast<long long>(longestForward),
                static_cast<long long>(rows.size()), pushes, pushedRows, refusedPushes,
                static_cast<long long>(longestPushWait));
}
