#include "app/models/ics_reader.h"
#include "app/models/ics_rewriter.h"
#include "common/utc_instant.h"
#include "ics_test_support.h"
#include "tests/support/ics_zones.h"

#include <QFile>
#include <QRegularExpression>
#include <gtest/gtest.h>
#include <libical/ical.h>

using namespace tivomer;
using namespace tivomer::testing;

namespace {

class IcsRewriter : public ::testing::Test
{
protected:
    void SetUp() override
    {
        setClockForTesting([] { return *UtcInstant::fromText(u"2025-03-01T12:00:00Z"); });
    }
    void TearDown() override { setClockForTesting({}); }
    LocalZoneScope _zone{"Asia/Seoul"};
};

QString crlf(const QStringList& lines)
{
    return lines.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n");
}

QStringList physicalLines(const QString& text)
{
    QStringList lines = text.split(QStringLiteral("\r\n"));
    EXPECT_TRUE(lines.last().isEmpty()) << "text must end with CR LF";
    lines.removeLast();
    return lines;
}

QStringList linesNamed(const QString& text, const QString& name)
{
    QStringList out;
    for (const auto& l : unfoldIcsLines(text))
        if (l.startsWith(name + QLatin1Char(':')) || l.startsWith(name + QLatin1Char(';')))
            out << l;
    return out;
}

// libical reports what it cannot read as X-LIC-ERROR properties.
int libicalErrors(const QString& text)
{
    const QByteArray utf8 = text.toUtf8();
    icalcomponent* c = icalparser_parse_string(utf8.constData());
    if (!c)
        return -1;
    const int errors = icalcomponent_count_errors(c);
    icalcomponent_free(c);
    return errors;
}

const QStringList kBerlinSeries = QStringList{"BEGIN:VCALENDAR", "VERSION:2.0", "PRODID:-//Other//EN"} +
                                  kBerlinVTimezone +
                                  QStringList{"BEGIN:VEVENT",
                                              "UID:series-1",
                                              "DTSTAMP:20240101T000000Z",
                                              "SEQUENCE:4",
                                              "DTSTART;TZID=Europe/Berlin:20250303T090000",
                                              "DTEND;TZID=Europe/Berlin:20250303T100000",
                                              "RRULE:FREQ=WEEKLY;COUNT=10",
                                              "SUMMARY:Standup",
                                              "ATTENDEE;CN=\"Kim, A\":mailto:a@example.org",
                                              "X-ALT-DESC;FMTTYPE=text/html:<b>x</b>",
                                              "DESCRIPTION:old",
                                              "BEGIN:VALARM",
                                              "ACTION:DISPLAY",
                                              "DESCRIPTION:alarm",
                                              "TRIGGER:-PT10M",
                                              "END:VALARM",
                                              "END:VEVENT",
                                              "END:VCALENDAR"};

IcsEdit timedEdit(QDate day, int minute, int secs, QString title)
{
    IcsEdit e;
    e.day = day;
    e.startMinute = minute;
    e.duration = std::chrono::seconds(secs);
    e.title = std::move(title);
    return e;
}

} // namespace

