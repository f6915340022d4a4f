#pragma once

#include "app/models/entry.h"
#include "app/models/new_entry.h"
#include "app/sync/caldav/caldav_client.h"
#include "app/sync/caldav/entry_overlay.h"
#include "app/sync/caldav/linked_accounts.h"
#include "app/sync/caldav/task_lists.h"
#include "app/sync/caldav/write_back_queue.h"

#include <QCoro/QCoroTask>
#include <QDate>
#include <QHash>
#include <QList>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

class QObject;

namespace tivomer {

// The task lists of linked Google accounts: each account's task service, made at its first
// refresh of the run, its writes joining the write-back queue; and task entries as the calendar
// shows and edits them, those made before the service as queued creations.
class TaskRouting final
{
public:
    using Changed = std::function<void()>;

    TaskRouting(const CalDavSyncOptions& options, LinkedAccounts& accounts, WriteBackQueue& queue,
                EntryOverlay& overlay, QObject& context, Changed changed);

    // The account's task service, made on the first call with a copy of the client; false when
    // there is none (no Google services).
    bool start(const QString& accountId, const CalDavClient& client);
    void forget(const QString& accountId) { _states.remove(accountId); }
    // The account's task lists from Google, then the tasks of its enabled ones over [from, to].
    QCoro::Task<> refresh(QString accountId, QDate from, QDate to);

    // The entries of a task list of the account in [from, to).
    QList<Entry> entriesOf(const LinkedAccount& account, const LinkedCalendar& list, const QDate& from,
                           const QDate& to) const;
    std::optional<QString> targetOf(const Entry& entry) const;
    void update(const Entry& entry);
    void remove(const Entry& entry);
    // The task made in the list (as the service shows it, without this PC's colour and flags).
    Entry create(const QString& accountId, const LinkedCalendar& list, const NewEntry& fields);
    // An entry of the service with this PC's colour and flags.
    Entry shown(const Entry& entry) const;

private:
    struct State
    {
        std::unique_ptr<CalDavClient> client;
        std::unique_ptr<TaskLists> tasks; // uses client
    };

    // The task service of the account that holds the list, or null before its first refresh.
    std::shared_ptr<State> _stateOfList(const QString& listHref) const;
    void _restoreJobs(const QString& accountId, const std::shared_ptr<State>& state);
    // A task made before its account's task service: its creation waits in the queue as data.
    WriteBackJob* _queuedCreation(const QString& entryId);
    const WriteBackJob* _queuedCreation(const QString& entryId) const;
    Entry _queuedEntry(const LinkedCalendar& list, const GoogleTask& task) const;

    const CalDavSyncOptions& _options;
    LinkedAccounts& _accounts;
    WriteBackQueue& _queue;
    EntryOverlay& _overlay;
    QObject& _context;
    Changed _changed;
    // Per Google account id: its client and task lists, made at its first refresh of this run.
    QHash<QString, std::shared_ptr<State>> _states;
};

} // namespace tivomer
