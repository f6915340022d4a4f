#include "app/models/lunar_calendar.h"

#include <QString>

#include <cmath>
#include <numbers>
#include <stdexcept>

namespace tivomer {

namespace {

constexpr double kKstOffsetDays = 0.375; // UTC+9
constexpr double kUnixEpochJd = 2440587.5;
constexpr long long kMsPerDay = 86400000;
constexpr qint64 kUnixEpochDayNumber = 2440588; // QDate's Julian day number of 1970-01-01

// Far from the present the series drift so far that their day loops stop
// converging (a hang), and year arithmetic overflows near INT_MAX.
constexpr int kYearLimit = 1000000;

double sinDeg(double degrees)
{
    return std::sin(degrees * std::numbers::pi / 180);
}

long long floorDiv(long long a, long long b)
{
    long long q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0)))
        --q;
    return q;
}

// Calendar dates with astronomical year numbering (year 0 = 1 BC), which QDate
// lacks; only years near the limit ever reach it.
QDate civilDate(int year, int month, int day)
{
    return QDate(year <= 0 ? year - 1 : year, month, day);
}

int civilYear(QDate date)
{
    const int year = date.year();
    return year < 0 ? year + 1 : year;
}

[[noreturn]] void throwNoSuchMonth(int year, int month, int day)
{
    throw std::invalid_argument(
        QStringLiteral("음력 %1.%2.%3").arg(year).arg(month).arg(day).toStdString());
}

struct Term {
    double coefficient;
    int ePower;
    int mPrime;
    int m;
    int f;
    int omega;
};

// Coefficient, power of E, then the multiples of M', M, F and Omega in the argument.
constexpr Term kNewMoonTerms[] = {
    {-0.4072, 0, 1, 0, 0, 0},    {+0.17241, 1, 0, 1, 0, 0},  {+0.01608, 0, 2, 0, 0, 0},
    {+0.01039, 0, 0, 0, 2, 0},   {+0.00739, 1, 1, -1, 0, 0}, {-0.00514, 1, 1, 1, 0, 0},
    {+0.00208, 2, 0, 2, 0, 0},   {-0.00111, 0, 1, 0, -2, 0}, {-0.00057, 0, 1, 0, 2, 0},
    {+0.00056, 1, 2, 1, 0, 0},   {-0.00042, 0, 3, 0, 0, 0},  {+0.00042, 1, 0, 1, 2, 0},
    {+0.00038, 1, 0, 1, -2, 0},  {-0.00024, 1, 2, -1, 0, 0}, {-0.00017, 0, 0, 0, 0, 1},
    {-0.00007, 0, 1, 2, 0, 0},   {+0.00004, 0, 2, 0, -2, 0}, {+0.00004, 0, 0, 3, 0, 0},
    {+0.00003, 0, 1, 1, -2, 0},  {+0.00003, 0, 2, 0, 2, 0},  {-0.00003, 0, 1, 1, 2, 0},
    {+0.00003, 0, 1, -1, 2, 0},  {-0.00002, 0, 1, -1, -2, 0}, {-0.00002, 0, 3, 1, 0, 0},
    {+0.00002, 0, 4, 0, 0, 0},
};

} // namespace

std::map<int, QList<LunarMonth>>& LunarCalendar::_cache()
{
    static std::map<int, QList<LunarMonth>> cache;
    return cache;
}

double LunarCalendar::_jdOfKstMidnight(QDate date)
{
    // Pure day arithmetic: the process's time zone never enters.
    const long long ms = (date.toJulianDay() - kUnixEpochDayNumber) * kMsPerDay;
    return static_cast<double>(ms) / kMsPerDay + kUnixEpochJd - kKstOffsetDays;
}

QDate LunarCalendar::_kstDateOf(double jd)
{
    const auto ms = static_cast<long long>(std::floor((jd + kKstOffsetDays - kUnixEpochJd) * kMsPerDay));
    return QDate::fromJulianDay(floorDiv(ms, kMsPerDay) + kUnixEpochDayNumber);
}

