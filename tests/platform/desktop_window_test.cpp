// DesktopWindow against a fake host on the real channel, a fake window facility and a real
// preferences file.
#include "app/i18n/app_lang.h"
#include "app/i18n/tr.h"
#include "app/platform/desktop_window.h"
#include "app/platform/preference_store.h"
#include "tests/common/file_size_limit.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <cstring>
#include <map>

using namespace tivomer;

namespace {

bool waitUntil(const std::function<bool()>& done, int ms = 3000)
{
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return done();
}

void settle(int ms = 30)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// Waits for a task and says whether it threw: QCoro::waitFor itself never returns from a throw.
QCoro::Task<std::pair<bool, bool>> catching(QCoro::Task<bool> task)
{
    try {
        const bool value = co_await std::move(task);
        co_return std::make_pair(value, false);
    } catch (const DesktopCallError&) {
        co_return std::make_pair(false, true);
    }
}

class FakeWindowManager final : public WindowManager
{
public:
    void applyOptions(const Options& o) override
    {
        options = o;
        log << "options";
    }
    void whenReadyToShow(std::function<void()> callback) override { ready = std::move(callback); }
    void show() override { log << "show"; }
    void close() override { log << "close"; }
    QRectF bounds() const override { return current; }
    void setBounds(const QRectF& b) override
    {
        current = b;
        log << QStringLiteral("bounds %1,%2,%3,%4").arg(b.x()).arg(b.y()).arg(b.width()).arg(b.height());
    }
    void center() override { log << "center"; }
    void setSkipTaskbar(bool skip) override { log << QStringLiteral("skipTaskbar %1").arg(skip); }
    void setBackgroundColor(std::uint32_t argb) override { log << QStringLiteral("background %1").arg(argb, 8, 16, QLatin1Char('0')); }
    void forceFrame() override { ++frames; }
    QList<QRectF> screens() const override { return screenList; }
    void startMove() override { log << "startMove"; }
    void startResize(Qt::Edges) override { log << "startResize"; }
    void setFocusLostListener(std::function<void()>) override {}

    Options options;
    std::function<void()> ready;
    QRectF current{100, 100, 960, 680};
    QStringList log;
    int frames = 0;
    QList<QRectF> screenList{QRectF(0, 0, 1920, 1080)};
};

// The host's end: records every call and answers from a table (success null by default).
struct FakeHost
{
    InProcessMessenger end;
    MethodChannel channel{end, "mirovat/desktop"};
    QList<MethodCall> calls;
    std::map<QString, MethodReply> answers;
    QStringList silent; // never answered
    QList<MethodResult> held;

    FakeHost()
    {
        channel.setMethodCallHandler([this](const MethodCall& c, MethodResult r) {
            calls.append(c);
            if (silent.contains(c.method)) {
                held.append(r);
                return;
            }
            const auto it = answers.find(c.method);
            r.send(it != answers.end() ? it->second : MethodReply::success());
        });
    }
    QList<MethodCall> callsOf(const QString& method) const
    {
        QList<MethodCall> found;
        for (const MethodCall& c : calls)
            if (c.method == method)
                found.append(c);
        return found;
    }
    MethodReply callApp(const QString& method, const QVariant& argument)
    {
        std::optional<MethodReply> reply;
        channel.invokeMethod(method, argument, [&](const MethodReply& r) { reply = r; });
        waitUntil([&] { return reply.has_value(); });
        return reply.value_or(MethodReply::error("timeout"));
    }
};

struct Rig
{
    QTemporaryDir dir;
    std::unique_ptr<PreferenceStore> prefs;
    FakeWindowManager wm;
    FakeHost host;
    InProcessMessenger appEnd;
    DesktopWindow window;

    explicit Rig(const QJsonObject& stored = {})
    {
        if (!stored.isEmpty()) {
            QJsonObject file;
            for (auto it = stored.begin(); it != stored.end(); ++it)
                file.insert("mirovat." + it.key(), it.value());
            QFile f(dir.filePath("preferences.json"));
            f.open(QIODevice::WriteOnly);
            f.write(QJsonDocument(file).toJson());
        }
        prefs = std::make_unique<PreferenceStore>(dir.filePath("preferences.json"));
        host.answers["pin"] = MethodReply::success(true);
        host.answers["unpin"] = MethodReply::success(true);
        InProcessMessenger::link(host.end, appEnd);
    }

