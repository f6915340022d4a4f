// A linked calendar of 5 000 events, and a small one of 50, on Radicale and on Xandikos
// (loopback): the first full load, a refresh with no change and a refresh after another client
// changed one event, each with the bytes sent and received; beside them the bare requests that
// answer "did anything change" and fetch one object, which set the floor. On the small calendar
// the tag answers sooner than the changes; on the large one often the other way round.
#include "app/platform/preference_store.h"
#include "app/platform/secure_secret_store.h"
#include "app/sync/caldav/caldav_sync.h"
#include "tests/support/caldav_servers.h"
#include "tests/support/secret_service.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <map>
#include <memory>
#include <unistd.h>

using namespace tivomer;
using namespace Qt::StringLiterals;
using testing::CalDavServer;

namespace {

constexpr int kLarge = 5000;
constexpr int kSmall = 50;

QString eventIcs(int n, const QString& title)
{
    const QDate day = QDate::currentDate().addDays(n % 300 - 100);
    return u"BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//bench//EN\r\nBEGIN:VEVENT\r\nUID:bench-%1\r\n"
           "DTSTAMP:20260101T000000Z\r\nDTSTART:%2T%3Z\r\nDURATION:PT1H\r\nSUMMARY:%4\r\nLOCATION:회의실 "
           "%1\r\n"
           "END:VEVENT\r\nEND:VCALENDAR\r\n"_s.arg(n)
               .arg(day.toString(u"yyyyMMdd"_s),
                    u"%1%2000"_s.arg(8 + n % 10, 2, 10, QChar(u'0')).arg(n % 6 * 10 % 60, 2, 10, QChar(u'0')),
                    title);
}

// The server's storage is filled directly: 5 000 uploads would take a quarter of an hour.
bool fill(CalDavServer& server, int events)
{
    const QString folder = server.calendarFolder();
    QDir().mkpath(folder);
    for (int n = 0; n < events; ++n) {
        QFile file(folder + u"/bench-%1.ics"_s.arg(n));
        if (!file.open(QIODevice::WriteOnly))
            return false;
        file.write(eventIcs(n, u"일정 %1"_s.arg(n)).toUtf8());
    }
    if (server.kind() == CalDavServer::Kind::xandikos) {
        // Xandikos reads a calendar from its git repository.
        QProcess git;
        git.setWorkingDirectory(folder);
        git.start(
            u"sh"_s,
            {u"-c"_s,
             u"git add -A . && git -c user.name=bench -c user.email=bench@localhost commit -q -m fill"_s});
        if (!git.waitForFinished(120000) || git.exitCode() != 0)
            return false;
    }
    return true;
}

struct Rig
{
    CalDavServer* server = nullptr;
    std::unique_ptr<CalDavServer> ownServer; // the small calendar's, beside the shared one
    int events = 0;
    QTemporaryDir dir;
    std::unique_ptr<PreferenceStore> prefs;
    std::unique_ptr<SecureSecretStore> secrets = makeSecureSecretStore();
    std::shared_ptr<TransferCount> count = std::make_shared<TransferCount>();
    std::unique_ptr<CalDavSync> sync;
    int changes = 0;
    QString error;

    std::unique_ptr<CalDavSync> make()
    {
        prefs = std::make_unique<PreferenceStore>(dir.filePath(u"preferences-%1.json"_s.arg(++changes)));
        return std::make_unique<CalDavSync>(dir.filePath(u"caldav"_s),
                                            CalDavSyncOptions{.preferences = prefs.get(),
                                                              .secrets = secrets.get(),
                                                              .transport = countingTransport({}, count),
                                                              .periodicRefresh = false});
    }

