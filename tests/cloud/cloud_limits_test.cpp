// What one client may take of the local cloud server, probed as an attacker would on loopback:
// oversize requests are refused while reading, idle and slow clients are timed out, open
// connections and realtime channels are capped, a client that does not read is dropped, and
// one slow request does not hold up the others. Memory is read from the server's /proc.
#include "cloud_fixture.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonArray>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRandomGenerator>
#include <QTcpSocket>
#include <QTimer>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

using tivomer::testing::CloudServer;
using tivomer::testing::HttpResult;
using tivomer::testing::RealtimeClient;
using tivomer::testing::Session;

namespace {

constexpr int kHeadTimeoutMs = 4000;
constexpr int kIdleTimeoutMs = 6000;
constexpr int kMaxConnections = 320;

std::unique_ptr<CloudServer>& instance()
{
    static std::unique_ptr<CloudServer> s;
    return s;
}

// One server with tight limits for the program, stopped while Qt still runs.
class LimitsServerEnvironment final : public ::testing::Environment
{
public:
    void TearDown() override { instance().reset(); }
};
[[maybe_unused]] ::testing::Environment* const registered =
    ::testing::AddGlobalTestEnvironment(new LimitsServerEnvironment);

CloudServer& server()
{
    if (!instance()) {
        instance() = std::make_unique<CloudServer>(CloudServer::Options{{
            QStringLiteral("--head-timeout-ms"), QString::number(kHeadTimeoutMs),
            QStringLiteral("--body-timeout-ms"), QString::number(kHeadTimeoutMs),
            QStringLiteral("--idle-timeout-ms"), QString::number(kIdleTimeoutMs),
            QStringLiteral("--max-connections"), QString::number(kMaxConnections),
            QStringLiteral("--statement-timeout-ms"), QStringLiteral("2500"),
            QStringLiteral("--max-queued-bytes"), QString::number(1024 * 1024),
            QStringLiteral("--max-channels-per-connection"), QStringLiteral("100"),
            QStringLiteral("--max-channels-per-user"), QStringLiteral("150"),
        }});
    }
    return *instance();
}

QString unique(const char* prefix)
{
    static int n = 0;
    return QStringLiteral("%1-%2-%3@example.com")
        .arg(QLatin1String(prefix))
        .arg(QDateTime::currentMSecsSinceEpoch())
        .arg(++n);
}

quint16 port()
{
    return quint16(QUrl(server().baseUrl()).port());
}

int openDescriptors()
{
    return int(QDir(QStringLiteral("/proc/%1/fd").arg(server().serverPid()))
                   .entryList(QDir::NoDotAndDotDot | QDir::AllEntries)
                   .size());
}

// Raw client sockets, all connected before this returns.
std::vector<std::unique_ptr<QTcpSocket>> openSockets(int count)
{
    std::vector<std::unique_ptr<QTcpSocket>> out;
    for (int i = 0; i < count; ++i) {
        auto s = std::make_unique<QTcpSocket>();
        s->connectToHost(QHostAddress::LocalHost, port());
        out.push_back(std::move(s));
    }
    for (auto& s : out)
        s->waitForConnected(5000);
    return out;
}

// Pumps the event loop until `done` or the deadline.
bool waitUntil(const std::function<bool()>& done, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QEventLoop loop;
        QTimer::singleShot(20, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

// One masked client frame of the web-socket protocol, as a browser sends it.
QByteArray clientFrame(const QByteArray& text)
{
    QByteArray f;
    f.append(char(0x81));
    if (text.size() < 126) {
        f.append(char(0x80 | text.size()));
    } else {
        f.append(char(0x80 | 126));
        f.append(char((text.size() >> 8) & 0xff));
        f.append(char(text.size() & 0xff));
    }
    const QByteArray mask("\x11\x22\x33\x44", 4);
    f += mask;
    for (qsizetype i = 0; i < text.size(); ++i)
        f.append(char(text[i] ^ mask[i % 4]));
    return f;
}

class CloudLimits : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(server().ok()) << server().error().toStdString(); }
};

TEST_F(CloudLimits, OversizeRequestsAreRefusedWhileReading)
{
    ASSERT_EQ(server().request("GET", QStringLiteral("/auth/v1/health")).status, 200);
    const qint64 before = server().serverRssKb();
    const QByteArray key = server().publishableKey().toUtf8();

    // A 100 MB body is refused on its length, before a byte of it is read.
    HttpResult r = server().raw("POST /rest/v1/entries HTTP/1.1\r\nHost: x\r\napikey: " + key +
                                "\r\nContent-Type: application/json\r\nContent-Length: 104857600\r\n\r\n[");
    EXPECT_EQ(r.status, 413) << r.body.left(300).toStdString();

    // So is a chunked body once its chunks pass the cap, however slowly they come.
    {
        QTcpSocket s;
        s.connectToHost(QHostAddress::LocalHost, port());
        ASSERT_TRUE(s.waitForConnected(5000));
        s.write("POST /rest/v1/entries HTTP/1.1\r\nHost: x\r\napikey: " + key +
                "\r\nTransfer-Encoding: chunked\r\n\r\n");
        const QByteArray chunk = QByteArray::number(1024 * 1024, 16) + "\r\n" + QByteArray(1024 * 1024, ' ') + "\r\n";
        QByteArray answer;
        for (int i = 0; i < 40 && !answer.startsWith("HTTP/1.1 413"); ++i) {
            s.write(chunk);
            s.waitForBytesWritten(2000);
            s.waitForReadyRead(20);
            answer += s.readAll();
        }
        waitUntil([&] { answer += s.readAll(); return answer.contains("\r\n\r\n") || s.state() != QAbstractSocket::ConnectedState; }, 5000);
        EXPECT_TRUE(answer.startsWith("HTTP/1.1 413")) << answer.left(200).toStdString();
    }

    // A 64 MiB header is cut off at the head cap.
    {
        QTcpSocket s;
        s.connectToHost(QHostAddress::LocalHost, port());
        ASSERT_TRUE(s.waitForConnected(5000));
        s.write("GET /auth/v1/health HTTP/1.1\r\nHost: x\r\nX-Big: ");
        QByteArray answer;
        const QByteArray piece(256 * 1024, 'a');
        for (int i = 0; i < 256 && answer.isEmpty() && s.state() == QAbstractSocket::ConnectedState; ++i) {
            s.write(piece);
            s.waitForBytesWritten(2000);
            answer += s.readAll();
        }
        waitUntil([&] { answer += s.readAll(); return !answer.isEmpty() || s.state() != QAbstractSocket::ConnectedState; }, 5000);
        EXPECT_TRUE(answer.startsWith("HTTP/1.1 431")) << answer.left(200).toStdString();
    }

    // A 1 MiB path or name: refused the same way, and nothing of it is kept.
    const QByteArray longPath = "/rest/v1/entries%00" + QByteArray(1024 * 1024, 'z');
    for (int i = 0; i < 30; ++i) {
        r = server().raw("GET " + longPath + " HTTP/1.1\r\nHost: x\r\napikey: " + key + "\r\n\r\n");
        ASSERT_EQ(r.status, 431);
    }
    EXPECT_LT(server().serverRssKb() - before, 24 * 1024) << "the server keeps what it refused";
    EXPECT_EQ(server().request("GET", QStringLiteral("/auth/v1/health")).status, 200);
}

TEST_F(CloudLimits, IdleAndSlowConnectionsAreClosed)
{
    QTcpSocket idle, slowHead, slowBody;
    for (QTcpSocket* s : {&idle, &slowHead, &slowBody}) {
        s->connectToHost(QHostAddress::LocalHost, port());
        ASSERT_TRUE(s->waitForConnected(5000));
    }
    slowHead.write("GET /auth/v1/health HTTP/1.1\r\nHost: x\r\n");
    slowBody.write("POST /auth/v1/otp HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\n{\"email\":");
    QElapsedTimer clock;
    clock.start();
    QByteArray headAnswer, bodyAnswer;
    const bool closed = waitUntil(
        [&] {
            headAnswer += slowHead.readAll();
            bodyAnswer += slowBody.readAll();
            return idle.state() == QAbstractSocket::UnconnectedState &&
                   slowHead.state() == QAbstractSocket::UnconnectedState &&
                   slowBody.state() == QAbstractSocket::UnconnectedState;
        },
        kIdleTimeoutMs + 15000);
    EXPECT_TRUE(closed) << "connections still open after " << clock.elapsed() << " ms";
    EXPECT_TRUE(headAnswer.startsWith("HTTP/1.1 408")) << headAnswer.toStdString();
    EXPECT_TRUE(bodyAnswer.startsWith("HTTP/1.1 408")) << bodyAnswer.toStdString();
}

TEST_F(CloudLimits, ConnectionsAreCappedAndTheServerKeepsAnswering)
{
    // More idle sockets than the cap: the longest idle give way, the server keeps answering and
    // its descriptors stay bounded.
    auto sockets = openSockets(kMaxConnections + 150);
    // Accepted in order: once this is answered, the server has taken in every socket before it.
    const HttpResult r = server().request("GET", QStringLiteral("/auth/v1/health"));
    EXPECT_EQ(r.status, 200);
    EXPECT_LE(openDescriptors(), kMaxConnections + 64);
    int open = 0;
    EXPECT_TRUE(waitUntil(
        [&] {
            open = 0;
            for (auto& s : sockets)
                open += s->state() == QAbstractSocket::ConnectedState;
            return open <= kMaxConnections;
        },
        10000))
        << open << " sockets still open";
}

TEST_F(CloudLimits, ClosedRealtimeConnectionsGiveBackTheirPlace)
{
    // More realtime connections one after another than the cap allows at once.
    const int before = openDescriptors();
    for (int i = 0; i < kMaxConnections + 30; ++i) {
        RealtimeClient c(server());
        ASSERT_TRUE(c.connected()) << "connection " << i << " refused";
        if (i % 3 == 0)
            c.abort(); // some go without a goodbye
    }
    EXPECT_TRUE(waitUntil([&] { return openDescriptors() <= before + 8; }, 10000))
        << openDescriptors() << " descriptors open, " << before << " before";
}

TEST_F(CloudLimits, OneSlowRequestDoesNotHoldUpTheOthers)
{
    const Session slowUser = server().signIn(unique("slow"));
    const Session other = server().signIn(unique("other"));
    ASSERT_FALSE(slowUser.accessToken.isEmpty());
    ASSERT_FALSE(other.accessToken.isEmpty());
    // A statement that runs until its time limit stops it.
    ASSERT_FALSE(server()
                     .sql(QStringLiteral("create or replace function public.test_sleep() returns int language sql "
                                         "as 'select 1 from pg_sleep(30)'; grant execute on function "
                                         "public.test_sleep() to authenticated"))
                     .startsWith(QStringLiteral("ERROR")));

    // 200 idle and 50 slow connections sit open meanwhile.
    auto idle = openSockets(200);
    auto slow = openSockets(50);
    for (auto& s : slow)
        s->write("GET /auth/v1/health HTTP/1.1\r\nHost: x\r\nX-Slow: ");

    QNetworkAccessManager manager;
    QNetworkRequest request(QUrl(server().baseUrl() + QStringLiteral("/rest/v1/rpc/test_sleep")));
    request.setRawHeader("apikey", server().publishableKey().toUtf8());
    request.setRawHeader("Authorization", "Bearer " + slowUser.accessToken.toUtf8());
    request.setRawHeader("Content-Type", "application/json");
    QElapsedTimer slowClock;
    slowClock.start();
    std::unique_ptr<QNetworkReply> slowReply(manager.post(request, QByteArray("{}")));
    ASSERT_TRUE(waitUntil(
        [] {
            return server().sql(QStringLiteral("select count(*) from pg_stat_activity where state = 'active' "
                                               "and query like '%test_sleep%' and pid <> pg_backend_pid()")) ==
                   QLatin1String("1");
        },
        10000))
        << "the slow statement never started";

    // Served while the slow statement still runs, so nobody waited for it (a time bound here
    // would only measure the machine's load).
    const auto slowStillRunning = [] {
        return server().sql(QStringLiteral("select count(*) from pg_stat_activity where state = 'active' "
                                           "and query like '%test_sleep%' and pid <> pg_backend_pid()")) ==
               QLatin1String("1");
    };
    // The first round must end inside the slow statement's 2.5 s; later rounds may outlast it
    // on a loaded machine and only have to be served.
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(server().rest("GET", QStringLiteral("entries?select=id"), other).status, 200);
        EXPECT_EQ(server().request("GET", QStringLiteral("/auth/v1/health")).status, 200);
        if (i == 0) {
            EXPECT_TRUE(slowStillRunning()) << "another user waited for the slow one";
            EXPECT_FALSE(slowReply->isFinished()) << "the slow statement ended before the others were served";
        }
    }

