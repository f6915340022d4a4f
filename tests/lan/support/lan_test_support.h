#pragma once
// Loopback settings for team tests: broadcasts to 127.255.255.255 only, servers on 127.0.0.1, a
// UDP port of the test's own so that tests running side by side do not hear each other.

#include "app/sync/lan/lan_settings.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QHostAddress>
#include <QRandomGenerator>
#include <QTimer>
#include <QUdpSocket>
#include <QEventLoop>
#include <functional>

namespace tivomer {

inline int freeUdpPort()
{
    // A random port in the dynamic range that nobody holds right now.
    for (int i = 0; i < 100; ++i) {
        const int port = 20000 + int(QRandomGenerator::global()->bounded(40000));
        QUdpSocket probe;
        if (probe.bind(QHostAddress(QStringLiteral("127.255.255.255")), quint16(port)))
            return port;
    }
    return 47999;
}

inline LanSettings loopbackSettings(int udpPort)
{
    LanSettings s;
    s.broadcastAddress = QStringLiteral("127.255.255.255");
    s.bindAddress = QStringLiteral("127.0.0.1");
    s.udpPort = udpPort;
    s.announceMillis = 200;
    s.joinPassGapMillis = 100;
    return s;
}

// Runs the event loop until the condition holds or the deadline passes.
inline bool waitFor(const std::function<bool()>& condition, int millis = 20000)
{
    QDeadlineTimer deadline(millis);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QEventLoop loop;
        QTimer::singleShot(10, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

} // namespace tivomer