TEST_F(IcsRewriter, NewEvents)
{
    IcsEdit allDay;
    allDay.day = QDate(2025, 3, 7);
    allDay.title = QStringLiteral("Trip");
    allDay.description = QString();
    EXPECT_EQ(
        newEventIcs(allDay, {}, std::nullopt, QStringLiteral("u-1@mirovat")),
        crlf({"BEGIN:VCALENDAR", "VERSION:2.0", "PRODID:-//Mirovat Sync//KO", "CALSCALE:GREGORIAN",
              "BEGIN:VEVENT", "UID:u-1@mirovat", "DTSTAMP:20250301T120000Z", "DTSTART;VALUE=DATE:20250307",
              "DTEND;VALUE=DATE:20250308", "SUMMARY:Trip", "END:VEVENT", "END:VCALENDAR"}));

    IcsEdit timed = timedEdit(QDate(2025, 3, 7), 570, 0, QStringLiteral("Call"));
    timed.description = QStringLiteral("line 1\nline 2");
    const QString text = newEventIcs(timed, QStringLiteral("Room 1, 2F"), QStringLiteral("FREQ=WEEKLY"),
                                     QStringLiteral("u-2"));
    EXPECT_EQ(linesNamed(text, "DTSTART"), QStringList{"DTSTART:20250307T003000Z"});
    EXPECT_EQ(linesNamed(text, "DTEND"),
              QStringList{"DTEND:20250307T013000Z"}); // no positive duration: one hour
    EXPECT_EQ(linesNamed(text, "RRULE"), QStringList{"RRULE:FREQ=WEEKLY"});
    EXPECT_EQ(linesNamed(text, "DESCRIPTION"), QStringList{"DESCRIPTION:line 1\\nline 2"});
    EXPECT_EQ(linesNamed(text, "LOCATION"), QStringList{"LOCATION:Room 1\\, 2F"});
    EXPECT_TRUE(linesNamed(text, "SEQUENCE").isEmpty());
    EXPECT_EQ(libicalErrors(text), 0);

    const auto back = parseWide(text.toUtf8());
    ASSERT_GE(back.size(), 2);
    EXPECT_EQ(back[0].startMinute, 570);
    EXPECT_EQ(back[0].duration.count(), 3600);
    EXPECT_EQ(back[0].description, QStringLiteral("line 1\nline 2"));
    EXPECT_EQ(back[0].location, QStringLiteral("Room 1, 2F"));
    EXPECT_EQ(back[0].repeatCode, QStringLiteral("weekly"));
}

TEST_F(IcsRewriter, TimedSpans)
{
    struct Case
    {
        int minute;
        qint64 secs;
        std::optional<QDate> endDay;
        QDateTime end;
    } cases[] = {
        {570, 5400, std::nullopt, QDateTime(QDate(2025, 3, 7), QTime(11, 0), Qt::LocalTime)},
        {570, 0, std::nullopt, QDateTime(QDate(2025, 3, 7), QTime(10, 30), Qt::LocalTime)},
        {570, -60, std::nullopt, QDateTime(QDate(2025, 3, 7), QTime(10, 30), Qt::LocalTime)},
        {570, 5430, QDate(2025, 3, 9), QDateTime(QDate(2025, 3, 9), QTime(11, 0), Qt::LocalTime)},
        {570, 5400, QDate(2025, 3, 6), QDateTime(QDate(2025, 3, 7), QTime(11, 0), Qt::LocalTime)},
        {1380, 7200, std::nullopt, QDateTime(QDate(2025, 3, 8), QTime(1, 0), Qt::LocalTime)},
    };
    for (const auto& c : cases) {
        const auto [start, end] =
            timedSpan(QDate(2025, 3, 7), c.minute, c.endDay, std::chrono::seconds(c.secs));
        EXPECT_EQ(start, QDateTime(QDate(2025, 3, 7), QTime(c.minute / 60, c.minute % 60), Qt::LocalTime));
        EXPECT_EQ(end, c.end) << c.minute << " " << c.secs;
    }
}

