#pragma once

#include <QCoro/QCoroTask>
#include <QDebug>

#include <exception>

namespace tivomer {

// Runs a started task to its end and drops its failure with a debug line: for work that is
// started, not awaited, and whose errors its own retries or screens handle.
inline QCoro::Task<> runDetached(QCoro::Task<> task, const char* what)
{
    try {
        co_await std::move(task);
    } catch (const std::exception& e) {
        qDebug("%s: %s", what, e.what());
    } catch (...) {
        qDebug("%s: unknown failure", what);
    }
}

} // namespace tivomer