    // init to its end, then the steps that run after it, up to the pin reply.
    void start()
    {
        auto task = window.init(appEnd, wm, *prefs);
        ASSERT_TRUE(waitUntil([&] { return bool(wm.ready); }));
        wm.ready();
        QCoro::waitFor(task);
        ASSERT_TRUE(waitUntil([&] { return wm.log.contains("show") && host.callsOf("pin").size() + host.callsOf("unpin").size() > 0; }));
        settle();
    }
};

} // namespace

TEST(DesktopWindow, FirstStartWithoutPreferencesCentresThenPins)
{
    Rig rig;
    rig.start();
    EXPECT_EQ(rig.wm.options.size, QSizeF(960, 680));
    EXPECT_EQ(rig.wm.options.minimumSize, QSizeF(480, 360));
    EXPECT_EQ(rig.wm.options.title, tr("티보메르"));
    EXPECT_TRUE(rig.wm.options.titleBarHidden);
    EXPECT_EQ(rig.wm.log, (QStringList{"options", "center", "show", "skipTaskbar 1", "background 00000000"}));
    EXPECT_EQ(rig.window.weeks(), 6);
    EXPECT_EQ(rig.window.cellTimes(), 1);
    EXPECT_EQ(rig.window.opacity(), 1.0);
    EXPECT_EQ(rig.window.textScale(), 1.0);
    EXPECT_FALSE(rig.window.dayView());
    EXPECT_FALSE(rig.window.memoSize());
    EXPECT_TRUE(rig.window.pinned());
    EXPECT_EQ(rig.prefs->getBool("pinned_bottom"), true);
    // Pinning saved the unpinned bounds first.
    EXPECT_EQ(rig.prefs->getStringList("window_bounds"), (QStringList{"100.0", "100.0", "960.0", "680.0"}));
}

// The start goes on while the host has not shown its window yet; the window is placed before it
// shows, so nothing moves once the calendar is up. It is drawn hidden as it will stay once shown:
// settled where it will be pinned, adjusting where it was left unpinned.
TEST(DesktopWindow, InitPlacesTheHiddenWindowAndShowsItOnlyWhenTheHostIsReady)
{
    const struct
    {
        QJsonObject stored;
        QString placed;
        bool adjusting;
    } cases[] = {
        {{}, "center", false},
        {{{"window_bounds", QJsonArray{"200", "150", "800", "600"}}, {"pinned_bottom", false}}, "bounds 200,150,800,600",
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.placed.toStdString());
        Rig rig(c.stored);
        auto task = rig.window.init(rig.appEnd, rig.wm, *rig.prefs);
        ASSERT_TRUE(waitUntil([&] { return task.isReady(); }));
        int adjustingSignals = 0;
        QObject::connect(&rig.window, &DesktopWindow::adjustingChanged, [&] { ++adjustingSignals; });
        EXPECT_EQ(rig.wm.log, (QStringList{"options", c.placed}));
        EXPECT_EQ(rig.window.adjusting(), c.adjusting);
        ASSERT_TRUE(bool(rig.wm.ready));
        rig.wm.ready();
        ASSERT_TRUE(waitUntil([&] { return rig.wm.log.contains("show"); }));
        EXPECT_EQ(rig.wm.log.mid(0, 3), (QStringList{"options", c.placed, "show"}));
        ASSERT_TRUE(waitUntil([&] { return rig.host.callsOf("pin").size() + rig.host.callsOf("unpin").size() > 0; }));
        settle();
        EXPECT_EQ(rig.window.adjusting(), c.adjusting);
        EXPECT_EQ(adjustingSignals, 0);
    }
}

TEST(DesktopWindow, TrayLabelsGoOutOnceAtSetUpInTheStartLanguage)
{
    ScopedAppLangForTesting english(AppLang::en);
    Rig rig;
    rig.start();
    const auto labels = rig.host.callsOf("trayLabels");
    ASSERT_EQ(labels.size(), 1);
    EXPECT_EQ(rig.host.calls.first().method, "trayLabels");
    const QVariantMap map = labels[0].argument.toMap();
    EXPECT_EQ(map.value("tip").toString(), "Tivomer");
    EXPECT_EQ(map.value("settings").toString(), tr("설정 열기"));
    EXPECT_EQ(map.value("today").toString(), tr("오늘로 가기"));
    EXPECT_EQ(map.value("adjust").toString(), tr("크기·위치 조절"));
    EXPECT_EQ(map.value("quit").toString(), tr("달력 끄기"));
}

