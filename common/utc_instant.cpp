#include "common/utc_instant.h"

#include <QDate>
#include <QTime>
#include <QTimeZone>
#include <chrono>

namespace tivomer {
namespace {

std::function<UtcInstant()>& clockOverride()
{
    static std::function<UtcInstant()> clock;
    return clock;
}

constexpr qint64 microsPerDay = 86400LL * 1000000LL;

qint64 floorDiv(qint64 a, qint64 b)
{
    qint64 q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0)))
        --q;
    return q;
}

class Reader
{
public:
    explicit Reader(QStringView text) : _text(text) {}
    bool atEnd() const { return _pos >= _text.size(); }
    QChar peek() const { return atEnd() ? QChar() : _text[_pos]; }
    bool take(QChar c)
    {
        if (peek() != c)
            return false;
        ++_pos;
        return true;
    }
    // Exactly n ASCII digits.
    std::optional<int> digits(int n)
    {
        if (_pos + n > _text.size())
            return std::nullopt;
        int value = 0;
        for (int i = 0; i < n; ++i) {
            const char16_t c = _text[_pos + i].unicode();
            if (c < u'0' || c > u'9')
                return std::nullopt;
            value = value * 10 + (c - u'0');
        }
        _pos += n;
        return value;
    }
    bool isDigit() const
    {
        const char16_t c = peek().unicode();
        return c >= u'0' && c <= u'9';
    }

private:
    QStringView _text;
    qsizetype _pos = 0;
};

struct Parsed
{
    QDate date;
    qint64 microsOfDay = 0;
    std::optional<int> offsetSeconds; // none when the text names no zone
};

std::optional<Parsed> parse(QStringView text)
{
    Reader r(text.trimmed());
    const auto year = r.digits(4);
    if (!year || !r.take(u'-'))
        return std::nullopt;
    const auto month = r.digits(2);
    if (!month || !r.take(u'-'))
        return std::nullopt;
    const auto day = r.digits(2);
    if (!day)
        return std::nullopt;
    Parsed out;
    out.date = QDate(*year, *month, *day);
    if (!out.date.isValid())
        return std::nullopt;
    if (r.atEnd())
        return out;
    if (!r.take(u'T') && !r.take(u't') && !r.take(u' '))
        return std::nullopt;
    const auto hour = r.digits(2);
    if (!hour || !r.take(u':'))
        return std::nullopt;
    const auto minute = r.digits(2);
    if (!minute)
        return std::nullopt;
    int second = 0;
    qint64 fraction = 0;
    if (r.take(u':')) {
        const auto s = r.digits(2);
        if (!s)
            return std::nullopt;
        second = *s;
        if (r.take(u'.') || r.take(u',')) {
            if (!r.isDigit())
                return std::nullopt;
            int count = 0;
            while (r.isDigit()) {
                const int d = *r.digits(1);
                if (count < 6)
                    fraction = fraction * 10 + d;
                ++count;
            }
            for (int i = count; i < 6; ++i)
                fraction *= 10;
        }
    }
    // 24:00 is not accepted; a leap second 60 is folded into the next minute's start by QTime refusing it.
    if (*hour > 23 || *minute > 59 || second > 59)
        return std::nullopt;
    out.microsOfDay = ((*hour * 60LL + *minute) * 60LL + second) * 1000000LL + fraction;
    if (r.atEnd())
        return out;
    if (r.take(u'Z') || r.take(u'z')) {
        out.offsetSeconds = 0;
    } else {
        const QChar sign = r.peek();
        if (sign != u'+' && sign != u'-')
            return std::nullopt;
        r.take(sign);
        const auto oh = r.digits(2);
        if (!oh)
            return std::nullopt;
        int om = 0;
        if (r.take(u':')) {
            const auto m = r.digits(2);
            if (!m)
                return std::nullopt;
            om = *m;
        } else if (r.isDigit()) {
            const auto m = r.digits(2);
            if (!m)
                return std::nullopt;
            om = *m;
        }
        if (*oh > 23 || om > 59)
            return std::nullopt;
        out.offsetSeconds = (sign == u'-' ? -1 : 1) * (*oh * 3600 + om * 60);
    }
    if (!r.atEnd())
        return std::nullopt;
    return out;
}

