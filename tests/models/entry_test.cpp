/*
 * Checks entries as immutable values: how they are written to rows and JSON and read back, how a
 * repeat rule unfolds into dates, how entries sort, and how copies and late decoded texts compare.
 * Most tests walk a table of cases and put the case into the failure message, so one bad case does
 * not hide the others. Row tests start from one full entry or from the smallest row that still
 * reads, and change one thing at a time. The tests share only constants and builder functions, so
 * they can run in any order.
 */
#include "app/models/entry.h"
#include "tests/support/stored_texts.h"
#include "tests/support/qt_printers.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <ostream>
#include <thread>
#include <vector>

namespace {

using namespace tivomer;
using namespace Qt::StringLiterals;

QDate D(int y, int m, int d)
{
    return QDate(y, m, d);
}

// The parse result is dereferenced unchecked, so pass only texts that are known to be valid times.
UtcInstant at(const char* text)
{
    return *UtcInstant::fromText(QString::fromLatin1(text));
}

// Sets every stored field to something other than its default, so a field lost on the way shows up
// as a difference. Source and by stay empty because toRow() leaves them out and they could not
// come back. The time has digits below the millisecond (.120450) to force the six-digit form.
Entry fullEntry()
{
    return Entry({.id = u"5f0c1a9e-3b8d-4c2a-9e71-0a2b3c4d5e6f"_s,
                  .day = D(2025, 3, 7),
                  .title = u"주간회의"_s,
                  .memo = u"둘째 줄\n셋째 줄"_s,
                  .color = 4,
                  .startMinute = 570,
                  .endMinute = 630,
                  .endDay = D(2025, 3, 9),
                  .repeat = Repeat::weekly,
                  .flags = flagDone | flagNotice | (3 << 7),
                  .place = u"3층 회의실"_s,
                  .link = u"https://example.org/a?b=1"_s,
                  .files = {u"C:\\docs\\안건.pdf"_s, u"notes.txt"_s},
                  .modifiedAt = at("2025-03-07T08:05:09.120450Z"),
                  .deleted = true});
}

// These three keys are the ones a row cannot do without; taking out any of them makes the read
// fail, as badRows() shows.
QVariantMap minimalRow()
{
    return {{u"id"_s, u"a"_s}, {u"day"_s, u"2025-03-07"_s}, {u"modified_at"_s, u"2025-03-07T08:05:09.120Z"_s}};
}

// The row is taken by value, so the caller's row stays as it was and one base row can serve many
// cases.
QVariantMap with(QVariantMap row, const QString& key, const QVariant& value)
{
    row.insert(key, value);
    return row;
}

QVariantMap without(QVariantMap row, const QString& key)
{
    row.remove(key);
    return row;
}

// A null that is present under its key, the form a JSON null takes as a QVariant. It is not the
// same as leaving the key out, which is what without() does.
const QVariant null = QVariant::fromValue(nullptr);

// ---- Rows

TEST(EntryRow, WritesEveryKeyInItsFormAndReadsItBack)
{
    const Entry e = fullEntry();
    const EntryRow row = e.toRow();
    EXPECT_EQ(row.keys(), Entry::rowKeys()); // in their order; no by, no source
    EXPECT_EQ(row[u"day"_s], u"2025-03-07"_s);
    EXPECT_EQ(row[u"end_day"_s], u"2025-03-09"_s);
    EXPECT_EQ(row[u"repeat"_s], u"weekly"_s);
    EXPECT_EQ(row[u"files"_s], u"C:\\docs\\안건.pdf\nnotes.txt"_s);
    EXPECT_EQ(row[u"modified_at"_s], u"2025-03-07T08:05:09.120450Z"_s);
    // The type is checked, not just the value, because a number 1 would also convert to true.
    EXPECT_EQ(row[u"deleted"_s].typeId(), QMetaType::Bool);
    EXPECT_EQ(row[u"start_minute"_s].toInt(), 570);

    const auto back = Entry::fromRow(row);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, e);
}

TEST(EntryRow, RoundTripsThroughJsonText)
{
    const Entry e = fullEntry();
    const QByteArray text = e.toJson().toJson();
    // Written in row order, as the team files and the cloud rows put them down.
    qsizetype last = -1;
    for (const QString& key : Entry::rowKeys()) {
        // The key is searched with both quotes and the colon, so "day": does not match inside
        // "end_day":. A missing key gives -1, which is never greater than last, so it fails here
        // too.
        const qsizetype at = text.indexOf('"' + key.toUtf8() + "\":");
        EXPECT_GT(at, last) << key.toStdString() << " in " << text.toStdString();
        last = at;
    }
    const auto back = Entry::fromRow(QJsonDocument::fromJson(text).object());
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, e);
}

TEST(EntryRow, NoneValuesAreWrittenAsNullsAndEmptyTexts)
{
    const Entry e({.id = u"x"_s, .day = D(2025, 1, 1), .modifiedAt = at("2025-01-01T00:00:00Z")});
    const EntryRow row = e.toRow();
    // No start must stay distinct from 0, which is midnight, so missing minutes and days are
    // written as null and not as a number or an empty text.
    for (const char* key : {"start_minute", "end_minute", "end_day"})
        EXPECT_TRUE(row[QString::fromLatin1(key)].isNull()) << key;
    EXPECT_EQ(row[u"files"_s].typeId(), QMetaType::QString);
    EXPECT_EQ(row[u"files"_s].toString(), QString());
    EXPECT_EQ(row[u"repeat"_s].toString(), QString());
    // Three fraction digits are written even when they are all zero; six appear only when there is
    // something below the millisecond.
    EXPECT_EQ(row[u"modified_at"_s], u"2025-01-01T00:00:00.000Z"_s);
    const QJsonObject json = e.toJson().toObject();
    EXPECT_TRUE(json[u"end_day"_s].isNull());
    EXPECT_TRUE(json[u"start_minute"_s].isNull());
    EXPECT_EQ(json[u"deleted"_s], QJsonValue(false));
    const auto back = Entry::fromRow(json);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, e);
}

TEST(EntryRow, MinimalRowGivesNeutralValues)
{
    const auto e = Entry::fromRow(minimalRow());
    ASSERT_TRUE(e);
    // Comparing the whole field set against one with only three members given ties the reader's
    // defaults to those of EntryFields.
    EXPECT_EQ(e->fields(), (EntryFields{.id = u"a"_s, .day = D(2025, 3, 7), .modifiedAt = at("2025-03-07T08:05:09.120Z")}));
    // Nulls read like absent keys.
    QVariantMap nulls = minimalRow();
    // The id is left out of this list because a null there fails the read. By is included although
    // toRow() never writes it, since the reader accepts it.
    for (const char* key : {"title", "memo", "color", "start_minute", "end_minute", "end_day", "repeat", "flags",
                            "place", "link", "files", "deleted", "by"})
        nulls.insert(QString::fromLatin1(key), null);
    const auto fromNulls = Entry::fromRow(nulls);
    ASSERT_TRUE(fromNulls);
    EXPECT_EQ(*fromNulls, *e);
}

