// The memo program on a real X server with openbox: a memo not in use keeps below every window and
// a click lifts it; typing survives SIGTERM; a memo dragged onto the running calendar becomes an
// entry on the day under the drop and goes to the trash.
#include "common/sqlite_database.h"
#include "tests/host/xvfb_server.h"
#include "tests/support/wait_until.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <xcb/xcb.h>

using tivomer::testing::waitUntil;
using tivomer::testing::XvfbServer;

namespace {

// Generous: X clients, the window manager and both programs share a loaded machine.
constexpr int kX11Wait = 60000;

// A plain window of the test's own that can take the focus from the memo.
class OtherWindow final
{
public:
    OtherWindow(const QString& display, int x, int y, int w, int h)
    {
        _c = xcb_connect(display.toLatin1().constData(), nullptr);
        xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(_c)).data;
        id = xcb_generate_id(_c);
        const uint32_t values[] = {screen->white_pixel};
        xcb_create_window(_c, XCB_COPY_FROM_PARENT, id, screen->root, int16_t(x), int16_t(y), uint16_t(w), uint16_t(h),
                          0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_BACK_PIXEL, values);
        uint32_t hints[18] = {1 | 2, uint32_t(x), uint32_t(y), uint32_t(w), uint32_t(h)};
        xcb_change_property(_c, XCB_PROP_MODE_REPLACE, id, XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS, 32, 18,
                            hints);
        xcb_map_window(_c, id);
        xcb_flush(_c);
    }
    ~OtherWindow() { xcb_disconnect(_c); }
    xcb_window_t id = 0;

private:
    xcb_connection_t* _c = nullptr;
};

struct Folders
{
    QTemporaryDir root;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();

    explicit Folders(const QString& display)
    {
        for (const char* sub : {"data", "config", "run", "cache"})
            QDir().mkpath(root.filePath(QString::fromLatin1(sub)));
        QFile::setPermissions(root.filePath(QStringLiteral("run")),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        env.insert(QStringLiteral("XDG_DATA_HOME"), root.filePath(QStringLiteral("data")));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), root.filePath(QStringLiteral("config")));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), root.filePath(QStringLiteral("cache")));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), root.filePath(QStringLiteral("run")));
        env.insert(QStringLiteral("DISPLAY"), display);
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    }
    QString memoFolder() const { return root.filePath(QStringLiteral("data/com.mirovat/Brimlote")); }
    QString memoLog() const
    {
        QFile f(QDir(memoFolder()).filePath(QStringLiteral("log.txt")));
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }
    QString query(const QString& file, const QString& sql) const
    {
        if (!QFile::exists(file))
            return {};
        try {
            auto db = tivomer::SqliteDatabase::open(file, tivomer::SqliteDatabase::Mode::ReadOnly);
            db->setBusyTimeout(3000);
            auto q = db->prepare(sql);
            return q.step() ? q.text(0) : QString();
        } catch (const tivomer::SqliteError&) {
            return {};
        }
    }
    QString memoDb() const { return QDir(memoFolder()).filePath(QStringLiteral("brimlote.db")); }
};

QString firstId(const QString& log)
{
    const QRegularExpressionMatch m = QRegularExpression(QStringLiteral("show ([0-9a-f-]{36}) focus")).match(log);
    return m.hasMatch() ? m.captured(1) : QString();
}

// The memo's X window: the visible one of the program's class.
QString memoWindow(const XvfbServer& x)
{
    const QString found = x.run("xdotool", {"search", "--onlyvisible", "--classname", "brimlote"}).trimmed();
    return found.contains('\n') ? QString() : found;
}

bool sunk(const XvfbServer& x, const QString& window)
{
    return x.run("xprop", {"-id", window, "_NET_WM_STATE"}).contains("_NET_WM_STATE_BELOW");
}

// Position of a window in the window manager's stacking list, bottom first; -1 when absent.
int stackIndex(const XvfbServer& x, qulonglong window)
{
    const QString out = x.run("xprop", {"-root", "_NET_CLIENT_LIST_STACKING"});
    const QStringList ids = out.section('#', 1).split(',', Qt::SkipEmptyParts);
    for (int i = 0; i < ids.size(); ++i)
        if (ids[i].trimmed().toULongLong(nullptr, 16) == window)
            return i;
    return -1;
}

