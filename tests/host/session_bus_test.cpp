// Whether the session bus can be had without forking for a launcher that is not there.
#include "host/linux/session_bus.h"

#include <QDBusConnection>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cstdlib>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using namespace tivomer;

namespace {

// A listening socket at the path, as a user bus leaves one.
bool makeSocket(const QString& path)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray name = QFile::encodeName(path);
    if (fd < 0 || std::size_t(name.size()) >= sizeof(address.sun_path))
        return false;
    std::memcpy(address.sun_path, name.constData(), std::size_t(name.size()));
    const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    ::close(fd);
    return bound;
}

bool makeFile(const QString& path, QFile::Permissions permissions)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write("#!/bin/sh\n") > 0 && f.setPermissions(permissions);
}

} // namespace

TEST(SessionBus, IsLookedForWhereLibdbusLooks)
{
    QTemporaryDir root;
    const QString withSocket = root.filePath("run-socket");
    const QString withFile = root.filePath("run-file");
    const QString launcher = root.filePath("bin-launcher");
    const QString notRunnable = root.filePath("bin-plain");
    for (const QString& folder : {withSocket, withFile, launcher, notRunnable})
        ASSERT_TRUE(QDir().mkpath(folder));
    ASSERT_TRUE(makeSocket(withSocket + "/bus"));
    ASSERT_TRUE(makeFile(withFile + "/bus", QFile::ReadOwner | QFile::WriteOwner));
    ASSERT_TRUE(makeFile(launcher + "/dbus-launch", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    ASSERT_TRUE(makeFile(notRunnable + "/dbus-launch", QFile::ReadOwner | QFile::WriteOwner));

    struct Case
    {
        const char* what;
        QByteArray address;
        QString runtime;
        QStringList launchers;
        bool expected;
    };
    const Case cases[] = {
        {"an address", "unix:path=/run/user/1/bus", {}, {}, true},
        {"an empty address, which libdbus takes as given", "", {}, {}, true},
        {"the user's bus socket", {}, withSocket, {}, true},
        {"a plain file where the socket would be", {}, withFile, {}, false},
        {"a launcher to run", {}, withFile, {notRunnable, launcher}, true},
        {"a launcher that cannot run", {}, withFile, {notRunnable}, false},
        {"nothing at all", {}, {}, {}, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(sessionBusMayBeHad(c.address, c.runtime, c.launchers), c.expected) << c.what;
}

// Without any bus the early ask is made at once, not on a thread, and leaves no address behind for
// the programs the calendar starts; the toolkit answers later askers with the failed connection.
TEST(SessionBus, WithoutOneTheEarlyAskLeavesTheEnvironmentAsItWas)
{
    if (QFileInfo::exists("/usr/bin/dbus-launch") || QFileInfo::exists("/bin/dbus-launch"))
        GTEST_SKIP() << "this machine can autolaunch a bus";
    QTemporaryDir root;
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    ::setenv("XDG_RUNTIME_DIR", QFile::encodeName(root.path()).constData(), 1);
    ::setenv("PATH", QFile::encodeName(root.path()).constData(), 1);
    ASSERT_FALSE(sessionBusMayBeHad());
    {
        const std::jthread none = askForSessionBusEarly();
        EXPECT_FALSE(none.joinable());
    }
    EXPECT_EQ(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr);
    EXPECT_FALSE(QDBusConnection::sessionBus().isConnected());
}
