#include "app/i18n/formatters.h"

#include "app/i18n/app_lang.h"

namespace tivomer {

using namespace Qt::StringLiterals;

namespace {

int nonNegativeModulo(int value, int divisor)
{
    const int r = value % divisor;
    return r < 0 ? r + divisor : r;
}

int hour12(int hour)
{
    const int h = nonNegativeModulo(hour, 12);
    return h == 0 ? 12 : h;
}

QString num(int value)
{
    return QString::number(value);
}

// English month abbreviation; a month outside 1..12 is written as its number.
QString monthAbbreviation(int month)
{
    static constexpr const char* names[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    if (month < 1 || month > 12)
        return num(month);
    return QLatin1String(names[month - 1]);
}

} // namespace

QString fmtTime(int hour, int minute)
{
    const bool pm = hour >= 12;
    const QString clock = num(hour12(hour)) + u':' + QStringLiteral("%1").arg(minute, 2, 10, QLatin1Char('0'));
    switch (appLang()) {
    case AppLang::ko: return (pm ? QStringLiteral(u"오후 ") : QStringLiteral(u"오전 ")) + clock;
    case AppLang::en: return clock + (pm ? QStringLiteral(" PM") : QStringLiteral(" AM"));
    case AppLang::ja: return (pm ? QStringLiteral(u"午後") : QStringLiteral(u"午前")) + clock;
    case AppLang::zhTW:
    case AppLang::zhHK: return (pm ? QStringLiteral(u"下午") : QStringLiteral(u"上午")) + clock;
    }
    return clock;
}

QString fmtHour(int hour)
{
    const bool pm = hour >= 12;
    const QString h = num(hour12(hour));
    switch (appLang()) {
    case AppLang::ko: return (pm ? QStringLiteral(u"오후 ") : QStringLiteral(u"오전 ")) + h + u"시"_s;
    case AppLang::en: return h + (pm ? QStringLiteral(" PM") : QStringLiteral(" AM"));
    case AppLang::ja: return (pm ? QStringLiteral(u"午後") : QStringLiteral(u"午前")) + h + u"時"_s;
    case AppLang::zhTW:
    case AppLang::zhHK: return (pm ? QStringLiteral(u"下午") : QStringLiteral(u"上午")) + h + u"時"_s;
    }
    return h;
}

QString weekdayShort(int weekday)
{
    static constexpr const char16_t* ko[] = {u"월", u"화", u"수", u"목", u"금", u"토", u"일"};
    static constexpr const char16_t* en[] = {u"Mon", u"Tue", u"Wed", u"Thu", u"Fri", u"Sat", u"Sun"};
    static constexpr const char16_t* ja[] = {u"月", u"火", u"水", u"木", u"金", u"土", u"日"};
    static constexpr const char16_t* zh[] = {u"一", u"二", u"三", u"四", u"五", u"六", u"日"};
    const int i = nonNegativeModulo(weekday - 1, 7);
    switch (appLang()) {
    case AppLang::ko: return QString::fromUtf16(ko[i]);
    case AppLang::en: return QString::fromUtf16(en[i]);
    case AppLang::ja: return QString::fromUtf16(ja[i]);
    case AppLang::zhTW:
    case AppLang::zhHK: return QString::fromUtf16(zh[i]);
    }
    return QString::fromUtf16(ko[i]);
}

QString weekdayLong(int weekday)
{
    static constexpr const char* en[] = {"Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday"};
    switch (appLang()) {
    case AppLang::ko: return weekdayShort(weekday) + u"요일"_s;
    case AppLang::en: return QLatin1String(en[nonNegativeModulo(weekday - 1, 7)]);
    case AppLang::ja: return weekdayShort(weekday) + u"曜日"_s;
    case AppLang::zhTW:
    case AppLang::zhHK: return u"星期"_s + weekdayShort(weekday);
    }
    return weekdayShort(weekday);
}

QString fmtMonthDay(QDate date, bool weekday)
{
    const QString m = num(date.month());
    const QString d = num(date.day());
    const int w = date.dayOfWeek();
    switch (appLang()) {
    case AppLang::ko: {
        const QString text = m + u"월 "_s + d + u"일"_s;
        return weekday ? text + u" ("_s + weekdayShort(w) + u')' : text;
    }
    case AppLang::en: {
        const QString text = monthAbbreviation(date.month()) + u' ' + d;
        return weekday ? weekdayShort(w) + u", "_s + text : text;
    }
    case AppLang::ja: {
        const QString text = m + u"月"_s + d + u"日"_s;
        return weekday ? text + u'(' + weekdayShort(w) + u')' : text;
    }
    case AppLang::zhTW:
    case AppLang::zhHK: {
        const QString text = m + u"月"_s + d + u"日"_s;
        return weekday ? text + u"(週"_s + weekdayShort(w) + u')' : text;
    }
    }
    return m + u'/' + d;
}

QString fmtYearMonthDay(QDate date)
{
    const QString y = num(date.year());
    const QString m = num(date.month());
    const QString d = num(date.day());
    switch (appLang()) {
    case AppLang::ko: return y + u"년 "_s + m + u"월 "_s + d + u"일"_s;
    case AppLang::en: return monthAbbreviation(date.month()) + u' ' + d + u", "_s + y;
    case AppLang::ja:
    case AppLang::zhTW:
    case AppLang::zhHK: return y + u"年"_s + m + u"月"_s + d + u"日"_s;
    }
    return y + u'-' + m + u'-' + d;
}

QString fmtYearMonth(int year, int month)
{
    switch (appLang()) {
    case AppLang::ko: return num(year) + u"년 "_s + num(month) + u"월"_s;
    case AppLang::en: return monthAbbreviation(month) + u' ' + num(year);
    case AppLang::ja:
    case AppLang::zhTW:
    case AppLang::zhHK: return num(year) + u"年"_s + num(month) + u"月"_s;
    }
    return num(year) + u'-' + num(month);
}

QString fmtMonth(int month)
{
    switch (appLang()) {
    case AppLang::ko: return num(month) + u"월"_s;
    case AppLang::en: return monthAbbreviation(month);
    case AppLang::ja:
    case AppLang::zhTW:
    case AppLang::zhHK: return num(month) + u"月"_s;
    }
    return num(month);
}

} // namespace tivomer
