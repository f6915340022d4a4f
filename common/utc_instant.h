#pragma once

#include <QDateTime>
#include <QString>
#include <QStringView>
#include <compare>
#include <functional>
#include <optional>

namespace tivomer {

// A point in time in UTC with microsecond precision. Stored change times carry up to six
// fractional digits (the memo program writes six), so milliseconds alone would make two
// distinct stamps compare equal and a row look clean when it is not.
class UtcInstant final
{
public:
    constexpr UtcInstant() = default;

    static constexpr UtcInstant fromMicros(qint64 micros) { return UtcInstant(micros); }
    static constexpr UtcInstant fromMSecs(qint64 msecs) { return UtcInstant(msecs * 1000); }
    static UtcInstant fromDateTime(const QDateTime& dateTime);

    // The current time, through the clock seam below.
    static UtcInstant now();

    // Reads an ISO-8601 date-time: "T" or a blank between date and time, seconds optional,
    // any number of fractional digits (digits past the sixth are cut), and "Z", "+HH:MM",
    // "+HHMM" or "+HH" as zone. Without a zone the text is taken as UTC.
    static std::optional<UtcInstant> fromText(QStringView text);
    // Reads the same form as a local wall-clock time (no zone allowed).
    static std::optional<UtcInstant> fromLocalText(QStringView text);

    constexpr qint64 micros() const { return _micros; }
    constexpr qint64 msecs() const { return _micros >= 0 ? _micros / 1000 : -((-_micros + 999) / 1000); }
    QDateTime toDateTime() const; // UTC, milliseconds only

    // "YYYY-MM-DDTHH:MM:SS.mmmZ", with three more digits when the sub-millisecond part is not zero.
    QString toText() const;
    // The same form in local time without "Z".
    QString toLocalText() const;

    constexpr UtcInstant addMicros(qint64 micros) const { return UtcInstant(_micros + micros); }
    constexpr UtcInstant addMSecs(qint64 msecs) const { return UtcInstant(_micros + msecs * 1000); }
    constexpr UtcInstant addSecs(qint64 secs) const { return UtcInstant(_micros + secs * 1000000); }

    friend constexpr auto operator<=>(const UtcInstant&, const UtcInstant&) = default;

private:
    constexpr explicit UtcInstant(qint64 micros) : _micros(micros) {}
    qint64 _micros = 0; // since 1970-01-01T00:00:00Z
};

// Tests freeze or move the clock through this seam; an empty function restores the system clock.
void setClockForTesting(std::function<UtcInstant()> clock);

} // namespace tivomer
