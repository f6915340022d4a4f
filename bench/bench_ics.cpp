// The iCalendar reader against libical on generated feeds of 2 000, 20 000 and 100 000 events
// with zones, repeats, exceptions and folded Korean text: throughput side by side, then the
// peak memory of each, measured in a fresh process per feed (VmHWM of /proc/self/status).
//
//   bench_ics                     benchmarks, then the memory table
//   bench_ics --rss ours|libical FILE   (internal) parse FILE once and print the peak
//   bench_ics --write EVENTS FILE       write a generated feed
#include "app/models/ics_reader.h"
#include "app/models/ics_rewriter.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <libical/ical.h>
#include <map>
#include <random>

namespace {

// Spliced into the output as it stands, without passing through the folding in makeFeed, so its
// lines must stay under 75 octets and carry their own CRLF. The two TZIDs must match the zone
// names makeFeed writes after TZID=.
const char* const kZone =
    "BEGIN:VTIMEZONE\r\nTZID:Europe/Berlin\r\nBEGIN:DAYLIGHT\r\nTZOFFSETFROM:+0100\r\nTZOFFSETTO:+0200\r\n"
    "TZNAME:CEST\r\nDTSTART:19700329T020000\r\nRRULE:FREQ=YEARLY;BYMONTH=3;BYDAY=-1SU\r\nEND:DAYLIGHT\r\n"
    "BEGIN:STANDARD\r\nTZOFFSETFROM:+0200\r\nTZOFFSETTO:+0100\r\nTZNAME:CET\r\nDTSTART:19701025T030000\r\n"
    "RRULE:FREQ=YEARLY;BYMONTH=10;BYDAY=-1SU\r\nEND:STANDARD\r\nEND:VTIMEZONE\r\n"
    "BEGIN:VTIMEZONE\r\nTZID:America/New_York\r\nBEGIN:DAYLIGHT\r\nTZOFFSETFROM:-0500\r\nTZOFFSETTO:-0400\r\n"
    "DTSTART:20070311T020000\r\nRRULE:FREQ=YEARLY;BYMONTH=3;BYDAY=2SU\r\nEND:DAYLIGHT\r\nBEGIN:STANDARD\r\n"
    "TZOFFSETFROM:-0400\r\nTZOFFSETTO:-0500\r\nDTSTART:20071104T020000\r\nRRULE:FREQ=YEARLY;BYMONTH=11;BYDAY="
    "1SU\r\n"
    "END:STANDARD\r\nEND:VTIMEZONE\r\n";

// Each Hangul syllable takes three octets in UTF-8, so summaries and descriptions soon pass the
// folding limit. The length, 20, is repeated as the modulus in words(); change both together.
const char* const kWords[] = {"주간", "회의", "팀",     "점심", "프로젝트", "검토", "고객",
                              "방문", "출장", "마감",   "발표", "준비",     "교육", "면접",
                              "서울", "부산", "회의실", "본사", "일정",     "공유"};

QString words(std::mt19937& rng, int n)
{
    QStringList out;
    for (int i = 0; i < n; ++i)
        out << QString::fromUtf8(kWords[rng() % 20]);
    return out.join(QLatin1Char(' '));
}

// Prints the clock fields of t as they are and says nothing of the zone: the caller adds either a
// trailing Z or a TZID parameter.
QString stamp(const QDateTime& t)
{
    return t.toString(QStringLiteral("yyyyMMdd'T'HHmmss"));
}

// A feed as a calendar server or a feed provider writes it, folded at 75 octets.
QByteArray makeFeed(int events)
{
    // Seeding with the event count makes a run repeatable: the same build draws the same numbers
    // for the same size. An added or removed rng() call shifts each draw after it and so changes
    // the rest of the feed.
    std::mt19937 rng{std::uint32_t(events)};
    QByteArray out =
        "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Bench//Feed//KO\r\nX-WR-CALNAME:벤치 일정\r\n";
    out += kZone;
    // Folds one content line, then ends it with CRLF. Text appended to out directly skips the
    // folding, so that is kept to short fixed lines.
    auto line = [&](const QString& l) {
        out += tivomer::foldIcsLine(l).toUtf8();
        out += "\r\n";
    };
    const QDateTime base(QDate(2024, 1, 1), QTime(0, 0), Qt::UTC);
    for (int i = 0; i < events; ++i) {
        // A day from 0 to 1094 and a half-hour slot from 0 to 47: draws of 60 and 19 give
        // 2024-03-01 09:30. The last possible day is 2026-12-30, so starts stay within the three
        // years that kFrom and kTo span.
        const QDateTime start = base.addSecs(qint64(rng() % (3 * 365)) * 86400 + (rng() % 48) * 1800);
        // The index alone keeps the UID unique, even if two random suffixes agree. The override
        // written further down reuses this UID, which is what ties it to its series.
        const QString uid =
            QStringLiteral("%1-%2@bench.example.org").arg(i).arg(rng(), 8, 16, QLatin1Char('0'));
        // One draw fixes the shape of the event: 19 is an all-day event, 0 a weekly series, 1 a
        // monthly one, and the rest are single timed events. Each value stands for about one event
        // in twenty.
        const int kind = int(rng() % 20);
        const char* zone = kind % 3 == 0 ? "Europe/Berlin" : kind % 3 == 1 ? "America/New_York" : nullptr;
        // The digits are not converted between zones: a start of 09:30 is written as 09:30 Berlin
        // time, 09:30 New York time or 09:30Z, depending on zone.
        auto when = [&](const char* name, const QDateTime& t) {
            if (zone)
                return QStringLiteral("%1;TZID=%2:%3")
                    .arg(QLatin1String(name), QLatin1String(zone), stamp(t));
            return QStringLiteral("%1:%2Z").arg(QLatin1String(name), stamp(t));
        };
        out += "BEGIN:VEVENT\r\n";
        line(QStringLiteral("UID:") + uid);
        line(QStringLiteral("DTSTAMP:20250101T000000Z"));
        if (kind == 19) {
            line(QStringLiteral("DTSTART;VALUE=DATE:") + start.date().toString(QStringLiteral("yyyyMMdd")));
            // DTEND of an all-day event is exclusive, so adding 1 to 3 days makes an event that
            // covers 1 to 3 days.
            line(QStringLiteral("DTEND;VALUE=DATE:") +
                 start.date().addDays(1 + rng() % 3).toString(QStringLiteral("yyyyMMdd")));
        } else {
            line(when("DTSTART", start));
            line(when("DTEND", start.addSecs(1800 * (1 + rng() % 4))));
        }
        line(QStringLiteral("SUMMARY:") + words(rng, 3 + int(rng() % 8)));
        // The doubled backslash puts the iCalendar escape \n into the feed, not a real line break,
        // which would end the property. The reader has to unescape it, as it does the escaped
        // comma in LOCATION.
        line(QStringLiteral("DESCRIPTION:") + words(rng, 10 + int(rng() % 30)) +
             QStringLiteral("\\n링크: https://example.org/m/") + QString::number(i));
        line(QStringLiteral("LOCATION:") + words(rng, 2) + QStringLiteral("\\, 3층"));
        line(QStringLiteral("SEQUENCE:0"));
        line(QStringLiteral("STATUS:CONFIRMED"));
        line(QStringLiteral("ORGANIZER;CN=\"김 민지\":mailto:minji@example.org"));
        const bool repeats = kind < 2;
        if (kind == 0)
            line(QStringLiteral("RRULE:FREQ=WEEKLY;BYDAY=MO,WE,FR;COUNT=12"));
        if (kind == 1)
            line(QStringLiteral("RRULE:FREQ=MONTHLY;UNTIL=20261231T000000Z"));
        // The draw happens for repeating events alone, because of the short circuit. A weekly
        // series excludes the date one week on, a monthly one the date two months on (15 January
        // gives 15 March); the other shift is zero.
        if (repeats && rng() % 2)
            line(when("EXDATE", start.addDays(kind == 0 ? 7 : 0).addMonths(kind == 1 ? 2 : 0)));
        // The alarm has a DESCRIPTION of its own inside the event, so a reader that ignored
        // nesting would mix it up with the event's.
        out += "BEGIN:VALARM\r\nACTION:DISPLAY\r\nDESCRIPTION:알림\r\nTRIGGER:-PT10M\r\nEND:VALARM\r\n";
        out += "END:VEVENT\r\n";
        // A second, independent draw adds an override to about half of the series. A weekly start
        // of 3 March 09:00 gives RECURRENCE-ID 17 March 09:00 and a new start at 10:00; a monthly
        // one names 3 April and moves it to 17 March 10:00. These extra VEVENTs are not part of
        // the count in events.
        if (repeats && rng() % 2) {
            const QDateTime moved = start.addDays(14);
            out += "BEGIN:VEVENT\r\n";
            line(QStringLiteral("UID:") + uid);
            line(when("RECURRENCE-ID", kind == 1 ? start.addMonths(1) : moved));
            line(when("DTSTART", moved.addSecs(3600)));
            line(when("DTEND", moved.addSecs(7200)));
            line(QStringLiteral("SUMMARY:") + words(rng, 4));
            out += "END:VEVENT\r\n";
        }
    }
    out += "END:VCALENDAR\r\n";
    return out;
}

// Builds each size once per process. Map nodes do not move, so a returned reference stays valid
// when another size is added. There is no lock: call it from one thread.
const QByteArray& feed(int events)
{
    static std::map<int, QByteArray> cache;
    auto it = cache.find(events);
    if (it == cache.end())
        it = cache.emplace(events, makeFeed(events)).first;
    return it->second;
}

const QDateTime kFrom(QDate(2024, 1, 1), QTime(0, 0), Qt::LocalTime);
const QDateTime kTo(QDate(2027, 1, 1), QTime(0, 0), Qt::LocalTime);

// Folds the result into one number so that the parse has a use the compiler must honour.
// parseLibical adds up different fields, so the two numbers are not meant to agree.
std::size_t parseOurs(const QByteArray& text)
{
    const auto events = tivomer::parseIcs(QByteArrayView(text), kFrom, kTo);
    std::size_t n = 0;
    for (const auto& e : events)
        n += std::size_t(e.title.size()) + (e.startMinute ? 1 : 0);
    return n + std::size_t(events.size());
}

// What a caller of libical does to get the same facts: parse, then walk every event.
std::size_t parseLibical(const QByteArray& text)
{
    icalcomponent* root = icalparser_parse_string(text.constData());
    std::size_t n = 0;
    // The position of this walk is kept inside root, so a second walk over root within the loop
    // would disturb it. VEVENTs are visited as written, overrides included; repeats are not
    // expanded here.
    for (icalcomponent* c = icalcomponent_get_first_component(root, ICAL_VEVENT_COMPONENT); c;
         c = icalcomponent_get_next_component(root, ICAL_VEVENT_COMPONENT)) {
        const char* summary = icalcomponent_get_summary(c);
        const icaltimetype start = icalcomponent_get_dtstart(c);
        const icaltimetype end = icalcomponent_get_dtend(c);
        n += (summary ? std::strlen(summary) : 0) + std::size_t(start.hour + end.minute) + 1;
    }
    // Freed last, since the components and the summary strings read above belong to this tree.
    icalcomponent_free(root);
    return n;
}

void BM_Ours(benchmark::State& state)
{
    // Looked up before the loop, so that generating the feed is never part of the measured time.
    const QByteArray& text = feed(int(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(parseOurs(text));
    state.SetBytesProcessed(std::int64_t(state.iterations()) * text.size());
    // Items are the events asked of makeFeed; the overrides it adds for some series are not
    // counted.
    state.SetItemsProcessed(std::int64_t(state.iterations()) * state.range(0));
    state.counters["file_MB"] = double(text.size()) / 1e6;
}

void BM_Libical(benchmark::State& state)
{
    const QByteArray& text = feed(int(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(parseLibical(text));
    state.SetBytesProcessed(std::int64_t(state.iterations()) * text.size());
    state.SetItemsProcessed(std::int64_t(state.iterations()) * state.range(0));
    state.counters["file_MB"] = double(text.size()) / 1e6;
}

// Rules that would run for ever if taken at their word: each still costs a bounded time.
void BM_HeavyRules(benchmark::State& state)
{
    // Builds 1,-1,2,-2 up to 31,-31, which names each day of a month from both ends; in a 30-day
    // month 1 and -30 are the same day. The chop removes the trailing comma.
    QByteArray monthDays;
    for (int d = 1; d <= 31; ++d)
        monthDays += QByteArray::number(d) + "," + QByteArray::number(-d) + ",";
    monthDays.chop(1);
    // The first rule alone stands for 3 187 296 000 occurrences (36 890 days of 86 400 seconds),
    // and the COUNT of 99999999 on a daily pattern reaches over some 273 000 years. The starts lie
    // long before kFrom, so stepping through from the start would be the slow way. No VTIMEZONE is
    // given here: the TZIDs are bare names.
    const QByteArray text = "BEGIN:VCALENDAR\r\n"
                            "BEGIN:VEVENT\r\nDTSTART:19250101T000000Z\r\nRRULE:FREQ=SECONDLY;UNTIL="
                            "20251231T235959Z\r\nEND:VEVENT\r\n"
                            "BEGIN:VEVENT\r\nDTSTART;VALUE=DATE:00010101\r\nRRULE:FREQ=MONTHLY;BYMONTHDAY=" +
                            monthDays +
                            "\r\nEND:VEVENT\r\n"
                            "BEGIN:VEVENT\r\nDTSTART;TZID=Europe/Berlin:00000103T090000\r\n"
                            "RRULE:FREQ=WEEKLY;BYDAY=MO,TU,WE,TH,FR,SA,SU;COUNT=99999999\r\nEND:VEVENT\r\n"
                            "BEGIN:VEVENT\r\nDTSTART;TZID=America/New_York:18000101T120000\r\n"
                            "RRULE:FREQ=MONTHLY;BYDAY=1MO,2TU,3WE,4TH,-1FR,-2SA,-3SU\r\nEND:VEVENT\r\n"
                            "BEGIN:VEVENT\r\nDTSTART:00000101T000000\r\nRRULE:FREQ=DAILY\r\nEND:VEVENT\r\n"
                            "END:VCALENDAR\r\n";
    for (auto _ : state)
        benchmark::DoNotOptimize(parseOurs(text));
}
BENCHMARK(BM_HeavyRules)->Unit(benchmark::kMillisecond);

// One CalDAV event resource, as the linked calendars parse each of theirs.
void BM_SmallResource(benchmark::State& state)
{
    const QByteArray text =
        QByteArray("BEGIN:VCALENDAR\r\nVERSION:2.0\r\n") + kZone +
        "BEGIN:VEVENT\r\nUID:small-1@example.org\r\nDTSTAMP:20250101T000000Z\r\n"
        "DTSTART;TZID=Europe/Berlin:20250303T090000\r\nDTEND;TZID=Europe/Berlin:20250303T100000\r\n"
        "RRULE:FREQ=WEEKLY;BYDAY=MO\r\nSUMMARY:주간 회의\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
    for (auto _ : state)
        benchmark::DoNotOptimize(parseOurs(text));
}
BENCHMARK(BM_SmallResource)->Unit(benchmark::kMicrosecond);

void BM_SmallResourceLibical(benchmark::State& state)
{
    // Keep this text identical to the one in BM_SmallResource, or the two timings no longer
    // compare. The QByteArray around the first literal is needed, because two plain C strings
    // cannot be joined with +.
    const QByteArray text =
        QByteArray("BEGIN:VCALENDAR\r\nVERSION:2.0\r\n") + kZone +
        "BEGIN:VEVENT\r\nUID:small-1@example.org\r\nDTSTAMP:20250101T000000Z\r\n"
        "DTSTART;TZID=Europe/Berlin:20250303T090000\r\nDTEND;TZID=Europe/Berlin:20250303T100000\r\n"
        "RRULE:FREQ=WEEKLY;BYDAY=MO\r\nSUMMARY:주간 회의\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
    for (auto _ : state)
        benchmark::DoNotOptimize(parseLibical(text));
}
BENCHMARK(BM_SmallResourceLibical)->Unit(benchmark::kMicrosecond);

void mergeFreedBlocks()
{
    // 64 KiB is a large request for glibc, yet below its default mmap threshold of 128 KiB.
    // DoNotOptimize keeps the compiler from dropping the unused malloc and free pair.
    void* large = std::malloc(std::size_t(1) << 16);
    benchmark::DoNotOptimize(large);
    std::free(large);
}

// Only the difference between two calls means anything. Time spent waiting for a core is left out,
// and so is work done on other threads.
qint64 threadCpuNs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return qint64(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

// Both readers on the same feed, one after the other in each round, so that the ratio holds
// under whatever load the machine has: x_floor is our time over libical's parse alone, in the
// CPU time of this thread (a loaded machine takes the core away from either at any moment);
// x_floor_wall is the same in elapsed time. glibc defers merging freed small blocks to the next
// large request, so each reader would pay for the other's hundreds of thousands of frees: one
// large request between them (untimed) does that merging.
void BM_OursBesideLibical(benchmark::State& state)
{
    const QByteArray& text = feed(int(state.range(0)));
    qint64 oursNs = 0, libicalNs = 0, oursWallNs = 0, libicalWallNs = 0;
    QElapsedTimer clock;
    for (auto _ : state) {
        // The library's own timer covers our parse alone, so the time column of this benchmark is
        // ours; libical's half runs while it is paused and shows up in the counters.
        state.PauseTiming();
        mergeFreedBlocks();
        state.ResumeTiming();
        qint64 cpu = threadCpuNs();
        clock.start();
        benchmark::DoNotOptimize(parseOurs(text));
        oursWallNs += clock.nsecsElapsed();
        oursNs += threadCpuNs() - cpu;
        state.PauseTiming();
        mergeFreedBlocks();
        cpu = threadCpuNs();
        clock.start();
        benchmark::DoNotOptimize(parseLibical(text));
        libicalWallNs += clock.nsecsElapsed();
        libicalNs += threadCpuNs() - cpu;
        // The timer has to be running again here: the next round begins by pausing it, and the
        // library stops it after the last one.
        state.ResumeTiming();
    }
    const double n = double(state.iterations());
    state.counters["floor_libical_ms"] = double(libicalNs) / n / 1e6;
    state.counters["ours_ms"] = double(oursNs) / n / 1e6;
    // A ratio of the sums over all rounds, not a mean of ratios per round, so longer rounds weigh
    // more. Below 1 our reader is the faster: 0.25 here goes with 4 in x_faster.
    state.counters["x_floor"] = double(oursNs) / double(libicalNs);
    state.counters["x_faster"] = double(libicalNs) / double(oursNs);
    state.counters["x_floor_wall"] = double(oursWallNs) / double(libicalWallNs);
}
// Rounds enough for each size to take a few seconds of libical's time.
BENCHMARK(BM_OursBesideLibical)->Arg(2000)->Iterations(40)->Unit(benchmark::kMillisecond);
// The count is fixed because the library would otherwise choose it from its own timer, which does
// not see libical's half.
BENCHMARK(BM_OursBesideLibical)->Arg(20000)->Iterations(6)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OursBesideLibical)->Arg(100000)->Iterations(3)->Unit(benchmark::kMillisecond);

BENCHMARK(BM_Ours)->Arg(2000)->Arg(20000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Libical)->Arg(2000)->Arg(20000)->Arg(100000)->Unit(benchmark::kMillisecond);

// Finds a line such as "VmHWM:   51200 kB" and returns 51200: len + 1 steps over the colon, atol
// skips the blanks and stops at the unit. Pass the key without its colon. Returns -1 if the file
// cannot be opened or no line matches.
long statusKb(const char* key)
{
    FILE* f = std::fopen("/proc/self/status", "r");
    if (!f)
        return -1;
    char line[256];
    long value = -1;
    const std::size_t len = std::strlen(key);
    while (std::fgets(line, sizeof line, f))
        if (std::strncmp(line, key, len) == 0)
            value = std::atol(line + len + 1);
    std::fclose(f);
    return value;
}

// Runs in a process of its own, because VmHWM is the peak since the process began and an earlier
// parse would hide this one. The order matters: RSS before the file, RSS with the text in memory,
// then the parse, then the peak. Any name other than "ours" selects libical.
int measureChild(const char* which, const char* path)
{
    const long before = statusKb("VmRSS");
    QFile file(QString::fromLocal8Bit(path));
    if (!file.open(QIODevice::ReadOnly))
        return 1;
    const QByteArray text = file.readAll();
    const long loaded = statusKb("VmRSS");
    const std::size_t n = std::strcmp(which, "ours") == 0 ? parseOurs(text) : parseLibical(text);
    std::printf("%ld %ld %ld %zu\n", before, loaded, statusKb("VmHWM"), n);
    return 0;
}

void memoryTable(const char* self)
{
    QTemporaryDir dir;
    std::printf(
        "\nPeak memory per parse, fresh process each. \"with file\": peak RSS minus RSS before the file was\n"
        "read (the text itself counts); \"parse\": peak RSS minus RSS once the text is in memory.\n");
    std::printf("%8s %8s | %10s %7s %9s %7s | %10s %7s %9s %7s\n", "events", "file MB", "ours MB", "x file",
                "parse MB", "x file", "libical MB", "x file", "parse MB", "x file");
    for (int events : {2000, 20000, 100000}) {
        const QString path = dir.filePath(QStringLiteral("feed-%1.ics").arg(events));
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly))
            return;
        f.write(feed(events));
        // Closed before the child starts, so that buffered data has reached the file it will read.
        f.close();
        const double fileMb = double(feed(events).size()) / 1e6;
        double total[2] = {0, 0}, parse[2] = {0, 0};
        int k = 0;
        for (const char* which : {"ours", "libical"}) {
            QProcess p;
            p.start(QString::fromLocal8Bit(self),
                    {QStringLiteral("--rss"), QString::fromLatin1(which), path});
            // Waits up to ten minutes, so the children run one after another. If one prints
            // nothing, the three numbers keep their zeros and its columns show 0.
            p.waitForFinished(600000);
            long before = 0, loaded = 0, peak = 0;
            std::sscanf(p.readAllStandardOutput().constData(), "%ld %ld %ld", &before, &loaded, &peak);
            // KiB to decimal megabytes, the unit of fileMb. With 20000, 45000 and 95000 from the
            // child, total is 76.8 and parse 51.2; for a 25.6 MB file the table then shows factors
            // of 3.00 and 2.00.
            total[k] = double(peak - before) * 1024 / 1e6;
            // k moves on only after both arrays are filled: index 0 is ours and 1 is libical, the
            // order in which the table prints its columns.
            parse[k++] = double(peak - loaded) * 1024 / 1e6;
        }
        std::printf("%8d %8.1f | %10.1f %7.2f %9.1f %7.2f | %10.1f %7.2f %9.1f %7.2f\n", events, fileMb,
                    total[0], total[0] / fileMb, parse[0], parse[0] / fileMb, total[1], total[1] / fileMb,
                    parse[1], parse[1] / fileMb);
    }
}

} // namespace

int main(int argc, char** argv)
{
    // Comes before the feeds are built; otherwise their memory would be part of the child's
    // baseline and peak.
    if (argc == 4 && std::strcmp(argv[1], "--rss") == 0)
        return measureChild(argv[2], argv[3]);
    // A count that is not a number becomes 0 and writes a calendar with zones but no events. The
    // exit code is 0 only if the file opened and bytes were written.
    if (argc == 4 && std::strcmp(argv[1], "--write") == 0) {
        QFile out(QString::fromLocal8Bit(argv[3]));
        return out.open(QIODevice::WriteOnly) && out.write(feed(std::atoi(argv[2]))) > 0 ? 0 : 1;
    }
    QCoreApplication app(argc, argv);
    for (int events : {2000, 20000, 100000})
        feed(events); // made before any timing
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // The child resolves this link for itself after the fork, when it still points to this
    // program, so no path from argv is needed. The table is printed whatever benchmark filter was
    // given.
    memoryTable("/proc/self/exe");
    return 0;
}
