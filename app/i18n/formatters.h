#pragma once

#include <QDate>
#include <QString>

// Dates, hours and weekday names written per interface language (the running appLang at the
// moment of the call); these texts never pass through the translation table.
namespace tivomer {

// 12-hour clock, e.g. "오후 3:05", "3:05 PM", "午後3:05", "下午3:05". hour 0..23, minute 0..59.
QString fmtTime(int hour, int minute);
// Hour label, e.g. "오후 3시", "3 PM", "午後3時", "下午3時".
QString fmtHour(int hour);
// Weekday names for 1 = Monday .. 7 = Sunday, taken modulo 7 (0 is Sunday, 8 is Monday).
QString weekdayShort(int weekday);
QString weekdayLong(int weekday);
// "3월 5일", "Mar 5", "3月5日"; with the weekday "3월 5일 (수)", "Wed, Mar 5", "3月5日(水)", "3月5日(週三)".
QString fmtMonthDay(QDate date, bool weekday = false);
// "2025년 3월 5일", "Mar 5, 2025", "2025年3月5日".
QString fmtYearMonthDay(QDate date);
// "2025년 3월", "Mar 2025", "2025年3月".
QString fmtYearMonth(int year, int month);
// "3월", "Mar", "3月"; month 1..12.
QString fmtMonth(int month);

} // namespace tivomer
