// What the home tells without being asked, on a test clock: team-news banners and their
// notifications, the reminder alert and its until-texts, the undo pill's 20 s and the undo
// banner, and the update notice once per version. Renders land under build/renders/banners.
#include "app/i18n/app_lang.h"
#include "app/services/desktop_services.h"
#include "app/sync/lan/lan_teams.h"
#include "app/ui/home/desktop_header.h"
#include "app/ui/home/desktop_home.h"
#include "app/ui/home/home_banners.h"
#include "app/ui/home/reminder_alert.h"
#include "tests/ui/support/desktop_fixture.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QPainter>
#include <QPushButton>
#include <QTest>

using namespace tivomer;
using namespace tivomer::testing;

namespace {

// Tests the messages that the home shows by itself, with time moved by hand. The fixture joins a
// DesktopHome to a manual clock, LAN teams, services that are not started and an update source the
// test controls; the tests emit the signals of these parts and look at the home's news, its alert
// and its undo pill. Every notification the home asks for is recorded beside the banners. Expiry
// is checked by advancing the clock to just before a limit and then onto it. The last test saves
// pictures in a light and a dark theme.
QDate d(int y, int m, int day)
{
    return QDate(y, m, day);
}

// The hour and minute are local time, the same way the home's today is worked out from the clock,
// so the date does not shift with the machine's time zone.
qint64 localMs(const QDate& day, int hour, int minute)
{
    return QDateTime(day, QTime(hour, minute)).toMSecsSinceEpoch();
}

class FixedUpdateSource final : public UpdateSource
{
public:
    QString currentVersion() const override { return current; }
    std::optional<QString> latestVersion() const override { return latest; }
    // The version is stored before the signal goes out, because a listener asks for currentVersion
    // while handling it.
    void announce(const QString& version)
    {
        current = version;
        emit changed();
    }

    QString current;
    std::optional<QString> latest;
};

// The background services are not started here; their notifier is never set up.
class SilentNotifier final : public SystemNotifier
{
public:
    bool setUp(const QString&) override { return false; }
    void show(const SystemNotification&) override {}
};

// The options keep a bare pointer to the clock, so the clock must outlive the services built from
// them.
DesktopServicesOptions servicesOn(SyncClock& clock, const QString& folder)
{
    DesktopServicesOptions options;
    options.clock = &clock;
    options.notifier = std::make_unique<SilentNotifier>();
    options.backupBase = folder;
    return options;
}

// The defaulted comparison covers both fields, which lets whole lists be compared in order.
struct Notification
{
    QString title;
    QString body;
    friend bool operator==(const Notification&, const Notification&) = default;
};

// Member order matters here: the services take the address of the clock and the path of teamsDir
// while they are built, so both are declared above them.
class BannersTest : public DesktopFixture
{
protected:
    void SetUp() override
    {
        DesktopFixture::SetUp();
        ASSERT_TRUE(teamsDir.isValid());
    }

    // Builds a shown home over the fixture's parts. The home gets plain pointers to them, so a
    // test lets go of it before the fixture is torn down, and a part that is to be replaced, such
    // as the preferences, is replaced before this call.
    std::unique_ptr<DesktopHome> makeHome(QSize size = QSize(960, 680))
    {
        auto h = std::make_unique<DesktopHome>(HomeServices{
            .repository = repo.get(),
            .window = &window,
            .themes = &themes,
            .preferences = prefs.get(),
            .windowManager = &wm,
            .desktopServices = &services,
            .teams = &teams,
            .updater = &updater,
            .notify = [this](const QString& title, const QString& body) {
                // Recorded before the possible throw, so a failed notification still counts as one
                // that was asked for.
                notified.append({title, body});
                if (failNotifications)
                    throw std::runtime_error("no notification service");
            },
            .clock = &clock});
        // Today follows the test clock, so moving the clock past midnight would also change the
        // home's day.
        h->setTodayClock([this] { return QDateTime::fromMSecsSinceEpoch(clock.nowMs()).date(); });
        h->resize(size);
        h->show();
        return h;
    }