TEST(EntryRow, ReadsByAndIgnoresUnknownKeysAndSource)
{
    QVariantMap row = minimalRow();
    row.insert(u"by"_s, u"민지"_s);
    row.insert(u"by_pc"_s, u"pc-7"_s);
    row.insert(u"dirty"_s, 1);
    row.insert(u"source"_s, u"팀 달력"_s);
    const auto e = Entry::fromRow(row);
    ASSERT_TRUE(e);
    // By is read from a row but not written to one, so it is lost when an entry goes through
    // toRow() and back. Source is not even read: the value in the row is dropped.
    EXPECT_EQ(e->by(), u"민지"_s);
    EXPECT_EQ(e->source(), QString());
    EXPECT_FALSE(e->toRow().contains(u"by"_s));
}

TEST(EntryRow, ModifiedAtKeepsMicrosecondsAndConvertsZones)
{
    // The written form is always UTC. 17:05:09.5 at +09:00 loses nine hours and becomes
    // 08:05:09.500Z. Digits past the sixth are cut, not rounded: .123456789 gives .123456, where
    // rounding would give .123457.
    struct Case
    {
        const char* text;
        const char* written;
    } cases[] = {
        {"2025-03-07T08:05:09.120450Z", "2025-03-07T08:05:09.120450Z"},
        {"2025-03-07T08:05:09.120000Z", "2025-03-07T08:05:09.120Z"}, // the memo program's six digits
        {"2025-03-07T17:05:09.5+09:00", "2025-03-07T08:05:09.500Z"},
        {"2025-03-07T08:05:09.123456789Z", "2025-03-07T08:05:09.123456Z"},
        {"2025-03-07T08:05:09.120+00:00", "2025-03-07T08:05:09.120Z"}, // a timestamp column in the cloud
    };
    for (const auto& c : cases) {
        const auto e = Entry::fromRow(with(minimalRow(), u"modified_at"_s, QString::fromLatin1(c.text)));
        ASSERT_TRUE(e) << c.text;
        EXPECT_EQ(e->toRow()[u"modified_at"_s].toString().toStdString(), c.written) << c.text;
        // Reading the written form again must give the same instant, so the shorter three-digit
        // form may be used only where it loses nothing.
        EXPECT_EQ(Entry::fromRow(e->toRow())->modifiedAt(), e->modifiedAt()) << c.text;
    }
}

// One row that must not read. The key is the one the error has to name, so that a bad row can be
// traced to its column.
struct BadRow
{
    const char* name;
    QVariantMap row;
    const char* key; // named in the error
};

// Each row spoils a single key of the minimal row, so the error has just one key it can rightly
// name. When a new key gets a type rule, its bad values belong here.
std::vector<BadRow> badRows()
{
    const QVariantMap m = minimalRow();
    // Types are not converted: the text "3" is no colour and neither is true, though QVariant
    // could turn both into numbers. Empty text fails as a day, while a null end_day reads as none.
    // The year limits hold after conversion to UTC: 00:30 on 0001-01-01 at +01:00 is 23:30 in the
    // year before, and 23:30 on 9999-12-31 at -01:00 falls into year 10000.
    return {
        {"id missing", without(m, u"id"_s), "id"},
        {"id null", with(m, u"id"_s, null), "id"},
        {"id a number", with(m, u"id"_s, 7), "id"},
        {"day missing", without(m, u"day"_s), "day"},
        {"day a number", with(m, u"day"_s, 20250307), "day"},
        {"day not a date", with(m, u"day"_s, u"tomorrow"_s), "day"},
        {"day empty", with(m, u"day"_s, QString()), "day"},
        {"day without padding", with(m, u"day"_s, u"2025-3-7"_s), "day"},
        {"day month 13", with(m, u"day"_s, u"2025-13-01"_s), "day"},
        {"day 30 February", with(m, u"day"_s, u"2025-02-30"_s), "day"},
        {"day 29 February 2100", with(m, u"day"_s, u"2100-02-29"_s), "day"},
        {"day year 0", with(m, u"day"_s, u"0000-01-01"_s), "day"},
        {"day with a time", with(m, u"day"_s, u"2025-03-07T00:00:00"_s), "day"},
        {"modified_at missing", without(m, u"modified_at"_s), "modified_at"},
        {"modified_at a number", with(m, u"modified_at"_s, 1741334709120.0), "modified_at"},
        {"modified_at not a time", with(m, u"modified_at"_s, u"yesterday"_s), "modified_at"},
        {"modified_at hour 24", with(m, u"modified_at"_s, u"2025-03-07T24:00:00Z"_s), "modified_at"},
        {"modified_at before year 1", with(m, u"modified_at"_s, u"0001-01-01T00:30:00+01:00"_s), "modified_at"},
        {"modified_at past year 9999", with(m, u"modified_at"_s, u"9999-12-31T23:30:00-01:00"_s), "modified_at"},
        {"title a number", with(m, u"title"_s, 5), "title"},
        {"memo a bool", with(m, u"memo"_s, true), "memo"},
        {"place a list", with(m, u"place"_s, QVariantList{u"a"_s}), "place"},
        {"link a number", with(m, u"link"_s, 1.5), "link"},
        {"by a number", with(m, u"by"_s, 3), "by"},
        {"color a text", with(m, u"color"_s, u"3"_s), "color"},
        {"color a bool", with(m, u"color"_s, true), "color"},
        {"color too large", with(m, u"color"_s, 1e12), "color"},
        {"color not finite", with(m, u"color"_s, std::numeric_limits<double>::quiet_NaN()), "color"},
        {"flags a text", with(m, u"flags"_s, u"0x20"_s), "flags"},
        {"flags past int", with(m, u"flags"_s, qint64(1) << 40), "flags"},
        {"start_minute a text", with(m, u"start_minute"_s, u"540"_s), "start_minute"},
        {"end_minute a map", with(m, u"end_minute"_s, QVariantMap{}), "end_minute"},
        {"end_day a number", with(m, u"end_day"_s, 20250309), "end_day"},
        {"end_day not a date", with(m, u"end_day"_s, u"soon"_s), "end_day"},
        {"end_day empty", with(m, u"end_day"_s, QString()), "end_day"},
        {"repeat a number", with(m, u"repeat"_s, 2), "repeat"},
        {"files a list", with(m, u"files"_s, QVariantList{u"a.txt"_s}), "files"},
    };
}

