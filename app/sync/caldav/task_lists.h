#pragma once

#include "app/models/entry.h"

#include <QCoro/QCoroTask>
#include <QDate>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace tivomer {

// One Google task as the calendar keeps it.
struct GoogleTask
{
    QString id;
    QString title;
    QDate due;
    bool done = false;
    QString notes;

    friend bool operator==(const GoogleTask&, const GoogleTask&) = default;
};

struct GoogleTaskList
{
    QString id;
    QString title;

    friend bool operator==(const GoogleTaskList&, const GoogleTaskList&) = default;
};

// The task lists: none when Google answered with a status that says nothing about them (the
// caller keeps what it has); denied when the user did not grant the Tasks scope (403).
struct GoogleTaskListsAnswer
{
    bool denied = false;
    std::optional<QList<GoogleTaskList>> lists{};
};

// What a job writes to a task list, as data, so that a queue can keep it on disk and hand it back
// to restore() after a restart.
struct TaskWrite
{
    enum class Op
    {
        create,
        update,
        remove
    };
    Op op = Op::update;
    GoogleTask wanted{}; // the fields sent; its id is the task's when the job was queued
    // The task itself: its id becomes Google's once its creation is answered.
    std::shared_ptr<const GoogleTask> live{};

    QJsonObject toJson() const;
    static std::optional<TaskWrite> fromJson(const QJsonObject& o);
};

// The task lists of one linked account as calendars, as the linked-accounts service drives them;
// Google's (app/sync/google) is the one there is. Edits show at once and are written through
// the queue handed in at its making.
class TaskLists : public QObject
{
    Q_OBJECT

public:
    using Job = std::function<QCoro::Task<>()>;
    using Write = TaskWrite;
    // Puts a job at the end of the write queue of linked accounts, which keeps the job alive while
    // it runs; a job's DavException is the queue's to report. Told the list's href.
    using Enqueue = std::function<void(const QString& href, Job, Write)>;

    static constexpr auto listPrefix = "gtasks:"; // list href: "gtasks:" + list id
    static constexpr auto entryPrefix = "gtask:"; // entry id: "gtask:" + list id + "/" + task id

    using QObject::QObject;
    ~TaskLists() override = default;

    // How a list is shown; a list without one shows nothing.
    virtual void setList(const QString& href, const QString& name, int color) = 0;
    virtual void dropList(const QString& href) = 0;
    // Reads the list's tasks due in [from, to]; they replace what was held only when all was read.
    virtual QCoro::Task<> refresh(QString href, QDate from, QDate to) = 0;
    // The tasks of one list due in [from, to).
    virtual QList<Entry> entriesOf(const QString& href, const QDate& from, const QDate& to) const = 0;
    // Whether the entry's task is held.
    virtual bool holds(const Entry& entry) const = 0;
    virtual void update(const Entry& entry) = 0;
    virtual void remove(const Entry& entry) = 0;
    virtual Entry create(const QString& href, const QDate& day, const QString& title, const QString& memo,
                         int flags) = 0;
    // Writes queued by an earlier run, in their order, with their lists' hrefs: shown as they were
    // until sent. Sets each write's task and gives its job, for the caller's queue.
    virtual QList<Job> restore(QList<std::pair<QString, Write>>& writes) = 0;

signals:
    void changed();
    // A created task got Google's id: its entry id changed from one to the other.
    void entryIdChanged(const QString& from, const QString& to);
};

} // namespace tivomer
