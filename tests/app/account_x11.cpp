// Two PCs signing in to one account through the account dialog, under a real X server with
// openbox and against the local cloud server over PostgreSQL: the header's account button opens
// the dialog, the address and the mailed code are typed, the PC is signed in; an entry written on
// one PC appears on the other; signing out on one stops its sync and keeps its store. The program
// plays two parts: the test, which starts the servers, and the PCs, run on that display.
#include "app/app_services.h"
#include "app/data/entry_repository.h"
#include "app/platform/desktop_window.h"
#include "app/platform/preference_store.h"
#include "app/startup.h"
#include "app/sync/lan/lan_settings.h"
#include "app/sync/sync_engine.h"
#include "app/ui/account/account_dialog.h"
#include "app/ui/home/desktop_header.h"
#include "app/ui/home/desktop_home.h"
#include "channel/binary_messenger.h"
#include "channel/method_channel.h"
#include "cloud_fixture.h"
#include "tests/host/xvfb_server.h"
#include "tests/support/memory_secret_store.h"
#include "tests/support/still_window_manager.h"
#include "tests/support/wait_until.h"

#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QUdpSocket>
#include <QUuid>
#include <gtest/gtest.h>

using namespace tivomer;
using namespace Qt::StringLiterals;
using tivomer::testing::CloudServer;
using tivomer::testing::MemorySecretStore;
using tivomer::testing::StillWindowManager;
using tivomer::testing::waitUntil;
using tivomer::testing::XvfbServer;

namespace {

// Empty in the test itself and "pcs" in the process it starts, so each test case can tell which
// part it is in.
QString role()
{
    return qEnvironmentVariable("TIVOMER_ACCOUNT_ROLE");
}

// The latest code mailed to the address, from the server's mail file.
QString mailedCode(const QString& email)
{
    QFile f(qEnvironmentVariable("TIVOMER_ACCOUNT_MAIL"));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QString code;
    // The file holds one JSON object per line. Every match overwrites code, so the last one wins;
    // an empty or unreadable line gives an empty object and matches no real address.
    for (const QByteArray& line : f.readAll().split('\n')) {
        const QJsonObject o = QJsonDocument::fromJson(line).object();
        if (o.value(u"email"_s).toString() == email)
            code = o.value(u"code"_s).toString();
    }
    return code;
}

// One PC: the calendar started over its own data folder and credential store, its window shown.
struct Pc
{
    QTemporaryDir dir;
    InProcessMessenger hostEnd;
    InProcessMessenger appEnd;
    MethodChannel host{hostEnd, u"mirovat/desktop"_s};
    StillWindowManager windowManager;
    DesktopWindow desktopWindow;
    QWidget view;
    MemorySecretStore secrets;
    // Declared last and so destroyed first, while the messengers, the view, the window manager and
    // the secrets it was given pointers to still exist.
    std::unique_ptr<Application> app;

    bool start(const QPoint& at)
    {
        InProcessMessenger::link(hostEnd, appEnd);
        // Answers every call from the calendar with success, so none waits for a real desktop
        // host.
        host.setMethodCallHandler([](const MethodCall&, MethodResult r) { r.success(); });
        const QString data = dir.filePath(u"data"_s);
        QDir().mkpath(data);
        // Binding to port 0 lets the system choose a free UDP port. The probe is closed again
        // before the calendar starts, so that the port can be bound there.
        QUdpSocket probe;
        probe.bind(QHostAddress::LocalHost, 0);
        const int port = probe.localPort();
        probe.close();
        // The LAN settings are written before the Application exists, so they are in place when it
        // starts; they keep its LAN traffic on the loopback addresses.
        PreferenceStore prefs(QDir(data).filePath(QString::fromLatin1(PreferenceStore::fileName)));
        (void)prefs.setValue(QString::fromLatin1(LanSettings::broadcastKey), u"127.255.255.255"_s);
        (void)prefs.setValue(QString::fromLatin1(LanSettings::bindKey), u"127.0.0.1"_s);
        (void)prefs.setValue(QString::fromLatin1(LanSettings::portKey), port);
        qputenv("MIROVAT_TEAMS_DIR", dir.filePath(u"teams"_s).toUtf8());
        StartupOptions o;
        o.messenger = &appEnd;
        o.windowManager = &windowManager;
        o.view = &view;
        o.dataFolder = data;
        o.errorLogFolder = dir.filePath(u"cache"_s);
        o.desktopWindow = &desktopWindow;
        o.sessions = &secrets;
        o.cloud = CloudConfig{qEnvironmentVariable("TIVOMER_ACCOUNT_BASE"), qEnvironmentVariable("TIVOMER_ACCOUNT_KEY")};
        app = std::make_unique<Application>(std::move(o));
        view.resize(900, 700);
        view.move(at);
        view.show();
        // Runs the event loop until the start-up coroutine has finished and returns its result.
        return QCoro::waitFor(app->main());
    }