TEST(EntryRow, EveryMissingOrMistypedValueFailsTheRead)
{
    for (const auto& c : badRows()) {
        const auto e = Entry::fromRow(c.row);
        EXPECT_FALSE(e) << c.name;
        const QString error = e.error();
        // The quotes are part of the search, so an error about "end_day" does not pass for one
        // about "day".
        EXPECT_TRUE(error.contains(u'"' + QString::fromLatin1(c.key) + u'"')) << c.name << ": " << error.toStdString();
        // The same row as JSON, where it can be written as JSON at all.
        const QJsonObject json = QJsonObject::fromVariantMap(c.row);
        // Rows that JSON cannot hold unchanged are passed over. NaN, for example, turns into a
        // JSON null, and a null colour reads like an absent one, so that row would rightly
        // succeed.
        if (json.toVariantMap() == c.row) {
            EXPECT_FALSE(Entry::fromRow(json)) << c.name << " (JSON)";
        }
    }
}

TEST(EntryRow, ReadsNumbersOfEveryKindAsIntegers)
{
    // Any numeric type is accepted and its fraction dropped toward zero, so 2.9 gives 2 and -0.5
    // gives 0. A value that does not fit an int fails instead, as badRows() has it.
    struct Case
    {
        QVariant value;
        int expected;
    } cases[] = {
        {qint64(5), 5},      // an SQLite INTEGER
        {3.0, 3},            // a JSON number
        {2.9, 2},            // cut, not rounded
        {-0.5, 0},           // cut toward zero
        {-7, -7},            // not clamped: the palette takes it modulo six
        {qulonglong(4), 4},
        {float(1.75), 1},
    };
    for (const auto& c : cases) {
        // The same value goes into all four integer keys, so they are held to one rule. This also
        // shows that minutes are not limited to a day when read: -7 comes back as -7.
        QVariantMap row = minimalRow();
        row.insert(u"color"_s, c.value);
        row.insert(u"flags"_s, c.value);
        row.insert(u"start_minute"_s, c.value);
        row.insert(u"end_minute"_s, c.value);
        const auto e = Entry::fromRow(row);
        ASSERT_TRUE(e) << c.value.toString().toStdString();
        EXPECT_EQ(e->color(), c.expected);
        EXPECT_EQ(e->flags(), c.expected);
        EXPECT_EQ(e->startMinute(), c.expected);
        EXPECT_EQ(e->endMinute(), c.expected);
    }
    // JSON integers arrive as qint64 or double depending on the parser; both read the same.
    const auto json = QJsonDocument::fromJson(R"({"id":"a","day":"2025-03-07","modified_at":"2025-03-07T08:05:09Z",
        "color":3,"start_minute":570,"end_minute":630.0,"flags":32})");
    const auto e = Entry::fromRow(json.object());
    ASSERT_TRUE(e);
    EXPECT_EQ(e->color(), 3);
    EXPECT_EQ(e->startMinute(), 570);
    EXPECT_EQ(e->endMinute(), 630);
    // Comparing the stored number 32 with the constant pins the bit down. Moving flagNotice to
    // another bit would change the meaning of rows already written.
    EXPECT_EQ(e->flags(), flagNotice);
}

TEST(EntryRow, DeletedOnlyForTrueOrTheNumberOne)
{
    // Unlike the other keys, a value of the wrong type does not fail the row here; it reads as not
    // deleted. Nothing is cut or converted first, so 2, 0.5 and the text "true" all leave the
    // entry alive, where QVariant's own toBool() would call them true.
    struct Case
    {
        const char* name;
        QVariant value;
        bool deleted;
    } cases[] = {
        {"true", true, true},
        {"1", qint64(1), true},
        {"1.0", 1.0, true},
        {"int 1", 1, true},
        {"false", false, false},
        {"0", qint64(0), false},
        {"2", 2, false},
        {"0.5", 0.5, false},
        {"text 1", u"1"_s, false},
        {"text true", u"true"_s, false},
        {"null", null, false},
    };
    for (const auto& c : cases) {
        const auto e = Entry::fromRow(with(minimalRow(), u"deleted"_s, c.value));
        ASSERT_TRUE(e) << c.name;
        EXPECT_EQ(e->deleted(), c.deleted) << c.name;
    }
    EXPECT_FALSE(Entry::fromRow(minimalRow())->deleted());
}

TEST(EntryRow, FilesSplitAtLineFeedsWithoutEmptyItems)
{
    // Line feeds separate the names and empty pieces are dropped, so "\na.pdf\n" holds one file
    // and "\n\n" none. Names are not trimmed or changed otherwise: blanks and backslashes stay.
    struct Case
    {
        QString text;
        QStringList files;
    } cases[] = {
        {u"a.pdf\n\nb.txt"_s, {u"a.pdf"_s, u"b.txt"_s}},
        {u"\na.pdf\n"_s, {u"a.pdf"_s}},
        {u"\n\n"_s, {}},
        {QString(), {}},
        {u" \n"_s, {u" "_s}}, // a blank is a name, only empty pieces go
        {u"C:\\a b\\c.pdf"_s, {u"C:\\a b\\c.pdf"_s}},
    };
    for (const auto& c : cases) {
        const auto e = Entry::fromRow(with(minimalRow(), u"files"_s, c.text));
        ASSERT_TRUE(e);
        EXPECT_EQ(e->files(), c.files) << c.text.toStdString();
    }
    EXPECT_TRUE(Entry::fromRow(minimalRow())->files().isEmpty());
}

TEST(Repeat, CodesReadExactlyAndUnknownCodesAreNone)
{
    // The match is exact, so a capital letter or a leading blank already makes a code unknown. An
    // unknown code does not fail the row: the entry is kept and simply does not repeat. The word
    // "none" is such an unknown code too, since no repeat is written as an empty text.
    struct Case
    {
        QString code;
        Repeat repeat;
    } cases[] = {
        {u""_s, Repeat::none},          {u"daily"_s, Repeat::daily},     {u"weekly"_s, Repeat::weekly},
        {u"monthly"_s, Repeat::monthly}, {u"yearly"_s, Repeat::yearly},  {u"Weekly"_s, Repeat::none},
        {u" daily"_s, Repeat::none},     {u"biweekly"_s, Repeat::none},  {u"none"_s, Repeat::none},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Repeat::fromCode(c.code), c.repeat) << c.code.toStdString();
        const auto e = Entry::fromRow(with(minimalRow(), u"repeat"_s, c.code));
        ASSERT_TRUE(e);
        EXPECT_EQ(e->repeat(), c.repeat) << c.code.toStdString();
    }
    // Guards the other direction: each rule's own code must read back as that rule, or a repeat
    // would be lost on the next save.
    for (Repeat r : {Repeat::none, Repeat::daily, Repeat::weekly, Repeat::monthly, Repeat::yearly})
        EXPECT_EQ(Repeat::fromCode(r.code()), r);
    EXPECT_EQ(Repeat().code(), QString());
}

// ---- Occurrences

