// The body of a /join request, from anyone on the network. It must not crash, never answer without
// the right code's proof, and wrong tries from one sender must never withdraw the code.

#include "lan_fuzz_support.h"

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
    const QByteArray body(reinterpret_cast<const char*>(data), qsizetype(size));
    for (int i = 0; i < 12; ++i) {
        const LanHttpResponse r = teams._serve({.method = "POST", .path = "/join", .headers = {}, .body = body,
                                               .peer = QHostAddress(QStringLiteral("127.0.0.3"))});
        if (r.status == 200 || (r.status != 400 && r.status != 404) || !teams.activeInvite(t))
            std::abort();
    }
    return 0;
}