// An edit replaces only the lines that carry edited values; the rest keeps its place.
TEST_F(IcsRewriter, EditKeepsOtherLinesAndTheZone)
{
    const QString resource = crlf(kBerlinSeries);
    IcsEdit e = timedEdit(QDate(2025, 3, 4), 17 * 60, 1800, QStringLiteral("Standup; daily, short"));
    const QString out = rewriteEvent(resource, e);
    const QStringList lines = unfoldIcsLines(out);
    // Seoul 17:00 on 4 March is 09:00 in Berlin.
    EXPECT_EQ(linesNamed(out, "DTSTART"), (QStringList{"DTSTART:19701025T030000", "DTSTART:19700329T020000",
                                                       "DTSTART;TZID=Europe/Berlin:20250304T090000"}));
    EXPECT_EQ(linesNamed(out, "DTEND"), QStringList{"DTEND;TZID=Europe/Berlin:20250304T093000"});
    EXPECT_EQ(linesNamed(out, "SUMMARY"), QStringList{"SUMMARY:Standup\\; daily\\, short"});
    EXPECT_EQ(linesNamed(out, "SEQUENCE"), QStringList{"SEQUENCE:5"});
    EXPECT_EQ(linesNamed(out, "DTSTAMP"), QStringList{"DTSTAMP:20250301T120000Z"});
    EXPECT_EQ(linesNamed(out, "LAST-MODIFIED"), QStringList{"LAST-MODIFIED:20250301T120000Z"});
    // description none: both description lines stay, the alarm's too
    EXPECT_EQ(linesNamed(out, "DESCRIPTION"), (QStringList{"DESCRIPTION:old", "DESCRIPTION:alarm"}));
    EXPECT_EQ(linesNamed(out, "X-ALT-DESC").size(), 1);
    for (const char* kept : {"ATTENDEE;CN=\"Kim, A\":mailto:a@example.org", "RRULE:FREQ=WEEKLY;COUNT=10",
                             "UID:series-1", "TRIGGER:-PT10M", "TZOFFSETTO:+0200"})
        EXPECT_TRUE(lines.contains(QString::fromUtf8(kept))) << kept;
    EXPECT_EQ(libicalErrors(out), 0);

    const auto back = parseWide(out.toUtf8());
    ASSERT_FALSE(back.isEmpty());
    EXPECT_EQ(back[0].title, QStringLiteral("Standup; daily, short"));
    EXPECT_EQ(back[0].day, QDate(2025, 3, 4));
    EXPECT_EQ(back[0].startMinute, 17 * 60);
    EXPECT_EQ(back[0].duration.count(), 1800);
    // the series keeps Berlin's clock: 09:00 there is 16:00 here after 30 March
    EXPECT_EQ(back[5].day, QDate(2025, 4, 8));
    EXPECT_EQ(back[5].startMinute, 16 * 60);

    e.description = QString();
    const QString cleared = rewriteEvent(resource, e);
    EXPECT_EQ(linesNamed(cleared, "DESCRIPTION"), QStringList{"DESCRIPTION:alarm"});
    EXPECT_TRUE(linesNamed(cleared, "X-ALT-DESC").isEmpty());
    e.description = QStringLiteral("new");
    EXPECT_EQ(linesNamed(rewriteEvent(resource, e), "DESCRIPTION"),
              (QStringList{"DESCRIPTION:alarm", "DESCRIPTION:new"}));
}

TEST_F(IcsRewriter, SequenceCounting)
{
    struct Case
    {
        QStringList seq;
        const char* expected;
    } cases[] = {{{}, "SEQUENCE:1"},
                 {{"SEQUENCE:4"}, "SEQUENCE:5"},
                 {{"SEQUENCE:x"}, "SEQUENCE:1"},
                 {{"SEQUENCE:2", "SEQUENCE:7"}, "SEQUENCE:8"},
                 {{"SEQUENCE;X=1: 3 "}, "SEQUENCE:4"}};
    for (const auto& c : cases) {
        QStringList lines{"BEGIN:VCALENDAR", "BEGIN:VEVENT", "UID:s", "DTSTART:20250307T010000Z"};
        lines << c.seq << "END:VEVENT"
              << "END:VCALENDAR";
        EXPECT_EQ(
            linesNamed(rewriteEvent(crlf(lines), timedEdit(QDate(2025, 3, 7), 600, 3600, "t")), "SEQUENCE"),
            QStringList{QString::fromUtf8(c.expected)});
    }
}