QList<QDate> occurrences(Repeat repeat, QDate first, QDate from, QDate to)
{
    const Entry e({.id = u"r"_s, .day = first, .repeat = repeat});
    return e.occurrencesBetween(from, to).toList();
}

TEST(Occurrences, MonthsAndYearsWithoutTheDayAreSkipped)
{
    struct Case
    {
        const char* name;
        Repeat repeat;
        // The window includes from and excludes to. The yearly 31 March case shows both ends: from
        // 2022-03-31 to 2024-03-31 gives 2022 and 2023 but not 2024. Neighbouring windows can thus
        // be joined without a date appearing twice.
        QDate first, from, to;
        // A month without the day is skipped, not shortened, and later dates keep the first day's
        // number: from 31 January the next ones are 31 March and 31 May. For 29 February the
        // century rule counts, so 2096 is followed by 2104 because 2100 is no leap year, while
        // 2000 is one. Weekly dates keep their distance from the first day: 5 March 2025 is 63
        // days, or nine weeks, after 1 January.
        QList<QDate> expected;
    } cases[] = {
        {"monthly 31st", Repeat::monthly, D(2025, 1, 31), D(2025, 2, 1), D(2025, 6, 1), {D(2025, 3, 31), D(2025, 5, 31)}},
        {"monthly 31st from March", Repeat::monthly, D(2025, 1, 31), D(2025, 3, 1), D(2025, 4, 1), {D(2025, 3, 31)}},
        {"monthly 30th skips February", Repeat::monthly, D(2025, 1, 30), D(2025, 1, 1), D(2025, 4, 1),
         {D(2025, 1, 30), D(2025, 3, 30)}},
        {"monthly 29th in a leap year", Repeat::monthly, D(2024, 1, 29), D(2024, 2, 1), D(2024, 3, 1), {D(2024, 2, 29)}},
        {"monthly 29th in a common year", Repeat::monthly, D(2025, 1, 29), D(2025, 2, 1), D(2025, 3, 1), {}},
        {"monthly over the year end", Repeat::monthly, D(2024, 11, 30), D(2024, 12, 1), D(2025, 2, 1), {D(2024, 12, 30), D(2025, 1, 30)}},
        {"yearly 29 February", Repeat::yearly, D(2024, 2, 29), D(2024, 3, 1), D(2029, 1, 1), {D(2028, 2, 29)}},
        {"yearly 29 February over 2100", Repeat::yearly, D(2096, 2, 29), D(2097, 1, 1), D(2105, 1, 1), {D(2104, 2, 29)}},
        {"yearly 29 February over 2000", Repeat::yearly, D(1996, 2, 29), D(1997, 1, 1), D(2005, 1, 1),
         {D(2000, 2, 29), D(2004, 2, 29)}},
        {"monthly 29th over February 1900", Repeat::monthly, D(1899, 12, 29), D(1900, 1, 1), D(1900, 4, 1),
         {D(1900, 1, 29), D(1900, 3, 29)}},
        {"yearly 31 March", Repeat::yearly, D(2020, 3, 31), D(2022, 3, 31), D(2024, 3, 31), {D(2022, 3, 31), D(2023, 3, 31)}},
        {"weekly starts after to", Repeat::weekly, D(2025, 6, 10), D(2025, 6, 1), D(2025, 6, 10), {}},
        {"weekly starts on from", Repeat::weekly, D(2025, 6, 1), D(2025, 6, 1), D(2025, 6, 16), {D(2025, 6, 1), D(2025, 6, 8), D(2025, 6, 15)}},
        {"weekly in a later window", Repeat::weekly, D(2025, 1, 1), D(2025, 3, 1), D(2025, 3, 15), {D(2025, 3, 5), D(2025, 3, 12)}},
        {"daily one day", Repeat::daily, D(2025, 1, 1), D(2025, 7, 4), D(2025, 7, 5), {D(2025, 7, 4)}},
        {"daily one day before the first", Repeat::daily, D(2025, 1, 1), D(2024, 12, 31), D(2025, 1, 1), {}},
        {"daily over 29 February", Repeat::daily, D(2024, 2, 27), D(2024, 2, 28), D(2024, 3, 2),
         {D(2024, 2, 28), D(2024, 2, 29), D(2024, 3, 1)}},
        {"empty window", Repeat::daily, D(2025, 1, 1), D(2025, 5, 1), D(2025, 5, 1), {}},
        {"reversed window", Repeat::daily, D(2025, 1, 1), D(2025, 5, 2), D(2025, 5, 1), {}},
        {"single entry is not expanded", Repeat::none, D(2025, 1, 1), D(2024, 1, 1), D(2026, 1, 1), {}},
    };
    // An entry that does not repeat gives an empty list even when its day lies in the window, so a
    // caller has to place single entries itself.
    for (const auto& c : cases)
        EXPECT_EQ(occurrences(c.repeat, c.first, c.from, c.to), c.expected) << c.name;
}

TEST(Occurrences, AreProducedOneByOneOverAnOpenWindow)
{
    // A window of a million years would never finish as a list; reading three dates must.
    const Entry e({.id = u"r"_s, .day = D(2025, 1, 31), .repeat = Repeat::monthly});
    QList<QDate> seen;
    // The dates are worked out as the loop asks for them, so breaking off after the third leaves
    // the rest of the window untouched. February and April have no 31st and are passed over on the
    // way.
    for (const QDate& d : e.occurrencesBetween(D(2025, 1, 1), D(1000000, 1, 1))) {
        seen.append(d);
        if (seen.size() == 3)
            break;
    }
    EXPECT_EQ(seen, (QList<QDate>{D(2025, 1, 31), D(2025, 3, 31), D(2025, 5, 31)}));
}

TEST(Occurrences, FarFromTheFirstDayStartNearTheWindow)
{
    // Between the first day and this window lie about 3.65 million days. The result must not
    // depend on that distance, and the expected date is also the last one before to.
    const Entry daily({.id = u"r"_s, .day = D(1, 1, 1), .repeat = Repeat::daily});
    EXPECT_EQ(daily.occurrencesBetween(D(9999, 12, 30), D(9999, 12, 31)).toList(), QList<QDate>{D(9999, 12, 30)});
    const Entry yearly({.id = u"r"_s, .day = D(4, 2, 29), .repeat = Repeat::yearly});
    EXPECT_EQ(yearly.occurrencesBetween(D(2100, 1, 1), D(2105, 1, 1)).toList(), QList<QDate>{D(2104, 2, 29)});
    // No day is given, so there is nothing to count from; the walk must end at once with no dates.
    const Entry invalid({.id = u"r"_s, .repeat = Repeat::daily});
    EXPECT_TRUE(invalid.occurrencesBetween(D(2025, 1, 1), D(2025, 2, 1)).toList().isEmpty());
}