struct Geometry
{
    int x = 0, y = 0, w = 0, h = 0;
};

Geometry geometryOf(const XvfbServer& x, const QString& window)
{
    const QString out = x.run("xdotool", {"getwindowgeometry", "--shell", window});
    Geometry g;
    for (const QString& line : out.split('\n')) {
        const QString value = line.section('=', 1);
        if (line.startsWith("X="))
            g.x = value.toInt();
        else if (line.startsWith("Y="))
            g.y = value.toInt();
        else if (line.startsWith("WIDTH="))
            g.w = value.toInt();
        else if (line.startsWith("HEIGHT="))
            g.h = value.toInt();
    }
    return g;
}

void stop(QProcess& p)
{
    if (p.state() == QProcess::NotRunning)
        return;
    ::kill(pid_t(p.processId()), SIGTERM);
    if (!p.waitForFinished(15000)) {
        p.kill();
        p.waitForFinished(5000);
    }
}

// Stops a process however the test ends, so a failed assertion leaves nothing running.
struct Stopper
{
    QProcess& process;
    ~Stopper() { stop(process); }
};

} // namespace

TEST(MemoX11, AMemoNotInUseSinksBelowOthersAndAClickLiftsIt)
{
    XvfbServer x("1600x1000x24", true);
    ASSERT_TRUE(x.isRunning());
    Folders f(x.display());
    QProcess memo;
    memo.setProcessEnvironment(f.env);
    memo.setProcessChannelMode(QProcess::ForwardedChannels);
    memo.start(QStringLiteral(BRIMLOTE_PATH), {});
    const Stopper memoStopper{memo};
    ASSERT_TRUE(memo.waitForStarted(10000));
    QString id;
    ASSERT_TRUE(waitUntil([&] { return !(id = firstId(f.memoLog())).isEmpty(); }, kX11Wait)) << f.memoLog().toStdString();
    QString window;
    ASSERT_TRUE(waitUntil([&] { return !(window = memoWindow(x)).isEmpty(); }, kX11Wait));
    EXPECT_FALSE(sunk(x, window)) << "a new memo comes up lifted";

    // Another window over the memo takes the focus: after its grace the memo keeps below.
    const Geometry g = geometryOf(x, window);
    OtherWindow other(x.display(), g.x - 50, g.y - 50, g.w / 2 + 50, g.h / 2 + 50);
    ASSERT_TRUE(waitUntil([&] { return stackIndex(x, other.id) >= 0; }, kX11Wait));
    x.run("xdotool", {"windowactivate", "--sync", QString::number(other.id)});
    ASSERT_TRUE(waitUntil([&] { return sunk(x, window); }, kX11Wait)) << f.memoLog().toStdString();
    const qulonglong memoId = window.toULongLong();
    EXPECT_TRUE(waitUntil([&] { return stackIndex(x, memoId) >= 0 && stackIndex(x, memoId) < stackIndex(x, other.id); }));
    // The window manager keeps it under a window raised later, too.
    x.run("xdotool", {"windowraise", window});
    EXPECT_LT(stackIndex(x, memoId), stackIndex(x, other.id));
    EXPECT_TRUE(f.memoLog().contains("sink " + id));

    // A click on the part the other window leaves free lifts it, and the click reaches it: the
    // keys that follow are typed into the memo.
    x.run("xdotool", {"mousemove", QString::number(g.x + g.w * 3 / 4), QString::number(g.y + g.h / 2), "click", "1"});
    ASSERT_TRUE(waitUntil([&] { return !sunk(x, window); }, kX11Wait)) << f.memoLog().toStdString();
    EXPECT_TRUE(waitUntil([&] { return stackIndex(x, memoId) > stackIndex(x, other.id); }));
    EXPECT_TRUE(f.memoLog().contains("lift " + id));
    x.run("xdotool", {"type", "--delay", "20", "kept"});
    // SIGTERM at once, before the autosave: the typing is in the store all the same.
    ASSERT_TRUE(waitUntil([&] {
        return x.run("xdotool", {"getactivewindow"}).trimmed() == window;
    }));
    ::kill(pid_t(memo.processId()), SIGTERM);
    ASSERT_TRUE(memo.waitForFinished(30000));
    EXPECT_EQ(memo.exitCode(), 0);
    EXPECT_EQ(f.query(f.memoDb(), QStringLiteral("SELECT text FROM notes WHERE id = '%1'").arg(id)),
              QStringLiteral("kept"));
}

