// The start-up against the local cloud server: a mailed sign-in link that starts the calendar
// completes the sign-in from the verifier the run that asked for it kept, and the sync starts; a
// link this PC never asked for is refused and the calendar starts signed out.
#include "app/app_services.h"
#include "app/platform/desktop_window.h"
#include "app/platform/preference_store.h"
#include "app/startup.h"
#include "app/startup_error_screen.h"
#include "app/sync/lan/lan_settings.h"
#include "app/sync/sync_engine.h"
#include "channel/binary_messenger.h"
#include "channel/method_channel.h"
#include "channel/window_manager.h"
#include "tests/support/still_window_manager.h"
#include "cloud_fixture.h"
#include "tests/support/memory_secret_store.h"
#include "tests/support/wait_until.h"

#include <QCoro/QCoroTask>
#include <QDir>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTemporaryDir>
#include <QUdpSocket>
#include <QUuid>
#include <QWidget>
#include <gtest/gtest.h>

using namespace tivomer;
using tivomer::testing::CloudServer;
using tivomer::testing::MemorySecretStore;
using tivomer::testing::waitUntil;

namespace {

CloudServer& server()
{
    static CloudServer s(CloudServer::Options{
        {QStringLiteral("--redirect-prefix"), QStringLiteral("mirovat://auth/callback")}});
    return s;
}

CloudConfig serverConfig()
{
    return {server().baseUrl(), server().publishableKey()};
}

QString freshEmail(const char* tag)
{
    return QString::fromLatin1(tag) + QUuid::createUuid().toString(QUuid::Id128).left(12) +
           QStringLiteral("@example.com");
}

// Opens the mailed link as a browser would; where it sends the calendar.
QString openMailedLink(const QString& email)
{
    QNetworkAccessManager manager;
    QNetworkRequest request{QUrl(server().lastMail(email).value("link").toString())};
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    QNetworkReply* reply = manager.get(request);
    waitUntil([&] { return reply->isFinished(); });
    const QString location = QString::fromUtf8(reply->rawHeader("Location"));
    reply->deleteLater();
    return location;
}

using tivomer::testing::StillWindowManager;

// One start of the calendar over a data folder of its own and the given credential store.
struct CloudStart
{
    QTemporaryDir dir;
    InProcessMessenger hostEnd;
    InProcessMessenger appEnd;
    MethodChannel host{hostEnd, QStringLiteral("mirovat/desktop")};
    StillWindowManager windowManager;
    DesktopWindow desktopWindow;
    QWidget view;
    std::unique_ptr<Application> app;

    bool start(const QStringList& arguments, const SecureSecretStore& sessions)
    {
        InProcessMessenger::link(hostEnd, appEnd);
        host.setMethodCallHandler([](const MethodCall&, MethodResult r) { r.success(); });
        qunsetenv("MIROVAT_TEAMS_DIR");
        const QString data = dir.filePath(QStringLiteral("data"));
        EXPECT_TRUE(QDir().mkpath(data));
        // Team calendars announce themselves on loopback only.
        QUdpSocket probe;
        EXPECT_TRUE(probe.bind(QHostAddress::LocalHost, 0));
        const int port = probe.localPort();
        probe.close();
        PreferenceStore prefs(QDir(data).filePath(QString::fromLatin1(PreferenceStore::fileName)));
        EXPECT_TRUE(prefs.setValue(QString::fromLatin1(LanSettings::broadcastKey), QStringLiteral("127.255.255.255")));
        EXPECT_TRUE(prefs.setValue(QString::fromLatin1(LanSettings::bindKey), QStringLiteral("127.0.0.1")));
        EXPECT_TRUE(prefs.setValue(QString::fromLatin1(LanSettings::portKey), port));

        StartupOptions o;
        o.arguments = arguments;
        o.messenger = &appEnd;
        o.windowManager = &windowManager;
        o.view = &view;
        o.dataFolder = data;
        o.errorLogFolder = dir.filePath(QStringLiteral("cache/mirovat"));
        o.desktopWindow = &desktopWindow;
        o.sessions = &sessions;
        o.cloud = serverConfig();
        app = std::make_unique<Application>(std::move(o));
        return QCoro::waitFor(app->main());
    }
};

// The log lines written while it lives.
class LogCapture final
{
public:
    LogCapture() : _previous(qInstallMessageHandler(&LogCapture::record)) { lines().clear(); }
    ~LogCapture() { qInstallMessageHandler(_previous); }
    static QStringList& lines()
    {
        static QStringList all;
        return all;
    }
    static bool contains(const QString& text)
    {
        return std::any_of(lines().begin(), lines().end(), [&](const QString& l) { return l.contains(text); });
    }

private:
    static void record(QtMsgType, const QMessageLogContext&, const QString& message) { lines().append(message); }
    QtMessageHandler _previous;
};

} // namespace

