// brimlote, the desktop memo program beside the calendar.
#include "app/platform/error_boundary.h"
#include "app/platform/secure_secret_store.h"
#include "memo/calendar_bridge.h"
#include "memo/cloud.h"
#include "memo/command_channel.h"
#include "memo/commands.h"
#include "memo/memo_host.h"
#include "memo/memo_log.h"
#include "memo/store.h"
#include "memo/url_scheme.h"
#include "memo/ui/calendar_drop.h"
#include "memo/ui/desktop_layer.h"
#include "memo/ui/drawing.h"
#include "memo/ui/note_popups.h"
#include "memo/ui/note_window.h"
#include "memo/ui/popups/trash.h"
#include "memo/ui/sign_in_window.h"
#include "memo/ui/theme.h"

#include <QApplication>
#include <QSocketNotifier>

#include <algorithm>
#include <atomic>
#include <cstdlib>

#ifndef Q_OS_WIN
#include <csignal>
#include <sys/socket.h>
#include <unistd.h>
#endif

using namespace brimlote;

#ifndef Q_OS_WIN
namespace {

// The signal handler writes to end 1 and the event loop watches end 0.
int signalPipe[2] = {-1, -1};

// A signal may interrupt any code, so nothing but write(), which is allowed in a handler, is
// called here; the real work waits for the event loop.
void onSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(signalPipe[1], &byte, 1);
}

} // namespace
#endif

// The order of the locals matters: they are destroyed in reverse, so the host goes before the
// cloud, the views, the bridge and the store it points to.
int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Brimlote"));
    QApplication::setOrganizationName(QStringLiteral("com.mirovat"));
    // Closing a window does not end the program by itself; the lastClosed hook and the signal
    // notifier call exit.
    QApplication::setQuitOnLastWindowClosed(false);

    const QString command = commandFromArgs(app.arguments().mid(1));

    std::unique_ptr<CommandChannel> channel = makeCommandChannel();
    // Decided before the store is opened, so a second start does not touch the database. It passes
    // its command on, "new" if it has none, and its exit code tells whether that worked.
    if (channel->isSecondInstance())
        return channel->forward(command.isEmpty() ? QStringLiteral("new") : command) ? 0 : 1;

    tivomer::Result<std::unique_ptr<Store>> opened = Store::open(Store::dataDir());
    if (!opened)
        return 1;
    Store& store = **opened;
    setLogFolder(store.folder());

#ifndef Q_OS_WIN
    // SIGTERM and SIGINT end the program the ordinary way, through the shutdown below.
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, signalPipe) == 0) {
        auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, &app);
        QObject::connect(notifier, &QSocketNotifier::activated, &app, [] {
            // exit, not quit: quit asks every window to close, and a memo window never does.
            (void)tivomer::guarded({}, QStringLiteral("memo signal"), [] { QCoreApplication::exit(0); });
        });
        // Installed after the socket pair and the notifier exist, so the handler has a valid
        // descriptor. If the pair cannot be made, the signals keep their default effect.
        std::signal(SIGTERM, onSignal);
        std::signal(SIGINT, onSignal);
    }