TEST(MemoX11, TheDayButtonOpensTheDatePickerOverTheMemo)
{
    XvfbServer x("1600x1000x24", true);
    ASSERT_TRUE(x.isRunning());
    Folders f(x.display());
    QProcess memo;
    memo.setProcessEnvironment(f.env);
    memo.setProcessChannelMode(QProcess::ForwardedChannels);
    memo.start(QStringLiteral(BRIMLOTE_PATH), {});
    const Stopper memoStopper{memo};
    ASSERT_TRUE(memo.waitForStarted(10000));
    QString window;
    ASSERT_TRUE(waitUntil([&] { return !(window = memoWindow(x)).isEmpty(); }, kX11Wait)) << f.memoLog().toStdString();

    // The first button of the bottom row (no cloud here, so no sign-in button before it).
    const Geometry g = geometryOf(x, window);
    x.run("xdotool", {"mousemove", QString::number(g.x + 30), QString::number(g.y + g.h - 21), "click", "1"});
    QString picker;
    ASSERT_TRUE(waitUntil([&] {
        const QStringList shown = x.run("xdotool", {"search", "--onlyvisible", "--classname", "brimlote"})
                                      .split('\n', Qt::SkipEmptyParts);
        for (const QString& w : shown)
            if (w.trimmed() != window)
                picker = w.trimmed();
        return shown.size() == 2 && !picker.isEmpty();
    }, kX11Wait)) << f.memoLog().toStdString();
    const Geometry p = geometryOf(x, picker);
    EXPECT_EQ(p.w, 234);
    EXPECT_EQ(p.h, 269);
    EXPECT_FALSE(sunk(x, window));

    // Esc closes it without a pick; the memo stays open and undated.
    x.run("xdotool", {"windowactivate", "--sync", picker});
    x.run("xdotool", {"key", "Escape"});
    EXPECT_TRUE(waitUntil([&] { return !x.run("xwininfo", {"-id", picker}).contains("IsViewable"); }, kX11Wait));
    EXPECT_TRUE(x.run("xwininfo", {"-id", window}).contains("IsViewable"));
}