// Overrides carry RECURRENCE-ID in the master's own form of DTSTART.
TEST_F(IcsRewriter, OccurrenceOverrides)
{
    struct Case
    {
        const char* name;
        QString start;
        QDateTime occurrence;
        const char* recurrenceId;
    } cases[] = {
        {"zone", "DTSTART;TZID=Europe/Berlin:20250303T090000",
         QDateTime(QDate(2025, 4, 7), QTime(16, 0), Qt::LocalTime),
         "RECURRENCE-ID;TZID=Europe/Berlin:20250407T090000"},
        {"utc", "DTSTART:20250303T080000Z", QDateTime(QDate(2025, 3, 10), QTime(17, 0), Qt::LocalTime),
         "RECURRENCE-ID:20250310T080000Z"},
        {"all-day", "DTSTART;VALUE=DATE:20250303", QDateTime(QDate(2025, 3, 10), QTime(0, 0), Qt::LocalTime),
         "RECURRENCE-ID;VALUE=DATE:20250310"},
        {"floating", "DTSTART:20250303T090000", QDateTime(QDate(2025, 3, 10), QTime(9, 0), Qt::LocalTime),
         "RECURRENCE-ID:20250310T090000"},
    };
    for (const auto& c : cases) {
        const QString resource = crlf({"BEGIN:VCALENDAR", "VERSION:2.0", "PRODID:-//x//EN", "BEGIN:VEVENT",
                                       "UID:r", c.start, "RRULE:FREQ=WEEKLY", "EXDATE:20250317T080000Z",
                                       "SUMMARY:Series", "END:VEVENT", "END:VCALENDAR"});
        IcsEdit e = timedEdit(c.occurrence.date().addDays(1), 600, 3600, QStringLiteral("Moved"));
        const QString once = rewriteOccurrence(resource, e, c.occurrence);
        EXPECT_EQ(linesNamed(once, "RECURRENCE-ID"), QStringList{QString::fromUtf8(c.recurrenceId)})
            << c.name;
        EXPECT_EQ(linesNamed(once, "RRULE").size(), 1) << c.name;
        EXPECT_EQ(linesNamed(once, "EXDATE").size(), 1) << c.name;
        EXPECT_EQ(libicalErrors(once), 0) << c.name;

        e.title = QStringLiteral("Moved again");
        const QString twice = rewriteOccurrence(once, e, c.occurrence);
        EXPECT_EQ(linesNamed(twice, "RECURRENCE-ID").size(), 1) << c.name;
        EXPECT_EQ(linesNamed(twice, "SUMMARY"), (QStringList{"SUMMARY:Series", "SUMMARY:Moved again"}))
            << c.name;
        EXPECT_EQ(linesNamed(twice, "SEQUENCE"), (QStringList{"SEQUENCE:2"}))
            << c.name; // the master is untouched

        // the reader shows the override in place of the occurrence
        const auto events = parseIcs(twice.toUtf8(), localMidnight(2025, 3, 1), localMidnight(2025, 4, 20));
        int moved = 0;
        for (const auto& ev : events) {
            if (ev.title == QLatin1String("Moved again")) {
                ++moved;
                EXPECT_EQ(occurrenceKey(*ev.occurrence), occurrenceKey(c.occurrence)) << c.name;
                EXPECT_EQ(ev.day, c.occurrence.date().addDays(1)) << c.name;
            } else {
                EXPECT_NE(occurrenceKey(*ev.occurrence), occurrenceKey(c.occurrence)) << c.name;
            }
        }
        EXPECT_EQ(moved, 1) << c.name;

        // removing it drops the override and excludes the date from the master
        const QString removed = removeOccurrence(twice, c.occurrence);
        EXPECT_TRUE(linesNamed(removed, "RECURRENCE-ID").isEmpty()) << c.name;
        EXPECT_EQ(linesNamed(removed, "EXDATE").size(), 2) << c.name;
        EXPECT_EQ(linesNamed(removed, "SEQUENCE").size(), 0) << c.name;
        for (const auto& ev :
             parseIcs(removed.toUtf8(), localMidnight(2025, 3, 1), localMidnight(2025, 4, 20)))
            EXPECT_NE(occurrenceKey(*ev.occurrence), occurrenceKey(c.occurrence)) << c.name;
    }
}

