#include "app/i18n/app_lang.h"
#include "app/i18n/formatters.h"
#include "app/i18n/tr.h"
#include "i18n_test_support.h"

#include <functional>
#include <gtest/gtest.h>

namespace tivomer {

using namespace Qt::StringLiterals;

namespace {

struct FormatCase
{
    const char* call;
    std::function<QString()> format;
    std::array<QString, 5> expected; // ko, en, ja, zhTW, zhHK
};

TEST(Formatters, EveryFormatterInEveryLanguage)
{
    const QDate mar5(2025, 3, 5); // a Wednesday
    const FormatCase cases[] = {
        {"fmtTime(15, 5)", [] { return fmtTime(15, 5); }, {u"오후 3:05"_s, u"3:05 PM"_s, u"午後3:05"_s, u"下午3:05"_s, u"下午3:05"_s}},
        {"fmtTime(0, 5)", [] { return fmtTime(0, 5); }, {u"오전 12:05"_s, u"12:05 AM"_s, u"午前12:05"_s, u"上午12:05"_s, u"上午12:05"_s}},
        {"fmtTime(0, 0)", [] { return fmtTime(0, 0); }, {u"오전 12:00"_s, u"12:00 AM"_s, u"午前12:00"_s, u"上午12:00"_s, u"上午12:00"_s}},
        {"fmtTime(11, 59)", [] { return fmtTime(11, 59); }, {u"오전 11:59"_s, u"11:59 AM"_s, u"午前11:59"_s, u"上午11:59"_s, u"上午11:59"_s}},
        {"fmtTime(12, 0)", [] { return fmtTime(12, 0); }, {u"오후 12:00"_s, u"12:00 PM"_s, u"午後12:00"_s, u"下午12:00"_s, u"下午12:00"_s}},
        {"fmtTime(13, 30)", [] { return fmtTime(13, 30); }, {u"오후 1:30"_s, u"1:30 PM"_s, u"午後1:30"_s, u"下午1:30"_s, u"下午1:30"_s}},
        {"fmtTime(23, 9)", [] { return fmtTime(23, 9); }, {u"오후 11:09"_s, u"11:09 PM"_s, u"午後11:09"_s, u"下午11:09"_s, u"下午11:09"_s}},
        {"fmtHour(0)", [] { return fmtHour(0); }, {u"오전 12시"_s, u"12 AM"_s, u"午前12時"_s, u"上午12時"_s, u"上午12時"_s}},
        {"fmtHour(9)", [] { return fmtHour(9); }, {u"오전 9시"_s, u"9 AM"_s, u"午前9時"_s, u"上午9時"_s, u"上午9時"_s}},
        {"fmtHour(11)", [] { return fmtHour(11); }, {u"오전 11시"_s, u"11 AM"_s, u"午前11時"_s, u"上午11時"_s, u"上午11時"_s}},
        {"fmtHour(12)", [] { return fmtHour(12); }, {u"오후 12시"_s, u"12 PM"_s, u"午後12時"_s, u"下午12時"_s, u"下午12時"_s}},
        {"fmtHour(13)", [] { return fmtHour(13); }, {u"오후 1시"_s, u"1 PM"_s, u"午後1時"_s, u"下午1時"_s, u"下午1時"_s}},
        {"fmtHour(15)", [] { return fmtHour(15); }, {u"오후 3시"_s, u"3 PM"_s, u"午後3時"_s, u"下午3時"_s, u"下午3時"_s}},
        {"fmtHour(23)", [] { return fmtHour(23); }, {u"오후 11시"_s, u"11 PM"_s, u"午後11時"_s, u"下午11時"_s, u"下午11時"_s}},
        {"weekdayShort(1)", [] { return weekdayShort(1); }, {u"월"_s, u"Mon"_s, u"月"_s, u"一"_s, u"一"_s}},
        {"weekdayShort(2)", [] { return weekdayShort(2); }, {u"화"_s, u"Tue"_s, u"火"_s, u"二"_s, u"二"_s}},
        {"weekdayShort(3)", [] { return weekdayShort(3); }, {u"수"_s, u"Wed"_s, u"水"_s, u"三"_s, u"三"_s}},
        {"weekdayShort(4)", [] { return weekdayShort(4); }, {u"목"_s, u"Thu"_s, u"木"_s, u"四"_s, u"四"_s}},
        {"weekdayShort(5)", [] { return weekdayShort(5); }, {u"금"_s, u"Fri"_s, u"金"_s, u"五"_s, u"五"_s}},
        {"weekdayShort(6)", [] { return weekdayShort(6); }, {u"토"_s, u"Sat"_s, u"土"_s, u"六"_s, u"六"_s}},
        {"weekdayShort(7)", [] { return weekdayShort(7); }, {u"일"_s, u"Sun"_s, u"日"_s, u"日"_s, u"日"_s}},
        {"weekdayShort(0)", [] { return weekdayShort(0); }, {u"일"_s, u"Sun"_s, u"日"_s, u"日"_s, u"日"_s}},
        {"weekdayShort(8)", [] { return weekdayShort(8); }, {u"월"_s, u"Mon"_s, u"月"_s, u"一"_s, u"一"_s}},
        {"weekdayShort(-1)", [] { return weekdayShort(-1); }, {u"토"_s, u"Sat"_s, u"土"_s, u"六"_s, u"六"_s}},
        {"weekdayShort(-6)", [] { return weekdayShort(-6); }, {u"월"_s, u"Mon"_s, u"月"_s, u"一"_s, u"一"_s}},
        {"weekdayShort(14)", [] { return weekdayShort(14); }, {u"일"_s, u"Sun"_s, u"日"_s, u"日"_s, u"日"_s}},
        {"weekdayLong(1)", [] { return weekdayLong(1); }, {u"월요일"_s, u"Monday"_s, u"月曜日"_s, u"星期一"_s, u"星期一"_s}},
        {"weekdayLong(3)", [] { return weekdayLong(3); }, {u"수요일"_s, u"Wednesday"_s, u"水曜日"_s, u"星期三"_s, u"星期三"_s}},
        {"weekdayLong(6)", [] { return weekdayLong(6); }, {u"토요일"_s, u"Saturday"_s, u"土曜日"_s, u"星期六"_s, u"星期六"_s}},
        {"weekdayLong(7)", [] { return weekdayLong(7); }, {u"일요일"_s, u"Sunday"_s, u"日曜日"_s, u"星期日"_s, u"星期日"_s}},
        {"weekdayLong(0)", [] { return weekdayLong(0); }, {u"일요일"_s, u"Sunday"_s, u"日曜日"_s, u"星期日"_s, u"星期日"_s}},
        {"weekdayLong(9)", [] { return weekdayLong(9); }, {u"화요일"_s, u"Tuesday"_s, u"火曜日"_s, u"星期二"_s, u"星期二"_s}},
        {"fmtMonthDay(2025-03-05)", [=] { return fmtMonthDay(mar5); }, {u"3월 5일"_s, u"Mar 5"_s, u"3月5日"_s, u"3月5日"_s, u"3月5日"_s}},
        {"fmtMonthDay(2025-03-05, weekday)", [=] { return fmtMonthDay(mar5, true); },
         {u"3월 5일 (수)"_s, u"Wed, Mar 5"_s, u"3月5日(水)"_s, u"3月5日(週三)"_s, u"3月5日(週三)"_s}},
        {"fmtMonthDay(2025-12-28, weekday)", [] { return fmtMonthDay(QDate(2025, 12, 28), true); },
         {u"12월 28일 (일)"_s, u"Sun, Dec 28"_s, u"12月28日(日)"_s, u"12月28日(週日)"_s, u"12月28日(週日)"_s}},
        {"fmtYearMonthDay(2025-03-05)", [=] { return fmtYearMonthDay(mar5); },
         {u"2025년 3월 5일"_s, u"Mar 5, 2025"_s, u"2025年3月5日"_s, u"2025年3月5日"_s, u"2025年3月5日"_s}},
        {"fmtYearMonthDay(1999-11-30)", [] { return fmtYearMonthDay(QDate(1999, 11, 30)); },
         {u"1999년 11월 30일"_s, u"Nov 30, 1999"_s, u"1999年11月30日"_s, u"1999年11月30日"_s, u"1999年11月30日"_s}},
        {"fmtYearMonth(2025, 3)", [] { return fmtYearMonth(2025, 3); },
         {u"2025년 3월"_s, u"Mar 2025"_s, u"2025年3月"_s, u"2025年3月"_s, u"2025年3月"_s}},
        {"fmtYearMonth(2026, 12)", [] { return fmtYearMonth(2026, 12); },
         {u"2026년 12월"_s, u"Dec 2026"_s, u"2026年12月"_s, u"2026年12月"_s, u"2026年12月"_s}},
        {"fmtMonth(1)", [] { return fmtMonth(1); }, {u"1월"_s, u"Jan"_s, u"1月"_s, u"1月"_s, u"1月"_s}},
        {"fmtMonth(3)", [] { return fmtMonth(3); }, {u"3월"_s, u"Mar"_s, u"3月"_s, u"3月"_s, u"3月"_s}},
        {"fmtMonth(12)", [] { return fmtMonth(12); }, {u"12월"_s, u"Dec"_s, u"12月"_s, u"12月"_s, u"12月"_s}},
    };
    for (const FormatCase& c : cases) {
        for (const AppLang lang : AppLang::all()) {
            const ScopedAppLangForTesting scoped(lang);
            EXPECT_EQ(c.format(), c.expected[lang.index()]) << c.call << " in " << lang.tag().toStdString();
        }
    }
}

TEST(Formatters, EnglishMonthNamesInOrder)
{
    const ScopedAppLangForTesting scoped(AppLang::en);
    const QStringList names{u"Jan"_s, u"Feb"_s, u"Mar"_s, u"Apr"_s, u"May"_s, u"Jun"_s,
                            u"Jul"_s, u"Aug"_s, u"Sep"_s, u"Oct"_s, u"Nov"_s, u"Dec"_s};
    for (int month = 1; month <= 12; ++month) {
        EXPECT_EQ(fmtMonth(month), names[month - 1]);
        EXPECT_EQ(fmtYearMonthDay(QDate(2024, month, 9)), names[month - 1] + u" 9, 2024"_s);
    }
}

TEST(Formatters, FormattedTextsNeverPassThroughTheTable)
{
    // "오늘" is a key of the table; a formatter never writes it, and tr never rewrites a formatted text.
    const ScopedAppLangForTesting scoped(AppLang::en);
    const QString text = fmtMonthDay(QDate(2025, 3, 5), true);
    EXPECT_EQ(tr(text), text);
}

} // namespace
} // namespace tivomer
