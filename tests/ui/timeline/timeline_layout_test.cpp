// The day timeline's layout as a pure function: hours, lengths, clusters, columns, saved lanes,
// spans and the texts drawn in a block.
#include "app/i18n/app_lang.h"
#include "app/ui/timeline/timeline_layout.h"

#include <gtest/gtest.h>

#include <optional>

using namespace tivomer;
using namespace Qt::StringLiterals;

namespace {

const QDate kDay(2025, 3, 5);

// The id doubles as the title, so one literal names an entry both in the input and in the expected
// list. A null start makes an all-day entry; a null end leaves the length for the layout to work
// out.
Entry timed(const QString& id, std::optional<int> start, std::optional<int> end = std::nullopt)
{
    return Entry({.id = id, .day = kDay, .title = id, .startMinute = start, .endMinute = end});
}

// Returns a reference into laid, so the list must outlive the result. A missing id records a
// failure and yields a static empty slot, which lets the caller go on comparing without a dangling
// reference.
const TimelineSlot& slotOf(const QList<TimelineSlot>& laid, const QString& id)
{
    for (const TimelineSlot& s : laid)
        if (s.entry.id() == id)
            return s;
    static const TimelineSlot none;
    ADD_FAILURE() << "no slot " << id.toStdString();
    return none;
}

// One expected block, filled by position: {"d", 60, 1, 3, 2} is 60 minutes long, in column 1 of 3,
// covering two columns.
struct Placement
{
    QString id;
    int minutes, col, cols, span;
};

// Slots are looked up by id, so the order of laid is not checked here;
// SlotsComeSortedByStartAndSkipAllDayEntries does that. The size comes first, since a slot too
// many would otherwise go unnoticed.
void expectPlacements(const QList<TimelineSlot>& laid, const QList<Placement>& expected)
{
    ASSERT_EQ(laid.size(), expected.size());
    for (const Placement& p : expected) {
        const TimelineSlot& s = slotOf(laid, p.id);
        EXPECT_EQ(s.minutes, p.minutes) << p.id.toStdString();
        EXPECT_EQ(s.col, p.col) << p.id.toStdString();
        EXPECT_EQ(s.cols, p.cols) << p.id.toStdString();
        EXPECT_EQ(s.span, p.span) << p.id.toStdString();
    }
}

} // namespace

TEST(TimelineLayout, HoursWidenToHoldEveryTimedEntry)
{
    struct Case
    {
        const char* name;
        QList<Entry> entries;
        int first, last;
    };
    // The range starts from 7 to 22 and only widens. The last number names a row that itself runs
    // for an hour, so row 22 holds everything up to 23:00: an end at 1380 sits on its edge and
    // adds nothing, while 1390 (23:10) needs row 23. An entry at 1410 without end counts as
    // reaching 1470, past midnight, yet no row after 23 exists.
    const QList<Case> cases = {
        {"empty day: 07 to 22, 16 rows", {}, 7, 22},
        {"all-day entries do not count", {timed(u"a"_s, std::nullopt)}, 7, 22},
        {"06:30 without end opens at 06", {timed(u"a"_s, 390)}, 6, 22},
        {"ending at 23:10 closes at 23", {timed(u"a"_s, 1320, 1390)}, 7, 23},
        {"22:00-23:00 stays at 22", {timed(u"a"_s, 1320, 1380)}, 7, 22},
        {"midnight to 24:00", {timed(u"a"_s, 0, 1440)}, 0, 23},
        {"23:30 without end reaches past midnight, clamped", {timed(u"a"_s, 1410)}, 7, 23},
    };
    for (const Case& c : cases) {
        const auto [first, last] = timeline::hoursFor(c.entries);
        EXPECT_EQ(first, c.first) << c.name;
        EXPECT_EQ(last, c.last) << c.name;
    }
    const auto [first, last] = timeline::hoursFor({});
    // Both ends are inclusive, so 22 - 7 + 1 gives 16 rows.
    EXPECT_EQ(last - first + 1, 16);
}