QString formatFields(const QDate& date, qint64 microsOfDay, bool utc)
{
    const qint64 secs = microsOfDay / 1000000;
    const qint64 sub = microsOfDay % 1000000;
    const int year = date.year();
    if (year >= 0 && year <= 9999 && secs < 100 * 3600) {
        // Written digit by digit: every stored row's stamp comes through here, and a formatted
        // print costs more than the row's insert.
        char buffer[32];
        int n = 0;
        const auto digits = [&](qint64 value, int width) {
            for (int i = width - 1; i >= 0; --i, value /= 10)
                buffer[n + i] = char('0' + value % 10);
            n += width;
        };
        digits(year, 4);
        buffer[n++] = '-';
        digits(date.month(), 2);
        buffer[n++] = '-';
        digits(date.day(), 2);
        buffer[n++] = 'T';
        digits(secs / 3600, 2);
        buffer[n++] = ':';
        digits((secs / 60) % 60, 2);
        buffer[n++] = ':';
        digits(secs % 60, 2);
        buffer[n++] = '.';
        digits(sub / 1000, 3);
        if (sub % 1000 != 0)
            digits(sub % 1000, 3);
        if (utc)
            buffer[n++] = 'Z';
        return QString::fromLatin1(buffer, n);
    }
    QString text = QString::asprintf("%04d-%02d-%02dT%02lld:%02lld:%02lld.%03lld", date.year(), date.month(),
                                     date.day(), secs / 3600, (secs / 60) % 60, secs % 60, sub / 1000);
    if (sub % 1000 != 0)
        text += QString::asprintf("%03lld", sub % 1000);
    if (utc)
        text += u'Z';
    return text;
}

} // namespace

UtcInstant UtcInstant::fromDateTime(const QDateTime& dateTime)
{
    return fromMSecs(dateTime.toMSecsSinceEpoch());
}

UtcInstant UtcInstant::now()
{
    if (const auto& clock = clockOverride())
        return clock();
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    return fromMicros(std::chrono::duration_cast<std::chrono::microseconds>(since).count());
}

std::optional<UtcInstant> UtcInstant::fromText(QStringView text)
{
    const auto parsed = parse(text);
    if (!parsed)
        return std::nullopt;
    const qint64 days = QDate(1970, 1, 1).daysTo(parsed->date);
    const qint64 offset = parsed->offsetSeconds.value_or(0);
    return fromMicros(days * microsPerDay + parsed->microsOfDay - offset * 1000000LL);
}

std::optional<UtcInstant> UtcInstant::fromLocalText(QStringView text)
{
    const auto parsed = parse(text);
    if (!parsed || parsed->offsetSeconds)
        return std::nullopt;
    const QTime wall = QTime::fromMSecsSinceStartOfDay(static_cast<int>(parsed->microsOfDay / 1000));
    const QDateTime at(parsed->date, wall, Qt::LocalTime);
    if (!at.isValid())
        return std::nullopt;
    return fromMicros(at.toMSecsSinceEpoch() * 1000 + parsed->microsOfDay % 1000);
}

QDateTime UtcInstant::toDateTime() const
{
    return QDateTime::fromMSecsSinceEpoch(msecs(), Qt::UTC);
}

QString UtcInstant::toText() const
{
    const qint64 days = floorDiv(_micros, microsPerDay);
    const qint64 microsOfDay = _micros - days * microsPerDay;
    return formatFields(QDate(1970, 1, 1).addDays(days), microsOfDay, true);
}

QString UtcInstant::toLocalText() const
{
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(msecs(), Qt::LocalTime);
    const qint64 subMilli = _micros - msecs() * 1000;
    const qint64 microsOfDay = local.time().msecsSinceStartOfDay() * 1000LL + subMilli;
    return formatFields(local.date(), microsOfDay, false);
}

void setClockForTesting(std::function<UtcInstant()> clock)
{
    clockOverride() = std::move(clock);
}

} // namespace tivomer
