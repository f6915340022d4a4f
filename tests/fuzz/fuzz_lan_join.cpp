// The body of a /join or /join/confirm message, from anyone on the network. It must not crash,
// never hand out anything but the admin's shares without the code, and withdraw the code once
// the misses reach their bound, never earlier.

#include "lan_fuzz_support.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <cstdint>
#include <cstdlib>

using namespace tivomer;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    LanTeams& teams = fuzzTeams([] { return UtcInstant::fromMSecs(1'780'000'000'000); });
    static TeamCalendar& t = teams.createTeam(QStringLiteral("가족"));
    // A new code each time also clears the misses of the last input.
    if (!teams.invite(t))
        std::abort();
    QByteArray body(reinterpret_cast<const char*>(data), qsizetype(size));
    // Seeds name the admin as "ME"; put this PC's id there so that they reach the shares.
    body.replace("\"ME\"", '"' + teams.me().toLatin1() + '"');
    int misses = 0;
    for (int i = 0; i < 12; ++i) {
        for (const QByteArray& path : {QByteArray("/join"), QByteArray("/join/confirm")}) {
            const bool open = teams.activeInvite(t).has_value();
            const LanHttpResponse r = teams._serve({.method = "POST",
                                                    .path = path,
                                                    .headers = {},
                                                    .body = body,
                                                    .peer = QHostAddress(QStringLiteral("127.0.0.3"))});
            if (r.status != 200 && r.status != 400 && r.status != 404)
                std::abort();
            if (r.status == 200) {
                const QJsonObject answer = QJsonDocument::fromJson(r.body).object();
                if (path != "/join" || !open || answer.keys() != QStringList{QStringLiteral("yb")})
                    std::abort();
            }
            if (path == "/join/confirm" && r.status == 404 && open)
                ++misses;
            // Only refused confirmations can count; fewer than the bound never withdraw the code.
            if (!teams.activeInvite(t) && misses < teams.settings().maxMissesPerCode)
                std::abort();
        }
    }
    return 0;
}
