#include "app/i18n/app_lang.h"
#include "app/sync/lan/lan_crypto.h"
#include "app/sync/lan/lan_teams.h"
#include "common/uuid.h"
#include "support/lan_test_support.h"
#include "tests/support/memory_secret_store.h"

#include <QFile>
#include <QJsonDocument>
#include <QNetworkDatagram>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QUdpSocket>
#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace tivomer {
namespace {

QByteArray compact(const QJsonObject& o)
{
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

// Sends raw bytes from the source address and collects the answer until the server closes.
QByteArray exchange(quint16 port, const QByteArray& request, const QString& source = u"127.0.0.1"_s)
{
    QTcpSocket socket;
    if (!socket.bind(QHostAddress(source), 0))
        return "no bind";
    QByteArray answer;
    bool closed = false;
    QObject::connect(&socket, &QTcpSocket::readyRead, [&] { answer += socket.readAll(); });
    QObject::connect(&socket, &QTcpSocket::disconnected, [&] { closed = true; });
    QObject::connect(&socket, &QTcpSocket::errorOccurred, [&] { closed = true; });
    socket.connectToHost(QHostAddress::LocalHost, port);
    socket.write(request);
    waitFor([&] { return closed; }, 10000);
    answer += socket.readAll();
    return answer;
}

int statusOf(const QByteArray& answer)
{
    return answer.split(' ').value(1).toInt();
}

QByteArray post(const QByteArray& path, const QByteArray& body, const QByteArray& headers = {},
                const QByteArray& method = "POST")
{
    return method + ' ' + path + " HTTP/1.1\r\nHost: x\r\n" + headers +
           "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

// A /sync request as a member's PC writes it, for the given key.
struct SignedSync
{
    QByteArray request;
    QByteArray nonce;
};

// A /sync request as a member's PC writes it: the team key's MAC and the PC's own signature.
SignedSync signedSync(const QString& teamId, const QString& key, const QString& from, const QString& to,
                      const QJsonArray& rows, qint64 timeMs, const QByteArray& signingSecret,
                      QJsonObject body = {})
{
    const QByteArray k = QByteArray::fromHex(key.toLatin1());
    const QByteArray authKey = lan_crypto::hkdf(k, "mirovat lan v1", "sync auth\n" + teamId.toUtf8());
    const QByteArray rowsKey = lan_crypto::hkdf(k, "mirovat lan v1", "sync rows\n" + teamId.toUtf8());
    const QByteArray nonce = lan_crypto::randomBytes(16).toHex();
    const QByteArray sealed = lan_crypto::seal(rowsKey, compact({{"entries"_L1, rows}}),
                                               "sync request\n" + teamId.toUtf8() + '\n' + nonce);
    const QJsonObject defaults{{"team"_L1, teamId},
                               {"to"_L1, to},
                               {"pc"_L1, from},
                               {"data"_L1, QString::fromLatin1(sealed.toBase64())}};
    for (auto it = defaults.begin(); it != defaults.end(); ++it)
        if (!body.contains(it.key()))
            body.insert(it.key(), it.value());
    for (auto it = body.begin(); it != body.end();)
        it = it.value().isNull() ? body.erase(it) : std::next(it);
    const QByteArray bytes = compact(body);
    const QByteArray time = QByteArray::number(timeMs);
    const QByteArray text = "POST\n/sync\n" + time + '\n' + nonce + '\n' + bytes;
    const QByteArray mac = lan_crypto::hmacSha256(authKey, text).toHex();
    const QByteArray sig = lan_crypto::sign(signingSecret, text).toBase64();
    return {post("/sync", bytes,
                 "X-Mirovat-Time: " + time + "\r\nX-Mirovat-Nonce: " + nonce + "\r\nX-Mirovat-Auth: " + mac +
                     "\r\nX-Mirovat-Sig: " + sig + "\r\n"),
            nonce};
}

// The rows of a /sync answer, opened with the key.
QJsonArray answerRows(const QByteArray& answer, const QString& teamId, const QString& key,
                      const QByteArray& nonce)
{
    const QByteArray rowsKey = lan_crypto::hkdf(QByteArray::fromHex(key.toLatin1()), "mirovat lan v1",
                                                "sync rows\n" + teamId.toUtf8());
    const qsizetype at = answer.indexOf("\r\n\r\n");
    const QJsonObject o = QJsonDocument::fromJson(answer.mid(at + 4)).object();
    const auto plain =
        lan_crypto::open(rowsKey, QByteArray::fromBase64(o.value("data"_L1).toString().toLatin1()),
                         "sync answer\n" + teamId.toUtf8() + '\n' + nonce);
    return plain ? QJsonDocument::fromJson(*plain).object().value("entries"_L1).toArray() : QJsonArray();
}

class LanNetworkTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        udpPort = freeUdpPort();
    }

    std::unique_ptr<LanTeams> make(const QString& name, LanSettings s = {})
    {
        if (s.broadcastAddress == LanSettings().broadcastAddress)
            s = loopbackSettings(udpPort);
        auto teams = std::make_unique<LanTeams>(dir.filePath(name), s);
        teams->start();
        return teams;
    }

    ScopedAppLangForTesting korean{AppLang::ko};
    QTemporaryDir dir;
    int udpPort = 0;
};

TEST_F(LanNetworkTest, SyncIsRefusedWithoutTheKey)
{
    auto a = make(u"a"_s);
    ASSERT_FALSE(a->networkError());
    TeamCalendar& t = a->createTeam(u"가족"_s);
    const quint16 port = a->httpPort();
    const qint64 now = UtcInstant::now().msecs();
    const QString member = u"1111222233334444"_s;
    const auto keys = lan_crypto::generateSigning();
    const QByteArray& mine = keys.secretKey;
    a->_enroll(t, member, keys.publicKey);
    const QByteArray strangerKey = lan_crypto::generateSigning().secretKey;
    const QString wrongKey = u"00000000000000000000000000000000"_s;

    const SignedSync good = signedSync(t.id, t.key, member, a->me(), {}, now, mine);
    const QByteArray answer = exchange(port, good.request);
    ASSERT_EQ(statusOf(answer), 200) << answer.constData();
    EXPECT_FALSE(answer.contains(t.key.toLatin1()));
    EXPECT_FALSE(answer.contains(t.name.toUtf8()));

    struct Case
    {
        const char* name;
        QByteArray request;
        int status;
    };
    const Case cases[] = {
        {"replayed", good.request, 404},
        {"wrong key", signedSync(t.id, wrongKey, member, a->me(), {}, now, mine).request, 404},
        {"unknown team", signedSync(newUuid(), t.key, member, a->me(), {}, now, mine).request, 404},
        {"stale for its sender",
         signedSync(t.id, t.key, member, a->me(), {}, now - 10 * 60 * 1000, mine).request, 404},
        {"meant for another PC", signedSync(t.id, t.key, member, member, {}, now, mine).request, 404},
        {"a PC no admin enrolled",
         signedSync(t.id, t.key, u"9999888877776666"_s, a->me(), {}, now, strangerKey).request, 404},
        {"a member's id, another key", signedSync(t.id, t.key, member, a->me(), {}, now, strangerKey).request,
         404},
        {"the admin's id, another key",
         signedSync(t.id, t.key, a->me(), a->me(), {}, now, strangerKey).request, 404},
        {"naming no PC",
         signedSync(t.id, t.key, member, a->me(), {}, now, mine, {{"pc"_L1, QJsonValue::Null}}).request, 400},
        {"unsigned",
         post("/sync",
              compact({{"team"_L1, t.id}, {"to"_L1, a->me()}, {"pc"_L1, member}, {"data"_L1, u""_s}})),
         404},
        {"the old plain form",
         post("/sync",
              compact(
                  {{"team"_L1, t.id}, {"key"_L1, t.key}, {"pc"_L1, member}, {"entries"_L1, QJsonArray{}}})),
         400},
        {"a GET", post("/sync", "", {}, "GET"), 404},
        {"another path", post("/calendar", "{}"), 404},
        {"not JSON", post("/sync", "team=1"), 400},
        {"a JSON array", post("/join", "[1]"), 400},
        {"a chunked body", "POST /sync HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", 400},
        {"a body over 16 MB", "POST /sync HTTP/1.1\r\nContent-Length: 16777217\r\n\r\n", 413},
        {"no request line", "\r\n\r\n", 400},
    };
    for (const Case& c : cases)
        EXPECT_EQ(statusOf(exchange(port, c.request)), c.status) << c.name;
    // A refusal carries no body that would tell teams apart.
    const QByteArray refused = exchange(port, cases[2].request);
    EXPECT_TRUE(refused.endsWith("\r\n\r\n")) << refused.constData();
}

TEST_F(LanNetworkTest, ServerCapsConnectionsAndSlowReaders)
{
    LanSettings s = loopbackSettings(udpPort);
    s.http.maxConnections = 4;
    s.http.readMillis = 300;
    auto a = make(u"a"_s, s);
    const quint16 port = a->httpPort();
    std::vector<std::unique_ptr<QTcpSocket>> idle;
    int closed = 0;
    for (int i = 0; i < 5; ++i) {
        idle.push_back(std::make_unique<QTcpSocket>());
        QObject::connect(idle.back().get(), &QTcpSocket::disconnected, [&closed] { ++closed; });
        idle.back()->connectToHost(QHostAddress::LocalHost, port);
        idle.back()->write("POST /sync HTTP/1.1\r\n");
    }
    // The fifth is dropped at once; the four that never finish their head are dropped at the limit.
    ASSERT_TRUE(waitFor([&] { return closed == 5; }, 10000)) << closed;
    EXPECT_TRUE(waitFor([&] { return a->httpPort() && statusOf(exchange(port, post("/x", "{}"))) == 404; }));
}

TEST_F(LanNetworkTest, DatagramsAreCheckedFieldByField)
{
    LanSettings s = loopbackSettings(udpPort);
    s.udpPort = freeUdpPort(); // nobody else on this port: only the datagrams below arrive
    s.announceMillis = 3'600'000;
    UtcInstant now = UtcInstant::now();
    auto a = std::make_unique<LanTeams>(dir.filePath(u"a"_s), s, [&now] { return now; });
    a->start();
    TeamCalendar& t = a->createTeam(u"가족"_s);
    const QHostAddress from(u"127.0.0.9"_s);
    qint64 announced = 1'780'000'000'000;
    const auto datagram = [&](const QJsonObject& changes) {
        QJsonObject o{{"app"_L1, u"mirovat"_s},
                      {"me"_L1, u"1111222233334444"_s},
                      {"name"_L1, u"pc"_s},
                      {"port"_L1, 40000},
                      {"time"_L1, double(++announced)},
                      {"tags"_L1, QJsonArray{LanTeams::announcementTag(t.key, t.id, u"1111222233334444"_s,
                                                                       announced, 40000, u"1.1.0:5"_s)}}};
        // A null change removes the key (a QJsonObject cannot hold an undefined value).
        for (auto it = changes.begin(); it != changes.end(); ++it) {
            if (it.value().isNull())
                o.remove(it.key());
            else
                o.insert(it.key(), it.value());
        }
        return compact(o);
    };
    struct Case
    {
        const char* name;
        QByteArray data;
        bool heard;
    };
    const Case cases[] = {
        {"valid", datagram({}), true},
        {"without name and teams", datagram({{"name"_L1, QJsonValue::Null}, {"tags"_L1, QJsonValue::Null}}),
         true},
        {"own id", datagram({{"me"_L1, a->me()}}), false},
        {"another app", datagram({{"app"_L1, u"other"_s}}), false},
        {"id not 16 hex digits", datagram({{"me"_L1, u"../../etc"_s}}), false},
        {"id a number", datagram({{"me"_L1, 5}}), false},
        {"port 0", datagram({{"port"_L1, 0}}), false},
        {"port 65536", datagram({{"port"_L1, 65536}}), false},
        {"port a fraction", datagram({{"port"_L1, 80.5}}), false},
        {"port a text", datagram({{"port"_L1, u"80"_s}}), false},
        {"name a number", datagram({{"name"_L1, 3}}), false},
        {"tags an object", datagram({{"tags"_L1, QJsonObject{{t.id, u"1.1.0:5"_s}}}}), false},
        {"a tag a number",
         datagram({{"tags"_L1, QJsonArray{QJsonObject{{"tag"_L1, 5}, {"digest"_L1, u""_s}}}}}), false},
        {"time a fraction", datagram({{"time"_L1, 1.5}}), false},
        {"not JSON", "mirovat", false},
        {"a JSON list", "[]", false},
    };
    for (const Case& c : cases) {
        a->_onDatagram(c.data, from);
        EXPECT_EQ(a->peers().contains(u"1111222233334444"_s), c.heard) << c.name;
        if (c.heard) {
            EXPECT_EQ(a->peers().value(u"1111222233334444"_s).address, from);
            EXPECT_EQ(a->peers().value(u"1111222233334444"_s).port, 40000);
        }
        if (a->peers().contains(u"1111222233334444"_s)) {
            now = now.addSecs(16);
            a->_dropSilentPeers();
        }
    }
    // A tag names the team only for its sender, its port and a time later than the last one.
    const QByteArray valid = datagram({});
    a->_onDatagram(valid, from);
    EXPECT_EQ(a->peers().value(u"1111222233334444"_s).teams.value(t.id), u"1.1.0:5"_s);
    EXPECT_TRUE(a->peers().value(u"1111222233334444"_s).proven) << "a key holder";
    a->_dropSilentPeers();
    now = now.addSecs(16);
    a->_dropSilentPeers();
    const QJsonArray copiedTags = QJsonDocument::fromJson(valid).object().value("tags"_L1).toArray();
    for (const QByteArray& replay :
         {valid, datagram({{"me"_L1, u"2222333344445555"_s}, {"tags"_L1, copiedTags}}),
          datagram({{"port"_L1, 40001}, {"tags"_L1, copiedTags}})}) {
        a->_onDatagram(replay, from);
        EXPECT_TRUE(a->peersOf(t.id).isEmpty());
        now = now.addSecs(16);
        a->_dropSilentPeers();
    }
    EXPECT_FALSE(valid.contains(t.id.toUtf8()));
    EXPECT_FALSE(valid.contains("1.1.0:5"));

    // A peer that never completed an exchange goes after 6 s of silence; one that did stays 15 s.
    a->_onDatagram(datagram({{"tags"_L1, QJsonValue::Null}}), from);
    EXPECT_FALSE(a->peers().value(u"1111222233334444"_s).proven);
    now = now.addSecs(6);
    a->_dropSilentPeers();
    EXPECT_TRUE(a->peers().contains(u"1111222233334444"_s));
    now = now.addMSecs(1);
    a->_dropSilentPeers();
    EXPECT_TRUE(a->peers().isEmpty());
    a->_onDatagram(datagram({{"tags"_L1, QJsonValue::Null}}), from);
    a->_markProven(a->peers().value(u"1111222233334444"_s));
    now = now.addSecs(15);
    a->_dropSilentPeers();
    EXPECT_TRUE(a->peers().contains(u"1111222233334444"_s));
    // Nor does an announcement from elsewhere that proves nothing move it.
    a->_onDatagram(datagram({{"tags"_L1, QJsonValue::Null}}), QHostAddress(u"127.0.0.66"_s));
    EXPECT_EQ(a->peers().value(u"1111222233334444"_s).address, from);
    now = now.addMSecs(1);
    a->_dropSilentPeers();
    EXPECT_TRUE(a->peers().isEmpty());
}

TEST_F(LanNetworkTest, AnnouncementsStartOnlyTheExchangesNeeded)
{
    LanSettings s = loopbackSettings(freeUdpPort());
    s.announceMillis = 3'600'000;
    UtcInstant now = UtcInstant::now();
    auto a = std::make_unique<LanTeams>(dir.filePath(u"a"_s), s, [&now] { return now; });
    a->start();
    TeamCalendar& t = a->createTeam(u"가족"_s);
    // A peer's HTTP port that counts the exchanges started with it and never answers.
    QTcpServer peerServer;
    ASSERT_TRUE(peerServer.listen(QHostAddress::LocalHost, 0));
    int connections = 0;
    QObject::connect(&peerServer, &QTcpServer::newConnection, [&] {
        while (peerServer.nextPendingConnection())
            ++connections;
    });
    // Every announcement a sends.
    QUdpSocket ear;
    ASSERT_TRUE(ear.bind(QHostAddress(u"127.255.255.255"_s), quint16(s.udpPort),
                         QAbstractSocket::ShareAddress | QAbstractSocket::ReuseAddressHint));
    int announcements = 0;
    QObject::connect(&ear, &QUdpSocket::readyRead, [&] {
        while (ear.hasPendingDatagrams())
            if (ear.receiveDatagram().data().contains(a->me().toLatin1()))
                ++announcements;
    });
    qint64 announced = 1'780'000'000'000;
    const auto datagram = [&](const QString& pc, const QJsonObject& teams) {
        QJsonArray tags;
        ++announced;
        for (auto it = teams.begin(); it != teams.end(); ++it)
            tags.append(LanTeams::announcementTag(
                it.key() == t.id ? t.key : u"00112233445566778899aabbccddeeff"_s, it.key(), pc, announced,
                int(peerServer.serverPort()), it.value().toString()));
        return compact({{"app"_L1, u"mirovat"_s},
                        {"me"_L1, pc},
                        {"port"_L1, int(peerServer.serverPort())},
                        {"time"_L1, double(announced)},
                        {"tags"_L1, tags}});
    };
    const QHostAddress local(u"127.0.0.1"_s);
    a->_onDatagram(datagram(u"1111111111111111"_s, {{t.id, t.digest()}, {newUuid(), u"1.0.0:1"_s}}), local);
    now = now.addMSecs(200);
    a->_onDatagram(datagram(u"2222222222222222"_s, {}), local);
    a->_onDatagram(datagram(u"2222222222222222"_s, {}), local);
    // Two new peers within 500 ms: one answer; a known peer: none.
    ASSERT_TRUE(waitFor([&] { return announcements >= 1; }));
    now = now.addMSecs(400);
    a->_onDatagram(datagram(u"3333333333333333"_s, {}), local);
    ASSERT_TRUE(waitFor([&] { return announcements >= 2; }));
    // Equal digests and teams not held here start nothing; a differing digest starts one exchange,
    // and no second one while it runs.
    a->_onDatagram(datagram(u"1111111111111111"_s, {{t.id, u"0.0.0:0"_s}}), local);
    a->_onDatagram(datagram(u"1111111111111111"_s, {{t.id, u"0.0.0:1"_s}}), local);
    EXPECT_TRUE(a->syncRunning(u"1111111111111111"_s, t.id));
    ASSERT_TRUE(waitFor([&] { return connections >= 1; }));
    // Give a second exchange every chance to show up before counting.
    QTcpSocket probe;
    probe.connectToHost(QHostAddress::LocalHost, peerServer.serverPort());
    ASSERT_TRUE(waitFor([&] { return connections >= 2; }));
    EXPECT_EQ(connections, 2) << "one exchange and the probe";
    EXPECT_EQ(announcements, 2);
}

TEST_F(LanNetworkTest, FakeAnnouncementsStartNoExchange)
{
    LanSettings s = loopbackSettings(freeUdpPort());
    s.announceMillis = 3'600'000;
    auto a = make(u"a"_s, s);
    TeamCalendar& t = a->createTeam(u"가족"_s);
    QTcpServer fakeServer;
    ASSERT_TRUE(fakeServer.listen(QHostAddress::LocalHost, 0));
    int connections = 0;
    QObject::connect(&fakeServer, &QTcpServer::newConnection, [&] {
        while (fakeServer.nextPendingConnection())
            ++connections;
    });
    const int port = int(fakeServer.serverPort());
    // What a listener heard from a real member: its tag for the team, at its time.
    const QString member = u"1234123412341234"_s;
    const qint64 heardAt = 1'780'000'000'000;
    const QJsonObject realTag = LanTeams::announcementTag(t.key, t.id, member, heardAt, port, u"9.9.9:9"_s);
    const QHostAddress local(u"127.0.0.1"_s);
    a->_onDatagram(compact({{"app"_L1, u"mirovat"_s},
                            {"me"_L1, member},
                            {"port"_L1, port},
                            {"time"_L1, double(heardAt)},
                            {"tags"_L1, QJsonArray{realTag}}}),
                   local);
    ASSERT_TRUE(waitFor([&] { return connections == 1; }));
    // 200 made-up ids with that tag, with the team id in the clear, or the member's own id at
    // the same time: none of them is a key holder's announcement.
    for (int i = 0; i < 200; ++i) {
        const QString fake = QString::number(0xc000000000000000ull + i, 16);
        a->_onDatagram(compact({{"app"_L1, u"mirovat"_s},
                                {"me"_L1, fake},
                                {"port"_L1, port},
                                {"time"_L1, double(heardAt + i)},
                                {"tags"_L1, QJsonArray{realTag}},
                                {"teams"_L1, QJsonObject{{t.id, QString::number(i)}}}}),
                       local);
        a->_onDatagram(compact({{"app"_L1, u"mirovat"_s},
                                {"me"_L1, member},
                                {"port"_L1, port},
                                {"time"_L1, double(heardAt)},
                                {"tags"_L1, QJsonArray{realTag}}}),
                       QHostAddress(u"127.0.0.5"_s));
    }
    for (const LanPeer& p : a->peers())
        EXPECT_TRUE(p.id == member || p.teams.isEmpty()) << p.id.toStdString();
    // A probe connection shows that no other exchange was on its way.
    QTcpSocket probe;
    probe.connectToHost(QHostAddress::LocalHost, fakeServer.serverPort());
    ASSERT_TRUE(waitFor([&] { return connections >= 2; }));
    EXPECT_EQ(connections, 2);
}

// Runs join on the PC and waits for its answer.
std::optional<QString> joinAndWait(LanTeams& teams, const QString& text)
{
    bool done = false;
    std::optional<QString> result;
    teams.join(text, [&](std::optional<QString> error) {
        result = error;
        done = true;
    });
    EXPECT_TRUE(waitFor([&] { return done; }, 30000));
    return result;
}

QByteArray bodyOf(const QByteArray& answer)
{
    const qsizetype at = answer.indexOf("\r\n\r\n");
    return at < 0 ? QByteArray() : answer.mid(at + 4);
}

QString b64(const QByteArray& b)
{
    return QString::fromLatin1(b.toBase64());
}

// One join by code as a PC on the network runs it, step by step, with every message kept.
struct JoinAttempt
{
    QString admin;
    QString from = u"5555666677778888"_s;
    QByteArray sid = lan_crypto::randomBytes(16);
    QByteArray scalar = lan_crypto::cpace::randomScalar();
    QByteArray ya;
    QByteArray pub = lan_crypto::generateSigning().publicKey;
    QByteArray first, firstAnswer, second, secondAnswer;

