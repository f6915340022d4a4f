// Notifications over org.freedesktop.Notifications, against a server of the test's own on a
// private session bus: what reaches it, escaped where the server reads markup, and a reminder of
// the background services end to end.
#include "app/data/entry_repository.h"
#include "app/data/sqlite_local_store.h"
#include "app/i18n/app_lang.h"
#include "app/platform/linux/dbus_notifier.h"
#include "app/platform/linux/xdg_auto_start.h"
#include "app/platform/preference_store.h"
#include "app/services/desktop_services.h"
#include "app/sync/sync_clock.h"
#include "common/uuid.h"
#include "tests/support/qt_printers.h"
#include "tests/support/wait_until.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace tivomer;
using tivomer::testing::waitUntil;

namespace {

struct Received
{
    QString app;
    uint replaces = 0;
    QString icon;
    QString summary;
    QString body;
    QStringList actions;
    QVariantMap hints;
    int timeout = 0;
};

// A notification server with the capabilities it is given.
class FakeNotifications final : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    QStringList capabilities;
    QList<Received> received;

public slots:
    QStringList GetCapabilities() { return capabilities; }
    uint Notify(const QString& app, uint replaces, const QString& icon, const QString& summary, const QString& body,
                const QStringList& actions, const QVariantMap& hints, int timeout)
    {
        received.append({app, replaces, icon, summary, body, actions, hints, timeout});
        return uint(received.size());
    }
    void CloseNotification(uint) {}
};

// The server on a connection of its own, so every call really crosses the bus.
class ServerOnBus
{
public:
    explicit ServerOnBus(QStringList capabilities, const QString& name = QStringLiteral("fake-notifications"))
        : _bus(QDBusConnection::connectToBus(QDBusConnection::SessionBus, name)), _name(name)
    {
        server.capabilities = std::move(capabilities);
        EXPECT_TRUE(_bus.isConnected());
        EXPECT_TRUE(_bus.registerObject(QString::fromLatin1(DbusNotifier::path), &server, QDBusConnection::ExportAllSlots));
        EXPECT_TRUE(_bus.registerService(QString::fromLatin1(DbusNotifier::service)));
    }
    ~ServerOnBus()
    {
        _bus.unregisterService(QString::fromLatin1(DbusNotifier::service));
        _bus.unregisterObject(QString::fromLatin1(DbusNotifier::path));
        QDBusConnection::disconnectFromBus(_name);
    }
    FakeNotifications server;

private:
    QDBusConnection _bus;
    QString _name;
};

} // namespace

TEST(DbusNotifier, OtherPeoplesTextsReachTheServerAsPlainText)
{
    // A team member's name with markup in it, in the title and in the body.
    const QString title = QStringLiteral("<b>박</b> & co · 디자인팀");
    const QString body = QStringLiteral("<i>김</i>님이 \"회의\"를 <a href=\"x\">옮겼어요</a> & 끝");
    struct Case
    {
        QStringList capabilities;
        QString body;
    };
    const Case cases[] = {
        // The body is markup here: it goes escaped, so the server shows the characters.
        {{"body", "body-markup", "actions"},
         "&lt;i&gt;김&lt;/i&gt;님이 &quot;회의&quot;를 &lt;a href=&quot;x&quot;&gt;옮겼어요&lt;/a&gt; &amp; 끝"},
        // A server without markup shows the body as it comes.
        {{"body"}, body},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(qPrintable(c.capabilities.join(u',')));
        ServerOnBus bus(c.capabilities);
        DbusNotifier notifier;
        ASSERT_TRUE(notifier.setUp(QStringLiteral("티보메르")));
        notifier.show({.id = newUuid(), .title = title, .body = body});
        notifier.show({.id = newUuid(), .title = QStringLiteral("조용히"), .body = QStringLiteral("둘째"), .silent = true});
        ASSERT_TRUE(waitUntil([&] { return bus.server.received.size() == 2; }));
        const Received& first = bus.server.received[0];
        EXPECT_EQ(first.app, QStringLiteral("티보메르"));
        EXPECT_EQ(first.replaces, 0u);
        EXPECT_EQ(first.icon, QString());
        // The summary is plain text by the protocol: sent as written.
        EXPECT_EQ(first.summary, title);
        EXPECT_EQ(first.body, c.body);
        EXPECT_TRUE(first.actions.isEmpty());
        EXPECT_FALSE(first.hints.contains(QStringLiteral("suppress-sound"))) << "not silent";
        EXPECT_EQ(first.timeout, -1);
        EXPECT_EQ(bus.server.received[1].hints.value(QStringLiteral("suppress-sound")), QVariant(true));
    }
}