TEST(DesktopWindow, StoredSettingsAreClampedOnReading)
{
    const struct
    {
        QJsonObject stored;
        int weeks;
        int cellTimes;
        double textScale;
        double opacity;
    } cases[] = {
        {{{"visible_weeks", 12}, {"cell_times", 5}, {"text_scale", 2.5}, {"opacity", 0.4}}, 8, 2, 1.8, 0.4},
        {{{"visible_weeks", 0}, {"cell_times", -1}, {"text_scale", 0.1}, {"opacity", -3}}, 1, 0, 0.8, 0.0},
        {{{"visible_weeks", "7"}, {"cell_times", true}, {"text_scale", "big"}, {"opacity", 7}}, 6, 1, 1.0, 1.0},
        {{{"visible_weeks", 3}, {"cell_times", 0}, {"text_scale", 1.3}, {"opacity", 0.75}}, 3, 0, 1.3, 0.75},
    };
    for (const auto& c : cases) {
        Rig rig(c.stored);
        rig.start();
        EXPECT_EQ(rig.window.weeks(), c.weeks);
        EXPECT_EQ(rig.window.cellTimes(), c.cellTimes);
        EXPECT_DOUBLE_EQ(rig.window.textScale(), c.textScale);
        EXPECT_DOUBLE_EQ(rig.window.opacity(), c.opacity);
    }
    Rig withMemo({{"memo_w", 300}, {"memo_h", 200.5}, {"day_view", true}});
    withMemo.start();
    EXPECT_EQ(withMemo.window.memoSize(), QSizeF(300, 200.5));
    EXPECT_TRUE(withMemo.window.dayView());
    Rig halfMemo({{"memo_w", 300}});
    halfMemo.start();
    EXPECT_FALSE(halfMemo.window.memoSize());
}

TEST(DesktopWindow, StoredBoundsAreRestoredOnlyWhenValidAndOnAScreen)
{
    const struct
    {
        QJsonArray bounds;
        const char* expected;
    } cases[] = {
        {{"-250.0", "10.0", "800.0", "600.0"}, "center"},
        {{"10.0", "10.0", "470.0", "600.0"}, "center"},
        {{"10.0", "10.0", "800.0", "359.5"}, "center"},
        {{"-199.0", "-49.0", "480.0", "360.0"}, "bounds -199,-49,480,360"},
        {{"120.0", "35.5", "800.0", "600.0"}, "bounds 120,35.5,800,600"},
        {{"5000.0", "4000.0", "800.0", "600.0"}, "center"}, // no present screen shows it
        {{"1890.0", "10.0", "800.0", "600.0"}, "center"},   // a 30-pixel sliver only
        {{"10.0", "10.0", "800.0"}, "center"},
        {{"10.0", "ten", "800.0", "600.0"}, "center"},
        {{10, 10, 800, 600}, "center"},
    };
    for (const auto& c : cases) {
        Rig rig({{"window_bounds", c.bounds}, {"pinned_bottom", false}});
        rig.start();
        ASSERT_GE(rig.wm.log.size(), 3);
        EXPECT_EQ(rig.wm.log[1], c.expected) << QJsonDocument(c.bounds).toJson().toStdString();
        EXPECT_EQ(rig.wm.log[2], "show");
    }
    // A second screen to the right shows what the first cannot.
    Rig twoScreens({{"window_bounds", QJsonArray{"2000.0", "100.0", "800.0", "600.0"}}, {"pinned_bottom", false}});
    twoScreens.wm.screenList.append(QRectF(1920, 0, 1920, 1080));
    twoScreens.start();
    EXPECT_EQ(twoScreens.wm.log[1], "bounds 2000,100,800,600");
}

