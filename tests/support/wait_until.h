#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QThread>
#include <QTimer>
#include <functional>

namespace tivomer::testing {

// Runs the event loop until the condition holds or the deadline passes; true when it held.
// The deadline is generous on purpose: it only bounds a test that has already failed, and a
// loaded machine may take long. The loop sleeps between events instead of spinning, so that the
// servers and processes a test waits for get the CPU; a short timer wakes it for conditions no
// event announces (a file, another process, another thread).
inline bool waitUntil(const std::function<bool()>& condition, int timeoutMs = 30000)
{
    if (condition())
        return true;
    QDeadlineTimer deadline(timeoutMs);
    QTimer tick;
    tick.start(10);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return true;
}

} // namespace tivomer::testing