TEST(TimelineLayout, LengthsClustersAndColumns)
{
    struct Case
    {
        const char* name;
        QList<Entry> entries;
        QList<Placement> expected;
    };
    // An entry without a usable end lasts until the next later start, held between 30 and 60
    // minutes. In the fifth case a has a gap of 10, is raised to 30 and so overlaps b at 610; b
    // has a gap of 90 and is cut to 60, which ends it at 670, before c at 700 opens a new cluster.
    // In the 4-entry case d starts at 600, when b and c have ended: it takes column 1, the lowest
    // free one, and widens over column 2, while a holds column 0 until 720.
    const QList<Case> cases = {
        {"two at 09:00 without end and one at 09:40: 40 minutes at half width by id, then 60 full",
         {timed(u"b"_s, 540), timed(u"c"_s, 580), timed(u"a"_s, 540)},
         {{u"a"_s, 40, 0, 2, 1}, {u"b"_s, 40, 1, 2, 1}, {u"c"_s, 60, 0, 1, 1}}},
        {"touching entries are two clusters, both full width",
         {timed(u"a"_s, 540, 600), timed(u"b"_s, 600, 660)},
         {{u"a"_s, 60, 0, 1, 1}, {u"b"_s, 60, 0, 1, 1}}},
        {"the 4-entry case: three columns, the fourth covers columns 1 and 2",
         {timed(u"a"_s, 540, 720), timed(u"b"_s, 540, 600), timed(u"c"_s, 540, 570), timed(u"d"_s, 600, 660)},
         {{u"a"_s, 180, 0, 3, 1}, {u"b"_s, 60, 1, 3, 1}, {u"c"_s, 30, 2, 3, 1}, {u"d"_s, 60, 1, 3, 2}}},
        {"short entries are drawn 15 minutes long",
         {timed(u"a"_s, 600, 605)},
         {{u"a"_s, 15, 0, 1, 1}}},
        {"an end not after the start is laid out like no end: the gap to the next, at least 30",
         {timed(u"a"_s, 600, 600), timed(u"b"_s, 610, 500), timed(u"c"_s, 700)},
         {{u"a"_s, 30, 0, 2, 1}, {u"b"_s, 60, 1, 2, 1}, {u"c"_s, 60, 0, 1, 1}}},
        {"no later entry: 60 minutes",
         {timed(u"a"_s, 1410)},
         {{u"a"_s, 60, 0, 1, 1}}},
        {"at most a whole day",
         {timed(u"a"_s, 0, 1440)},
         {{u"a"_s, 1440, 0, 1, 1}}},
    };
    for (const Case& c : cases) {
        // The comparisons run inside a shared helper, so without the trace a failure would not
        // tell which case it came from.
        SCOPED_TRACE(c.name);
        expectPlacements(timeline::layout(c.entries, {}), c.expected);
    }
}

// The input is given out of order on purpose, with the all-day entry in the middle. The size is
// asserted before indexing, as a shorter list would make laid[1] invalid.
TEST(TimelineLayout, SlotsComeSortedByStartAndSkipAllDayEntries)
{
    const auto laid = timeline::layout({timed(u"late"_s, 900), timed(u"day"_s, std::nullopt), timed(u"early"_s, 480)}, {});
    ASSERT_EQ(laid.size(), 2);
    EXPECT_EQ(laid[0].entry.id(), u"early"_s);
    EXPECT_EQ(laid[1].entry.id(), u"late"_s);
}