TEST(DesktopWindow, PinningChangesStateOnlyOnATrueReply)
{
    Rig rig({{"pinned_bottom", false}});
    rig.start();
    ASSERT_FALSE(rig.window.pinned());
    EXPECT_EQ(rig.host.callsOf("unpin").size(), 1); // the stored state is applied at start

    const struct
    {
        const char* name;
        MethodReply reply;
        bool throws;
    } refusals[] = {
        {"false", MethodReply::success(false), false},
        {"no value", MethodReply::success(), false},
        {"integer 1", MethodReply::success(1), false},
        {"not implemented", MethodReply::notImplemented(), false},
        {"error", MethodReply::error("boom"), true},
    };
    for (const auto& r : refusals) {
        rig.host.answers["pin"] = r.reply;
        ASSERT_TRUE(rig.prefs->remove("window_bounds"));
        rig.wm.log.clear();
        const auto [result, threw] = QCoro::waitFor(catching(rig.window.setPinned(true)));
        EXPECT_EQ(threw, r.throws) << r.name;
        EXPECT_FALSE(result) << r.name;
        EXPECT_FALSE(rig.window.pinned()) << r.name;
        EXPECT_EQ(rig.prefs->getBool("pinned_bottom"), false) << r.name;
        EXPECT_TRUE(rig.wm.log.isEmpty()) << r.name;
        EXPECT_TRUE(rig.prefs->contains("window_bounds")) << r.name;
    }

    rig.host.answers["pin"] = MethodReply::success(true);
    int pinnedSignals = 0;
    QObject::connect(&rig.window, &DesktopWindow::pinnedChanged, [&] { ++pinnedSignals; });
    EXPECT_TRUE(QCoro::waitFor(rig.window.setPinned(true)));
    EXPECT_TRUE(rig.window.pinned());
    EXPECT_EQ(rig.prefs->getBool("pinned_bottom"), true);
    EXPECT_EQ(pinnedSignals, 1);

    rig.wm.log.clear();
    EXPECT_TRUE(QCoro::waitFor(rig.window.setPinned(false)));
    EXPECT_FALSE(rig.window.pinned());
    EXPECT_EQ(rig.prefs->getBool("pinned_bottom"), false);
    EXPECT_EQ(rig.wm.log, (QStringList{"skipTaskbar 0", "background 00000000"}));
}

// A desktop that cannot pin: adjusting still ends and starts again; a window the host keeps pinned
// (it refused to unpin) never becomes movable.
TEST(DesktopWindow, AdjustingEndsEvenWhereTheDesktopCannotPin)
{
    Rig rig({{"pinned_bottom", false}});
    rig.host.answers["pin"] = MethodReply::notImplemented();
    rig.host.answers["unpin"] = MethodReply::notImplemented();
    rig.start();
    ASSERT_TRUE(rig.window.adjusting());
    QList<bool> signalled;
    QObject::connect(&rig.window, &DesktopWindow::adjustingChanged, [&](bool on) { signalled << on; });

    EXPECT_FALSE(QCoro::waitFor(rig.window.setPinned(true)));
    EXPECT_FALSE(rig.window.pinned());
    EXPECT_FALSE(rig.window.adjusting());
    EXPECT_FALSE(QCoro::waitFor(rig.window.setPinned(false)));
    EXPECT_TRUE(rig.window.adjusting());
    EXPECT_EQ(signalled, (QList<bool>{false, true}));

    // An error reply changes nothing.
    rig.host.answers["pin"] = MethodReply::error("boom");
    const auto [result, threw] = QCoro::waitFor(catching(rig.window.setPinned(true)));
    EXPECT_TRUE(threw);
    EXPECT_TRUE(rig.window.adjusting());

    rig.host.answers["pin"] = MethodReply::success(true);
    rig.host.answers["unpin"] = MethodReply::success(false);
    EXPECT_TRUE(QCoro::waitFor(rig.window.setPinned(true)));
    EXPECT_FALSE(rig.window.adjusting());
    EXPECT_FALSE(QCoro::waitFor(rig.window.setPinned(false)));
    EXPECT_TRUE(rig.window.pinned());
    EXPECT_FALSE(rig.window.adjusting());
}

TEST(DesktopWindow, SettingsStoreTheirPreferences)
{
    Rig rig({{"pinned_bottom", false}});
    rig.start();
    int weeksSignals = 0;
    QObject::connect(&rig.window, &DesktopWindow::weeksChanged, [&] { ++weeksSignals; });
    rig.window.setWeeks(3);
    rig.window.setCellTimes(2);
    rig.window.setOpacity(0.35);
    rig.window.setDayView(true);
    rig.window.setMemoSize(QSizeF(320, 240));
    EXPECT_EQ(weeksSignals, 1);
    EXPECT_EQ(rig.prefs->getInt("visible_weeks"), 3);
    EXPECT_EQ(rig.prefs->getInt("cell_times"), 2);
    EXPECT_EQ(rig.prefs->getDouble("opacity"), 0.35);
    EXPECT_EQ(rig.prefs->getBool("day_view"), true);
    EXPECT_EQ(rig.prefs->getDouble("memo_w"), 320);
    EXPECT_EQ(rig.prefs->getDouble("memo_h"), 240);
    rig.window.setMemoSize(std::nullopt);
    EXPECT_FALSE(rig.prefs->contains("memo_w"));
    EXPECT_FALSE(rig.prefs->contains("memo_h"));

    // Stored as given: the setter does not clamp.
    rig.window.setWeeks(12);
    EXPECT_EQ(rig.window.weeks(), 12);
}