TEST(Occurrences, CopiesKeepTheSeriesEndDayAndStopSpanning)
{
    // The window yields five dates, 1 to 5 May, while the series itself ends on 4 May, so the last
    // two copies fall on and past the end day.
    const Entry series({.id = u"r"_s, .day = D(2025, 5, 1), .endDay = D(2025, 5, 4), .repeat = Repeat::daily});
    QList<bool> spans;
    for (const QDate& d : series.occurrencesBetween(D(2025, 5, 1), D(2025, 5, 6))) {
        // Only the day is replaced; the end day is not moved along with it. A copy spans days
        // while its day is before 4 May, which holds for the 1st, 2nd and 3rd. On the 4th both are
        // equal and on the 5th the end lies behind, so both read as one-day entries.
        const Entry occurrence = series.copyWith({.day = d});
        EXPECT_EQ(occurrence.endDay(), D(2025, 5, 4));
        spans.append(occurrence.spansDays());
    }
    EXPECT_EQ(spans, (QList<bool>{true, true, true, false, false}));
}

// ---- Order

TEST(EntryOrder, NoticeThenMultiDayThenAllDayThenByStart)
{
    const QDate day = D(2025, 5, 20);
    // Start, flags and end day can differ while the day stays the same, so the ranks below the day
    // are tested alone.
    const auto make = [&](const char* id, std::optional<int> start, int flags = 0, std::optional<QDate> endDay = {}) {
        return Entry({.id = QString::fromLatin1(id), .day = day, .startMinute = start, .endDay = endDay, .flags = flags});
    };
    const Entry earlierDay({.id = u"earlier"_s, .day = D(2025, 5, 19), .startMinute = 1400});
    // The minutes are chosen to work against the ranks: the notice at 900 comes before the span at
    // 600, and an entry with no start comes before one at minute 0. The day outranks them all, so
    // 1400 on the 19th still leads.
    const QList<Entry> expected = {
        earlierDay,
        make("notice", 900, flagNotice),
        make("span", 600, 0, D(2025, 5, 22)),
        make("allday", std::nullopt),
        make("midnight", 0),
        make("nine", 540),
        make("ten", 600),
    };
    QList<Entry> list = expected;
    // Sorting starts from the exact reverse, so a comparison that did nothing could not pass by
    // luck.
    std::reverse(list.begin(), list.end());
    std::sort(list.begin(), list.end(), [](const Entry& a, const Entry& b) { return Entry::compare(a, b) < 0; });
    QStringList ids;
    for (const Entry& e : list)
        ids << e.id();
    EXPECT_EQ(ids, (QStringList{u"earlier"_s, u"notice"_s, u"span"_s, u"allday"_s, u"midnight"_s, u"nine"_s, u"ten"_s}));
}

TEST(EntryOrder, TiesAreZeroAndTheOrderIsAntisymmetric)
{
    const QDate day = D(2025, 5, 20);
    // Each of the first four pairs differs only in things the order ignores: title, done, bold,
    // how far the span reaches, or an end day equal to the day.
    const QList<Entry> entries = {
        Entry({.id = u"a"_s, .day = day, .title = u"A"_s, .startMinute = 540}),
        Entry({.id = u"b"_s, .day = day, .title = u"B"_s, .startMinute = 540, .flags = flagDone}),
        Entry({.id = u"n1"_s, .day = day, .startMinute = 600, .flags = flagNotice}),
        Entry({.id = u"n2"_s, .day = day, .startMinute = 600, .flags = flagNotice | flagBold}),
        Entry({.id = u"s1"_s, .day = day, .endDay = D(2025, 5, 21)}),
        Entry({.id = u"s2"_s, .day = day, .endDay = D(2025, 6, 1)}),
        // An end day that is not after the day is a one-day entry.
        Entry({.id = u"one1"_s, .day = day, .endDay = day}),
        Entry({.id = u"one2"_s, .day = day}),
        Entry({.id = u"next"_s, .day = D(2025, 5, 21), .flags = flagNotice}),
    };
    // Positions in the list above, so inserting an entry there means renumbering these. A result
    // of 0 means equal rank, not equal entries, and std::sort may put such a pair in either order.
    const QList<std::pair<int, int>> ties = {{0, 1}, {2, 3}, {4, 5}, {6, 7}};
    for (const auto& [i, j] : ties) {
        EXPECT_EQ(Entry::compare(entries[i], entries[j]), 0) << i << "," << j;
        EXPECT_EQ(Entry::compare(entries[j], entries[i]), 0) << i << "," << j;
    }
    for (int i = 0; i < entries.size(); ++i) {
        EXPECT_EQ(Entry::compare(entries[i], entries[i]), 0);
        for (int j = 0; j < entries.size(); ++j) {
            const int ab = Entry::compare(entries[i], entries[j]);
            const int ba = Entry::compare(entries[j], entries[i]);
            // Swapping the arguments must flip the sign. A comparison that breaks this gives
            // std::sort an invalid ordering, whose outcome is undefined.
            EXPECT_EQ(ab < 0, ba > 0) << i << "," << j;
        }
    }
    EXPECT_LT(Entry::compare(entries[7], entries[8]), 0); // the day outranks a notice
}

// ---- Flags and weight

TEST(EntryWeight, ReadsThePackedWeight)
{
    // The weight sits above bit 7 as weight plus one, and zero there means none was stored, in
    // which case bold alone decides between 2 and 3. Stored 1 to 3 give 0 to 2. Larger values
    // count only together with bold: 4 gives 3, and 5 to 7 give 4. Without bold they fall back to
    // 2, so an entry whose bold was taken away does not stay heavy.
    struct Case
    {
        int flags;
        int weight;
    } cases[] = {
        {0, 2},
        {flagBold, 3},
        {1 << 7, 0},
        {2 << 7, 1},
        {3 << 7, 2},
        {4 << 7, 2}, // 3 without bold reads as normal
        {(4 << 7) | flagBold, 3},
        {5 << 7, 2},
        {(5 << 7) | flagBold, 4},
        {(6 << 7) | flagBold, 4},
        {(7 << 7) | flagBold, 4},
        {7 << 7, 2},
        {(1 << 7) | flagBold, 0},
        {flagNotice | flagDone, 2},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Entry::weightOf(c.flags), c.weight) << "flags " << c.flags;
}

TEST(EntryWeight, WritesTheWeightAndKeepsBoldInStep)
{
    // The weight is first limited to 0 to 4, then stored plus one: 9 becomes 4 and is written as 5
    // << 7. Bold is set for 3 and 4 and cleared below. The old weight bits must be cleared before
    // the new ones go in, since 7 combined with 3 would remain 7. Other flags pass through.
    struct Case
    {
        int flags, weight, written;
    } cases[] = {
        {0, 9, (5 << 7) | flagBold},
        {flagBold, -1, 1 << 7},
        {flagDone | flagNotice | (7 << 7), 2, flagDone | flagNotice | (3 << 7)},
        {flagBold | flagChecklist, 1, flagChecklist | (2 << 7)},
        {flagTimeHidden, 3, flagTimeHidden | flagBold | (4 << 7)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Entry::withWeight(c.flags, c.weight), c.written) << c.flags << " w" << c.weight;
        // Written and read must agree over the limited range; this would fail if bold and the
        // stored number got out of step.
        EXPECT_EQ(Entry::weightOf(Entry::withWeight(c.flags, c.weight)), std::clamp(c.weight, 0, 4));
    }
    const Entry e({.id = u"w"_s, .flags = Entry::withWeight(0, 4)});
    EXPECT_EQ(e.weight(), 4);
}

