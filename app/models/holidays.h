#pragma once

#include <QDate>
#include <QString>

#include <array>
#include <cstdint>
#include <map>
#include <optional>

namespace tivomer {

// Public holidays of Korea: fixed days, the three lunar holidays, substitute
// days and election days. UI thread only: the cache is not locked.
class Holidays final {
public:
    Holidays() = delete;

    // The holiday name of the date, or none. Each year's table is built on the
    // first question about it and kept; later questions are one array read.
    static std::optional<QString> holidayName(QDate date);

private:
    // Index into the name list per day of the year; 0 = no holiday.
    struct YearTable {
        qint64 firstDay = 0; // Julian day of January 1
        qint64 length = 0;
        std::array<std::uint8_t, 366> names{};
    };

    static YearTable _build(int year);
    static std::map<int, YearTable>& _cache();
};

inline std::optional<QString> holidayName(QDate date)
{
    return Holidays::holidayName(date);
}

} // namespace tivomer