// A full disk: every setting still takes effect for the run, and each failed write is reported
// with its key and reason; the file keeps what it held.
TEST(DesktopWindow, SettingsThatCannotBeStoredAreReported)
{
    Rig rig({{"pinned_bottom", false}, {"visible_weeks", 6}});
    rig.start();
    QStringList failed;
    QObject::connect(&rig.window, &DesktopWindow::preferenceNotSaved, [&](const QString& key, const QString& error) {
        EXPECT_FALSE(error.isEmpty()) << key.toStdString();
        failed << key;
    });
    {
        const tivomer::testing::FileSizeLimit disk(16);
        ASSERT_TRUE(disk.active());
        rig.window.setWeeks(3);
        rig.window.setCellTimes(2);
        rig.window.setOpacity(0.35);
        rig.window.changeTextScale(0.1);
        rig.window.setDayView(true);
        rig.window.setMemoSize(QSizeF(320, 240));
        rig.window.close();
    }
    EXPECT_EQ(failed, (QStringList{"visible_weeks", "cell_times", "opacity", "text_scale", "day_view", "memo_w",
                                   "memo_h", "window_bounds"}));
    EXPECT_EQ(rig.window.weeks(), 3);
    EXPECT_EQ(rig.window.opacity(), 0.35);
    EXPECT_TRUE(rig.window.dayView());
    EXPECT_EQ(PreferenceStore(rig.prefs->path()).getInt("visible_weeks"), 6);
}

TEST(DesktopWindow, TextScaleMovesInExactTenthsWithinItsRange)
{
    const struct
    {
        double from;
        double delta;
        double to;
    } cases[] = {{1.0, 0.1, 1.1}, {1.8, 0.1, 1.8}, {0.8, -0.1, 0.8}, {1.1, -0.1, 1.0},
                 {1.7, 0.1, 1.8}, {1.25, 0.0, 1.3}, {0.9, -0.1, 0.8}};
    for (const auto& c : cases) {
        Rig rig({{"text_scale", c.from}, {"pinned_bottom", false}});
        rig.start();
        rig.window.changeTextScale(c.delta);
        EXPECT_EQ(rig.window.textScale(), c.to) << c.from << " + " << c.delta; // exactly
        EXPECT_EQ(rig.prefs->getDouble("text_scale"), c.to);
    }
}

TEST(DesktopWindow, CloseSavesTheBoundsOnlyWhenNotPinned)
{
    Rig unpinned({{"pinned_bottom", false}});
    unpinned.start();
    unpinned.wm.current = QRectF(12, 34.5, 800, 600);
    unpinned.window.close();
    EXPECT_EQ(unpinned.prefs->getStringList("window_bounds"), (QStringList{"12.0", "34.5", "800.0", "600.0"}));
    EXPECT_EQ(unpinned.wm.log.last(), "close");

    Rig pinned;
    pinned.start();
    ASSERT_TRUE(pinned.prefs->remove("window_bounds"));
    pinned.window.close();
    EXPECT_FALSE(pinned.prefs->contains("window_bounds"));
    EXPECT_EQ(pinned.wm.log.last(), "close");
}