    JoinAttempt(QString adminPc, const QString& code) : admin(std::move(adminPc))
    {
        const QByteArray g =
            lan_crypto::cpace::generator(code.toUtf8(), sid, from.toLatin1(), admin.toLatin1());
        ya = *lan_crypto::cpace::multiply(scalar, g);
    }

    QJsonObject fields() const
    {
        return {{"to"_L1, admin}, {"from"_L1, from}, {"sid"_L1, b64(sid)}, {"ya"_L1, b64(ya)}};
    }

    // Both messages to the admin's port from the address; the status of the confirmation.
    int run(quint16 port, const QString& source = u"127.0.0.1"_s)
    {
        first = post("/join", compact(fields()));
        firstAnswer = exchange(port, first, source);
        if (statusOf(firstAnswer) != 200)
            return statusOf(firstAnswer);
        QJsonArray answers;
        for (const QJsonValue v :
             QJsonDocument::fromJson(bodyOf(firstAnswer)).object().value("yb"_L1).toArray()) {
            const QByteArray yb = QByteArray::fromBase64(v.toString().toLatin1());
            const QByteArray isk =
                lan_crypto::cpace::sessionKey(sid, *lan_crypto::cpace::multiply(scalar, yb), ya, yb);
            const QByteArray tag = lan_crypto::hmacSha256(isk, "join joiner\n" + admin.toLatin1() + '\n' +
                                                                   from.toLatin1() + '\n' + pub.toHex());
            answers.append(QJsonObject{{"yb"_L1, v.toString()}, {"tag"_L1, b64(tag)}});
        }
        QJsonObject o = fields();
        o.insert("pub"_L1, b64(pub));
        o.insert("answers"_L1, answers);
        second = post("/join/confirm", compact(o));
        secondAnswer = exchange(port, second, source);
        return statusOf(secondAnswer);
    }
};

QString otherCode(const QString& code, int n = 1)
{
    return QString::number(100000 + (code.toInt() - 100000 + n) % 900000);
}

TEST_F(LanNetworkTest, JoinsByCode)
{
    auto admin = make(u"admin"_s);
    auto b = make(u"b"_s);
    auto c = make(u"c"_s);
    TeamCalendar& t = admin->createTeam(u"가족"_s);
    ASSERT_TRUE(
        admin->create({.day = QDate(2026, 3, 7), .target = u"team:"_s + t.id, .title = u"첫 일정"_s}));
    const QString code = *admin->invite(t);
    ASSERT_EQ(code.size(), 6);
    EXPECT_EQ(joinAndWait(*b, u"12345"_s), u"6자리 숫자를 넣어 주세요."_s);

    // A wrong code is one miss; malformed messages and messages to another PC are no join at all.
    EXPECT_EQ(JoinAttempt(admin->me(), otherCode(code)).run(admin->httpPort(), u"127.0.0.2"_s), 404);
    EXPECT_EQ(JoinAttempt(b->me(), code).run(admin->httpPort()), 404) << "meant for another PC";
    EXPECT_EQ(statusOf(exchange(admin->httpPort(), post("/join", R"({"to":"x","sid":"AA==","ya":"AA=="})"))),
              400);
    JoinAttempt right(admin->me(), code);
    ASSERT_EQ(right.run(admin->httpPort()), 200);
    EXPECT_EQ(statusOf(exchange(admin->httpPort(), right.second)), 404) << "a confirmation played again";
    ASSERT_TRUE(admin->activeInvite(t));

    // The right code, typed with a dash, joins; the same code works for the next PC.
    ASSERT_TRUE(
        waitFor([&] { return b->peers().contains(admin->me()) && c->peers().contains(admin->me()); }));
    EXPECT_EQ(joinAndWait(*b, code.left(3) + u'-' + code.mid(3)), std::nullopt);
    EXPECT_EQ(joinAndWait(*c, code), std::nullopt);
    ASSERT_NE(b->team(t.id), nullptr);
    ASSERT_NE(c->team(t.id), nullptr);
    EXPECT_FALSE(b->team(t.id)->visible == false);
    EXPECT_EQ(joinAndWait(*c, code), u"이미 들어가 있는 달력이에요."_s);
    // Joined and exchanged: everybody converges on the same rows.
    ASSERT_TRUE(waitFor(
        [&] { return b->team(t.id)->digest() == t.digest() && c->team(t.id)->digest() == t.digest(); }));
    EXPECT_EQ(b->team(t.id)->entries.items().first().second.title(), u"첫 일정"_s);

    // An admin that handed its role on answers no join, even with the right code.
    ASSERT_EQ(admin->setRole(t, b->me(), TeamRole::admin), std::nullopt);
    ASSERT_EQ(admin->setRole(t, admin->me(), TeamRole::write), std::nullopt);
    EXPECT_FALSE(admin->isAdmin(t));
    EXPECT_EQ(JoinAttempt(admin->me(), code).run(admin->httpPort()), 404);
    EXPECT_FALSE(admin->invite(t));
}

// The rows of a team larger than a page follow the join page by page: all of them arrive, none
// of them is told as news, and the file holds them once they are in. What changes afterwards is news.
TEST_F(LanNetworkTest, ALargeTeamJoinsPageByPageWithoutNews)
{
    LanSettings s = loopbackSettings(udpPort);
    s.pageRows = 4;
    auto admin = make(u"admin"_s, s);
    auto b = make(u"b"_s, s);
    TeamCalendar& t = admin->createTeam(u"큰 팀"_s);
    for (int i = 0; i < 30; ++i)
        ASSERT_TRUE(admin->create({.day = QDate(2026, 3, 1).addDays(i),
                                   .target = u"team:"_s + t.id,
                                   .title = u"일정 "_s + QString::number(i)}));
    const QString code = *admin->invite(t);
    ASSERT_TRUE(waitFor([&] { return b->peers().contains(admin->me()); }));
    QList<TeamChange> told;
    QObject::connect(b.get(), &LanTeams::teamChange, [&](const TeamChange& c) { told.append(c); });
    ASSERT_EQ(joinAndWait(*b, code), std::nullopt);
    ASSERT_TRUE(waitFor([&] {
        const TeamCalendar* mine = b->team(t.id);
        return mine && mine->entries.size() == 30 && mine->digest() == t.digest() &&
               !b->syncRunning(admin->me(), t.id);
    }));
    EXPECT_TRUE(told.isEmpty()) << told.size() << " news, the first: " << told.value(0).text.toStdString();
    QFile file(b->filePath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QJsonArray saved = QJsonDocument::fromJson(file.readAll())["teams"_L1][0]["rows"_L1].toArray();
    EXPECT_EQ(std::count_if(saved.begin(), saved.end(),
                            [](const QJsonValue& row) { return !row["kind"_L1].isString(); }),
              30);

    ASSERT_TRUE(
        admin->create({.day = QDate(2026, 4, 1), .target = u"team:"_s + t.id, .title = u"새 일정"_s}));
    ASSERT_TRUE(waitFor([&] { return !told.isEmpty(); }));
    EXPECT_TRUE(told.first().text.contains(u"새 일정"_s));
}

// Both PCs changed the same row, this one earlier: its exchange brings back the newer version at
// once, although the request carried the row too.
TEST_F(LanNetworkTest, AnExchangeBringsBackTheNewerOfARowBothChanged)
{
    // On UDP ports of their own with no timer: only the exchanges this test starts run.
    LanSettings quiet = loopbackSettings(udpPort);
    quiet.announceMillis = 3'600'000;
    auto admin = make(u"admin"_s, quiet);
    quiet.udpPort = freeUdpPort();
    auto b = std::make_unique<LanTeams>(dir.filePath(u"b"_s), quiet,
                                        [] { return UtcInstant::now().addSecs(-60); });
    b->start();
    TeamCalendar& t = admin->createTeam(u"가족"_s);
    const auto made =
        admin->create({.day = QDate(2026, 3, 7), .target = u"team:"_s + t.id, .title = u"처음"_s});
    ASSERT_TRUE(made);
    const QString code = *admin->invite(t);
    const QJsonObject heard{{"app"_L1, u"mirovat"_s},
                            {"me"_L1, admin->me()},
                            {"port"_L1, int(admin->httpPort())},
                            {"time"_L1, double(UtcInstant::now().msecs())}};
    b->_onDatagram(compact(heard), QHostAddress::LocalHost);
    ASSERT_EQ(joinAndWait(*b, code), std::nullopt);
    ASSERT_TRUE(
        waitFor([&] { return b->team(t.id)->entries.size() == 1 && !b->syncRunning(admin->me(), t.id); }));

    admin->update(made->copyWith({.title = u"관리자가 나중에"_s}));
    // b's clock is a minute behind: its version is the older one.
    b->update(b->find(*made)->copyWith({.title = u"b가 먼저"_s}));
    ASSERT_TRUE(b->syncRunning(admin->me(), t.id)) << "a change here starts an exchange with the peer";
    ASSERT_TRUE(waitFor([&] { return !b->syncRunning(admin->me(), t.id); }));
    EXPECT_EQ(b->find(*made)->title(), u"관리자가 나중에"_s);
    EXPECT_EQ(t.entries.find(made->id())->title(), u"관리자가 나중에"_s);
}

TEST_F(LanNetworkTest, KeysMovedToTheStoreStillExchange)
{
    auto admin = make(u"admin"_s);
    auto b = make(u"b"_s);
    const QString teamId = admin->createTeam(u"가족"_s).id;
    const QString code = *admin->invite(*admin->team(teamId));
    ASSERT_TRUE(waitFor([&] { return b->peers().contains(admin->me()); }));
    ASSERT_EQ(joinAndWait(*b, code), std::nullopt);
    const QString key = admin->team(teamId)->key;
    const QString secret = admin->secret();
    const QString path = admin->filePath();
    admin.reset();

    // The old file is moved into the store, then the PC starts again from the store alone.
    testing::MemorySecretStore store;
    const auto restart = [&] {
        auto teams = std::make_unique<LanTeams>(dir.filePath(u"admin"_s), loopbackSettings(udpPort));
        teams->setSecretStore(&store);
        teams->start();
        return teams;
    };
    admin = restart();
    admin.reset();
    admin = restart();
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    EXPECT_FALSE(bytes.contains(key.toLatin1()));
    EXPECT_FALSE(bytes.contains(secret.toLatin1()));
    ASSERT_NE(admin->team(teamId), nullptr);
    TeamCalendar& t = *admin->team(teamId);
    EXPECT_EQ(t.key, key);

    ASSERT_TRUE(
        admin->create({.day = QDate(2026, 3, 7), .target = u"team:"_s + teamId, .title = u"저장소에서"_s}));
    ASSERT_TRUE(b->create({.day = QDate(2026, 3, 8), .target = u"team:"_s + teamId, .title = u"답장"_s}));
    // The two copies may now show the same digest (counts and newest time) and start no exchange
    // of themselves until a member row's next refresh: one is asked for, once the restarted PC has
    // heard where the other is.
    ASSERT_TRUE(waitFor([&] { return admin->peers().contains(b->me()); }));
    admin->syncWith(b->me(), teamId);
    EXPECT_TRUE(
        waitFor([&] { return t.entries.size() == 2 && b->team(teamId)->digest() == t.digest(); }, 60000))
        << "rows here " << t.entries.size() << ", there " << b->team(teamId)->entries.size() << "; peers known here "
        << admin->peers().size() << ", there " << b->peers().size() << "; exchanges running "
        << admin->syncRunning(b->me(), teamId) << b->syncRunning(admin->me(), teamId) << "; digests "
        << t.digest().toStdString() << " " << b->team(teamId)->digest().toStdString();
}

TEST_F(LanNetworkTest, GuessingEndsTheCodeWhoeverGuesses)
{
    auto admin = make(u"admin"_s);
    TeamCalendar& t = admin->createTeam(u"가족"_s);
    const QString code = *admin->invite(t);
    QList<TeamChange> told;
    QObject::connect(admin.get(), &LanTeams::teamChange, [&](const TeamChange& c) { told.append(c); });
    // Every guess from a new address: the bound is the code's, not the sender's.
    for (int i = 1; i < admin->settings().maxMissesPerCode; ++i)
        ASSERT_EQ(JoinAttempt(admin->me(), otherCode(code, i))
                      .run(admin->httpPort(), u"127.0.1."_s + QString::number(i)),
                  404);
    ASSERT_TRUE(admin->activeInvite(t));
    EXPECT_TRUE(told.isEmpty());
    EXPECT_EQ(JoinAttempt(admin->me(), otherCode(code, 99)).run(admin->httpPort(), u"127.0.2.1"_s), 404);
    EXPECT_FALSE(admin->activeInvite(t)) << "the code was withdrawn";
    ASSERT_EQ(told.size(), 1);
    EXPECT_EQ(told.first().team, t.name);
    // The right code no longer opens anything.
    EXPECT_EQ(JoinAttempt(admin->me(), code).run(admin->httpPort()), 404);
}

TEST_F(LanNetworkTest, ACapturedJoinTestsNoCodeOffline)
{
    auto admin = make(u"admin"_s);
    TeamCalendar& t = admin->createTeam(u"가족"_s);
    const QString code = *admin->invite(t);
    JoinAttempt run(admin->me(), code);
    ASSERT_EQ(run.run(admin->httpPort()), 200);
    const QByteArray capture = run.first + run.firstAnswer + run.second + run.secondAnswer;
    EXPECT_FALSE(capture.contains(code.toLatin1()));
    EXPECT_FALSE(capture.contains(t.key.toLatin1()));

    // What a listener holds: every public value of the run, and no scalar. Each thing it can make
    // from those and a guessed code must fail to check against the capture, the right code too:
    // only a run of its own with the admin tests a code.
    const QJsonObject second = QJsonDocument::fromJson(bodyOf(run.second)).object();
    const QJsonObject last = QJsonDocument::fromJson(bodyOf(run.secondAnswer)).object();
    const QByteArray yb =
        QByteArray::fromBase64(second.value("answers"_L1)[0]["yb"_L1].toString().toLatin1());
    const QByteArray tag =
        QByteArray::fromBase64(second.value("answers"_L1)[0]["tag"_L1].toString().toLatin1());
    const QByteArray adminTag = QByteArray::fromBase64(last.value("tag"_L1).toString().toLatin1());
    const QByteArray data = QByteArray::fromBase64(last.value("data"_L1).toString().toLatin1());
    const QByteArray ids = run.admin.toLatin1() + '\n' + run.from.toLatin1();
    int found = 0;
    for (int n = 0; n < 300; ++n) {
        const QString guess = n == 0 ? code : otherCode(code, n * 2999);
        const QByteArray g =
            lan_crypto::cpace::generator(guess.toUtf8(), run.sid, run.from.toLatin1(), run.admin.toLatin1());
        for (const QByteArray& point : {g, run.ya, yb}) {
            const QByteArray isk = lan_crypto::cpace::sessionKey(run.sid, point, run.ya, yb);
            const QByteArray keyed = lan_crypto::hkdf(guess.toUtf8(), "mirovat lan v1", "join code");
            for (const QByteArray& k : {isk, keyed, lan_crypto::sha512(guess.toUtf8() + run.sid)}) {
                found += lan_crypto::hmacSha256(k, "join joiner\n" + ids + '\n' + run.pub.toHex()) == tag;
                found += lan_crypto::hmacSha256(k, "join admin\n" + ids) == adminTag;
                found +=
                    lan_crypto::open(lan_crypto::hkdf(k, "mirovat lan v1", "join seal"), data, "join answer")
                        .has_value();
            }
        }
    }
    EXPECT_EQ(found, 0);
}

TEST_F(LanNetworkTest, FakePeersLearnNothingFromAJoin)
{
    // The admin on a port of its own: the joiner first knows only the fakes.
    auto admin = make(u"admin"_s, loopbackSettings(freeUdpPort()));
    LanSettings s = loopbackSettings(freeUdpPort());
    s.joinPasses = 2;
    auto b = make(u"b"_s, s);
    TeamCalendar& t = admin->createTeam(u"가족"_s);
    const QString code = *admin->invite(t);
    // Twenty made-up PCs behind one server: each answers as an admin would, for a code it guesses.
    const QString guess = otherCode(code);
    QList<LanHttpRequest> heard;
    QByteArray fakeScalar = lan_crypto::cpace::randomScalar();
    LanHttpServer fake(
        [&](const LanHttpRequest& r) {
            heard.append(r);
            const QJsonObject o = QJsonDocument::fromJson(r.body).object();
            if (r.path == "/join") {
                const QByteArray g = lan_crypto::cpace::generator(
                    guess.toUtf8(), QByteArray::fromBase64(o.value("sid"_L1).toString().toLatin1()),
                    o.value("from"_L1).toString().toLatin1(), o.value("to"_L1).toString().toLatin1());
                return LanHttpResponse{
                    .status = 200,
                    .headers = {},
                    .body =
                        compact({{"yb"_L1, QJsonArray{b64(*lan_crypto::cpace::multiply(fakeScalar, g))}}})};
            }
            return LanHttpResponse{.status = 200,
                                   .headers = {},
                                   .body = compact({{"tag"_L1, b64(QByteArray(32, 'x'))},
                                                    {"data"_L1, b64(QByteArray(64, 'y'))}})};
        },
        LanHttpLimits{});
    ASSERT_TRUE(fake.listen(QHostAddress::LocalHost, 0));
    for (int i = 0; i < 20; ++i)
        b->_onDatagram(compact({{"app"_L1, u"mirovat"_s},
                                {"me"_L1, QString::number(0xa000000000000000ull + i, 16)},
                                {"port"_L1, int(fake.port())}}),
                       QHostAddress::LocalHost);
    EXPECT_EQ(joinAndWait(*b, code), u"번호가 맞지 않거나 시간이 지났어요. 새 번호를 받아 주세요."_s);
    EXPECT_EQ(b->team(t.id), nullptr);
    // Then the real admin is heard, and the join goes through.
    b->_onDatagram(
        compact({{"app"_L1, u"mirovat"_s}, {"me"_L1, admin->me()}, {"port"_L1, int(admin->httpPort())}}),
        QHostAddress::LocalHost);
    EXPECT_EQ(joinAndWait(*b, code), std::nullopt);
    ASSERT_NE(b->team(t.id), nullptr);

    // What the fakes received: for the one code each guessed, the joiner's confirmation fails;
    // for any other code they hold nothing to check it against.
    int confirmations = 0;
    for (const LanHttpRequest& r : heard) {
        EXPECT_FALSE(r.body.contains(code.toLatin1()));
        if (r.path != "/join/confirm")
            continue;
        ++confirmations;
        const QJsonObject o = QJsonDocument::fromJson(r.body).object();
        const QByteArray sid = QByteArray::fromBase64(o.value("sid"_L1).toString().toLatin1());
        const QByteArray ya = QByteArray::fromBase64(o.value("ya"_L1).toString().toLatin1());
        const QByteArray yb = QByteArray::fromBase64(o.value("answers"_L1)[0]["yb"_L1].toString().toLatin1());
        const QByteArray tag =
            QByteArray::fromBase64(o.value("answers"_L1)[0]["tag"_L1].toString().toLatin1());
        const QByteArray isk =
            lan_crypto::cpace::sessionKey(sid, *lan_crypto::cpace::multiply(fakeScalar, ya), ya, yb);
        const QByteArray mac = lan_crypto::hmacSha256(
            isk, "join joiner\n" + o.value("to"_L1).toString().toLatin1() + '\n' + b->me().toLatin1() + '\n' +
                     QByteArray::fromBase64(o.value("pub"_L1).toString().toLatin1()).toHex());
        EXPECT_NE(mac, tag);
    }
    EXPECT_GE(confirmations, 20) << "every fake was asked";
}

TEST_F(LanNetworkTest, ARemovedMemberWithTheOldKeyIsRefused)
{
    auto a = make(u"a"_s);
    auto b = make(u"b"_s);
    auto m = make(u"m"_s);
    TeamCalendar& t = a->createTeam(u"가족"_s);
    const QString code = *a->invite(t);
    ASSERT_TRUE(waitFor([&] { return b->peers().contains(a->me()) && m->peers().contains(a->me()); }));
    ASSERT_EQ(joinAndWait(*b, code), std::nullopt);
    ASSERT_EQ(joinAndWait(*m, code), std::nullopt);
    ASSERT_TRUE(waitFor([&] { return b->team(t.id) && b->team(t.id)->memberKey(m->me()); }));
    const QString oldKey = t.key;
    const lan_crypto::SigningKeyPair mKeys = m->_signingKeys();
    const QString mId = m->me();

    ASSERT_EQ(a->setRole(t, mId, TeamRole::removed), std::nullopt);
    EXPECT_NE(t.key, oldKey);
    EXPECT_EQ(t.epoch, 1);
    // The member that stays gets the new key sealed to its PC; the removed one hears it is out.
    ASSERT_TRUE(waitFor([&] { return b->team(t.id)->key == t.key; }, 30000));
    ASSERT_TRUE(waitFor([&] { return m->team(t.id) == nullptr; }, 30000));
    m.reset();

    // The removed PC, with the key it kept, tries to write an entry and to make itself admin.
    TeamCalendar& seen = *b->team(t.id);
    RoleRecord selfAdmin{.pc = mId,
                         .role = TeamRole::admin,
                         .by = u"m"_s,
                         .modifiedAt = UtcInstant::now().addSecs(60),
                         .pub = mKeys.publicKey,
                         .signer = mId};
    selfAdmin.sig = lan_crypto::sign(mKeys.secretKey, t.signedText(selfAdmin));
    RoleRecord adminOut{.pc = a->me(),
                        .role = TeamRole::removed,
                        .by = u"m"_s,
                        .modifiedAt = UtcInstant::now().addSecs(60),
                        .pub = t.ownerKey,
                        .signer = mId};
    adminOut.sig = lan_crypto::sign(mKeys.secretKey, t.signedText(adminOut));
    const QString entryId = t.rowPrefix() + newUuid();
    QJsonObject entry =
        Entry({.id = entryId, .day = QDate(2026, 3, 7), .title = u"몰래"_s, .modifiedAt = UtcInstant::now()})
            .toJson()
            .toObject();
    entry.insert("by_pc"_L1, mId);
    const QJsonArray rows{entry, t.roleRow(selfAdmin), t.roleRow(adminOut)};
    const QByteArray otherKey = lan_crypto::generateSigning().secretKey;
    for (LanTeams* pc : {a.get(), b.get()}) {
        const qint64 now = UtcInstant::now().msecs();
        for (const QString& key : {oldKey, t.key}) {
            const SignedSync asRemoved = signedSync(t.id, key, mId, pc->me(), rows, now, mKeys.secretKey);
            const QByteArray answer = exchange(pc->httpPort(), asRemoved.request);
            // Under either key it proves who it is and hears of its removal, nothing else.
            ASSERT_EQ(statusOf(answer), 200);
            const QJsonArray told = answerRows(answer, t.id, key, asRemoved.nonce);
            ASSERT_EQ(told.size(), 1);
            EXPECT_EQ(told[0]["role"_L1].toString(), u"removed"_s);
        }
        EXPECT_EQ(statusOf(exchange(
                      pc->httpPort(),
                      signedSync(t.id, oldKey, b->me(), pc->me(), rows, now, mKeys.secretKey).request)),
                  404)
            << "another member's id";
        EXPECT_EQ(
            statusOf(exchange(
                pc->httpPort(),
                signedSync(t.id, oldKey, u"4444333322221111"_s, pc->me(), rows, now, otherKey).request)),
            404)
            << "a new id";
        EXPECT_EQ(statusOf(exchange(pc->httpPort(), signedSync(t.id, oldKey, mId, pc->me(), rows, now,
                                                               mKeys.secretKey, {{"pc"_L1, QJsonValue::Null}})
                                                        .request)),
                  400)
            << "no id";
        TeamCalendar& copy = *pc->team(t.id);
        EXPECT_FALSE(copy.entries.contains(entryId));
        EXPECT_EQ(pc->roleOf(copy, mId), TeamRole::removed);
        EXPECT_EQ(pc->roleOf(copy, a->me()), TeamRole::admin);
    }
    // The members that stay go on exchanging under the new key.
    ASSERT_TRUE(a->create({.day = QDate(2026, 3, 8), .target = u"team:"_s + t.id, .title = u"새 키로"_s}));
    EXPECT_TRUE(waitFor([&] { return seen.digest() == t.digest(); }, 30000));
}

TEST_F(LanNetworkTest, AFloodOfFakePeersCannotCutTheExchange)
{
    auto a = make(u"a"_s);
    auto b = make(u"b"_s);
    TeamCalendar& t = a->createTeam(u"가족"_s);
    const QString code = *a->invite(t);
    ASSERT_TRUE(waitFor([&] { return b->peers().contains(a->me()); }));
    ASSERT_EQ(joinAndWait(*b, code), std::nullopt);
    b.reset();

    // 300 made-up PCs announcing twice a second, on the team's port, from loopback.
    QUdpSocket flood;
    QTimer tick;
    int rounds = 0;
    const auto round = [&] {
        ++rounds;
        for (int i = 0; i < 300; ++i)
            flood.writeDatagram(compact({{"app"_L1, u"mirovat"_s},
                                         {"me"_L1, QString::number(0xb000000000000000ull + i, 16)},
                                         {"port"_L1, 9}}),
                                QHostAddress(u"127.255.255.255"_s), quint16(udpPort));
    };
    QObject::connect(&tick, &QTimer::timeout, round);
    tick.start(500);
    ASSERT_TRUE(waitFor([&] { return rounds >= 2 && a->peers().size() >= a->settings().maxUnprovenPeers; }));

    // The member's PC wakes during the flood; an edit made then still reaches it.
    b = make(u"b"_s);
    round(); // before anything else reaches it
    ASSERT_TRUE(a->create({.day = QDate(2026, 3, 9), .target = u"team:"_s + t.id, .title = u"홍수 속에"_s}));
    EXPECT_TRUE(waitFor([&] { return b->team(t.id) && b->team(t.id)->digest() == t.digest(); }, 60000));
    EXPECT_LE(a->peers().size(), a->settings().maxPeers);
    EXPECT_TRUE(waitFor([&] { return a->peers().value(b->me()).proven; }))
        << a->peers().contains(b->me()) << a->peers().value(b->me()).address.toString().toStdString();
    EXPECT_TRUE(waitFor([&] { return b->peers().value(a->me()).proven; })) << b->peers().contains(a->me());
}

TEST_F(LanNetworkTest, PcsWhoseClocksDifferExchange)
{
    // Each PC on a clock of its own: 5 minutes behind and 2 hours ahead of the admin's.
    const auto skewed = [this](const QString& name, qint64 seconds) {
        auto teams = std::make_unique<LanTeams>(dir.filePath(name), loopbackSettings(udpPort),
                                                [seconds] { return UtcInstant::now().addSecs(seconds); });
        teams->start();
        return teams;
    };
    auto a = make(u"a"_s);
    auto behind = skewed(u"behind"_s, -300);
    auto ahead = skewed(u"ahead"_s, 7200);
    TeamCalendar& t = a->createTeam(u"가족"_s);
    const QString code = *a->invite(t);
    ASSERT_TRUE(
        waitFor([&] { return behind->peers().contains(a->me()) && ahead->peers().contains(a->me()); }));
    ASSERT_EQ(joinAndWait(*behind, code), std::nullopt);
    ASSERT_EQ(joinAndWait(*ahead, code), std::nullopt);
    ASSERT_TRUE(
        behind->create({.day = QDate(2026, 3, 10), .target = u"team:"_s + t.id, .title = u"늦은 시계"_s}));
    ASSERT_TRUE(
        ahead->create({.day = QDate(2026, 3, 11), .target = u"team:"_s + t.id, .title = u"빠른 시계"_s}));
    EXPECT_TRUE(waitFor(
        [&] {
            return t.entries.size() == 2 && behind->team(t.id)->digest() == t.digest() &&
                   ahead->team(t.id)->digest() == t.digest();
        },
        30000));

    // Replays stay refused: by the sender's own time, not the receiver's.
    const auto keys = lan_crypto::generateSigning();
    const QString member = u"7777666655554444"_s;
    a->_enroll(t, member, keys.publicKey);
    const qint64 theirs = UtcInstant::now().msecs() + 7'200'000;
    const SignedSync first = signedSync(t.id, t.key, member, a->me(), {}, theirs, keys.secretKey);
    EXPECT_EQ(statusOf(exchange(a->httpPort(), first.request)), 200);
    EXPECT_EQ(statusOf(exchange(a->httpPort(), first.request)), 404) << "played again";
    EXPECT_EQ(statusOf(exchange(
                  a->httpPort(),
                  signedSync(t.id, t.key, member, a->me(), {}, theirs - 121'000, keys.secretKey).request)),
              404)
        << "further back than the span";
    EXPECT_EQ(statusOf(exchange(
                  a->httpPort(),
                  signedSync(t.id, t.key, member, a->me(), {}, theirs - 60'000, keys.secretKey).request)),
              200)
        << "within the span";
}

TEST_F(LanNetworkTest, JoinWithoutAnyoneToAsk)
{
    LanSettings s = loopbackSettings(freeUdpPort());
    s.joinPasses = 2;
    auto lonely = make(u"lonely"_s, s);
    EXPECT_EQ(
        joinAndWait(*lonely, u"123456"_s),
        u"같은 네트워크에서 티보메르을 찾지 못했어요. 같은 와이파이인지, 방화벽에서 허용했는지 확인해 주세요."_s);
}

// ---- Separate processes

class PeerProcess
{
public:
    PeerProcess(const QString& program, const QStringList& args)
    {
        _process.setProgram(program);
        _process.setArguments(args);
        _process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QObject::connect(&_process, &QProcess::readyReadStandardOutput, [this] {
            _buffer += _process.readAllStandardOutput();
            qsizetype nl;
            while ((nl = _buffer.indexOf('\n')) >= 0) {
                _lines.append(_buffer.left(nl));
                _buffer.remove(0, nl + 1);
            }
        });
        _process.start();
    }

    ~PeerProcess()
    {
        send("quit");
        if (!_process.waitForFinished(3000)) {
            _process.kill();
            _process.waitForFinished(3000);
        }
    }

    void send(const QString& line) { _process.write(line.toUtf8() + '\n'); }

    // The next line that is the answer with this event; earlier lines of other events are dropped.
    std::optional<QJsonObject> await(const QString& event, int millis = 20000)
    {
        std::optional<QJsonObject> found;
        waitFor(
            [&] {
                while (!_lines.isEmpty()) {
                    const QByteArray line = _lines.takeFirst();
                    const QJsonObject o = QJsonDocument::fromJson(line).object();
                    if (o.value("event"_L1) == event || (o.isEmpty() && line == event.toUtf8())) {
                        found = o;
                        return true;
                    }
                }
                return false;
            },
            millis);
        return found;
    }

    std::optional<QJsonObject> ask(const QString& command, const QString& event)
    {
        send(command);
        return await(event);
    }

private:
    QProcess _process;
    QByteArray _buffer;
    QList<QByteArray> _lines;
};

QStringList peerArgs(const QString& folder, int udpPort, int announcedPort = 0)
{
    QStringList args{u"--dir"_s, folder, u"--port"_s, QString::number(udpPort)};
    if (announcedPort)
        args << u"--announced-port"_s << QString::number(announcedPort);
    return args;
}

QJsonObject teamState(PeerProcess& p, const QString& team)
{
    const auto state = p.ask(u"state"_s, u"state"_s);
    return state ? state->value("teams"_L1).toObject().value(team).toObject() : QJsonObject();
}

TEST_F(LanNetworkTest, ThreeProcessesConverge)
{
    PeerProcess p1(QStringLiteral(LAN_PEER), peerArgs(dir.filePath(u"1"_s), udpPort));
    PeerProcess p2(QStringLiteral(LAN_PEER), peerArgs(dir.filePath(u"2"_s), udpPort));
    PeerProcess p3(QStringLiteral(LAN_PEER), peerArgs(dir.filePath(u"3"_s), udpPort));
    for (PeerProcess* p : {&p1, &p2, &p3})
        ASSERT_TRUE(p->await(u"ready"_s));
    const QString team = p1.ask(u"create 가족"_s, u"created"_s)->value("team"_L1).toString();
    const QString code = p1.ask(u"invite "_s + team, u"code"_s)->value("code"_L1).toString();
    ASSERT_EQ(code.size(), 6);
    for (PeerProcess* p : {&p2, &p3}) {
        const auto joined = p->ask(u"join "_s + code, u"joined"_s);
        ASSERT_TRUE(joined);
        EXPECT_TRUE(joined->value("error"_L1).isNull()) << joined->value("error"_L1).toString().toStdString();
    }
    int n = 0;
    for (PeerProcess* p : {&p1, &p2, &p3})
        ASSERT_FALSE(p->ask(u"add "_s + team + u" 일정"_s + QString::number(++n), u"added"_s)
                         ->value("id"_L1)
                         .isNull());
    QJsonObject s1, s2, s3;
    ASSERT_TRUE(waitFor(
        [&] {
            s1 = teamState(p1, team);
            s2 = teamState(p2, team);
            s3 = teamState(p3, team);
            const auto same = [](const QJsonObject& a, const QJsonObject& b) {
                QStringList ta, tb;
                for (const QJsonValue v : a.value("titles"_L1).toArray())
                    ta.append(v.toString());
                for (const QJsonValue v : b.value("titles"_L1).toArray())
                    tb.append(v.toString());
                ta.sort();
                tb.sort();
                return a.value("digest"_L1) == b.value("digest"_L1) && ta == tb;
            };
            return s1.value("titles"_L1).toArray().size() == 3 && same(s1, s2) && same(s2, s3);
        },
        30000))
        << QJsonDocument(s1).toJson().constData() << QJsonDocument(s2).toJson().constData()
        << QJsonDocument(s3).toJson().constData();
}

TEST_F(LanNetworkTest, AnEavesdropperLearnsNeitherRowsNorKey)
{
    const auto freeTcpPort = [] {
        QTcpServer probe;
        return probe.listen(QHostAddress::LocalHost, 0) ? int(probe.serverPort()) : 0;
    };
    const int proxyPort = freeTcpPort();
    PeerProcess admin(QStringLiteral(LAN_PEER), peerArgs(dir.filePath(u"admin"_s), udpPort, proxyPort));
    const auto ready = admin.await(u"ready"_s);
    ASSERT_TRUE(ready);
    PeerProcess listener(QStringLiteral(LAN_EAVESDROPPER),
                         {u"--port"_s, QString::number(udpPort), u"--proxy-port"_s,
                          QString::number(proxyPort), u"--target-port"_s,
                          QString::number(ready->value("port"_L1).toInt())});
    ASSERT_TRUE(listener.await(u"ready"_s));
    PeerProcess member(QStringLiteral(LAN_PEER), peerArgs(dir.filePath(u"member"_s), udpPort));
    ASSERT_TRUE(member.await(u"ready"_s));

    const QString team = admin.ask(u"create 비밀 모임"_s, u"created"_s)->value("team"_L1).toString();
    const QString key = admin.ask(u"key "_s + team, u"key"_s)->value("key"_L1).toString();
    ASSERT_EQ(key.size(), 32);
    ASSERT_FALSE(admin.ask(u"add "_s + team + u" 관리자의비밀일정"_s, u"added"_s)->value("id"_L1).isNull());
    const QString code = admin.ask(u"invite "_s + team, u"code"_s)->value("code"_L1).toString();
    // The member reaches the admin only through the listener's relay.
    const auto joined = member.ask(u"join "_s + code, u"joined"_s);
    ASSERT_TRUE(joined);
    ASSERT_TRUE(joined->value("error"_L1).isNull()) << joined->value("error"_L1).toString().toStdString();
    ASSERT_FALSE(member.ask(u"add "_s + team + u" 회원의비밀일정"_s, u"added"_s)->value("id"_L1).isNull());
    ASSERT_TRUE(waitFor(
        [&] {
            const QJsonObject a = teamState(admin, team);
            return a.value("titles"_L1).toArray().size() == 2 &&
                   a.value("digest"_L1) == teamState(member, team).value("digest"_L1);
        },
        30000));

    const QString dumpPath = dir.filePath(u"captured.bin"_s);
    ASSERT_TRUE(listener.ask(u"dump "_s + dumpPath, u"dumped"_s));
    QFile dump(dumpPath);
    ASSERT_TRUE(dump.open(QIODevice::ReadOnly));
    const QByteArray captured = dump.readAll();
    // It did see the exchange: the relayed /join and /sync requests and the announcements.
    EXPECT_TRUE(captured.contains("POST /join")) << "the join did not pass the relay";
    EXPECT_TRUE(captured.contains("POST /sync"));
    EXPECT_TRUE(captured.contains(team.toUtf8()));
    const QByteArray rawKey = QByteArray::fromHex(key.toLatin1());
    for (const QByteArray& secret :
         {QByteArray("비밀일정"), u"비밀일정"_s.toUtf8().toBase64(), QByteArray("\\ube44\\ubc00"),
          key.toLatin1(), key.toUpper().toLatin1(), rawKey, rawKey.toBase64(), rawKey.toBase64().left(20),
          QByteArray("비밀 모임")})
        EXPECT_FALSE(captured.contains(secret)) << "found " << secret.toHex().constData();
}

} // namespace
} // namespace tivomer
