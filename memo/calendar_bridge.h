#pragma once

#include "memo/store.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <functional>
#include <mutex>

namespace brimlote {

class NoteViews;

// The calendar entry made from a memo.
struct EntryRow
{
    QString id;
    QString day;
    QString title;
    QString memo;
    int color = 0;
    QString modifiedAt; // store time format on the way out; the calendar's own text on the way in
    bool deleted = false;
};

EntryRow entryRowFor(const Note& note);
// mirovat.db in the calendar's data folder.
QString mirovatPath();

// Writes dated memos into the calendar's database as its own unsent changes, and takes the
// calendar's edits of open memos back. Each push or read opens a connection of its own and holds
// the calendar lock throughout, so the two never overlap in this process.
class CalendarBridge final
{
public:
    // Copies rows into the cloud table of entries; an error keeps the outbox.
    using CloudPush = std::function<tivomer::Result<void>(const QList<EntryRow>& rows)>;

    CalendarBridge(Store& store, QString calendarDb) : _store(store), _path(std::move(calendarDb)) {}

    void setCloudPush(CloudPush push) { _cloudPush = std::move(push); }

    // Writes what the outbox holds; false when the outbox stays for a later try.
    bool pushCalendar();
    tivomer::Result<void> pushLocalCalendar(const QList<EntryRow>& rows);

    // True (once) when the calendar's files changed since the last look.
    bool calendarChanged();
    QList<EntryRow> readCalendar(const QStringList& ids);
    // Takes newer calendar versions into the open memos; runs on the UI thread. The ids taken.
    QStringList applyCalendar(const QList<EntryRow>& rows, NoteViews& views,
                              const std::function<void()>& onLocalChange);

    QString path() const { return _path; }

private:
    Store& _store;
    QString _path;
    CloudPush _cloudPush;
    std::mutex _calendarLock;
    QDateTime _lastSeen;
};

} // namespace brimlote
