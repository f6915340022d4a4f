// The chat window shown at 1280 × 800 while 1 000 messages of the peer arrive: one per turn of
// the event loop (as they come off the network), and all in one burst. The counters give the
// longest turn (the worst stall a person would feel) and the mean.
#include "app/sync/chat/team_chat.h"
#include "app/ui/chat/team_chat_window.h"
#include "tests/support/loopback_chat_transport.h"

#include <QApplication>
#include <QCoro/QCoroTask>
#include <QElapsedTimer>
#include <benchmark/benchmark.h>

namespace {

using namespace tivomer;
using tivomer::testing::LoopbackChatTransport;

constexpr int kMessages = 1000;

// One open chat window with its transport. The order of the members matters: chat is built from
// state, and destruction runs in reverse, so the task and chat go before the host.
struct Open
{
    QWidget host;
    std::shared_ptr<LoopbackChatTransport::State> state = std::make_shared<LoopbackChatTransport::State>();
    TeamChat chat{std::make_unique<LoopbackChatTransport>(state), QStringLiteral("dm:t:a:b"), QStringLiteral("나"),
                  QStringLiteral("한가람")};
    // Filled by the callback given to showTeamChat(). It must be set by the time the constructor
    // ends, since the destructor uses it directly.
    TeamChatWindow* window = nullptr;
    std::optional<QCoro::Task<>> shown;

    Open()
    {
        host.resize(1280, 800);
        host.show();
        shown.emplace(showTeamChat(&host, &chat, DeskTheme::planner(), nullptr, nullptr,
                                   [this](TeamChatWindow* w) { window = w; }));
        state->handlers.onStatus(true);
        QApplication::processEvents();
    }
    ~Open()
    {
        window->finish();
        QApplication::processEvents();
    }
    // Calls the chat's message handler directly, without a network. The number makes each text
    // different.
    void arrive(int i)
    {
        state->handlers.onMessage(QStringLiteral("한가람"),
                                  QStringLiteral("%1번째 글: 내일 회의 자료를 확인해 주세요 😀").arg(i),
                                  QDateTime::currentDateTime());
    }
};

void BM_ChatThousandArrivingOneByOne(benchmark::State& st)
{
    double longest = 0;
    double total = 0;
    double first = 0; // the first hundred turns and the last hundred, to show growth
    double last = 0;
    // A new window for each iteration, so message 0 always meets a fresh chat. Opening and closing
    // count in the benchmark's own time, but not in the counters, which come from the turn timer.
    for (auto _ : st) {
        Open open;
        QElapsedTimer turn;
        for (int i = 0; i < kMessages; ++i) {
            turn.start();
            open.arrive(i);
            QApplication::processEvents();
            const double ms = turn.nsecsElapsed() / 1e6;
            longest = std::max(longest, ms);
            total += ms;
            // Turns 0 to 99 go here and 900 to 999 below; if the cost grows with the number of
            // messages, the second mean is higher.
            if (i < 100)
                first += ms;
            if (i >= kMessages - 100)
                last += ms;
        }
        // Outside the timed turns, so painting the panel into an image does not affect the
        // counters.
        benchmark::DoNotOptimize(open.window->grabPanel());
    }
    st.counters["longest_turn_ms"] = longest;
    // With 2 iterations the total is divided by 2000 turns.
    st.counters["mean_turn_ms"] = total / (kMessages * double(st.iterations()));
    st.counters["mean_first100_ms"] = first / (100 * double(st.iterations()));
    st.counters["mean_last100_ms"] = last / (100 * double(st.iterations()));
}
BENCHMARK(BM_ChatThousandArrivingOneByOne)->Unit(benchmark::kMillisecond)->Iterations(2);

// All handlers run before the event loop gets a turn, so the single figure covers both the 1000
// calls and the work they left queued. The slower iteration is reported.
void BM_ChatThousandInOneBurst(benchmark::State& st)
{
    double longest = 0;
    for (auto _ : st) {
        Open open;
        QElapsedTimer turn;
        turn.start();
        for (int i = 0; i < kMessages; ++i)
            open.arrive(i);
        QApplication::processEvents();
        longest = std::max(longest, turn.nsecsElapsed() / 1e6);
    }
    st.counters["burst_turn_ms"] = longest;
}
BENCHMARK(BM_ChatThousandInOneBurst)->Unit(benchmark::kMillisecond)->Iterations(2);

} // namespace
