#pragma once

#include "memo/calendar_bridge.h"
#include "memo/cloud.h"
#include "memo/command_channel.h"
#include "memo/commands.h"
#include "memo/store.h"

#include <QObject>
#include <QThread>
#include <QTimer>

#include <functional>
#include <memory>

namespace brimlote {

// The running program: its timers, the hand-over from background threads to the UI thread, the
// commands of later starts, the calendar push and read and the cloud sync.
class MemoHost final : public QObject
{
    Q_OBJECT

public:
    struct Parts
    {
        Store* store = nullptr;
        NoteViews* views = nullptr;
        CalendarBridge* bridge = nullptr;
        Cloud* cloud = nullptr; // none when no cloud is configured
    };
    explicit MemoHost(Parts parts, QObject* parent = nullptr);
    ~MemoHost() override;

    Commands& commands() { return _commands; }
    // Runs fn on the UI thread; called from background threads.
    void runOnUI(std::function<void()> fn);
    // After a save: arms the calendar push (when asked) and, while signed in, the cloud sync.
    void onLocalChange(bool calendar);
    void syncLater(int delayMs);
    // Starts the timers and the first sync; the start-up's last step before the event loop.
    void start();
    // Pushes to the calendar here and syncs once more, waiting at most 5 s; false when that sync
    // still runs, so the process must end without unwinding what it uses.
    bool shutdown();
    void pullCalendarIfChanged();
    // Runs first at every poll of timer 1 (the theme follower).
    void setPollHook(std::function<void()> hook) { _pollHook = std::move(hook); }
    // After a pull, on the UI thread: open memos show their new state, and the first eight new
    // ones open into the desktop without focus.
    void onPulled(const QStringList& changed, const QStringList& created);

    // Timer 2 after a push that kept its outbox: the calendar may be busy for a while.
    static constexpr int pushRetryMs = 5000;

private:
    void pushInBackground();

    Parts _p;
    Commands _commands;
    QTimer _poll;     // 1: the calendar's files, every 3 s
    QTimer _push;     // 2: the calendar push, 600 ms after the last queued save
    QTimer _sync;     // 3: the cloud sync, 1 s after the last save
    QTimer _periodic; // 4: the cloud sync, every 20 s
    std::function<void()> _pollHook;
    std::unique_ptr<QThread> _pushThread;
    std::unique_ptr<QThread> _readThread;
};

} // namespace brimlote