#endif

    loadFonts(QCoreApplication::applicationDirPath());
    (void)uiScale();
    // The first windows already take the calendar's theme.
    ThemeFollower themes(ThemeFollower::defaultPath());
    themes.check();
    CalendarBridge bridge(store, mirovatPath());
    std::unique_ptr<DesktopLayer> layer = makeDesktopLayer();
    // Filled in once the host exists; the windows reach commands and the cloud through them.
    NoteHooks noteHooks;
    noteHooks.handOver = watchedHandOver(bridge, openCalendarLink);
    noteHooks.trashSince = [&store] { return trashSince(store, UtcInstant::now()); };
    noteHooks.lastClosed = [] {
        // Queued, so the exit runs from the event loop after the code that called the hook has
        // returned.
        QMetaObject::invokeMethod(
            qApp, [] { (void)tivomer::guarded({}, QStringLiteral("memo end"), [] { QCoreApplication::exit(0); }); },
            Qt::QueuedConnection);
    };
    NoteWindows views(store, *layer, noteHooks);

    // The cloud is given a reference to the vault, so the vault is declared first and outlives it.
    // Both stay null without a cloud configuration, and the program then works with the local
    // store alone.
    std::unique_ptr<SessionVault> vault;
    std::unique_ptr<Cloud> cloud;
    // Read by the cloud runner's thread; cleared before the host goes.
    std::atomic<MemoHost*> hostPtr{nullptr};
    if (const std::optional<CloudConfig> config = cloudConfig(store.folder(), projectFolders())) {
        vault = makeSecretStoreVault(std::shared_ptr<tivomer::SecureSecretStore>(tivomer::makeSecureSecretStore()),
                                     QStringLiteral("brimlote:session"));
        Cloud::Hooks hooks;
        // The cloud is made before the host, so the hooks look the host up when they run and do
        // nothing while the pointer is null.
        hooks.signedOut = [&hostPtr, &views] {
            if (MemoHost* host = hostPtr.load())
                host->runOnUI([] { logf(QStringLiteral("signed out")); });
            // The sign-in button comes back.
            if (MemoHost* host = hostPtr.load())
                host->runOnUI([&views] { views.restyleAll(); });
        };
        hooks.pulled = [&hostPtr](QStringList changed, QStringList created) {
            if (MemoHost* host = hostPtr.load())
                host->runOnUI([host, changed, created] { host->onPulled(changed, created); });
        };
        cloud = std::make_unique<Cloud>(*config, store, *vault, std::move(hooks));
        // While signed out this reports success without sending anything.
        bridge.setCloudPush([c = cloud.get()](const QList<EntryRow>& rows) {
            return c->signedIn() ? c->pushEntries(rows) : tivomer::Result<void>();
        });
    }

    MemoHost host({&store, &views, &bridge, cloud.get()});
    hostPtr = &host;
    host.setPollHook([&themes, &views] {
        if (themes.check())
            views.restyleAll();
    });
    // The views were made before the host and the cloud, so these two hooks are filled in now,
    // before the first window opens.
    views.hooks().run = [&host](const QString& c) { host.commands().run(c); };
    views.hooks().offerSignIn = [c = cloud.get()] { return c && !c->signedIn(); };
    PopupServices popups;
    if (cloud)
        popups.signIn = [c = cloud.get()] { return cloudSignIn(*c); };
    joinPopups(views, std::move(popups));
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &views, [&views] {
        (void)tivomer::guarded({}, QStringLiteral("memo shutdown"), [&views] { views.flushAll(); });
    });
    QObject::connect(channel.get(), &CommandChannel::commandReceived, &host, [&host](const QString& received) {
        (void)tivomer::guarded({}, QStringLiteral("memo command"), [&] {
            logf(QStringLiteral("command %1").arg(received.left(200)));
            host.commands().run(received);
        });
    });
    // Listening starts once the slot is connected, so a received command finds its receiver. A
    // failure is only logged; this instance runs on without taking commands.
    if (!channel->listen())
        logf(QStringLiteral("commands of later starts cannot be taken"));
    registerOnce(store, QCoreApplication::applicationFilePath());

    // A start without a command reopens the memos left open, or makes a new one if there are none.
    // A start with a command runs just that and does not restore the earlier windows.
    QString first = command;
    if (first.isEmpty()) {
        for (const QString& id : store.openWindows())
            views.showNote(id, false);
        if (!views.anyOpen())
            first = QStringLiteral("new");
    }
    host.commands().run(first);
    // A command that left no window open has nothing to wait for, so the program ends before the
    // timers start.
    if (!views.anyOpen()) {
        hostPtr = nullptr;
        return 0;
    }

    host.start();
    QApplication::exec();
    // Comes before host.shutdown(), whose last push and sync can send only what has reached the
    // store.
    views.flushAll();
    // A sign-in answer still on its way must not land in a program that is going.
    SignInWindow::waitForRequests();
    // On false a sync thread still uses the store and the cloud. _Exit skips the destructors, so
    // neither is freed under it.
    const bool clean = host.shutdown();
    if (!clean)
        std::_Exit(0);
    // The pointer is cleared before the wait, so a hook that the cloud fires meanwhile finds no
    // host.
    hostPtr = nullptr;
    if (cloud)
        cloud->waitIdle();
    return 0;
}
