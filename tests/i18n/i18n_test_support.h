#pragma once

#include "app/i18n/app_lang.h"
#include "common/utc_instant.h"

#include <QByteArray>
#include <QString>
#include <ctime>
#include <optional>
#include <ostream>
#include <stdlib.h>

// Readable failure messages for Qt texts.
inline void PrintTo(const QString& text, std::ostream* os)
{
    *os << '"' << text.toStdString() << '"';
}

namespace tivomer {

inline void PrintTo(AppLang lang, std::ostream* os)
{
    *os << lang.tag().toStdString();
}

// Runs a scope in another time zone of the C library, which Qt's local time follows.
class ScopedTimeZone final
{
public:
    explicit ScopedTimeZone(const char* zone)
    {
        if (qEnvironmentVariableIsSet("TZ"))
            _previous = qgetenv("TZ");
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    ~ScopedTimeZone()
    {
        if (_previous)
            ::setenv("TZ", _previous->constData(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }
    ScopedTimeZone(const ScopedTimeZone&) = delete;
    ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

private:
    std::optional<QByteArray> _previous;
};

// Freezes UtcInstant::now() for a scope.
class ScopedClock final
{
public:
    explicit ScopedClock(UtcInstant at)
    {
        setClockForTesting([at] { return at; });
    }
    ~ScopedClock() { setClockForTesting({}); }
    ScopedClock(const ScopedClock&) = delete;
    ScopedClock& operator=(const ScopedClock&) = delete;
};

} // namespace tivomer
