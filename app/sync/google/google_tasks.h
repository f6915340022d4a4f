#pragma once

#include "app/auth/google_services.h"
#include "app/models/entry.h"
#include "app/sync/caldav/task_lists.h"
#include "app/sync/google/google_api.h"

#include <QCoro/QCoroTask>
#include <QDate>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

namespace tivomer {

// The task lists of one linked Google account as calendars: tasks shown as all-day entries on
// their due day, edited here at once and written to Google through a queue, one job after the
// other in call order. A job reads the task's id when it runs, so an edit or a deletion queued
// while the creation is still on its way addresses the id Google gave.
class GoogleTasks final : public TaskLists
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(GoogleTasks)

public:
    // Without enqueue, a queue of this object's own.
    GoogleTasks(CalDavClient& client, GoogleServices services, Enqueue enqueue = {},
                QObject* parent = nullptr);
    ~GoogleTasks() override;

    void setList(const QString& href, const QString& name, int color) override;
    void dropList(const QString& href) override;

    // Page by page.
    QCoro::Task<> refresh(QString href, QDate from, QDate to) override;

    QList<Entry> entriesBetween(const QDate& from, const QDate& to) const;
    QList<Entry> entriesOf(const QString& href, const QDate& from, const QDate& to) const override;
    bool handles(const Entry& entry) const;

    void update(const Entry& entry) override;
    void remove(const Entry& entry) override;
    Entry create(const QString& href, const QDate& day, const QString& title, const QString& memo,
                 int flags) override;
    QList<Job> restore(QList<std::pair<QString, Write>>& writes) override;

    // The tasks held for a list, by id.
    QList<GoogleTask> tasksOf(const QString& href) const;
    bool holds(const Entry& entry) const override { return _find(entry).has_value(); }
    // Whether Google refused to make the entry's task; an edit of it asks again.
    bool creationFailed(const Entry& entry) const;
    int queuedJobs() const { return int(_queue.size()) + (_running ? 1 : 0); }

signals:
    // A write of the own queue failed; the text is ready to show.
    void writeFailed(const QString& message);

private:
    struct Held
    {
        QString href;
        std::shared_ptr<GoogleTask> task;
    };
    struct ListInfo
    {
        QString name;
        int color = 0;
    };

    std::optional<Held> _find(const Entry& entry) const;
    Entry _entry(const QString& href, const GoogleTask& task) const;
    void _enqueue(const QString& href, Job job, Write write);
    Job _updateJob(const QString& href, const std::shared_ptr<GoogleTask>& task, const GoogleTask& wanted);
    Job _removeJob(const QString& href, const std::shared_ptr<GoogleTask>& task);
    Job _createJob(const QString& href, const std::shared_ptr<GoogleTask>& task, const GoogleTask& wanted);
    void _settle(const GoogleTask* task);
    QCoro::Task<> _drain();

    CalDavClient& _client;
    GoogleServices _services;
    Enqueue _enqueueOutside;
    QHash<QString, ListInfo> _lists;
    QList<QString> _order;
    QHash<QString, QHash<QString, std::shared_ptr<GoogleTask>>> _tasks;
    QList<Job> _queue;
    bool _running = false;
    // Tasks whose edits (a count) or deletion (with the list's href) have not reached Google yet:
    // a job that failed for want of a network stays queued and keeps its mark.
    QHash<const GoogleTask*, int> _unsent;
    QHash<const GoogleTask*, QString> _unsentDeletes;
    // Tasks made here whose creation Google refused: shown as such; an edit makes them again.
    QSet<const GoogleTask*> _failedCreations;
};

} // namespace tivomer
