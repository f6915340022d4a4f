/*
 * Checks the calendar export from both ends: the text, tint and cell-length helpers are called
 * directly, while whole workbooks are written to disk and read back by a Python script. In
 * WorkbookTest a test adds entries, exported writes and rereads the file, then sheet and cell pick
 * out one JSON object to compare. The language is pinned to Korean and the export day to 15 June
 * 2026, so sheet names and grid positions are fixed.
 */
#include "app/export/calendar_workbook.h"
#include "app/export/export_texts.h"
#include "app/i18n/app_lang.h"
#include "app/i18n/entry_labels.h"
#include "app/i18n/formatters.h"
#include "app/models/holidays.h"
#include "tests/export/export_fixture.h"
#include "tests/support/qt_printers.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <gtest/gtest.h>

#include <cmath>

using namespace Qt::StringLiterals;

namespace tivomer {
namespace {

// The workbook as openpyxl reads it back.
QJsonObject readBack(const QString& path)
{
    QProcess reader;
    reader.start(u"/usr/bin/python3"_s, {QStringLiteral(READ_WORKBOOK), path});
    EXPECT_TRUE(reader.waitForFinished(120'000));
    EXPECT_EQ(reader.exitCode(), 0) << reader.readAllStandardError().toStdString();
    // If the script prints no valid JSON this gives an empty object; the expectations above report
    // a timeout or a bad exit code.
    return QJsonDocument::fromJson(reader.readAllStandardOutput()).object();
}

class WorkbookTest : public ExportFixture
{
protected:
    QJsonObject exported()
    {
        const QString path = dir.filePath(u"out.xlsx"_s);
        const Result<void> written = CalendarWorkbook::exportTo(*repo, path, today);
        EXPECT_TRUE(written.ok()) << written.error().toStdString();
        return readBack(path);
    }

    static QJsonObject sheet(const QJsonObject& book, const QString& name)
    {
        for (const QJsonValue& s : book[u"sheets"].toArray())
            if (s[u"name"].toString() == name)
                return s.toObject();
        // Not fatal, because a function that returns a value cannot use a fatal assertion; the
        // caller goes on with an empty object.
        ADD_FAILURE() << "no sheet " << name.toStdString();
        return {};
    }

    // An absent cell gives an empty object, which reads as an empty string, zero, false or null in
    // the checks.
    static QJsonObject cell(const QJsonObject& sheet, const QString& ref) { return sheet[u"cells"][ref].toObject(); }

    ScopedAppLangForTesting korean{AppLang::ko};
    QDate today{2026, 6, 15};
};

TEST(ExportTexts, TintsColourTextAndEntryLines)
{
    // The expected tints agree with 18 percent of the colour over white, channel by channel: 0x3B
    // is 59, and 255 - 0.18 * (255 - 59) is 219.7, rounded to 220 or 0xDC. Alpha stays FF.
    const std::pair<quint32, quint32> tints[] = {{0xFF3B82F6, 0xFFDCE9FD}, {0xFFEF4444, 0xFFFCDDDD},
                                                 {0xFF10B981, 0xFFD4F2E8}, {0xFFF59E0B, 0xFFFDEED3},
                                                 {0xFF8B5CF6, 0xFFEAE2FD}, {0xFF6B7280, 0xFFE4E6E8}};
    for (const auto& [colour, tint] : tints)
        EXPECT_EQ(exportColorText(exportTint(colour)), exportColorText(tint));
    EXPECT_EQ(exportColorText(0x00000A0B), u"00000A0B"_s);
    // Indexes outside the palette wrap round rather than fail. In the order of the tints above, 7
    // lands on 1, the red, and -1 on 5, the grey.
    EXPECT_EQ(exportPaletteColor(-1), 0xFF6B7280u);
    EXPECT_EQ(exportPaletteColor(7), 0xFFEF4444u);

    ScopedAppLangForTesting korean{AppLang::ko};
    // The entry has to fall on the real current day, since the label depends on the distance to it
    // and reads D-day when that is zero.
    const QDate today = QDate::currentDate();
    const Entry meeting({.day = today, .title = u"Meeting"_s, .startMinute = 9 * 60 + 30,
                         .flags = flagChecklist | flagDone | flagDday});
    EXPECT_EQ(exportEntryText(meeting, true), u"• ☑ 09:30 Meeting [D-day]"_s);
    EXPECT_EQ(exportEntryText(meeting), u"▣ 09:30 Meeting D-day"_s);
    // Without a title the memo stands in for it. The long form adds the span and the link, both of
    // which the short form leaves out.
    const Entry trip({.day = {2026, 3, 4}, .memo = u"메모만"_s, .endDay = QDate(2026, 3, 6),
                      .flags = flagChecklist, .link = u"https://x.test/a"_s});
    EXPECT_EQ(exportEntryText(trip, true), u"• ☐ 메모만 (3/4~3/6) https://x.test/a"_s);
    EXPECT_EQ(exportEntryText(trip), u"□ 메모만"_s);
}

TEST(ExportTexts, CellLimitCutsWithAMark)
{
    EXPECT_EQ(CalendarWorkbook::fitCell(u"짧은 글"_s), u"짧은 글"_s);
    const QString exact(CalendarWorkbook::kCellLimit, u'a');
    EXPECT_EQ(CalendarWorkbook::fitCell(exact), exact);
    const QString cut = CalendarWorkbook::fitCell(exact + u'b');
    EXPECT_EQ(cut.size(), CalendarWorkbook::kCellLimit);
    EXPECT_TRUE(cut.endsWith(CalendarWorkbook::kCutMark));
    // A character outside the basic plane is never split in two.
    QString wide(CalendarWorkbook::kCellLimit - 2, u'a');
    // Each emoji is two UTF-16 units, so the text is two units over. Cutting to the limit less one
    // for the mark would keep half of the first emoji; the cut has to step back one more, which is
    // why the size is checked as at most the limit.
    wide += u"😀😀"_s;
    const QString cutWide = CalendarWorkbook::fitCell(wide);
    EXPECT_FALSE(cutWide.at(cutWide.size() - 2).isHighSurrogate());
    EXPECT_LE(cutWide.size(), CalendarWorkbook::kCellLimit);

    EXPECT_EQ(CalendarWorkbook::withExtension(u"/tmp/a.XLSX"_s), u"/tmp/a.XLSX"_s);
    EXPECT_EQ(CalendarWorkbook::withExtension(u"/tmp/a"_s), u"/tmp/a.xlsx"_s);
    ScopedAppLangForTesting korean{AppLang::ko};
    EXPECT_EQ(CalendarWorkbook::defaultFileName({2026, 6, 15}), u"티보메르 2026.xlsx"_s);
}

TEST_F(WorkbookTest, TwelveSheetsShapedLikeTheMonthView)
{
    const QJsonObject book = exported();
    const QJsonArray sheets = book[u"sheets"].toArray();
    ASSERT_EQ(sheets.size(), 12);
    EXPECT_EQ(book[u"active"].toInt(), 0);
    for (int m = 1; m <= 12; ++m)
        EXPECT_EQ(sheets[m - 1][u"name"].toString(), fmtYearMonth(2026, m));

    const QJsonObject march = sheet(book, u"2026년 3월"_s);
    EXPECT_EQ(march[u"merged"].toArray(), QJsonArray{u"A1:G1"_s});
    // One span over A to G; the stored width adds the cell padding to the 24 characters shown.
    const QJsonArray widths = march[u"widths"].toArray();
    ASSERT_EQ(widths.size(), 1);
    EXPECT_EQ(widths[0][0].toInt(), 1);
    EXPECT_EQ(widths[0][1].toInt(), 7);
    EXPECT_EQ(std::floor(widths[0][2].toDouble()), 24);
    const QJsonObject heights = march[u"heights"].toObject();
    // Row 1 is the title and row 2 the weekdays; after them each week takes two rows, a low one
    // for dates and a tall one for entries.
    EXPECT_EQ(heights[u"1"].toDouble(), 34);
    EXPECT_EQ(heights[u"2"].toDouble(), 22);
    EXPECT_EQ(heights[u"3"].toDouble(), 20);
    EXPECT_EQ(heights[u"4"].toDouble(), 96);

    const QJsonObject title = cell(march, u"A1"_s);
    EXPECT_EQ(title[u"value"].toString(), u"2026년 3월"_s);
    EXPECT_TRUE(title[u"bold"].toBool());
    EXPECT_EQ(title[u"size"].toDouble(), 18);
    EXPECT_EQ(title[u"font"].toString(), u"Pretendard"_s);
    EXPECT_EQ(title[u"colour"].toString(), u"FF1E2630"_s);
    EXPECT_EQ(title[u"v"].toString(), u"center"_s);

    const std::tuple<QString, QString, QString> labels[] = {
        {u"A2"_s, u"일"_s, u"FFD64545"_s}, {u"B2"_s, u"월"_s, u"FF1E2630"_s}, {u"G2"_s, u"토"_s, u"FF3D6FD6"_s}};
    for (const auto& [ref, text, colour] : labels) {
        const QJsonObject c = cell(march, ref);
        EXPECT_EQ(c[u"value"].toString(), text) << ref.toStdString();
        EXPECT_EQ(c[u"colour"].toString(), colour) << ref.toStdString();
        EXPECT_EQ(c[u"fill"].toString(), u"FFEEF1F4"_s);
        EXPECT_EQ(c[u"h"].toString(), u"center"_s);
        const QJsonArray thin{u"thin"_s, u"FFC9CFD6"_s};
        EXPECT_EQ(c[u"borders"].toArray(), (QJsonArray{thin, thin, thin, thin}));
    }

    // March 2026 begins on a Sunday: the grid starts on the 1st, a holiday, as text in red.
    const QJsonObject first = cell(march, u"A3"_s);
    EXPECT_EQ(first[u"value"].toString(), u"1  "_s + *holidayName({2026, 3, 1}));
    EXPECT_EQ(first[u"colour"].toString(), u"FFD64545"_s);
    const QJsonObject tuesday = cell(march, u"C3"_s);
    // An ordinary day is stored as a number. toInt gives 0 for a string, so 3 here also proves the
    // cell type, unlike the holiday above, whose name makes it text.
    EXPECT_EQ(tuesday[u"value"].toInt(), 3);
    EXPECT_TRUE(tuesday[u"bold"].toBool());
    EXPECT_EQ(tuesday[u"colour"].toString(), u"FF1E2630"_s);
    EXPECT_EQ(cell(march, u"G3"_s)[u"colour"].toString(), u"FF3D6FD6"_s);
    const QJsonArray thin{u"thin"_s, u"FFC9CFD6"_s};
    EXPECT_EQ(tuesday[u"borders"].toArray(), (QJsonArray{thin, thin, thin, QJsonValue()}));
    const QJsonObject entries = cell(march, u"C4"_s);
    EXPECT_EQ(entries[u"value"].toString(), QString());
    EXPECT_EQ(entries[u"size"].toDouble(), 10);
    EXPECT_EQ(entries[u"v"].toString(), u"top"_s);
    EXPECT_TRUE(entries[u"wrap"].toBool());
    EXPECT_EQ(entries[u"borders"].toArray(), (QJsonArray{thin, thin, QJsonValue(), thin}));

    // February of 2026 starts on a Sunday: four weeks; August starts on a Saturday: six.
    EXPECT_EQ(sheet(book, u"2026년 2월"_s)[u"maxRow"].toInt(), 2 + 2 * 4);
    EXPECT_EQ(sheet(book, u"2026년 8월"_s)[u"maxRow"].toInt(), 2 + 2 * 6);

    // 3 October, a Saturday holiday, closes September's grid: month/day in grey, not bold.
    const QJsonObject seen = cell(sheet(book, u"2026년 9월"_s), u"G11"_s);
    EXPECT_EQ(seen[u"value"].toString(), u"10/3"_s);
    EXPECT_EQ(seen[u"colour"].toString(), u"FF8A93A0"_s);
    EXPECT_FALSE(seen[u"bold"].toBool());
    EXPECT_EQ(cell(sheet(book, u"2026년 10월"_s), u"G3"_s)[u"value"].toString(),
              u"3  "_s + *holidayName({2026, 10, 3}));
    EXPECT_EQ(cell(sheet(book, u"2026년 10월"_s), u"G3"_s)[u"colour"].toString(), u"FFD64545"_s);
}

TEST_F(WorkbookTest, EntriesSpansRepeatsAndDayColours)
{
    add(u"워크숍"_s, {2026, 3, 4}, {.endDay = QDate(2026, 3, 6)});
    add(u"회의"_s, {2026, 3, 5}, {.startMinute = 9 * 60 + 30, .flags = flagDday});
    // Weekly on Tuesdays from the 10th, on through next year: 24 sheets.
    add(u"수업"_s, {2026, 3, 10}, {.repeat = Repeat::weekly});
    repo->setDayColor({2026, 3, 10}, 2);
    repo->setDayColor({2026, 2, 24}, 1); // before the 1st: seen in no grid of March

    const QJsonObject book = exported();
    const QJsonArray sheets = book[u"sheets"].toArray();
    ASSERT_EQ(sheets.size(), 24);
    EXPECT_EQ(sheets[23][u"name"].toString(), u"2027년 12월"_s);

    const QJsonObject march = sheet(book, u"2026년 3월"_s);
    // Wednesday 4th to Friday 6th, in the first week's entries row.
    EXPECT_EQ(cell(march, u"D4"_s)[u"value"].toString(), u"• 워크숍 (3/4~3/6)"_s);
    // A day's entries are joined by line breaks, here the all-day span before the timed one. The
    // label is computed because it changes with the current date.
    EXPECT_EQ(cell(march, u"E4"_s)[u"value"].toString(),
              u"• 워크숍 (3/4~3/6)\n• 09:30 회의 ["_s + ddayLabel({2026, 3, 5}) + u']');
    EXPECT_EQ(cell(march, u"F4"_s)[u"value"].toString(), u"• 워크숍 (3/4~3/6)"_s);
    EXPECT_EQ(cell(march, u"G4"_s)[u"value"].toString(), QString());
    for (const QString& ref : {u"C6"_s, u"C8"_s, u"C10"_s, u"C12"_s})
        EXPECT_EQ(cell(march, ref)[u"value"].toString(), u"• 수업"_s) << ref.toStdString();
    EXPECT_EQ(cell(march, u"C4"_s)[u"value"].toString(), QString()); // before the series
    // Tuesday the 10th has day colour 2: date and entries cells tinted.
    EXPECT_EQ(cell(march, u"C5"_s)[u"fill"].toString(), u"FFD4F2E8"_s);
    EXPECT_EQ(cell(march, u"C6"_s)[u"fill"].toString(), u"FFD4F2E8"_s);
    EXPECT_TRUE(cell(march, u"D5"_s)[u"fill"].isNull());
    // Entries of the neighbouring months stay out of this sheet's cells.
    const QJsonObject april = sheet(book, u"2026년 4월"_s);
    // The series does fall on this day, so the blank shows it was left out for its month and not
    // for lack of an entry.
    EXPECT_EQ(cell(april, u"C4"_s)[u"value"].toString(), QString()); // 31 March, a Tuesday
    EXPECT_EQ(cell(april, u"C6"_s)[u"value"].toString(), u"• 수업"_s);
    EXPECT_EQ(cell(sheet(book, u"2027년 12월"_s), u"C4"_s)[u"value"].toString(), QString()); // 30 Nov
}

TEST_F(WorkbookTest, EndMonthFollowsNextYearsLastEndAndLongCellsAreCut)
{
    add(u"긴 여행"_s, {2027, 4, 28}, {.endDay = QDate(2027, 5, 2)});
    add(QString(40'000, u'가'), {2026, 6, 1});
    const QJsonObject book = exported();
    const QJsonArray sheets = book[u"sheets"].toArray();
    // Twelve months plus January to May: the sheets run to the month in which the trip ends, not
    // to April, where it starts.
    ASSERT_EQ(sheets.size(), 17);
    EXPECT_EQ(sheets[16][u"name"].toString(), u"2027년 5월"_s);
    const QString text = cell(sheet(book, u"2026년 6월"_s), u"B4"_s)[u"value"].toString();
    EXPECT_EQ(text.size(), CalendarWorkbook::kCellLimit);
    EXPECT_TRUE(text.startsWith(u"• 가가"_s));
    EXPECT_TRUE(text.endsWith(CalendarWorkbook::kCutMark));
}

TEST_F(WorkbookTest, AFolderThatCannotBeWrittenFails)
{
    // The missing folder is not created; the failure has to come back as a Result with a text.
    const Result<void> written = CalendarWorkbook::exportTo(*repo, dir.filePath(u"missing/out.xlsx"_s), today);
    EXPECT_FALSE(written.ok());
    EXPECT_FALSE(written.error().isEmpty());
}

} // namespace
} // namespace tivomer
