// A refresh of five subscribed feeds of 2 000 events each from a server on loopback (download,
// parse, cache write, then the month read through the repository) against the same bytes read
// from disk and parsed, and the same read. The gap is what the network path costs.
#include "app/data/calendar_feeds.h"
#include "app/data/entry_repository.h"
#include "app/data/sqlite_local_store.h"
#include "app/platform/preference_store.h"
#include "tests/support/await_task.h"
#include "tests/support/http_test_server.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QThread>
#include <benchmark/benchmark.h>
#include <random>

namespace {

using namespace tivomer;

constexpr int kFeeds = 5;
constexpr int kEvents = 2000;

QByteArray feedBody(int feed)
{
    std::mt19937 random(1234 + feed);
    const QDate first = QDate::currentDate().addMonths(-6);
    QByteArray out = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//bench//feeds//KO\r\nX-WR-CALNAME:피드 " +
                     QByteArray::number(feed) + "\r\n";
    for (int i = 0; i < kEvents; ++i) {
        const QDate day = first.addDays(int(random() % 540));
        const QByteArray d = day.toString(QStringLiteral("yyyyMMdd")).toLatin1();
        out += "BEGIN:VEVENT\r\nUID:e" + QByteArray::number(feed) + '-' + QByteArray::number(i) +
               "@bench\r\nDTSTAMP:20250101T000000Z\r\n";
        if (i % 4 == 0) {
            out += "DTSTART;VALUE=DATE:" + d +
                   "\r\nDTEND;VALUE=DATE:" + day.addDays(1).toString(QStringLiteral("yyyyMMdd")).toLatin1() +
                   "\r\n";
        } else {
            const int hour = 8 + int(random() % 10);
            out += "DTSTART:" + d + 'T' + QByteArray::number(hour).rightJustified(2, '0') +
                   "0000\r\nDTEND:" + d + 'T' + QByteArray::number(hour + 1).rightJustified(2, '0') +
                   "0000\r\n";
        }
        if (i % 50 == 0)
            out += "RRULE:FREQ=WEEKLY;COUNT=10\r\n";
        out +=
            "SUMMARY:주간 회의 " + QByteArray::number(i) + "\r\nLOCATION:본사 3층 회의실\r\nEND:VEVENT\r\n";
    }
    return out + "END:VCALENDAR\r\n";
}

// The server answers from a thread of its own, as a real one would.
struct Setup
{
    QTemporaryDir dir;
    QThread serverThread;
    QObject serverContext;
    std::unique_ptr<testing::HttpTestServer> server;
    PreferenceStore prefs{dir.filePath(QStringLiteral("preferences.json"))};
    QList<QByteArray> bodies;
    std::unique_ptr<EntryRepository> repo;

    Setup()
    {
        serverThread.start();
        serverContext.moveToThread(&serverThread);
        QMetaObject::invokeMethod(
            &serverContext, [this] { server = std::make_unique<testing::HttpTestServer>(); },
            Qt::BlockingQueuedConnection);
        QJsonArray list;
        for (int f = 0; f < kFeeds; ++f) {
            const QByteArray body = feedBody(f);
            bodies.append(body);
            const QString path = QStringLiteral("/feed%1.ics").arg(f);
            server->on(path, [body](const testing::HttpTestRequest&, testing::HttpTestExchange& ex) {
                ex.reply(200, body, {{"Content-Type", "text/calendar; charset=utf-8"}});
            });
            list.append(QJsonObject{
                {"id", QStringLiteral("feed%1").arg(f)}, {"url", server->url(path)}, {"color", f}});
            QFile file(dir.filePath(QStringLiteral("disk%1.ics").arg(f)));
            if (!file.open(QIODevice::WriteOnly) || file.write(body) != body.size())
                std::abort();
        }
        if (!prefs.setValue(QStringLiteral("calendar_feeds"),
                            QString::fromUtf8(QJsonDocument(list).toJson())))
            std::abort();
        repo = std::make_unique<EntryRepository>(
            SqliteLocalStore::open(dir.filePath(QStringLiteral("mirovat.db"))));
    }

    ~Setup()
    {
        QMetaObject::invokeMethod(
            &serverContext, [this] { server.reset(); }, Qt::BlockingQueuedConnection);
        serverThread.quit();
        serverThread.wait();
    }
};

Setup& setup()
{
    static Setup s;
    return s;
}

QDate monthStart()
{
    const QDate today = QDate::currentDate();
    return QDate(today.year(), today.month(), 1);
}

void BM_RefreshFromServer(benchmark::State& state)
{
    Setup& s = setup();
    CalendarFeedsOptions options;
    options.preferences = &s.prefs;
    CalendarFeeds feeds(s.dir.filePath(QStringLiteral("feeds")), options);
    s.repo->attachExternal(
        &feeds, [&feeds](const QDate& from, const QDate& to) { return feeds.entriesBetween(from, to); });
    if (!testing::finish(feeds.start()) || !testing::spinUntil([&] { return !feeds.refreshing(); }))
        std::abort();
    qsizetype shown = 0;
    for (auto _ : state) {
        if (!testing::finish(feeds.refreshAll()))
            std::abort();
        shown = s.repo->entriesBetween(monthStart(), monthStart().addDays(42)).size();
        benchmark::DoNotOptimize(shown);
    }
    for (const CalendarFeed& f : feeds.feeds()) {
        if (f.error || f.count < kEvents)
            state.SkipWithError("a feed did not download");
    }
    state.counters["events"] = double(kFeeds * kEvents);
    state.counters["shown"] = double(shown);
    state.SetBytesProcessed(state.iterations() * kFeeds * s.bodies[0].size());
    s.repo->attachExternal(nullptr, {});
}

void BM_ParseFromDisk(benchmark::State& state)
{
    Setup& s = setup();
    qsizetype shown = 0;
    for (auto _ : state) {
        const auto [from, to] = icsWindow();
        QList<QList<IcsEvent>> parsed;
        for (int f = 0; f < kFeeds; ++f) {
            QFile file(s.dir.filePath(QStringLiteral("disk%1.ics").arg(f)));
            if (!file.open(QIODevice::ReadOnly))
                std::abort();
            parsed.append(parseIcs(file.readAll(), from, to));
        }
        // The same month read, made from the parsed events as the feeds make their entries.
        QList<Entry> month;
        const QDate a = monthStart(), b = monthStart().addDays(42);
        for (const QList<IcsEvent>& events : parsed) {
            for (const IcsEvent& ev : events) {
                if (ev.endDay.value_or(ev.day) < a || !(ev.day < b))
                    continue;
                month.append(
                    Entry({.id = ev.uid, .day = ev.day, .title = ev.title, .startMinute = ev.startMinute}));
            }
        }
        shown = month.size();
        benchmark::DoNotOptimize(shown);
    }
    state.counters["shown"] = double(shown);
    state.SetBytesProcessed(state.iterations() * kFeeds * s.bodies[0].size());
}

BENCHMARK(BM_RefreshFromServer)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ParseFromDisk)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
