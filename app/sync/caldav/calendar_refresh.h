#pragma once

#include "app/sync/caldav/caldav_client.h"
#include "app/sync/caldav/calendar_cache.h"
#include "app/sync/caldav/entry_overlay.h"
#include "app/sync/caldav/linked_accounts.h"
#include "app/sync/caldav/task_routing.h"
#include "app/sync/caldav/write_back_queue.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QString>

namespace tivomer {

// Brings one linked account's calendars into the cache: with the sync token of this run what
// changed since, else the collection's tag and, when it moved, the whole window; local edits
// not yet on the server stay as they are. A good refresh lets the account's held write-backs go.
class CalendarRefresh final
{
public:
    CalendarRefresh(LinkedAccounts& accounts, CalendarCache& cache, EntryOverlay& overlay,
                    WriteBackQueue& queue, TaskRouting& tasks)
        : _accounts(accounts), _cache(cache), _overlay(overlay), _queue(queue), _tasks(tasks)
    {}

    // False when the account went away meanwhile. A failure is kept as the account's error.
    QCoro::Task<bool> account(QString accountId);

private:
    QCoro::Task<bool> _calendar(CalDavClient& client, LinkedAccount& account, qsizetype index,
                                const QDateTime& from, const QDateTime& to, bool* gone);
    CalendarCache::Items _keepPendingLocal(const QString& calendarHref, CalendarCache::Items fresh) const;

    LinkedAccounts& _accounts;
    CalendarCache& _cache;
    EntryOverlay& _overlay;
    WriteBackQueue& _queue;
    TaskRouting& _tasks;
};

} // namespace tivomer
