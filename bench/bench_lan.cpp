// The team exchange end to end on loopback: one PC merges a 10 000-row team from another, two PCs
// that hold the same team exchange after one row changed, and a PC joins a 50 000-row team by code.
// Each reports the bytes that crossed the wire (both directions), the requests and the largest one
// (request and answer) beside the time; the join also the peak memory of the process.

#include "app/sync/lan/lan_teams.h"
#include "common/uuid.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <functional>

using namespace Qt::StringLiterals;
using namespace tivomer;

namespace {

constexpr int kRows = 10'000;
constexpr int kJoinRows = 50'000;

bool waitFor(const std::function<bool()>& condition, int millis = 60'000)
{
    QDeadlineTimer deadline(millis);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QEventLoop loop;
        QTimer::singleShot(1, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

LanSettings settings()
{
    LanSettings s;
    s.broadcastAddress = u"127.255.255.255"_s;
    s.bindAddress = u"127.0.0.1"_s;
    s.udpPort = 20000 + int(QRandomGenerator::global()->bounded(40000));
    s.announceMillis = 3'600'000;
    return s;
}

// Relays one port and counts what passes in both directions, per connection (one request each).
class CountingRelay
{
public:
    explicit CountingRelay(quint16 target)
    {
        (void)_server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&_server, &QTcpServer::newConnection, [this, target] {
            while (QTcpSocket* in = _server.nextPendingConnection()) {
                auto* out = new QTcpSocket(in);
                auto* message = new qint64(0);
                out->connectToHost(QHostAddress::LocalHost, target);
                QObject::connect(in, &QTcpSocket::readyRead, out, [this, in, out, message] {
                    const QByteArray b = in->readAll();
                    bytes += b.size();
                    *message += b.size();
                    out->write(b);
                });
                QObject::connect(out, &QTcpSocket::readyRead, in, [this, in, out, message] {
                    const QByteArray b = out->readAll();
                    bytes += b.size();
                    *message += b.size();
                    in->write(b);
                });
                QObject::connect(out, &QTcpSocket::disconnected, in, [this, in, message] {
                    ++requests;
                    largest = std::max(largest, *message);
                    delete message;
                    in->disconnectFromHost();
                });
                QObject::connect(in, &QTcpSocket::disconnected, in, [in] { in->deleteLater(); });
            }
        });
    }
    quint16 port() const { return _server.serverPort(); }
    void reset() { bytes = requests = largest = 0; }
    qint64 bytes = 0;
    qint64 requests = 0;
    qint64 largest = 0;

private:
    QTcpServer _server;
};

void report(benchmark::State& state, const CountingRelay& relay)
{
    state.counters["wire_bytes"] = double(relay.bytes);
    state.counters["requests"] = double(relay.requests);
    state.counters["largest_request"] = double(relay.largest);
}

QJsonArray manyRows(const TeamCalendar& team, int count = kRows)
{
    QJsonArray rows;
    const UtcInstant at = UtcInstant::now();
    for (int i = 0; i < count; ++i) {
        const Entry e({.id = team.rowPrefix() + newUuid(),
                       .day = QDate(2026, 1, 1).addDays(i % 365),
                       .title = u"팀 일정 "_s + QString::number(i),
                       .memo = u"메모가 조금 있는 일정"_s,
                       .startMinute = 540,
                       .endMinute = 600,
                       .by = u"지민"_s,
                       .modifiedAt = at.addMicros(i)});
        QJsonObject row = e.toJson().toObject();
        row.insert("by"_L1, e.by());
        row.insert("by_pc"_L1, u"0011223344556677"_s);
        rows.append(row);
    }
    return rows;
}

// Tells the PC that the other one lists the team with its digest, through the relay's port.
void hear(LanTeams& pc, const LanTeams& other, const TeamCalendar& team, quint16 port)
{
    static qint64 time = 1'780'000'000'000;
    ++time;
    const QJsonObject datagram{{"app"_L1, u"mirovat"_s},
                               {"me"_L1, other.me()},
                               {"port"_L1, int(port)},
                               {"time"_L1, double(time)},
                               {"tags"_L1, QJsonArray{LanTeams::announcementTag(team.key, team.id, other.me(),
                                                                                time, port, team.digest())}}};
    pc._onDatagram(QJsonDocument(datagram).toJson(QJsonDocument::Compact), QHostAddress::LocalHost);
}

struct Pair
{
    QTemporaryDir dir;
    std::unique_ptr<LanTeams> a;
    std::unique_ptr<LanTeams> b;
    TeamCalendar* team = nullptr;
    std::unique_ptr<CountingRelay> relay;

    Pair()
    {
        a = std::make_unique<LanTeams>(dir.filePath(u"a"_s), settings());
        a->start();
        team = &a->createTeam(u"큰 팀"_s);
        (void)a->mergeFromCloud(*team, manyRows(*team));
        relay = std::make_unique<CountingRelay>(a->httpPort());
    }

    // A new PC that has joined the team and holds none of its rows yet: as the admin does when the
    // PC joins by code, its key is bound to it in the team, and it has the roles and members.
    void freshB(const QString& name)
    {
        b.reset();
        b = std::make_unique<LanTeams>(dir.filePath(name), settings());
        b->start();
        a->_enroll(*team, b->me(), b->publicKey());
        QJsonObject joined = team->toJson(false);
        QJsonArray kept;
        for (const QJsonValue row : joined.value("rows"_L1).toArray())
            if (row["kind"_L1] == u"role"_s || row["kind"_L1] == u"member"_s)
                kept.append(row);
        joined.insert("rows"_L1, kept);
        (void)b->joinFound(joined);
    }

    bool exchanged()
    {
        hear(*b, *a, *team, relay->port());
        const bool ok = waitFor([this] {
            return b->team(team->id)->digest() == team->digest() && !b->syncRunning(a->me(), team->id);
        });
        if (!ok)
            std::fprintf(stderr, "%s %s\n", qPrintable(b->team(team->id)->digest()),
                         qPrintable(team->digest()));
        return ok;
    }
};

void BM_MergeTeamIntoEmptyPc(benchmark::State& state)
{
    Pair pair;
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        pair.freshB(u"b"_s + QString::number(++round));
        pair.relay->reset();
        state.ResumeTiming();
        if (!pair.exchanged())
            state.SkipWithError("the exchange did not converge");
    }
    report(state, *pair.relay);
    state.counters["rows"] = kRows;
}
BENCHMARK(BM_MergeTeamIntoEmptyPc)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_ExchangeOneChangedRow(benchmark::State& state)
{
    Pair pair;
    pair.freshB(u"b"_s);
    if (!pair.exchanged()) {
        state.SkipWithError("the first exchange did not converge");
        return;
    }
    const QString id = pair.team->entries.items().first().first;
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        Entry changed = *pair.a->find(Entry({.id = id}));
        pair.a->update(changed.copyWith({.title = u"고친 제목 "_s + QString::number(++round)}));
        pair.relay->reset();
        state.ResumeTiming();
        if (!pair.exchanged())
            state.SkipWithError("the exchange did not converge");
    }
    report(state, *pair.relay);
}
BENCHMARK(BM_ExchangeOneChangedRow)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// The process's peak resident memory in bytes since the last reset; -1 where it cannot be read.
qint64 peakResident()
{
    QFile status(u"/proc/self/status"_s);
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong() * 1024;
    return -1;
}

void resetPeakResident()
{
    QFile refs(u"/proc/self/clear_refs"_s);
    if (refs.open(QIODevice::WriteOnly))
        refs.write("5");
}

// A fresh PC joins a 50 000-row team by code from the admin, as a person does: it hears the admin
// (without a tag: it holds no key yet), asks it the code, and the rows follow page by page.
void BM_JoinLargeTeam(benchmark::State& state)
{
    QTemporaryDir dir;
    LanTeams a(dir.filePath(u"a"_s), settings());
    a.start();
    TeamCalendar& team = a.createTeam(u"아주 큰 팀"_s);
    (void)a.mergeFromCloud(team, manyRows(team, kJoinRows));
    CountingRelay relay(a.httpPort());
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        LanTeams b(dir.filePath(u"b"_s + QString::number(++round)), settings());
        b.start();
        const QString code = *a.invite(team);
        const QJsonObject datagram{{"app"_L1, u"mirovat"_s},
                                   {"me"_L1, a.me()},
                                   {"port"_L1, int(relay.port())},
                                   {"time"_L1, double(UtcInstant::now().msecs())},
                                   {"tags"_L1, QJsonArray()}};
        b._onDatagram(QJsonDocument(datagram).toJson(QJsonDocument::Compact), QHostAddress::LocalHost);
        relay.reset();
        QList<TeamChange> news;
        QObject::connect(&b, &LanTeams::teamChange, [&news](const TeamChange& c) { news.append(c); });
        resetPeakResident();
        state.ResumeTiming();
        std::optional<std::optional<QString>> joined;
        b.join(code, [&joined](std::optional<QString> error) { joined = error; });
        const bool arrived = waitFor(
            [&] {
                const TeamCalendar* t = b.team(team.id);
                return joined && t && t->entries.size() == kJoinRows && t->digest() == team.digest() &&
                       !b.syncRunning(a.me(), team.id);
            },
            600'000);
        state.PauseTiming();
        if (!joined || *joined)
            state.SkipWithError(joined ? qPrintable(**joined) : "the join did not end");
        else if (!arrived)
            state.SkipWithError("not every row arrived");
        else if (!news.isEmpty())
            state.SkipWithError("the join told news of its own rows");
        state.counters["peak_resident_bytes"] = double(peakResident());
        state.ResumeTiming();
    }
    report(state, relay);
    state.counters["rows"] = kJoinRows;
}
BENCHMARK(BM_JoinLargeTeam)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
