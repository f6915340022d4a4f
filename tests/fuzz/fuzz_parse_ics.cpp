// Feeds arbitrary bytes to the iCalendar reader: it must neither crash nor take long.
#include "app/models/ics_reader.h"

#include <QDateTime>
#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const QDateTime from(QDate(2025, 1, 1), QTime(0, 0), Qt::LocalTime);
    static const QDateTime to(QDate(2028, 1, 1), QTime(0, 0), Qt::LocalTime);
    const auto events =
        tivomer::parseIcs(QByteArrayView(reinterpret_cast<const char*>(data), qsizetype(size)), from, to);
    for (const auto& e : events)
        if (e.startMinute && (*e.startMinute < 0 || *e.startMinute >= 1440))
            __builtin_trap();
    return 0;
}
