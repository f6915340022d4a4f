// The local cloud server's HTTP front under clients that do not play fair, on loopback: a
// client that pipelines and never reads holds a bounded queue, heads and bodies trickled a
// byte at a time are closed by their limits and give way when the table is full, and framing
// that two parsers could read two ways is refused.
#include "cloud_fixture.h"
#include "tests/support/wait_until.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTcpSocket>
#include <QTimer>
#include <arpa/inet.h>
#include <cstdio>
#include <gtest/gtest.h>
#include <memory>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

using tivomer::testing::CloudServer;
using tivomer::testing::HttpResult;
using tivomer::testing::waitUntil;

namespace {

// Used twice: handed to the server as its limit, and divided by the 100 ms tick in the trickle
// test to get the fewest ticks that must have passed.
constexpr int kHeadTimeoutMs = 1500;
constexpr int kBodyTimeoutMs = 2000;
constexpr int kIdleTimeoutMs = 30000; // longer than any test here: only the head and body limits close

// The static lives in a function, so it exists before any caller touches it. server() fills it and
// the test environment empties it.
std::unique_ptr<CloudServer>& instance()
{
    static std::unique_ptr<CloudServer> s;
    return s;
}

// gtest runs TearDown after the last test but before RUN_ALL_TESTS returns, so the server is gone
// before static destruction begins. With no server started, the reset does nothing.
class FrontServerEnvironment final : public ::testing::Environment
{
public:
    void TearDown() override { instance().reset(); }
};
// Registration happens during static initialisation, ahead of main. gtest takes ownership of the
// environment, so it must not be deleted here.
[[maybe_unused]] ::testing::Environment* const registered =
    ::testing::AddGlobalTestEnvironment(new FrontServerEnvironment);

// Starts the shared server on first use, so a run filtered to CloudFrontFull alone never launches
// it. A server that failed to start stays in place, and the fixture's SetUp then fails each of its
// tests with the stored error.
CloudServer& server()
{
    if (!instance()) {
        instance() = std::make_unique<CloudServer>(CloudServer::Options{{
            QStringLiteral("--head-timeout-ms"),
            QString::number(kHeadTimeoutMs),
            QStringLiteral("--body-timeout-ms"),
            QString::number(kBodyTimeoutMs),
            QStringLiteral("--idle-timeout-ms"),
            QString::number(kIdleTimeoutMs),
        }});
    }
    return *instance();
}

// The base URL has to name its port: QUrl::port() gives -1 when there is none, which the cast
// would turn into 65535.
quint16 portOf(const CloudServer& s)
{
    return quint16(QUrl(s.baseUrl()).port());
}

// Asks for the connection to be closed after one answer, so a probe does not go on holding a place
// in the server's table.
QByteArray healthRequest(const CloudServer& s)
{
    return "GET /auth/v1/health HTTP/1.1\r\nHost: x\r\napikey: " + s.publishableKey().toUtf8() +
           "\r\nConnection: close\r\n\r\n";
}

// Counts the whole answers in a stream of pipelined ones, keeping no body.
struct AnswerCounter
{
    // Goes up as soon as a head is complete, while its body may still be on the way. Only together
    // with skip == 0 does it mean that the last answer arrived whole.
    int answers = 0;
    // The start of a head whose blank line has not come yet, kept between calls so that a head
    // split over several reads is still found.
    QByteArray pending;
    // Body bytes of the current answer still to be thrown away.
    qint64 skip = 0;

