#include "app/models/ics_reader.h"
#include "ics_test_support.h"

#include <QTimeZone>
#include <algorithm>
#include <gtest/gtest.h>
#include <random>
#include <vector>

using namespace tivomer;
using namespace tivomer::testing;

namespace {

QString startText(const IcsEvent& e)
{
    QString s = dayText(e.day);
    if (e.startMinute)
        s += QStringLiteral(" %1:%2")
                 .arg(*e.startMinute / 60, 2, 10, QLatin1Char('0'))
                 .arg(*e.startMinute % 60, 2, 10, QLatin1Char('0'));
    if (e.endDay)
        s += QStringLiteral(" ..") + dayText(*e.endDay);
    return s;
}

QStringList starts(const QList<IcsEvent>& events)
{
    QStringList out;
    for (const auto& e : events)
        out << startText(e);
    return out;
}

const char* kCustomZone = "BEGIN:VTIMEZONE\r\nTZID:My Office\r\nBEGIN:STANDARD\r\nDTSTART:19700101T000000\r\n"
                          "TZOFFSETFROM:+0530\r\nTZOFFSETTO:+0530\r\nEND:STANDARD\r\nEND:VTIMEZONE";

// A zone that Qt does not know, with the European rules written out.
const char* kCustomDst =
    "BEGIN:VTIMEZONE\r\nTZID:/custom/Berlin\r\n"
    "BEGIN:DAYLIGHT\r\nDTSTART:19810329T020000\r\nTZOFFSETFROM:+0100\r\nTZOFFSETTO:+0200\r\n"
    "RRULE:FREQ=YEARLY;BYMONTH=3;BYDAY=-1SU\r\nEND:DAYLIGHT\r\n"
    "BEGIN:STANDARD\r\nDTSTART:19961027T030000\r\nTZOFFSETFROM:+0200\r\nTZOFFSETTO:+0100\r\n"
    "RRULE:FREQ=YEARLY;BYMONTH=10;BYDAY=-1SU\r\nEND:STANDARD\r\nEND:VTIMEZONE";

struct TimeCase
{
    const char* name;
    QStringList props;
    const char* extra; // more lines of the calendar, or nullptr
    QStringList expected;
};

} // namespace

// Start values in the forms servers send, read on a computer in Seoul (UTC+9, no DST).
TEST(IcsReader, StartValuesAreReadInTheirZone)
{
    LocalZoneScope seoul("Asia/Seoul");
    const TimeCase cases[] = {
        {"floating", {"DTSTART:20250307T093000"}, nullptr, {"2025-03-07 09:30"}},
        {"no seconds", {"DTSTART:20250307T0930"}, nullptr, {"2025-03-07 09:30"}},
        {"utc", {"DTSTART:20250307T093000Z"}, nullptr, {"2025-03-07 18:30"}},
        {"gmt tzid", {"DTSTART;TZID=GMT:20250307T093000"}, nullptr, {"2025-03-07 18:30"}},
        {"etc/utc tzid", {"DTSTART;TZID=Etc/UTC:20250307T093000"}, nullptr, {"2025-03-07 18:30"}},
        {"berlin winter", {"DTSTART;TZID=Europe/Berlin:20250307T093000"}, nullptr, {"2025-03-07 17:30"}},
        {"berlin summer", {"DTSTART;TZID=Europe/Berlin:20250707T090000"}, nullptr, {"2025-07-07 16:00"}},
        {"quoted tzid", {"DTSTART;TZID=\"Europe/Berlin\":20250307T093000"}, nullptr, {"2025-03-07 17:30"}},
        {"windows name",
         {"DTSTART;TZID=W. Europe Standard Time:20250307T093000"},
         nullptr,
         {"2025-03-07 17:30"}},
        {"new york", {"DTSTART;TZID=America/New_York:20250307T200000"}, nullptr, {"2025-03-08 10:00"}},
        {"unknown zone is local",
         {"DTSTART;TZID=Nowhere/Special:20250307T093000"},
         nullptr,
         {"2025-03-07 09:30"}},
        {"vtimezone fixed", {"DTSTART;TZID=My Office:20250307T093000"}, kCustomZone, {"2025-03-07 13:00"}},
        {"vtimezone dst winter",
         {"DTSTART;TZID=/custom/Berlin:20250307T093000"},
         kCustomDst,
         {"2025-03-07 17:30"}},
        {"vtimezone dst summer",
         {"DTSTART;TZID=/custom/Berlin:20250707T090000"},
         kCustomDst,
         {"2025-07-07 16:00"}},
        {"skipped wall time takes the offset before",
         {"DTSTART;TZID=Europe/Berlin:20250330T023000"},
         nullptr,
         {"2025-03-30 10:30"}},
        {"repeated wall time is the first",
         {"DTSTART;TZID=Europe/Berlin:20251026T023000"},
         nullptr,
         {"2025-10-26 09:30"}},
        {"skipped in new york",
         {"DTSTART;TZID=America/New_York:20250309T023000"},
         nullptr,
         {"2025-03-09 16:30"}},
        {"repeated in new york",
         {"DTSTART;TZID=America/New_York:20251102T013000"},
         nullptr,
         {"2025-11-02 14:30"}},
        {"skipped in a vtimezone",
         {"DTSTART;TZID=/custom/Berlin:20250330T023000"},
         kCustomDst,
         {"2025-03-30 10:30"}},
        {"repeated in a vtimezone",
         {"DTSTART;TZID=/custom/Berlin:20251026T023000"},
         kCustomDst,
         {"2025-10-26 09:30"}},
        {"date", {"DTSTART;VALUE=DATE:20250307"}, nullptr, {"2025-03-07"}},
        {"date form decides, not VALUE",
         {"DTSTART;VALUE=DATE:20250307T093000"},
         nullptr,
         {"2025-03-07 09:30"}},
        {"date in a zone stays a date", {"DTSTART;TZID=America/New_York:20250307"}, nullptr, {"2025-03-07"}},
        {"month rolls over", {"DTSTART;VALUE=DATE:20251301"}, nullptr, {"2026-01-01"}},
        {"day rolls over", {"DTSTART:20250231T100000"}, nullptr, {"2025-03-03 10:00"}},
        {"padded value", {"DTSTART: 20250307T093000 "}, nullptr, {"2025-03-07 09:30"}},
        {"lower-case t unreadable", {"DTSTART:20250307t093000"}, nullptr, {}},
        {"dashes unreadable", {"DTSTART:2025-03-07"}, nullptr, {}},
        {"offset unreadable", {"DTSTART:20250307T093000+0100"}, nullptr, {}},
        {"no start", {"SUMMARY:x"}, nullptr, {}},
        {"later unreadable start wins", {"DTSTART:20250307T093000", "DTSTART:junk"}, nullptr, {}},
    };
    for (const auto& c : cases) {
        QStringList lines;
        if (c.extra)
            lines << QString::fromUtf8(c.extra);
        lines << QStringLiteral("BEGIN:VEVENT") << QStringLiteral("UID:x") << c.props
              << QStringLiteral("END:VEVENT");
        EXPECT_EQ(starts(parseWide(calendar(lines))), c.expected) << c.name;
    }
}