double LunarCalendar::_newMoon(long long k)
{
    const double kd = static_cast<double>(k);
    const double t = kd / 1236.85;
    const double t2 = t * t;
    const double jde = 2451550.09766 + 29.530588861 * kd + 0.00015437 * t2 - 0.00000015 * t2 * t;
    const double e = 1 - 0.002516 * t - 0.0000074 * t2;
    const double m = 2.5534 + 29.1053567 * kd - 0.0000014 * t2;
    const double mPrime = 201.5643 + 385.81693528 * kd + 0.0107582 * t2;
    const double f = 160.7108 + 390.67050284 * kd - 0.0016118 * t2;
    const double omega = 124.7746 - 1.56375588 * kd + 0.0020672 * t2;

    double correction = 0;
    for (const Term& term : kNewMoonTerms) {
        const double factor = term.ePower == 0 ? 1 : term.ePower == 1 ? e : e * e;
        const double argument = term.mPrime * mPrime + term.m * m + term.f * f + term.omega * omega;
        correction += term.coefficient * factor * sinDeg(argument);
    }
    return jde + correction - 69.0 / 86400;
}

double LunarCalendar::_sunLongitude(double jd)
{
    const double t = (jd - 2451545.0) / 36525;
    const double t2 = t * t;
    const double m = 357.52911 + 35999.05029 * t - 0.0001537 * t2;
    const double q = (1.914602 - 0.004817 * t - 0.000014 * t2) * sinDeg(m)
        + (0.019993 - 0.000101 * t) * sinDeg(2 * m) + 0.000289 * sinDeg(3 * m);
    const double l0 = 280.46646 + 36000.76983 * t + 0.0003032 * t2;
    const double omega = 125.04 - 1934.136 * t;
    const double lambda = l0 + q - 0.00569 - 0.00478 * sinDeg(omega);
    return std::fmod(std::fmod(lambda, 360) + 360, 360);
}

QDate LunarCalendar::_winterSolstice(int year)
{
    QDate day = civilDate(year, 12, 18);
    while (_sunLongitude(_jdOfKstMidnight(day.addDays(1))) < 270)
        day = day.addDays(1);
    return day;
}

LunarCalendar::NewMoon LunarCalendar::_newMoonOnOrBefore(QDate date)
{
    auto k = static_cast<long long>(
        std::floor((civilYear(date) + (date.month() - 1) / 12.0 - 2000) * 12.3685));
    while (_kstDateOf(_newMoon(k)) > date)
        --k;
    while (_kstDateOf(_newMoon(k + 1)) <= date)
        ++k;
    return {_kstDateOf(_newMoon(k)), k};
}

QList<LunarMonth> LunarCalendar::_monthsOfSui(int year)
{
    const NewMoon first = _newMoonOnOrBefore(_winterSolstice(year - 1));
    const QDate end = _newMoonOnOrBefore(_winterSolstice(year)).day;

    QList<QDate> starts{first.day};
    for (long long k = first.k + 1;; ++k) {
        const QDate start = _kstDateOf(_newMoon(k));
        if (start >= end)
            break;
        starts.append(start);
    }
    const qsizetype n = starts.size();
    starts.append(end);

    auto hasPrincipalTerm = [&starts](qsizetype i) {
        return std::floor(_sunLongitude(_jdOfKstMidnight(starts[i])) / 30)
            != std::floor(_sunLongitude(_jdOfKstMidnight(starts[i + 1])) / 30);
    };
    qsizetype leapIndex = -1;
    if (n == 13) {
        for (qsizetype i = 1; i <= 12; ++i) {
            if (!hasPrincipalTerm(i)) {
                leapIndex = i;
                break;
            }
        }
    }

    QList<LunarMonth> months;
    months.reserve(n);
    int lunarYear = year - 1;
    int month = 11;
    for (qsizetype i = 0; i < n; ++i) {
        const bool leap = i == leapIndex;
        if (i > 0 && !leap) {
            if (++month > 12) {
                month = 1;
                lunarYear = year;
            }
        }
        months.append({lunarYear, month, leap, starts[i]});
    }
    return months;
}

const QList<LunarMonth>& LunarCalendar::_span(int year)
{
    auto& cache = _cache();
    auto found = cache.find(year);
    if (found == cache.end())
        found = cache.emplace(year, _monthsOfSui(year)).first;
    return found->second;
}

QDate LunarCalendar::solarOf(int year, int month, int day)
{
    if (month < 1 || month > 12 || year < -kYearLimit || year > kYearLimit)
        throwNoSuchMonth(year, month, day);
    for (const int key : {year, year + 1}) {
        for (const LunarMonth& record : _span(key)) {
            if (record.year == year && record.month == month && !record.leap)
                return record.start.addDays(day - 1);
        }
    }
    throwNoSuchMonth(year, month, day);
}

} // namespace tivomer