TEST(StartupCloud, SignInLinkThatStartsTheCalendarCompletesAndStartsTheSync)
{
    ASSERT_TRUE(server().ok()) << server().error().toStdString();
    MemorySecretStore sessions; // this PC's credential store, across both runs
    const QString email = freshEmail("coldstart");
    {
        // The run that asked for the link has ended before the link is opened.
        CloudClient asking(serverConfig(), &sessions);
        QCoro::waitFor(asking.sendEmailCode(email, QStringLiteral("mirovat://auth/callback")));
    }
    const QString link = openMailedLink(email);
    ASSERT_TRUE(link.startsWith(QStringLiteral("mirovat://auth/callback?code="))) << link.toStdString();

    LogCapture log;
    CloudStart run;
    ASSERT_TRUE(run.start({QStringLiteral("--flag"), link}, sessions));
    EXPECT_EQ(pendingLink(), std::nullopt); // taken by the cloud client, nothing for the home
    ASSERT_TRUE(waitUntil([&] { return run.app->cloud()->session().has_value(); }));
    EXPECT_EQ(run.app->cloud()->session()->user.email, email);
    EXPECT_TRUE(sessions.values.contains(serverConfig().sessionKey()));
    EXPECT_FALSE(sessions.values.contains(serverConfig().verifierKey()));
    ASSERT_TRUE(waitUntil([&] { return run.app->services()->sync() != nullptr; }));
    SyncEngine* sync = run.app->services()->sync();
    ASSERT_TRUE(waitUntil([&] { return !sync->running() && sync->state() == SyncState::idle; }));
    EXPECT_FALSE(LogCapture::contains(run.app->cloud()->session()->accessToken));
    EXPECT_FALSE(LogCapture::contains(run.app->cloud()->session()->refreshToken));
    QCoro::waitFor(run.app->services()->signOut());
}

TEST(StartupCloud, SignInLinkThisPcNeverAskedForIsRefusedAndTheCalendarStartsSignedOut)
{
    ASSERT_TRUE(server().ok()) << server().error().toStdString();
    const QString email = freshEmail("stranger");
    // Asked for elsewhere: this PC's store holds no verifier for it.
    CloudClient elsewhere(serverConfig(), nullptr);
    QCoro::waitFor(elsewhere.sendEmailCode(email, QStringLiteral("mirovat://auth/callback")));
    const QString link = openMailedLink(email);
    ASSERT_FALSE(link.isEmpty());

    LogCapture log;
    MemorySecretStore sessions;
    CloudStart run;
    ASSERT_TRUE(run.start({link}, sessions));
    EXPECT_EQ(qobject_cast<StartupErrorScreen*>(run.app->screen()), nullptr);
    ASSERT_TRUE(waitUntil([&] { return LogCapture::contains(QStringLiteral("sign-in link: ")); }));
    EXPECT_TRUE(LogCapture::contains(QStringLiteral("ask for a new link"))) << LogCapture::lines().join('\n').toStdString();
    EXPECT_FALSE(run.app->cloud()->session());
    EXPECT_EQ(run.app->services()->sync(), nullptr);
    // The store also holds the LAN teams' keys now: no session and no verifier is what counts.
    EXPECT_FALSE(sessions.values.contains(serverConfig().sessionKey()));
    EXPECT_FALSE(sessions.values.contains(serverConfig().verifierKey()));
}