TEST(IcsReader, SpansAndDurations)
{
    LocalZoneScope seoul("Asia/Seoul");
    struct Case
    {
        const char* name;
        QStringList props;
        QString expected;
        qint64 durationSecs;
    } cases[] = {
        {"all-day alone", {"DTSTART;VALUE=DATE:20250307"}, "2025-03-07", 86400},
        {"all-day with exclusive end",
         {"DTSTART;VALUE=DATE:20250307", "DTEND;VALUE=DATE:20250310"},
         "2025-03-07 ..2025-03-09",
         3 * 86400},
        {"all-day PT36H",
         {"DTSTART;VALUE=DATE:20250307", "DURATION:PT36H"},
         "2025-03-07 ..2025-03-08",
         36 * 3600},
        {"all-day P1W",
         {"DTSTART;VALUE=DATE:20250307", "DURATION:P1W"},
         "2025-03-07 ..2025-03-13",
         7 * 86400},
        {"all-day end before start",
         {"DTSTART;VALUE=DATE:20250307", "DTEND;VALUE=DATE:20250301"},
         "2025-03-07",
         -6 * 86400},
        {"timed across midnight",
         {"DTSTART:20250307T230000", "DURATION:PT2H"},
         "2025-03-07 23:00 ..2025-03-08",
         7200},
        {"ends at midnight", {"DTSTART:20250307T230000", "DTEND:20250308T000000"}, "2025-03-07 23:00", 3600},
        {"timed no end", {"DTSTART:20250307T100000"}, "2025-03-07 10:00", 0},
        {"negative duration", {"DTSTART:20250307T100000", "DURATION:-PT1H"}, "2025-03-07 10:00", -3600},
        {"end in another zone",
         {"DTSTART:20250307T100000Z", "DTEND;TZID=Europe/Berlin:20250307T120000"},
         "2025-03-07 19:00",
         3600},
        {"DTEND wins over DURATION",
         {"DTSTART:20250307T100000", "DTEND:20250307T103000", "DURATION:PT5H"},
         "2025-03-07 10:00",
         1800},
        {"P alone", {"DTSTART:20250307T100000", "DURATION:P"}, "2025-03-07 10:00", 0},
        {"full duration",
         {"DTSTART:20250307T100000", "DURATION:+P1DT2H3M4S"},
         "2025-03-07 10:00 ..2025-03-08",
         86400 + 7384},
        {"bad duration", {"DTSTART:20250307T100000", "DURATION:PT1H30"}, "2025-03-07 10:00", 0},
    };
    for (const auto& c : cases) {
        const auto events = parseWide(singleEvent(c.props));
        ASSERT_EQ(events.size(), 1) << c.name;
        EXPECT_EQ(startText(events[0]), c.expected) << c.name;
        EXPECT_EQ(events[0].duration.count(), c.durationSecs) << c.name;
        EXPECT_FALSE(events[0].occurrence) << c.name;
    }
}

