#pragma once

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

namespace tivomer::testing {

// A real Secret Service for the test process: gnome-keyring-daemon with an unlocked keyring of
// its own in a temporary home, on the session bus the process runs under (the test is started by
// dbus-run-session with tests/support/session_bus.conf, see SESSION_BUS in tests/CMakeLists.txt).
// Stopped when the object goes. Needs no display and works as root.
class SecretService final
{
public:
    SecretService();
    ~SecretService();

    bool isRunning() const { return _error.isEmpty(); }
    // Why it is not running.
    QString error() const { return _error; }

    // The process-wide one, started on first use and kept until the program ends (the client
    // libraries keep their connection to it).
    static SecretService& shared();

private:
    QTemporaryDir _home;
    QProcess _daemon;
    QString _error;
};

// Whether the process has a session bus at all (it does under dbus-run-session).
bool hasSessionBus();

} // namespace tivomer::testing
