#pragma once

#include <QLoggingCategory>
#include <chrono>
#include <ctime>
#if defined(__linux__)
#include <sys/resource.h>
#endif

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
#if defined(CLOCK_THREAD_CPUTIME_ID) && defined(CLOCK_PROCESS_CPUTIME_ID)
    // What the marking thread and the whole process have run so far: a step that took long but ran
    // little waited, one that ran long has work to cut.
    timespec threadTime{}, processTime{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &threadTime);
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &processTime);
    qCDebug(startupLog, "cpu %.1f %.1f %s", double(threadTime.tv_sec) * 1e3 + double(threadTime.tv_nsec) / 1e6,
            double(processTime.tv_sec) * 1e3 + double(processTime.tv_nsec) / 1e6, what);
#endif
#if defined(RUSAGE_THREAD)
    // Page faults, the thread's and the process's: on a virtual machine each costs microseconds.
    rusage threadUsage{}, processUsage{};
    getrusage(RUSAGE_THREAD, &threadUsage);
    getrusage(RUSAGE_SELF, &processUsage);
    qCDebug(startupLog, "faults %ld %ld %s", threadUsage.ru_minflt + threadUsage.ru_majflt,
            processUsage.ru_minflt + processUsage.ru_majflt, what);
#endif
}

} // namespace tivomer
