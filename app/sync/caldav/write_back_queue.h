#pragma once

#include "app/sync/caldav/calendar_cache.h"
#include "app/sync/caldav/calendar_edit.h"
#include "app/sync/caldav/linked_accounts.h"
#include "app/sync/caldav/task_lists.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

class QThreadPool;

namespace tivomer {

// One write to a linked account's server.
struct WriteBackJob
{
    enum class Kind
    {
        create,
        update,
        remove,
        task // a Google task's write
    };
    qint64 id = 0;
    Kind kind = Kind::update;
    QString calendar;
    QString href;
    CalDavEdit edit{};
    QString etag{}; // delete: the tag the deleted item had
    std::function<QCoro::Task<>()> run{};
    std::shared_ptr<void> owner{}; // keeps what run works on alive while it runs
    // A task job as data. One read from disk has no run until its account's task service is
    // made at the account's first refresh of this run.
    std::optional<TaskWrite> taskWrite{};
};

// The server writes of linked accounts, one at a time in call order, kept in caldav_pending.json
// (written on the file thread) so that they survive a restart. An account that cannot be reached
// is held: its jobs wait for its next good refresh while those of other accounts go on.
class WriteBackQueue final
{
public:
    using Job = WriteBackJob;
    using Changed = std::function<void()>;
    using Refresh = std::function<QCoro::Task<>(QString accountId)>;

    static constexpr auto fileName = "caldav_pending.json";

    WriteBackQueue(QString dir, QThreadPool& files, LinkedAccounts& accounts, CalendarCache& cache,
                   Changed changed, Refresh refresh);

    QList<Job>& jobs() { return _pending; }
    const QList<Job>& jobs() const { return _pending; }
    qsizetype size() const { return _pending.size(); }

    // Adds a job at the end; the cache and the queue reach the disk together.
    void push(Job job);
    void removeJob(qint64 id);
    // Jobs of calendars of an account that goes.
    void dropCalendars(const QList<LinkedCalendar>& calendars);
    void release(const QString& accountId) { _held.remove(accountId); }
    // Starts the queue when a job may run now.
    void kick();
    // Waits until no write-back is queued or running.
    QCoro::Task<> done();
    // A local edit of an object: one made while a job of its href is out goes on top of that
    // job's result.
    void noteLocal(const QString& href, const CalDavEdit& edit);

    void load();
    void save();

private:
    // The first job that may run now, or none.
    std::optional<qsizetype> _nextJob() const;
    QCoro::Task<> _run();
    QCoro::Task<> _pushNow(Job job);
    QCoro::Task<DavResource> _putFresh(CalDavClient& client, const Job& job, DavResource resource);

    QString _dir;
    QThreadPool& _files;
    LinkedAccounts& _accounts;
    CalendarCache& _cache;
    Changed _changed;
    Refresh _refresh;
    QList<Job> _pending;
    qint64 _nextJobId = 1;
    bool _queueRunning = false;
    // Accounts whose write-backs wait for their next good refresh (offline, or an answer that
    // could not be used); the jobs of other accounts go on meanwhile.
    QSet<QString> _held;
    // Edits made locally while a job of the same href is in flight, re-applied on its result.
    QHash<QString, QList<CalDavEdit>> _inFlightEdits;
    QString _inFlightHref;
};

} // namespace tivomer