    // Null while the application shows another screen than the home.
    DesktopHome* home() const { return qobject_cast<DesktopHome*>(app->screen()); }

    AccountDialog* openAccount()
    {
        DesktopHeader* header = home()->header();
        const auto button = header->control(DesktopHeader::Control::account);
        if (!button)
            return nullptr;
        // The control is an area within the header, not a widget of its own, so the click goes to
        // the header at the centre of that area.
        QTest::mouseClick(header, Qt::LeftButton, {}, button->rect.center().toPoint());
        AccountDialog* dialog = nullptr;
        // The dialog may appear only after some turns of the event loop, so the condition fetches
        // it anew each time and keeps the last result.
        waitUntil([&] { return (dialog = qobject_cast<AccountDialog*>(home()->accountDialog())) != nullptr; });
        // Keystrokes and clicks should reach a window that is really on the display, so this also
        // waits until it is exposed.
        if (dialog)
            waitUntil([&] { return dialog->isVisible() && QTest::qWaitForWindowExposed(dialog, 100); });
        return dialog;
    }

    // As a person does it: the other ways, the address, the code from the mail.
    void signIn(const QString& email)
    {
        AccountDialog* d = openAccount();
        ASSERT_NE(d, nullptr) << "the account button opens the dialog";
        // The dialog may be deleted once the sign-in succeeds. The guarded pointer turns null
        // then, so the last wait can check it where d would dangle.
        QPointer<AccountDialog> dialog(d);
        QTest::mouseClick(d->findChild<QPushButton*>(u"account-others"_s), Qt::LeftButton);
        ASSERT_EQ(d->view(), AccountDialog::View::others);
        d->activateWindow();
        d->emailField()->setFocus();
        QTest::keyClicks(d->emailField(), email);
        QTest::keyClick(d->emailField(), Qt::Key_Return);
        // Ends on an error as well, so a refused address fails at the next check with its reason
        // instead of after 30 seconds.
        ASSERT_TRUE(waitUntil([&] { return d->codeSentTo().has_value() || d->error(); }, 30000));
        ASSERT_EQ(d->error(), std::nullopt);
        QString code;
        // The code can reach the mail file later than the dialog reports it as sent, so the file
        // is read until a code for this address turns up.
        ASSERT_TRUE(waitUntil([&] { return !(code = mailedCode(email)).isEmpty(); }));
        ASSERT_TRUE(waitUntil([&] { return d->codeField()->isVisible(); }));
        QTest::keyClicks(d->codeField(), code);
        QTest::mouseClick(d->findChild<QPushButton*>(u"account-verify"_s), Qt::LeftButton);
        // Either a deleted or a hidden dialog counts as success; if it stays open, its error text
        // becomes the failure message.
        ASSERT_TRUE(waitUntil([&] { return dialog.isNull() || !dialog->isVisible(); }, 30000))
            << (dialog ? dialog->error().value_or(QString()).toStdString() : std::string());
        // The closed dialog does not yet mean that syncing has begun, so the engine is awaited
        // separately.
        ASSERT_TRUE(waitUntil([&] { return app->services()->sync() != nullptr; }, 30000));
        EXPECT_EQ(home()->header()->control(DesktopHeader::Control::account)->tooltip, email)
            << "the button shows the account";
    }

