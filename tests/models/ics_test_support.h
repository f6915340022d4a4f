#pragma once

#include "app/models/ics_reader.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <cstdlib>
#include <ctime>
#include <ostream>
#include <string>

inline void PrintTo(const QString& s, std::ostream* os)
{
    *os << '"' << s.toStdString() << '"';
}

namespace tivomer::testing {

// Switches the process's local zone for one scope, as a user moving between zones would see it.
class LocalZoneScope final
{
public:
    explicit LocalZoneScope(const char* zone)
    {
        if (const char* old = std::getenv("TZ")) {
            _had = true;
            _old = old;
        }
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    ~LocalZoneScope()
    {
        if (_had)
            ::setenv("TZ", _old.c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }
    LocalZoneScope(const LocalZoneScope&) = delete;
    LocalZoneScope& operator=(const LocalZoneScope&) = delete;

private:
    bool _had = false;
    std::string _old;
};

inline QDateTime localMidnight(int y, int m, int d)
{
    return QDateTime(QDate(y, m, d), QTime(0, 0), Qt::LocalTime);
}

// A calendar object around the given lines (joined with CR LF).
inline QByteArray calendar(const QStringList& lines)
{
    QStringList all{QStringLiteral("BEGIN:VCALENDAR"), QStringLiteral("VERSION:2.0"),
                    QStringLiteral("PRODID:-//test//EN")};
    all += lines;
    all += QStringLiteral("END:VCALENDAR");
    return (all.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n")).toUtf8();
}

inline QByteArray singleEvent(const QStringList& props)
{
    QStringList lines{QStringLiteral("BEGIN:VEVENT"), QStringLiteral("UID:u1")};
    lines += props;
    lines += QStringLiteral("END:VEVENT");
    return calendar(lines);
}

inline QList<IcsEvent> parseWide(const QByteArray& text)
{
    return parseIcs(QByteArrayView(text), localMidnight(2020, 1, 1), localMidnight(2031, 1, 1));
}

inline QString dayText(const QDate& d)
{
    return d.toString(Qt::ISODate);
}

} // namespace tivomer::testing
