#include "app/sync/caldav/write_back_queue.h"

#include "app/i18n/tr.h"
#include "app/net/dav_exception.h"
#include "app/net/dav_failure.h"
#include "app/sync/caldav/linked_support.h"
#include "common/atomic_file.h"

#include <QCoro/QCoroSignal>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThreadPool>
#include <QTimer>
#include <algorithm>

namespace tivomer {

using namespace Qt::StringLiterals;

namespace {

QString offlineText()
{
    return tivomer::tr(u"인터넷이 끊겨 서버에 쓰지 못했어요. 다시 연결되면 고쳐 주세요."_s);
}

QString badAnswerText()
{
    return tivomer::tr(
        u"서버의 답을 읽지 못해 고친 내용을 아직 보내지 못했어요. 다음 새로 고침 때 다시 보내요."_s);
}

QString busyText(int code)
{
    TrArgs args;
    args.insert(u"code"_s, code);
    return tivomer::tr(u"서버가 지금 받지 못했어요 ({code}). 고친 내용은 다음 새로 고침 때 다시 보내요."_s,
                       args);
}

} // namespace

WriteBackQueue::WriteBackQueue(QString dir, QThreadPool& files, LinkedAccounts& accounts,
                               CalendarCache& cache, Changed changed, Refresh refresh)
    : _dir(std::move(dir)), _files(files), _accounts(accounts), _cache(cache), _changed(std::move(changed)),
      _refresh(std::move(refresh))
{}

void WriteBackQueue::save()
{
    QJsonArray jobs;
    for (const Job& j : _pending) {
        if (j.kind == Job::Kind::task) {
            if (j.taskWrite)
                jobs.append(QJsonObject{
                    {"kind", int(j.kind)}, {"calendar", j.calendar}, {"task", j.taskWrite->toJson()}});
            continue;
        }
        jobs.append(QJsonObject{{"kind", int(j.kind)},
                                {"calendar", j.calendar},
                                {"href", j.href},
                                {"etag", j.etag},
                                {"edit", j.edit.toJson()}});
    }
    QByteArray data = QJsonDocument(jobs).toJson(QJsonDocument::Compact);
    const QString dir = _dir;
    _files.start([dir, data = std::move(data)] {
        // The jobs stay queued in memory and every change to them writes the file again.
        const Result<void> written =
            QDir().mkpath(dir) ? writeFileAtomically(dir + u'/' + QString::fromLatin1(fileName), data,
                                                     FileAccess::Private)
                               : Result<void>(Failure{QStringLiteral("cannot make the folder")});
        if (!written)
            qWarning("linked calendars: pending write-backs not saved in %s: %s", qPrintable(dir),
                     qPrintable(written.error()));
    });
}

void WriteBackQueue::load()
{
    QFile file(_dir + u'/' + QString::fromLatin1(fileName));
    if (!file.open(QIODevice::ReadOnly))
        return;
    const QJsonArray jobs = QJsonDocument::fromJson(file.readAll()).array();
    for (const QJsonValue& v : jobs) {
        const QJsonObject o = v.toObject();
        const int kind = o.value("kind").toInt(-1);
        if (kind == int(Job::Kind::task)) {
            std::optional<TaskWrite> write = TaskWrite::fromJson(o.value("task").toObject());
            if (!write || !o.value("calendar").isString())
                continue;
            Job job;
            job.id = _nextJobId++;
            job.kind = Job::Kind::task;
            job.calendar = o.value("calendar").toString();
            job.taskWrite = std::move(write);
            _pending.append(std::move(job));
            continue;
        }
        const std::optional<CalDavEdit> edit = CalDavEdit::fromJson(o.value("edit").toObject());
        if (kind < 0 || kind > int(Job::Kind::remove) || !edit || !o.value("href").isString())
            continue;
        _pending.append(Job{_nextJobId++, Job::Kind(kind), o.value("calendar").toString(),
                            o.value("href").toString(), *edit, o.value("etag").toString()});
    }
}

void WriteBackQueue::push(Job job)
{
    job.id = _nextJobId++;
    _pending.append(std::move(job));
    // The local text and the job reach the disk together, so a restart sends what was shown.
    _cache.save();
    save();
    kick();
}

void WriteBackQueue::removeJob(qint64 id)
{
    _pending.removeIf([&](const Job& j) { return j.id == id; });
}

void WriteBackQueue::dropCalendars(const QList<LinkedCalendar>& calendars)
{
    _pending.removeIf([&](const Job& j) {
        return std::any_of(calendars.cbegin(), calendars.cend(),
                           [&](const LinkedCalendar& c) { return c.href == j.calendar; });
    });
}

void WriteBackQueue::noteLocal(const QString& href, const CalDavEdit& edit)
{
    if (_inFlightHref == href)
        _inFlightEdits[href].append(edit);
}

std::optional<qsizetype> WriteBackQueue::_nextJob() const
{
    for (qsizetype i = 0; i < _pending.size(); ++i) {
        const Job& j = _pending[i];
        const auto at = _accounts.calendar(j.calendar);
        if (!at)
            return i; // unlinked meanwhile: goes at once
        // A task job read from disk waits for its account's refresh, which gives it its task
        // service; a held account's jobs wait for its next good refresh, in their order.
        if ((j.kind == Job::Kind::task && !j.run) || _held.contains(_accounts.all()[at->first].id))
            continue;
        return i;
    }
    return std::nullopt;
}

void WriteBackQueue::kick()
{
    if (!_queueRunning && _nextJob())
        linked::detach(_run());
}

QCoro::Task<> WriteBackQueue::done()
{
    while (_queueRunning || _nextJob()) {
        if (!_queueRunning)
            linked::detach(_run());
        QTimer tick;
        tick.setSingleShot(true);
        tick.start(10);
        co_await qCoro(&tick, &QTimer::timeout);
    }
}

QCoro::Task<> WriteBackQueue::_run()
{
    if (_queueRunning)
        co_return;
    _queueRunning = true;
    const linked::AtExit done([this] { _queueRunning = false; });
    while (const std::optional<qsizetype> next = _nextJob()) {
        const Job job = _pending[*next];
        co_await _pushNow(job);
        // A held account keeps its job for the next try; any other ending takes it out.
        const auto at = _accounts.calendar(job.calendar);
        if (at && _held.contains(_accounts.all()[at->first].id) &&
            std::any_of(_pending.cbegin(), _pending.cend(), [&](const Job& j) { return j.id == job.id; }))
            continue;
        removeJob(job.id);
        save();
    }
}

QCoro::Task<DavResource> WriteBackQueue::_putFresh(CalDavClient& client, const Job& job, DavResource resource)
{
    std::optional<DavException> conflict;
    try {
        const QString etag = co_await client.put(job.href, resource.ics, resource.etag);
        co_return DavResource{job.href, etag, resource.ics};
    } catch (const DavException& e) {
        if (e.code() != 412)
            throw;
        conflict = e;
    }
    // Changed elsewhere: on the server's text, this job's edit and then every edit still queued
    // for the event, in their order; what the local text showed is kept, nothing in between lost.
    const DavResponse current = co_await client.get(job.href);
    if (current.code < 200 || current.code > 299 || current.body.isEmpty())
        throw *conflict;
    QString merged = job.edit.applyTo(current.body);
    bool later = false;
    for (const Job& queued : std::as_const(_pending)) {
        if (queued.id == job.id) {
            later = true;
            continue;
        }
        if (later && queued.href == job.href && queued.kind == Job::Kind::update)
            merged = queued.edit.applyTo(merged);
    }
    // Those are in the text now; only edits made from here on go on top of the result.
    _inFlightEdits.remove(job.href);
    const std::optional<QString> ifMatch = current.headers.value(u"etag"_s);
    const QString etag = co_await client.put(job.href, merged, ifMatch);
    co_return DavResource{job.href, etag, merged};
}

QCoro::Task<> WriteBackQueue::_pushNow(Job job)
{
    if (!_accounts.calendar(job.calendar))
        co_return; // unlinked meanwhile: nothing to write to
    // How the write ended: refused by the server (the edit is dropped and the server's version
    // shown), or kept for the account's next good refresh (no network, a busy server, an answer
    // that could not be read).
    std::optional<QString> refused;
    std::optional<QString> held;
    try {
        if (job.kind == Job::Kind::task) {
            if (job.run)
                co_await job.run();
        } else {
            CalDavClient client = co_await _accounts.clientFor(job.calendar);
            if (job.kind == Job::Kind::remove) {
                co_await client.remove(job.href, job.etag);
            } else {
                const auto cache = _cache.calendars().constFind(job.calendar);
                if (cache == _cache.calendars().cend() || !cache->contains(job.href))
                    co_return; // gone meanwhile (deleted here or on the server)
                const DavResource sent = cache->value(job.href).resource;
                _inFlightHref = job.href;
                _inFlightEdits.remove(job.href);
                DavResource result;
                if (job.kind == Job::Kind::create) {
                    // Awaited apart from the braced list: GCC 12 destroys temporaries of a co_await
                    // inside one twice.
                    const std::optional<QString> noEtag;
                    QString etag = co_await client.put(job.href, sent.ics, noEtag);
                    result = {job.href, std::move(etag), sent.ics};
                } else
                    result = co_await _putFresh(client, job, sent);
                _inFlightHref.clear();
                // Edits made while this job was out go on top of what it wrote.
                QString text = result.ics;
                for (const CalDavEdit& later : _inFlightEdits.take(job.href))
                    text = later.applyTo(text);
                auto it = _cache.calendars().find(job.calendar);
                if (it != _cache.calendars().end() && it->contains(job.href)) {
                    CalDavItem& item = (*it)[job.href];
                    const bool textChanged = item.resource.ics != text;
                    item.resource = {job.href, result.etag, text};
                    if (textChanged)
                        item.events = CalendarCache::parse(text);
                }
                for (Job& later : _pending)
                    if (later.href == job.href && later.kind == Job::Kind::remove)
                        later.etag = result.etag;
            }
        }
    } catch (...) {
        _accounts.dropClientFor(job.calendar);
        const DavFailure failure = davFailure();
        switch (failure.kind) {
        case DavFailure::Kind::busy:
            held = busyText(*failure.code);
            break;
        case DavFailure::Kind::refused:
            refused = failure.message;
            break;
        case DavFailure::Kind::badAnswer:
        case DavFailure::Kind::offline:
            qWarning("linked calendars: a write-back got no usable answer: %s",
                     qUtf8Printable(failure.message));
            held = failure.kind == DavFailure::Kind::badAnswer ? badAnswerText() : offlineText();
            break;
        case DavFailure::Kind::other:
            if (failure.message.isEmpty())
                qWarning("linked calendars: a write-back failed");
            else
                qWarning("linked calendars: a write-back failed: %s", qUtf8Printable(failure.message));
            held = badAnswerText();
            break;
        }
    }
    _inFlightHref.clear();
    _inFlightEdits.remove(job.href);

    const auto at = _accounts.calendar(job.calendar);
    if (at) {
        LinkedAccount& account = _accounts.all()[at->first];
        LinkedCalendar& calendar = account.calendars[at->second];
        if (refused) {
            calendar.ctag.reset();
            calendar.syncToken.reset();
            if (!refused->isEmpty()) {
                const QString id = account.id;
                // The failed job goes before the refresh, so the server's version replaces the local one.
                removeJob(job.id);
                save();
                co_await _refresh(id);
                if (LinkedAccount* a = _accounts.find(id)) {
                    TrArgs args;
                    args.insert(u"reason"_s, *refused);
                    a->error = tivomer::tr(u"{reason} 고친 내용이 반영되지 않았어요."_s, args);
                }
            }
        } else if (held) {
            calendar.ctag.reset();
            calendar.syncToken.reset();
            account.error = held;
            // Kept, with the account's later jobs, for its next refresh that reaches the server.
            _held.insert(account.id);
        } else {
            account.error.reset();
            if (job.kind != Job::Kind::task)
                _cache.save();
        }
    }
    _changed();
}

} // namespace tivomer