TEST(IcsReader, RecurrenceRules)
{
    LocalZoneScope seoul("Asia/Seoul");
    struct Case
    {
        const char* name;
        const char* start;
        const char* rule;
        QStringList expected; // the first occurrences, at most as many as listed
        const char* code;
    } cases[] = {
        {"weekly mo,we from a wednesday",
         "20250305T090000",
         "FREQ=WEEKLY;BYDAY=MO,WE;COUNT=3",
         {"2025-03-05 09:00", "2025-03-10 09:00", "2025-03-12 09:00"},
         "weekly"},
        {"monthly on the 31st",
         "20250131T090000",
         "FREQ=MONTHLY;COUNT=4",
         {"2025-01-31 09:00", "2025-03-31 09:00", "2025-05-31 09:00", "2025-07-31 09:00"},
         "monthly"},
        {"monthly bymonthday 31",
         "20250131",
         "FREQ=MONTHLY;BYMONTHDAY=31;COUNT=3",
         {"2025-01-31", "2025-03-31", "2025-05-31"},
         "monthly"},
        {"last day of month",
         "20250131",
         "FREQ=MONTHLY;BYMONTHDAY=-1;COUNT=4",
         {"2025-01-31", "2025-02-28", "2025-03-31", "2025-04-30"},
         "monthly"},
        {"byday MO is the first monday",
         "20250106",
         "FREQ=MONTHLY;BYDAY=MO;COUNT=3",
         {"2025-01-06", "2025-02-03", "2025-03-03"},
         "monthly"},
        {"last friday",
         "20250131",
         "FREQ=MONTHLY;BYDAY=-1FR;COUNT=3",
         {"2025-01-31", "2025-02-28", "2025-03-28"},
         "monthly"},
        {"0MO is nothing", "20250106", "FREQ=MONTHLY;BYDAY=0MO;COUNT=3", {}, "monthly"},
        {"nth weekday across the year end",
         "20251103",
         "FREQ=MONTHLY;BYDAY=1MO;COUNT=4",
         {"2025-11-03", "2025-12-01", "2026-01-05", "2026-02-02"},
         "monthly"},
        {"leap day yearly", "20240229", "FREQ=YEARLY;COUNT=3", {"2024-02-29", "2028-02-29"}, "yearly"},
        {"date UNTIL keeps that day",
         "20250307T090000",
         "FREQ=DAILY;UNTIL=20250310",
         {"2025-03-07 09:00", "2025-03-08 09:00", "2025-03-09 09:00", "2025-03-10 09:00"},
         "daily"},
        {"utc UNTIL at the last start",
         "20250307T090000",
         "FREQ=DAILY;UNTIL=20250309T000000Z",
         {"2025-03-07 09:00", "2025-03-08 09:00", "2025-03-09 09:00"},
         "daily"},
        {"interval 0 is 1 but no code",
         "20250307",
         "FREQ=DAILY;INTERVAL=0;COUNT=3",
         {"2025-03-07", "2025-03-08", "2025-03-09"},
         ""},
        {"interval clamped to 1000",
         "20250307",
         "FREQ=DAILY;INTERVAL=5000;COUNT=2",
         {"2025-03-07", "2027-12-02"},
         ""},
        {"hourly is the start only", "20250307T090000", "FREQ=HOURLY;COUNT=5", {"2025-03-07 09:00"}, ""},
        {"lower-case freq: start only, code kept",
         "20250307",
         "FREQ=weekly;COUNT=5",
         {"2025-03-07"},
         "weekly"},
        {"duplicate weekdays once",
         "20250303",
         "FREQ=WEEKLY;BYDAY=MO,MO,mo;COUNT=3",
         {"2025-03-03", "2025-03-10", "2025-03-17"},
         "weekly"},
        {"every other week",
         "20250303",
         "FREQ=WEEKLY;INTERVAL=2;BYDAY=MO,FR;COUNT=4",
         {"2025-03-03", "2025-03-07", "2025-03-17", "2025-03-21"},
         ""},
        {"weekly without byday",
         "20250307",
         "FREQ=WEEKLY;COUNT=3",
         {"2025-03-07", "2025-03-14", "2025-03-21"},
         "weekly"},
        {"count 0", "20250307", "FREQ=DAILY;COUNT=0", {}, "daily"},
        {"daily byday keeps the named days",
         "20250307T090000",
         "FREQ=DAILY;BYDAY=MO,FR;COUNT=3",
         {"2025-03-07 09:00", "2025-03-10 09:00", "2025-03-14 09:00"},
         "daily"},
        {"daily byday with an interval",
         "20250303",
         "FREQ=DAILY;INTERVAL=3;BYDAY=MO,TH;COUNT=3",
         {"2025-03-03", "2025-03-06", "2025-03-24"},
         ""},
        {"daily byday naming no weekday", "20250307", "FREQ=DAILY;BYDAY=XX;COUNT=3", {}, "daily"},
        {"later part wins",
         "20250307",
         "FREQ=YEARLY;FREQ=DAILY;COUNT=2",
         {"2025-03-07", "2025-03-08"},
         "daily"},
        {"yearly ignores byday",
         "20250307",
         "FREQ=YEARLY;BYDAY=MO;COUNT=2",
         {"2025-03-07", "2026-03-07"},
         "yearly"},
        {"monthly older than 5000 months yields nothing", "15000101", "FREQ=MONTHLY", {}, "monthly"},
        {"monthly within 5000 months", "16200115", "FREQ=MONTHLY", {"2020-01-15", "2020-02-15"}, "monthly"},
        {"yearly from long ago", "19000307", "FREQ=YEARLY", {"2020-03-07", "2021-03-07"}, "yearly"},
    };
    for (const auto& c : cases) {
        const auto events = parseWide(
            singleEvent({QStringLiteral("DTSTART%1:%2")
                             .arg(QString::fromLatin1(c.start).size() == 8 ? ";VALUE=DATE" : "", c.start),
                         QStringLiteral("RRULE:") + c.rule}));
        QStringList got = starts(events);
        const QString rule = QString::fromLatin1(c.rule);
        if (!rule.contains(QLatin1String("COUNT")) && !rule.contains(QLatin1String("UNTIL")))
            got = got.mid(0, c.expected.size());
        EXPECT_EQ(got, c.expected) << c.name;
        for (const auto& e : events) {
            EXPECT_EQ(e.repeatCode, QString::fromLatin1(c.code)) << c.name;
            ASSERT_TRUE(e.occurrence) << c.name;
            EXPECT_EQ(e.occurrence->date(), e.day) << c.name;
        }
    }
}

// A rule that started long ago is jumped ahead to the window; COUNT must still count from the start.
TEST(IcsReader, JumpAheadKeepsCount)
{
    LocalZoneScope seoul("Asia/Seoul");
    const QDateTime from = localMidnight(2025, 1, 1), to = localMidnight(2026, 1, 1);
    {
        const auto events =
            parseIcs(singleEvent({"DTSTART:20000101T090000", "RRULE:FREQ=DAILY;COUNT=9200"}), from, to);
        const QDate last = QDate(2000, 1, 1).addDays(9199);
        ASSERT_FALSE(events.isEmpty());
        EXPECT_EQ(events.first().day, QDate(2025, 1, 1));
        EXPECT_EQ(events.last().day, last);
        EXPECT_EQ(events.size(), QDate(2025, 1, 1).daysTo(last) + 1);
    }
    {
        // Tuesdays and Thursdays from Thursday 6 Jan 2000; the 2650th falls in 2025.
        const auto events =
            parseIcs(singleEvent({"DTSTART;VALUE=DATE:20000106", "RRULE:FREQ=WEEKLY;BYDAY=TU,TH;COUNT=2650"}),
                     from, to);
        QDate d(2000, 1, 6);
        int n = 1;
        while (n < 2650) {
            d = d.addDays(d.dayOfWeek() == 4 ? 5 : 2);
            ++n;
        }
        ASSERT_FALSE(events.isEmpty());
        EXPECT_EQ(events.last().day, d);
    }
    {
        // Every third day from Monday 3 Jan 2000, Mondays, Wednesdays and Saturdays of those only.
        const auto events = parseIcs(singleEvent({"DTSTART;VALUE=DATE:20000103",
                                                  "RRULE:FREQ=DAILY;INTERVAL=3;BYDAY=MO,WE,SA;COUNT=1400"}),
                                     from, to);
        QList<QDate> expected;
        int n = 0;
        for (QDate d(2000, 1, 3); n < 1400; d = d.addDays(3))
            if (d.dayOfWeek() == 1 || d.dayOfWeek() == 3 || d.dayOfWeek() == 6) {
                ++n;
                if (d.year() == 2025)
                    expected << d;
            }
        QList<QDate> got;
        for (const auto& e : events)
            got << e.day;
        ASSERT_FALSE(expected.isEmpty());
        EXPECT_EQ(got, expected);
    }
}