TEST(TimelineLayout, SavedLanesChooseColumns)
{
    struct Case
    {
        const char* name;
        QList<Entry> entries;
        QList<std::pair<QString, double>> lanes;
        QList<Placement> expected;
    };
    // The expected columns fit lane times greedy column count, rounded down: with two columns 0.1
    // gives 0, while 0.8, 0.9 and 0.99 give 1. In the first case a would get column 0 by id, but b
    // asks for it and a moves to 1. The value 7.5 is cut to 0.999, which still gives column 1 and
    // not a column past the end.
    const QList<Case> cases = {
        {"a saved lane of 0.1 takes column 0 from the entry first by id",
         {timed(u"a"_s, 540, 600), timed(u"b"_s, 540, 600)},
         {{u"b"_s, 0.1}},
         {{u"a"_s, 60, 1, 2, 1}, {u"b"_s, 60, 0, 2, 1}}},
        {"lanes play no part in a cluster of one column",
         {timed(u"a"_s, 540, 600)},
         {{u"a"_s, 0.9}},
         {{u"a"_s, 60, 0, 1, 1}}},
        {"two lanes on one column: the later is set aside and takes the lowest free column",
         {timed(u"a"_s, 540, 600), timed(u"b"_s, 540, 600), timed(u"c"_s, 600, 660)},
         {{u"a"_s, 0.9}, {u"b"_s, 0.8}},
         // n = 2: a and b both ask for column 1; b is set aside and takes column 0.
         {{u"a"_s, 60, 1, 2, 1}, {u"b"_s, 60, 0, 2, 1}, {u"c"_s, 60, 0, 1, 1}}},
        {"spans never reach a column at or past the greedy count",
         {timed(u"a"_s, 540, 720), timed(u"b"_s, 540, 600), timed(u"c"_s, 630, 700)},
         {{u"c"_s, 0.99}},
         // n = 2; c asks for column 1, which b frees at 10:00; a keeps 0.
         {{u"a"_s, 180, 0, 2, 1}, {u"b"_s, 60, 1, 2, 1}, {u"c"_s, 70, 1, 2, 1}}},
        {"a lane outside 0..0.999 (a hand-edited file) is clamped to the last column",
         {timed(u"a"_s, 540, 600), timed(u"b"_s, 540, 600)},
         {{u"a"_s, 7.5}},
         {{u"a"_s, 60, 1, 2, 1}, {u"b"_s, 60, 0, 2, 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // New for each case: the ids repeat, so a lane left from an earlier case would move
        // entries in the next one.
        TimelineLanes lanes;
        for (const auto& [id, lane] : c.lanes)
            lanes.set(id, lane);
        expectPlacements(timeline::layout(c.entries, lanes), c.expected);
    }
}

TEST(TimelineLayout, ColumnsCanGrowBeyondTheGreedyCountWithoutWideningSpans)
{
    // Greedy: c in 0, a in 1, b in 1 (n = 2). Saved: a in 1, b in 0; then c fits neither and opens
    // column 2. b widens over column 1 (a is gone by 10:00) but never into column 2.
    TimelineLanes lanes;
    lanes.set(u"a"_s, 0.9);
    lanes.set(u"b"_s, 0.0);
    const auto laid = timeline::layout({timed(u"a"_s, 540, 600), timed(u"b"_s, 600, 660), timed(u"c"_s, 540, 660)}, lanes);
    // c overlaps a in column 1 and b in column 0, hence the third column. The whole cluster then
    // reports three columns, so the blocks shrink to thirds, also the two whose saved lanes were
    // met.
    expectPlacements(laid, {{u"a"_s, 60, 1, 3, 1}, {u"b"_s, 60, 0, 3, 2}, {u"c"_s, 120, 2, 3, 1}});
}

TEST(TimelineLayout, BlockGeometry)
{
    const TimelineSlot s{timed(u"a"_s, 540, 600), 60, 1, 3, 2};
    // W = 300, h = 48, first row 07: y(9:00) = 2 × 48 + 8.
    const QRectF r = timeline::blockRect(s, 60, 300, 7, 48);
    // Column 1 of 3 starts at 100, after the 52 wide label column, plus a margin of 1: 153. Two
    // columns are 200 wide less 1 on each side: 198.
    EXPECT_DOUBLE_EQ(r.left(), 1 * 300.0 / 3 + 52 + 1);
    EXPECT_DOUBLE_EQ(r.width(), 2 * 300.0 / 3 - 2);
    EXPECT_DOUBLE_EQ(r.top(), 2 * 48.0 + 8);
    EXPECT_DOUBLE_EQ(r.height(), 48.0);
    // Short blocks are at least 22 tall, long ones at most 1200.
    EXPECT_DOUBLE_EQ(timeline::blockRect(s, 15, 300, 7, 48).height(), 22.0);
    // The height follows the minutes passed in, not the slot's own 60: 15 minutes at 48 an hour
    // would be 12 and is raised to 22, and 1440 at 60 an hour would be 1440 and is cut to 1200.
    EXPECT_DOUBLE_EQ(timeline::blockRect(s, 1440, 300, 0, 60).height(), 1200.0);
}

TEST(TimelineLayout, FittedHourHeightStaysInItsBounds)
{
    struct Case
    {
        double available;
        int rows;
        double hourHeight, expected;
    };
    // The first case keeps 16 of the 816 outside the rows: 800 / 16 = 50. The others hit the
    // bounds: 20 below, and above it 66, one and a half times the given 44.
    for (const Case& c : {Case{816, 16, 44, 50}, Case{100, 16, 44, 20}, Case{5000, 16, 44, 66}, Case{0, 24, 44, 20}})
        EXPECT_DOUBLE_EQ(timeline::fittedHourHeight(c.available, c.rows, c.hourHeight), c.expected) << c.available;
}

TEST(TimelineLayout, TimeTextShowsTheDrawnEnd)
{
    struct Case
    {
        Entry entry;
        bool resizing;
        QString text;
    };
    const QList<Case> cases = {
        {timed(u"a"_s, 600, 605), false, u"10:00~10:15"_s},
        {timed(u"a"_s, 1430, 1435), false, u"23:50~24:00"_s},
        {timed(u"a"_s, 1410), false, u"23:30"_s},
        {timed(u"a"_s, 1410), true, u"23:30~24:00"_s},
    };
    for (const Case& c : cases) {
        // The length comes from the layout, so the text is checked against what is drawn: 10:00 to
        // 10:05 is drawn 15 minutes long and reads 10:15. 1430 + 15 would pass midnight and stops
        // at 24:00. Without an end only the start is shown, unless the block is being resized.
        const int m = timeline::layout({c.entry}, {}).first().minutes;
        EXPECT_EQ(timeline::blockTimeText(c.entry, m, c.resizing), c.text);
    }
}

TEST(TimelineLayout, KoreanHourLabels)
{
    // The labels follow the current language, so this has to stay alive while they are read.
    // Midnight and noon have words of their own; the other hours count on a 12-hour clock, 13
    // becoming 1.
    ScopedAppLangForTesting ko(AppLang::ko);
    EXPECT_EQ(timeline::hourLabel(0), u"밤 12시"_s);
    EXPECT_EQ(timeline::hourLabel(12), u"낮 12시"_s);
    EXPECT_EQ(timeline::hourLabel(9), u"오전 9시"_s);
    EXPECT_EQ(timeline::hourLabel(13), u"오후 1시"_s);
    EXPECT_EQ(timeline::hourLabel(23), u"오후 11시"_s);
}

TEST(TimelineLayout, SnapAndOverlapLimit)
{
    // Steps of 5 minutes, with halves going away from zero: 552.5 becomes 555 and -2.5 becomes -5.
    // The result is not clamped to the day.
    for (const auto& [x, snapped] : QList<std::pair<double, int>>{{552, 550}, {552.5, 555}, {-2.5, -5}, {1438, 1440}, {7.4, 5}})
        EXPECT_EQ(timeline::snap(x), snapped) << x;

    const QList<Entry> three = {timed(u"a"_s, 540, 600), timed(u"b"_s, 540, 600), timed(u"c"_s, 540, 600)};
    // Three overlapping others are already too many. Asked for a itself, only b and c count, so
    // the same range is allowed.
    EXPECT_TRUE(timeline::tooMany(three, u"d"_s, 570, 630));
    EXPECT_FALSE(timeline::tooMany(three, u"d"_s, 600, 660)) << "touching is no overlap";
    EXPECT_FALSE(timeline::tooMany(three, u"a"_s, 570, 630)) << "the entry itself does not count";
    // Without an end an entry counts as an hour.
    const QList<Entry> open = {timed(u"a"_s, 540), timed(u"b"_s, 540), timed(u"c"_s, 540)};
    // An open entry at 540 runs to 600, so a range from 590 meets all three and one from 600 meets
    // none.
    EXPECT_TRUE(timeline::tooMany(open, u"d"_s, 590, 600));
    EXPECT_FALSE(timeline::tooMany(open, u"d"_s, 600, 610));
}

TEST(TimelineLanes, KeepInsertionOrderTrimOldestAndReadTheirOwnJson)
{
    TimelineLanes lanes;
    lanes.set(u"z"_s, 0.5);
    lanes.set(u"a"_s, 0.25);
    lanes.set(u"z"_s, 0.75); // a known id keeps its place
    // Order matters because trimTo drops the oldest first. A QJsonObject would sort its keys and
    // put a before z.
    EXPECT_EQ(lanes.toJson(), QByteArray(R"({"z":0.75,"a":0.25})"));

    TimelineLanes read;
    // Spaces around the tokens are accepted, and the escapes are decoded: in a raw string they
    // reach the reader untouched.
    read.addFromJson(R"( { "m" : 0.1 , "b":0 ,"\u00e9\"x":0.999 } )");
    EXPECT_EQ(read.ids(), (QStringList{u"m"_s, u"b"_s, u"é\"x"_s}));
    EXPECT_EQ(read.lane(u"é\"x"_s), 0.999);

    // A fault ends the read; what came before stays.
    for (const QByteArray& bad : {QByteArray(R"({"a":0.5,"b":"x","c":0.1})"), QByteArray(R"({"a":0.5,"b":[1]})"),
                                  QByteArray(R"({"a":0.5,)")}) {
        // In the first input c is well formed but stands after the fault, so it is not read
        // either.
        TimelineLanes partial;
        partial.addFromJson(bad);
        EXPECT_EQ(partial.ids(), QStringList{u"a"_s}) << bad.constData();
    }
    // The last input is valid JSON that merely holds no lanes; the others are no object at all.
    for (const QByteArray& bad : {QByteArray("[1]"), QByteArray("not json"), QByteArray(""), QByteArray("{}")}) {
        TimelineLanes none;
        none.addFromJson(bad);
        EXPECT_TRUE(none.isEmpty()) << bad.constData();
    }

    TimelineLanes many;
    // One more than the 400 that trimTo keeps by default, so exactly the first id set has to go.
    for (int i = 0; i < 401; ++i)
        many.set(QString::number(i), 0.5);
    many.trimTo();
    EXPECT_EQ(many.size(), 400);
    EXPECT_FALSE(many.contains(u"0"_s));
    EXPECT_EQ(many.ids().first(), u"1"_s);
}
