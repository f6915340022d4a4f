// The application's start-up in temporary folders: its order, the link it was started with, the
// error screen and log when the database cannot be opened, and a failing sync that does not stop it.
#include "app/app_services.h"
#include "app/auth/google_auth.h"
#include "app/data/calendar_feeds.h"
#include "app/data/entry_repository.h"
#include "app/i18n/app_lang.h"
#include "app/i18n/toolkit_language.h"
#include "app/i18n/tr.h"
#include "app/platform/desktop_window.h"
#include "app/platform/linux/xdg_auto_start.h"
#include "app/platform/preference_store.h"
#include "app/services/desktop_services.h"
#include "app/startup.h"
#include "app/startup_error_screen.h"
#include "app/sync/caldav/caldav_sync.h"
#include "app/sync/lan/account_teams.h"
#include "app/sync/lan/lan_settings.h"
#include "app/sync/lan/lan_teams.h"
#include "app/sync/sync_engine.h"
#include "app/ui/card/day_memo_card.h"
#include "app/ui/card/memo_card_row.h"
#include "app/ui/home/desktop_home.h"
#include "app/ui/home/month_grid.h"
#include "app/ui/timeline/description_dialog.h"
#include "app/ui/timeline/new_entry_dialog.h"
#include "channel/binary_messenger.h"
#include "channel/method_channel.h"
#include "channel/window_manager.h"
#include "tests/support/await_task.h"
#include "tests/support/fake_google_server.h"
#include "tests/support/memory_secret_store.h"
#include "tests/support/still_window_manager.h"
#include "tests/support/wait_until.h"

#include <QCoro/QCoroTask>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QPointer>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QUdpSocket>
#include <QWidget>
#include <gtest/gtest.h>

using namespace tivomer;

namespace {

using tivomer::testing::StillWindowManager;

// A host that answers every call with success, the view and the folders of one run.
struct StartRun
{
    QTemporaryDir dir;
    // The two ends of one in-process channel: the fake host listens on this end, and the
    // application gets the other as its messenger. It stands before the method channel, which is
    // constructed on it.
    InProcessMessenger hostEnd;
    InProcessMessenger appEnd;
    MethodChannel host{hostEnd, QStringLiteral("mirovat/desktop")};
    StillWindowManager windowManager;
    DesktopWindow desktopWindow;
    QWidget view;
    // Stands in for the system's credential store. A test can put a session in before the start,
    // or look afterwards at what the run stored.
    tivomer::testing::MemorySecretStore sessions;
    // The step names in the order the start-up reports them, including those reported after the
    // first frame. A test's own hook may add to the same list to show where it ran.
    QStringList trace;
    // Declared last and so destroyed first: the application was given raw pointers to the members
    // above and a trace callback that captures this object, and they must outlive it.
    std::unique_ptr<Application> app;

    // Prepares what the application reads at start, so it is all in place before start(). A test
    // can still change preferences, files or the environment between the two.
    StartRun()
    {
        InProcessMessenger::link(hostEnd, appEnd);
        host.setMethodCallHandler([](const MethodCall&, MethodResult r) { r.success(); });
        view.resize(960, 680);
        // The variable belongs to the whole process and would replace the teams folder inside the
        // data folder, so a value from outside must not reach the run.
        qunsetenv("MIROVAT_TEAMS_DIR");
        // The team calendars announce themselves at start: on loopback only, on a port of this run.
        QUdpSocket probe;
        // Port 0 lets the system pick a free port. The probe is closed once the number is read, so
        // that the team calendars can bind to it themselves.
        EXPECT_TRUE(probe.bind(QHostAddress::LocalHost, 0));
        const int port = probe.localPort();
        probe.close();
        EXPECT_TRUE(QDir().mkpath(dataFolder()));
        // The same folder that options() passes as the data folder, so the application finds these
        // values when it loads its preferences.
        PreferenceStore prefs(QDir(dataFolder()).filePath(QString::fromLatin1(PreferenceStore::fileName)));
        EXPECT_TRUE(prefs.setValue(QString::fromLatin1(LanSettings::broadcastKey), QStringLiteral("127.255.255.255")));
        EXPECT_TRUE(prefs.setValue(QString::fromLatin1(LanSettings::bindKey), QStringLiteral("127.0.0.1")));
        EXPECT_TRUE(prefs.setValue(QString::fromLatin1(LanSettings::portKey), port));
    }
    QString dataFolder() const { return dir.filePath(QStringLiteral("data")); }
    // The interface language the run starts in, as the settings store it.
    void storeLanguage(const QString& tag)
    {
        // Call it before start(): the language is read from this file during the start-up, into
        // the toolkit's texts and locale as well.
        PreferenceStore prefs(QDir(dataFolder()).filePath(QString::fromLatin1(PreferenceStore::fileName)));
        EXPECT_TRUE(prefs.setValue(QStringLiteral("app_lang"), tag));
    }
    // Not created here. The application makes it when it has an error to write, and a plain file
    // named "cache" is enough to prevent that.
    QString logFolder() const { return dir.filePath(QStringLiteral("cache/mirovat")); }