TEST_F(IcsRewriter, RepeatRuleReplaced)
{
    const QString resource = crlf({"BEGIN:VCALENDAR",
                                   "BEGIN:VEVENT",
                                   "UID:r",
                                   "DTSTART:20250303T000000Z",
                                   "RRULE:FREQ=DAILY",
                                   "EXDATE:20250304T000000Z",
                                   "RDATE:20250320T000000Z",
                                   "SUMMARY:Series",
                                   "END:VEVENT",
                                   "BEGIN:VEVENT",
                                   "UID:r",
                                   "RECURRENCE-ID:20250305T000000Z",
                                   "DTSTART:20250305T020000Z",
                                   "SUMMARY:o",
                                   "END:VEVENT",
                                   "BEGIN:VEVENT",
                                   "UID:other",
                                   "DTSTART:20250305T020000Z",
                                   "END:VEVENT",
                                   "END:VCALENDAR"});
    const IcsEdit e = timedEdit(QDate(2025, 3, 3), 9 * 60, 3600, QStringLiteral("Series"));
    const QString single = rewriteRepeat(resource, e, std::nullopt);
    for (const char* gone : {"RRULE", "EXDATE", "RDATE", "RECURRENCE-ID"})
        EXPECT_TRUE(linesNamed(single, gone).isEmpty()) << gone;
    EXPECT_EQ(linesNamed(single, "UID"), (QStringList{"UID:r", "UID:other"}));
    const auto events = parseWide(single.toUtf8());
    ASSERT_EQ(events.size(), 2);
    EXPECT_TRUE(events[0].repeatCode.isEmpty());

    const QString monthly = rewriteRepeat(resource, e, QStringLiteral("FREQ=MONTHLY"));
    const QStringList lines = unfoldIcsLines(monthly);
    const auto rule = lines.indexOf(QStringLiteral("RRULE:FREQ=MONTHLY"));
    ASSERT_GE(rule, 0);
    EXPECT_EQ(lines[rule + 1], QStringLiteral("DTSTART:20250303T000000Z"));
    EXPECT_EQ(parseWide(monthly.toUtf8())[0].repeatCode, QStringLiteral("monthly"));
}

TEST_F(IcsRewriter, EscapingKeepsTextOnItsLine)
{
    const QString title = QStringLiteral("a;b,c\\d\re\r\nf\ng\x01h\x7fi\tj");
    IcsEdit e = timedEdit(QDate(2025, 3, 7), 600, 3600, title);
    e.description = title;
    const QString text = newEventIcs(e, title, std::nullopt, QStringLiteral("u\r\nX-INJECTED:1"));
    EXPECT_EQ(linesNamed(text, "SUMMARY"), QStringList{"SUMMARY:a\\;b\\,c\\\\d\\ne\\nf\\nghi\tj"});
    EXPECT_TRUE(linesNamed(text, "X-INJECTED").isEmpty());
    for (const QString& line : physicalLines(text)) {
        EXPECT_FALSE(line.contains(QLatin1Char('\r')) || line.contains(QLatin1Char('\n')))
            << line.toStdString();
    }
    EXPECT_EQ(libicalErrors(text), 0);
    const auto back = parseWide(text.toUtf8());
    ASSERT_EQ(back.size(), 1);
    EXPECT_EQ(back[0].title, QStringLiteral("a;b,c\\d e f ghi\tj"));
    EXPECT_EQ(back[0].description, QStringLiteral("a;b,c\\d\ne\nf\nghi\tj"));
    EXPECT_EQ(back[0].location, back[0].title);
}

// Golden files: one SUMMARY each of ASCII, Korean (three octets a syllable) and emoji (four).
TEST_F(IcsRewriter, FoldingGoldenFiles)
{
    struct Case
    {
        const char* file;
        QString title;
    } cases[] = {
        {"fold_ascii.ics", QString(100, QLatin1Char('a'))},
        {"fold_korean.ics", QStringLiteral("주간회의 ").repeated(12)},
        {"fold_emoji.ics", QStringLiteral("😀🎉 x").repeated(12)},
    };
    for (const auto& c : cases) {
        IcsEdit e = timedEdit(QDate(2025, 3, 7), 600, 3600, c.title);
        const QString text = newEventIcs(e, {}, std::nullopt, QStringLiteral("fold@test"));
        QFile golden(QStringLiteral(TIVOMER_FIXTURES_DIR "/ics/") + QString::fromLatin1(c.file));
        ASSERT_TRUE(golden.open(QIODevice::ReadOnly)) << c.file;
        EXPECT_EQ(text.toUtf8(), golden.readAll()) << c.file;
        for (const QString& line : physicalLines(text))
            EXPECT_LE(line.toUtf8().size(), 75) << c.file;
        EXPECT_EQ(parseWide(text.toUtf8())[0].title, c.title.trimmed()) << c.file;
        EXPECT_EQ(libicalErrors(text), 0) << c.file;
    }
    EXPECT_EQ(foldIcsLine(QString(75, QLatin1Char('x'))), QString(75, QLatin1Char('x')));
    EXPECT_EQ(foldIcsLine(QString(76, QLatin1Char('x'))),
              QString(75, QLatin1Char('x')) + QStringLiteral("\r\n x"));
    const QStringList ascii =
        physicalLines(foldIcsLine(QStringLiteral("SUMMARY:") + QString(92, QLatin1Char('a'))) + "\r\n");
    ASSERT_EQ(ascii.size(), 2);
    EXPECT_EQ(ascii[0].size(), 75);
    EXPECT_EQ(ascii[1], QLatin1Char(' ') + QString(25, QLatin1Char('a')));
}