TEST(IcsReader, OverridesExceptionsAndCancellations)
{
    LocalZoneScope seoul("Asia/Seoul");
    const QByteArray text = calendar({
        "BEGIN:VEVENT",
        "UID:series",
        "SUMMARY:Weekly",
        "DTSTART;TZID=Europe/Berlin:20250303T090000",
        "DTEND;TZID=Europe/Berlin:20250303T100000",
        "RRULE:FREQ=WEEKLY;COUNT=6",
        "EXDATE;TZID=Europe/Berlin:20250310T090000",
        "EXDATE;VALUE=DATE:20250317",
        "END:VEVENT",
        "BEGIN:VEVENT",
        "UID:series",
        "SUMMARY:Moved",
        "RECURRENCE-ID;TZID=Europe/Berlin:20250324T090000",
        "DTSTART;TZID=Europe/Berlin:20250325T140000",
        "DTEND;TZID=Europe/Berlin:20250325T150000",
        "END:VEVENT",
        "BEGIN:VEVENT",
        "UID:series",
        "RECURRENCE-ID;TZID=Europe/Berlin:20250331T090000",
        "STATUS:CANCELLED",
        "DTSTART;TZID=Europe/Berlin:20250331T090000",
        "END:VEVENT",
    });
    const auto events = parseWide(text);
    // 3 Mar 09:00 Berlin = 17:00 Seoul; after 30 Mar Berlin is on summer time (16:00 Seoul).
    EXPECT_EQ(starts(events),
              (QStringList{"2025-03-03 17:00", "2025-03-17 17:00", "2025-04-07 16:00", "2025-03-25 22:00"}));
    for (const auto& e : events)
        EXPECT_EQ(e.repeatCode, QStringLiteral("weekly"));
    ASSERT_EQ(events.size(), 4);
    EXPECT_EQ(events[3].title, QStringLiteral("Moved"));
    ASSERT_TRUE(events[3].occurrence);
    EXPECT_EQ(occurrenceKey(*events[3].occurrence), QStringLiteral("2025-3-24-17-0"));
    EXPECT_EQ(occurrenceKey(*events[0].occurrence), QStringLiteral("2025-3-3-17-0"));
    EXPECT_EQ(events[0].duration.count(), 3600);
}

TEST(IcsReader, ComponentsAndNesting)
{
    LocalZoneScope seoul("Asia/Seoul");
    const QByteArray text = calendar({
        "BEGIN:VTODO",
        "DTSTART:20250301T090000",
        "SUMMARY:todo",
        "END:VTODO",
        "BEGIN:VEVENT",
        "UID:a",
        "DTSTART:20250302T090000",
        "SUMMARY:outer",
        "BEGIN:VALARM",
        "SUMMARY:alarm text",
        "DTSTART:20250101T000000",
        "END:VALARM",
        "END:VEVENT",
        "BEGIN:vevent",
        "DTSTART:20250303T090000",
        "END:vevent",
        "BEGIN:VEVENT",
        "UID:dropped",
        "DTSTART:20250304T090000",
        "BEGIN:VEVENT",
        "UID:b",
        "DTSTART:20250305T090000",
        "END:VEVENT",
        "BEGIN:VEVENT",
        "UID:no-start",
        "SUMMARY:x",
        "END:VEVENT",
        "BEGIN:VEVENT",
        "UID:unclosed",
        "DTSTART:20250306T090000",
    });
    const auto events = parseWide(text);
    ASSERT_EQ(events.size(), 2);
    EXPECT_EQ(events[0].uid, QStringLiteral("a"));
    EXPECT_EQ(events[0].title, QStringLiteral("outer"));
    EXPECT_EQ(events[0].day, QDate(2025, 3, 2));
    EXPECT_EQ(events[1].uid, QStringLiteral("b"));

    // Names in any case; lines of other names, quoted colons and folds in them, change nothing.
    const auto lowerCase = parseWide(calendar({
        "BEGIN:VEVENT",
        "uid:c",
        "ORGANIZER;CN=\"Kim: SUMMARY\";X-A=\"b;c\":mailto:k@example.org",
        "ATTENDEE;CN=a;PARTSTAT=ACCEPTED:mailto:a@example.org",
        "X-ALT-DESC;FMTTYPE=text/html:<p>SUMMARY:not this</p>",
        " END:VEVENT",
        "dtstart:20250307T090000",
        "summary:lower case",
        "begin:valarm",
        "summary:alarm text",
        "Dtstart:20250101T000000",
        "x-wr-alarmuid:1",
        "End:valarm",
        "Location:after the alarm",
        "END:VEVENT",
    }));
    ASSERT_EQ(lowerCase.size(), 1);
    EXPECT_EQ(lowerCase[0].uid, QStringLiteral("c"));
    EXPECT_EQ(lowerCase[0].day, QDate(2025, 3, 7));
    EXPECT_EQ(lowerCase[0].title, QStringLiteral("lower case"));
    EXPECT_EQ(lowerCase[0].location, QStringLiteral("after the alarm"));
}

TEST(IcsReader, TextValues)
{
    LocalZoneScope seoul("Asia/Seoul");
    const auto events = parseWide(singleEvent({
        "DTSTART:20250307T093000",
        "SUMMARY: 회의\\, 1\\;2 \\n  둘째 줄 \\\\ ",
        "LOCATION:Room\\N 4",
        "DESCRIPTION:first\\nsecond\\, third\\x ",
        "URL:  https://example.org/a  ",
        "UID: spaced ",
    }));
    ASSERT_EQ(events.size(), 1);
    EXPECT_EQ(events[0].title, QStringLiteral("회의, 1;2 둘째 줄 \\"));
    EXPECT_EQ(events[0].location, QStringLiteral("Room 4"));
    EXPECT_EQ(events[0].description, QStringLiteral("first\nsecond, third\\x"));
    EXPECT_EQ(events[0].url, QStringLiteral("https://example.org/a"));
    EXPECT_EQ(events[0].uid, QStringLiteral(" spaced "));

    const auto escapesAtTheEdges = parseWide(
        singleEvent({"DTSTART:20250307T093000", "SUMMARY:\\,a\\\\\\;b\\", "DESCRIPTION:\\\\n\\Nx\\\\"}));
    ASSERT_EQ(escapesAtTheEdges.size(), 1);
    EXPECT_EQ(escapesAtTheEdges[0].title, QStringLiteral(",a\\;b\\"));
    EXPECT_EQ(escapesAtTheEdges[0].description, QStringLiteral("\\n\nx\\"));

    const auto untitled = parseWide(singleEvent({"DTSTART:20250307T093000", "SUMMARY:  "}));
    ASSERT_EQ(untitled.size(), 1);
    EXPECT_TRUE(untitled[0].title.isEmpty()); // plain data: the screens word an untitled event
}

