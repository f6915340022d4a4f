/*
 * Keeps one task service for each started Google account and routes task entries to it, or to
 * creations waiting in the write-back queue while the account has none. start() builds the
 * service, gives it the known lists and hands over the writes read from disk; refresh() then
 * brings lists and tasks up to date and does nothing for an account without a service. Colour and
 * flags other than done live in the overlay: edits store them there and reads lay them over the
 * task. An entry id leads to its account through its list's href, so edits need the list to be
 * linked still.
 */
#include "app/sync/caldav/task_routing.h"

#include "app/i18n/tr.h"
#include "app/platform/error_boundary.h"
#include "app/sync/caldav/linked_support.h"

#include <QObject>
#include <algorithm>

namespace tivomer {

using namespace Qt::StringLiterals;

// Everything taken by reference is kept as such and has to outlive this object.
TaskRouting::TaskRouting(const CalDavSyncOptions& options, LinkedAccounts& accounts, WriteBackQueue& queue,
                         EntryOverlay& overlay, QObject& context, Changed changed)
    : _options(options), _accounts(accounts), _queue(queue), _overlay(overlay), _context(context),
      _changed(std::move(changed))
{}

bool TaskRouting::start(const QString& accountId, const CalDavClient& client)
{
    // A service already made keeps its first copy of the client; the one passed now is ignored.
    if (_states.contains(accountId))
        return true;
    if (!_options.googleServices || !_options.googleTasks)
        return false;
    auto state = std::make_shared<State>();
    state->client = std::make_unique<CalDavClient>(client);
    // The service keeps the callback below and the state owns the service, so a shared pointer in
    // it would be a cycle that never frees the state.
    const std::weak_ptr<State> weak = state;
    // Task writes join the one write-back queue of linked accounts, in call order.
    state->tasks =
        _options.googleTasks(*state->client, *_options.googleServices,
                             [this, weak](const QString& href, TaskLists::Job job, TaskLists::Write write) {
                                 WriteBackJob queued;
                                 queued.kind = WriteBackJob::Kind::task;
                                 queued.calendar = href;
                                 queued.run = std::move(job);
                                 // The job shares the state, so forget() cannot destroy the
                                 // service and client while a queued job still needs them.
                                 queued.owner = weak.lock();
                                 queued.taskWrite = std::move(write);
                                 _queue.push(std::move(queued));
                             });
    QObject::connect(state->tasks.get(), &TaskLists::changed, &_context, [this] {
        guarded({}, QStringLiteral("linked calendars: task lists changed"), [this] { _changed(); });
    });
    // The overlay is keyed by entry id; without the rename, shown() would miss this PC's colour
    // and flags once the task has Google's id.
    QObject::connect(state->tasks.get(), &TaskLists::entryIdChanged, &_context,
                     [this](const QString& from, const QString& to) {
                         guarded({}, QStringLiteral("linked calendars: a task's new id"),
                                 [&] { _overlay.rename(from, to); });
                     });
    _states.insert(accountId, state);
    // The lists as this PC knows them show what is restored at once, before Google answers.
    if (const LinkedAccount* account = _accounts.find(accountId))
        for (const LinkedCalendar& c : account->calendars)
            if (c.isTasks())
                state->tasks->setList(c.href, c.name, c.color);
    _restoreJobs(accountId, state);
    return true;
}

// Task jobs without a run came from disk or were made before the service; the queue passes over
// them until this gives them one. ids, writes and jobs match by index: with ids 4 and 7, job 7
// gets jobs[1] and writes[1]. Each job keeps its place in the queue, so the order of writes holds.
void TaskRouting::_restoreJobs(const QString& accountId, const std::shared_ptr<State>& state)
{
    QList<qint64> ids;
    QList<std::pair<QString, TaskWrite>> writes;
    for (const WriteBackJob& j : std::as_const(_queue.jobs())) {
        if (j.kind != WriteBackJob::Kind::task || j.run || !j.taskWrite)
            continue;
        const auto at = _accounts.calendar(j.calendar);
        if (!at || _accounts.all()[at->first].id != accountId)
            continue;
        ids.append(j.id);
        writes.append({j.calendar, *j.taskWrite});
    }
    if (ids.isEmpty())
        return;
    // Has to give one job for each write, in the same order.
    const QList<TaskLists::Job> jobs = state->tasks->restore(writes);
    for (WriteBackJob& j : _queue.jobs()) {
        const qsizetype i = ids.indexOf(j.id);
        if (i < 0)
            continue;
        j.run = jobs[i];
        j.owner = state;
        // The write now carries its live task, so a later save stores the task's current id.
        j.taskWrite = writes[i].second;
    }
}

std::shared_ptr<TaskRouting::State> TaskRouting::_stateOfList(const QString& listHref) const
{
    const auto at = _accounts.calendar(listHref);
    if (!at)
        return nullptr;
    return _states.value(_accounts.all()[at->first].id);
}

Entry TaskRouting::shown(const Entry& entry) const
{
    const EntryOverlay::Values* overlay = _overlay.find(entry.id());
    if (!overlay)
        return entry;
    EntryFields f = entry.fields();
    f.color = overlay->first;
    // Done comes from the task, the other flags from the overlay: a task completed at Google shows
    // as done here even if its overlay was stored while it was open.
    f.flags = (overlay->second & ~flagDone) | (entry.flags() & flagDone);
    return Entry(std::move(f));
}

// Splits gtask:L7/new-k3 into list gtasks:L7 and task new-k3. A creation that has a run belongs to
// the service and no longer matches. The pointer leads into the queue's own list and holds only
// until jobs are added or removed.
const WriteBackJob* TaskRouting::_queuedCreation(const QString& entryId) const
{
    const QString list = linked::taskListOf(entryId);
    const QString taskId = entryId.mid(entryId.lastIndexOf(u'/') + 1);
    for (const WriteBackJob& j : _queue.jobs())
        if (j.kind == WriteBackJob::Kind::task && !j.run && j.calendar == list && j.taskWrite &&
            j.taskWrite->op == TaskWrite::Op::create && j.taskWrite->wanted.id == taskId)
            return &j;
    return nullptr;
}

WriteBackJob* TaskRouting::_queuedCreation(const QString& entryId)
{
    return const_cast<WriteBackJob*>(std::as_const(*this)._queuedCreation(entryId));
}

Entry TaskRouting::_queuedEntry(const LinkedCalendar& list, const GoogleTask& task) const
{
    // Cuts the seven characters of gtasks: off the href, so list gtasks:L7 and task new-k3 give
    // gtask:L7/new-k3, the form taskListOf() takes apart again.
    return Entry({.id = u"gtask:"_s + list.href.mid(7) + u'/' + task.id,
                  .day = task.due,
                  .title = task.title,
                  .memo = task.notes,
                  .color = list.color,
                  .flags = task.done ? flagDone : 0,
                  .source = list.name,
                  .modifiedAt = linked::stamp()});
}

QList<Entry> TaskRouting::entriesOf(const LinkedAccount& account, const LinkedCalendar& list,
                                    const QDate& from, const QDate& to) const
{
    QList<Entry> out;
    // A running service answers alone, since start() handed it the waiting creations; reading the
    // queue as well would show them twice.
    if (const auto state = _states.value(account.id)) {
        for (const Entry& e : state->tasks->entriesOf(list.href, from, to))
            out.append(shown(e));
        return out;
    }
    for (const WriteBackJob& j : _queue.jobs())
        if (j.calendar == list.href && j.taskWrite && j.taskWrite->op == TaskWrite::Op::create &&
            !(j.taskWrite->wanted.due < from) && j.taskWrite->wanted.due < to)
            out.append(shown(_queuedEntry(list, j.taskWrite->wanted)));
    return out;
}

// Entry gtask:L7/t1 gives cal:gtasks:L7, or nothing when its task is neither held by the service
// nor waiting as a creation.
std::optional<QString> TaskRouting::targetOf(const Entry& entry) const
{
    const QString list = linked::taskListOf(entry.id());
    const auto state = _stateOfList(list);
    const bool queued = !state && _queuedCreation(entry.id());
    if (!queued && (!state || !state->tasks->holds(entry)))
        return std::nullopt;
    return u"cal:"_s + list;
}

// The overlay is set before the task changes, so whoever reads the entry on the change finds the
// new colour together with the new title.
void TaskRouting::update(const Entry& entry)
{
    const auto state = _stateOfList(linked::taskListOf(entry.id()));
    WriteBackJob* queued = state ? nullptr : _queuedCreation(entry.id());
    if (!queued && (!state || !state->tasks->holds(entry)))
        return;
    // Colour and the flags other than done stay on this PC; Google keeps the rest.
    _overlay.set(entry.id(), entry.color(), entry.flags() & ~flagDone);
    if (queued) {
        // Not made yet: the creation itself takes the new fields.
        GoogleTask& wanted = queued->taskWrite->wanted;
        // Replaced in place, so several edits before the first refresh still send one creation,
        // with the last values.
        wanted.title = entry.title();
        wanted.due = entry.day();
        wanted.done = (entry.flags() & flagDone) != 0;
        wanted.notes = entry.memo();
        _queue.save();
        _changed();
        return;
    }
    state->tasks->update(entry);
}

void TaskRouting::remove(const Entry& entry)
{
    const auto state = _stateOfList(linked::taskListOf(entry.id()));
    WriteBackJob* queued = state ? nullptr : _queuedCreation(entry.id());
    if (!queued && (!state || !state->tasks->holds(entry)))
        return;
    _overlay.remove(entry.id());
    if (queued) {
        // This destroys the job that queued points to, so the pointer must not be used after it.
        // Google never hears of the task; without the save, the creation would come back from disk
        // after a restart.
        _queue.removeJob(queued->id);
        _queue.save();
        _changed();
        return;
    }
    state->tasks->remove(entry);
}

Entry TaskRouting::create(const QString& accountId, const LinkedCalendar& list, const NewEntry& fields)
{
    const QString calendarHref = list.href;
    if (const auto state = _states.value(accountId))
        return state->tasks->create(calendarHref, fields.day, fields.title, fields.memo, fields.flags);
    // Before the account's first refresh of this run there is no task service yet: the
    // creation waits in the queue for it, as one read from disk does, and shows meanwhile.
    QString taskId = u"new-"_s + QString::number(UtcInstant::now().micros(), 36);
    // Two creations in the same microsecond would share an id, and an edit of one could reach the
    // other; the second becomes new-k3x, a third new-k3xx.
    while (_queuedCreation(u"gtask:"_s + calendarHref.mid(7) + u'/' + taskId))
        taskId += u'x';
    TaskWrite write{.op = TaskWrite::Op::create,
                    .wanted = {.id = taskId,
                               .title = fields.title,
                               .due = fields.day,
                               .done = (fields.flags & flagDone) != 0,
                               .notes = fields.memo}};
    // Built before write is moved into the job, which may leave its strings empty.
    const Entry made = _queuedEntry(list, write.wanted);
    WriteBackJob job;
    job.kind = WriteBackJob::Kind::task;
    job.calendar = calendarHref;
    job.taskWrite = std::move(write);
    // push() saves the job, but having no run it is not sent until start() restores it.
    _queue.push(std::move(job));
    _changed();
    return made;
}

QCoro::Task<> TaskRouting::refresh(QString accountId, QDate from, QDate to)
{
    // This copy keeps the client and the service alive across every wait below, even if the
    // account is forgotten meanwhile.
    const std::shared_ptr<State> state = _states.value(accountId);
    if (!state || !_options.googleServices || !_options.googleTaskLists)
        co_return;
    const GoogleTaskListsAnswer answer =
        co_await _options.googleTaskLists(*state->client, *_options.googleServices);
    // The account may have been unlinked, or linked anew with another state, during the wait; the
    // answer then belongs to the old one and is dropped. The pointer is fetched only now because
    // the list of accounts may have changed too.
    LinkedAccount* account = _accounts.find(accountId);
    if (!account || _states.value(accountId) != state)
        co_return;
    if (answer.denied) {
        // The lists and tasks stay as they were; the settings offer a new link.
        account->tasksDenied = true;
        co_return;
    }
    // No lists differs from an empty list: the first leaves everything as it is, the second goes
    // on and drops all the account's task lists.
    if (!answer.lists)
        co_return;
    account->tasksDenied = false;

    bool listsChanged = false;
    QSet<QString> seen;
    for (const GoogleTaskList& list : *answer.lists) {
        const QString href = QLatin1String(TaskLists::listPrefix) + list.id;
        TrArgs args;
        args.insert(u"title"_s, list.title);
        const QString name = tivomer::tr(u"할 일 · {title}"_s, args);
        seen.insert(href);
        // Searched again for each list, since an append below can move the calendars and
        // invalidate earlier iterators.
        const auto known = std::find_if(account->calendars.begin(), account->calendars.end(),
                                        [&](const LinkedCalendar& c) { return c.href == href; });
        if (known == account->calendars.end()) {
            // A colour no calendar of any account has yet, looked for again for every new list.
            const QSet<int> used = _accounts.usedColors();
            int color = 0;
            // Takes the lowest free colour from 1 to 5: with 1 and 2 in use it is 3; with all five
            // in use it stays 0.
            for (int i = 1; i <= 5 && color == 0; ++i)
                if (!used.contains(i))
                    color = i;
            account->calendars.append({href, name, color, true});
            listsChanged = true;
        } else if (known->name != name) {
            // Only the name follows Google; the colour and whether the list is enabled stay as
            // they were.
            known->name = name;
            listsChanged = true;
        }
    }
    QStringList dropped;
    // The isTasks() test spares the account's event calendars, whose hrefs are never in seen. The
    // hrefs are copied out because the service and the target still need them after the calendars
    // are removed.
    for (const LinkedCalendar& c : account->calendars)
        if (c.isTasks() && !seen.contains(c.href))
            dropped.append(c.href);
    if (!dropped.isEmpty()) {
        account->calendars.removeIf([&](const LinkedCalendar& c) { return dropped.contains(c.href); });
        for (const QString& href : dropped) {
            state->tasks->dropList(href);
            _accounts.dropTarget(href);
        }
        listsChanged = true;
    }
    if (listsChanged)
        _accounts.keep();

    // Copied before the first wait below, as the account and its calendars may change or go while
    // a list is being read. Disabled lists get their name and colour too, but their tasks are not
    // read.
    QStringList enabled;
    for (const LinkedCalendar& c : account->calendars) {
        if (!c.isTasks())
            continue;
        state->tasks->setList(c.href, c.name, c.color);
        if (c.enabled)
            enabled.append(c.href);
    }
    // One list at a time; an exception from one ends the refresh, and the lists after it are not
    // read.
    for (const QString& href : enabled)
        co_await state->tasks->refresh(href, from, to);
}

} // namespace tivomer
