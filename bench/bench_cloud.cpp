// The local cloud server end to end on loopback: a bulk upsert, and the time from an upsert
// to the owner's realtime subscriber.
#include "cloud_fixture.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <vector>

using tivomer::testing::CloudServer;
using tivomer::testing::RealtimeClient;
using tivomer::testing::Session;

namespace {

const QList<std::pair<QByteArray, QByteArray>> kUpsert{
    {"Prefer", "resolution=merge-duplicates,return=minimal"}};

CloudServer& server()
{
    static CloudServer s;
    return s;
}

QByteArray rows(int count, int version)
{
    QJsonArray a;
    const QString at = QStringLiteral("2025-03-07T10:%1:%2.000000Z")
                           .arg(version / 60 % 60, 2, 10, QLatin1Char('0'))
                           .arg(version % 60, 2, 10, QLatin1Char('0'));
    for (int i = 0; i < count; ++i)
        a.append(QJsonObject{{"id", QStringLiteral("bench-%1").arg(i)},
                             {"day", "2025-03-07"},
                             {"title", QStringLiteral("Weekly meeting %1").arg(i)},
                             {"memo", "room 4, bring the numbers"},
                             {"color", i % 6},
                             {"start_minute", 570},
                             {"end_minute", 630},
                             {"repeat", "weekly"},
                             {"flags", 0},
                             {"modified_at", at},
                             {"deleted", false}});
    return QJsonDocument(a).toJson(QJsonDocument::Compact);
}

void BM_UpsertTenThousandRowsInOneRequest(benchmark::State& state)
{
    if (!server().ok()) {
        state.SkipWithError(server().error().toUtf8().constData());
        return;
    }
    const Session s = server().signIn(QStringLiteral("bulk@example.com"));
    int version = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const QByteArray body = rows(10000, ++version);
        state.ResumeTiming();
        const int status = server().rest("POST", QStringLiteral("entries"), s, body, kUpsert).status;
        if (status != 201) {
            state.SkipWithError("upsert failed");
            return;
        }
    }
    state.SetItemsProcessed(state.iterations() * 10000);
}
BENCHMARK(BM_UpsertTenThousandRowsInOneRequest)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

void BM_UpsertToRealtimeSubscriber(benchmark::State& state)
{
    if (!server().ok()) {
        state.SkipWithError(server().error().toUtf8().constData());
        return;
    }
    const Session s = server().signIn(QStringLiteral("latency@example.com"));
    RealtimeClient client(server());
    const QJsonObject joined = client.call(
        QStringLiteral("realtime:entries-") + s.userId, QStringLiteral("phx_join"),
        QJsonObject{
            {"config",
             QJsonObject{{"postgres_changes",
                          QJsonArray{QJsonObject{{"event", "*"},
                                                 {"schema", "public"},
                                                 {"table", "entries"},
                                                 {"filter", QStringLiteral("user_id=eq.") + s.userId}}}}}},
            {"access_token", s.accessToken}});
    if (joined.value("status").toString() != QLatin1String("ok")) {
        state.SkipWithError("join failed");
        return;
    }
    for (auto _ : state) {
        std::vector<double> micros;
        micros.reserve(1000);
        for (int i = 0; i < 1000; ++i) {
            client.clear();
            const QByteArray body =
                QJsonDocument(
                    QJsonArray{QJsonObject{
                        {"id", "latency"},
                        {"day", "2025-03-07"},
                        {"title", QStringLiteral("change %1").arg(i)},
                        {"modified_at",
                         QStringLiteral("2025-03-07T10:00:00.%1Z").arg(i + 1, 6, 10, QLatin1Char('0'))}}})
                    .toJson(QJsonDocument::Compact);
            QElapsedTimer timer;
            timer.start();
            server().rest("POST", QStringLiteral("entries"), s, body, kUpsert);
            const QJsonObject change = client.waitFor(
                [](const QJsonObject& m) {
                    return m.value("event").toString() == QLatin1String("postgres_changes");
                },
                5000);
            if (change.isEmpty()) {
                state.SkipWithError("no change arrived");
                return;
            }
            micros.push_back(double(timer.nsecsElapsed()) / 1000.0);
        }
        std::sort(micros.begin(), micros.end());
        state.counters["median_us"] = micros[micros.size() / 2];
        state.counters["p99_us"] = micros[micros.size() * 99 / 100];
    }
}
BENCHMARK(BM_UpsertToRealtimeSubscriber)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