    ASSERT_TRUE(waitUntil([&] { return slowReply->isFinished(); }, 20000));
    EXPECT_EQ(slowReply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 500);
    EXPECT_EQ(QJsonDocument::fromJson(slowReply->readAll()).object().value("code").toString(),
              QStringLiteral("57014"));
    EXPECT_LT(slowClock.elapsed(), 10000) << "the time limit did not stop the statement";
}

TEST_F(CloudLimits, RealtimeChannelsAreCappedPerConnectionAndPerUser)
{
    const Session s = server().signIn(unique("channels"));
    RealtimeClient first(server());
    auto join = [&](RealtimeClient& c, int i) {
        return c
            .call(QStringLiteral("realtime:room-%1").arg(i), QStringLiteral("phx_join"),
                  QJsonObject{{"config", QJsonObject{}}, {"access_token", s.accessToken}})
            .value("status")
            .toString();
    };
    for (int i = 0; i < 100; ++i)
        ASSERT_EQ(join(first, i), QStringLiteral("ok")) << i;
    EXPECT_EQ(join(first, 100), QStringLiteral("error"));
    EXPECT_EQ(join(first, 5), QStringLiteral("ok")) << "joining a joined topic again is no new channel";
    RealtimeClient second(server());
    for (int i = 0; i < 50; ++i)
        ASSERT_EQ(join(second, 1000 + i), QStringLiteral("ok")) << i;
    EXPECT_EQ(join(second, 2000), QStringLiteral("error")) << "the user's channels in all are capped";
    EXPECT_TRUE(first.connected());
    EXPECT_TRUE(second.connected());
}

