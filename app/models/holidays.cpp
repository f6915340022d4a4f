#include "app/models/holidays.h"

#include "app/models/lunar_calendar.h"

#include <QList>

#include <stdexcept>

namespace tivomer {

namespace {

enum Name : std::uint8_t {
    None,
    NewYear,
    Independence,
    Children,
    Memorial,
    Liberation,
    Foundation,
    Hangul,
    Christmas,
    Seollal,
    Chuseok,
    Buddha,
    Substitute,
    Presidential,
    Local,
    Assembly,
    NameCount,
};

const QString& nameText(Name name)
{
    static const std::array<QString, NameCount> texts = {
        QString(),
        QStringLiteral("신정"),
        QStringLiteral("삼일절"),
        QStringLiteral("어린이날"),
        QStringLiteral("현충일"),
        QStringLiteral("광복절"),
        QStringLiteral("개천절"),
        QStringLiteral("한글날"),
        QStringLiteral("성탄절"),
        QStringLiteral("설날"),
        QStringLiteral("추석"),
        QStringLiteral("부처님오신날"),
        QStringLiteral("대체공휴일"),
        QStringLiteral("대통령 선거"),
        QStringLiteral("지방선거"),
        QStringLiteral("국회의원 선거"),
    };
    return texts[name];
}

struct FixedHoliday {
    int month;
    int day;
    Name name;
    bool substitute;
};

constexpr FixedHoliday kFixed[] = {
    {1, 1, NewYear, false},     {3, 1, Independence, true}, {5, 5, Children, true},
    {6, 6, Memorial, false},    {8, 15, Liberation, true},  {10, 3, Foundation, true},
    {10, 9, Hangul, true},      {12, 25, Christmas, true},
};

struct ElectionDay {
    int year;
    int month;
    int day;
    Name name;
};

constexpr ElectionDay kElections[] = {
    {2025, 6, 3, Presidential},
    {2026, 6, 3, Local},
    {2028, 4, 12, Assembly},
    {2030, 6, 12, Local},
};

bool isWeekend(QDate day)
{
    return day.dayOfWeek() > 5;
}

// The year's names while it is being built. Days of other years may receive a
// name here (the lunar holidays are placed by day arithmetic) and are dropped.
class Draft final {
public:
    bool named(QDate day) const { return _names.find(day.toJulianDay()) != _names.end(); }
    // A day keeps the first name it gets.
    void add(QDate day, Name name) { _names.emplace(day.toJulianDay(), name); }
    const std::map<qint64, Name>& names() const { return _names; }

private:
    std::map<qint64, Name> _names;
};

std::optional<QDate> lunarToSolar(int year, int month, int day)
{
    try {
        return LunarCalendar::solarOf(year, month, day);
    } catch (const std::invalid_argument&) {
        // Only far outside any real use does the lunar calendar give up; the
        // year then has its solar holidays alone.
        return std::nullopt;
    }
}

} // namespace

std::map<int, Holidays::YearTable>& Holidays::_cache()
{
    static std::map<int, YearTable> cache;
    return cache;
}

Holidays::YearTable Holidays::_build(int year)
{
    Draft draft;
    QList<QDate> bases;

    for (const FixedHoliday& fixed : kFixed) {
        const QDate day(year, fixed.month, fixed.day);
        draft.add(day, fixed.name);
        if (fixed.substitute && isWeekend(day))
            bases.append(day);
    }

    const int lunarYear = year < 0 ? year + 1 : year; // QDate has no year 0
    const std::optional<QDate> seollal = lunarToSolar(lunarYear, 1, 1);
    const std::optional<QDate> buddha = lunarToSolar(lunarYear, 4, 8);
    const std::optional<QDate> chuseok = lunarToSolar(lunarYear, 8, 15);

    // Three days each; a Sunday or an already named day among them owes one
    // substitute after the third day. A Saturday does not.
    for (const auto& [center, name] : {std::pair{seollal, Seollal}, std::pair{chuseok, Chuseok}}) {
        if (!center)
            continue;
        const QDate third = center->addDays(1);
        for (int offset = -1; offset <= 1; ++offset) {
            const QDate day = center->addDays(offset);
            const bool owes = day.dayOfWeek() == 7 || draft.named(day);
            draft.add(day, name);
            if (owes)
                bases.append(third);
        }
    }

    if (buddha) {
        const bool owes = draft.named(*buddha);
        draft.add(*buddha, Buddha);
        if (owes || isWeekend(*buddha))
            bases.append(*buddha);
    }

    // In base order, so a later base passes over an earlier base's substitute.
    for (const QDate& base : bases) {
        QDate day = base.addDays(1);
        while (isWeekend(day) || draft.named(day))
            day = day.addDays(1);
        draft.add(day, Substitute);
    }

    for (const ElectionDay& election : kElections) {
        if (election.year == year)
            draft.add(QDate(election.year, election.month, election.day), election.name);
    }

    YearTable table;
    const QDate first(year, 1, 1);
    table.firstDay = first.toJulianDay();
    table.length = first.daysInYear();
    for (const auto& [julianDay, name] : draft.names()) {
        const qint64 index = julianDay - table.firstDay;
        if (index >= 0 && index < table.length)
            table.names[static_cast<std::size_t>(index)] = name;
    }
    return table;
}

std::optional<QString> Holidays::holidayName(QDate date)
{
    if (!date.isValid())
        return std::nullopt;
    // The month grid asks about one year many times in a row; the last table
    // answers those without working out the date's year.
    static const YearTable* last = nullptr;
    const qint64 julianDay = date.toJulianDay();
    if (!last || julianDay < last->firstDay || julianDay >= last->firstDay + last->length) {
        auto& cache = _cache();
        const int year = date.year();
        auto found = cache.find(year);
        if (found == cache.end())
            found = cache.emplace(year, _build(year)).first;
        last = &found->second;
    }
    const Name name = static_cast<Name>(last->names[static_cast<std::size_t>(julianDay - last->firstDay)]);
    if (name == None)
        return std::nullopt;
    return nameText(name);
}

} // namespace tivomer