TEST(DbusNotifier, WithoutAServerNothingFailsAndALaterServerIsFound)
{
    ASSERT_FALSE(QDBusConnection::sessionBus().interface()->isServiceRegistered(QString::fromLatin1(DbusNotifier::service)));
    DbusNotifier notifier;
    ASSERT_TRUE(notifier.setUp(QStringLiteral("티보메르")));
    notifier.show({.id = newUuid(), .title = QStringLiteral("아무도 없어요"), .body = QStringLiteral("-")});
    // The question for the server's capabilities comes back with an error; then a server starts.
    ServerOnBus bus({QStringLiteral("body-markup")}, QStringLiteral("late-server"));
    // A while may pass before the failed question has come back; each try is a new notification.
    ASSERT_TRUE(waitUntil([&] {
        notifier.show({.id = newUuid(), .title = QStringLiteral("이제 있어요"), .body = QStringLiteral("a < b")});
        return waitUntil([&] { return !bus.server.received.isEmpty(); }, 200);
    }));
    EXPECT_EQ(bus.server.received[0].summary, QStringLiteral("이제 있어요"));
    EXPECT_EQ(bus.server.received[0].body, QStringLiteral("a &lt; b"));
}

TEST(DbusNotifier, AReminderOfTheBackgroundServicesReachesTheServer)
{
    ScopedAppLangForTesting lang{AppLang::ko};
    QTemporaryDir dir;
    ServerOnBus bus({QStringLiteral("body"), QStringLiteral("body-markup")}, QStringLiteral("reminder-server"));
    const QDate day(2026, 6, 10);
    ManualClock clock(QDateTime(day, QTime(9, 19, 45)).toMSecsSinceEpoch());
    PreferenceStore prefs(dir.filePath(QStringLiteral("preferences.json")));
    std::unique_ptr<SqliteLocalStore> local =
        SqliteLocalStore::open(dir.filePath(QStringLiteral("mirovat.db")));
    SqliteLocalStore& store = *local;
    EntryRepository repository(std::move(local));
    // A title someone else wrote, markup and all.
    store.put(Entry({.id = newUuid(),
                     .day = day,
                     .title = QStringLiteral("<b>팀</b> 회의 & 점심"),
                     .startMinute = 9 * 60 + 30,
                     .modifiedAt = UtcInstant::now()}),
              false);
    DesktopServicesOptions o;
    o.clock = &clock;
    o.preferences = &prefs;
    o.autoStart = std::make_unique<XdgAutoStart>(dir.filePath(QStringLiteral("prog/mirovat_sync")), dir.filePath(QStringLiteral("autostart")));
    o.memo = makeMemoLauncher(dir.filePath(QStringLiteral("prog")));
    o.backupBase = dir.filePath(QStringLiteral("documents"));
    DesktopServices services(std::move(o)); // the platform's notifier: D-Bus on this session bus
    services.start(repository, store);
    clock.advance(DesktopServices::tickMs);
    ASSERT_TRUE(waitUntil([&] { return bus.server.received.size() == 1; }));
    EXPECT_EQ(bus.server.received[0].app, QStringLiteral("티보메르"));
    EXPECT_EQ(bus.server.received[0].summary, QStringLiteral("09:30 <b>팀</b> 회의 & 점심"));
    EXPECT_EQ(bus.server.received[0].body, QStringLiteral("10분 뒤에 시작해요."));
    EXPECT_TRUE(waitUntil([&] { return !services.backupRunning(); }));
}

#include "dbus_notifier_test.moc"
