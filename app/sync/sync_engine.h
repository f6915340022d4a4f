#pragma once

#include "app/models/entry.h"
#include "app/sync/supabase_remote.h"
#include "app/sync/sync_clock.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <memory>
#include <optional>

namespace tivomer {

class Entry;
class EntryRepository;

enum class SyncState
{
    idle,
    syncing,
    offline
};

// Keeps the local store and the account's cloud rows in step while signed in: pushes dirty rows
// 300 ms after the last local write, then pulls what changed in the cloud since the cursor, and
// applies realtime changes as they come. Runs never overlap; a failed run retries after 15 s.
// Made by AppServices per signed-in period; dispose() ends it once a run under way is over.
class SyncEngine final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SyncEngine)

public:
    static constexpr qint64 debounceMs = 300;
    static constexpr qint64 retryMs = 15'000;
    // Pulled rows applied per transaction (five pages).
    static constexpr qsizetype pullBatchRows = 5000;
    // Realtime rows go in one transaction per turn of the event loop, as many as the rows before
    // say fit in the turn's time: an inflow of thousands of rows goes in few transactions and
    // redraws, and leaves the screens answering on a slow disk or a busy machine too.
    static constexpr qint64 realtimeTurnBudgetMs = 15;
    static constexpr qsizetype realtimeFirstBatchRows = 250;
    static constexpr qsizetype realtimeMinBatchRows = 16;
    static constexpr qsizetype realtimeMaxBatchRows = 2000;

    SyncEngine(EntryRepository& repository, std::unique_ptr<SupabaseRemote> remote,
               SyncClock& clock = SyncClock::system(), QObject* parent = nullptr);
    ~SyncEngine() override;

    // Subscribes to the realtime feed (once), then runs a sync.
    QCoro::Task<> start();
    // Completes when the run under way, or a new one, has ended; a call during a run asks for one
    // more pass of that run. Never fails: a failure shows as the offline state.
    QCoro::Task<> syncNow();
    // Cancels the timers and the realtime feed.
    void stop();
    // Stops, lets go of the repository's hook, and deletes the engine once no run is under way.
    void dispose();

    SyncState state() const { return _state; }
    bool running() const { return _running; }

    // The signed-in account is not the one whose rows the store holds. Until the person chooses,
    // nothing is pushed or pulled: one account's rows never go up into another's unasked.
    struct AccountChange
    {
        QString previousUser; // empty when the store does not say whose rows they are
        QString user;
    };
    const std::optional<AccountChange>& accountChange() const { return _accountChange; }
    // The previous account's rows become this account's: all of them go up with the next push,
    // and the sync starts. A store failure throws and changes nothing.
    void keepPreviousRows();
    // A copy of the whole store goes to the file at path, then the store starts empty for this
    // account and the sync starts. Throws, changing nothing, when the copy fails.
    void setPreviousRowsAside(const QString& path);

signals:
    void stateChanged(tivomer::SyncState state);
    // start() found an account change; accountChange() tells which.
    void accountChanged();
    void _loopEnded(); // internal: wakes callers waiting for the run under way

private:
    QCoro::Task<> _loop();
    // True when the store's rows are the signed-in account's (a store without an owner that has
    // not synced with another account becomes this one's); else records the account change.
    bool _ownerMatches();
    void _adopt();
    QCoro::Task<> _push();
    QCoro::Task<> _pull();
    void _schedulePush();
    void _scheduleRetry();
    void _setState(SyncState state);
    // The entry of a cloud row; none, logged, when the row cannot be read.
    static std::optional<Entry> _read(const QJsonObject& record, const char* from);
    // A realtime row joins the inflow; the next turn of the event loop applies a batch of it.
    void _takeRecord(const QJsonObject& record);
    void _applyInflow();
    // Sizes the next batch by what this one cost.
    void _fitInflowBatch(qsizetype rows, qint64 elapsedMs);

    EntryRepository& _repository;
    std::unique_ptr<SupabaseRemote> _remote;
    SyncClock& _clock;
    SyncState _state = SyncState::idle;
    std::unique_ptr<SupabaseRemote::Subscription> _realtime;
    std::unique_ptr<ClockTimer> _pushTimer;
    std::unique_ptr<ClockTimer> _retryTimer;
    QList<QJsonObject> _inflow; // realtime records not applied yet, in arrival order
    bool _inflowQueued = false;
    qsizetype _inflowBatchRows = realtimeFirstBatchRows;
    std::optional<AccountChange> _accountChange;
    // The store had a pull cursor when the engine was made: a store from before owners were kept
    // that synced with some account. The account watch drops the cursor when another signs in.
    bool _hadCursor = false;
    bool _running = false;
    bool _again = false;
    bool _stopped = false;
    bool _disposed = false;
};

} // namespace tivomer
