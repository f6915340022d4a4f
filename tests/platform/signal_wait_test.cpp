// The signal waiter against the ways a long-lived sender outlives or outpaces its waiters: two
// emissions before the waiter resumes, the sender deleted while waited on, the waiting coroutine
// destroyed before or after the emission, a deadline. Run under AddressSanitizer too: a call that
// reached a freed waiter shows there.
#include "app/platform/signal_wait.h"
#include "tests/support/wait_until.h"

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QObject>
#include <QTimer>
#include <gtest/gtest.h>

#include <coroutine>
#include <memory>

using namespace tivomer;
using namespace tivomer::testing;

namespace {

class Sender final : public QObject
{
    Q_OBJECT
signals:
    void ping();
    void ended(const QString& id);
    void pair(int n, const QString& text);
};

// Lets the event loop run the turns already due: a zero timer started now fires after them.
void runDueTurns()
{
    for (int i = 0; i < 2; ++i) {
        bool turned = false;
        QTimer::singleShot(0, [&] { turned = true; });
        ASSERT_TRUE(waitUntil([&] { return turned; }));
    }
}

// A coroutine whose frame the test destroys while it is suspended, as a task's owner may.
struct Frame
{
    struct promise_type
    {
        Frame get_return_object() { return Frame{std::coroutine_handle<promise_type>::from_promise(*this)}; }
        std::suspend_never initial_suspend() noexcept { return {}; }
        std::suspend_always final_suspend() noexcept { return {}; }
        void return_void() {}
        void unhandled_exception() { std::terminate(); }
    };
    explicit Frame(std::coroutine_handle<promise_type> h) : handle(h) {}
    Frame(Frame&& other) noexcept : handle(std::exchange(other.handle, {})) {}
    Frame& operator=(Frame&&) = delete;
    ~Frame()
    {
        if (handle)
            handle.destroy();
    }
    std::coroutine_handle<promise_type> handle;
};

struct Outcome
{
    int resumed = 0;
    bool fired = false;
    bool timedOut = false;
    bool gone = false;
};

QCoro::Task<> waitPing(Sender* sender, Outcome* out, std::chrono::milliseconds timeout = kNoDeadline)
{
    auto ping = awaitSignal(sender, &Sender::ping, timeout);
    out->fired = co_await ping;
    ++out->resumed;
    out->timedOut = ping.timedOut();
    out->gone = ping.senderGone();
}

TEST(SignalWait, TwoEmissionsBeforeTheResumeWakeEachWaiterOnceAndLaterOnesReachNobody)
{
    Sender sender;
    Outcome first, second;
    waitPing(&sender, &first);
    waitPing(&sender, &second);
    emit sender.ping();
    emit sender.ping();
    // Never inside the sender's emit: it may still be in the middle of its own work.
    EXPECT_EQ(first.resumed, 0);
    // Queued calls, so the way out, which flushes them between its closes, sees the waiters run on.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
    EXPECT_EQ(first.resumed, 1);
    EXPECT_EQ(second.resumed, 1);
    // The waiters' frames are gone; what the sender emits now must not reach them.
    emit sender.ping();
    runDueTurns();
    for (const Outcome* o : {&first, &second}) {
        EXPECT_EQ(o->resumed, 1);
        EXPECT_TRUE(o->fired);
        EXPECT_FALSE(o->timedOut);
        EXPECT_FALSE(o->gone);
    }
}

TEST(SignalWait, AFilterPicksEachWaitersEmissionOutOfOneTurn)
{
    Sender sender;
    QStringList woke;
    auto waitFor = [](Sender* s, QString id, QStringList* log) -> QCoro::Task<> {
        auto ended = awaitSignal(s, &Sender::ended, [id](const QString& e) { return e == id; });
        const std::optional<QString> got = co_await ended;
        log->append(got.value_or(QStringLiteral("none")));
    };
    waitFor(&sender, QStringLiteral("a"), &woke);
    waitFor(&sender, QStringLiteral("b"), &woke);
    emit sender.ended(QStringLiteral("b"));
    emit sender.ended(QStringLiteral("c"));
    emit sender.ended(QStringLiteral("a"));
    emit sender.ended(QStringLiteral("b"));
    ASSERT_TRUE(waitUntil([&] { return woke.size() == 2; }));
    runDueTurns();
    woke.sort();
    EXPECT_EQ(woke, (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
}

TEST(SignalWait, ArgumentsArriveAndAnEmissionBeforeTheAwaitIsKept)
{
    Sender sender;
    std::optional<std::tuple<int, QString>> got;
    bool suspended = true;
    [](Sender* s, auto* out, bool* suspendedOut) -> QCoro::Task<> {
        auto pair = awaitSignal(s, &Sender::pair);
        emit s->pair(7, QStringLiteral("seven"));
        emit s->pair(8, QStringLiteral("eight"));
        *suspendedOut = !pair.settled();
        *out = co_await pair;
    }(&sender, &got, &suspended);
    EXPECT_FALSE(suspended);
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, std::make_tuple(7, QStringLiteral("seven")));
}

TEST(SignalWait, ASenderDeletedWhileWaitedOnResumesTheWaiterAfterItsDestructor)
{
    auto* sender = new Sender;
    Outcome out;
    waitPing(sender, &out);
    delete sender;
    EXPECT_EQ(out.resumed, 0);
    ASSERT_TRUE(waitUntil([&] { return out.resumed == 1; }));
    EXPECT_FALSE(out.fired);
    EXPECT_TRUE(out.gone);
    EXPECT_FALSE(out.timedOut);

    Outcome none;
    waitPing(nullptr, &none);
    EXPECT_EQ(none.resumed, 1);
    EXPECT_TRUE(none.gone);
}

TEST(SignalWait, AWaiterDestroyedBeforeOrAfterTheEmissionIsNeverResumed)
{
    // before: destroyed while listening; after: the emission came, the resume was still due.
    for (const bool emitFirst : {false, true}) {
        SCOPED_TRACE(emitFirst ? "after the emission" : "before the emission");
        Sender sender;
        int resumed = 0;
        auto frame = std::make_unique<Frame>([](Sender* s, int* count) -> Frame {
            auto ping = awaitSignal(s, &Sender::ping, std::chrono::milliseconds(1));
            co_await ping;
            ++*count;
        }(&sender, &resumed));
        if (emitFirst)
            emit sender.ping();
        frame.reset();
        emit sender.ping();
        runDueTurns();
        EXPECT_EQ(resumed, 0);
    }
}

TEST(SignalWait, TheDeadlineResumesOnceAndALaterEmissionIsIgnored)
{
    Sender sender;
    Outcome out;
    waitPing(&sender, &out, std::chrono::milliseconds(1));
    ASSERT_TRUE(waitUntil([&] { return out.resumed == 1; }));
    EXPECT_FALSE(out.fired);
    EXPECT_TRUE(out.timedOut);
    emit sender.ping();
    runDueTurns();
    EXPECT_EQ(out.resumed, 1);

    // An emission in time stops the deadline.
    Outcome inTime;
    waitPing(&sender, &inTime, std::chrono::milliseconds(60'000));
    emit sender.ping();
    ASSERT_TRUE(waitUntil([&] { return inTime.resumed == 1; }));
    EXPECT_TRUE(inTime.fired);
    EXPECT_FALSE(inTime.timedOut);
}

} // namespace

#include "signal_wait_test.moc"
