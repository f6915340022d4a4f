#pragma once

#include <QByteArrayView>
#include <QDate>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <chrono>
#include <optional>
#include <utility>

namespace tivomer {

namespace ics {
class Zones;
}

// One occurrence of a VEVENT, in the computer's local time.
struct IcsEvent final
{
    QString repeatCode;             // "daily", "weekly", "monthly", "yearly" or empty
    QString uid;                    // as written
    QString title;                  // on one line; empty when none (screens show their own text)
    QDate day;                      // local date of the start
    std::optional<QDate> endDay;    // last day when later than day
    std::optional<int> startMinute; // none for all-day
    QString location;
    QString url;
    std::chrono::seconds duration{0};
    // The start the recurrence gave this occurrence, none for a single event. Its date and time
    // are the local ones (held with the local offset of that instant).
    std::optional<QDateTime> occurrence;
    QString description;

    friend bool operator==(const IcsEvent&, const IcsEvent&) = default;
};

} // namespace tivomer

Q_DECLARE_TYPEINFO(tivomer::IcsEvent, Q_RELOCATABLE_TYPE);

namespace tivomer {

// Every occurrence overlapping [from, to), in the order of the components and, within one,
// by start. Never fails: what cannot be read is skipped. The text is UTF-8.
QList<IcsEvent> parseIcs(QByteArrayView utf8, const QDateTime& from, const QDateTime& to);
QList<IcsEvent> parseIcs(const QByteArray& utf8, const QDateTime& from, const QDateTime& to);
QList<IcsEvent> parseIcs(const QString& text, const QDateTime& from, const QDateTime& to);

// Local midnight of the first day of this month a year back, and two years ahead.
std::pair<QDateTime, QDateTime> icsWindow();

// Content lines with folding undone and empty lines dropped.
QStringList unfoldIcsLines(QStringView text);

// The date-time of one content line (DTSTART, RECURRENCE-ID, ...), local; none when the line
// or its value cannot be read. A TZID is looked up in `zones` (the VTIMEZONEs of the resource)
// when given, else only in the zone database.
std::optional<QDateTime> icsLineTime(QStringView line);
std::optional<QDateTime> icsLineTime(QStringView line, const ics::Zones& zones);

// Names one occurrence: year, month, day, hour and minute of its local start, unpadded, "-".
QString occurrenceKey(const QDateTime& local);

// The end minute shown for a timed single-day occurrence.
std::optional<int> shownEndMinute(std::optional<int> startMinute, std::chrono::seconds duration,
                                  const std::optional<QDate>& endDay);

} // namespace tivomer