    std::optional<QString> link(CalDavSync& s)
    {
        return QCoro::waitFor(
            s.connect(CalDavProvider::other, server->user(), server->password(), server->base().toString()));
    }
};

Rig* rig(CalDavServer::Kind kind, int events)
{
    static std::map<std::pair<CalDavServer::Kind, int>, std::unique_ptr<Rig>> rigs;
    auto& r = rigs[{kind, events}];
    if (r)
        return r.get();
    r = std::make_unique<Rig>();
    r->events = events;
    if (!testing::SecretService::shared().isRunning()) {
        r->error = testing::SecretService::shared().error();
        return r.get();
    }
    if (events == kLarge) {
        r->server = &CalDavServer::shared(kind);
    } else {
        r->ownServer = std::make_unique<CalDavServer>(kind);
        r->server = r->ownServer.get();
    }
    if (!r->server->isRunning() || !fill(*r->server, events)) {
        r->error = u"server or fill failed: "_s + r->server->error();
        return r.get();
    }
    // Radicale reads 5 000 new files once before it answers the first tag request; that wait is
    // the server's own and stays out of the measured load.
    CalDavClient warm({.base = r->server->base(),
                       .user = r->server->user(),
                       .password = r->server->password(),
                       .transport = httpTransportWith({.head = std::chrono::minutes(10)})});
    QCoro::waitFor(warm.events(r->server->calendar(), icsWindow().first, icsWindow().second));
    r->sync = r->make();
    if (const auto failed = r->link(*r->sync))
        r->error = *failed;
    return r.get();
}

CalDavServer::Kind kindOf(const benchmark::State& state)
{
    return state.range(0) == 0 ? CalDavServer::Kind::radicale : CalDavServer::Kind::xandikos;
}

// The second argument: 0 the large calendar, 1 the small one.
Rig* rigOf(const benchmark::State& state)
{
    return rig(kindOf(state), state.range(1) == 0 ? kLarge : kSmall);
}

void report(benchmark::State& state, const TransferCount& before, const TransferCount& after)
{
    const double n = double(state.iterations());
    state.counters["requests"] = double(after.requests - before.requests) / n;
    state.counters["sent_bytes"] = double(after.sent - before.sent) / n;
    state.counters["received_bytes"] = double(after.received - before.received) / n;
}

void BM_FirstLoad(benchmark::State& state)
{
    Rig* r = rigOf(state);
    if (!r->error.isEmpty()) {
        state.SkipWithError(r->error.toStdString().c_str());
        return;
    }
    const TransferCount before = *r->count;
    qsizetype loaded = 0;
    for (auto _ : state) {
        auto fresh = r->make();
        if (const auto failed = r->link(*fresh)) {
            state.SkipWithError(failed->toStdString().c_str());
            return;
        }
        loaded = fresh->cached(r->server->calendar()) ? fresh->cached(r->server->calendar())->size() : 0;
        QCoro::waitFor(fresh->disconnect(fresh->accounts().first().id));
    }
    report(state, before, *r->count);
    state.counters["objects"] = double(loaded);
}

void BM_RefreshNoChange(benchmark::State& state)
{
    Rig* r = rigOf(state);
    if (!r->error.isEmpty()) {
        state.SkipWithError(r->error.toStdString().c_str());
        return;
    }
    QCoro::waitFor(r->sync->refreshAll()); // a token of this run
    // The steady state: a refresh tries each way of checking twice before it chooses (and the
    // other way every 16th time, which the timed rounds do pay).
    for (int learning = 0; learning < 4; ++learning)
        QCoro::waitFor(r->sync->refreshAll());
    // The floor: the cheaper of the two bare change checks, asked beside each refresh.
    CalDavClient bare(
        {.base = r->server->base(), .user = r->server->user(), .password = r->server->password()});
    const QString calendar = r->server->calendar();
    const QString token = QCoro::waitFor(bare.state(calendar)).syncToken.value_or(QString());
    const TransferCount before = *r->count;
    qint64 refreshNs = 0;
    qint64 tagNs = 0;
    qint64 syncNs = 0;
    QElapsedTimer clock;
    // The three in turn, each round beginning with the next: a server answers a request sooner
    // right after the same request, and each then follows each of the others equally often.
    int round = 0;
    for (auto _ : state) {
        for (int step = 0; step < 3; ++step) {
            const int which = (round + step) % 3;
            if (which != 0)
                state.PauseTiming();
            clock.start();
            if (which == 0)
                QCoro::waitFor(r->sync->refreshAll());
            else if (which == 1)
                benchmark::DoNotOptimize(QCoro::waitFor(bare.ctag(calendar)));
            else
                benchmark::DoNotOptimize(QCoro::waitFor(bare.changesSince(calendar, token)));
            (which == 0 ? refreshNs : which == 1 ? tagNs : syncNs) += clock.nsecsElapsed();
            if (which != 0)
                state.ResumeTiming();
        }
        ++round;
    }
    report(state, before, *r->count);
    const double n = double(state.iterations());
    const double floorMs = double(std::min(tagNs, syncNs)) / n / 1e6;
    state.counters["tag_ms"] = double(tagNs) / n / 1e6;
    state.counters["sync_ms"] = double(syncNs) / n / 1e6;
    state.counters["floor_ms"] = floorMs;
    state.counters["x_floor"] = double(refreshNs) / n / 1e6 / floorMs;
}

void BM_RefreshOneChange(benchmark::State& state)
{
    Rig* r = rigOf(state);
    if (!r->error.isEmpty()) {
        state.SkipWithError(r->error.toStdString().c_str());
        return;
    }
    CalDavClient other(
        {.base = r->server->base(), .user = r->server->user(), .password = r->server->password()});
    QCoro::waitFor(r->sync->refreshAll());
    TransferCount before = *r->count;
    TransferCount outside;
    bool same = true;
    for (auto _ : state) {
        state.PauseTiming();
        const QString href = r->server->calendar() + u"bench-42.ics"_s;
        const QString title = u"바뀐 일정 %1"_s.arg(++r->changes);
        QCoro::waitFor(other.put(href, eventIcs(42, title), QString()));
        state.ResumeTiming();
        QCoro::waitFor(r->sync->refreshAll());
        state.PauseTiming();
        const auto* cache = r->sync->cached(r->server->calendar());
        same = same && cache && cache->size() == r->events && cache->value(href).resource.ics.contains(title);
        state.ResumeTiming();
    }
    report(state, before, *r->count);
    state.counters["same_as_full_download"] = same ? 1 : 0;
}

// The bare requests, on a client of their own.
void BM_BareRequest(benchmark::State& state)
{
    Rig* r = rigOf(state);
    if (!r->error.isEmpty()) {
        state.SkipWithError(r->error.toStdString().c_str());
        return;
    }
    CalDavClient client(
        {.base = r->server->base(), .user = r->server->user(), .password = r->server->password()});
    const QString calendar = r->server->calendar();
    const QString token = QCoro::waitFor(client.state(calendar)).syncToken.value_or(QString());
    for (auto _ : state) {
        switch (state.range(2)) {
        case 0:
            benchmark::DoNotOptimize(QCoro::waitFor(client.ctag(calendar)));
            break;
        case 1:
            benchmark::DoNotOptimize(QCoro::waitFor(client.changesSince(calendar, token)));
            break;
        default:
            benchmark::DoNotOptimize(
                QCoro::waitFor(client.multiget(calendar, {calendar + u"bench-7.ics"_s})));
        }
    }
}

// What building the first client of an account pays to read its password from the Secret Service.
void BM_SecretRead(benchmark::State& state)
{
    if (!testing::SecretService::shared().isRunning()) {
        state.SkipWithError("no Secret Service");
        return;
    }
    const auto secrets = makeSecureSecretStore();
    if (!QCoro::waitFor(secrets->write(u"caldav:bench"_s, u"app-password"_s))) {
        state.SkipWithError("write failed");
        return;
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(QCoro::waitFor(secrets->read(u"caldav:bench"_s)));
}

} // namespace

BENCHMARK(BM_SecretRead)->Iterations(20)->Unit(benchmark::kMillisecond);
// Arguments: server (0 Radicale, 1 Xandikos), calendar (0 large, 1 small); for the bare requests
// then 0 tag, 1 sync-collection, 2 multiget of one.
BENCHMARK(BM_FirstLoad)->ArgsProduct({{0, 1}, {0, 1}})->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RefreshNoChange)->ArgsProduct({{0, 1}, {0}})->Iterations(9)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RefreshNoChange)->ArgsProduct({{0, 1}, {1}})->Iterations(42)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RefreshOneChange)->ArgsProduct({{0, 1}, {0, 1}})->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareRequest)
    ->ArgsProduct({{0, 1}, {0, 1}, {0, 1, 2}})
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    // The account's password goes to a Secret Service of our own, on a bus of our own.
    if (qEnvironmentVariableIsEmpty("TIVOMER_BENCH_BUS")) {
        setenv("TIVOMER_BENCH_BUS", "1", 1);
        std::vector<char*> args{const_cast<char*>("dbus-run-session"),
                                const_cast<char*>("--config-file=" TIVOMER_SESSION_BUS_CONF),
                                const_cast<char*>("--")};
        for (int i = 0; i < argc; ++i)
            args.push_back(argv[i]);
        args.push_back(nullptr);
        execvp("dbus-run-session", args.data());
        return 1;
    }
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