    // Takes any slice of the stream, however it was cut. After a head with length 1048576, a slice
    // of 1000 bytes lowers skip to 1047576 and returns; a slice that holds the end of one body and
    // the next head goes round the loop again.
    void feed(QByteArray data)
    {
        for (;;) {
            const qint64 skipped = qMin<qint64>(skip, data.size());
            data.remove(0, skipped);
            skip -= skipped;
            if (skip > 0)
                return;
            pending += data;
            data.clear();
            const qsizetype end = pending.indexOf("\r\n\r\n");
            if (end < 0)
                return;
            const QByteArray head = pending.left(end).toLower();
            // 15 is the length of "content-length:", matched in lower case because the head was
            // lowered first. When it is the last header there is no line end after it, as
            // left(end) cut that off, so the value runs to the end of the head. An answer without
            // the header counts as having no body.
            const qsizetype cl = head.indexOf("content-length:");
            const qsizetype eol = head.indexOf("\r\n", cl);
            skip = cl < 0 ? 0
                          : head.mid(cl + 15, (eol < 0 ? head.size() : eol) - cl - 15).trimmed().toLongLong();
            ++answers;
            // What follows the four bytes of the blank line may be body or further answers, so it
            // goes through the loop from the top. Empty data ends there, at one of the two
            // returns.
            data = pending.mid(end + 4);
            pending.clear();
        }
    }
};

// Connections that send their request a byte at a time, one byte each per tick; a dropped
// one is (optionally) opened again, as an attacker would.
class Trickler final
{
public:
    // Each connection sends `whole` at once, then `trickled` over and over, one byte per tick.
    // `trickled` must not be empty, because tick() takes a remainder by its size. Connections open
    // one after another, and the timer starts only when all have been tried; it fires only while
    // an event loop runs.
    Trickler(const CloudServer& server, int count, QByteArray whole, QByteArray trickled, bool reconnect)
        : _port(portOf(server)), _whole(std::move(whole)), _trickled(std::move(trickled)),
          _reconnect(reconnect)
    {
        for (int i = 0; i < count; ++i)
            _slots.push_back(open());
        QObject::connect(&_timer, &QTimer::timeout, [this] { tick(); });
        _timer.start(100);
    }

    int ticks() const { return _ticks; }
    int openCount() const
    {
        int n = 0;
        for (const Slot& s : _slots)
            n += s.socket->state() == QAbstractSocket::ConnectedState;
        return n;
    }
    // Every first connection has been closed by the server; each one's answer.
    bool allClosed() const
    {
        // Meaningful only without reconnecting, since tick() otherwise replaces closed sockets. A
        // connection that never opened counts as closed too, which is why the caller also checks
        // the answers.
        for (const Slot& s : _slots) {
            if (s.socket->state() != QAbstractSocket::UnconnectedState)
                return false;
        }
        return true;
    }
    // Adds what is still buffered in the socket, which stays readable after the peer has closed.
    // That tail is drained but not stored in the slot, so call this once, at the end.
    QList<QByteArray> answers() const
    {
        QList<QByteArray> out;
        for (const Slot& s : _slots)
            out.append(s.answer + s.socket->readAll());
        return out;
    }

private:
    struct Slot
    {
        // Held by pointer because a QTcpSocket can be neither copied nor moved, while slots move
        // into the vector and are replaced on reconnect.
        std::unique_ptr<QTcpSocket> socket;
        qsizetype sent = 0;
        QByteArray answer;
    };

    // Blocks for up to 5 s. A failed connect is not reported: the slot simply stays unconnected,
    // and a reconnecting Trickler tries it again on its next tick.
    Slot open()
    {
        Slot s;
        s.socket = std::make_unique<QTcpSocket>();
        s.socket->connectToHost(QHostAddress::LocalHost, _port);
        s.socket->waitForConnected(5000);
        s.socket->write(_whole);
        return s;
    }

    void tick()
    {
        ++_ticks;
        for (Slot& s : _slots) {
            // Read before looking at the state, so that an answer arriving together with the close
            // is kept.
            s.answer += s.socket->readAll();
            if (s.socket->state() == QAbstractSocket::ConnectedState) {
                // Wraps round at the end of the text. "X-Slow: aaaaaaaa\r\n" is 18 bytes, so byte
                // 18 is the X of another header line; the blank line that would end the head never
                // comes.
                s.socket->write(_trickled.mid(s.sent % _trickled.size(), 1));
                ++s.sent;
            } else if (_reconnect) {
                // The new slot starts from nothing: the old answer is dropped and the trickled
                // text begins at its first byte.
                s = open();
            }
        }
    }

    quint16 _port;
    QByteArray _whole;
    QByteArray _trickled;
    bool _reconnect;
    std::vector<Slot> _slots;
    // Declared after the slots and so destroyed before them: no tick can reach a slot that is
    // already gone.
    QTimer _timer;
    int _ticks = 0;
};

// A client whose kernel takes in little: loopback's receive buffers otherwise grow to tens
// of megabytes and would swallow what the server queues.
bool connectWithSmallWindow(QTcpSocket* socket, quint16 port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // Set before connect, because the window is negotiated in the handshake. A fixed size also
    // stops the kernel from growing the buffer by itself. If socket() failed, this call merely
    // fails as well, and the check on fd below catches it.
    const int size = 16 * 1024;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
        if (fd >= 0)
            ::close(fd);
        return false;
    }
    // From here the QTcpSocket owns the descriptor and closes it.
    return socket->setSocketDescriptor(fd);
}

