#include "app/export/calendar_printout.h"
#include "app/i18n/app_lang.h"
#include "app/i18n/formatters.h"
#include "app/models/holidays.h"
#include "tests/export/export_fixture.h"
#include "tests/support/qt_printers.h"

#include <QFile>
#include <QProcess>
#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace tivomer {
namespace {

// Runs a poppler tool on a file and gives what it printed.
QString poppler(const QString& tool, QStringList arguments)
{
    QProcess p;
    p.start(tool, arguments);
    EXPECT_TRUE(p.waitForFinished(120'000)) << tool.toStdString();
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    return QString::fromUtf8(p.readAllStandardOutput());
}

class PrintoutTest : public ExportFixture
{
protected:
    // The page as a PDF file, and its text as pdftotext reads it.
    QString printed(const QDate& first, int weeks, const QString& name = u"page.pdf"_s)
    {
        const Result<QByteArray> pdf = CalendarPrintout::buildPdf(*repo, first, weeks,
                                                                  CalendarPrintout::defaultLayout(), today);
        EXPECT_TRUE(pdf.ok()) << pdf.error().toStdString();
        const QString path = keep(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(pdf.valueOr({}));
        file.close();
        // The text layer names each glyph by the first code point the font maps to it: 月 comes
        // back as the Kangxi radical ⽉ and the en dash as a figure dash. Read with those folded.
        return poppler(u"pdftotext"_s, {u"-layout"_s, path, u"-"_s})
            .normalized(QString::NormalizationForm_KC)
            .replace(QChar(0x2012), QChar(0x2013));
    }

    // Pages stay in the build folder for a look (pdftoppm); the folder is the test's when it is gone.
    QString keep(const QString& name) const
    {
        const QString folder = QStringLiteral(TIVOMER_BINARY_DIR "/tests/export/pages");
        return QDir().mkpath(folder) ? folder + u'/' + name : dir.filePath(name);
    }

    QDate today{2026, 3, 10};
};

TEST(PrintoutTexts, LinesRangeJobAndFooter)
{
    const std::pair<int, int> lines[] = {{1, 20}, {2, 12}, {3, 8}, {4, 6}, {5, 4}, {6, 4}, {7, 3}, {8, 3}};
    for (const auto& [weeks, max] : lines)
        EXPECT_EQ(CalendarPrintout::maxLines(weeks), max) << weeks;

    ScopedAppLangForTesting korean{AppLang::ko};
    EXPECT_EQ(CalendarPrintout::rangeText({2026, 3, 1}, {2026, 4, 11}), u"2026년 3월 1일 – 4월 11일"_s);
    EXPECT_EQ(CalendarPrintout::rangeText({2026, 12, 27}, {2027, 1, 23}), u"2026년 12월 27일 – 2027년 1월 23일"_s);
    EXPECT_EQ(CalendarPrintout::jobName({2026, 3, 1}), u"티보메르 2026-3-1"_s);
    EXPECT_EQ(CalendarPrintout::footerText({2026, 3, 1}), u"2026.3.1 인쇄"_s);
    EXPECT_EQ(CalendarPrintout::weekdayLabels().join(u' '), u"일 월 화 수 목 금 토"_s);
    ScopedAppLangForTesting chinese{AppLang::zhHK};
    EXPECT_EQ(CalendarPrintout::weekdayLabels().join(u' '), u"日 一 二 三 四 五 六"_s);
}

TEST_F(PrintoutTest, SixWeeksFromSundayMarchFirst)
{
    ScopedAppLangForTesting korean{AppLang::ko};
    for (int i = 1; i <= 5; ++i)
        add(u"회의 %1"_s.arg(i), {2026, 3, 11}, {.startMinute = 540 + i});
    add(u"마감"_s, {2026, 3, 11}, {.startMinute = 600, .flags = flagDone});
    add(u"긴 여행"_s, {2026, 3, 24}, {.endDay = QDate(2026, 3, 26), .flags = flagBold});
    repo->setDayColor({2026, 3, 17}, 2);

    const QString text = printed({2026, 3, 1}, 6, u"six-weeks.pdf"_s);
    EXPECT_TRUE(text.contains(u"2026년 3월 1일 – 4월 11일"_s)) << text.toStdString();
    EXPECT_TRUE(text.contains(u"티보메르"_s));
    EXPECT_TRUE(text.contains(u"2026.3.10 인쇄"_s));
    for (const QString& label : {u"3월 1일"_s, u"4월 1일"_s, u"11"_s, u"31"_s})
        EXPECT_TRUE(text.contains(label)) << label.toStdString();
    EXPECT_TRUE(text.contains(*holidayName({2026, 3, 1})));
    // Six weeks: four lines a cell, then the count of the rest.
    EXPECT_TRUE(text.contains(u"회의 4"_s));
    EXPECT_FALSE(text.contains(u"회의 5"_s));
    EXPECT_TRUE(text.contains(u"+2"_s));
    EXPECT_EQ(text.count(u"긴 여행"_s), 3);
}

TEST_F(PrintoutTest, OverflowAndEveryLanguageEmbedsItsGlyphs)
{
    for (int i = 1; i <= 7; ++i)
        add(u"일정%1"_s.arg(i), {2026, 3, 12});
    const std::pair<AppLang, QString> languages[] = {
        {AppLang::ko, u"일"_s}, {AppLang::ja, u"火"_s}, {AppLang::zhTW, u"三"_s}, {AppLang::en, u"Wed"_s}};
    for (const auto& [lang, weekday] : languages) {
        ScopedAppLangForTesting scoped{lang};
        const QString name = lang.tag() + u".pdf"_s;
        const QString text = printed({2026, 3, 1}, 4, name);
        EXPECT_TRUE(text.contains(weekday)) << lang.tag().toStdString() << text.toStdString();
        EXPECT_TRUE(text.contains(u"일정6"_s));
        EXPECT_FALSE(text.contains(u"일정7"_s));
        EXPECT_TRUE(text.contains(u"+1"_s));
        // Every font in the file is embedded.
        const QStringList fonts = poppler(u"pdffonts"_s, {keep(name)}).split(u'\n', Qt::SkipEmptyParts).mid(2);
        EXPECT_FALSE(fonts.isEmpty());
        for (const QString& row : fonts)
            EXPECT_TRUE(row.contains(u" yes "_s)) << row.toStdString();
    }
}

} // namespace
} // namespace tivomer