TEST(DesktopWindow, RoutesAboveTheHomeDriveInteractivity)
{
    Rig rig;
    rig.start();
    auto interactiveCalls = [&] {
        QList<QVariant> values;
        for (const MethodCall& c : rig.host.callsOf("setInteractive"))
            values << c.argument;
        return values;
    };
    rig.window.routePushed(false); // the home itself
    settle();
    EXPECT_TRUE(interactiveCalls().isEmpty());
    EXPECT_FALSE(rig.window.dialogOpen());

    rig.window.routePushed(true);
    rig.window.routePushed(true);
    ASSERT_TRUE(waitUntil([&] { return !interactiveCalls().isEmpty(); }));
    settle(); // for a second call, which must not come
    EXPECT_EQ(interactiveCalls(), QList<QVariant>{true});
    EXPECT_TRUE(rig.window.dialogOpen());

    rig.window.routePopped();
    settle();
    EXPECT_EQ(interactiveCalls(), QList<QVariant>{true});
    const int framesBefore = rig.wm.frames;
    rig.window.routePopped();
    rig.window.routePopped(); // one pop too many stays at zero
    ASSERT_TRUE(waitUntil([&] { return rig.wm.frames - framesBefore >= 3; }));
    settle(100);
    EXPECT_EQ(rig.wm.frames - framesBefore, 3);
    EXPECT_EQ(interactiveCalls(), (QList<QVariant>{true, false}));
    EXPECT_FALSE(rig.window.dialogOpen());
}

TEST(DesktopWindow, ForcedFramesFollowSetInteractiveFalseAtTheirTimes)
{
    Rig rig;
    rig.start();
    // Not offered by the host: the frames are still forced.
    rig.host.answers["setInteractive"] = MethodReply::notImplemented();
    QElapsedTimer clock;
    clock.start();
    QList<qint64> at;
    const int base = rig.wm.frames;
    QCoro::waitFor(rig.window.setInteractive(false));
    waitUntil([&] {
        while (rig.wm.frames - base > at.size())
            at << clock.elapsed();
        return at.size() >= 3;
    });
    ASSERT_EQ(at.size(), 3);
    EXPECT_GE(at[0], 30);
    EXPECT_GE(at[1], 150);
    EXPECT_GE(at[2], 500);
    QCoro::waitFor(rig.window.setInteractive(true));
    settle(600);
    EXPECT_EQ(rig.wm.frames - base, 3);
}

TEST(DesktopWindow, MouseAreaAndHeaderHeightAreSentOnlyOnChange)
{
    Rig rig;
    rig.start();
    rig.window.setMouseArea(std::nullopt); // the last area starts as none
    rig.window.setMouseArea(QRectF(10, 20, 300, 40));
    rig.window.setMouseArea(QRectF(10, 20, 300, 40));
    rig.window.setMouseArea(QRectF(10, 20, 300, 41));
    rig.window.setMouseArea(std::nullopt);
    rig.window.setHeaderHeight(76.0);
    rig.window.setHeaderHeight(76.3);
    rig.window.setHeaderHeight(76.5);
    rig.window.setHeaderHeight(76.1);
    rig.window.setHeaderHeight(75.9);
    ASSERT_TRUE(waitUntil([&] {
        return rig.host.callsOf("setMouseArea").size() >= 3 && rig.host.callsOf("setHeaderHeight").size() >= 2;
    }));
    settle(50); // for calls that must not come
    QList<QVariant> areas;
    for (const MethodCall& c : rig.host.callsOf("setMouseArea"))
        areas << c.argument;
    EXPECT_EQ(areas, (QList<QVariant>{QVariantMap{{"x", 10.0}, {"y", 20.0}, {"w", 300.0}, {"h", 40.0}},
                                      QVariantMap{{"x", 10.0}, {"y", 20.0}, {"w", 300.0}, {"h", 41.0}}, QVariant()}));
    QList<QVariant> heights;
    for (const MethodCall& c : rig.host.callsOf("setHeaderHeight"))
        heights << c.argument;
    EXPECT_EQ(heights, (QList<QVariant>{76.5, 75.9}));
}