TEST_F(IcsRewriter, RefoldsAndKeepsMalformedLines)
{
    const QString resource =
        QStringLiteral("BEGIN:VCALENDAR\nX-LONG:aaaa\n bbbb\n\nBEGIN:VEVENT\r\nUID:x\r\n"
                       "DTSTART:20250307T010000Z\r\nX-KEEP:") +
        QString(80, QLatin1Char('k')) +
        QStringLiteral("\r\nEND:VEVENT\r\nBEGIN:VEVENT\r\nUID:unclosed\r\nX-TAIL:t\r\nEND:VCALENDAR");
    const QString out = rewriteEvent(resource, timedEdit(QDate(2025, 3, 7), 600, 3600, QStringLiteral("t")));
    const QStringList lines = unfoldIcsLines(out);
    EXPECT_TRUE(out.endsWith(QStringLiteral("END:VCALENDAR\r\n")));
    EXPECT_FALSE(out.contains(QStringLiteral("\r\n\r\n")));
    EXPECT_FALSE(out.contains(QRegularExpression(QStringLiteral("[^\\r]\\n"))));
    EXPECT_TRUE(lines.contains(QStringLiteral("X-LONG:aaaabbbb")));
    EXPECT_TRUE(lines.contains(QStringLiteral("X-KEEP:") + QString(80, QLatin1Char('k'))));
    for (const char* kept : {"UID:unclosed", "X-TAIL:t", "END:VCALENDAR"})
        EXPECT_TRUE(lines.contains(QString::fromUtf8(kept))) << kept;
    for (const QString& line : physicalLines(out))
        EXPECT_LE(line.toUtf8().size(), 75);

    // An event cut short by another BEGIN:VEVENT stays as it was; the complete one after it is edited.
    const QString cut =
        QStringLiteral("BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nUID:cut\r\nSUMMARY:half\r\n"
                       "BEGIN:VEVENT\r\nUID:whole\r\nSUMMARY:old\r\nDTSTART:20250307T010000Z\r\n"
                       "END:VEVENT\r\nEND:VCALENDAR\r\n");
    const QStringList cutLines =
        unfoldIcsLines(rewriteEvent(cut, timedEdit(QDate(2025, 3, 7), 600, 3600, QStringLiteral("new"))));
    for (const char* kept : {"UID:cut", "SUMMARY:half", "UID:whole", "SUMMARY:new"})
        EXPECT_TRUE(cutLines.contains(QString::fromUtf8(kept))) << kept;
    EXPECT_FALSE(cutLines.contains(QStringLiteral("SUMMARY:old")));
    EXPECT_EQ(cutLines.count(QStringLiteral("BEGIN:VEVENT")), 2);

    const QString noEvent = QStringLiteral("BEGIN:VCALENDAR\nX-A:1\n\nEND:VCALENDAR");
    EXPECT_EQ(rewriteEvent(noEvent, timedEdit(QDate(2025, 3, 7), 600, 3600, QStringLiteral("t"))), noEvent);
    EXPECT_EQ(rewriteOccurrence(noEvent, timedEdit(QDate(2025, 3, 7), 600, 3600, QStringLiteral("t")),
                                QDateTime(QDate(2025, 3, 7), QTime(10, 0), Qt::LocalTime)),
              noEvent);
}
