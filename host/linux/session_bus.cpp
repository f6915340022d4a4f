#include "host/linux/session_bus.h"

#include <QDBusConnection>
#include <QDir>
#include <QFileInfo>

#include <cstdlib>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace tivomer {

namespace {

bool isOwnSocket(const QString& path)
{
    struct stat s = {};
    return ::stat(QFile::encodeName(path).constData(), &s) == 0 && S_ISSOCK(s.st_mode) &&
           s.st_uid == ::getuid();
}

} // namespace

bool sessionBusMayBeHad(const QByteArray& address, const QString& runtimeFolder,
                        const QStringList& launcherFolders)
{
    if (!address.isNull())
        return true;
    if (!runtimeFolder.isEmpty() && isOwnSocket(QDir(runtimeFolder).filePath(QStringLiteral("bus"))))
        return true;
    for (const QString& folder : launcherFolders) {
        const QFileInfo launcher(QDir(folder).filePath(QStringLiteral("dbus-launch")));
        if (!folder.isEmpty() && launcher.isFile() && launcher.isExecutable())
            return true;
    }
    return false;
}

bool sessionBusMayBeHad()
{
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    QStringList folders = {QStringLiteral("/usr/bin"), QStringLiteral("/bin")};
    folders += qEnvironmentVariable("PATH").split(u':', Qt::SkipEmptyParts);
    return sessionBusMayBeHad(address ? QByteArray(address) : QByteArray(),
                              qEnvironmentVariable("XDG_RUNTIME_DIR"), folders);
}

std::jthread askForSessionBusEarly()
{
    if (sessionBusMayBeHad())
        return std::jthread([] { (void)QDBusConnection::sessionBus(); });
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
    (void)QDBusConnection::sessionBus();
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    return {};
}

} // namespace tivomer