    QStringList newsTexts(const DesktopHome& h) const
    {
        QStringList out;
        for (const HomeNews& n : h.news())
            out << n.text;
        return out;
    }

    // Starts at 10:00 on 15 October 2025; the entries and reminders in the tests are placed around
    // that moment.
    ManualClock clock{localMs(d(2025, 10, 15), 10, 0)};
    QTemporaryDir teamsDir;
    LanTeams teams{teamsDir.path()};
    DesktopServices services{servicesOn(clock, teamsDir.path())};
    FixedUpdateSource updater;
    QList<Notification> notified;
    bool failNotifications = false;
    ScopedAppLangForTesting lang{AppLang::ko};
};

QString renderDir()
{
    const QString dir = QStringLiteral(TIVOMER_BINARY_DIR "/renders/banners");
    QDir().mkpath(dir);
    return dir;
}

} // namespace

TEST(UntilText, MinutesHoursAndNow)
{
    ScopedAppLangForTesting lang{AppLang::ko};
    const int ten = 10 * 60;
    struct Case
    {
        int start;
        int now;
        const char* text;
    };
    // A start at or before now reads as starting now. Below 60 minutes only minutes are named, and
    // full hours drop the minutes: 12:00 - 10:00 is 2 hours, while 11:30 - 10:00 = 90 is 1 hour 30
    // minutes. For the next day, 1440 + 5 - 1435 leaves 10.
    for (const Case c : {
             Case{10 * 60 + 45, ten, "45분 뒤에 시작해요."},
             Case{10 * 60 + 1, ten, "1분 뒤에 시작해요."},
             Case{10 * 60 + 59, ten, "59분 뒤에 시작해요."},
             Case{12 * 60, ten, "2시간 뒤에 시작해요."},
             Case{11 * 60, ten, "1시간 뒤에 시작해요."},
             Case{11 * 60 + 30, ten, "1시간 30분 뒤에 시작해요."},
             Case{ten, ten, "지금 시작해요."},
             Case{9 * 60 + 30, ten, "지금 시작해요."},
             // Tomorrow's 00:05 seen at 23:55 is counted from today's midnight.
             Case{1440 + 5, 23 * 60 + 55, "10분 뒤에 시작해요."},
         }) {
        SCOPED_TRACE(c.start);
        EXPECT_EQ(untilText(c.start, c.now), QString::fromUtf8(c.text));
    }
}

