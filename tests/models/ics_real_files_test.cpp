// Forms that calendar programs really write (tests/fixtures/ics), read on computers in Seoul and
// New York: each fixture must give the same instants in both places.
#include "app/models/ics_reader.h"
#include "app/models/ics_rewriter.h"
#include "ics_test_support.h"

#include <QFile>
#include <gtest/gtest.h>

using namespace tivomer;
using namespace tivomer::testing;

namespace {

const char* const kZones[] = {"Asia/Seoul", "America/New_York"};

QByteArray fixture(const char* name)
{
    QFile f(QStringLiteral(TIVOMER_SOURCE_DIR "/tests/fixtures/ics/") + QString::fromLatin1(name));
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << name;
    return f.readAll();
}

// "title instant": a timed start as its UTC instant, an all-day one as its dates.
QString described(const IcsEvent& e)
{
    QString when;
    if (e.startMinute) {
        const QDateTime local(e.day, QTime(*e.startMinute / 60, *e.startMinute % 60), Qt::LocalTime);
        when = local.toUTC().toString(QStringLiteral("yyyy-MM-dd'T'HH:mm'Z'"));
    } else {
        when = e.day.toString(Qt::ISODate);
        if (e.endDay)
            when += QStringLiteral("..") + e.endDay->toString(Qt::ISODate);
    }
    return e.title + QLatin1Char(' ') + when;
}

QStringList describedAll(const QByteArray& text)
{
    QStringList out;
    for (const auto& e : parseIcs(text, localMidnight(2019, 1, 1), localMidnight(2027, 1, 1)))
        out << described(e);
    return out;
}

QString localStart(const IcsEvent& e)
{
    return e.day.toString(Qt::ISODate) +
           QStringLiteral(" %1:%2")
               .arg(e.startMinute.value_or(0) / 60, 2, 10, QLatin1Char('0'))
               .arg(e.startMinute.value_or(0) % 60, 2, 10, QLatin1Char('0'));
}

} // namespace

TEST(IcsRealFiles, FixturesGiveTheSameInstantsInEveryZone)
{
    struct Case
    {
        const char* file;
        QStringList expected;
        // the first start as shown on the computer: in Seoul (UTC+9) and in New York
        const char* seoul;
        const char* newYork;
    } cases[] = {
        // Exchange writes the zone's name with TEXT escapes in the VTIMEZONE and quoted in the
        // parameter; both name one zone (UTC+7).
        {"tzid_escaped_commas.ics",
         {"Quoted parameter 2019-04-30T02:00Z", "Escapes inside the quotes 2019-04-30T07:00Z"},
         "2019-04-30 11:00",
         "2019-04-29 22:00"},
        // TZID: 1 (trimmed) against TZID= 1 (as written): one zone, UTC+1.
        {"tzid_leading_blank.ics", {"Office hour 2024-01-08T10:00Z"}, "2024-01-08 19:00", "2024-01-08 05:00"},
        // The override of 26 February names it as midnight in Berlin; it moves that day to the 27th.
        {"allday_override_zoned.ics",
         {"Team day 2026-02-19", "Team day 2026-03-05", "Team day 2026-03-12", "Team day (moved) 2026-02-27"},
         nullptr,
         nullptr},
        // Weekdays only, across the change to summer time in Berlin (30 March); then every other
        // day, of which only Saturdays and Sundays, up to the 20th of April.
        {"daily_byday.ics",
         {"Weekday standup 2025-03-28T08:30Z", "Weekday standup 2025-03-31T07:30Z",
          "Weekday standup 2025-04-01T07:30Z", "Weekday standup 2025-04-02T07:30Z",
          "Every other day at weekends 2025-04-05", "Every other day at weekends 2025-04-13",
          "Every other day at weekends 2025-04-19"},
         "2025-03-28 17:30",
         "2025-03-28 04:30"},
        // Two weekly starts and extra dates in New York time, UTC and as a period; one given twice;
        // one moved by an override; all-day extra dates, one taken out again.
        {"rdate.ics",
         {"Review 2025-03-03T15:00Z", "Review 2025-03-10T14:00Z", "Review 2025-03-20T09:00Z",
          "Review 2025-03-25T13:00Z", "Review (later) 2025-03-12T20:00Z", "Days off 2025-05-05",
          "Days off 2025-05-07", "Days off 2025-08-15"},
         "2025-03-04 00:00",
         "2025-03-03 10:00"},
        // A feed that keeps old versions: the highest SEQUENCE, then the latest of DTSTAMP and
        // LAST-MODIFIED, wins, for whole events and for overrides alike.
        {"copies_newest_wins.ics",
         {"Version 3 2025-03-11T01:00Z", "Modified 10 Jan 2025-04-02T02:00Z", "Weekly 2025-05-05T00:00Z",
          "Weekly 2025-05-19T00:00Z", "Moved twice 2025-05-14T00:00Z"},
         "2025-03-11 10:00",
         "2025-03-10 21:00"},
    };
    for (const auto& c : cases) {
        const QByteArray text = fixture(c.file);
        for (const char* zone : kZones) {
            LocalZoneScope scope(zone);
            EXPECT_EQ(describedAll(text), c.expected) << c.file << " in " << zone;
            const char* shown = QByteArray(zone) == "Asia/Seoul" ? c.seoul : c.newYork;
            if (shown) {
                const auto events = parseIcs(text, localMidnight(2019, 1, 1), localMidnight(2027, 1, 1));
                ASSERT_FALSE(events.isEmpty()) << c.file;
                EXPECT_EQ(localStart(events[0]), QString::fromLatin1(shown)) << c.file << " in " << zone;
            }
        }
    }
}

