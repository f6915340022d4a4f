#pragma once

#include <QDate>
#include <QList>

#include <map>

namespace tivomer {

// One month of the Korean lunisolar calendar.
struct LunarMonth {
    int year = 0;
    int month = 0; // 1..12
    bool leap = false;
    QDate start; // Gregorian day the month begins on

    friend bool operator==(const LunarMonth&, const LunarMonth&) = default;
};

// Korean lunar dates computed from astronomy in Korean Standard Time (UTC+9),
// without a table of years. UI thread only: the cache is not locked.
class LunarCalendar final {
public:
    LunarCalendar() = delete;

    // The Gregorian date of a day of an ordinary (non-leap) lunar month. A day
    // past the month's end runs on into the following days. Throws
    // std::invalid_argument ("음력 Y.M.D", UTF-8) when no such month exists.
    static QDate solarOf(int year, int month, int day);

private:
    friend struct LunarCalendarProbe; // tests reach the astronomy through it

    struct NewMoon {
        QDate day;
        long long k = 0;
    };

    static double _jdOfKstMidnight(QDate date);
    static QDate _kstDateOf(double jd);
    static double _newMoon(long long k);
    static double _sunLongitude(double jd);
    static QDate _winterSolstice(int year);
    static NewMoon _newMoonOnOrBefore(QDate date);
    static QList<LunarMonth> _monthsOfSui(int year);
    static const QList<LunarMonth>& _span(int year);

    // Span Y: from the month holding the winter solstice of Y-1 to the one
    // before the month holding the solstice of Y. Filled on need, never emptied.
    static std::map<int, QList<LunarMonth>>& _cache();
};

} // namespace tivomer