TEST_F(BannersTest, FourItemsWithinTenSecondsEachLiveTheirOwnTenSeconds)
{
    startWindow(true);
    auto h = makeHome();
    // Team news comes from the LAN teams' stream; one at 0, 2, 4 and 6 s.
    const QList<TeamChange> changes = {
        {QStringLiteral("디자인팀"), QStringLiteral("민지"), QStringLiteral("10/16 \"회의\" 일정을 추가했어요.")},
        {QStringLiteral("디자인팀"), QString(), QStringLiteral("일정 4개가 바뀌었어요.")},
        {QStringLiteral("개발팀"), QStringLiteral("<b>준호</b>"), QStringLiteral("둘째")},
        {QStringLiteral("개발팀"), QString(), QStringLiteral("넷째")},
    };
    // The clock moves before each item but the first, which puts them at 0, 2, 4 and 6 seconds.
    for (int i = 0; i < changes.size(); ++i) {
        if (i > 0)
            clock.advance(2000);
        emit teams.teamChange(changes[i]);
    }
    // Three banners is the limit, and the oldest gives way even though its ten seconds are not
    // over.
    EXPECT_EQ(newsTexts(*h), (QStringList{changes[1].text, changes[2].text, changes[3].text}))
        << "the fourth pushed the first out";
    // Each goes 10 s after it came: at 12, 14 and 16 s.
    struct Step
    {
        qint64 at;
        int left;
    };
    // Three steps of 2000 ms have passed. The times below count from the first item, so each
    // advance is the difference: the first is 11'999 - 6000 = 5999.
    qint64 t = 6000;
    for (const Step s : {Step{11'999, 3}, Step{12'000, 2}, Step{14'000, 1}, Step{15'999, 1}, Step{16'000, 0}}) {
        clock.advance(s.at - t);
        t = s.at;
        EXPECT_EQ(h->news().size(), s.left) << s.at;
    }
    EXPECT_EQ(clock.pending(), 0) << "the pushed-out item's timer went with it";
    // One notification per item: "who · team", or the team alone; texts as they came.
    const QList<Notification> expected = {
        {QStringLiteral("민지 · 디자인팀"), changes[0].text},
        {QStringLiteral("디자인팀"), changes[1].text},
        {QStringLiteral("<b>준호</b> · 개발팀"), changes[2].text},
        {QStringLiteral("개발팀"), changes[3].text},
    };
    // The item pushed out of the column still had its notification, so there are four here against
    // three banners.
    EXPECT_EQ(notified, expected);
}

TEST_F(BannersTest, ColumnSitsInTheCornerOldestOnTop)
{
    startWindow(true);
    auto h = makeHome(QSize(900, 600));
    emit teams.teamChange({QStringLiteral("디자인팀"), QStringLiteral("민지"), QStringLiteral("일정을 고쳤어요.")});
    emit teams.teamChange({QStringLiteral("개발팀"), QString(), QStringLiteral("짧은 글")});
    // The boxes are worked out from the page size and the text scale, oldest first, so they can be
    // checked without reading pixels.
    const QList<QRectF> boxes = h->banners().boxes(QSizeF(h->size()), window.textScale(), h.get());
    ASSERT_EQ(boxes.size(), 2);
    for (const QRectF& b : boxes)
        EXPECT_DOUBLE_EQ(b.right(), 900 - 24) << "right-aligned 24 px from the edge";
    EXPECT_DOUBLE_EQ(boxes[1].bottom(), 600 - 24) << "the newest at the bottom";
    // Neighbouring banners are 6 px apart.
    EXPECT_DOUBLE_EQ(boxes[1].top() - boxes[0].bottom(), 6);
    EXPECT_EQ(bannerText(h->news()[0]), QStringLiteral("[디자인팀] 민지님이 일정을 고쳤어요."));
    EXPECT_EQ(bannerText(h->news()[1]), QStringLiteral("[개발팀] 짧은 글"));
    // The team and the name contain the template's own placeholder words. Filling the places one
    // after another would replace the text inside them a second time.
    EXPECT_EQ(bannerText({QStringLiteral("{by}팀"), QStringLiteral("{text}"), QStringLiteral("글")}),
              QStringLiteral("[{by}팀] {text}님이 글"))
        << "names from other PCs are never read as placeholders";
    // The column lets the pointer through to the page below it.
    EXPECT_NE(h->childAt(boxes[1].center().toPoint()), nullptr);
    // The overlay covers this point, yet the lookup has to find something else there, or clicks
    // would stop at the banner.
    EXPECT_FALSE(h->childAt(boxes[1].center().toPoint())->inherits("tivomer::DesktopHome::Overlay"));
    // A failing notification service changes nothing of the banners.
    failNotifications = true;
    emit teams.teamChange({QStringLiteral("개발팀"), QString(), QStringLiteral("셋째")});
    // The notify callback throws on this one, and the third banner has to be there all the same.
    EXPECT_EQ(h->news().size(), 3);
}

TEST_F(BannersTest, TimersAfterTheHomeIsGoneDoNothing)
{
    startWindow(true);
    {
        // The home lives only inside this block, so it is destroyed with its timers still running.
        auto h = makeHome();
        emit teams.teamChange({QStringLiteral("팀"), QString(), QStringLiteral("소식")});
        repo->create(d(2025, 10, 16), QStringLiteral("새 일정"));
        ASSERT_TRUE(h->showUndo());
        // One timer belongs to the banner and one to the undo pill.
        EXPECT_EQ(clock.pending(), 2);
    }
    EXPECT_EQ(clock.pending(), 0);
    clock.advance(60'000);
    emit teams.teamChange({QStringLiteral("팀"), QString(), QStringLiteral("뒤에")});
    // The only notification is the one from the home's lifetime; the news sent afterwards reaches
    // nobody.
    EXPECT_EQ(notified.size(), 1);
}

TEST_F(BannersTest, ReminderAlertShowsTheStartAndTheTimeLeft)
{
    startWindow(true);
    auto h = makeHome();
    struct Case
    {
        qint64 now;
        Entry entry;
        QString title;
        QString until;
    };
    const QDate today = d(2025, 10, 15);
    // The second entry has no title, so the alert takes its memo text. The third lies on the next
    // day and is seen at 23:55, which makes 5 minutes to midnight and 5 after it.
    const QList<Case> cases = {
        {localMs(today, 10, 0), add(QStringLiteral("팀 회의"), today, {.startMinute = 10 * 60 + 45}), QStringLiteral("10:45  팀 회의"),
         QStringLiteral("45분 뒤에 시작해요.")},
        {localMs(today, 10, 0), add(QString(), today, {.memo = QStringLiteral("제목 없는 메모"), .startMinute = 12 * 60}),
         QStringLiteral("12:00  제목 없는 메모"), QStringLiteral("2시간 뒤에 시작해요.")},
        // Just after midnight, reminded the evening before.
        {localMs(today, 23, 55), add(QStringLiteral("야간 배포"), today.addDays(1), {.startMinute = 5}),
         QStringLiteral("00:05  야간 배포"), QStringLiteral("10분 뒤에 시작해요.")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title.toStdString());
        // Moves by the difference to the case's time. The cases are in time order, so this is
        // never negative; for the first two it is 0.
        clock.advance(c.now - clock.nowMs());
        // The signal is emitted by hand because the services are not started. The start is the
        // day's midnight plus the entry's minutes, so 10:45 is 645 * 60 seconds.
        emit services.reminders(Reminder{.entry = c.entry, .day = c.entry.day(),
                                          .start = QDateTime(c.entry.day(), QTime(0, 0)).addSecs(*c.entry.startMinute() * 60),
                                          .minutes = 10});
        const auto alerts = h->findChildren<ReminderAlert*>();
        // Exactly one, so an alert left over from the previous case would be noticed.
        ASSERT_EQ(alerts.size(), 1);
        ReminderAlert* alert = alerts.first();
        EXPECT_TRUE(alert->isVisible());
        EXPECT_TRUE(alert->isModal());
        EXPECT_TRUE(window.dialogOpen()) << "the window takes input while the alert is up";
        EXPECT_EQ(alert->titleText(), c.title);
        EXPECT_EQ(alert->untilStart(), c.until);
        EXPECT_EQ(alert->okButton()->text(), QStringLiteral("확인"));
        QTest::mouseClick(alert->okButton(), Qt::LeftButton);
        // The alert is not gone the moment the button is clicked; without this wait the next case
        // could find two.
        ASSERT_TRUE(waitUntil([&] { return h->findChildren<ReminderAlert*>().isEmpty(); }));
        EXPECT_FALSE(window.dialogOpen());
    }
}

TEST_F(BannersTest, UndoPillStaysTwentySecondsAfterTheLatestChange)
{
    startWindow(true);
    auto h = makeHome();
    h->activateWindow();
    // The Ctrl+Z presses below go to this window, so it has to be the active one first.
    ASSERT_TRUE(QTest::qWaitForWindowActive(h.get()));
    repo->create(d(2025, 10, 16), QStringLiteral("첫째"));
    EXPECT_TRUE(h->showUndo());
    clock.advance(15'000);
    // The fixture's own time is a separate value from the timers' clock and is moved along by
    // hand.
    now = now.addSecs(15);
    // A new change starts the 20 seconds again: made at 15 s, it keeps the pill until 35 s.
    repo->create(d(2025, 10, 17), QStringLiteral("둘째"));
    clock.advance(19'999);
    EXPECT_TRUE(h->showUndo()) << "34.999 s after the first change, 19.999 s after the second";
    clock.advance(1);
    EXPECT_FALSE(h->showUndo());
    // The header gives up the control as well, so no empty place stays clickable.
    EXPECT_FALSE(h->header()->control(DesktopHeader::Control::undo).has_value());

    // A change, then undo while the pill shows: the pill goes at once and the undo banner comes.
    now = now.addSecs(5);
    repo->create(d(2025, 10, 18), QStringLiteral("셋째"));
    ASSERT_TRUE(h->showUndo());
    QTest::keyClick(h.get(), Qt::Key_Z, Qt::ControlModifier);
    ASSERT_EQ(h->news().size(), 1);
    EXPECT_EQ(bannerText(h->news().first()), QStringLiteral("[되돌리기] 방금 한 일을 되돌렸어요."));
    EXPECT_EQ(notified, (QList<Notification>{{QStringLiteral("되돌리기"), QStringLiteral("방금 한 일을 되돌렸어요.")}}));
    EXPECT_FALSE(h->showUndo()) << "an undo clears the last change, though steps are left";
    // Three entries were created and one is already undone; these two presses take back the rest.
    QTest::keyClick(h.get(), Qt::Key_Z, Qt::ControlModifier);
    QTest::keyClick(h.get(), Qt::Key_Z, Qt::ControlModifier);
    EXPECT_FALSE(repo->canUndo());
    EXPECT_EQ(h->news().size(), 3) << "one banner per step taken back";

    // Ctrl+Z with nothing to undo shows nothing and notifies nothing.
    clock.advance(10'000);
    // The ten seconds clear the three undo banners, so that a new one would show.
    ASSERT_TRUE(h->news().isEmpty());
    notified.clear();
    QTest::keyClick(h.get(), Qt::Key_Z, Qt::ControlModifier);
    EXPECT_TRUE(h->news().isEmpty());
    EXPECT_TRUE(notified.isEmpty());
}

TEST_F(BannersTest, UpdateNoticeOncePerVersion)
{
    startWindow(true);
    ASSERT_TRUE(prefs->setValue(QStringLiteral("last_version"), QStringLiteral("0.9.40")));
    // Newer than the version that will be announced; the notice must name the version now running,
    // not this one.
    updater.latest = QStringLiteral("0.9.42");
    {
        auto h = makeHome();
        EXPECT_TRUE(h->news().isEmpty()) << "no version known yet";
        // The stored version is 0.9.40, so learning that 0.9.41 is running counts as an update.
        updater.announce(QStringLiteral("0.9.41"));
        ASSERT_EQ(h->news().size(), 1);
        EXPECT_EQ(bannerText(h->news().first()), QStringLiteral("[티보메르] 0.9.41 버전으로 업데이트했어요."));
        EXPECT_EQ(notified.size(), 1);
        // Written as soon as the notice is shown, which is what keeps the next start quiet.
        EXPECT_EQ(prefs->getString(QStringLiteral("last_version")), QStringLiteral("0.9.41"));
        // A second notice of the updater in the same run starts no second check.
        emit updater.changed();
        EXPECT_EQ(h->news().size(), 1);
    }
    // The next start of the same version, and a first run without any stored version.
    struct Case
    {
        std::optional<QString> stored;
        const char* why;
    };
    // The updater still reports 0.9.41, so each new home knows its version from the start. With
    // nothing stored there is no earlier version to compare with, so the home says nothing but
    // stores the current one for next time.
    for (const Case& c : {Case{QStringLiteral("0.9.41"), "the same version again"}, Case{std::nullopt, "first run after installing"}}) {
        SCOPED_TRACE(c.why);
        if (c.stored)
            ASSERT_TRUE(prefs->setValue(QStringLiteral("last_version"), *c.stored));
        else
            ASSERT_TRUE(prefs->remove(QStringLiteral("last_version")));
        auto h = makeHome();
        EXPECT_TRUE(h->news().isEmpty());
        EXPECT_EQ(prefs->getString(QStringLiteral("last_version")), QStringLiteral("0.9.41"));
    }
}

TEST_F(BannersTest, UnreadablePreferencesShowNoUpdateNoticeAndStayAsTheyWere)
{
    startWindow(true);
    const QString path = dir.filePath(QStringLiteral("broken.json"));
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // The closing brace is missing, so the file cannot be parsed.
        f.write("{\"mirovat.last_version\": \"0.9.40\",");
    }
    // Replaced before makeHome, because the home takes a plain pointer to the store.
    prefs = std::make_unique<PreferenceStore>(path);
    ASSERT_FALSE(prefs->loadError().isEmpty());
    // Set without the signal, so the version is already known when the home is built and only the
    // failed load can keep the notice away.
    updater.current = QStringLiteral("0.9.41");
    auto h = makeHome();
    EXPECT_TRUE(h->news().isEmpty());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // Byte for byte the same: storing the current version must not overwrite a file that could not
    // be read.
    EXPECT_EQ(f.readAll(), QByteArray("{\"mirovat.last_version\": \"0.9.40\","));
}

TEST_F(BannersTest, RendersBannersAndTheReminderAlert)
{
    startWindow(true);
    for (const DeskThemeId id : {DeskThemeId::planner, DeskThemeId::plannerNight}) {
        SCOPED_TRACE(int(id));
        // Selected before the home is made, so the page is drawn in this theme from the start.
        ASSERT_TRUE(themes.select(id));
        auto h = makeHome(QSize(960, 680));
        emit teams.teamChange({QStringLiteral("디자인팀"), QStringLiteral("민지"), QStringLiteral("10/16 \"주간 회의\" 일정을 추가했어요.")});
        emit teams.teamChange({QStringLiteral("개발팀"), QString(), QStringLiteral("일정 4개가 바뀌었어요.")});
        h->_undo();
        // Gives the next undo a step to take back, so that an undo banner joins the two from the
        // teams.
        repo->create(d(2025, 10, 16), QStringLiteral("새 일정"));
        h->_undo();
        const DeskTheme theme = themes.theme();
        const QImage page = h->grabPage(1.0);
        QImage out(page.size(), QImage::Format_ARGB32_Premultiplied);
        out.fill(theme.background());
        QPainter p(&out);
        // Drawn over the theme's background, so transparent parts of the page do not stay
        // transparent in the saved picture.
        p.drawImage(0, 0, page);
        // The painter has to let go of the image before it is saved.
        p.end();
        const QString name = id == DeskThemeId::planner ? QStringLiteral("light") : QStringLiteral("dark");
        ASSERT_TRUE(out.save(renderDir() + QStringLiteral("/home_banners_%1.png").arg(name)));

        // Built without a home: 645 is 10:45 and 600 is 10:00, so the text says 45 minutes.
        ReminderAlert alert(add(QStringLiteral("팀 회의"), d(2025, 10, 15), {.startMinute = 645}), untilText(645, 600), theme);
        // The dialog is never shown, so it has to be given its size before it is grabbed.
        alert.adjustSize();
        const QImage a = alert.grabDialog(1.5);
        EXPECT_FALSE(a.isNull());
        ASSERT_TRUE(a.save(renderDir() + QStringLiteral("/reminder_%1.png").arg(name)));
    }
}