// Text bytes of every kind decode as Qt's own decoder reads them: valid text in one pass, and
// malformed bytes with Qt's replacement rules.
TEST(IcsReader, TextBytesDecodeAsQtDoes)
{
    LocalZoneScope seoul("Asia/Seoul");
    const struct
    {
        const char* name;
        QByteArray bytes;
    } cases[] = {
        {"ascii", "plain words"},
        {"korean", "주간 회의 \xea\xb0\x80"},
        {"long korean",
         "주간회의점심프로젝트검토고객방문 출장마감발표준비교육면접 서울부산회의실본사일정공유"},
        {"leads e0 and ed", "한국어\xed\x95\x9c\xed\x95\x9c\xe0\xa4\x85\xe0\xa4\x85 일정공유"},
        {"surrogate in a run", "가나다라마바\xed\xa0\x80사아자차카타"},
        {"words of one to four syllables", "팀 회의 회의실 프로젝트 팀"},
        {"a word at the very end", "회의 팀"},
        {"broken after a word", "회의 \xed\xa0\x80 팀 \xe0\x80\xaf"},
        {"word before a tab", "회의\t팀\t"},
        {"long ascii", "https://example.org/m/12345 plain ascii words"},
        {"two-byte", "caf\xc3\xa9 \xc2\xa0"},
        {"four-byte", "\xf0\x9f\x93\x85 day \xf4\x8f\xbf\xbf"},
        {"byte order mark", "\xef\xbb\xbf"
                            "after"},
        {"lone continuation", "a\x80"
                              "b"},
        {"overlong", "a\xc0\xaf"
                     "b \xe0\x80\xaf"},
        {"surrogate", "a\xed\xa0\x80"
                      "b"},
        {"beyond unicode", "a\xf4\x90\x80\x80"
                           "b"},
        {"bad lead", "a\xf5\x80\x80\x80"
                     "b\xff"},
        {"cut short", "a\xea\xb0"},
        {"cut before escape", "a\xea\\,b"},
        {"ideographic blanks", "\xe3\x80\x80 text \xe3\x80\x80"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray text = "BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nUID:" + c.bytes +
                                "\r\nDTSTART:20250307T093000\r\nSUMMARY:" + c.bytes +
                                "\r\nDESCRIPTION:" + c.bytes + "\\n" + c.bytes +
                                "\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
        const auto events = parseWide(text);
        ASSERT_EQ(events.size(), 1);
        QByteArray unescaped = c.bytes;
        unescaped.replace("\\,", ",");
        EXPECT_EQ(events[0].uid, QString::fromUtf8(c.bytes));
        EXPECT_EQ(events[0].title, QString::fromUtf8(unescaped).trimmed());
        EXPECT_EQ(events[0].description, QString::fromUtf8(unescaped + "\n" + unescaped).trimmed());
    }
}

// The texts of one event may share their storage: each still behaves as a string of its own,
// ends as every QString's data does, outlives the others and grows without touching them.
TEST(IcsReader, TextsOfOneEventAreStringsOfTheirOwn)
{
    LocalZoneScope seoul("Asia/Seoul");
    const struct
    {
        const char* name;
        QByteArray location; // as written
        int occurrences;
    } cases[] = {
        {"single event", "본사 3층\\, 회의실", 1},
        {"series", "본사 3층\\, 회의실", 3},
        {"location left to Qt's decoder", "본사 \xff 3층", 1},
        {"empty location", "  ", 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QByteArray text = "BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nUID:주간-1@example.org\r\n"
                          "DTSTART:20250303T090000\r\nSUMMARY: 주간 회의 \r\nLOCATION:" +
                          c.location +
                          "\r\nURL:https://example.org/m/1\r\nDESCRIPTION:안건\\n- 일정 공유\r\n";
        if (c.occurrences > 1)
            text += "RRULE:FREQ=WEEKLY;COUNT=" + QByteArray::number(c.occurrences) + "\r\n";
        text += "END:VEVENT\r\nEND:VCALENDAR\r\n";
        QByteArray shownLocation = c.location;
        shownLocation.replace("\\,", ",");
        const QString location = QString::fromUtf8(shownLocation).trimmed();
        const QStringList expected{QStringLiteral("주간-1@example.org"), QStringLiteral("주간 회의"), location,
                                   QStringLiteral("https://example.org/m/1"), QStringLiteral("안건\n- 일정 공유")};
        auto texts = [](const IcsEvent& e) { return QStringList{e.uid, e.title, e.location, e.url, e.description}; };

        QList<IcsEvent> events = parseWide(text);
        ASSERT_EQ(events.size(), c.occurrences);
        for (const auto& e : events) {
            EXPECT_EQ(texts(e), expected);
            for (const QString& t : texts(e))
                EXPECT_EQ(t.utf16()[t.size()], u'\0');
        }

        // One text changed in place: the event's other texts and the other occurrences keep theirs.
        events[0].title.append(QStringLiteral(" (변경)"));
        events[0].uid.prepend(QLatin1Char('x'));
        EXPECT_EQ(events[0].title, QStringLiteral("주간 회의 (변경)"));
        EXPECT_EQ(events[0].uid, QStringLiteral("x주간-1@example.org"));
        EXPECT_EQ(events[0].location, location);
        EXPECT_EQ(events[0].url, expected[3]);
        EXPECT_EQ(events[0].description, expected[4]);
        for (qsizetype i = 1; i < events.size(); ++i)
            EXPECT_EQ(texts(events[i]), expected);

        // One text kept past the list, then grown at both ends alone.
        QString kept = events.back().description;
        events.clear();
        EXPECT_EQ(kept, expected[4]);
        kept.append(QStringLiteral(" 끝"));
        kept.prepend(QStringLiteral("시작 "));
        EXPECT_EQ(kept, QStringLiteral("시작 안건\n- 일정 공유 끝"));
    }
}

TEST(IcsReader, UnfoldingAndContentLines)
{
    const QString text = QStringLiteral(
        " lead\r\nSUMMARY:a\r\n\tb\r\n\r\n c\nDESCRIPTION;X=\"a:b\":v:w\r\nBAD LINE\nX-CR:a\rb\r\n");
    EXPECT_EQ(unfoldIcsLines(text),
              (QStringList{" lead", "SUMMARY:abc", "DESCRIPTION;X=\"a:b\":v:w", "BAD LINE", "X-CR:a\rb"}));

    LocalZoneScope seoul("Asia/Seoul");
    const QByteArray folded =
        "BEGIN:VEVENT\r\nUID:f\r\nDTST\r\n ART;TZID=\"Euro\r\n\tpe/Berlin\":2025030\r\n\r\n 7T093000\r\n"
        "SUMMARY:Lo\r\n ng\r\nEND:VEVENT\r\n";
    const auto events = parseWide(folded);
    ASSERT_EQ(events.size(), 1);
    EXPECT_EQ(startText(events[0]), QStringLiteral("2025-03-07 17:30"));
    EXPECT_EQ(events[0].title, QStringLiteral("Long"));
}

TEST(IcsReader, HelperFunctions)
{
    LocalZoneScope seoul("Asia/Seoul");
    EXPECT_EQ(occurrenceKey(QDateTime(QDate(2025, 3, 7), QTime(9, 30), Qt::LocalTime)),
              QStringLiteral("2025-3-7-9-30"));
    EXPECT_EQ(occurrenceKey(QDateTime(QDate(2025, 3, 7), QTime(0, 0), Qt::LocalTime)),
              QStringLiteral("2025-3-7-0-0"));

    struct Case
    {
        std::optional<int> start;
        qint64 secs;
        std::optional<QDate> endDay;
        std::optional<int> expected;
    } cases[] = {
        {std::nullopt, 3600, std::nullopt, std::nullopt},
        {600, 3600, std::nullopt, 660},
        {600, 3659, std::nullopt, 660},
        {600, 59, std::nullopt, std::nullopt},
        {600, -3600, std::nullopt, std::nullopt},
        {1380, 7200, std::nullopt, 1440},
        {600, 3600, QDate(2025, 3, 8), std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(shownEndMinute(c.start, std::chrono::seconds(c.secs), c.endDay), c.expected);

    const auto [from, to] = icsWindow();
    const QDate today = QDate::currentDate();
    EXPECT_EQ(from.date(), QDate(today.year() - 1, today.month(), 1));
    EXPECT_EQ(to.date(), QDate(today.year() + 2, today.month(), 1));
    EXPECT_EQ(from.time(), QTime(0, 0));

    EXPECT_EQ(icsLineTime(u"RECURRENCE-ID;TZID=Europe/Berlin:20250707T090000"),
              QDateTime(QDate(2025, 7, 7), QTime(16, 0), Qt::LocalTime));
    EXPECT_EQ(icsLineTime(u"DTSTART;VALUE=DATE:20250707"),
              QDateTime(QDate(2025, 7, 7), QTime(0, 0), Qt::LocalTime));
    EXPECT_FALSE(icsLineTime(u"DTSTART 20250707"));
    EXPECT_FALSE(icsLineTime(u"DTSTART:2025070"));
}

// The same feed shows the same instants wherever the computer is; a 09:00 Berlin meeting is at
// 17:00 in Seoul in winter and 16:00 in summer.
TEST(IcsReader, SameInstantsInEveryLocalZone)
{
    const QByteArray feed = calendar({
        "BEGIN:VEVENT",
        "UID:m",
        "DTSTART;TZID=Europe/Berlin:20250106T090000",
        "DTEND;TZID=Europe/Berlin:20250106T100000",
        "RRULE:FREQ=WEEKLY;BYDAY=MO;UNTIL=20251231T235959Z",
        "END:VEVENT",
        "BEGIN:VEVENT",
        "UID:z",
        "DTSTART:20250615T233000Z",
        "DURATION:PT1H",
        "END:VEVENT",
        "BEGIN:VEVENT",
        "UID:ny",
        "DTSTART;TZID=America/New_York:20251102T120000",
        "END:VEVENT",
    });
    QList<QList<qint64>> perZone;
    for (const char* zone : {"Asia/Seoul", "Europe/Berlin", "America/New_York"}) {
        LocalZoneScope scope(zone);
        const auto events = parseIcs(feed, localMidnight(2024, 12, 1), localMidnight(2026, 2, 1));
        QList<qint64> instants;
        for (const auto& e : events)
            instants << QDateTime(e.day, QTime(*e.startMinute / 60, *e.startMinute % 60), Qt::LocalTime)
                            .toSecsSinceEpoch();
        perZone << instants;
        if (QByteArray(zone) == "Asia/Seoul") {
            ASSERT_GE(events.size(), 30);
            EXPECT_EQ(startText(events[0]), QStringLiteral("2025-01-06 17:00"));
            EXPECT_EQ(startText(events[26]), QStringLiteral("2025-07-07 16:00"));
        }
        if (QByteArray(zone) == "Europe/Berlin") {
            EXPECT_EQ(startText(events[26]), QStringLiteral("2025-07-07 09:00"));
        }
    }
    EXPECT_EQ(perZone[0].size(), 54);
    EXPECT_EQ(perZone[0], perZone[1]);
    EXPECT_EQ(perZone[0], perZone[2]);
}

TEST(IcsReader, WindowEdges)
{
    LocalZoneScope seoul("Asia/Seoul");
    const QDateTime from = localMidnight(2025, 3, 10), to = localMidnight(2025, 3, 12);
    const QByteArray text = calendar({
        "BEGIN:VEVENT",
        "UID:before",
        "DTSTART;VALUE=DATE:20250308",
        "DTEND;VALUE=DATE:20250310",
        "END:VEVENT",
        "BEGIN:VEVENT",
        "UID:reaching",
        "DTSTART;VALUE=DATE:20250308",
        "DTEND;VALUE=DATE:20250311",
        "END:VEVENT",
        "BEGIN:VEVENT",
        "UID:at-end",
        "DTSTART:20250312T000000",
        "END:VEVENT",
        "BEGIN:VEVENT",
        "UID:last",
        "DTSTART:20250311T235900",
        "END:VEVENT",
        "BEGIN:VEVENT",
        "UID:long-series",
        "DTSTART:20250301T230000",
        "DURATION:PT2H",
        "RRULE:FREQ=DAILY",
        "END:VEVENT",
    });
    QStringList got;
    for (const auto& e : parseIcs(text, from, to))
        got << e.uid + QLatin1Char(' ') + startText(e);
    EXPECT_EQ(got, (QStringList{"reaching 2025-03-08 ..2025-03-10", "last 2025-03-11 23:59",
                                "long-series 2025-03-09 23:00 ..2025-03-10",
                                "long-series 2025-03-10 23:00 ..2025-03-11",
                                "long-series 2025-03-11 23:00 ..2025-03-12"}));
}

// Copies of one event (one UID, no RECURRENCE-ID): the higher SEQUENCE, then the later DTSTAMP or
// LAST-MODIFIED, picks one version wherever it stands in the text; copies nothing orders are all
// shown, unless they say the same.
TEST(IcsReader, CopiesOfOneEvent)
{
    LocalZoneScope utc("UTC");
    const auto event = [](const QString& uid, const QString& summary, const QString& start,
                          const QStringList& more) {
        return QStringList{"BEGIN:VEVENT", "UID:" + uid, "SUMMARY:" + summary, "DTSTART:" + start} + more +
               QStringList{"END:VEVENT"};
    };
    const QString stamp = QStringLiteral("DTSTAMP:20250101T000000Z");
    const struct
    {
        const char* name;
        QStringList lines;
        QStringList expected; // titles as shown
    } cases[] = {
        {"an equal copy with SEQUENCE:1 after the first",
         event("a", "Talk", "20250305T100000Z", {stamp}) +
             event("a", "Talk", "20250305T100000Z", {stamp, "SEQUENCE:1"}),
         {"Talk"}},
        {"the higher SEQUENCE first in the text",
         event("a", "New", "20250305T100000Z", {stamp, "SEQUENCE:2"}) +
             event("a", "Old", "20250305T100000Z", {stamp, "SEQUENCE:1"}),
         {"New"}},
        {"one SEQUENCE, the later DTSTAMP first in the text",
         event("a", "New", "20250305T100000Z", {"DTSTAMP:20250102T000000Z"}) +
             event("a", "Old", "20250306T100000Z", {stamp}),
         {"New"}},
        {"the later LAST-MODIFIED",
         event("a", "Old", "20250305T100000Z", {stamp}) +
             event("a", "New", "20250306T100000Z", {stamp, "LAST-MODIFIED:20250110T000000Z"}),
         {"New"}},
        {"two parts of one programme: one UID, one DTSTAMP, no SEQUENCE",
         event("tv", "Part 1 of 2", "20250305T100000Z", {stamp}) +
             event("tv", "Part 2 of 2", "20250305T110000Z", {stamp}),
         {"Part 1 of 2", "Part 2 of 2"}},
        {"two versions without stamps",
         event("a", "Morning", "20250305T090000Z", {}) + event("a", "Evening", "20250305T190000Z", {}),
         {"Morning", "Evening"}},
        {"the same event twice, nothing to order them",
         event("a", "Talk", "20250305T100000Z", {stamp}) + event("a", "Talk", "20250305T100000Z", {stamp}),
         {"Talk"}},
        {"a newer version after two unordered ones",
         event("a", "One", "20250305T100000Z", {stamp}) + event("a", "Two", "20250305T110000Z", {stamp}) +
             event("a", "Three", "20250305T120000Z", {stamp, "SEQUENCE:1"}),
         {"Three"}},
        {"an older version after two unordered ones",
         event("a", "One", "20250305T100000Z", {stamp, "SEQUENCE:1"}) +
             event("a", "Two", "20250305T110000Z", {stamp, "SEQUENCE:1"}) +
             event("a", "Zero", "20250305T120000Z", {stamp}),
         {"One", "Two"}},
    };
    for (const auto& c : cases) {
        QStringList titles;
        for (const IcsEvent& e : parseWide(calendar(c.lines)))
            titles << e.title;
        EXPECT_EQ(titles, c.expected) << c.name;
    }
}

// Offsets are remembered per stretch of one offset. Times from a minute to two days either side
// of every switch, in zones the database knows and in one the text defines, read in turn so that
// each lookup lands in another stretch, and weekly series that cross the switches, give the
// instants of Qt's own zone conversion, whatever the computer's zone.
TEST(IcsReader, ZoneOffsetsAroundTransitions)
{
    const struct
    {
        const char* tzid; // as the feed writes it
        const char* oracle;
    } zones[] = {{"America/New_York", "America/New_York"},
                 {"/custom/Berlin", "Europe/Berlin"},
                 {"Australia/Sydney", "Australia/Sydney"},
                 {"Europe/Berlin", "Europe/Berlin"}};
    const QDateTime first(QDate(2024, 1, 1), QTime(0, 0), Qt::UTC);
    const QDateTime last(QDate(2027, 1, 1), QTime(0, 0), Qt::UTC);
    struct Start
    {
        const char* tzid;
        qint64 utc;
    };
    std::vector<Start> singles;
    for (const auto& z : zones) {
        const QTimeZone tz(z.oracle);
        ASSERT_TRUE(tz.isValid()) << z.oracle;
        const auto switches = tz.transitions(first, last);
        ASSERT_GE(switches.size(), 5) << z.oracle;
        for (const auto& t : switches) {
            const qint64 at = t.atUtc.toSecsSinceEpoch();
            const int shift = t.offsetFromUtc - tz.offsetFromUtc(t.atUtc.addSecs(-1));
            for (int minutes : {-49 * 60, -25 * 60, -23 * 60, -90, -30, -1, 1, 30, 90, 23 * 60, 25 * 60, 49 * 60}) {
                const qint64 utc = at + minutes * 60;
                // A wall time repeated after a switch back names its earlier instant.
                if (shift < 0 && utc >= at && utc < at - shift)
                    continue;
                singles.push_back({z.tzid, utc});
            }
        }
    }
    // Interleaved, so that consecutive events are in other zones and other years.
    std::mt19937 rng(7);
    std::shuffle(singles.begin(), singles.end(), rng);
    auto oracleOf = [&](const char* tzid) {
        for (const auto& z : zones)
            if (QByteArray(z.tzid) == tzid)
                return QTimeZone(z.oracle);
        return QTimeZone();
    };
    auto wall = [](const QDateTime& t) { return t.toString(QStringLiteral("yyyyMMdd'T'HHmmss")); };

    QStringList lines = QString::fromLatin1(kCustomDst).split(QStringLiteral("\r\n"));
    for (std::size_t i = 0; i < singles.size(); ++i)
        lines << "BEGIN:VEVENT" << QStringLiteral("UID:s%1").arg(i)
              << QStringLiteral("DTSTART;TZID=%1:%2")
                     .arg(QLatin1String(singles[i].tzid),
                          wall(QDateTime::fromSecsSinceEpoch(singles[i].utc, oracleOf(singles[i].tzid))))
              << "END:VEVENT";
    // Weekly on Sunday (the switches' day) and on Monday, from before the first switch of 2025 to
    // after the last one.
    for (const auto& z : zones)
        for (const char* day : {"20250105T003000", "20250106T090000"})
            lines << "BEGIN:VEVENT" << QStringLiteral("UID:w-%1-%2").arg(QLatin1String(z.tzid), QLatin1String(day))
                  << QStringLiteral("DTSTART;TZID=%1:%2").arg(QLatin1String(z.tzid), QLatin1String(day))
                  << "RRULE:FREQ=WEEKLY;COUNT=53"
                  << "END:VEVENT";
    const QByteArray feed = calendar(lines);

    for (const char* local : {"Asia/Seoul", "Europe/Berlin", "America/New_York", "Australia/Sydney"}) {
        SCOPED_TRACE(local);
        LocalZoneScope scope(local);
        QStringList expected;
        auto expect = [&](qint64 utc) {
            const QDateTime t = QDateTime::fromSecsSinceEpoch(utc, Qt::LocalTime);
            IcsEvent e;
            e.day = t.date();
            e.startMinute = t.time().hour() * 60 + t.time().minute();
            expected << startText(e);
        };
        for (const auto& s : singles)
            expect(s.utc);
        for (const auto& z : zones)
            for (const QDateTime& start : {QDateTime(QDate(2025, 1, 5), QTime(0, 30), QTimeZone(z.oracle)),
                                           QDateTime(QDate(2025, 1, 6), QTime(9, 0), QTimeZone(z.oracle))})
                for (int week = 0; week < 53; ++week)
                    expect(start.addDays(7 * week).toSecsSinceEpoch());
        EXPECT_EQ(starts(parseWide(feed)), expected);
    }
}

// Names, parameters and colons at every distance from the start of a line and from the end of
// the text: quotes hide colons and semicolons, an unclosed quote hides the rest of the line.
TEST(IcsReader, ContentLinesAtEveryOffset)
{
    LocalZoneScope seoul("Asia/Seoul");
    for (int k = 0; k <= 40; ++k) {
        SCOPED_TRACE(k);
        const QByteArray pad(k, 'p');
        const QByteArray text = "BEGIN:VEVENT\r\nUID:u" + pad + "\r\nDTSTART;X-PAD=" + pad +
                                ";X-Q=\"a:b;c\";TZID=UTC:20250307T093000\r\nSUMMARY;X=\"" + pad +
                                ":\":Title " + QByteArray::number(k) + "\r\nLOCATION;X=\"" + pad +
                                ":Place\r\nURL:" + pad + "\r\nEND:VEVENT";
        const auto events = parseWide(text);
        ASSERT_EQ(events.size(), 1);
        EXPECT_EQ(startText(events[0]), QStringLiteral("2025-03-07 18:30"));
        EXPECT_EQ(events[0].uid, QString::fromLatin1("u" + pad));
        EXPECT_EQ(events[0].title, QStringLiteral("Title %1").arg(k));
        EXPECT_TRUE(events[0].location.isEmpty());
        EXPECT_EQ(events[0].url, QString::fromLatin1(pad));
    }
}

// Thousands of UIDs, each with a newer copy and some with a series and its override: every UID
// is told apart from the others however many there are.
TEST(IcsReader, ManyCopiesOfManyEvents)
{
    LocalZoneScope utc("UTC");
    QStringList lines;
    constexpr int kEvents = 3000;
    for (int i = 0; i < kEvents; ++i) {
        const QString uid = QStringLiteral("UID:e%1").arg(i);
        const QString start = QStringLiteral("DTSTART:2025%1T100000Z").arg(101 + i % 28, 4, 10, QLatin1Char('0'));
        for (int sequence : {0, 1})
            lines << "BEGIN:VEVENT" << uid << start << QStringLiteral("SEQUENCE:%1").arg(sequence)
                  << QStringLiteral("SUMMARY:%1 %2").arg(QLatin1String(sequence ? "new" : "old")).arg(i)
                  << (i % 100 == 0 ? QStringLiteral("RRULE:FREQ=DAILY;COUNT=3") : QStringLiteral("X-NONE:1"))
                  << "END:VEVENT";
        if (i % 100 == 0)
            lines << "BEGIN:VEVENT" << uid
                  << QStringLiteral("RECURRENCE-ID:2025%1T100000Z").arg(102 + i % 28, 4, 10, QLatin1Char('0'))
                  << QStringLiteral("DTSTART:2025%1T120000Z").arg(102 + i % 28, 4, 10, QLatin1Char('0'))
                  << QStringLiteral("SUMMARY:moved %1").arg(i) << "END:VEVENT";
    }
    const auto events = parseWide(calendar(lines));
    QStringList titles;
    for (const auto& e : events)
        titles << e.title;
    QStringList expected;
    for (int i = 0; i < kEvents; ++i) {
        const QString title = QStringLiteral("new %1").arg(i);
        expected << title;
        if (i % 100 == 0)
            expected << title << QStringLiteral("moved %1").arg(i); // the second day moved
    }
    EXPECT_EQ(titles, expected);
}