    // The defaults for one run. Tests change the returned value and then move it into start(). It
    // points into this object, so it must not be used with another run or after this one is gone.
    StartupOptions options(QStringList arguments = {})
    {
        StartupOptions o;
        o.arguments = std::move(arguments);
        o.messenger = &appEnd;
        o.windowManager = &windowManager;
        o.view = &view;
        o.dataFolder = dataFolder();
        o.errorLogFolder = logFolder();
        o.desktopWindow = &desktopWindow;
        o.sessions = &sessions;
        // Nothing listens here: a sync against it fails at once.
        o.cloud = CloudConfig{QStringLiteral("http://127.0.0.1:9"), QStringLiteral("sb_publishable_test")};
        o.trace = [this](const QString& step) { trace.append(step); };
        // Auto start, backups and the memo program stay inside this run's folder.
        o.desktopServices = [this] {
            // Built when the application calls for it, not when the options are made. The
            // auto-start object is owned by the returned value and so passes to the caller.
            DesktopServicesOptions d;
            d.autoStart = std::make_unique<XdgAutoStart>(dir.filePath(QStringLiteral("prog/mirovat_sync")),
                                                         dir.filePath(QStringLiteral("autostart")));
            d.memo = makeMemoLauncher(dir.filePath(QStringLiteral("prog")));
            d.backupBase = dir.filePath(QStringLiteral("documents"));
            return d;
        };
        return o;
    }

    // Drives main() to its end, with the event loop turning meanwhile. True means the calendar's
    // own screen is up, false that the error screen took its place. The application stays alive
    // afterwards for the test to inspect.
    bool start(StartupOptions o)
    {
        app = std::make_unique<Application>(std::move(o));
        return QCoro::waitFor(app->main());
    }
};

// Finds the message by the label's object name. It gives an empty string for a null screen or one
// without that label, so a comparison fails instead of crashing.
QString screenText(QWidget* screen)
{
    auto* label = screen ? screen->findChild<QLabel*>(QStringLiteral("startupError")) : nullptr;
    return label ? label->text() : QString();
}

// Leaves a picture in the build folder for a person to look at. No test depends on it, so a save
// that fails goes unnoticed.
void savePng(QWidget& view, const QString& name)
{
    const QString folder = QStringLiteral(TIVOMER_BINARY_DIR "/test-output");
    QDir().mkpath(folder);
    view.grab().save(folder + QLatin1Char('/') + name);
}

} // namespace