TEST(DesktopWindow, HostCallsFollowTheirArgumentRules)
{
    Rig rig;
    rig.start();
    QStringList events;
    auto& w = rig.window;
    QObject::connect(&w, &DesktopWindow::tray, [&](const QString& t) { events << "tray " + t; });
    QObject::connect(&w, &DesktopWindow::links, [&](const QString& l) { events << "link " + l; });
    QObject::connect(&w, &DesktopWindow::clicks, [&](QPointF p) { events << QStringLiteral("click %1,%2").arg(p.x()).arg(p.y()); });
    QObject::connect(&w, &DesktopWindow::doubleClicks, [&](QPointF p) { events << QStringLiteral("double %1,%2").arg(p.x()).arg(p.y()); });
    QObject::connect(&w, &DesktopWindow::wheels, [&](QPointF p, double d) { events << QStringLiteral("wheel %1,%2 %3").arg(p.x()).arg(p.y()).arg(d); });

    const struct
    {
        const char* method;
        QVariant argument;
        bool accepted;
        QStringList events;
    } cases[] = {
        {"tray", QString("settings"), true, {"tray settings"}},
        {"tray", 3, false, {}},
        {"link", QString("mirovat://team/join?code=Q"), true, {"link mirovat://team/join?code=Q"}},
        {"link", QVariant(), false, {}},
        {"click", QVariantMap{{"x", 1.5}, {"y", 2}}, true, {"click 1.5,2"}},
        {"click", QVariantMap{{"x", 1.5}}, false, {}},
        {"click", QVariantMap{{"x", 1.5}, {"y", "2"}}, false, {}},
        {"click", QVariantList{1, 2}, false, {}},
        {"doubleClick", QVariantMap{{"x", qlonglong(4)}, {"y", 5.25}}, true, {"double 4,5.25"}},
        {"doubleClick", QVariantMap{{"x", true}, {"y", 5}}, false, {}},
        {"wheel", QVariantMap{{"x", 3}, {"y", 4}, {"delta", -240}}, true, {"wheel 3,4 -240"}},
        {"wheel", QVariantMap{{"x", 3}, {"y", 4}, {"delta", 120.0}}, true, {"wheel 3,4 120"}},
        {"wheel", QVariantMap{{"x", 3}, {"y", 4}}, false, {}},
        {"wheel", QVariantMap{{"x", 3}, {"y", 4}, {"delta", "1"}}, false, {}},
        {"somethingNew", 1, true, {}},
    };
    for (const auto& c : cases) {
        events.clear();
        const MethodReply reply = rig.host.callApp(c.method, c.argument);
        EXPECT_EQ(reply.kind, c.accepted ? MethodReply::Kind::Success : MethodReply::Kind::Error) << c.method;
        EXPECT_EQ(reply.value, QVariant()) << c.method;
        EXPECT_EQ(events, c.events) << c.method;
    }
}

TEST(DesktopWindow, HostStateValuesChangeOnlyOnTheRightKind)
{
    Rig rig;
    rig.start();
    auto& w = rig.window;
    int hoverSignals = 0;
    QObject::connect(&w, &DesktopWindow::hoverChanged, [&] { ++hoverSignals; });

    EXPECT_TRUE(rig.host.callApp("headerHover", true).isSuccess());
    EXPECT_TRUE(w.headerHover());
    EXPECT_EQ(rig.host.callApp("headerHover", 0).kind, MethodReply::Kind::Error);
    EXPECT_TRUE(w.headerHover());
    EXPECT_EQ(rig.host.callApp("headerHover", QVariant()).kind, MethodReply::Kind::Error);
    EXPECT_TRUE(w.headerHover());
    EXPECT_TRUE(rig.host.callApp("headerHover", false).isSuccess());
    EXPECT_FALSE(w.headerHover());

    EXPECT_TRUE(rig.host.callApp("layerMode", true).isSuccess());
    EXPECT_TRUE(w.layerMode());
    EXPECT_EQ(rig.host.callApp("layerMode", QString("false")).kind, MethodReply::Kind::Error);
    EXPECT_TRUE(w.layerMode());

    EXPECT_TRUE(rig.host.callApp("hover", QVariantMap{{"x", 10}, {"y", 20.5}}).isSuccess());
    EXPECT_EQ(w.hover(), QPointF(10, 20.5));
    EXPECT_EQ(rig.host.callApp("hover", QVariantMap{{"x", 10}}).kind, MethodReply::Kind::Error);
    EXPECT_EQ(w.hover(), QPointF(10, 20.5));
    EXPECT_EQ(rig.host.callApp("hover", 7).kind, MethodReply::Kind::Error);
    EXPECT_EQ(w.hover(), QPointF(10, 20.5));
    EXPECT_TRUE(rig.host.callApp("hover", QVariant()).isSuccess());
    EXPECT_FALSE(w.hover());
    EXPECT_EQ(hoverSignals, 2);
}

TEST(DesktopWindow, AppVersionIsTheHostsTextOrNone)
{
    Rig rig;
    rig.start();
    rig.host.answers["appVersion"] = MethodReply::success(QString("0.9.40+41"));
    EXPECT_EQ(QCoro::waitFor(rig.window.appVersion()), QString("0.9.40+41"));
    rig.host.answers["appVersion"] = MethodReply::notImplemented();
    EXPECT_FALSE(QCoro::waitFor(rig.window.appVersion()));
    rig.host.answers["appVersion"] = MethodReply::success(41);
    EXPECT_FALSE(QCoro::waitFor(rig.window.appVersion()));
}