class CloudFront : public ::testing::Test
{
protected:
    // A fatal failure in SetUp makes gtest skip the test body, so no test runs against a server
    // that did not start.
    void SetUp() override { ASSERT_TRUE(server().ok()) << server().error().toStdString(); }
};

TEST_F(CloudFront, AClientThatPipelinesAndNeverReadsHoldsABoundedQueue)
{
    // Answers of 1 MiB each: 8 clients asking 24 each would have the server hold 192 MiB.
    constexpr int kClients = 8;
    constexpr int kRequests = 24;
    constexpr qint64 kFileBytes = 1024 * 1024;
    QDir(server().storageDir()).mkpath(QStringLiteral("releases"));
    {
        // The inner scope closes the file, and so flushes it, before any client asks for it.
        QFile f(QDir(server().storageDir()).filePath(QStringLiteral("releases/big.bin")));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(kFileBytes, 'x'));
    }
    const QByteArray get = "GET /storage/v1/object/public/releases/big.bin HTTP/1.1\r\nHost: x\r\n\r\n";
    // The baseline is taken after the server has answered once. A reading of zero would make the
    // differences below meaningless, hence the check.
    ASSERT_EQ(server().raw(healthRequest(server())).status, 200);
    const qint64 before = server().serverRssKb();
    ASSERT_GT(before, 0);

    std::vector<std::unique_ptr<QTcpSocket>> clients;
    for (int i = 0; i < kClients; ++i) {
        auto s = std::make_unique<QTcpSocket>();
        s->setReadBufferSize(1); // takes nothing off the wire
        ASSERT_TRUE(connectWithSmallWindow(s.get(), portOf(server())));
        s->write(get.repeated(kRequests));
        // No event loop runs here, so this wait is what pushes the pipelined requests out to the
        // kernel.
        ASSERT_TRUE(s->waitForBytesWritten(5000));
        clients.push_back(std::move(s));
    }
    // Bounded: a fixed number of probes, each answered, while the attack's answers pile up.
    qint64 peak = before;
    // Figures are in KiB, so the loop gives up at 96 MiB of growth, twice what the check below
    // allows. A server without a bound thus fails early instead of filling memory with all 192
    // MiB.
    for (int i = 0; i < 150 && peak - before < 96 * 1024; ++i) {
        EXPECT_EQ(server().raw(healthRequest(server())).status, 200);
        peak = qMax(peak, server().serverRssKb());
    }
    std::printf("[ figures ] resident memory %lld KiB before, %lld KiB at most during the attack\n",
                static_cast<long long>(before), static_cast<long long>(peak));
    EXPECT_LT(peak - before, 48 * 1024) << "the server queued answers nobody reads";

    // Held back, not lost: once the clients read, every answer comes, in order.
    std::vector<AnswerCounter> read(kClients);
    // Zero means no limit, so the sockets take in data again.
    for (auto& s : clients)
        s->setReadBufferSize(0);
    EXPECT_TRUE(waitUntil(
        [&] {
            bool all = true;
            for (int i = 0; i < kClients; ++i) {
                // Fed before the result is combined, so every client is drained on every pass even
                // when an earlier one is not finished.
                read[i].feed(clients[i]->readAll());
                all = all && read[i].answers == kRequests && read[i].skip == 0;
            }
            return all;
        },
        60000));
    for (int i = 0; i < kClients; ++i)
        EXPECT_EQ(read[i].answers, kRequests) << "client " << i;
    // Destroying the sockets closes the connections. The health request then gives the server a
    // round trip before its memory is read again.
    clients.clear();
    EXPECT_EQ(server().raw(healthRequest(server())).status, 200);
    const qint64 after = server().serverRssKb();
    std::printf("[ figures ] resident memory %lld KiB after the clients closed\n",
                static_cast<long long>(after));
    EXPECT_LT(after - before, 48 * 1024) << "the server kept what it queued";
}