// ---- copyWith and getters

TEST(EntryCopy, ChangesOnlyWhatIsGivenAndClearsWithNullopt)
{
    const Entry e = fullEntry();
    EXPECT_EQ(e.copyWith({}), e);

    const Entry moved = e.copyWith({.day = D(2025, 4, 1), .startMinute = 600});
    // The expected value starts from all of the entry's fields, so a change to a field nobody
    // asked for is caught as well.
    EntryFields expected = e.fields();
    expected.day = D(2025, 4, 1);
    expected.startMinute = 600;
    EXPECT_EQ(moved.fields(), expected);

    // Leaving a member out keeps the old value, while giving nullopt clears it. The two must stay
    // distinguishable, although the fields are optional themselves.
    const Entry cleared = e.copyWith({.endDay = std::nullopt, .endMinute = std::nullopt, .startMinute = std::nullopt});
    EXPECT_EQ(cleared.startMinute(), std::nullopt);
    EXPECT_EQ(cleared.endMinute(), std::nullopt);
    EXPECT_EQ(cleared.endDay(), std::nullopt);
    EXPECT_EQ(cleared.title(), e.title());

    const std::optional<int> maybe; // a holder passed on as it is
    // An empty optional held in a variable counts as given, just like a literal nullopt. If it
    // were taken for a member left out, the start would stay at 570.
    EXPECT_EQ(e.copyWith({.startMinute = maybe}).startMinute(), std::nullopt);

    // Designated initialisers have to follow the order of declaration, and here that order is
    // alphabetical, unlike the one of EntryFields below. Id, place, files, source and by are not
    // given and must come over from the original.
    const Entry all = e.copyWith({.color = 1,
                                  .day = D(2026, 1, 1),
                                  .deleted = false,
                                  .endDay = D(2026, 1, 3),
                                  .endMinute = 700,
                                  .flags = flagDday,
                                  .link = u"l"_s,
                                  .memo = u"m"_s,
                                  .modifiedAt = at("2026-01-01T00:00:00Z"),
                                  .repeat = Repeat::yearly,
                                  .startMinute = 660,
                                  .title = u"t"_s});
    EXPECT_EQ(all.fields(), (EntryFields{.id = e.id(),
                                         .day = D(2026, 1, 1),
                                         .title = u"t"_s,
                                         .memo = u"m"_s,
                                         .color = 1,
                                         .startMinute = 660,
                                         .endMinute = 700,
                                         .endDay = D(2026, 1, 3),
                                         .repeat = Repeat::yearly,
                                         .flags = flagDday,
                                         .place = e.place(),
                                         .link = u"l"_s,
                                         .files = e.files(),
                                         .source = e.source(),
                                         .by = e.by(),
                                         .modifiedAt = at("2026-01-01T00:00:00Z"),
                                         .deleted = false}));
}

// An occurrence and a copy share the series' fields; equality and every reader see only values.
TEST(EntryCopy, OccurrencesAndCopiesAreValuesOfTheirOwnDay)
{
    const Entry series = fullEntry();
    // Built from the series and a day of its own, this must equal what copyWith() gives for the
    // same day.
    const Entry occurrence(series, D(2025, 3, 14));
    // Going through fields() makes an entry with the same values that shares nothing with the
    // series, so equality has to look at values and not at what is shared.
    const Entry rebuilt(occurrence.fields()); // the same values in a block of its own
    EXPECT_EQ(occurrence.day(), D(2025, 3, 14));
    EXPECT_EQ(occurrence.fields().day, D(2025, 3, 14));
    EXPECT_EQ(occurrence, series.copyWith({.day = D(2025, 3, 14)}));
    EXPECT_EQ(rebuilt, occurrence);
    EXPECT_NE(occurrence, series) << "the day alone tells them apart";
    EXPECT_NE(rebuilt.copyWith({.title = u"다른"_s}), occurrence);
    // The weekly rule from 7 March and the one from 14 March both have 14 March as their only date
    // in this window, so the lists agree.
    EXPECT_EQ(series.occurrencesBetween(D(2025, 3, 8), D(2025, 3, 15)).toList(),
              occurrence.occurrencesBetween(D(2025, 3, 8), D(2025, 3, 15)).toList())
        << "an occurrence keeps the rule, read from its own day";

    Entry from = occurrence;
    const Entry to = std::move(from);
    EXPECT_EQ(to, occurrence);
    // Reading the source after the move is deliberate. The language promises far less for
    // moved-from objects in general, so a change to the move operations has to keep this.
    EXPECT_EQ(from, occurrence) << "a moved-from entry keeps its value";
    EXPECT_EQ(Entry().fields(), EntryFields{});
    EXPECT_EQ(Entry(), Entry(EntryFields{}));
}

TEST(EntryGetters, SpansDaysAndExternal)
{
    const QDate day = D(2025, 5, 20);
    EXPECT_FALSE(Entry({.day = day}).spansDays());
    // The end day has to lie strictly after the day; an equal or earlier one makes a one-day entry
    // and is no error.
    EXPECT_FALSE(Entry({.day = day, .endDay = day}).spansDays());
    EXPECT_FALSE(Entry({.day = day, .endDay = D(2025, 5, 19)}).spansDays());
    EXPECT_TRUE(Entry({.day = day, .endDay = D(2025, 5, 21)}).spansDays());

    // Only the start of the id counts, and its case matters. The last id below contains "ext:"
    // further in and is still not external, so a search anywhere in the text would be wrong.
    EXPECT_TRUE(Entry({.id = u"ext:feed:uid:2025-05-20:"_s}).external());
    EXPECT_FALSE(Entry({.id = u"team:t1:5f0c1a9e-3b8d-4c2a-9e71-0a2b3c4d5e6f"_s}).external());
    EXPECT_FALSE(Entry({.id = u"EXT:x"_s}).external());
    EXPECT_FALSE(Entry({.id = u"cal:https://dav.example/ext:1"_s}).external());
}

