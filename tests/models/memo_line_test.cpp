#include "app/models/memo_line.h"
#include "tests/support/memo_line_stability.h"

#include <gtest/gtest.h>

#include <QDate>
#include <QString>

#include <cstdlib>
#include <optional>
#include <random>
#include <vector>

using namespace Qt::Literals::StringLiterals;

namespace tivomer {

// Printed by GoogleTest when a comparison fails.
void PrintTo(const MemoLine& m, std::ostream* os)
{
    *os << "{repeat=" << m.repeat().code().toStdString() << " start="
        << (m.startMinute() ? std::to_string(*m.startMinute()) : "none")
        << " end=" << (m.endMinute() ? std::to_string(*m.endMinute()) : "none")
        << " endDay=" << (m.endDay() ? m.endDay()->toString(Qt::ISODate).toStdString() : "none")
        << " text='" << m.text().toStdString() << "'}";
}

namespace {

using test_support::entryFromLine;
using test_support::oneYearAfter;
using test_support::readsDifferentlyOnceWritten;

const QDate may20(2025, 5, 20);
const QDate dec30(2025, 12, 30);

struct ParseCase
{
    const char* name;
    QString line;
    QDate day;
    MemoLine expected;
};

MemoLine ml(QString text, std::optional<int> start = std::nullopt, std::optional<int> end = std::nullopt,
            std::optional<QDate> endDay = std::nullopt, Repeat repeat = Repeat::none)
{
    return MemoLine(std::move(text), start, end, endDay, repeat);
}

void runParseTable(const std::vector<ParseCase>& cases)
{
    for (const ParseCase& c : cases) {
        SCOPED_TRACE(std::string(c.name) + ": '" + c.line.toStdString() + "' on "
                     + c.day.toString(Qt::ISODate).toStdString());
        EXPECT_EQ(MemoLine::parse(c.line, c.day), c.expected);
    }
}

TEST(MemoLineParse, RepeatWords)
{
    runParseTable({
        {"weekly with time", u"매주 9:30 주간회의"_s, may20, ml(u"주간회의"_s, 570, {}, {}, Repeat::weekly)},
        {"daily", u"매일 운동"_s, may20, ml(u"운동"_s, {}, {}, {}, Repeat::daily)},
        {"monthly 매달", u"매달 월세"_s, may20, ml(u"월세"_s, {}, {}, {}, Repeat::monthly)},
        {"monthly 매월", u"매월 월세"_s, may20, ml(u"월세"_s, {}, {}, {}, Repeat::monthly)},
        {"yearly", u"매년 생일"_s, may20, ml(u"생일"_s, {}, {}, {}, Repeat::yearly)},
        {"word alone", u"매일"_s, may20, ml(u""_s, {}, {}, {}, Repeat::daily)},
        {"word alone after trim", u"  매년 \u3000"_s, may20, ml(u""_s, {}, {}, {}, Repeat::yearly)},
        {"glued to the next word", u"매일운동"_s, may20, ml(u"매일운동"_s)},
        {"followed by a tab", u"매일\t운동"_s, may20, ml(u"매일\t운동"_s)},
        {"followed by an ideographic space", u"매일\u3000운동"_s, may20, ml(u"매일\u3000운동"_s)},
        {"followed by a no-break space", u"매주\u00A09:00 회의"_s, may20, ml(u"매주\u00A09:00 회의"_s)},
        {"more blanks after the word", u"매일   9시 운동"_s, may20, ml(u"운동"_s, 540, {}, {}, Repeat::daily)},
        {"leading blanks are trimmed first", u"  매주 회의"_s, may20, ml(u"회의"_s, {}, {}, {}, Repeat::weekly)},
        {"only one word is read", u"매주 매일 회의"_s, may20, ml(u"매일 회의"_s, {}, {}, {}, Repeat::weekly)},
        {"word inside the title", u"회의 매주"_s, may20, ml(u"회의 매주"_s)},
        {"other repeat-like words", u"매시간 확인"_s, may20, ml(u"매시간 확인"_s)},
        {"English words are no repeat words", u"daily standup"_s, may20, ml(u"daily standup"_s)},
        {"English weekly", u"weekly 9:00 sync"_s, may20, ml(u"weekly 9:00 sync"_s)},
    });
}

TEST(MemoLineParse, ColonTimes)
{
    runParseTable({
        {"H:MM", u"9:30 회의"_s, may20, ml(u"회의"_s, 570)},
        {"HH:MM", u"09:05 회의"_s, may20, ml(u"회의"_s, 545)},
        {"midnight", u"0:00 자정"_s, may20, ml(u"자정"_s, 0)},
        {"last minute", u"23:59 마감"_s, may20, ml(u"마감"_s, 1439)},
        {"time alone", u"18:00"_s, may20, ml(u""_s, 1080)},
        {"span with tilde", u"9:00~10:30 점심"_s, may20, ml(u"점심"_s, 540, 630)},
        {"span with hyphen", u"9:00-10:30 점심"_s, may20, ml(u"점심"_s, 540, 630)},
        {"span with blanks", u"9:00 ~ 10:30 점심"_s, may20, ml(u"점심"_s, 540, 630)},
        {"span with blank after the dash", u"9:00- 10:30 점심"_s, may20, ml(u"점심"_s, 540, 630)},
        {"span alone", u"9:00~10:30"_s, may20, ml(u""_s, 540, 630)},
        {"24:00 is no start", u"24:00 마감"_s, may20, ml(u"24:00 마감"_s)},
        {"minutes 60", u"9:60 회의"_s, may20, ml(u"9:60 회의"_s)},
        {"hour 25", u"25:00 회의"_s, may20, ml(u"25:00 회의"_s)},
        {"one minute digit", u"9:5 회의"_s, may20, ml(u"9:5 회의"_s)},
        {"three hour digits", u"123:00 회의"_s, may20, ml(u"123:00 회의"_s)},
        {"three minute digits", u"9:300 회의"_s, may20, ml(u"9:300 회의"_s)},
        {"glued to the title", u"9:30회의"_s, may20, ml(u"9:30회의"_s)},
        {"a dash after the start that is no end", u"9:30-회의"_s, may20, ml(u"-회의"_s, 570)},
        {"a tilde alone after the start", u"9:30~"_s, may20, ml(u"~"_s, 570)},
        {"end glued to the title", u"9:00~10:00회의"_s, may20, ml(u"~10:00회의"_s, 540)},
        {"time in the middle is title", u"회의 9:00"_s, may20, ml(u"회의 9:00"_s)},
        {"a second time is title", u"9:00 10:00 회의"_s, may20, ml(u"10:00 회의"_s, 540)},
        {"end equal to start", u"9:00~9:00 회의"_s, may20, ml(u"~9:00 회의"_s, 540)},
        {"end before start", u"10:00~9:00 회의"_s, may20, ml(u"~9:00 회의"_s, 600)},
        {"invalid end", u"9:00~9:75 회의"_s, may20, ml(u"~9:75 회의"_s, 540)},
    });
}

TEST(MemoLineParse, KoreanTimes)
{
    runParseTable({
        {"on the hour", u"9시 회의"_s, may20, ml(u"회의"_s, 540)},
        {"H시 M분", u"9시 15분 산책"_s, may20, ml(u"산책"_s, 555)},
        {"H시M분 glued", u"9시15분 산책"_s, may20, ml(u"산책"_s, 555)},
        {"half glued", u"9시반 산책"_s, may20, ml(u"산책"_s, 570)},
        {"half with blank", u"9시 반 산책"_s, may20, ml(u"산책"_s, 570)},
        {"half with several blanks", u"9시 \u3000 반 산책"_s, may20, ml(u"산책"_s, 570)},
        {"minutes out of range", u"9시 70분 운동"_s, may20, ml(u"9시 70분 운동"_s)},
        {"hour out of range", u"24시 야간"_s, may20, ml(u"24시 야간"_s)},
        {"a word beginning with 반 after the hour", u"3시 반대편에서"_s, may20, ml(u"반대편에서"_s, 180)},
        {"분 without a number", u"9시 분기 보고"_s, may20, ml(u"분기 보고"_s, 540)},
        {"시 glued to a word", u"9시회의"_s, may20, ml(u"9시회의"_s)},
        {"morning hour", u"오전 9시 회의"_s, may20, ml(u"회의"_s, 540)},
        {"afternoon hour glued", u"오후3시 회의"_s, may20, ml(u"회의"_s, 900)},
        {"afternoon colon", u"오후 12:30 점심"_s, may20, ml(u"점심"_s, 750)},
        {"afternoon 13", u"오후 13:00"_s, may20, ml(u""_s, 780)},
        {"morning 12 is midnight", u"오전 12시 야간"_s, may20, ml(u"야간"_s, 0)},
        {"morning 12 half", u"오전 12시 반 야간"_s, may20, ml(u"야간"_s, 30)},
        {"morning 13 stays 13", u"오전 13:00 회의"_s, may20, ml(u"회의"_s, 780)},
        {"afternoon 12 stays noon", u"오후 12시 점심"_s, may20, ml(u"점심"_s, 720)},
        {"afternoon half", u"오후 3시 반 회의"_s, may20, ml(u"회의"_s, 930)},
        {"afternoon span", u"오후 3시 반~오후 5시 회의"_s, may20, ml(u"회의"_s, 930, 1020)},
        {"a bare end hour is not afternoon", u"오후 3시 반~5시 회의"_s, may20, ml(u"~5시 회의"_s, 930)},
        {"morning to afternoon", u"오전 11시~오후 1시 점심"_s, may20, ml(u"점심"_s, 660, 780)},
        {"colon start, Korean end", u"9:00~10시 반 회의"_s, may20, ml(u"회의"_s, 540, 630)},
        {"Korean start, colon end with dash", u"9시-10:15 회의"_s, may20, ml(u"회의"_s, 540, 615)},
        {"morning word alone", u"오전 회의"_s, may20, ml(u"오전 회의"_s)},
        {"afternoon word glued to a title", u"오후에 전화"_s, may20, ml(u"오후에 전화"_s)},
        {"English am/pm are title", u"3pm call"_s, may20, ml(u"3pm call"_s)},
    });
}

TEST(MemoLineParse, SpansAcrossMidnight)
{
    runParseTable({
        // An end after midnight is earlier than the start: no end is read and the text stays.
        {"late to early", u"23:00~01:00 야간 근무"_s, may20, ml(u"~01:00 야간 근무"_s, 1380)},
        {"afternoon to morning", u"오후 11시~오전 2시 야간"_s, may20, ml(u"~오전 2시 야간"_s, 1380)},
        {"to midnight as 0:00", u"22:00~0:00 마감"_s, may20, ml(u"~0:00 마감"_s, 1320)},
        // 24:00 is the end of the day, which entries store as 1440 and write back as "24:00".
        {"to 24:00", u"22:00~24:00 마감"_s, may20, ml(u"마감"_s, 1320, 1440)},
        {"to 24시", u"22시~24시 마감"_s, may20, ml(u"마감"_s, 1320, 1440)},
        {"past 24:00", u"23:00~24:30 마감"_s, may20, ml(u"~24:30 마감"_s, 1380)},
        {"afternoon 24 is no end", u"22:00~오후 24시 마감"_s, may20, ml(u"~오후 24시 마감"_s, 1320)},
        {"24:00 is still no start", u"24:00~24:00"_s, may20, ml(u"24:00~24:00"_s)},
    });
}

TEST(MemoLineParse, EndDays)
{
    const QDate apr20(2025, 4, 20);
    const QDate feb28leap(2024, 2, 28);
    const QDate feb28(2025, 2, 28);
    runParseTable({
        {"later this month", u"여행 ~25"_s, may20, ml(u"여행"_s, {}, {}, QDate(2025, 5, 25))},
        {"with 일", u"여행 ~25일"_s, may20, ml(u"여행"_s, {}, {}, QDate(2025, 5, 25))},
        {"glued to the title", u"여행~25"_s, may20, ml(u"여행"_s, {}, {}, QDate(2025, 5, 25))},
        {"blanks around", u"여행 ~ 5 / 25 일"_s, may20, ml(u"여행 ~ 5 / 25 일"_s)},
        {"blanks around, 일 glued", u"여행 ~ 5 / 25일"_s, may20, ml(u"여행"_s, {}, {}, QDate(2025, 5, 25))},
        {"earlier day goes to next month", u"여행 ~10"_s, may20, ml(u"여행"_s, {}, {}, QDate(2025, 6, 10))},
        {"earlier month goes to next year", u"여행 ~3/2"_s, may20, ml(u"여행"_s, {}, {}, QDate(2026, 3, 2))},
        {"later month this year", u"여행 ~8/15"_s, may20, ml(u"여행"_s, {}, {}, QDate(2025, 8, 15))},
        {"the day itself", u"여행 ~20"_s, may20, ml(u"여행 ~20"_s)},
        {"the day itself with month", u"여행 ~5/20"_s, may20, ml(u"여행 ~5/20"_s)},
        {"month 13", u"여행 ~13/1"_s, may20, ml(u"여행 ~13/1"_s)},
        {"month 0", u"여행 ~0/5"_s, may20, ml(u"여행 ~0/5"_s)},
        {"three digits", u"여행 ~125"_s, may20, ml(u"여행 ~125"_s)},
        {"not at the end", u"여행 ~25 준비"_s, may20, ml(u"여행 ~25 준비"_s)},
        {"alone", u"~25"_s, may20, ml(u""_s, {}, {}, QDate(2025, 5, 25))},
        {"last tilde counts", u"여행 ~21 ~25"_s, may20, ml(u"여행 ~21"_s, {}, {}, QDate(2025, 5, 25))},
        {"December rolls into January", u"여행 ~3"_s, dec30, ml(u"여행"_s, {}, {}, QDate(2026, 1, 3))},
        {"January with month from December", u"여행 ~1/2"_s, dec30, ml(u"여행"_s, {}, {}, QDate(2026, 1, 2))},
        {"with start and end", u"9:00~18:00 출장 ~22"_s, may20, ml(u"출장"_s, 540, 1080, QDate(2025, 5, 22))},
        {"right after the start", u"9:00~25"_s, may20, ml(u""_s, 540, {}, QDate(2025, 5, 25))},
        {"not read under a repeat", u"매년 생일 ~5/3"_s, may20, ml(u"생일 ~5/3"_s, {}, {}, {}, Repeat::yearly)},
        {"not read under daily", u"매일 운동 ~25"_s, may20, ml(u"운동 ~25"_s, {}, {}, {}, Repeat::daily)},
        {"a trailing line feed is trimmed", u"여행 ~25\n"_s, may20, ml(u"여행"_s, {}, {}, QDate(2025, 5, 25))},
        // Calendar arithmetic: the day number is not checked against the month.
        {"day 0 is the last of the month before, then moved on", u"여행 ~0"_s, may20,
         ml(u"여행"_s, {}, {}, QDate(2025, 5, 31))},
        {"31 April is 1 May", u"여행 ~31"_s, apr20, ml(u"여행"_s, {}, {}, QDate(2025, 5, 1))},
        {"4/31 moved to next year", u"여행 ~4/31"_s, may20, ml(u"여행"_s, {}, {}, QDate(2026, 5, 1))},
        {"29 February of a leap year", u"여행 ~2/29"_s, feb28leap, ml(u"여행"_s, {}, {}, QDate(2024, 2, 29))},
        {"29 February of a common year", u"여행 ~2/29"_s, feb28, ml(u"여행"_s, {}, {}, QDate(2025, 3, 1))},
    });
}

TEST(MemoLineParse, BlanksAndDigits)
{
    const QString loneSurrogate = QString(QChar(0xD800));
    runParseTable({
        {"empty", u""_s, may20, ml(u""_s)},
        {"blanks only", u" \t\u3000\u00A0 "_s, may20, ml(u""_s)},
        {"outer blanks trimmed", u"\u3000 9:00 회의 \u2003"_s, may20, ml(u"회의"_s, 540)},
        {"inner blanks kept", u"9:00 회의  준비\t자료"_s, may20, ml(u"회의  준비\t자료"_s, 540)},
        {"ideographic space inside a time", u"오후\u30003시 회의"_s, may20, ml(u"회의"_s, 900)},
        {"no-break space after a time", u"9:00\u00A0회의"_s, may20, ml(u"회의"_s, 540)},
        {"byte order mark after a time", u"9:00\uFEFF회의"_s, may20, ml(u"회의"_s, 540)},
        {"line feed after a time", u"9:00\n회의"_s, may20, ml(u"회의"_s, 540)},
        {"next line is no blank", u"9:00\u0085회의"_s, may20, ml(u"9:00\u0085회의"_s)},
        {"zero-width space is no blank", u"9:00\u200B회의"_s, may20, ml(u"9:00\u200B회의"_s)},
        {"next line is not trimmed", u"여행 ~25\u0085"_s, may20, ml(u"여행 ~25\u0085"_s)},
        {"full-width digits", u"９:３０ 회의"_s, may20, ml(u"９:３０ 회의"_s)},
        {"full-width hour word", u"９시 회의"_s, may20, ml(u"９시 회의"_s)},
        {"full-width end", u"9:00~１０:００ 회의"_s, may20, ml(u"~１０:００ 회의"_s, 540)},
        {"full-width end day", u"여행 ~２５"_s, may20, ml(u"여행 ~２５"_s)},
        {"Arabic-Indic digits", u"٩:٣٠ 회의"_s, may20, ml(u"٩:٣٠ 회의"_s)},
        {"full-width colon", u"9：30 회의"_s, may20, ml(u"9：30 회의"_s)},
        {"full-width tilde", u"9:00～10:00 회의"_s, may20, ml(u"9:00～10:00 회의"_s)},
        {"lone surrogate in the title", u"9:00 "_s + loneSurrogate, may20, ml(loneSurrogate, 540)},
        {"lone surrogate before an end day", loneSurrogate + u" ~25"_s, may20,
         ml(loneSurrogate, {}, {}, QDate(2025, 5, 25))},
    });
}

Entry entryOf(QDate day, QString title, std::optional<int> start = {}, std::optional<int> end = {},
              std::optional<QDate> endDay = {}, Repeat repeat = Repeat::none, int flags = 0,
              QString memo = {})
{
    return Entry(EntryFields{.id = u"e"_s, .day = day, .title = std::move(title), .memo = std::move(memo),
                             .startMinute = start, .endMinute = end, .endDay = endDay, .repeat = repeat,
                             .flags = flags});
}

TEST(MemoLineFormat, Table)
{
    struct Case
    {
        const char* name;
        Entry entry;
        QString expected;
    };
    const std::vector<Case> cases{
        {"weekly span", entryOf(may20, u"회의"_s, 540, 600, {}, Repeat::weekly), u"매주 09:00~10:00 회의"_s},
        {"times hidden", entryOf(may20, u"회의"_s, 540, 600, {}, Repeat::weekly, flagTimeHidden), u"매주 회의"_s},
        {"memo for an empty title", entryOf(may20, u""_s, {}, {}, {}, Repeat::none, 0, u"메모"_s), u"메모"_s},
        {"title wins over memo", entryOf(may20, u"제목"_s, {}, {}, {}, Repeat::none, 0, u"메모"_s), u"제목"_s},
        {"multi-day", entryOf(may20, u"여행"_s, {}, {}, QDate(2025, 5, 25)), u"여행 ~5/25"_s},
        {"multi-day into next year", entryOf(dec30, u"여행"_s, {}, {}, QDate(2026, 1, 3)), u"여행 ~1/3"_s},
        {"end day equal to day is one day", entryOf(may20, u"여행"_s, {}, {}, may20), u"여행"_s},
        {"end day before day is one day", entryOf(may20, u"여행"_s, {}, {}, QDate(2025, 5, 1)), u"여행"_s},
        {"daily", entryOf(may20, u"운동"_s, 420, {}, {}, Repeat::daily), u"매일 07:00 운동"_s},
        {"monthly is written 매달", entryOf(may20, u"월세"_s, {}, {}, {}, Repeat::monthly), u"매달 월세"_s},
        {"yearly", entryOf(may20, u"생일"_s, {}, {}, {}, Repeat::yearly), u"매년 생일"_s},
        {"midnight start", entryOf(may20, u"자정"_s, 0), u"00:00 자정"_s},
        {"end of day", entryOf(may20, u"마감"_s, 1380, 1440), u"23:00~24:00 마감"_s},
        {"end not after start", entryOf(may20, u"회의"_s, 600, 600), u"10:00 회의"_s},
        {"end without start", entryOf(may20, u"회의"_s, {}, 600), u"회의"_s},
        {"start and empty title", entryOf(may20, u""_s, 540), u"09:00 "_s},
        {"everything", entryOf(may20, u"출장"_s, 545, 1085, QDate(2025, 5, 22)), u"09:05~18:05 출장 ~5/22"_s},
        {"end day of a repeat is written", entryOf(may20, u"캠프"_s, {}, {}, QDate(2025, 5, 22), Repeat::yearly),
         u"매년 캠프 ~5/22"_s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(MemoLine::format(c.entry), c.expected);
    }
}

TEST(MemoLineFormat, ComposeWritesWhatItIsGiven)
{
    EXPECT_EQ(MemoLine::compose(QDate(2025, 12, 1), Repeat::none, u"여행"), u"여행 ~12/1"_s);
    EXPECT_EQ(MemoLine::compose(std::nullopt, Repeat::monthly, u"회의", 570, 600), u"매달 09:30~10:00 회의"_s);
    EXPECT_EQ(MemoLine::compose(std::nullopt, Repeat::none, u"회의", std::nullopt, 600), u"회의"_s);
    EXPECT_EQ(MemoLine::compose(std::nullopt, Repeat::none, u""), u""_s);
}

TEST(MemoLineRoundTrip, SpecExamplesComeBack)
{
    const Entry trip = entryOf(may20, u"여행"_s, {}, {}, QDate(2025, 5, 25));
    EXPECT_EQ(MemoLine::parse(MemoLine::format(trip), may20), ml(u"여행"_s, {}, {}, QDate(2025, 5, 25)));
    const Entry late = entryOf(may20, u"마감"_s, 1380, 1440);
    EXPECT_EQ(MemoLine::parse(MemoLine::format(late), may20), ml(u"마감"_s, 1380, 1440));

    // Less than a year ahead, yet not read back: "~2/29" on 1 March 2027 names 1 March 2027 itself.
    const QDate mar1(2027, 3, 1);
    const Entry leap = entryOf(mar1, u"여행"_s, {}, {}, QDate(2028, 2, 29));
    EXPECT_EQ(MemoLine::format(leap), u"여행 ~2/29"_s);
    EXPECT_EQ(MemoLine::parse(MemoLine::format(leap), mar1), ml(u"여행 ~2/29"_s));
}

// Seeded generators. TIVOMER_MEMO_SEED replays a reported failure.
unsigned seedFromEnvironment(unsigned fallback)
{
    if (const char* s = std::getenv("TIVOMER_MEMO_SEED"))
        return static_cast<unsigned>(std::strtoul(s, nullptr, 10));
    return fallback;
}

template <typename T>
const T& pick(std::mt19937& rng, const std::vector<T>& from)
{
    return from[std::uniform_int_distribution<std::size_t>(0, from.size() - 1)(rng)];
}

bool chance(std::mt19937& rng, double p)
{
    return std::bernoulli_distribution(p)(rng);
}

QDate randomDay(std::mt19937& rng)
{
    // 2023..2029, leap years and year ends included.
    return QDate(2023, 1, 1).addDays(std::uniform_int_distribution<int>(0, 7 * 365)(rng));
}

// Titles that the notation cannot mistake for one of its parts: the first piece starts with no
// digit, time word, repeat word, "~" or "-", and the last piece ends with no digit or "일". The
// pieces between may look like anything.
QString inertTitle(std::mt19937& rng)
{
    static const std::vector<QString> heads{u"회의"_s, u"점심"_s, u"Lunch"_s, u"주간 보고"_s, u"A/B 테스트"_s,
                                            u"치과"_s, u"매시간 점검"_s, u"(임시)"_s, u"반차"_s, u"☕ 커피"_s,
                                            u"분기"_s, u"오전반"_s, u"시험"_s, u"일정"_s, u"x"_s};
    static const std::vector<QString> middles{u"9:00"_s, u"~25"_s, u"매일"_s, u"오후 3시"_s, u"3/2"_s,
                                              u"-"_s, u"~"_s, u"１０:００"_s, u"v2.0"_s, u"10월"_s,
                                              u"준비"_s, u"자료"_s, u"24:00"_s, u"반"_s, u"😀"_s};
    static const std::vector<QString> tails{u"회의"_s, u"준비"_s, u"끝"_s, u"!"_s, u"(2차)"_s, u"meeting"_s,
                                            u"자료."_s, u"메모"_s, u"~끝"_s, u"3시간"_s};
    static const std::vector<QString> gaps{u" "_s, u"  "_s, u"\t"_s, u"\u3000"_s, u"\u00A0"_s, u" - "_s};
    QString title = pick(rng, heads);
    const int middleCount = std::uniform_int_distribution<int>(0, 3)(rng);
    for (int i = 0; i < middleCount; ++i)
        title += pick(rng, gaps) + pick(rng, middles);
    if (middleCount > 0 || chance(rng, 0.5))
        title += pick(rng, gaps) + pick(rng, tails);
    return title;
}

TEST(MemoLineRoundTrip, GeneratedEntriesComeBack)
{
    const unsigned seed = seedFromEnvironment(20250520u);
    std::mt19937 rng(seed);
    const std::vector<Repeat> repeats{Repeat::none, Repeat::none, Repeat::daily, Repeat::weekly, Repeat::monthly,
                                      Repeat::yearly};
    for (int i = 0; i < 5000; ++i) {
        const QDate day = randomDay(rng);
        const Repeat repeat = pick(rng, repeats);
        std::optional<int> start;
        std::optional<int> end;
        if (chance(rng, 0.7))
            start = std::uniform_int_distribution<int>(0, 1439)(rng);
        if (chance(rng, 0.6))
            end = chance(rng, 0.1) ? 1440 : std::uniform_int_distribution<int>(0, 1440)(rng);
        std::optional<QDate> endDay;
        if (chance(rng, 0.4))
            endDay = day.addDays(std::uniform_int_distribution<int>(-3, chance(rng, 0.9) ? 364 : 800)(rng));
        const int flags = chance(rng, 0.15) ? flagTimeHidden : 0;
        const bool emptyTitle = chance(rng, 0.1);
        const QString title = emptyTitle ? QString() : inertTitle(rng);
        const QString memo = chance(rng, 0.5) ? inertTitle(rng) : QString();
        const Entry e = entryOf(day, title, start, end, endDay, repeat, flags, memo);

        const QString line = MemoLine::format(e);
        const MemoLine m = MemoLine::parse(line, day);
        SCOPED_TRACE("seed " + std::to_string(seed) + " (TIVOMER_MEMO_SEED), entry " + std::to_string(i)
                     + ": '" + line.toStdString() + "' on " + day.toString(Qt::ISODate).toStdString());

        const bool hidden = (flags & flagTimeHidden) != 0;
        const std::optional<int> wantStart = hidden ? std::nullopt : start;
        const std::optional<int> wantEnd = (wantStart && end && *end > *start) ? end : std::nullopt;
        ASSERT_EQ(m.repeat(), repeat);
        ASSERT_EQ(m.startMinute(), wantStart);
        ASSERT_EQ(m.endMinute(), wantEnd);

        const QString shownTitle = emptyTitle ? memo : title;
        const bool spans = e.spansDays();
        // 29 February written on the 1st of March before it reads as that very 1st of March.
        const bool leapDayFromMarch = spans && endDay->month() == 2 && endDay->day() == 29
                                      && day == QDate(endDay->year() - 1, 3, 1);
        if (repeat == Repeat::none) {
            if (leapDayFromMarch) {
                ASSERT_EQ(m.endDay(), std::nullopt);
            } else if (spans && *endDay < oneYearAfter(day)) {
                ASSERT_EQ(m.endDay(), endDay);
                ASSERT_EQ(m.text(), shownTitle);
            } else if (!spans) {
                ASSERT_EQ(m.endDay(), std::nullopt);
                ASSERT_EQ(m.text(), shownTitle);
            } else {
                // A year or more ahead: the month and day are read as the nearer date, or not at all.
                ASSERT_NE(m.endDay(), endDay);
            }
        } else {
            // Under a repeat the written end day stays in the title.
            ASSERT_EQ(m.endDay(), std::nullopt);
            const QString suffix = spans ? u" ~%1/%2"_s.arg(endDay->month()).arg(endDay->day()) : QString();
            ASSERT_EQ(m.text(), (shownTitle + suffix).trimmed());
        }
    }
}

// A line, parsed, written as an entry's line and parsed again, reads the same (but for the lines
// the written form cannot keep apart), and what it reads then is written and read the same.
TEST(MemoLineRoundTrip, ParsedLinesAreStable)
{
    const unsigned seed = seedFromEnvironment(1103u);
    std::mt19937 rng(seed);
    static const std::vector<QString> pieces{
        u"매일"_s, u"매주"_s, u"매달"_s, u"매월"_s, u"매년"_s, u"오전"_s, u"오후"_s, u"시"_s, u"반"_s,
        u"분"_s, u"일"_s, u"~"_s, u"-"_s, u"/"_s, u":"_s, u"0"_s, u"1"_s, u"2"_s, u"3"_s, u"4"_s,
        u"5"_s, u"9"_s, u"12"_s, u"13"_s, u"24"_s, u"30"_s, u"31"_s, u"99"_s, u" "_s, u" "_s, u" "_s,
        u"\t"_s, u"\u3000"_s, u"\u00A0"_s, u"\u0085"_s, u"\n"_s, u"회의"_s, u"x"_s, u"９"_s, u"😀"_s,
        QString(QChar(0xDC00)), u"9:30"_s, u"12:00"_s, u"24:00"_s, u"오후 3시"_s, u"9시 반"_s, u"7시 5분"_s,
        u"~25"_s, u"~5/3"_s, u"~ 10일"_s, u"매일 "_s, u"~12/99"_s, u"~0"_s,
    };
    for (int i = 0; i < 4000; ++i) {
        const QDate day = randomDay(rng);
        QString line;
        const int n = std::uniform_int_distribution<int>(0, 12)(rng);
        for (int k = 0; k < n; ++k)
            line += pick(rng, pieces);
        SCOPED_TRACE("seed " + std::to_string(seed) + " (TIVOMER_MEMO_SEED), line " + std::to_string(i) + ": '"
                     + line.toStdString() + "' on " + day.toString(Qt::ISODate).toStdString());

        const MemoLine first = MemoLine::parse(line, day);
        const QString written = MemoLine::format(entryFromLine(first, day));
        const MemoLine second = MemoLine::parse(written, day);
        if (!readsDifferentlyOnceWritten(first, day)) {
            ASSERT_EQ(second, first) << "written as '" << written.toStdString() << "'";
        }
        const QString rewritten = MemoLine::format(entryFromLine(second, day));
        ASSERT_EQ(MemoLine::parse(rewritten, day), second) << "written again as '" << rewritten.toStdString() << "'";
    }
}

// Lines the fuzz target once tripped on, kept as a table of the same check.
TEST(MemoLineRoundTrip, HardLinesSettle)
{
    const QDate nov25(2026, 11, 25);
    for (const QString& line : {u"22:00~24:00~2"_s, u"2:02~04:05~2"_s, u"9:00\u0085~27"_s, u"매일\u3000~27"_s,
                                u"9:00~10:00-26"_s, u"오후 3시 반~오후 5시~26"_s}) {
        SCOPED_TRACE(line.toStdString());
        const MemoLine first = MemoLine::parse(line, nov25);
        const MemoLine second = MemoLine::parse(MemoLine::format(entryFromLine(first, nov25)), nov25);
        if (!readsDifferentlyOnceWritten(first, nov25)) {
            EXPECT_EQ(second, first);
        }
        EXPECT_EQ(MemoLine::parse(MemoLine::format(entryFromLine(second, nov25)), nov25), second);
    }
    EXPECT_EQ(MemoLine::parse(u"9:00\u0085~27", nov25), ml(u"9:00\u0085"_s, {}, {}, QDate(2026, 11, 27)));
}

TEST(MemoLineRoundTrip, LinesThatReadDifferentlyOnceWritten)
{
    // Kept as they are: the grammar has no way to write these back.
    const MemoLine glued = MemoLine::parse(u"매일~25", may20);
    EXPECT_EQ(glued, ml(u"매일"_s, {}, {}, QDate(2025, 5, 25)));
    EXPECT_EQ(MemoLine::format(entryFromLine(glued, may20)), u"매일 ~5/25"_s);
    EXPECT_EQ(MemoLine::parse(u"매일 ~5/25", may20), ml(u"~5/25"_s, {}, {}, {}, Repeat::daily));

    const QDate jan5(2025, 1, 5);
    const MemoLine far = MemoLine::parse(u"여행 ~12/99", jan5);
    EXPECT_EQ(far, ml(u"여행"_s, {}, {}, QDate(2026, 3, 9)));
    EXPECT_EQ(MemoLine::format(entryFromLine(far, jan5)), u"여행 ~3/9"_s);
    EXPECT_EQ(MemoLine::parse(u"여행 ~3/9", jan5).endDay(), QDate(2025, 3, 9));

    const MemoLine gluedEnd = MemoLine::parse(u"9:00~10:00~25", may20);
    EXPECT_EQ(gluedEnd, ml(u"~10:00"_s, 540, {}, QDate(2025, 5, 25)));
    EXPECT_EQ(MemoLine::format(entryFromLine(gluedEnd, may20)), u"09:00 ~10:00 ~5/25"_s);
    EXPECT_EQ(MemoLine::parse(u"09:00 ~10:00 ~5/25", may20), ml(u""_s, 540, 600, QDate(2025, 5, 25)));

    for (const auto& [line, day] : {std::pair{u"매일~25"_s, may20}, std::pair{u"여행 ~12/99"_s, jan5},
                                    std::pair{u"9:00~10:00~25"_s, may20}}) {
        SCOPED_TRACE(line.toStdString());
        EXPECT_TRUE(readsDifferentlyOnceWritten(MemoLine::parse(line, day), day));
    }
    for (const QString& line : {u"9:00~10:00 ~25"_s, u"9:00~8:00~25"_s, u"매일 ~25"_s, u"매일운동~25"_s, u"여행 ~3/9"_s}) {
        SCOPED_TRACE(line.toStdString());
        EXPECT_FALSE(readsDifferentlyOnceWritten(MemoLine::parse(line, jan5), jan5));
    }
}

} // namespace
} // namespace tivomer
