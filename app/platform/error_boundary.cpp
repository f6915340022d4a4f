/*
 * Ends exceptions where the event loop calls in: a plain call or an awaited task runs inside a
 * try, and whatever escapes goes to one handler that logs it before offering it to the sink.
 */
#include "app/platform/error_boundary.h"

#include <QLoggingCategory>

#include <exception>

namespace tivomer {

namespace {

Q_LOGGING_CATEGORY(lcErrors, "tivomer.errors")

// Called inside a catch handler: the failure in flight, logged and shown. Never throws.
void stop(const ErrorSink& sink, const QString& message) noexcept
{
    QString detail;
    try {
        // Rethrown to sort it by type; with no exception in flight this would end the program.
        throw;
    } catch (const std::exception& e) {
        detail = QString::fromLocal8Bit(e.what());
    } catch (...) {
        detail = QStringLiteral("unknown failure");
    }
    qCWarning(lcErrors, "%s: %s", qUtf8Printable(message), qUtf8Printable(detail));
    if (!sink)
        return;
    try {
        sink({message, detail});
    } catch (...) {
        qCCritical(lcErrors, "the error could not be shown");
    }
}

} // namespace

bool guarded(const ErrorSink& sink, const QString& message, const std::function<void()>& work) noexcept
{
    try {
        work();
        return true;
    } catch (...) {
        stop(sink, message);
        return false;
    }
}

// The sink and message are taken by value, so the coroutine still owns them after the caller has
// returned.
QCoro::Task<> guardedTask(ErrorSink sink, QString message, QCoro::Task<> task)
{
    try {
        co_await std::move(task);
    } catch (...) {
        stop(sink, message);
    }
}

} // namespace tivomer
