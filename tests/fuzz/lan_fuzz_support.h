#pragma once
// One started team service per fuzz process, on loopback only, its timers never run.

#include "app/sync/lan/lan_teams.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <unistd.h>

namespace tivomer {

inline LanTeams& fuzzTeams(std::function<UtcInstant()> clock = {})
{
    static int argc = 1;
    static char name[] = "fuzz";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    static QTemporaryDir dir;
    static LanTeams* teams = [&clock] {
        LanSettings s;
        s.broadcastAddress = QStringLiteral("127.255.255.255");
        s.bindAddress = QStringLiteral("127.0.0.1");
        s.udpPort = 20000 + int(getpid() % 40000);
        s.announceMillis = 86'400'000;
        auto* made = new LanTeams(dir.path(), s, std::move(clock));
        made->start();
        return made;
    }();
    return *teams;
}

} // namespace tivomer
