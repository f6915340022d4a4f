// The body of a /join request, from anyone on the network. It must not crash, never answer without
// the right code's proof, and wrong tries from one sender must never withdraw the code.

#include "app/sync/lan/lan_teams.h"

#include <QCoreApplication>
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
    const UtcInstant now = UtcInstant::fromMSecs(1'780'000'000'000);
    LanTeams teams(dir.path(), {}, [now] { return now; });
    TeamCalendar& t = teams.createTeam(QStringLiteral("가족"));
    if (!teams.invite(t))
        std::abort();
    const QByteArray body(reinterpret_cast<const char*>(data), qsizetype(size));
    for (int i = 0; i < 12; ++i) {
        const LanHttpResponse r = teams._serve({.method = "POST", .path = "/join", .headers = {}, .body = body,
                                               .peer = QHostAddress(QStringLiteral("127.0.0.3"))});
        if (r.status == 200 || (r.status != 400 && r.status != 404) || !teams.activeInvite(t))
            std::abort();
    }
    return 0;
}
