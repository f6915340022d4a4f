// The body of a /sync request. Unsigned bodies come from anyone on the network and must never
// change a team; signed ones come from a member and carry rows of any shape, which must merge
// without crashing into a team whose rows, fed to another copy, give that copy the same digest.

#include "app/sync/lan/lan_crypto.h"
#include "lan_fuzz_support.h"

#include <QJsonDocument>
#include <cstdint>
#include <cstdlib>

using namespace tivomer;

namespace {

const UtcInstant kNow = UtcInstant::fromMSecs(1'780'000'000'000);

QByteArray compact(const QJsonObject& o)
{
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    LanTeams& teams = fuzzTeams([] { return kNow; });
    if (size == 0)
        return 0;
    // A team of its own for every input, left again at the end.
    TeamCalendar& t = teams.createTeam(QStringLiteral("가족"));
    struct Leave
    {
        LanTeams& teams;
        QString id;
        ~Leave()
        {
            if (TeamCalendar* left = teams.team(id))
                teams.leave(*left);
        }
    } leave{teams, t.id};
    const QString teamId = t.id;
    const QByteArray input(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
    LanHttpRequest request{.method = "POST",
                           .path = "/sync",
                           .headers = {},
                           .body = input,
                           .peer = QHostAddress(QStringLiteral("127.0.0.1"))};
    const QString before = t.digest();
    if (data[0] % 2 == 0) {
        const LanHttpResponse r = teams._serve(request);
        if (r.status == 200 || t.digest() != before)
            std::abort();
        return 0;
    }
    // Signed by a member an admin enrolled: the input is the sealed part, "TEAM" standing for the
    // team's id.
    static const lan_crypto::SigningKeyPair member = lan_crypto::generateSigning();
    const QString memberId = QStringLiteral("1111222233334444");
    teams._enroll(t, memberId, member.publicKey);
    const QByteArray rowsText = QByteArray(input).replace("TEAM", teamId.toUtf8());
    const QByteArray key = QByteArray::fromHex(t.key.toLatin1());
    const QByteArray authKey = lan_crypto::hkdf(key, "mirovat lan v1", "sync auth\n" + teamId.toUtf8());
    const QByteArray rowsKey = lan_crypto::hkdf(key, "mirovat lan v1", "sync rows\n" + teamId.toUtf8());
    const QByteArray nonce = lan_crypto::randomBytes(16).toHex();
    const QByteArray sealed =
        lan_crypto::seal(rowsKey, rowsText, "sync request\n" + teamId.toUtf8() + '\n' + nonce);
    request.body = compact({{QStringLiteral("team"), teamId},
                            {QStringLiteral("to"), teams.me()},
                            {QStringLiteral("pc"), memberId},
                            {QStringLiteral("data"), QString::fromLatin1(sealed.toBase64())}});
    const QByteArray time = QByteArray::number(kNow.msecs());
    request.headers.insert("x-mirovat-time", time);
    request.headers.insert("x-mirovat-nonce", nonce);
    const QByteArray text = "POST\n/sync\n" + time + '\n' + nonce + '\n' + request.body;
    request.headers.insert("x-mirovat-auth", lan_crypto::hmacSha256(authKey, text).toHex());
    request.headers.insert("x-mirovat-sig", lan_crypto::sign(member.secretKey, text).toBase64());
    (void)teams._serve(request);
    TeamCalendar* after = teams.team(teamId);
    if (!after)
        return 0; // the rows removed this PC from the team
    TeamCalendar copy(0, after->id, after->key, after->name, after->owner);
    for (const QJsonValue v : after->rows())
        (void)copy.apply(v.toObject());
    if (copy.digest() != after->digest())
        std::abort();
    return 0;
}