TEST(EntryGetters, ShownTitleIsTheTitleElseTheMemo)
{
    // The choice depends on the title being empty, not blank: a single space is still shown in
    // place of the memo. The memo is returned whole, so a caller with one line of room must cut
    // it.
    const struct
    {
        const char* name;
        QString title;
        QString memo;
        QString shown;
    } cases[] = {
        {"title alone", u"장보기"_s, {}, u"장보기"_s},
        {"a title hides the memo", u"회의"_s, u"회의실 B"_s, u"회의"_s},
        {"no title shows the memo", {}, u"우유 사기"_s, u"우유 사기"_s},
        {"the whole memo, every line", {}, u"줄 하나\n줄 둘"_s, u"줄 하나\n줄 둘"_s},
        {"a blank title is still a title", u" "_s, u"메모"_s, u" "_s},
        {"neither", {}, {}, {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Entry({.title = c.title, .memo = c.memo}).shownTitle(), c.shown) << c.name;
}

// ---- Texts kept as stored

using tivomer::testing::storedTexts;

// What the store made of those bytes when it decoded them at once.
Entry decodedAtOnce(const QByteArray& b)
{
    // Empty bytes become a null text for the title, memo, place and link, while the id goes
    // straight through fromUtf8(). The test below compares isNull() as well, so this difference
    // matters.
    const QString text = b.isEmpty() ? QString() : QString::fromUtf8(b);
    return Entry({.id = QString::fromUtf8(b),
                  .day = D(2025, 3, 7),
                  .title = text,
                  .memo = text,
                  .color = 2,
                  .startMinute = 540,
                  .repeat = Repeat::weekly,
                  .place = text,
                  .link = text,
                  .files = text.split(u'\n', Qt::SkipEmptyParts),
                  .modifiedAt = at("2025-03-07T08:05:09.120Z")});
}

// Hands the same bytes over for all six texts without decoding them. The remaining values must
// match those in decodedAtOnce(), or the comparisons would fail for a reason that has nothing to
// do with the texts.
Entry keptAsStored(const QByteArray& b)
{
    return Entry({.day = D(2025, 3, 7),
                  .color = 2,
                  .startMinute = 540,
                  .repeat = Repeat::weekly,
                  .modifiedAt = at("2025-03-07T08:05:09.120Z")},
                 EntryUtf8Texts{b, b, b, b, b, b});
}

TEST(EntryStoredTexts, ReadAsTheyReadWhenDecodedAtOnce)
{
    for (const auto& c : storedTexts) {
        SCOPED_TRACE(c.name);
        const Entry eager = decodedAtOnce(c.bytes);
        // Each getter first, on an entry of its own, so every one of them decodes.
        EXPECT_EQ(keptAsStored(c.bytes).id(), eager.id());
        EXPECT_EQ(keptAsStored(c.bytes).title(), eager.title());
        EXPECT_EQ(keptAsStored(c.bytes).memo(), eager.memo());
        EXPECT_EQ(keptAsStored(c.bytes).place(), eager.place());
        EXPECT_EQ(keptAsStored(c.bytes).link(), eager.link());
        EXPECT_EQ(keptAsStored(c.bytes).files(), eager.files());
        EXPECT_EQ(keptAsStored(c.bytes).shownTitle(), eager.shownTitle());
        EXPECT_EQ(keptAsStored(c.bytes).external(), eager.external());
        EXPECT_EQ(keptAsStored(c.bytes).title().isNull(), eager.title().isNull());
        EXPECT_EQ(keptAsStored(c.bytes).id().isNull(), eager.id().isNull());
        // fields(), toRow(), copyWith() and equality are also called on fresh entries, since each
        // is a way to need the texts before any getter has run.
        EXPECT_EQ(keptAsStored(c.bytes).fields(), eager.fields());
        EXPECT_EQ(keptAsStored(c.bytes).toRow().fields(), eager.toRow().fields());
        EXPECT_EQ(keptAsStored(c.bytes).copyWith({.color = 3}), eager.copyWith({.color = 3}));
        EXPECT_EQ(keptAsStored(c.bytes), eager);
        // Both orders are tried because the entry not yet decoded may stand on either side of the
        // comparison.
        EXPECT_EQ(eager, keptAsStored(c.bytes));
        EXPECT_EQ(keptAsStored(c.bytes), keptAsStored(c.bytes)) << "two blocks, neither decoded yet";

        // Here one stored entry is kept and shared, unlike above, to see that decoding through the
        // occurrence serves the series too.
        const Entry stored = keptAsStored(c.bytes);
        const Entry occurrence(stored, D(2025, 3, 14));
        EXPECT_EQ(occurrence.title(), eager.title()) << "an occurrence decodes its series' block";
        EXPECT_EQ(stored.memo(), eager.memo()) << "and the series sees it decoded";
        EXPECT_TRUE(stored.source().isEmpty());
        EXPECT_TRUE(stored.by().isEmpty());
        EXPECT_EQ(stored.color(), 2);
        EXPECT_EQ(stored.startMinute(), 540);
    }
    EXPECT_NE(keptAsStored("a"), keptAsStored("b"));
    // Different bytes may still be equal entries, because invalid UTF-8 reads as the replacement
    // character. Equal bytes can therefore settle a comparison early, but unequal bytes cannot.
    EXPECT_EQ(keptAsStored("\xff"), keptAsStored("\xfe")) << "both read as one replacement character";
}

// An immutable value may be read from several threads at once, as Qt's shared values may: the
// first reads of one block from several threads all see the same texts.
TEST(EntryStoredTexts, FirstReadsFromManyThreadsAgree)
{
    QList<Entry> entries;
    // None of the texts may be read in this loop; the first read has to happen in the threads, or
    // there is no race to test.
    for (int i = 0; i < 2000; ++i)
        entries.append(keptAsStored(QByteArray("일정 ") + QByteArray::number(i)));
    std::vector<std::thread> readers;
    std::atomic<int> wrong = 0;
    for (int t = 0; t < 4; ++t) {
        readers.emplace_back([&] {
            // Every thread walks the list from the front, which makes it likely that several meet
            // at the same undecoded entry. at() is used because the non-const operator[] of QList
            // may detach, and that would be a write to the shared list.
            for (qsizetype i = 0; i < entries.size(); ++i) {
                const QString expected = u"일정 "_s + QString::number(i);
                if (entries.at(i).title() != expected || entries.at(i).memo() != expected)
                    ++wrong;
            }
        });
    }
    // All threads must have ended before the count is read and before the list and counter, which
    // they hold by reference, go out of scope.
    for (std::thread& reader : readers)
        reader.join();
    EXPECT_EQ(wrong, 0);
}

// ---- Day helpers and labels

TEST(DayHelpers, KeysAndCalendarArithmetic)
{
    // The year is padded to four digits, so keys have one length and sort as texts in the order of
    // their days.
    EXPECT_EQ(dayKey(D(25, 3, 7)), u"0025-03-07"_s);
    EXPECT_EQ(dayKey(D(2025, 12, 31)), u"2025-12-31"_s);
    EXPECT_EQ(dayFromKey(u"2024-02-29"), D(2024, 2, 29));
    // Only the exact padded form with ASCII digits is a key. Other separators, a trailing blank,
    // Arabic digits and a day that does not exist give no date instead of a near guess.
    for (const char* bad : {"2025-02-29", "2025-3-07", "2025/03/07", "20250307", "2025-03-07 ", "٢٠٢٥-03-07", ""})
        EXPECT_EQ(dayFromKey(QString::fromUtf8(bad)), std::nullopt) << bad;

    EXPECT_EQ(nextDay(D(2024, 12, 31)), D(2025, 1, 1));
    EXPECT_EQ(nextDay(D(2024, 2, 28)), D(2024, 2, 29));
    EXPECT_EQ(nextDay(D(2100, 2, 28)), D(2100, 3, 1));
    // The result is signed and counts from the first argument to the second, so going back from 1
    // March to 1 February gives -28.
    EXPECT_EQ(daysBetween(D(2025, 3, 1), D(2025, 2, 1)), -28);
    EXPECT_EQ(daysBetween(D(2024, 1, 1), D(2025, 1, 1)), 366);

    EXPECT_EQ(formatMinute(545), u"09:05"_s);
    EXPECT_EQ(formatMinute(0), u"00:00"_s);
    // Minute 1440 is the end of the day and stays 24:00; wrapped to 00:00 it would read as the
    // day's start.
    EXPECT_EQ(formatMinute(1440), u"24:00"_s);
    // Only the hour loses its leading zero: 545 is nine hours and five minutes, so 9:05.
    EXPECT_EQ(shortMinute(545), u"9:05"_s);
    EXPECT_EQ(shortMinute(1439), u"23:59"_s);
}

TEST(DayHelpers, DateOnlyIsTheLocalDay)
{
    // Built in local time so the test holds in any time zone. West of UTC the late case matters:
    // at five hours behind, 23:59 on the 7th is already 04:59 on the 8th in UTC, yet the 7th is
    // expected.
    const QDateTime localNoon(D(2025, 3, 7), QTime(12, 0), Qt::LocalTime);
    EXPECT_EQ(dateOnly(UtcInstant::fromDateTime(localNoon)), D(2025, 3, 7));
    const QDateTime localLate(D(2025, 3, 7), QTime(23, 59, 59, 999), Qt::LocalTime);
    EXPECT_EQ(dateOnly(UtcInstant::fromDateTime(localLate)), D(2025, 3, 7));
}

TEST(Labels, LinkLabelAndMatches)
{
    EXPECT_EQ(linkLabel(u"www.example.com/path/to?x=1"_s), u"example.com"_s);
    EXPECT_EQ(linkLabel(u"https://WWW.Example.org:8443/a"_s), u"example.org"_s);
    EXPECT_EQ(linkLabel(u"http://docs.example.net"_s), u"docs.example.net"_s);
    EXPECT_EQ(linkLabel(u"회의록 참고"_s), u"회의록 참고"_s);
    EXPECT_EQ(linkLabel(u"file:///tmp/a.txt"_s), u"file:///tmp/a.txt"_s);
    EXPECT_EQ(linkLabel(QString()), QString());
    // Non-Latin hosts as written, whatever their domain ending.
    EXPECT_EQ(linkLabel(u"회의실"_s), u"회의실"_s);
    EXPECT_EQ(linkLabel(u"https://www.회의실.example/안건"_s), u"회의실.example"_s);
    // A host in its ASCII xn-- form is shown in its own script, so both spellings of one host get
    // the same label.
    EXPECT_EQ(linkLabel(u"http://xn--3v4bl5fu7p.test"_s), u"회의실.test"_s);
    EXPECT_EQ(linkLabel(u"https://пример.испытание/"_s), u"пример.испытание"_s);

    const QString text = u"회의  자료 https://Example.org/a?b=\"c\" 참고"_s;
    const auto m = linkPattern().match(text);
    ASSERT_TRUE(m.hasMatch());
    // The quote ends the link, so the match stops after "b=" and the quoted part remains as text.
    // Letter case does not matter to the pattern, and captured() keeps it as typed.
    EXPECT_EQ(m.captured(), u"https://Example.org/a?b="_s);
    // Removing the link also joins runs of blanks into one, including the double blank that stood
    // before it.
    EXPECT_EQ(withoutMatch(text, m), u"회의 자료 \"c\" 참고"_s);
    const auto upper = linkPattern().match(u"see WWW.EXAMPLE.COM now"_s);
    ASSERT_TRUE(upper.hasMatch());
    EXPECT_EQ(upper.captured(), u"WWW.EXAMPLE.COM"_s);
    // A non-breaking space ends a link as any blank does.
    EXPECT_EQ(linkPattern().match(u"www.a.com\u00a0끝"_s).captured(), u"www.a.com"_s);
    // The wide blanks U+3000 count as blanks as well: runs of them shrink to one plain space, and
    // both ends are trimmed.
    const QString padded = u"  메모\u3000\u3000 www.a.com  끝 "_s;
    EXPECT_EQ(withoutMatch(padded, linkPattern().match(padded)), u"메모 끝"_s);
}

TEST(Labels, NearestColorIndex)
{
    // With a colour in the text, the nearest of the six palette entries is taken even if it is
    // already used. Without one, the lowest free index from 1 up is chosen and 0 comes last: {1,
    // 2} gives 3, and {1, 2, 3, 4, 5} gives 0. The six hex digits may stand inside other text and
    // need no #. A text without a colour, such as "blue", is treated like no text at all.
    struct Case
    {
        std::optional<QString> text;
        QSet<int> used;
        int index;
    } cases[] = {
        {u"#FF0000"_s, {}, 1},
        {u"ff0000"_s, {1}, 1}, // a colour wins over the used set
        {u"#3b82f6"_s, {}, 0},
        {u"#0000FF"_s, {}, 0},
        {u"#00FF00"_s, {}, 2},
        {u"#FFFF00"_s, {}, 3},
        {u"#9060F0"_s, {}, 4},
        {u"#808080"_s, {}, 5},
        {u"#000000"_s, {}, 5},
        {u"#6B7280FF"_s, {}, 5}, // #RRGGBBAA of linked calendars
        {u"rgb #10B981 x"_s, {}, 2},
        {std::nullopt, {1, 2}, 3},
        {std::nullopt, {1, 2, 3, 4, 5}, 0},
        {std::nullopt, {}, 1},
        {std::nullopt, {0, 1}, 2},
        {u"#12345"_s, {1}, 2}, // five digits are no colour
        {u"blue"_s, {}, 1},
        {u"#636FF6"_s, {}, 0}, // as far from base 0 as from base 4: the lower index wins
    };
    for (const auto& c : cases)
        EXPECT_EQ(nearestColorIndex(c.text, c.used), c.index) << c.text.value_or(u"(none)"_s).toStdString();
}

} // namespace