TEST(Startup, RunsItsStepsInOrderAndShowsTheRoot)
{
    StartRun run;
    StartupOptions options = run.options();
    // The host's font configuration is waited for once, before the first font.
    options.beforeFirstFont = [&run] { run.trace.append(QStringLiteral("fonts")); };
    ASSERT_TRUE(run.start(std::move(options)));
    // The whole list is compared, so a step added, dropped or moved in the start-up must be
    // changed here too. "fonts" comes from the hook above, which places it after the theme and
    // before the services.
    EXPECT_EQ(run.trace, (QStringList{"preferences", "desktopWindow", "cloud", "dataFolder", "store",
                                      "repository", "desktopServices", "feeds", "teams", "updater", "calDav",
                                      "theme", "fonts", "services", "watchAccount", "rootScreen"}));
    AppServices* services = run.app->services();
    ASSERT_NE(services, nullptr);
    ASSERT_NE(services->feeds(), nullptr);
    ASSERT_NE(services->teams(), nullptr);
    // The default place, used because the constructor removed the environment variable that would
    // override it.
    EXPECT_EQ(services->teams()->teamsDir(), QDir(run.dataFolder()).filePath(QStringLiteral("teams")));
    // This value was written to the preference file before the start, so reading it back shows
    // that the team calendars took their settings from there.
    EXPECT_EQ(services->teams()->settings().broadcastAddress, QStringLiteral("127.255.255.255"));
    // The order of the remotes is fixed: team calendars at index 0, linked accounts at index 1.
    // The list is checked for content first because first() needs a non-empty list.
    ASSERT_FALSE(services->repository().remotes().isEmpty());
    EXPECT_EQ(services->repository().remotes().first(), services->teams());
    // Linked accounts come second, on their own folder.
    ASSERT_NE(services->calDav(), nullptr);
    ASSERT_EQ(services->repository().remotes().size(), 2);
    EXPECT_EQ(services->repository().remotes()[1], services->calDav());
    EXPECT_EQ(services->calDav()->dir(), QDir(run.dataFolder()).filePath(QStringLiteral("caldav")));
    // Started: the team file and this PC's identity exist.
    EXPECT_FALSE(services->teams()->me().isEmpty());
    EXPECT_EQ(services->accountTeams(), nullptr);
    ASSERT_NE(run.app->screen(), nullptr);
    EXPECT_EQ(run.app->screen()->parentWidget(), &run.view);
    EXPECT_EQ(qobject_cast<StartupErrorScreen*>(run.app->screen()), nullptr);
    EXPECT_TRUE(QFile::exists(QDir(run.dataFolder()).filePath(QStringLiteral("mirovat.db"))));
    // Signed out: no sync.
    EXPECT_EQ(run.app->services()->sync(), nullptr);
    // The background services run: auto start registered, the day's first backup made.
    DesktopServices* background = run.app->desktopServices();
    ASSERT_NE(background, nullptr);
    EXPECT_EQ(services->desktopServices(), background);
    EXPECT_TRUE(background->started());
    EXPECT_TRUE(QFile::exists(run.dir.filePath(QStringLiteral("autostart/mirovat.desktop"))));
    // The backup goes on after start() has returned, so the file is looked for once it has
    // finished.
    ASSERT_TRUE(tivomer::testing::waitUntil([&] { return !background->backupRunning(); }));
    EXPECT_TRUE(QFile::exists(QDir(background->backupFolder()).filePath(DesktopServices::backupFileName(QDate::currentDate()))));
}