TEST_F(CloudFront, TrickledHeadsAndBodiesEndAtTheirLimitsFromTheirStart)
{
    // A byte every 100 ms keeps each connection busy long past its limit.
    Trickler heads(server(), 20, "GET /auth/v1/health HTTP/1.1\r\nHost: x\r\n", "X-Slow: aaaaaaaa\r\n",
                   false);
    Trickler bodies(server(), 10, "POST /auth/v1/otp HTTP/1.1\r\nHost: x\r\nContent-Length: 100000\r\n\r\n",
                    "{\"email\":\"someone@example.com\"}", false);
    QElapsedTimer clock;
    clock.start();
    // The wait ends at 25 s, below the 30 s idle limit, so a pass cannot come from the idle limit
    // closing the connections.
    const bool closed = waitUntil([&] { return heads.allClosed() && bodies.allClosed(); }, 25000);
    std::printf("[ figures ] %d trickled heads (limit %d ms) and %d trickled bodies (limit %d ms) all closed "
                "after %lld ms\n",
                20, kHeadTimeoutMs, 10, kBodyTimeoutMs, static_cast<long long>(clock.elapsed()));
    EXPECT_TRUE(closed) << heads.openCount() << " heads and " << bodies.openCount()
                        << " bodies still open after " << clock.elapsed() << " ms";
    // At least 15 ticks. Connections refused straight away would also end the wait, but long
    // before that many.
    EXPECT_GE(heads.ticks(), kHeadTimeoutMs / 100) << "the bytes did not trickle";
    for (const QByteArray& a : heads.answers())
        EXPECT_TRUE(a.startsWith("HTTP/1.1 408")) << a.left(100).toStdString();
    for (const QByteArray& a : bodies.answers())
        EXPECT_TRUE(a.startsWith("HTTP/1.1 408")) << a.left(100).toStdString();
}

TEST(CloudFrontFull, TrickledHeadsGiveWayAndHealthIsAnswered)
{
    // A small table and limits long enough that only giving way can make room.
    constexpr int kCap = 48;
    CloudServer small(CloudServer::Options{{QStringLiteral("--max-connections"), QString::number(kCap),
                                            QStringLiteral("--head-timeout-ms"), QStringLiteral("60000"),
                                            QStringLiteral("--idle-timeout-ms"), QStringLiteral("60000")}});
    ASSERT_TRUE(small.ok()) << small.error().toStdString();
    // A request whose body is on its way holds its place through the attack.
    const QByteArray body = R"({"email":"kept@example.com"})";
    // Sends the full Content-Length of 28 but only the first 5 body bytes, leaving the request
    // unfinished until the probes are over.
    QTcpSocket active;
    active.connectToHost(QHostAddress::LocalHost, portOf(small));
    ASSERT_TRUE(active.waitForConnected(5000));
    active.write("POST /auth/v1/otp HTTP/1.1\r\nHost: x\r\napikey: " + small.publishableKey().toUtf8() +
                 "\r\nContent-Type: application/json\r\nConnection: close\r\nContent-Length: " +
                 QByteArray::number(body.size()) + "\r\n\r\n" + body.left(5));
    ASSERT_TRUE(active.waitForBytesWritten(5000));
    ASSERT_EQ(small.raw(healthRequest(small)).status, 200); // the head above has been read
    // Twice the table's places, each opened again as soon as it is closed.
    Trickler attack(small, 2 * kCap, "GET /auth/v1/health HTTP/1.1\r\nHost: x\r\n", "X-Slow: aaaaaaaa\r\n",
                    true);
    // Three ticks let the dropped connections be opened again, so the probes start against an
    // attack that is already pressing on the table.
    ASSERT_TRUE(waitUntil([&] { return attack.ticks() >= 3; }));
    qint64 slowest = 0;
    int answered = 0;
    constexpr int kProbes = 20;
    for (int i = 0; i < kProbes; ++i) {
        QElapsedTimer clock;
        clock.start();
        const HttpResult r = small.raw(healthRequest(small), 10000);
        slowest = qMax(slowest, clock.elapsed());
        answered += r.status == 200;
        EXPECT_EQ(r.status, 200) << "probe " << i << ": " << r.body.left(100).toStdString();
        const int tick = attack.ticks();
        // Ticks need the event loop; waiting for a new one between probes makes each probe meet
        // freshly reopened connections.
        ASSERT_TRUE(waitUntil([&] { return attack.ticks() > tick; })); // the attack goes on meanwhile
    }
    std::printf("[ figures ] %d of %d health probes answered beside %d trickling connections (table %d); "
                "slowest %lld ms\n",
                answered, kProbes, 2 * kCap, kCap, static_cast<long long>(slowest));
    // More than 24 must be connected at the end; otherwise the probes would have passed against a
    // table with plenty of room.
    EXPECT_GT(attack.openCount(), kCap / 2) << "the attack did not hold the table";
    // The remaining 23 bytes complete the body. An answer can come only if this connection kept
    // its place all along.
    active.write(body.mid(5));
    QByteArray answer;
    EXPECT_TRUE(waitUntil([&] {
        answer += active.readAll();
        return answer.contains("\r\n\r\n") || active.state() != QAbstractSocket::ConnectedState;
    }));
    // Picks up anything that arrived along with the close.
    answer += active.readAll();
    EXPECT_TRUE(answer.startsWith("HTTP/1.1 200"))
        << "a request being sent lost its place: " << answer.toStdString();
}