// The override of a date-only series is one of its occurrences wherever the computer is: the
// reader names it by that day, and the rewriter finds it again by the same day.
TEST(IcsRealFiles, DateOnlySeriesOverrideIsFoundByItsDay)
{
    const QByteArray text = fixture("allday_override_zoned.ics");
    for (const char* zone : kZones) {
        LocalZoneScope scope(zone);
        const auto events = parseIcs(text, localMidnight(2026, 1, 1), localMidnight(2027, 1, 1));
        ASSERT_EQ(events.size(), 4) << zone;
        ASSERT_TRUE(events[3].occurrence) << zone;
        EXPECT_EQ(occurrenceKey(*events[3].occurrence), QStringLiteral("2026-2-26-0-0")) << zone;
        EXPECT_EQ(occurrenceKey(*events[1].occurrence), QStringLiteral("2026-3-5-0-0")) << zone;

        const QDateTime moved = localMidnight(2026, 2, 26);
        IcsEdit edit;
        edit.day = QDate(2026, 2, 28);
        edit.title = QStringLiteral("Team day (moved again)");
        const QString edited = rewriteOccurrence(QString::fromUtf8(text), edit, moved);
        EXPECT_EQ(edited.count(QStringLiteral("BEGIN:VEVENT")), 2) << zone << ": the override is edited in place";
        QStringList days;
        for (const auto& e : parseIcs(edited, localMidnight(2026, 1, 1), localMidnight(2027, 1, 1)))
            days << described(e);
        EXPECT_EQ(days, (QStringList{"Team day 2026-02-19", "Team day 2026-03-05", "Team day 2026-03-12",
                                     "Team day (moved again) 2026-02-28"}))
            << zone;

        const QString removed = removeOccurrence(QString::fromUtf8(text), moved);
        EXPECT_EQ(removed.count(QStringLiteral("BEGIN:VEVENT")), 1) << zone;
        EXPECT_TRUE(removed.contains(QStringLiteral("EXDATE;VALUE=DATE:20260226"))) << zone;
        days.clear();
        for (const auto& e : parseIcs(removed, localMidnight(2026, 1, 1), localMidnight(2027, 1, 1)))
            days << described(e);
        EXPECT_EQ(days, (QStringList{"Team day 2026-02-19", "Team day 2026-03-05", "Team day 2026-03-12"})) << zone;
    }
}

// An edit of an event in an escaped, quoted zone writes the same zone back, in its own wall time.
TEST(IcsRealFiles, EditKeepsAnEscapedZone)
{
    const QByteArray text = fixture("tzid_escaped_commas.ics");
    for (const char* zone : kZones) {
        LocalZoneScope scope(zone);
        // 02:00Z on 1 May 2019, in the computer's own time
        const QDateTime local = QDateTime(QDate(2019, 5, 1), QTime(2, 0), Qt::UTC).toLocalTime();
        IcsEdit edit;
        edit.day = local.date();
        edit.startMinute = local.time().hour() * 60 + local.time().minute();
        edit.duration = std::chrono::seconds(1800);
        edit.title = QStringLiteral("Quoted parameter");
        const QString out = rewriteEvent(QString::fromUtf8(text), edit);
        EXPECT_TRUE(out.contains(
            QStringLiteral("DTSTART;TZID=\"(UTC+07:00) Bangkok, Hanoi, Jakarta\":20190501T090000\r\n")))
            << zone << "\n"
            << out.toStdString();
        EXPECT_EQ(describedAll(out.toUtf8()).first(), QStringLiteral("Quoted parameter 2019-05-01T02:00Z")) << zone;
    }
}
