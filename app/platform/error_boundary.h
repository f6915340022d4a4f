#pragma once

// Where exceptions stop.
//
// Inside the core a failure travels as an exception: the store throws SqliteError and BadRowError,
// the host's calls DesktopCallError, the services their own. Qt's event loop carries no exception:
// one that leaves a slot, a timer or channel callback, or a coroutine started and not awaited ends
// the program. So exceptions stop where the event loop calls in, and nowhere else:
//
//  - a screen runs the body of each slot, timer or handler that can reach a throwing call through
//    guarded(), and each coroutine it starts without awaiting through guardedTask(), with the text
//    that tells the person what failed ("저장하지 못했어요." through tr);
//  - the boundary logs the failure under "tivomer.errors" and hands the text and the failure's own
//    words to the screen's ErrorSink, which shows them (a banner, a line in the dialog);
//  - a service without a screen passes a sink that keeps the error in its own status, or none
//    where its Part says the errors are ignored (they are still logged).
//
// Code between the boundaries does not catch to log or to drop: it lets the exception travel, or
// catches the one failure it acts on (a retry, a fallback) where its Part says so. An exception's
// text is logged and may be shown: never put a token, password or key into one.

#include <QCoro/QCoroTask>
#include <QString>

#include <functional>

namespace tivomer {

// A failure to show: message is the caller's text for what failed, detail the failure's own words.
struct ShownError
{
    QString message;
    QString detail;
};

// Shows a failure to the person. May be empty: the failure is then only logged.
using ErrorSink = std::function<void(const ShownError& error)>;

// Runs work; an exception stops here, is logged and reaches the sink. True when work completed.
bool guarded(const ErrorSink& sink, const QString& message, const std::function<void()>& work) noexcept;

// Awaits a task that was started and is not awaited by anyone else; an exception stops here as in
// guarded(). Start it as guardedTask(sink, message, doWork()); the returned task needs no keeping.
QCoro::Task<> guardedTask(ErrorSink sink, QString message, QCoro::Task<> task);

} // namespace tivomer