    bool has(const QDate& day, const QString& title) const
    {
        for (const Entry& e : app->services()->repository().entriesOn(day))
            if (e.title() == title)
                return true;
        return false;
    }
};

TEST(AccountX11Part, TwoPcs)
{
    // Without the role there is neither a display nor a server set up for this part, so an
    // ordinary run skips it.
    if (role() != u"pcs")
        GTEST_SKIP() << "runs as a part of the X11 test";
    const QString email = qEnvironmentVariable("TIVOMER_ACCOUNT_EMAIL");
    Pc first;
    Pc second;
    ASSERT_TRUE(first.start({0, 0}));
    // The windows are 900 pixels wide, so starting the second at x = 920 leaves them side by side
    // without overlap.
    ASSERT_TRUE(second.start({920, 0}));
    first.signIn(email);
    // An ASSERT inside signIn leaves only that function, so the test must stop itself here.
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    second.signIn(email);
    ASSERT_FALSE(::testing::Test::HasFatalFailure());

    const QDate day = QDate::currentDate();
    first.app->services()->repository().create(day, u"written on the first PC"_s);
    // Covers the whole way from one store through the server to the other, hence the longer limit
    // of 60 seconds.
    ASSERT_TRUE(waitUntil([&] { return second.has(day, u"written on the first PC"_s); }, 60000));

    AccountDialog* d = first.openAccount();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->view(), AccountDialog::View::signedIn);
    QTest::mouseClick(d->findChild<QPushButton*>(u"account-sign-out"_s), Qt::LeftButton);
    // Both are needed: the engine is gone and the open dialog is back at its first way to sign in.
    ASSERT_TRUE(waitUntil([&] { return first.app->services()->sync() == nullptr && d->view() == AccountDialog::View::qr; }, 30000));
    EXPECT_TRUE(first.has(day, u"written on the first PC"_s)) << "the store stays";
    second.app->services()->repository().create(day, u"after the sign-out"_s);
    // Once nothing is left to push, the second PC's entry has left its store, so its absence on
    // the first PC is not just a matter of the upload still waiting.
    ASSERT_TRUE(waitUntil([&] { return second.app->services()->repository().unpushed().isEmpty(); }, 30000));
    EXPECT_FALSE(first.has(day, u"after the sign-out"_s));
    d->reject();
    // Tells the parent process that the test ran to its end; flushed so that the line is not left
    // in a buffer.
    std::printf("PCS DONE\n");
    std::fflush(stdout);
}

TEST(AccountX11, TwoPcsSignInByMailedCodeAndShareEntries)
{
    // The started process carries the role and must not start servers and further processes of its
    // own.
    if (!role().isEmpty())
        GTEST_SKIP();
    XvfbServer x("1920x1080x24", true);
    ASSERT_TRUE(x.isRunning());
    CloudServer cloud;
    ASSERT_TRUE(cloud.ok()) << cloud.error().toStdString();
    QProcess pcs;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(u"DISPLAY"_s, x.display());
    env.insert(u"QT_QPA_PLATFORM"_s, u"xcb"_s);
    env.insert(u"TIVOMER_ACCOUNT_ROLE"_s, u"pcs"_s);
    env.insert(u"TIVOMER_ACCOUNT_BASE"_s, cloud.baseUrl());
    env.insert(u"TIVOMER_ACCOUNT_KEY"_s, cloud.publishableKey());
    env.insert(u"TIVOMER_ACCOUNT_MAIL"_s, cloud.otpFile());
    // Each run gets a fresh address with 12 hex digits, so no account or entries from an earlier
    // run can satisfy the checks.
    env.insert(u"TIVOMER_ACCOUNT_EMAIL"_s,
               u"x11-"_s + QUuid::createUuid().toString(QUuid::Id128).left(12) + u"@example.com"_s);
    pcs.setProcessEnvironment(env);
    pcs.setProcessChannelMode(QProcess::MergedChannels);
    // Starts this same test program again, limited to the PCs' part. A separate process is needed
    // because Qt picks its display and platform when the application object is created.
    pcs.start(QCoreApplication::applicationFilePath(), {u"--gtest_filter=AccountX11Part.TwoPcs"_s});
    ASSERT_TRUE(pcs.waitForStarted());
    // The limit of 240 seconds covers all the waits of a normal run; after it the process is
    // killed, so that its output can still be read and shown.
    const bool ended = waitUntil([&] { return pcs.state() == QProcess::NotRunning; }, 240000);
    if (!ended)
        pcs.kill();
    pcs.waitForFinished();
    const QString out = QString::fromUtf8(pcs.readAll());
    EXPECT_TRUE(ended);
    EXPECT_EQ(pcs.exitCode(), 0) << out.toStdString();
    // A skipped or filtered-out test also exits with 0, so only this line proves that the PCs'
    // part really ran through.
    EXPECT_TRUE(out.contains(u"PCS DONE"_s)) << out.toStdString();
}

} // namespace
