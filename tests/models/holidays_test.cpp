#include "app/models/holidays.h"

#include <QFile>
#include <QMap>
#include <QTextStream>

#include <gtest/gtest.h>

#include <limits>

namespace tivomer {
namespace {

QDate d(int y, int m, int day) { return QDate(y, m, day); }

std::string text(const std::optional<QString>& name) { return name ? name->toStdString() : "(none)"; }

struct OfficialLists {
    QMap<QDate, QString> ours;          // rows the calendar must show
    QMap<QDate, QString> officialOnly;  // official rows outside the calendar's rules
};

OfficialLists readOfficialLists()
{
    OfficialLists lists;
    QFile file(QStringLiteral(TIVOMER_FIXTURES_DIR "/holidays/kr_2024_2030.txt"));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        ADD_FAILURE() << "cannot open " << file.fileName().toStdString();
        return lists;
    }
    QTextStream in(&file);
    int lineNo = 0;
    while (!in.atEnd()) {
        QString line = in.readLine().trimmed();
        ++lineNo;
        if (line.isEmpty() || line.startsWith(u'#'))
            continue;
        const bool officialOnly = line.startsWith(u'!');
        if (officialOnly)
            line = line.mid(1).trimmed();
        const QDate day = QDate::fromString(line.left(10), Qt::ISODate);
        const QString name = line.mid(10).trimmed();
        if (!day.isValid() || name.isEmpty()) {
            ADD_FAILURE() << "bad fixture line " << lineNo << ": " << line.toStdString();
            continue;
        }
        auto& target = officialOnly ? lists.officialOnly : lists.ours;
        EXPECT_FALSE(lists.ours.contains(day) || lists.officialOnly.contains(day)) << "line " << lineNo;
        target.insert(day, name);
    }
    return lists;
}

// Every day of 2024 to 2030, against the official lists.
TEST(Holidays, MatchOfficialListsDayByDay)
{
    const OfficialLists lists = readOfficialLists();
    ASSERT_GT(lists.ours.size(), 120);

    QMap<QDate, QString> shown;
    for (QDate day = d(2024, 1, 1); day <= d(2030, 12, 31); day = day.addDays(1)) {
        if (const auto name = holidayName(day))
            shown.insert(day, *name);
    }
    for (auto it = lists.ours.cbegin(); it != lists.ours.cend(); ++it)
        EXPECT_EQ(shown.value(it.key()), it.value()) << it.key().toString(Qt::ISODate).toStdString();
    for (auto it = shown.cbegin(); it != shown.cend(); ++it) {
        EXPECT_TRUE(lists.ours.contains(it.key()))
            << "not in the official lists: " << it.key().toString(Qt::ISODate).toStdString() << " "
            << it.value().toStdString();
    }
    for (auto it = lists.officialOnly.cbegin(); it != lists.officialOnly.cend(); ++it) {
        EXPECT_FALSE(holidayName(it.key()).has_value())
            << it.key().toString(Qt::ISODate).toStdString() << " " << it.value().toStdString();
    }
}

// Substitute rules in years whose coincidences 2024 to 2030 do not show.
TEST(Holidays, SubstituteRules)
{
    struct Case {
        QDate day;
        const char* name; // nullptr: an ordinary day
        const char* why;
    };
    const Case cases[] = {
        // 어린이날 and 부처님오신날 on one Sunday: two bases; the second passes
        // over the substitute the first made.
        {d(1968, 5, 5), "어린이날", "the first name stays"},
        {d(1968, 5, 6), "대체공휴일", "for 어린이날 on a Sunday"},
        {d(1968, 5, 7), "대체공휴일", "for 부처님오신날 on a named day"},
        {d(1968, 5, 8), nullptr, "no third substitute"},
        // 추석 around 개천절 on a Sunday: the day owes once, not twice.
        {d(1971, 10, 2), "추석", "a Saturday owes nothing"},
        {d(1971, 10, 3), "개천절", "the fixed holiday keeps its name"},
        {d(1971, 10, 4), "추석", ""},
        {d(1971, 10, 5), "대체공휴일", "for 개천절 on a Sunday, passing over 추석"},
        {d(1971, 10, 6), "대체공휴일", "for 추석 on a Sunday that was named"},
        {d(1971, 10, 7), nullptr, ""},
        {d(1971, 10, 11), "대체공휴일", "for 한글날 on a Saturday, passing over the Sunday"},
        // 추석 with 개천절 on the Friday and a Sunday: two days owe, two substitutes.
        {d(2036, 10, 3), "개천절", ""},
        {d(2036, 10, 4), "추석", ""},
        {d(2036, 10, 5), "추석", ""},
        {d(2036, 10, 6), "대체공휴일", ""},
        {d(2036, 10, 7), "대체공휴일", ""},
        {d(2036, 10, 8), nullptr, ""},
    };
    for (const Case& c : cases) {
        const auto name = holidayName(c.day);
        const std::string expected = c.name ? c.name : "(none)";
        EXPECT_EQ(text(name), expected) << c.day.toString(Qt::ISODate).toStdString() << " " << c.why;
    }
}

TEST(Holidays, AnyDateAnswersWithoutFailing)
{
    EXPECT_FALSE(holidayName(QDate()).has_value());
    // Years far from now still get their fixed holidays, and the lookup does not fail.
    EXPECT_EQ(text(holidayName(d(3000, 3, 1))), "삼일절");
    EXPECT_EQ(text(holidayName(d(1000000, 12, 25))), "성탄절");
    EXPECT_EQ(text(holidayName(d(-50, 1, 1))), "신정");
    EXPECT_EQ(text(holidayName(d(20000000, 10, 9))), "한글날");
    EXPECT_EQ(text(holidayName(d(std::numeric_limits<int>::max(), 10, 9))), "한글날");
    // Switching between years keeps each year's own answers.
    EXPECT_EQ(text(holidayName(d(2024, 2, 12))), "대체공휴일");
    EXPECT_EQ(text(holidayName(d(2025, 2, 12))), "(none)");
    EXPECT_EQ(text(holidayName(d(2024, 12, 31))), "(none)");
    EXPECT_EQ(text(holidayName(d(2025, 1, 1))), "신정");
    EXPECT_EQ(text(holidayName(d(2024, 2, 12))), "대체공휴일");
    // A leap year's last day is inside its own table.
    EXPECT_EQ(text(holidayName(d(2028, 12, 31))), "(none)");
    EXPECT_EQ(text(holidayName(d(2028, 12, 25))), "성탄절");
}

} // namespace
} // namespace tivomer