TEST(DesktopWindow, FramesAndCellsReachTheHostAndALostReplyTimesOut)
{
    Rig rig;
    rig.start();
    QCoro::waitFor(rig.window.sendLayerFrame(2, 1, QByteArray(8, '\x10')));
    QCoro::waitFor(rig.window.sendPanelFrame(1, 1, 3, QByteArray(4, '\x20')));
    QCoro::waitFor(rig.window.sendCells({0, 0, 10, 10}, 0.25));
    QCoro::waitFor(rig.window.hidePanel());
    ASSERT_EQ(rig.host.callsOf("layerFrame").size(), 1);
    EXPECT_EQ(rig.host.callsOf("layerFrame")[0].argument,
              QVariant(QVariantMap{{"w", 2}, {"h", 1}, {"px", QByteArray(8, '\x10')}}));
    EXPECT_EQ(rig.host.callsOf("panelFrame")[0].argument,
              QVariant(QVariantMap{{"w", 1}, {"h", 1}, {"corner", 3}, {"px", QByteArray(4, '\x20')}}));
    const QVariantMap cells = rig.host.callsOf("cells")[0].argument.toMap();
    EXPECT_EQ(cells.value("cells").typeId(), MessageCodec::doubleListTypeId());
    EXPECT_EQ(cells.value("cells").value<QList<double>>(), (QList<double>{0, 0, 10, 10}));
    EXPECT_EQ(cells.value("alpha"), QVariant(0.25));
    EXPECT_EQ(rig.host.callsOf("panelHide").size(), 1);

    // A frame drawn into its message beforehand is the same call.
    const LayerFrameMessage frame(QSize(3, 2));
    std::memset(frame.pixels(), '\x33', 3 * 2 * 4);
    EXPECT_TRUE(QCoro::waitFor(rig.window.sendLayerFrame(frame)));
    ASSERT_EQ(rig.host.callsOf("layerFrame").size(), 2);
    EXPECT_EQ(rig.host.callsOf("layerFrame")[1].argument,
              QVariant(QVariantMap{{"w", 3}, {"h", 2}, {"px", QByteArray(24, '\x33')}}));

    rig.host.silent << "layerFrame";
    QElapsedTimer t;
    t.start();
    QCoro::waitFor(rig.window.sendLayerFrame(1, 1, QByteArray(4, '\0')));
    EXPECT_GE(t.elapsed(), DesktopWindow::kReplyTimeoutMs - 50);
    EXPECT_LT(t.elapsed(), 5000);
}

// The host answers (or its end drops the answer) only after the window is gone: the caller ends
// with an error instead of going on with a freed window, and nothing reaches the next test.
TEST(DesktopWindow, ACallOutstandingWhenTheWindowGoesEndsWithoutIt)
{
    for (const bool dropped : {false, true}) {
        SCOPED_TRACE(dropped ? "the answer dropped" : "the answer after the window");
        QTemporaryDir dir;
        PreferenceStore prefs(dir.filePath("preferences.json"));
        FakeWindowManager wm;
        FakeHost host;
        auto appEnd = std::make_unique<InProcessMessenger>();
        InProcessMessenger::link(host.end, *appEnd);
        auto window = std::make_unique<DesktopWindow>();
        QCoro::waitFor(window->init(*appEnd, wm, prefs));

        host.silent << "setInteractive";
        int ended = 0;
        bool threw = false;
        [](QCoro::Task<> call, int* endedOut, bool* threwOut) -> QCoro::Task<> {
            try {
                co_await std::move(call);
            } catch (const DesktopCallError&) {
                *threwOut = true;
            }
            ++*endedOut;
        }(window->setInteractive(false), &ended, &threw);
        ASSERT_TRUE(waitUntil([&] { return host.held.size() == 1; }));

        window.reset();
        if (dropped)
            appEnd.reset();
        host.held.first().success();
        host.held.clear();
        ASSERT_TRUE(waitUntil([&] { return ended == 1; }));
        EXPECT_TRUE(threw);
        settle();
        EXPECT_EQ(ended, 1);
        EXPECT_EQ(wm.frames, 0);
    }
}