TEST(Startup, AFailingBackgroundStepStopsNeitherTheOthersNorTheCalendar)
{
    StartRun run;
    // The autostart folder cannot be made: a file stands in its place.
    QFile blocker(run.dir.filePath(QStringLiteral("autostart")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    ASSERT_TRUE(run.start(run.options()));
    EXPECT_EQ(qobject_cast<StartupErrorScreen*>(run.app->screen()), nullptr);
    DesktopServices* background = run.app->desktopServices();
    ASSERT_NE(background, nullptr);
    // Auto start fails on the blocked folder, yet the backup from the same background services
    // must still run to its end and leave a result.
    ASSERT_TRUE(tivomer::testing::waitUntil([&] { return !background->backupRunning(); }));
    EXPECT_TRUE(background->lastBackup().has_value());
}

TEST(Startup, QtsOwnTextsAndLocaleFollowTheStoredLanguageNotTheSystem)
{
    // The language, the saved tag, Qt's translations and the default locale belong to the process,
    // not to a run. A destructor puts them back even when an ASSERT leaves the test early, so
    // later tests are not affected.
    struct Restore
    {
        ~Restore()
        {
            setAppLangForTesting(std::nullopt);
            setSavedLangTag(std::nullopt);
            // Comes after both overrides are cleared, so Qt's texts go back to the system's
            // language.
            applyToolkitLanguage(AppLang::fromSystem());
            QLocale::setDefault(QLocale::system());
        }
    } restore;
    struct Case
    {
        const char* tag;
        AppLang lang;
        QString monday;
        QString cancel;
    };
    // The tags are written as the settings store them. The last carries script and region, and
    // "zh-Hant-HK" must arrive as the Hong Kong variant.
    const Case cases[] = {
        {"ja", AppLang::ja, QStringLiteral(u"月曜日"), QStringLiteral(u"キャンセル")},
        {"ko", AppLang::ko, QStringLiteral(u"월요일"), QStringLiteral(u"취소")},
        {"zh-Hant-HK", AppLang::zhHK, QStringLiteral(u"星期一"), QStringLiteral(u"取消")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tag);
        // A new run for each language has its own preference file, so no tag is left over from the
        // case before.
        StartRun run;
        run.storeLanguage(QString::fromLatin1(c.tag));
        ASSERT_TRUE(run.start(run.options()));
        EXPECT_EQ(appLang(), c.lang);
        EXPECT_EQ(QLocale(), c.lang.locale());
        EXPECT_EQ(run.app->screen()->locale(), c.lang.locale());
        // QLocale counts weekdays from 1 for Monday to 7 for Sunday. This asks the default locale,
        // which code that names no locale of its own will use.
        EXPECT_EQ(QLocale().dayName(1), c.monday);
        // Created after the start, so that the button takes its text from the translations the
        // start-up has installed.
        QDialogButtonBox buttons(QDialogButtonBox::Cancel);
        EXPECT_EQ(buttons.button(QDialogButtonBox::Cancel)->text(), c.cancel);
    }
}

TEST(Startup, PendingLinkIsTheLastLinkArgumentInAnyCase)
{
    struct Case
    {
        QStringList arguments;
        std::optional<QString> link;
    };
    const QList<Case> cases{
        {{}, std::nullopt},
        {{"plain", "mirovat://team/join?code=ab12", "mirovat://memo/drop?id=1&x=2&y=3"},
         "mirovat://memo/drop?id=1&x=2&y=3"},
        {{"MIROVAT://team/join?code=1", "word"}, "MIROVAT://team/join?code=1"},
        {{"xmirovat://team/join", "mirovat:/team", "--mirovat://a"}, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(linkFromArguments(c.arguments), c.link) << c.arguments.join(' ').toStdString();

    // The same rule through a whole start: the link is picked from between two plain words and
    // kept as pending. The view is not shown, so the home has not drawn and has not taken the
    // link.
    StartRun run;
    ASSERT_TRUE(run.start(run.options({"a", "Mirovat://memo/drop?text=x", "b"})));
    EXPECT_EQ(pendingLink(), QStringLiteral("Mirovat://memo/drop?text=x"));
    // The pending link is shared by the whole process. It is cleared so that the next test does
    // not start with it.
    pendingLink().reset();
}

TEST(Startup, UnopenableDatabaseShowsTheErrorScreenAndWritesTheLog)
{
    ScopedAppLangForTesting lang(AppLang::ko);
    StartRun run;
    // A folder where the database file should be: SQLite cannot open it, whoever runs the test.
    ASSERT_TRUE(QDir().mkpath(QDir(run.dataFolder()).filePath(QStringLiteral("mirovat.db"))));
    // The screen's texts are the Korean ones below, whatever the system's language.
    run.storeLanguage(QStringLiteral("ko"));
    ASSERT_FALSE(run.start(run.options()));
    // The start-up ends at the step that failed: nothing is traced after "store", and the services
    // are never made.
    EXPECT_EQ(run.trace.last(), QStringLiteral("store"));
    EXPECT_EQ(run.app->services(), nullptr);

    const QString logPath = QDir(run.logFolder()).filePath(QStringLiteral("startup-error.txt"));
    // An ASSERT because the path is optional and is dereferenced further down. It is kept with
    // native separators, as the screen shows it.
    ASSERT_EQ(run.app->errorLogPath(), QDir::toNativeSeparators(logPath));
    QFile log(logPath);
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(log.readAll()).split(QLatin1Char('\n'));
    ASSERT_GE(lines.size(), 4);
    // The first line is nothing but the time, with three or six digits after the seconds: both
    // "2026-03-05 14:00:00.123" and "2026-03-05 14:00:00.123456" match.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3}(\\d{3})?$"))
                    .match(lines[0])
                    .hasMatch())
        << lines[0].toStdString();
    EXPECT_EQ(lines[1], run.app->errorText());
    EXPECT_FALSE(run.app->errorText().isEmpty());
    // Beyond the message itself, the log must name the step at which the start-up stopped.
    EXPECT_TRUE(lines.join('\n').contains(QStringLiteral("store")));
    // Masks out the read bits of group and others and expects neither to be set: the log is for
    // its owner alone.
    EXPECT_EQ(QFileInfo(logPath).permissions() & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions());

    const QString text = screenText(run.app->screen());
    // The screen has three parts with an empty line between them: the headline, the error text as
    // in the log, and the path of the log.
    EXPECT_EQ(text, QStringLiteral("티보메르을 시작하지 못했습니다.\n\n") + run.app->errorText() +
                        QStringLiteral("\n\n자세한 기록: ") + *run.app->errorLogPath());
    run.view.show();
    savePng(run.view, QStringLiteral("startup_error.png"));
}

TEST(Startup, ErrorScreenLeavesOutThePathWhenTheLogCannotBeWritten)
{
    StartRun run;
    ASSERT_TRUE(QDir().mkpath(QDir(run.dataFolder()).filePath(QStringLiteral("mirovat.db"))));
    // The log's folder would have to be made inside a plain file.
    QFile blocker(run.dir.filePath(QStringLiteral("cache")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    ASSERT_FALSE(run.start(run.options()));
    EXPECT_EQ(run.app->errorLogPath(), std::nullopt);
    const QString text = screenText(run.app->screen());
    EXPECT_TRUE(text.endsWith(run.app->errorText())) << text.toStdString();
    // Translates the pattern into the language in force and keeps what stands before "{", so "자세한
    // 기록: {path}" leaves just the label. The test thus holds in whatever language the run uses.
    EXPECT_FALSE(text.contains(tivomer::tr(QStringLiteral("자세한 기록: {path}")).section('{', 0, 0)));
}

TEST(Startup, StoredSessionStartsTheSyncAndItsFailureDoesNotStopTheStart)
{
    StartRun run;
    StartupOptions o = run.options();
    CloudSession session;
    session.accessToken = QStringLiteral("header.payload.signature");
    session.refreshToken = QStringLiteral("refresh");
    // One hour ahead, so the stored session has not expired when the start-up reads it.
    session.expiresAt = QDateTime::currentSecsSinceEpoch() + 3600;
    session.user.id = QStringLiteral("00000000-0000-4000-8000-000000000001");
    // The key is derived from the cloud configuration, so it has to come from the very options the
    // run will use, and be read before they are moved away.
    run.sessions.values.insert(o.cloud.sessionKey(),
                               QString::fromUtf8(QJsonDocument(session.toJson()).toJson(QJsonDocument::Compact)));
    ASSERT_TRUE(run.start(std::move(o)));
    EXPECT_EQ(run.trace.last(), QStringLiteral("rootScreen"));
    SyncEngine* sync = run.app->services()->sync();
    // The engine exists as soon as the start returns. Its failure shows later, which is why the
    // offline state is waited for.
    ASSERT_NE(sync, nullptr);
    // The cloud is unreachable: the sync goes offline and the calendar runs on.
    EXPECT_TRUE(tivomer::testing::waitUntil([&] { return sync->state() == SyncState::offline; }));
    EXPECT_NE(run.app->screen(), nullptr);

    // The account's team list lives while signed in.
    AppServices& services = *run.app->services();
    ASSERT_NE(services.accountTeams(), nullptr);
    // The account's list works on the same team calendars object the services hold, not on one of
    // its own.
    EXPECT_EQ(&services.accountTeams()->teams(), services.teams());
    QCoro::waitFor(services.stopSync());
    // Stopping the sync takes the engine and the account's team list away together, and leaves the
    // services as they are when signed out.
    EXPECT_EQ(services.sync(), nullptr);
    EXPECT_EQ(services.accountTeams(), nullptr);
}

TEST(Startup, TeamsFolderComesFromTheEnvironmentWhenSet)
{
    StartRun run;
    const QString elsewhere = run.dir.filePath(QStringLiteral("shared-teams"));
    // Set after the run is constructed, because its constructor removes the variable.
    qputenv("MIROVAT_TEAMS_DIR", elsewhere.toLocal8Bit());
    // The result is kept and checked after the variable is removed. An ASSERT on this line could
    // return early and leave the folder set for the tests that follow.
    const bool started = run.start(run.options());
    qunsetenv("MIROVAT_TEAMS_DIR");
    ASSERT_TRUE(started);
    ASSERT_NE(run.app->services()->teams(), nullptr);
    EXPECT_EQ(run.app->services()->teams()->teamsDir(), elsewhere);
}

TEST(Startup, BrokenServiceFoldersDoNotStopTheStart)
{
    StartRun run;
    // Plain files where the feeds' and the team calendars' folders belong.
    for (const char* name : {"feeds", "teams", "caldav"}) {
        // A file under the folder's name makes it impossible to create or open the folder,
        // whatever rights the test runs with.
        QFile blocker(QDir(run.dataFolder()).filePath(QString::fromLatin1(name)));
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
        blocker.write("not a folder");
    }
    // Unlike the database, these services are optional: the start still succeeds and reaches the
    // home.
    ASSERT_TRUE(run.start(run.options()));
    EXPECT_EQ(run.trace.last(), QStringLiteral("rootScreen"));
    EXPECT_EQ(qobject_cast<StartupErrorScreen*>(run.app->screen()), nullptr);
}

TEST(Startup, LinkedGoogleAccountsReachGoogleThroughTheBuildsAddresses)
{
    tivomer::testing::FakeGoogleServer google;
    ASSERT_TRUE(google.ok());
    // The fake account has one calendar and one task list, which is where the two calendars
    // expected at the end come from.
    google.calendarList = QJsonArray{QJsonObject{
        {"id", "minji@example.com"}, {"summary", "Minji"}, {"accessRole", "owner"}, {"primary", true}}};
    google.taskLists = {{QStringLiteral("inbox"), QStringLiteral("Inbox"), {}}};
    const QString refresh = google.grant(QStringLiteral("rt-start"));
    StartRun run;
    StartupOptions o = run.options();
    // Points Google's addresses at the fake server. A copy stays here because the options are
    // moved away, and the token address is compared after the start.
    const GoogleServices services = GoogleServices::at(
        QUrl(google.base()), QString::fromLatin1(tivomer::testing::FakeGoogleServer::clientId));
    o.google = services;
    ASSERT_TRUE(run.start(std::move(o)));
    CalDavSync* calDav = run.app->services()->calDav();
    ASSERT_NE(calDav, nullptr);
    // The same Google sign-in serves the cloud account's Google button.
    ASSERT_NE(run.app->services()->google(), nullptr);
    EXPECT_EQ(run.app->services()->google()->services().token, services.token);

    // The outer value says that the task has finished, and the empty optional inside it that
    // linking reported nothing wrong.
    auto linked = tivomer::testing::watch(
        calDav->connectGoogle({.email = QStringLiteral("minji@example.com"), .refreshToken = refresh}));
    ASSERT_TRUE(tivomer::testing::finish(linked));
    EXPECT_EQ(*linked->value, std::nullopt);
    ASSERT_EQ(calDav->accounts().size(), 1);
    // The grant is kept in the run's credential store, never in a file.
    EXPECT_EQ(run.sessions.values.value(QStringLiteral("caldav:") + calDav->accounts()[0].id), refresh);
    EXPECT_TRUE(google.apiLog.contains(QStringLiteral("GET /calendar/v3/users/me/calendarList")));
    // The account's refresh read its task lists too.
    ASSERT_EQ(calDav->accounts()[0].calendars.size(), 2);
    // A task list appears as a calendar after the real ones, with "gtasks:" before its id, so the
    // list "inbox" becomes "gtasks:inbox".
    EXPECT_EQ(calDav->accounts()[0].calendars[1].href, QStringLiteral("gtasks:inbox"));
}

namespace {

// The log lines written while it lives, each as "category: message".
class LogCapture final
{
public:
    // Clears the shared lines, so a capture holds nothing from the one before. Captures must not
    // overlap, since they write to the same list.
    LogCapture() : _previous(qInstallMessageHandler(&LogCapture::record)) { lines().clear(); }
    // Puts back the handler that was in place before, so messages take their usual way again.
    ~LogCapture() { qInstallMessageHandler(_previous); }
    // Static because Qt's message handler is a plain function without an object to write to.
    static QStringList& lines()
    {
        static QStringList all;
        return all;
    }

private:
    // The message is stored and not passed on, so it does not appear in the test's output while a
    // capture lives.
    static void record(QtMsgType, const QMessageLogContext& context, const QString& message)
    {
        // The category may be null, and then the line begins with ": ". A full line reads
        // "tivomer.errors: updater: broken for the test".
        lines().append(QString::fromLatin1(context.category ? context.category : "") + QStringLiteral(": ") + message);
    }
    QtMessageHandler _previous;
};

} // namespace

TEST(Startup, AServiceThatThrowsIsLoggedAndTheOtherStepsStillRun)
{
    QStringList fullTrace;
    {
        // An undisturbed run gives the trace the others are compared with. Its scope ends before
        // the first case, so two applications never live at once.
        StartRun run;
        ASSERT_TRUE(run.start(run.options()));
        fullTrace = run.trace;
    }
    using Present = std::function<bool(const AppServices&)>;
    // One service to break: the step's name in the hook, the name it has in the log, and a test of
    // whether the services hold it.
    struct Case
    {
        QString step;
        QString logged;
        Present present;
    };
    const QList<Case> cases{
        {"desktopServices", "background services", [](const AppServices& s) { return s.desktopServices() != nullptr; }},
        {"feeds", "calendar feeds", [](const AppServices& s) { return s.feeds() != nullptr; }},
        {"teams", "team calendars", [](const AppServices& s) { return s.teams() != nullptr; }},
        {"updater", "updater", [](const AppServices& s) { return s.updater() != nullptr; }},
        {"calDav", "linked calendars", [](const AppServices& s) { return s.calDav() != nullptr; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.step.toStdString());
        LogCapture log;
        StartRun run;
        StartupOptions o = run.options();
        QStringList hooked;
        // Called with the name of each service step. Throwing here stands for a service that fails
        // while it is being made.
        o.serviceHook = [&](const QString& step) {
            hooked.append(step);
            if (step == c.step)
                throw std::runtime_error("broken for the test");
        };
        ASSERT_TRUE(run.start(std::move(o)));
        // The trace is the same as without a failure, so a broken step is still reported and none
        // after it is skipped.
        EXPECT_EQ(run.trace, fullTrace);
        EXPECT_EQ(hooked, (QStringList{"desktopServices", "feeds", "teams", "updater", "calDav"}));
        EXPECT_EQ(qobject_cast<StartupErrorScreen*>(run.app->screen()), nullptr);
        EXPECT_NE(run.app->screen(), nullptr);
        // The count must be exactly one: the failure is neither swallowed nor logged twice.
        EXPECT_EQ(log.lines().count(QStringLiteral("tivomer.errors: ") + c.logged + QStringLiteral(": broken for the test")), 1)
            << log.lines().join('\n').toStdString();

        // The failed service's place stays empty; every other one is made.
        const AppServices& services = *run.app->services();
        // Checks all five services in each case. With "feeds" broken, the feeds must be missing
        // and the other four present.
        for (const Case& other : cases)
            EXPECT_EQ(other.present(services), other.step != c.step) << other.step.toStdString();
        const QList<RemoteCalendar*>& remotes = services.repository().remotes();
        // A service that was not made is a null pointer here, so the same comparison also requires
        // that no null was added to the remotes.
        EXPECT_EQ(remotes.contains(services.teams()), services.teams() != nullptr);
        EXPECT_EQ(remotes.contains(services.calDav()), services.calDav() != nullptr);
        EXPECT_FALSE(remotes.contains(nullptr));
        if (services.teams()) {
            EXPECT_FALSE(services.teams()->me().isEmpty()); // started
        }
    }
}

// The way out while the event loop still runs: a dialog over the home that holds typed text
// saves it through its own save, and the screen goes once the loop ends.
TEST(Startup, TheWayOutSavesWhatIsOpenOverTheHomeThenTheScreenGoes)
{
    StartRun run;
    ASSERT_TRUE(run.start(run.options()));
    // A QPointer turns null when the widget is destroyed, which is how the last line can tell that
    // the screen is gone.
    QPointer<QWidget> home = run.app->screen();
    ASSERT_TRUE(home);
    EntryRepository& repository = run.app->services()->repository();
    const QDate day(2026, 3, 5);

    // The outer optional is filled when the dialog's await has returned, the inner one when it
    // returned an entry.
    std::optional<std::optional<Entry>> created;
    // The lambda has a name because the coroutine reads its captures through the lambda object,
    // which must outlive the suspended task.
    const auto ask = [&]() -> QCoro::Task<> {
        created = co_await showNewEntryDialog(home, day, 14 * 60, repository);
    };
    // A QCoro task runs at once up to its first suspension, so the dialog is already open when
    // this returns.
    QCoro::Task<> asking = ask();
    auto* dialog = home->findChild<NewEntryDialog*>();
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(dialog->isVisible());
    dialog->field()->setText(QStringLiteral("치과 예약"));

    run.app->closeOpen();
    // Stored before the host's event loop turns again.
    ASSERT_TRUE(created.has_value());
    ASSERT_TRUE(created->has_value());
    EXPECT_EQ((*created)->title(), QStringLiteral("치과 예약"));
    // Minutes since midnight: 14 * 60 is 840, the two o'clock in the afternoon the dialog was
    // opened with.
    EXPECT_EQ((*created)->startMinute(), 14 * 60);
    ASSERT_EQ(repository.entriesOn(day).size(), 1);

    run.app->end();
    EXPECT_FALSE(home);
}

// The day memo card on the way out: a dialog opened from it saves first, its await runs, then the
// card saves its lines and is gone at once.
TEST(Startup, TheWayOutSavesWhatTheCardOpenedThenTheCard)
{
    StartRun run;
    ASSERT_TRUE(run.start(run.options()));
    QPointer<QWidget> home = run.app->screen();
    ASSERT_TRUE(home);
    EntryRepository& repository = run.app->services()->repository();
    const QDate day(2026, 3, 5);
    // On the following day, so that the card's new entry and the described one are counted
    // separately.
    const Entry other = repository.create(day.addDays(1), QStringLiteral("회의"));

    auto* grid = home->findChild<MonthGrid*>();
    ASSERT_NE(grid, nullptr);
    // Raises the grid's own signal, so the card opens through the home's connection to it and not
    // by a direct call.
    emit grid->open(day);
    QPointer<DayMemoOverlay> overlay = home->findChild<DayMemoOverlay*>();
    ASSERT_TRUE(overlay);
    // Typed but not saved: the card still holds the line when the way out begins.
    overlay->card()->row(0)->field()->setText(QStringLiteral("우유 사기"));

    QCoro::Task<> describing = editEntryBody(overlay->card(), other, repository, [] { return true; });
    auto* dialog = overlay->card()->findChild<DescriptionDialog*>();
    ASSERT_NE(dialog, nullptr);
    dialog->field()->setPlainText(QStringLiteral("회의실 B"));

    run.app->closeOpen();
    // The card may be destroyed already or still be closing; both are accepted here. After end()
    // it has to be gone.
    EXPECT_TRUE(overlay.isNull() || overlay->closing());
    const QList<Entry> written = repository.entriesOn(day);
    ASSERT_EQ(written.size(), 1);
    EXPECT_EQ(written[0].title(), QStringLiteral("우유 사기"));
    // Still a single entry: the text went into the memo of the existing one.
    const QList<Entry> described = repository.entriesOn(day.addDays(1));
    ASSERT_EQ(described.size(), 1);
    EXPECT_EQ(described[0].memo(), QStringLiteral("회의실 B"));

    run.app->end();
    EXPECT_TRUE(overlay.isNull());
    EXPECT_FALSE(home);
}

// The link the calendar started with reaches the home once it has drawn: a sign-in link opens the
// account. The scheme is registered with the program's own path once the screen shows.
TEST(Startup, StartLinkReachesTheHomeAfterItsFirstFrameAndTheSchemeIsRegistered)
{
    StartRun run;
    // A sign-in link whose code this run never asked for. It cannot complete a sign-in, but must
    // still bring up the account dialog.
    StartupOptions o = run.options({QStringLiteral("mirovat://auth/callback?code=not-asked-for")});
    QStringList registered;
    // Takes the place of the registration with the system and records the program path it is
    // called with.
    o.registerScheme = [&](const QString& program) {
        registered << program;
        return true;
    };
    run.view.resize(900, 600);
    // Shown before the start because the home takes the link after it has drawn, and a hidden view
    // draws nothing.
    run.view.show();
    ASSERT_TRUE(run.start(std::move(o)));
    auto* home = qobject_cast<DesktopHome*>(run.app->screen());
    ASSERT_NE(home, nullptr);
    ASSERT_TRUE(tivomer::testing::waitUntil([&] { return home->accountDialog() != nullptr; }))
        << "the sign-in link opens the account";
    EXPECT_FALSE(pendingLink().has_value()) << "taken once";
    ASSERT_TRUE(tivomer::testing::waitUntil([&] { return !registered.isEmpty(); }));
    // Compares the whole list, so a second registration would fail the test as well.
    EXPECT_EQ(registered, QStringList{QCoreApplication::applicationFilePath()});
    home->accountDialog()->reject();
}

TEST(Startup, TheHostsStartLeavesWhatTheFirstFrameDoesNotNeedUntilTheScreenIsDrawn)
{
    StartRun run;
    StartupOptions o = run.options();
    // With this set, start() returns when the screen is made, and the rest of the work waits for
    // the first frame. The view is still hidden, so that frame cannot come yet.
    o.waitForFirstFrame = true;
    QStringList registered;
    o.registerScheme = [&](const QString& program) {
        registered << program;
        return true;
    };
    run.view.resize(900, 600);
    ASSERT_TRUE(run.start(std::move(o)));
    // Made, attached and on the view, but not started while the view is not drawn.
    ASSERT_NE(qobject_cast<DesktopHome*>(run.app->screen()), nullptr);
    DesktopServices* background = run.app->desktopServices();
    ASSERT_NE(background, nullptr);
    EXPECT_FALSE(background->started());
    EXPECT_FALSE(run.app->services()->teams()->started());
    EXPECT_EQ(run.app->services()->repository().remotes().first(), run.app->services()->teams());
    EXPECT_EQ(run.trace.last(), QStringLiteral("rootScreen"));

    // Showing the view brings the first frame, which releases the postponed steps.
    run.view.show();
    ASSERT_TRUE(tivomer::testing::waitUntil(
        [&] { return background->started() && run.app->services()->teams()->started() && !registered.isEmpty(); }));
    // Cuts off what was traced up to the screen. No font hook is set here, so "rootScreen" is at
    // index 14 and the postponed steps begin at 15.
    const qsizetype steps = run.trace.indexOf(QStringLiteral("rootScreen")) + 1;
    EXPECT_EQ(run.trace.mid(steps),
              (QStringList{"after the first frame: cloud session", "after the first frame: background services",
                           "after the first frame: team calendars", "after the first frame: updater",
                           "after the first frame: link scheme"}));
    EXPECT_TRUE(QFile::exists(run.dir.filePath(QStringLiteral("autostart/mirovat.desktop"))));
}
