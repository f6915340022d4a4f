// An announcement is a datagram anyone on the network can send. Whatever it holds, reading it must
// not crash, and what enters the peer table is only ever a well-formed peer, never more of them
// than the cap.

#include "app/sync/lan/lan_teams.h"

#include <QCoreApplication>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdlib>

using namespace tivomer;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static int argc = 1;
    static char name[] = "fuzz";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    static QTemporaryDir dir;
    static const QRegularExpression pcId(QStringLiteral("^[0-9a-f]{16}$"));
    LanSettings s;
    s.maxPeers = 4;
    LanTeams teams(dir.path(), s);
    (void)teams.createTeam(QStringLiteral("가족"));
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    teams._onDatagram(bytes, QHostAddress(QStringLiteral("127.0.0.1")));
    // The same datagram split in two: a second sender, a second chance to be in the table.
    teams._onDatagram(bytes.mid(qsizetype(size / 2)), QHostAddress(QStringLiteral("127.0.0.2")));
    if (teams.peers().size() > s.maxPeers)
        std::abort();
    for (const LanPeer& p : teams.peers())
        if (!pcId.match(p.id).hasMatch() || p.port == 0 || p.address.isNull())
            std::abort();
    return 0;
}