#ifdef TIVOMER_HOST_EXE
TEST(MemoX11, AMemoDraggedOntoTheCalendarBecomesAnEntryOnThatDay)
{
    XvfbServer x("2560x1440x24", true);
    ASSERT_TRUE(x.isRunning());
    Folders f(x.display());
    // Unpinned, so the calendar is an ordinary window that takes the drop.
    const QString data = f.root.filePath(QStringLiteral("data/com.mirovat/Tivomer"));
    QDir().mkpath(data);
    QFile prefs(data + "/preferences.json");
    ASSERT_TRUE(prefs.open(QIODevice::WriteOnly));
    prefs.write(R"({"mirovat.pinned_bottom": false})");
    prefs.close();
    f.env.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("tivomer.home.debug=true"));

    // The memo program first, so the calendar finds it running and starts no second one (it looks
    // for any process of that name, and tests beside this one run theirs).
    QProcess memoProgram;
    memoProgram.setProcessEnvironment(f.env);
    memoProgram.setProcessChannelMode(QProcess::ForwardedChannels);
    memoProgram.start(QStringLiteral(BRIMLOTE_PATH), {});
    const Stopper memoStopper{memoProgram};
    ASSERT_TRUE(memoProgram.waitForStarted(10000));
    QString id;
    ASSERT_TRUE(waitUntil([&] { return !(id = firstId(f.memoLog())).isEmpty(); }, kX11Wait)) << f.memoLog().toStdString();
    QString window;
    ASSERT_TRUE(waitUntil([&] { return !(window = memoWindow(x)).isEmpty(); }, kX11Wait));

    QProcess calendar;
    calendar.setProcessEnvironment(f.env);
    calendar.setProcessChannelMode(QProcess::MergedChannels);
    QString log;
    QObject::connect(&calendar, &QProcess::readyRead, [&] { log += QString::fromUtf8(calendar.readAll()); });
    calendar.start(QStringLiteral(TIVOMER_HOST_EXE));
    const Stopper calendarStopper{calendar};
    ASSERT_TRUE(calendar.waitForStarted(10000));
    ASSERT_TRUE(waitUntil([&] { return log.contains("home shown"); }, kX11Wait)) << log.toStdString();
    QString calendarWindow;
    ASSERT_TRUE(waitUntil([&] {
        calendarWindow = x.run("xdotool", {"search", "--onlyvisible", "--class", "CALENDAR_HOST_WINDOW"}).trimmed();
        return !calendarWindow.isEmpty() && !calendarWindow.contains('\n');
    }));

    // The memo beside the calendar, where nothing covers it.
    const Geometry cal = geometryOf(x, calendarWindow);
    const int besideX = cal.x + cal.w + 20;
    x.run("xdotool", {"windowmove", window, QString::number(besideX), "200"});
    Geometry memo;
    ASSERT_TRUE(waitUntil([&] {
        memo = geometryOf(x, window);
        return memo.x == besideX && memo.y == 200;
    }, kX11Wait)) << memo.x << "," << memo.y << " beside " << cal.x << "+" << cal.w;
    x.run("xdotool", {"mousemove", QString::number(memo.x + memo.w / 2), QString::number(memo.y + memo.h / 2),
                      "click", "1"});
    ASSERT_TRUE(waitUntil([&] { return x.run("xdotool", {"getactivewindow"}).trimmed() == window; }, kX11Wait));
    x.run("xdotool", {"type", "--delay", "20", "drop me"});
    // Dragged by its face (the free strip right of its buttons) to a point.
    auto drag = [&](QPoint target) {
        const Geometry now = geometryOf(x, window);
        const QPoint grab(now.x + now.w - 30, now.y + now.h - 20);
        x.run("xdotool", {"mousemove", QString::number(grab.x()), QString::number(grab.y()), "mousedown", "1"});
        for (int step = 1; step <= 10; ++step)
            x.run("xdotool", {"mousemove", QString::number(grab.x() + (target.x() - grab.x()) * step / 10),
                              QString::number(grab.y() + (target.y() - grab.y()) * step / 10)});
        x.run("xdotool", {"mouseup", "1"});
    };

    // The calendar's header holds no day: the calendar makes nothing of the drop, the memo stays.
    drag(QPoint(cal.x + cal.w / 2, cal.y + 30));
    ASSERT_TRUE(waitUntil([&] { return f.memoLog().contains("calendar did not take " + id); }, kX11Wait))
        << f.memoLog().toStdString();
    EXPECT_EQ(f.query(f.memoDb(), QStringLiteral("SELECT deleted FROM notes WHERE id = '%1'").arg(id)), "0");
    // The refusal's toast may show beside it, so the memo is looked up by its own window.
    EXPECT_TRUE(x.run("xwininfo", {"-id", window}).contains("IsViewable")) << "the memo window stays open";

    // Onto the grid's middle.
    drag(QPoint(cal.x + cal.w / 2, cal.y + cal.h * 2 / 3));
    const QString calendarDb = QDir(data).filePath(QStringLiteral("mirovat.db"));
    QString day;
    ASSERT_TRUE(waitUntil([&] {
        day = f.query(calendarDb, QStringLiteral("SELECT day FROM entries WHERE id = '%1' AND deleted = 0").arg(id));
        return !day.isEmpty();
    }, kX11Wait)) << log.toStdString() << f.memoLog().toStdString();
    EXPECT_EQ(f.query(calendarDb, QStringLiteral("SELECT title FROM entries WHERE id = '%1'").arg(id)),
              QStringLiteral("drop me"));
    // The month on show starts at the present month: a day of the grid's lower middle lies near today.
    const QDate dropped = QDate::fromString(day.left(10), Qt::ISODate);
    ASSERT_TRUE(dropped.isValid()) << day.toStdString();
    EXPECT_LE(std::abs(dropped.daysTo(QDate::currentDate())), 42) << day.toStdString();
    // Only once the calendar took it does the memo go to the trash.
    EXPECT_TRUE(waitUntil([&] {
        return f.query(f.memoDb(), QStringLiteral("SELECT deleted FROM notes WHERE id = '%1'").arg(id)) == "1";
    }, kX11Wait)) << f.memoLog().toStdString();
    EXPECT_TRUE(f.memoLog().contains("calendar took " + id));

    // Its last memo gone, the memo program ends by itself.
    EXPECT_TRUE(memoProgram.waitForFinished(30000));
}
#endif
