#pragma once

#include <QLoggingCategory>
#include <chrono>

namespace tivomer {

// Marks of the start, for profiling it: off unless QT_LOGGING_RULES="tivomer.startup.debug=true".
// Each line gives the steady clock (CLOCK_MONOTONIC on Linux) in milliseconds, so that the host,
// the application library and a driver that starts the process share one time line.
inline const QLoggingCategory& startupLog()
{
    static const QLoggingCategory category("tivomer.startup", QtInfoMsg);
    return category;
}

inline void startMark(const char* what)
{
    if (!startupLog().isDebugEnabled())
        return;
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    qCDebug(startupLog, "mark %.1f %s", std::chrono::duration<double, std::milli>(now).count(), what);
}

} // namespace tivomer
