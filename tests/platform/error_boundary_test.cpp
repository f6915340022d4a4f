/*
 * Checks that a failure in a plain callable or in a started coroutine ends as one entry in an
 * error sink instead of travelling on to the caller. Both tests gather what the sink receives in a
 * local list and compare it with the text given at the call. The coroutine test starts its tasks
 * first and lets their timers run out before it judges the list.
 */
#include "app/platform/error_boundary.h"
#include "tests/support/wait_until.h"

#include <QCoreApplication>
#include <QCoro/QCoroTimer>
#include <QTimer>
#include <gtest/gtest.h>

#include <stdexcept>

using namespace tivomer;

namespace {

// The callable from sink() holds a pointer to this object, so a Shown has to stay in place and
// outlive the calls made through it.
struct Shown
{
    QList<ShownError> errors;
    ErrorSink sink() { return [this](const ShownError& e) { errors.append(e); }; }
};

TEST(ErrorBoundary, AThrowStopsAtGuardedAndReachesTheSinkOnce)
{
    Shown shown;
    EXPECT_TRUE(guarded(shown.sink(), QStringLiteral("저장하지 못했어요."), [] {}));
    EXPECT_TRUE(shown.errors.isEmpty());

    const std::pair<const char*, std::function<void()>> throws[] = {
        {"std::exception", [] { throw std::runtime_error("database or disk is full"); }},
        {"anything else", [] { throw 42; }},
    };
    for (const auto& [name, work] : throws) {
        SCOPED_TRACE(name);
        // Both passes share one list; without this the second would count 2 entries.
        shown.errors.clear();
        EXPECT_FALSE(guarded(shown.sink(), QStringLiteral("저장하지 못했어요."), work));
        ASSERT_EQ(shown.errors.size(), 1);
        EXPECT_EQ(shown.errors[0].message, QStringLiteral("저장하지 못했어요."));
        EXPECT_FALSE(shown.errors[0].detail.isEmpty());
    }
    EXPECT_EQ(shown.errors.size(), 1);

    // Without a sink, or with one that throws itself, the failure still stops here.
    EXPECT_FALSE(guarded({}, QStringLiteral("x"), [] { throw std::logic_error("no sink"); }));
    EXPECT_FALSE(guarded([](const ShownError&) { throw std::runtime_error("the banner failed"); },
                         QStringLiteral("x"), [] { throw std::logic_error("shown badly"); }));
}

QCoro::Task<> failLater(bool fail)
{
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(1);
    // Suspends until the 1 ms timer fires, so the throw below comes from a resumed coroutine,
    // after the starter has moved on.
    co_await timer;
    if (fail)
        throw std::runtime_error("the host did not answer");
}

// A coroutine started and not awaited: its throw after a suspension reaches the sink, not the
// event loop.
TEST(ErrorBoundary, AStartedTaskThrowsIntoItsSinkAfterSuspending)
{
    Shown shown;
    bool done = false;
    guardedTask(shown.sink(), QStringLiteral("고정하지 못했어요."), failLater(true));
    // The flag goes in as a parameter, which is copied into the coroutine frame. A capture would
    // live in the lambda object, a temporary that is gone after this statement while the coroutine
    // is still suspended.
    guardedTask(shown.sink(), QStringLiteral("never shown"), [](bool* flag) -> QCoro::Task<> {
        co_await failLater(false);
        *flag = true;
    }(&done));
    EXPECT_TRUE(shown.errors.isEmpty()) << "the tasks ran to their end before suspending";
    // Both timers' ends, however late a loaded machine lets them fire.
    tivomer::testing::waitUntil([&] { return !shown.errors.isEmpty() && done; });
    ASSERT_EQ(shown.errors.size(), 1);
    EXPECT_EQ(shown.errors[0].message, QStringLiteral("고정하지 못했어요."));
    EXPECT_EQ(shown.errors[0].detail, QStringLiteral("the host did not answer"));
    EXPECT_TRUE(done);
}

} // namespace