TEST_F(CloudLimits, ARealtimeClientThatDoesNotReadIsDropped)
{
    const QString topic = QStringLiteral("realtime:flood");
    // The reader that never reads: a raw socket with a tiny buffer, so TCP fills up.
    QTcpSocket stuck;
    stuck.setReadBufferSize(1024);
    stuck.connectToHost(QHostAddress::LocalHost, port());
    ASSERT_TRUE(stuck.waitForConnected(5000));
    const QByteArray wsKey = QByteArray("0123456789abcdef").toBase64();
    stuck.write("GET /realtime/v1/websocket?apikey=" + server().publishableKey().toUtf8() +
                "&vsn=1.0.0 HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                "Sec-WebSocket-Key: " + wsKey + "\r\nSec-WebSocket-Version: 13\r\n\r\n");
    ASSERT_TRUE(waitUntil([&] { return stuck.bytesAvailable() > 0; }, 5000));
    ASSERT_TRUE(stuck.peek(1024).startsWith("HTTP/1.1 101"));
    stuck.write(clientFrame(R"({"topic":"realtime:flood","event":"phx_join","payload":{},"ref":"1"})"));

    RealtimeClient sender(server());
    RealtimeClient reader(server());
    const QJsonObject config{{"config", QJsonObject{{"broadcast", QJsonObject{{"ack", true}}}}}};
    ASSERT_EQ(sender.call(topic, QStringLiteral("phx_join"), config).value("status").toString(), QStringLiteral("ok"));
    ASSERT_EQ(reader.call(topic, QStringLiteral("phx_join"), config).value("status").toString(), QStringLiteral("ok"));
    const qint64 before = server().serverRssKb();

    // 24 MB of broadcasts: the reading subscriber gets every one, the server does not keep
    // them for the stuck one.
    const QString blob(60 * 1024, QLatin1Char('x'));
    int acked = 0;
    for (int i = 0; i < 400; ++i) {
        acked += sender
                     .call(topic, QStringLiteral("broadcast"),
                           QJsonObject{{"type", "broadcast"}, {"event", "flood"}, {"payload", QJsonObject{{"b", blob}}}},
                           10000)
                     .value("status")
                     .toString() == QLatin1String("ok");
        if (i % 50 == 0)
            reader.clear();
    }
    EXPECT_EQ(acked, 400);
    EXPECT_LT(server().serverRssKb() - before, 32 * 1024) << "the server queued for a client that does not read";
    // The stuck client was let go: reading now finds the end of its connection.
    stuck.setReadBufferSize(0);
    EXPECT_TRUE(waitUntil(
        [&] {
            stuck.readAll();
            return stuck.state() == QAbstractSocket::UnconnectedState;
        },
        15000));
    EXPECT_TRUE(sender.connected());
    EXPECT_TRUE(reader.connected());
}

} // namespace
