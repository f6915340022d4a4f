#include "app/sync/sync_engine.h"

#include "app/data/entry_repository.h"
#include "app/platform/error_boundary.h"
#include "app/platform/signal_wait.h"

#include <QDebug>
#include <QPointer>

namespace tivomer {

SyncEngine::SyncEngine(EntryRepository& repository, std::unique_ptr<SupabaseRemote> remote, SyncClock& clock,
                       QObject* parent)
    : QObject(parent), _repository(repository), _remote(std::move(remote)), _clock(clock)
{
    _repository.onLocalWrite = [this] { _schedulePush(); };
    _hadCursor = _repository.syncCursor().has_value();
}

SyncEngine::~SyncEngine()
{
    stop();
    if (!_disposed)
        _repository.onLocalWrite = nullptr;
}

void SyncEngine::_setState(SyncState state)
{
    if (state == _state)
        return;
    _state = state;
    emit stateChanged(state);
}

void SyncEngine::_schedulePush()
{
    if (_stopped)
        return;
    _pushTimer =
        _clock.singleShot(debounceMs, [this] { guardedTask({}, QStringLiteral("sync"), syncNow()); });
}

void SyncEngine::_scheduleRetry()
{
    if (_stopped)
        return;
    _retryTimer = _clock.singleShot(retryMs, [this] { guardedTask({}, QStringLiteral("sync"), syncNow()); });
}

bool SyncEngine::_ownerMatches()
{
    const std::optional<QString> user = _remote->userId();
    if (!user)
        return true;
    const std::optional<QString> owner = _repository.syncOwner();
    if (owner == user)
        return true;
    // Rows written before any sign-in are the person's own, and go up to the first account.
    if (!owner && !(_hadCursor && !_repository.syncCursor())) {
        _repository.setSyncOwner(user);
        return true;
    }
    _accountChange = AccountChange{owner.value_or(QString()), *user};
    qDebug("sync: another account signed in; waiting for the person's choice on the rows held");
    return false;
}

void SyncEngine::keepPreviousRows()
{
    if (!_accountChange)
        return;
    const QString user = _accountChange->user;
    _repository.handOverTo(user);
    _adopt();
}

void SyncEngine::setPreviousRowsAside(const QString& path)
{
    if (!_accountChange)
        return;
    _repository.backupTo(path);
    const QString user = _accountChange->user;
    _repository.clearAll();
    _repository.setSyncOwner(user);
    _adopt();
}

void SyncEngine::_adopt()
{
    _accountChange.reset();
    if (_stopped || _disposed)
        return;
    guardedTask({}, QStringLiteral("sync start"), start());
}

QCoro::Task<> SyncEngine::start()
{
    if (_disposed)
        co_return;
    _stopped = false;
    if (_accountChange || !_ownerMatches()) {
        emit accountChanged();
        co_return;
    }
    if (!_realtime) {
        _realtime = _remote->changes([this](const QJsonObject& record) { _takeRecord(record); },
                                     [this](const QString& error) {
                                         qDebug("sync realtime: %s", qPrintable(error));
                                         _scheduleRetry();
                                     });
    }
    co_await syncNow();
}

void SyncEngine::stop()
{
    _stopped = true;
    _inflow.clear();
    _pushTimer.reset();
    _retryTimer.reset();
    _realtime.reset();
}

void SyncEngine::dispose()
{
    stop();
    if (_disposed)
        return;
    _disposed = true;
    _repository.onLocalWrite = nullptr;
    if (!_running)
        deleteLater();
}

QCoro::Task<> SyncEngine::syncNow()
{
    if (_running) {
        _again = true;
        auto ended = awaitSignal(this, &SyncEngine::_loopEnded);
        co_await ended;
        co_return;
    }
    if ((_stopped && _disposed) || _accountChange)
        co_return;
    _running = true;
    co_await _loop();
    _running = false;
    emit _loopEnded();
    if (_disposed)
        deleteLater();
}

QCoro::Task<> SyncEngine::_loop()
{
    for (;;) {
        _again = false;
        _setState(SyncState::syncing);
        std::optional<QString> failure;
        try {
            co_await _push();
            co_await _pull();
        } catch (const std::exception& e) {
            failure = QString::fromUtf8(e.what());
        }
        if (failure) {
            qDebug("sync failed: %s", qPrintable(*failure));
            _setState(SyncState::offline);
            _scheduleRetry();
            co_return;
        }
        _setState(SyncState::idle);
        if (!_again || _stopped)
            co_return;
    }
}

QCoro::Task<> SyncEngine::_push()
{
    const QList<Entry> dirty = _repository.unpushed();
    if (dirty.isEmpty())
        co_return;
    QList<QJsonObject> rows;
    rows.reserve(dirty.size());
    for (const Entry& e : dirty)
        rows.append(e.toJson().toObject());
    std::function<void(int, int)> accepted = [this, &dirty](int from, int count) {
        // One commit per accepted request, not one disk flush per row.
        _repository.markPushed(dirty.mid(from, count));
    };
    co_await _remote->upsert(rows, std::move(accepted));
}

std::optional<Entry> SyncEngine::_read(const QJsonObject& record, const char* from)
{
    Result<Entry> read = Entry::fromRow(record);
    const QString error = read.error();
    std::optional<Entry> entry = read ? std::optional<Entry>(std::move(read).value()) : std::nullopt;
    if (!entry) {
        // One unreadable row must not hold back every later one.
        qWarning("sync: skipped a cloud row from %s that cannot be read (id \"%s\"): %s", from,
                 qPrintable(record.value("id").toString().left(80)), qPrintable(error));
    }
    return entry;
}

void SyncEngine::_takeRecord(const QJsonObject& record)
{
    if (_stopped)
        return;
    // Read later, in the batch: the socket hands over thousands of records in one turn when they
    // came at once, and that turn must stay short too.
    _inflow.append(record);
    if (_inflowQueued)
        return;
    _inflowQueued = true;
    QMetaObject::invokeMethod(this, &SyncEngine::_applyInflow, Qt::QueuedConnection);
}

void SyncEngine::_applyInflow()
{
    _inflowQueued = false;
    if (_stopped || _inflow.isEmpty()) {
        _inflow.clear();
        return;
    }
    const qsizetype count = qMin(_inflow.size(), _inflowBatchRows);
    const qint64 began = _clock.nowMs();
    QList<Entry> batch;
    batch.reserve(count);
    for (qsizetype i = 0; i < count; ++i) {
        if (std::optional<Entry> entry = _read(_inflow.at(i), "realtime"))
            batch.append(std::move(*entry));
    }
    _inflow.remove(0, count);
    const bool applied = guarded({}, QStringLiteral("sync: applying changes from the cloud"),
                                 [&] { _repository.applyRemoteMany(batch); });
    _fitInflowBatch(count, _clock.nowMs() - began);
    if (!applied) {
        // The rows are still after the pull cursor: the retry's pull brings them again.
        _inflow.clear();
        _setState(SyncState::offline);
        _scheduleRetry();
        return;
    }
    if (!_inflow.isEmpty()) {
        _inflowQueued = true;
        QMetaObject::invokeMethod(this, &SyncEngine::_applyInflow, Qt::QueuedConnection);
    }
}

void SyncEngine::_fitInflowBatch(qsizetype rows, qint64 elapsedMs)
{
    if (elapsedMs < 0)
        return; // the clock was set back: no measure
    if (elapsedMs > realtimeTurnBudgetMs) {
        _inflowBatchRows = qMax(realtimeMinBatchRows, rows * realtimeTurnBudgetMs / elapsedMs);
        return;
    }
    // Only a full batch tells what a larger one would cost; growth is gradual, so one slow turn
    // cannot follow a run of cheap ones by many times their size.
    if (rows < _inflowBatchRows)
        return;
    const qsizetype fit = elapsedMs > 0 ? rows * realtimeTurnBudgetMs / elapsedMs : rows * 2;
    _inflowBatchRows = qBound(realtimeMinBatchRows, qMin(fit, rows * 2), realtimeMaxBatchRows);
}

QCoro::Task<> SyncEngine::_pull()
{
    const std::optional<QString> cursor = _repository.syncCursor();
    std::optional<QString> next;
    // Pulled rows go in a few pages at a time, in one transaction each, and the screens hear of each
    // batch once: a disk flush or a redraw per row or page cost more than the rows. A batch stays
    // short enough not to hold the memo program off its busy time-out, and never waits on the
    // network. The cursor moves only after the last batch, so a failure half-way repeats the pull
    // and the rows that came already are skipped.
    QList<Entry> pending;
    const auto apply = [&, this] {
        _repository.applyRemoteMany(pending);
        pending.clear();
    };
    std::function<void(const QList<QJsonObject>&)> onPage = [&](const QList<QJsonObject>& page) {
        for (const QJsonObject& row : page) {
            if (std::optional<Entry> entry = _read(row, "pull"))
                pending.append(std::move(*entry));
        }
        for (qsizetype i = page.size() - 1; i >= 0; --i) {
            if (auto c = SupabaseRemote::cursorOf(page.at(i))) {
                next = std::move(c);
                break;
            }
        }
        if (pending.size() >= pullBatchRows)
            apply();
    };
    co_await _remote->pullPages(cursor, std::move(onPage));
    if (!pending.isEmpty())
        apply();
    if (next && next != cursor)
        _repository.setSyncCursor(next);
}

} // namespace tivomer
