/*
 * Holds the tasks of Google lists in memory, shows them as entries and turns each edit into a job
 * that writes to Google later. update, remove and create change the held data first, emit changed
 * and then enqueue, either outside or in the queue drained here. Task objects are shared between
 * the hash and the jobs, so an id set by a finished creation is seen by the jobs behind it. The
 * unsent, deleted and failed marks are keyed by object address, and refresh uses the first two to
 * keep local changes over what it read.
 */
#include "app/sync/google/google_tasks.h"

#include "app/i18n/tr.h"
#include "app/net/dav_exception.h"
#include "app/net/http_transport.h"

#include <QDateTime>
#include <QPointer>

namespace tivomer {

namespace {

using namespace Qt::StringLiterals;

// Entries built here all carry this one time, so modifiedAt cannot tell two versions of a task
// apart.
const UtcInstant kLinkedStamp = UtcInstant::fromMSecs(946'684'800'000); // 2000-01-01T00:00:00Z

// Cuts by length without comparing, so href must begin with listPrefix.
QString listIdOf(const QString& href)
{
    return href.mid(qsizetype(std::char_traits<char>::length(GoogleTasks::listPrefix)));
}

bool temporary(const QString& id)
{
    return id.startsWith(u"new-");
}

} // namespace

GoogleTasks::GoogleTasks(CalDavClient& client, GoogleServices services, Enqueue enqueue, QObject* parent)
    : TaskLists(parent), _client(client), _services(std::move(services)), _enqueueOutside(std::move(enqueue))
{}

GoogleTasks::~GoogleTasks() = default;

// A known href keeps its place in the order and only gets the new name and color.
void GoogleTasks::setList(const QString& href, const QString& name, int color)
{
    if (!_lists.contains(href))
        _order.append(href);
    _lists.insert(href, {name, color});
}

void GoogleTasks::dropList(const QString& href)
{
    _lists.remove(href);
    _order.removeAll(href);
    // The marks hold bare addresses, so they go before the tasks may be released; a later object
    // at the same address would otherwise look failed.
    for (const auto& task : std::as_const(_tasks[href]))
        _failedCreations.remove(task.get());
    _tasks.remove(href);
    emit changed();
}

QCoro::Task<> GoogleTasks::refresh(QString href, QDate from, QDate to)
{
    QPointer<GoogleTasks> self(this);
    const QString listId = listIdOf(href);
    const QList<GoogleTask> read = co_await google::tasks(_client, _services, listId, from, to);
    // The object may have been destroyed while the pages were read; no member may be touched
    // before this check.
    if (!self)
        co_return;
    QHash<QString, std::shared_ptr<GoogleTask>> next;
    for (const GoogleTask& task : read)
        next.insert(task.id, std::make_shared<GoogleTask>(task));
    // A task created here whose creation has not been answered yet stays, and so does what this PC
    // shows of a task whose edit or deletion has not reached Google yet (it waits for the network).
    for (const auto& held : std::as_const(_tasks[href])) {
        // The held object itself goes back in, not a copy, because the marks and queued jobs refer
        // to its address. Refused creations still have a temporary id and are kept by the same
        // test.
        if (temporary(held->id) || _unsent.value(held.get()) > 0)
            next.insert(held->id, held);
    }
    // Deletions come last so that they win: Google still lists such a task until the queued job
    // has run.
    for (auto it = _unsentDeletes.cbegin(); it != _unsentDeletes.cend(); ++it) {
        if (it.value() == href)
            next.remove(it.key()->id);
    }
    _tasks.insert(href, std::move(next));
    emit changed();
}

bool GoogleTasks::handles(const Entry& entry) const
{
    return entry.id().startsWith(QLatin1String(entryPrefix));
}

// Splits an entry id back into list and task: after the prefix, "abc/42" gives the list href
// listPrefix + "abc" and the task "42". The last slash divides them, so a list id may contain
// slashes but a task id may not. An unknown list or task gives none.
std::optional<GoogleTasks::Held> GoogleTasks::_find(const Entry& entry) const
{
    if (!handles(entry))
        return std::nullopt;
    const QString rest = entry.id().mid(qsizetype(std::char_traits<char>::length(entryPrefix)));
    const qsizetype slash = rest.lastIndexOf(u'/');
    if (slash < 0)
        return std::nullopt;
    const QString href = QLatin1String(listPrefix) + rest.left(slash);
    const auto list = _tasks.constFind(href);
    if (list == _tasks.constEnd())
        return std::nullopt;
    const auto task = list->constFind(rest.mid(slash + 1));
    if (task == list->constEnd())
        return std::nullopt;
    return Held{href, *task};
}

Entry GoogleTasks::_entry(const QString& href, const GoogleTask& task) const
{
    const ListInfo info = _lists.value(href);
    QString source = info.name;
    // The mark is looked up by address, so task must be the held object; a copy would never show
    // as failed.
    if (_failedCreations.contains(&task)) {
        TrArgs args;
        args.insert(u"list"_s, info.name);
        source = tivomer::tr(u"{list} · 구글에 만들지 못했어요"_s, args);
    }
    return Entry({.id = QLatin1String(entryPrefix) + listIdOf(href) + u'/' + task.id,
                  .day = task.due,
                  .title = task.title,
                  .memo = task.notes,
                  .color = info.color,
                  .flags = task.done ? flagDone : 0,
                  .source = source,
                  .modifiedAt = kLinkedStamp});
}

QList<Entry> GoogleTasks::entriesBetween(const QDate& from, const QDate& to) const
{
    QList<Entry> out;
    for (const QString& href : _order)
        out.append(entriesOf(href, from, to));
    return out;
}

QList<Entry> GoogleTasks::entriesOf(const QString& href, const QDate& from, const QDate& to) const
{
    QList<Entry> out;
    const auto list = _tasks.constFind(href);
    // Tasks can be held before setList names their list, for instance after restore; they stay
    // hidden until then.
    if (list == _tasks.constEnd() || !_lists.contains(href))
        return out;
    QList<std::shared_ptr<GoogleTask>> shown;
    for (const auto& task : *list) {
        // The end day is excluded: from March 1 to March 8 shows tasks due on the 1st through the
        // 7th.
        if (!(task->due < from) && task->due < to)
            shown.append(task);
    }
    // The hash has no order of its own; the day, then the title keep every read the same.
    std::sort(shown.begin(), shown.end(), [](const auto& a, const auto& b) {
        return a->due != b->due       ? a->due < b->due
               : a->title != b->title ? a->title < b->title
                                      : a->id < b->id;
    });
    for (const auto& task : shown)
        out.append(_entry(href, *task));
    return out;
}

QList<GoogleTask> GoogleTasks::tasksOf(const QString& href) const
{
    QList<GoogleTask> out;
    for (const auto& task : _tasks.value(href))
        out.append(*task);
    std::sort(out.begin(), out.end(), [](const GoogleTask& a, const GoogleTask& b) { return a.id < b.id; });
    return out;
}

void GoogleTasks::update(const Entry& entry)
{
    const std::optional<Held> held = _find(entry);
    if (!held)
        return;
    GoogleTask& task = *held->task;
    const bool done = (entry.flags() & flagDone) != 0;
    // Nothing differs, so no write is queued; changed is still emitted so that views read the held
    // state again.
    if (task.title == entry.title() && task.due == entry.day() && task.done == done &&
        task.notes == entry.memo()) {
        emit changed();
        return;
    }
    task.title = entry.title();
    task.due = entry.day();
    task.done = done;
    task.notes = entry.memo();
    // A refused task has no id on Google, so a patch could not address it; the creation is queued
    // again instead, and the edit is not counted as unsent.
    if (_failedCreations.remove(held->task.get())) {
        // Refused before: this edit asks Google to make it again, with what it holds now.
        emit changed();
        _enqueue(held->href, _createJob(held->href, held->task, task),
                 {.op = Write::Op::create, .wanted = task, .live = held->task});
        return;
    }
    emit changed();
    // A snapshot of this edit: the shared task may change again before the job runs, and each job
    // sends its own version.
    const GoogleTask wanted = task;
    // Counted before queueing, because the own queue can start the job inside _enqueue and _settle
    // must find the mark.
    ++_unsent[held->task.get()];
    _enqueue(held->href, _updateJob(held->href, held->task, wanted),
             {.op = Write::Op::update, .wanted = wanted, .live = held->task});
}

GoogleTasks::Job GoogleTasks::_updateJob(const QString& href, const std::shared_ptr<GoogleTask>& task,
                                         const GoogleTask& wanted)
{
    // The captures live in the lambda object, not in the coroutine frame, so whoever runs a job
    // must keep the Job alive until its task has ended. A TransportError passes through without
    // _settle, which keeps the task marked as unsent.
    return [this, href, shared = task, wanted]() -> QCoro::Task<> {
        GoogleTask sent = wanted;
        sent.id = shared->id; // the id Google gave, when the creation ran before
        if (temporary(sent.id)) {
            _settle(shared.get());
            co_return; // its creation failed: nothing on Google's side to change
        }
        try {
            const QString listId = listIdOf(href);
            co_await google::patchTask(_client, _services, listId, sent);
        } catch (const DavException&) {
            _settle(shared.get()); // refused for good: Google's version is the one to show
            throw;
        }
        _settle(shared.get());
    };
}

void GoogleTasks::remove(const Entry& entry)
{
    const std::optional<Held> held = _find(entry);
    if (!held)
        return;
    // Gone from view at once; the job and its Write still share the object, so its address stays
    // valid as a key in _unsentDeletes.
    _tasks[held->href].remove(held->task->id);
    _failedCreations.remove(held->task.get());
    _unsentDeletes.insert(held->task.get(), held->href);
    emit changed();
    _enqueue(held->href, _removeJob(held->href, held->task),
             {.op = Write::Op::remove, .wanted = *held->task, .live = held->task});
}

GoogleTasks::Job GoogleTasks::_removeJob(const QString& href, const std::shared_ptr<GoogleTask>& task)
{
    return [this, href, shared = task]() -> QCoro::Task<> {
        // Read when the job runs, so a creation that finished earlier in the queue has already put
        // Google's id here. A temporary id means there is nothing to delete there.
        const QString id = shared->id;
        if (temporary(id)) {
            _unsentDeletes.remove(shared.get());
            co_return;
        }
        try {
            const QString listId = listIdOf(href);
            co_await google::deleteTask(_client, _services, listId, id);
        } catch (const DavException&) {
            // Once refused, the deletion no longer hides the task, and the next refresh that reads
            // it shows it again.
            _unsentDeletes.remove(shared.get());
            throw;
        }
        _unsentDeletes.remove(shared.get());
    };
}

Entry GoogleTasks::create(const QString& href, const QDate& day, const QString& title, const QString& memo,
                          int flags)
{
    // Milliseconds are scaled to microseconds, which leaves 1000 values per clock step; if the
    // first id is taken, the loop tries micros + 1, then + 2.
    const qint64 micros = QDateTime::currentMSecsSinceEpoch() * 1000;
    QString id = u"new-"_s + QString::number(micros, 36);
    // Two creations within one clock step must not share a temporary id.
    for (int n = 1; _tasks.value(href).contains(id); ++n)
        id = u"new-"_s + QString::number(micros + n, 36);
    auto task = std::make_shared<GoogleTask>(
        GoogleTask{.id = id, .title = title, .due = day, .done = (flags & flagDone) != 0, .notes = memo});
    _tasks[href].insert(id, task);
    // Built before queueing, so the caller gets the temporary id; entryIdChanged announces the
    // lasting one later.
    const Entry made = _entry(href, *task);
    emit changed();
    _enqueue(href, _createJob(href, task, *task), {.op = Write::Op::create, .wanted = *task, .live = task});
    return made;
}

GoogleTasks::Job GoogleTasks::_createJob(const QString& href, const std::shared_ptr<GoogleTask>& task,
                                         const GoogleTask& wanted)
{
    QPointer<GoogleTasks> self(this);
    return [this, self, href, task, wanted]() -> QCoro::Task<> {
        const QString listId = listIdOf(href);
        QString serverId;
        try {
            serverId = co_await google::createTask(_client, _services, listId, wanted);
        } catch (const DavException& e) {
            // Refused for good: the task stays, shown as not made, until an edit asks again. A
            // busy server's answer is only a later try.
            const bool transient = e.code() && (*e.code() >= 500 || *e.code() == 429);
            if (self && !transient) {
                _failedCreations.insert(task.get());
                emit changed();
            }
            throw;
        }
        if (!self)
            co_return;
        const QString temp = task->id;
        // Set on the shared object even if the task has left the hash, since the queued edits and
        // deletions read their id from it.
        task->id = serverId;
        _failedCreations.remove(task.get());
        // Deleted before Google answered: it stays deleted (the queued deletion removes it there).
        auto& list = _tasks[href];
        // The hash is keyed by id, so the task must move to its new key or _find would miss it.
        // Comparing the pointer makes sure that only this very task is moved.
        const auto at = list.find(temp);
        if (at != list.end() && *at == task) {
            list.erase(at);
            list.insert(serverId, task);
        }
        const QString prefix = QLatin1String(entryPrefix) + listIdOf(href) + u'/';
        emit entryIdChanged(prefix + temp, prefix + serverId);
        emit changed();
    };
}

// Rebuilds the held tasks and marks from saved writes and returns one job per write, in the same
// order. Nothing is queued here; running the jobs is left to the caller.
QList<GoogleTasks::Job> GoogleTasks::restore(QList<std::pair<QString, Write>>& writes)
{
    QList<Job> jobs;
    // One task object per list and id, shared by the writes that address it, as in the run that
    // queued them.
    QHash<QString, std::shared_ptr<GoogleTask>> made;
    for (auto& [href, write] : writes) {
        // A creation and a later edit that both name "new-x" in one list get the same object, so
        // the edit's job sees the id that the creation's job stores.
        const QString key = href + u'\n' + write.wanted.id;
        std::shared_ptr<GoogleTask> task = made.value(key);
        if (!task) {
            task = std::make_shared<GoogleTask>(write.wanted);
            made.insert(key, task);
        }
        write.live = task;
        // Writes are replayed in order, so the last one decides what is shown: create then update
        // shows the edited text, and a final remove hides the task.
        switch (write.op) {
        case Write::Op::create:
            _tasks[href].insert(task->id, task);
            jobs.append(_createJob(href, task, write.wanted));
            break;
        case Write::Op::update:
            *task = write.wanted;
            if (!_unsentDeletes.contains(task.get()))
                _tasks[href].insert(task->id, task);
            ++_unsent[task.get()];
            jobs.append(_updateJob(href, task, write.wanted));
            break;
        case Write::Op::remove:
            _tasks[href].remove(task->id);
            _unsentDeletes.insert(task.get(), href);
            jobs.append(_removeJob(href, task));
            break;
        }
    }
    if (!writes.isEmpty())
        emit changed();
    return jobs;
}

bool GoogleTasks::creationFailed(const Entry& entry) const
{
    const std::optional<Held> held = _find(entry);
    return held && _failedCreations.contains(held->task.get());
}

// Takes back one count: after two queued edits the first call leaves 1, so refresh still keeps the
// local version, and the second erases the mark. An unmarked task is ignored.
void GoogleTasks::_settle(const GoogleTask* task)
{
    const auto it = _unsent.find(task);
    if (it != _unsent.end() && --*it <= 0)
        _unsent.erase(it);
}

void GoogleTasks::_enqueue(const QString& href, Job job, Write write)
{
    // The outside queue gets the Write with the job; the own queue drops it and keeps only the job
    // in memory.
    if (_enqueueOutside) {
        _enqueueOutside(href, std::move(job), std::move(write));
        return;
    }
    _queue.append(std::move(job));
    // The task starts running at the call and is not awaited; a drain already under way picks up
    // the appended job itself.
    if (!_running)
        _drain();
}

QCoro::Task<> GoogleTasks::_drain()
{
    QPointer<GoogleTasks> self(this);
    _running = true;
    while (self && !_queue.isEmpty()) {
        // Kept in a local until the await ends, because the running coroutine uses the captures
        // stored in it. The job is already off the queue, so one that fails here is reported and
        // not tried again.
        const Job job = _queue.takeFirst();
        QString failure;
        try {
            co_await job();
        } catch (const DavException& e) {
            failure = e.message();
        } catch (const TransportError&) {
            failure = tivomer::tr(u"인터넷이 끊겨 서버에 쓰지 못했어요. 다시 연결되면 고쳐 주세요."_s);
        }
        if (self && !failure.isEmpty())
            emit writeFailed(failure);
    }
    if (self)
        _running = false;
}

} // namespace tivomer