TEST_F(CloudFront, FramingThatCouldBeReadTwoWaysIsRefused)
{
    const QByteArray key = server().publishableKey().toUtf8();
    // Ends after a header line, without the blank line, so that each case can add its own headers
    // and its own end of head.
    const QByteArray get = "GET /auth/v1/health HTTP/1.1\r\nHost: x\r\napikey: " + key + "\r\n";
    // What a smuggler puts behind: it must never be answered.
    const QByteArray smuggled = "GET /auth/v1/health?smuggled HTTP/1.1\r\nHost: x\r\napikey: " + key +
                                "\r\nConnection: close\r\n\r\n";
    // Each case puts the smuggled request where one reading sees the next request and another sees
    // something else. With lengths 0 and 4, "abcd" is either the start of a new request or a body.
    // In "coding and length" both readings even agree, as "0\r\n\r\n" is 5 bytes long, and it must
    // still be refused.
    const struct
    {
        const char* name;
        QByteArray bytes;
    } refused[] = {
        {"two different lengths", get + "Content-Length: 0\r\nContent-Length: 4\r\n\r\nabcd" + smuggled},
        {"length with a sign", get + "Content-Length: +4\r\n\r\nabcd" + smuggled},
        {"length in hex", get + "Content-Length: 0x4\r\n\r\nabcd" + smuggled},
        {"chunked then identity", get + "Transfer-Encoding: chunked, identity\r\n\r\n0\r\n\r\n" + smuggled},
        {"two codings",
         get + "Transfer-Encoding: chunked\r\nTransfer-Encoding: identity\r\n\r\n0\r\n\r\n" + smuggled},
        {"coding and length",
         get + "Content-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n" + smuggled},
        {"bare CR in a header", get + "X-A: a\r" + smuggled.left(smuggled.size() - 2) + "\r\n" + smuggled},
        {"bare LF ends a header", get + "X-A: a\n" + "Connection: keep-alive\r\n\r\n" + smuggled},
        {"chunk size 0x3", get + "Transfer-Encoding: chunked\r\n\r\n0x3\r\nabc\r\n0\r\n\r\n" + smuggled},
        {"chunk size +3", get + "Transfer-Encoding: chunked\r\n\r\n+3\r\nabc\r\n0\r\n\r\n" + smuggled},
        {"chunk size with blanks",
         get + "Transfer-Encoding: chunked\r\n\r\n 3 \r\nabc\r\n0\r\n\r\n" + smuggled},
        {"chunk ends in a bare LF", get + "Transfer-Encoding: chunked\r\n\r\n3\r\nabc\n0\r\n\r\n" + smuggled},
    };
    for (const auto& c : refused) {
        const HttpResult r = server().raw(c.bytes);
        EXPECT_EQ(r.status, 400) << c.name << ": " << r.body.left(200).toStdString();
        // The text searched includes the status line, so one match is the refusal itself and a
        // second would be an answer to the smuggled request. The trailing blank matters: request
        // lines end in "HTTP/1.1\r\n" and would not match if echoed.
        EXPECT_EQ(r.body.count("HTTP/1.1 "), 1) << c.name << ": " << r.body.toStdString();
    }
    // The strict forms still pass: chunk extensions, one length, both once more the same.
    const QByteArray close = "Connection: close\r\n";
    // These guard against refusing too much. No smuggled request follows to end the connection, so
    // each asks for the close itself. The chunks of 3 and 1 bytes make up the same "abcd" that the
    // two length cases send.
    const struct
    {
        const char* name;
        QByteArray bytes;
    } taken[] = {
        {"chunk extensions",
         get + close + "Transfer-Encoding: chunked\r\n\r\n3;a=b\r\nabc\r\n1 ;c\r\nd\r\n0\r\n\r\n"},
        {"one length", get + close + "Content-Length: 4\r\n\r\nabcd"},
        {"the same length twice", get + close + "Content-Length: 4\r\nContent-Length: 4\r\n\r\nabcd"},
    };
    for (const auto& c : taken) {
        const HttpResult r = server().raw(c.bytes);
        EXPECT_EQ(r.status, 200) << c.name << ": " << r.body.left(200).toStdString();
    }
}

} // namespace
