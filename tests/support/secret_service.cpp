#include "secret_service.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDeadlineTimer>
#include <QDir>
#include <QThread>

namespace tivomer::testing {

namespace {

constexpr auto kServiceName = "org.freedesktop.secrets";

} // namespace

bool hasSessionBus()
{
    return !qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS") && QDBusConnection::sessionBus().isConnected();
}

SecretService::SecretService()
{
    if (!hasSessionBus()) {
        _error = QStringLiteral("no session bus: run the test under dbus-run-session (ctest does)");
        return;
    }
    if (!_home.isValid()) {
        _error = QStringLiteral("no temporary folder");
        return;
    }
    auto* bus = QDBusConnection::sessionBus().interface();
    if (bus->isServiceRegistered(QString::fromLatin1(kServiceName))) {
        _error = QStringLiteral("another Secret Service is on this bus");
        return;
    }
    const QString runtime = _home.filePath(QStringLiteral("run"));
    QDir().mkpath(runtime);
    QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), _home.path());
    env.insert(QStringLiteral("XDG_DATA_HOME"), _home.filePath(QStringLiteral("data")));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), _home.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), _home.filePath(QStringLiteral("cache")));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    _daemon.setProcessEnvironment(env);
    _daemon.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // --unlock reads the password of the login keyring from standard input and creates it unlocked.
    _daemon.start(QStringLiteral("gnome-keyring-daemon"),
                  {QStringLiteral("--foreground"), QStringLiteral("--unlock"), QStringLiteral("--components=secrets")});
    if (!_daemon.waitForStarted(10000)) {
        _error = QStringLiteral("gnome-keyring-daemon did not start: ") + _daemon.errorString();
        return;
    }
    _daemon.write("tivomer-test-keyring");
    _daemon.closeWriteChannel();

    // It owns the service name once the keyring is ready to use.
    const QDeadlineTimer deadline(30000);
    while (!bus->isServiceRegistered(QString::fromLatin1(kServiceName))) {
        if (_daemon.state() != QProcess::Running) {
            _error = QStringLiteral("gnome-keyring-daemon ended");
            return;
        }
        if (deadline.hasExpired()) {
            _error = QStringLiteral("gnome-keyring-daemon took the service name too late");
            return;
        }
        _daemon.waitForReadyRead(50);
    }
}

SecretService::~SecretService()
{
    if (_daemon.state() != QProcess::NotRunning) {
        _daemon.terminate();
        if (!_daemon.waitForFinished(5000)) {
            _daemon.kill();
            _daemon.waitForFinished(5000);
        }
    }
}

SecretService& SecretService::shared()
{
    static SecretService service;
    return service;
}

} // namespace tivomer::testing
