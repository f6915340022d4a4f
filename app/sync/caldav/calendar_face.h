#pragma once

#include "app/models/entry.h"
#include "app/models/new_entry.h"
#include "app/models/save_target.h"
#include "app/sync/caldav/calendar_cache.h"
#include "app/sync/caldav/entry_overlay.h"
#include "app/sync/caldav/linked_accounts.h"
#include "app/sync/caldav/task_routing.h"
#include "app/sync/caldav/write_back_queue.h"

#include <QDate>
#include <QList>
#include <QRandomGenerator>
#include <QString>
#include <functional>
#include <optional>

namespace tivomer {

// The linked calendars as the repository reads and edits them: events from the cache and tasks
// from their lists as entries, with this PC's colours and flags; an edit shows at once and goes
// to the server through the write-back queue.
class CalendarFace final
{
public:
    using Changed = std::function<void()>;

    CalendarFace(LinkedAccounts& accounts, CalendarCache& cache, EntryOverlay& overlay, WriteBackQueue& queue,
                 TaskRouting& tasks, Changed changed);

    QList<Entry> entriesBetween(const QDate& from, const QDate& to) const;
    QList<SaveTarget> targets() const;
    std::optional<QString> target() const;
    void setTarget(const std::optional<QString>& id);
    std::optional<QString> targetOf(const Entry& entry) const;
    void update(const Entry& entry);
    void remove(const Entry& entry);
    std::optional<Entry> create(const NewEntry& fields);

private:
    Entry _entryOf(const IcsEvent& event, const QString& href, const LinkedCalendar& calendar) const;
    std::optional<Entry> _shownOn(const QDate& day, const QString& id) const;
    void _applyLocal(CalDavItem& item, const CalDavEdit& edit);

    LinkedAccounts& _accounts;
    CalendarCache& _cache;
    EntryOverlay& _overlay;
    WriteBackQueue& _queue;
    TaskRouting& _tasks;
    Changed _changed;
    QRandomGenerator _random;
};

} // namespace tivomer
