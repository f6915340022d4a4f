#include "host/linux/way_out.h"

#include "host/linux/host_window.h"

#include <QGuiApplication>
#include <QSessionManager>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tivomer {

namespace {

// The handler only writes a byte; the event loop does the rest.
int signalPipe[2] = {-1, -1};

void onSignal(int)
{
    const int saved = errno;
    const char byte = 1;
    (void)!::write(signalPipe[1], &byte, 1);
    errno = saved;
}

constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

} // namespace

WayOut::WayOut(HostWindow& window, QObject* parent) : QObject(parent)
{
    connect(&window, &HostWindow::closeRequested, this, &WayOut::leave);
    // The session may still be cancelled: save, and stay until the session manager ends the run.
    connect(qGuiApp, &QGuiApplication::commitDataRequest, this, [this](QSessionManager&) {
        if (_closeOpen && !_leaving)
            _closeOpen();
    });

    if (signalPipe[0] < 0 &&
        ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, signalPipe) != 0) {
        qWarning("mirovat_sync: no way to hear SIGTERM");
        return;
    }
    _signals = std::make_unique<QSocketNotifier>(signalPipe[0], QSocketNotifier::Read);
    connect(_signals.get(), &QSocketNotifier::activated, this, &WayOut::_onSignal);
    struct sigaction action
    {
    };
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int s : kSignals)
        ::sigaction(s, &action, nullptr);
}

WayOut::~WayOut()
{
    struct sigaction action
    {
    };
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    for (int s : kSignals)
        ::sigaction(s, &action, nullptr);
}

void WayOut::_onSignal()
{
    char bytes[16];
    while (::read(signalPipe[0], bytes, sizeof bytes) > 0) {
    }
    leave();
}

void WayOut::leave()
{
    if (_leaving)
        return;
    _leaving = true;
    if (_closeOpen)
        _closeOpen();
    // Queued behind what the closes posted (the awaits of the dialogs they ended). Not quit():
    // that asks every window to close again, and the main window's close lands here.
    QMetaObject::invokeMethod(
        qApp, [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
}

} // namespace tivomer
